#include "chol.h"

#include <Eigen/Cholesky>
#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

#include "dchex/dchex.h"

void Chol::SummaryBF::reserve(Eigen::Index capacity) {
  if (capacity <= L.rows()) return;
  // Zero-filled growth: copies of a summary never read uninitialised storage.
  L.conservativeResizeLike(Eigen::MatrixXd::Zero(capacity, capacity));
  w.conservativeResizeLike(Eigen::VectorXd::Zero(capacity));
  work.setZero(2 * capacity);
}

namespace {

// ln det A = 2·Σ ln L_ii, summed along the diagonal in order.
double logDetOf(const Eigen::Ref<const Eigen::MatrixXd>& L) {
  double sum = 0.0;
  for (Eigen::Index i = 0; i < L.rows(); ++i) sum += std::log(L(i, i));
  return 2.0 * sum;
}

}  // namespace

void Chol::getSummaryBF(bool keepFactor, const Eigen::Ref<const Eigen::VectorXd>& z,
                        const Eigen::Ref<const Eigen::MatrixXd>& R, std::uint32_t nSamples, double priorVar,
                        SummaryBF* summary) const {
  const Eigen::Index k = z.size();
  const double n = nSamples;
  // Keeping a factor of another order would pair vectors of different sizes.
  const bool factorMatches = !keepFactor || summary->k == k;
  summary->reserve(k);
  summary->k = k;
  auto L = summary->L.topLeftCorner(k, k);
  bool ok = factorMatches;
  if (k == 0) {
    summary->logDet = 0.0;
  } else if (k == 1) {
    const double p = 1.0 / priorVar + n;
    if (!keepFactor) L(0, 0) = std::sqrt(p);
    summary->logDet = std::log(p);
    ok = ok && std::isfinite(summary->logDet) && L(0, 0) > 0.0;
  } else {
    if (!keepFactor) {
      L = n * R;
      L.diagonal().array() += 1.0 / priorVar;
      Eigen::Ref<Eigen::MatrixXd> inPlace(L);
      const Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Lower> llt(inPlace);
      ok = ok && llt.info() == Eigen::Success;
      L.triangularView<Eigen::StrictlyUpper>().setZero();
    }
    summary->logDet = logDetOf(L);
    ok = ok && std::isfinite(summary->logDet) && summary->logDet > 0.0;
  }
  // Only a successful factorisation makes the summary usable; a failed one
  // must not leave an earlier configuration's flag or vectors to be scored.
  summary->invalid = !ok;
  if (!ok) return;
  auto w = summary->w.head(k);
  w = z;
  if (k > 0) L.triangularView<Eigen::Lower>().solveInPlace(w);
}

void Chol::downdate(std::uint32_t i, Eigen::Ref<Eigen::MatrixXd> block, double* c, double* s) {
  const Eigen::Index k = block.rows();
  assert(k >= 1 && i < k);
  block.transposeInPlace();  // upper factor U, A = UᵀU
  if (static_cast<Eigen::Index>(i) < k - 1) {
    std::fill(c, c + k, 0.0);
    std::fill(s, s + k, 0.0);
    const int order = static_cast<int>(k);
    // Left circular shift: column i goes last, the later ones move up.
    dchex(block.data(), static_cast<int>(block.outerStride()), order, static_cast<int>(i) + 1, order, nullptr, order, 0,
          c, s, 2);
    // Rotations may leave negative diagonal elements; negating a row of U
    // keeps UᵀU and restores the positive diagonal of a Cholesky factor.
    for (Eigen::Index j = 0; j < k; ++j)
      if (block(j, j) < 0.0) block.row(j).tail(k - j) *= -1.0;
  }
  auto lead = block.topLeftCorner(k - 1, k - 1);
  lead.transposeInPlace();
  lead.triangularView<Eigen::StrictlyUpper>().setZero();
}

void Chol::extract(std::uint32_t i, SummaryBF* summary) const {
  const Eigen::Index k = summary->k;
  summary->reserve(k);
  downdate(i, summary->L.topLeftCorner(k, k), summary->work.data(), summary->work.data() + k);
  summary->k = k - 1;
}

Eigen::MatrixXd Chol::extract(std::uint32_t i, Eigen::MatrixXd& L) const {
  const Eigen::Index k = L.rows();
  std::vector<double> c(static_cast<std::size_t>(k)), s(static_cast<std::size_t>(k));
  downdate(i, L, c.data(), s.data());
  return L.topLeftCorner(k - 1, k - 1);
}

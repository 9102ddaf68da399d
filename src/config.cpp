#include "config.h"

#include <Eigen/Jacobi>
#include <algorithm>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "fatal.h"
#include "logmath.h"

namespace {

// ln(2 × 3.141593): the constant this program has always used in its
// log-likelihoods, kept so that results stay comparable with earlier runs
// (the exact ln 2π is 1.8378770664093453).
constexpr double kLogTwoPi = 1.837877176675133;
// ln 0.01 cut to five decimals: the large-effect form rejects configurations
// whose correlation determinant is not above ~0.0100000019.
constexpr double kMinLogDetR = -4.60517;
// The same limit on the determinant itself, so that a score needs no
// logarithm of it.
const double kMinDetR = std::exp(kMinLogDetR);
constexpr double kNegInf = logmath::kNegInf;
// Cyclic Jacobi converges quadratically; a handful of sweeps suffice for
// any symmetric matrix, the bound only guards against pathological input.
constexpr int kMaxJacobiSweeps = 100;

// Symmetric eigen-decomposition by cyclic Jacobi rotations, on caller storage
// (Eigen's own solver on dynamic storage allocates a work vector on every
// call); used above the fixed capacity of the workspace's solver. Reads the lower
// triangle of R; a receives the eigenvalues on its diagonal, v the orthonormal
// eigenvectors as columns. Returns false for a non-finite entry of R (a NaN
// could otherwise stop the sweeps and pass as an eigenvalue).
bool jacobiEigen(const Config::Mat& R, Eigen::Ref<Eigen::MatrixXd> a, Eigen::Ref<Eigen::MatrixXd> v) {
  const Eigen::Index k = R.rows();
  for (Eigen::Index j = 0; j < k; ++j) {
    for (Eigen::Index i = j; i < k; ++i) {
      if (!std::isfinite(R(i, j))) return false;
      a(i, j) = R(i, j);
      a(j, i) = R(i, j);
    }
  }
  v.setIdentity();
  // Rotate while an off-diagonal element is above rounding of its diagonal
  // pair: the eigenvalues are then exact to a few ulps of the largest one.
  const double precision = 2.0 * std::numeric_limits<double>::epsilon();
  for (int sweep = 0; sweep < kMaxJacobiSweeps; ++sweep) {
    bool rotated = false;
    for (Eigen::Index p = 1; p < k; ++p) {
      for (Eigen::Index q = 0; q < p; ++q) {
        const double threshold =
            std::max(std::numeric_limits<double>::min(), precision * std::max(std::abs(a(p, p)), std::abs(a(q, q))));
        if (!(std::abs(a(p, q)) > threshold)) continue;
        Eigen::JacobiRotation<double> rot;
        rot.makeJacobi(a, q, p);
        a.applyOnTheLeft(q, p, rot.adjoint());
        a.applyOnTheRight(q, p, rot);
        v.applyOnTheRight(q, p, rot);
        rotated = true;
      }
    }
    if (!rotated) break;
  }
  return true;
}

// Parity of a permutation by counting inversions: O(k²) without storage.
int permutationSign(const Eigen::VectorXi& indices) {
  int inversions = 0;
  for (Eigen::Index i = 0; i < indices.size(); ++i)
    for (Eigen::Index j = i + 1; j < indices.size(); ++j)
      if (indices(i) > indices(j)) ++inversions;
  return inversions % 2 == 0 ? 1 : -1;
}

// Fills grid[2g] and grid[2g + 1] with the large-effect form's terms for the
// g-th prior variance s2, given the residual variance v: the log term without
// its determinant part, and the determinant det(I + (n·s2/v)R) itself (at
// least 1). terms(s2, &quad, &product) adds zᵀ(nR + (v/s2)I)⁻¹z to quad
// (from 0) and multiplies product (from 1) by that determinant.
template <class Terms>
void fillLargeGrid(double n, double v, const std::vector<double>& priorVar, std::vector<double>* grid,
                   Terms&& terms) {
  // The terms that do not depend on the prior variance, once for the grid.
  const double scale = n / (2.0 * v);
  const double logV = -(n / 2.0) * std::log(v);
  const double shift = (1.0 - 1.0 / v) * (n / 2.0);
  if (grid->size() < 2 * priorVar.size()) grid->resize(2 * priorVar.size());
  for (std::size_t g = 0; g < priorVar.size(); ++g) {
    double quad = 0.0;
    double product = 1.0;
    terms(priorVar[g], &quad, &product);
    (*grid)[2 * g] = scale * quad + (logV + shift);
    (*grid)[2 * g + 1] = product;
  }
}

// ln x to within 0.06 for finite x > 0 (exact otherwise), from the binary
// exponent and a straight line through the mantissa.
double roughLog(double x) {
  if (!(x > std::numeric_limits<double>::min()) || !(x <= std::numeric_limits<double>::max())) return std::log(x);
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int exponent = static_cast<int>((bits >> 52) & 0x7ffu) - 1023;
  bits = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1023} << 52);
  double mantissa;
  std::memcpy(&mantissa, &bits, sizeof mantissa);
  constexpr double kLn2 = 0.6931471805599453;
  return (exponent + (mantissa - 1.0)) * kLn2;
}

}  // namespace

void Config::Workspace::reserve(Eigen::Index maxSnps) {
  if (maxSnps > capacity()) {
    a_.resize(maxSnps, maxSnps);
    v_.resize(maxSnps, maxSnps);
    x_.resize(maxSnps);
    y_.resize(maxSnps);
  }
  while (static_cast<Eigen::Index>(lu_.size()) <= maxSnps) lu_.emplace_back(static_cast<Eigen::Index>(lu_.size()));
}

void Config::Base::reserve(Eigen::Index maxSnps) {
  if (maxSnps <= V_.rows()) return;
  V_.resize(maxSnps, maxSnps);
  for (Eigen::VectorXd* v : {&lambda_, &zeta_, &nLambda_, &zeta2_, &zetaOverLambda_, &rho_}) v->resize(maxSnps);
}

Config::Config(std::uint32_t nSamples, std::vector<double> priorVar)
    : nSamples_(nSamples),
      priorVar_(std::move(priorVar)),
      nPriorVar_(static_cast<std::uint32_t>(priorVar_.size())),
      logNPriorVar_(std::log(static_cast<double>(nPriorVar_))) {}

void Config::checkReady() const {
  if (nSamples_ == 0) Error("Number of samples has not yet been set!");
  if (priorVar_.empty()) Error("Prior variance for effect sizes has not yet been set!");
}

bool Config::spectrum(const Mat& R, const Vec& z, Workspace& ws) {
  const Eigen::Index k = z.size();
  ws.reserve(k);
  auto v = ws.v_.topLeftCorner(k, k);
  if (!R.allFinite()) return false;
  if (k <= Workspace::kMaxFixed) {
    // Eigen's solver on storage of fixed capacity keeps its temporaries off the heap.
    ws.eigen_.compute(R);
    if (ws.eigen_.info() != Eigen::Success) return false;
    v = ws.eigen_.eigenvectors();
    ws.y_.head(k) = ws.eigen_.eigenvalues();
  } else {
    auto a = ws.a_.topLeftCorner(k, k);
    if (!jacobiEigen(R, a, v)) return false;
    ws.y_.head(k) = a.diagonal();
  }
  for (Eigen::Index j = 0; j < k; ++j)
    if (!(ws.y_(j) > 0.0)) return false;  // a NaN fails as well
  ws.x_.head(k).noalias() = v.transpose() * z;
  return true;
}

double Config::residualVariance(const Workspace& ws, Eigen::Index k) const {
  const double n = nSamples_;
  double sum = 0.0;
  for (Eigen::Index j = 0; j < k; ++j) sum += ws.x_(j) * ws.x_(j) / (n * ws.y_(j));
  return 1.0 - sum;
}

double Config::gridAverage(const Workspace& ws) const {
  // ln mean_g exp(a_g − ½ ln d_g) for (a_g, d_g) pairs, d_g ≥ 1. The pivot
  // only keeps the exponentials in range, so a rough logarithm of d_g finds
  // it; each term is then exp(a_g − pivot)/√d_g, which cannot overflow
  // (a_g − pivot ≤ ½ ln d_g + 0.03) and needs no exact logarithm.
  const double* p = ws.grid_.data();
  double pivot = -std::numeric_limits<double>::infinity();
  for (std::uint32_t g = 0; g < nPriorVar_; ++g) pivot = std::fmax(pivot, p[2 * g] - 0.5 * roughLog(p[2 * g + 1]));
  if (!std::isfinite(pivot)) return pivot;
  double sum = 0.0;
  for (std::uint32_t g = 0; g < nPriorVar_; ++g) {
    const double d = p[2 * g + 1];
    // An infinite determinant is a term of minus infinity: it adds nothing.
    if (d == std::numeric_limits<double>::infinity()) continue;
    sum += std::exp(p[2 * g] - pivot) / std::sqrt(d);
  }
  return pivot + std::log(sum) - logNPriorVar_;
}

void Config::singleSNP_BF_small(double z, BF* bf) const {
  checkReady();
  const double n = nSamples_;
  const double s2 = priorVar_[0];
  bf->logBF = z * z / (1.0 / s2 + n) * (n / 2.0) - 0.5 * std::log(n * s2 + 1.0);
}

void Config::singleSNP_BF_large(double z, BF* bf) const {
  checkReady();
  const double n = nSamples_;
  const double v = 1.0 / (1.0 + z * z / n);
  if (!(v > 0.0)) {
    bf->status = 2;
    return;
  }
  bf->logBF = logmath::logSumExpMaxPivot(nPriorVar_,
                                         [&](std::size_t g) {
                                           const double s2 = priorVar_[g];
                                           return z * z / (v / s2 + n) * (n / (2.0 * v)) +
                                                  (-(n / 2.0) * std::log(v) - 0.5 * std::log(n * s2 / v + 1.0) +
                                                   (1.0 - 1.0 / v) * (n / 2.0));
                                         }) -
              logNPriorVar_;
}

void Config::multipleSNPs_BF_small4(const Vec& z, const Mat& R, BF* bf, Workspace& ws) const {
  checkReady();
  const Eigen::Index k = z.size();
  const double n = nSamples_;
  const double s2 = priorVar_[0];
  if (k == 0) {
    bf->logBF = 0.0;
    return;
  }
  ws.reserve(k);
  auto A = ws.a_.topLeftCorner(k, k);
  A = n * R;
  A.diagonal().array() += 1.0 / s2;
  Eigen::PartialPivLU<Eigen::MatrixXd>& lu = ws.lu_[k];
  lu.compute(A);
  // One LU gives the determinant and the solve. The determinant is kept as
  // sign and log-magnitude so that no size of configuration can overflow it.
  int sign = permutationSign(lu.permutationP().indices());
  double logDet = 0.0;
  for (Eigen::Index i = 0; i < k; ++i) {
    const double u = lu.matrixLU()(i, i);
    if (!(u != 0.0) || std::isnan(u)) {
      bf->status = 3;
      return;
    }
    if (u < 0.0) sign = -sign;
    logDet += std::log(std::abs(u));
  }
  if (sign < 0) {
    bf->status = 3;
    return;
  }
  auto x = ws.x_.head(k);
  x.noalias() = lu.solve(z);
  bf->logBF = (-static_cast<double>(k) / 2.0) * std::log(s2) - 0.5 * logDet + (n / 2.0) * z.dot(x);
}

void Config::multipleSNPs_BF_small4(const Vec& z, const Mat& R, BF* bf) const {
  Workspace ws(z.size());
  multipleSNPs_BF_small4(z, R, bf, ws);
}

void Config::multipleSNPs_BF_large(const Vec& z, const Mat& R, BF* bf, Workspace& ws) const {
  checkReady();
  const Eigen::Index k = z.size();
  const double n = nSamples_;
  if (k == 0) {
    bf->logBF = 0.0;
    return;
  }
  if (!spectrum(R, z, ws)) {
    bf->status = 3;
    return;
  }
  // The product of the eigenvalues against the limit: det R of a correlation
  // matrix is at most 1 and a product that underflows is far below the limit.
  double detR = 1.0;
  for (Eigen::Index j = 0; j < k; ++j) detR *= ws.y_(j);
  if (!(detR > kMinDetR)) {
    bf->status = 3;
    return;
  }
  const double v = residualVariance(ws, k);
  if (!(v > 0.0)) {
    bf->status = 2;
    return;
  }
  fillLargeGrid(n, v, priorVar_, &ws.grid_, [&](double s2, double* quad, double* product) {
    for (Eigen::Index j = 0; j < k; ++j) {
      const double d = n * ws.y_(j);
      *quad += ws.x_(j) * ws.x_(j) / (d + v / s2);
      *product *= d * s2 / v + 1.0;
    }
  });
  bf->logBF = gridAverage(ws);
}

void Config::prepareBase(const Vec& zb, const Mat& Rb, Base* base, Workspace& ws) const {
  checkReady();
  const Eigen::Index m = zb.size();
  const double n = nSamples_;
  base->reserve(m);
  base->m_ = m;
  base->valid_ = false;
  if (m > 0 && !spectrum(Rb, zb, ws)) return;
  double detR = 1.0;
  double zRz = 0.0;
  for (Eigen::Index i = 0; i < m; ++i) {
    const double lambda = ws.y_(i);
    const double zeta = ws.x_(i);
    detR *= lambda;
    zRz += zeta * zeta / lambda;
    base->lambda_(i) = lambda;
    base->zeta_(i) = zeta;
    base->nLambda_(i) = n * lambda;
    base->zeta2_(i) = zeta * zeta;
    base->zetaOverLambda_(i) = zeta / lambda;
  }
  // Bordering multiplies the determinant by a Schur complement of at most
  // 1: a base at or below the limit leaves every neighbour below it.
  if (m > 0 && !(detR > kMinDetR)) return;
  base->V_.topLeftCorner(m, m) = ws.v_.topLeftCorner(m, m);
  base->detR_ = detR;
  base->zRz_ = zRz;
  base->valid_ = true;
}

void Config::multipleSNPs_BF_largeAdd(double z, const Vec& r, Base& base, BF* bf, Workspace& ws) const {
  const Eigen::Index m = base.m_;
  if (!base.valid_ || r.size() != m) {
    bf->status = 3;
    return;
  }
  const double n = nSamples_;
  // ρ = Vᵀr; the Schur complement s = 1 − rᵀR_b⁻¹r and t = rᵀR_b⁻¹z_b.
  double s = 1.0;
  double t = 0.0;
  for (Eigen::Index i = 0; i < m; ++i) {
    double rho = 0.0;
    for (Eigen::Index j = 0; j < m; ++j) rho += base.V_(j, i) * r(j);
    base.rho_(i) = rho;
    s -= rho * rho / base.lambda_(i);
    t += rho * base.zetaOverLambda_(i);
  }
  // Positive definite exactly when s > 0 (a NaN correlation fails here too).
  if (!(s > 0.0) || !(base.detR_ * s > kMinDetR)) {
    bf->status = 3;
    return;
  }
  const double u = z - t;
  const double v = 1.0 - (base.zRz_ + u * u / s) / n;
  if (!(v > 0.0)) {
    bf->status = 2;
    return;
  }
  fillLargeGrid(n, v, priorVar_, &ws.grid_, [&](double s2, double* quad, double* product) {
    const double c = v / s2;
    // With A = nR_b + cI = V diag(nλ + c) Vᵀ, the bordered matrix nR + cI
    // has the pivot δ = n + c − n²ρᵀdiag(e)ρ, e = 1/(nλ + c), written as a sum
    // of positive terms; its inverse's quadratic form in z and its
    // determinant follow from A's.
    double cross = 0.0;
    double extra = 0.0;
    for (Eigen::Index i = 0; i < m; ++i) {
      const double e = 1.0 / (base.nLambda_(i) + c);
      const double rho = base.rho_(i);
      *quad += base.zeta2_(i) * e;
      cross += rho * base.zeta_(i) * e;
      extra += rho * rho * e / base.lambda_(i);
      *product *= base.nLambda_(i) / c + 1.0;
    }
    const double delta = c + n * s + n * c * extra;
    const double w = z - n * cross;
    *quad += w * w / delta;
    *product *= delta / c;
  });
  bf->logBF = gridAverage(ws);
}

void Config::multipleSNPs_BF_large(const Vec& z, const Mat& R, BF* bf) const {
  Workspace ws(z.size());
  multipleSNPs_BF_large(z, R, bf, ws);
}

double Config::multipleSNPs_BF_smallAdd(double z, const Vec& r, const Chol::SummaryBF& summary, Workspace& ws) const {
  checkReady();
  const Eigen::Index k = summary.k;
  // A summary without a usable factor, or correlations of another length,
  // must not be combined into a score.
  if (summary.invalid || r.size() != k) return kNegInf;
  const double n = nSamples_;
  const double s2 = priorVar_[0];
  ws.reserve(k);
  auto x = ws.x_.head(k);
  x = n * r;
  if (k > 0) summary.factor().triangularView<Eigen::Lower>().solveInPlace(x);
  // New diagonal element of the factor; NaN when the enlarged matrix is not
  // positive definite, which the finiteness test below rejects.
  const double d = std::sqrt((1.0 / s2 + n) - x.squaredNorm());
  const double logDet = summary.logDet + 2.0 * std::log(d);
  if (!std::isfinite(logDet)) return kNegInf;
  const auto w = summary.wk();
  const double wNew = (z - w.dot(x)) / d;
  const double logBF =
      (-static_cast<double>(k + 1) / 2.0) * std::log(s2) - 0.5 * logDet + (n / 2.0) * (wNew * wNew + w.squaredNorm());
  return std::isfinite(logBF) ? logBF : kNegInf;
}

double Config::multipleSNPs_BF_smallDelete(const Vec& z, Chol::SummaryBF* summary) const {
  checkReady();
  const Eigen::Index k = summary->k;
  if (summary->invalid || z.size() != k) return kNegInf;
  const double n = nSamples_;
  const double s2 = priorVar_[0];
  const auto L = summary->L.topLeftCorner(k, k);
  double logDet = 0.0;
  for (Eigen::Index i = 0; i < k; ++i) logDet += std::log(L(i, i));
  summary->logDet = 2.0 * logDet;
  auto w = summary->w.head(k);
  w = z;
  if (k > 0) L.triangularView<Eigen::Lower>().solveInPlace(w);
  const double logBF =
      (-static_cast<double>(k) / 2.0) * std::log(s2) - 0.5 * summary->logDet + (n / 2.0) * w.squaredNorm();
  return std::isfinite(logBF) ? logBF : kNegInf;
}

double Config::multipleSNPs_BF_smallChol(const Chol::SummaryBF& summary) const {
  checkReady();
  if (summary.invalid) return kNegInf;
  const double n = nSamples_;
  const double s2 = priorVar_[0];
  const double logBF = (-static_cast<double>(summary.k) / 2.0) * std::log(s2) - 0.5 * summary.logDet +
                       (n / 2.0) * summary.wk().squaredNorm();
  return std::isfinite(logBF) ? logBF : kNegInf;
}

double Config::singleSNP_loglik(double z) const {
  const double n = nSamples_;
  const double v = 1.0 / (1.0 + z * z / n);
  if (!(v > 0.0)) return kNegInf;
  return -(n / 2.0) * kLogTwoPi - (n / 2.0) * std::log(v) - (n - 1.0) / 2.0;
}

double Config::multipleSNPs_loglik(const Vec& z, const Mat& R, Workspace& ws) const {
  const Eigen::Index k = z.size();
  const double n = nSamples_;
  double v = 1.0;
  if (k > 0) {
    if (!spectrum(R, z, ws)) return kNegInf;
    v = residualVariance(ws, k);
  }
  if (!(v > 0.0)) return kNegInf;
  return -(n / 2.0) * kLogTwoPi - (n / 2.0) * std::log(v) - (n - static_cast<double>(k)) / 2.0;
}

double Config::multipleSNPs_loglik(const Vec& z, const Mat& R) const {
  Workspace ws(z.size());
  return multipleSNPs_loglik(z, R, ws);
}

void Config::computeML(const Vec& z, const Mat& R, const Vec& sd, bool standardised, ML* ml) const {
  const Eigen::Index k = z.size();
  const double n = nSamples_;
  Workspace ws(k);
  double v = 1.0;
  if (k > 0) {
    if (!spectrum(R, z, ws)) return;
    v = residualVariance(ws, k);
  }
  if (!(v > 0.0)) return;
  const auto V = ws.v_.topLeftCorner(k, k);
  const auto l = ws.y_.head(k);
  // R⁻¹z = V·diag(1/l)·Vᵀz, and (R⁻¹)_ii = Σ_j V_ij² / l_j.
  Eigen::VectorXd beta = V * (ws.x_.head(k).array() / l.array()).matrix() / std::sqrt(n);
  Eigen::VectorXd se(k);
  for (Eigen::Index i = 0; i < k; ++i) {
    double sum = 0.0;
    for (Eigen::Index j = 0; j < k; ++j) sum += V(i, j) * (V(i, j) * (v / n) * (1.0 / l(j)));
    se(i) = std::sqrt(sum);
  }
  if (!standardised) {
    beta.array() /= sd.array();
    se.array() /= sd.array();
  }
  Eigen::VectorXd zscore = beta.array() / se.array();
  Eigen::VectorXd pvalue(k);
  for (Eigen::Index i = 0; i < k; ++i) {
    // gamma_q(½, z²/2) is the two-sided normal tail. A standard deviation of
    // 0 gives a NaN z-score, which would make the library throw: report NaN.
    const double x = zscore(i) * zscore(i) / 2.0;
    if (std::isnan(x))
      pvalue(i) = std::numeric_limits<double>::quiet_NaN();
    else
      pvalue(i) = std::isinf(x) ? 0.0 : boost::math::gamma_q(0.5, x);
  }
  ml->beta = std::move(beta);
  ml->se = std::move(se);
  ml->zscore = std::move(zscore);
  ml->pvalue = std::move(pvalue);
  ml->loglik = -(n / 2.0) * kLogTwoPi - (n / 2.0) * std::log(v) - (n - static_cast<double>(k)) / 2.0;
}

#include "configposterior.h"

#include <algorithm>
#include <cmath>

#include "normalrng.h"

namespace {

// Ranks of the interval bounds among the draws (fractions 0.025 and 0.975)
// and the divisor of the standard deviation.
constexpr int kLowerRank = 25;
constexpr int kUpperRank = 975;
constexpr double kSdDivisor = 999.0;

// h_c = max(0, c + bᵀz_c + z_cᵀ S z_c) · scale for every draw c, with z_c the
// c-th column of the deviates (k per column). The quadratic form is written
// with the upper triangle of S, off-diagonal terms doubled (coef, packed
// row by row: (0,0), (0,1), ..., (0,k-1), (1,1), ...). K > 0 fixes k at
// compile time for the common small sizes; K = 0 reads k.
template <int K>
void formDraws(int k, const double* deviates, const double* coef, const double* b, double c,
               double scale, int nDraws, double* out) {
  const int size = K > 0 ? K : k;
  for (int draw = 0; draw < nDraws; ++draw) {
    const double* z = deviates + static_cast<std::ptrdiff_t>(draw) * size;
    double q = c;
    const double* row = coef;
    for (int i = 0; i < size; ++i) {
      double inner = b[i];
      for (int j = i; j < size; ++j) inner += row[j - i] * z[j];
      row += size - i;
      q += z[i] * inner;
    }
    // A sum of squares: rounding must not make it negative.
    out[draw] = std::max(q, 0.0) * scale;
  }
}

}  // namespace

ConfigPosterior::Sized::Sized(Eigen::Index k, std::size_t nVariances)
    : z(k),
      sd(k),
      r(k, k),
      a(k, k),
      inv(k, k),
      rv(k, k),
      qt(k, k),
      rPlus(k, k),
      rPlusL(k, k),
      quad(k, k),
      tmp(k),
      d(k),
      rPlusMu(k),
      linear(k),
      covs(nVariances, Eigen::MatrixXd(k, k)),
      factors(nVariances, Eigen::MatrixXd(k, k)),
      means(nVariances, Eigen::VectorXd(k)),
      deviates(k, kDraws),
      eigenvectors(k, k),
      eigenvalues(k),
      lu(k),
      llt(k) {}

ConfigPosterior::Sized& ConfigPosterior::sized(Eigen::Index k) {
  const auto slot = static_cast<std::size_t>(k - 1);
  if (sized_.size() <= slot) sized_.resize(slot + 1);
  if (!sized_[slot]) sized_[slot] = std::make_unique<Sized>(k, nVariances_);
  return *sized_[slot];
}

// inv := m⁻¹ through partial-pivoting LU: the steps of the LU's own inverse
// (permuted identity, then the two triangular solves), which Eigen would
// run on freshly allocated temporaries.
void ConfigPosterior::invert(Sized& ws, const Eigen::MatrixXd& m, Eigen::MatrixXd* inv) {
  const Eigen::Index k = m.rows();
  ws.lu.compute(m);
  *inv = ws.lu.permutationP() * Eigen::MatrixXd::Identity(k, k);
  ws.lu.matrixLU().triangularView<Eigen::UnitLower>().solveInPlace(*inv);
  ws.lu.matrixLU().triangularView<Eigen::Upper>().solveInPlace(*inv);
}

// Cyclic Jacobi rotations on a copy of the symmetric r: ws.eigenvalues and
// the eigenvectors in the columns of ws.eigenvectors. Works in place in the
// workspace (a general-purpose solver allocates per call) and is accurate to
// a few units of rounding for the small matrices here.
void ConfigPosterior::eigenOf(Sized& ws) {
  const Eigen::Index k = ws.r.rows();
  Eigen::MatrixXd& a = ws.a;
  Eigen::MatrixXd& v = ws.eigenvectors;
  a = ws.r;
  v.setIdentity();
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    double diag = 0.0;
    for (Eigen::Index j = 0; j < k; ++j) {
      diag += a(j, j) * a(j, j);
      for (Eigen::Index i = 0; i < j; ++i) off += a(i, j) * a(i, j);
    }
    if (!(off > 1e-34 * diag)) break;  // also ends on NaN
    for (Eigen::Index p = 0; p + 1 < k; ++p) {
      for (Eigen::Index q = p + 1; q < k; ++q) {
        const double apq = a(p, q);
        if (apq == 0.0) continue;
        const double theta = (a(q, q) - a(p, p)) / (2.0 * apq);
        const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double sn = t * c;
        for (Eigen::Index r = 0; r < k; ++r) {
          const double arp = a(r, p);
          const double arq = a(r, q);
          a(r, p) = c * arp - sn * arq;
          a(r, q) = sn * arp + c * arq;
        }
        for (Eigen::Index r = 0; r < k; ++r) {
          const double apr = a(p, r);
          const double aqr = a(q, r);
          a(p, r) = c * apr - sn * aqr;
          a(q, r) = sn * apr + c * aqr;
        }
        a(p, q) = 0.0;
        a(q, p) = 0.0;
        for (Eigen::Index r = 0; r < k; ++r) {
          const double vrp = v(r, p);
          const double vrq = v(r, q);
          v(r, p) = c * vrp - sn * vrq;
          v(r, q) = sn * vrp + c * vrq;
        }
      }
    }
  }
  ws.eigenvalues = a.diagonal();
}

double ConfigPosterior::residualVariance(Sized& ws, std::uint32_t n) const {
  invert(ws, ws.r, &ws.inv);
  ws.tmp.noalias() = ws.inv * ws.z;
  return 1.0 - ws.z.dot(ws.tmp) / static_cast<double>(n);
}

void ConfigPosterior::compute(Sized& ws, const std::vector<double>& grid, std::uint32_t n, double sigmaSq,
                              bool stdEffects, NormalRng* rng, ConfigStats* cfg) {
  const Eigen::Index k = ws.z.size();
  const std::size_t g = grid.size();
  // V = (I/v + (n/sigma²)·R)⁻¹ and μ = (√n/sigma²)·V·z per prior variance v.
  const double precision = static_cast<double>(n) / sigmaSq;
  const double f = std::sqrt(static_cast<double>(n)) / sigmaSq;
  for (std::size_t i = 0; i < g; ++i) {
    ws.a = Eigen::MatrixXd::Identity(k, k) / grid[i] + precision * ws.r;
    invert(ws, ws.a, &ws.covs[i]);
    ws.means[i].noalias() = f * (ws.covs[i] * ws.z);
  }
  // The draws' deviates, k per draw, draw after draw; the same deviates
  // serve every prior variance.
  rng->fill(ws.deviates.data(), static_cast<std::size_t>(k * kDraws));
  for (std::size_t i = 0; i < g; ++i) {
    // Used as it comes out: a covariance that is not numerically positive
    // definite gives a partial factor rather than a failure.
    ws.llt.compute(ws.covs[i]);
    ws.factors[i] = ws.llt.matrixL();
  }
  heritability(ws, ws.means, ws.covs, ws.factors, cfg);

  // Equal weights for every prior variance of the grid.
  cfg->postMean.setZero(k);
  cfg->postCov.setZero(k, k);
  for (std::size_t i = 0; i < g; ++i) {
    cfg->postMean += ws.means[i];
    cfg->postCov += ws.covs[i];
  }
  cfg->postMean /= static_cast<double>(g);
  cfg->postCov /= static_cast<double>(g);
  if (!stdEffects) {
    // Standardised effects to effects per allele dosage.
    for (Eigen::Index j = 0; j < k; ++j) {
      for (Eigen::Index i = 0; i < k; ++i) cfg->postCov(i, j) /= ws.sd(i) * ws.sd(j);
    }
    cfg->postMean.array() /= ws.sd.array();
  }
}

void ConfigPosterior::heritability(Sized& ws, const std::vector<Eigen::VectorXd>& means,
                                   const std::vector<Eigen::MatrixXd>& covs,
                                   const std::vector<Eigen::MatrixXd>& factors, ConfigStats* cfg) {
  const Eigen::Index k = ws.r.rows();
  const std::size_t g = factors.size();
  // h² = bᵀR₊b with R₊ = R without its negative eigenvalues. The estimate is
  // (1/G)·Σ [μᵀR₊μ + trace(R·V)], with μᵀR₊μ as |diag(√λ₊)·Qᵀμ|².
  eigenOf(ws);
  ws.qt.noalias() = ws.eigenvectors.transpose();
  ws.d = ws.eigenvalues.cwiseMax(0.0).cwiseSqrt();
  double estimate = 0.0;
  for (std::size_t i = 0; i < g; ++i) {
    ws.tmp.noalias() = ws.qt * means.at(i);
    ws.rv.noalias() = ws.r * covs.at(i);
    estimate += ws.d.cwiseProduct(ws.tmp).squaredNorm() + ws.rv.trace();
  }
  cfg->h2Mean = estimate / static_cast<double>(g);

  // A draw b = μ + L·z of every prior variance, averaged over the grid:
  // (1/G)·Σ (μ + L z)ᵀR₊(μ + L z) = (1/G)·(c + 2·Σ μᵀR₊L z + zᵀ(Σ LᵀR₊L) z)
  // with c = Σ μᵀR₊μ. Forming the k x k form once per configuration leaves
  // about k²/2 multiplications per draw instead of G·k² for the products.
  for (Eigen::Index j = 0; j < k; ++j) {
    for (Eigen::Index i = 0; i < k; ++i) {
      double sum = 0.0;
      for (Eigen::Index r = 0; r < k; ++r) sum += ws.qt(r, i) * ws.d(r) * ws.d(r) * ws.qt(r, j);
      ws.rPlus(i, j) = sum;
    }
  }
  ws.quad.setZero();
  ws.linear.setZero();
  double constant = 0.0;
  for (std::size_t i = 0; i < g; ++i) {
    ws.rPlusL.noalias() = ws.rPlus * factors[i];
    ws.quad.noalias() += factors[i].transpose() * ws.rPlusL;
    ws.rPlusMu.noalias() = ws.rPlus * means[i];
    ws.linear.noalias() += 2.0 * factors[i].transpose() * ws.rPlusMu;
    constant += means[i].dot(ws.rPlusMu);
  }
  // Packed upper triangle, off-diagonal terms doubled (rPlusL is free again).
  double* coef = ws.rPlusL.data();
  for (Eigen::Index i = 0; i < k; ++i) {
    for (Eigen::Index j = i; j < k; ++j) *coef++ = (i == j ? 1.0 : 2.0) * ws.quad(i, j);
  }
  const double scale = 1.0 / static_cast<double>(g);
  const double* dev = ws.deviates.data();
  const double* packed = ws.rPlusL.data();
  const double* b = ws.linear.data();
  double* out = draws_.data();
  switch (k) {
    case 1: formDraws<1>(1, dev, packed, b, constant, scale, kDraws, out); break;
    case 2: formDraws<2>(2, dev, packed, b, constant, scale, kDraws, out); break;
    case 3: formDraws<3>(3, dev, packed, b, constant, scale, kDraws, out); break;
    case 4: formDraws<4>(4, dev, packed, b, constant, scale, kDraws, out); break;
    case 5: formDraws<5>(5, dev, packed, b, constant, scale, kDraws, out); break;
    default: formDraws<0>(static_cast<int>(k), dev, packed, b, constant, scale, kDraws, out);
  }
  summariseDraws(cfg);
}

void ConfigPosterior::summariseDraws(ConfigStats* cfg) {
  // Standard deviation in two passes (mean, then squared deviations), both
  // taken relative to the first draw so that equal draws give exactly 0.
  const double first = draws_[0];
  double sum = 0.0;
  for (double h : draws_) sum += h - first;
  const double mean = sum / kDraws;
  double squares = 0.0;
  for (double h : draws_) squares += (h - first - mean) * (h - first - mean);
  cfg->h2SD = std::sqrt(squares / kSdDivisor);
  // The bounds are extreme order statistics: one pass keeps the 26 smallest
  // draws in a max-heap (its top has rank 25) and the 25 largest in a
  // min-heap (its top has rank 975); most draws are rejected by one
  // comparison with a heap's top.
  constexpr int kLow = kLowerRank + 1;
  constexpr int kHigh = kDraws - kUpperRank;
  double low[kLow];
  double high[kHigh];
  const auto greater = [](double x, double y) { return x > y; };
  for (int i = 0; i < kDraws; ++i) {
    const double h = draws_[static_cast<std::size_t>(i)];
    if (i < kLow) {
      low[i] = h;
      std::push_heap(low, low + i + 1);
    } else if (h < low[0]) {
      std::pop_heap(low, low + kLow);
      low[kLow - 1] = h;
      std::push_heap(low, low + kLow);
    }
    if (i < kHigh) {
      high[i] = h;
      std::push_heap(high, high + i + 1, greater);
    } else if (h > high[0]) {
      std::pop_heap(high, high + kHigh, greater);
      high[kHigh - 1] = h;
      std::push_heap(high, high + kHigh, greater);
    }
  }
  cfg->h2Lower = low[0];
  cfg->h2Upper = high[0];
}

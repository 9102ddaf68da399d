#ifndef KESTREL_TESTS_SUPPORT_KERNEL_REFERENCE_H
#define KESTREL_TESTS_SUPPORT_KERNEL_REFERENCE_H

// Independent dense references for the scoring kernels: random correlation
// matrices from a seeded generator and the multivariate normal log-density.

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <cmath>
#include <cstdint>
#include <random>

namespace kernelref {

// A correlation matrix of order k from the sample covariance of 2k + 3 draws
// of k correlated normals (so it is positive definite but not diagonal). The
// shared factor loads with alternating signs, so correlations of both signs occur.
inline Eigen::MatrixXd randomCorrelation(Eigen::Index k, std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  const Eigen::Index draws = 2 * k + 3;
  Eigen::MatrixXd x(draws, k);
  for (Eigen::Index i = 0; i < draws; ++i) {
    const double common = normal(engine);
    for (Eigen::Index j = 0; j < k; ++j) x(i, j) = (j % 2 == 0 ? 0.6 : -0.6) * common + normal(engine);
  }
  x.rowwise() -= x.colwise().mean();
  Eigen::MatrixXd cov = x.transpose() * x;
  const Eigen::VectorXd scale = cov.diagonal().cwiseSqrt().cwiseInverse();
  Eigen::MatrixXd r = scale.asDiagonal() * cov * scale.asDiagonal();
  r.diagonal().setOnes();
  return r;
}

// AR(1) correlations rho^|i − j|.
inline Eigen::MatrixXd ar1(Eigen::Index k, double rho) {
  Eigen::MatrixXd r(k, k);
  for (Eigen::Index i = 0; i < k; ++i)
    for (Eigen::Index j = 0; j < k; ++j) r(i, j) = std::pow(rho, std::abs(static_cast<double>(i - j)));
  return r;
}

inline Eigen::VectorXd randomNormal(Eigen::Index k, double sd, std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal(0.0, sd);
  Eigen::VectorXd v(k);
  for (Eigen::Index i = 0; i < k; ++i) v(i) = normal(engine);
  return v;
}

// ln N(x; 0, sigma) through a dense LLT: −½(k ln 2π + ln det Σ + xᵀΣ⁻¹x).
inline double logMvnDensity(const Eigen::VectorXd& x, const Eigen::MatrixXd& sigma) {
  const Eigen::LLT<Eigen::MatrixXd> llt(sigma);
  const Eigen::MatrixXd l = llt.matrixL();
  const double logDet = 2.0 * l.diagonal().array().log().sum();
  const double quad = x.dot(llt.solve(x));
  const double k = static_cast<double>(x.size());
  return -0.5 * (k * std::log(2.0 * M_PI) + logDet + quad);
}

// Log Bayes factor of effects b ~ N(0, s2·I) on standardised z-scores with
// residual variance 1: ln N(z; 0, R + n·s2·R²) − ln N(z; 0, R).
inline double denseSmallLogBF(const Eigen::VectorXd& z, const Eigen::MatrixXd& r, double n, double s2) {
  if (z.size() == 0) return 0.0;
  const Eigen::MatrixXd alt = r + n * s2 * r * r;
  return logMvnDensity(z, alt) - logMvnDensity(z, r);
}

}  // namespace kernelref

#endif

#include "config.h"

#include <gtest/gtest.h>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <cmath>
#include <limits>
#include <vector>

#include "fatal.h"
#include "support/kernel_reference.h"

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// The program's ln(2 × 3.141593) (ln 6.283186), not ln 2π.
constexpr double kLogTwoPiUsed = 1.837877176675133;
const std::vector<double> kGrid3 = {0.0025, 0.01, 0.04};

using kernelref::denseSmallLogBF;

// ln mean_g exp(p_g), summed in long double from the first term.
template <class F>
double logMeanExp(std::size_t nGrid, F p) {
  long double sum = 0.0L;
  const long double first = p(0);
  for (std::size_t g = 0; g < nGrid; ++g) sum += std::exp(static_cast<long double>(p(g)) - first);
  return static_cast<double>(first + std::log(sum / static_cast<long double>(nGrid)));
}

// Large-effect form as a small-effect density ratio on z/√v with prior
// variance s2/v, plus the residual-variance terms, with v found by a dense solve.
double denseLargeLogBF(const Eigen::VectorXd& z, const Eigen::MatrixXd& r, double n, const std::vector<double>& grid) {
  const double v = 1.0 - z.dot(r.llt().solve(z)) / n;
  return logMeanExp(grid.size(), [&](std::size_t g) {
    return denseSmallLogBF(z / std::sqrt(v), r, n, grid[g] / v) - (n / 2.0) * std::log(v) + (1.0 - 1.0 / v) * (n / 2.0);
  });
}

struct Case {
  Eigen::VectorXd z;
  Eigen::MatrixXd r;
};

// k SNPs from a seeded correlation matrix with z-scores of typical GWAS size.
Case randomCase(Eigen::Index k, std::uint64_t seed) {
  return {kernelref::randomNormal(k, 3.0, seed), kernelref::randomCorrelation(k, seed + 1000)};
}

// Tolerance of two double computations of a log Bayes factor by different
// factorisations: rounding (~1e-16) amplified by the condition of A
// (below 1e4 for these matrices) and by the size of the terms (up to ~1e2).
double tolerance(double reference) { return 1e-10 * std::max(1.0, std::abs(reference)); }

TEST(ConfigTest, SmallFormEqualsDenseDensityRatio) {
  const double n = 5000.0;
  for (const auto& grid : {std::vector<double>{0.0025}, kGrid3}) {
    const Config config(5000, grid);
    Config::Workspace ws(6);
    for (Eigen::Index k = 0; k <= 6; ++k) {
      for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        const Case c = randomCase(k, 10 * seed + static_cast<std::uint64_t>(k));
        BF bf;
        bf.status = 7;
        config.multipleSNPs_BF_small4(c.z, c.r, &bf, ws);
        const double expected = denseSmallLogBF(c.z, c.r, n, grid[0]);
        EXPECT_NEAR(bf.logBF, expected, tolerance(expected)) << "k=" << k << " seed=" << seed;
        EXPECT_EQ(bf.status, 7);  // status is written only on rejection
        if (k == 1) {
          BF single;
          config.singleSNP_BF_small(c.z(0), &single);
          EXPECT_NEAR(single.logBF, expected, tolerance(expected));
        }
      }
    }
  }
}

TEST(ConfigTest, LargeFormEqualsDenseDensityRatio) {
  const double n = 5000.0;
  for (const auto& grid : {std::vector<double>{0.0025}, kGrid3}) {
    const Config config(5000, grid);
    Config::Workspace ws(2);  // smaller than needed: grows once
    for (Eigen::Index k = 1; k <= 6; ++k) {
      for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        // AR(1) keeps det R above the determinant bound at every k.
        const Case c{kernelref::randomNormal(k, 3.0, seed + 50), kernelref::ar1(k, 0.4 + 0.05 * seed)};
        BF bf;
        bf.status = 7;
        config.multipleSNPs_BF_large(c.z, c.r, &bf, ws);
        const double expected = denseLargeLogBF(c.z, c.r, n, grid);
        EXPECT_NEAR(bf.logBF, expected, tolerance(expected)) << "k=" << k << " seed=" << seed;
        EXPECT_EQ(bf.status, 7);
      }
    }
    // One SNP: the residual variance is 1/(1 + z²/n) here, 1 − z²/n in the
    // multiple-SNP form; each equals its own reference and they differ.
    const double z = 4.2;
    const double v = 1.0 / (1.0 + z * z / n);
    const double expected = logMeanExp(grid.size(), [&](std::size_t g) {
      return denseSmallLogBF(Eigen::VectorXd::Constant(1, z / std::sqrt(v)), Eigen::MatrixXd::Ones(1, 1), n,
                             grid[g] / v) -
             (n / 2.0) * std::log(v) + (1.0 - 1.0 / v) * (n / 2.0);
    });
    BF single, multiple;
    config.singleSNP_BF_large(z, &single);
    config.multipleSNPs_BF_large(Eigen::VectorXd::Constant(1, z), Eigen::MatrixXd::Ones(1, 1), &multiple);
    EXPECT_NEAR(single.logBF, expected, tolerance(expected));
    EXPECT_GT(std::abs(single.logBF - multiple.logBF), 1e-6);
  }
}

// Above the workspace's fixed capacity the eigen-decomposition takes another
// route (Jacobi); the same dense references hold.
TEST(ConfigTest, ConfigurationsAboveFixedCapacity) {
  const double n = 20000.0;
  const Config config(20000, kGrid3);
  Config::Workspace ws(4);
  for (const Eigen::Index k : {Config::Workspace::kMaxFixed, Config::Workspace::kMaxFixed + 1, Eigen::Index{24}}) {
    SCOPED_TRACE(testing::Message() << "k=" << k);
    const Case c = randomCase(k, 300 + static_cast<std::uint64_t>(k));
    // AR(1) keeps det R above the large-effect bound at these sizes.
    const Case ar{c.z, kernelref::ar1(k, -0.3)};
    BF large;
    config.multipleSNPs_BF_large(ar.z, ar.r, &large, ws);
    const double expected = denseLargeLogBF(ar.z, ar.r, n, kGrid3);
    EXPECT_NEAR(large.logBF, expected, tolerance(expected));
    const double v = 1.0 - c.z.dot(c.r.llt().solve(c.z)) / n;
    const double ll = -(n / 2.0) * kLogTwoPiUsed - (n / 2.0) * std::log(v) - (n - k) / 2.0;
    EXPECT_NEAR(config.multipleSNPs_loglik(c.z, c.r, ws), ll, 1e-9 * std::abs(ll));
    ML ml;
    config.computeML(c.z, c.r, Eigen::VectorXd::Ones(k), true, &ml);
    const Eigen::VectorXd beta = c.r.llt().solve(c.z) / std::sqrt(n);
    // Relative 1e-9: rounding amplified by the condition of R (< 1e5 here).
    EXPECT_LE((ml.beta - beta).norm(), 1e-9 * beta.norm());
  }
}

// G = 1: the grid average is the one term itself, written out from the formula.
TEST(ConfigTest, SingleGridValueIsItsOwnAverage) {
  const Config config(2000, {0.01});
  const double n = 2000.0, s2 = 0.01, z = 3.0;
  const double v = 1.0 / (1.0 + z * z / n);
  const double p1 = z * z / (v / s2 + n) * (n / (2.0 * v)) - (n / 2.0) * std::log(v) -
                    0.5 * std::log(n * s2 / v + 1.0) + (1.0 - 1.0 / v) * (n / 2.0);
  BF bf;
  config.singleSNP_BF_large(z, &bf);
  EXPECT_DOUBLE_EQ(bf.logBF, p1);
}

TEST(ConfigTest, LoglikEqualsDenseResidualVarianceForm) {
  const Config config(5000, kGrid3);
  const double n = 5000.0;
  EXPECT_NEAR(std::log(6.283186), kLogTwoPiUsed, 1e-15);
  Config::Workspace ws(6);
  for (Eigen::Index k = 0; k <= 6; ++k) {
    const Case c = randomCase(k, 77 + static_cast<std::uint64_t>(k));
    const double v = k == 0 ? 1.0 : 1.0 - c.z.dot(c.r.llt().solve(c.z)) / n;
    const double expected = -(n / 2.0) * kLogTwoPiUsed - (n / 2.0) * std::log(v) - (n - k) / 2.0;
    // |ll| ~ 1e4: relative rounding of the two computations of v, times n/2.
    EXPECT_NEAR(config.multipleSNPs_loglik(c.z, c.r, ws), expected, 1e-9 * std::abs(expected)) << "k=" << k;
  }
  const double z = 2.5;
  const double v = 1.0 / (1.0 + z * z / n);
  EXPECT_DOUBLE_EQ(config.singleSNP_loglik(z), -(n / 2.0) * kLogTwoPiUsed - (n / 2.0) * std::log(v) - (n - 1.0) / 2.0);
  EXPECT_DOUBLE_EQ(config.multipleSNPs_loglik(Eigen::VectorXd(0), Eigen::MatrixXd(0, 0)),
                   -(n / 2.0) * kLogTwoPiUsed - n / 2.0);
}

Eigen::MatrixXd pairCorrelation(double rho) {
  Eigen::MatrixXd r(2, 2);
  r << 1.0, rho, rho, 1.0;
  return r;
}

// The table of rejections: which form scores which configuration.
TEST(ConfigTest, RejectionTable) {
  const Config config(10000, kGrid3);
  struct Row {
    const char* name;
    Eigen::VectorXd z;
    Eigen::MatrixXd r;
    int largeStatus;  // 0: scored
    bool smallScored;
  };
  const Eigen::Vector2d small(1.0, 1.5);
  const std::vector<Row> rows = {
      {"corr 0.99 (det 0.0199)", small, pairCorrelation(0.99), 0, true},
      {"corr 0.995 (det 0.009975)", small, pairCorrelation(0.995), 3, true},
      {"corr 1 (zero eigenvalue)", small, pairCorrelation(1.0), 3, true},
      {"corr 0.999 (det 0.001999)", Eigen::Vector2d(3.0, 3.0), pairCorrelation(0.999), 3, true},
      {"zᵀR⁻¹z > n", Eigen::Vector2d(80.0, 80.0), pairCorrelation(0.0), 2, true},
      {"NaN correlation", small, pairCorrelation(kNan), 3, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BF large, smallForm;
    large.status = smallForm.status = 7;
    config.multipleSNPs_BF_large(row.z, row.r, &large);
    config.multipleSNPs_BF_small4(row.z, row.r, &smallForm);
    if (row.largeStatus == 0) {
      EXPECT_TRUE(std::isfinite(large.logBF));
      EXPECT_EQ(large.status, 7);
    } else {
      EXPECT_EQ(large.status, row.largeStatus);
      EXPECT_EQ(large.logBF, kNegInf);
    }
    EXPECT_EQ(std::isfinite(smallForm.logBF), row.smallScored);
  }
}

// Scores the last SNP of (z, r) as an extension of the others, through
// prepareBase and multipleSNPs_BF_largeAdd.
BF borderedLarge(const Config& config, const Eigen::VectorXd& z, const Eigen::MatrixXd& r, Config::Base* base,
                 Config::Workspace& ws) {
  const Eigen::Index m = z.size() - 1;
  config.prepareBase(z.head(m), r.topLeftCorner(m, m), base, ws);
  BF bf;
  bf.status = 7;
  const Eigen::VectorXd border = r.row(m).head(m).transpose();
  config.multipleSNPs_BF_largeAdd(z(m), border, *base, &bf, ws);
  return bf;
}

// The bordered large-effect form against the dense reference and the direct
// form (which decomposes the whole matrix): same scores up to rounding, same
// rejections, for bases of 0 to 7 SNPs.
TEST(ConfigTest, BorderedLargeFormEqualsDirectForm) {
  const double n = 5000.0;
  for (const auto& grid : {std::vector<double>{0.0025}, kGrid3}) {
    const Config config(5000, grid);
    Config::Workspace ws(1);
    Config::Base base(1);  // grows with the base
    for (Eigen::Index k = 1; k <= 8; ++k) {
      for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(testing::Message() << "k=" << k << " seed=" << seed);
        // AR(1) matrices stay above the determinant bound; the random ones
        // fall below it from a few SNPs on and must be rejected alike.
        const Case c = seed % 2 == 0 ? Case{kernelref::randomNormal(k, 3.0, seed + 50), kernelref::ar1(k, 0.3 + 0.1 * seed)}
                                     : randomCase(k, seed);
        BF direct;
        direct.status = 7;
        config.multipleSNPs_BF_large(c.z, c.r, &direct, ws);
        const BF bordered = borderedLarge(config, c.z, c.r, &base, ws);
        EXPECT_EQ(bordered.status, direct.status);
        if (direct.status == 7) {
          const double expected = denseLargeLogBF(c.z, c.r, n, grid);
          EXPECT_NEAR(bordered.logBF, expected, tolerance(expected));
        } else {
          EXPECT_EQ(bordered.logBF, kNegInf);
        }
      }
    }
  }
}

TEST(ConfigTest, BorderedLargeFormRejections) {
  const Config config(10000, kGrid3);
  Config::Workspace ws;
  Config::Base base;
  const Eigen::Vector2d small(1.0, 1.5);
  const struct {
    const char* name;
    Eigen::VectorXd z;
    Eigen::MatrixXd r;
    int status;
  } rows[] = {
      {"corr 0.99 (det 0.0199)", small, pairCorrelation(0.99), 7},
      {"corr 0.995 (det 0.009975)", small, pairCorrelation(0.995), 3},
      {"corr 1 (Schur complement 0)", small, pairCorrelation(1.0), 3},
      {"zᵀR⁻¹z > n", Eigen::Vector2d(80.0, 80.0), pairCorrelation(0.0), 2},
      {"NaN correlation", small, pairCorrelation(kNan), 3},
      {"NaN in the base", Eigen::Vector3d(1.0, 1.5, 2.0), [] {
         Eigen::MatrixXd r = kernelref::ar1(3, 0.5);
         r(0, 1) = r(1, 0) = kNan;
         return r;
       }(), 3},
      {"base not positive definite", Eigen::Vector3d(1.0, 1.5, 2.0), [] {
         Eigen::MatrixXd r = Eigen::MatrixXd::Identity(3, 3);
         r(0, 1) = r(1, 0) = 1.0;
         return r;
       }(), 3},
      {"base below the determinant bound", Eigen::Vector3d(1.0, 1.5, 2.0), [] {
         Eigen::MatrixXd r = Eigen::MatrixXd::Identity(3, 3);
         r(0, 1) = r(1, 0) = 0.996;
         return r;
       }(), 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const BF bf = borderedLarge(config, row.z, row.r, &base, ws);
    EXPECT_EQ(bf.status, row.status);
    EXPECT_EQ(std::isfinite(bf.logBF), row.status == 7);
  }
  // Correlations of another length than the base: rejected, nothing read.
  config.prepareBase(Eigen::VectorXd::Constant(2, 1.0), Eigen::MatrixXd::Identity(2, 2), &base, ws);
  BF bf;
  config.multipleSNPs_BF_largeAdd(1.0, Eigen::VectorXd::Zero(3), base, &bf, ws);
  EXPECT_EQ(bf.status, 3);
  EXPECT_EQ(bf.logBF, kNegInf);
}

TEST(ConfigTest, ResidualVarianceAtOrBelowZero) {
  // n = 8, z = (2, 2), R = I: zᵀR⁻¹z = n exactly, v = 0.
  const Config config(8, {0.01});
  BF bf;
  config.multipleSNPs_BF_large(Eigen::Vector2d(2.0, 2.0), Eigen::Matrix2d::Identity(), &bf);
  EXPECT_EQ(bf.status, 2);
  EXPECT_EQ(bf.logBF, kNegInf);
  EXPECT_EQ(config.multipleSNPs_loglik(Eigen::Vector2d(2.0, 2.0), Eigen::Matrix2d::Identity()), kNegInf);
  EXPECT_EQ(config.multipleSNPs_loglik(Eigen::Vector2d(3.0, 2.0), Eigen::Matrix2d::Identity()), kNegInf);
  for (const double z : {kNan, std::numeric_limits<double>::infinity()}) {
    BF single;
    config.singleSNP_BF_large(z, &single);
    EXPECT_EQ(single.status, 2);
    EXPECT_EQ(single.logBF, kNegInf);
    EXPECT_EQ(config.singleSNP_loglik(z), kNegInf);
  }
}

TEST(ConfigTest, NullConfigurationScoresZero) {
  const Config config(1000, kGrid3);
  for (const bool largeForm : {false, true}) {
    BF bf;
    bf.status = 7;
    if (largeForm)
      config.multipleSNPs_BF_large(Eigen::VectorXd(0), Eigen::MatrixXd(0, 0), &bf);
    else
      config.multipleSNPs_BF_small4(Eigen::VectorXd(0), Eigen::MatrixXd(0, 0), &bf);
    EXPECT_EQ(bf.logBF, 0.0);
    EXPECT_EQ(bf.status, 7);
  }
}

// Blocks of larger working storage score as their own copies do.
TEST(ConfigTest, AcceptsBlocksOfLargerStorage) {
  const Config config(5000, kGrid3);
  const Case c = randomCase(6, 5);
  BF fromBlock, fromCopy;
  config.multipleSNPs_BF_large(c.z.head(4), c.r.topLeftCorner(4, 4), &fromBlock);
  config.multipleSNPs_BF_large(Eigen::VectorXd(c.z.head(4)), Eigen::MatrixXd(c.r.topLeftCorner(4, 4)), &fromCopy);
  EXPECT_EQ(fromBlock.logBF, fromCopy.logBF);
}

TEST(ConfigDeathTest, PreconditionsInOrder) {
  const char* noSamples = "^Error : Number of samples has not yet been set!\n\n$";
  const char* noGrid = "^Error : Prior variance for effect sizes has not yet been set!\n\n$";
  const Eigen::VectorXd z = Eigen::VectorXd::Ones(1);
  const Eigen::MatrixXd r = Eigen::MatrixXd::Ones(1, 1);
  Chol::SummaryBF summary(1);
  auto exitsWith = [](const Config& config, const Eigen::VectorXd& zz, const Eigen::MatrixXd& rr, Chol::SummaryBF& s,
                      const char* message) {
    BF bf;
    Config::Workspace ws(1);
    EXPECT_EXIT(config.singleSNP_BF_small(1.0, &bf), testing::ExitedWithCode(kFatalExitStatus), message);
    EXPECT_EXIT(config.singleSNP_BF_large(1.0, &bf), testing::ExitedWithCode(kFatalExitStatus), message);
    EXPECT_EXIT(config.multipleSNPs_BF_small4(zz, rr, &bf), testing::ExitedWithCode(kFatalExitStatus), message);
    EXPECT_EXIT(config.multipleSNPs_BF_large(zz, rr, &bf), testing::ExitedWithCode(kFatalExitStatus), message);
    EXPECT_EXIT(config.multipleSNPs_BF_smallAdd(1.0, Eigen::VectorXd(0), s, ws),
                testing::ExitedWithCode(kFatalExitStatus), message);
    EXPECT_EXIT(config.multipleSNPs_BF_smallDelete(zz, &s), testing::ExitedWithCode(kFatalExitStatus), message);
    EXPECT_EXIT(config.multipleSNPs_BF_smallChol(s), testing::ExitedWithCode(kFatalExitStatus), message);
  };
  exitsWith(Config(0, {}), z, r, summary, noSamples);  // n is tested before the grid
  exitsWith(Config(0, {0.01}), z, r, summary, noSamples);
  exitsWith(Config(100, {}), z, r, summary, noGrid);
}

// computeML against closed forms. One SNP: beta = z/√n, se = √((1 − z²/n)/n).
TEST(ConfigTest, MaximumLikelihoodOneSnpClosedForm) {
  const double n = 10000.0, z = 5.0, sd = 0.4;
  const Config config(10000, {});
  for (const bool standardised : {true, false}) {
    ML ml;
    config.computeML(Eigen::VectorXd::Constant(1, z), Eigen::MatrixXd::Ones(1, 1), Eigen::VectorXd::Constant(1, sd),
                     standardised, &ml);
    const double scale = standardised ? 1.0 : 1.0 / sd;
    ASSERT_EQ(ml.beta.size(), 1);
    // Tolerances: a few ulps of the quantities themselves.
    EXPECT_NEAR(ml.beta(0), z / std::sqrt(n) * scale, 1e-15);
    EXPECT_NEAR(ml.se(0), std::sqrt((1.0 - z * z / n) / n) * scale, 1e-15);
    EXPECT_NEAR(ml.zscore(0), z / std::sqrt(1.0 - z * z / n), 1e-13);
    // Two-sided normal tail through erfc, independent of the gamma function.
    EXPECT_NEAR(ml.pvalue(0), std::erfc(std::abs(ml.zscore(0)) / std::sqrt(2.0)), 1e-20);
    EXPECT_NEAR(ml.loglik, -(n / 2.0) * kLogTwoPiUsed - (n / 2.0) * std::log(1.0 - z * z / n) - (n - 1.0) / 2.0, 1e-9);
  }
  ML zero;
  config.computeML(Eigen::VectorXd::Zero(1), Eigen::MatrixXd::Ones(1, 1), Eigen::VectorXd::Ones(1), false, &zero);
  EXPECT_EQ(zero.zscore(0), 0.0);
  EXPECT_EQ(zero.pvalue(0), 1.0);
}

// Two SNPs: R⁻¹ = [[1, −ρ], [−ρ, 1]] / (1 − ρ²) written out.
TEST(ConfigTest, MaximumLikelihoodTwoSnpsClosedForm) {
  const double n = 10000.0, rho = 0.999;
  const Eigen::Vector2d z(3.0, 3.0), sd(0.3, 0.5);
  const Config config(10000, {0.01});
  ML ml;
  config.computeML(z, pairCorrelation(rho), sd, false, &ml);
  const double det = 1.0 - rho * rho;
  const Eigen::Vector2d rinvz((z(0) - rho * z(1)) / det, (z(1) - rho * z(0)) / det);
  const double v = 1.0 - z.dot(rinvz) / n;  // 1 − 9.0045/n: estimable without a determinant bound
  ASSERT_EQ(ml.beta.size(), 2);
  for (int i = 0; i < 2; ++i) {
    // Relative tolerance: R has condition number ~2000, so ~1e-12 of rounding.
    EXPECT_NEAR(ml.beta(i), rinvz(i) / std::sqrt(n) / sd(i), 1e-11 * std::abs(ml.beta(i)));
    EXPECT_NEAR(ml.se(i), std::sqrt(v / n / det) / sd(i), 1e-11 * ml.se(i));
  }
  EXPECT_NEAR(ml.loglik, -(n / 2.0) * kLogTwoPiUsed - (n / 2.0) * std::log(v) - (n - 2.0) / 2.0, 1e-8);
  BF bf;
  config.multipleSNPs_BF_large(z, pairCorrelation(rho), &bf);
  EXPECT_EQ(bf.status, 3);
}

// Five SNPs against a dense LLT solve and inverse.
TEST(ConfigTest, MaximumLikelihoodMatchesDenseSolve) {
  const double n = 5000.0;
  const Case c = randomCase(5, 31);
  const Eigen::VectorXd sd = kernelref::randomNormal(5, 0.1, 9).array().abs() + 0.2;
  const Config config(5000, {0.01});
  ML standard, perAllele;
  config.computeML(c.z, c.r, sd, true, &standard);
  config.computeML(c.z, c.r, sd, false, &perAllele);
  const Eigen::MatrixXd rinv = c.r.llt().solve(Eigen::MatrixXd::Identity(5, 5));
  const Eigen::VectorXd beta = rinv * c.z / std::sqrt(n);
  const double v = 1.0 - c.z.dot(rinv * c.z) / n;
  for (int i = 0; i < 5; ++i) {
    // Relative 1e-10: rounding amplified by the condition of R (< 1e3 here).
    EXPECT_NEAR(standard.beta(i), beta(i), 1e-10 * std::abs(beta(i)) + 1e-14);
    EXPECT_NEAR(standard.se(i), std::sqrt(v / n * rinv(i, i)), 1e-10 * standard.se(i));
    EXPECT_NEAR(perAllele.beta(i), standard.beta(i) / sd(i), 1e-14 * std::abs(perAllele.beta(i)) + 1e-16);
    EXPECT_NEAR(perAllele.zscore(i), standard.zscore(i), 1e-12 * std::abs(standard.zscore(i)));
    EXPECT_NEAR(perAllele.pvalue(i), std::erfc(std::abs(perAllele.zscore(i)) / std::sqrt(2.0)),
                1e-12 * perAllele.pvalue(i));
  }
  EXPECT_EQ(perAllele.loglik, standard.loglik);
  EXPECT_NEAR(standard.loglik, config.multipleSNPs_loglik(c.z, c.r), 1e-9 * std::abs(standard.loglik));
}

TEST(ConfigTest, MaximumLikelihoodLeavesRecordUntouchedWhenNotEstimable) {
  const Config config(100, {0.01});
  Eigen::Matrix3d indefinite;
  indefinite << 1, 0.9, -0.9, 0.9, 1, 0.9, -0.9, 0.9, 1;
  const std::vector<std::pair<Eigen::VectorXd, Eigen::MatrixXd>> cases = {
      {Eigen::Vector3d(1, 1, 1), indefinite},                    // non-positive eigenvalue
      {Eigen::Vector2d(8.0, 6.0), Eigen::Matrix2d::Identity()},  // zᵀR⁻¹z = n
      {Eigen::Vector2d(1.0, 1.0), pairCorrelation(kNan)},        // missing correlation
  };
  for (const auto& [z, r] : cases) {
    ML ml;
    config.computeML(z, r, Eigen::VectorXd::Ones(z.size()), true, &ml);
    EXPECT_EQ(ml.beta.size(), 0);
    EXPECT_EQ(ml.pvalue.size(), 0);
    EXPECT_TRUE(std::isnan(ml.loglik));
  }
  ML empty;
  config.computeML(Eigen::VectorXd(0), Eigen::MatrixXd(0, 0), Eigen::VectorXd(0), false, &empty);
  EXPECT_EQ(empty.beta.size(), 0);
  EXPECT_DOUBLE_EQ(empty.loglik, -(100.0 / 2.0) * kLogTwoPiUsed - 100.0 / 2.0);
}

// A genotype standard deviation of 0 makes the per-allele z-score NaN: the
// p-value is NaN as well, instead of the special function failing.
TEST(ConfigTest, MaximumLikelihoodZeroStandardDeviation) {
  const Config config(1000, {0.01});
  ML ml;
  config.computeML(Eigen::VectorXd::Constant(1, 2.0), Eigen::MatrixXd::Ones(1, 1), Eigen::VectorXd::Zero(1), false,
                   &ml);
  ASSERT_EQ(ml.pvalue.size(), 1);
  EXPECT_TRUE(std::isnan(ml.zscore(0)));
  EXPECT_TRUE(std::isnan(ml.pvalue(0)));
  EXPECT_TRUE(std::isfinite(ml.loglik));
}

}  // namespace

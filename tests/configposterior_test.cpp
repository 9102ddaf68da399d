#include "configposterior.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "normalrng.h"
#include "support/alloc_count.h"

namespace {

double normalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// One configuration: standardised z-scores, their correlations, the sample
// size and the grid of prior variances.
struct Case {
  std::string name;
  Eigen::VectorXd z;
  Eigen::MatrixXd r;
  std::uint32_t n;
  std::vector<double> grid;
};

// The per-variance posterior of the standardised effects, written from the
// model rather than from the code: precision I/v + (n/sigma²)R, solved by LDLT.
struct Reference {
  std::vector<Eigen::VectorXd> means;
  std::vector<Eigen::MatrixXd> covs;
  double sigmaSq;
};

Reference referenceOf(const Case& s) {
  Reference ref;
  const auto k = s.z.size();
  ref.sigmaSq = 1.0 - s.z.dot(s.r.ldlt().solve(s.z)) / s.n;
  for (double v : s.grid) {
    const Eigen::MatrixXd precision =
        Eigen::MatrixXd::Identity(k, k) / v + (s.n / ref.sigmaSq) * s.r;
    const auto ldlt = precision.ldlt();
    ref.covs.push_back(ldlt.solve(Eigen::MatrixXd::Identity(k, k)));
    ref.means.push_back(ldlt.solve(std::sqrt(double(s.n)) / ref.sigmaSq * s.z));
  }
  return ref;
}

// Runs the kernel on `repeats` copies of the configuration, each with its
// own deviate stream, and returns the records.
std::vector<ConfigStats> runRepeats(const Case& s, int repeats) {
  ConfigPosterior post(s.grid.size());
  ConfigPosterior::Sized& ws = post.sized(s.z.size());
  NormalRng rng(99u);
  std::vector<ConfigStats> out(static_cast<std::size_t>(repeats));
  for (int m = 0; m < repeats; ++m) {
    ws.z = s.z;
    ws.sd.setOnes();
    ws.r = s.r;
    const double sigmaSq = post.residualVariance(ws, s.n);
    rng.reseed(99u, static_cast<std::uint64_t>(m));
    post.compute(ws, s.grid, s.n, sigmaSq, true, &rng, &out[static_cast<std::size_t>(m)]);
  }
  return out;
}

double meanOf(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

// Standard error of the mean of v.
double seOf(const std::vector<double>& v) {
  const double m = meanOf(v);
  double ss = 0;
  for (double x : v) ss += (x - m) * (x - m);
  return std::sqrt(ss / static_cast<double>(v.size() - 1) / static_cast<double>(v.size()));
}

// --- One SNP: closed forms ------------------------------------------------------

// With k = 1, R = [1] and one prior variance the draws are (μ + √V·Z)²: mean
// μ² + V, SD sqrt(4μ²V + 2V²), and P(h ≤ t) = Φ((√t − μ)/√V) − Φ((−√t − μ)/√V).
TEST(ConfigPosteriorTest, OneSnpMatchesTheClosedForms) {
  const Case cases[] = {
      {"strong", Eigen::VectorXd::Constant(1, 8.0), Eigen::MatrixXd::Ones(1, 1), 1000, {0.01}},
      {"weak", Eigen::VectorXd::Constant(1, 1.5), Eigen::MatrixXd::Ones(1, 1), 500, {0.04}},
      {"null", Eigen::VectorXd::Constant(1, 0.0), Eigen::MatrixXd::Ones(1, 1), 2000, {0.0025}},
  };
  constexpr int kRepeats = 1000;
  for (const Case& s : cases) {
    SCOPED_TRACE(s.name);
    const double sigmaSq = 1.0 - s.z(0) * s.z(0) / s.n;
    const double v = 1.0 / (1.0 / s.grid[0] + s.n / sigmaSq);
    const double mu = std::sqrt(double(s.n)) / sigmaSq * v * s.z(0);
    const double sd = std::sqrt(4 * mu * mu * v + 2 * v * v);
    const auto cdf = [&](double t) {
      const double root = std::sqrt(t);
      return normalCdf((root - mu) / std::sqrt(v)) - normalCdf((-root - mu) / std::sqrt(v));
    };
    const std::vector<ConfigStats> runs = runRepeats(s, kRepeats);
    std::vector<double> sds, lower, upper;
    for (const ConfigStats& c : runs) {
      // Deterministic: a few roundings of numbers of order one.
      ASSERT_NEAR(c.h2Mean, mu * mu + v, 1e-14 * (mu * mu + v));
      sds.push_back(c.h2SD);
      lower.push_back(cdf(c.h2Lower));
      upper.push_back(cdf(c.h2Upper));
    }
    // Monte Carlo tolerance: five standard errors of the average over the
    // repeats, plus (for the SD) the small downward bias of a sample SD of
    // 1000 draws, below 0.3% of it for these skewed draws.
    EXPECT_NEAR(meanOf(sds), sd, 5 * seOf(sds) + 0.003 * sd);
    // The order statistics of 0-based rank 25 and 975 of 1000 draws sit on
    // average at the probabilities 26/1001 and 976/1001.
    EXPECT_NEAR(meanOf(lower), 26.0 / 1001, 5 * seOf(lower));
    EXPECT_NEAR(meanOf(upper), 976.0 / 1001, 5 * seOf(upper));
  }
}

// --- Three SNPs: a long reference run -----------------------------------------

// The draws of the averaged h² made directly from the model, with another
// generator: b_g = μ_g + L_g·z for every prior variance, h = mean_g b_gᵀR b_g
// (R here is positive definite, so R₊ = R). Batches of 1000 draws give the
// same statistics as one configuration of the kernel.
TEST(ConfigPosteriorTest, ThreeSnpsMatchALongReferenceRun) {
  Case s{"three", Eigen::Vector3d(6.0, 4.5, -2.0), Eigen::MatrixXd(3, 3), 3000,
          {0.0025, 0.01, 0.04, 0.16}};
  s.r << 1.0, 0.6, 0.2, 0.6, 1.0, 0.4, 0.2, 0.4, 1.0;
  const Reference ref = referenceOf(s);
  std::vector<Eigen::MatrixXd> factors;
  double closedForm = 0;
  for (std::size_t g = 0; g < s.grid.size(); ++g) {
    factors.push_back(ref.covs[g].llt().matrixL());
    closedForm += (ref.means[g].dot(s.r * ref.means[g]) + (s.r * ref.covs[g]).trace()) / 4;
  }
  constexpr int kBatches = 600;
  std::mt19937_64 engine(1234567u);
  std::normal_distribution<double> normal;
  std::vector<double> refSd, refLower, refUpper, refMean;
  std::vector<double> batch(1000);
  for (int b = 0; b < kBatches; ++b) {
    for (double& h : batch) {
      const Eigen::Vector3d z(normal(engine), normal(engine), normal(engine));
      h = 0;
      for (std::size_t g = 0; g < s.grid.size(); ++g) {
        const Eigen::Vector3d draw = ref.means[g] + factors[g] * z;
        h += draw.dot(s.r * draw) / 4;
      }
    }
    const double m = meanOf(batch);
    double ss = 0;
    for (double h : batch) ss += (h - m) * (h - m);
    refMean.push_back(m);
    refSd.push_back(std::sqrt(ss / 999));
    std::sort(batch.begin(), batch.end());
    refLower.push_back(batch[25]);
    refUpper.push_back(batch[975]);
  }
  // The estimate is the closed form, and the draws' mean agrees with it.
  EXPECT_NEAR(meanOf(refMean), closedForm, 5 * seOf(refMean));

  const std::vector<ConfigStats> runs = runRepeats(s, kBatches);
  std::vector<double> sds, lower, upper;
  for (const ConfigStats& c : runs) {
    // Same quantity through different factorisations: relative 1e-12.
    ASSERT_NEAR(c.h2Mean, closedForm, 1e-12 * closedForm);
    sds.push_back(c.h2SD);
    lower.push_back(c.h2Lower);
    upper.push_back(c.h2Upper);
  }
  // Two independent averages of the same expectation: five standard errors
  // of their difference.
  const auto tolerance = [](const std::vector<double>& a, const std::vector<double>& b) {
    return 5 * std::hypot(seOf(a), seOf(b));
  };
  EXPECT_NEAR(meanOf(sds), meanOf(refSd), tolerance(sds, refSd));
  EXPECT_NEAR(meanOf(lower), meanOf(refLower), tolerance(lower, refLower));
  EXPECT_NEAR(meanOf(upper), meanOf(refUpper), tolerance(upper, refUpper));
  // The tolerances are tight enough to tell the ranks apart: the interval is
  // several standard errors wide.
  EXPECT_GT(meanOf(upper) - meanOf(lower), 50 * tolerance(upper, refUpper));
}

// R with eigenvalues 1.9 and -0.1 (not a correlation matrix one could
// factor); a zero covariance makes every draw equal to μᵀR₊μ.
TEST(ConfigPosteriorTest, HeritabilityUsesOnlyNonNegativeEigenvaluesOfR) {
  ConfigPosterior post(1);
  ConfigPosterior::Sized& ws = post.sized(2);
  ws.r << 0.9, 1.0, 1.0, 0.9;
  ws.deviates.setZero();
  ConfigStats c;
  post.heritability(ws, {Eigen::Vector2d(1.0, 1.0)}, {Eigen::Matrix2d::Zero()}, {Eigen::Matrix2d::Zero()}, &c);
  // μ = (1, 1) lies on the eigenvector of 1.9: μᵀR₊μ = 1.9·2.
  EXPECT_NEAR(c.h2Mean, 3.8, 1e-14);
  EXPECT_NEAR(c.h2Lower, 3.8, 1e-14);
  EXPECT_NEAR(c.h2Upper, 3.8, 1e-14);
  EXPECT_EQ(c.h2SD, 0.0);
}

// --- Posterior effects --------------------------------------------------------

TEST(ConfigPosteriorTest, EffectsAreTheGridAverageOnTheAlleleScale) {
  Case s{"two", Eigen::Vector2d(5.0, -3.0), Eigen::MatrixXd(2, 2), 4000, {0.01, 0.09}};
  s.r << 1.0, -0.3, -0.3, 1.0;
  const Reference ref = referenceOf(s);
  ConfigPosterior post(2);
  ConfigPosterior::Sized& ws = post.sized(2);
  ws.z = s.z;
  ws.sd = Eigen::Vector2d(0.4, 0.5);
  ws.r = s.r;
  const double sigmaSq = post.residualVariance(ws, s.n);
  EXPECT_NEAR(sigmaSq, ref.sigmaSq, 1e-15);
  NormalRng rng(5u);
  ConfigStats c;
  post.compute(ws, s.grid, s.n, sigmaSq, false, &rng, &c);
  const Eigen::Vector2d mean = (ref.means[0] + ref.means[1]) / 2;
  const Eigen::Matrix2d cov = (ref.covs[0] + ref.covs[1]) / 2;
  // Inverse against LDLT solve of well-conditioned 2 x 2 systems.
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(c.postMean(i), mean(i) / ws.sd(i), 1e-12 * std::fabs(mean(i) / ws.sd(i)));
    for (int j = 0; j < 2; ++j)
      EXPECT_NEAR(c.postCov(i, j), cov(i, j) / (ws.sd(i) * ws.sd(j)), 1e-12 * cov.norm() / 0.16);
  }
  // The per-variance results stay in the workspace (standardised scale).
  EXPECT_NEAR((ws.means[1] - ref.means[1]).norm(), 0.0, 1e-12 * ref.means[1].norm());
  EXPECT_NEAR((ws.covs[1] - ref.covs[1]).norm(), 0.0, 1e-12 * ref.covs[1].norm());
}

// --- Allocation -------------------------------------------------------------------

// Once the workspace of a size exists and the record's two result arrays
// have their size, a configuration allocates nothing.
TEST(ConfigPosteriorTest, ARepeatedConfigurationAllocatesNothing) {
  const std::vector<double> grid = {0.0025, 0.01, 0.04, 0.16};
  ConfigPosterior post(grid.size());
  NormalRng rng(3u);
  std::vector<ConfigStats> records(6);
  Eigen::MatrixXd r(6, 6);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) r(i, j) = std::pow(0.5, std::abs(i - j));
  const auto one = [&](Eigen::Index k, ConfigStats* c) {
    ConfigPosterior::Sized& ws = post.sized(k);
    for (Eigen::Index i = 0; i < k; ++i) ws.z(i) = 4.0 - static_cast<double>(i);
    ws.sd.setConstant(0.4);
    ws.r = r.topLeftCorner(k, k);
    post.compute(ws, grid, 5000, post.residualVariance(ws, 5000), false, &rng, c);
  };
  for (Eigen::Index k = 1; k <= 6; ++k) one(k, &records[static_cast<std::size_t>(k - 1)]);
  long allocations = 0;
  double checksum = 0;
  {
    const AllocCount count;
    for (int pass = 0; pass < 3; ++pass) {
      for (Eigen::Index k = 1; k <= 6; ++k) {
        ConfigStats& c = records[static_cast<std::size_t>(k - 1)];
        one(k, &c);
        checksum += c.h2Mean + c.h2SD;
      }
    }
    allocations = count.count();
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_TRUE(std::isfinite(checksum));
}

}  // namespace

#include "chol.h"

#include <gtest/gtest.h>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <cmath>
#include <limits>
#include <vector>

#include "config.h"
#include "support/kernel_reference.h"

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr std::uint32_t kN = 5000;
constexpr double kS2 = 0.0025;

using kernelref::denseSmallLogBF;

// Tolerance of a log Bayes factor from a Cholesky update against the dense
// density ratio: rounding amplified by the condition of A (< 1e4) and the
// size of the terms (< 1e2).
double tolerance(double reference) { return 1e-10 * std::max(1.0, std::abs(reference)); }

// A region of m SNPs; a configuration is a list of positions in it.
struct Region {
  Eigen::VectorXd z;
  Eigen::MatrixXd r;

  Eigen::VectorXd zOf(const std::vector<int>& snps) const {
    Eigen::VectorXd out(static_cast<Eigen::Index>(snps.size()));
    for (std::size_t i = 0; i < snps.size(); ++i) out(static_cast<Eigen::Index>(i)) = z(snps[i]);
    return out;
  }
  Eigen::MatrixXd rOf(const std::vector<int>& snps) const {
    const auto k = static_cast<Eigen::Index>(snps.size());
    Eigen::MatrixXd out(k, k);
    for (Eigen::Index i = 0; i < k; ++i)
      for (Eigen::Index j = 0; j < k; ++j) out(i, j) = r(snps[i], snps[j]);
    return out;
  }
  Eigen::VectorXd rTo(const std::vector<int>& snps, int other) const {
    Eigen::VectorXd out(static_cast<Eigen::Index>(snps.size()));
    for (std::size_t i = 0; i < snps.size(); ++i) out(static_cast<Eigen::Index>(i)) = r(snps[i], other);
    return out;
  }
  double reference(const std::vector<int>& snps) const { return denseSmallLogBF(zOf(snps), rOf(snps), kN, kS2); }
};

Region randomRegion(Eigen::Index m, std::uint64_t seed) {
  return {kernelref::randomNormal(m, 3.0, seed), kernelref::randomCorrelation(m, seed + 500)};
}

std::vector<int> firstK(int k) {
  std::vector<int> snps(static_cast<std::size_t>(k));
  for (int i = 0; i < k; ++i) snps[static_cast<std::size_t>(i)] = i;
  return snps;
}

Chol::SummaryBF summaryOf(const Region& region, const std::vector<int>& snps, Eigen::Index capacity = 8) {
  Chol::SummaryBF summary(capacity);
  Chol().getSummaryBF(false, region.zOf(snps), region.rOf(snps), kN, kS2, &summary);
  return summary;
}

// Fresh lower factor of A = n·R + I/s2 (Eigen's LLT has a positive diagonal).
Eigen::MatrixXd freshFactor(const Region& region, const std::vector<int>& snps) {
  Eigen::MatrixXd a = kN * region.rOf(snps);
  a.diagonal().array() += 1.0 / kS2;
  return a.llt().matrixL();
}

const Config kConfig(kN, {kS2, 0.01});

TEST(CholTest, SummaryScoresEqualDenseDensityRatio) {
  const Region region = randomRegion(7, 3);
  for (int k = 0; k <= 7; ++k) {
    const std::vector<int> snps = firstK(k);
    const Chol::SummaryBF summary = summaryOf(region, snps);
    ASSERT_FALSE(summary.invalid) << "k=" << k;
    const double expected = region.reference(snps);
    EXPECT_NEAR(kConfig.multipleSNPs_BF_smallChol(summary), expected, tolerance(expected)) << "k=" << k;
  }
}

// Adding each outside SNP to configurations of 0 … 6 SNPs.
TEST(CholTest, AddEqualsDenseDensityRatioOfEnlargedConfiguration) {
  const Region region = randomRegion(8, 4);
  Config::Workspace ws(8);
  for (int k = 0; k <= 6; ++k) {
    const std::vector<int> snps = firstK(k);
    const Chol::SummaryBF summary = summaryOf(region, snps);
    for (int j = k; j < 8; ++j) {
      std::vector<int> enlarged = snps;
      enlarged.push_back(j);
      const double expected = region.reference(enlarged);
      EXPECT_NEAR(kConfig.multipleSNPs_BF_smallAdd(region.z(j), region.rTo(snps, j), summary, ws), expected,
                  tolerance(expected))
          << "k=" << k << " j=" << j;
    }
  }
}

// Removing each position: the reduced factor equals a fresh factorisation
// (both have positive diagonals, so no sign freedom is left; relative 1e-12
// covers the rotations' rounding), the delete score equals the dense ratio,
// and adding the removed SNP back scores the whole configuration.
// Strong correlations of alternating sign (AR(1), ρ = −0.95) make the
// rotations leave negative diagonal elements that extract must fix.
TEST(CholTest, ExtractEqualsFreshFactorAndDeleteScoresReducedConfiguration) {
  const Region random = randomRegion(7, 5);
  const Region alternating{random.z, kernelref::ar1(7, -0.95)};
  Config::Workspace ws(7);
  for (const Region& region : {random, alternating}) {
    for (int k = 1; k <= 7; ++k) {
      const std::vector<int> snps = firstK(k);
      const Chol::SummaryBF current = summaryOf(region, snps);
      for (int i = 0; i < k; ++i) {
        SCOPED_TRACE(testing::Message() << "k=" << k << " i=" << i);
        std::vector<int> reduced = snps;
        reduced.erase(reduced.begin() + i);
        Chol::SummaryBF summary = current;
        Chol().extract(static_cast<std::uint32_t>(i), &summary);
        ASSERT_EQ(summary.k, k - 1);
        const Eigen::MatrixXd fresh = freshFactor(region, reduced);
        EXPECT_LE((Eigen::MatrixXd(summary.factor()) - fresh).norm(), 1e-12 * std::max(1.0, fresh.norm()));
        EXPECT_TRUE((summary.factor().diagonal().array() > 0.0).all());

        const double expected = region.reference(reduced);
        EXPECT_NEAR(kConfig.multipleSNPs_BF_smallDelete(region.zOf(reduced), &summary), expected, tolerance(expected));
        const double whole = region.reference(snps);
        EXPECT_NEAR(kConfig.multipleSNPs_BF_smallAdd(region.z(i), region.rTo(reduced, i), summary, ws), whole,
                    tolerance(whole));

        // The bare-matrix form gives the same factor.
        Eigen::MatrixXd bare = current.factor();
        const Eigen::MatrixXd result = Chol().extract(static_cast<std::uint32_t>(i), bare);
        EXPECT_LE((result - fresh).norm(), 1e-12 * std::max(1.0, fresh.norm()));
      }
    }
  }
}

TEST(CholTest, ExtractEdgeCases) {
  const Region region = randomRegion(5, 6);
  const Chol::SummaryBF current = summaryOf(region, firstK(5));
  // The last position only truncates: the leading block, bit for bit.
  Chol::SummaryBF last = current;
  Chol().extract(4, &last);
  EXPECT_EQ(Eigen::MatrixXd(last.factor()), Eigen::MatrixXd(current.factor().topLeftCorner(4, 4)));
  // One SNP: the factor becomes empty and the empty configuration scores 0.
  Chol::SummaryBF one = summaryOf(region, {2});
  Chol().extract(0, &one);
  EXPECT_EQ(one.k, 0);
  EXPECT_EQ(kConfig.multipleSNPs_BF_smallDelete(Eigen::VectorXd(0), &one), 0.0);
  Eigen::MatrixXd single = Eigen::MatrixXd::Constant(1, 1, 3.0);
  EXPECT_EQ(Chol().extract(0, single).size(), 0);
}

// The null summary is valid and adding to it gives the one-SNP form.
TEST(CholTest, AddingToTheNullConfigurationGivesTheSingleSnpForm) {
  Chol::SummaryBF null(4);
  Chol().getSummaryBF(false, Eigen::VectorXd(0), Eigen::MatrixXd(0, 0), kN, kS2, &null);
  EXPECT_FALSE(null.invalid);
  EXPECT_EQ(kConfig.multipleSNPs_BF_smallChol(null), 0.0);
  Config::Workspace ws;
  BF single;
  kConfig.singleSNP_BF_small(3.5, &single);
  EXPECT_NEAR(kConfig.multipleSNPs_BF_smallAdd(3.5, Eigen::VectorXd(0), null, ws), single.logBF,
              tolerance(single.logBF));
}

// Correlations that make the enlarged matrix indefinite (δ ≤ 0): SNP 2 is
// 0.99 with SNP 0 and −0.99 with SNP 1, while SNPs 0 and 1 are 0.99.
TEST(CholTest, AddingAnInconsistentSnpScoresMinusInfinity) {
  Region region{Eigen::Vector3d(2.0, 2.5, 1.0), Eigen::Matrix3d::Identity()};
  region.r(0, 1) = region.r(1, 0) = 0.99;
  region.r(0, 2) = region.r(2, 0) = 0.99;
  region.r(1, 2) = region.r(2, 1) = -0.99;
  const Chol::SummaryBF summary = summaryOf(region, {0, 1});
  ASSERT_FALSE(summary.invalid);
  Config::Workspace ws(3);
  EXPECT_EQ(kConfig.multipleSNPs_BF_smallAdd(1.0, region.rTo({0, 1}, 2), summary, ws), kNegInf);
}

// A factorisation that fails marks the summary invalid even when it held a
// usable factor before; nothing scores from it until a successful one.
TEST(CholTest, FailedFactorisationInvalidatesAndOnlySuccessRevalidates) {
  const Region region = randomRegion(6, 8);
  Config::Workspace ws(6);
  Chol::SummaryBF summary = summaryOf(region, firstK(4));
  ASSERT_FALSE(summary.invalid);

  Eigen::Matrix3d indefinite;
  indefinite << 1, 0.99, 0.99, 0.99, 1, -0.99, 0.99, -0.99, 1;
  Chol().getSummaryBF(false, Eigen::Vector3d(1, 2, 3), indefinite, kN, kS2, &summary);
  EXPECT_TRUE(summary.invalid);
  EXPECT_EQ(kConfig.multipleSNPs_BF_smallChol(summary), kNegInf);
  EXPECT_EQ(kConfig.multipleSNPs_BF_smallAdd(1.0, Eigen::Vector3d(0.1, 0.1, 0.1), summary, ws), kNegInf);
  Chol::SummaryBF reduced = summary;
  Chol().extract(0, &reduced);
  EXPECT_EQ(kConfig.multipleSNPs_BF_smallDelete(Eigen::Vector2d(2, 3), &reduced), kNegInf);

  Eigen::Matrix2d nanR;
  nanR << 1, std::nan(""), std::nan(""), 1;
  Chol::SummaryBF fromNan = summaryOf(region, firstK(2));
  Chol().getSummaryBF(false, Eigen::Vector2d(1, 2), nanR, kN, kS2, &fromNan);
  EXPECT_TRUE(fromNan.invalid);

  Chol().getSummaryBF(false, region.zOf(firstK(3)), region.rOf(firstK(3)), kN, kS2, &summary);
  EXPECT_FALSE(summary.invalid);
  const double expected = region.reference(firstK(3));
  EXPECT_NEAR(kConfig.multipleSNPs_BF_smallChol(summary), expected, tolerance(expected));

  Chol::SummaryBF never(4);
  EXPECT_TRUE(never.invalid);
  EXPECT_EQ(kConfig.multipleSNPs_BF_smallAdd(1.0, Eigen::VectorXd(0), never, ws), kNegInf);
  EXPECT_EQ(kConfig.multipleSNPs_BF_smallChol(never), kNegInf);
}

// Keeping the held factor recomputes logDet and w for new z-scores; a held
// factor of another order is not used.
TEST(CholTest, KeepingTheFactorRecomputesTheRest) {
  const Region region = randomRegion(5, 9);
  for (const int k : {1, 4}) {
    Chol::SummaryBF summary = summaryOf(region, firstK(k));
    const Eigen::VectorXd z = kernelref::randomNormal(k, 2.0, 42);
    Chol().getSummaryBF(true, z, region.rOf(firstK(k)), kN, kS2, &summary);
    ASSERT_FALSE(summary.invalid);
    const double expected = denseSmallLogBF(z, region.rOf(firstK(k)), kN, kS2);
    EXPECT_NEAR(kConfig.multipleSNPs_BF_smallChol(summary), expected, tolerance(expected)) << "k=" << k;
  }
  Chol::SummaryBF summary = summaryOf(region, firstK(3));
  Chol().getSummaryBF(true, region.zOf(firstK(4)), region.rOf(firstK(4)), kN, kS2, &summary);
  EXPECT_TRUE(summary.invalid);
}

// The summary grows when a configuration exceeds its capacity, keeping scores right.
TEST(CholTest, SummaryGrowsBeyondItsCapacity) {
  const Region region = randomRegion(6, 10);
  const Chol::SummaryBF summary = summaryOf(region, firstK(6), 2);
  EXPECT_GE(summary.capacity(), 6);
  const double expected = region.reference(firstK(6));
  EXPECT_NEAR(kConfig.multipleSNPs_BF_smallChol(summary), expected, tolerance(expected));
}

}  // namespace

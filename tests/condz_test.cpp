/*
 * Tests Condz, which gives every SNP of a region a conditional z-score per column of a selected
 * configuration, and the text writers for those scores and for stepwise configurations. Each test
 * builds an in-memory Region, calls prepare and then compute, and checks condZ against a dense LU
 * solve or a scalar closed form. With several selected SNPs, column j conditions on all of them
 * except the j-th. With one selected SNP, its single column conditions on that SNP. Conditioning
 * SNPs score 0, and NaN marks a column whose conditioning LD cannot be used. The writer tests
 * compare exact text, including the progress lines, the chi-square tails and the fatal exit on a
 * file that cannot be opened.
 */
#include "condz.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "corrdata.h"
#include "fatal.h"
#include "output/resultfile.h"
#include "sumstatsdata.h"
#include "support/fatal_regex.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One region held in memory: rsids "rs0", "rs1", ..., z-scores and the dense
// LD matrix that the reference computations read directly.
struct Region {
  SumStatsData stats;
  CorrData corr;
  Eigen::MatrixXd dense;
  Eigen::VectorXd z;
};

Region makeRegion(const Eigen::MatrixXd& dense, const Eigen::VectorXd& z) {
  Region region;
  region.dense = dense;
  region.z = z;
  const auto m = static_cast<unsigned>(z.size());
  for (unsigned i = 0; i < m; ++i) {
    // The rsid is "rs" followed by i, and the position is 100 + i. The first two stats entries are
    // z(i)·0.01 and 0.01, so their ratio reproduces z(i).
    region.stats.insertMeta(Meta{"rs" + std::to_string(i), "1", 100 + i, {"A", "G"}}, i);
    region.stats.appendStats({z(i) * 0.01, 0.01, z(i)});
  }
  region.corr.setSize(m);
  // CorrData takes only the strictly upper triangle, row by row; for m = 3 the order is (0,1),
  // (0,2), (1,2). The unit diagonal is not stored.
  std::vector<double> packed;
  for (unsigned i = 0; i < m; ++i)
    for (unsigned j = i + 1; j < m; ++j) packed.push_back(dense(i, j));
  region.corr.setCorr(packed);
  return region;
}

// A positive definite correlation matrix: normalised Gram matrix of random
// vectors in d > m dimensions.
Eigen::MatrixXd randomCorrelation(int m, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal;
  // There are m + 4 columns, more than the m rows, so the Gram matrix has full rank almost surely.
  // The 1.5 added to column 0 gives every row a shared component, which biases the correlations
  // upward.
  Eigen::MatrixXd x(m, m + 4);
  for (int i = 0; i < x.rows(); ++i)
    for (int j = 0; j < x.cols(); ++j) x(i, j) = normal(rng) + (j == 0 ? 1.5 : 0.0);
  Eigen::MatrixXd gram = x * x.transpose();
  // Scaling by 1/sqrt of the diagonal on both sides turns the Gram matrix into a correlation
  // matrix. setOnes then removes rounding left on the diagonal.
  const Eigen::VectorXd d = gram.diagonal().cwiseSqrt().cwiseInverse();
  Eigen::MatrixXd r = d.asDiagonal() * gram * d.asDiagonal();
  r.diagonal().setOnes();
  return r;
}

Eigen::VectorXd randomZ(int m, unsigned seed) {
  std::mt19937 rng(seed);
  // A standard deviation of 3 gives z-scores large enough that the z²/n terms in the variance
  // matter.
  std::normal_distribution<double> normal(0.0, 3.0);
  Eigen::VectorXd z(m);
  for (int i = 0; i < m; ++i) z(i) = normal(rng);
  return z;
}

SnpSet allSnps(unsigned m) {
  SnpSet s;
  for (unsigned i = 0; i < m; ++i) s.insert(i);
  return s;
}

// The conditional z-score written out with a dense LU inverse of the
// conditioning LD matrix (instead of the eigen-decomposition):
// sigma² = 1 - zLᵀR⁻¹zL/n, b = r_iLᵀR⁻¹zL, u = sigma² - z_i²/n + b·z_i/n.
double denseCondZ(const Region& region, unsigned i, const std::vector<unsigned>& cond, double n) {
  const auto c = static_cast<Eigen::Index>(cond.size());
  Eigen::MatrixXd rLL(c, c);
  Eigen::VectorXd zL(c), riL(c);
  for (Eigen::Index a = 0; a < c; ++a) {
    zL(a) = region.z(cond[a]);
    riL(a) = region.dense(i, cond[a]);
    for (Eigen::Index b = 0; b < c; ++b) rLL(a, b) = region.dense(cond[a], cond[b]);
  }
  // The full-pivot LU avoids the eigen-decomposition that Condz uses, so the two computations are
  // independent. It assumes rLL is invertible.
  const Eigen::MatrixXd inv = rLL.fullPivLu().inverse();
  const double sigmaSq = 1.0 - zL.dot(inv * zL) / n;
  const double b = riL.dot(inv * zL);
  const double zi = region.z(i);
  // The term under the square root is u, which can go negative for small n; the result is then NaN
  // rather than guarded.
  return (zi - b) / std::sqrt(sigmaSq - zi * zi / n + b * zi / n);
}

// prepare must run before compute, because it sizes condZ for the final configuration. compute
// then scores every SNP of the region against that configuration.
Eigen::MatrixXd computed(const Region& region, const SnpSet& config, std::uint32_t n) {
  Condz condz;
  const auto m = static_cast<std::uint32_t>(region.z.size());
  condz.prepare(config, m);
  condz.compute(allSnps(m), region.stats, region.corr, n);
  return condz.condZ();
}

TEST(CondzTest, PrepareSizesEveryMemberForTheFinalConfiguration) {
  Condz one;
  one.prepare(SnpSet{4}, 7);
  EXPECT_EQ(one.nCond(), 1u);
  EXPECT_EQ(one.condZ().rows(), 7);
  EXPECT_EQ(one.condZ().cols(), 1);
  // Until compute runs, every entry holds NaN.
  EXPECT_TRUE(one.condZ().array().isNaN().all());

  Condz three;
  three.prepare(SnpSet{1, 3, 5}, 6);
  EXPECT_EQ(three.nCond(), 2u);
  EXPECT_EQ(three.condZ().cols(), 3);
  EXPECT_EQ(three.config(), (SnpSet{1, 3, 5}));
}

TEST(CondzTest, OneSelectedSnpMatchesTheScalarClosedForm) {
  const Eigen::MatrixXd dense = randomCorrelation(6, 11);
  const Eigen::VectorXd z = randomZ(6, 12);
  const Region region = makeRegion(dense, z);
  const double n = 5000.0;
  const Eigen::MatrixXd cz = computed(region, SnpSet{2}, 5000);
  ASSERT_EQ(cz.cols(), 1);
  for (unsigned i = 0; i < 6; ++i) {
    if (i == 2) {
      // The conditioning SNP itself is stored as exactly 0, not as its formula value.
      EXPECT_EQ(cz(i, 0), 0.0);
      continue;
    }
    // One conditioning SNP a: (z_i - r z_a) / sqrt(1 - z_a²/n - z_i²/n + r z_a z_i/n).
    const double r = dense(i, 2), za = z(2), zi = z(i);
    const double expected = (zi - r * za) / std::sqrt(1.0 - za * za / n - zi * zi / n + r * za * zi / n);
    // Eigen-path vs scalar formula: a few ulps of |z| ~ 10.
    EXPECT_NEAR(cz(i, 0), expected, 1e-12) << "row " << i;
  }
}

TEST(CondzTest, EveryColumnLeavesOneSelectedSnpOutAndMatchesADenseSolve) {
  const int m = 9;
  const Eigen::MatrixXd dense = randomCorrelation(m, 21);
  const Eigen::VectorXd z = randomZ(m, 22);
  const Region region = makeRegion(dense, z);
  const SnpSet config{1, 4, 5, 8};
  const Eigen::MatrixXd cz = computed(region, config, 800);
  ASSERT_EQ(cz.cols(), 4);
  for (std::size_t j = 0; j < config.size(); ++j) {
    std::vector<unsigned> cond;
    for (std::size_t l = 0; l < config.size(); ++l)
      if (l != j) cond.push_back(*config.nth(l));
    for (unsigned i = 0; i < static_cast<unsigned>(m); ++i) {
      const auto col = static_cast<Eigen::Index>(j);
      if (std::find(cond.begin(), cond.end(), i) != cond.end()) {
        EXPECT_EQ(cz(i, col), 0.0) << "conditioning SNP " << i << " column " << j;
        continue;
      }
      // LU inverse vs eigen-decomposition of a well-conditioned 3x3 matrix:
      // both within ~1e-13 relative of the exact value.
      const double expected = denseCondZ(region, i, cond, 800.0);
      EXPECT_NEAR(cz(i, col), expected, 1e-10 * std::max(1.0, std::abs(expected))) << "row " << i << " column " << j;
    }
  }
}

TEST(CondzTest, NonPositiveDefiniteOrMissingConditioningLdLeavesTheColumnNaN) {
  // SNPs 0, 1, 2 correlate as an impossible triangle (a negative eigenvalue);
  // SNP 3 is independent of them, SNP 4 has a missing correlation with 3.
  Eigen::MatrixXd dense = Eigen::MatrixXd::Identity(6, 6);
  // The lambda writes both (a, b) and (b, a), so the matrix stays symmetric.
  auto set = [&](int a, int b, double r) { dense(a, b) = dense(b, a) = r; };
  set(0, 1, 0.9);
  set(0, 2, 0.9);
  set(1, 2, -0.9);
  set(3, 4, kNaN);
  set(5, 0, 0.2);
  const Eigen::VectorXd z = randomZ(6, 31);
  const Region region = makeRegion(dense, z);

  // Column 3 conditions on {0, 1, 2}: every row NaN, the rows of L included.
  const Eigen::MatrixXd cz = computed(region, SnpSet{0, 1, 2, 3}, 1000);
  // This column leaves out SNP 3 and conditions on {0, 1, 2}. Their determinant is 1 − 1.458 −
  // 2.43 < 0, so the whole column stays NaN.
  EXPECT_TRUE(cz.col(3).array().isNaN().all());
  // Column 0 conditions on {1, 2, 3}: positive definite, computed.
  EXPECT_EQ(cz(1, 0), 0.0);
  EXPECT_NEAR(cz(5, 0), denseCondZ(region, 5, {1, 2, 3}, 1000.0), 1e-10);

  // A NaN correlation inside the conditioning set: the column is skipped.
  const Eigen::MatrixXd missing = computed(region, SnpSet{3, 4, 5}, 1000);
  // Column 2 leaves out SNP 5, so the conditioning set {3, 4} holds the NaN correlation. Column 0
  // conditions on {4, 5}, whose correlation is 0.
  EXPECT_TRUE(missing.col(2).array().isNaN().all());  // L = {3, 4}
  EXPECT_FALSE(std::isnan(missing(0, 0)));            // L = {4, 5}
}

TEST(CondzTest, ScoresAreStoredUnguardedWhenTheVarianceTermIsNotPositive) {
  // n so small that u_i = sigma² - z_i²/n + b z_i/n is negative: NaN, kept.
  Eigen::MatrixXd dense = Eigen::MatrixXd::Identity(3, 3);
  dense(0, 1) = dense(1, 0) = 0.1;
  Eigen::VectorXd z(3);
  z << 3.0, 4.0, 0.5;
  const Region region = makeRegion(dense, z);
  // n = 10 makes z_i²/n comparable to sigma² = 1 − 9/10 = 0.1.
  const Eigen::MatrixXd cz = computed(region, SnpSet{0}, 10);
  // u_1 = 1 - 0.9 - 1.6 + 0.12 < 0
  EXPECT_TRUE(std::isnan(cz(1, 0)));
  // u_2 = 1 - 0.9 - 0.025 + 0 > 0: (0.5 - 0) / sqrt(0.075)
  EXPECT_NEAR(cz(2, 0), 0.5 / std::sqrt(0.075), 1e-14);  // rounding of one sqrt
}

// --- Tables ------------------------------------------------------------

TEST(CondzTableTest, ThreeSelectedSnpsHeaderNamesTheConditioningSnpsDownEachColumn) {
  Eigen::MatrixXd dense = Eigen::MatrixXd::Identity(5, 5);
  Eigen::VectorXd z(5);
  z << 1.5, -2.25, 29.71679, 5e-8, 0.0;
  const Region region = makeRegion(dense, z);
  Eigen::MatrixXd cz(5, 3);
  cz << 0.5, 1.25, kNaN,       //
      0, 0, -1e-300,           //
      -kNaN, 3.0, 0,           //
      0, 0.0001, 123456789.0,  //
      -0.0, std::numeric_limits<double>::infinity(), 2;
  std::ostringstream out, progress;
  // The #config line lists the selected rsids. Each #cond line gives, down each column, the SNPs
  // that column conditions on; for the column of rs1 these are rs2 and rs4. Values use six
  // significant digits, so 29.71679 prints as 29.7168 and 123456789 as 1.23457e+08. A negated NaN
  // prints as nan, while −0.0 keeps its sign.
  writeCondZTable(out, progress, SnpSet{1, 2, 4}, region.stats.metaMap(), region.stats, cz);
  EXPECT_EQ(out.str(),
            "#config NA rs1 rs2 rs4\n"
            "#cond NA rs2 rs1 rs1\n"
            "#cond NA rs4 rs4 rs2\n"
            "rsid z z_resid z_resid z_resid\n"
            "rs0 1.5 0.5 1.25 nan\n"
            "rs1 -2.25 0 0 -1e-300\n"
            "rs2 29.7168 nan 3 0\n"
            "rs3 5e-08 0 0.0001 1.23457e+08\n"
            "rs4 0 -0 inf 2\n");
  // Progress is written every tenth row as (row + 1) / rows: here only row 0 reaches it, giving
  // 1/5 = 20.000%. For 12 rows, rows 0 and 10 give 8.333% and 91.667%.
  EXPECT_EQ(progress.str(), "\r- Writing conditional z-scores     : 20.000%");
}

TEST(CondzTableTest, OneSelectedSnpHasOneConditionLineAndOneColumn) {
  const Region region = makeRegion(Eigen::MatrixXd::Identity(12, 12), Eigen::VectorXd::Ones(12));
  Eigen::MatrixXd cz = Eigen::MatrixXd::Constant(12, 1, 2.0);
  cz(7, 0) = 0.0;
  std::ostringstream out, progress;
  writeCondZTable(out, progress, SnpSet{7}, region.stats.metaMap(), region.stats, cz);
  const std::string text = out.str();
  // With one selected SNP there is a single #cond line, and it names that SNP itself.
  EXPECT_EQ(text.substr(0, text.find("rs0 ")), "#config NA rs7\n#cond NA rs7\nrsid z z_resid\n");
  EXPECT_NE(text.find("\nrs7 1 0\n"), std::string::npos);
  // Progress before rows 0 and 10.
  EXPECT_EQ(progress.str(),
            "\r- Writing conditional z-scores     : 8.333%"
            "\r- Writing conditional z-scores     : 91.667%");
}

TEST(CondzTableTest, StepwiseTableWritesNullRsidsAndChiSquareTails) {
  std::vector<std::string> rsids{"rsA", "rsB", "rsC", "rsD"};
  std::vector<ConfigStats> steps(3);
  // An empty configuration prints as "null". Its chisq is left NaN, so its p-value is nan as well.
  steps[0].logLik = -123456.789;  // null: chisq NaN
  steps[1].config = SnpSet{2};
  steps[1].logLik = -1000.25;
  steps[1].chisq = 3.841458820694124;  // the 5% point of chi-square(1)
  // The set orders {3, 0} as 0, 3, so it prints as rsA,rsD. Ranks count from 1.
  steps[2].config = SnpSet{3, 0};
  steps[2].logLik = -990;
  steps[2].chisq = 29.71679;
  std::ostringstream out, progress;
  writeStepwiseTable(out, progress, steps, rsids);
  // p = erfc(sqrt(chisq/2)), the two-sided normal tail: 0.05 and 2.9999e-08.
  std::ostringstream p;
  p << std::erfc(std::sqrt(29.71679 / 2));
  EXPECT_EQ(out.str(),
            "rank config loglik chisq pvalue\n"
            "1 null -123457 nan nan\n"
            "2 rsC -1000.25 3.84146 0.05\n"
            "3 rsA,rsD -990 29.7168 " +
                p.str() + "\n");
  // Progress is shown once, before the first of three rows: 1/3 = 33.333%.
  EXPECT_EQ(progress.str(), "\r- Writing causal configurations    : 33.333%");

  std::ostringstream headerOnly, none;
  writeStepwiseTable(headerOnly, none, {}, rsids);
  EXPECT_EQ(headerOnly.str(), "rank config loglik chisq pvalue\n");
  // An empty list still writes the header but writes no progress.
  EXPECT_EQ(none.str(), "");
}

TEST(CondzTableTest, ChiSquareTailAgainstTheNormalTail) {
  // The list spans zero, a tiny value, the 5% point and a far tail. The comparison is relative to
  // the expected value, so the far tail at 200 is checked to the same accuracy as the body.
  for (double x : {0.0, 1e-12, 0.5, 3.841458820694124, 29.71679, 200.0}) {
    // Q(1/2, x/2) = erfc(sqrt(x/2)); both good to a few ulps relative.
    const double expected = std::erfc(std::sqrt(x / 2.0));
    EXPECT_NEAR(chisqOneTail(x), expected, 1e-13 * expected) << x;
  }
  // Both NaN and negative statistics give NaN, and an infinite statistic gives a tail of exactly
  // 0.
  EXPECT_TRUE(std::isnan(chisqOneTail(kNaN)));
  EXPECT_TRUE(std::isnan(chisqOneTail(-1e-9)));
  EXPECT_EQ(chisqOneTail(std::numeric_limits<double>::infinity()), 0.0);
}

TEST(CondzTableDeathTest, UnopenableFilesAreFatal) {
  const Region region = makeRegion(Eigen::MatrixXd::Identity(2, 2), Eigen::VectorXd::Ones(2));
  // The directory does not exist, so opening fails with ENOENT. Both writers must exit with
  // kFatalExitStatus and print the message naming the file and the system error.
  const std::string file = "/nonexistent-dir/x.snp";
  ResultSet tables;
  EXPECT_EXIT(writeCondZFile(file, SnpSet{0}, region.stats.metaMap(), region.stats, Eigen::MatrixXd::Zero(2, 1), tables),
              testing::ExitedWithCode(kFatalExitStatus),
              testsupport::fatalRegex("File '" + file + "' cannot be opened (No such file or directory)!"));
  EXPECT_EXIT(writeStepwiseFile(file, {}, {}, tables), testing::ExitedWithCode(kFatalExitStatus),
              testsupport::fatalRegex("File '" + file + "' cannot be opened (No such file or directory)!"));
}

}  // namespace

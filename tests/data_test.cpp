#include "data.h"

#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <gtest/gtest.h>

#include "log.h"
#include "support/test_support.h"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

// A region written to a temp dir: SNP i gets beta z_i and se 1, maf 0.3,
// and the LD file holds the given matrix (row-major, "nan" allowed).
struct Region {
  TempDir dir;
  Regionfiles files;

  Region(const std::vector<double>& z, const std::vector<std::string>& ld, unsigned n) {
    std::ostringstream zText;
    zText << "rsid chromosome position allele1 allele2 maf beta se\n";
    zText.precision(17);
    for (std::size_t i = 0; i < z.size(); ++i) zText << "rs" << i << " 1 " << 100 + i << " A G 0.3 " << z[i] << " 1\n";
    std::string ldText;
    for (const auto& row : ld) ldText += row + "\n";
    writeFile(dir.path() / "r.z", zText.str());
    writeFile(dir.path() / "r.ld", ldText);
    files = Regionfiles(DatasetFiles{{"z", (dir.path() / "r.z").string()},
                                     {"ld", (dir.path() / "r.ld").string()},
                                     {"n_samples", std::to_string(n)}});
  }
};

// The identity as LD rows.
std::vector<std::string> identity(std::size_t m) {
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < m; ++i) {
    std::string row;
    for (std::size_t j = 0; j < m; ++j) row += std::string(j ? " " : "") + (i == j ? "1" : "0");
    rows.push_back(row);
  }
  return rows;
}

FlagMap flagsOf(const std::vector<std::string>& keys) {
  FlagMap flags;
  std::uint32_t position = 0;
  for (const auto& key : keys) flags.insert(key, {position++, ""});
  return flags;
}

// Runs the start-up pipeline with standard output captured.
std::string initQuietly(Data* data) {
  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  Log log;
  data->init(log);
  std::cout.rdbuf(old);
  return captured.str();
}

// Expected grid: four variances evenly spaced on the log scale from 0.0025 to v.
void expectGrid(const std::vector<double>& grid, double v) {
  ASSERT_EQ(grid.size(), 4u);
  // Tolerance: the grid is built as v·b^j with b a cube root, a few ulps.
  EXPECT_NEAR(grid.front(), 0.0025, 1e-15);
  EXPECT_NEAR(grid.back(), v, 1e-15);
  EXPECT_NEAR(grid[1] / grid[0], grid[2] / grid[1], 1e-12);
  EXPECT_NEAR(grid[2] / grid[1], grid[3] / grid[2], 1e-12);
}

// Options for regions of a few SNPs (the default K of 5 needs five SNPs).
Flag::Values fewCausal() {
  Flag::Values values;
  values.nCausalSnps = 2;
  return values;
}

double maxVarFor(double s2) {
  const double sd = std::sqrt(1.0 - s2) / 1.959964;
  return sd * sd;
}

TEST(DataTest, SmallEffectsKeepZAndDefaultGrid) {
  const unsigned n = 1000;  // z² ≤ 0.0101·n = 10.1 for every SNP
  Region region({3.0, -2.0, 1.0}, identity(3), n);
  Data data(flagsOf({"sss"}), fewCausal(), region.files);
  const std::string out = initQuietly(&data);
  EXPECT_TRUE(data.smallEffects());
  EXPECT_EQ(data.sumStatsData().stats(0).z, 3.0);
  EXPECT_EQ(data.priorVar(), std::vector<double>{0.0025});
  EXPECT_EQ(out.find("Estimating residual variance"), std::string::npos);
  EXPECT_EQ(out.find("Updated prior SD"), std::string::npos);
  EXPECT_EQ(data.usedSnps().size(), 3u);
}

TEST(DataTest, SingleTagResidualVarianceHasClosedForm) {
  const unsigned n = 1000;
  const double z = 10.0;
  Region region({z, 0.5, -0.5}, identity(3), n);
  Data data(flagsOf({"sss"}), fewCausal(), region.files);
  const std::string out = initQuietly(&data);
  EXPECT_FALSE(data.smallEffects());
  // Rescaled z: z·sqrt(1/(z²/n + 1)) for every used SNP, weak ones included.
  EXPECT_DOUBLE_EQ(data.sumStatsData().stats(0).z, z * std::sqrt(1.0 / (z * z / n + 1.0)));
  EXPECT_DOUBLE_EQ(data.sumStatsData().stats(1).z, 0.5 * std::sqrt(1.0 / (0.25 / n + 1.0)));
  // One tag: s2 = 1 - z'²/n = n/(n + z²) (closed form).
  expectGrid(data.priorVar(), maxVarFor(n / (n + z * z)));
  // The first threshold succeeds: no spinner markers.
  EXPECT_EQ(out.find("Estimating residual variance"), std::string::npos);
  EXPECT_NE(out.find("\r- Updated prior SD of effect sizes : 0.05 "), std::string::npos);
}

TEST(DataTest, NonPositiveResidualVarianceAtEveryThresholdUsesTheLast) {
  // Three independent SNPs with z² = n: each rescaled z'² = n/2, so
  // s2 = 1 - 3/2 at every threshold.
  const unsigned n = 400;
  Region region({20.0, -20.0, 20.0}, identity(3), n);
  Data data(flagsOf({"sss"}), fewCausal(), region.files);
  const std::string out = initQuietly(&data);
  expectGrid(data.priorVar(), maxVarFor(-0.5));
  EXPECT_NE(out.find("\r- Estimating residual variance     : +"), std::string::npos);
  EXPECT_NE(out.find("\r- Estimating residual variance     : -"), std::string::npos);
}

TEST(DataTest, NaNResidualVarianceFallsBackToTheTopSnp) {
  // Two strong SNPs with a missing correlation: every trial gives NaN.
  const unsigned n = 1000;
  Region region({8.0, 12.0}, {"1 nan", "nan 1"}, n);
  Data data(flagsOf({"sss"}), fewCausal(), region.files);
  initQuietly(&data);
  // Fall-back: the per-SNP value of the largest |beta/se| as read.
  expectGrid(data.priorVar(), maxVarFor(1.0 / (144.0 / n + 1.0)));
}

TEST(DataTest, GivenPriorStdKeepsTheGridButRescales) {
  const unsigned n = 1000;
  Region region({10.0, 0.5}, identity(2), n);
  Flag::Values values = fewCausal();
  values.priorVar = {0.01, 0.04};
  Data data(flagsOf({"sss", "prior-std"}), values, region.files);
  const std::string out = initQuietly(&data);
  EXPECT_FALSE(data.smallEffects());
  EXPECT_EQ(data.priorVar(), (std::vector<double>{0.01, 0.04}));
  EXPECT_EQ(out.find("Updated prior SD"), std::string::npos);
}

TEST(DataTest, GridBoundsAndTheNaNBound) {
  // s2 > 1 makes the bound NaN: the grid is the one default value.
  Data data(flagsOf({"sss"}), Flag::Values(), Regionfiles());
  data.updatePriorVar(std::nan(""));
  EXPECT_EQ(data.priorVar(), std::vector<double>{0.0025});
  data.updatePriorVar(0.0025);
  EXPECT_EQ(data.priorVar(), std::vector<double>{0.0025});
  data.updatePriorVar(0.25);
  expectGrid(data.priorVar(), 0.25);
}

TEST(DataTest, PvalueThresholdMatchesTheNormalQuantile) {
  // 2·Q⁻¹(1/2, p) is the squared two-sided normal quantile (independent form).
  for (const double p : {0.05, 1e-3, 5e-8}) {
    const double q = boost::math::quantile(boost::math::normal(), 1.0 - p / 2.0);
    EXPECT_NEAR(2.0 * boost::math::gamma_q_inv(0.5, p), q * q, 1e-9 * q * q) << p;
  }
  const unsigned n = 1000;
  // z² = 3.84 is below t(0.05) = 3.8414588..., z² = 3.85 above it.
  Region region({1.9595917942265424, 1.962141687034858, 0.1}, identity(3), n);
  Flag::Values values = fewCausal();
  values.pvalueSnps = 0.05;
  Data data(flagsOf({"sss", "pvalue-snps"}), values, region.files);
  initQuietly(&data);
  EXPECT_EQ(data.usedSnps(), (Data::SnpSet{1}));
  EXPECT_EQ(data.nUsedSnps(), 1u);
}

TEST(DataTest, SummaryOfATenSnpRegionWithTheBinomialPrior) {
  std::vector<double> z(10, 0.5);
  Region region(z, identity(10), 1000);
  Flag::Values values;
  values.nCausalSnps = 2;
  Data data(flagsOf({"sss"}), values, region.files);
  initQuietly(&data);
  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  Log log;
  data.printSummaryData(log);
  std::cout.rdbuf(old);
  EXPECT_EQ(captured.str(),
            "\n- Number of GWAS samples           : 1000\n"
            "- Number of SNPs                   : 10\n"
            "- Prior-Pr(# of causal SNPs is k)  : \n  (0 -> 0)\n   1 -> 0.667\n   2 -> 0.333\n");
}

}  // namespace

#include "output/resultfile.h"
#include "topconfigs.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "datasetwork.h"
#include "fatal.h"
#include "log.h"
#include "postk.h"
#include "search.h"
#include "snps.h"
#include "support/alloc_count.h"
#include "support/records.h"
#include "support/test_support.h"
#include "team.h"

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

using testsupport::kNaN;
using testsupport::readFile;
using testsupport::record;
using testsupport::TempDir;
using testsupport::writeFile;

TEST(VectorToStringTest, ListFormat) {
  EXPECT_EQ(vectorToString(Eigen::VectorXd()), "");
  Eigen::VectorXd v(3);
  v << 1.5, -kNaN, 1.2345678e-05;
  EXPECT_EQ(vectorToString(v), "1.5,NA,1.23457e-05");
  Eigen::VectorXd one(1);
  one << -0.25;
  EXPECT_EQ(vectorToString(one), "-0.25");
}

void statsOnEmptyStore(int threads) {
  Topconfigs top;
  Log log;
  SNPs snps;
  Topconfigs::Region region;
  runTeam(threads, [&] { top.computeStats(region, &log, &snps); });
}

TEST(TopconfigsTeamTest, EmptyStoreWithFourThreadsReportsOnce) {
  // The anchors make the regex match only when the message appears once.
  EXPECT_EXIT(statsOnEmptyStore(4), testing::ExitedWithCode(kFatalExitStatus),
              "^\n\nError : Causal configurations have not been set!\n\n$");
}

TEST(TopconfigsTest, PriorSnpsWeighsSizesByTheirOwnPosteriors) {
  // --prior-snps with --prior-k0: no prior of k; the weight of size k is the
  // log-sum of its configurations' log posteriors; entry 0 comes from k0.
  Topconfigs top(7u);
  top.topConfigs() = {record({0}, 1.0, std::log(3.0)), record({1}, 0.5, std::log(1.0)),
                      record({0, 1}, 0.2, std::log(2.0))};
  Postk postk;
  Topconfigs::Region region;
  region.priorSnps = true;
  region.priorK0 = true;
  region.k0 = 0.2;
  region.nCausalSnps = 2;
  region.nSnps = 2;
  region.nSamples = 1000;
  region.priorVar = {0.01};
  region.postk = &postk;
  region.summary = [](const SnpSet&, Eigen::Ref<Eigen::VectorXd> z, Eigen::Ref<Eigen::VectorXd> sd,
                       Eigen::Ref<Eigen::MatrixXd> r) {
    z.setConstant(3.0);
    sd.setConstant(0.5);
    r.setIdentity();
  };
  SNPs snps;
  Log log;
  testing::internal::CaptureStdout();
  top.computeStats(region, &log, &snps);
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(top.logPostK()[1], std::log(4.0), 1e-15);  // ln 3 + ln 1, one rounding
  EXPECT_NEAR(top.logPostK()[2], std::log(2.0), 1e-15);
  EXPECT_DOUBLE_EQ(postk.probs()[0], std::log(0.2));
  // Probabilities over the three records: 3/6, 1/6, 2/6.
  EXPECT_NEAR(top.topConfigs()[0].logPost, 0.5, 1e-15);
  EXPECT_NEAR(top.topConfigs()[2].logPost, 1.0 / 3.0, 1e-15);
  EXPECT_NEAR(top.topConfigs()[0].logBF, 1.0 / std::log(10.0), 1e-15);
}

// --- Configuration table ----------------------------------------------------------

class ConfigTableTest : public testing::Test {
 protected:
  void SetUp() override {
    ConfigStats a = record({0, 3}, 2.5, 0.6);
    a.h2Mean = 0.01;
    a.h2Lower = 0.005;
    a.h2Upper = 0.02;
    a.postMean = Eigen::Vector2d(0.1, -0.2);
    a.postCov = Eigen::Vector2d(0.04, 0.09).asDiagonal();
    // A probability below 1e-10, NaN of both signs, a negative variance.
    ConfigStats b = record({1}, -kNaN, 5e-11);
    b.h2Mean = -kNaN;
    b.postMean = Eigen::VectorXd::Constant(1, kNaN);
    b.postCov = Eigen::MatrixXd::Constant(1, 1, -1.0);
    top_.topConfigs() = {a, b};
  }
  std::string write(bool indexes, const std::vector<double>& probK, unsigned threads = 1) {
    const std::string name = dir_.file("table.config");
    testing::internal::CaptureStdout();
    ResultSet tables;
    top_.writeStats(indexes, name, rsids_, probK, tables, threads);
    tables.commit();
    progress_ = testing::internal::GetCapturedStdout();
    return readFile(name);
  }
  const TempDir dir_;
  Topconfigs top_;
  std::vector<std::string> rsids_ = {"rs1", "rs2", "rs3", "rs4"};
  std::string progress_;
};

TEST_F(ConfigTableTest, RowsInTheirColumnsWithNaNAsNan) {
  EXPECT_EQ(write(false, {0.0, 0.4, 0.6}),
            "rank config prob log10bf odds k prob_norm_k h2 h2_0.95CI mean sd\n"
            "1 rs1,rs4 0.6 2.5 1 2 1 0.01 0.005,0.02 0.1,-0.2 0.2,0.3\n"
            "2 rs2 5e-11 nan inf 1 1.25e-10 nan 0,0 NA NA\n");
  EXPECT_EQ(progress_, "\r- Writing causal configurations    : 50.000%");
  const std::string indexed = write(true, {0.0, 0.4, 0.6});
  EXPECT_NE(indexed.find("\n1 1,4 0.6 "), std::string::npos) << indexed;
  EXPECT_NE(indexed.find("\n2 2 5e-11 "), std::string::npos) << indexed;
}

TEST_F(ConfigTableTest, ProbNormKDividesByTheProbabilityGivenOneCausalSnp) {
  // P(0) = 0.5 from --prior-k0: P(2 | k >= 1) = 0.3/0.5, so the first row's
  // 0.6 over 0.6 is 1 (dividing by P(2) = 0.3 would give 2).
  const std::string text = write(false, {0.5, 0.2, 0.3});
  EXPECT_NE(text.find("\n1 rs1,rs4 0.6 2.5 1 2 1 0.01 "), std::string::npos) << text;
  EXPECT_NE(text.find("\n2 rs2 5e-11 nan inf 1 1.25e-10 "), std::string::npos) << text;
}

// The table written on teams (the suite's name reserves processors for it).
class ConfigTableTeamTest : public ConfigTableTest {};

// Tables of several blocks of rows: a team writes the bytes and the
// progress line of one thread.
TEST_F(ConfigTableTeamTest, ATeamWritesTheTableOfOneThread) {
  const std::vector<ConfigStats> two = top_.topConfigs();
  for (const std::size_t rows : {std::size_t{1023}, std::size_t{2049}, std::size_t{3000}}) {
    SCOPED_TRACE(rows);
    std::vector<ConfigStats> many;
    for (std::size_t i = 0; i < rows; ++i) {
      many.push_back(two[i % 2]);
      many.back().logPost = 0.5 / static_cast<double>(i + 1);
    }
    top_.topConfigs() = many;
    const bool indexes = rows == 2049;
    const std::string one = write(indexes, {0.0, 0.4, 0.6}, 1);
    const std::string oneProgress = progress_;
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), static_cast<std::ptrdiff_t>(rows + 1));
    for (const unsigned threads : {2u, 3u, 8u}) {
      EXPECT_EQ(write(indexes, {0.0, 0.4, 0.6}, threads), one) << threads;
      EXPECT_EQ(progress_, oneProgress) << threads;
    }
  }
}

TEST_F(ConfigTableTest, UnwritableFileIsFatal) {
  ResultSet tables;
  EXPECT_EXIT(top_.writeStats(false, "/nonexistent-dir/t.config", rsids_, {0.0, 0.4, 0.6}, tables),
              testing::ExitedWithCode(kFatalExitStatus),
              "^Error : File '/nonexistent-dir/t.config' cannot be opened \\(No such file or directory\\)!\n\n$");
}

// --- Reading a configuration table ---------------------------------------------

const char* kReadHeader =
    "rank config prob log10bf odds k prob_norm_k h2 h2_0.95CI mean sd mean_incl sd_incl\n";

std::string readTable(const TempDir& dir, const std::string& body) {
  const std::string name = dir.file("read.config");
  writeFile(name, kReadHeader + body);
  std::cout.unsetf(std::ios_base::floatfield);
  std::cout.precision(6);
  testing::internal::CaptureStdout();
  Topconfigs().readStats(name);
  return testing::internal::GetCapturedStdout();
}

TEST(ReadStatsTest, PrintsTheListedFieldsOfEveryLine) {
  const TempDir dir;
  EXPECT_EQ(readTable(dir, ""), "");
  EXPECT_EQ(readTable(dir,
                      "1 rs1,rs2 0.75 1 1 2 1 0.1 0,1 0.1,0.2 0.3,0.4 x y\n"
                      "2 rs3 0.25 1 3 1 1 0.1 0,1 0.5 NA\n"),
            "rsids = rs1,rs2 prob = 0.75 mean = 0.1,0.2 sd = 0.3,0.4\n"
            "rsids = rs3 prob = 0.25 mean = 0.5 sd = NA\n");
}

TEST(ReadStatsTest, MalformedTablesAreFatal) {
  const TempDir dir;
  const std::string name = dir.file("read.config");
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {"1 rs1 0.5 1 1 1 1 0.1 0,1 0.1\n",
       "^\n\nError : File '" + name + "' contains a missing value in line 1 column 11!\n\n$"},
      {"1 rs1 0.5 1 1 1 1 0.1 0,1 0.1 0.2\n\n",
       "^\n\nError : File '" + name + "' contains a missing value in line 2 column 1!\n\n$"},
      {"1 rs1 NA 1 1 1 1 0.1 0,1 0.1 0.2\n",
       "^\n\nError : Missing floating point value in line 1 column 3 of file '" + name + "'!\n\n$"},
  };
  for (const auto& c : cases) EXPECT_EXIT(readTable(dir, c.body), testing::ExitedWithCode(kFatalExitStatus), c.message);
  writeFile(name, "rank config prob log10bf odds k prob_norm_k h2 h2_0.95CI mean sd\n");
  EXPECT_EXIT(Topconfigs().readStats(name), testing::ExitedWithCode(kFatalExitStatus),
              "File '" + name + "' must contain 13 column\\(s\\)!");
  EXPECT_EXIT(Topconfigs().readStats(""), testing::ExitedWithCode(kFatalExitStatus),
              "^Error : No filename is specified!\n\n$");
}

TEST(TopconfigsTest, LogSpaceAndSpreadHelpers) {
  const Topconfigs top;
  std::map<unsigned, double> a = {{1, std::log(2.0)}, {2, kNegInf}};
  std::map<unsigned, double> b = {{1, std::log(3.0)}, {2, std::log(7.0)}};
  top.sumMaps(a, b);
  EXPECT_NEAR(b[1], std::log(5.0), 1e-15);
  EXPECT_EQ(b[2], std::log(7.0));
  EXPECT_EQ(top.standardDev({}), 0.0);
  EXPECT_EQ(top.standardDev({4.0}), 0.0);
  EXPECT_NEAR(top.standardDev({1.0, 2.0, 3.0}), 1.0, 1e-15);
  Topconfigs stored;
  stored.topConfigs() = {record({0}, 0.0, std::log(1.0)), record({1}, 0.0, std::log(3.0))};
  EXPECT_NEAR(stored.getNormConst(&ConfigStats::logPost), std::log(4.0), 1e-15);
  EXPECT_EQ(top.getNormConst(&ConfigStats::logPost), kNegInf);
}

// --- One causal SNP: closed forms ------------------------------------------------

TEST(TopconfigsTest, OneCausalSnpMatchesClosedForms) {
  const double z = 5.0;
  const std::uint32_t n = 1000;
  const double v = 0.01;
  const double s = 0.4;  // genotype standard deviation
  Topconfigs top(11u);
  top.topConfigs() = {record({0}, 3.0, 2.0)};
  Postk postk;
  Topconfigs::Region region;
  region.nCausalSnps = 1;
  region.nSnps = 1;
  region.nSamples = n;
  region.priorVar = {v};
  region.logPriorK = {0.0};
  region.postk = &postk;
  region.summary = [&](const SnpSet&, Eigen::Ref<Eigen::VectorXd> zs, Eigen::Ref<Eigen::VectorXd> sd,
                        Eigen::Ref<Eigen::MatrixXd> r) {
    zs(0) = z;
    sd(0) = s;
    r(0, 0) = 1.0;
  };
  SNPs snps;
  SumStatsData stats;
  Meta meta;
  meta.rsid = "rs1";
  meta.alleles = {"A", "C"};
  stats.insertMeta(meta, 0);
  snps.init(stats.metaMap());
  Log log;
  testing::internal::CaptureStdout();
  top.computeStats(region, &log, &snps);
  const std::string out = testing::internal::GetCapturedStdout();

  // Normal prior N(0, v) on the standardised effect, likelihood of z with
  // residual variance sigma² = 1 - z²/n: V = 1/(1/v + n/sigma²), μ = √n/sigma²·V·z.
  const double sigmaSq = 1.0 - z * z / n;
  const double var = 1.0 / (1.0 / v + n / sigmaSq);
  const double mu = std::sqrt(static_cast<double>(n)) / sigmaSq * var * z;
  const ConfigStats& c = top.topConfigs()[0];
  EXPECT_EQ(c.logPost, 1.0);  // the only configuration
  // One 1x1 inverse per step: a few roundings of numbers of order one.
  EXPECT_NEAR(c.postMean(0), mu / s, 1e-13);
  EXPECT_NEAR(c.postCov(0, 0), var / (s * s), 1e-15);
  EXPECT_NEAR(c.h2Mean, mu * mu + var, 1e-14);
  // The draws are (μ + √V·Z)²: mean μ² + V, variance 4μ²V + 2V². With 1000
  // draws the sample SD has a relative standard error of about 3% here;
  // 15% is five of those.
  const double sdRef = std::sqrt(4.0 * mu * mu * var + 2.0 * var * var);
  EXPECT_NEAR(c.h2SD, sdRef, 0.15 * sdRef);
  EXPECT_LT(c.h2Lower, c.h2Mean);
  EXPECT_GT(c.h2Upper, c.h2Mean);
  EXPECT_EQ(top.regionH2Mean(), c.h2Mean);
  EXPECT_EQ(snps.snpMap().at(0).logProb, 0.0);
  EXPECT_NEAR(snps.snpMap().at(0).mean, mu / s, 1e-13);
  EXPECT_NE(out.find("\r- Computing causal SNP statistics  : 100.000%"), std::string::npos);
  EXPECT_NE(out.find("\r- Computing causal SNP statistics  : done!   \n"), std::string::npos);
  EXPECT_NE(out.find("- Post-expected # of causal SNPs   : 1\n"), std::string::npos);

  // A second object with the same seed draws the same heritability samples.
  Topconfigs again(11u);
  again.topConfigs() = {record({0}, 3.0, 2.0)};
  testing::internal::CaptureStdout();
  again.computeStats(region, &log, &snps);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(again.topConfigs()[0].h2SD, c.h2SD);
}

// --- Exact enumeration ----------------------------------------------------------

// A region of 7 SNPs with K = 3 and a grid of two prior variances, every
// configuration of 1..3 SNPs enumerated. The reference posteriors come from
// Bayes factors computed here as ratios of dense multivariate normal
// densities, priors P(k)/C(m, k), and posterior effects from the precision
// matrix solved by LDLT (the code under test inverts matrices instead).
class EnumerationFixture : public testing::Test {
 protected:
  static constexpr std::uint32_t kM = 7;
  static constexpr std::uint32_t kK = 3;
  static constexpr std::uint32_t kN = 5000;

  void SetUp() override {
    z_.resize(kM);
    z_ << 4.5, 3.9, 1.2, -0.5, 2.8, 0.3, -1.1;
    r_.resize(kM, kM);
    for (std::uint32_t i = 0; i < kM; ++i)
      for (std::uint32_t j = 0; j < kM; ++j)
        r_(i, j) = std::pow(0.45, std::abs(static_cast<int>(i) - static_cast<int>(j)));
    r_(0, 4) = r_(4, 0) = 0.3;
    sd_.resize(kM);
    for (std::uint32_t i = 0; i < kM; ++i) {
      const double maf = 0.05 + 0.06 * i;
      sd_(i) = std::sqrt(2.0 * maf * (1.0 - maf));
    }
    const double priorK[] = {0.6, 0.3, 0.1};
    for (double p : priorK) logPriorK_.push_back(std::log(p));
    enumerate();
  }

  static Eigen::MatrixXd sub(const Eigen::MatrixXd& m, const SnpSet& c) {
    Eigen::MatrixXd out(c.size(), c.size());
    Eigen::Index a = 0;
    for (unsigned i : c) {
      Eigen::Index b = 0;
      for (unsigned j : c) out(a, b++) = m(i, j);
      ++a;
    }
    return out;
  }
  Eigen::VectorXd subZ(const SnpSet& c) const {
    Eigen::VectorXd out(c.size());
    Eigen::Index a = 0;
    for (unsigned i : c) out(a++) = z_(i);
    return out;
  }
  static double logNormal(const Eigen::VectorXd& x, const Eigen::MatrixXd& cov) {
    const Eigen::LLT<Eigen::MatrixXd> llt(cov);
    const Eigen::MatrixXd l = llt.matrixL();
    const double logDet = 2.0 * l.diagonal().array().log().sum();
    return -0.5 * (logDet + x.dot(llt.solve(x)) + x.size() * std::log(2.0 * M_PI));
  }
  static double choose(std::uint32_t m, std::uint32_t k) {
    double c = 1.0;
    for (std::uint32_t i = 1; i <= k; ++i) c = c * (m - k + i) / i;
    return c;
  }

  void enumerate() {
    const double s2 = 0.0025;
    for (unsigned a = 0; a < kM; ++a) {
      add({a}, s2);
      for (unsigned b = a + 1; b < kM; ++b) {
        add({a, b}, s2);
        for (unsigned c = b + 1; c < kM; ++c) add({a, b, c}, s2);
      }
    }
    std::sort(configs_.begin(), configs_.end(),
              [](const ConfigStats& x, const ConfigStats& y) { return x.logPost > y.logPost; });
    double maxLog = configs_.front().logPost;
    long double sum = 0.0L;
    for (const ConfigStats& c : configs_) sum += std::exp(static_cast<long double>(c.logPost - maxLog));
    for (const ConfigStats& c : configs_)
      prob_.push_back(static_cast<double>(std::exp(static_cast<long double>(c.logPost - maxLog)) / sum));
  }
  void add(const SnpSet& c, double s2) {
    // BF: z ~ N(0, R + n·s2·R²) under the configuration against N(0, R).
    const Eigen::MatrixXd r = sub(r_, c);
    const Eigen::VectorXd z = subZ(c);
    const double logBF = logNormal(z, r + kN * s2 * r * r) - logNormal(z, r);
    const auto k = static_cast<std::uint32_t>(c.size());
    configs_.push_back(record(c, logBF, logBF + logPriorK_[k - 1] - std::log(choose(kM, k))));
  }

  // Posterior mean (per allele) and second moment of each SNP's effect in
  // configuration c, averaged over the grid.
  void effects(const SnpSet& c, Eigen::VectorXd* mean, Eigen::VectorXd* second, double* h2) const {
    const Eigen::MatrixXd r = sub(r_, c);
    const Eigen::VectorXd z = subZ(c);
    const double sigmaSq = 1.0 - z.dot(r.ldlt().solve(z)) / kN;
    const auto k = static_cast<Eigen::Index>(c.size());
    *mean = Eigen::VectorXd::Zero(k);
    Eigen::VectorXd var = Eigen::VectorXd::Zero(k);
    *h2 = 0.0;
    for (double v : grid_) {
      const Eigen::MatrixXd precision = Eigen::MatrixXd::Identity(k, k) / v + (kN / sigmaSq) * r;
      const auto ldlt = precision.ldlt();
      const Eigen::VectorXd mu = ldlt.solve(std::sqrt(double(kN)) / sigmaSq * z);
      const Eigen::MatrixXd cov = ldlt.solve(Eigen::MatrixXd::Identity(k, k));
      *mean += mu / grid_.size();
      var += cov.diagonal() / grid_.size();
      *h2 += (mu.dot(r * mu) + (r * cov).trace()) / grid_.size();
    }
    Eigen::VectorXd s(k);
    Eigen::Index a = 0;
    for (unsigned i : c) s(a++) = sd_(i);
    *mean = mean->cwiseQuotient(s);
    var = var.cwiseQuotient(s.cwiseProduct(s));
    *second = mean->cwiseProduct(*mean) + var;
  }

  Topconfigs::Region region(Postk* postk) const {
    Topconfigs::Region region;
    region.nCausalSnps = kK;
    region.nSnps = kM;
    region.nSamples = kN;
    region.priorVar = grid_;
    region.logPriorK = logPriorK_;
    region.postk = postk;
    region.summary = [this](const SnpSet& config, Eigen::Ref<Eigen::VectorXd> z,
                            Eigen::Ref<Eigen::VectorXd> sd, Eigen::Ref<Eigen::MatrixXd> r) {
      z = subZ(config);
      Eigen::Index a = 0;
      for (unsigned i : config) sd(a++) = sd_(i);
      r = sub(r_, config);
    };
    return region;
  }

  // SNPs rs10, rs11, ... with alleles A and T.
  static SumStatsData namedSnps() {
    SumStatsData stats;
    for (unsigned i = 0; i < kM; ++i) {
      Meta meta;
      meta.rsid = "rs" + std::to_string(10 + i);
      meta.alleles = {"A", "T"};
      stats.insertMeta(meta, i);
    }
    return stats;
  }

  Eigen::VectorXd z_;
  Eigen::MatrixXd r_;
  Eigen::VectorXd sd_;
  std::vector<double> grid_ = {0.0025, 0.01};
  std::vector<double> logPriorK_;
  std::vector<ConfigStats> configs_;  // best first, natural logs
  std::vector<double> prob_;          // reference posterior of each
};

// The statistics on a team of GetParam() threads against the enumeration.
class EnumerationOnATeamTest : public EnumerationFixture, public testing::WithParamInterface<int> {};

// Teams of fixed sizes against each other.
class EnumerationTeamTest : public EnumerationFixture {};

TEST_P(EnumerationOnATeamTest, PosteriorsMatchTheEnumeration) {
  ASSERT_EQ(configs_.size(), 63u);  // C(7,1) + C(7,2) + C(7,3)
  Topconfigs top(3u);
  top.topConfigs() = configs_;
  Postk postk;
  const Topconfigs::Region reg = region(&postk);
  SNPs snps;
  snps.init(namedSnps().metaMap());
  Log log;
  std::ostringstream postkOut;
  testing::internal::CaptureStdout();
  runTeam(GetParam(), [&] {
    top.computeStats(reg, &log, &snps);
    teamSingleWait([&] { postk.compute(postkOut, log); });
  });
  testing::internal::GetCapturedStdout();
  snps.expProb(63);
  snps.computeLogBF(kK, logPriorK_);
  snps.computeBMA();

  // Every reference is a sum of at most 63 terms of double precision, each
  // with a few roundings (the code pivots on the first term, the reference
  // on the largest, in long double): 1e-10 absolute, or relative for the
  // per-configuration probabilities, leaves a wide margin.
  std::vector<double> pip(kM, 0.0), mean(kM, 0.0), second(kM, 0.0), pk(kK + 1, 0.0);
  for (std::size_t i = 0; i < configs_.size(); ++i) {
    const ConfigStats& ref = configs_[i];
    const ConfigStats& got = top.topConfigs()[i];
    ASSERT_EQ(got.config, ref.config);
    EXPECT_NEAR(got.logPost, prob_[i], 1e-12 + 1e-10 * prob_[i]);
    EXPECT_NEAR(got.logBF, ref.logBF / std::log(10.0), 1e-12);
    Eigen::VectorXd m, sec;
    double h2 = 0.0;
    effects(ref.config, &m, &sec, &h2);
    // LDLT solves against explicit inverses of well-conditioned matrices of
    // order at most 3 (entries up to 1e4): relative agreement to 1e-9.
    for (Eigen::Index j = 0; j < m.size(); ++j) EXPECT_NEAR(got.postMean(j), m(j), 1e-9 * std::abs(m(j)) + 1e-12);
    EXPECT_NEAR(got.h2Mean, h2, 1e-9 * h2);
    Eigen::Index j = 0;
    for (unsigned s : ref.config) {
      pip[s] += prob_[i];
      mean[s] += prob_[i] * m(j);
      second[s] += prob_[i] * sec(j);
      ++j;
    }
    pk[ref.config.size()] += prob_[i];
  }
  for (std::uint32_t k = 0; k <= kK; ++k) EXPECT_NEAR(postk.probs()[k], pk[k], 1e-10);
  double q = 0.0;
  for (std::uint32_t k = 1; k <= kK; ++k) q += static_cast<double>(k) / kM * std::exp(logPriorK_[k - 1]);
  const double priorOdds = q / (1.0 - q);
  double expected = 0.0;
  for (unsigned s = 0; s < kM; ++s) {
    const SNP& snp = snps.snpMap().at(s);
    EXPECT_NEAR(snp.prob, pip[s], 1e-10) << "SNP " << s;
    EXPECT_NEAR(snp.log10bf, std::log10(pip[s] / (1.0 - pip[s]) / priorOdds), 1e-8) << "SNP " << s;
    EXPECT_NEAR(snp.mean, mean[s], 1e-9 * std::abs(mean[s]) + 1e-12) << "SNP " << s;
    EXPECT_NEAR(snp.var, second[s] - mean[s] * mean[s], 1e-8 * second[s]) << "SNP " << s;
    EXPECT_NEAR(snp.mean_incl, mean[s] / pip[s], 1e-8 * std::abs(mean[s] / pip[s])) << "SNP " << s;
    expected += pip[s];
  }
  EXPECT_NEAR(snps.computeExpec(), expected, 1e-10);
}

TEST_P(EnumerationOnATeamTest, TablesCarryTheEnumeratedProbabilities) {
  Topconfigs top(5u);
  top.topConfigs() = configs_;
  Postk postk;
  SumStatsData stats;
  for (unsigned i = 0; i < kM; ++i) {
    Meta meta;
    meta.rsid = "rs" + std::to_string(10 + i);
    meta.alleles = {"A", "T"};
    meta.chromosome = "1";
    meta.maf = 0.05 + 0.06 * i;
    stats.insertMeta(meta, i);
    stats.appendStats({0.1 * z_(i), 0.1, z_(i)});
  }
  SNPs snps;
  snps.init(stats.metaMap());
  Log log;
  std::ostringstream postkOut;
  const Topconfigs::Region reg = region(&postk);
  testing::internal::CaptureStdout();
  runTeam(GetParam(), [&] {
    top.computeStats(reg, &log, &snps);
    teamSingleWait([&] { postk.compute(postkOut, log); });
  });
  const TempDir dir;
  const std::string configFile = dir.file("enum.config");
  const std::string snpFile = dir.file("enum.snp");
  // The tables as the program writes them after a search.
  SssTables in;
  in.configFile = configFile;
  in.snpFile = snpFile;
  in.probK = postk.probs();
  in.nCausalSnps = kK;
  in.logPriorK = &logPriorK_;
  ResultSet tables;
  writeSssTables(top, snps, stats, in, tables);
  commitTables(tables, log);
  testing::internal::GetCapturedStdout();

  // Six significant digits in the tables: relative rounding below 5e-6.
  std::istringstream config(readFile(configFile));
  std::string line;
  std::getline(config, line);
  EXPECT_EQ(line, "rank config prob log10bf odds k prob_norm_k h2 h2_0.95CI mean sd");
  for (std::size_t i = 0; i < configs_.size(); ++i) {
    ASSERT_TRUE(std::getline(config, line));
    std::istringstream fields(line);
    std::string rank, names;
    double prob = 0.0;
    fields >> rank >> names >> prob;
    EXPECT_EQ(rank, std::to_string(i + 1));
    EXPECT_NEAR(prob, prob_[i], 5e-6 * prob_[i]);
  }
  std::istringstream snp(readFile(snpFile));
  std::getline(snp, line);
  double lastProb = 2.0;
  for (unsigned row = 0; row < kM; ++row) {
    ASSERT_TRUE(std::getline(snp, line));
    std::istringstream fields(line);
    unsigned index = 0;
    std::string skip;
    double prob = 0.0;
    fields >> index;
    for (int f = 0; f < 9; ++f) fields >> skip;
    fields >> prob;
    double pip = 0.0;
    for (std::size_t i = 0; i < configs_.size(); ++i)
      if (configs_[i].config.count(index - 1)) pip += prob_[i];
    EXPECT_NEAR(prob, pip, 5e-6 * pip);
    EXPECT_LE(prob, lastProb);
    lastProb = prob;
  }
}

// Everything computeStats writes, from a given team size; with a fixed seed
// even the heritability draws are the same for any team.
struct StatsResult {
  std::vector<ConfigStats> records;
  std::vector<double> logPostK, logProb, mean, var;
  double h2[4];
};

TEST_F(EnumerationTeamTest, EightThreadsGiveTheResultsOfOneBitForBit) {
  // 63 records in chunks of 32 records: fewer chunks than threads, so some
  // threads get nothing. Repeated 40 times (2520 records) for a second case
  // where every thread works.
  for (int copies : {1, 40}) {
    SCOPED_TRACE(copies);
    std::vector<ConfigStats> store;
    for (int c = 0; c < copies; ++c) store.insert(store.end(), configs_.begin(), configs_.end());
    const auto run = [&](int threads) {
      Topconfigs top(17u);
      top.topConfigs() = store;
      Postk postk;
      const Topconfigs::Region reg = region(&postk);
      SNPs snps;
      snps.init(namedSnps().metaMap());
      Log log;
      testing::internal::CaptureStdout();
      runTeam(threads, [&] { top.computeStats(reg, &log, &snps); });
      testing::internal::GetCapturedStdout();
      StatsResult r{top.topConfigs(), top.logPostK(), {}, {}, {},
                    {top.regionH2Mean(), top.regionH2SD(), top.regionH2Lower(), top.regionH2Upper()}};
      for (unsigned i = 0; i < kM; ++i) {
        r.logProb.push_back(snps.snpMap().at(i).logProb);
        r.mean.push_back(snps.snpMap().at(i).mean);
        r.var.push_back(snps.snpMap().at(i).var);
      }
      return r;
    };
    const StatsResult one = run(1);
    const StatsResult eight = run(8);
    for (std::size_t i = 0; i < store.size(); ++i) {
      const ConfigStats& a = one.records[i];
      const ConfigStats& b = eight.records[i];
      ASSERT_EQ(a.logPost, b.logPost) << i;
      ASSERT_EQ(a.logBF, b.logBF) << i;
      ASSERT_EQ(a.postMean, b.postMean) << i;
      ASSERT_EQ(a.postCov, b.postCov) << i;
      ASSERT_EQ(a.h2Mean, b.h2Mean) << i;
      ASSERT_EQ(a.h2SD, b.h2SD) << i;
      ASSERT_EQ(a.h2Lower, b.h2Lower) << i;
      ASSERT_EQ(a.h2Upper, b.h2Upper) << i;
    }
    EXPECT_EQ(one.logPostK, eight.logPostK);
    EXPECT_EQ(one.logProb, eight.logProb);
    EXPECT_EQ(one.mean, eight.mean);
    EXPECT_EQ(one.var, eight.var);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(one.h2[i], eight.h2[i]) << i;
    // Different records draw from different streams: copies of the same
    // configuration get different intervals.
    if (copies > 1) {
      EXPECT_NE(one.records[0].h2SD, one.records[63].h2SD);
    }
  }
}

// The statistics allocate per record only the record's own two result
// arrays (posterior mean and covariance); workspaces are per thread and size.
TEST_P(EnumerationOnATeamTest, PerRecordAllocationsAreTheRecordsOwnResults) {
  const Topconfigs::Region base = region(nullptr);
  const auto allocationsFor = [&](int copies) {
    std::vector<ConfigStats> store;
    for (int c = 0; c < copies; ++c) store.insert(store.end(), configs_.begin(), configs_.end());
    Topconfigs top(4u);
    top.topConfigs() = std::move(store);
    Postk postk;
    Topconfigs::Region reg = base;
    reg.postk = &postk;
    // Reads the fixture's matrices without allocating.
    reg.summary = [this](const SnpSet& config, Eigen::Ref<Eigen::VectorXd> z,
                         Eigen::Ref<Eigen::VectorXd> sd, Eigen::Ref<Eigen::MatrixXd> r) {
      Eigen::Index a = 0;
      for (unsigned i : config) {
        z(a) = z_(i);
        sd(a) = sd_(i);
        Eigen::Index b = 0;
        for (unsigned j : config) r(a, b++) = r_(i, j);
        ++a;
      }
    };
    SNPs snps;
    snps.init(namedSnps().metaMap());
    Log log;
    testing::internal::CaptureStdout();
    long allocations = 0;
    {
      const AllocCount count;
      runTeam(GetParam(), [&] { top.computeStats(reg, &log, &snps); });
      allocations = count.count();
    }
    testing::internal::GetCapturedStdout();
    return allocations;
  };
  allocationsFor(2);  // the thread runtime sets up its team on first use
  const long few = allocationsFor(2);
  const long many = allocationsFor(12);
  // 630 more records; Eigen's arrays come from malloc, which the sanitizer
  // builds do not count.
  EXPECT_EQ(many - few, AllocCount::countsMalloc() ? 2 * 630 : 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, EnumerationOnATeamTest, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& param) { return std::to_string(param.param); });

}  // namespace

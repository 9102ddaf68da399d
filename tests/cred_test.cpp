#include "cred.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "data.h"
#include "datasetwork.h"
#include "fatal.h"
#include "log.h"
#include "masterfile.h"
#include "output/resultfile.h"
#include "search.h"
#include "support/search_region.h"
#include "support/test_support.h"
#include "team.h"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr unsigned kN = 5000;       // |z| ≤ 7 keeps every SNP in the small-effect form
constexpr double kS2 = 0.0025;      // the default prior variance
constexpr double kLimit = 0.95;     // --corr-config
constexpr double kCoverage = 0.95;  // --prob-cred-set

// A region written to a temp dir and read through Data: SNP i is "rs<i>" with
// beta z_i and se 1; the LD file holds r.
class Region {
 public:
  Region(const std::vector<double>& z, const Eigen::MatrixXd& r, unsigned nCausal) : z_(z), r_(r) {
    std::ostringstream zText;
    zText.precision(17);
    zText << "rsid chromosome position allele1 allele2 maf beta se\n";
    for (std::size_t i = 0; i < z.size(); ++i) zText << "rs" << i << " 1 " << 100 + i << " A G 0.3 " << z[i] << " 1\n";
    std::ostringstream ldText;
    ldText.precision(17);
    for (Eigen::Index i = 0; i < r.rows(); ++i) {
      for (Eigen::Index j = 0; j < r.cols(); ++j) ldText << (j ? " " : "") << r(i, j);
      ldText << "\n";
    }
    writeFile(dir_.path() / "r.z", zText.str());
    writeFile(dir_.path() / "r.ld", ldText.str());
    const Regionfiles files(
        DatasetFiles{{"z", dir_.file("r.z")}, {"ld", dir_.file("r.ld")}, {"n_samples", std::to_string(kN)}});
    FlagMap flags;
    flags.insert("sss", {0, ""});
    Flag::Values values;
    values.nCausalSnps = nCausal;
    data_ = std::make_unique<Data>(flags, values, files);
    std::ostringstream captured;
    std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
    Log log;
    data_->init(log);
    std::cout.rdbuf(old);
  }

  const Data& data() const { return *data_; }
  const TempDir& dir() const { return dir_; }
  unsigned m() const { return static_cast<unsigned>(z_.size()); }

  // A Cred on every SNP of the region with the given entries, computed.
  Cred compute(const std::vector<CredEntry>& entries, double coverage = kCoverage, unsigned threads = 1) const {
    SnpSet all;
    for (unsigned s = 0; s < m(); ++s) all.insert(s);
    Cred cred;
    cred.init(entries, all, data_->sumStatsData().metaMap());
    cred.setThreads(threads);
    cred.compute(coverage, *data_);
    return cred;
  }

  // --- Independent reference ---

  // ln N(x; 0, cov) from a dense LLT.
  static double logNormal(const Eigen::VectorXd& x, const Eigen::MatrixXd& cov) {
    const Eigen::LLT<Eigen::MatrixXd> llt(cov);
    const Eigen::MatrixXd l = llt.matrixL();
    return -0.5 * (2.0 * l.diagonal().array().log().sum() + x.dot(llt.solve(x)) +
                   static_cast<double>(x.size()) * std::log(2.0 * M_PI));
  }

  // Log Bayes factor of a configuration: z ~ N(0, R + n·s2·R²) against
  // N(0, R); minus infinity with a pair above the limit; 0 for {}.
  double logBF(const SnpSet& c) const {
    const auto k = static_cast<Eigen::Index>(c.size());
    Eigen::VectorXd z(k);
    Eigen::MatrixXd r(k, k);
    Eigen::Index a = 0;
    for (unsigned i : c) {
      z(a) = z_[i];
      Eigen::Index b = 0;
      for (unsigned j : c) {
        if (i != j && std::abs(r_(i, j)) > kLimit) return -kInf;
        r(a, b++) = r_(i, j);
      }
      ++a;
    }
    if (k == 0) return 0.0;
    return logNormal(z, r + kN * kS2 * r * r) - logNormal(z, r);
  }

  struct SetRef {
    std::vector<unsigned> members;  // by decreasing probability
    std::vector<double> probs;      // of the members
    double log10bf;                 // log10 of the mean conditional BF of the members
    std::vector<double> ld;         // min, mean, median |r| of the members
    std::vector<double> bf;         // conditional log10 BF of every SNP (-inf on the rest)
    std::vector<double> prob;       // probability of every SNP in the neighbourhood
  };

  // The credible set of signal c of config, enumerated: every SNP outside the
  // rest in c's place, probabilities normalised, leading run to the coverage.
  SetRef credSet(const SnpSet& config, unsigned c, double coverage = kCoverage) const {
    SnpSet rest = config;
    rest.erase(c);
    const double restBF = logBF(rest);
    SetRef ref;
    ref.bf.assign(m(), -kInf);
    ref.prob.assign(m(), 0.0);
    std::vector<unsigned> order;
    for (unsigned s = 0; s < m(); ++s) {
      if (rest.count(s)) continue;
      SnpSet with = rest;
      with.insert(s);
      ref.bf[s] = logBF(with) - restBF;
      order.push_back(s);
    }
    double top = -kInf;
    for (unsigned s : order) top = std::max(top, ref.bf[s]);
    double total = 0.0;
    for (unsigned s : order) total += std::exp(ref.bf[s] - top);
    for (unsigned s : order) ref.prob[s] = std::exp(ref.bf[s] - top) / total;
    std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return ref.prob[a] > ref.prob[b]; });
    double sum = 0.0;
    double bfSum = 0.0;
    for (unsigned s : order) {
      ref.members.push_back(s);
      ref.probs.push_back(ref.prob[s]);
      bfSum += std::exp(ref.bf[s]);
      sum += ref.prob[s];
      if (sum >= coverage) break;
    }
    ref.log10bf = std::log10(bfSum / static_cast<double>(ref.members.size()));
    std::vector<double> pairs;
    for (std::size_t a = 0; a < ref.members.size(); ++a)
      for (std::size_t b = a + 1; b < ref.members.size(); ++b)
        pairs.push_back(std::abs(r_(ref.members[a], ref.members[b])));
    if (pairs.empty()) {
      ref.ld = {1.0, 1.0, 1.0};
    } else {
      std::sort(pairs.begin(), pairs.end());
      const std::size_t h = pairs.size() / 2;
      const double median = pairs.size() % 2 ? pairs[h] : (pairs[h - 1] + pairs[h]) / 2.0;
      ref.ld = {pairs.front(), std::accumulate(pairs.begin(), pairs.end(), 0.0) / pairs.size(), median};
    }
    for (double& v : ref.bf) v /= std::log(10.0);
    return ref;
  }

 private:
  TempDir dir_;
  std::vector<double> z_;
  Eigen::MatrixXd r_;
  std::unique_ptr<Data> data_;
};

Eigen::MatrixXd ar1(Eigen::Index m, double rho) {
  Eigen::MatrixXd r(m, m);
  for (Eigen::Index i = 0; i < m; ++i)
    for (Eigen::Index j = 0; j < m; ++j) r(i, j) = std::pow(rho, std::abs(static_cast<double>(i - j)));
  return r;
}

// Two signals, at SNPs 1 and 5, in two LD blocks of four SNPs (AR(1) with
// ρ = 0.9 inside, 0.1 between SNPs 3 and 4), with z-scores close to what
// one causal SNP per block gives, so that both sets hold several SNPs.
const std::vector<double> kTwoSignalZ{3.7, 4.2, 3.85, 3.4, -3.6, -4.0, -3.55, -3.2};
Eigen::MatrixXd twoBlocks() {
  Eigen::MatrixXd r = Eigen::MatrixXd::Zero(8, 8);
  r.topLeftCorner(4, 4) = ar1(4, 0.9);
  r.bottomRightCorner(4, 4) = ar1(4, 0.9);
  r(3, 4) = r(4, 3) = 0.1;
  return r;
}

// Tolerances: the reference factors R + n·s2·R² with a dense LLT, the code
// with an LU of I/s2 + n·R; both are backward stable on these well
// conditioned 2 × 2 and 3 × 3 matrices, so log Bayes factors of about 20
// agree to ~1e-13 and probabilities to ~1e-12.
constexpr double kProbTol = 1e-11;
constexpr double kLogTol = 1e-11;

// Every set of entry e against the reference on the entry's final
// configuration; also checks that each signal is its neighbourhood's best.
void expectMatchesReference(const Region& region, const Cred& cred, unsigned e, double coverage = kCoverage) {
  const SnpSet config = cred.entries()[e].config;
  ASSERT_EQ(cred.members()[e].size(), config.size());
  ASSERT_EQ(cred.snpLogBF()[e].cols(), static_cast<Eigen::Index>(config.size()));
  unsigned p = 0;
  for (unsigned c : config) {
    SCOPED_TRACE("signal " + std::to_string(c));
    const Region::SetRef ref = region.credSet(config, c, coverage);
    const Cred::Set& set = cred.members()[e][p];
    ASSERT_EQ(set.size(), ref.members.size());
    for (std::size_t i = 0; i < set.size(); ++i) {
      EXPECT_EQ(std::get<0>(set[i]), ref.members[i]);
      EXPECT_EQ(std::get<1>(set[i]), "rs" + std::to_string(ref.members[i]));
      EXPECT_NEAR(std::get<2>(set[i]), ref.probs[i], kProbTol);
    }
    EXPECT_NEAR(cred.credLogBF()[e][p] / std::log(10.0), ref.log10bf, kLogTol);
    for (Eigen::Index row = 0; row < 3; ++row)
      EXPECT_NEAR(cred.ldSummary()[e](row, p), ref.ld[static_cast<std::size_t>(row)], 1e-15);  // same |r| values
    for (unsigned s = 0; s < region.m(); ++s) {
      const double got = cred.snpLogBF()[e](s, p) / std::log(10.0);
      if (std::isinf(ref.bf[s]))
        EXPECT_EQ(got, ref.bf[s]) << s;
      else
        EXPECT_NEAR(got, ref.bf[s], kLogTol) << s;
    }
    // Refinement left the best replacement in place.
    const auto best = std::max_element(ref.prob.begin(), ref.prob.end()) - ref.prob.begin();
    EXPECT_EQ(static_cast<unsigned>(best), c);
    ++p;
  }
}

TEST(CredTest, TwoSignalSetsMatchTheEnumeration) {
  Region region(kTwoSignalZ, twoBlocks(), 3);
  ASSERT_TRUE(region.data().smallEffects());
  ASSERT_EQ(region.data().priorVar(), std::vector<double>{kS2});
  const Cred cred = region.compute({{SnpSet{1, 5}, 0.8, 2}});
  EXPECT_EQ(cred.entries()[0].config, (SnpSet{1, 5}));
  EXPECT_EQ(cred.entries()[0].k, 2u);
  expectMatchesReference(region, cred, 0);
  // Both sets hold more than one SNP, so the LD summaries are not the lone-member 1s.
  EXPECT_GT(cred.members()[0][0].size(), 1u);
  EXPECT_GT(cred.members()[0][1].size(), 1u);
}

TEST(CredTest, CoverageDecidesTheLengthOfEachSet) {
  Region region(kTwoSignalZ, twoBlocks(), 3);
  for (double coverage : {0.5, 0.99, 0.999999}) {
    SCOPED_TRACE(coverage);
    const Cred cred = region.compute({{SnpSet{1, 5}, 0.8, 2}}, coverage);
    expectMatchesReference(region, cred, 0, coverage);
  }
}

TEST(CredTest, OneSignalRangesOverEverySingleSnp) {
  Region region(kTwoSignalZ, twoBlocks(), 3);
  const Cred cred = region.compute({{SnpSet{1}, 0.1, 1}});
  expectMatchesReference(region, cred, 0);
  // The conditional Bayes factors are the single-SNP ones: closed form
  // ln BF = z²/2 · n·s2/(1 + n·s2) − ln(1 + n·s2)/2.
  const double a = kN * kS2;
  for (unsigned s = 0; s < 8; ++s) {
    const double z = kTwoSignalZ[s];
    EXPECT_NEAR(cred.snpLogBF()[0](s, 0), z * z / 2.0 * a / (1.0 + a) - 0.5 * std::log(1.0 + a), 1e-12) << s;
  }
}

TEST(CredTest, RefinementMovesEachSignalToItsBestSnp) {
  Region region(kTwoSignalZ, twoBlocks(), 3);
  // Start from weak SNPs next to the signals and from a three-SNP entry.
  const Cred cred = region.compute({{SnpSet{2, 6}, 0.7, 2}, {SnpSet{0, 3, 7}, 0.2, 3}, {SnpSet{7}, 0.1, 1}});
  EXPECT_EQ(cred.entries()[0].config, (SnpSet{1, 5}));
  EXPECT_EQ(cred.entries()[2].config, (SnpSet{1}));
  for (unsigned e = 0; e < 3; ++e) {
    SCOPED_TRACE(e);
    EXPECT_EQ(cred.entries()[e].config.size(), cred.entries()[e].k);  // k and size kept
    expectMatchesReference(region, cred, e);
  }
}

// Bit for bit equal, NaN equal to NaN.
void expectSameMatrix(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
  ASSERT_EQ(a.rows(), b.rows());
  ASSERT_EQ(a.cols(), b.cols());
  for (Eigen::Index i = 0; i < a.rows(); ++i) {
    for (Eigen::Index j = 0; j < a.cols(); ++j) {
      if (std::isnan(a(i, j)) && std::isnan(b(i, j))) continue;
      ASSERT_EQ(a(i, j), b(i, j)) << i << " " << j;
    }
  }
}

// A region large enough for the neighbourhoods to be scored on a team:
// three blocks of 80 SNPs (AR(1), rho 0.97, so close neighbours exceed the
// correlation limit), one signal per block. Any team gives the results of
// one thread, bit for bit.
TEST(CredTeamTest, ATeamScoresTheNeighbourhoodsAsOneThreadDoes) {
  constexpr Eigen::Index kBlock = 80;
  Eigen::MatrixXd r = Eigen::MatrixXd::Zero(3 * kBlock, 3 * kBlock);
  for (Eigen::Index b = 0; b < 3; ++b) r.block(b * kBlock, b * kBlock, kBlock, kBlock) = ar1(kBlock, 0.97);
  std::vector<double> z(3 * kBlock);
  const struct { Eigen::Index at; double effect; } signals[] = {{30, 5.0}, {120, -4.5}, {200, 4.0}};
  for (const auto& signal : signals) {
    const Eigen::Index block = signal.at / kBlock;
    for (Eigen::Index j = block * kBlock; j < (block + 1) * kBlock; ++j)
      z[static_cast<std::size_t>(j)] = signal.effect * r(j, signal.at) + 0.01 * static_cast<double>(j % 7);
  }
  Region region(z, r, 4);
  const std::vector<CredEntry> entries{{SnpSet{30, 120, 200}, 0.6, 3}, {SnpSet{29, 121}, 0.3, 2}};
  const Cred one = region.compute(entries, kCoverage, 1);
  for (unsigned threads : {2u, 4u, 7u}) {
    SCOPED_TRACE(threads);
    const Cred team = region.compute(entries, kCoverage, threads);
    ASSERT_EQ(team.entries().size(), one.entries().size());
    for (std::size_t e = 0; e < one.entries().size(); ++e) {
      EXPECT_EQ(team.entries()[e].config, one.entries()[e].config);
      EXPECT_EQ(team.members()[e], one.members()[e]);
      expectSameMatrix(team.snpLogBF()[e], one.snpLogBF()[e]);
      expectSameMatrix(team.ldSummary()[e], one.ldSummary()[e]);
      const auto& a = team.credLogBF()[e];
      const auto& b = one.credLogBF()[e];
      expectSameMatrix(Eigen::Map<const Eigen::VectorXd>(a.data(), static_cast<Eigen::Index>(a.size())),
                       Eigen::Map<const Eigen::VectorXd>(b.data(), static_cast<Eigen::Index>(b.size())));
    }
  }
  // The sets are not all single SNPs: the neighbourhoods carry weight.
  EXPECT_GT(one.members()[0][0].size(), 1u);
}

TEST(CredTest, SnpAboveTheCorrelationLimitWithAnotherSignalHasProbabilityZero) {
  Eigen::MatrixXd r = twoBlocks();
  r(5, 6) = r(6, 5) = 0.97;  // only pairs are scored, so r need not be positive definite
  Region region(kTwoSignalZ, r, 3);
  const Cred cred = region.compute({{SnpSet{1, 5}, 0.8, 2}});
  expectMatchesReference(region, cred, 0);
  // Signal 1 (rest {5}): {5, 6} is rejected.
  EXPECT_EQ(cred.snpLogBF()[0](6, 0), -kInf);
  for (const auto& member : cred.members()[0][0]) EXPECT_NE(std::get<0>(member), 6u);
  // Signal 5 (rest {1}) may still use SNP 6.
  EXPECT_GT(cred.snpLogBF()[0](6, 1), -kInf);
}

TEST(CredTest, PerfectLdTwinsShareTheSetAndTheLowerIndexIsTheSignal) {
  std::vector<double> z = kTwoSignalZ;
  z[2] = z[1];
  Eigen::MatrixXd r = twoBlocks();
  r.row(2) = r.row(1);
  r.col(2) = r.col(1);  // SNP 2 is a copy of SNP 1
  Region region(z, r, 3);
  const Cred cred = region.compute({{SnpSet{2}, 1.0, 1}});
  EXPECT_EQ(cred.entries()[0].config, (SnpSet{1}));
  const Cred::Set& set = cred.members()[0][0];
  ASSERT_GE(set.size(), 2u);
  const SnpSet firstTwo{std::get<0>(set[0]), std::get<0>(set[1])};
  EXPECT_EQ(firstTwo, (SnpSet{1, 2}));
  EXPECT_EQ(std::get<2>(set[0]), std::get<2>(set[1]));  // identical scores
  // Equal scores give exactly equal probabilities, ordered by SNP index in
  // both the code and the reference.
  expectMatchesReference(region, cred, 0);
}

// Every SNP correlated beyond the limit with every other: each signal's
// replacements are all rejected.
Eigen::MatrixXd allTooCorrelated(Eigen::Index m) {
  Eigen::MatrixXd r = Eigen::MatrixXd::Constant(m, m, 0.97);
  r.diagonal().setOnes();
  return r;
}

TEST(CredTest, SignalWithEveryReplacementRejectedKeepsItsSnpAndAnEmptySet) {
  Region region({3.0, 2.5, 2.0, 1.0}, allTooCorrelated(4), 2);
  // Taking the argmax of an all-NaN column would replace SNP 2 by SNP 0 and
  // shrink the configuration to {0}.
  const Cred cred = region.compute({{SnpSet{0, 2}, 0.6, 2}});
  EXPECT_EQ(cred.entries()[0].config, (SnpSet{0, 2}));
  ASSERT_EQ(cred.members()[0].size(), 2u);
  EXPECT_TRUE(cred.members()[0][0].empty());
  EXPECT_TRUE(cred.members()[0][1].empty());
  EXPECT_TRUE(std::isnan(cred.credLogBF()[0][0]));
  EXPECT_EQ(cred.snpLogBF()[0], Eigen::MatrixXd::Constant(4, 2, -kInf));

  std::ostringstream sets;
  cred.writeCredSet(sets, 0, false);
  EXPECT_EQ(sets.str(),
            "# Post-Pr(# of causal SNPs is 2) = 0.6\n"
            "#log10bf NA NA NA NA\n"
            "#min(|ld|) NA NA NA NA\n"
            "#mean(|ld|) NA NA NA NA\n"
            "#median(|ld|) NA NA NA NA\n"
            "index cred1 prob1 cred2 prob2\n");
  std::ostringstream bf;
  cred.writeBFTable(bf, 0, region.data().sumStatsData().metaMap());
  EXPECT_EQ(bf.str(),
            "index rsid bf1 bf2\n"
            "1 rs0 -inf -inf \n"
            "2 rs1 -inf -inf \n"
            "3 rs2 -inf -inf \n"
            "4 rs3 -inf -inf \n");
}

TEST(CredTest, RejectedSignalBesideARecordedOneStaysInItsColumn) {
  // SNP 3 is correlated beyond the limit with every other SNP; the rest of
  // each is nearly independent. From {1, 3}, signal 1 (rest {3}) has every
  // replacement rejected in the first pass and keeps its SNP; signal 3 moves.
  Eigen::MatrixXd r = Eigen::MatrixXd::Constant(4, 4, 0.1);
  r.diagonal().setOnes();
  r.row(3).setConstant(0.97);
  r.col(3).setConstant(0.97);
  r(3, 3) = 1.0;
  Region region({4.0, 3.0, 2.0, 1.0}, r, 2);
  const Cred cred = region.compute({{SnpSet{1, 3}, 0.6, 2}});
  EXPECT_EQ(cred.entries()[0].config, (SnpSet{0, 1}));
  expectMatchesReference(region, cred, 0);
}

TEST(CredTest, EmptyConfigurationAndNoEntries) {
  Region region(kTwoSignalZ, twoBlocks(), 3);
  Cred none = region.compute({});
  EXPECT_TRUE(none.members().empty());

  const Cred cred = region.compute({{SnpSet{}, 0.25, 3}});
  EXPECT_TRUE(cred.members()[0].empty());
  EXPECT_TRUE(cred.credLogBF()[0].empty());
  EXPECT_EQ(cred.ldSummary()[0].rows(), 3);
  EXPECT_EQ(cred.ldSummary()[0].cols(), 0);
  std::ostringstream sets;
  cred.writeCredSet(sets, 0, false);
  EXPECT_EQ(sets.str(),
            "# Post-Pr(# of causal SNPs is 3) = 0.25\n#log10bf \n#min(|ld|) \n#mean(|ld|) \n#median(|ld|) \nindex \n");
  std::ostringstream bf;
  cred.writeBFTable(bf, 0, region.data().sumStatsData().metaMap());
  std::string expected = "index rsid \n";
  for (unsigned s = 0; s < 8; ++s) expected += std::to_string(s + 1) + " rs" + std::to_string(s) + " \n";
  EXPECT_EQ(bf.str(), expected);
}

// The two files of the two-signal region, rebuilt from the reference values
// with the stream's default format (6 significant digits).
TEST(CredTest, TwoSignalFilesCarryTheReferenceValuesInSetOrder) {
  Region region(kTwoSignalZ, twoBlocks(), 3);
  const Cred cred = region.compute({{SnpSet{1, 5}, 0.8, 2}});
  const Region::SetRef s1 = region.credSet({1, 5}, 1);
  const Region::SetRef s5 = region.credSet({1, 5}, 5);
  // Sets by decreasing Bayes factor.
  const bool firstIs1 = s1.log10bf > s5.log10bf;
  const Region::SetRef& a = firstIs1 ? s1 : s5;
  const Region::SetRef& b = firstIs1 ? s5 : s1;
  EXPECT_EQ(cred.sortCredSets(0), firstIs1 ? (std::vector<unsigned>{0, 1}) : (std::vector<unsigned>{1, 0}));

  std::ostringstream expected;
  expected << "# Post-Pr(# of causal SNPs is 2) = 0.8\n";
  expected << "#log10bf " << a.log10bf << " NA " << b.log10bf << " NA\n";
  const char* labels[] = {"#min(|ld|) ", "#mean(|ld|) ", "#median(|ld|) "};
  for (int row = 0; row < 3; ++row) expected << labels[row] << a.ld[row] << " NA " << b.ld[row] << " NA\n";
  expected << "index cred1 prob1 cred2 prob2\n";
  for (std::size_t r = 0; r < std::max(a.members.size(), b.members.size()); ++r) {
    expected << r + 1 << " ";
    if (r < a.members.size())
      expected << "rs" << a.members[r] << " " << a.probs[r];
    else
      expected << "NA NA";
    expected << " ";
    if (r < b.members.size())
      expected << "rs" << b.members[r] << " " << b.probs[r];
    else
      expected << "NA NA";
    expected << "\n";
  }
  std::ostringstream sets;
  cred.writeCredSet(sets, 0, false);
  EXPECT_EQ(sets.str(), expected.str());

  std::ostringstream expectedBF;
  expectedBF << "index rsid bf1 bf2\n";
  for (unsigned s = 0; s < 8; ++s) expectedBF << s + 1 << " rs" << s << " " << a.bf[s] << " " << b.bf[s] << " \n";
  std::ostringstream bf;
  cred.writeBFTable(bf, 0, region.data().sumStatsData().metaMap());
  EXPECT_EQ(bf.str(), expectedBF.str());
}

TEST(CredTest, FileNamesUnderSssAndCond) {
  EXPECT_EQ(Cred::credSetFileName("out/region.cred", false, 2), "out/region.cred2");
  EXPECT_EQ(Cred::bfFileName("out/region.cred", false, 2), "out/region.bf2");
  EXPECT_EQ(Cred::credSetFileName("out/region.cred", true, 2), "out/region.cred");
  EXPECT_EQ(Cred::bfFileName("out/region.cred", true, 2), "out/region.bf");
  EXPECT_EQ(Cred::bfFileName("a.b.cred", false, 10), "a.b.bf10");
  EXPECT_EQ(Cred::bfFileName("region", false, 1), "region.bf1");  // no "." : the whole name is the stem
}

TEST(CredTest, WriteCreatesOnePairOfFilesPerEntry) {
  Region region(kTwoSignalZ, twoBlocks(), 3);
  const Cred cred = region.compute({{SnpSet{1, 5}, 0.8, 2}, {SnpSet{1}, 0.15, 1}});
  const std::string credFile = region.dir().file("out.cred");
  ResultSet tables;
  cred.write(false, credFile, tables);
  cred.writeBF(false, credFile, region.data().sumStatsData().metaMap(), tables);
  tables.commit();
  for (unsigned e = 0; e < 2; ++e) {
    std::ostringstream sets, bf;
    cred.writeCredSet(sets, e, false);
    cred.writeBFTable(bf, e, region.data().sumStatsData().metaMap());
    const std::string k = std::to_string(cred.entries()[e].k);
    EXPECT_EQ(testsupport::readFile(region.dir().file("out.cred" + k)), sets.str());
    EXPECT_EQ(testsupport::readFile(region.dir().file("out.bf" + k)), bf.str());
  }
  // Under --cond: one pair without k and without the "# Post-Pr" line.
  Cred cond = region.compute({{SnpSet{1, 5}, 1.0, 2}});
  ResultSet condTables;
  cond.write(true, credFile, condTables);
  cond.writeBF(true, credFile, region.data().sumStatsData().metaMap(), condTables);
  condTables.commit();
  const std::string text = testsupport::readFile(credFile);
  EXPECT_EQ(text.rfind("#log10bf ", 0), 0u);
  EXPECT_EQ(testsupport::readFile(region.dir().file("out.bf")).rfind("index rsid bf1 bf2\n", 0), 0u);
}

TEST(CredDeathTest, UnopenableFileIsFatal) {
  Region region(kTwoSignalZ, twoBlocks(), 3);
  const Cred cred = region.compute({{SnpSet{1}, 1.0, 1}});
  const TempDir temp;
  const std::string dir = temp.file("no-such-dir") + "/";
  ResultSet tables;
  EXPECT_EXIT(cred.write(false, dir + "out.cred", tables), testing::ExitedWithCode(kFatalExitStatus),
              testsupport::fatalRegex("File '" + dir + "out.cred1' cannot be opened (No such file or directory)!"));
  EXPECT_EXIT(cred.writeBF(false, dir + "out.cred", region.data().sumStatsData().metaMap(), tables),
              testing::ExitedWithCode(kFatalExitStatus),
              testsupport::fatalRegex("File '" + dir + "out.bf1' cannot be opened (No such file or directory)!"));
}

}  // namespace

namespace {

// Golden files of the two-signal region (entry k = 2 with P = 0.8): the
// exact bytes that a run writes, reviewed against the enumeration above.
TEST(CredTest, TwoSignalFilesMatchTheGoldenFiles) {
  Region region(kTwoSignalZ, twoBlocks(), 3);
  const Cred cred = region.compute({{SnpSet{1, 5}, 0.8, 2}});
  const std::string credFile = region.dir().file("two_signals.cred");
  ResultSet tables;
  cred.write(false, credFile, tables);
  cred.writeBF(false, credFile, region.data().sumStatsData().metaMap(), tables);
  tables.commit();
  const std::string golden = std::string(KESTREL_TEST_DATA_DIR) + "/cred_two_signals";
  EXPECT_EQ(testsupport::readFile(region.dir().file("two_signals.cred2")), testsupport::readFile(golden + ".cred2"));
  EXPECT_EQ(testsupport::readFile(region.dir().file("two_signals.bf2")), testsupport::readFile(golden + ".bf2"));
}

}  // namespace

namespace {

// The result phase of a search (the function the program runs after it):
// one pair of files per leading number of causal SNPs, each as a Cred
// computed directly from the store's best configuration of that size gives
// it, over every SNP of the region (also those that --pvalue-snps kept out
// of the search).
TEST(CredSearchTeamTest, ResultPhaseWritesTheSetsOfEachLeadingNumberOfSnps) {
  const searchtest::Region region{{1.2, 4.5, -3.8, 0.3, 2.9, -1.1, 5.2, 0.7}, 10000, searchtest::arLd(8, 0.5)};
  Flag::Values values;
  values.nCausalSnps = 3;
  values.nIter = 200;
  values.pvalueSnps = 0.05;  // |z| > 1.96: SNPs 1, 2, 4 and 6
  FlagMap flags;
  searchtest::setFlag(&flags, "pvalue-snps", "0.05");
  searchtest::RegionData rd(region, values, flags);
  ASSERT_EQ(rd.data->usedSnps(), (SnpSet{1, 2, 4, 6}));
  Search search = rd.search(11);
  Log log;
  testing::internal::CaptureStdout();
  runTeam(2, [&] { search.run(log); });
  finishSssDataset(search, *rd.data, 2, 2, log);
  const std::vector<CredEntry> entries =
      search.hashtable().getTopConfigsK(values.probCredSet, rd.data->postk().getSorted());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("- Computing credible sets          : "), std::string::npos);
  EXPECT_EQ(search.candidates().size(), 8u);

  ASSERT_FALSE(entries.empty());
  SnpSet all;
  for (unsigned s = 0; s < 8; ++s) all.insert(s);
  Cred direct;
  direct.init(entries, all, rd.data->sumStatsData().metaMap());
  direct.compute(values.probCredSet, *rd.data);
  for (unsigned e = 0; e < entries.size(); ++e) {
    const std::string k = std::to_string(entries[e].k);
    SCOPED_TRACE("k = " + k);
    std::ostringstream sets, bf;
    direct.writeCredSet(sets, e, false);
    direct.writeBFTable(bf, e, rd.data->sumStatsData().metaMap());
    EXPECT_EQ(testsupport::readFile(rd.dir.file("region.cred" + k)), sets.str());
    EXPECT_EQ(testsupport::readFile(rd.dir.file("region.bf" + k)), bf.str());
  }
}

}  // namespace

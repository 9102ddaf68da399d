#include "neighborhood.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "fatal.h"
#include "snps.h"
#include "support/records.h"

namespace {

using testsupport::kInf;
using testsupport::kNaN;
using testsupport::record;

TEST(NeighborhoodTest, ResizeReplacesEveryRecord) {
  Neighborhood nbh;
  nbh.resize(2, SnpSet{9});
  nbh.setLogBF(0, 1.0);
  nbh.setLogPost(0, 1.5);
  nbh.sort();
  nbh.resize(3, SnpSet{1, 4});
  EXPECT_FALSE(nbh.sorted());
  ASSERT_EQ(nbh.size(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(nbh.getSNPs(i), (SnpSet{1, 4}));
    EXPECT_EQ(nbh.getLogBF(i), -kInf);
    EXPECT_EQ(nbh.getConfig(i).logPost, -kInf);
  }
  nbh.setLogBF(2, -4.0);
  nbh.setLogPost(2, -6.0);
  EXPECT_EQ(nbh.getLogBF(2), -4.0);
  EXPECT_EQ(nbh.getConfig(2).logPost, -6.0);
  nbh.resize(0, SnpSet{});
  EXPECT_EQ(nbh.size(), 0u);
}

TEST(NeighborhoodTest, InsertKeepsOnlyFiniteLogBF) {
  Neighborhood nbh;
  nbh.insert(record({1}, -kInf, -kInf));
  nbh.insert(record({2}, kInf, kInf));
  nbh.insert(record({3}, kNaN, 0.0));
  EXPECT_EQ(nbh.size(), 0u);
  nbh.insert(record({4}, 2.0, -kInf));  // only logBF decides
  ASSERT_EQ(nbh.size(), 1u);
  EXPECT_EQ(nbh.getSNPs(0), SnpSet{4});
}

TEST(NeighborhoodDeathTest, EveryAccessorChecksItsIndex) {
  Neighborhood nbh;
  nbh.resize(3, SnpSet{1});
  const char* message =
      "^Error : Cannot get 4 causal configuration from neighborhood because it includes 3 causal configurations!\n\n$";
  EXPECT_EXIT(nbh.getLogBF(3), testing::ExitedWithCode(kFatalExitStatus), message);
  EXPECT_EXIT(nbh.setLogBF(3, 0.0), testing::ExitedWithCode(kFatalExitStatus), message);
  EXPECT_EXIT(nbh.setLogPost(3, 0.0), testing::ExitedWithCode(kFatalExitStatus), message);
  EXPECT_EXIT(nbh.getSNPs(3), testing::ExitedWithCode(kFatalExitStatus), message);
  EXPECT_EXIT(nbh.getConfig(3), testing::ExitedWithCode(kFatalExitStatus), message);
  EXPECT_EXIT(nbh.getLogBF(4294967295u), testing::ExitedWithCode(kFatalExitStatus),
              "^Error : Cannot get 4294967296 causal configuration from neighborhood because it includes 3 causal "
              "configurations!\n\n$");
}

Neighborhood withScores(const std::vector<double>& logPosts) {
  Neighborhood nbh;
  nbh.resize(static_cast<unsigned>(logPosts.size()), SnpSet{});
  for (unsigned i = 0; i < logPosts.size(); ++i) {
    nbh.configs()[i].config = SnpSet{i};
    nbh.setLogPost(i, logPosts[i]);
  }
  return nbh;
}

TEST(NeighborhoodTest, GetTopConfigsCopiesTheLeadingRun) {
  const Neighborhood nbh = withScores({5, 3, 1, -kInf, -kInf});
  EXPECT_EQ(nbh.getTopConfigs(-100.0).size(), 5u);  // -inf records are copied too; the store drops them
  EXPECT_EQ(nbh.getTopConfigs(6.0).size(), 0u);
  const auto top = nbh.getTopConfigs(2.0);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].config, SnpSet{0});
  EXPECT_EQ(top[1].config, SnpSet{1});
  EXPECT_EQ(withScores({5, 1, 1, -kInf, -kInf, -kInf, -kInf}).getTopConfigs(2.0).size(), 7u);
  EXPECT_EQ(withScores({1, 2, 3}).getTopConfigs(6.0).size(), 0u);
}

TEST(NeighborhoodTest, AccumProbUntilTable) {
  const Neighborhood nbh;
  const std::vector<double> probs{0.5, 0.25, 0.25};
  EXPECT_EQ(nbh.accumProbUntil(0.75, probs), 1u);  // reached exactly
  EXPECT_EQ(nbh.accumProbUntil(0.95, probs), 2u);
  EXPECT_EQ(nbh.accumProbUntil(0.5, probs), 0u);
  EXPECT_EQ(nbh.accumProbUntil(0.9, {0.6, 0.3}), 2u);  // 0.6 + 0.3 < 0.9 in doubles
  EXPECT_EQ(nbh.accumProbUntil(0.5, {kNaN, 1.0}), 2u);
  EXPECT_EQ(nbh.accumProbUntil(0.5, {}), 0u);
}

TEST(NeighborhoodTest, OrderIsAStableSortBySizeLargestFirst) {
  Neighborhood nbh;
  for (const SnpSet& s : {SnpSet{1}, SnpSet{1, 2}, SnpSet{3}, SnpSet{4, 5, 6}, SnpSet{2, 7}}) {
    nbh.configs().push_back(record(s, 0, 0));
  }
  nbh.order();
  const std::vector<SnpSet> expected{{4, 5, 6}, {1, 2}, {2, 7}, {1}, {3}};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(nbh.configs()[i].config, expected[i]);
}

// A credible-set neighbourhood as the credible sets build it: each record
// holds only its added SNP, logLik carries its log prior.
Neighborhood credNeighborhood(const std::vector<double>& logBF, const std::vector<double>& logPrior) {
  Neighborhood nbh;
  for (unsigned s = 0; s < logBF.size(); ++s) {
    ConfigStats r = record({s}, logBF[s], logBF[s] + logPrior[s]);
    r.logLik = logPrior[s];
    nbh.configs().push_back(r);
  }
  return nbh;
}

std::map<unsigned, CredMember> byIndex(const std::vector<CredMember>& members) {
  std::map<unsigned, CredMember> out;
  for (const auto& m : members) out[m.index] = m;
  return out;
}

TEST(NeighborhoodTest, CredSetAgainstDirectComputation) {
  // Per-SNP priors differ, so the members' prior weights differ too.
  const std::vector<double> logBF{1.0, 4.0, -kInf, 3.5, 0.2};
  const std::vector<double> logPrior{std::log(0.1), std::log(0.2), std::log(0.3), std::log(0.3), std::log(0.1)};
  const double logNorm = 0.7;
  Neighborhood nbh = credNeighborhood(logBF, logPrior);
  Eigen::VectorXd bf = Eigen::VectorXd::Constant(6, -99.0);
  std::vector<CredMember> members;
  ASSERT_FALSE(nbh.getCredSet(SnpSet{}, logNorm, 0.9, bf, &members));
  EXPECT_TRUE(nbh.sorted());

  // Independent reference: posterior weights exp(logBF + logPrior) summed directly.
  std::vector<double> weight(5);
  double total = 0.0;
  for (std::size_t s = 0; s < 5; ++s) total += weight[s] = std::exp(logBF[s] + logPrior[s]);
  // Ranking by weight: SNP 1 (0.2e^4 = 10.9), SNP 3 (0.3e^3.5 = 9.9), then 0 and 4.
  // 10.9 + 9.9 of 21.5 is 0.968 ≥ 0.9: two members.
  const auto got = byIndex(members);
  ASSERT_EQ(got.size(), 2u);
  const double priorSum = 0.2 + 0.3;
  for (unsigned s : {1u, 3u}) {
    ASSERT_EQ(got.count(s), 1u);
    // Sums of five terms and exp/log round trips: well within 1e-14.
    EXPECT_NEAR(got.at(s).prob, weight[s] / total, 1e-14);
    // The value adds the log of the member's prior weight within the set.
    EXPECT_NEAR(got.at(s).logValue, logBF[s] + std::log(std::exp(logPrior[s]) / priorSum) - logNorm, 1e-14);
  }
  // The set's log Bayes factor (log-sum-exp of the values) is the log of the
  // prior-weighted sum of the members' conditional Bayes factors.
  const double setLogBF = std::log(std::exp(got.at(1).logValue) + std::exp(got.at(3).logValue));
  EXPECT_NEAR(setLogBF, std::log((0.2 * std::exp(4.0) + 0.3 * std::exp(3.5)) / priorSum) - logNorm, 1e-14);
  for (unsigned s = 0; s < 5; ++s) EXPECT_EQ(bf[s], logBF[s] - logNorm) << s;  // -inf stays -inf
  EXPECT_EQ(bf[5], -99.0);                                                     // no record: untouched
}

TEST(NeighborhoodTest, CredSetEdgeCases) {
  const double logNorm = 0.0;
  {  // probability reached by the first configuration: one member
    Neighborhood nbh = credNeighborhood({10.0, 0.0, 0.0}, {0.0, 0.0, 0.0});
    Eigen::VectorXd bf = Eigen::VectorXd::Zero(3);
    std::vector<CredMember> members;
    ASSERT_FALSE(nbh.getCredSet(SnpSet{}, logNorm, 0.95, bf, &members));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].index, 0u);
    EXPECT_EQ(members[0].logValue, 10.0);  // a lone member has prior weight 1, ln 1 = 0
  }
  {  // one configuration: probability 1
    Neighborhood nbh = credNeighborhood({-3.0}, {std::log(0.5)});
    Eigen::VectorXd bf = Eigen::VectorXd::Zero(1);
    std::vector<CredMember> members;
    ASSERT_FALSE(nbh.getCredSet(SnpSet{}, logNorm, 0.95, bf, &members));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].prob, 1.0);
  }
  {  // every configuration rejected: failure, nothing written
    Neighborhood nbh = credNeighborhood({-kInf, -kInf}, {0.0, 0.0});
    Eigen::VectorXd bf = Eigen::VectorXd::Constant(2, 5.0);
    std::vector<CredMember> members;
    EXPECT_TRUE(nbh.getCredSet(SnpSet{}, logNorm, 0.95, bf, &members));
    EXPECT_TRUE(members.empty());
    EXPECT_EQ(bf, Eigen::VectorXd::Constant(2, 5.0));
  }
  {  // the whole neighbourhood falls short of the level: every record is a member
    Neighborhood nbh = credNeighborhood({0.0, 0.0}, {0.0, 0.0});
    Eigen::VectorXd bf = Eigen::VectorXd::Zero(2);
    std::vector<CredMember> members;
    ASSERT_FALSE(nbh.getCredSet(SnpSet{}, logNorm, 1.5, bf, &members));
    EXPECT_EQ(members.size(), 2u);
  }
}

TEST(NeighborhoodTest, CredSetMemberIsTheSNPOutsideTheRest) {
  // Records holding rest + {s}: the member is s, bf is indexed by the first SNP.
  Neighborhood nbh;
  nbh.configs().push_back(record({2, 5}, 3.0, 3.0));
  nbh.configs().push_back(record({0, 5}, 1.0, 1.0));
  for (auto& r : nbh.configs()) r.logLik = 0.0;
  Eigen::VectorXd bf = Eigen::VectorXd::Constant(6, -99.0);
  std::vector<CredMember> members;
  ASSERT_FALSE(nbh.getCredSet(SnpSet{5}, 1.0, 0.99, bf, &members));
  const auto got = byIndex(members);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.count(2), 1u);
  EXPECT_EQ(got.count(0), 1u);
  EXPECT_EQ(bf[2], 2.0);
  EXPECT_EQ(bf[0], 0.0);
  EXPECT_EQ(bf[5], -99.0);  // the rest's SNP keeps its value
}

TEST(NeighborhoodTest, CredSetIntoSnpRecordsMatchesTheMemberList) {
  const std::vector<double> logBF{1.0, 4.0, -kInf, 3.5, 0.2};
  const std::vector<double> logPrior{std::log(0.1), std::log(0.2), std::log(0.3), std::log(0.3), std::log(0.1)};
  Neighborhood listed = credNeighborhood(logBF, logPrior);
  Neighborhood recorded = credNeighborhood(logBF, logPrior);
  Eigen::VectorXd bfListed = Eigen::VectorXd::Zero(5);
  Eigen::VectorXd bfRecorded = Eigen::VectorXd::Zero(5);
  std::vector<CredMember> members;
  SNPs records;
  ASSERT_FALSE(listed.getCredSet(SnpSet{}, 0.3, 0.9, bfListed, &members));
  ASSERT_FALSE(recorded.getCredSet(SnpSet{}, 0.3, 0.9, bfRecorded, &records));
  EXPECT_EQ(bfListed, bfRecorded);
  ASSERT_EQ(records.size(), members.size());
  for (const CredMember& m : members) {
    const SNP& snp = records.snpMap().at(m.index);
    EXPECT_EQ(snp.index, m.index);
    EXPECT_EQ(snp.prob, m.prob);
    EXPECT_EQ(snp.logValue, m.logValue);
  }
  // A failed normalisation leaves the container empty.
  Neighborhood rejected = credNeighborhood({-kInf, -kInf}, {0.0, 0.0});
  SNPs none;
  EXPECT_TRUE(rejected.getCredSet(SnpSet{}, 0.0, 0.9, bfListed, &none));
  EXPECT_EQ(none.size(), 0u);
}

}  // namespace

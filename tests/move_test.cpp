#include "move.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "hashtable.h"
#include "data.h"
#include "fatal.h"
#include "support/search_region.h"
#include "team.h"

namespace {

using searchtest::Region;
using searchtest::RegionData;

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// Dense reference score of one configuration (log Bayes factor + log prior),
// minus infinity when it holds a pair above --corr-config.
double referenceLogPost(const Data& data, const SnpSet& s) {
  const std::vector<searchtest::Scored> one = searchtest::enumerate(data, s, 100, data.values().corrConfig);
  for (const searchtest::Scored& x : one)
    if (x.config == s) return x.logPost;
  return kNegInf;
}

// A neighbourhood as configuration -> log posterior (the draw sorts it).
std::map<SnpSet, double> asMap(const Neighborhood& nbh) {
  std::map<SnpSet, double> out;
  for (const ConfigStats& c : nbh.configs()) out[c.config] = c.logPost;
  return out;
}

// One step of a fresh Move from config on a team of `threads` threads.
struct Step {
  Move move{11};
  Hashtable store;
  std::vector<double> snpMass;

  Step(const Data& data, const SnpSet& config, const SnpSet& candidates, int threads) {
    store.setCapacity(100000);
    snpMass.assign(data.nSnps(), kNegInf);
    runTeam(threads, [&] { move(config, candidates, data, &store, &snpMass); });
  }
};

SnpSet with(SnpSet s, unsigned add) {
  s.insert(add);
  return s;
}
SnpSet without(SnpSet s, unsigned drop) {
  s.erase(drop);
  return s;
}

// Checks that nbh holds exactly the expected configurations, each scored as
// the dense reference scores it (minus infinity where it must be rejected).
void expectScored(const Data& data, const Neighborhood& nbh, const std::vector<SnpSet>& expected,
                  const char* what) {
  const std::map<SnpSet, double> got = asMap(nbh);
  ASSERT_EQ(nbh.size(), expected.size()) << what;
  for (const SnpSet& s : expected) {
    const auto it = got.find(s);
    ASSERT_NE(it, got.end()) << what;
    const double ref = referenceLogPost(data, s);
    if (std::isinf(ref)) {
      EXPECT_EQ(it->second, kNegInf) << what;
    } else {
      // Dense LLT reference against LU or Cholesky updates on matrices of at
      // most 6x6 (condition numbers below 10): ~1e-13 relative; 1e-9 absolute.
      EXPECT_NEAR(it->second, ref, 1e-9) << what;
    }
  }
}

// Every neighbourhood of config, as the step must form it.
void expectStep(const Data& data, const SnpSet& config, const SnpSet& candidates, int threads) {
  const Step step(data, config, candidates, threads);
  const unsigned K = data.nCausalSnps();
  SnpSet others;
  for (unsigned c : candidates)
    if (!config.count(c)) others.insert(c);
  std::vector<SnpSet> deleted, changed, added;
  for (unsigned s : config) {
    if (config.size() > 1) deleted.push_back(without(config, s));
    for (unsigned c : others) changed.push_back(with(without(config, s), c));
  }
  if (config.size() < K)
    for (unsigned c : others) added.push_back(with(config, c));
  expectScored(data, step.move.deleted(), config.size() > 1 ? deleted : std::vector<SnpSet>(),
               "deleted");
  expectScored(data, step.move.changed(), changed, "changed");
  expectScored(data, step.move.added(), config.size() < K ? added : std::vector<SnpSet>(), "added");

  // The offers, neighbourhood by neighbourhood in the step's order: an empty
  // store takes every finite neighbour, later ones only those at least as
  // good as its worst configuration at that moment.
  std::vector<const std::vector<SnpSet>*> order;
  if (config.size() > 1) order.push_back(&deleted);
  order.push_back(&changed);
  if (config.size() < K) order.push_back(&added);
  std::map<SnpSet, double> held;
  for (const std::vector<SnpSet>* list : order) {
    double worst = kNegInf;
    if (!held.empty()) {
      worst = held.begin()->second;
      for (const auto& h : held) worst = std::min(worst, h.second);
    }
    for (const SnpSet& s : *list) {
      const double ref = referenceLogPost(data, s);
      if (std::isfinite(ref) && ref >= worst) held.emplace(s, ref);
    }
  }
  EXPECT_EQ(step.store.count(), held.size());
  for (const ConfigStats& c : step.store.getTopConfigs()) EXPECT_TRUE(held.count(c.config));
  // One configuration is picked per neighbourhood.
  EXPECT_EQ(step.move.picked().size(), order.size());
}

Flag::Values stepValues(unsigned K) {
  Flag::Values v;
  v.nCausalSnps = K;
  return v;
}

Region sixSnps() {
  return Region{{2.5, -3.1, 0.8, 4.2, -1.7, 1.9}, 10000, searchtest::arLd(6, 0.4)};
}

TEST(MoveStepTeamTest, NeighbourhoodsMatchDirectEnumeration) {
  struct Case {
    const char* name;
    Region region;
    unsigned K;
    SnpSet config;
  };
  const std::vector<Case> cases = {
      {"one SNP: change to single SNPs, add pairs", sixSnps(), 3, {3}},
      {"two of three: delete, change, add", sixSnps(), 3, {1, 3}},
      {"K SNPs: no add", sixSnps(), 3, {0, 2, 5}},
      {"large effects, general way", Region{{2.5, -3.1, 0.8, 4.2, -1.7, 1.9}, 300,
                                             searchtest::arLd(6, 0.4)},
       4, {1, 3, 4}},
      {"five SNPs in the small form: Cholesky path with add",
       Region{{1.2, 4.5, -3.8, 0.3, 2.9, -1.1, 5.2, 0.7}, 10000, searchtest::arLd(8, 0.5)}, 6,
       {0, 2, 3, 5, 7}},
      {"five SNPs at K: Cholesky path without add",
       Region{{1.2, 4.5, -3.8, 0.3, 2.9, -1.1, 5.2, 0.7}, 10000, searchtest::arLd(8, 0.5)}, 5,
       {1, 2, 4, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegionData rd(c.region, stepValues(c.K));
    for (int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      expectStep(*rd.data, c.config, rd.data->usedSnps(), threads);
    }
  }
}

TEST(MoveStepTeamTest, TooCorrelatedCandidateIsNeverScoredWithItsTwin) {
  // SNP 4 is a noisy copy of SNP 1 (r = 0.97 > 0.95): with the current
  // configuration {1, 3}, {1,3,4} and {1,4} keep minus infinity while {3,4},
  // which replaces SNP 1, is scored.
  RegionData rd(Region{{2.5, -3.1, 0.8, 4.2, -1.7, 1.9}, 10000, searchtest::arLd(6, 0.4, 1, 4, 0.97)},
                stepValues(3));
  for (int threads : {1, 3}) {
    const Step step(*rd.data, {1, 3}, rd.data->usedSnps(), threads);
    EXPECT_EQ(asMap(step.move.added()).at({1, 3, 4}), kNegInf);
    EXPECT_EQ(asMap(step.move.changed()).at({1, 4}), kNegInf);
    EXPECT_TRUE(std::isfinite(asMap(step.move.changed()).at({3, 4})));
    for (const ConfigStats& c : step.store.getTopConfigs())
      EXPECT_FALSE(c.config.count(1) && c.config.count(4));
  }
}

TEST(MoveStepTeamTest, TopCorrelatedCandidatesFillEachChangeBlock) {
  // With --n_snps_top_corr 2 each change block scores the two candidates
  // whose z-scores, conditioned on the block's base, are largest in absolute
  // value; the rest of the block keeps the null configuration.
  FlagMap flags;
  searchtest::setFlag(&flags, "n_snps_top_corr", "2");
  Flag::Values values = stepValues(3);
  values.nSnpsTopCorr = 2;
  values.topCorr = true;
  RegionData rd(sixSnps(), values, flags);
  const Data& data = *rd.data;
  const SnpSet config{1, 3};
  const SnpSet others{0, 2, 4, 5};
  const Step step(data, config, data.usedSnps(), 2);

  std::vector<SnpSet> expected;
  for (unsigned s : config) {
    const SnpSet base = without(config, s);
    // v_c = (z_c - r_cBᵀ R_BB⁻¹ z_B) / √n with a one-SNP base b: z_c - r(c, b) z_b.
    const unsigned b = *base.begin();
    std::vector<std::pair<double, unsigned>> v;
    for (unsigned c : others) {
      const double zc = data.sumStatsData().stats(c).z;
      const double zb = data.sumStatsData().stats(b).z;
      v.push_back({-std::fabs(zc - data.corrData().getOneR(c, b) * zb), c});
    }
    std::sort(v.begin(), v.end());
    expected.push_back(with(base, v[0].second));
    expected.push_back(with(base, v[1].second));
  }
  std::map<SnpSet, double> got;
  std::size_t nulls = 0;
  for (const ConfigStats& c : step.move.changed().configs()) {
    if (c.config.empty()) {
      ++nulls;
      EXPECT_EQ(c.logPost, kNegInf);
    } else {
      got[c.config] = c.logPost;
    }
  }
  EXPECT_EQ(step.move.changed().size(), 8U);  // blocks keep the stride nAdd = 4
  EXPECT_EQ(nulls, 4U);
  ASSERT_EQ(got.size(), 4U);
  for (const SnpSet& s : expected) {
    ASSERT_TRUE(got.count(s));
    EXPECT_NEAR(got[s], referenceLogPost(data, s), 1e-9);  // as in expectScored
  }
}

TEST(MoveStepTeamDeathTest, LoneCandidateHasNoNeighbour) {
  RegionData rd(sixSnps(), stepValues(3));
  Step step(*rd.data, {2}, {2}, 2);
  EXPECT_EQ(step.move.changed().size(), 0U);
  EXPECT_EQ(step.move.added().size(), 0U);
  EXPECT_EQ(step.store.count(), 0U);
  EXPECT_EXIT(step.move.sampleConfig(*rd.data), testing::ExitedWithCode(kFatalExitStatus),
              searchtest::fatalRegex(
                  "Cannot continue shotgun stochastic search because of empty neighborhood! This "
                  "could happen if all causal configurations in the neighborhood include too "
                  "correlated pairs of SNPs."));
}

// The step marks on the team which records the store holds already and skips
// them until the store evicts: the store must end exactly as if every record
// had been offered to it in turn, here with a store that starts with some of
// the neighbours, fills up during the step and evicts.
TEST(MoveStepTeamTest, OffersEndAsIfEveryRecordWereOfferedInTurn) {
  RegionData rd(sixSnps(), stepValues(3));
  const Data& data = *rd.data;
  const SnpSet config{1, 3};
  const SnpSet candidates{0, 1, 2, 3, 4, 5};
  for (const unsigned capacity : {5u, 9u, 40u}) {
    SCOPED_TRACE(capacity);
    Hashtable store;
    store.setCapacity(capacity);
    store.setTrackSnpMass(true);
    for (const SnpSet& s : {SnpSet{0, 3}, SnpSet{1, 2}, SnpSet{3}, SnpSet{1, 3, 5}}) {
      ConfigStats record;
      record.config = s;
      record.logPost = referenceLogPost(data, s);
      store.insert(record);
    }
    Hashtable reference = store;
    std::vector<double> mass(data.nSnps(), kNegInf);
    std::vector<double> referenceMass = mass;
    Move move(3);
    runTeam(3, [&] { move(config, candidates, data, &store, &mass); });
    for (const Neighborhood* nbh : {&move.deleted(), &move.changed(), &move.added()}) {
      const std::size_t end = nbh->findThreshold(reference.frontLogPost());
      for (std::size_t i = 0; i < end; ++i) reference.insert(&nbh->ranked(i), &nbh->ranked(i) + 1, &referenceMass);
    }
    EXPECT_EQ(store.count(), reference.count());
    EXPECT_EQ(store.logMass(), reference.logMass());
    EXPECT_EQ(mass, referenceMass);
    const std::vector<ConfigStats> top = store.getTopConfigs();
    const std::vector<ConfigStats> expected = reference.getTopConfigs();
    ASSERT_EQ(top.size(), expected.size());
    for (std::size_t i = 0; i < top.size(); ++i) EXPECT_EQ(top[i].config, expected[i].config) << i;
  }
}

TEST(MoveStepTeamTest, NextConfigurationIsAPickedNeighbour) {
  RegionData rd(sixSnps(), stepValues(3));
  Step step(*rd.data, {1, 3}, rd.data->usedSnps(), 2);
  const SnpSet next = step.move.sampleConfig(*rd.data);
  bool found = false;
  for (const ConfigStats& c : step.move.picked().configs()) found = found || c.config == next;
  EXPECT_TRUE(found);
}

}  // namespace

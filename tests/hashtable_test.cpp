#include "hashtable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "support/records.h"

namespace {

using testsupport::kInf;
using testsupport::kNaN;
using testsupport::record;

std::set<SnpSet> heldSets(const Hashtable& store) {
  std::set<SnpSet> out;
  for (const auto& r : store.getTopConfigs()) out.insert(r.config);
  return out;
}

TEST(IntSetHasherTest, KnownValues) {
  // Values worked out with arbitrary-precision integers reduced mod 2^64.
  const IntSetHasher hash;
  EXPECT_EQ(hash(SnpSet{}), 0u);
  EXPECT_EQ(hash(SnpSet{0}), 0x9e3779b9u);
  EXPECT_EQ(hash(SnpSet{1, 2}), 0x28cd94bf13u);
  EXPECT_EQ(hash(SnpSet{3, 7, 4000000000u}), 0xa17e8a3c88eu);
}

TEST(HashtableTest, EmptyStore) {
  Hashtable store;
  EXPECT_EQ(store.capacity(), 50000u);
  EXPECT_EQ(store.count(), 0u);
  EXPECT_EQ(store.logMass(), -kInf);
  EXPECT_FALSE(store.trackSnpMass());
  EXPECT_TRUE(store.getTopConfigs().empty());
  EXPECT_EQ(store.frontLogPost(), -kInf);  // a defined threshold: every finite score qualifies
}

TEST(HashtableTest, EvictsTheWorstAndKeepsItsMass) {
  Hashtable store;
  store.setCapacity(2);
  store.insert({record({1}, -1.0), record({2}, -3.0), record({3}, -2.0)}, nullptr);
  EXPECT_EQ(heldSets(store), (std::set<SnpSet>{{1}, {3}}));
  EXPECT_EQ(store.count(), 3u);
  EXPECT_NEAR(store.logMass(), std::log(std::exp(-1.0) + std::exp(-3.0) + std::exp(-2.0)), 1e-15);  // a few ulps
  EXPECT_EQ(store.frontLogPost(), -2.0);

  // Equal to the worst kept one: refused.
  store.insert({record({4}, -2.0)}, nullptr);
  EXPECT_EQ(store.count(), 3u);
  // Held set offered again with a better score: nothing changes.
  store.insert({record({3}, 5.0)}, nullptr);
  EXPECT_EQ(store.count(), 3u);
  EXPECT_EQ(store.frontLogPost(), -2.0);
  // The evicted set comes back when it beats the worst: counted and added again.
  const double before = store.logMass();
  store.insert({record({2}, -1.5)}, nullptr);
  EXPECT_EQ(store.count(), 4u);
  EXPECT_EQ(heldSets(store), (std::set<SnpSet>{{1}, {2}}));
  EXPECT_NEAR(store.logMass(), std::log(std::exp(before) + std::exp(-1.5)), 1e-15);

  const auto top = store.getTopConfigs();
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].logPost, -1.0);
  EXPECT_EQ(top[1].logPost, -1.5);
}

TEST(HashtableTest, NonFiniteScoresAreIgnored) {
  Hashtable store;
  store.insert({record({1}, -kInf), record({2}, kNaN), record({3}, kInf)}, nullptr);
  store.insert(record({4}, kNaN));
  EXPECT_EQ(store.count(), 0u);
  EXPECT_EQ(store.logMass(), -kInf);
  EXPECT_EQ(store.size(), 0u);
}

TEST(HashtableTest, CapacityZeroKeepsNothing) {
  Hashtable store;
  store.setCapacity(0);
  store.insert({record({1}, 0.0)}, nullptr);
  EXPECT_EQ(store.count(), 0u);
  EXPECT_TRUE(store.empty());
}

TEST(HashtableTest, SingleRecordInsertIsSafeFromManyThreads) {
  Hashtable store;
  store.setCapacity(100);
#pragma omp parallel for num_threads(4)
  for (int i = 0; i < 400; ++i) store.insert(record({static_cast<unsigned>(i % 250)}, -static_cast<double>(i % 250)));
  EXPECT_EQ(store.size(), 100u);
  // Whatever the interleaving, the 100 best distinct sets {0} .. {99} end up held.
  std::set<SnpSet> expected;
  for (unsigned s = 0; s < 100; ++s) expected.insert(SnpSet{s});
  EXPECT_EQ(heldSets(store), expected);
}

// Reference model: an unordered list of held (score, set) pairs searched
// linearly, with the running mass summed as plain exponentials in long double.
struct ModelStore {
  std::size_t capacity;
  std::vector<std::pair<double, SnpSet>> held;
  unsigned count = 0;
  long double mass = 0;
  std::vector<long double> snpMass;

  bool holds(const SnpSet& s) const {
    return std::any_of(held.begin(), held.end(), [&s](const auto& h) { return h.second == s; });
  }
  void accept(double score, const SnpSet& s) {
    ++count;
    mass += std::exp(static_cast<long double>(score));
    for (unsigned snp : s) snpMass[snp] += std::exp(static_cast<long double>(score));
  }
  void offer(double score, const SnpSet& s) {
    if (!std::isfinite(score) || holds(s)) return;
    if (held.size() < capacity) {
      accept(score, s);
      held.emplace_back(score, s);
      return;
    }
    if (capacity == 0) return;
    auto worst = std::min_element(held.begin(), held.end());
    if (!(score > worst->first)) return;
    accept(score, s);
    *worst = {score, s};
  }
};

TEST(HashtableTest, MatchesAReferenceModelUnderRandomOffers) {
  const unsigned nSnps = 12;
  for (std::size_t capacity : {1u, 5u, 20u, 2000u}) {
    SCOPED_TRACE(capacity);
    std::mt19937 gen(static_cast<unsigned>(1000 + capacity));
    std::uniform_real_distribution<double> score(-30.0, 0.0);
    // A pool of sets of one to three SNPs, drawn with replacement: many duplicates.
    std::vector<SnpSet> pool;
    for (int i = 0; i < 80; ++i) {
      SnpSet s;
      const unsigned size = 1 + gen() % 3;
      while (s.size() < size) s.insert(gen() % nSnps);
      pool.push_back(s);
    }
    Hashtable store;
    store.setCapacity(static_cast<std::uint32_t>(capacity));
    store.setTrackSnpMass(true);
    std::vector<double> snpLogMass(nSnps, -kInf);
    ModelStore model{capacity, {}, 0, 0, std::vector<long double>(nSnps, 0)};

    for (int batch = 0; batch < 300; ++batch) {
      std::vector<ConfigStats> offers;
      for (int j = 0, n = static_cast<int>(gen() % 8); j < n; ++j) {
        const unsigned kind = gen() % 10;
        const double v = kind == 0 ? kNaN : kind == 1 ? -kInf : kind == 2 ? kInf : score(gen);
        offers.push_back(record(pool[gen() % pool.size()], v));
      }
      store.insert(offers, &snpLogMass);
      for (const auto& r : offers) model.offer(r.logPost, r.config);
    }

    std::set<SnpSet> modelSets;
    for (const auto& h : model.held) modelSets.insert(h.second);
    EXPECT_EQ(heldSets(store), modelSets);
    EXPECT_EQ(store.size(), model.held.size());
    EXPECT_EQ(store.count(), model.count);
    // Hundreds of log-sum updates, each exact to about one ulp of a value below 5.
    EXPECT_NEAR(store.logMass(), static_cast<double>(std::log(model.mass)), 1e-12);
    for (unsigned s = 0; s < nSnps; ++s) {
      if (model.snpMass[s] == 0) {
        EXPECT_EQ(snpLogMass[s], -kInf);
      } else {
        EXPECT_NEAR(snpLogMass[s], static_cast<double>(std::log(model.snpMass[s])), 1e-12);
      }
    }
    // The hand-out is the model's held list by decreasing score.
    auto sortedModel = model.held;
    std::sort(sortedModel.begin(), sortedModel.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const auto top = store.getTopConfigs();
    ASSERT_EQ(top.size(), sortedModel.size());
    for (std::size_t i = 0; i < top.size(); ++i) {
      EXPECT_EQ(top[i].logPost, sortedModel[i].first);
      EXPECT_EQ(top[i].config, sortedModel[i].second);
    }
    if (!sortedModel.empty()) {
      EXPECT_EQ(store.frontLogPost(), sortedModel.back().first);
    }
  }
}

TEST(HashtableTest, PerSnpMassOnlyWhenTracked) {
  Hashtable store;
  std::vector<double> snpLogMass(3, -kInf);
  store.insert({record({0, 2}, -1.0)}, &snpLogMass);
  EXPECT_EQ(snpLogMass, std::vector<double>(3, -kInf));
  store.setTrackSnpMass(true);
  store.insert({record({2}, -2.0), record({1, 7}, -3.0)}, &snpLogMass);  // index 7 lies outside: ignored
  EXPECT_EQ(snpLogMass[0], -kInf);
  EXPECT_EQ(snpLogMass[1], -3.0);
  EXPECT_EQ(snpLogMass[2], -2.0);
  EXPECT_EQ(store.count(), 3u);
}

TEST(HashtableTest, AccumProbUntilTable) {
  const Hashtable store;
  const ProbK probK{{2, 0.5}, {1, 0.25}, {3, 0.25}};
  EXPECT_EQ(store.accumProbUntil(0.75, probK), 1u);
  EXPECT_EQ(store.accumProbUntil(0.95, probK), 2u);
  EXPECT_EQ(store.accumProbUntil(0.5, probK), 0u);
  EXPECT_EQ(store.accumProbUntil(0.9, ProbK{{1, 0.6}, {2, 0.3}}), 2u);  // 0.6 + 0.3 < 0.9 in doubles
  EXPECT_EQ(store.accumProbUntil(0.5, ProbK{{1, kNaN}, {2, 0.9}}), 2u);
}

TEST(HashtableTest, TopConfigsK) {
  Hashtable store;
  store.insert({record({1, 2}, -4.0), record({3}, -1.0), record({2, 5}, -2.0), record({4}, -3.0),
                record({1, 2, 3}, -0.5)},
               nullptr);
  {  // level reached by the first k: one entry, the best two-SNP configuration
    const auto entries = store.getTopConfigsK(0.5, ProbK{{2, 0.7}, {1, 0.3}});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].config, (SnpSet{2, 5}));
    EXPECT_EQ(entries[0].prob, 0.7);
    EXPECT_EQ(entries[0].k, 2u);
  }
  {  // a k without any kept configuration keeps the null configuration
    const auto entries = store.getTopConfigsK(0.95, ProbK{{1, 0.6}, {4, 0.3}, {3, 0.1}});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].config, SnpSet{3});
    EXPECT_TRUE(entries[1].config.empty());
    EXPECT_EQ(entries[1].k, 4u);
    EXPECT_EQ(entries[2].config, (SnpSet{1, 2, 3}));
  }
  {  // never reaching the level (NaN probabilities): every entry, none beyond
    const auto entries = store.getTopConfigsK(0.95, ProbK{{2, kNaN}, {1, kNaN}});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].config, SnpSet{3});
  }
  EXPECT_TRUE(store.getTopConfigsK(0.95, ProbK{}).empty());
}

TEST(HashtableTest, AddLogProb) {
  Hashtable store;
  EXPECT_EQ(store.addLogProb(-2.0), -2.0);
  EXPECT_NEAR(store.addLogProb(-2.0), -2.0 + std::log(2.0), 1e-15);  // log1p of 1: one ulp
  EXPECT_EQ(store.count(), 0u);
}

}  // namespace

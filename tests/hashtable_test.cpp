#include "hashtable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "logmath.h"
#include "support/records.h"
#include "team.h"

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
  EXPECT_TRUE(store.contains({1}));
  EXPECT_FALSE(store.contains({2}));  // evicted
  EXPECT_FALSE(store.contains({1, 3}));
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
  EXPECT_TRUE(store.contains({2}));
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

TEST(HashtableTeamTest, SingleRecordInsertIsSafeFromManyThreads) {
  Hashtable store;
  store.setCapacity(100);
  runTeam(4, [&] {
    teamFor(400, 7, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t i = begin; i < end; ++i)
        store.insert(record({static_cast<unsigned>(i % 250)}, -static_cast<double>(i % 250)));
    });
  });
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
    // The batched look-up over the whole pool (several batches) agrees.
    std::vector<const SnpSet*> poolSets;
    for (const SnpSet& s : pool) poolSets.push_back(&s);
    std::vector<std::uint8_t> held(pool.size(), 2);
    store.containsEach(poolSets.data(), poolSets.size(), held.data());
    for (std::size_t i = 0; i < pool.size(); ++i) EXPECT_EQ(held[i], modelSets.count(pool[i]));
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

// Two-SNP sets {a, b} (a = 1, 2, ...) whose IntSetHasher values all equal the
// value of {0, partner} (partner near 5000): with h1 = a + C the hash is
// h1 ^ (b + C + (h1 << 6) + (h1 >> 2)), solved here for b.
std::vector<SnpSet> collidingPairs(unsigned n, unsigned partner = 5000) {
  const std::uint64_t c = 0x9e3779b9u;
  const std::uint64_t target = IntSetHasher()(SnpSet{0, partner});
  std::vector<SnpSet> sets;
  for (std::uint64_t a = 1; sets.size() < n; ++a) {
    const std::uint64_t h1 = a + c;
    const std::uint64_t b = (h1 ^ target) - (c + (h1 << 6) + (h1 >> 2));
    if (b > a && b <= 0xffffffffu) sets.push_back(SnpSet{static_cast<unsigned>(a), static_cast<unsigned>(b)});
  }
  return sets;
}

TEST(HashtableTest, HashCollisionsNeverMergeSets) {
  const std::vector<SnpSet> sets = collidingPairs(12);
  for (const SnpSet& s : sets) ASSERT_EQ(IntSetHasher()(s), IntSetHasher()(SnpSet{0, 5000}));
  Hashtable store;
  store.setCapacity(20);
  for (std::size_t i = 0; i < sets.size(); ++i) store.insert(record(sets[i], -static_cast<double>(i)));
  EXPECT_EQ(store.size(), sets.size());
  EXPECT_EQ(heldSets(store), std::set<SnpSet>(sets.begin(), sets.end()));
  // Each one offered again is a duplicate; the unheld set of the same hash is not.
  for (const SnpSet& s : sets) store.insert(record(s, 1.0));
  EXPECT_EQ(store.count(), sets.size());
  store.insert(record(SnpSet{0, 5000}, 1.0));
  EXPECT_EQ(store.count(), sets.size() + 1);
}

}  // namespace

// Reads the store's private set keys, to build sets whose keys collide.
struct HashtableKeyProbe {
  static std::pair<std::uint64_t, std::uint32_t> key(const SnpSet& set) {
    const auto k = Hashtable::keyOf(set);
    return {k.hash, k.check};
  }
};

namespace {

TEST(HashtableTest, SetsWithEqualKeysStayApart) {
  // Among 2^18 sets of one IntSetHasher value, some pairs share the 32-bit
  // check as well (about eight expected): only the set comparison tells them apart.
  const std::vector<SnpSet> family = collidingPairs(1u << 18, 0xffffffffu);
  std::vector<std::pair<std::uint32_t, std::size_t>> checks;
  for (std::size_t i = 0; i < family.size(); ++i) checks.emplace_back(HashtableKeyProbe::key(family[i]).second, i);
  std::sort(checks.begin(), checks.end());
  const auto twin = std::adjacent_find(checks.begin(), checks.end(),
                                       [](const auto& a, const auto& b) { return a.first == b.first; });
  ASSERT_NE(twin, checks.end());
  const SnpSet& x = family[twin->second];
  const SnpSet& y = family[(twin + 1)->second];
  ASSERT_NE(x, y);
  ASSERT_EQ(HashtableKeyProbe::key(x), HashtableKeyProbe::key(y));
  const SnpSet* both[] = {&x, &y};
  std::uint8_t held[2] = {2, 2};
  Hashtable store;
  store.containsEach(both, 2, held);
  EXPECT_EQ(held[0] + held[1], 0);
  store.insert(record(y, -2.0));
  // x's probe meets y's slot first (equal keys) and must look past it.
  store.containsEach(both, 2, held);
  EXPECT_EQ(held[0], 0);
  EXPECT_EQ(held[1], 1);
  store.insert(record(x, -1.0));
  store.insert(record(x, -3.0));
  EXPECT_EQ(store.count(), 2u);
  EXPECT_EQ(heldSets(store), (std::set<SnpSet>{x, y}));
  store.containsEach(both, 2, held);
  EXPECT_EQ(held[0] + held[1], 2);
}

// The store as first written: an array heap of whole records and a node set
// of the held SNP sets. The slot store must follow it exactly (same kept
// records, same heap order under ties, bit-identical masses).
struct ArrayHeapStore {
  std::uint32_t capacity;
  std::vector<ConfigStats> heap;
  std::set<SnpSet> keys;
  std::uint32_t count = 0;
  double logMass = -kInf;
  std::vector<double> snpLogMass;

  void offer(const ConfigStats& c) {
    const ConfigStatsCompQueue comp;
    if (!std::isfinite(c.logPost)) return;
    if (heap.size() < capacity) {
      if (!keys.insert(c.config).second) return;
      accept(c);
      heap.push_back(c);
      std::push_heap(heap.begin(), heap.end(), comp);
      return;
    }
    if (heap.empty() || !(c.logPost > heap.front().logPost)) return;
    if (!keys.insert(c.config).second) return;
    accept(c);
    keys.erase(heap.front().config);
    std::pop_heap(heap.begin(), heap.end(), comp);
    heap.back() = c;
    std::push_heap(heap.begin(), heap.end(), comp);
  }
  void accept(const ConfigStats& c) {
    ++count;
    logMass = logmath::logSumExp2(logMass, c.logPost);
    for (unsigned s : c.config) snpLogMass[s] = logmath::logSumExp2(snpLogMass[s], c.logPost);
  }
  // Best set of each size 1..3 (the first of equal ones in heap order).
  std::vector<SnpSet> bestBySize() const {
    std::vector<SnpSet> best(4);
    std::vector<double> score(4, -kInf);
    for (const ConfigStats& c : heap) {
      if (c.config.size() < 4 && c.logPost > score[c.config.size()]) {
        score[c.config.size()] = c.logPost;
        best[c.config.size()] = c.config;
      }
    }
    return {best[1], best[2], best[3]};
  }
};

void expectSameState(const Hashtable& store, const std::vector<double>& snpLogMass, const ArrayHeapStore& ref) {
  ASSERT_EQ(store.size(), ref.heap.size());
  EXPECT_EQ(store.count(), ref.count);
  EXPECT_EQ(store.logMass(), ref.logMass);  // the same additions in the same order
  EXPECT_EQ(snpLogMass, ref.snpLogMass);
  if (!ref.heap.empty()) {
    EXPECT_EQ(store.frontLogPost(), ref.heap.front().logPost);
  }
  // The hand-out is stable in heap order: equal scores show the heap's arrangement.
  auto expected = ref.heap;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const ConfigStats& a, const ConfigStats& b) { return a.logPost > b.logPost; });
  const auto top = store.getTopConfigs();
  for (std::size_t i = 0; i < top.size(); ++i) {
    ASSERT_EQ(top[i].config, expected[i].config) << "position " << i;
    ASSERT_EQ(top[i].logPost, expected[i].logPost) << "position " << i;
  }
  const auto entries = store.getTopConfigsK(1.0, ProbK{{1, 0.25}, {2, 0.25}, {3, 0.5}});
  ASSERT_EQ(entries.size(), 3u);
  const auto best = ref.bestBySize();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(entries[i].config, best[i]) << "size " << i + 1;
}

TEST(HashtableTest, FollowsTheArrayHeapStoreExactly) {
  // Small pools against small capacities: sets are evicted and offered again
  // all the time. Integer scores tie often. Each run shrinks the capacity
  // below the kept count (the store then stays over it, trading one for one),
  // then raises it past its first reservation. Families of sets of one hash
  // make long probe runs; over many runs (seeds) at capacity 8 some cross the
  // end of the index's table while entries are removed, and a lost entry shows
  // as a held set accepted again.
  struct Case {
    std::uint32_t capacity;
    bool tiedScores;
    unsigned seeds;
  };
  const Case cases[] = {{1, true, 1},  {3, true, 1},   {8, true, 24},  {16, true, 1},
                        {200, true, 1}, {8, false, 24}, {16, false, 1}};
  const unsigned nSnps = 6000;  // the colliding pairs stay below
  for (const Case& tc : cases) {
    for (unsigned seed = 0; seed < tc.seeds; ++seed) {
      SCOPED_TRACE(testing::Message() << "capacity " << tc.capacity << (tc.tiedScores ? ", tied" : "") << ", seed "
                                      << seed);
      std::mt19937 gen(7 + tc.capacity + 1000 * seed);
      std::vector<SnpSet> pool;
      for (int f = 0; f < 10; ++f) {
        const auto family = collidingPairs(3, 5000 + gen() % 900);
        pool.insert(pool.end(), family.begin(), family.end());
      }
      while (pool.size() < 60) {
        SnpSet s;
        for (unsigned size = 1 + gen() % 3; s.size() < size;) s.insert(gen() % 30);
        pool.push_back(s);
      }
      Hashtable store;
      store.setTrackSnpMass(true);
      std::vector<double> snpLogMass(nSnps, -kInf);
      ArrayHeapStore ref{0, {}, {}, 0, -kInf, std::vector<double>(nSnps, -kInf)};
      for (std::uint32_t capacity : {tc.capacity, tc.capacity / 3, 4 * tc.capacity + 5}) {
        store.setCapacity(capacity);
        ref.capacity = capacity;
        for (int batch = 0; batch < 600; ++batch) {
          std::vector<ConfigStats> offers;
          for (int j = 0, n = static_cast<int>(gen() % 8); j < n; ++j) {
            const unsigned kind = gen() % 20;
            const double v = kind == 0   ? kNaN
                             : kind == 1 ? kInf
                             : tc.tiedScores ? -static_cast<double>(gen() % 7)
                                             : -std::ldexp(static_cast<double>(gen() % 100000), -10);
            offers.push_back(record(pool[gen() % pool.size()], v));
          }
          store.insert(offers, &snpLogMass);
          for (const auto& r : offers) ref.offer(r);
          if (batch % 25 != 24) continue;
          ASSERT_NO_FATAL_FAILURE(expectSameState(store, snpLogMass, ref)) << "batch " << batch;
          // Every held set is still found: offered again above every score, all are refused.
          const std::uint32_t count = store.count();
          for (const auto& r : store.getTopConfigs()) store.insert(record(r.config, 1.0));
          ASSERT_EQ(store.count(), count) << "batch " << batch;
        }
      }
    }
  }
}

TEST(HashtableTeamTest, GrowsPastItsFirstReservation) {
  // More records than the store reserves on first use (2^16): the records
  // move to larger storage and the index grows, and both stay consistent.
  const unsigned n = 70000;
  Hashtable store;
  store.setCapacity(n);
  for (unsigned i = 0; i < n; ++i) store.insert(record(SnpSet{i}, -static_cast<double>(i)));
  for (unsigned i = 0; i < n; i += 7) store.insert(record(SnpSet{i}, 1.0));  // held: refused
  EXPECT_EQ(store.size(), n);
  EXPECT_EQ(store.count(), n);
  EXPECT_EQ(store.frontLogPost(), -static_cast<double>(n - 1));
  // Ten better ones evict the ten worst, which may then come back when better.
  for (unsigned i = n; i < n + 10; ++i) store.insert(record(SnpSet{i}, 1.0));
  EXPECT_EQ(store.frontLogPost(), -static_cast<double>(n - 11));
  store.insert(record(SnpSet{n - 1}, 2.0));
  store.insert(record(SnpSet{n + 3}, 2.0));  // held
  EXPECT_EQ(store.count(), n + 11);
  const auto top = store.getTopConfigs();
  ASSERT_EQ(top.size(), n);
  EXPECT_EQ(top[0].config, SnpSet{n - 1});
  EXPECT_EQ(top[11].config, SnpSet{0});
  EXPECT_EQ(top.back().config, SnpSet{n - 12});  // {n - 11} made room for {n - 1}
  // Copied on a team (tied scores included), the hand-out is the same.
  for (const int threads : {1, 3, 8}) {
    std::vector<ConfigStats> copied(2, record({1}, 0.0));  // replaced whole
    runTeam(threads, [&] { store.copyTopConfigsOnTeam(&copied); });
    ASSERT_EQ(copied.size(), top.size()) << threads;
    for (std::size_t i = 0; i < top.size(); ++i) {
      ASSERT_EQ(copied[i].config, top[i].config) << threads << " " << i;
      ASSERT_EQ(copied[i].logPost, top[i].logPost) << threads << " " << i;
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

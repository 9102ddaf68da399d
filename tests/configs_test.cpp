#include "configs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "support/records.h"

#include "fatal.h"
#include "team.h"

namespace {

using testsupport::kInf;
using testsupport::kNaN;
using testsupport::record;

Configs listOf(const std::vector<double>& logPosts) {
  Configs list;
  for (std::size_t i = 0; i < logPosts.size(); ++i) {
    list.configs().push_back(record({static_cast<unsigned>(i)}, logPosts[i]));
  }
  return list;
}

std::vector<double> logPostsOf(const Configs& list) {
  std::vector<double> out;
  for (const auto& r : list.configs()) out.push_back(r.logPost);
  return out;
}

// Equality that also matches NaN with NaN.
bool sameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(ConfigStatsTest, DefaultsCopiesAndMoves) {
  ConfigStats a;
  EXPECT_TRUE(a.config.empty());
  EXPECT_EQ(a.logBF, -kInf);
  EXPECT_EQ(a.logPost, -kInf);
  EXPECT_EQ(a.h2Mean, 0.0);
  EXPECT_EQ(a.h2Lower, 0.0);
  EXPECT_EQ(a.h2Upper, 0.0);

  a.config = {3, 1};
  a.postCov = Eigen::MatrixXd::Identity(2, 2);
  a.postMean = Eigen::VectorXd::Ones(2);
  ConfigStats b = a;
  b.config.insert(7);
  b.postCov(0, 1) = 5.0;
  b.postMean(0) = 9.0;
  EXPECT_EQ(a.config, (SnpSet{1, 3}));
  EXPECT_EQ(a.postCov(0, 1), 0.0);
  EXPECT_EQ(a.postMean(0), 1.0);

  ConfigStats c = std::move(b);
  EXPECT_EQ(c.config, (SnpSet{1, 3, 7}));
  EXPECT_TRUE(b.config.empty());  // NOLINT(bugprone-use-after-move): a moved-from record is empty
  EXPECT_EQ(b.postCov.size(), 0);
  EXPECT_EQ(b.postMean.size(), 0);
}

TEST(ConfigStatsTest, SetToStringJoinsNamesInIndexOrder) {
  const std::vector<std::string> names{"A", "B", "C", "D", "E", "F"};
  EXPECT_EQ(record({5, 2}, 0).setToString(names), "C,F");
  EXPECT_EQ(record({0}, 0).setToString(names), "A");
  EXPECT_EQ(record({}, 0).setToString(names), "");
}

TEST(ConfigStatsDeathTest, SetToStringIndexWithoutName) {
  const std::vector<std::string> names{"A", "B"};
  EXPECT_EXIT(record({1, 2}, 0).setToString(names), testing::ExitedWithCode(kFatalExitStatus),
              "^Error : SNP index '2' has no name!\n\n$");
}

TEST(RNGTest, UniformUsesTwoEngineOutputsLowFirst) {
  RNG rng(12345u);
  std::mt19937 reference(12345u);
  for (int i = 0; i < 1000; ++i) {
    const std::uint32_t a = reference();
    const std::uint32_t b = reference();
    const long double exact = (static_cast<long double>(a) + static_cast<long double>(b) * 4294967296.0L) /
                              18446744073709551616.0L;
    const double u = rng.uniform();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    // Rounding the 64-bit sum to a double is the only difference: half an ulp of u.
    ASSERT_NEAR(static_cast<long double>(u), exact, std::ldexp(1.0L, -53));
  }
  // Second reference: the library's own canonical draw on the same engine.
  RNG again(777u);
  std::mt19937 lib(777u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(again.uniform(), (std::generate_canonical<double, 64>(lib)));
}

TEST(ConfigsTest, SortPutsLargestFirstAndNaNLast) {
  Configs list = listOf({1.0, kNaN, -kInf, 3.0, kInf, kNaN, 3.0, -2.0});
  list.sort();
  EXPECT_TRUE(list.sorted());
  const std::vector<double> expected{kInf, 3.0, 3.0, 1.0, -2.0, -kInf, kNaN, kNaN};
  const auto got = logPostsOf(list);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(sameValue(got[i], expected[i])) << i;
  // Each record travelled with its score: SNP i was given score i of the input.
  EXPECT_EQ(list.configs()[0].config, SnpSet{4});
  EXPECT_EQ(list.configs()[3].config, SnpSet{0});
  EXPECT_EQ(list.configs()[5].config, SnpSet{2});
}

TEST(ConfigsTest, SortMatchesAStableReferenceSortOnRandomLists) {
  std::mt19937 gen(2024u);
  const std::vector<double> specials{kNaN, kInf, -kInf, 0.0, -0.0, -1.5, 1e-300, -1e300};
  std::uniform_real_distribution<double> wide(-1e4, 1e4);
  // Short lists and lists long enough for the radix passes, with many ties.
  for (int trial = 0; trial < 50; ++trial) {
    const std::size_t n = gen() % (trial % 2 == 0 ? 300 : 3000);
    std::vector<ConfigStats> input;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned kind = gen() % 4;
      const double v = kind == 0   ? specials[gen() % specials.size()]
                       : kind == 1 ? wide(gen)
                                   : static_cast<double>(gen() % 40) - 20.0;
      ConfigStats r = record({static_cast<unsigned>(i)}, v);
      r.postMean = Eigen::VectorXd::Constant(1, static_cast<double>(i));
      input.push_back(r);
    }
    std::vector<ConfigStats> expected = input;
    std::stable_sort(expected.begin(), expected.end(), [](const ConfigStats& a, const ConfigStats& b) {
      if (std::isnan(a.logPost) || std::isnan(b.logPost)) return !std::isnan(a.logPost) && std::isnan(b.logPost);
      return a.logPost > b.logPost;
    });
    sortByLogPost(&input);
    ASSERT_EQ(input.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(input[i].config, expected[i].config) << "trial " << trial << " position " << i;
      ASSERT_EQ(input[i].postMean(0), expected[i].postMean(0));
    }
  }
}

// rank() must leave every order-dependent operation exactly as sort() does,
// without moving a record.
TEST(ConfigsTest, RankGivesTheResultsOfSort) {
  std::mt19937 gen(77u);
  std::uniform_real_distribution<double> wide(-60.0, 10.0);
  for (int trial = 0; trial < 40; ++trial) {
    const std::size_t n = 1 + gen() % (trial % 2 == 0 ? 50 : 2000);
    std::vector<double> logPosts(n);
    for (double& v : logPosts) {
      const unsigned kind = gen() % 6;
      v = kind == 0 ? -kInf : kind == 1 ? static_cast<double>(gen() % 5) - 2.0 : kind == 2 ? -0.0 : wide(gen);
    }
    Configs sorted = listOf(logPosts);
    Configs ranked = listOf(logPosts);
    sorted.sort();
    ranked.rank();
    ASSERT_TRUE(ranked.isRanked());
    EXPECT_EQ(logPostsOf(ranked), logPosts);  // nothing moved
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(ranked.ranked(i).config, sorted.configs()[i].config) << "trial " << trial << " rank " << i;
    }
    EXPECT_EQ(ranked.getNormConst(), sorted.getNormConst());
    for (const double x : {-kInf, -30.0, 0.0, 5.0, kInf}) EXPECT_EQ(ranked.findThreshold(x), sorted.findThreshold(x));
    // ranksBefore(index, i): the record at list position index has rank < i.
    std::vector<std::size_t> rankOf(n);
    for (std::size_t i = 0; i < n; ++i) rankOf[ranked.rankedIndex(i)] = i;
    for (const std::size_t i : {std::size_t{0}, n / 3, n / 2, n - 1, n}) {
      for (std::size_t index = 0; index < n; ++index)
        ASSERT_EQ(ranked.ranksBefore(index, i), rankOf[index] < i) << "trial " << trial << " " << index << " " << i;
    }
    RNG a(trial), b(trial);
    for (int draw = 0; draw < 5; ++draw) {
      if (draw % 2 == 0) ranked.prepareDraw();  // the same draw, prepared apart
      EXPECT_EQ(ranked.sampleConfig(&a).config, sorted.sampleConfig(&b).config);
    }
    EXPECT_TRUE(ranked.isRanked());  // the draws use the ranking, they do not sort
  }
  // NaN ranks last; its normalising constant fails as after sort().
  Configs withNaN = listOf({1.0, kNaN, 2.0});
  withNaN.rank();
  EXPECT_EQ(withNaN.ranked(0).config, SnpSet{2});
  EXPECT_EQ(withNaN.ranked(2).config, SnpSet{1});
  EXPECT_TRUE(withNaN.ranksBefore(0, 2));
  EXPECT_FALSE(withNaN.ranksBefore(1, 2));
  EXPECT_TRUE(withNaN.ranksBefore(1, 3));
  Configs unranked = listOf({1.0, 2.0});
  EXPECT_TRUE(unranked.ranksBefore(0, 1));  // the list's own order
  EXPECT_FALSE(unranked.ranksBefore(1, 1));
  std::vector<double> probs;
  EXPECT_TRUE(withNaN.normalize(&probs));
  // A change of length forgets the ranking.
  withNaN.reshape(2);
  EXPECT_FALSE(withNaN.isRanked());
}

// The team's ranking and draw preparation must equal the one-thread ones bit
// for bit on any team size (the draws then pick the same records).
TEST(ConfigsTeamTest, RankingOnATeamEqualsRankAndPrepareDraw) {
  std::mt19937 gen(91u);
  std::uniform_real_distribution<double> wide(-80.0, 5.0);
  for (const int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    // Short steps give each list to one thread; from 16,384 records in all
    // the lists are ranked in shares.
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{3001},
                                std::size_t{9001}}) {
      std::vector<double> logPosts(n);
      for (double& v : logPosts) v = gen() % 7 == 0 ? -kInf : gen() % 5 == 0 ? -3.0 : wide(gen);
      Configs alone = listOf(logPosts);
      Configs onTeam = listOf(logPosts);
      Configs allRejected = listOf(std::vector<double>(n, -kInf));
      alone.rank();
      alone.prepareDraw();
      Configs* lists[] = {&onTeam, &allRejected};
      runTeam(threads, [&] { Configs::rankAndPrepareOnTeam(lists, 2); });
      ASSERT_TRUE(onTeam.isRanked());
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(onTeam.ranked(i).config, alone.ranked(i).config) << i;
      RNG a(5), b(5);
      EXPECT_EQ(onTeam.sampleConfig(&a).config, alone.sampleConfig(&b).config);
      EXPECT_EQ(a.uniform(), b.uniform());  // the same random numbers consumed
      EXPECT_TRUE(allRejected.sampleConfig(&a).config.empty());
    }
  }
}

// The ranking in parts (runs sorted by their owners, slices merged by the
// threads that take them, one or several per thread, weights in shares) must
// equal rank() and prepareDraw() bit for bit, whatever records each thread
// holds and in whatever order it scored them: uneven runs, empty ones, ties
// (runs of 3001 records on 8 threads are long enough for the radix sort).
TEST(ConfigsTeamTest, RankingFromRunsEqualsRankAndPrepareDraw) {
  std::mt19937 gen(17u);
  std::uniform_real_distribution<double> wide(-80.0, 5.0);
  for (const int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{3001}}) {
      std::vector<double> logPosts(n);
      for (double& v : logPosts) v = gen() % 7 == 0 ? -kInf : gen() % 5 == 0 ? -3.0 : wide(gen);
      std::vector<unsigned> owner(n);  // thread 0 holds none of a 5-record list
      for (unsigned& o : owner) o = n == 5 && threads > 1 ? 1 + gen() % (threads - 1) : gen() % threads;
      for (const bool rejected : {false, true})
      for (const bool scrambled : {false, true})
      for (const std::uint32_t slicesPerThread : {1u, 4u}) {
        Configs alone = listOf(rejected ? std::vector<double>(n, -kInf) : logPosts);
        Configs parts = alone;
        alone.rank();
        alone.prepareDraw();
        parts.prepareRankShares();
        std::vector<std::vector<RankKey>> runs(static_cast<std::size_t>(threads));
        std::vector<const std::vector<RankKey>*> runPtrs;
        for (const auto& run : runs) runPtrs.push_back(&run);
        runTeam(threads, [&] {
          const auto t = static_cast<unsigned>(threadNum());
          std::vector<RankKey> scratch;
          for (std::size_t i = 0; i < n; ++i)
            if (owner[i] % teamSize() == t) runs[t].push_back(parts.rankKey(i));
          if (scrambled) std::shuffle(runs[t].begin(), runs[t].end(), std::mt19937(t));
          Configs::sortRun(&runs[t], &scratch);
          teamBarrier();
          const std::uint32_t nSlices = slicesPerThread * teamSize();
          teamFor(nSlices, 1, [&](std::uint64_t slice, std::uint64_t) {
            parts.rankShare(runPtrs.data(), teamSize(), static_cast<std::uint32_t>(slice), nSlices, slice == 0);
          });
          const StaticRange range = staticRange(static_cast<std::uint32_t>(n));
          parts.drawWeights(range.begin, range.begin + range.count, t == 0);
        });
        ASSERT_TRUE(parts.isRanked());
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(parts.ranked(i).config, alone.ranked(i).config) << i;
        for (const double x : {-kInf, -30.0, 0.0}) EXPECT_EQ(parts.findThreshold(x), alone.findThreshold(x));
        RNG a(5), b(5);
        EXPECT_EQ(parts.sampleConfig(&a).config, alone.sampleConfig(&b).config);
        EXPECT_EQ(a.uniform(), b.uniform());  // the same random numbers consumed
      }
    }
  }
}

struct NormalizeCase {
  const char* name;
  std::vector<double> logPosts;
  bool failed;
  std::vector<double> probs;  // expected when not failed
};

TEST(ConfigsTest, NormalizeTable) {
  const double ln3 = std::log(3.0);
  const std::vector<NormalizeCase> cases{
      {"sorted", {ln3, 0.0}, false, {0.75, 0.25}},
      {"first is the pivot, not the largest", {0.0, ln3}, false, {0.25, 0.75}},
      {"trailing rejected record", {0.0, -kInf}, false, {1.0, 0.0}},
      {"large scores do not overflow", {1000.0, 999.0}, false, {1.0 / (1.0 + std::exp(-1.0)), 1.0 / (1.0 + std::exp(1.0))}},
      {"single record", {-745.0}, false, {1.0}},
      {"all minus infinity", {-kInf, -kInf}, true, {}},
      {"first minus infinity", {-kInf, 0.0}, true, {}},
      {"first NaN", {kNaN, 0.0}, true, {}},
      {"later NaN", {0.0, kNaN}, true, {}},
      {"first plus infinity", {kInf, 0.0}, true, {}},
      {"empty list", {}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Configs list = listOf(c.logPosts);
    std::vector<double> probs(c.logPosts.size(), -7.0);
    EXPECT_EQ(list.normalize(&probs), c.failed);
    if (c.failed) {
      EXPECT_TRUE(std::all_of(probs.begin(), probs.end(), [](double p) { return p == -7.0; }));
      continue;
    }
    // The constant c carries a rounding error of about one ulp of the largest
    // score (1.1e-13 near 1000), which exp passes on as a relative error;
    // below 1 in magnitude that is 2.2e-16. Allow four such ulps.
    double largest = 1.0;
    for (double v : c.logPosts) {
      if (std::isfinite(v)) largest = std::max(largest, std::fabs(v));
    }
    const double tolerance = 4.0 * (std::nextafter(largest, kInf) - largest);
    for (std::size_t i = 0; i < probs.size(); ++i) EXPECT_NEAR(probs[i], c.probs[i], tolerance);
  }
}

TEST(ConfigsDeathTest, NormalizeNaNProbabilityNamesTheConfiguration) {
  // Pivot 0 and a later +inf: the constant is +inf, the later probability NaN.
  Configs list;
  list.configs().push_back(record({1}, 0.0));
  list.configs().push_back(record({3, 7}, kInf));
  std::vector<double> probs(2);
  EXPECT_EXIT(list.normalize(&probs), testing::ExitedWithCode(kFatalExitStatus),
              "^\n\nError : Posterior probability of configuration with SNPs '3,7 \\(\\+1\\)' is NA!\n\n$");
  list.configs()[1].config.clear();
  EXPECT_EXIT(list.normalize(&probs), testing::ExitedWithCode(kFatalExitStatus),
              "^\n\nError : Posterior probability of configuration with SNPs '\\{\\} \\(\\+1\\)' is NA!\n\n$");
}

TEST(ConfigsTest, NormalizeMemberOverLeadingRecords) {
  Configs list = listOf({0.0, 0.0, 0.0});
  list.configs()[0].logLik = std::log(1.0);
  list.configs()[1].logLik = std::log(3.0);
  list.configs()[2].logLik = std::log(100.0);
  std::vector<double> out(3, -7.0);
  list.normalize(2, &ConfigStats::logLik, &out);
  EXPECT_NEAR(out[0], 0.25, 1e-15);  // exp/log round trip: a few ulps
  EXPECT_NEAR(out[1], 0.75, 1e-15);
  EXPECT_EQ(out[2], -7.0);
  EXPECT_NEAR(list.getNormConst(2, &ConfigStats::logLik), std::log(4.0), 1e-15);
  EXPECT_NEAR(listOf({std::log(1.0), std::log(3.0)}).getNormConst(), std::log(4.0), 1e-15);
  EXPECT_EQ(Configs().getNormConst(), -kInf);
}

struct ThresholdCase {
  std::vector<double> logPosts;
  double x;
  std::size_t position;
};

TEST(ConfigsTest, FindThresholdTable) {
  const std::vector<ThresholdCase> cases{
      {{5, 3, 1, -kInf, -kInf}, 2.0, 2},
      {{5, 3, 1, -kInf, -kInf}, -kInf, 5},
      // The halving lands on a trailing -inf and moves past the finite 1, 1.
      {{5, 1, 1, -kInf, -kInf, -kInf, -kInf}, 2.0, 7},
      {{5, 3, 1}, 3.0, 2},  // equal to the threshold counts as reaching it
      {{5, 3, 1}, 0.0, 3},
      {{5, 3, 1}, 6.0, 0},
      {{5, 3, 1}, kInf, 0},
      {{5, 3, 1}, kNaN, 3},  // x > v is false for NaN: everything reaches it
      {{}, 0.0, 0},
      {{kNaN, kNaN}, 0.0, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listOf(c.logPosts).findThreshold(c.x), c.position) << "x = " << c.x << ", n = " << c.logPosts.size();
  }
}

TEST(ConfigsTest, FindThresholdIsThePartitionPointOnFiniteSortedLists) {
  std::mt19937 gen(7u);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<double> v(gen() % 40);
    for (double& x : v) x = static_cast<double>(gen() % 20);
    std::sort(v.begin(), v.end(), std::greater<double>());
    const double x = static_cast<double>(gen() % 22) - 1.0;
    const auto expected = std::partition_point(v.begin(), v.end(), [x](double y) { return y >= x; }) - v.begin();
    ASSERT_EQ(listOf(v).findThreshold(x), static_cast<std::size_t>(expected));
  }
}

TEST(ConfigsTest, SampleConfigWithoutFiniteScoreReturnsADefaultRecordAndKeepsOrder) {
  RNG rng(1u);
  Configs empty;
  const ConfigStats none = empty.sampleConfig(&rng);
  EXPECT_TRUE(none.config.empty());
  EXPECT_EQ(none.logBF, -kInf);
  EXPECT_EQ(none.logPost, -kInf);

  Configs rejected = listOf({-kInf, kInf, -kInf});
  const ConfigStats drawn = rejected.sampleConfig(&rng);
  EXPECT_TRUE(drawn.config.empty());
  EXPECT_EQ(drawn.logPost, -kInf);
  EXPECT_FALSE(rejected.sorted());
  EXPECT_EQ(rejected.configs()[1].logPost, kInf);  // not reordered

  // A NaN score leaves no defined draw: the list is sorted, the result empty.
  Configs withNaN = listOf({kNaN, 0.0});
  EXPECT_TRUE(withNaN.sampleConfig(&rng).config.empty());
  EXPECT_EQ(withNaN.configs()[0].logPost, 0.0);
}

TEST(ConfigsTest, SampleConfigOfOneRecordDrawsNoRandomNumber) {
  RNG rng(5u);
  std::mt19937 untouched(5u);
  Configs list = listOf({-3.0});
  const ConfigStats drawn = list.sampleConfig(&rng);
  EXPECT_EQ(drawn.config, SnpSet{0});
  EXPECT_EQ(drawn.logPost, -3.0);
  EXPECT_EQ(rng.engine(), untouched);
}

TEST(ConfigsTest, SampleConfigDrawMatchesAReferenceDraw) {
  // The reference repeats the draw on a clone of the engine: u from
  // two outputs, then the first record whose cumulative probability reaches u.
  const std::vector<double> logPosts{std::log(3.0), -kInf, std::log(1.0), -1.0, 2.0};
  RNG rng(31u);
  std::mt19937 clone(31u);
  Configs list = listOf(logPosts);
  std::vector<double> sorted = logPosts;
  std::sort(sorted.begin(), sorted.end(), std::greater<double>());
  long double total = 0;
  for (double v : sorted) total += std::exp(static_cast<long double>(v));
  for (int draw = 0; draw < 2000; ++draw) {
    const ConfigStats got = list.sampleConfig(&rng);
    const double u = std::generate_canonical<double, 64>(clone);
    std::size_t k = 0;
    long double cumulative = std::exp(static_cast<long double>(sorted[0])) / total;
    while (cumulative < u && k + 1 < sorted.size()) cumulative += std::exp(static_cast<long double>(sorted[++k])) / total;
    ASSERT_EQ(got.logPost, sorted[k]) << "draw " << draw << " u = " << u;
  }
  EXPECT_EQ(logPostsOf(list), sorted);
}

TEST(ConfigsTest, SampleConfigFrequenciesFollowTheNormalisedProbabilities) {
  // ln 3, -inf, ln 1 sort to ln 3, ln 1, -inf: probabilities 3/4, 1/4, 0.
  // Together with four more records the chi-square statistic of the counts
  // over 200000 seeded draws is compared with the 0.999 quantile of the
  // chi-square distribution with 5 degrees of freedom (20.515).
  const std::vector<double> logPosts{std::log(3.0), -kInf, std::log(1.0), 0.5, -2.0, 1.2, -0.7};
  RNG rng(20240601u);
  Configs list = listOf(logPosts);
  std::vector<double> sortedScores = logPosts;
  std::sort(sortedScores.begin(), sortedScores.end(), std::greater<double>());
  double total = 0.0;
  for (double v : sortedScores) total += std::exp(v);

  const int draws = 200000;
  std::vector<int> counts(logPosts.size(), 0);
  for (int i = 0; i < draws; ++i) {
    const ConfigStats drawn = list.sampleConfig(&rng);
    counts[*drawn.config.begin()] += 1;  // SNP i was given input score i
  }
  EXPECT_EQ(counts[1], 0);  // the rejected record is never drawn
  double chiSquare = 0.0;
  for (std::size_t i = 0; i < logPosts.size(); ++i) {
    if (i == 1) continue;
    const double expected = draws * std::exp(logPosts[i]) / total;
    chiSquare += (counts[i] - expected) * (counts[i] - expected) / expected;
  }
  EXPECT_LT(chiSquare, 20.515);
  // The first pair alone: 3/4 of their joint mass goes to ln 3.
  const double share = static_cast<double>(counts[0]) / (counts[0] + counts[2]);
  EXPECT_NEAR(share, 0.75, 0.01);  // about 6 standard errors at these counts
}

TEST(ConfigsTest, DrawNeverReachesAWeightlessTailThroughRounding) {
  // These quotients sum to 1 - 2^-52 in doubles: a u just below 1 falls in
  // the gap and must still go to the last record of positive weight.
  const std::vector<double> weights{0.7, 0.01, 0.37, 0.37, 0.1, 0.0, 0.0};
  const double uMax = std::nextafter(1.0, 0.0);
  EXPECT_EQ(Configs::drawIndex(weights, uMax), 4u);
  EXPECT_EQ(Configs::drawIndex(weights, 0.0), 0u);
  EXPECT_EQ(Configs::drawIndex({0.25, 0.75}, 0.25), 0u);  // first running sum not below u
  EXPECT_EQ(Configs::drawIndex({0.25, 0.75}, std::nextafter(0.25, 1.0)), 1u);
}

TEST(ConfigsTest, ChangeSNPsFillsTheBlockOnly) {
  Configs list = listOf({1, 2, 3, 4, 5});
  list.changeSNPs(SnpSet{1, 4}, SnpSet{2, 4, 9}, 1);
  EXPECT_EQ(list.configs()[0].config, SnpSet{0});
  EXPECT_EQ(list.configs()[1].config, (SnpSet{1, 2, 4}));
  EXPECT_EQ(list.configs()[2].config, (SnpSet{1, 4}));  // an index already present is kept once
  EXPECT_EQ(list.configs()[3].config, (SnpSet{1, 4, 9}));
  EXPECT_EQ(list.configs()[4].config, SnpSet{4});
  EXPECT_EQ(logPostsOf(list), (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST(ConfigsTest, ReshapeAndSetRecordFormRecordsInPlace) {
  Configs list = listOf({1, 2, 3});
  list.sort();
  list.configs()[1].logBF = 2.0;
  list.reshape(4);
  EXPECT_FALSE(list.sorted());
  ASSERT_EQ(list.size(), 4u);
  list.setRecord(1, SnpSet{3, 7}, 5);
  list.setRecord(3, SnpSet{}, 2);
  const ConfigStats& r = list.configs()[1];
  EXPECT_EQ(r.config, (SnpSet{3, 5, 7}));
  EXPECT_EQ(r.logBF, -kInf);
  EXPECT_EQ(r.logPost, -kInf);
  EXPECT_EQ(list.configs()[3].config, SnpSet{2});
}

TEST(ConfigsDeathTest, ChangeSNPsBeyondTheList) {
  Configs list = listOf({1, 2, 3});
  EXPECT_EXIT(list.changeSNPs(SnpSet{1}, SnpSet{5, 6}, 2), testing::ExitedWithCode(kFatalExitStatus),
              "^Error : Cannot get 4 causal configuration from neighborhood because it includes 3 causal "
              "configurations!\n\n$");
}

}  // namespace

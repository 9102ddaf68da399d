// The program's own teams: every thread of a team runs the job once, the
// barrier, the singles, the shared loops and the ordered turns keep their
// promises over many rounds, a team inside a team runs alone, and the
// program gives the same tables on a team as on one thread.

#include "team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/cli_harness.h"

namespace {

TEST(RunTeamTest, OutsideATeamTheCallerIsATeamOfOne) {
  EXPECT_EQ(threadNum(), 0u);
  EXPECT_EQ(teamSize(), 1u);
  teamBarrier();  // returns at once
  EXPECT_TRUE(teamSingle());
  EXPECT_TRUE(teamSingle());
  std::vector<std::uint64_t> pieces;
  teamFor(10, 4, [&](std::uint64_t begin, std::uint64_t end) {
    pieces.push_back(begin);
    pieces.push_back(end);
  });
  EXPECT_EQ(pieces, (std::vector<std::uint64_t>{0, 4, 4, 8, 8, 10}));
}

TEST(RunTeamTest, EveryThreadRunsTheJobOnceWithItsOwnNumber) {
  for (const std::uint32_t n : {1u, 2u, 3u, 8u, 5u, 2u}) {
    std::mutex mutex;
    std::multiset<std::uint32_t> seen;
    std::set<std::uint32_t> sizes;
    runTeam(n, [&] {
      const std::lock_guard<std::mutex> lock(mutex);
      seen.insert(threadNum());
      sizes.insert(teamSize());
    });
    std::multiset<std::uint32_t> expected;
    for (std::uint32_t t = 0; t < n; ++t) expected.insert(t);
    EXPECT_EQ(seen, expected) << n;
    EXPECT_EQ(sizes, std::set<std::uint32_t>{n}) << n;
    EXPECT_EQ(teamSize(), 1u);  // the caller is alone again
  }
}

// Each round every thread writes its slot, then, past the barrier, reads the
// others' slots of that round: a thread that left a barrier early would read
// the previous round's value.
TEST(RunTeamTest, BarrierSeparatesRounds) {
  constexpr std::uint32_t kThreads = 4;
  constexpr std::uint32_t kRounds = 2000;
  std::vector<std::atomic<std::uint32_t>> slots(kThreads);
  std::atomic<std::uint32_t> mismatches{0};
  runTeam(kThreads, [&] {
    for (std::uint32_t round = 1; round <= kRounds; ++round) {
      slots[threadNum()].store(round, std::memory_order_relaxed);
      teamBarrier();
      for (std::uint32_t t = 0; t < kThreads; ++t) {
        if (slots[t].load(std::memory_order_relaxed) != round) mismatches.fetch_add(1);
      }
      teamBarrier();
    }
  });
  EXPECT_EQ(mismatches.load(), 0u);
}

TEST(RunTeamTest, EachSingleHasExactlyOneWinner) {
  constexpr std::uint32_t kSingles = 3000;
  std::vector<std::atomic<std::uint32_t>> winners(kSingles);
  std::uint64_t sharedValue = 0;
  std::atomic<std::uint32_t> stale{0};
  runTeam(3, [&] {
    for (std::uint32_t s = 0; s < kSingles; ++s) {
      if (teamSingle()) winners[s].fetch_add(1);
      // The waiting form: every thread sees what the winner wrote.
      teamSingleWait([&] { sharedValue = s; });
      if (sharedValue != s) stale.fetch_add(1);
      teamBarrier();
    }
  });
  for (std::uint32_t s = 0; s < kSingles; ++s) ASSERT_EQ(winners[s].load(), 1u) << s;
  EXPECT_EQ(stale.load(), 0u);
}

// Loops of every length one after the other (their counters alternate):
// each item is taken exactly once in each loop.
TEST(RunTeamTest, SharedLoopsCoverEveryItemOnce) {
  constexpr std::uint64_t kLongest = 200;
  std::vector<std::atomic<std::uint32_t>> taken(kLongest);
  std::atomic<std::uint32_t> wrong{0};
  runTeam(4, [&] {
    for (std::uint64_t n = 0; n < kLongest; ++n) {
      for (const std::uint64_t chunk : {1u, 3u, 64u}) {
        teamFor(n, chunk, [&](std::uint64_t begin, std::uint64_t end) {
          if (end - begin > chunk || end > n) wrong.fetch_add(1);
          for (std::uint64_t i = begin; i < end; ++i) taken[i].fetch_add(1);
        });
        // teamFor ended with a barrier: the counts are complete.
        for (std::uint64_t i = 0; i < kLongest; ++i) {
          if (taken[i].load() != (i < n ? 1u : 0u)) wrong.fetch_add(1);
        }
        teamBarrier();
        if (threadNum() == 0) {
          for (auto& t : taken) t.store(0);
        }
        teamBarrier();
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0u);
}

TEST(RunTeamTest, TurnstileKeepsTheOrderOfTheTurns) {
  constexpr std::uint64_t kTurns = 500;
  Turnstile turns;
  std::vector<std::uint64_t> order;
  runTeam(4, [&] {
    teamFor(kTurns, 1, [&](std::uint64_t b, std::uint64_t) {
      turns.await(static_cast<std::uint32_t>(b));
      order.push_back(b);
      turns.pass();
    });
  });
  ASSERT_EQ(order.size(), kTurns);
  for (std::uint64_t b = 0; b < kTurns; ++b) ASSERT_EQ(order[b], b);
}

TEST(RunTeamTest, ATeamInsideATeamRunsAlone) {
  std::atomic<std::uint32_t> inner{0};
  std::atomic<std::uint32_t> innerSizes{0};
  runTeam(3, [&] {
    const std::uint32_t outer = threadNum();
    runTeam(4, [&] {
      inner.fetch_add(1);
      innerSizes.fetch_add(teamSize());
    });
    // Back in the outer team, with its number and its barrier.
    EXPECT_EQ(threadNum(), outer);
    EXPECT_EQ(teamSize(), 3u);
    teamBarrier();
  });
  EXPECT_EQ(inner.load(), 3u);
  EXPECT_EQ(innerSizes.load(), 3u);
}

TEST(StaticRange, SplitsItemsOverTheTeam) {
  struct Case {
    std::uint32_t n, threads;
    std::vector<StaticRange> expected;
  };
  const std::vector<Case> cases = {
      {10, 4, {{0, 3}, {3, 3}, {6, 2}, {8, 2}}},
      {3, 5, {{0, 1}, {1, 1}, {2, 1}, {3, 0}, {3, 0}}},
      {0, 2, {{0, 0}, {0, 0}}},
      {7, 1, {{0, 7}}},
  };
  for (const Case& c : cases) {
    for (std::uint32_t t = 0; t < c.threads; ++t) {
      const StaticRange r = staticRange(c.n, t, c.threads);
      EXPECT_EQ(r.begin, c.expected[t].begin) << c.n << " items, thread " << t;
      EXPECT_EQ(r.count, c.expected[t].count) << c.n << " items, thread " << t;
    }
  }
}

// A team of several threads (the search's team sized to the processors
// left free, the statistics on the whole team) ends where one thread does: on this
// small region the search visits every configuration, so every table that
// does not hold sampled heritabilities is the golden file, byte for byte.
TEST(TeamTest, SeveralThreadsGiveTheGoldenTables) {
  const std::filesystem::path caseDir = cli::caseDir("sss_bcor");
  const cli::Outcome expected = cli::expectedOutcome(caseDir);
  for (const char* threads : {"2", "8"}) {
    std::vector<std::string> args = cli::caseArgs("sss_bcor");
    args.insert(args.end(), {"--n-threads", threads});
    const cli::Outcome actual = cli::runArgs(caseDir / "in", args, KESTREL_BINARY);
    EXPECT_EQ(actual.status, 0) << threads << " threads: " << actual.err;
    for (const char* file : {"r.snp", "r.cred1", "r.cred2", "r.bf1", "r.bf2"})
      EXPECT_EQ(actual.files.at(file), expected.files.at(file)) << file << ", " << threads << " threads";
  }
}

}  // namespace

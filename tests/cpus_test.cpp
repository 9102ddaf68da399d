/*
 * Tests the code that sizes a thread team from the CPUs the process may use. Text parsers turn
 * cgroup quota files, mountinfo and /proc/stat into numbers. loadBetween turns two readings into a
 * MaskLoad, whose otherCpus feeds sizeTeam along with the request, mask and quota. capThreads and
 * threadCapLine pick and report the hard cap. Most tests pass texts or a fake file reader, so they
 * do not depend on the host. The settings-column test needs the flag parser and the test data
 * directory, and the last test runs the real readers on this machine.
 */
#include "cpus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "flag.h"

namespace {

using Clock = std::chrono::steady_clock;
using Quota = std::optional<double>;
// Expected quotas are compared as optionals, so a missing quota differs from any number, including
// zero.
constexpr Quota kNoQuota = std::nullopt;

// The sizing from the measured counters, as the driver does it: the load
// reading gives the other work, none when unknown.
TEST(CpusTest, TeamSizingTable) {
  // An empty optional in the maskBusy column skips the MaskLoad, so sizeTeam gets no other-work
  // figure and falls back to its cap.
  const std::optional<double> unknown;
  // Each row is the request, the CPUs in the mask, the quota, the mask's busy CPUs and this
  // process's own share, the previous team size and the expected team. For example, 8 busy with
  // own 4 leaves 4 others, so 8 - 4 = 4 CPUs are free and the team stays at 4.
  const struct {
    const char* what;
    unsigned requested;
    unsigned mask;
    Quota quota;
    std::optional<double> maskBusy;  // CPUs' worth, this process included; none = unknown
    // Subtracted from maskBusy to leave the other work. In the "counted a little high" row 6.9 -
    // 7.2 is clamped to zero, so all 8 CPUs count as free.
    double own;
    // Shrinking moves half way from here toward the target, while growing is immediate, so a
    // previous of 0 never holds a team back. From 8 toward 1, 4.5 rounds toward the target to 4.
    unsigned previous;
    unsigned team;
  } cases[] = {
      {"load only outside the mask", 4, 4, kNoQuota, 0.0, 0.0, 0, 4},
      {"quiet machine", 8, 8, kNoQuota, 0.1, 0.0, 0, 8},
      {"quota 2 of 8", 8, 8, 2.0, 0.0, 0.0, 0, 2},
      {"quota 1.5 rounds up", 8, 8, 1.5, 0.0, 0.0, 0, 2},
      {"quota 0.2 still one thread", 8, 8, 0.2, 0.0, 0.0, 0, 1},
      {"quota above the mask", 8, 4, 6.0, 0.0, 0.0, 0, 4},
      {"seven own spinning threads", 8, 8, kNoQuota, 7.0, 7.0, 8, 8},
      {"own threads counted a little high", 8, 8, kNoQuota, 6.9, 7.2, 8, 8},
      {"4 busy loops, own team idle", 8, 8, kNoQuota, 4.0, 0.0, 0, 4},
      {"4 busy loops beside own 4", 8, 8, kNoQuota, 8.0, 4.0, 4, 4},
      {"3.6 busy rounds to 4 free", 8, 8, kNoQuota, 3.6, 0.0, 0, 4},
      {"all 8 busy with others", 8, 8, kNoQuota, 8.0, 0.0, 0, 1},
      {"others above the mask (noise)", 8, 8, kNoQuota, 9.5, 0.0, 0, 1},
      {"free CPUs beyond the request", 2, 8, kNoQuota, 3.0, 0.0, 0, 2},
      {"free CPUs beyond the quota", 8, 8, 3.0, 1.0, 0.0, 0, 3},
      {"unknown load: the cap", 8, 8, kNoQuota, unknown, 0.0, 3, 8},
      {"unknown load: the quota cap", 8, 8, 2.0, unknown, 0.0, 8, 2},
      {"requested 1, quiet", 1, 8, kNoQuota, 0.0, 0.0, 0, 1},
      {"requested 1, all busy", 1, 8, kNoQuota, 8.0, 0.0, 1, 1},
      {"requested 1, unknown", 1, 8, 0.5, unknown, 0.0, 1, 1},
      // Damping: shrink half way (rounded toward the target), grow at once.
      {"shrink 8 -> 4 goes to 6", 8, 8, kNoQuota, 4.0, 0.0, 8, 6},
      {"shrink 6 -> 4 goes to 5", 8, 8, kNoQuota, 4.0, 0.0, 6, 5},
      {"shrink 5 -> 4 reaches 4", 8, 8, kNoQuota, 4.0, 0.0, 5, 4},
      {"shrink 8 -> 1 goes to 4", 8, 8, kNoQuota, 8.0, 0.0, 8, 4},
      {"shrink 2 -> 1 reaches 1", 8, 8, kNoQuota, 8.0, 0.0, 2, 1},
      {"grow 2 -> 8 at once", 8, 8, kNoQuota, 0.0, 0.0, 2, 8},
      {"steady at 4", 8, 8, kNoQuota, 8.0, 4.0, 4, 4},
      {"previous above a new cap", 8, 8, 2.0, 0.0, 0.0, 8, 2},
  };
  for (const auto& c : cases) {
    std::optional<double> other;
    // A one-second MaskLoad is built only to get otherCpus, which is busy minus own and never
    // below zero. With 3.6 busy, 8 - 3.6 = 4.4 free gives 4 threads, and 9.5 busy still gives at
    // least 1.
    if (c.maskBusy) other = MaskLoad{1.0, *c.maskBusy, c.own}.otherCpus();
    // The cap is the least of the request, the mask and the quota rounded up: 1.5 gives 2, and 0.2
    // gives 1.
    EXPECT_EQ(sizeTeam({c.requested, c.mask, c.quota, other, c.previous}), c.team) << c.what;
  }
}

// Two processes asking 8 threads each on the same 8 CPUs, both busy all the
// time, adapting in turns: each sees the other's share of the CPUs as its
// other work. They must settle, with the CPUs neither idle nor much
// oversubscribed, and not swing.
TEST(CpusTest, TwoAdaptiveTeamsSettle) {
  // Both start at the full request: 16 threads on 8 CPUs.
  unsigned team[2] = {8, 8};
  std::vector<unsigned> history;
  for (int round = 0; round < 20; ++round) {
    // Team 0 adapts on even rounds and team 1 on odd ones.
    const int i = round % 2;
    const double threads = team[0] + team[1];
    // While more threads than CPUs run, the CPUs are split in proportion to the thread counts;
    // otherwise each thread has a whole CPU. At 8 and 8 the other team's share is 8 * 8 / 16 = 4,
    // so 4 are free and the damped step from 8 lands on 6.
    const double othersShare = 8.0 * team[1 - i] / std::max(threads, 8.0);
    team[i] = sizeTeam({8, 8, kNoQuota, othersShare, team[i]});
    history.push_back(team[0] + team[1]);
  }
  // From round 10 on the total must not change, which rules out a lasting swing between sizes.
  for (std::size_t k = 10; k < history.size(); ++k) EXPECT_EQ(history[k], history.back()) << k;
  // A total of 8 or 9 threads leaves no CPU idle and at most one thread over.
  EXPECT_GE(history.back(), 8U);
  EXPECT_LE(history.back(), 9U);
}

// On a tie the quota is the reason reported: a quota of 3.5 rounds up to 4, equal to a mask of 4,
// and the row gives kQuota. A request equal to the limit reports kNone. A request of 0 still
// yields one thread, and an empty mask yields one with kMask. A quota of 1e30 or below zero is
// ignored.
TEST(CpusTest, CapAndItsLine) {
  const struct {
    unsigned requested;
    unsigned mask;
    Quota quota;
    unsigned threads;
    CapReason why;
    // An empty line means the cap left the request as it was.
    const char* line;
  } cases[] = {
      {8, 8, kNoQuota, 8, CapReason::kNone, ""},
      {4, 8, 4.0, 4, CapReason::kNone, ""},
      {8, 8, 2.0, 2, CapReason::kQuota,
       "- n-threads used     : 2 (8 asked; the process may use 2 CPUs: its CPU quota)"},
      {8, 4, kNoQuota, 4, CapReason::kMask,
       "- n-threads used     : 4 (8 asked; the process may use 4 CPUs: its affinity mask)"},
      {8, 4, 3.5, 4, CapReason::kQuota,
       "- n-threads used     : 4 (8 asked; the process may use 4 CPUs: its CPU quota)"},
      {8, 3, 3.5, 3, CapReason::kMask,
       "- n-threads used     : 3 (8 asked; the process may use 3 CPUs: its affinity mask)"},
      {8, 8, 0.5, 1, CapReason::kQuota, "- n-threads used     : 1 (8 asked; the process may use 1 CPU: its CPU quota)"},
      {0, 8, kNoQuota, 1, CapReason::kNone, ""},
      {8, 0, kNoQuota, 1, CapReason::kMask,
       "- n-threads used     : 1 (8 asked; the process may use 1 CPU: its affinity mask)"},
      {8, 8, 1e30, 8, CapReason::kNone, ""},
      {8, 8, -1.0, 8, CapReason::kNone, ""},
  };
  for (const auto& c : cases) {
    const ThreadCap cap = capThreads(c.requested, c.mask, c.quota);
    EXPECT_EQ(cap.threads, c.threads) << c.requested << " " << c.mask;
    EXPECT_EQ(cap.why, c.why) << c.requested << " " << c.mask;
    EXPECT_EQ(threadCapLine(c.requested, cap), c.line);
  }
  // Fewer threads than the CPUs allow, because the system made no more.
  EXPECT_EQ(threadCapLine(8, ThreadCap{2, CapReason::kSystem}),
            "- n-threads used     : 2 (8 asked; the system allowed 2 threads)");
  // With a count of 1 the words "thread" and "CPU" are singular.
  EXPECT_EQ(threadCapLine(3, ThreadCap{1, CapReason::kSystem}),
            "- n-threads used     : 1 (3 asked; the system allowed 1 thread)");
}

// The line continues the --sss settings block: its colon in the block's column.
TEST(CpusTest, CapLineInTheSettingsColumn) {
  // A real --sss run with 8 threads over a header-only file prints the settings block the cap line
  // must line up with.
  Flag flag;
  flag.init(std::vector<std::string>{"kestrel", "--sss", "--in-files",
                                     std::string(KESTREL_TEST_DATA_DIR) + "/master_header_only", "--n-threads", "8"});
  flag.parse();
  std::ostringstream settings;
  flag.print(settings);
  std::istringstream lines(settings.str());
  std::string line;
  // rfind(prefix, 0) == 0 is a prefix test. The loop stops on the first n-threads line or at the
  // end of the text.
  while (std::getline(lines, line) && line.rfind("- n-threads ", 0) != 0) {
  }
  // If the line is missing, the whole printed block goes into the failure message.
  ASSERT_EQ(line.rfind("- n-threads ", 0), 0U) << settings.str();
  // Only the colon's column is compared, whatever the values in either line.
  EXPECT_EQ(threadCapLine(8, {2, CapReason::kQuota}).find(':'), line.find(':'));
}

// cpu.max holds "quota period" in one text, and the result is quota divided by period, so 150000 /
// 100000 gives 1.5. "max", a missing period, values of zero or below, exponent notation, extra
// fields and overflowing numbers all give no quota. The v1 pair below comes from two files, where
// -1 means unlimited.
TEST(CpusTest, QuotaFiles) {
  const struct {
    const char* text;
    Quota quota;
  } cpuMax[] = {
      {"max 100000\n", kNoQuota},
      {"200000 100000\n", 2.0},
      {"150000 100000", 1.5},
      {"50000 100000\n", 0.5},
      {"max", kNoQuota},
      {"", kNoQuota},
      {"200000\n", kNoQuota},
      {"-1 100000", kNoQuota},
      {"0 100000", kNoQuota},
      {"2e5 1e5", kNoQuota},
      {"100 0", kNoQuota},
      {"1 2 3", kNoQuota},
      {"99999999999999999999 100000", kNoQuota},
  };
  for (const auto& c : cpuMax) EXPECT_EQ(cpuMaxQuota(c.text), c.quota) << '"' << c.text << '"';
  const struct {
    const char* quota;
    const char* period;
    Quota cpus;
  } cfs[] = {
      {"-1\n", "100000\n", kNoQuota}, {"200000\n", "100000\n", 2.0}, {"50000", "100000", 0.5},
      {"", "100000", kNoQuota},       {"x", "100000", kNoQuota},     {"200000", "", kNoQuota},
      {"200000", "0", kNoQuota},      {"200000", "-5", kNoQuota},    {"-2", "100000", kNoQuota},
      {"1 2", "100000", kNoQuota},
  };
  for (const auto& c : cfs) EXPECT_EQ(cfsQuota(c.quota, c.period), c.cpus) << c.quota << "/" << c.period;
}

// cgroupQuota over fake files: which files of which hierarchy count.
TEST(CpusTest, CgroupQuotaFindsTheFiles) {
  // In a mountinfo line the fourth field is the mount's root and the fifth its mount point, and
  // the type follows the " - " separator.
  const std::string v2Mount = "30 22 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
  const std::string v1Mounts =
      "31 22 0:28 / /sys/fs/cgroup rw - tmpfs tmpfs rw,mode=755\n"
      "33 31 0:30 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n"
      "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw shared:9 - cgroup cgroup rw,cpu,cpuacct\n";
  const std::string hybrid = v1Mounts + "41 31 0:38 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n";
  // The mount root is /docker/abc, so a cgroup path of /docker/abc maps to the mount point itself.
  const std::string docker = "32 31 0:29 /docker/abc /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n";
  // \040 is the octal escape for a blank in mountinfo, and the expected file path has the blank
  // decoded.
  const std::string spaced = "30 22 0:26 / /sys/fs/my\\040cgroup rw - cgroup2 cgroup2 rw\n";
  using Files = std::map<std::string, std::string>;
  const std::string v1 = "/sys/fs/cgroup/cpu,cpuacct";
  // Each level from the process's cgroup up to the mount is read, and the smallest quota wins. In
  // "ancestor's quota is smaller", 4.0 at c, none at b and 1.5 at a give 1.5. A path that leaves
  // the mount root falls back to the mount point. v1 counts only a hierarchy whose controller list
  // has cpu, and a hybrid setup takes the smaller of both.
  const struct {
    const char* what;
    std::string procCgroup;
    std::string mountinfo;
    Files files;
    Quota quota;
  } cases[] = {
      {"v2 own cgroup",
       "0::/user.slice/job\n",
       v2Mount,
       {{"/sys/fs/cgroup/user.slice/job/cpu.max", "200000 100000\n"}},
       2.0},
      {"v2 no quota",
       "0::/user.slice/job\n",
       v2Mount,
       {{"/sys/fs/cgroup/user.slice/job/cpu.max", "max 100000\n"}},
       kNoQuota},
      {"v2 ancestor's quota is smaller",
       "0::/a/b/c\n",
       v2Mount,
       {{"/sys/fs/cgroup/a/b/c/cpu.max", "400000 100000"},
        {"/sys/fs/cgroup/a/b/cpu.max", "max 100000"},
        {"/sys/fs/cgroup/a/cpu.max", "150000 100000"}},
       1.5},
      {"v2 container at its root", "0::/\n", v2Mount, {{"/sys/fs/cgroup/cpu.max", "300000 100000\n"}}, 3.0},
      {"v2 path outside the namespace: the mount",
       "0::/../../other\n",
       v2Mount,
       {{"/sys/fs/cgroup/cpu.max", "100000 100000"}, {"/sys/fs/cgroup/other/cpu.max", "50000 100000"}},
       1.0},
      {"v2 mount point with a blank", "0::/j\n", spaced, {{"/sys/fs/my cgroup/j/cpu.max", "200000 100000"}}, 2.0},
      {"v2 without a cgroup2 mount line", "0::/j\n", "", {{"/sys/fs/cgroup/j/cpu.max", "200000 100000"}}, 2.0},
      {"v2 garbage file", "0::/j\n", v2Mount, {{"/sys/fs/cgroup/j/cpu.max", "lots\n"}}, kNoQuota},
      {"v1 cpu,cpuacct",
       "4:cpu,cpuacct:/batch/job1\n3:cpuset:/\n",
       v1Mounts,
       {{v1 + "/batch/job1/cpu.cfs_quota_us", "250000\n"}, {v1 + "/batch/job1/cpu.cfs_period_us", "100000\n"}},
       2.5},
      {"v1 ancestor",
       "4:cpu,cpuacct:/batch/job1\n",
       v1Mounts,
       {{v1 + "/batch/job1/cpu.cfs_quota_us", "-1\n"},
        {v1 + "/batch/job1/cpu.cfs_period_us", "100000\n"},
        {v1 + "/batch/cpu.cfs_quota_us", "100000\n"},
        {v1 + "/batch/cpu.cfs_period_us", "100000\n"}},
       1.0},
      {"v1 quota without its period",
       "4:cpu,cpuacct:/j\n",
       v1Mounts,
       {{v1 + "/j/cpu.cfs_quota_us", "100000\n"}},
       kNoQuota},
      {"v1 cpuset is not cpu",
       "3:cpuset:/j\n",
       v1Mounts,
       {{"/sys/fs/cgroup/cpuset/j/cpu.cfs_quota_us", "100000"},
        {"/sys/fs/cgroup/cpuset/j/cpu.cfs_period_us", "100000"}},
       kNoQuota},
      {"v1 in a container: mount root is the cgroup",
       "4:cpu:/docker/abc\n",
       docker,
       {{"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "200000"}, {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000"}},
       2.0},
      {"v1 path outside the mount root: the mount",
       "4:cpu:/elsewhere\n",
       docker,
       {{"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "200000"}, {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000"}},
       2.0},
      {"v1 without a cpu mount", "4:cpu:/j\n", "", {}, kNoQuota},
      {"hybrid: cpu on v1, nothing on v2",
       "0::/j\n4:cpu,cpuacct:/j\n",
       hybrid,
       {{v1 + "/j/cpu.cfs_quota_us", "300000"}, {v1 + "/j/cpu.cfs_period_us", "100000"}},
       3.0},
      {"hybrid: the smaller of both",
       "4:cpu,cpuacct:/j\n0::/j\n",
       hybrid,
       {{v1 + "/j/cpu.cfs_quota_us", "300000"},
        {v1 + "/j/cpu.cfs_period_us", "100000"},
        {"/sys/fs/cgroup/unified/j/cpu.max", "200000 100000"}},
       2.0},
      {"garbage /proc/self/cgroup", "nonsense\n::\n:::\n12\n", v2Mount + v1Mounts, {}, kNoQuota},
      {"empty texts", "", "", {}, kNoQuota},
  };
  for (const auto& c : cases) {
    // The lambda stands in for the file system: any path not in the map reads as absent, so each
    // case lists only the files that exist.
    const auto read = [&c](const std::string& path) -> std::optional<std::string> {
      const auto at = c.files.find(path);
      if (at == c.files.end()) return std::nullopt;
      return at->second;
    };
    EXPECT_EQ(cgroupQuota(c.procCgroup, c.mountinfo, read), c.quota) << c.what;
  }
}

TEST(CpusTest, ProcStatTicksOfTheMask) {
  // The summary "cpu " line and the intr and ctxt lines are not per-CPU lines. cpu2 has no line at
  // all.
  const std::string stat =
      "cpu  100 0 100 1000 0 0 0 0 0 0\n"
      "cpu0 10 1 2 100 5 3 4 7 6 0\n"
      "cpu1 20 0 0 50 0 0 0 0 0 0\n"
      "cpu3 1 1 1 1 1 1 1 1 1 1\n"
      "intr 12345 0 0\n"
      "ctxt 999\n";
  // Fields are user, nice, system, idle, iowait, irq, softirq, steal, guest and guest_nice. For
  // cpu0, busy is 10+1+2+3+4 = 20 and total is 20+100+5+7 = 132, and the guest fields 6 and 0 are
  // left out. cpu3 adds 5 busy and 8 total, giving 25 and 140.
  const struct {
    std::vector<unsigned> cpus;
    std::optional<std::uint64_t> busy;
    std::uint64_t total;
  } cases[] = {
      // busy = user + nice + system + irq + softirq; total adds idle, iowait, steal.
      {{0}, 20, 132},
      {{1}, 20, 70},
      {{0, 1}, 40, 202},
      {{1, 0, 1}, 40, 202},  // order and repeats do not matter
      {{0, 3}, 25, 140},
      {{2}, std::nullopt, 0},     // no line: offline or renumbered
      {{0, 9}, std::nullopt, 0},  // one missing spoils the sum
  };
  for (const auto& c : cases) {
    const auto ticks = maskTicks(stat, c.cpus);
    ASSERT_EQ(ticks.has_value(), c.busy.has_value()) << c.cpus.size();
    if (ticks) {
      EXPECT_EQ(ticks->busy, *c.busy);
      EXPECT_EQ(ticks->total, c.total);
    }
  }
  // With only user, nice, system and idle present, the total is 1+2+3+4 = 10.
  EXPECT_EQ(maskTicks("cpu0 1 2 3 4\n", {0})->total, 10U);  // old kernels: four fields
  // Rejected texts: no line, no fields, three fields, a non-number, a negative value, an
  // overflowing value, and the same CPU listed twice.
  const char* garbage[] = {
      "",
      "cpu0\n",
      "cpu0 1 2 3\n",
      "cpu0 1 2 x 4 5\n",
      "cpu0 -1 2 3 4 5\n",
      "cpu0 1 2 3 4 99999999999999999999\n",
      "cpu0 1 2 3 4 5\ncpu0 1 2 3 4 5\n",  // twice
  };
  for (const char* text : garbage) EXPECT_FALSE(maskTicks(text, {0})) << '"' << text << '"';
  // Lines of CPUs outside the mask are not looked at.
  EXPECT_TRUE(maskTicks("cpu1 x\ncpu0 1 2 3 4 5\n", {0}));
}

TEST(CpusTest, LoadBetweenReadings) {
  const Clock::time_point t0{};
  // The lambda places readings on the steady clock a given number of seconds after its epoch.
  const auto at = [t0](double seconds) {
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  // Four CPUs at 100 ticks per second over 0.5 s: 200 ticks of capacity.
  const CpuReading before{StatTicks{1000, 5000}, 10.0, at(0)};
  const CpuReading after{StatTicks{1150, 5200}, 10.5, at(0.5)};
  const auto load = loadBetween(before, after, 100.0, 4);
  ASSERT_TRUE(load);
  EXPECT_DOUBLE_EQ(load->wallSeconds, 0.5);
  EXPECT_DOUBLE_EQ(load->maskBusyCpus, 3.0);  // 150 ticks / 100 per s / 0.5 s
  EXPECT_DOUBLE_EQ(load->ownCpus, 1.0);
  EXPECT_DOUBLE_EQ(load->otherCpus(), 2.0);
  // Busy minus own is clamped at zero, so 2 - 3 gives 0.
  EXPECT_DOUBLE_EQ((MaskLoad{1.0, 2.0, 3.0}.otherCpus()), 0.0);

  // Each reading below makes loadBetween give nothing: ticks that could not be read, only 0.04 s
  // elapsed, 16 total ticks where 0.2 s on four CPUs would be 80, busy ticks that went backward,
  // or readings passed in the wrong order.
  const CpuReading unread{std::nullopt, 10.5, at(0.5)};
  const CpuReading tooSoon{StatTicks{1010, 5016}, 10.01, at(0.04)};
  const CpuReading fewTicks{StatTicks{1010, 5016}, 10.1, at(0.2)};
  const CpuReading wentBack{StatTicks{900, 5200}, 10.5, at(0.5)};
  EXPECT_FALSE(loadBetween(before, unread, 100.0, 4));
  EXPECT_FALSE(loadBetween(unread, after, 100.0, 4));
  EXPECT_FALSE(loadBetween(before, tooSoon, 100.0, 4));
  EXPECT_FALSE(loadBetween(before, fewTicks, 100.0, 4));
  EXPECT_FALSE(loadBetween(before, wentBack, 100.0, 4));
  EXPECT_FALSE(loadBetween(after, before, 100.0, 4));
}

// The real readers on this machine: sane values, whatever the machine.
TEST(CpusTest, RealReaders) {
  // The mask must be non-empty and sorted strictly ascending, with no repeats.
  const std::vector<unsigned> mask = cpusInMask();
  ASSERT_FALSE(mask.empty());
  for (std::size_t i = 1; i < mask.size(); ++i) EXPECT_LT(mask[i - 1], mask[i]);
  const Quota quota = cpuQuota();
  if (quota) {
    EXPECT_GT(*quota, 0.0);
  }

  // The first sample only records a reading and yields no load.
  MaskLoadSampler sampler(mask);
  EXPECT_FALSE(sampler.sample());
  // Keep this thread busy for a tenth of a second between the readings; a
  // reading in between, too soon to measure, does not start the interval
  // anew.
  const auto start = Clock::now();
  volatile double sink = 0;
  while (Clock::now() - start < std::chrono::milliseconds(20)) sink = sink + 1.0;
  EXPECT_FALSE(sampler.sample());
  while (Clock::now() - start < std::chrono::milliseconds(100)) sink = sink + 1.0;
  const auto load = sampler.sample();
  ASSERT_TRUE(load) << "/proc/stat unreadable or without the mask's CPUs";
  const double cpus = static_cast<double>(mask.size());
  // The interval runs from the first sample, at least the 100 ms of spinning.
  EXPECT_GE(load->wallSeconds, 0.1);
  // Tick counters round each CPU's time by up to a tick either way.
  EXPECT_GE(load->maskBusyCpus, 0.0);
  EXPECT_LE(load->maskBusyCpus, cpus * 1.2 + 0.5);
  EXPECT_GE(load->ownCpus, 0.0);
  // Only this thread spins, so its share is about one CPU, with slack for tick rounding.
  EXPECT_LE(load->ownCpus, 1.5);
  EXPECT_GE(load->otherCpus(), 0.0);
  EXPECT_LE(load->otherCpus(), load->maskBusyCpus);
}

}  // namespace

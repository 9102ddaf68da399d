#ifndef KESTREL_CPUS_H
#define KESTREL_CPUS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The CPUs this process may use and the other work on them (Linux): what
// sizes the search's team. Parsers are pure functions over the files' text;
// the readers of the real files never fail (what cannot be read counts as
// "no limit" or "unknown load"). Nothing here starts threads or keeps state
// beyond a sampler's previous reading.

// The CPU ids in the calling thread's affinity mask, ascending; the online
// CPUs 0..n-1 when the mask cannot be read. Never empty.
std::vector<unsigned> cpusInMask();

// The CPU quota of the process's cgroups in CPUs (2.0 = two CPUs' worth of
// time per period); none when no quota applies or none can be read. A quota
// on an enclosing cgroup limits the process too: the smallest is returned.
std::optional<double> cpuQuota();

// cgroup v2 "cpu.max" text ("max 100000", "200000 100000"): quota / period,
// none for "max" or anything malformed.
std::optional<double> cpuMaxQuota(const std::string& cpuMax);
// cgroup v1 "cpu.cfs_quota_us" and "cpu.cfs_period_us" texts: quota /
// period, none for a quota of -1 or anything malformed.
std::optional<double> cfsQuota(const std::string& quotaUs, const std::string& periodUs);

// Reads a whole file; none when it cannot be read.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;
// What cpuQuota() computes, from the texts of /proc/self/cgroup and
// /proc/self/mountinfo, with cgroup files read through `read`: the smallest
// quota over the process's v2 and v1 "cpu" cgroups and their ancestors up to
// the mount (a cgroup outside the mount's root: the mount itself).
std::optional<double> cgroupQuota(const std::string& procCgroup, const std::string& mountinfo, const FileReader& read);

// The team the CPUs allow: min(requested, cpusInMask, quota rounded up), at
// least 1, and which limit made it smaller than requested (a quota that
// limits as much as the mask is named).
// (kSystem: the system refused to make more threads; capThreads never
// gives it.)
enum class CapReason { kNone, kMask, kQuota, kSystem };
struct ThreadCap {
  unsigned threads;
  CapReason why;
};
ThreadCap capThreads(unsigned requested, unsigned cpusInMask, std::optional<double> quotaCpus);

// The line that follows the --sss settings block when the team is smaller
// than requested, in the block's columns and without a line end:
// "- n-threads used     : 2 (8 asked; the process may use 2 CPUs: its CPU
// quota)", or "- n-threads used     : 2 (8 asked; the system allowed 2
// threads)". Empty when the cap is kNone.
std::string threadCapLine(unsigned requested, const ThreadCap& cap);

// Busy and total clock ticks summed over the mask's CPUs in /proc/stat text
// ("cpuN user nice system idle iowait irq softirq steal guest ..."). Busy =
// user + nice + system + irq + softirq (guest time is inside user); total
// adds idle, iowait and steal. None when a CPU of the mask has no
// well-formed line (an offline CPU, a virtualised /proc/stat).
struct StatTicks {
  std::uint64_t busy;
  std::uint64_t total;
};
std::optional<StatTicks> maskTicks(const std::string& procStat, const std::vector<unsigned>& cpus);

// One reading of the counters: the mask's ticks (none if unreadable), the
// process's own CPU time (user + system, all its threads) and the time.
struct CpuReading {
  std::optional<StatTicks> mask;
  double ownSeconds;
  std::chrono::steady_clock::time_point when;
};

// The load between two readings, in CPUs' worth (seconds of CPU per second).
struct MaskLoad {
  double wallSeconds;
  double maskBusyCpus;       // all work on the mask's CPUs, this process's included
  double ownCpus;            // this process's threads (they run only on the mask)
  double otherCpus() const;  // max(0, maskBusyCpus - ownCpus)
};
// None (unknown) when either reading lacks the mask's ticks, a counter went
// back, or the interval is too short for the tick resolution (under 50 ms or
// under 5 ticks per CPU of the mask).
std::optional<MaskLoad> loadBetween(const CpuReading& before, const CpuReading& after, double ticksPerSecond,
                                    std::size_t cpuCount);

// Measures the other work on a set of CPUs from one sample() to the next.
// Owned by the driver; not shared between threads.
class MaskLoadSampler {
 public:
  explicit MaskLoadSampler(std::vector<unsigned> cpus);
  // Reads the counters now; returns the load since the previous reading,
  // none on the first call and whenever the load is unknown. A reading too
  // soon after the previous one to measure (see loadBetween) is not kept:
  // the next call measures from the earlier one.
  std::optional<MaskLoad> sample();

 private:
  CpuReading read() const;

  std::vector<unsigned> cpus_;
  double ticksPerSecond_;
  std::optional<CpuReading> last_;
};

// Inputs of the team's sizing; otherCpus none = load unknown, previousTeam
// 0 = no team sized from a measured load yet.
struct TeamSizing {
  unsigned requested;
  unsigned cpusInMask;
  std::optional<double> quotaCpus;
  std::optional<double> otherCpus;
  unsigned previousTeam;
};
// The team for the next stretch of work: the CPUs of the mask that other
// work leaves free, rounded, within [1, capThreads(...)]; the cap when the
// load is unknown. Grows to that at once, shrinks at most half way.
unsigned sizeTeam(const TeamSizing& in);

// The CPUs the process may use, read once at the start, the line that says
// so when they allow fewer threads than asked (empty otherwise), and the
// other work on them, measured from the start to the end of the run. Owned by
// main; the --sss work sizes each team of its search from it.
struct Cpus {
  std::vector<unsigned> mask;
  std::optional<double> quota;
  std::string capLine;
  MaskLoadSampler load;
};

#endif

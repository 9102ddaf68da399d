#include "cpus.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>

namespace {

// Blank-, tab- and newline-separated words of a text.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
    const std::size_t start = i;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) == 0) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// A whole word as a decimal integer (no sign for unsigned types); false on
// anything else, overflow included.
template <class T>
bool wholeInteger(std::string_view word, T* value) {
  const char* end = word.data() + word.size();
  const auto result = std::from_chars(word.data(), end, *value);
  return !word.empty() && result.ec == std::errc() && result.ptr == end;
}

// Text up to the first `delimiter` (the whole text when there is none); the
// rest after it goes to `rest`.
std::string_view cut(std::string_view text, char delimiter, std::string_view* rest) {
  const std::size_t at = text.find(delimiter);
  *rest = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
  return text.substr(0, at);
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) out.push_back(cut(text, '\n', &text));
  return out;
}

bool hasItem(std::string_view commaList, std::string_view item) {
  while (!commaList.empty())
    if (cut(commaList, ',', &commaList) == item) return true;
  return false;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return text;
}

// A cgroup file system as /proc/self/mountinfo shows it: the cgroup path
// mounted (its root) and where.
struct CgroupMount {
  std::string root;
  std::string mountPoint;
};

// mountinfo writes blanks, tabs, newlines and backslashes in paths as "\ooo".
std::string unescapeOctal(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto digit = [&](std::size_t k) { return text[k] >= '0' && text[k] <= '7'; };
    if (text[i] == '\\' && i + 3 < text.size() && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Whether `path` is `root` or below it.
bool isWithin(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

// The cgroup mounts of one kind in mountinfo text: v2 ("cgroup2"), or v1
// ("cgroup") with the "cpu" controller among its super options.
std::vector<CgroupMount> cgroupMounts(std::string_view mountinfo, bool v2) {
  std::vector<CgroupMount> out;
  for (const auto line : lines(mountinfo)) {
    const std::vector<std::string_view> fields = words(line);
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    // Before the dash: id, parent, device, root, mount point, options, tags.
    if (dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    const bool match = v2 ? type == "cgroup2" : type == "cgroup" && hasItem(dash[3], "cpu");
    if (match) out.push_back({unescapeOctal(fields[3]), unescapeOctal(fields[4])});
  }
  return out;
}

// The directories whose quota files limit a process in cgroup `path` of the
// hierarchy mounted at `mount`: the cgroup's own, then each enclosing one up
// to the mount point. A path outside the mount's root (another namespace's
// view) leaves only the mount point.
std::vector<std::string> cgroupDirs(const CgroupMount& mount, const std::string& path) {
  std::string root = mount.root;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const bool usable = !path.empty() && path[0] == '/' && path.find("/..") == std::string::npos;
  std::string rel = usable && isWithin(path, root) ? path.substr(root == "/" ? 0 : root.size()) : "";
  std::vector<std::string> dirs;
  while (true) {
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    if (rel.empty()) break;
    dirs.push_back(mount.mountPoint + rel);
    rel.erase(rel.rfind('/'));
  }
  dirs.push_back(mount.mountPoint);
  return dirs;
}

// The mount for `path` among `mounts`: the first whose root holds the path,
// else the first.
std::optional<CgroupMount> mountFor(const std::vector<CgroupMount>& mounts, const std::string& path) {
  for (const auto& mount : mounts)
    if (isWithin(path, mount.root)) return mount;
  if (mounts.empty()) return std::nullopt;
  return mounts.front();
}

void keepSmaller(std::optional<double>* least, std::optional<double> quota) {
  if (quota && (!*least || *quota < **least)) *least = quota;
}

std::uint64_t busyOf(const std::uint64_t f[]) { return f[0] + f[1] + f[2] + f[5] + f[6]; }
std::uint64_t totalOf(const std::uint64_t f[]) { return busyOf(f) + f[3] + f[4] + f[7]; }

double ownCpuSeconds() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

constexpr double kShortestInterval = 0.05;  // seconds
constexpr double kFewestTicksPerCpu = 5.0;

// Whether both readings hold the mask's ticks and the later ones are not
// behind the earlier.
bool comparable(const CpuReading& before, const CpuReading& after) {
  return before.mask && after.mask && after.mask->busy >= before.mask->busy &&
         after.mask->total >= before.mask->total;
}

// Whether two comparable readings lie too close together for the tick
// resolution: each CPU's counters are whole ticks, so over a few ticks a
// CPU's busy share is off by up to one tick in a few.
bool tooShort(const CpuReading& before, const CpuReading& after, std::size_t cpuCount) {
  const double wall = std::chrono::duration<double>(after.when - before.when).count();
  const auto total = static_cast<double>(after.mask->total - before.mask->total);
  return wall < kShortestInterval || total < kFewestTicksPerCpu * static_cast<double>(cpuCount);
}

}  // namespace

std::vector<unsigned> cpusInMask() {
  struct Free {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
  };
  // The mask is asked for with ever larger sets: the kernel refuses (EINVAL)
  // a set smaller than its own CPU count.
  for (int n = 1024; n <= (1 << 22); n *= 2) {
    const std::unique_ptr<cpu_set_t, Free> set(CPU_ALLOC(n));
    if (!set) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(n);
    CPU_ZERO_S(bytes, set.get());
    if (sched_getaffinity(0, bytes, set.get()) == 0) {
      std::vector<unsigned> ids;
      for (std::size_t id = 0; id < 8 * bytes; ++id)
        if (CPU_ISSET_S(id, bytes, set.get())) ids.push_back(static_cast<unsigned>(id));
      if (!ids.empty()) return ids;
      break;
    }
    if (errno != EINVAL) break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  std::vector<unsigned> ids(online > 0 ? static_cast<std::size_t>(std::min(online, long{1} << 22)) : 1);
  for (std::size_t id = 0; id < ids.size(); ++id) ids[id] = static_cast<unsigned>(id);
  return ids;
}

std::optional<double> cpuMaxQuota(const std::string& cpuMax) {
  const auto w = words(cpuMax);
  std::uint64_t quota = 0;
  std::uint64_t period = 0;
  if (w.size() != 2 || !wholeInteger(w[0], &quota) || !wholeInteger(w[1], &period)) return std::nullopt;
  if (quota == 0 || period == 0) return std::nullopt;
  return static_cast<double>(quota) / static_cast<double>(period);
}

std::optional<double> cfsQuota(const std::string& quotaUs, const std::string& periodUs) {
  const auto q = words(quotaUs);
  const auto p = words(periodUs);
  std::int64_t quota = 0;
  std::uint64_t period = 0;
  if (q.size() != 1 || p.size() != 1 || !wholeInteger(q[0], &quota) || !wholeInteger(p[0], &period))
    return std::nullopt;
  if (quota <= 0 || period == 0) return std::nullopt;  // -1: no quota
  return static_cast<double>(quota) / static_cast<double>(period);
}

std::optional<double> cgroupQuota(const std::string& procCgroup, const std::string& mountinfo, const FileReader& read) {
  std::optional<double> least;
  for (const auto line : lines(procCgroup)) {
    // "hierarchy-id:controllers:path"; the path may itself hold colons.
    std::string_view rest;
    const std::string_view id = cut(line, ':', &rest);
    const std::string_view controllers = cut(rest, ':', &rest);
    const std::string path(rest);
    const bool v2 = id == "0" && controllers.empty();
    if (!v2 && !hasItem(controllers, "cpu")) continue;
    std::optional<CgroupMount> mount = mountFor(cgroupMounts(mountinfo, v2), path);
    if (!mount && v2) mount = CgroupMount{"/", "/sys/fs/cgroup"};
    if (!mount) continue;
    for (const auto& dir : cgroupDirs(*mount, path)) {
      if (v2) {
        if (const auto text = read(dir + "/cpu.max")) keepSmaller(&least, cpuMaxQuota(*text));
      } else {
        const auto quota = read(dir + "/cpu.cfs_quota_us");
        const auto period = read(dir + "/cpu.cfs_period_us");
        if (quota && period) keepSmaller(&least, cfsQuota(*quota, *period));
      }
    }
  }
  return least;
}

std::optional<double> cpuQuota() {
  const auto procCgroup = readWholeFile("/proc/self/cgroup");
  const auto mountinfo = readWholeFile("/proc/self/mountinfo");
  if (!procCgroup || !mountinfo) return std::nullopt;
  return cgroupQuota(*procCgroup, *mountinfo, readWholeFile);
}

ThreadCap capThreads(unsigned requested, unsigned cpusInMask, std::optional<double> quotaCpus) {
  unsigned quotaCap = UINT_MAX;
  // A quota is whole periods' worth of CPU time: 1.5 CPUs keep two threads
  // busy three quarters of the time, so two threads, not one.
  if (quotaCpus && std::isfinite(*quotaCpus) && *quotaCpus > 0)
    quotaCap = *quotaCpus >= static_cast<double>(UINT_MAX) ? UINT_MAX : static_cast<unsigned>(std::ceil(*quotaCpus));
  const unsigned maskCap = std::max(cpusInMask, 1U);
  const unsigned want = std::max(requested, 1U);
  const unsigned threads = std::min({want, maskCap, quotaCap});
  if (threads == want) return {threads, CapReason::kNone};
  return {threads, quotaCap <= maskCap ? CapReason::kQuota : CapReason::kMask};
}

std::string threadCapLine(unsigned requested, const ThreadCap& cap) {
  if (cap.why == CapReason::kNone) return "";
  // The --sss settings block's label column: "- " + 19 columns + ": ".
  const std::string head = "- n-threads used     : " + std::to_string(cap.threads) + " (" + std::to_string(requested) + " asked; ";
  if (cap.why == CapReason::kSystem)
    return head + "the system allowed " + std::to_string(cap.threads) + (cap.threads == 1 ? " thread)" : " threads)");
  return head + "the process may use " + std::to_string(cap.threads) + (cap.threads == 1 ? " CPU" : " CPUs") +
         (cap.why == CapReason::kQuota ? ": its CPU quota)" : ": its affinity mask)");
}

std::optional<StatTicks> maskTicks(const std::string& procStat, const std::vector<unsigned>& cpus) {
  std::vector<unsigned> wanted(cpus);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::vector<bool> seen(wanted.size(), false);
  StatTicks sum{0, 0};
  for (const auto line : lines(procStat)) {
    const std::vector<std::string_view> w = words(line);
    unsigned id = 0;
    if (w.empty() || w[0].substr(0, 3) != "cpu" || !wholeInteger(w[0].substr(3), &id)) continue;
    const auto at = std::lower_bound(wanted.begin(), wanted.end(), id);
    if (at == wanted.end() || *at != id) continue;
    const auto k = static_cast<std::size_t>(at - wanted.begin());
    // Kernels before 2.6 stop after idle, later ones add fields; 8 are read.
    std::uint64_t f[8] = {};
    if (seen[k] || w.size() < 5) return std::nullopt;
    for (std::size_t i = 1; i < w.size() && i <= 8; ++i)
      if (!wholeInteger(w[i], &f[i - 1])) return std::nullopt;
    seen[k] = true;
    sum.busy += busyOf(f);
    sum.total += totalOf(f);
  }
  if (std::find(seen.begin(), seen.end(), false) != seen.end()) return std::nullopt;
  return sum;
}

double MaskLoad::otherCpus() const { return std::max(0.0, maskBusyCpus - ownCpus); }

std::optional<MaskLoad> loadBetween(const CpuReading& before, const CpuReading& after, double ticksPerSecond,
                                    std::size_t cpuCount) {
  if (!comparable(before, after) || ticksPerSecond <= 0 || cpuCount == 0 || tooShort(before, after, cpuCount))
    return std::nullopt;
  const double wall = std::chrono::duration<double>(after.when - before.when).count();
  const auto busy = static_cast<double>(after.mask->busy - before.mask->busy);
  const double own = std::max(0.0, after.ownSeconds - before.ownSeconds);
  return MaskLoad{wall, busy / ticksPerSecond / wall, own / wall};
}

MaskLoadSampler::MaskLoadSampler(std::vector<unsigned> cpus) : cpus_(std::move(cpus)) {
  const long ticks = sysconf(_SC_CLK_TCK);
  ticksPerSecond_ = ticks > 0 ? static_cast<double>(ticks) : 100.0;
}

CpuReading MaskLoadSampler::read() const {
  CpuReading reading{std::nullopt, ownCpuSeconds(), std::chrono::steady_clock::now()};
  if (const auto text = readWholeFile("/proc/stat")) reading.mask = maskTicks(*text, cpus_);
  return reading;
}

std::optional<MaskLoad> MaskLoadSampler::sample() {
  const CpuReading now = read();
  std::optional<MaskLoad> load;
  if (last_) load = loadBetween(*last_, now, ticksPerSecond_, cpus_.size());
  // An interval too short to measure is extended: the earlier reading stays
  // the start of the next one.
  const bool extend = !load && last_ && comparable(*last_, now) && tooShort(*last_, now, cpus_.size());
  if (!extend) last_ = now;
  return load;
}

unsigned sizeTeam(const TeamSizing& in) {
  const unsigned cap = capThreads(in.requested, in.cpusInMask, in.quotaCpus).threads;
  if (!in.otherCpus || !std::isfinite(*in.otherCpus)) return cap;
  const double free = static_cast<double>(in.cpusInMask) - std::max(0.0, *in.otherCpus);
  const double rounded = std::round(free);
  const unsigned target = rounded < 1 ? 1U : rounded >= cap ? cap : static_cast<unsigned>(rounded);
  const unsigned previous = std::min(in.previousTeam, cap);
  // Growing is at once: other work has ended. Shrinking goes half way, the
  // half rounded toward the target (so a team one above it reaches it), so
  // a burst of other work over one interval costs half the team, not all.
  // Two processes that adapt their teams on the same CPUs converge rather
  // than swing: while their teams oversubscribe the CPUs, each measures the
  // other's share, not its demand, so each target is at least its fair share
  // and together they fill the CPUs; half-way steps down to such targets
  // never fall below them, so the teams shrink steadily to a point where
  // each sees the other's team as other work and keeps its own. A growth of
  // both at once can overshoot once; the shrinking then converges again.
  if (previous == 0 || target >= previous) return target;
  return std::max(target, (previous + target) / 2);
}

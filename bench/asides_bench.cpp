// What keeping the earlier contents of copied tables aside costs a set:
// writes a set of three tables, each hard-linked (so copied or cloned),
// into a directory, repeats times, and prints the mean time of the set's
// commit, the part of it spent before the first table changes (the asides,
// the temporaries written out, the room checked), and the disk the set
// takes at that moment beyond what it held before its commit.
//
// Usage: kestrel_asides_bench <directory> [MiB per table (8)] [repeats (5)]

#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "output/putprobe.h"
#include "output/resultfile.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string g_dir;
Clock::time_point g_firstChange;
long long g_freeAtChange = -1;

long long freeBytes() {
  ::sync();
  struct statvfs vfs {};
  return ::statvfs(g_dir.c_str(), &vfs) == 0 ? static_cast<long long>(vfs.f_bfree) * vfs.f_frsize : -1;
}

// At the first table to change: the time and the free space.
int atFirstChange(PutPoint point) {
  if ((point == PutPoint::kCut || point == PutPoint::kCopying) && g_freeAtChange < 0) {
    g_firstChange = Clock::now();
    g_freeAtChange = freeBytes();
  }
  return 0;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <directory> [MiB per table] [repeats]\n", argv[0]);
    return 2;
  }
  g_dir = argv[1];
  const long mib = argc > 2 ? std::atol(argv[2]) : 8;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
  const char* tables[] = {"b.cred1", "b.config", "b.snp"};
  std::string row = "1 rs123456 0.123456 0.654321 12.3456\n";
  std::string text;
  while (text.size() < static_cast<std::size_t>(mib) << 20) text += row;
  for (const char* table : tables) {
    const std::string path = g_dir + "/" + table;
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return 1;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    (void)::link(path.c_str(), (path + ".link").c_str());
  }
  setPutProbe(atFirstChange);
  double commit = 0;
  double before = 0;
  long long disk = 0;
  for (int r = 0; r < repeats; ++r) {
    ResultSet set;
    for (const char* table : tables) {
      ResultFile file(g_dir + "/" + table, set);
      file.stream() << text;
      file.commit();
    }
    const long long freeBefore = freeBytes();
    g_freeAtChange = -1;
    const Clock::time_point start = Clock::now();
    set.commit();
    commit += ms(Clock::now() - start);
    before += ms(g_firstChange - start);
    disk += freeBefore - g_freeAtChange;
  }
  std::printf("tables: 3 x %ld MiB, copied; repeats: %d\n", mib, repeats);
  std::printf("commit: %.1f ms; before the first table changes: %.1f ms\n", commit / repeats, before / repeats);
  std::printf("disk taken at the first change, beyond the temporaries: %.2f MiB\n",
              static_cast<double>(disk) / repeats / (1 << 20));
  return 0;
}

// Preloaded (LD_PRELOAD) into the program for measurements only, never by
// the program or its tests: the real-time clock stands still, so the
// generators seeded from it start from the same seed in every run, and two
// runs on one thread write the same tables. The monotonic clock, which
// times the search's segments and sizes its team, runs as usual.

#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

namespace {

constexpr time_t kFixedSeconds = 1700000000;

bool realTime(clockid_t id) { return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE; }

// glibc declares the result pointers of clock_gettime and gettimeofday
// nonnull, so both compilers drop a plain test of them as always false; the
// kernel still accepts a null one (gettimeofday(NULL, &tz) sets only the
// zone). Read through a volatile, the pointer is tested as it comes.
template <typename T>
bool isNull(T* pointer) {
  T* volatile seen = pointer;
  return seen == nullptr;
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) {
  using ClockGettime = int (*)(clockid_t, struct timespec*);
  static const ClockGettime next = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  if (!realTime(id) || isNull(ts)) return next(id, ts);
  ts->tv_sec = kFixedSeconds;
  ts->tv_nsec = 0;
  return 0;
}

extern "C" int gettimeofday(struct timeval* tv, void* /*tz*/) {
  if (!isNull(tv)) {
    tv->tv_sec = kFixedSeconds;
    tv->tv_usec = 0;
  }
  return 0;
}

extern "C" time_t time(time_t* t) {
  if (t != nullptr) *t = kFixedSeconds;
  return kFixedSeconds;
}

// Preloaded (LD_PRELOAD) into the program by the tests of a refused thread:
// with REFUSE_THREADS_AFTER=n in the environment the process makes its
// first n threads as usual and every later pthread_create fails with
// EAGAIN, as under a limit on processes (RLIMIT_NPROC, a container's pids
// limit). Without the variable every call goes through.

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<long> made{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  static const char* const limit = std::getenv("REFUSE_THREADS_AFTER");
  if (limit != nullptr && made.fetch_add(1) >= std::atol(limit)) return EAGAIN;
  return next(thread, attr, start, arg);
}

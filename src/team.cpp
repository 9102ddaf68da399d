#include "team.h"

#include <omp.h>

std::uint32_t threadNum() { return static_cast<std::uint32_t>(omp_get_thread_num()); }
std::uint32_t teamSize() { return static_cast<std::uint32_t>(omp_get_num_threads()); }

StaticRange staticRange(std::uint32_t n, std::uint32_t thread, std::uint32_t nThreads) {
  const std::uint32_t q = n / nThreads;
  const std::uint32_t r = n % nThreads;
  if (thread < r) return {thread * (q + 1), q + 1};
  return {thread * q + r, q};
}

StaticRange staticRange(std::uint32_t n) { return staticRange(n, threadNum(), teamSize()); }

#ifndef KESTREL_TEAM_H
#define KESTREL_TEAM_H

#include <cstdint>

// The calling thread's number in the current OpenMP team and the team's size
// (0 and 1 outside a parallel region).
std::uint32_t threadNum();
std::uint32_t teamSize();

// The share [begin, begin + count) of n items that the calling thread of the
// current OpenMP team takes: q = n / T items each, one more for the first
// n mod T threads. Outside a parallel region the caller gets everything.
struct StaticRange {
  std::uint32_t begin;
  std::uint32_t count;
};
StaticRange staticRange(std::uint32_t n);
StaticRange staticRange(std::uint32_t n, std::uint32_t thread, std::uint32_t nThreads);

#endif

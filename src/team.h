#ifndef KESTREL_TEAM_H
#define KESTREL_TEAM_H

#include <atomic>
#include <cstdint>
#include <functional>

// The program's own threads. runTeam(n, f) runs f on a team of n threads,
// the caller being thread 0, and returns when every thread has returned from
// f. The worker threads are made on first use (or by reserveTeam) and kept
// for later teams, so a process never holds more threads than the largest
// team it ran or reserved. Inside f
// the functions below address the team; outside any team the caller is a
// team of one (thread 0 of 1), so the same code runs alone.
//
// Every wait (a barrier, a single, an ordered turn, an idle worker) spins
// for a short bounded time and then sleeps in the kernel: on a quiet machine
// a team crosses a barrier without a system call, and on a busy one a
// waiting thread gives its processor back to the thread it waits for.
//
// A team started from inside a team runs on the calling thread alone, and
// so does one started while another thread's team is running.
//
// A thread the system refuses to make (a process or container limit) is not
// asked for again: that team and every later one run on the threads made so
// far, the caller alone if there are none (teamSize() tells).
void runTeam(std::uint32_t threads, const std::function<void()>& f);

// Makes now the worker threads that a team of `threads` needs, unless they
// exist, and returns the largest team the threads made allow, at most
// `threads`; called outside any team.
std::uint32_t reserveTeam(std::uint32_t threads);

// The calling thread's number in its team and the team's size.
std::uint32_t threadNum();
std::uint32_t teamSize();

// Waits until every thread of the team has arrived; what each thread wrote
// before it arrived is then seen by all.
void teamBarrier();

// True on exactly one thread of the team, the first to arrive, each time the
// team's threads reach a single (they must all reach the same singles in the
// same order). No barrier: teamSingleWait adds one.
bool teamSingle();
template <class F>
void teamSingleWait(F&& f) {
  if (teamSingle()) f();
  teamBarrier();
}

// Calls f(begin, end) for pieces [begin, end) of [0, n), of at most `chunk`
// items, taken on demand by the team's threads, then waits at a barrier. A
// thread held up holds the others back by one piece at most.
void teamFor(std::uint64_t n, std::uint64_t chunk, const std::function<void(std::uint64_t, std::uint64_t)>& f);

// Turns taken in order 0, 1, 2, ... by the threads of a team: a thread
// waits for its turn, does what must be done in order and passes the turn.
class Turnstile {
 public:
  void await(std::uint32_t turn);
  void pass();

 private:
  std::atomic<std::uint32_t> turn_{0};
  std::atomic<std::uint32_t> sleepers_{0};
};

// The share [begin, begin + count) of n items that the calling thread of the
// current team takes: q = n / T items each, one more for the first n mod T
// threads. Outside a team the caller gets everything.
struct StaticRange {
  std::uint32_t begin;
  std::uint32_t count;
};
StaticRange staticRange(std::uint32_t n);
StaticRange staticRange(std::uint32_t n, std::uint32_t thread, std::uint32_t nThreads);

#endif

#include "team.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <mutex>
#include <thread>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// How long a waiting thread spins before it sleeps. The waits inside a
// search step last a few microseconds on a quiet machine; a thread that waits
// longer than this waits for a thread the machine has descheduled, and
// spinning on would keep the processor from it.
constexpr std::chrono::microseconds kSpinTime{50};

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "a futex word is 32 bits");

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t value) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void futexWakeAll(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Returns once word no longer holds value: spins for kSpinTime, then sleeps.
// A thread about to sleep counts itself in sleepers first, so that whoever
// changes the word knows whether a wake-up is needed (wakeSleepers).
void waitWhileEqual(std::atomic<std::uint32_t>& word, std::uint32_t value, std::atomic<std::uint32_t>& sleepers) {
  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t i = 1;; ++i) {
    if (word.load(std::memory_order_acquire) != value) return;
    cpuRelax();
    if ((i & 63) == 0 && std::chrono::steady_clock::now() - start > kSpinTime) break;
  }
  // Sequentially consistent with wakeSleepers: either the changer sees this
  // sleeper, or this thread sees the change (and the kernel rechecks the word).
  sleepers.fetch_add(1, std::memory_order_seq_cst);
  while (word.load(std::memory_order_seq_cst) == value) futexWait(word, value);
  sleepers.fetch_sub(1, std::memory_order_relaxed);
}

// Called after changing word (sequentially consistent).
void wakeSleepers(std::atomic<std::uint32_t>& word, std::atomic<std::uint32_t>& sleepers) {
  if (sleepers.load(std::memory_order_seq_cst) != 0) futexWakeAll(word);
}

// The shared state of the running team.
struct TeamState {
  std::uint32_t size = 1;
  alignas(64) std::atomic<std::uint32_t> arrived{0};
  alignas(64) std::atomic<std::uint32_t> phase{0};
  std::atomic<std::uint32_t> phaseSleepers{0};
  // Singles won so far, and the next piece of the dynamic loops (two slots,
  // used in turn: see teamFor).
  alignas(64) std::atomic<std::uint64_t> singles{0};
  alignas(64) std::atomic<std::uint64_t> loops[2] = {{0}, {0}};
};

// What the calling thread knows of its team (none: a team of one).
struct Member {
  TeamState* team = nullptr;
  std::uint32_t num = 0;
  std::uint64_t singles = 0;
  std::uint64_t loops = 0;
};
thread_local Member tMember;

// The worker threads and the team they run. The threads are detached and the
// pool never destroyed: a fatal error may end the process from any thread,
// while the others are still busy.
class Pool {
 public:
  // The largest team; the size travels in the low bits of the generation word.
  static constexpr std::uint32_t kSizeBits = 11;
  static constexpr std::uint32_t kSizeMask = (1u << kSizeBits) - 1;

  void run(std::uint32_t threads, const std::function<void()>& f) {
    std::unique_lock<std::mutex> lock(runMutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
      alone(f);
      return;
    }
    threads = makeWorkers(threads);
    if (threads <= 1) {
      lock.unlock();
      alone(f);
      return;
    }
    state_.size = threads;
    state_.arrived.store(0, std::memory_order_relaxed);
    state_.singles.store(0, std::memory_order_relaxed);
    state_.loops[0].store(0, std::memory_order_relaxed);
    state_.loops[1].store(0, std::memory_order_relaxed);
    job_ = &f;
    finished_.store(0, std::memory_order_relaxed);
    // The new word carries the team's size, so that a worker left out of
    // this team never reads state a later team may be changing.
    const std::uint32_t sequence = (generation_.load(std::memory_order_relaxed) >> kSizeBits) + 1;
    generation_.store((sequence << kSizeBits) | threads, std::memory_order_seq_cst);
    wakeSleepers(generation_, idleSleepers_);
    member(0, f);
    for (std::uint32_t done = finished_.load(std::memory_order_acquire); done + 1 < threads;
         done = finished_.load(std::memory_order_acquire))
      waitWhileEqual(finished_, done, finishedSleepers_);
    job_ = nullptr;
  }

  std::uint32_t reserve(std::uint32_t threads) {
    const std::lock_guard<std::mutex> lock(runMutex_);
    return makeWorkers(threads);
  }

  // f on the calling thread as a team of one.
  static void alone(const std::function<void()>& f) {
    const Member saved = tMember;
    tMember = Member{};
    f();
    tMember = saved;
  }

 private:
  // Makes the workers a team of `threads` needs, unless made or refused
  // before, and returns the size of team they allow (at most `threads`).
  // Called with runMutex_ held.
  std::uint32_t makeWorkers(std::uint32_t threads) {
    threads = std::max<std::uint32_t>(std::min(threads, kSizeMask), 1);
    while (!refused_ && workers_ + 1 < threads) {
      const std::uint32_t num = workers_ + 1;
      try {
        std::thread([this, num] { work(num); }).detach();
      } catch (const std::exception&) {
        // std::system_error (EAGAIN: a limit on processes or threads) or no
        // memory for the thread's state: the team makes do without it.
        refused_ = true;
        break;
      }
      workers_ = num;
    }
    return std::min(threads, workers_ + 1);
  }

  void member(std::uint32_t num, const std::function<void()>& f) {
    tMember = Member{&state_, num, 0, 0};
    f();
    tMember = Member{};
  }

  void work(std::uint32_t num) {
    std::uint32_t seen = 0;
    for (;;) {
      waitWhileEqual(generation_, seen, idleSleepers_);
      seen = generation_.load(std::memory_order_acquire);
      if (num >= (seen & kSizeMask)) continue;
      member(num, *job_);
      finished_.fetch_add(1, std::memory_order_seq_cst);
      wakeSleepers(finished_, finishedSleepers_);
    }
  }

  std::mutex runMutex_;
  std::uint32_t workers_ = 0;
  bool refused_ = false;  // the system refused a worker: none is asked for again
  TeamState state_;
  const std::function<void()>* job_ = nullptr;
  alignas(64) std::atomic<std::uint32_t> generation_{0};
  std::atomic<std::uint32_t> idleSleepers_{0};
  alignas(64) std::atomic<std::uint32_t> finished_{0};
  std::atomic<std::uint32_t> finishedSleepers_{0};
};

Pool& pool() {
  static Pool instance;
  return instance;
}

}  // namespace

void runTeam(std::uint32_t threads, const std::function<void()>& f) {
  if (threads <= 1 || tMember.team != nullptr) {
    Pool::alone(f);
    return;
  }
  pool().run(threads, f);
}

std::uint32_t reserveTeam(std::uint32_t threads) { return threads <= 1 ? 1 : pool().reserve(threads); }

std::uint32_t threadNum() { return tMember.num; }

std::uint32_t teamSize() { return tMember.team == nullptr ? 1 : tMember.team->size; }

void teamBarrier() {
  TeamState* team = tMember.team;
  if (team == nullptr) return;
  // The phase is read before arriving: it cannot move on before this thread
  // has arrived.
  const std::uint32_t phase = team->phase.load(std::memory_order_acquire);
  if (team->arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == team->size) {
    team->arrived.store(0, std::memory_order_relaxed);
    team->phase.store(phase + 1, std::memory_order_seq_cst);
    wakeSleepers(team->phase, team->phaseSleepers);
    return;
  }
  waitWhileEqual(team->phase, phase, team->phaseSleepers);
}

bool teamSingle() {
  Member& m = tMember;
  if (m.team == nullptr) return true;
  // The shared count is the number of singles won; at this thread's s-th
  // single it is s (nobody has won it yet) or s + 1.
  std::uint64_t expected = m.singles++;
  return m.team->singles.compare_exchange_strong(expected, expected + 1, std::memory_order_acq_rel);
}

void teamFor(std::uint64_t n, std::uint64_t chunk, const std::function<void(std::uint64_t, std::uint64_t)>& f) {
  Member& m = tMember;
  if (chunk == 0) chunk = 1;
  if (m.team == nullptr) {
    for (std::uint64_t begin = 0; begin < n; begin += chunk) f(begin, std::min(n, begin + chunk));
    return;
  }
  // Loop k counts on slot k % 2. Every loop ends with a barrier, so while the
  // team is in loop k nobody uses the other slot any more (loop k - 1) or
  // yet (loop k + 1): thread 0 clears it for the next loop.
  const std::uint64_t k = m.loops++;
  if (m.num == 0) m.team->loops[(k + 1) % 2].store(0, std::memory_order_relaxed);
  std::atomic<std::uint64_t>& next = m.team->loops[k % 2];
  for (std::uint64_t begin = next.fetch_add(chunk, std::memory_order_relaxed); begin < n;
       begin = next.fetch_add(chunk, std::memory_order_relaxed))
    f(begin, std::min(n, begin + chunk));
  teamBarrier();
}

void Turnstile::await(std::uint32_t turn) {
  for (std::uint32_t now = turn_.load(std::memory_order_acquire); now != turn;
       now = turn_.load(std::memory_order_acquire))
    waitWhileEqual(turn_, now, sleepers_);
}

void Turnstile::pass() {
  turn_.fetch_add(1, std::memory_order_seq_cst);
  wakeSleepers(turn_, sleepers_);
}

StaticRange staticRange(std::uint32_t n, std::uint32_t thread, std::uint32_t nThreads) {
  const std::uint32_t q = n / nThreads;
  const std::uint32_t r = n % nThreads;
  if (thread < r) return {thread * (q + 1), q + 1};
  return {thread * q + r, q};
}

StaticRange staticRange(std::uint32_t n) { return staticRange(n, threadNum(), teamSize()); }

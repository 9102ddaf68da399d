#include "output/unfinished.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "fatal.h"
#include "fileio/posixio.h"

namespace {

// Enough for the tables of a dataset many times over; an entry holds a
// whole name (the writers' names carry the table's).
constexpr int kEntries = 1024;
constexpr std::size_t kNameSize = 256;

enum EntryState : int { kFree, kFilling, kTemporary, kTaken };

// Zero-initialised, so that the table needs no initialised data and no
// constructor: a handler may run before main.
struct Entry {
  std::atomic<int> state;
  int directory;
  int file;
  char name[kNameSize];
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

// An entry is claimed with a compare-and-swap, filled, then published;
// whoever takes a published entry away (its owner when the file is done, or
// the clean-up when the run ends) swaps its state first, so that each entry
// is acted on once.
Entry g_unfinished[kEntries];

constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// While a hold is open a terminating signal is noted, and acted on when the
// last hold closes.
std::atomic<int> g_holds{0};
std::atomic<int> g_heldSignal{0};

// The run ends as the signal would have ended it, less its unfinished files.
extern "C" void endOnSignal(int signal) {
  if (g_holds.load() > 0) {
    g_heldSignal.store(signal);
    // A hold that closed meanwhile may have missed the note: act on it here.
    if (g_holds.load() > 0) return;
  }
  removeUnfinished();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  (void)sigaction(signal, &action, nullptr);
  // In the handler the signal is blocked until it returns; then the default
  // action ends the process with the signal's usual status.
  (void)raise(signal);
}

}  // namespace

void removeUnfinished() {
  for (Entry& entry : g_unfinished) {
    int state = entry.state.load();
    if (state != kTemporary) continue;
    if (!entry.state.compare_exchange_strong(state, kTaken)) continue;
    if (unlinkIn(entry.directory, entry.name) != 0) (void)::ftruncate(entry.file, 0);
  }
}

void installSignalHandlers() {
  // Signals that were ignored when the program started (nohup, a background
  // job) stay ignored; a handler someone else installed stays too. SIGXFSZ
  // is ignored, so that a file-size limit is a failed write with its reason.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)sigaction(SIGXFSZ, &ignore, nullptr);
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = endOnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kTerminatingSignals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int signal : kTerminatingSignals) {
      struct sigaction previous {};
      if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL)
        (void)sigaction(signal, &action, nullptr);
    }
  });
}

int registerTemporary(int directory, const char* name, int file) {
  const std::size_t length = std::strlen(name);
  if (length >= kNameSize) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // A fatal error removes the temporaries too, once one may exist.
  registerFatalStep(FatalStage::kUnfinished, [](const std::string&) { removeUnfinished(); });
  for (int i = 0; i < kEntries; ++i) {
    int expected = kFree;
    if (!g_unfinished[i].state.compare_exchange_strong(expected, kFilling)) continue;
    g_unfinished[i].directory = directory;
    g_unfinished[i].file = file;
    std::memcpy(g_unfinished[i].name, name, length + 1);
    g_unfinished[i].state.store(kTemporary);
    return i;
  }
  errno = EMFILE;
  return -1;
}

bool isUnfinished(const struct stat& st) {
  for (const Entry& entry : g_unfinished) {
    struct stat there {};
    if (entry.state.load() == kTemporary && ::fstat(entry.file, &there) == 0 && there.st_dev == st.st_dev &&
        there.st_ino == st.st_ino)
      return true;
  }
  return false;
}

void releaseTemporary(int entry) {
  if (entry < 0 || entry >= kEntries) return;
  int state = g_unfinished[entry].state.load();
  if (state == kTemporary) g_unfinished[entry].state.compare_exchange_strong(state, kFree);
}

SignalHold::SignalHold() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : kTerminatingSignals) sigaddset(&held, signal);
  g_holds.fetch_add(1);
  (void)pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

SignalHold::~SignalHold() {
  // Signals blocked meanwhile arrive here and are noted, the hold being open.
  (void)pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  if (g_holds.fetch_sub(1) == 1) {
    const int signal = g_heldSignal.exchange(0);
    if (signal != 0) endOnSignal(signal);
  }
}

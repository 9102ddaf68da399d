#include "fatal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <thread>

namespace {

std::atomic<bool> g_ending{false};

constexpr int kFatalStages = static_cast<int>(FatalStage::kCount);

// Filled by registration, read by the one caller that ends the process.
// Zero-initialised, so that it is there before any constructor runs.
std::atomic<FatalStep> g_fatalSteps[kFatalStages];

static_assert(std::atomic<FatalStep>::is_always_lock_free, "the fatal path reads its steps without locking");

// Lets exactly one caller through; every later caller parks here until the
// first one has ended the process. (A fuzz build throws instead, before
// anything is written or claimed.)
void claimOrPark() {
#ifdef KESTREL_FUZZ_ERRORS
  throw FuzzFatal{};
#endif
  if (g_ending.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// The message goes to standard error, then through the registered steps in
// the order of their stages.
[[noreturn]] void endProcess(const std::string& text) {
  std::cerr << text << std::flush;
  for (std::atomic<FatalStep>& slot : g_fatalSteps)
    if (const FatalStep step = slot.load()) step(text);
  std::cout.flush();
  std::cerr.flush();
  std::exit(kFatalExitStatus);
}

std::string standardOutputMessage(int error) {
  std::string message = "Standard output could not be written";
  if (error != 0) message += std::string(" (") + std::strerror(error) + ")";
  return message + "!";
}

// Standard output's own buffer, watched: the errno of the first write that
// fails is kept, since the stream itself keeps only that it failed. Holds no
// text of its own, so the buffer below keeps its own locking.
class WatchedOutput : public std::streambuf {
 public:
  explicit WatchedOutput(std::ostream& out) : out_(out), inner_(out.rdbuf()) { out_.rdbuf(this); }
  ~WatchedOutput() override { out_.rdbuf(inner_); }
  WatchedOutput(const WatchedOutput&) = delete;
  WatchedOutput& operator=(const WatchedOutput&) = delete;

  int error() const { return error_.load(); }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
    errno = 0;
    const int_type put = inner_->sputc(traits_type::to_char_type(c));
    if (traits_type::eq_int_type(put, traits_type::eof())) keep();
    return put;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    errno = 0;
    const std::streamsize put = inner_->sputn(s, n);
    if (put < n) keep();
    return put;
  }
  int sync() override {
    errno = 0;
    const int result = inner_->pubsync();
    if (result != 0) keep();
    return result;
  }

 private:
  void keep() {
    const int error = errno != 0 ? errno : EIO;
    int none = 0;
    error_.compare_exchange_strong(none, error);
    // Nobody reads any more (a pipe closed early): nothing the run does from
    // now on will be seen, so it ends here, before another table is
    // replaced. (The clean-up of an ending run flushes again: no second end.)
    if (error == EPIPE && !g_ending.load()) Error(standardOutputMessage(error));
  }

  std::ostream& out_;
  std::streambuf* inner_;
  std::atomic<int> error_{0};
};

WatchedOutput* g_watchedOutput = nullptr;

}  // namespace

Error::Error(const std::string& message) {
  claimOrPark();
  endProcess(message.empty() ? std::string("\n") : "Error : " + message + "\n\n");
}

Error::Error(const std::string& prefix, const std::string& message) {
  claimOrPark();
  endProcess(prefix + "Error : " + message + "\n\n");
}

void Error::fatalRaw(const std::string& text) {
  claimOrPark();
  endProcess(text);
}

void registerFatalStep(FatalStage stage, FatalStep step) {
  const int slot = static_cast<int>(stage);
  if (slot >= 0 && slot < kFatalStages) g_fatalSteps[slot].store(step);
}

void watchStandardOutput() {
  // A closed pipe is a failed write with its reason, not a silent end.
  std::signal(SIGPIPE, SIG_IGN);
  // Lives to the end of the run; its destructor, run at exit, gives the
  // stream its own buffer back before the stream's last flush.
  static WatchedOutput watched(std::cout);
  g_watchedOutput = &watched;
}

void checkStandardOutput() {
  std::cout.flush();
  if (std::cout.good()) return;
  Error(standardOutputMessage(g_watchedOutput != nullptr ? g_watchedOutput->error() : 0));
}

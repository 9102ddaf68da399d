#include "error.h"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "log.h"
#include "resultfile.h"

namespace {

std::atomic<bool> g_ending{false};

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

[[noreturn]] void endProcess() {
  Log::flushActive();
  ResultFile::removeUnfinished();
  std::cout.flush();
  std::cerr.flush();
  std::exit(kFatalExitStatus);
}

}  // namespace

Error::Error(const std::string& message) {
  claimOrPark();
  if (message.empty()) {
    std::cerr << std::endl;
  } else {
    std::cerr << "Error : " << message << std::endl << std::endl;
  }
  endProcess();
}

Error::Error(const std::string& prefix, const std::string& message) {
  claimOrPark();
  std::cerr << prefix << "Error : " << message << std::endl << std::endl;
  endProcess();
}

void Error::fatalRaw(const std::string& text) {
  claimOrPark();
  std::cerr << text << std::flush;
  endProcess();
}

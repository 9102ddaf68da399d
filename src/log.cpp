/*
 * Writes the banner box and runs the dataset log file. A process-wide atomic pointer names the log
 * that is open, and open registers writeToActive as a fatal step, so a fatal error's message can
 * be appended to that file. open closes any earlier file first; close clears the pointer and then
 * checks that the flush and the close both succeeded.
 */
#include "log.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "fatal.h"
#include "fileio/filemessages.h"
#include "version.h"

namespace {

// Set by open; cleared by close and by the destructor of the log it names.
std::atomic<Log*> g_activeLog{nullptr};

// The banner's first row: "| Welcome to KESTREL v<version>", padded to the
// width of the box (40 columns).
std::string welcomeRow(const char* version) {
  std::string row = std::string("| Welcome to KESTREL v") + version;
  // The prefix is 22 columns, so a 5-character version gets 12 blanks, making 39 before the
  // closing "|"; a longer row stays unpadded.
  if (row.size() < 39) row.append(39 - row.size(), ' ');
  return row + "|";
}

}  // namespace

void writeBanner(std::ostream& out, bool logVariant) {
  const char* border = "|--------------------------------------|";
  const char* empty = "|                                      |";
  out << "\n"
      << border << "\n"
      << welcomeRow(logVariant ? kLogBannerVersion : kVersion) << "\n"
      << empty << "\n"
      << "| Fine-mapping of genetic associations |" << "\n"
      << empty << "\n"
      << "| Help :                               |" << "\n"
      << "| - ./kestrel --help                   |" << "\n"
      << "| - README.md in the source tree       |" << "\n"
      << "| - example/ holds a runnable region   |" << "\n"
      << empty << "\n"
      << (logVariant ? "| Contact:                             |" : "| Contact :                            |") << "\n"
      << "| - kestrel maintainers                |" << "\n"
      << "| - issues on the project tracker      |" << "\n"
      << border << "\n"
      << "\n";
}

Log::Log() { buf_.setLineFlush(true); }

Log::~Log() {
  Log* self = this;
  // Clears the pointer only while it still names this object, so destroying another log leaves the
  // active one registered.
  g_activeLog.compare_exchange_strong(self, nullptr);
}

void Log::open(const std::string& name) {
  close();
  if (name.empty()) return;
  if (!buf_.open(name)) Error(cannotOpenMessage("Logfile", name, errno));
  // Drops error flags left by the previous file, which would otherwise block every write and fail
  // the next close check.
  file_.clear();
  name_ = name;
  enabled_ = true;
  // A fatal error from now on ends its message in this log.
  registerFatalStep(FatalStage::kLog, &Log::writeToActive);
  g_activeLog = this;
}

void Log::close() {
  enabled_ = false;
  // Cleared before the checks, so writeToActive no longer reaches this file while it is being
  // closed.
  g_activeLog = nullptr;
  if (!buf_.isOpen()) return;
  file_.flush();
  // Stream error flags persist until cleared, so this also catches any earlier failed write.
  const bool written = file_.good();
  const bool closed = buf_.close();
  if (!written || !closed) Error(writeFailedMessage("Logfile", name_, buf_.error()));
}

void Log::printWelcome() {
  if (enabled_) writeBanner(file_, true);
}

void Log::writeToActive(const std::string& text) {
  if (Log* log = g_activeLog.load()) log->file_ << text << std::flush;
}

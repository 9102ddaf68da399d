#include "log.h"

#include <atomic>

#include "error.h"

namespace {

std::atomic<Log*> g_activeLog{nullptr};

}  // namespace

void writeBanner(std::ostream& out, bool logVariant) {
  const char* border = "|--------------------------------------|";
  const char* empty = "|                                      |";
  out << "\n"
      << border << "\n"
      << (logVariant ? "| Welcome to KESTREL v1.4.1            |" : "| Welcome to KESTREL v1.4.2            |") << "\n"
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

Log::Log() = default;

Log::~Log() {
  Log* self = this;
  g_activeLog.compare_exchange_strong(self, nullptr);
}

void Log::open(const std::string& name) {
  if (name.empty()) {
    if (file_.is_open()) file_.close();
    enabled_ = false;
    g_activeLog = nullptr;
    return;
  }
  if (file_.is_open()) file_.close();
  file_.open(name, std::ios::out | std::ios::trunc);
  if (file_.is_open()) file_.clear();
  if (!file_.is_open()) Error("Logfile '" + name + "' cannot be opened!");
  enabled_ = true;
  g_activeLog = this;
}

void Log::printWelcome() {
  if (enabled_) writeBanner(file_, true);
}

void Log::flushActive() {
  if (Log* log = g_activeLog.load()) log->file_.flush();
}

#ifndef KESTREL_LOG_H
#define KESTREL_LOG_H

#include <ostream>
#include <string>

#include "fileio/filebuf.h"

// Writes the 14-row banner box (with its leading and trailing empty lines).
// The log's box differs from the one on standard output in its version row and
// its "Contact" row.
void writeBanner(std::ostream& out, bool logVariant);

// The dataset log: one object owned by main for the whole run, reopened for
// every dataset that names a log file. Every write is skipped while it is not
// enabled. Line ends written into it are plain "\n", and each line goes to
// the file as it ends, so that a run killed outright leaves its log up to
// its last whole line. The log is written in place (it must hold what a
// failed run wrote); a write that fails is found when the file is closed,
// which is then fatal.
class Log {
 public:
  Log();
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Opens (truncating) the named file and enables the log. An empty name
  // closes the open file, if any, and disables the log until a later dataset
  // names one, so that a dataset without a log cell never writes into the
  // previous dataset's file. The file closed here is checked as by close().
  void open(const std::string& name);

  // Writes what is buffered, closes the open file, if any, and disables the
  // log; a failed write or close is fatal: "Logfile '<name>' could not be written (<reason>)!".
  void close();

  // Writes the log's banner box when enabled.
  void printWelcome();

  bool enabled() const { return enabled_; }

  // The stream to write to: the open file when enabled, else a sink that
  // discards everything.
  std::ostream& stream() { return enabled_ ? static_cast<std::ostream&>(file_) : sink_; }

  template <class T>
  Log& operator<<(const T& value) {
    if (enabled_) file_ << value;
    return *this;
  }
  Log& operator<<(std::ostream& (*manip)(std::ostream&)) {
    if (enabled_) manip(file_);
    return *this;
  }
  Log& operator<<(std::ios_base& (*manip)(std::ios_base&)) {
    if (enabled_) manip(file_);
    return *this;
  }

  // Writes text into the log that is currently open, if any, and flushes it
  // (a fatal error's message).
  static void writeToActive(const std::string& text);

 private:
  std::string name_;  // of the open file
  FileBuf buf_;
  std::ostream file_{&buf_};
  std::ostream sink_{nullptr};
  bool enabled_ = false;
};

#endif

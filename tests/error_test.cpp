/*
 * Death tests for the fatal Error call and for Log. Error prints its message to standard error,
 * copies it into an open log after whatever the log held, and exits with kFatalExitStatus. Log
 * writes each line to its file as the line ends, so a process killed by SIGKILL keeps them. An
 * empty name or close() disables the log, and a failed write is reported when the log is closed,
 * whether directly or by opening another.
 */
#include "error.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "log.h"
#include "support/test_support.h"

namespace {

TEST(ErrorDeathTest, MessageFormsAndExitStatus) {
  // The one-argument form puts "Error : " before the text and two newlines after it.
  EXPECT_EXIT(Error("boom"), testing::ExitedWithCode(kFatalExitStatus), "^Error : boom\n\n$");
  // An empty message prints a single newline with no "Error : " prefix.
  EXPECT_EXIT(Error(""), testing::ExitedWithCode(kFatalExitStatus), "^\n$");
  // With two arguments the first is printed as given, before the prefixed second.
  EXPECT_EXIT(Error("\n\n", "M"), testing::ExitedWithCode(kFatalExitStatus), "^\n\nError : M\n\n$");
  // An empty second argument still gets the prefix and the two closing newlines.
  EXPECT_EXIT(Error("\n", ""), testing::ExitedWithCode(kFatalExitStatus), "^\nError : \n\n$");
}

// The message goes into the open log too, after what the log held; a
// line the run had not ended yet is kept.
TEST(ErrorDeathTest, WritesTheMessageIntoTheActiveLog) {
  const testsupport::TempDir dir;
  const std::string name = dir.file("error.log_sss");
  EXPECT_EXIT(
      {
        Log log;
        log.open(name);
        log << "written before the error\n" << "no line end";
        Error("\n\n", "late");
      },
      testing::ExitedWithCode(kFatalExitStatus), "^\n\nError : late\n\n$");
  // The unfinished line is kept whole, and the error text follows straight after "no line end".
  EXPECT_EQ(testsupport::readFile(name), "written before the error\nno line end\n\nError : late\n\n");
}

// Each line reaches the file as it ends: a run killed outright keeps them.
TEST(ErrorDeathTest, AKilledRunKeepsItsLogLines) {
  const testsupport::TempDir dir;
  const std::string name = dir.file("killed.log_sss");
  EXPECT_EXIT(
      {
        Log log;
        log.open(name);
        log << "first line\n" << 2.5 << " second line\n";
        std::raise(SIGKILL);
      },
      testing::KilledBySignal(SIGKILL), "");
  // Both lines survive the kill, with 2.5 in the stream's default number format.
  EXPECT_EQ(testsupport::readFile(name), "first line\n2.5 second line\n");
}

TEST(LogTest, DisabledLogWritesNothingAndEmptyNameDisables) {
  const testsupport::TempDir dir;
  const std::string first = dir.file("log_first.log");
  {
    Log log;
    // Nothing is open yet, so this text and the welcome block are dropped.
    log << "skipped";
    log.printWelcome();
    EXPECT_FALSE(log.enabled());
    log.open(first);
    EXPECT_TRUE(log.enabled());
    log << "one " << 2 << "\n";
    // An empty name closes the first file and disables the log, so the next write goes nowhere.
    log.open("");
    EXPECT_FALSE(log.enabled());
    log << "must not reach the first file\n";
  }
  std::ifstream in(first);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "one 2\n");
}

TEST(LogDeathTest, UnopenableLogFile) {
  // The message names the path and the system's reason, here a directory that does not exist.
  EXPECT_EXIT(
      {
        Log log;
        log.open("/nonexistent-dir/x.log");
      },
      testing::ExitedWithCode(kFatalExitStatus),
      "^Error : Logfile '/nonexistent-dir/x\\.log' cannot be opened \\(No such file or directory\\)!\n\n$");
}

TEST(LogDeathTest, AFailedWriteIsFoundWhenTheLogIsClosed) {
  // /dev/full can be opened but every write fails, so the error shows up only when close() checks
  // the stream.
  EXPECT_EXIT(
      {
        Log log;
        log.open("/dev/full");
        log << "line\n";
        log.close();
      },
      testing::ExitedWithCode(kFatalExitStatus),
      testsupport::fatalRegex("Logfile '/dev/full' could not be written (No space left on device)!"));
  // Opening the next dataset's log closes (and checks) the previous one.
  const testsupport::TempDir dir;
  const std::string next = dir.file("log_after_full.log_sss");
  EXPECT_EXIT(
      {
        Log log;
        log.open("/dev/full");
        log << "line\n";
        log.open(next);
      },
      testing::ExitedWithCode(kFatalExitStatus),
      testsupport::fatalRegex("Logfile '/dev/full' could not be written (No space left on device)!"));
  // A log that fits is complete after close.
  Log log;
  log.open(dir.file("r.log_sss"));
  log << "a " << 1.5 << "\n";
  log.close();
  // close() flushes, so the whole file can be read once it returns.
  EXPECT_EQ(testsupport::readFile(dir.file("r.log_sss")), "a 1.5\n");
  EXPECT_FALSE(log.enabled());
}

}  // namespace

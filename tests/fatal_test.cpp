#include "fatal.h"

#include <fcntl.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log.h"
#include "output/unfinished.h"
#include "support/test_support.h"
#include "version.h"

namespace {

TEST(ErrorDeathTest, MessageFormsAndExitStatus) {
  EXPECT_EXIT(Error("boom"), testing::ExitedWithCode(kFatalExitStatus), "^Error : boom\n\n$");
  EXPECT_EXIT(Error(""), testing::ExitedWithCode(kFatalExitStatus), "^\n$");
  EXPECT_EXIT(Error("\n\n", "M"), testing::ExitedWithCode(kFatalExitStatus), "^\n\nError : M\n\n$");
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
  EXPECT_EQ(testsupport::readFile(name), "written before the error\nno line end\n\nError : late\n\n");
}

// A fatal error writes the open log, then removes the unfinished
// temporaries, although here the temporary was entered before the log was
// opened: each step has its stage, whenever it registered.
TEST(ErrorDeathTest, TheLogGetsTheMessageAndTheTemporaryGoes) {
  const testsupport::TempDir dir;
  const std::string name = dir.file("error.log_cond");
  const std::filesystem::path temporary = dir.path() / "r.snp.tmp";
  EXPECT_EXIT(
      {
        testsupport::writeFile(temporary, "half a table\n");
        const int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool entered = directory >= 0 && registerTemporary(directory, "r.snp.tmp", -1) >= 0;
        Log log;
        log.open(name);
        log << "temporary " << (entered && std::filesystem::exists(temporary) ? "entered" : "missing") << "\n";
        Error("\n\n", "late");
      },
      testing::ExitedWithCode(kFatalExitStatus), "^\n\nError : late\n\n$");
  EXPECT_EQ(testsupport::readFile(name), "temporary entered\n\n\nError : late\n\n");
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

// The steps run in the order of their stages, not in the order they were
// registered, each with the whole text, after the text is on standard error.
TEST(ErrorDeathTest, StepsRunInTheOrderOfTheirStages) {
  EXPECT_EXIT(
      {
        registerFatalStep(FatalStage::kUnfinished, [](const std::string&) { std::cerr << "<unfinished>"; });
        registerFatalStep(FatalStage::kLog, [](const std::string& text) { std::cerr << "<log:" << text << ">"; });
        Error("boom");
      },
      testing::ExitedWithCode(kFatalExitStatus), "^Error : boom\n\n<log:Error : boom\n\n><unfinished>$");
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
  EXPECT_EQ(testsupport::readFile(name), "first line\n2.5 second line\n");
}

// Each box is 14 rows of 40 columns between empty lines; its first row names
// its version (the project's on standard output, the log's own in the log).
TEST(LogTest, BannerBoxesNameTheirVersionsWithinTheirWidth) {
  struct Box {
    bool logVariant;
    const char* version;
  };
  for (const Box& box : {Box{false, kVersion}, Box{true, kLogBannerVersion}}) {
    SCOPED_TRACE(box.logVariant ? "the log's box" : "the box on standard output");
    std::ostringstream out;
    writeBanner(out, box.logVariant);
    std::vector<std::string> rows;
    std::istringstream in(out.str());
    for (std::string row; std::getline(in, row);) rows.push_back(row);
    ASSERT_EQ(rows.size(), 16u) << out.str();
    EXPECT_EQ(rows.front(), "");
    EXPECT_EQ(rows.back(), "");
    for (std::size_t i = 1; i + 1 < rows.size(); ++i) EXPECT_EQ(rows[i].size(), 40u) << rows[i];
    EXPECT_EQ(rows[2].rfind("| Welcome to KESTREL v" + std::string(box.version) + " ", 0), 0u) << rows[2];
  }
}

TEST(LogTest, DisabledLogWritesNothingAndEmptyNameDisables) {
  const testsupport::TempDir dir;
  const std::string first = dir.file("log_first.log");
  {
    Log log;
    log << "skipped";
    log.printWelcome();
    EXPECT_FALSE(log.enabled());
    log.open(first);
    EXPECT_TRUE(log.enabled());
    log << "one " << 2 << "\n";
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
  EXPECT_EXIT(
      {
        Log log;
        log.open("/nonexistent-dir/x.log");
      },
      testing::ExitedWithCode(kFatalExitStatus),
      "^Error : Logfile '/nonexistent-dir/x\\.log' cannot be opened \\(No such file or directory\\)!\n\n$");
}

TEST(LogDeathTest, AFailedWriteIsFoundWhenTheLogIsClosed) {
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
  EXPECT_EQ(testsupport::readFile(dir.file("r.log_sss")), "a 1.5\n");
  EXPECT_FALSE(log.enabled());
}

}  // namespace

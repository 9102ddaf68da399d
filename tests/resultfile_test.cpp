#include "resultfile.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "error.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::fatalRegex;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// A write past this many bytes fails with EFBIG instead of killing the process.
void limitFileSize(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(ResultFileTest, TheFinalNameChangesOnlyAtCommit) {
  const TempDir dir;
  const std::string name = dir.file("t.snp");
  writeFile(name, "old\n");
  fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  {
    ResultFile file(name);
    file.stream() << "new " << 1 << "\n";
    file.stream().flush();
    // Written beside the final name, which still holds what it held.
    EXPECT_EQ(readFile(name), "old\n");
    const std::set<std::string> during = namesIn(dir.path());
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during.count("t.snp"), 1u);
    const std::string temporary = *during.rbegin();
    EXPECT_EQ(temporary.rfind("t.snp.", 0), 0u) << temporary;
    EXPECT_EQ(readFile(dir.path() / temporary), "new 1\n");
    file.commit();
  }
  EXPECT_EQ(readFile(name), "new 1\n");
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"t.snp"});
  // The replaced file's mode is kept.
  EXPECT_EQ(fs::status(name).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(ResultFileTest, WithoutCommitTheFinalNameIsLeftAlone) {
  const TempDir dir;
  writeFile(dir.file("t.config"), "");
  {
    ResultFile file(dir.file("t.config"));
    file.stream() << "half a row";
  }
  EXPECT_EQ(readFile(dir.file("t.config")), "");
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"t.config"});
}

TEST(ResultFileTest, ALinkKeepsPointingAtTheTable) {
  const TempDir dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  writeFile(dir.path() / "b" / "real.config", "");
  fs::create_symlink("../b/real.config", dir.path() / "a" / "t.config");
  ResultFile file((dir.path() / "a" / "t.config").string());
  file.stream() << "rank config\n";
  file.commit();
  EXPECT_TRUE(fs::is_symlink(dir.path() / "a" / "t.config"));
  EXPECT_EQ(readFile(dir.path() / "b" / "real.config"), "rank config\n");
  EXPECT_EQ(namesIn(dir.path() / "a"), std::set<std::string>{"t.config"});
  EXPECT_EQ(namesIn(dir.path() / "b"), std::set<std::string>{"real.config"});
}

TEST(ResultFileTest, TextOfAnyLengthArrivesWhole) {
  // Pieces below, at and above the buffer's size, so that every path of the
  // buffer (copy, write out then copy, write straight through) is taken.
  const std::size_t sizes[] = {1, 1000, 262143, 1, 262144, 5, 600000, 262140, 17};
  const TempDir dir;
  std::string expected;
  ResultFile file(dir.file("big.snp"));
  char next = 'a';
  for (std::size_t size : sizes) {
    const std::string piece(size, next);
    next = next == 'z' ? 'a' : static_cast<char>(next + 1);
    file.stream() << piece;
    file.stream().put('\n');
    expected += piece + '\n';
  }
  file.commit();
  EXPECT_EQ(readFile(dir.file("big.snp")), expected);
}

TEST(ResultFileTest, ANameWithNoRoomForASuffixIsWrittenInPlace) {
  const TempDir dir;
  const std::string name = dir.file(std::string(251, 'x') + ".snp");  // 255 characters
  ResultFile file(name);
  file.stream() << "index\n";
  file.commit();
  EXPECT_EQ(readFile(name), "index\n");
  EXPECT_EQ(namesIn(dir.path()).size(), 1u);
}

TEST(ResultFileTest, FailedWritesAreFatalAndLeaveNothingBehind) {
  // A death test's child runs the test body again, in the same directory.
  const TempDir temp;
  const fs::path& dir = temp.path();
  const std::string name = (dir / "t.snp").string();
  EXPECT_EXIT(
      {
        limitFileSize(1000);
        ResultFile file(name);
        for (int row = 0; row < 200; ++row) file.stream() << "row " << row << " of the table\n";
        file.commit();
      },
      testing::ExitedWithCode(kFatalExitStatus), fatalRegex("File '" + name + "' could not be written (File too large)!"));
  EXPECT_TRUE(namesIn(dir).empty());

  EXPECT_EXIT(
      {
        ResultFile file("/dev/full");
        file.stream() << "rank\n";
        file.commit();
      },
      testing::ExitedWithCode(kFatalExitStatus),
      fatalRegex("File '/dev/full' could not be written (No space left on device)!"));

  // Another fatal error while the table is being written removes it too.
  EXPECT_EXIT(
      {
        ResultFile file(name);
        file.stream() << "half";
        file.stream().flush();
        Error("Something else went wrong!");
      },
      testing::ExitedWithCode(kFatalExitStatus), fatalRegex("Something else went wrong!"));
  EXPECT_TRUE(namesIn(dir).empty());

  EXPECT_EXIT(ResultFile("/nonexistent-dir/t.snp"), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("File '/nonexistent-dir/t.snp' cannot be opened!"));
}

}  // namespace

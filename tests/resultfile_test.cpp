#include "resultfile.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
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

// ".kestrel-" then eight of [0-9a-v] then ".tmp".
bool isTemporaryName(const std::string& name) {
  const std::string prefix = ".kestrel-";
  const std::string suffix = ".tmp";
  if (name.size() != prefix.size() + 8 + suffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0 || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  for (std::size_t i = prefix.size(); i < prefix.size() + 8; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'v'))) return false;
  return true;
}

// A write past this many bytes raises SIGXFSZ, whose default action ends the
// process: the result file must see to it that the write fails with EFBIG.
void limitFileSize(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_DFL);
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
    std::set<std::string> during = namesIn(dir.path());
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during.erase("t.snp"), 1u);
    // A short name of fixed length, whatever the final name.
    const std::string temporary = *during.begin();
    EXPECT_TRUE(isTemporaryName(temporary)) << temporary;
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
  // An existing target, a dangling link, and a link to a link: the table is
  // made beside the last target and renamed onto it.
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "existing target" : "dangling link");
    const TempDir dir;
    fs::create_directories(dir.path() / "a");
    fs::create_directories(dir.path() / "b");
    if (exists) writeFile(dir.path() / "b" / "real.config", "");
    fs::create_symlink("../b/real.config", dir.path() / "a" / "t.config");
    fs::create_symlink("a/t.config", dir.path() / "u.config");
    ResultFile file((dir.path() / "u.config").string());
    file.stream() << "rank config\n";
    file.stream().flush();
    // The kernel follows the links; a missing target is created (empty) by
    // the open that follows them, the table then replaces it.
    EXPECT_EQ(namesIn(dir.path() / "b").size(), 2u);
    file.commit();
    EXPECT_TRUE(fs::is_symlink(dir.path() / "a" / "t.config"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "u.config"));
    EXPECT_EQ(readFile(dir.path() / "b" / "real.config"), "rank config\n");
    EXPECT_EQ(namesIn(dir.path() / "a"), std::set<std::string>{"t.config"});
    EXPECT_EQ(namesIn(dir.path() / "b"), std::set<std::string>{"real.config"});
  }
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

TEST(ResultFileTest, TheLengthOfTheFinalNameDoesNotMatter) {
  const TempDir dir;
  const std::string name = dir.file(std::string(251, 'x') + ".snp");  // 255 characters, the limit
  ResultFile file(name);
  file.stream() << "index\n";
  file.stream().flush();
  EXPECT_FALSE(fs::exists(name));  // not written in place
  file.commit();
  EXPECT_EQ(readFile(name), "index\n");
  EXPECT_EQ(namesIn(dir.path()).size(), 1u);
}

TEST(ResultFileTest, FailedWritesAreFatalAndLeaveNothingBehind) {
  const testsupport::TempDir shared;
  const fs::path& dir = shared.path();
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
              fatalRegex("File '/nonexistent-dir/t.snp' cannot be opened (No such file or directory)!"));
}

// SIGINT, SIGTERM and SIGHUP end the run as they would, less the temporaries
// of the tables being written; the tables of an earlier run stay as they were.
TEST(ResultFileTest, TerminatingSignalsRemoveTheTemporaries) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const testsupport::TempDir dir;
    writeFile(dir.file("t.snp"), "earlier table\n");
    EXPECT_EXIT(
        {
          ResultFile snp(dir.file("t.snp"));
          snp.stream() << "half a tab";
          snp.stream().flush();
          ResultFile config(dir.file("t.config"));
          config.stream() << "rank\n";
          config.stream().flush();
          std::raise(signal);
        },
        testing::KilledBySignal(signal), "");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"t.snp"});
    EXPECT_EQ(readFile(dir.file("t.snp")), "earlier table\n");
  }
}

// What the start-up check of the master file relies on: nothing is created,
// emptied or opened for writing when that would be seen.
TEST(ResultFileTest, CheckingTouchesNothing) {
  const TempDir dir;
  writeFile(dir.file("old.snp"), "earlier table\n");
  fs::create_symlink("old.snp", dir.path() / "link.snp");
  fs::create_symlink("missing/x.snp", dir.path() / "dangling.snp");
  fs::create_directory(dir.path() / "sub.snp");
  ASSERT_EQ(mkfifo(dir.file("pipe.snp").c_str(), 0600), 0);
  EXPECT_EQ(checkWritable(dir.file("old.snp")), 0);
  EXPECT_EQ(checkWritable(dir.file("link.snp")), 0);
  EXPECT_EQ(checkWritable(dir.file("new.snp")), 0);
  EXPECT_EQ(checkWritable(dir.file("pipe.snp")), 0);  // would block if opened: no reader
  EXPECT_EQ(checkWritable(dir.file("dangling.snp")), ENOENT);
  EXPECT_EQ(checkWritable(dir.file("sub.snp")), EISDIR);
  EXPECT_EQ(checkWritable(dir.file("no/such.snp")), ENOENT);
  EXPECT_EQ(checkDirectoryWritable(dir.file("r.cred")), 0);
  EXPECT_EQ(checkDirectoryWritable(dir.file("old.snp/r.cred")), ENOTDIR);
  EXPECT_EQ(readFile(dir.file("old.snp")), "earlier table\n");
  EXPECT_EQ(namesIn(dir.path()),
            (std::set<std::string>{"old.snp", "link.snp", "dangling.snp", "sub.snp", "pipe.snp"}));
  // Names that lead to one file share an identity; others do not.
  EXPECT_EQ(outputIdentity(dir.file("old.snp")), outputIdentity(dir.file("link.snp")));
  EXPECT_EQ(outputIdentity(dir.file("new.snp")), outputIdentity(dir.file("sub.snp/../new.snp")));
  EXPECT_NE(outputIdentity(dir.file("new.snp")), outputIdentity(dir.file("new2.snp")));
  EXPECT_EQ(outputIdentity(dir.file("dangling.snp")), outputIdentity(dir.file("missing/x.snp")));
}

}  // namespace

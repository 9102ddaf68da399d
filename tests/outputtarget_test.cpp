#include "outputtarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::writeFile;

struct Case {
  const char* name;
  // Prepares dir and returns the name to open.
  std::function<std::string(const fs::path& dir)> setUp;
  Destination destination;
  const char* base;  // where a kRename or kCopy table lives, in dir
};

class OutputTargetTest : public testing::TestWithParam<Case> {};

// What the descriptor of a name is, and where a replaced table lives.
TEST_P(OutputTargetTest, SaysWhereTheTableGoes) {
  const Case& c = GetParam();
  const TempDir dir;
  const std::string name = c.setUp(dir.path());
  OutputTarget target;
  ASSERT_EQ(openTarget(name, target), 0);
  EXPECT_EQ(target.destination, c.destination);
  if (c.destination == Destination::kStream) {
    EXPECT_TRUE(target.file.valid());
    return;
  }
  EXPECT_EQ(fs::path(target.directory) / target.base, dir.path() / c.base);
}

// A descriptor open on the file in this process, not close-on-exec, as a
// shell's redirection leaves it.
std::string heldOpen(const fs::path& dir, const char* name) {
  writeFile(dir / "held.txt", "");
  const int fd = open((dir / "held.txt").c_str(), O_WRONLY | O_APPEND);
  EXPECT_GE(fd, 0);
  return (dir / name).string();
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, OutputTargetTest,
    testing::Values(
        Case{"new_file", [](const fs::path& dir) { return (dir / "t.snp").string(); }, Destination::kRename, "t.snp"},
        Case{"existing_file",
             [](const fs::path& dir) {
               writeFile(dir / "t.snp", "earlier\n");
               return (dir / "t.snp").string();
             },
             Destination::kRename, "t.snp"},
        Case{"link_to_a_file_elsewhere",
             [](const fs::path& dir) {
               fs::create_directory(dir / "b");
               writeFile(dir / "b" / "real.snp", "earlier\n");
               fs::create_symlink("b/real.snp", dir / "t.snp");
               return (dir / "t.snp").string();
             },
             Destination::kRename, "b/real.snp"},
        Case{"hard_linked_file",
             [](const fs::path& dir) {
               writeFile(dir / "t.snp", "earlier\n");
               fs::create_hard_link(dir / "t.snp", dir / "twin.snp");
               return (dir / "t.snp").string();
             },
             Destination::kCopy, "t.snp"},
        Case{"fifo",
             [](const fs::path& dir) {
               EXPECT_EQ(mkfifo((dir / "t.snp").c_str(), 0600), 0);
               // A reader, so that opening for writing does not wait.
               EXPECT_GE(open((dir / "t.snp").c_str(), O_RDONLY | O_NONBLOCK), 0);
               return (dir / "t.snp").string();
             },
             Destination::kStream, nullptr},
        Case{"device", [](const fs::path&) { return std::string("/dev/null"); }, Destination::kStream, nullptr},
        Case{"file_held_by_a_descriptor",
             [](const fs::path& dir) {
               heldOpen(dir, "held.txt");
               return (dir / "held.txt").string();
             },
             Destination::kStream, nullptr},
        Case{"link_to_proc_self_fd",
             [](const fs::path& dir) {
               writeFile(dir / "held.txt", "");
               const int fd = open((dir / "held.txt").c_str(), O_WRONLY | O_APPEND);
               fs::create_symlink("/proc/self/fd/" + std::to_string(fd), dir / "t.snp");
               return (dir / "t.snp").string();
             },
             Destination::kStream, nullptr}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// A file the run holds itself (close-on-exec, as every file it opens) is no
// stream: its log, say, named again as a table is replaced like any file.
TEST(OutputTargetTest, TheRunsOwnFilesAreNoStreams) {
  const TempDir dir;
  writeFile(dir.path() / "t.snp", "");
  const int own = open((dir.path() / "t.snp").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  OutputTarget target;
  ASSERT_EQ(openTarget((dir.path() / "t.snp").string(), target), 0);
  EXPECT_EQ(target.destination, Destination::kRename);
  close(own);
}

TEST(OutputTargetTest, ANameThatCannotBeOpenedGivesTheReason) {
  const TempDir dir;
  OutputTarget target;
  fs::create_symlink("missing/t.snp", dir.path() / "dangling.snp");
  EXPECT_EQ(openTarget((dir.path() / "dangling.snp").string(), target), ENOENT);
  fs::create_directory(dir.path() / "d.snp");
  EXPECT_EQ(openTarget((dir.path() / "d.snp").string(), target), EISDIR);
}

}  // namespace

// Target classification: what a table's name leads to (a file replaced by a
// rename, a file copied into, a stream) and where a replaced table lives.
// Elsewhere: what the writer does with the target, for one table or set, is
// a row of the one cause table in resultfile_test.cpp, and on a whole run in
// resultfile_run_test.cpp; the start-up checks of names are in
// outputnames_test.cpp; golden outputs in tests/cli/<case>/ via cli_test.cpp.

#include "output/outputtarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/givendescriptors.h"
#include "output/unfinished.h"
#include "support/output_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::writeFile;

// Descriptors a case opens, closed when the test ends (none leaks into
// later tests, or into the processes they start).
class Opened {
 public:
  Opened() = default;
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ~Opened() {
    for (int fd : fds_) close(fd);
  }
  // A descriptor open on the file for appending, not close-on-exec, as a
  // shell's redirection leaves it; noted as given when given is set.
  int append(const fs::path& file, bool given) {
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    if (given) noteGivenDescriptors();
    return fd;
  }
  // A descriptor open on the file only for reading, as "5< file" leaves it,
  // noted as given.
  int readOnly(const fs::path& file) {
    const int fd = open(file.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    noteGivenDescriptors();
    return fd;
  }
  // A reader of a FIFO, so that opening it for writing does not wait.
  void read(const fs::path& fifo) {
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
  }

 private:
  std::vector<int> fds_;
};

struct Case {
  const char* name;
  // Prepares dir and returns the name to open.
  std::function<std::string(const fs::path& dir, Opened& opened)> setUp;
  Destination destination;
  const char* base;  // where a kRename or kCopy table lives, in dir
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class OutputTargetTest : public testing::TestWithParam<Case> {
 protected:
  // The descriptors noted at the start again, without the cases' own.
  void TearDown() override { noteGivenDescriptors(); }
};

// What the descriptor of a name is, and where a replaced table lives.
TEST_P(OutputTargetTest, SaysWhereTheTableGoes) {
  const Case& c = GetParam();
  const TempDir dir;
  Opened opened;
  const std::string name = c.setUp(dir.path(), opened);
  OutputTarget target;
  ASSERT_EQ(openTarget(name, target), 0);
  EXPECT_EQ(target.destination, c.destination);
  if (c.destination == Destination::kStream) {
    EXPECT_TRUE(target.file.valid());
    return;
  }
  EXPECT_EQ(fs::path(target.directory) / target.base, dir.path() / c.base);
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, OutputTargetTest,
    testing::Values(
        Case{"new_file", [](const fs::path& dir, Opened&) { return (dir / "t.snp").string(); }, Destination::kRename,
             "t.snp"},
        Case{"existing_file",
             [](const fs::path& dir, Opened&) {
               writeFile(dir / "t.snp", "earlier\n");
               return (dir / "t.snp").string();
             },
             Destination::kRename, "t.snp"},
        Case{"link_to_a_file_elsewhere",
             [](const fs::path& dir, Opened&) {
               fs::create_directory(dir / "b");
               writeFile(dir / "b" / "real.snp", "earlier\n");
               fs::create_symlink("b/real.snp", dir / "t.snp");
               return (dir / "t.snp").string();
             },
             Destination::kRename, "b/real.snp"},
        Case{"hard_linked_file",
             [](const fs::path& dir, Opened&) {
               writeFile(dir / "t.snp", "earlier\n");
               fs::create_hard_link(dir / "t.snp", dir / "twin.snp");
               return (dir / "t.snp").string();
             },
             Destination::kCopy, "t.snp"},
        Case{"fifo",
             [](const fs::path& dir, Opened& opened) {
               EXPECT_EQ(mkfifo((dir / "t.snp").c_str(), 0600), 0);
               opened.read(dir / "t.snp");
               return (dir / "t.snp").string();
             },
             Destination::kStream, nullptr},
        Case{"device", [](const fs::path&, Opened&) { return std::string("/dev/null"); }, Destination::kStream,
             nullptr},
        // A path is a table, whatever descriptor the run was given on the
        // file ("7<>t.snp"): the holder keeps the earlier file.
        Case{"file_named_by_its_path_while_a_given_descriptor_holds_it",
             [](const fs::path& dir, Opened& opened) {
               (void)opened.append(dir / "held.txt", true);
               return (dir / "held.txt").string();
             },
             Destination::kRename, "held.txt"},
        Case{"link_to_proc_self_fd_of_a_given_descriptor",
             [](const fs::path& dir, Opened& opened) {
               const int fd = opened.append(dir / "held.txt", true);
               fs::create_symlink("/proc/self/fd/" + std::to_string(fd), dir / "t.snp");
               return (dir / "t.snp").string();
             },
             Destination::kStream, nullptr},
        Case{"dev_fd_of_a_given_descriptor",
             [](const fs::path& dir, Opened& opened) {
               return "/dev/fd/" + std::to_string(opened.append(dir / "held.txt", true));
             },
             Destination::kStream, nullptr}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// A name of a descriptor the run was not given (one of its own files, a
// temporary of another table) is refused, directly or through a link, and
// nothing is written into the file behind it.
TEST(OutputTargetTest, ANameOfADescriptorTheRunWasNotGivenIsRefused) {
  const TempDir dir;
  writeFile(dir.path() / "other.cred1", "earlier\n");
  const int own = open((dir.path() / "other.cred1").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(own, 0);
  ASSERT_FALSE(wasGiven(own));
  const std::string devFd = "/dev/fd/" + std::to_string(own);
  fs::create_symlink(devFd, dir.path() / "t.snp");
  const std::string link = (dir.path() / "t.snp").string();
  for (const std::string& name : {devFd, link}) {
    OutputTarget target;
    EXPECT_EQ(openTarget(name, target), EBADF) << name;
    EXPECT_EQ(descriptorRefusal(name), "it names descriptor " + std::to_string(own) + ", which the run was not given");
  }
  EXPECT_EQ(descriptorRefusal("/proc/1/fd/1"), "it names a descriptor that is not this run's");
  EXPECT_EQ(descriptorRefusal((dir.path() / "other.cred1").string()), "");
  EXPECT_EQ(testsupport::readFile(dir.path() / "other.cred1"), "earlier\n");
  close(own);
}

// A given descriptor open only for reading ("5< file") is no place for a
// table, and the refusal says why; the file is left as it was.
TEST(OutputTargetTest, AGivenDescriptorOpenOnlyForReadingIsRefused) {
  const TempDir dir;
  writeFile(dir.path() / "in.txt", "earlier\n");
  Opened opened;
  const int fd = opened.readOnly(dir.path() / "in.txt");
  ASSERT_TRUE(wasGiven(fd));
  const std::string devFd = "/dev/fd/" + std::to_string(fd);
  fs::create_symlink(devFd, dir.path() / "t.snp");
  for (const std::string& name : {devFd, (dir.path() / "t.snp").string()}) {
    OutputTarget target;
    EXPECT_EQ(openTarget(name, target), EBADF) << name;
    EXPECT_EQ(descriptorRefusal(name), "it names descriptor " + std::to_string(fd) + ", which is open only for reading")
        << name;
  }
  EXPECT_EQ(testsupport::readFile(dir.path() / "in.txt"), "earlier\n");
  noteGivenDescriptors();
}

// Procfs mounted a second time: its descriptor directories are this
// process's (through "self", "thread-self" or the process's number) or
// another's as under /proc, so that no name reaches a descriptor the run
// was not given, its own temporaries among them.
TEST(OutputTargetTest, NamesBelowASecondProcfsMountAreDescriptors) {
  const TempDir dir;
  outputfixture::Mounts mounts;
  if (!mounts.proc(dir.path() / "p2")) GTEST_SKIP() << "needs root and a mount namespace to mount procfs";
  const fs::path p2 = dir.path() / "p2";
  ASSERT_TRUE(fs::exists(p2 / "self" / "fd"));
  writeFile(dir.path() / "other.cred1", "earlier\n");
  Opened opened;
  const int given = opened.append(dir.path() / "held.txt", true);
  const int own = open((dir.path() / "other.cred1").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(own, 0);
  ASSERT_FALSE(wasGiven(own));
  const std::string pid = std::to_string(getpid());
  for (const std::string& table : {std::string("self/fd"), std::string("thread-self/fd"), pid + "/fd"}) {
    SCOPED_TRACE(table);
    const fs::path givenName = p2 / table / std::to_string(given);
    fs::create_symlink(givenName, dir.path() / "given.snp");
    OutputTarget target;
    ASSERT_EQ(openTarget((dir.path() / "given.snp").string(), target), 0);
    EXPECT_EQ(target.destination, Destination::kStream);
    EXPECT_EQ(descriptorRefusal(givenName.string()), "");

    const fs::path ownName = p2 / table / std::to_string(own);
    fs::create_symlink(ownName, dir.path() / "own.snp");
    for (const std::string& name : {ownName.string(), (dir.path() / "own.snp").string()}) {
      OutputTarget refused;
      EXPECT_EQ(openTarget(name, refused), EBADF) << name;
      EXPECT_EQ(descriptorRefusal(name), "it names descriptor " + std::to_string(own) + ", which the run was not given")
          << name;
    }
    fs::remove(dir.path() / "given.snp");
    fs::remove(dir.path() / "own.snp");
  }
  EXPECT_EQ(descriptorRefusal((p2 / "1" / "fd" / "1").string()), "it names a descriptor that is not this run's");
  EXPECT_EQ(testsupport::readFile(dir.path() / "other.cred1"), "earlier\n");
  close(own);
  noteGivenDescriptors();
}

// A descriptor directory mounted where no procfs root lies above it (a bind
// mount of /proc/self/fd) is not known by its name; a table that reaches one
// of the run's own temporaries that way is still refused, and a file of the
// run's that is no temporary is still a file.
TEST(OutputTargetTest, ATableThatLeadsToTheRunsOwnTemporaryIsRefused) {
  const TempDir dir;
  outputfixture::Mounts mounts;
  fs::create_directories(dir.path() / "fds");
  if (!mounts.bind("/proc/self/fd", dir.path() / "fds")) GTEST_SKIP() << "needs root and a mount namespace to bind a directory";
  writeFile(dir.path() / ".kestrel-aaaaaaaa.tmp", "half a table\n");
  writeFile(dir.path() / "other.snp", "earlier\n");
  const int directory = open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int temporary = open((dir.path() / ".kestrel-aaaaaaaa.tmp").c_str(), O_RDWR | O_CLOEXEC);
  const int other = open((dir.path() / "other.snp").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  ASSERT_GE(temporary, 0);
  ASSERT_GE(other, 0);
  const int entry = registerTemporary(directory, ".kestrel-aaaaaaaa.tmp", temporary);
  ASSERT_GE(entry, 0);
  fs::create_symlink(dir.path() / "fds" / std::to_string(temporary), dir.path() / "t.snp");
  for (const fs::path& name : {dir.path() / "fds" / std::to_string(temporary), dir.path() / "t.snp"}) {
    OutputTarget target;
    EXPECT_EQ(openTarget(name.string(), target), kOwnTemporary) << name;
  }
  OutputTarget file;
  EXPECT_EQ(openTarget((dir.path() / "fds" / std::to_string(other)).string(), file), 0);
  EXPECT_EQ(file.destination, Destination::kRename);
  releaseTemporary(entry);
  OutputTarget released;
  EXPECT_EQ(openTarget((dir.path() / "t.snp").string(), released), 0);
  EXPECT_EQ(testsupport::readFile(dir.path() / ".kestrel-aaaaaaaa.tmp"), "half a table\n");
  close(other);
  close(temporary);
  close(directory);
}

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

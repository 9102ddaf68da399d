// Unit-level promises of the result writer: ResultFile and ResultSet called
// in this process or in a forked child. Here: a cause met while tables are
// written that changes what the writer must do (a permission, a full disk, a
// foreign file system, a link or a mode changed during the run, a default
// ACL, a lease, a sync, link, rename or removal of the writer's own that
// fails or is killed, a write of its own cut short) is a row of the one
// cause table, ResultFileCauseTest; beside
// it the nearly-full sweeps and plain tests of what always holds: a table
// written whole, a stop by a signal or a failed write leaving no temporary,
// what a rewritten table keeps of the file it replaces (the links to it, its
// owner and group, its ACL) and the kernel's link protection. Elsewhere:
// the fatal path's removal of the temporaries in fatal_test.cpp; a cause
// that needs a whole run of the program in resultfile_run_test.cpp; what a
// name leads to (target classification) in outputtarget_test.cpp; the
// start-up checks of names in outputnames_test.cpp; the bytes a whole run
// writes in a golden case, tests/cli/<case>/, run by cli_test.cpp.

#include "output/resultfile.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fatal.h"
#include "fileio/posixio.h"
#include "output/givendescriptors.h"
#include "output/outputnames.h"
#include "output/putprobe.h"
#include "output/unfinished.h"
#include "support/acl.h"
#include "support/output_fixture.h"
#include "support/readme_rule.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using outputfixture::becomeNobody;
using outputfixture::fillUp;
using outputfixture::giveToNobody;
using outputfixture::Mounts;
using outputfixture::namesIn;
using outputfixture::runInChild;
using outputfixture::sharedTemporaryDirectory;
using readmerule::applyTheReadmeRule;
using readmerule::isOwnName;
using readmerule::unescaped;
using testsupport::fatalRegex;
using testsupport::readFile;
using testsupport::statOf;
using testsupport::TempDir;
using testsupport::writeFile;

// A name of the run's own that holds a file being made: a new table, an
// aside or a record.
bool isTemporaryName(const std::string& name) {
  return isOwnName(name, kNewTableEnd) || isOwnName(name, kEarlierPartEnd) || isOwnName(name, kSetPartEnd);
}

// The table a name of the writers' own is for: what stands between the stem
// and end.
std::string tableOf(const std::string& name, const std::string& end) {
  return name.substr(18, name.size() - 18 - end.size());
}

// A write past this many bytes raises SIGXFSZ, whose default action ends the
// process: the result file must see to it that the write fails with EFBIG.
void limitFileSize(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_DFL);
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

// One table written and committed alone, as a dataset with one table.
void writeTable(const std::string& name, const std::string& text) {
  ResultSet set;
  ResultFile file(name, set);
  file.stream() << text;
  file.commit();
  set.commit();
}

TEST(ResultFileTest, TheFinalNameChangesOnlyAtCommit) {
  const TempDir dir;
  const std::string name = dir.file("t.snp");
  writeFile(name, "old\n");
  fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  {
    ResultSet set;
    ResultFile file(name, set);
    file.stream() << "new " << 1 << "\n";
    file.stream().flush();
    // Written beside the final name, which still holds what it held.
    EXPECT_EQ(readFile(name), "old\n");
    std::set<std::string> during = namesIn(dir.path());
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during.erase("t.snp"), 1u);
    // Named for its table, and as no earlier table.
    const std::string temporary = *during.begin();
    EXPECT_TRUE(isTemporaryName(temporary)) << temporary;
    EXPECT_EQ(tableOf(temporary, ".tmp"), "t.snp");
    EXPECT_EQ(readFile(dir.path() / temporary), "new 1\n");
    file.commit();
    set.commit();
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
    ResultSet set;
    ResultFile file(dir.file("t.config"), set);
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
    ResultSet set;
    ResultFile file((dir.path() / "u.config").string(), set);
    file.stream() << "rank config\n";
    file.stream().flush();
    // The kernel follows the links; a missing target is created (empty) by
    // the open that follows them, the table then replaces it.
    EXPECT_EQ(namesIn(dir.path() / "b").size(), 2u);
    file.commit();
    set.commit();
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
  ResultSet set;
  ResultFile file(dir.file("big.snp"), set);
  char next = 'a';
  for (std::size_t size : sizes) {
    const std::string piece(size, next);
    next = next == 'z' ? 'a' : static_cast<char>(next + 1);
    file.stream() << piece;
    file.stream().put('\n');
    expected += piece + '\n';
  }
  file.commit();
  set.commit();
  EXPECT_EQ(readFile(dir.file("big.snp")), expected);
}

TEST(ResultFileTest, TheLengthOfTheFinalNameDoesNotMatter) {
  const TempDir dir;
  const std::string name = dir.file(std::string(251, 'x') + ".snp");  // 255 characters, the limit
  ResultSet set;
  ResultFile file(name, set);
  file.stream() << "index\n";
  file.stream().flush();
  EXPECT_FALSE(fs::exists(name));  // not written in place
  file.commit();
  set.commit();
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
        ResultSet set;
        ResultFile file(name, set);
        for (int row = 0; row < 200; ++row) file.stream() << "row " << row << " of the table\n";
        file.commit();
        set.commit();
      },
      testing::ExitedWithCode(kFatalExitStatus), fatalRegex("File '" + name + "' could not be written (File too large)!"));
  EXPECT_TRUE(namesIn(dir).empty());

  EXPECT_EXIT(writeTable("/dev/full", "rank\n"), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("File '/dev/full' could not be written (No space left on device)!"));

  // Another fatal error while the table is being written removes it too.
  EXPECT_EXIT(
      {
        ResultSet set;
        ResultFile file(name, set);
        file.stream() << "half";
        file.stream().flush();
        Error("Something else went wrong!");
      },
      testing::ExitedWithCode(kFatalExitStatus), fatalRegex("Something else went wrong!"));
  EXPECT_TRUE(namesIn(dir).empty());

  ResultSet set;
  EXPECT_EXIT(ResultFile("/nonexistent-dir/t.snp", set), testing::ExitedWithCode(kFatalExitStatus),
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
          ResultSet set;
          ResultFile snp(dir.file("t.snp"), set);
          snp.stream() << "half a tab";
          snp.stream().flush();
          ResultFile config(dir.file("t.config"), set);
          config.stream() << "rank\n";
          config.stream().flush();
          std::raise(signal);
        },
        testing::KilledBySignal(signal), "");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"t.snp"});
    EXPECT_EQ(readFile(dir.file("t.snp")), "earlier table\n");
  }
}

// --- The cause table --------------------------------------------------------

// Causes met while tables are written that must neither lose a file, widen a
// permission nor fail without a cause: one row each, its name and the
// function that sets the cause up and checks what holds. A row skips with
// the reason where the machine cannot set its cause up.
struct Cause {
  const char* name;
  std::function<void()> test;
};

void PrintTo(const Cause& cause, std::ostream* out) { *out << cause.name; }

// --- Causes that must leave the earlier tables as they were ----------------

const char* const kTables[] = {"t.cred1", "t.config", "t.snp"};

std::string newTable(const char* table, int rows = 1000) {
  std::string text;
  for (int row = 0; row < rows; ++row) text += std::string(table) + " row " + std::to_string(row) + " of the new table\n";
  return text;
}

// One dataset's tables, written as a set the way a run writes them, each
// followed by a progress line on standard output; then beforeCommit, where
// given.
void writeDatasetTables(const fs::path& dir, int rows = 1000, const std::function<void()>& beforeCommit = {}) {
  watchStandardOutput();
  ResultSet tables;
  for (const char* table : kTables) {
    ResultFile file((dir / table).string(), tables);
    file.stream() << newTable(table, rows);
    file.commit();
    std::cout << "- Written " << table << std::endl;
  }
  checkStandardOutput();
  if (beforeCommit) beforeCommit();
  tables.commit();
}

// What a table held before the run: a line, or (with a size) that line
// repeated to at least that many bytes.
std::string earlierTable(const char* table, std::size_t size) {
  std::string text = std::string("earlier ") + table + "\n";
  const std::string line = text;
  while (text.size() < size) text += line;
  return text;
}

constexpr off_t kPage = 4096;

// Frees bytes of the filler that fillUp left in dir.
void freeRoom(const fs::path& dir, off_t bytes) {
  const fs::path filler = dir / "filler";
  const auto size = static_cast<off_t>(fs::file_size(filler));
  ASSERT_EQ(truncate(filler.c_str(), size > bytes ? size - bytes : 0), 0);
}

// What an edge cause sets up, and what the run that meets it says.
struct EdgeCause {
  // Prepares dir, where the earlier tables are, and returns the directory
  // the tables are in; empty, with the reason, where it cannot.
  std::function<fs::path(const fs::path& dir, Mounts& mounts, std::string& skip)> setUp;
  std::function<void()> inChild;  // before the tables are written
  const char* failing;            // the table named by the message; null: standard output
  const char* reason;
  std::size_t earlierSize = 0;    // of each earlier table (0: one line)
  int rows = 1000;                // of each new table
};

// Copies of the tables of dir on a small tmpfs (mounted with options) in
// dir, whose directory it returns; empty, with the reason, where it cannot.
fs::path tablesOnASmallTmpfs(const fs::path& dir, Mounts& mounts, std::string& skip, const std::string& options) {
  const fs::path small = dir / "small";
  if (!mounts.tmpfs(small, options)) {
    skip = "needs root and a mount namespace for a small tmpfs";
    return fs::path();
  }
  for (const char* table : kTables) fs::copy_file(dir / table, small / table);
  return small;
}

// Binds files of a full file system made by mkfs over tables of dir; the
// temporaries are made in dir, the tables are copied into the bound files.
fs::path boundOnAFullImage(const fs::path& dir, Mounts& mounts, std::string& skip, const std::string& mkfs,
                           unsigned megabytes, const std::vector<const char*>& bound) {
  const fs::path disk = dir.parent_path() / "disk";
  if (!mounts.image(dir.parent_path() / "image", mkfs, megabytes, disk)) {
    skip = "needs root, loop devices and " + mkfs.substr(0, mkfs.find(' ')) + " (scripts/install-deps.sh)";
    return fs::path();
  }
  for (const char* table : bound) {
    fs::copy_file(dir / table, disk / table);
    if (!mounts.bind(disk / table, dir / table)) {
      skip = "cannot bind a file";
      return fs::path();
    }
  }
  fillUp(disk, false);
  return dir;
}

// Earlier tables, then a run whose tables meet the cause: it ends with the
// reason and status 1, the earlier tables are there byte for byte and no
// temporary is left.
void leavesTheEarlierTables(const EdgeCause& cause) {
  const TempDir temp;
  Mounts mounts;
  fs::create_directory(temp.path() / "d");
  for (const char* table : kTables) writeFile(temp.path() / "d" / table, earlierTable(table, cause.earlierSize));
  std::string skip;
  const fs::path dir = cause.setUp(temp.path() / "d", mounts, skip);
  if (dir.empty()) GTEST_SKIP() << skip;
  const std::set<std::string> before = namesIn(dir);
  const fs::path err = temp.path() / "stderr";
  const int status = runInChild(
      [&] {
        cause.inChild();
        writeDatasetTables(dir, cause.rows);
      },
      err);
  EXPECT_EQ(status, kFatalExitStatus);
  const std::string what =
      cause.failing ? "File '" + (dir / cause.failing).string() + "'" : std::string("Standard output");
  EXPECT_EQ(readFile(err), "Error : " + what + " could not be written (" + cause.reason + ")!\n\n");
  for (const char* table : kTables)
    EXPECT_TRUE(readFile(dir / table) == earlierTable(table, cause.earlierSize)) << table << " changed";
  EXPECT_EQ(namesIn(dir), before);
}

// A row of the cause table whose function is leavesTheEarlierTables.
Cause edge(const char* name, const EdgeCause& cause) {
  return Cause{name, [cause] { leavesTheEarlierTables(cause); }};
}

// --- A file behind a descriptor the run was given -----------------------------

// The table's name leads, through a link, to descriptor 5, which holds a
// file open for appending ("5>>keep.txt"): the table goes after the file's
// lines, into the same file.
void writesThroughDescriptor5(const std::string& linkText) {
  const TempDir dir;
  const fs::path keep = dir.path() / "keep.txt";
  writeFile(keep, "an earlier line\n");
  const ino_t inode = statOf(keep).st_ino;
  fs::create_symlink(linkText, dir.path() / "d5.snp");
  const int status = runInChild(
      [&] {
        const int fd = open(keep.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || dup2(fd, 5) != 5) _exit(125);
        if (fd != 5) close(fd);
        noteGivenDescriptors();  // as at the start of a run given descriptor 5
        writeTable((dir.path() / "d5.snp").string(), "index rsid\n");
      },
      dir.path() / "stderr");
  EXPECT_EQ(status, 0) << readFile(dir.path() / "stderr");
  EXPECT_EQ(readFile(keep), "an earlier line\nindex rsid\n");
  EXPECT_EQ(statOf(keep).st_ino, inode);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "d5.snp"));
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"keep.txt", "d5.snp", "stderr"}));
}

// --- Another user, a directory that refuses temporaries ----------------------

const char* const kNeedsRoot = "needs root to run as another user";

// Makes the directory path, root's and of mode 0755: user nobody can reach
// into it but make no file in it.
fs::path rootsDirectory(const fs::path& path) {
  fs::create_directory(path);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return path;
}

// In a child: as nobody in work, with $TMPDIR the test's own beside it
// (sharedTemporaryDirectory), the new t.config and t.snp written as one set,
// then beforeCommit, then the set committed (its log on standard error).
void nobodysTwoTables(const fs::path& work, const std::function<void()>& beforeCommit) {
  if (chdir(work.c_str()) != 0 || !becomeNobody() || setenv("TMPDIR", "../tmp", 1) != 0) _exit(125);
  ResultSet set;
  for (const char* table : {"t.config", "t.snp"}) {
    ResultFile file(table, set);
    file.stream() << "new " << table << "\n";
    file.commit();
  }
  beforeCommit();
  set.commit(&std::cerr);
}

// Tables of user nobody in a directory of root's (0755): no temporary can
// be made beside them. The run stops (SIGTERM) after both tables are
// complete and before its set is committed: both keep their earlier
// content. Then a run that commits: both are new, still nobody's and 0644.
void refusingDirectoryKeepsTheSetTogether() {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const TempDir dir;
  const fs::path work = rootsDirectory(dir.path() / "work");
  sharedTemporaryDirectory(dir.path());
  for (const char* table : {"t.config", "t.snp"}) {
    writeFile(work / table, std::string("earlier ") + table + "\n");
    ASSERT_TRUE(giveToNobody(work / table));
  }
  const fs::path err = dir.path() / "stderr";
  auto run = [&](bool stop) {
    return runInChild(
        [&] {
          nobodysTwoTables(work, [&] {
            if (!stop) return;
            std::cerr << "both tables complete" << std::endl;
            std::raise(SIGTERM);
          });
        },
        err);
  };
  EXPECT_EQ(run(true), 128 + SIGTERM);
  ASSERT_EQ(readFile(err), "both tables complete\n");
  for (const char* table : {"t.config", "t.snp"}) EXPECT_EQ(readFile(work / table), std::string("earlier ") + table + "\n");
  EXPECT_EQ(namesIn(work), (std::set<std::string>{"t.config", "t.snp"}));

  EXPECT_EQ(run(false), 0) << readFile(dir.path() / "stderr");
  for (const char* table : {"t.config", "t.snp"}) {
    EXPECT_EQ(readFile(work / table), std::string("new ") + table + "\n");
    const struct stat st = statOf(work / table);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
  EXPECT_EQ(namesIn(work), (std::set<std::string>{"t.config", "t.snp"}));
}

// Another user's table, open to all, in a directory open to all: nobody
// cannot give a temporary root's ownership, so the table is written into.
// Set-id bits that nobody cannot clear and that the kernel keeps on a write
// (set-group-ID without group execute) stop the run before the table is
// touched; a set-user-ID bit, which the kernel clears, does not.
void setIdBitsOfAnotherUsersTable(mode_t mode, bool refused) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const TempDir dir;
  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  fs::permissions(work, fs::perms::all);
  writeFile(work / "t.snp", "earlier\n");
  ASSERT_EQ(chmod((work / "t.snp").c_str(), mode), 0);
  const int status = runInChild(
      [&] {
        if (chdir(work.c_str()) != 0 || !becomeNobody()) _exit(125);
        writeTable("t.snp", "new\n");
      },
      dir.path() / "stderr");
  const struct stat st = statOf(work / "t.snp");
  EXPECT_EQ(st.st_uid, 0u);
  if (refused) {
    EXPECT_EQ(status, kFatalExitStatus);
    EXPECT_EQ(readFile(dir.path() / "stderr"),
              "Error : File 't.snp' could not be written (Operation not permitted)!\n\n");
    EXPECT_EQ(readFile(work / "t.snp"), "earlier\n");
    EXPECT_EQ(st.st_mode & 07777, mode);
  } else {
    EXPECT_EQ(status, 0) << readFile(dir.path() / "stderr");
    EXPECT_EQ(readFile(work / "t.snp"), "new\n");
    EXPECT_EQ(st.st_mode & 07777, mode & 0777);
  }
  EXPECT_EQ(namesIn(work), std::set<std::string>{"t.snp"});
}

// --- A directory that stops taking changes during the run ---------------------

// Temporaries of nobody's tables made beside them in nobody's directory,
// which then becomes read-only, with or without the SNP table moved aside
// first. A moved table cannot be followed to its name by a copy: the run
// stops, and both the moved file and the rest of the set are as they were.
// Without a move the tables are written into and the run ends well. Either
// way the temporaries, which the directory no longer lets go, are emptied
// and said, before the message of a failed run.
void directoryMadeReadOnlyDuringTheRun(bool moveAside) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const TempDir dir;
  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  // The earlier contents go aside there once work refuses them.
  sharedTemporaryDirectory(dir.path());
  for (const char* table : {"t.config", "t.snp"}) writeFile(work / table, std::string("earlier ") + table + "\n");
  ASSERT_TRUE(giveToNobody(work));
  const int status = runInChild(
      [&] {
        nobodysTwoTables(work, [&] {
          if (moveAside && rename("t.snp", "moved.snp") != 0) _exit(124);
          if (chmod(".", 0555) != 0) _exit(123);
        });
      },
      dir.path() / "stderr", dir.path() / "stdout");
  std::set<std::string> names = namesIn(work);
  std::vector<std::string> temporaries;
  for (const std::string& name : names)
    if (name.rfind(".kestrel-", 0) == 0) temporaries.push_back(name);
  for (const std::string& name : temporaries) {
    EXPECT_EQ(fs::file_size(work / name), 0u) << name << " keeps a table";
    names.erase(name);
  }
  EXPECT_EQ(temporaries.size(), 2u);
  // Named, failed run or not, on standard output and in the log.
  std::string said;
  for (const std::string& name : temporaries)
    said += "- Temporary file './" + name + "' could not be removed (Permission denied) and is left empty\n";
  std::string saidReversed;
  for (auto it = temporaries.rbegin(); it != temporaries.rend(); ++it)
    saidReversed += "- Temporary file './" + *it + "' could not be removed (Permission denied) and is left empty\n";
  const std::string out = readFile(dir.path() / "stdout");
  EXPECT_TRUE(out == said || out == saidReversed) << out;
  const std::string err = readFile(dir.path() / "stderr");
  if (moveAside) {
    EXPECT_EQ(status, kFatalExitStatus);
    EXPECT_EQ(err, out +
                       "Error : File 't.snp' could not be written (it was moved or removed during the run, and its "
                       "directory refuses a new file)!\n\n");
    EXPECT_EQ(readFile(work / "moved.snp"), "earlier t.snp\n");
    EXPECT_EQ(readFile(work / "t.config"), "earlier t.config\n");
    EXPECT_EQ(names, (std::set<std::string>{"t.config", "moved.snp"}));
  } else {
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(err, out);
    for (const char* table : {"t.config", "t.snp"}) EXPECT_EQ(readFile(work / table), std::string("new ") + table + "\n");
    EXPECT_EQ(names, (std::set<std::string>{"t.config", "t.snp"}));
  }
}

// --- A copy that fails part-way --------------------------------------------------

// A hard-linked table on ext3, which reserves nothing, and a file-size
// limit that the complete temporary passed but the copy into the table
// meets half way: the table's earlier contents are written back.
void copyFailingPartWayPutsTheEarlierTableBack() {
  const TempDir dir;
  Mounts mounts;
  const fs::path disk = dir.path() / "disk";
  if (!mounts.image(dir.path() / "image", "mkfs.ext3 -q -F", 16, disk))
    GTEST_SKIP() << "needs root, loop devices and mkfs.ext3 (scripts/install-deps.sh)";
  const std::string earlier(3000, 'e');
  writeFile(disk / "t.snp", earlier);
  fs::create_hard_link(disk / "t.snp", disk / "twin.snp");
  const int status = runInChild(
      [&] {
        ResultSet set;
        ResultFile file((disk / "t.snp").string(), set);
        file.stream() << std::string(1 << 16, 'n');
        file.commit();
        const rlimit limit{20000, 20000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
        set.commit();
      },
      dir.path() / "stderr");
  EXPECT_EQ(status, kFatalExitStatus);
  EXPECT_EQ(readFile(dir.path() / "stderr"),
            "Error : File '" + (disk / "t.snp").string() + "' could not be written (File too large)!\n\n");
  EXPECT_TRUE(readFile(disk / "t.snp") == earlier);
  EXPECT_TRUE(readFile(disk / "twin.snp") == earlier);
  EXPECT_EQ(namesIn(disk), (std::set<std::string>{"lost+found", "t.snp", "twin.snp"}));
}

// --- A set copied into its tables, stopped or failing part way ------------------

// The earlier contents of table kept aside in dir (".kestrel-XXXXXXXX.<table>.earlier"):
// their paths.
std::vector<fs::path> asidesOf(const fs::path& dir, const std::string& table) {
  std::vector<fs::path> found;
  const std::string end = "." + table + ".earlier";
  for (const std::string& name : namesIn(dir))
    if (name.rfind(".kestrel-", 0) == 0 && name.size() == 17 + end.size() &&
        name.compare(17, end.size(), end) == 0)
      found.push_back(dir / name);
  return found;
}

// A probe act: at the at-th time its point is met (kEvery: each time), it
// calls look, when given, and the step goes on; else it makes the step fail
// with error, or (error 0) says so on standard error and kills the process.
constexpr int kEvery = -1;
struct ProbeAct {
  PutPoint point = PutPoint::kCut;
  int at = 0;
  int error = 0;
  void (*look)() = nullptr;
};
std::vector<ProbeAct> g_acts;
std::vector<int> g_met;  // the times each act's point was met
fs::path g_disk;         // where the set's tables are

int actAtProbe(PutPoint point) {
  for (std::size_t i = 0; i < g_acts.size(); ++i) {
    const ProbeAct& act = g_acts[i];
    if (point != act.point || (++g_met[i] != act.at && act.at != kEvery)) continue;
    if (act.look != nullptr) {
      act.look();
      continue;
    }
    if (act.error != 0) return act.error;
    const char said[] = "stopped at the probe\n";
    (void)write(2, said, sizeof said - 1);
    std::raise(SIGKILL);
  }
  return 0;
}

// The path a call of the writer's own acts on: the file, or the directory
// and the name.
std::string pathOfDescriptor(int fd) {
  char buf[4096];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string pathOfCall(int fd, const char* name) {
  std::string path = pathOfDescriptor(fd);
  if (*name != '\0') path += "/" + std::string(name);
  return path;
}

// A call act: at the at-th call of its kind on a path that ends in end
// (kEvery: each; onward: that one and each after it), it calls first, when
// given, and the call fails with error, or (error 0) the process says so on
// standard error and is killed before the call is made. Every act counts
// each call it matches; where two are due at one call, the first acts.
struct CallAct {
  FileCall call;
  std::string end;
  int at;
  int error;
  void (*first)() = nullptr;
  bool onward = false;
};
std::vector<CallAct> g_callActs;
std::vector<int> g_callsMet;

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int actAtCall(FileCall call, int fd, const char* name) {
  const std::string path = pathOfCall(fd, name);
  const CallAct* due = nullptr;
  for (std::size_t i = 0; i < g_callActs.size(); ++i) {
    const CallAct& act = g_callActs[i];
    if (call != act.call || !endsWith(path, act.end)) continue;
    const int met = ++g_callsMet[i];
    if (due == nullptr && (met == act.at || act.at == kEvery || (act.onward && met > act.at))) due = &act;
  }
  if (due == nullptr) return 0;
  if (due->first != nullptr) due->first();
  if (due->error != 0) return due->error;
  const char said[] = "stopped at the call\n";
  (void)write(2, said, sizeof said - 1);
  std::raise(SIGKILL);
  return 0;
}

// Once armed, the writes into the files whose path holds g_fillsAt: the
// first made half as long, each later one failed with ENOSPC, as on a disk
// that fills part-way through a write.
std::string g_fillsAt;
int g_fillingWrites = 0;

int fillPartWay(int fd, std::size_t* bytes) {
  if (g_fillsAt.empty() || pathOfDescriptor(fd).find(g_fillsAt) == std::string::npos) return 0;
  if (++g_fillingWrites > 1) return ENOSPC;
  *bytes = std::max<std::size_t>(*bytes / 2, 1);
  return 0;
}

// Sets the call acts of the (child) process.
void actAtCalls(const std::vector<CallAct>& acts) {
  g_callActs = acts;
  g_callsMet.assign(acts.size(), 0);
  setFileCallWatch(acts.empty() ? nullptr : actAtCall);
}

// The tables of a set, each hard-linked so that it is copied (cloned on
// btrfs), on an image made by mkfs, with earlier tables of earlierSize and
// new tables of rows; prepare, when given, then changes the disk; in the
// child, before the set is committed, a file size limit (0: none) and the
// probe acts.
struct CopiedSet {
  const char* mkfs;
  unsigned megabytes;
  std::size_t earlierSize;
  int rows;
  rlim_t limit;
  std::vector<ProbeAct> acts;
  void (*prepare)(const fs::path& disk) = nullptr;
  std::vector<CallAct> calls = {};
};

// Where a set ran (an image mounted in a directory of the run's own, both
// gone with it), how it ended and what it said on standard output and on
// standard error (which is its log too).
struct CopiedRun {
  TempDir temp;
  Mounts mounts;
  fs::path disk;
  std::set<std::string> before;  // the names on the disk before the run
  int status = -1;
  std::string said;
  std::string out;
};

std::string newTableOf(const CopiedSet& set, const char* table) {
  // The last table the largest, met last by a limit.
  return newTable(table, table == kTables[2] ? set.rows * 4 : set.rows);
}

// Runs the set; false where the image cannot be made.
bool runCopiedSet(const CopiedSet& set, CopiedRun& run) {
  const fs::path disk = run.temp.path() / "disk";
  if (!run.mounts.image(run.temp.path() / "image", set.mkfs, set.megabytes, disk)) return false;
  for (const char* table : kTables) {
    writeFile(disk / table, earlierTable(table, set.earlierSize));
    fs::create_hard_link(disk / table, disk / (std::string(table) + ".link"));
  }
  if (set.prepare != nullptr) set.prepare(disk);
  const std::set<std::string> before = namesIn(disk);
  const fs::path err = run.temp.path() / "stderr";
  const fs::path out = run.temp.path() / "stdout";
  const int status = runInChild(
      [&] {
        ResultSet tables;
        for (const char* table : kTables) {
          ResultFile file((disk / table).string(), tables);
          file.stream() << newTableOf(set, table);
          file.commit();
        }
        const rlimit limit{set.limit, set.limit};
        if (set.limit != 0 && setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
        g_acts = set.acts;
        g_met.assign(g_acts.size(), 0);
        g_disk = disk;
        setPutProbe(actAtProbe);
        actAtCalls(set.calls);
        tables.commit(&std::cerr);
      },
      err, out);
  run.disk = disk;
  run.before = before;
  run.status = status;
  run.said = readFile(err);
  run.out = readFile(out);
  return true;
}

std::string skipImage(const char* mkfs) {
  return "needs root, loop devices and " + std::string(mkfs).substr(0, std::string(mkfs).find(' ')) +
         " (scripts/install-deps.sh)";
}

// A copy or clone that fails on the failing-th table: the tables copied
// before it get their earlier contents back, so the set stays the earlier
// one, with no aside or temporary left.
void failedCopyLeavesTheEarlierSet(const CopiedSet& set, const char* failing, const char* reason) {
  CopiedRun run;
  if (!runCopiedSet(set, run)) GTEST_SKIP() << skipImage(set.mkfs);
  const fs::path& disk = run.disk;
  EXPECT_EQ(run.status, kFatalExitStatus);
  EXPECT_EQ(run.said, "Error : File '" + (disk / failing).string() + "' could not be written (" + reason + ")!\n\n");
  for (const char* table : kTables) {
    EXPECT_TRUE(readFile(disk / table) == earlierTable(table, set.earlierSize)) << table << " is not as it was";
    EXPECT_TRUE(readFile(disk / (std::string(table) + ".link")) == earlierTable(table, set.earlierSize)) << table;
  }
  EXPECT_EQ(namesIn(disk), run.before);
}

// A run killed (SIGKILL) at the probe while the set is put in place: each
// table is whole, old or new, except the one stopped in (emptied for its
// clone, or torn by its copy); every table has its earlier contents, byte
// for byte, in its named aside beside it, all made before any table changed.
void killedRunLeavesTheEarlierContentsNamed(const CopiedSet& set, const char* stopped) {
  CopiedRun run;
  if (!runCopiedSet(set, run)) GTEST_SKIP() << skipImage(set.mkfs);
  const fs::path& disk = run.disk;
  ASSERT_EQ(run.status, 128 + SIGKILL);
  ASSERT_EQ(run.said, "stopped at the probe\n");
  for (const char* table : kTables) {
    SCOPED_TRACE(table);
    const std::string earlier = earlierTable(table, set.earlierSize);
    const std::string now = readFile(disk / table);
    const bool whole = now == earlier || now == newTableOf(set, table);
    EXPECT_EQ(whole, std::string(table) != stopped);
    const std::vector<fs::path> asides = asidesOf(disk, table);
    ASSERT_EQ(asides.size(), 1u);
    EXPECT_TRUE(readFile(asides[0]) == earlier);
  }
}

// --- The asides of a copied set: their place, owner and leftovers ---------------

// Aside names taken in advance, as another user may in a shared directory:
// for every temporary in the set's directory, a link to the file "precious"
// beside it under the name each table's aside would take from its stem.
void plantAsideNames() {
  for (const std::string& name : namesIn(g_disk)) {
    if (!isTemporaryName(name)) continue;
    const std::string stem = name.substr(0, 17);
    for (const char* table : kTables)
      (void)symlink((g_disk / "precious").c_str(), (g_disk / (stem + "." + table + ".earlier")).c_str());
  }
}

// Says on standard error, for each table, the aside files (no links) beside
// it: "<table> aside <uid>:<gid> <mode>".
void describeAsides() {
  std::string said;
  for (const char* table : kTables)
    for (const fs::path& aside : asidesOf(g_disk, table)) {
      if (!fs::is_regular_file(fs::symlink_status(aside))) continue;
      const struct stat st = statOf(aside);
      char mode[8];
      std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
      said += std::string(table) + " aside " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
              mode + "\n";
    }
  (void)write(2, said.data(), said.size());
}

// Looks at the asides once they are all made, as the first table changes.
const ProbeAct kLookAtCut{PutPoint::kCut, 1, 0, describeAsides};
const ProbeAct kLookAtCopy{PutPoint::kCopying, 1, 0, describeAsides};

void writePrecious(const fs::path& disk) { writeFile(disk / "precious", "precious\n"); }

void giveTablesToNobody(const fs::path& disk) {
  for (const char* table : kTables) ASSERT_TRUE(giveToNobody(disk / table));
}

// A set that ends well whose asides, looked at as the first table changes,
// are each beside its table and owned by owner ("<uid>:<gid>"), mode 0600.
// With plant, every name an aside would take from a temporary there is
// taken first by a link, which stays, never followed.
void asidesBesideTheirTables(CopiedSet set, bool plant, const std::string& owner) {
  set.acts.push_back(kLookAtCut);
  set.acts.push_back(kLookAtCopy);
  if (plant) {
    set.acts.push_back(ProbeAct{PutPoint::kNamingAside, kEvery, 0, plantAsideNames});
    set.prepare = writePrecious;
  }
  CopiedRun run;
  if (!runCopiedSet(set, run)) GTEST_SKIP() << skipImage(set.mkfs);
  const fs::path& disk = run.disk;
  EXPECT_EQ(run.status, 0) << run.said;
  std::string expected;
  for (const char* table : kTables) expected += std::string(table) + " aside " + owner + " 600\n";
  EXPECT_EQ(run.said, expected);
  for (const char* table : kTables) {
    EXPECT_TRUE(readFile(disk / table) == newTableOf(set, table)) << table << " is not new";
    EXPECT_TRUE(readFile(disk / (std::string(table) + ".link")) == newTableOf(set, table)) << table;
  }
  std::size_t planted = 0;
  for (const std::string& name : namesIn(disk)) {
    if (run.before.count(name) != 0) continue;
    EXPECT_TRUE(fs::is_symlink(disk / name)) << name << " is left";
    planted += fs::is_symlink(disk / name) ? 1 : 0;
  }
  if (plant) {
    EXPECT_GE(planted, std::size(kTables));
    EXPECT_EQ(readFile(disk / "precious"), "precious\n");
  }
}

// The asides (point kRemovingAside) or their temporaries' names
// (kUnlinkingAsideTemporary) cannot be removed: a set that ends well leaves
// each whole, holding its table's earlier contents, and names it on
// standard output and in the log, in the order of the tables.
void leftoverAsidesStayWholeAndNamed(const char* mkfs, unsigned megabytes, PutPoint point) {
  const CopiedSet set{mkfs, megabytes, 20000, 1000, 0, {{point, kEvery, EACCES}}};
  CopiedRun run;
  if (!runCopiedSet(set, run)) GTEST_SKIP() << skipImage(mkfs);
  const fs::path& disk = run.disk;
  EXPECT_EQ(run.status, 0) << run.said;
  std::set<std::string> left;
  for (const std::string& name : namesIn(disk))
    if (run.before.count(name) == 0) left.insert(name);
  std::string notes;
  for (const char* table : kTables) {
    EXPECT_TRUE(readFile(disk / table) == newTableOf(set, table)) << table << " is not new";
    const std::string earlier = earlierTable(table, set.earlierSize);
    std::vector<std::string> holding;
    for (const std::string& name : left)
      if (readFile(disk / name) == earlier) holding.push_back(name);
    ASSERT_EQ(holding.size(), 1u) << "no whole file left of " << table << "'s earlier contents";
    const bool aside = asidesOf(disk, table).size() == 1;
    EXPECT_EQ(aside, point == PutPoint::kRemovingAside) << holding[0];
    EXPECT_EQ(isTemporaryName(holding[0]), point == PutPoint::kUnlinkingAsideTemporary) << holding[0];
    notes += "- File '" + (disk / holding[0]).string() + "' could not be removed (Permission denied); delete it\n";
  }
  EXPECT_EQ(left.size(), std::size(kTables));
  EXPECT_EQ(run.out, notes);
  EXPECT_EQ(run.said, notes);
}

// A copy or clone that fails on the third table, and every write-back of
// earlier contents failing too: no table is left as it was, so each is
// emptied and named with its aside, which holds its earlier contents.
void doubleFailureNamesEveryTable(const CopiedSet& failing, const char* reason) {
  CopiedSet set = failing;
  set.acts.push_back(ProbeAct{PutPoint::kPuttingBack, kEvery, EIO});
  CopiedRun run;
  if (!runCopiedSet(set, run)) GTEST_SKIP() << skipImage(set.mkfs);
  const fs::path& disk = run.disk;
  EXPECT_EQ(run.status, kFatalExitStatus);
  std::string notes;
  for (const char* table : kTables) {
    SCOPED_TRACE(table);
    EXPECT_EQ(fs::file_size(disk / table), 0u);
    const std::vector<fs::path> asides = asidesOf(disk, table);
    ASSERT_EQ(asides.size(), 1u);
    EXPECT_TRUE(readFile(asides[0]) == earlierTable(table, set.earlierSize));
    const std::string name = (disk / table).string();
    notes += table == kTables[2] ? "- The earlier contents of '" + name + "' are kept in '" + asides[0].string() + "'\n"
                                 : "- File '" + name +
                                       "' could not be given its earlier contents back (Input/output error) and is left "
                                       "empty; they are kept in '" +
                                       asides[0].string() + "'\n";
  }
  EXPECT_EQ(run.out, notes);
  EXPECT_EQ(run.said, notes + "Error : File '" + (disk / kTables[2]).string() + "' could not be written (" + reason +
                          ") and is left empty!\n\n");
}

// --- The order of the writer's own calls ------------------------------------

// The calls the writer makes durable or gives contents up with, each a line
// appended to a file as it is made (the run may end fatally): the call, the
// path (the file, or the directory and the name), and for a sync whether
// an aside of the file was there then and a hash of what the file held.
struct SeenCall {
  FileCall call;
  std::string path;
  bool asideThere = false;
  std::size_t held = 0;
};
int g_callLog = -1;

int noteCall(FileCall call, int fd, const char* name) {
  const std::string path = pathOfCall(fd, name);
  std::string line = std::to_string(static_cast<int>(call)) + "\t" + path;
  if (call == FileCall::kSyncData) {
    const fs::path file(path);
    line += "\t" + std::to_string(!asidesOf(file.parent_path(), file.filename().string()).empty()) + "\t" +
            std::to_string(std::hash<std::string>{}(readFile(file)));
  }
  line += "\n";
  (void)write(g_callLog, line.data(), line.size());
  return 0;
}

std::vector<SeenCall> seenCalls(const fs::path& log) {
  std::vector<SeenCall> calls;
  std::istringstream in(readFile(log));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    int call = 0;
    SeenCall seen;
    std::string aside;
    std::string held;
    fields >> call;
    fields.ignore();
    std::getline(fields, seen.path, '\t');
    std::getline(fields, aside, '\t');
    std::getline(fields, held);
    seen.call = static_cast<FileCall>(call);
    seen.asideThere = aside == "1";
    seen.held = held.empty() ? 0 : std::stoull(held);
    calls.push_back(seen);
  }
  return calls;
}

// Where a set's tables are, what they are and what is done to them.
struct CallOrder {
  const char* mkfs;  // the image the tables are on; null: the tests' own directory
  bool linked;       // every table hard-linked, so that it is copied
  ProbeAct act;      // a step made to fail (none: the set goes in)
  const char* failing;
};

// The set written with every call seen: a table copied into is written out,
// holding what it holds at the end, while its aside is still there; a
// temporary is written out before it is renamed or exchanged; its directory
// once, after the last rename and before any earlier table it released is
// removed. A failed set is the earlier one.
void callsAreMadeInTheSoundOrder(const CallOrder& c) {
  const TempDir temp;
  Mounts mounts;
  fs::path dir = temp.path() / "d";
  if (c.mkfs != nullptr && !mounts.image(temp.path() / "image", c.mkfs, 128, dir)) GTEST_SKIP() << skipImage(c.mkfs);
  fs::create_directories(dir);
  dir = fs::canonical(dir);
  for (const char* table : kTables) {
    writeFile(dir / table, earlierTable(table, 20000));
    if (c.linked) fs::create_hard_link(dir / table, dir / (std::string(table) + ".link"));
  }
  const fs::path log = temp.path() / "calls";
  const int status = runInChild(
      [&] {
        g_callLog = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        g_acts = {c.act};
        g_met.assign(1, 0);
        setPutProbe(actAtProbe);
        setFileCallWatch(noteCall);
        writeDatasetTables(dir);
      },
      temp.path() / "stderr");
  ASSERT_EQ(status, c.failing ? kFatalExitStatus : 0) << readFile(temp.path() / "stderr");
  const std::vector<SeenCall> calls = seenCalls(log);
  const auto seen = [&](FileCall call, const std::string& path) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (calls[i].call == call && calls[i].path == path) at.push_back(i);
    return at;
  };
  bool touched = false;  // the table that failed
  for (const char* table : kTables) {
    SCOPED_TRACE(table);
    const std::string now = readFile(dir / table);
    EXPECT_TRUE(now == (c.failing ? earlierTable(table, 20000) : newTable(table))) << "not as the run ended";
    if (!c.linked) continue;
    // A failed set touched the tables up to the one that failed.
    if (c.failing && touched) break;
    touched = c.failing && std::string(table) == c.failing;
    bool synced = false;
    for (const std::size_t i : seen(FileCall::kSyncData, (dir / table).string()))
      synced = synced || (calls[i].asideThere && calls[i].held == std::hash<std::string>{}(now));
    EXPECT_TRUE(synced) << "not written out with its aside still there";
  }
  // Whatever the set did, its directory is written out after the last file
  // the run removed from it: a power cut brings none of them back.
  const std::vector<std::size_t> directory = seen(FileCall::kSyncDirectory, dir.string());
  ASSERT_FALSE(directory.empty()) << "the directory is never written out";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].call == FileCall::kUnlink && fs::path(calls[i].path).parent_path() == dir) {
      EXPECT_GT(directory.back(), i) << calls[i].path << " removed after the directory's last write-out";
    }
  }
  if (c.linked) return;
  // Each earlier table is given its earlier name before the new one takes
  // its name, and is removed only once the directory is written out after
  // the last rename.
  // The record is written out under its part's name before it takes its
  // own, and its directory after that, before the first table's rename.
  std::size_t lastRename = 0;
  std::size_t recordNamed = calls.size();
  std::set<std::string> earlierNamed;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string name = fs::path(calls[i].path).filename().string();
    if (calls[i].call == FileCall::kLink) earlierNamed.insert(tableOf(name, ".earlier"));
    if (calls[i].call != FileCall::kRename) continue;
    const std::vector<std::size_t> synced = seen(FileCall::kSyncData, calls[i].path);
    EXPECT_TRUE(!synced.empty() && synced.front() < i) << calls[i].path << " renamed before it was written out";
    if (isOwnName(name, kSetPartEnd)) {
      EXPECT_EQ(recordNamed, calls.size()) << "a second record";
      recordNamed = i;
      continue;
    }
    ASSERT_LT(recordNamed, i) << calls[i].path << " renamed before the record was named";
    EXPECT_TRUE(std::any_of(directory.begin(), directory.end(), [&](std::size_t d) { return d > recordNamed && d < i; }))
        << calls[i].path << " renamed before the record's name was written out";
    EXPECT_EQ(earlierNamed.count(tableOf(name, ".tmp")), 1u) << calls[i].path << " renamed before its earlier table was named";
    lastRename = i;
  }
  EXPECT_EQ(earlierNamed.size(), std::size(kTables));
  const auto afterRenames = std::find_if(directory.begin(), directory.end(), [&](std::size_t i) { return i > lastRename; });
  ASSERT_NE(afterRenames, directory.end()) << "the directory is not written out after the renames";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].call != FileCall::kLink) continue;
    const std::vector<std::size_t> removed = seen(FileCall::kUnlink, calls[i].path);
    EXPECT_TRUE(!removed.empty() && removed.front() > *afterRenames) << calls[i].path << " removed too early";
  }
}

// --- Renames undone ------------------------------------------------------------

// Where a set's tables are, which of them take a rename and which step fails.
struct UndoneSet {
  const char* mkfs;       // null: a tmpfs
  bool firstIsNew;        // the first table has no earlier file
  bool secondLinked;      // the second table is hard-linked, so that it is copied
  ProbeAct act;
  const char* failing;
  std::vector<CallAct> calls = {};  // calls of the writer's own made to fail
};

// A set whose k-th rename (or a step once every table is in place) fails:
// the renames before it are exchanged back (a new table removed again), the
// copies written back, so that the earlier set is there byte for byte, with
// nothing else left.
void failedRenameLeavesTheEarlierSet(const UndoneSet& c) {
  const TempDir temp;
  Mounts mounts;
  const fs::path disk = temp.path() / "disk";
  if (c.mkfs != nullptr ? !mounts.image(temp.path() / "image", c.mkfs, 32, disk) : !mounts.tmpfs(disk, "size=8m"))
    GTEST_SKIP() << (c.mkfs != nullptr ? skipImage(c.mkfs) : "needs root and a mount namespace for a tmpfs");
  for (const char* table : kTables)
    if (!(c.firstIsNew && table == kTables[0])) writeFile(disk / table, earlierTable(table, 5000));
  if (c.secondLinked) fs::create_hard_link(disk / kTables[1], disk / "link");
  const std::set<std::string> before = namesIn(disk);
  const int status = runInChild(
      [&] {
        g_acts = {c.act};
        g_met.assign(1, 0);
        setPutProbe(actAtProbe);
        actAtCalls(c.calls);
        writeDatasetTables(disk);
      },
      temp.path() / "stderr");
  EXPECT_EQ(status, kFatalExitStatus);
  EXPECT_EQ(readFile(temp.path() / "stderr"),
            "Error : File '" + (disk / c.failing).string() + "' could not be written (Input/output error)!\n\n");
  for (const char* table : kTables) {
    if (c.firstIsNew && table == kTables[0]) continue;
    EXPECT_TRUE(readFile(disk / table) == earlierTable(table, 5000)) << table << " is not as it was";
  }
  EXPECT_EQ(namesIn(disk), before);
}

// --- A power cut ------------------------------------------------------------------

// The state of a table found on a disk repaired after a power cut: old, new,
// or its earlier contents complete in an aside beside it.
void tableSurvivedThePowerCut(const fs::path& disk, const char* table, const std::string& earlier) {
  const std::string now = readFile(disk / table);
  if (now == earlier || now == newTable(table, 4000)) return;
  for (const fs::path& aside : asidesOf(disk, table))
    if (readFile(aside) == earlier) return;
  ADD_FAILURE() << table << " is torn (" << now.size() << " bytes) and has no complete aside";
}

// Two tables hard-linked (copied into) and one renamed, on an ext4 image
// whose journal commits every second. The image's backing file is copied
// as a power cut would leave the disk: while the set is put in place (at the
// point where it is in place and written out, before anything earlier is
// removed) and two seconds after the run, when the journal has committed
// what the run did but the page cache may not have written the tables
// out; and right as the run ends. Each copy, repaired as after a crash
// (e2fsck, its journal replayed), holds every table old, new, or with its
// earlier contents complete in an aside; once the run has ended, every
// table new and no file of the run's own.
void powerCutLeavesEveryTableOrItsAside() {
  const TempDir temp;
  Mounts mounts;
  const fs::path disk = temp.path() / "disk";
  const fs::path image = temp.path() / "image";
  if (!mounts.image(image, "mkfs.ext4 -q -F", 64, disk, "commit=1") ||
      std::system("command -v e2fsck >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root, loop devices, mkfs.ext4 and e2fsck (scripts/install-deps.sh)";
  for (const char* table : kTables) writeFile(disk / table, earlierTable(table, 20000));
  for (const char* table : {kTables[0], kTables[1]})
    fs::create_hard_link(disk / table, disk / (std::string(table) + ".link"));
  ASSERT_EQ(std::system(("sync -f '" + disk.string() + "'").c_str()), 0);
  static std::string g_copy;
  g_copy = "cp --sparse=always '" + image.string() + "' '" + (temp.path() / "during").string() + "'";
  const int status = runInChild(
      [&] {
        setPutProbe([](PutPoint point) {
          if (point != PutPoint::kInPlace) return 0;
          const char said[] = "copied at the probe\n";
          (void)write(2, said, sizeof said - 1);
          return std::system(g_copy.c_str()) == 0 ? 0 : EIO;
        });
        writeDatasetTables(disk, 4000);
      },
      temp.path() / "stderr");
  ASSERT_EQ(readFile(temp.path() / "stderr"), "copied at the probe\n");
  ASSERT_EQ(status, 0);
  const auto copyImage = [&](const char* copy) {
    return std::system(
        ("cp --sparse=always '" + image.string() + "' '" + (temp.path() / copy).string() + "'").c_str());
  };
  ASSERT_EQ(copyImage("ended"), 0);
  sleep(2);
  ASSERT_EQ(copyImage("after"), 0);
  for (const char* copy : {"during", "ended", "after"}) {
    SCOPED_TRACE(copy);
    const fs::path copied = temp.path() / copy;
    const int repaired = std::system(("e2fsck -fy '" + copied.string() + "' >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(repaired) && WEXITSTATUS(repaired) < 4) << "e2fsck: " << repaired;
    const fs::path at = temp.path() / (std::string(copy) + "-mounted");
    ASSERT_TRUE(mounts.loop(copied, at, "ro"));
    for (const char* table : kTables) tableSurvivedThePowerCut(at, table, earlierTable(table, 20000));
    if (std::string(copy) == "during") continue;
    // Once the run has ended, what it removed stays removed: no earlier
    // table or aside comes back to be taken for the table's contents.
    for (const char* table : kTables) EXPECT_TRUE(readFile(at / table) == newTable(table, 4000)) << table;
    for (const std::string& name : namesIn(at)) EXPECT_NE(name.rfind(".kestrel-", 0), 0u) << name << " came back";
  }
}

// --- A full temporary directory -------------------------------------------------

// nobody's table in root's directory, which refuses a temporary beside it:
// the temporary is made in $TMPDIR, a small tmpfs that is full. The message
// says where the room lacked; the table is as it was.
void fullTemporaryDirectoryIsNamed() {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const TempDir dir;
  const fs::path work = rootsDirectory(dir.path() / "work");
  // Inside the working directory, which nobody reaches (the test's own
  // directories are root's alone).
  Mounts mounts;
  if (!mounts.tmpfs(work / "tmp", "size=64k,mode=1777")) GTEST_SKIP() << "needs a mount namespace for a small tmpfs";
  fillUp(work / "tmp", false);
  writeFile(work / "t.snp", "earlier\n");
  ASSERT_TRUE(giveToNobody(work / "t.snp"));
  const int status = runInChild(
      [&] {
        if (chdir(work.c_str()) != 0 || !becomeNobody() || setenv("TMPDIR", "tmp", 1) != 0) _exit(125);
        writeTable("t.snp", std::string(1 << 16, 'x') + "\n");
      },
      dir.path() / "stderr");
  EXPECT_EQ(status, kFatalExitStatus);
  EXPECT_EQ(readFile(dir.path() / "stderr"),
            "Error : File 't.snp' could not be written (No space left on device, in its temporary file in $TMPDIR "
            "'tmp')!\n\n");
  EXPECT_EQ(readFile(work / "t.snp"), "earlier\n");
  EXPECT_EQ(namesIn(work), (std::set<std::string>{"t.snp", "tmp"}));
  EXPECT_EQ(namesIn(work / "tmp"), std::set<std::string>{"filler"});
}

// --- Changes made while the run works ------------------------------------------

// A change made to the table between its start and the commit of its set.
void changeDuringTheRun(const std::function<void(const fs::path& table)>& change,
                        const std::function<void(const fs::path& table)>& check) {
  const TempDir dir;
  const fs::path table = dir.path() / "t.snp";
  writeFile(table, "earlier\n");
  ASSERT_EQ(chmod(table.c_str(), 0644), 0);
  {
    ResultSet set;
    ResultFile file(table.string(), set);
    file.stream() << "new\n";
    change(table);
    file.commit();
    set.commit();
  }
  EXPECT_EQ(readFile(table), "new\n");
  check(table);
}

// --- A new table in a directory with a default ACL -----------------------------

// default: user:: rw, user 4242 rw, group:: r, mask rw, other none. A new
// table gets what a file made by touch gets there.
void newTableUnderADefaultAcl() {
  const TempDir dir;
  if (!acl::write(dir.path(), acl::namedUser(6), acl::kDefault))
    GTEST_SKIP() << "no ACL support where the tests run (" << std::strerror(errno) << ")";
  const fs::path touched = dir.path() / "touched";
  const int fd = open(touched.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  close(fd);
  writeTable((dir.path() / "new.snp").string(), "index\n");
  EXPECT_EQ(statOf(dir.path() / "new.snp").st_mode & 07777, statOf(touched).st_mode & 07777);
  EXPECT_EQ(statOf(touched).st_mode & 07777, 0660u);
  EXPECT_FALSE(acl::read(touched).empty());
  EXPECT_EQ(acl::read(dir.path() / "new.snp"), acl::read(touched));
}

// --- A table with a read lease ----------------------------------------------------

std::atomic<int> g_leased{-1};

extern "C" void releaseLease(int) { (void)fcntl(g_leased.load(), F_SETLEASE, F_UNLCK); }

// Closes fd, when open, and marks it closed.
void closeEnd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The lease holder's process and the pipes the test talks to it through
// (close-on-exec, so that no process the test starts holds them): ended and
// closed when the object goes, however the test leaves.
struct LeaseHolder {
  LeaseHolder() = default;
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;
  ~LeaseHolder() {
    closeEnd(questions[1]);  // a holder still asked ends its loop
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    closeEnd(answers[0]);
    closeEnd(answers[1]);
    closeEnd(questions[0]);
  }
  int answers[2] = {-1, -1};
  int questions[2] = {-1, -1};
  pid_t pid = -1;
};

// Another process holds a read lease on the table (as Samba or an NFS
// server may) and lets it go when asked. The start-up check does not break
// it (an open for writing would wait until the holder let go); the table is
// written once the lease is broken.
void leasedTableIsWaitedFor() {
  const TempDir dir;
  const fs::path table = dir.path() / "t.snp";
  writeFile(table, "earlier\n");
  LeaseHolder holder;
  int* const answers = holder.answers;
  int* const questions = holder.questions;
  ASSERT_EQ(pipe2(answers, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(questions, O_CLOEXEC), 0);
  holder.pid = fork();
  if (holder.pid == 0) {
    close(answers[0]);
    close(questions[1]);
    std::signal(SIGIO, releaseLease);
    g_leased = open(table.c_str(), O_RDONLY);
    const bool leased = g_leased >= 0 && fcntl(g_leased, F_SETLEASE, F_RDLCK) == 0;
    // Said once the lease is held, then at every question whether it still is.
    (void)write(answers[1], leased ? "leased\n" : "refused", 7);
    // A read the lease break interrupts is read again (a sanitizer's
    // signal handling may not restart it).
    char question = 0;
    for (;;) {
      const ssize_t n = read(questions[0], &question, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1) break;
      const bool held = fcntl(g_leased, F_GETLEASE) == F_RDLCK;
      (void)write(answers[1], held ? "held\n" : "gone\n", 5);
    }
    _exit(0);
  }
  closeEnd(answers[1]);
  closeEnd(questions[0]);
  char said[8] = {};
  ASSERT_EQ(read(answers[0], said, 7), 7);
  if (std::string(said, 7) != "leased\n") GTEST_SKIP() << "the file system refuses leases here";
  // A holder gone early fails the question, not the test process.
  struct IgnorePipe {
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    ~IgnorePipe() { std::signal(SIGPIPE, previous); }
  } ignorePipe;
  const auto stillHeld = [&] {
    char answer[6] = {};
    return write(questions[1], "?", 1) == 1 && read(answers[0], answer, 5) == 5 && std::string(answer) == "held\n";
  };
  ASSERT_TRUE(stillHeld());
  EXPECT_EQ(checkWritable(table.string()), 0);
  EXPECT_TRUE(stillHeld()) << "the start-up check broke the lease";
  const int status = runInChild([&] { writeTable(table.string(), "new\n"); }, dir.path() / "stderr");
  EXPECT_EQ(status, 0) << readFile(dir.path() / "stderr");
  EXPECT_EQ(readFile(table), "new\n");
  EXPECT_FALSE(stillHeld());
}

// --- What the writer's own calls meet ------------------------------------------

// A call that fails writing an aside out (its fdatasync, its directory's
// fsync): the run stops before any table changes, naming the table, where
// its aside was made and the cause; the earlier set is there byte for byte
// and nothing is left of the asides.
void asideNotWrittenOutStopsTheRun(const CallAct& act, const char* failing) {
  CopiedSet set{"mkfs.ext3 -q -F", 16, 20000, 1000, 0, {}};
  set.calls.push_back(act);
  CopiedRun run;
  if (!runCopiedSet(set, run)) GTEST_SKIP() << skipImage(set.mkfs);
  const fs::path& disk = run.disk;
  EXPECT_EQ(run.status, kFatalExitStatus);
  EXPECT_EQ(run.said, "Error : File '" + (disk / failing).string() +
                          "' could not be written (Input/output error, keeping its earlier contents aside in '" +
                          disk.string() + "')!\n\n");
  for (const char* table : kTables) {
    EXPECT_TRUE(readFile(disk / table) == earlierTable(table, set.earlierSize)) << table << " is not as it was";
    EXPECT_TRUE(readFile(disk / (std::string(table) + ".link")) == earlierTable(table, set.earlierSize)) << table;
  }
  EXPECT_EQ(namesIn(disk), run.before);
}

// A copy that fails on the second table, and every write-out of the first
// one's earlier contents written back failing: the first holds its earlier
// contents, which are said not to be on disk, and keeps its aside, named.
void writeBackNotWrittenOutKeepsItsAside() {
  CopiedSet set{"mkfs.ext3 -q -F", 16, 20000, 1000, 0, {{PutPoint::kCopying, 2, EIO}}};
  set.calls.push_back(CallAct{FileCall::kSyncData, "/t.cred1", kEvery, EIO});
  CopiedRun run;
  if (!runCopiedSet(set, run)) GTEST_SKIP() << skipImage(set.mkfs);
  const fs::path& disk = run.disk;
  EXPECT_EQ(run.status, kFatalExitStatus);
  for (const char* table : kTables)
    EXPECT_TRUE(readFile(disk / table) == earlierTable(table, set.earlierSize)) << table << " is not as it was";
  const std::vector<fs::path> asides = asidesOf(disk, "t.cred1");
  ASSERT_EQ(asides.size(), 1u);
  EXPECT_TRUE(readFile(asides[0]) == earlierTable("t.cred1", set.earlierSize));
  std::set<std::string> expected = run.before;
  expected.insert(asides[0].filename().string());
  EXPECT_EQ(namesIn(disk), expected);
  const std::string cred1 = (disk / "t.cred1").string();
  const std::string notes = "- File '" + cred1 +
                            "' was given its earlier contents back but could not be written out (Input/output "
                            "error)\n- The earlier contents of '" +
                            cred1 + "' are kept in '" + asides[0].string() + "'\n";
  EXPECT_EQ(run.out, notes);
  EXPECT_EQ(run.said, notes + "Error : File '" + (disk / "t.config").string() +
                          "' could not be written (Input/output error)!\n\n");
}

// A rename that fails after a new table took its name, and the removal of
// that new table failing too: it is named as left holding this run's table;
// the others are as they were, and nothing else is left.
void newTableThatCannotBeRemovedIsNamed() {
  const TempDir temp;
  const fs::path dir = temp.path() / "d";
  fs::create_directory(dir);
  for (const char* table : {kTables[1], kTables[2]}) writeFile(dir / table, earlierTable(table, 5000));
  const fs::path err = temp.path() / "stderr";
  const fs::path out = temp.path() / "stdout";
  const int status = runInChild(
      [&] {
        g_acts = {{PutPoint::kRename, 2, EIO}};
        g_met.assign(1, 0);
        setPutProbe(actAtProbe);
        actAtCalls({{FileCall::kUnlink, "/t.cred1", kEvery, EIO}});
        writeDatasetTables(dir);
      },
      err, out);
  EXPECT_EQ(status, kFatalExitStatus);
  const std::string note = "- File '" + (dir / "t.cred1").string() + "' is left holding this run's table\n";
  EXPECT_EQ(readFile(out), "- Written t.cred1\n- Written t.config\n- Written t.snp\n" + note);
  EXPECT_EQ(readFile(err),
            "Error : File '" + (dir / "t.config").string() + "' could not be written (Input/output error)!\n\n");
  EXPECT_TRUE(readFile(dir / "t.cred1") == newTable("t.cred1"));
  for (const char* table : {kTables[1], kTables[2]})
    EXPECT_TRUE(readFile(dir / table) == earlierTable(table, 5000)) << table << " is not as it was";
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{"t.cred1", "t.config", "t.snp"}));
}

// A set in place whose directory cannot be written out after its earlier
// tables are removed: the tables are new and the run ends well, but the
// directory is named, with what a power cut may bring back.
void removalsNotWrittenOutAreNamed() {
  const TempDir temp;
  const fs::path dir = temp.path() / "d";
  fs::create_directory(dir);
  for (const char* table : kTables) writeFile(dir / table, earlierTable(table, 5000));
  const fs::path out = temp.path() / "stdout";
  const int status = runInChild(
      [&] {
        // The write-outs follow the set's record, the renames, the record's
        // removal and, the fourth, the removals.
        actAtCalls({{FileCall::kSyncDirectory, "/d", 4, EIO}});
        writeDatasetTables(dir);
      },
      temp.path() / "stderr", out);
  EXPECT_EQ(status, 0) << readFile(temp.path() / "stderr");
  EXPECT_EQ(readFile(out), "- Written t.cred1\n- Written t.config\n- Written t.snp\n- Directory '" + dir.string() +
                               "' could not be written out (Input/output error); files this run removed from it may "
                               "come back after a power cut: delete them\n");
  for (const char* table : kTables) EXPECT_TRUE(readFile(dir / table) == newTable(table)) << table << " is not new";
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{"t.cred1", "t.config", "t.snp"}));
}

// Says on standard error the files of the writers' own in g_disk and in
// the working directory, as the table is copied into.
void describeWritersFiles() {
  std::string said;
  for (const fs::path& dir : {g_disk, fs::path(".")})
    for (const std::string& name : namesIn(dir))
      if (name.rfind(".kestrel-", 0) == 0) said += "seen " + (dir / name).string() + "\n";
  (void)write(2, said.data(), said.size());
}

// nobody's table on an ext4 image, in root's directory, which refuses an
// aside beside it; $TMPDIR and /tmp are a tmpfs, which a power cut empties.
// The aside is made on neither: its earlier contents are held in memory
// while it is copied, which the run says before the table changes: killed
// right after the first block of the copy, it has said so already.
void asideOnAMemoryFileSystemIsPassedOver(bool killed) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const TempDir temp;
  Mounts mounts;
  const fs::path disk = temp.path() / "disk";
  if (!mounts.image(temp.path() / "image", "mkfs.ext4 -q -F", 32, disk)) GTEST_SKIP() << skipImage("mkfs.ext4");
  const fs::path work = rootsDirectory(disk / "work");
  if (!mounts.tmpfs(work / "tmp", "size=8m,mode=1777")) GTEST_SKIP() << "needs a mount namespace for a tmpfs";
  writeFile(work / "t.snp", earlierTable("t.snp", 20000));
  ASSERT_TRUE(giveToNobody(work / "t.snp"));
  const fs::path out = temp.path() / "stdout";
  const int status = runInChild(
      [&] {
        // /tmp is the same tmpfs, in a mount namespace of the child's own.
        if (chdir(work.c_str()) != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount("tmp", "/tmp", nullptr, MS_BIND, nullptr) != 0 || !becomeNobody() || setenv("TMPDIR", "tmp", 1) != 0)
          _exit(125);
        g_disk = "tmp";
        g_acts = {{PutPoint::kCopying, 1, 0, killed ? nullptr : describeWritersFiles}};
        g_met.assign(1, 0);
        setPutProbe(actAtProbe);
        writeTable("t.snp", newTable("t.snp"));
      },
      temp.path() / "stderr", out);
  EXPECT_EQ(readFile(out),
            "- The earlier contents of 't.snp' are held in memory only: a kill or a power cut before the run's "
            "tables are all in place can lose them\n");
  if (killed) {
    EXPECT_EQ(status, 128 + SIGKILL);
    EXPECT_EQ(readFile(temp.path() / "stderr"), "stopped at the probe\n");
    return;
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFile(temp.path() / "stderr"), "") << "an aside on a tmpfs";
  EXPECT_TRUE(readFile(work / "t.snp") == newTable("t.snp"));
  EXPECT_EQ(namesIn(work), (std::set<std::string>{"t.snp", "tmp"}));
  EXPECT_TRUE(namesIn(work / "tmp").empty());
}

// A renamed set on an ext4 image whose rename of one table is refused only
// when it is made (EXDEV), so that it is copied instead, and whose earlier
// contents no place on disk takes (every aside's link to its name refused
// beside the table; $TMPDIR and /tmp a tmpfs). The first table of the set:
// nothing changed yet, they are held in memory, said before any table
// changes, and the set goes in. A later one: the tables before it changed
// already, so the set is put back and the run stops, naming where the
// aside was tried last, with no note of memory.
void refusedRenameHoldsItsAsideInMemoryOnlyFirst(bool first) {
  const TempDir temp;
  Mounts mounts;
  const fs::path disk = temp.path() / "disk";
  if (!mounts.image(temp.path() / "image", "mkfs.ext4 -q -F", 32, disk)) GTEST_SKIP() << skipImage("mkfs.ext4");
  const fs::path tmp = disk / "tmp";
  if (!mounts.tmpfs(tmp, "size=8m,mode=1777")) GTEST_SKIP() << "needs a mount namespace for a tmpfs";
  for (const char* table : kTables) writeFile(disk / table, earlierTable(table, 5000));
  const std::set<std::string> before = namesIn(disk);
  const char* refused = first ? kTables[0] : kTables[1];
  const std::string named = "./" + std::string(refused);
  const fs::path err = temp.path() / "stderr";
  const fs::path out = temp.path() / "stdout";
  const int status = runInChild(
      [&] {
        // /tmp is the same tmpfs, in a mount namespace of the child's own
        // (which hides the test's own directory, under /tmp).
        if (chdir(disk.c_str()) != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount("tmp", "/tmp", nullptr, MS_BIND, nullptr) != 0 || setenv("TMPDIR", "tmp", 1) != 0)
          _exit(125);
        // The three links of the earlier tables to their earlier names
        // first; then the aside's, refused.
        actAtCalls({{FileCall::kRename, "." + std::string(refused) + ".tmp", 1, EXDEV},
                    {FileCall::kLink, ".earlier", 4, EPERM}});
        writeDatasetTables(".");
      },
      err, out);
  const std::string written = "- Written t.cred1\n- Written t.config\n- Written t.snp\n";
  EXPECT_TRUE(namesIn(tmp).empty());
  if (first) {
    EXPECT_EQ(status, 0) << readFile(err);
    EXPECT_EQ(readFile(out), written + "- The earlier contents of '" + named +
                                 "' are held in memory only: a kill or a power cut before the run's tables are all "
                                 "in place can lose them\n");
    for (const char* table : kTables) EXPECT_TRUE(readFile(disk / table) == newTable(table)) << table << " is not new";
    EXPECT_EQ(namesIn(disk), before);
    return;
  }
  EXPECT_EQ(status, kFatalExitStatus);
  EXPECT_EQ(readFile(out), written);
  EXPECT_EQ(readFile(err), "Error : File '" + named +
                               "' could not be written (No space left on device, keeping its earlier contents aside "
                               "in '/tmp')!\n\n");
  for (const char* table : kTables)
    EXPECT_TRUE(readFile(disk / table) == earlierTable(table, 5000)) << table << " is not as it was";
  EXPECT_EQ(namesIn(disk), before);
}

// A set whose tables are renamed into place, killed at a call of its own
// (a link of an earlier table to its earlier name, a rename, the removal of
// an earlier table): every file the run left is named for its table and
// for what it holds, the earlier contents whole ("<table>.earlier"), the new
// table (".tmp"), the record of the set (".set", for the first table) or
// the record being made (".set.tmp"), and the README's rule gives the
// earlier set back or leaves the new one.
// The tables are in a directory called directory (a tab in it is a tab in
// the record's paths).
void killedRenamedSetLeavesNamedLeftovers(const CallAct& act, const char* directory = "d") {
  const TempDir temp;
  const fs::path dir = temp.path() / directory;
  fs::create_directory(dir);
  for (const char* table : kTables) writeFile(dir / table, earlierTable(table, 5000));
  const std::set<std::string> before = namesIn(dir);
  const int status = runInChild(
      [&] {
        actAtCalls({act});
        writeDatasetTables(dir);
      },
      temp.path() / "stderr");
  ASSERT_EQ(status, 128 + SIGKILL);
  ASSERT_EQ(readFile(temp.path() / "stderr"), "stopped at the call\n");
  std::set<std::string> earlierNamed;
  bool recorded = false;
  for (const std::string& name : namesIn(dir)) {
    if (before.count(name) != 0) continue;
    SCOPED_TRACE(name);
    if (isOwnName(name, kSetEnd)) {
      EXPECT_EQ(tableOf(name, ".set"), kTables[0]);
      recorded = true;
      continue;
    }
    // A record being made, which the rule passes over.
    if (isOwnName(name, kSetPartEnd)) {
      EXPECT_EQ(tableOf(name, ".set.tmp"), kTables[0]);
      continue;
    }
    const bool earlier = isOwnName(name, kEarlierEnd);
    ASSERT_TRUE(earlier || isTemporaryName(name)) << "not named for what it holds";
    const std::string table = tableOf(name, earlier ? ".earlier" : ".tmp");
    ASSERT_EQ(before.count(table), 1u) << "not named for a table";
    EXPECT_TRUE(readFile(dir / name) == (earlier ? earlierTable(table.c_str(), 5000) : newTable(table.c_str())));
    if (earlier) earlierNamed.insert(table);
  }
  bool allNew = true;
  for (const char* table : kTables) {
    const std::string now = readFile(dir / table);
    allNew = allNew && now == newTable(table);
    EXPECT_TRUE(now == earlierTable(table, 5000) || (now == newTable(table) && earlierNamed.count(table) == 1) ||
                (now == newTable(table) && !recorded))
        << table << " is neither as it was nor new with its earlier contents named";
  }
  applyTheReadmeRule({dir});
  for (const char* table : kTables)
    EXPECT_TRUE(readFile(dir / table) == (allNew && !recorded ? newTable(table) : earlierTable(table, 5000)))
        << table << " is not as the rule leaves it";
  EXPECT_EQ(namesIn(dir), before);
}

// --- A kill at every call that puts a set in place ------------------------------

// What a set put in place meets, and how many datasets are written, each a
// set in a directory of its own, with tables of the same names.
struct KilledSets {
  bool earlier;      // the tables exist before the run (else they are new)
  bool linked;       // every earlier table hard-linked, so that it is copied
  bool refuseLinks;  // linkat fails with EPERM, as on vfat or exfat
  int datasets;
  const char* mkfs;  // the file system they are on; null: the tests' own directory
  // The tables are user nobody's, in directories of root's that refuse
  // them a new file: their temporaries and asides go to $TMPDIR, where
  // tables of the same names meet.
  bool away = false;
  // Calls of the writer's own made to fail (CallAct); the kills start
  // after the first of them.
  std::vector<CallAct> faults = {};
  int endStatus = 0;  // of the run no kill stops: 0, every set new; 1, every set earlier
  // The disk is full once the temporaries are written, and $TMPDIR and
  // /tmp are a tmpfs (which a power cut empties).
  bool full = false;
  bool reversed = false;  // the rule applies the records in the other order
  const char* endReason = nullptr;  // of the run no kill stops, where it fails
  // Of the run no kill stops, where its new set stands (endReason: why the
  // removal of its record could not be written out): why the record could
  // not be made again.
  const char* notMadeAgain = nullptr;
  // Of the run no kill stops: the end (".set", ".set.tmp") of a file of the
  // run's own that its directory keeps, which the run names, and why it
  // could not be removed.
  const char* left = nullptr;
  const char* leftReason = "Input/output error";
  int minKills = 11;
  unsigned megabytes = 128;  // of the image
};

// The event the run is killed at: a call of the writer's own (a sync, link,
// rename, removal) or a point of its own (a cut, a copy's first block, a
// write-back, a rename, the set in place); 0: none.
int g_killAt = 0;
int g_events = 0;
bool g_refuseLinks = false;
bool g_armed = true;  // events are counted (once the first fault is met)

void killAtEvent() {
  if (!g_armed || ++g_events != g_killAt) return;
  const char said[] = "killed\n";
  (void)write(2, said, sizeof said - 1);
  std::raise(SIGKILL);
}

int killAtCall(FileCall call, int fd, const char* name) {
  const int failed = g_callActs.empty() ? 0 : actAtCall(call, fd, name);
  if (failed != 0) {
    g_armed = true;
    return failed;
  }
  killAtEvent();
  return g_refuseLinks && call == FileCall::kLink ? EPERM : 0;
}

int killAtPoint(PutPoint) {
  killAtEvent();
  return 0;
}

// The mode of the earlier tables, which the new ones take, and which a
// table the rule gives back keeps (one cp made anew would have the umask's).
constexpr mode_t kEarlierMode = 0666;

// Whether the tables of dir are all earlier, or all new (of rows); the
// links of linked tables hold what their tables hold.
testing::AssertionResult wholeSet(const fs::path& dir, const KilledSets& c) {
  int earlier = 0;
  int fresh = 0;
  for (const char* table : kTables) {
    const bool there = fs::exists(dir / table);
    const std::string now = there ? readFile(dir / table) : std::string();
    if (c.earlier && there && (statOf(dir / table).st_mode & 07777) != kEarlierMode)
      return testing::AssertionFailure() << table << " lost its mode";
    earlier += (c.earlier ? there && now == earlierTable(table, 5000) : !there) ? 1 : 0;
    fresh += there && now == newTable(table) ? 1 : 0;
    if (c.linked && readFile(dir / (std::string(table) + ".link")) != now)
      return testing::AssertionFailure() << table << "'s link holds something else";
  }
  if (earlier == 3 || fresh == 3) return testing::AssertionSuccess();
  return testing::AssertionFailure() << dir << ": " << earlier << " tables earlier, " << fresh << " new";
}

// Takes every block of the working directory's file system, in its file
// "filler", after everything is written out, and again after the filler is:
// ext4 gives back blocks it held for data not yet written.
void fillTheWorkingDirectory() {
  sync();
  const std::string block(4096, 'f');
  for (int round = 0; round < 3; ++round) {
    const int fd = open("filler", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
  }
}

// The end of a run of everyKillLeavesWholeSets that no kill stops, status
// and what it said: every dataset whole, earlier or new as the run ends;
// where the new set stands, every table's earlier contents kept whole
// beside it (its ".earlier" file, or the aside of a copied table) and
// named. No other file of the run's own is left but the one c.left names,
// which the run names too; where that is a record, the README's rule
// applied to it gives the earlier set.
void runEndsWithWholeSets(const KilledSets& c, const std::vector<fs::path>& dirs, const fs::path& tmp, int status,
                          const std::string& notes, const std::string& said) {
  ASSERT_EQ(status, c.endStatus) << said;
  const bool stands = status == 0 || c.notMadeAgain != nullptr;
  const bool recordLeft = c.left != nullptr && std::string(c.left) == ".set";
  for (const fs::path& dir : dirs) {
    const fs::path named = c.away || c.full ? dir.filename() : dir;
    for (const char* table : kTables)
      EXPECT_TRUE(readFile(dir / table) == (stands ? newTable(table) : earlierTable(table, 5000))) << table;
    std::map<std::string, int> kept;
    int left = 0;
    for (const std::string& name : namesIn(dir)) {
      if (name.rfind(".kestrel-", 0) != 0) continue;
      if (c.left != nullptr && isOwnName(name, c.left)) {
        const std::string what = recordLeft && c.notMadeAgain != nullptr
                                     ? "it is the record of the set: apply it to put the earlier set back, or delete "
                                       "it and the files kept to keep the new set"
                                     : "delete it";
        EXPECT_NE(notes.find("- File '" + (named / name).string() + "' could not be removed (" + c.leftReason + "); " +
                             what + "\n"),
                  std::string::npos)
            << name << " is not named";
        ++left;
        continue;
      }
      ASSERT_TRUE(c.notMadeAgain != nullptr && isOwnName(name, kEarlierEnd)) << name << " is left";
      const std::string table = tableOf(name, ".earlier");
      ++kept[table];
      EXPECT_TRUE(readFile(dir / name) == earlierTable(table.c_str(), 5000)) << name;
      EXPECT_NE(notes.find("- The earlier contents of '" + (named / table).string() + "' are kept in '" +
                           (named / name).string() + "'\n"),
                std::string::npos)
          << name << " is not named";
    }
    EXPECT_EQ(left, c.left != nullptr ? 1 : 0) << "files of the run's own left named";
    if (c.notMadeAgain != nullptr) {
      for (const char* table : kTables) EXPECT_EQ(kept[table], 1) << table << "'s earlier contents are not kept";
    }
  }
  EXPECT_TRUE(namesIn(tmp).empty());
  const fs::path named = (c.away || c.full ? dirs[0].filename() : dirs[0]) / kTables[0];
  if (c.notMadeAgain != nullptr) {
    const std::string removal = "the removal of its record could not be written out (" + std::string(c.endReason) + ")";
    EXPECT_EQ(said, "Error : The new set of '" + named.string() +
                        (recordLeft ? "' stands, but its record is left: " + removal +
                                          ", and the record made again could not be written out (" + c.notMadeAgain +
                                          ") or removed (" + c.leftReason +
                                          "); apply the record to put the earlier set back, or delete it and the "
                                          "files kept to keep the new set!\n\n"
                                    : "' stands: " + removal +
                                          ", nor could the record be made again to put the earlier set back (" +
                                          c.notMadeAgain + ")!\n\n"));
  } else if (status != 0) {
    EXPECT_EQ(said, "Error : File '" + named.string() + "' could not be written (" + c.endReason + ")!\n\n");
  }
  if (!recordLeft) return;
  std::vector<fs::path> places = dirs;
  places.push_back(tmp);
  applyTheReadmeRule(places);
  for (const fs::path& dir : dirs)
    for (const char* table : kTables)
      EXPECT_TRUE(readFile(dir / table) == earlierTable(table, 5000)) << table << " is not as the record gives it";
}

// The datasets written with a kill at the first event, then the second,
// and so on until a run ends well: after each kill, the README's rule
// leaves every dataset its whole earlier set or its whole new set, and no
// file of the run's own.
void everyKillLeavesWholeSets(const KilledSets& c) {
  const TempDir temp;
  Mounts mounts;
  const fs::path disk = temp.path() / "disk";
  if (c.mkfs != nullptr && !mounts.image(temp.path() / "image", c.mkfs, c.megabytes, disk))
    GTEST_SKIP() << skipImage(c.mkfs);
  if (c.away && geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const fs::path tmp = disk / "tmp";
  if (c.full && !mounts.tmpfs(tmp, "size=8m,mode=1777")) GTEST_SKIP() << "needs root and a mount namespace for a tmpfs";
  int kills = 0;
  for (int at = 1; at < 400; ++at) {
    SCOPED_TRACE("killed at event " + std::to_string(at));
    std::vector<fs::path> dirs;
    for (int d = 0; d < c.datasets; ++d) {
      dirs.push_back(disk / std::string(1, static_cast<char>('a' + d)));
      fs::remove_all(dirs.back());
      fs::create_directories(dirs.back());
      if (c.away) rootsDirectory(dirs.back());
      for (const char* table : kTables) {
        if (!c.earlier) continue;
        writeFile(dirs.back() / table, earlierTable(table, 5000));
        fs::permissions(dirs.back() / table, static_cast<fs::perms>(kEarlierMode));
        if (c.linked) fs::create_hard_link(dirs.back() / table, dirs.back() / (std::string(table) + ".link"));
        if (c.away) {
          ASSERT_TRUE(giveToNobody(dirs.back() / table));
        }
      }
    }
    fs::create_directories(tmp);
    for (const std::string& name : namesIn(tmp)) fs::remove_all(tmp / name);
    fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
    fs::remove(disk / "filler");
    fs::remove_all(disk / "taken");
    const int status = runInChild(
        [&] {
          g_killAt = at;
          g_refuseLinks = c.refuseLinks;
          g_callActs = c.faults;
          g_callsMet.assign(c.faults.size(), 0);
          g_armed = c.faults.empty();
          // As nobody, names from the working directory, which nobody reaches.
          if (c.away && (chdir(disk.c_str()) != 0 || !becomeNobody() || setenv("TMPDIR", "tmp", 1) != 0)) _exit(125);
          // $TMPDIR and /tmp the tmpfs, in a mount namespace of the child's
          // own (which hides the test's own directory, under /tmp): names
          // from the working directory.
          if (c.full && (chdir(disk.c_str()) != 0 || unshare(CLONE_NEWNS) != 0 ||
                         mount("tmp", "/tmp", nullptr, MS_BIND, nullptr) != 0 || setenv("TMPDIR", "tmp", 1) != 0))
            _exit(125);
          g_disk = disk;
          setFileCallWatch(killAtCall);
          setWriteWatch(fillPartWay);
          setPutProbe(killAtPoint);
          const std::function<void()> fill = fillTheWorkingDirectory;
          for (const fs::path& dir : dirs)
            writeDatasetTables(c.away || c.full ? dir.filename() : dir, 1000, c.full ? fill : std::function<void()>());
        },
        temp.path() / "stderr", temp.path() / "stdout");
    if (status != 128 + SIGKILL) {
      runEndsWithWholeSets(c, dirs, tmp, status, readFile(temp.path() / "stdout"), readFile(temp.path() / "stderr"));
      break;
    }
    ASSERT_EQ(status, 128 + SIGKILL) << readFile(temp.path() / "stderr");
    ++kills;
    std::vector<fs::path> places = dirs;
    places.push_back(tmp);
    applyTheReadmeRule(places, c.reversed);
    EXPECT_TRUE(namesIn(tmp).empty());
    for (const fs::path& dir : dirs) {
      EXPECT_TRUE(wholeSet(dir, c));
      for (const std::string& name : namesIn(dir)) EXPECT_NE(name.rfind(".kestrel-", 0), 0u) << name << " is left";
    }
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_GE(kills, c.minKills);
}
// A rename refused (EXDEV) becomes a copy, and the record is written again;
// the one before cannot be removed (an I/O error): the set is put back, a
// kill after the refusal leaves the two records, and the rule, applying
// them in the order asked, gives the earlier set.
void supersededRecordNotRemoved(bool reversed) {
  KilledSets failed{true, false, false, 1, nullptr};
  failed.faults = {{FileCall::kRename, ".t.config.tmp", 1, EXDEV}, {FileCall::kUnlink, ".t.cred1.set", 1, EIO}};
  failed.endStatus = kFatalExitStatus;
  failed.endReason = "Input/output error";
  failed.reversed = reversed;
  failed.minKills = 3;
  everyKillLeavesWholeSets(failed);
}

// Says on standard error, for each record of the set in g_disk, whether the
// earlier contents of t.config it lists are there, whole: "record:
// t.config's earlier contents there" (or "gone").
void sayTheRecords() {
  std::string said;
  for (const std::string& name : namesIn(g_disk)) {
    if (!isOwnName(name, kSetEnd)) continue;
    std::istringstream lines(readFile(g_disk / name));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos || fs::path(unescaped(line.substr(0, tab))).filename() != "t.config") continue;
      const fs::path earlier = unescaped(line.substr(tab + 1));
      const bool there = fs::exists(earlier) && readFile(earlier) == earlierTable("t.config", 5000);
      said += std::string("record: t.config's earlier contents ") + (there ? "there" : "gone") + "\n";
    }
  }
  (void)write(2, said.data(), said.size());
}

// A rename refused (EXDEV) becomes a copy, and the record is written again:
// the one before is removed before the copy begins, so that as its first
// block is written the one record on disk lists the aside that holds the
// table's earlier contents; the set goes in.
void supersededRecordRemovedBeforeTheCopy() {
  const TempDir temp;
  const fs::path dir = temp.path() / "d";
  fs::create_directory(dir);
  for (const char* table : kTables) writeFile(dir / table, earlierTable(table, 5000));
  const std::set<std::string> before = namesIn(dir);
  const fs::path err = temp.path() / "stderr";
  const int status = runInChild(
      [&] {
        g_disk = dir;
        g_acts = {{PutPoint::kCopying, 1, 0, sayTheRecords}};
        g_met.assign(1, 0);
        setPutProbe(actAtProbe);
        actAtCalls({{FileCall::kRename, ".t.config.tmp", 1, EXDEV}});
        writeDatasetTables(dir);
      },
      err);
  EXPECT_EQ(status, 0) << readFile(err);
  EXPECT_EQ(readFile(err), "record: t.config's earlier contents there\n");
  for (const char* table : kTables) EXPECT_TRUE(readFile(dir / table) == newTable(table)) << table << " is not new";
  EXPECT_EQ(namesIn(dir), before);
}

// Takes every inode of the disk the sets are on, with empty files in its
// directory "taken": no new file can be made there, while blocks are left.
void takeEveryInode() {
  const fs::path taken = g_disk / "taken";
  fs::create_directory(taken);
  for (int i = 0;; ++i) {
    const int fd = open((taken / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) break;
    close(fd);
  }
}

// How the record made again, once the write-out of its removal failed,
// fails in turn: its write-out (fdatasync), a disk with no inode left for
// it, a disk that fills part-way through its write (a short write, then
// ENOSPC), or the write-out of its directory once it has its name.
enum class RemadeFails { kWriteOut, kNoInodeLeft, kDiskFillsPartWay, kDirectoryWriteOut };

// Arms fillPartWay for the set's record, under either of its names.
void fillUnderTheRecord() { g_fillsAt = ".t.cred1.set"; }

// The removal of the record once the set is in place cannot be written out
// (an I/O error), and the record cannot be made again (how). The set is
// not put back without its record: the new set stands, its earlier
// contents kept and named, and a kill at any later call leaves it, or,
// where the record made again is left, the earlier set, after the README's
// rule. With leftThere the directory keeps what the record that failed
// left (its part, or the record itself, which the run then names as one
// to apply or delete).
void recordNotMadeAgain(bool linked, RemadeFails how, bool leftThere = false) {
  const bool noInodeLeft = how == RemadeFails::kNoInodeLeft;
  const bool fills = how == RemadeFails::kDiskFillsPartWay;
  const bool named = how == RemadeFails::kDirectoryWriteOut;
  KilledSets failed{true, linked, false, 1, noInodeLeft ? "mkfs.ext4 -q -F" : nullptr};
  // The directory's write-out after the record's removal.
  const int removal = linked ? 5 : 3;
  failed.faults = {
      {FileCall::kSyncDirectory, "/a", removal, EIO, noInodeLeft ? takeEveryInode : fills ? fillUnderTheRecord : nullptr}};
  if (how == RemadeFails::kWriteOut) failed.faults.push_back({FileCall::kSyncData, ".t.cred1.set.tmp", 2, EIO});
  if (named) failed.faults.push_back({FileCall::kSyncDirectory, "/a", removal + 1, EIO});
  if (leftThere) {
    // The record's first removal is the one whose write-out fails.
    // The record made again is refused its removal with a cause of its
    // own, which the message must name besides the others.
    failed.faults.push_back(named ? CallAct{FileCall::kUnlink, ".t.cred1.set", 2, EPERM, nullptr, true}
                                  : CallAct{FileCall::kUnlink, ".t.cred1.set.tmp", kEvery, EIO});
    failed.left = named ? ".set" : ".set.tmp";
    if (named) failed.leftReason = "Operation not permitted";
  }
  failed.endStatus = kFatalExitStatus;
  failed.endReason = "Input/output error";
  failed.notMadeAgain = noInodeLeft || fills ? "No space left on device" : "Input/output error";
  failed.minKills = (linked ? 4 : 0) + (noInodeLeft || (leftThere && !named) ? 0 : 1);
  failed.megabytes = 16;
  everyKillLeavesWholeSets(failed);
}

// The record cannot be removed at all (every unlinkat of it fails): the
// set, in place, is put back with its record, which stays and is named
// as one to delete.
void recordNeverRemoved() {
  KilledSets failed{true, false, false, 1, nullptr};
  failed.faults = {{FileCall::kUnlink, ".t.cred1.set", kEvery, EIO}};
  failed.endStatus = kFatalExitStatus;
  failed.endReason = "Input/output error";
  failed.left = ".set";
  failed.minKills = 3;
  everyKillLeavesWholeSets(failed);
}

// --- The table: every cause above, one row each ------------------------------

class ResultFileCauseTest : public testing::TestWithParam<Cause> {};

TEST_P(ResultFileCauseTest, Holds) { GetParam().test(); }

const std::vector<Cause>& causes() {
  static const std::vector<Cause> rows = {
      // Each leaves the earlier tables as they were (leavesTheEarlierTables).
      edge("no_inode_and_no_block_left", {[](const fs::path& dir, Mounts& mounts, std::string& skip) {
                                            const fs::path small =
                                                tablesOnASmallTmpfs(dir, mounts, skip, "size=1m,nr_inodes=16");
                                            if (!small.empty()) fillUp(small, true);
                                            return small;
                                          },
                                          [] {}, "t.cred1", "No space left on device"}),
      edge("file_size_limit_with_SIGXFSZ_at_its_default",
           {[](const fs::path& dir, Mounts&, std::string&) { return dir; }, [] { limitFileSize(10000); }, "t.cred1",
            "File too large"}),
      edge("standard_output_closed_early", {[](const fs::path& dir, Mounts&, std::string&) { return dir; },
                                            [] {
                                              std::signal(SIGPIPE, SIG_DFL);
                                              int ends[2];
                                              if (pipe(ends) != 0) _exit(125);
                                              close(ends[0]);
                                              dup2(ends[1], 1);
                                            },
                                            nullptr, "Broken pipe"}),
      edge("bind_mounted_table_on_a_full_file_system",
           {[](const fs::path& dir, Mounts& mounts, std::string& skip) {
              const fs::path small = dir / "small";
              if (!mounts.tmpfs(small, "size=256k") || !(fs::copy_file(dir / "t.snp", small / "bound.snp"), true) ||
                  !mounts.bind(small / "bound.snp", dir / "t.snp")) {
                skip = "needs root and a mount namespace to bind a file";
                return fs::path();
              }
              fillUp(small, false);
              return dir;
            },
            [] {}, "t.snp", "No space left on device"}),
      // Room for the temporaries and for one of the two copies, not both:
      // the copies are reserved together, before either is written, and the
      // message names the second, which lacks room.
      edge("two_hard_linked_tables_on_a_nearly_full_file_system",
           {[](const fs::path& dir, Mounts& mounts, std::string& skip) {
              const fs::path small = tablesOnASmallTmpfs(dir, mounts, skip, "size=1m");
              if (small.empty()) return small;
              for (const char* table : {"t.cred1", "t.config"})
                fs::create_hard_link(small / table, small / (std::string(table) + ".link"));
              fillUp(small, false);
              off_t pages = 0;
              for (const char* table : kTables)
                pages += (static_cast<off_t>(newTable(table).size()) + kPage - 1) / kPage;
              const off_t oneCopy = (static_cast<off_t>(newTable("t.cred1").size()) + kPage - 1) / kPage - 1;
              freeRoom(small, (pages + oneCopy + 1) * kPage);
              return small;
            },
            [] {}, "t.config", "No space left on device"}),
      // Every byte written into a file on btrfs takes a new block, also
      // where the file holds more than the new table: a full disk is met
      // before the copy, not in its middle.
      edge("bound_tables_on_a_full_copy_on_write_file_system",
           {[](const fs::path& dir, Mounts& mounts, std::string& skip) {
              return boundOnAFullImage(dir, mounts, skip, "mkfs.btrfs -q -f", 128, {"t.cred1", "t.config"});
            },
            [] {}, "t.cred1", "No space left on device", 1 << 18, 6000}),
      // ext3 cannot reserve room (no fallocate): the free space is asked.
      edge("bound_table_growing_on_a_full_file_system_without_reservation",
           {[](const fs::path& dir, Mounts& mounts, std::string& skip) {
              return boundOnAFullImage(dir, mounts, skip, "mkfs.ext3 -q -F", 16, {"t.cred1"});
            },
            [] {}, "t.cred1", "No space left on device", 0, 6000}),
      // Each with checks of its own.
      Cause{"name_through_dev_fd_5", [] { writesThroughDescriptor5("/dev/fd/5"); }},
      Cause{"name_through_proc_self_fd_5", [] { writesThroughDescriptor5("/proc/self/fd/5"); }},
      Cause{"refusing_directory_and_a_stop_before_the_set_commits", refusingDirectoryKeepsTheSetTogether},
      Cause{"set_group_id_kept_by_the_kernel_stops_the_run", [] { setIdBitsOfAnotherUsersTable(02666, true); }},
      Cause{"set_user_id_cleared_by_the_kernel", [] { setIdBitsOfAnotherUsersTable(04666, false); }},
      Cause{"hard_link_made_during_the_run",
            [] {
              changeDuringTheRun(
                  [](const fs::path& table) { fs::create_hard_link(table, table.parent_path() / "twin.snp"); },
                  [](const fs::path& table) {
                    EXPECT_EQ(readFile(table.parent_path() / "twin.snp"), "new\n");
                    EXPECT_EQ(fs::hard_link_count(table), 2u);
                    EXPECT_EQ(namesIn(table.parent_path()), (std::set<std::string>{"t.snp", "twin.snp"}));
                  });
            }},
      Cause{"chmod_made_during_the_run",
            [] {
              changeDuringTheRun([](const fs::path& table) { ASSERT_EQ(chmod(table.c_str(), 0600), 0); },
                                 [](const fs::path& table) {
                                   EXPECT_EQ(statOf(table).st_mode & 07777, 0600u);
                                   EXPECT_EQ(namesIn(table.parent_path()), std::set<std::string>{"t.snp"});
                                 });
            }},
      Cause{"table_moved_aside_during_the_run",
            [] {
              changeDuringTheRun([](const fs::path& table) { fs::rename(table, table.string() + ".bak"); },
                                 [](const fs::path& table) {
                                   EXPECT_EQ(readFile(table.string() + ".bak"), "earlier\n");
                                   EXPECT_EQ(statOf(table).st_mode & 07777, 0644u);
                                 });
            }},
      Cause{"table_moved_aside_while_its_directory_becomes_read_only", [] { directoryMadeReadOnlyDuringTheRun(true); }},
      Cause{"directory_becomes_read_only_during_the_run", [] { directoryMadeReadOnlyDuringTheRun(false); }},
      Cause{"full_temporary_directory", fullTemporaryDirectoryIsNamed},
      Cause{"copy_that_fails_part_way_puts_the_earlier_table_back", copyFailingPartWayPutsTheEarlierTableBack},
      // Three copied tables, the last failing: the two before it are put back.
      Cause{"clone_that_fails_on_the_third_table_puts_the_set_back",
            [] {
              failedCopyLeavesTheEarlierSet({"mkfs.btrfs -q -f", 128, 20000, 1000, 0, {{PutPoint::kCut, 3, ENOSPC}}},
                                            "t.snp", "No space left on device");
            }},
      Cause{"clone_that_fails_on_the_second_table_puts_the_set_back",
            [] {
              failedCopyLeavesTheEarlierSet({"mkfs.btrfs -q -f", 128, 20000, 1000, 0, {{PutPoint::kCut, 2, ENOSPC}}},
                                            "t.config", "No space left on device");
            }},
      Cause{"copy_whose_write_fails_part_way_puts_the_set_back",
            [] {
              failedCopyLeavesTheEarlierSet({"mkfs.ext3 -q -F", 16, 3000, 1000, 100000, {}}, "t.snp",
                                            "File too large");
            }},
      Cause{"kill_after_a_table_is_cut_for_its_clone_leaves_its_earlier_contents_named",
            [] {
              killedRunLeavesTheEarlierContentsNamed(
                  {"mkfs.btrfs -q -f", 128, 20000, 1000, 0, {{PutPoint::kCut, 2, 0}}}, "t.config");
            }},
      Cause{"kill_during_a_copy_leaves_its_earlier_contents_named",
            [] {
              killedRunLeavesTheEarlierContentsNamed(
                  {"mkfs.ext3 -q -F", 16, 400000, 10000, 0, {{PutPoint::kCopying, 2, 0}}}, "t.config");
            }},
      // A name planted first, on a file system that copies and on one that
      // clones: the aside still takes a name beside its table.
      Cause{"aside_name_taken_in_advance_on_ext3",
            [] {
              asidesBesideTheirTables({"mkfs.ext3 -q -F", 16, 20000, 1000, 0, {}}, true, "0:0");
            }},
      Cause{"aside_name_taken_in_advance_on_btrfs",
            [] {
              asidesBesideTheirTables({"mkfs.btrfs -q -f", 128, 20000, 1000, 0, {}}, true, "0:0");
            }},
      // A root run on another user's tables: their owner can read the asides.
      Cause{"aside_of_another_users_table_is_that_users",
            [] {
              if (geteuid() != 0) GTEST_SKIP() << "needs root to give the tables to another user";
              asidesBesideTheirTables({"mkfs.ext3 -q -F", 16, 20000, 1000, 0, {}, giveTablesToNobody}, false,
                                      "65534:65534");
            }},
      Cause{"aside_that_cannot_be_removed_is_left_whole_and_named",
            [] { leftoverAsidesStayWholeAndNamed("mkfs.ext3 -q -F", 16, PutPoint::kRemovingAside); }},
      Cause{"aside_temporary_that_cannot_be_removed_is_left_whole_and_named",
            [] { leftoverAsidesStayWholeAndNamed("mkfs.ext3 -q -F", 16, PutPoint::kUnlinkingAsideTemporary); }},
      Cause{"copy_and_write_backs_that_fail_name_every_table",
            [] {
              doubleFailureNamesEveryTable({"mkfs.ext3 -q -F", 16, 20000, 1000, 0, {{PutPoint::kCopying, 3, EIO}}},
                                           "Input/output error");
            }},
      Cause{"clone_and_write_backs_that_fail_name_every_table",
            [] {
              doubleFailureNamesEveryTable({"mkfs.btrfs -q -f", 128, 20000, 1000, 0, {{PutPoint::kCut, 3, ENOSPC}}},
                                           "No space left on device");
            }},
      // The order of the writer's own calls: nothing earlier given up before
      // what replaces it is on disk.
      Cause{"temporaries_are_written_out_before_their_renames",
            [] {
              callsAreMadeInTheSoundOrder({nullptr, false, {}, nullptr});
            }},
      Cause{"copied_tables_are_written_out_before_their_asides_go",
            [] {
              callsAreMadeInTheSoundOrder({nullptr, true, {}, nullptr});
            }},
      Cause{"cloned_tables_are_written_out_before_their_asides_go",
            [] {
              callsAreMadeInTheSoundOrder({"mkfs.btrfs -q -f", true, {}, nullptr});
            }},
      Cause{"tables_written_back_are_written_out_before_their_asides_go",
            [] {
              callsAreMadeInTheSoundOrder({nullptr, true, {PutPoint::kCopying, 2, EIO}, "t.config"});
            }},
      // A rename that fails part-way: the set is put back.
      Cause{
          "rename_that_fails_on_the_second_table_on_ext4_puts_the_set_back",
          [] {
            failedRenameLeavesTheEarlierSet({"mkfs.ext4 -q -F", false, false, {PutPoint::kRename, 2, EIO}, "t.config"});
          }},
      Cause{"rename_that_fails_on_the_third_table_on_ext4_puts_the_set_back",
            [] {
              failedRenameLeavesTheEarlierSet({"mkfs.ext4 -q -F", false, false, {PutPoint::kRename, 3, EIO}, "t.snp"});
            }},
      Cause{"rename_that_fails_on_the_third_table_on_tmpfs_puts_the_set_back",
            [] {
              failedRenameLeavesTheEarlierSet({nullptr, false, false, {PutPoint::kRename, 3, EIO}, "t.snp"});
            }},
      // No second name: the earlier table is renamed aside, then the rename
      // of its temporary fails; it is renamed back.
      Cause{"rename_of_a_temporary_that_fails_on_a_file_system_that_refuses_links_puts_the_set_back",
            [] {
              failedRenameLeavesTheEarlierSet({nullptr,
                                               false,
                                               false,
                                               {},
                                               "t.config",
                                               {{FileCall::kLink, "", kEvery, EPERM},
                                                {FileCall::kRename, ".t.config.tmp", 1, EIO}}});
            }},
      Cause{"rename_that_fails_after_a_new_table_removes_it_again",
            [] {
              failedRenameLeavesTheEarlierSet({nullptr, true, false, {PutPoint::kRename, 2, EIO}, "t.config"});
            }},
      // The copy goes first: the renames after it fail, and it is written back.
      Cause{"rename_that_fails_after_a_copy_puts_the_set_back",
            [] {
              failedRenameLeavesTheEarlierSet({"mkfs.ext4 -q -F", false, true, {PutPoint::kRename, 2, EIO}, "t.snp"});
            }},
      Cause{"failure_once_the_set_is_in_place_puts_every_table_back",
            [] {
              failedRenameLeavesTheEarlierSet({nullptr, true, true, {PutPoint::kInPlace, 1, EIO}, "t.snp"});
            }},
      // The writer's own calls failing: an error is a failure, never a
      // reason to go elsewhere, and what could not be undone is said.
      edge("temporary_that_cannot_be_written_out_stops_the_set",
           {[](const fs::path& dir, Mounts&, std::string&) { return dir; },
            [] {
              actAtCalls({{FileCall::kSyncData, ".t.config.tmp", 1, EIO}});
            },
            "t.config", "Input/output error"}),
      edge("directory_that_cannot_be_written_out_once_the_set_is_in_place_puts_it_back",
           {[](const fs::path& dir, Mounts&, std::string&) { return dir; },
            [] {
              actAtCalls({{FileCall::kSyncDirectory, "/d", 2, EIO}});
            },
            "t.cred1", "Input/output error"}),
      edge("record_that_cannot_be_written_out_stops_the_set_before_any_table_changes",
           {[](const fs::path& dir, Mounts&, std::string&) { return dir; },
            [] {
              actAtCalls({{FileCall::kSyncData, ".t.cred1.set.tmp", 1, EIO}});
            },
            "t.cred1", "Input/output error"}),
      edge("record_that_cannot_be_removed_once_the_set_is_in_place_puts_it_back",
           {[](const fs::path& dir, Mounts&, std::string&) { return dir; },
            [] {
              actAtCalls({{FileCall::kUnlink, ".t.cred1.set", 1, EIO}});
            },
            "t.cred1", "Input/output error"}),
      Cause{"aside_that_cannot_be_written_out_stops_the_run",
            [] {
              asideNotWrittenOutStopsTheRun({FileCall::kSyncData, ".t.config.earlier.tmp", 1, EIO}, "t.config");
            }},
      Cause{"aside_whose_directory_cannot_be_written_out_stops_the_run",
            [] {
              asideNotWrittenOutStopsTheRun({FileCall::kSyncDirectory, "/disk", 1, EIO}, "t.cred1");
            }},
      Cause{"write_back_that_cannot_be_written_out_keeps_its_aside_and_is_named", writeBackNotWrittenOutKeepsItsAside},
      Cause{"new_table_that_cannot_be_removed_again_is_named", newTableThatCannotBeRemovedIsNamed},
      Cause{"directory_not_written_out_after_the_removals_is_named", removalsNotWrittenOutAreNamed},
      Cause{"aside_on_a_memory_file_system_is_passed_over", [] { asideOnAMemoryFileSystemIsPassedOver(false); }},
      Cause{"refused_rename_whose_aside_only_memory_takes_after_a_change_puts_the_set_back",
            [] { refusedRenameHoldsItsAsideInMemoryOnlyFirst(false); }},
      Cause{"refused_rename_whose_aside_only_memory_takes_as_the_first_change_is_said_before_it",
            [] { refusedRenameHoldsItsAsideInMemoryOnlyFirst(true); }},
      Cause{"earlier_contents_held_in_memory_are_said_before_the_table_changes",
            [] { asideOnAMemoryFileSystemIsPassedOver(true); }},
      // A kill at each call that puts a renamed set in place, or gives up
      // what it replaced.
      Cause{"kill_at_the_first_link_of_a_renamed_set",
            [] {
              killedRenamedSetLeavesNamedLeftovers({FileCall::kLink, "", 1, 0});
            }},
      // The record's rename, from its part's name to its own, is the set's
      // first; the tables' come after it.
      Cause{"kill_at_the_rename_of_the_record_of_a_renamed_set",
            [] {
              killedRenamedSetLeavesNamedLeftovers({FileCall::kRename, "", 1, 0});
            }},
      Cause{"kill_at_the_first_rename_of_a_renamed_set",
            [] {
              killedRenamedSetLeavesNamedLeftovers({FileCall::kRename, "", 2, 0});
            }},
      Cause{"kill_at_the_second_link_of_a_renamed_set",
            [] {
              killedRenamedSetLeavesNamedLeftovers({FileCall::kLink, "", 2, 0});
            }},
      Cause{"kill_at_the_second_rename_of_a_renamed_set",
            [] {
              killedRenamedSetLeavesNamedLeftovers({FileCall::kRename, "", 3, 0});
            }},
      Cause{"kill_at_the_third_link_of_a_renamed_set",
            [] {
              killedRenamedSetLeavesNamedLeftovers({FileCall::kLink, "", 3, 0});
            }},
      Cause{"kill_at_the_third_rename_of_a_renamed_set",
            [] {
              killedRenamedSetLeavesNamedLeftovers({FileCall::kRename, "", 4, 0});
            }},
      Cause{"kill_at_the_first_removal_of_a_renamed_set",
            [] {
              killedRenamedSetLeavesNamedLeftovers({FileCall::kUnlink, "", 1, 0});
            }},
      Cause{"kill_at_the_second_rename_of_a_set_whose_path_holds_a_tab",
            [] {
              killedRenamedSetLeavesNamedLeftovers({FileCall::kRename, "", 3, 0}, "tab\there");
            }},
      // A kill at every call and point of the writer's own while sets are
      // put in place: the README's rule gives each its whole earlier or
      // whole new set.
      Cause{"kill_at_every_call_of_a_renamed_set",
            [] {
              everyKillLeavesWholeSets({true, false, false, 1, nullptr});
            }},
      Cause{"kill_at_every_call_of_a_hard_linked_set",
            [] {
              everyKillLeavesWholeSets({true, true, false, 1, nullptr});
            }},
      Cause{"kill_at_every_call_of_a_cloned_set",
            [] {
              everyKillLeavesWholeSets({true, true, false, 1, "mkfs.btrfs -q -f"});
            }},
      Cause{"kill_at_every_call_of_a_set_of_new_tables",
            [] {
              everyKillLeavesWholeSets({false, false, false, 1, nullptr});
            }},
      Cause{"kill_at_every_call_of_a_set_on_a_file_system_that_refuses_links",
            [] {
              everyKillLeavesWholeSets({true, false, true, 1, nullptr});
            }},
      Cause{"kill_at_every_call_of_two_datasets",
            [] {
              everyKillLeavesWholeSets({true, false, false, 2, nullptr});
            }},
      Cause{"kill_at_every_call_of_two_datasets_whose_asides_meet_in_the_temporary_directory",
            [] {
              everyKillLeavesWholeSets({true, false, false, 2, nullptr, true});
            }},
      // No room for the record beside the tables, and the temporary
      // directory a tmpfs: the run stops before any table changes.
      Cause{"kill_at_every_call_of_a_set_on_a_full_disk_whose_temporary_directory_is_a_tmpfs",
            [] {
              KilledSets full{true, false, false, 1, "mkfs.ext4 -q -F"};
              full.full = true;
              full.endStatus = kFatalExitStatus;
              full.endReason = "No space left on device";
              full.minKills = 3;
              full.megabytes = 16;
              everyKillLeavesWholeSets(full);
            }},
      // The record's removal not written out: it is made again, and the set
      // put back with it on disk.
      Cause{"kill_at_every_call_after_the_removal_of_the_record_is_not_written_out",
            [] {
              KilledSets failed{true, false, false, 1, nullptr};
              failed.faults = {{FileCall::kSyncDirectory, "/a", 3, EIO}};
              failed.endStatus = kFatalExitStatus;
              failed.endReason = "Input/output error";
              failed.minKills = 3;
              everyKillLeavesWholeSets(failed);
            }},
      // The record cannot be made again either: the new set stands.
      Cause{"kill_at_every_call_after_the_record_cannot_be_made_again_as_its_write_out_fails",
            [] { recordNotMadeAgain(false, RemadeFails::kWriteOut); }},
      Cause{"kill_at_every_call_after_the_record_of_a_hard_linked_set_cannot_be_made_again_as_its_write_out_fails",
            [] { recordNotMadeAgain(true, RemadeFails::kWriteOut); }},
      Cause{"kill_at_every_call_after_the_record_cannot_be_made_again_on_a_disk_with_no_inode_left",
            [] { recordNotMadeAgain(false, RemadeFails::kNoInodeLeft); }},
      Cause{"kill_at_every_call_after_the_record_of_a_hard_linked_set_cannot_be_made_again_on_a_disk_with_no_inode_left",
            [] { recordNotMadeAgain(true, RemadeFails::kNoInodeLeft); }},
      // Made again and cut short by a disk that fills: the part is never a
      // record, so a kill while it is removed leaves the new set whole.
      Cause{"kill_at_every_call_after_the_record_made_again_is_cut_short_by_a_full_disk",
            [] { recordNotMadeAgain(false, RemadeFails::kDiskFillsPartWay); }},
      Cause{"kill_at_every_call_after_the_record_of_a_hard_linked_set_made_again_is_cut_short_by_a_full_disk",
            [] { recordNotMadeAgain(true, RemadeFails::kDiskFillsPartWay); }},
      // What the record that failed leaves, its directory keeps: named.
      Cause{"record_made_again_cut_short_and_kept_by_its_directory_is_named",
            [] { recordNotMadeAgain(false, RemadeFails::kDiskFillsPartWay, true); }},
      Cause{"record_made_again_not_written_out_and_kept_by_its_directory_is_named",
            [] { recordNotMadeAgain(false, RemadeFails::kWriteOut, true); }},
      Cause{"record_made_again_whose_directory_is_not_written_out_is_named_to_apply_or_delete",
            [] { recordNotMadeAgain(false, RemadeFails::kDirectoryWriteOut, true); }},
      Cause{"record_of_a_hard_linked_set_made_again_whose_directory_is_not_written_out_is_named_to_apply_or_delete",
            [] { recordNotMadeAgain(true, RemadeFails::kDirectoryWriteOut, true); }},
      Cause{"kill_at_every_call_after_the_record_cannot_be_removed_at_all", recordNeverRemoved},
      Cause{"kill_at_every_call_after_a_superseded_record_is_not_removed",
            [] { supersededRecordNotRemoved(false); }},
      Cause{"kill_at_every_call_after_a_superseded_record_is_not_removed_with_the_records_in_the_other_order",
            [] { supersededRecordNotRemoved(true); }},
      // The record before goes before the copy begins; where it cannot be
      // removed, the copy is never begun (a kill at its first block would
      // end the run) and the set is put back.
      Cause{"superseded_record_is_removed_before_the_copy", supersededRecordRemovedBeforeTheCopy},
      Cause{"superseded_record_not_removed_puts_the_set_back_before_the_copy",
            [] {
              failedRenameLeavesTheEarlierSet({nullptr,
                                               false,
                                               false,
                                               {PutPoint::kCopying, 1, 0},
                                               "t.cred1",
                                               {{FileCall::kRename, ".t.config.tmp", 1, EXDEV},
                                                {FileCall::kUnlink, ".t.cred1.set", 1, EIO}}});
            }},
      Cause{"power_cut_during_and_after_the_run_leaves_every_table_or_its_aside", powerCutLeavesEveryTableOrItsAside},
      Cause{"new_table_under_a_default_acl", newTableUnderADefaultAcl},
      Cause{"table_with_a_read_lease", leasedTableIsWaitedFor},
  };
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Causes, ResultFileCauseTest, testing::ValuesIn(causes()),
                         [](const testing::TestParamInfo<Cause>& param) { return std::string(param.param.name); });

// --- Every table hard-linked, on a nearly full disk --------------------------

// Every table has a second link, so each is written into its file, on a
// file system made by mkfs. The free space is swept from where the
// temporaries cannot be written to where the whole set fits; at every level
// the run either replaces every table or ends with the reason and leaves
// every table as it was: never a table emptied, never a mixed set.
struct Sweep {
  const char* name;
  const char* mkfs;
  unsigned megabytes;
  int rows;        // of each new table
  off_t coarse;    // bytes freed between levels up to the first that fits
  off_t fine;      // ... from the level before it on
  int earlierPercent;  // of each earlier table, in percent of the new one (0: one line)
  bool temporariesOnTheDisk;  // $TMPDIR and /tmp on the disk too, as on a one-disk machine
};

void PrintTo(const Sweep& sweep, std::ostream* out) { *out << sweep.name; }

class NearlyFullSweepTest : public testing::TestWithParam<Sweep> {};

// Sets the filler of dir (fillUp) to size bytes and writes everything out,
// so that the file system's free space shows what is taken.
void setFiller(const fs::path& dir, off_t size) {
  const fs::path filler = dir / "filler";
  const auto now = static_cast<off_t>(fs::file_size(filler));
  if (size < now) {
    ASSERT_EQ(truncate(filler.c_str(), size), 0);
  } else if (size > now) {
    const int fd = open(filler.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string block(static_cast<std::size_t>(size - now), 'f');
    (void)write(fd, block.data(), block.size());  // as much as fits
    close(fd);
  }
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int synced = syncfs(fd);
  close(fd);
  ASSERT_EQ(synced, 0);
}

TEST_P(NearlyFullSweepTest, EveryLevelLeavesAllTablesOldOrAllNew) {
  const Sweep& sweep = GetParam();
  const TempDir temp;
  Mounts mounts;
  const fs::path disk = temp.path() / "disk";
  if (!mounts.image(temp.path() / "image", sweep.mkfs, sweep.megabytes, disk))
    GTEST_SKIP() << "needs root, loop devices and " << std::string(sweep.mkfs).substr(0, std::string(sweep.mkfs).find(' '))
                 << " (scripts/install-deps.sh)";
  const auto earlier = [&](const char* table) {
    return earlierTable(table, newTable(table, sweep.rows).size() * static_cast<std::size_t>(sweep.earlierPercent) / 100);
  };
  if (sweep.temporariesOnTheDisk) fs::create_directory(disk / "tmp");
  for (const char* table : kTables) {
    writeFile(disk / table, earlier(table));
    fs::create_hard_link(disk / table, disk / (std::string(table) + ".link"));
  }
  const std::set<std::string> names = namesIn(disk);
  fillUp(disk, false);
  const auto full = static_cast<off_t>(fs::file_size(disk / "filler"));
  off_t set = 0;
  off_t earlierSet = 0;
  for (const char* table : kTables) {
    set += static_cast<off_t>(newTable(table, sweep.rows).size());
    earlierSet += static_cast<off_t>(earlier(table).size());
  }
  int replaced = 0;
  int kept = 0;
  // One run with freed bytes of room: 0 when it replaced the set.
  const auto level = [&](off_t freed) {
    SCOPED_TRACE("freed " + std::to_string(freed));
    setFiller(disk, full - freed - earlierSet);
    for (const char* table : kTables) writeFile(disk / table, earlier(table));
    setFiller(disk, full - freed);
    const fs::path err = temp.path() / "stderr";
    const int status = runInChild(
        [&] {
          if (!sweep.temporariesOnTheDisk) return writeDatasetTables(disk, sweep.rows);
          // The names relative to the disk, whose tmp is then /tmp as well.
          if (chdir(disk.c_str()) != 0 || setenv("TMPDIR", "tmp", 1) != 0 || unshare(CLONE_NEWNS) != 0 ||
              mount("tmp", "/tmp", nullptr, MS_BIND, nullptr) != 0)
            _exit(125);
          writeDatasetTables(".", sweep.rows);
        },
        err);
    const std::string message = readFile(err);
    EXPECT_TRUE(status == 0 || status == kFatalExitStatus) << status;
    for (const char* table : kTables) {
      const std::string expected = status == 0 ? newTable(table, sweep.rows) : earlier(table);
      EXPECT_TRUE(readFile(disk / table) == expected)
          << table << (status == 0 ? " is not new" : " is not as it was") << "; " << message;
      EXPECT_TRUE(readFile(disk / (std::string(table) + ".link")) == expected) << table;
    }
    std::set<std::string> left = namesIn(disk);
    left.erase("filler");
    EXPECT_EQ(left, names);
    if (sweep.temporariesOnTheDisk) {
      EXPECT_TRUE(namesIn(disk / "tmp").empty());
    }
    if (status != 0) {
      EXPECT_NE(message.find("could not be written (No space left on device"), std::string::npos) << message;
    }
    (status == 0 ? replaced : kept) += 1;
    return status;
  };
  // Coarse steps from the room of the temporaries alone up to the first
  // level that lets the set in, then fine steps from the level before it
  // to past it, then coarse steps on until the earlier tables fit beside
  // the set too (kept aside in memory below that, on the disk above).
  off_t fits = set;
  while (fits < 4 * set && level(fits) != 0 && !HasFailure()) fits += sweep.coarse;
  ASSERT_FALSE(HasFailure());
  for (off_t freed = fits - sweep.coarse; freed <= fits + 4 * sweep.fine && !HasFailure(); freed += sweep.fine)
    level(freed);
  for (off_t freed = fits + sweep.coarse; freed <= fits + earlierSet + 2 * sweep.coarse && !HasFailure();
       freed += sweep.coarse)
    level(freed);
  EXPECT_GT(kept, 0) << "no level was too small for the set";
  EXPECT_GT(replaced, 0) << "no level let the set in";
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, NearlyFullSweepTest,
    testing::Values(
        // The same analysis run again: fallocate finds every block of the
        // earlier tables there, yet each byte written into them would take
        // a new one. A clone needs none.
        Sweep{"btrfs", "mkfs.btrfs -q -f", 256, 30000, 512 << 10, 64 << 10, 100, false},
        // No reservation and a block map to grow (1 KiB blocks: a map block
        // per 256 data blocks).
        Sweep{"ext3", "mkfs.ext3 -q -F -b 1024", 16, 7000, 32 << 10, 1 << 10, 0, false},
        // The earlier contents of every table, a little smaller than the
        // new one, kept aside on the same disk: they take its room with the
        // copies, and where none is left they are kept in memory.
        Sweep{"ext3_temporary_directory_on_the_disk", "mkfs.ext3 -q -F -b 1024", 16, 7000, 32 << 10, 1 << 10, 90,
              true}),
    [](const testing::TestParamInfo<Sweep>& param) { return std::string(param.param.name); });

// As root, on another user's table with set-id bits and (for a second
// table) a hard link: the rewritten table keeps owner, group and link, and
// loses the set-id bits.
TEST(ResultFileTest, ARewrittenTableKeepsOwnerGroupAndLinks) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a table to another user";
  const TempDir dir;
  const std::string owned = dir.file("t.snp");
  writeFile(owned, "earlier\n");
  ASSERT_TRUE(giveToNobody(owned));
  ASSERT_EQ(chmod(owned.c_str(), 06640), 0);
  const std::string linked = dir.file("h.snp");
  writeFile(linked, "earlier\n");
  ASSERT_EQ(link(linked.c_str(), dir.file("h2.snp").c_str()), 0);
  writeTable(owned, "new\n");
  writeTable(linked, "new\n");
  struct stat st {};
  ASSERT_EQ(stat(owned.c_str(), &st), 0);
  EXPECT_EQ(readFile(owned), "new\n");
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(readFile(linked), "new\n");
  EXPECT_EQ(readFile(dir.file("h2.snp")), "new\n");
  EXPECT_EQ(fs::hard_link_count(linked), 2u);
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"t.snp", "h.snp", "h2.snp"}));
}

// A table with an ACL entry for a named user keeps it.
TEST(ResultFileTest, ARewrittenTableKeepsItsAcl) {
  const TempDir dir;
  const std::string name = dir.file("t.snp");
  writeFile(name, "earlier\n");
  // user:: rw, user 4242 rw, group:: r, mask r, other none.
  const std::string given = acl::namedUser(4);
  if (!acl::write(name, given)) GTEST_SKIP() << "no ACL support where the tests run";
  writeTable(name, "new\n");
  EXPECT_EQ(readFile(name), "new\n");
  const std::string kept = acl::read(name);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept, given);
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"t.snp"});
}

// A link planted by another user in a shared sticky directory is followed
// by the kernel, whose link protection refuses it: the file it points to is
// left alone.
TEST(ResultFileTest, TheKernelsLinkProtectionApplies) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a link as another user";
  if (readFile("/proc/sys/fs/protected_symlinks") != "1\n") GTEST_SKIP() << "fs.protected_symlinks is off here";
  const TempDir dir;
  const fs::path shared = dir.path() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  writeFile(dir.path() / "precious", "earlier\n");
  fs::create_symlink(dir.path() / "precious", shared / "t.snp");
  ASSERT_TRUE(giveToNobody(shared / "t.snp"));
  const std::string name = (shared / "t.snp").string();
  EXPECT_EXIT(writeTable(name, "new\n"), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("File '" + name + "' cannot be opened (Permission denied)!"));
  EXPECT_EQ(readFile(dir.path() / "precious"), "earlier\n");
  EXPECT_EQ(namesIn(shared), std::set<std::string>{"t.snp"});
}

// A temporary that cannot be entered in the table of unfinished files
// (which a stop must find) is an error, not a file left to chance.
TEST(UnfinishedFilesTest, ATemporaryThatCannotBeEnteredIsAnError) {
  const TempDir dir;
  const std::string name = dir.file("t.snp");
  EXPECT_EXIT(
      {
        const int directory = open(dir.path().c_str(), O_PATH | O_DIRECTORY);
        while (registerTemporary(directory, "x", -1) >= 0) {
        }
        writeTable(name, "new\n");
      },
      testing::ExitedWithCode(kFatalExitStatus),
      testsupport::fatalRegex("File '" + name + "' could not be written (Too many open files)!"));
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

// --- A directory the run may not read ----------------------------------------

// The kind of each call the writer makes through the watch, a line each, in
// a file opened before the run (what the directory holds cannot be listed).
int g_callKinds = -1;

int noteCallKind(FileCall call, int /*fd*/, const char* /*name*/) {
  const std::string line = std::to_string(static_cast<int>(call)) + "\n";
  (void)write(g_callKinds, line.data(), line.size());
  return 0;
}

// A table in a directory its user may write and search but not read (0300):
// the directory cannot be opened to be written out after the rename, so the
// file system that holds it is written out instead (syncfs). The table is
// new and nothing else is left. The set's record, which cannot be made in
// a directory that cannot be opened, goes to $TMPDIR, the test's own.
TEST(ResultFileTest, ADirectoryTheRunMayNotReadHasItsFileSystemWrittenOut) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const TempDir dir;
  const fs::path work = rootsDirectory(dir.path() / "work");
  const fs::path unreadable = work / "unreadable";
  fs::create_directory(unreadable);
  writeFile(unreadable / "t.snp", "earlier\n");
  ASSERT_TRUE(giveToNobody(unreadable));
  ASSERT_EQ(chmod(unreadable.c_str(), 0300), 0);
  sharedTemporaryDirectory(dir.path());
  const fs::path calls = dir.path() / "calls";
  const int status = runInChild(
      [&] {
        g_callKinds = open(calls.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        if (g_callKinds < 0 || chdir(work.c_str()) != 0 || !becomeNobody() || setenv("TMPDIR", "../tmp", 1) != 0)
          _exit(125);
        setFileCallWatch(noteCallKind);
        writeTable("unreadable/t.snp", "new\n");
      },
      dir.path() / "stderr");
  ASSERT_EQ(status, 0) << readFile(dir.path() / "stderr");
  EXPECT_EQ(readFile(unreadable / "t.snp"), "new\n");
  EXPECT_EQ(namesIn(unreadable), std::set<std::string>{"t.snp"});
  const std::string kind = std::to_string(static_cast<int>(FileCall::kSyncFileSystem)) + "\n";
  EXPECT_NE(("\n" + readFile(calls)).find("\n" + kind), std::string::npos) << "its file system never written out";
}

}  // namespace

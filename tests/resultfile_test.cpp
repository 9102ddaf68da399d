#include "output/resultfile.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error.h"
#include "output/outputnames.h"
#include "support/acl.h"
#include "support/output_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::fatalRegex;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
using outputfixture::fillUp;
using outputfixture::Mounts;
using outputfixture::namesIn;
using outputfixture::runInChild;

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
    ResultSet set;
    ResultFile file(name, set);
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

  EXPECT_EXIT(
      {
        ResultSet set;
        ResultFile file("/dev/full", set);
        file.stream() << "rank\n";
        file.commit();
        set.commit();
      },
      testing::ExitedWithCode(kFatalExitStatus),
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

// --- Causes that must leave the earlier tables as they were ----------------

const char* const kTables[] = {"t.cred1", "t.config", "t.snp"};

std::string newTable(const char* table, int rows = 1000) {
  std::string text;
  for (int row = 0; row < rows; ++row) text += std::string(table) + " row " + std::to_string(row) + " of the new table\n";
  return text;
}

// One dataset's tables, written as a set the way a run writes them, each
// followed by a progress line on standard output.
void writeDatasetTables(const fs::path& dir, int rows = 1000) {
  watchStandardOutput();
  ResultSet tables;
  for (const char* table : kTables) {
    ResultFile file((dir / table).string(), tables);
    file.stream() << newTable(table, rows);
    file.commit();
    std::cout << "- Written " << table << std::endl;
  }
  checkStandardOutput();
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

struct EdgeCause {
  const char* name;
  // Prepares dir, where the earlier tables are, and returns the directory
  // the tables are in; empty, with the reason, where it cannot.
  std::function<fs::path(const fs::path& dir, Mounts& mounts, std::string& skip)> setUp;
  std::function<void()> inChild;  // before the tables are written
  const char* failing;            // the table named by the message; null: standard output
  const char* reason;
  std::size_t earlierSize = 0;    // of each earlier table (0: one line)
  int rows = 1000;                // of each new table
};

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

const std::vector<EdgeCause>& edgeCauses() {
  static const std::vector<EdgeCause> causes = {
      {"no_inode_and_no_block_left",
       [](const fs::path& dir, Mounts& mounts, std::string& skip) {
         const fs::path small = dir / "small";
         if (!mounts.tmpfs(small, "size=1m,nr_inodes=16")) {
           skip = "needs root and a mount namespace for a small tmpfs";
           return fs::path();
         }
         for (const char* table : kTables) fs::copy_file(dir / table, small / table);
         fillUp(small, true);
         return small;
       },
       [] {}, "t.cred1", "No space left on device"},
      {"file_size_limit_with_SIGXFSZ_at_its_default",
       [](const fs::path& dir, Mounts&, std::string&) { return dir; },
       [] { limitFileSize(10000); }, "t.cred1", "File too large"},
      {"standard_output_closed_early",
       [](const fs::path& dir, Mounts&, std::string&) { return dir; },
       [] {
         std::signal(SIGPIPE, SIG_DFL);
         int ends[2];
         if (pipe(ends) != 0) _exit(125);
         close(ends[0]);
         dup2(ends[1], 1);
       },
       nullptr, "Broken pipe"},
      {"bind_mounted_table_on_a_full_file_system",
       [](const fs::path& dir, Mounts& mounts, std::string& skip) {
         const fs::path small = dir / "small";
         if (!mounts.tmpfs(small, "size=256k") || !(fs::copy_file(dir / "t.snp", small / "bound.snp"), true) ||
             !mounts.bind(small / "bound.snp", dir / "t.snp")) {
           skip = "needs root and a mount namespace to bind a file";
           return fs::path();
         }
         fillUp(small, false);
         return dir;
       },
       [] {}, "t.snp", "No space left on device"},
      // Room for the temporaries and for one of the two copies, not both:
      // the copies are reserved together, before either is written, and the
      // message names the second, which lacks room.
      {"two_hard_linked_tables_on_a_nearly_full_file_system",
       [](const fs::path& dir, Mounts& mounts, std::string& skip) {
         const fs::path small = dir / "small";
         if (!mounts.tmpfs(small, "size=1m")) {
           skip = "needs root and a mount namespace for a small tmpfs";
           return fs::path();
         }
         for (const char* table : kTables) fs::copy_file(dir / table, small / table);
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
       [] {}, "t.config", "No space left on device"},
      // Every byte written into a file on btrfs takes a new block, also
      // where the file holds more than the new table: a full disk is met
      // before the copy, not in its middle.
      {"bound_tables_on_a_full_copy_on_write_file_system",
       [](const fs::path& dir, Mounts& mounts, std::string& skip) {
         return boundOnAFullImage(dir, mounts, skip, "mkfs.btrfs -q -f", 128, {"t.cred1", "t.config"});
       },
       [] {}, "t.cred1", "No space left on device", 1 << 18, 6000},
      // ext3 cannot reserve room (no fallocate): the free space is asked.
      {"bound_table_growing_on_a_full_file_system_without_reservation",
       [](const fs::path& dir, Mounts& mounts, std::string& skip) {
         return boundOnAFullImage(dir, mounts, skip, "mkfs.ext3 -q -F", 16, {"t.cred1"});
       },
       [] {}, "t.cred1", "No space left on device", 0, 6000},
  };
  return causes;
}

void PrintTo(const EdgeCause& cause, std::ostream* out) { *out << cause.name; }

class EdgeCauseTest : public testing::TestWithParam<EdgeCause> {};

// Earlier tables, then a run whose tables meet one of the causes: it ends
// with the reason and status 1, the earlier tables are there byte for byte
// and no temporary is left.
TEST_P(EdgeCauseTest, LeavesTheEarlierTables) {
  const EdgeCause& cause = GetParam();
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

INSTANTIATE_TEST_SUITE_P(Causes, EdgeCauseTest, testing::ValuesIn(edgeCauses()),
                         [](const testing::TestParamInfo<EdgeCause>& param) { return std::string(param.param.name); });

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
  bool rerun;      // the earlier tables as large as the new ones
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
    const int fd = open(filler.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const std::string block(static_cast<std::size_t>(size - now), 'f');
    (void)write(fd, block.data(), block.size());  // as much as fits
    close(fd);
  }
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(syncfs(fd), 0);
  close(fd);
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
    return earlierTable(table, sweep.rerun ? newTable(table, sweep.rows).size() : 0);
  };
  for (const char* table : kTables) {
    writeFile(disk / table, earlier(table));
    fs::create_hard_link(disk / table, disk / (std::string(table) + ".link"));
  }
  const std::set<std::string> names = namesIn(disk);
  fillUp(disk, false);
  const auto full = static_cast<off_t>(fs::file_size(disk / "filler"));
  off_t set = 0;
  for (const char* table : kTables) set += static_cast<off_t>(newTable(table, sweep.rows).size());
  int replaced = 0;
  int kept = 0;
  // One run with freed bytes of room: 0 when it replaced the set.
  const auto level = [&](off_t freed) {
    SCOPED_TRACE("freed " + std::to_string(freed));
    setFiller(disk, full - freed - static_cast<off_t>(sweep.rerun ? set : 0));
    for (const char* table : kTables) writeFile(disk / table, earlier(table));
    setFiller(disk, full - freed);
    const fs::path err = temp.path() / "stderr";
    const int status = runInChild([&] { writeDatasetTables(disk, sweep.rows); }, err);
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
    if (status != 0) {
      EXPECT_NE(message.find("could not be written (No space left on device"), std::string::npos) << message;
    }
    (status == 0 ? replaced : kept) += 1;
    return status;
  };
  // Coarse steps from the room of the temporaries alone up to the first
  // level that lets the set in, then fine steps from the level before it
  // to past it.
  off_t fits = set;
  while (fits < 4 * set && level(fits) != 0 && !HasFailure()) fits += sweep.coarse;
  ASSERT_FALSE(HasFailure());
  for (off_t freed = fits - sweep.coarse; freed <= fits + 4 * sweep.fine && !HasFailure(); freed += sweep.fine)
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
        Sweep{"btrfs", "mkfs.btrfs -q -f", 256, 30000, 512 << 10, 64 << 10, true},
        // No reservation and a block map to grow (1 KiB blocks: a map block
        // per 256 data blocks).
        Sweep{"ext3", "mkfs.ext3 -q -F -b 1024", 16, 7000, 32 << 10, 1 << 10, false}),
    [](const testing::TestParamInfo<Sweep>& param) { return std::string(param.param.name); });

void rewrite(const std::string& name) {
  ResultSet set;
  ResultFile file(name, set);
  file.stream() << "new\n";
  file.commit();
  set.commit();
}

// As root, on another user's table with set-id bits and (for a second
// table) a hard link: the rewritten table keeps owner, group and link, and
// loses the set-id bits.
TEST(ResultFileTest, ARewrittenTableKeepsOwnerGroupAndLinks) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a table to another user";
  const TempDir dir;
  const std::string owned = dir.file("t.snp");
  writeFile(owned, "earlier\n");
  ASSERT_EQ(chown(owned.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(owned.c_str(), 06640), 0);
  const std::string linked = dir.file("h.snp");
  writeFile(linked, "earlier\n");
  ASSERT_EQ(link(linked.c_str(), dir.file("h2.snp").c_str()), 0);
  rewrite(owned);
  rewrite(linked);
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
  rewrite(name);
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
  ASSERT_EQ(lchown((shared / "t.snp").c_str(), 65534, 65534), 0);
  const std::string name = (shared / "t.snp").string();
  EXPECT_EXIT(
      {
        ResultSet set;
        ResultFile file(name, set);
        file.stream() << "new\n";
        file.commit();
        set.commit();
      },
      testing::ExitedWithCode(kFatalExitStatus), fatalRegex("File '" + name + "' cannot be opened (Permission denied)!"));
  EXPECT_EQ(readFile(dir.path() / "precious"), "earlier\n");
  EXPECT_EQ(namesIn(shared), std::set<std::string>{"t.snp"});
}

}  // namespace

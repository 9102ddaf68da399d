// Causes met while a run writes its tables that must neither lose a file,
// widen a permission nor fail without a cause: one test entry each, skipped
// with the reason where the machine cannot set the cause up.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error.h"
#include "givendescriptors.h"
#include "outputnames.h"
#include "resultfile.h"
#include "unfinished.h"
#include "support/cli_harness.h"
#include "support/output_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using outputfixture::becomeNobody;
using outputfixture::namesIn;
using outputfixture::runInChild;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// One table written and committed alone, as a dataset with one table.
void writeTable(const std::string& name, const std::string& text) {
  ResultSet set;
  ResultFile file(name, set);
  file.stream() << text;
  file.commit();
  set.commit();
}

struct stat statOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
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

// Tables of user nobody in a directory of root's (0755): no temporary can
// be made beside them. The run stops (SIGTERM) after both tables are
// complete and before its set is committed: both keep their earlier
// content. Then a run that commits: both are new, still nobody's and 0644.
void refusingDirectoryKeepsTheSetTogether() {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const TempDir dir;
  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  fs::permissions(work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  for (const char* table : {"t.config", "t.snp"}) {
    writeFile(work / table, std::string("earlier ") + table + "\n");
    ASSERT_EQ(chown((work / table).c_str(), 65534, 65534), 0);
  }
  const fs::path err = dir.path() / "stderr";
  auto run = [&](bool stop) {
    return runInChild(
        [&] {
          if (chdir(work.c_str()) != 0 || !becomeNobody()) _exit(125);
          ResultSet set;
          for (const char* table : {"t.config", "t.snp"}) {
            ResultFile file(table, set);
            file.stream() << "new " << table << "\n";
            file.commit();
          }
          if (stop) {
            std::cerr << "both tables complete" << std::endl;
            std::raise(SIGTERM);
          }
          set.commit();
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

// One ACL entry: tag, permissions, id (version 2 of the kernel's format).
std::string aclEntry(std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 2; ++i) bytes[i] = static_cast<char>(tag >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[2 + i] = static_cast<char>(perm >> (8 * i));
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(id >> (8 * i));
  return bytes;
}

std::string accessAcl(const fs::path& file) {
  std::string value(256, '\0');
  const ssize_t n = getxattr(file.c_str(), "system.posix_acl_access", &value[0], value.size());
  return n < 0 ? std::string() : value.substr(0, static_cast<std::size_t>(n));
}

// default: user:: rw, user 4242 rw, group:: r, mask rw, other none. A new
// table gets what a file made by touch gets there.
void newTableUnderADefaultAcl() {
  const TempDir dir;
  const std::uint32_t none = 0xFFFFFFFF;
  const std::string acl = std::string("\x02\0\0\0", 4) + aclEntry(0x01, 6, none) + aclEntry(0x02, 6, 4242) +
                          aclEntry(0x04, 4, none) + aclEntry(0x10, 6, none) + aclEntry(0x20, 0, none);
  if (setxattr(dir.path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "no ACL support where the tests run (" << std::strerror(errno) << ")";
  const fs::path touched = dir.path() / "touched";
  const int fd = open(touched.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  close(fd);
  writeTable((dir.path() / "new.snp").string(), "index\n");
  EXPECT_EQ(statOf(dir.path() / "new.snp").st_mode & 07777, statOf(touched).st_mode & 07777);
  EXPECT_EQ(statOf(touched).st_mode & 07777, 0660u);
  EXPECT_FALSE(accessAcl(touched).empty());
  EXPECT_EQ(accessAcl(dir.path() / "new.snp"), accessAcl(touched));
}

// --- A table with a read lease ----------------------------------------------------

std::atomic<int> g_leased{-1};

extern "C" void releaseLease(int) {
  (void)fcntl(g_leased.load(), F_SETLEASE, F_UNLCK);
  (void)write(STDOUT_FILENO, "broken\n", 7);
}

// Another process holds a read lease on the table (as Samba or an NFS
// server may) and lets it go when asked. The start-up check does not break
// it; the table is written once the lease is broken.
void leasedTableIsWaitedFor() {
  const TempDir dir;
  const fs::path table = dir.path() / "t.snp";
  writeFile(table, "earlier\n");
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    std::signal(SIGIO, releaseLease);
    g_leased = open(table.c_str(), O_RDONLY);
    const bool leased = g_leased >= 0 && fcntl(g_leased, F_SETLEASE, F_RDLCK) == 0;
    (void)write(STDOUT_FILENO, leased ? "leased\n" : "refused\n", leased ? 7 : 8);
    for (int i = 0; i < 100; ++i) usleep(100000);
    _exit(0);
  }
  close(ends[1]);
  char said[16] = {};
  ASSERT_GT(read(ends[0], said, 7), 0);
  if (std::string(said) != "leased\n") {
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ends[0]);
    GTEST_SKIP() << "the file system refuses leases here";
  }
  EXPECT_EQ(checkWritable(table.string()), 0);
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  EXPECT_LT(read(ends[0], said, sizeof said), 0) << "the check broke the lease";
  const int status = runInChild([&] { writeTable(table.string(), "new\n"); }, dir.path() / "stderr");
  EXPECT_EQ(status, 0) << readFile(dir.path() / "stderr");
  EXPECT_EQ(readFile(table), "new\n");
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ends[0]);
}

struct Cause {
  const char* name;
  std::function<void()> test;
};

class ResultFileCauseTest : public testing::TestWithParam<Cause> {};

TEST_P(ResultFileCauseTest, Holds) { GetParam().test(); }

INSTANTIATE_TEST_SUITE_P(
    Causes, ResultFileCauseTest,
    testing::Values(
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
        Cause{"new_table_under_a_default_acl", newTableUnderADefaultAcl},
        Cause{"table_with_a_read_lease", leasedTableIsWaitedFor}),
    [](const testing::TestParamInfo<Cause>& param) { return std::string(param.param.name); });

// A whole run whose SNP table is named through descriptor 5, opened by the
// shell for appending: the run ends well, and the file keeps its inode and
// its earlier lines, the table after them.
TEST(ResultFileRunTest, ATableThroughADescriptorGoesAfterTheFilesLines) {
  const cli::CaseCopy run("sss_bcor");
  const fs::path& work = run.work();
  fs::create_symlink("/dev/fd/5", work / "r.snp");
  writeFile(work / "keep.txt", "an earlier line\n");
  const ino_t inode = statOf(work / "keep.txt").st_ino;
  std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 5>> keep.txt", KESTREL_BINARY};
  const std::vector<std::string> sss = cli::caseArgs("sss_bcor");
  args.insert(args.end(), sss.begin(), sss.end());
  EXPECT_EQ(cli::runProcess("/bin/sh", args, work, "/dev/null", run.temp().path() / "stderr"), 0)
      << readFile(run.temp().path() / "stderr");
  EXPECT_EQ(readFile(work / "keep.txt"),
            "an earlier line\n" + readFile(run.caseDir() / "expected" / "files" / "r.snp"));
  EXPECT_EQ(statOf(work / "keep.txt").st_ino, inode);
  EXPECT_TRUE(fs::is_symlink(work / "r.snp"));
}

// A temporary that cannot be entered in the table of unfinished files
// (which a stop must find) is an error, not a file left to chance.
TEST(UnfinishedFilesTest, ATemporaryThatCannotBeEnteredIsAnError) {
  const TempDir dir;
  const std::string name = dir.file("t.snp");
  EXPECT_EXIT(
      {
        const int directory = open(dir.path().c_str(), O_PATH | O_DIRECTORY);
        while (registerTemporary(directory, "x") >= 0) {
        }
        writeTable(name, "new\n");
      },
      testing::ExitedWithCode(kFatalExitStatus),
      testsupport::fatalRegex("File '" + name + "' could not be written (Too many open files)!"));
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

}  // namespace

// Causes met while a run writes its tables that must neither lose a file,
// widen a permission nor fail without a cause: one test entry each, skipped
// with the reason where the machine cannot set the cause up.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error.h"
#include "output/givendescriptors.h"
#include "output/outputnames.h"
#include "output/resultfile.h"
#include "output/unfinished.h"
#include "support/acl.h"
#include "support/output_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using outputfixture::becomeNobody;
using outputfixture::namesIn;
using outputfixture::runInChild;
using testsupport::readFile;
using testsupport::statOf;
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

// In a child: as nobody in work, the new t.config and t.snp written as one
// set, then beforeCommit, then the set committed.
void nobodysTwoTables(const fs::path& work, const std::function<void()>& beforeCommit) {
  if (chdir(work.c_str()) != 0 || !becomeNobody()) _exit(125);
  ResultSet set;
  for (const char* table : {"t.config", "t.snp"}) {
    ResultFile file(table, set);
    file.stream() << "new " << table << "\n";
    file.commit();
  }
  beforeCommit();
  set.commit();
}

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
// Without a move the tables are written into and the run ends well; the
// temporaries, which the directory no longer lets go, are emptied and said.
void directoryMadeReadOnlyDuringTheRun(bool moveAside) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const TempDir dir;
  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  for (const char* table : {"t.config", "t.snp"}) writeFile(work / table, std::string("earlier ") + table + "\n");
  for (const fs::path& path : {work, work / "t.config", work / "t.snp"})
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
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
  if (moveAside) {
    EXPECT_EQ(status, kFatalExitStatus);
    EXPECT_EQ(readFile(dir.path() / "stderr"),
              "Error : File 't.snp' could not be written (it was moved or removed during the run, and its directory "
              "refuses a new file)!\n\n");
    EXPECT_EQ(readFile(work / "moved.snp"), "earlier t.snp\n");
    EXPECT_EQ(readFile(work / "t.config"), "earlier t.config\n");
    EXPECT_EQ(names, (std::set<std::string>{"t.config", "moved.snp"}));
  } else {
    EXPECT_EQ(status, 0) << readFile(dir.path() / "stderr");
    for (const char* table : {"t.config", "t.snp"}) EXPECT_EQ(readFile(work / table), std::string("new ") + table + "\n");
    EXPECT_EQ(names, (std::set<std::string>{"t.config", "t.snp"}));
    std::string said;
    for (const std::string& name : temporaries)
      said += "- Temporary file './" + name + "' could not be removed (Permission denied) and is left empty\n";
    const std::string out = readFile(dir.path() / "stdout");
    EXPECT_TRUE(out == said || temporaries.size() != 2 ||
                out == "- Temporary file './" + temporaries[1] + "' could not be removed (Permission denied) and is "
                       "left empty\n- Temporary file './" + temporaries[0] +
                           "' could not be removed (Permission denied) and is left empty\n")
        << out;
  }
}

// --- A copy that fails part-way --------------------------------------------------

// A hard-linked table on ext3, which reserves nothing, and a file-size
// limit that the complete temporary passed but the copy into the table
// meets half way: the table's earlier contents are written back.
void copyFailingPartWayPutsTheEarlierTableBack() {
  const TempDir dir;
  outputfixture::Mounts mounts;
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

// --- A full temporary directory -------------------------------------------------

// nobody's table in root's directory, which refuses a temporary beside it:
// the temporary is made in $TMPDIR, a small tmpfs that is full. The message
// says where the room lacked; the table is as it was.
void fullTemporaryDirectoryIsNamed() {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const TempDir dir;
  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  fs::permissions(work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // Inside the working directory, which nobody reaches (the test's own
  // directories are root's alone).
  outputfixture::Mounts mounts;
  if (!mounts.tmpfs(work / "tmp", "size=64k,mode=1777")) GTEST_SKIP() << "needs a mount namespace for a small tmpfs";
  outputfixture::fillUp(work / "tmp", false);
  writeFile(work / "t.snp", "earlier\n");
  ASSERT_EQ(chown((work / "t.snp").c_str(), 65534, 65534), 0);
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
  const int fd = open(touched.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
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

// Another process holds a read lease on the table (as Samba or an NFS
// server may) and lets it go when asked. The start-up check does not break
// it (an open for writing would wait until the holder let go); the table is
// written once the lease is broken.
void leasedTableIsWaitedFor() {
  const TempDir dir;
  const fs::path table = dir.path() / "t.snp";
  writeFile(table, "earlier\n");
  int answers[2];
  int questions[2];
  ASSERT_EQ(pipe(answers), 0);
  ASSERT_EQ(pipe(questions), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(answers[0]);
    close(questions[1]);
    std::signal(SIGIO, releaseLease);  // restarts the read below
    g_leased = open(table.c_str(), O_RDONLY);
    const bool leased = g_leased >= 0 && fcntl(g_leased, F_SETLEASE, F_RDLCK) == 0;
    // Said once the lease is held, then at every question whether it still is.
    (void)write(answers[1], leased ? "leased\n" : "refused", 7);
    char question = 0;
    while (read(questions[0], &question, 1) == 1) {
      const bool held = fcntl(g_leased, F_GETLEASE) == F_RDLCK;
      (void)write(answers[1], held ? "held\n" : "gone\n", 5);
    }
    _exit(0);
  }
  close(answers[1]);
  close(questions[0]);
  const auto done = [&] {
    close(questions[1]);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(answers[0]);
  };
  char said[8] = {};
  ASSERT_EQ(read(answers[0], said, 7), 7);
  if (std::string(said, 7) != "leased\n") {
    done();
    GTEST_SKIP() << "the file system refuses leases here";
  }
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
  done();
}

struct Cause {
  const char* name;
  std::function<void()> test;
};

void PrintTo(const Cause& cause, std::ostream* out) { *out << cause.name; }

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
        Cause{"table_moved_aside_while_its_directory_becomes_read_only",
              [] { directoryMadeReadOnlyDuringTheRun(true); }},
        Cause{"directory_becomes_read_only_during_the_run", [] { directoryMadeReadOnlyDuringTheRun(false); }},
        Cause{"full_temporary_directory", fullTemporaryDirectoryIsNamed},
        Cause{"copy_that_fails_part_way_puts_the_earlier_table_back", copyFailingPartWayPutsTheEarlierTableBack},
        Cause{"new_table_under_a_default_acl", newTableUnderADefaultAcl},
        Cause{"table_with_a_read_lease", leasedTableIsWaitedFor}),
    [](const testing::TestParamInfo<Cause>& param) { return std::string(param.param.name); });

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

}  // namespace

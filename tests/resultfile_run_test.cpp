// Whole-run promises of the result writer: the program runs on a golden
// case's inputs and its tables, messages and status are checked where a cause
// needs the whole program (descriptors given at the start, standard output, a
// signal, another user, a mount, a later dataset that fails, a run killed
// and the run after it).
// Elsewhere: a cause met by ResultFile or ResultSet in this process or a
// forked child is a row of the one cause table in resultfile_test.cpp; what a
// name leads to (target classification) goes in outputtarget_test.cpp; the
// start-up checks of names, and of a killed run's records, in
// outputnames_test.cpp; the exact bytes of a run
// in a golden case, tests/cli/<case>/, run by cli_test.cpp.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fatal.h"
#include "support/another_user.h"
#include "support/cli_harness.h"
#include "support/output_fixture.h"
#include "support/readme_rule.h"
#include "support/sanitizers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using anotheruser::asNobody;
using anotheruser::kSetpriv;
using anotheruser::nobodysCopy;
using anotheruser::openToOthers;
using anotheruser::whyNotAsNobody;
using outputfixture::giveToNobody;
using testsupport::readFile;
using testsupport::statOf;
using testsupport::TempDir;
using testsupport::writeFile;

// The arguments of the golden cases whose inputs the runs below use.
const std::vector<std::string> kSss = cli::caseArgs("sss_bcor");
const std::vector<std::string> kCond = cli::caseArgs("cond_log");

// The arguments of /bin/sh that run program (by default the program under
// test) with args through command, a shell command that runs "$0" "$@"
// (with redirections, say).
std::vector<std::string> throughShell(const std::string& command, const std::vector<std::string>& args,
                                      const std::string& program = KESTREL_BINARY) {
  std::vector<std::string> words = {"-c", command, program};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// The names in dir with the temporaries' extension.
int temporariesIn(const fs::path& dir) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) count += entry.path().extension() == ".tmp";
  return count;
}

// --- Failed writes ----------------------------------------------------------

// One run in a copy of a golden case's in/ in which one file cannot be
// written: either the run gets a file-size limit below that file's size (and
// at or above every file written before it), or the file's name is a link to
// /dev/full. The run must end with the message naming that file and status 1,
// leave no temporary behind and, for a result file, nothing partial under its
// name (the run starts without tables, and a failed one is never made).
struct WriteFailure {
  const char* caseName;
  std::vector<std::string> args;
  const char* file;
  std::optional<std::uint64_t> limit;  // none: the name links to /dev/full
  const char* message;
};

// "cond_log_r1_cred_limit": the case, the file and how it fails.
std::string nameOf(const WriteFailure& c) {
  std::string name = std::string(c.caseName) + "_" + c.file + (c.limit ? "_limit" : "_full");
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// gtest names a failing case by it (instead of a dump of the struct's bytes).
void PrintTo(const WriteFailure& c, std::ostream* out) { *out << nameOf(c); }

class WriteFailureTest : public testing::TestWithParam<WriteFailure> {};

TEST_P(WriteFailureTest, EndsFatallyWithoutAPartialFile) {
  const WriteFailure& c = GetParam();
  const cli::CaseCopy run(c.caseName);
  const TempDir& temp = run.temp();
  const fs::path& work = run.work();
  if (c.limit) {
    // A run without the limit writes the file in full, longer than the limit.
    const cli::CaseCopy clean(c.caseName);
    ASSERT_EQ(cli::runProcess(KESTREL_BINARY, c.args, clean.work(), clean.temp().path() / "stdout",
                              clean.temp().path() / "stderr"),
              0);
    ASSERT_GT(fs::file_size(clean.work() / c.file), *c.limit) << c.file;
  } else {
    fs::create_symlink("/dev/full", work / c.file);
  }
  // Standard output goes where the file-size limit does not reach.
  const int status = cli::runProcess(KESTREL_BINARY, c.args, work, "/dev/null", temp.path() / "stderr", c.limit);
  EXPECT_EQ(status, 1) << c.file;
  EXPECT_EQ(readFile(temp.path() / "stderr"), std::string("Error : ") + c.message + "!\n\n") << c.file;
  for (const auto& entry : fs::directory_iterator(work))
    EXPECT_NE(entry.path().extension(), ".tmp") << "left behind: " << entry.path();
  const fs::path target = work / c.file;
  const bool log = std::string(c.file).find(".log_") != std::string::npos;
  if (c.limit && !log) {
    EXPECT_TRUE(!fs::exists(target) || fs::file_size(target) == 0) << c.file;
  } else if (c.limit) {
    EXPECT_EQ(fs::file_size(target), *c.limit) << "the log is written in place up to the limit";
  }
  // The open log ends with the message too (unless the log is what failed,
  // or the limit cut it before).
  if (!log && !c.limit) {
    const std::string logName = std::string(c.caseName) == "cond_log" ? "r1.log_cond" : "r.log_sss";
    const std::string logText = readFile(work / logName);
    const std::string tail = std::string("Error : ") + c.message + "!\n\n";
    EXPECT_EQ(logText.substr(logText.size() - std::min(logText.size(), tail.size())), tail) << c.file;
  }
}

// Each limit lies between the sizes of the files written before (all within
// it) and the size of the file it cuts. In order, --cond writes r1.cred (105
// bytes), r1.bf (114), r1.snp (166), r1.config (91), and the log (about 1,300)
// when it closes; --sss r.cred1 (149), r.cred2 (291), r.bf1 (114), r.bf2
// (170), r.config (about 1,670, with sampled heritabilities), r.snp (650),
// and the log (about 1,825).
INSTANTIATE_TEST_SUITE_P(
    Kinds, WriteFailureTest,
    testing::Values(
        WriteFailure{"cond_log", kCond, "r1.cred", 100, "File 'r1.cred' could not be written (File too large)"},
        WriteFailure{"cond_log", kCond, "r1.bf", 110, "File 'r1.bf' could not be written (File too large)"},
        WriteFailure{"cond_log", kCond, "r1.snp", 140, "File 'r1.snp' could not be written (File too large)"},
        WriteFailure{"cond_log", kCond, "r1.log_cond", 600,
                     "Logfile 'r1.log_cond' could not be written (File too large)"},
        WriteFailure{"sss_bcor", kSss, "r.cred1", 100, "File 'r.cred1' could not be written (File too large)"},
        WriteFailure{"sss_bcor", kSss, "r.config", 900, "File 'r.config' could not be written (File too large)"},
        WriteFailure{"sss_bcor", kSss, "r.log_sss", 1750,
                     "Logfile 'r.log_sss' could not be written (File too large)"},
        WriteFailure{"cond_log", kCond, "r1.cred", std::nullopt,
                     "File 'r1.cred' could not be written (No space left on device)"},
        WriteFailure{"cond_log", kCond, "r1.bf", std::nullopt,
                     "File 'r1.bf' could not be written (No space left on device)"},
        WriteFailure{"cond_log", kCond, "r1.snp", std::nullopt,
                     "File 'r1.snp' could not be written (No space left on device)"},
        WriteFailure{"cond_log", kCond, "r1.config", std::nullopt,
                     "File 'r1.config' could not be written (No space left on device)"},
        WriteFailure{"cond_log", kCond, "r1.log_cond", std::nullopt,
                     "Logfile 'r1.log_cond' could not be written (No space left on device)"},
        WriteFailure{"sss_bcor", kSss, "r.cred2", std::nullopt,
                     "File 'r.cred2' could not be written (No space left on device)"},
        WriteFailure{"sss_bcor", kSss, "r.bf1", std::nullopt,
                     "File 'r.bf1' could not be written (No space left on device)"},
        WriteFailure{"sss_bcor", kSss, "r.config", std::nullopt,
                     "File 'r.config' could not be written (No space left on device)"},
        WriteFailure{"sss_bcor", kSss, "r.snp", std::nullopt,
                     "File 'r.snp' could not be written (No space left on device)"},
        WriteFailure{"sss_bcor", kSss, "r.log_sss", std::nullopt,
                     "Logfile 'r.log_sss' could not be written (No space left on device)"}),
    [](const testing::TestParamInfo<WriteFailure>& param) { return nameOf(param.param); });

// --- Standard output -------------------------------------------------------

// Standard output carries the summaries (and under --config the result): in
// every subprogram, output that did not arrive is fatal, with its reason. A
// standard output lost from the start ends the run before any work.
TEST(StandardOutputTest, OutputThatCannotBeWrittenIsFatal) {
  struct Case {
    const char* caseName;
    std::vector<std::string> args;
    std::optional<std::uint64_t> limit;  // none: standard output is /dev/full
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"sss_bcor", {"--sss", "--in-files", "data", "--n-causal-snps", "2"}, std::nullopt, "No space left on device"},
      {"cond_log", {"--cond", "--in-files", "data", "--cond-pvalue", "1e-6"}, std::nullopt, "No space left on device"},
      {"config_two_regions", {"--config", "--rsids", "rs3,rs1", "--in-files", "data"}, std::nullopt,
       "No space left on device"},
      {"score_two_datasets", {"--score", "--in-files", "data"}, std::nullopt, "No space left on device"},
      {"help", {"--help"}, std::nullopt, "No space left on device"},
      // Lost half-way (its tables, each below the limit, are written): the
      // end of the dataset finds it.
      {"cond_log", {"--cond", "--in-files", "data", "--cond-pvalue", "1e-6"}, 1200, "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.caseName) + (c.limit ? " limit" : " full"));
    const cli::CaseCopy run(c.caseName);
    const TempDir& temp = run.temp();
    const fs::path& work = run.work();
    const fs::path out = c.limit ? temp.path() / "stdout" : fs::path("/dev/full");
    EXPECT_EQ(cli::runProcess(KESTREL_BINARY, c.args, work, out, temp.path() / "stderr", c.limit), 1);
    EXPECT_EQ(readFile(temp.path() / "stderr"),
              std::string("Error : Standard output could not be written (") + c.reason + ")!\n\n");
    if (!c.limit) {
      for (const auto& entry : fs::directory_iterator(work)) {
        EXPECT_FALSE(entry.path().extension() == ".snp" || entry.path().extension() == ".config") << entry.path();
      }
    }
  }
}

// Standard output whose reader has gone (a pipe into head): the run ends at
// its next write with the reason and status 1, not by SIGPIPE, and replaces
// no table. The reader goes in the middle of the run: it reads the output
// up to the point where the run waits to open a table (a FIFO), leaves, and
// only then lets the run open the table, so that the run's next output meets
// the closed pipe while the tables before that one wait, complete, for the
// rest of their set. --help, whose text is written at once, meets a pipe
// closed before it starts.
TEST(StandardOutputTest, AClosedPipeEndsTheRunWithAMessage) {
  struct Case {
    const char* caseName;
    std::vector<std::string> args;
    const char* fifo;                  // the table the run waits at; none: closed before the start
    std::vector<std::string> earlier;  // tables of an earlier run
    const char* log;                   // written in place as the run goes
  };
  const std::vector<Case> cases = {
      {"help", {"--help"}, nullptr, {}, ""},
      {"sss_bcor", kSss, "r.config", {"r.snp", "r.cred1", "r.cred2", "r.bf1", "r.bf2"}, "r.log_sss"},
      {"cond_log", kCond, "r1.snp", {"r1.config", "r1.cred", "r1.bf"}, "r1.log_cond"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caseName);
    const cli::CaseCopy run(c.caseName);
    const fs::path& work = run.work();
    const fs::path err = run.temp().path() / "stderr";
    for (const std::string& table : c.earlier) writeFile(work / table, "earlier " + table + "\n");
    if (c.fifo != nullptr) {
      ASSERT_EQ(mkfifo((work / c.fifo).c_str(), 0600), 0);
    }
    const auto before = cli::filesUnder(work);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    if (c.fifo == nullptr) close(ends[0]);
    // The run's standard output is the write end, opened through this
    // process's descriptor (which stays open until the run has ended).
    const fs::path out = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(ends[1]);
    const pid_t pid = cli::startProcess(KESTREL_BINARY, c.args, work, out, err);
    if (c.fifo != nullptr) {
      // What the run wrote before its table fits in the pipe: it is read
      // once the run waits.
      ASSERT_TRUE(cli::reaches(pid, [&] { return cli::waitsOpeningFifo(pid); },
                               std::string("the open of ") + c.fifo, err));
      ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
      std::string seen;
      char block[4096];
      for (ssize_t n; (n = read(ends[0], block, sizeof block)) > 0;) seen.append(block, static_cast<std::size_t>(n));
      close(ends[0]);
      EXPECT_NE(seen.find("- Computing credible sets          : "), std::string::npos) << seen;
      EXPECT_EQ(seen.find("- Run time"), std::string::npos) << seen;
      // The table's reader: it takes what fits in the FIFO and reads no more.
      const int table = open((work / c.fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      EXPECT_GE(table, 0);
      EXPECT_EQ(cli::waitProcess(pid), 1);
      close(table);
    } else {
      EXPECT_EQ(cli::waitProcess(pid), 1);
    }
    close(ends[1]);
    EXPECT_EQ(readFile(err), "Error : Standard output could not be written (Broken pipe)!\n\n");
    auto after = cli::filesUnder(work);
    after.erase(c.log);
    EXPECT_EQ(after, before);
    EXPECT_EQ(temporariesIn(work), 0);
  }
}

// A table named through a link to /dev/stdout goes into standard output
// where it stands: appended to a file, the file keeps its earlier lines; a
// pipe receives it whoever runs the program.
struct StdoutLinkCase {
  const char* name;
  const char* command;  // the shell command that runs "$0" "$@"
  bool nobody;
};

// gtest names a failing case by it (instead of a dump of the struct's bytes).
void PrintTo(const StdoutLinkCase& c, std::ostream* out) { *out << c.name; }

class StandardOutputLinkTest : public testing::TestWithParam<StdoutLinkCase> {};

TEST_P(StandardOutputLinkTest, WritesIntoIt) {
  const StdoutLinkCase& c = GetParam();
  if (c.nobody && !whyNotAsNobody().empty()) GTEST_SKIP() << whyNotAsNobody();
  const cli::CaseCopy run("sss_bcor");
  const fs::path& caseDir = run.caseDir();
  const TempDir& temp = run.temp();
  const fs::path& work = run.work();
  fs::create_symlink("/dev/stdout", work / "r.snp");
  writeFile(work / "out.txt", "an earlier line\n");
  std::vector<std::string> args = throughShell(c.command, kSss);
  std::string binary = "/bin/sh";
  if (c.nobody) {
    openToOthers(temp.path());
    fs::permissions(work, fs::perms::all);
    fs::permissions(work / "out.txt", fs::perms::all);
    args = asNobody(throughShell(c.command, kSss, nobodysCopy(KESTREL_BINARY)), "/bin/sh");
    binary = kSetpriv;
  }
  EXPECT_EQ(cli::runProcess(binary, args, work, "/dev/null", temp.path() / "stderr"), 0)
      << readFile(temp.path() / "stderr");
  const std::string out = readFile(work / "out.txt");
  EXPECT_EQ(out.rfind("an earlier line\n", 0), 0u);
  EXPECT_NE(out.find(readFile(caseDir / "expected" / "files" / "r.snp")), std::string::npos);
  EXPECT_NE(out.find("- Run time"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(work / "r.snp"));
}

INSTANTIATE_TEST_SUITE_P(
    SpecialFiles, StandardOutputLinkTest,
    testing::Values(StdoutLinkCase{"appended_to_a_file", "exec \"$0\" \"$@\" >> out.txt", false},
                    StdoutLinkCase{"a_pipe_as_another_user", "\"$0\" \"$@\" | cat >> out.txt", true}),
    [](const testing::TestParamInfo<StdoutLinkCase>& param) { return std::string(param.param.name); });

// --- Special files ---------------------------------------------------------

// ThreadSanitizer's runtime holds a signal back until the call it arrives in
// returns, and open() of a FIFO nobody reads never returns: under it the
// SIGTERM below would not be acted on while the run waits.
constexpr bool kSignalsHeldInBlockingOpen = KESTREL_UNDER_TSAN != 0;

// A stop after the credible-set files are complete, while the configuration
// table (a FIFO nobody reads, so the run waits in its open) is still to come:
// the dataset keeps its earlier set of tables, and no temporary is left.
TEST(SpecialFilesTest, AStopBeforeTheLastTableKeepsTheEarlierSet) {
  if (kSignalsHeldInBlockingOpen)
    GTEST_SKIP() << "ThreadSanitizer holds SIGTERM back while open() of a FIFO waits for a reader";
  const cli::CaseCopy run("sss_bcor");
  const fs::path& work = run.work();
  const fs::path err = run.temp().path() / "stderr";
  const std::vector<std::string> tables = {"r.snp", "r.cred1", "r.cred2", "r.bf1", "r.bf2"};
  for (const std::string& table : tables) writeFile(work / table, "earlier " + table + "\n");
  ASSERT_EQ(mkfifo((work / "r.config").c_str(), 0600), 0);
  const pid_t pid = cli::startProcess(KESTREL_BINARY, kSss, work, "/dev/null", err);
  ASSERT_TRUE(cli::reaches(pid, [&] { return cli::waitsOpeningFifo(pid); }, "the open of r.config", err));
  // The four complete credible-set tables wait for the rest of the set as
  // temporaries; a run that replaced them at once would show new ones.
  EXPECT_EQ(temporariesIn(work), 4);
  kill(pid, SIGTERM);
  EXPECT_EQ(cli::waitProcess(pid), 128 + SIGTERM);
  for (const std::string& table : tables) EXPECT_EQ(readFile(work / table), "earlier " + table + "\n");
  EXPECT_EQ(temporariesIn(work), 0);
}

// A FIFO as a table: its reader gets the whole table, run after run; the
// start-up check must not open it (its reader would see an empty table and
// leave, and the run would then wait for ever). A watchdog ends a run that
// hangs.
TEST(SpecialFilesTest, AFifoReceivesTheWholeTable) {
  const cli::CaseCopy copy("sss_bcor");
  const std::string golden = readFile(copy.caseDir() / "expected" / "files" / "r.snp");
  const TempDir& temp = copy.temp();
  const fs::path& work = copy.work();
  ASSERT_EQ(mkfifo((work / "r.snp").c_str(), 0600), 0);
  const std::string fifo = (work / "r.snp").string();
  const std::string received = (temp.path() / "received").string();
  // Ample for a run of a fraction of a second, under the sanitizers too.
  constexpr std::chrono::seconds kWatchdog{60};
  for (int run = 1; run <= 3 && !HasFailure(); ++run) {
    SCOPED_TRACE(run);
    // A one-shot reader: reads until the writer closes, then leaves.
    const pid_t reader = fork();
    if (reader == 0) {
      const int in = open(fifo.c_str(), O_RDONLY);
      const int out = open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0) _exit(2);
      char block[4096];
      for (ssize_t n; (n = read(in, block, sizeof block)) > 0;)
        if (write(out, block, static_cast<std::size_t>(n)) != n) _exit(3);
      _exit(0);
    }
    ASSERT_GT(reader, 0);
    const pid_t run_pid = cli::startProcess(KESTREL_BINARY, kSss, work, "/dev/null", temp.path() / "stderr");
    EXPECT_EQ(cli::waitProcess(run_pid, kWatchdog), 0) << readFile(temp.path() / "stderr");
    EXPECT_EQ(cli::waitProcess(reader, kWatchdog), 0);
    EXPECT_EQ(readFile(received), golden);
    EXPECT_EQ(fs::status(work / "r.snp").type(), fs::file_type::fifo);
  }
}

// A table bound into place by a mount (as containers bind single files):
// the rename is refused (EBUSY), so the table is copied into the bound file.
TEST(SpecialFilesTest, AFileBoundByAMountReceivesTheWholeTable) {
  const char* unshare = "/usr/bin/unshare";
  const char* bindAndRun = "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"";
  const TempDir probe;
  writeFile(probe.path() / "a", "");
  writeFile(probe.path() / "b", "");
  if (getuid() != 0 || !fs::exists(unshare) ||
      cli::runProcess(unshare, {"--mount", "--propagation", "private", "/bin/sh", "-c", bindAndRun, "sh", "a", "b",
                                "/bin/true"},
                      probe.path(), "/dev/null", "/dev/null") != 0)
    GTEST_SKIP() << "needs root and a mount namespace";
  const cli::CaseCopy run("sss_bcor");
  const TempDir& temp = run.temp();
  const fs::path& work = run.work();
  writeFile(work / "r.snp", "");  // the mount point
  const fs::path bound = temp.path() / "bound.snp";
  writeFile(bound, "earlier table\n");
  std::vector<std::string> args = {"--mount",  "--propagation", "private", "/bin/sh", "-c", bindAndRun, "sh",
                                   bound.string(), (work / "r.snp").string(), KESTREL_BINARY};
  args.insert(args.end(), kSss.begin(), kSss.end());
  EXPECT_EQ(cli::runProcess(unshare, args, work, "/dev/null", temp.path() / "stderr"), 0)
      << readFile(temp.path() / "stderr");
  EXPECT_EQ(readFile(bound), readFile(run.caseDir() / "expected" / "files" / "r.snp"));
  for (const auto& entry : fs::directory_iterator(work))
    EXPECT_NE(entry.path().extension(), ".tmp") << "left behind: " << entry.path();
}

// --- Earlier results survive a failed run -------------------------------------

const std::string kLongConfig = std::string(236, 'c') + ".config";  // 243 characters

// Two regions, the first with a configuration table of a 243-character name,
// both with their credible sets in a directory of their own.
std::string twoRegions(const std::string& secondZ) {
  return "z;bcor;snp;config;cred;n_samples\nr.z;r.bcor;r.snp;" + kLongConfig + ";cred/r.cred;100\n" + secondZ +
         ";r.bcor;r2.snp;r2.config;cred/r2.cred;100\n";
}

// In a copy of the sss_bcor case: a second region, the same as the first.
void writeTwoRegions(const fs::path& work) {
  fs::create_directories(work / "cred");
  fs::copy_file(work / "r.z", work / "r2.z");
  writeFile(work / "data", twoRegions("r2.z"));
}

const std::vector<std::string> kTwoRegions = {"--sss", "--in-files", "data", "--n-causal-snps", "2"};

struct FailureCause {
  const char* name;
  std::vector<std::string> extraArgs;
  std::optional<std::uint64_t> limit;
  bool signal;             // SIGTERM once the search is under way
  bool nobody;             // run as nobody with the credible-set directory closed
  const char* secondZ;     // the second dataset's Z cell in the failed run
  std::string stderrText;  // the whole of standard error
  int status;
};

// gtest names a failing case by it (instead of a dump of the struct's bytes).
void PrintTo(const FailureCause& c, std::ostream* out) { *out << c.name; }

class EarlierResultsTest : public testing::TestWithParam<FailureCause> {};

// A good run, then a run that fails: the tables of the good run are there
// byte for byte, and no temporary is left.
TEST_P(EarlierResultsTest, SurviveAFailedRun) {
  const FailureCause& c = GetParam();
  if (c.nobody && !whyNotAsNobody().empty()) GTEST_SKIP() << whyNotAsNobody();
  const cli::CaseCopy run("sss_bcor");
  const TempDir& temp = run.temp();
  const fs::path& work = run.work();
  writeTwoRegions(work);
  ASSERT_EQ(cli::runProcess(KESTREL_BINARY, kTwoRegions, work, "/dev/null", temp.path() / "stderr"), 0)
      << readFile(temp.path() / "stderr");
  const auto good = cli::filesUnder(work);
  for (const char* table : {"r.snp", "r2.snp", "r2.config", "cred/r.cred1", "cred/r.cred2", "cred/r.bf1",
                            "cred/r2.bf2"})
    ASSERT_FALSE(good.at(table).empty()) << table;
  ASSERT_FALSE(good.at(kLongConfig).empty());

  writeFile(work / "data", twoRegions(c.secondZ));

  std::vector<std::string> args = kTwoRegions;
  args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
  std::string binary = KESTREL_BINARY;
  if (c.nobody) {
    openToOthers(temp.path());
    ASSERT_TRUE(giveToNobody(work));
    fs::permissions(work / "cred", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    args = asNobody(args);
    binary = kSetpriv;
  }
  const fs::path out = temp.path() / "stdout";
  const pid_t pid = cli::startProcess(binary, args, work, c.limit ? fs::path("/dev/null") : out,
                                      temp.path() / "stderr", c.limit);
  if (c.signal) {
    const auto searching = [&] {
      return readFile(out).find("configurations evaluated") != std::string::npos;
    };
    ASSERT_TRUE(cli::reaches(pid, searching, "its search", temp.path() / "stderr"));
    kill(pid, SIGTERM);
  }
  EXPECT_EQ(cli::waitProcess(pid), c.status);
  EXPECT_EQ(readFile(temp.path() / "stderr"), c.stderrText);

  auto after = cli::filesUnder(work);
  after.erase("data");
  auto expected = good;
  expected.erase("data");
  EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, EarlierResultsTest,
    testing::Values(
        FailureCause{"misspelt_z_of_a_later_dataset", {}, std::nullopt, false, false, "r2_typo.z",
                     "Error : File 'r2_typo.z' cannot be opened (No such file or directory)!\n\n", 1},
        FailureCause{"sigterm_during_the_search",
                     {"--n-iter", "1000000000", "--n-conv-sss", "1000000000"},
                     std::nullopt, true, false, "r2.z", "", 128 + SIGTERM},
        // Below the configuration table, above the credible-set files
        // written before it (149, 291, 114 and 170 bytes).
        FailureCause{"size_limit_on_a_long_name", {}, 900, false, false, "r2.z",
                     "Error : File '" + kLongConfig + "' could not be written (File too large)!\n\n", 1},
        FailureCause{"credible_set_directory_not_writable", {}, std::nullopt, false, true, "r2.z",
                     "Error : Directory 'cred' of the credible-set files 'cred/r.cred' cannot be written (Permission "
                     "denied)!\n\n",
                     1}),
    [](const testing::TestParamInfo<FailureCause>& param) { return std::string(param.param.name); });

// --- Shared directories ----------------------------------------------------

// Runs as user nobody in a copy of the sss_bcor case (work) that nobody can
// reach.
class SharedDirectoryTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!whyNotAsNobody().empty()) GTEST_SKIP() << whyNotAsNobody();
    openToOthers(temp_.path());
  }

  const cli::CaseCopy run_{"sss_bcor"};
  const fs::path& caseDir_ = run_.caseDir();
  const TempDir& temp_ = run_.temp();
  const fs::path& work_ = run_.work();
};

// Tables of another user in a shared sticky directory (/tmp-like): the rename
// is refused (EPERM), the tables are open to all, so they are written into.
TEST_F(SharedDirectoryTest, AnotherUsersTablesInAStickyDirectoryAreWrittenWhole) {
  const fs::path& work = work_;
  const TempDir& temp = temp_;
  fs::permissions(work, fs::perms::all | fs::perms::sticky_bit);
  const std::vector<std::string> args = {"--sss", "--in-files", "data", "--n-causal-snps", "2"};
  ASSERT_EQ(cli::runProcess(KESTREL_BINARY, args, work, "/dev/null", temp.path() / "stderr"), 0);
  const auto mine = cli::filesUnder(work);
  const std::vector<std::string> tables = {"r.snp", "r.config", "r.cred1", "r.cred2", "r.bf1", "r.bf2"};
  for (const std::string& name : tables) {
    writeFile(work / name, "earlier " + name + "\n");
    fs::permissions(work / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  }
  EXPECT_EQ(cli::runProcess(kSetpriv, asNobody(args), work, "/dev/null", temp.path() / "stderr"), 0)
      << readFile(temp.path() / "stderr");
  const auto theirs = cli::filesUnder(work);
  ASSERT_EQ(theirs.size(), mine.size());  // no temporary left, no other file
  const cli::Outcome golden = cli::expectedOutcome(caseDir_);
  for (const char* table : {"r.snp", "r.cred1", "r.cred2", "r.bf1", "r.bf2"})
    EXPECT_EQ(theirs.at(table), golden.files.at(table)) << table;
  const std::string& config = theirs.at("r.config");
  EXPECT_EQ(std::count(config.begin(), config.end(), '\n'), std::count(mine.at("r.config").begin(),
                                                                         mine.at("r.config").end(), '\n'));
  EXPECT_EQ(config.rfind("rank config prob", 0), 0u);
}

// A directory the user cannot write, holding tables the user can: the
// temporaries are made elsewhere and copied into the tables with the rest of
// the set; one that fails leaves every table as it was.
TEST_F(SharedDirectoryTest, TablesInADirectoryTheUserCannotWriteAreWrittenInPlace) {
  const fs::path& work = work_;
  const TempDir& temp = temp_;
  fs::create_directories(work / "cred");
  writeFile(work / "data", "z;bcor;snp;config;cred;n_samples\nr.z;r.bcor;r.snp;r.config;cred/r.cred;100\n");
  writeFile(work / "r.snp", "");
  writeFile(work / "r.config", "");
  ASSERT_TRUE(giveToNobody(work));
  ASSERT_EQ(chown(work.c_str(), 0, 0), 0);  // the directory stays root's (0755)
  // The unnamed temporaries are made in $TMPDIR, a directory open to all as
  // /tmp usually is (whatever /tmp is here), by a path from the tables'.
  outputfixture::sharedTemporaryDirectory(temp.path());
  const std::vector<std::string> args = asNobody(
      {"TMPDIR=../tmp", nobodysCopy(KESTREL_BINARY), "--sss", "--in-files", "data", "--n-causal-snps", "2"},
      "/usr/bin/env");
  ASSERT_EQ(cli::runProcess(kSetpriv, args, work, "/dev/null", temp.path() / "stderr"), 0)
      << readFile(temp.path() / "stderr");
  const std::string snp = readFile(work / "r.snp");
  EXPECT_EQ(snp, readFile(caseDir_ / "expected" / "files" / "r.snp"));
  const std::string config = readFile(work / "r.config");
  EXPECT_FALSE(config.empty());

  // The configuration table (written before the SNP table) meets a size
  // limit in its temporary, which the message places.
  EXPECT_EQ(cli::runProcess(kSetpriv, args, work, "/dev/null", temp.path() / "stderr", 900), 1);
  EXPECT_EQ(readFile(temp.path() / "stderr"),
            "Error : File 'r.config' could not be written (File too large, in its temporary file in $TMPDIR "
            "'../tmp')!\n\n");
  EXPECT_EQ(readFile(work / "r.config"), config);
  EXPECT_EQ(readFile(work / "r.snp"), snp);
  const auto names = cli::filesUnder(work);
  EXPECT_EQ(names.size(), 9u);  // data r.z r.bcor r.snp r.config, cred/r.cred1 r.cred2 r.bf1 r.bf2
}

// --- Descriptors given at the start -------------------------------------------

// A whole run whose SNP table is named through descriptor 5, opened by the
// shell for appending: the run ends well, and the file keeps its inode and
// its earlier lines, the table after them.
TEST(ResultFileRunTest, ATableThroughADescriptorGoesAfterTheFilesLines) {
  const cli::CaseCopy run("sss_bcor");
  const fs::path& work = run.work();
  fs::create_symlink("/dev/fd/5", work / "r.snp");
  writeFile(work / "keep.txt", "an earlier line\n");
  const ino_t inode = statOf(work / "keep.txt").st_ino;
  const std::vector<std::string> args = throughShell("exec \"$0\" \"$@\" 5>> keep.txt", kSss);
  EXPECT_EQ(cli::runProcess("/bin/sh", args, work, "/dev/null", run.temp().path() / "stderr"), 0)
      << readFile(run.temp().path() / "stderr");
  EXPECT_EQ(readFile(work / "keep.txt"),
            "an earlier line\n" + readFile(run.caseDir() / "expected" / "files" / "r.snp"));
  EXPECT_EQ(statOf(work / "keep.txt").st_ino, inode);
  EXPECT_TRUE(fs::is_symlink(work / "r.snp"));
}

// Tables named through links into other directories, among earlier tables:
// the start-up look for records left reads each link's directory and the
// one it points into, whatever order the directories list their names in
// (a link's before or after the tables). Every dataset's tables are
// written, through the links where they are links, and the run ends well.
struct LinkedTables {
  const char* name;
  const char* redirection;  // of the shell that starts the run
  // The SNP and configuration tables of dataset i (from 1) are links, and
  // where to: a name in a directory of their own, or r.snp of dataset 1 to
  // descriptor 5, open on keep.txt for appending.
  bool intoDirectories;
};

void PrintTo(const LinkedTables& c, std::ostream* out) { *out << c.name; }

class LinkedTablesTest : public testing::TestWithParam<LinkedTables> {};

TEST_P(LinkedTablesTest, AreWrittenThroughTheirLinks) {
  const LinkedTables& c = GetParam();
  const cli::CaseCopy run("sss_bcor");
  const fs::path& work = run.work();
  const std::string golden = readFile(run.caseDir() / "expected" / "files" / "r.snp");
  writeFile(work / "keep.txt", "an earlier line\n");
  std::string data = "z;bcor;snp;config;cred;n_samples\n";
  for (int i = 1; i <= 6; ++i) {
    const std::string d = std::to_string(i);
    data += "r.z;r.bcor;s" + d + ".snp;c" + d + ".config;r" + d + ".cred;100\n";
    if (c.intoDirectories) {
      for (const std::string& table : {"s" + d + ".snp", "c" + d + ".config"}) {
        fs::create_directory(work / ("to_" + table));
        fs::create_symlink("to_" + table + "/t", work / table);
      }
    }
  }
  if (!c.intoDirectories) {
    // Earlier tables beside the link, whichever the directory lists first.
    fs::create_symlink("/dev/fd/5", work / "s1.snp");
    for (int i = 1; i <= 6; ++i) {
      const std::string d = std::to_string(i);
      for (const std::string& table : {"s" + d + ".snp", "c" + d + ".config", "r" + d + ".cred1", "r" + d + ".bf1"})
        if (table != "s1.snp") writeFile(work / table, "earlier\n");
    }
  }
  writeFile(work / "data", data);
  const std::vector<std::string> args = {"--sss", "--in-files", "data", "--n-causal-snps", "2"};
  EXPECT_EQ(cli::runProcess("/bin/sh", throughShell(std::string("exec \"$0\" \"$@\" ") + c.redirection, args), work,
                            "/dev/null", run.temp().path() / "stderr"),
            0)
      << readFile(run.temp().path() / "stderr");
  for (int i = 1; i <= 6; ++i) {
    const std::string snp = "s" + std::to_string(i) + ".snp";
    EXPECT_EQ(fs::is_symlink(work / snp), c.intoDirectories || i == 1) << snp;
    if (c.intoDirectories) {
      EXPECT_EQ(readFile(work / ("to_" + snp) / "t"), golden) << snp;
    } else if (i > 1) {
      EXPECT_EQ(readFile(work / snp), golden) << snp;
    }
  }
  if (!c.intoDirectories) {
    EXPECT_EQ(readFile(work / "keep.txt"), "an earlier line\n" + golden);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkedTablesTest,
    testing::Values(LinkedTables{"into_directories_of_their_own", "", true},
                    LinkedTables{"to_a_descriptor_among_plain_tables", "5>> keep.txt", false}),
    [](const testing::TestParamInfo<LinkedTables>& param) { return std::string(param.param.name); });

// A whole run given a read-write descriptor on its SNP table ("7<>r.snp",
// or as standard input), which it names by its path: the table is replaced
// whole, with no tail of the longer earlier table after it, and the holder
// keeps the earlier file.
TEST(ResultFileRunTest, ATableNamedByItsPathIsReplacedWhateverDescriptorHoldsIt) {
  for (const char* redirection : {"7<> r.snp", "0<> r.snp"}) {
    SCOPED_TRACE(redirection);
    const cli::CaseCopy run("sss_bcor");
    const fs::path& work = run.work();
    const std::string expected = readFile(run.caseDir() / "expected" / "files" / "r.snp");
    std::string earlier;
    while (earlier.size() < 2 * expected.size()) earlier += "an earlier row of a longer table\n";
    writeFile(work / "r.snp", earlier);
    const std::vector<std::string> args = throughShell(std::string("exec \"$0\" \"$@\" ") + redirection, kSss);
    EXPECT_EQ(cli::runProcess("/bin/sh", args, work, "/dev/null", run.temp().path() / "stderr"), 0)
        << readFile(run.temp().path() / "stderr");
    EXPECT_EQ(readFile(work / "r.snp"), expected);
  }
}

// A table or log named through a link to a descriptor the run may not write
// (one it was not given, such as one it will open itself for another table,
// or one given open only for reading) is refused before anything is
// written, and no other file takes its rows: the file given for reading
// keeps its text.
TEST(ResultFileRunTest, ANameOfADescriptorTheRunMayNotWriteIsRefusedAtTheStart) {
  struct Case {
    const char* name;         // the table or log that is a link
    const char* link;         // what it links to
    const char* redirection;  // of the shell that starts the run
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"r.snp", "/dev/fd/9", "", "it names descriptor 9, which the run was not given"},
      {"r.snp", "/dev/fd/5", "5< keep.txt", "it names descriptor 5, which is open only for reading"},
      {"r.log_sss", "/dev/fd/5", "5< keep.txt", "it names descriptor 5, which is open only for reading"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.link);
    const cli::CaseCopy run("sss_bcor");
    const fs::path& work = run.work();
    writeFile(work / "keep.txt", "an earlier line\n");
    // Listed without the link: reading through it would read this process's
    // descriptor.
    const std::map<std::string, std::string> before = cli::filesUnder(work);
    fs::create_symlink(c.link, work / c.name);
    const std::vector<std::string> args = throughShell(std::string("exec \"$0\" \"$@\" ") + c.redirection, kSss);
    EXPECT_EQ(cli::runProcess("/bin/sh", args, work, "/dev/null", run.temp().path() / "stderr"), kFatalExitStatus);
    EXPECT_EQ(readFile(run.temp().path() / "stderr"),
              "Error : File '" + std::string(c.name) + "' cannot be opened (" + c.reason + ")!\n\n");
    EXPECT_TRUE(fs::is_symlink(work / c.name));
    fs::remove(work / c.name);
    EXPECT_EQ(cli::filesUnder(work), before);
  }
}

// Procfs mounted a second time leads to the run's descriptors as /proc
// does: a link through it to any descriptor the run opens itself (its log,
// its input files, the temporaries of its tables) is refused before anything
// is written, and no temporary or table is left.
TEST(ResultFileRunTest, ANameOfTheRunsOwnDescriptorThroughASecondProcfsMountIsRefused) {
  const cli::CaseCopy run("cond_log");
  const fs::path& work = run.work();
  // Outside the work directory, whose files are listed below.
  const fs::path p2 = run.temp().path() / "p2";
  outputfixture::Mounts mounts;
  if (!mounts.proc(p2)) GTEST_SKIP() << "needs root and a mount namespace to mount procfs";
  ASSERT_TRUE(fs::exists(p2 / "self" / "fd"));
  int refused = 0;
  for (int fd = 3; fd <= 9; ++fd) {
    // One this process holds without close-on-exec reaches the run as given.
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) continue;
    SCOPED_TRACE(fd);
    ++refused;
    fs::create_symlink(p2 / "self" / "fd" / std::to_string(fd), work / "r1.snp");
    const std::set<std::string> before = outputfixture::namesIn(work);
    EXPECT_EQ(cli::runProcess(KESTREL_BINARY, kCond, work, "/dev/null", run.temp().path() / "stderr"),
              kFatalExitStatus);
    EXPECT_EQ(readFile(run.temp().path() / "stderr"), "Error : File 'r1.snp' cannot be opened (it names descriptor " +
                                                          std::to_string(fd) + ", which the run was not given)!\n\n");
    EXPECT_EQ(outputfixture::namesIn(work), before);
    fs::remove(work / "r1.snp");
  }
  EXPECT_GE(refused, 4);
}

// --- A run killed while its set is put in place, and the next run -------------

// The names of the run's own files in dirs that end in end (".set": records;
// "": any).
std::vector<fs::path> writersFilesIn(const std::vector<fs::path>& dirs, const char* end) {
  std::vector<fs::path> found;
  for (const fs::path& dir : dirs)
    for (const std::string& name : outputfixture::namesIn(dir))
      if (readmerule::isOwnName(name, end)) found.push_back(dir / name);
  return found;
}

// Every regular file under each of dirs, with its contents and its number of
// names: what "as it was, byte for byte" compares.
std::map<std::string, std::string> filesAndLinksUnder(const std::vector<fs::path>& dirs) {
  std::map<std::string, std::string> files;
  for (const fs::path& dir : dirs)
    for (const auto& [name, text] : cli::filesUnder(dir))
      files[(dir / name).string()] = std::to_string(statOf(dir / name).st_nlink) + " " + text;
  return files;
}

// A run killed as a job scheduler's time limit kills it, while it puts a
// dataset's set in place; the inputs and arguments of a golden case.
struct KilledRun {
  const char* name;
  const char* caseName;
  const char* killAt;  // where the run is killed (kill_at.cpp)
  enum Tables {
    kRenamed,     // in the directory of the case
    kTwoDatasets,  // sss_bcor with a second region (writeTwoRegions)
    // Run as nobody, the SNP and configuration tables in a directory nobody
    // may not write, the credible sets in one of nobody's: the two tables
    // are copied into, their earlier contents kept aside in $TMPDIR.
    kCopied,
    // On a disk that is full when the record is made: the record goes to
    // $TMPDIR.
    kFullDisk,
  } tables;
  // What became of the tables' directory or the record after the kill.
  enum After {
    kAsLeft,
    kMoved,       // the directory renamed
    kBound,       // the killed run saw it through a bind mount, gone since
    kRecordGone,  // the record deleted (or left in another machine's /tmp)
  } after = kAsLeft;
  // The next runs' arguments (empty: the same), and the name of the table
  // the record is named for listing (null: its first line's).
  std::vector<std::string> nextArgs = {};
  const char* listed = nullptr;
};

void PrintTo(const KilledRun& c, std::ostream* out) { *out << c.name; }

class KilledRunTest : public testing::TestWithParam<KilledRun> {};

// Earlier tables, a run killed while it puts its new set in place, then
// the user's natural next step, the same run again (or another subprogram
// on the same tables; in the directory moved since, or no longer seen
// where the killed run saw it; with the record gone): it stops at the
// start, naming the record the killed run left, or, without it, the
// tables not renamed yet by their ".earlier" names, and changes nothing
// (every file, byte for byte and with its names, as the kill left it); the
// README's rule then gives every table of the set its earlier contents,
// and the run after that goes ahead.
TEST_P(KilledRunTest, TheNextRunStopsNamingTheRecordAndTheRuleGivesTheEarlierSet) {
  const KilledRun& c = GetParam();
  if (c.tables == KilledRun::kCopied && !whyNotAsNobody().empty()) GTEST_SKIP() << whyNotAsNobody();
  const cli::CaseCopy run(c.caseName);
  const TempDir& temp = run.temp();
  fs::path work = fs::canonical(run.work());
  const fs::path tmp = fs::canonical(temp.path()) / "tmp";
  outputfixture::Mounts mounts;
  if (c.tables == KilledRun::kFullDisk) {
    // The record goes to $TMPDIR, which must keep it as the disk would: a
    // disk of its own, whatever file system the test's directory is on
    // (a /tmp on tmpfs, say).
    if (!mounts.image(temp.path() / "image", "mkfs.ext4 -q -F", 16, temp.path() / "disk") ||
        !mounts.image(temp.path() / "tmp-image", "mkfs.ext4 -q -F", 16, tmp))
      GTEST_SKIP() << "needs root, loop devices and mkfs.ext4 (scripts/install-deps.sh)";
    fs::copy(work, temp.path() / "disk");
    work = fs::canonical(temp.path() / "disk");  // beside tmp, as the case's directory is
  }
  outputfixture::sharedTemporaryDirectory(temp.path());
  // Where the killed run works: a bind mount of the case's directory.
  fs::path killedIn = work;
  if (c.after == KilledRun::kBound) {
    killedIn = fs::canonical(temp.path()) / "bound";
    fs::create_directory(killedIn);
    if (!mounts.bind(work, killedIn)) GTEST_SKIP() << "needs root and a mount namespace to bind a directory";
  }
  std::vector<std::string> args = cli::caseArgs(c.caseName);
  if (c.tables == KilledRun::kTwoDatasets) {
    writeTwoRegions(work);
    args = kTwoRegions;
  } else if (c.tables == KilledRun::kCopied) {
    fs::create_directories(work / "cred");
    writeFile(work / "data", "z;bcor;snp;config;cred;n_samples\nr.z;r.bcor;r.snp;r.config;cred/r.cred;100\n");
    args = kTwoRegions;
  }
  const std::vector<std::string> nextArgs = c.nextArgs.empty() ? args : c.nextArgs;
  std::vector<fs::path> places = {tmp, work};
  if (fs::exists(work / "cred")) places.push_back(work / "cred");

  const auto before = cli::filesUnder(work);
  ASSERT_EQ(cli::runProcess(KESTREL_BINARY, args, work, "/dev/null", temp.path() / "stderr"), 0)
      << readFile(temp.path() / "stderr");
  std::vector<std::string> tables;
  for (const auto& [name, text] : cli::filesUnder(work))
    if (before.count(name) == 0 && name.find(".log") == std::string::npos) tables.push_back(name);
  ASSERT_GE(tables.size(), 4u);
  for (const std::string& table : tables) writeFile(work / table, "earlier " + table + "\n");
  const bool copied = c.tables == KilledRun::kCopied;
  if (copied) {
    openToOthers(temp.path());
    ASSERT_TRUE(giveToNobody(work));
    ASSERT_EQ(chown(work.c_str(), 0, 0), 0);  // the directory stays root's (0755)
  }
  // A run as the user in dir with $TMPDIR the test's (by a path nobody can
  // follow, from the directory of the tables), killed (and the disk filled)
  // as the row says, or not.
  const auto runIn = [&](const fs::path& dir, const std::vector<std::string>& with, bool killed) {
    std::vector<std::string> words = {"TMPDIR=" + fs::relative(tmp, dir).string()};
    if (killed) {
      // A preloaded library beside an address-sanitized program.
      const char* asan = std::getenv("ASAN_OPTIONS");
      words.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
      words.push_back(std::string("LD_PRELOAD=") + (copied ? nobodysCopy(KESTREL_KILL_AT) : KESTREL_KILL_AT));
      words.push_back(std::string("KILL_AT=") + c.killAt);
      if (c.tables == KilledRun::kFullDisk) words.push_back("FILL_FOR_RECORD=1");
    }
    words.push_back(copied ? nobodysCopy(KESTREL_BINARY) : KESTREL_BINARY);
    words.insert(words.end(), with.begin(), with.end());
    if (copied) return cli::runProcess(kSetpriv, asNobody(words, "/usr/bin/env"), dir, "/dev/null", temp.path() / "stderr");
    return cli::runProcess("/usr/bin/env", words, dir, "/dev/null", temp.path() / "stderr");
  };

  ASSERT_EQ(runIn(killedIn, args, true), 128 + SIGKILL) << readFile(temp.path() / "stderr");
  ASSERT_EQ(readFile(temp.path() / "stderr"), "killed\n");
  if (c.after == KilledRun::kBound) {
    ASSERT_TRUE(mounts.unmount(killedIn));
  }
  std::vector<fs::path> records = writersFilesIn(places, kSetEnd);
  ASSERT_EQ(records.size(), 1u) << "the run was not killed while its set was put in place";
  // Beside the first table (a credible set), but on the full disk.
  EXPECT_EQ(records[0].parent_path(), c.tables == KilledRun::kFullDisk ? tmp : places.back());
  if (copied) {
    EXPECT_FALSE(writersFilesIn({tmp}, kEarlierEnd).empty()) << "no earlier contents kept aside in $TMPDIR";
  }
  const std::string text = readFile(records[0]);
  if (c.after == KilledRun::kMoved) {
    fs::rename(work, work.string() + ".old");
    work += ".old";
    places = {tmp, work};
    records[0] = work / records[0].filename();
  } else if (c.after == KilledRun::kRecordGone) {
    fs::remove(records[0]);
  }
  // The table the message names: the record's first line, or the first
  // with the name asked.
  std::string listed;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::string table = line.substr(0, line.find('\t'));
    if (listed.empty() && (c.listed == nullptr || fs::path(table).filename() == c.listed)) listed = table;
  }
  const auto killed = filesAndLinksUnder(places);

  std::string stopped;
  const std::string end =
      ": apply it as the README says to put the earlier set back, or, where the earlier set is not wanted, delete it "
      "and the earlier files it lists; then run again!";
  if (c.after == KilledRun::kRecordGone) {
    // Each table not renamed yet, by its ".earlier" name.
    for (const fs::path& earlier : writersFilesIn({work}, kEarlierEnd)) {
      if (statOf(earlier).st_nlink < 2) continue;
      stopped += std::string(stopped.empty() ? "Error : " : "\n") + "File '" + earlier.string() +
                 "' is a second name of '" + (work / writersTableOf(earlier.filename().string(), kEarlierEnd)).string() +
                 "', which this run writes: a run was killed while it put the table's set in place, and the table "
                 "still holds its earlier contents; apply that run's record as the README says to put the earlier "
                 "set back (where the record is gone, the README says how), or, where the earlier set is not "
                 "wanted, delete the record and the earlier files it lists; then run again!";
    }
    ASSERT_FALSE(stopped.empty()) << "no table left sharing its file with its earlier name";
  } else if (c.after == KilledRun::kAsLeft) {
    stopped = "Error : File '" + records[0].string() +
              "' is the record of a set that an earlier run left unfinished and lists '" + listed +
              "', which this run writes" + end;
  } else {
    stopped = "Error : File '" + records[0].string() +
              "' is the record of a set that an earlier run left unfinished and lists '" + listed +
              "', which this run writes as '" + (work / fs::path(listed).filename()).string() +
              "' (the record's directory was moved, or is seen under another path, since it was written)" + end;
  }
  EXPECT_EQ(runIn(work, nextArgs, false), kFatalExitStatus);
  EXPECT_EQ(readFile(temp.path() / "stderr"), stopped + "\n\n");
  EXPECT_EQ(filesAndLinksUnder(places), killed);

  const long user = copied ? 65534 : static_cast<long>(geteuid());
  if (c.after == KilledRun::kRecordGone) {
    readmerule::applyWithoutTheRecord({work}, {tmp}, user);
  } else {
    readmerule::applyTheReadmeRule(places, false, user, c.after != KilledRun::kAsLeft);
  }
  std::istringstream given(text);
  int count = 0;
  for (std::string line; std::getline(given, line); ++count) {
    const fs::path was = line.substr(0, line.find('\t'));
    const std::string table = fs::relative(was, c.after == KilledRun::kAsLeft || c.after == KilledRun::kRecordGone
                                                    ? work
                                                    : was.parent_path())
                                  .string();
    EXPECT_EQ(readFile(work / table), "earlier " + table + "\n") << table << " is not as the rule gives it";
  }
  EXPECT_GE(count, 4);
  EXPECT_TRUE(writersFilesIn(places, "").empty()) << "a file of the run's own is left";
  // Or run again (with room on the disk).
  for (const std::string& name : outputfixture::namesIn(work))
    if (name.rfind("filler", 0) == 0) fs::remove(work / name);
  EXPECT_EQ(runIn(work, nextArgs, false), 0) << readFile(temp.path() / "stderr");
  EXPECT_TRUE(writersFilesIn(places, "").empty()) << "a file of the run's own is left";
}

const std::vector<std::string> kSssOfCond = {"--sss", "--in-files", "data", "--n-causal-snps", "2"};
const std::vector<std::string> kCondOfSss = {"--cond", "--in-files", "data"};

INSTANTIATE_TEST_SUITE_P(
    Kills, KilledRunTest,
    testing::Values(KilledRun{"sss_at_the_third_rename", "sss_bcor", "renameat:r.bf1", KilledRun::kRenamed},
                    KilledRun{"cond_at_the_third_rename", "cond_log", "renameat:r1.config", KilledRun::kRenamed},
                    // The first dataset's new set is whole: the run stops
                    // before it is written again, too.
                    KilledRun{"second_of_two_datasets", "sss_bcor", "renameat:r2.config", KilledRun::kTwoDatasets},
                    KilledRun{"copied_at_the_second_copy", "sss_bcor", "ftruncate:r.snp", KilledRun::kCopied},
                    KilledRun{"record_in_tmpdir_at_the_third_rename", "sss_bcor", "renameat:r.bf1",
                              KilledRun::kFullDisk},
                    // The other subprogram on the same tables: they share
                    // the SNP and configuration tables.
                    KilledRun{"cond_killed_then_sss", "cond_log", "renameat:r1.config", KilledRun::kRenamed,
                              KilledRun::kAsLeft, kSssOfCond, "r1.snp"},
                    KilledRun{"sss_killed_then_cond", "sss_bcor", "renameat:r.bf1", KilledRun::kRenamed,
                              KilledRun::kAsLeft, kCondOfSss, "r.config"},
                    // Its paths lead elsewhere since.
                    KilledRun{"directory_moved_since", "sss_bcor", "renameat:r.bf1", KilledRun::kRenamed,
                              KilledRun::kMoved},
                    KilledRun{"seen_through_a_bind_mount_gone_since", "sss_bcor", "renameat:r.bf1",
                              KilledRun::kRenamed, KilledRun::kBound},
                    KilledRun{"record_gone", "sss_bcor", "renameat:r.bf1", KilledRun::kRenamed,
                              KilledRun::kRecordGone}),
    [](const testing::TestParamInfo<KilledRun>& param) { return std::string(param.param.name); });

// Many datasets, each in a directory of its own that holds a ".earlier"
// name of another table (a set another master file wrote, left so), under
// a small limit of descriptors: the look keeps none of them open, and the
// last directory, where a killed run left its record and a table not
// renamed yet, is looked in like the first. The run stops, the table as it
// was.
TEST(KilledRunTest, ALimitOfDescriptorsPassesNoDirectoryOver) {
  const cli::CaseCopy run("sss_bcor");
  const fs::path work = fs::canonical(run.work());
  const int kDatasets = 80;
  std::string data = "z;bcor;snp;config;cred;n_samples\n";
  for (int i = 1; i <= kDatasets; ++i) {
    const fs::path dir = work / ("d" + std::to_string(i));
    fs::create_directory(dir);
    data += "r.z;r.bcor;" + dir.string() + "/r.snp;" + dir.string() + "/r.config;" + dir.string() + "/r.cred;100\n";
    const std::string table = i < kDatasets ? "o.snp" : "r.snp";
    const fs::path earlier = dir / (".kestrel-abcdefgh." + table + ".earlier");
    writeFile(dir / table, "earlier\n");
    fs::create_hard_link(dir / table, earlier);
    if (i == kDatasets)
      writeFile(dir / ".kestrel-abcdefgh.r.snp.set", (dir / table).string() + "\t" + earlier.string() + "\n");
  }
  writeFile(work / "data", data);
  const fs::path last = work / ("d" + std::to_string(kDatasets));
  const std::vector<std::string> args = {"-c", "ulimit -n 64 && exec \"$0\" \"$@\"", KESTREL_BINARY,
                                         "--sss",  "--in-files", "data", "--n-causal-snps", "2"};
  EXPECT_EQ(cli::runProcess("/bin/sh", args, work, "/dev/null", run.temp().path() / "stderr"), kFatalExitStatus);
  EXPECT_EQ(readFile(run.temp().path() / "stderr"),
            "Error : File '" + (last / ".kestrel-abcdefgh.r.snp.set").string() +
                "' is the record of a set that an earlier run left unfinished and lists '" + (last / "r.snp").string() +
                "', which this run writes: apply it as the README says to put the earlier set back, or, where the "
                "earlier set is not wanted, delete it and the earlier files it lists; then run again!\n\n");
  EXPECT_EQ(readFile(last / "r.snp"), "earlier\n");
  EXPECT_EQ(statOf(last / "r.snp").st_nlink, 2u);
}

// A record another user made in a shared $TMPDIR (anyone may make one in
// /tmp), listing the run's tables with a file of theirs as the earlier
// contents of one and none for another: it is never read and stops nothing;
// the run writes its tables, and the planted files stay as they were.
TEST(KilledRunTest, AnotherUsersRecordInASharedTemporaryDirectoryStopsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a record to another user";
  const cli::CaseCopy run("sss_bcor");
  const TempDir& temp = run.temp();
  const fs::path work = fs::canonical(run.work());
  const fs::path tmp = outputfixture::sharedTemporaryDirectory(fs::canonical(temp.path()));
  const fs::path planted = tmp / ".kestrel-aaaaaaaa.r.cred1.set";
  const std::string text = (work / "r.snp").string() + "\t" + (tmp / "evil").string() + "\n" +
                           (work / "r.config").string() + "\tnone\n";
  writeFile(planted, text);
  writeFile(tmp / "evil", "evil\n");
  ASSERT_TRUE(giveToNobody(planted));
  ASSERT_TRUE(giveToNobody(tmp / "evil"));
  std::vector<std::string> words = {"TMPDIR=" + tmp.string(), KESTREL_BINARY};
  const std::vector<std::string> args = cli::caseArgs("sss_bcor");
  words.insert(words.end(), args.begin(), args.end());
  EXPECT_EQ(cli::runProcess("/usr/bin/env", words, work, "/dev/null", temp.path() / "stderr"), 0)
      << readFile(temp.path() / "stderr");
  const cli::Outcome golden = cli::expectedOutcome(run.caseDir());
  EXPECT_EQ(readFile(work / "r.snp"), golden.files.at("r.snp"));
  EXPECT_TRUE(fs::exists(work / "r.config"));
  EXPECT_EQ(readFile(planted), text);
  EXPECT_EQ(readFile(tmp / "evil"), "evil\n");
  EXPECT_EQ(statOf(planted).st_uid, 65534u);
  EXPECT_EQ(outputfixture::namesIn(tmp), (std::set<std::string>{planted.filename().string(), "evil"}));
}


// Records of another user beside the tables, in a shared sticky directory:
// one that cannot be read (root's, 0600) counts only where its name is for
// a table of the run, and one that can, where it lists one; either is named
// with its owner, who (or root) is asked to apply or delete it; root is
// asked to itself.
TEST(KilledRunTest, AnotherUsersRecordBesideTheTablesIsNamedWithItsOwner) {
  if (!whyNotAsNobody().empty()) GTEST_SKIP() << whyNotAsNobody();
  const cli::CaseCopy run("sss_bcor");
  const TempDir& temp = run.temp();
  const fs::path work = fs::canonical(run.work());
  openToOthers(temp.path());
  fs::permissions(work, fs::perms::all | fs::perms::sticky_bit);
  const std::vector<std::string> args = cli::caseArgs("sss_bcor");
  const auto runAs = [&](bool nobody) {
    return nobody ? cli::runProcess(kSetpriv, asNobody(args), work, "/dev/null", temp.path() / "stderr")
                  : cli::runProcess(KESTREL_BINARY, args, work, "/dev/null", temp.path() / "stderr");
  };
  const std::string end = " to apply it as the README says to put the earlier set back, or, where the earlier set "
                          "is not wanted, to delete it and the earlier files it lists; then run again!\n\n";
  // Root's, of another set and of this run's: the user cannot read them.
  // A run of root's killed on the user's tables leaves the user's table
  // with a second name beside it: the record speaks for it, once.
  const fs::path others = work / ".kestrel-aaaaaaaa.o1.cred3.set";
  const fs::path roots = work / ".kestrel-bbbbbbbb.r.cred2.set";
  const fs::path earlier = work / ".kestrel-bbbbbbbb.r.snp.earlier";
  writeFile(others, (work / "o1.cred3").string() + "\tnone\n");
  writeFile(roots, (work / "r.cred2").string() + "\tnone\n" + (work / "r.snp").string() + "\t" + earlier.string() +
                       "\n");
  for (const fs::path& record : {others, roots}) fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);
  writeFile(work / "r.snp", "earlier\n");
  ASSERT_TRUE(giveToNobody(work / "r.snp"));
  fs::create_hard_link(work / "r.snp", earlier);
  EXPECT_EQ(runAs(true), kFatalExitStatus);
  EXPECT_EQ(readFile(temp.path() / "stderr"),
            "Error : File '" + roots.string() +
                "' may be the record of a set that an earlier run of user 'root' left unfinished, but cannot be read "
                "(Permission denied): it is not yours to apply or delete: ask root" + end);
  fs::remove(roots);
  fs::remove(earlier);
  EXPECT_EQ(runAs(true), 0) << readFile(temp.path() / "stderr");
  // The user's, that root's run can read and which lists its table: named
  // as the user's file, for root to apply.
  const fs::path nobodys = work / ".kestrel-cccccccc.r.snp.set";
  writeFile(nobodys, (work / "r.snp").string() + "\tnone\n");
  ASSERT_TRUE(giveToNobody(nobodys));
  const auto before = filesAndLinksUnder({work});
  EXPECT_EQ(runAs(false), kFatalExitStatus);
  EXPECT_EQ(readFile(temp.path() / "stderr"),
            "Error : File '" + nobodys.string() + "', a file of user 'nobody' in the form of a set's record, lists '" +
                (work / "r.snp").string() +
                "', which this run writes: apply it as the README says to put the earlier set back, or, where the "
                "earlier set is not wanted, delete it and the earlier files it lists; then run again!\n\n");
  EXPECT_EQ(filesAndLinksUnder({work}), before);
  EXPECT_EQ(statOf(others).st_uid, 0u);
}

}  // namespace

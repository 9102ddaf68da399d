// Golden command-line cases: every directory under tests/cli is one run of
// the program, compared byte for byte (see support/cli_harness.h).

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/cli_harness.h"
#include "support/test_support.h"

namespace {

class CliTest : public testing::TestWithParam<std::string> {};

TEST_P(CliTest, MatchesGolden) {
  const std::filesystem::path caseDir = std::filesystem::path(KESTREL_CLI_DIR) / GetParam();
  const cli::Outcome actual = cli::runCase(caseDir, KESTREL_BINARY);
  const char* regenerate = std::getenv("KESTREL_REGENERATE");
  if (regenerate != nullptr && std::string(regenerate) == "1") {
    cli::writeExpected(caseDir, actual);
    GTEST_SKIP() << "expected/ rewritten for review";
  }
  const cli::Outcome expected = cli::expectedOutcome(caseDir);
  EXPECT_EQ(actual.status, expected.status);
  EXPECT_EQ(actual.out, expected.out);
  EXPECT_EQ(actual.err, expected.err);
  EXPECT_EQ(actual.files, expected.files);
}

// Case directory names are used as test names: letters, digits and '_'.
INSTANTIATE_TEST_SUITE_P(Cases, CliTest, testing::ValuesIn(cli::caseNames(KESTREL_CLI_DIR)),
                         [](const testing::TestParamInfo<std::string>& param) { return param.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CliTest);

// --- Failed writes ----------------------------------------------------------

namespace fs = std::filesystem;

// One run in a copy of a golden case's in/ in which one file cannot be
// written: either the run gets a file-size limit below that file's size (and
// at or above every file written before it), or the file's name is a link to
// /dev/full. The run must end with the message naming that file and status 1,
// leave no temporary behind and, for a result file, nothing partial under its
// name (the table files stay as the master-file checks created them: empty).
struct WriteFailure {
  const char* caseName;
  std::vector<std::string> args;
  const char* file;
  std::optional<std::uint64_t> limit;  // none: the name links to /dev/full
  const char* message;
};

class WriteFailureTest : public testing::TestWithParam<WriteFailure> {};

TEST_P(WriteFailureTest, EndsFatallyWithoutAPartialFile) {
  const WriteFailure& c = GetParam();
  const fs::path caseDir = fs::path(KESTREL_CLI_DIR) / c.caseName;
  const testsupport::TempDir temp;
  const fs::path work = temp.path() / "work";
  fs::copy(caseDir / "in", work, fs::copy_options::recursive);
  if (c.limit) {
    // A run without the limit writes the file in full, longer than the limit.
    const fs::path clean = temp.path() / "clean";
    fs::copy(caseDir / "in", clean, fs::copy_options::recursive);
    ASSERT_EQ(cli::runProcess(KESTREL_BINARY, c.args, clean, temp.path() / "stdout", temp.path() / "stderr"), 0);
    ASSERT_GT(fs::file_size(clean / c.file), *c.limit) << c.file;
  } else {
    fs::create_symlink("/dev/full", work / c.file);
  }
  const int status = cli::runProcess(KESTREL_BINARY, c.args, work, temp.path() / "stdout", temp.path() / "stderr", c.limit);
  EXPECT_EQ(status, 1) << c.file;
  EXPECT_EQ(testsupport::readFile(temp.path() / "stderr"), std::string("Error : ") + c.message + "!\n\n") << c.file;
  for (const auto& entry : fs::directory_iterator(work))
    EXPECT_NE(entry.path().extension(), ".tmp") << "left behind: " << entry.path();
  const fs::path target = work / c.file;
  const bool log = std::string(c.file).find(".log_") != std::string::npos;
  if (c.limit && !log) {
    EXPECT_TRUE(!fs::exists(target) || fs::file_size(target) == 0) << c.file;
  } else if (c.limit) {
    EXPECT_EQ(fs::file_size(target), *c.limit) << "the log is written in place up to the limit";
  }
}

const std::vector<std::string> kSss = {"--sss", "--log", "--in-files", "data", "--n-causal-snps", "2"};
const std::vector<std::string> kCond = {"--cond", "--log", "--in-files", "data", "--cond-pvalue", "1e-6"};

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
    [](const testing::TestParamInfo<WriteFailure>& param) {
      std::string name = std::string(param.param.caseName) + "_" + param.param.file + (param.param.limit ? "_limit" : "_full");
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// A team of several threads (the search's team sized to the processors
// left free, the statistics on the whole team) ends where one thread does: on this
// small region the search visits every configuration, so every table that
// does not hold sampled heritabilities is the golden file, byte for byte.
TEST(TeamTest, SeveralThreadsGiveTheGoldenTables) {
  const fs::path caseDir = fs::path(KESTREL_CLI_DIR) / "sss_bcor";
  const cli::Outcome expected = cli::expectedOutcome(caseDir);
  for (const char* threads : {"2", "8"}) {
    std::vector<std::string> args = kSss;
    args.insert(args.end(), {"--n-threads", threads});
    const cli::Outcome actual = cli::runArgs(caseDir / "in", args, KESTREL_BINARY);
    EXPECT_EQ(actual.status, 0) << threads << " threads: " << actual.err;
    for (const char* file : {"r.snp", "r.cred1", "r.cred2", "r.bf1", "r.bf2"})
      EXPECT_EQ(actual.files.at(file), expected.files.at(file)) << file << ", " << threads << " threads";
  }
}

// --config prints its result on standard output: a full one is a failure.
TEST(StandardOutputTest, ConfigOnAFullStandardOutputIsFatal) {
  const fs::path caseDir = fs::path(KESTREL_CLI_DIR) / "config_two_regions";
  const testsupport::TempDir temp;
  const fs::path work = temp.path() / "work";
  fs::copy(caseDir / "in", work, fs::copy_options::recursive);
  const std::vector<std::string> args = {"--config", "--rsids", "rs3,rs1", "--in-files", "data"};
  EXPECT_EQ(cli::runProcess(KESTREL_BINARY, args, work, "/dev/full", temp.path() / "stderr"), 1);
  EXPECT_EQ(testsupport::readFile(temp.path() / "stderr"), "Error : Standard output could not be written!\n\n");
}

}  // namespace

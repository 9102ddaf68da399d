// Golden command-line cases: every directory under tests/cli is one run of
// the program, compared byte for byte (see support/cli_harness.h), and
// tests/cli/cases lists them all. Writer
// promises go elsewhere: one checked on a whole run in
// resultfile_run_test.cpp; a cause met by ResultFile or ResultSet in this
// process or a forked child as a row of the one cause table in
// resultfile_test.cpp; what a name leads to (target classification) in
// outputtarget_test.cpp; the start-up checks of names in outputnames_test.cpp.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_harness.h"

namespace {

class CliTest : public testing::TestWithParam<std::string> {};

TEST_P(CliTest, MatchesGolden) {
  const std::filesystem::path caseDir = cli::caseDir(GetParam());
  ASSERT_TRUE(std::filesystem::is_directory(caseDir)) << "the case " << GetParam() << " is missing: " << caseDir;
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

// The cases come from the list, not from the directories found, so that a
// case whose directory has gone fails instead of not running: the tests were
// named when the suite was built. Case names are used as test names:
// letters, digits and '_'.
INSTANTIATE_TEST_SUITE_P(Cases, CliTest, testing::ValuesIn(cli::listedCases(KESTREL_CLI_DIR)),
                         [](const testing::TestParamInfo<std::string>& param) { return param.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CliTest);

// The cases above pass for nothing if none is listed, and a case directory
// left out of the list never runs: the list and the directories are the
// same, and not empty.
TEST(CliCasesTest, TheListNamesEveryCaseDirectory) {
  ASSERT_TRUE(std::filesystem::is_directory(KESTREL_CLI_DIR)) << KESTREL_CLI_DIR;
  const std::vector<std::string> listed = cli::listedCases(KESTREL_CLI_DIR);
  const std::vector<std::string> found = cli::caseNames(KESTREL_CLI_DIR);
  EXPECT_FALSE(listed.empty()) << "no case listed in " << KESTREL_CLI_DIR << "/cases";
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end())) << "the list is not sorted";
  std::vector<std::string> missing;
  std::vector<std::string> unlisted;
  std::set_difference(listed.begin(), listed.end(), found.begin(), found.end(), std::back_inserter(missing));
  std::set_difference(found.begin(), found.end(), listed.begin(), listed.end(), std::back_inserter(unlisted));
  EXPECT_EQ(missing, std::vector<std::string>{}) << "listed cases without a directory";
  EXPECT_EQ(unlisted, std::vector<std::string>{}) << "case directories the list does not name";
}

}  // namespace

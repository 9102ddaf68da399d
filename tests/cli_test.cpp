// Golden command-line cases: every directory under tests/cli is one run of
// the program, compared byte for byte (see support/cli_harness.h). Writer
// promises go elsewhere: one checked on a whole run in
// resultfile_run_test.cpp; a cause met by ResultFile or ResultSet in this
// process or a forked child as a row of the one cause table in
// resultfile_test.cpp; what a name leads to (target classification) in
// outputtarget_test.cpp; the start-up checks of names in outputnames_test.cpp.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/cli_harness.h"

namespace {

class CliTest : public testing::TestWithParam<std::string> {};

TEST_P(CliTest, MatchesGolden) {
  const std::filesystem::path caseDir = cli::caseDir(GetParam());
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

// The cases above pass for nothing if none is found: the case directory has
// to be there and hold at least one case.
TEST(CliCasesTest, TheCaseDirectoryHoldsCases) {
  ASSERT_TRUE(std::filesystem::is_directory(KESTREL_CLI_DIR)) << KESTREL_CLI_DIR;
  EXPECT_FALSE(cli::caseNames(KESTREL_CLI_DIR).empty()) << "no case in " << KESTREL_CLI_DIR;
}

}  // namespace

// Promises of the result writer that need a whole run of the program.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error.h"
#include "support/cli_harness.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::statOf;
using testsupport::writeFile;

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
    std::vector<std::string> args = {"-c", std::string("exec \"$0\" \"$@\" ") + redirection, KESTREL_BINARY};
    const std::vector<std::string> sss = cli::caseArgs("sss_bcor");
    args.insert(args.end(), sss.begin(), sss.end());
    EXPECT_EQ(cli::runProcess("/bin/sh", args, work, "/dev/null", run.temp().path() / "stderr"), 0)
        << readFile(run.temp().path() / "stderr");
    EXPECT_EQ(readFile(work / "r.snp"), expected);
  }
}

// A table named through a link to a descriptor the run was not given (one
// it will open itself for another table, say) is refused before anything is
// written, and no other table takes its rows.
TEST(ResultFileRunTest, ANameOfADescriptorTheRunWasNotGivenIsRefusedAtTheStart) {
  const cli::CaseCopy run("sss_bcor");
  const fs::path& work = run.work();
  fs::create_symlink("/dev/fd/9", work / "r.snp");
  const std::map<std::string, std::string> before = cli::filesUnder(work);
  EXPECT_EQ(cli::runProcess(KESTREL_BINARY, cli::caseArgs("sss_bcor"), work, "/dev/null",
                            run.temp().path() / "stderr"),
            kFatalExitStatus);
  EXPECT_EQ(readFile(run.temp().path() / "stderr"),
            "Error : File 'r.snp' cannot be opened (it names descriptor 9, which the run was not given)!\n\n");
  EXPECT_EQ(cli::filesUnder(work), before);
  EXPECT_TRUE(fs::is_symlink(work / "r.snp"));
}

}  // namespace

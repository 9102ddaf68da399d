// The start-up checks of the names of the tables (before any is written) and
// the identities that tell when two names lead to one file.
// Elsewhere: what the writer does with a table, for one table or set, is a row
// of the one cause table in resultfile_test.cpp, and on a whole run in
// resultfile_run_test.cpp; what a name leads to (target classification) is
// in outputtarget_test.cpp; golden outputs in tests/cli/<case>/ via
// cli_test.cpp.

#include "output/outputnames.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/output_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using outputfixture::namesIn;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// What the start-up check of the master file relies on: nothing is created,
// emptied or opened for writing when that would be seen.
TEST(OutputNamesTest, CheckingTouchesNothing) {
  const TempDir dir;
  writeFile(dir.file("old.snp"), "earlier table\n");
  fs::create_symlink("old.snp", dir.path() / "link.snp");
  fs::create_symlink("missing/x.snp", dir.path() / "dangling.snp");
  fs::create_directory(dir.path() / "sub.snp");
  ASSERT_EQ(mkfifo(dir.file("pipe.snp").c_str(), 0600), 0);
  EXPECT_EQ(checkWritable(dir.file("old.snp")), 0);
  EXPECT_EQ(checkWritable(dir.file("link.snp")), 0);
  EXPECT_EQ(checkWritable(dir.file("new.snp")), 0);
  EXPECT_EQ(checkWritable(dir.file("pipe.snp")), 0);  // would block if opened: no reader
  EXPECT_EQ(checkWritable(dir.file("dangling.snp")), ENOENT);
  EXPECT_EQ(checkWritable(dir.file("sub.snp")), EISDIR);
  EXPECT_EQ(checkWritable(dir.file("no/such.snp")), ENOENT);
  EXPECT_EQ(checkDirectoryWritable(dir.file("r.cred")), 0);
  EXPECT_EQ(checkDirectoryWritable(dir.file("old.snp/r.cred")), ENOTDIR);
  EXPECT_EQ(readFile(dir.file("old.snp")), "earlier table\n");
  EXPECT_EQ(namesIn(dir.path()),
            (std::set<std::string>{"old.snp", "link.snp", "dangling.snp", "sub.snp", "pipe.snp"}));
  // Names that lead to one file share an identity; others do not.
  EXPECT_EQ(outputIdentity(dir.file("old.snp")), outputIdentity(dir.file("link.snp")));
  EXPECT_EQ(outputIdentity(dir.file("new.snp")), outputIdentity(dir.file("sub.snp/../new.snp")));
  EXPECT_NE(outputIdentity(dir.file("new.snp")), outputIdentity(dir.file("new2.snp")));
  EXPECT_EQ(outputIdentity(dir.file("dangling.snp")), outputIdentity(dir.file("missing/x.snp")));
}

}  // namespace

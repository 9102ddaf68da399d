// The start-up checks of the names of the tables (before any is written), the
// identities that tell when two names lead to one file, and the records a
// killed run left that list a table of the run.
// Elsewhere: what the writer does with a table, for one table or set, is a row
// of the one cause table in resultfile_test.cpp, and on a whole run in
// resultfile_run_test.cpp; what a name leads to (target classification) is
// in outputtarget_test.cpp; golden outputs in tests/cli/<case>/ via
// cli_test.cpp.

#include "output/outputnames.h"
#include "output/recordsleft.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/output_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using outputfixture::giveToNobody;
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

// --- Records a killed run left ----------------------------------------------

// A file named as a record, where it is, what it holds and whose it is; and
// what the start-up check makes of it among the tables of a run of --sss
// with its tables in d: r.snp, a config linked to e/x.config, and r.cred<k>
// and r.bf<k> (r.cred1 there); tmp is the temporary directory, sticky as
// /tmp is.
struct LeftRecord {
  const char* label;
  const char* place;  // the directory it is in
  const char* name;
  std::string text;   // "@" stands for the test's directory
  enum Kind { kFile, kLink, kFifo } kind = kFile;
  bool nobodys = false;         // another user's (needs root)
  const char* found = nullptr;  // the table it is found listing, from the test's directory; null: none
  const char* unreadable = nullptr;
};

void PrintTo(const LeftRecord& c, std::ostream* out) { *out << c.label; }

class RecordsLeftTest : public testing::TestWithParam<LeftRecord> {};

TEST_P(RecordsLeftTest, StopTheRunOnlyWhereTheyListATableOfIt) {
  const LeftRecord& c = GetParam();
  if (c.nobodys && geteuid() != 0) GTEST_SKIP() << "needs root, to give a record to another user";
  const TempDir temp;
  const fs::path root = fs::canonical(temp.path());
  for (const char* dir : {"d", "e", "f", "tmp", "t\tab"}) fs::create_directory(root / dir);
  fs::permissions(root / "tmp", fs::perms::all | fs::perms::sticky_bit);
  for (const char* table : {"d/r.snp", "d/r.cred1", "d/q.snp", "e/x.config"}) writeFile(root / table, "earlier\n");
  fs::create_symlink(root / "e/x.config", root / "d/r.config");
  fs::create_hard_link(root / "d/r.snp", root / "f/other.snp");
  const fs::path record = root / c.place / c.name;
  std::string text = c.text;
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
    text.replace(at, 1, root.string() + "/");
  if (c.kind == LeftRecord::kLink) {
    writeFile(root / "target", text);
    fs::create_symlink(root / "target", record);
  } else if (c.kind == LeftRecord::kFifo) {
    ASSERT_EQ(mkfifo(record.c_str(), 0600), 0);
  } else {
    writeFile(record, text);
  }
  if (c.nobodys) {
    ASSERT_TRUE(giveToNobody(record));
  }
  const std::set<std::string> before = namesIn(root / c.place);

  RecordsLeft records;
  records.addTable((root / "d/r.snp").string());
  records.addTable((root / "d/r.config").string());
  records.addTables({(root / "d/r.cred").string(), (root / "d/r.bf").string()}, true);
  const std::vector<RecordsLeft::Found> found = records.find({{(root / "tmp").string(), "'tmp'"}});

  if (c.found == nullptr && c.unreadable == nullptr) {
    EXPECT_EQ(found.size(), 0u);
  } else {
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].record, record.string());
    EXPECT_EQ(found[0].table, c.found != nullptr ? (root / c.found).string() : "");
    EXPECT_EQ(found[0].unreadable, c.unreadable != nullptr ? c.unreadable : "");
  }
  // Looked at, never changed.
  EXPECT_EQ(namesIn(root / c.place), before);
  if (c.kind == LeftRecord::kFile) {
    EXPECT_EQ(readFile(record), text);
  }
}

const char kSet[] = ".kestrel-abcdefgh.r.cred1.set";
const char kNotARecord[] = "it is not in the form of a set's record";

INSTANTIATE_TEST_SUITE_P(
    Records, RecordsLeftTest,
    testing::Values(
        LeftRecord{"lists_a_table", "d", kSet, "@d/r.cred1\t@d/.kestrel-abcdefgh.r.cred1.earlier\n@d/r.snp\tnone\n",
                   LeftRecord::kFile, false, "d/r.cred1"},
        // A table the run names by the number of causal SNPs, there or not.
        LeftRecord{"lists_a_numbered_table_not_there", "d", kSet,
                   "@d/q.snp\tnone\n@d/r.bf12\t@d/.kestrel-abcdefgh.r.bf12.earlier\n", LeftRecord::kFile, false,
                   "d/r.bf12"},
        // Names the run does not write: another table, r.cred without a
        // number, a number 0 or with a leading 0.
        LeftRecord{"lists_no_table_of_the_run", "d", kSet,
                   "@d/q.snp\tnone\n@d/r.cred\tnone\n@d/r.cred0\tnone\n@d/r.bf01\tnone\n"},
        // The table by the file it leads to: where a link points (a record
        // beside that file), or a second name.
        LeftRecord{"lists_where_a_link_points", "e", kSet, "@e/x.config\tnone\n", LeftRecord::kFile, false,
                   "e/x.config"},
        LeftRecord{"lists_a_second_name", "d", kSet, "@f/other.snp\tnone\n", LeftRecord::kFile, false, "f/other.snp"},
        // A path with a tab, escaped as the writer escapes it.
        LeftRecord{"lists_an_escaped_path", "tmp", kSet, "@t\\tab/../d/r.snp\tnone\n", LeftRecord::kFile, false,
                   "t\tab/../d/r.snp"},
        // Where others may make files, only the user's own record counts;
        // beside the tables, whoever's.
        LeftRecord{"another_users_in_the_temporary_directory", "tmp", kSet, "@d/r.snp\t/tmp/evil\n",
                   LeftRecord::kFile, true},
        LeftRecord{"another_users_beside_the_tables", "d", kSet, "@d/r.snp\t/tmp/evil\n", LeftRecord::kFile, true,
                   "d/r.snp"},
        // No record: a part being made, a link, a FIFO (never opened), one
        // in a directory that is neither a table's nor the temporary one.
        LeftRecord{"part_being_made", "d", ".kestrel-abcdefgh.r.cred1.set.tmp", "@d/r.snp\tnone\n"},
        LeftRecord{"link", "d", kSet, "@d/r.snp\tnone\n", LeftRecord::kLink},
        LeftRecord{"fifo", "d", kSet, "", LeftRecord::kFifo},
        LeftRecord{"elsewhere", "f", kSet, "@d/r.snp\tnone\n"},
        // Named as a record beside the tables, but not in its form.
        LeftRecord{"line_without_a_tab", "d", kSet, "@d/r.snp none\n", LeftRecord::kFile, false, nullptr, kNotARecord},
        LeftRecord{"line_without_its_end", "d", kSet, "@d/r.snp\tnone", LeftRecord::kFile, false, nullptr,
                   kNotARecord},
        LeftRecord{"escape_never_written", "d", kSet, "@d/r.s\\np\\x\tnone\n", LeftRecord::kFile, false, nullptr,
                   kNotARecord},
        LeftRecord{"beyond_any_record", "d", kSet, std::string(1100000, 'x') + "\tnone\n", LeftRecord::kFile, false,
                   nullptr, kNotARecord}),
    [](const testing::TestParamInfo<LeftRecord>& row) { return std::string(row.param.label); });

}  // namespace

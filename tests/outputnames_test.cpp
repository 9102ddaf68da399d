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
#include "output/temporaryfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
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

// The writers' names, made and told apart by the one pair of functions that
// the writers, the start-up look and the README's rule in the tests use:
// every end, a table's name cut to fit, and names near them that are none.
TEST(WritersNamesTest, AreToldApartByTheirTableAndEnd) {
  const std::string stem = ".kestrel-0123abuv";
  const std::string longTable(300, 'x');
  for (const char* end : {kNewTableEnd, kEarlierEnd, kEarlierPartEnd, kSetEnd, kSetPartEnd}) {
    SCOPED_TRACE(end);
    EXPECT_EQ(writersTableOf(writersName(stem, "r1.cred3", end), end), "r1.cred3");
    EXPECT_TRUE(isWritersFileOf(writersName(stem, "r1.cred3", end), "r1.cred3"));
    EXPECT_FALSE(isWritersFileOf(writersName(stem, "r1.cred3", end), "r1.cred"));
    const std::string cut = writersName(stem, longTable, end);
    EXPECT_EQ(cut.size(), kMaxNameBytes);
    EXPECT_EQ(writersTableOf(cut, end), longTable.substr(0, kMaxNameBytes - stem.size() - 1 - std::strlen(end)));
    EXPECT_TRUE(isWritersFileOf(cut, longTable));
  }
  struct Near {
    std::string name;
    const char* end;
  };
  for (const Near& c : std::vector<Near>{{".kestrel-0123ABUV.r.set", kSetEnd},    // upper case
                                         {".kestrel-0123abuw.r.set", kSetEnd},    // w is no digit of a stem
                                         {".kestrel-0123abu.r.set", kSetEnd},     // seven digits
                                         {".kestrel-0123abuvr.set", kSetEnd},     // no dot after the stem
                                         {".kestrel-0123abuv..set", kSetEnd},     // no table
                                         {".kestrel-0123abuv.r.set.tmp", kSetEnd},
                                         {".kestrel-0123abuv.r.earlier.tmp", kNewTableEnd},
                                         {"kestrel-0123abuv.r.set", kSetEnd},
                                         {".kestrel-0123abuv.r." + std::string(240, 'x') + ".set", kSetEnd}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(writersTableOf(c.name, c.end), "");
  }
  EXPECT_TRUE(isWritersName(".kestrel-0123abuv.r.earlier.tmp"));
  EXPECT_FALSE(isWritersName(".kestrel-0123abuv.r"));
}

// A record that cannot be read (not in a record's form) named for a table
// whose name is too long for a record's name whole: its name holds the
// table's name cut (to 233 bytes), and it counts where that is the start of
// a table's name of the run: an exact one, or a stem's with a number (cut
// within the stem, or after it: no leading zero); not another's.
TEST(RecordsLeftTest, AnUnreadableRecordWithACutNameCountsByItsStart) {
  const std::string exact = std::string(240, 'x') + ".snp";
  const std::string shortStem = std::string(226, 'z') + ".cred";  // 231 bytes
  const std::string longStem = std::string(240, 'w') + ".bf";
  struct Cut {
    std::string table;  // the record is named for
    bool counts;
  };
  for (const Cut& c : std::vector<Cut>{{exact, true},
                                       {shortStem + "1234", true},
                                       {shortStem + "0123", false},
                                       {longStem + "3", true},
                                       {std::string(240, 'y') + ".snp", false}}) {
    SCOPED_TRACE(c.table.substr(225));
    const TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    const std::string record = writersName(".kestrel-abcdefgh", c.table, kSetEnd);
    ASSERT_EQ(record.size(), kMaxNameBytes);
    writeFile(root / record, "x\n");
    RecordsLeft records;
    records.addTable((root / exact).string());
    records.addTables({(root / shortStem).string(), (root / longStem).string()}, true);
    const std::vector<RecordsLeft::Found> found = records.find({});
    ASSERT_EQ(found.size(), c.counts ? 1u : 0u);
    if (c.counts) {
      EXPECT_EQ(found[0].kind, RecordsLeft::Found::kUnreadable);
      EXPECT_EQ(found[0].path, (root / record).string());
    }
  }
}

// A file named as a record (or a ".earlier" file), where it is, what it
// holds and whose it is; and what the start-up look makes of it among the
// tables of a run of --sss with its tables in d: r.snp, a config linked to
// e/x.config, and r.cred<k> and r.bf<k> (r.cred1 there); tmp is the
// temporary directory, sticky as /tmp is. f/other.snp is a second name of
// d/r.snp; gone is no directory.
struct LeftRecord {
  const char* label;
  const char* place;  // the directory it is in
  std::string name;
  std::string text;  // "@" stands for the test's directory
  // What the look finds: a line for each, "@" for the test's directory
  // ("record <path>: <table> [now <table>] [(<reason>)] [of <owner>]",
  // "unreadable ...", "second name ..."); empty: nothing.
  std::string found;
  enum Kind { kFile, kLink, kFifo } kind = kFile;
  enum Who {
    kMine,
    kNobodys,       // the record is another user's, the look the user's
    kLookAsNobody,  // the record is the user's (0600), the look another user's
  } who = kMine;
  const char* secondName = nullptr;  // a ".earlier" name given in d to the file of secondNameOf
  bool tablesInTmp = false;          // the temporary directory is d, where the tables are
  const char* secondNameOf = "d/r.snp";
};

void PrintTo(const LeftRecord& c, std::ostream* out) { *out << c.label; }

// What find() returned, as the rows write it.
std::string described(const std::vector<RecordsLeft::Found>& found, const fs::path& root) {
  static const char* const kKinds[] = {"record", "unreadable", "second name"};
  std::string text;
  for (const RecordsLeft::Found& f : found) {
    text += std::string(kKinds[f.kind]) + " " + f.path + ": " + f.table;
    if (!f.now.empty()) text += " now " + f.now;
    if (!f.reason.empty()) text += " (" + f.reason + ")";
    if (!f.owner.empty()) text += " of " + f.owner;
    text += "\n";
  }
  const std::string at = root.string() + "/";
  for (std::size_t i = text.find(at); i != std::string::npos; i = text.find(at, i)) text.replace(i, at.size(), "@");
  return text;
}

class RecordsLeftTest : public testing::TestWithParam<LeftRecord> {};

TEST_P(RecordsLeftTest, StopTheRunOnlyWhereTheyListATableOfIt) {
  const LeftRecord& c = GetParam();
  if (c.who != LeftRecord::kMine && geteuid() != 0) GTEST_SKIP() << "needs root, to be or make another user";
  const TempDir temp;
  const fs::path root = fs::canonical(temp.path());
  for (const char* dir : {"d", "e", "f", "tmp", "t\tab", "n\nl"}) fs::create_directory(root / dir);
  fs::permissions(root / "tmp", fs::perms::all | fs::perms::sticky_bit);
  for (const char* table : {"d/r.snp", "d/r.cred1", "d/q.snp", "e/x.config"}) writeFile(root / table, "earlier\n");
  fs::create_symlink(root / "e/x.config", root / "d/r.config");
  fs::create_hard_link(root / "d/r.snp", root / "f/other.snp");
  if (c.secondName != nullptr) fs::create_hard_link(root / c.secondNameOf, root / "d" / c.secondName);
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
  if (c.who == LeftRecord::kNobodys) {
    ASSERT_TRUE(giveToNobody(record));
  } else if (c.who == LeftRecord::kLookAsNobody) {
    fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);
  }
  const std::set<std::string> before = namesIn(root / c.place);

  // The tables named from the directory at, which is root's path or the
  // working directory.
  const auto look = [&](const fs::path& at) {
    RecordsLeft records;
    records.addTable((at / "d/r.snp").string());
    records.addTable((at / "d/r.config").string());
    records.addTables({(at / "d/r.cred").string(), (at / "d/r.bf").string()}, true);
    return described(records.find({{(at / (c.tablesInTmp ? "d" : "tmp")).string(), "'tmp'"}}), root);
  };
  if (c.who == LeftRecord::kLookAsNobody) {
    // From the test's directory, entered before: the user cannot follow
    // the path to it.
    fs::permissions(root, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    ASSERT_EQ(outputfixture::runInChild(
                  [&] {
                    if (chdir(root.c_str()) != 0 || !outputfixture::becomeNobody()) _exit(125);
                    std::cout << look("");
                  },
                  temp.path() / "err", temp.path() / "found"),
              0);
    EXPECT_EQ(readFile(temp.path() / "found"), c.found);
  } else {
    EXPECT_EQ(look(root), c.found);
  }
  // Looked at, never changed.
  EXPECT_EQ(namesIn(root / c.place), before);
  if (c.kind == LeftRecord::kFile) {
    EXPECT_EQ(readFile(record), text);
  }
}

const char kSet[] = ".kestrel-abcdefgh.r.cred1.set";
// What the look makes of kSet beside the tables, where it is not in a
// record's form.
const std::string kNotInForm =
    "unreadable @d/.kestrel-abcdefgh.r.cred1.set: r.cred1 (it is not in the form of a set's record)\n";

// The record of the largest set a run makes in practice: 50 causal SNPs
// (a credible set and a Bayes-factor file each), every path near the
// longest a path may be.
std::string longWay() {
  std::string way;
  while (way.size() < 3900) way += "./";
  return way;
}

std::string largestSet() {
  std::string text;
  for (int k = 50; k >= 1; --k)
    for (const std::string& table : {"r.cred" + std::to_string(k), "r.bf" + std::to_string(k)})
      text += "@d/" + longWay() + table + "\t@d/" + longWay() + ".kestrel-abcdefgh." + table + ".earlier\n";
  return text + "@d/" + longWay() + "r.snp\tnone\n@d/" + longWay() + "r.config\tnone\n";
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordsLeftTest,
    testing::Values(
        LeftRecord{"lists_a_table", "d", kSet, "@d/r.cred1\t@d/.kestrel-abcdefgh.r.cred1.earlier\n@d/r.snp\tnone\n",
                   "record @d/.kestrel-abcdefgh.r.cred1.set: @d/r.cred1\n"},
        // A table the run names by the number of causal SNPs, there or not;
        // one that lists that table alone.
        LeftRecord{"lists_a_numbered_table_not_there", "d", kSet,
                   "@d/q.snp\tnone\n@d/r.bf12\t@d/.kestrel-abcdefgh.r.bf12.earlier\n",
                   "record @d/.kestrel-abcdefgh.r.cred1.set: @d/r.bf12\n"},
        LeftRecord{"lists_only_a_credible_set", "d", ".kestrel-abcdefgh.r.cred7.set", "@d/r.cred7\tnone\n",
                   "record @d/.kestrel-abcdefgh.r.cred7.set: @d/r.cred7\n"},
        // Names the run does not write: another table, r.cred without a
        // number, a number 0 or with a leading 0.
        LeftRecord{"lists_no_table_of_the_run", "d", kSet,
                   "@d/q.snp\tnone\n@d/r.cred\tnone\n@d/r.cred0\tnone\n@d/r.bf01\tnone\n", ""},
        // The table by the file it leads to: where a link points (a record
        // beside that file), or a second name.
        LeftRecord{"lists_where_a_link_points", "e", kSet, "@e/x.config\tnone\n",
                   "record @e/.kestrel-abcdefgh.r.cred1.set: @e/x.config\n"},
        LeftRecord{"lists_a_second_name", "d", kSet, "@f/other.snp\tnone\n",
                   "record @d/.kestrel-abcdefgh.r.cred1.set: @f/other.snp\n"},
        // Paths with a tab and a newline, escaped as the writer escapes them.
        LeftRecord{"lists_an_escaped_path", "tmp", kSet, "@t\\tab/../d/r.snp\tnone\n",
                   "record @tmp/.kestrel-abcdefgh.r.cred1.set: @t\tab/../d/r.snp\n"},
        LeftRecord{"lists_a_path_with_a_newline", "tmp", kSet, "@n\\nl/../d/r.snp\tnone\n",
                   "record @tmp/.kestrel-abcdefgh.r.cred1.set: @n\nl/../d/r.snp\n"},
        LeftRecord{"lists_the_largest_set", "d", kSet, largestSet(),
                   "record @d/.kestrel-abcdefgh.r.cred1.set: @d/" + longWay() + "r.cred50\n"},
        // Moved, or bound at another path, since: its paths lead nowhere or
        // elsewhere, and none to its own directory, where a line names a
        // table of the run. Where a line does lead there, the paths hold.
        LeftRecord{"moved_since", "d", kSet,
                   "@gone/q.snp\tnone\n@gone/r.snp\t@gone/.kestrel-abcdefgh.r.snp.earlier\n",
                   "record @d/.kestrel-abcdefgh.r.cred1.set: @gone/r.snp now @d/r.snp\n"},
        LeftRecord{"bound_at_another_path", "d", kSet, "@e/r.cred2\tnone\n",
                   "record @d/.kestrel-abcdefgh.r.cred1.set: @e/r.cred2 now @d/r.cred2\n"},
        LeftRecord{"its_paths_hold", "d", kSet, "@d/q.snp\tnone\n@gone/r.snp\tnone\n", ""},
        // Another user's: where others may make files (the temporary
        // directory) never read; beside the tables read, and said with its
        // owner, also where the temporary directory is theirs.
        LeftRecord{"another_users_in_the_temporary_directory", "tmp", kSet, "@d/r.snp\t/tmp/evil\n", "",
                   LeftRecord::kFile, LeftRecord::kNobodys},
        LeftRecord{"another_users_beside_the_tables", "d", kSet, "@d/r.snp\t/tmp/evil\n",
                   "record @d/.kestrel-abcdefgh.r.cred1.set: @d/r.snp of nobody\n", LeftRecord::kFile,
                   LeftRecord::kNobodys},
        LeftRecord{"another_users_where_the_temporary_directory_holds_the_tables", "d", kSet, "@d/r.snp\tnone\n",
                   "record @d/.kestrel-abcdefgh.r.cred1.set: @d/r.snp of nobody\n", LeftRecord::kFile,
                   LeftRecord::kNobodys, nullptr, true},
        // One the user cannot read (root's, 0600), beside the tables: what
        // it lists is not known, and it counts where its name is for a
        // table of the run.
        LeftRecord{"unreadable_named_for_a_table", "d", ".kestrel-abcdefgh.r.cred3.set", "@d/r.cred3\tnone\n",
                   "unreadable @d/.kestrel-abcdefgh.r.cred3.set: r.cred3 (Permission denied) of root\n",
                   LeftRecord::kFile, LeftRecord::kLookAsNobody},
        LeftRecord{"unreadable_named_for_another_table", "d", ".kestrel-abcdefgh.o1.cred3.set", "@d/r.cred3\tnone\n",
                   "", LeftRecord::kFile, LeftRecord::kLookAsNobody},
        // No record: a part being made, a link, a FIFO (never opened), one
        // in a directory that is neither a table's nor the temporary one,
        // names near a record's.
        LeftRecord{"part_being_made", "d", ".kestrel-abcdefgh.r.cred1.set.tmp", "@d/r.snp\tnone\n", ""},
        LeftRecord{"link", "d", kSet, "@d/r.snp\tnone\n", "", LeftRecord::kLink},
        LeftRecord{"fifo", "d", kSet, "", "", LeftRecord::kFifo},
        LeftRecord{"elsewhere", "f", kSet, "@d/r.snp\tnone\n", ""},
        LeftRecord{"upper_case_stem", "d", ".kestrel-ABCDEFGH.r.cred1.set", "@d/r.snp\tnone\n", ""},
        LeftRecord{"no_dot_after_the_stem", "d", ".kestrel-abcdefghr.cred1.set", "@d/r.snp\tnone\n", ""},
        // Named as a record beside the tables, but not in its form: it
        // counts where its name is for a table of the run.
        LeftRecord{"line_without_a_tab", "d", kSet, "@d/r.snp none\n", kNotInForm},
        LeftRecord{"line_without_its_end", "d", kSet, "@d/r.snp\tnone", kNotInForm},
        LeftRecord{"escape_never_written", "d", kSet, "@d/r.s\\np\\x\tnone\n", kNotInForm},
        LeftRecord{"bad_escape_in_the_earlier_field", "d", kSet, "@d/r.snp\t@d/.kestrel-abcdefgh.r.snp.earlier\\\n", kNotInForm},
        LeftRecord{"empty_path", "d", kSet, "\tnone\n", kNotInForm},
        LeftRecord{"beyond_any_record", "d", kSet, std::string(1100000, 'x') + "\tnone\n", kNotInForm},
        LeftRecord{"not_in_form_named_for_another_table", "d", ".kestrel-abcdefgh.o1.cred3.set", "x\n", ""},
        // A table that shares its file with a ".earlier" name beside it: a
        // table a killed run had not renamed yet, whatever records are left;
        // named by the record that lists it, where one does.
        LeftRecord{"second_name_of_a_table_without_a_record", "f", ".kestrel-abcdefgh.o.set", "@f/o.snp\tnone\n",
                   "second name @d/.kestrel-abcdefgh.r.snp.earlier: @d/r.snp\n", LeftRecord::kFile,
                   LeftRecord::kMine, ".kestrel-abcdefgh.r.snp.earlier"},
        LeftRecord{"second_name_named_for_another_table", "f", ".kestrel-abcdefgh.o.set", "@f/o.snp\tnone\n",
                   "second name @d/.kestrel-abcdefgh.q.snp.earlier: @d/r.snp\n", LeftRecord::kFile,
                   LeftRecord::kMine, ".kestrel-abcdefgh.q.snp.earlier"},
        // Another set's table and its ".earlier" name, that record's lines:
        // every name of the file known, none a table of the run.
        LeftRecord{"another_sets_table_not_renamed_yet", "d", ".kestrel-abcdefgh.q.snp.set",
                   "@d/q.snp\t@d/.kestrel-abcdefgh.q.snp.earlier\n", "", LeftRecord::kFile, LeftRecord::kMine,
                   ".kestrel-abcdefgh.q.snp.earlier", false, "d/q.snp"},
        LeftRecord{"second_name_of_a_table_its_record_lists", "d", kSet,
                   "@d/r.snp\t@d/.kestrel-abcdefgh.r.snp.earlier\n",
                   "record @d/.kestrel-abcdefgh.r.cred1.set: @d/r.snp\n", LeftRecord::kFile, LeftRecord::kMine,
                   ".kestrel-abcdefgh.r.snp.earlier"},
        LeftRecord{"second_name_of_a_table_a_moved_record_lists", "d", kSet,
                   "@gone/r.snp\t@gone/.kestrel-abcdefgh.r.snp.earlier\n",
                   "record @d/.kestrel-abcdefgh.r.cred1.set: @gone/r.snp now @d/r.snp\n", LeftRecord::kFile,
                   LeftRecord::kMine, ".kestrel-abcdefgh.r.snp.earlier"}),
    [](const testing::TestParamInfo<LeftRecord>& row) { return std::string(row.param.label); });

}  // namespace

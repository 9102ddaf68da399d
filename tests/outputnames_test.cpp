// The start-up checks of the names of the tables (before any is written), the
// identities that tell when two names lead to one file, and the records a
// killed run left that list a table of the run.
// Elsewhere: what the writer does with a table, for one table or set, is a row
// of the one cause table in resultfile_test.cpp, and on a whole run in
// resultfile_run_test.cpp; what a name leads to (target classification) is
// in outputtarget_test.cpp; golden outputs in tests/cli/<case>/ via
// cli_test.cpp.

#include "output/distincttables.h"
#include "output/outputnames.h"
#include "output/recordsleft.h"
#include "output/temporaryfiles.h"

#include <pwd.h>
#include <sys/resource.h>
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

// A file named as a record, not in a record's form, named for a table
// whose name is too long for a record's name whole: its name holds the
// table's name cut (to 233 bytes), and it counts where that is the start of
// a table's name of the run: an exact one, or a stem's with a number (cut
// within the stem, right after it, or after it: no leading zero); not
// another's.
TEST(RecordsLeftTest, AFileNamedAsARecordWithACutNameCountsByItsStart) {
  const std::string exact = std::string(240, 'x') + ".snp";
  const std::string shortStem = std::string(226, 'z') + ".cred";  // 231 bytes
  const std::string longStem = std::string(240, 'w') + ".bf";
  const std::string cutAfterItsStem = std::string(228, 'v') + ".cred";  // 233 bytes: ".cred" and nothing
  struct Cut {
    std::string table;  // the record is named for
    bool counts;
  };
  for (const Cut& c : std::vector<Cut>{{exact, true},
                                       {shortStem + "1234", true},
                                       {shortStem + "0123", false},
                                       {longStem + "3", true},
                                       {cutAfterItsStem + "12", true},
                                       {std::string(240, 'y') + ".snp", false}}) {
    SCOPED_TRACE(c.table.substr(225));
    const TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    const std::string record = writersName(".kestrel-abcdefgh", c.table, kSetEnd);
    ASSERT_EQ(record.size(), kMaxNameBytes);
    writeFile(root / record, "x\n");
    RecordsLeft records;
    records.addTable((root / exact).string());
    records.addTables({(root / shortStem).string(), (root / longStem).string(), (root / cutAfterItsStem).string()},
                      true);
    const std::vector<RecordsLeft::Found> found = records.find({});
    ASSERT_EQ(found.size(), c.counts ? 1u : 0u);
    if (c.counts) {
      EXPECT_EQ(found[0].kind, RecordsLeft::Found::kNotARecord);
      EXPECT_EQ(found[0].path, (root / record).string());
    }
  }
}

// The child's descriptors but 0, 1 and 2 closed, and as many more as free
// left it; false where it cannot be so.
bool keepOnlyStandardDescriptors(rlim_t free) {
  std::vector<int> open;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) open.push_back(std::stoi(entry.path().filename()));
  for (int fd : open)
    if (fd > 2) close(fd);
  const struct rlimit limit {3 + free, 3 + free};
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

std::string described(const std::vector<RecordsLeft::Found>& found, const fs::path& root);

// The look holds two descriptors of its own, however many directories it
// reads and writers' files it meets (each looked at while its directory is
// open, and kept as data); with fewer free it stops the run, naming each
// directory or record it could not open and the cause, never passing one
// over. A directory that is not there, or that is no directory, holds
// nothing.
TEST(RecordsLeftTest, TheLookHoldsTwoDescriptorsAndFailsClosed) {
  const TempDir temp;
  const fs::path root = fs::canonical(temp.path());
  const int kDirectories = 200;
  RecordsLeft records;
  for (int i = 1; i <= kDirectories; ++i) {
    // Each holds its table, another table with a ".earlier" second name, and
    // a record of that other table; the last, a killed run's record of its
    // own table, not renamed yet.
    const fs::path dir = root / ("r" + std::to_string(i));
    const std::string table = i < kDirectories ? "o.snp" : "r.snp";
    fs::create_directory(dir);
    writeFile(dir / "r.snp", "earlier\n");
    writeFile(dir / "o.snp", "earlier\n");
    fs::create_hard_link(dir / table, dir / (".kestrel-abcdefgh." + table + ".earlier"));
    writeFile(dir / (".kestrel-abcdefgh." + table + ".set"),
              (dir / table).string() + "\t" + (dir / (".kestrel-abcdefgh." + table + ".earlier")).string() + "\n");
    records.addTable((dir / "r.snp").string());
  }
  const std::string last = "r" + std::to_string(kDirectories);
  struct Limit {
    rlim_t free;
    std::vector<TemporaryDirectory> places;
    std::string found;
  };
  for (const Limit& c : std::vector<Limit>{
           {2, {{(root / "none").string(), "'none'"}, {(root / "r1/r.snp").string(), "'file'"}},
            "record @" + last + "/.kestrel-abcdefgh.r.snp.set: @" + last + "/r.snp\n"},
           // One: a record that cannot be opened counts wherever it is
           // named for.
           {1, {}, "unreadable @r1/.kestrel-abcdefgh.o.snp.set: o.snp (Too many open files)\n"},
           {0, {{(root / "r1").string(), "'r1'"}}, "directory @r1:  (Too many open files)\n"}}) {
    SCOPED_TRACE(c.free);
    RecordsLeft look = records;
    if (c.free < 2) look = RecordsLeft{}, look.addTable((root / "r1/r.snp").string());
    ASSERT_EQ(outputfixture::runInChild(
                  [&] {
                    if (!keepOnlyStandardDescriptors(c.free)) _exit(125);
                    std::cout << described(look.find(c.places), root);
                  },
                  temp.path() / "err", temp.path() / "found"),
              0);
    EXPECT_EQ(readFile(temp.path() / "found"), c.found);
  }
}

// The check of two datasets' numbered tables reads each directory with one
// descriptor; with none free it says which directory it could not read and
// why, never taking it for one without a shared file. A directory that is
// not there holds nothing to compare.
TEST(DistinctTablesTest, ADirectoryThatCannotBeReadIsSaid) {
  const TempDir temp;
  const fs::path root = fs::canonical(temp.path());
  fs::create_directory(root / "d");
  writeFile(root / "d/r1.cred1", "earlier\n");
  fs::create_symlink("r1.cred1", root / "d/r2.cred1");
  for (const rlim_t free : {1, 0}) {
    SCOPED_TRACE(free);
    ASSERT_EQ(outputfixture::runInChild(
                  [&] {
                    if (!keepOnlyStandardDescriptors(free)) _exit(125);
                    DistinctTables tables;
                    tables.addNumbered(2, (root / "d/r1.cred").string());
                    tables.addNumbered(3, (root / "d/r2.cred").string());
                    tables.addNumbered(4, (root / "gone/r3.cred").string());
                    const auto shared = tables.firstShared();
                    if (shared) std::cout << shared->first.name << " " << shared->second.name << "\n";
                    if (tables.unread())
                      std::cout << tables.unread()->directory << ": " << std::strerror(tables.unread()->error) << "\n";
                  },
                  temp.path() / "err", temp.path() / "said"),
              0);
    EXPECT_EQ(readFile(temp.path() / "said"),
              free == 1 ? (root / "d/r1.cred1").string() + " " + (root / "d/r2.cred1").string() + "\n"
                        : (root / "d").string() + ": Too many open files\n");
  }
}

// An owner the system has no name for is said by its number.
TEST(RecordsLeftTest, AnOwnerWithoutANameIsSaidByItsNumber) {
  if (getpwuid(4242) != nullptr) GTEST_SKIP() << "user 4242 has a name here";
  EXPECT_EQ(userName(4242), "4242");
  EXPECT_EQ(userName(0), "root");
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
  // ("record <path>: <table> [now <table>] [(<reason>)] [of <owner>[, not
  // yours]]", "unreadable ...", "not a record ...", "second name ...");
  // empty: nothing.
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
  const char* secondNamePlace = "d";
  const char* file = nullptr;  // made besides, "earlier\n"
  const char* link = nullptr;  // d/r.cred2 made a link to it, "@" for the test's directory
  off_t size = 0;              // the text padded to it, with lines of another table
};

LeftRecord withSize(LeftRecord c, off_t size) {
  c.size = size;
  return c;
}

// text padded to size bytes with lines of d/q.snp, the last one's path
// spelt with as many slashes as it takes.
std::string padded(std::string text, off_t size, const fs::path& root) {
  const std::string line = root.string() + "/d/q.snp\tnone\n";
  const std::size_t bytes = static_cast<std::size_t>(size);
  while (text.size() + 2 * line.size() <= bytes) text += line;
  const std::size_t rest = bytes - text.size();
  return text + root.string() + "/d" + std::string(rest - line.size() + 1, '/') + "q.snp\tnone\n";
}

LeftRecord withFile(LeftRecord c, const char* file) {
  c.file = file;
  return c;
}

LeftRecord withLink(LeftRecord c, const char* link) {
  c.link = link;
  return c;
}

LeftRecord withSecondNameIn(LeftRecord c, const char* place) {
  c.secondNamePlace = place;
  return c;
}

void PrintTo(const LeftRecord& c, std::ostream* out) { *out << c.label; }

// What find() returned, as the rows write it.
std::string described(const std::vector<RecordsLeft::Found>& found, const fs::path& root) {
  static const char* const kKinds[] = {"record", "unreadable", "not a record", "second name", "directory"};
  std::string text;
  for (const RecordsLeft::Found& f : found) {
    text += std::string(kKinds[f.kind]) + " " + f.path + ": " + f.table;
    if (!f.now.empty()) text += " now " + f.now;
    if (!f.reason.empty()) text += " (" + f.reason + ")";
    if (!f.owner.empty()) text += " of " + f.owner;
    if (!f.mayApply) text += ", not yours";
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
  if (c.secondName != nullptr) fs::create_hard_link(root / c.secondNameOf, root / c.secondNamePlace / c.secondName);
  if (c.file != nullptr) writeFile(root / c.file, "earlier\n");
  if (c.link != nullptr) fs::create_symlink(root / c.link, root / "d/r.cred2");
  const fs::path record = root / c.place / c.name;
  std::string text = c.text;
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
    text.replace(at, 1, root.string() + "/");
  if (c.size != 0) text = padded(text, c.size, root);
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
const std::string kNotInForm = "not a record @d/.kestrel-abcdefgh.r.cred1.set: r.cred1\n";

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
        // Bound at another path: its earlier file lies beside it, not
        // where its path leads.
        LeftRecord{"bound_at_another_path", "d", kSet, "@e/r.cred2\t@e/.kestrel-abcdefgh.r.cred2.earlier\n",
                   "record @d/.kestrel-abcdefgh.r.cred1.set: @e/r.cred2 now @d/r.cred2\n", LeftRecord::kFile,
                   LeftRecord::kMine, ".kestrel-abcdefgh.r.cred2.earlier", false, "d/r.cred1"},
        LeftRecord{"its_paths_hold", "d", kSet, "@d/q.snp\tnone\n@gone/r.snp\tnone\n", ""},
        // Another set's, whose paths hold though none leads here: its
        // earlier file where its path leads (a record the full disk of its
        // set's directory sent to a $TMPDIR that holds this run's tables),
        // or, with no earlier file, its directory there.
        withFile(LeftRecord{"another_sets_whose_earlier_file_is_where_its_path_leads", "d", kSet,
                            "@e/r.cred1\t@e/.kestrel-abcdefgh.r.cred1.earlier\n", "", LeftRecord::kFile,
                            LeftRecord::kMine, nullptr, true},
                 "e/.kestrel-abcdefgh.r.cred1.earlier"),
        LeftRecord{"another_sets_whose_directory_is_there", "d", kSet, "@e/r.cred2\tnone\n", ""},
        // Also where a file of its earlier file's name lies here (the later
        // run's own, of a table of that name).
        withFile(LeftRecord{"another_sets_whose_earlier_file_is_also_beside", "d", kSet,
                            "@e/r.cred1\t@e/.kestrel-abcdefgh.r.cred1.earlier\n", "", LeftRecord::kFile,
                            LeftRecord::kMine, ".kestrel-abcdefgh.r.cred1.earlier", true, "d/q.snp"},
                 "e/.kestrel-abcdefgh.r.cred1.earlier"),
        // Another user's: where others may make files (the temporary
        // directory) never read; beside the tables read, and said with its
        // owner, also where the temporary directory is theirs.
        LeftRecord{"another_users_in_the_temporary_directory", "tmp", kSet, "@d/r.snp\t/tmp/evil\n", "",
                   LeftRecord::kFile, LeftRecord::kNobodys},
        // One whose earlier file is none a run writes: the user's own file
        // over a table, planted. Named as not a record, never to apply.
        LeftRecord{"planted_by_another_user_beside_the_tables", "d", kSet, "@d/r.snp\t/tmp/evil\n",
                   "not a record @d/.kestrel-abcdefgh.r.cred1.set: r.cred1 of nobody\n", LeftRecord::kFile,
                   LeftRecord::kNobodys},
        LeftRecord{"earlier_file_named_for_another_table", "d", kSet,
                   "@d/r.snp\t@d/.kestrel-abcdefgh.r.config.earlier\n", kNotInForm},
        LeftRecord{"another_users_where_the_temporary_directory_holds_the_tables", "d", kSet, "@d/r.snp\tnone\n",
                   "record @d/.kestrel-abcdefgh.r.cred1.set: @d/r.snp of nobody\n", LeftRecord::kFile,
                   LeftRecord::kNobodys, nullptr, true},
        // One the user cannot read (root's, 0600), beside the tables: what
        // it lists is not known, and it counts where its name is for a
        // table of the run.
        LeftRecord{"unreadable_named_for_a_table", "d", ".kestrel-abcdefgh.r.cred3.set", "@d/r.cred3\tnone\n",
                   "unreadable @d/.kestrel-abcdefgh.r.cred3.set: r.cred3 (Permission denied) of root, not yours\n",
                   LeftRecord::kFile, LeftRecord::kLookAsNobody},
        LeftRecord{"unreadable_named_for_another_table", "d", ".kestrel-abcdefgh.o1.cred3.set", "@d/r.cred3\tnone\n",
                   "", LeftRecord::kFile, LeftRecord::kLookAsNobody},
        // It speaks for the ".earlier" names beside it: a run of root's
        // killed on the user's tables.
        LeftRecord{"unreadable_beside_a_second_name", "d", ".kestrel-abcdefgh.r.cred3.set",
                   "@d/r.snp\t@d/.kestrel-abcdefgh.r.snp.earlier\n",
                   "unreadable @d/.kestrel-abcdefgh.r.cred3.set: r.cred3 (Permission denied) of root, not yours\n",
                   LeftRecord::kFile, LeftRecord::kLookAsNobody, ".kestrel-abcdefgh.r.snp.earlier"},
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
        withSize(LeftRecord{"of_the_largest_size_read", "d", kSet, "@d/r.snp\tnone\n",
                            "record @d/.kestrel-abcdefgh.r.cred1.set: @d/r.snp\n"},
                 kMaxRecordBytes),
        withSize(LeftRecord{"a_byte_beyond_the_largest_size", "d", kSet, "@d/r.snp\tnone\n", kNotInForm},
                 kMaxRecordBytes + 1),
        LeftRecord{"not_in_form_named_for_another_table", "d", ".kestrel-abcdefgh.o1.cred3.set", "x\n", ""},
        // A name that only starts a table's is no cut: a table of its own.
        LeftRecord{"not_in_form_named_for_a_shorter_name", "d", ".kestrel-abcdefgh.r.sn.set", "x\n", ""},
        // A table that shares its file with a ".earlier" name beside it: a
        // table a killed run had not renamed yet, whatever records are left;
        // named by the record that lists it, where one does.
        LeftRecord{"second_name_of_a_table_without_a_record", "f", ".kestrel-abcdefgh.o.set", "@f/o.snp\tnone\n",
                   "second name @d/.kestrel-abcdefgh.r.snp.earlier: @d/r.snp\n", LeftRecord::kFile,
                   LeftRecord::kMine, ".kestrel-abcdefgh.r.snp.earlier"},
        LeftRecord{"second_name_named_for_another_table", "f", ".kestrel-abcdefgh.o.set", "@f/o.snp\tnone\n",
                   "second name @d/.kestrel-abcdefgh.q.snp.earlier: @d/r.snp\n", LeftRecord::kFile,
                   LeftRecord::kMine, ".kestrel-abcdefgh.q.snp.earlier"},
        LeftRecord{"second_name_that_is_its_tables_only_other_name", "f", ".kestrel-abcdefgh.o.set",
                   "@f/o.snp\tnone\n", "second name @d/.kestrel-abcdefgh.r.cred1.earlier: @d/r.cred1\n",
                   LeftRecord::kFile, LeftRecord::kMine, ".kestrel-abcdefgh.r.cred1.earlier", false, "d/r.cred1"},
        // Where no table is: no table not renamed yet.
        withSecondNameIn(LeftRecord{"second_name_in_the_temporary_directory", "f", ".kestrel-abcdefgh.o.set",
                                    "@f/o.snp\tnone\n", "", LeftRecord::kFile, LeftRecord::kMine,
                                    ".kestrel-abcdefgh.r.snp.earlier"},
                         "tmp"),
        // A table that is a link to a file not there yet: its record lies
        // where that file is to be.
        withLink(LeftRecord{"a_dangling_links_target_directory", "f", kSet, "@f/y.cred2\tnone\n",
                            "record @f/.kestrel-abcdefgh.r.cred1.set: @f/y.cred2\n"},
                 "f/y.cred2"),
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

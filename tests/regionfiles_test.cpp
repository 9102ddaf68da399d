#include "regionfiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fatal.h"
#include "support/test_support.h"

namespace {

using testsupport::fatalRegex;

// The header as the master-file reader records it: a later name wins.
MasterHeader headerOf(const std::string& line) {
  MasterHeader header;
  const std::vector<std::string> cells = splitCells(line);
  // Assigning by name makes a repeated column keep only its last index, so "z;ld;z" gives two
  // entries: z at 2 and ld at 1.
  for (std::uint32_t k = 0; k < cells.size(); ++k) header[cells[k]] = k;
  return header;
}

FlagMap flagsOf(const std::vector<std::string>& keys) {
  FlagMap flags;
  // Each option key is inserted with its position and an empty second value.
  for (std::uint32_t i = 0; i < keys.size(); ++i) flags.insert(keys[i], {i, ""});
  return flags;
}

// Parses one data line (line 2 of master file "M").
DatasetFiles parsed(const std::vector<std::string>& keys, const std::string& header, const std::string& line) {
  Regionfiles files(flagsOf(keys), "M", headerOf(header));
  files.parse(2, line);
  return files.files();
}

// Eight columns, so n_samples sits at index 7, which SampleSizeAndLookups reads back through
// getHeaderEntry.
const std::string kFull = "z;ld;snp;config;cred;log;k;n_samples";
const std::string kFullLine = "r.z;r.ld;r.snp;r.config;r.cred;r.log;r.k;100";

// Only one trailing ';' is dropped, so "a;;" keeps an empty second cell. A leading ';' gives an
// empty first cell, empty input gives no cells, and a trailing '\r' stays inside the last cell.
TEST(SplitCellsTest, SemicolonRules) {
  using V = std::vector<std::string>;
  EXPECT_EQ(splitCells(""), V{});
  EXPECT_EQ(splitCells("a"), V{"a"});
  EXPECT_EQ(splitCells("a;"), V{"a"});
  EXPECT_EQ(splitCells("a;;"), (V{"a", ""}));
  EXPECT_EQ(splitCells(";a"), (V{"", "a"}));
  EXPECT_EQ(splitCells("a;;b\r"), (V{"a", "", "b\r"}));
}

// Every expected map holds "master" mapped to "M". The log entry gets '_' and the mode key
// appended: "r.log" under sss becomes "r.log_sss". The n_samples cell is kept verbatim, so " 5"
// keeps its leading space.
TEST(RegionfilesTest, KeptEntriesDependOnTheOptions) {
  struct Case {
    std::vector<std::string> keys;
    std::string header;
    std::string line;
    DatasetFiles expected;
  };
  const std::vector<Case> cases = {
      {{"sss"},
       kFull,
       kFullLine,
       {{"master", "M"},
        {"z", "r.z"},
        {"ld", "r.ld"},
        {"snp", "r.snp"},
        {"config", "r.config"},
        {"cred", "r.cred"},
        {"n_samples", "100"}}},
      {{"sss", "log", "prior-k"},
       kFull,
       kFullLine,
       {{"master", "M"},
        {"z", "r.z"},
        {"ld", "r.ld"},
        {"snp", "r.snp"},
        {"config", "r.config"},
        {"cred", "r.cred"},
        {"log", "r.log_sss"},
        {"k", "r.k"},
        {"n_samples", "100"}}},
      {{"config", "log"},
       kFull,
       kFullLine,
       {{"master", "M"}, {"z", "r.z"}, {"ld", "r.ld"}, {"log", "r.log_config"}, {"n_samples", "100"}}},
      {{"cond", "log"},
       "z;ld;snp;config;cred;log;n_samples",
       "r.z;r.ld;r.snp;r.config;r.cred;a.b.log;7",
       {{"master", "M"},
        {"z", "r.z"},
        {"ld", "r.ld"},
        {"snp", "r.snp"},
        {"config", "r.config"},
        {"cred", "r.cred"},
        {"log", "a.b.log_cond"},
        {"n_samples", "7"}}},
      // A cell that is just the extension, and an empty K cell under --prior-k.
      {{"sss", "log", "prior-k"},
       kFull,
       "r.z;r.ld;r.snp;r.config;r.cred;log;;1e3",
       {{"master", "M"},
        {"z", "r.z"},
        {"ld", "r.ld"},
        {"snp", "r.snp"},
        {"config", "r.config"},
        {"cred", "r.cred"},
        {"log", "log.log_sss"},
        {"n_samples", "1e3"}}},
      // Both correlation columns: the LD file wins; a BCOR file alone stays.
      {{"score"},
       "z;ld;bcor;n_samples",
       "r.z;r.ld;r.bcor;5",
       {{"master", "M"}, {"z", "r.z"}, {"ld", "r.ld"}, {"n_samples", "5"}}},
      {{"score"},
       "z;ld;bcor;n_samples",
       "r.z;;r.bcor; 5",
       {{"master", "M"}, {"z", "r.z"}, {"bcor", "r.bcor"}, {"n_samples", " 5"}}},
      // Fewer cells than columns, a trailing ';', and an unknown column kept.
      {{"score"},
       "z;n_samples;ld;snp;extra",
       "r.z;5;r.ld;;r.extra;",
       {{"master", "M"}, {"z", "r.z"}, {"ld", "r.ld"}, {"extra", "r.extra"}, {"n_samples", "5"}}},
  };
  // Streaming c.line names the failing case, since all cases share one test.
  for (const auto& c : cases) EXPECT_EQ(parsed(c.keys, c.header, c.line), c.expected) << c.line;
}

TEST(RegionfilesTest, SampleSizeAndLookups) {
  Regionfiles working(flagsOf({"sss"}), "M", headerOf(kFull));
  // 4294967295, the largest unsigned 32-bit value, is accepted, and "1e3" is read as 1000.
  EXPECT_EQ(working.parse(2, "r.z;r.ld;r.snp;r.config;r.cred;;;4294967295"), 4294967295u);
  EXPECT_EQ(working.parse(3, "r.z;r.ld;r.snp;r.config;r.cred;;;1e3"), 1000u);
  EXPECT_EQ(working.getHeaderEntry(7), "n_samples");
  // An index past the last column gives an empty string, not a fatal stop.
  EXPECT_EQ(working.getHeaderEntry(8), "");

  const Regionfiles kept(working.files());
  EXPECT_EQ(kept.get("snp"), "r.snp");
  EXPECT_EQ(kept.get(std::string("master")), "M");
  EXPECT_EQ(kept.sampleSize(), 1000u);
  // EXPECT_EXIT runs the lookup in a child process, where an absent key ends it with
  // kFatalExitStatus and the quoted message.
  EXPECT_EXIT(kept.get("bcor"), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Cannot find file with extension 'bcor'!"));
}

TEST(RegionfilesDeathTest, LineChecks) {
  struct Case {
    std::vector<std::string> keys;
    std::string header;
    std::string line;
    std::string message;
  };
  const std::string more = "Master file 'M' includes more entries in line 2 than there are entries in the header!";
  const std::string posInt = "Expected a positive integer value in line 2 column 'n_samples' of the master file 'M'!";
  const std::string tooBig =
      "Expected a positive integer value in line 2 column 'n_samples' of the master file 'M smaller than or equal to "
      "4,294,967,295!";
  const std::string missing = "Master file 'M' is missing an entry in line 2 column ";
  // "r.z;r.ld;;" leaves a present but empty n_samples cell and fails as posInt, while "r.z;r.ld;"
  // has no such cell and reports it missing. A repeated or empty header name gives the "more
  // entries" message even when the cell and column counts match. A trailing space in "100 " is
  // rejected, though a leading one was kept above.
  const std::vector<Case> cases = {
      {{"score"}, "z;ld;n_samples", "r.z;r.ld;5;;", more},
      {{"score"}, "z;ld;n_samples;z", "r.z;r.ld;5", more},
      {{"score"}, "z;;ld;n_samples", "r.z;;r.ld;5", more},
      {{"score"}, "z;ld;n_samples", "r.z;r.ld;0", posInt},
      {{"score"}, "z;ld;n_samples", "r.z;r.ld;-5", posInt},
      {{"score"}, "z;ld;n_samples", "r.z;r.ld;12.5", posInt},
      {{"score"}, "z;ld;n_samples", "r.z;r.ld;", missing + "'n_samples'!"},
      {{"score"}, "z;ld;n_samples", "r.z;r.ld;;", posInt},
      {{"score"}, "z;ld;n_samples", "r.z;r.ld;100 ", posInt},
      {{"score"}, "z;ld;n_samples", "r.z;r.ld;nan", posInt},
      {{"score"}, "z;ld;n_samples", "r.z;r.ld;4294967296", tooBig},
      {{"score"}, "z;ld;n_samples", "r.z;r.ld;inf", tooBig},
      {{"score"},
       "z;ld;n_samples",
       "r.Z;r.ld;5",
       "Extension 'Z' of file 'r.Z' in line 2 cannot be found in the header of the master file 'M'!"},
      {{"score"},
       "z;ld;n_samples",
       "a.ld;r.ld;5",
       "File 'a.ld' in line 2 with extension 'ld' is in column 'z' of the master file 'M'!"},
      // Cells are checked left to right before any missing entry.
      {{"sss"}, kFull, "r.z;r.ld;;;;;;0", posInt},
      {{"score"}, "z;ld;n_samples", "", missing + "'z'!"},
      {{"score"}, "z;ld;n_samples", ";r.ld;5", missing + "'z'!"},
      {{"score"}, "z;ld;n_samples", "r.z;;5", missing + "'ld'!"},
      {{"score"}, "z;bcor;n_samples", "r.z;;5", missing + "'bcor'!"},
      {{"score"}, "z;ld;bcor;n_samples", "r.z;;;5", missing + "'bcor' or 'ld'!"},
      {{"cond"}, kFull, "r.z;r.ld;;r.config;r.cred;;;5", missing + "'snp'!"},
      {{"sss"}, kFull, "r.z;r.ld;r.snp;r.config;;;;5", missing + "'cred'!"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE tags each failure with its line, because the expected message alone does not
    // show which case failed.
    SCOPED_TRACE(c.line);
    EXPECT_EXIT(parsed(c.keys, c.header, c.line), testing::ExitedWithCode(kFatalExitStatus), fatalRegex(c.message));
  }
}

}  // namespace

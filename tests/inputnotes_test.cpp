#include "inputnotes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "corrdata.h"
#include "corrparser.h"
#include "error.h"
#include "flag.h"
#include "masterfile.h"
#include "priork.h"
#include "sumstatsdata.h"
#include "sumstatsparser.h"
#include "support/fatal_regex.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::fatalRegex;
using testsupport::kByteOrderMarkNote;
using testsupport::kCarriageReturnNote;
using testsupport::kCellTabNote;
using testsupport::kCompressedNote;
using testsupport::kTabNote;
using testsupport::TempDir;
using testsupport::writeFile;

using namespace std::string_literals;

const std::string kBom = "\xEF\xBB\xBF";
const std::string kZHeader = "rsid chromosome position allele1 allele2 maf beta se\n";
const std::string kZ = kZHeader + "rs1 1 100 A G 0.1 0.2 0.1\nrs2 1 200 A G 0.1 0.2 0.1\nrs3 1 300 A G 0.1 0.2 0.1\n";
// The 3-SNP LD matrix "1 0.5 0.2\n0.5 1 0.1\n0.2 0.1 1\n" as gzip (mtime 0)
// and zstd write it.
const std::string kGzip =
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x33\x54\x30\xd0\x33\x05\x62\x23\x2e\x10\x6d\x08\x64\x19\x02\x59\x46"
    "\x20\x5a\xc1\x90\x0b\x00\x0f\xea\x8c\xc3\x1e\x00\x00\x00"s;
const std::string kZstd =
    "\x28\xb5\x2f\xfd\x04\x58\xf1\x00\x00\x31\x20\x30\x2e\x35\x20\x30\x2e\x32\x0a\x30\x2e\x35\x20\x31\x20\x30\x2e"
    "\x31\x0a\x30\x2e\x32\x20\x30\x2e\x31\x20\x31\x0a\x2f\xd3\xdc\xbe"s;

TEST(InputNotesTest, EachNoteNamesItsCauseOnly) {
  EXPECT_EQ(carriageReturnNote("1\r"), kCarriageReturnNote);
  EXPECT_EQ(tabNote("a\tb"), kTabNote);
  EXPECT_EQ(cellTabNote("a;b\t"), kCellTabNote);
  EXPECT_EQ(byteOrderMarkNote(kBom + "rsid"), kByteOrderMarkNote);
  for (const std::string text : {"", "a", "a b", "\r1", "1\r ", "a;b", "\xEF\xBB", "x\xEF\xBB\xBF"}) {
    EXPECT_EQ(carriageReturnNote(text), "") << text;
    EXPECT_EQ(tabNote(text), "") << text;
    EXPECT_EQ(cellTabNote(text), "") << text;
    EXPECT_EQ(byteOrderMarkNote(text), "") << text;
  }
  // The notes of one refused text, in order; a compressed file gets its note
  // alone.
  EXPECT_EQ(refusalNotes(kBom + "x\r", "y\t", "absent"), kByteOrderMarkNote + kTabNote + kCarriageReturnNote);
  EXPECT_EQ(refusalNotes("x", "y", "absent"), "");
}

TEST(InputNotesTest, ACarriageReturnIsShownAsBackslashR) {
  EXPECT_EQ(shown("r.ld\r"), "r.ld\\r");
  EXPECT_EQ(shown("a\rb\r"), "a\\rb\\r");
  EXPECT_EQ(shown("plain"), "plain");
  EXPECT_EQ(shown(""), "");
}

TEST(InputNotesTest, CompressedFilesAreKnownByTheirFirstBytes) {
  const TempDir dir;
  const std::vector<std::pair<std::string, bool>> files = {
      {kGzip, true}, {kZstd, true}, {"\x1f\x8b"s, true}, {"\x1f"s, false}, {"\x28\xb5\x2f"s, false},
      {kZ, false},   {"", false},   {kBom + kZ, false}};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = dir.file("f" + std::to_string(i));
    writeFile(path, files[i].first);
    EXPECT_EQ(compressedNote(path), files[i].second ? kCompressedNote : "") << i;
    EXPECT_EQ(refusalNotes("x\r", "\t", path), files[i].second ? kCompressedNote : kTabNote + kCarriageReturnNote)
        << i;
  }
  EXPECT_EQ(compressedNote(dir.file("absent")), "");
  EXPECT_EQ(compressedNote(dir.path().string()), "");
  // A FIFO is not opened for its bytes (it could hold the message back).
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(compressedNote(fifo), "");
}

// The readers of a 3-SNP region, each opening a file of the working
// directory by its name.
void readZ(const std::string& file) {
  SumStatsData stats;
  Priork priork;
  SumStatsParser parser;
  parser.setZFile(file);
  std::ostringstream progress;
  parser.readSumStats(false, false, &stats, &priork, progress);
}

void readCorrelations(const std::string& file, bool bcor) {
  const SumStatsData z;
  std::ostringstream progress;
  CorrParser parser(progress);
  parser.setCounts(100, 3);
  parser.setFiles({bcor ? "" : file, bcor ? file : "", "r.z", "data"});
  CorrData data;
  if (bcor)
    parser.readBCOR(true, z.metaMap(), &data);
  else
    parser.readCorr(&data);
}

void readLd(const std::string& file) { readCorrelations(file, false); }
void readBcor(const std::string& file) { readCorrelations(file, true); }
void readK(const std::string& file) { Priork().readK(file, 3); }

void readMaster(const std::string& file) {
  FlagMap flags;
  flags.insert("score", {0, ""});
  flags.insert("in-files", {1, file});
  Masterfile masterfile;
  masterfile.init(flags, Flag::Values());
  masterfile.parse();
}

struct Row {
  const char* name;
  const char* file;
  std::string content;
  void (*read)(const std::string& file);
  const char* prefix;
  std::string message;
};

// gtest names a failing case by it (instead of a dump of the struct's bytes).
void PrintTo(const Row& c, std::ostream* out) { *out << c.name; }

const std::string kRowWidth =
    "Different number of SNPs in file 'r.z' (3 SNPs) and file 'r.ld'. Expected 3 SNPs in row ";
const std::string kKValue = "Expected a floating point value greater than 0.0 and smaller than 1.0 in line 1 column ";

// One row per cause and kind of file: the message the reader always gave,
// then the note naming what the user cannot see.
const std::vector<Row> kRows = {
    // Tab-separated files, as plink and regenie write them.
    {"z_header_tabs", "r.z", "rsid\tchromosome\tposition\tallele1\tallele2\tmaf\tbeta\tse\n", readZ, "\n\n",
     "File 'r.z' must contain at least 8 column(s)!" + kTabNote},
    {"z_line_tab", "r.z", kZHeader + "rs1 1 100 A G 0.1\t0.2 0.1\n", readZ, "\n\n",
     "Expected a floating point value greater than 0.0 and smaller or equal than 0.5 in line 2 column 6 of file "
     "'r.z'!" +
         kTabNote},
    {"ld_tabs", "r.ld", "1\t0.5\t0.2\n0.5\t1\t0.1\n0.2\t0.1\t1\n", readLd, "\n\n",
     kRowWidth + "1 in file 'r.ld' but encountered only 1 SNPs!" + kTabNote},
    {"k_tabs", "r.k", "0.5\t0.5\n", readK, "\n\n", kKValue + "1 of file 'r.k'!" + kTabNote},
    {"master_tabs", "data", "z\tld\tn_samples\nr.z\tr.ld\t100\n", readMaster, "",
     "Master file 'data' contains a control character (code 9) in line 1 column 1!" + kCellTabNote},
    // Files saved with a UTF-8 byte order mark.
    {"z_bom", "r.z", kBom + kZ, readZ, "\n", "Expected 'rsid' in line 1 column 1 of file 'r.z'!" + kByteOrderMarkNote},
    {"k_bom", "r.k", kBom + "0.5 0.5\n", readK, "\n\n", kKValue + "1 of file 'r.k'!" + kByteOrderMarkNote},
    {"master_bom", "data", kBom + "z;ld;n_samples\nr.z;r.ld;100\n", readMaster, "",
     "Master file 'data' is missing column 'z'!" + kByteOrderMarkNote},
    // Compressed files.
    {"z_gzip", "r.z", kGzip, readZ, "\n\n", "File 'r.z' must contain at least 8 column(s)!" + kCompressedNote},
    {"ld_gzip", "r.ld", kGzip, readLd, "\n\n",
     "Expected a floating point value in line 1 column 2 of file 'r.ld'!" + kCompressedNote},
    {"ld_zstd", "r.ld", kZstd, readLd, "\n\n",
     kRowWidth + "4 in file 'r.ld' but encountered only 4 SNPs!" + kCompressedNote},
    {"k_gzip", "r.k", kGzip, readK, "\n\n", kKValue + "1 of file 'r.k'!" + kCompressedNote},
    {"bcor_gzip", "r.bcor", kGzip, readBcor, "", "File 'r.bcor' is not a file from Marlowe!" + kCompressedNote},
    {"master_gzip", "data", kGzip, readMaster, "",
     "Master file 'data' contains a control character (code 31) in line 1 column 1!" + kCompressedNote},
    {"master_cell_gzip", "data", "z;ld;n_samples\nr.z;r.ld.gz;100\n", readMaster, "",
     "Extension 'gz' of file 'r.ld.gz' in line 2 cannot be found in the header of the master file 'data'!" +
         kCompressedNote},
    // A cell that keeps the carriage return of a Windows line end is quoted
    // with it shown.
    {"master_cell_return_extension", "data", "z;n_samples;ld\nr.z;5;r.ld\r\n", readMaster, "",
     "Extension 'ld\\r' of file 'r.ld\\r' in line 2 cannot be found in the header of the master file 'data'!" +
         kCarriageReturnNote},
    {"master_cell_return_column", "data", "z;ld;n_samples;k\r\nr.z;x.k\r\n", readMaster, "",
     "File 'x.k\\r' in line 2 with extension 'k\\r' is in column 'ld' of the master file 'data'!" +
         kCarriageReturnNote},
};

class RefusalNoteTest : public testing::TestWithParam<Row> {
 protected:
  void SetUp() override { writeFile("r.ld.gz", kGzip); }

  const TempDir dir_;
  const testsupport::WorkingDirectory in_{dir_.path()};
};

TEST_P(RefusalNoteTest, FollowsTheMessage) {
  const Row& row = GetParam();
  writeFile(row.file, row.content);
  EXPECT_EXIT(row.read(row.file), testing::ExitedWithCode(kFatalExitStatus), fatalRegex(row.prefix, row.message));
}

INSTANTIATE_TEST_SUITE_P(Files, RefusalNoteTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& param) { return std::string(param.param.name); });

}  // namespace

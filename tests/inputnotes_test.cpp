#include "inputnotes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "corrdata.h"
#include "corrparser.h"
#include "fatal.h"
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
using testsupport::kCellCommaNote;
using testsupport::kCellTabNote;
using testsupport::kCommaNote;
using testsupport::kCompressedNote;
using testsupport::kEmptyLineNote;
using testsupport::kHeaderLineNote;
using testsupport::kLdNaNote;
using testsupport::kNaNote;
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

// The notes on files saved by spreadsheets, pandas and R: each text, and
// what each note gives for it.
TEST(InputNotesTest, NotesOnSavedFilesNameTheirCauseOnly) {
  const struct {
    std::string text;
    bool comma, empty, na, header;
  } cases[] = {
      {"1,0.2,0.1", true, false, false, true},  // a line of numbers, but none of its fields is one
      {"rs1 rs2 rs3", false, false, false, true},
      {" rs1 rs2", false, false, false, true},  // a header above an index column
      {"rs1 rs2,rs3", true, false, false, true},
      {"", false, true, false, false},
      {"NA", false, false, true, true},
      {"NA ", false, false, false, true},
      {"na", false, false, false, true},
      {"rs1 1", false, false, false, false},  // one number: no header
      {"1 x 0.1", false, false, false, false},
      {"x nan", false, false, false, false},  // nan is a number
      {"0,5", true, false, false, true},
      {"  ", false, false, false, false},  // empty fields only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commaNote(c.text), c.comma ? kCommaNote : "") << c.text;
    EXPECT_EQ(cellCommaNote(c.text), c.comma ? kCellCommaNote : "") << c.text;
    EXPECT_EQ(emptyLineNote(c.text), c.empty ? kEmptyLineNote : "") << c.text;
    EXPECT_EQ(snpNaNote(c.text), c.na ? kNaNote : "") << c.text;
    EXPECT_EQ(headerLineNote(c.text), c.header ? kHeaderLineNote : "") << c.text;
  }
  // A line refused for the number of its fields: the comma and the empty
  // line are causes only when it has too few.
  EXPECT_EQ(fieldCountNotes("a\tb,c", true, "absent"), kTabNote + kCommaNote);
  EXPECT_EQ(fieldCountNotes("a\tb,c", false, "absent"), kTabNote);
  EXPECT_EQ(fieldCountNotes("", true, "absent"), kEmptyLineNote);
  EXPECT_EQ(fieldCountNotes("", false, "absent"), "");
  // The caller's own note comes last, and not for a compressed file.
  EXPECT_EQ(refusalNotes(kBom + "x\r", "\t", "absent", kNaNote),
            kByteOrderMarkNote + kTabNote + kCarriageReturnNote + kNaNote);
}

// The note on a ragged triangle looks at the first min(n, 3) lines only: each
// one field longer, or each one shorter, than the one before.
TEST(InputNotesTest, TriangleLinesAreKnownByTheirFirstLines) {
  const TempDir dir;
  const std::string lengthen =
      " The lines lengthen by one field each, so the file looks like a triangle: give the "
      "whole square matrix, or its upper triangle padded to full width.";
  std::string shorten = lengthen;
  shorten.replace(shorten.find("lengthen"), 8, "shorten");
  const struct {
    const char* name;
    std::string text;
    std::uint32_t n;
    std::string note;
  } cases[] = {
      {"lower", "1\n0.2 1\n0.1 0.3 1\n", 3, lengthen},
      {"lower_without_diagonal", "\n0.2\n0.1 0.3\n", 3, lengthen},
      {"upper", "1 0.2 0.1 0\n1 0.3 0\n1 0\n1\n", 4, shorten},
      {"upper_without_diagonal", "0.2 0.1 0\n0.3 0\n0\n", 4, shorten},
      {"two_snps", "0.2\n\n", 2, shorten},
      {"later_lines_not_read", "1\n0.2 1\n0.1 0.3 1\nx\n", 5, lengthen},
      {"two_lines_of_three", "1 0.5 0.2\n0.5 1\n", 3, ""},  // a short row, not a triangle
      {"square", "1 0.2 0.1\n0.2 1 0.3\n0.1 0.3\n", 3, ""},
      {"steps_of_two", "1\n1 2 3\n1 2 3 4 5\n", 3, ""},
      {"there_and_back", "1\n1 2\n1\n", 3, ""},
      {"one_snp", "1\n", 1, ""},
      {"compressed", "\x1f\x8b\n1 2\n1 2 3\n"s, 3, ""},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(std::string(c.name) + ".ld");
    writeFile(path, c.text);
    EXPECT_EQ(triangleLinesNote(path, c.n), c.note) << c.name;
  }
  // Neither a directory nor a missing file is read.
  EXPECT_EQ(triangleLinesNote(dir.path().string(), 3), "");
  EXPECT_EQ(triangleLinesNote(dir.file("absent.ld"), 3), "");
}

// The note on row names looks at every line: one line per SNP, each with one
// field more than the SNPs, the first no number (a pandas index is one).
TEST(InputNotesTest, RowNamesAreKnownByEveryLine) {
  const TempDir dir;
  const std::string named = "\"rs1\" 1 0.2 0.1\n\"rs2\" 0.2 1 0.3\n\"rs3\" 0.1 0.3 1\n";
  const struct {
    const char* name;
    std::string text;
    bool note;
  } cases[] = {
      {"r_row_names", named, true},
      {"blank_at_line_ends", "rs1 1 0.2 0.1 \nrs2 0.2 1 0.3 \nrs3 0.1 0.3 1 \n", true},
      {"no_final_line_end", named.substr(0, named.size() - 1), true},
      {"pandas_index", "0 1 0.2 0.1\n1 0.2 1 0.3\n2 0.1 0.3 1\n", false},
      {"one_line_of_n_fields", "rs1 1 0.2 0.1\nrs2 0.2 1\nrs3 0.1 0.3 1\n", false},
      {"one_line_of_n_plus_2", "rs1 1 0.2 0.1\nrs2 0.2 1 0.3 0.4\nrs3 0.1 0.3 1\n", false},
      {"a_line_too_many", named + "rs4 0 0 0\n", false},
      {"a_line_too_few", named.substr(0, named.rfind("\"rs3")), false},
      {"compressed", "\x1f\x8b 1 0.2 0.1\nrs2 0.2 1 0.3\nrs3 0.1 0.3 1\n"s, false},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(std::string(c.name) + ".ld");
    writeFile(path, c.text);
    EXPECT_EQ(rowNamesNote(path, 3), c.note ? testsupport::kRowNamesNote : "") << c.name;
  }
  EXPECT_EQ(rowNamesNote(dir.path().string(), 3), "");
  EXPECT_EQ(rowNamesNote(dir.file("absent.ld"), 3), "");
  // The note on an empty field.
  EXPECT_EQ(emptyFieldNote(""), testsupport::kEmptyFieldNote);
  EXPECT_EQ(emptyFieldNote(" "), "");
}

// The round-off note: only for a value the message shows as 1.0000 or
// -1.0000, quoting the field as written.
TEST(InputNotesTest, RoundOffIsNotedWhereTheMessageShowsOne) {
  const std::string advice = " by round-off: round the matrix, or clip it to [-1, 1] (np.clip), before saving it.";
  EXPECT_EQ(roundOffNote("1.0000000000000002", "1.0000", 1, 2),
            " The value is written '1.0000000000000002' in line 1 column 2, beyond 1" + advice);
  EXPECT_EQ(roundOffNote("-1.00000000000001", "-1.0000", 40, 7),
            " The value is written '-1.00000000000001' in line 40 column 7, beyond -1" + advice);
  EXPECT_EQ(roundOffNote("0x1.0000000000001p0", "1.0000", 3, 9),
            " The value is written '0x1.0000000000001p0' in line 3 column 9, beyond 1" + advice);
  for (const char* shownValue : {"1.0001", "-1.0001", "1.5000", "inf", "-inf"})
    EXPECT_EQ(roundOffNote("x", shownValue, 1, 2), "") << shownValue;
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
    EXPECT_EQ(refusalNotes("x\r", "\t", path), files[i].second ? kCompressedNote : kTabNote + kCarriageReturnNote) << i;
    EXPECT_EQ(refusalNotes("NA", "NA", path, kNaNote), files[i].second ? kCompressedNote : kNaNote) << i;
    EXPECT_EQ(fieldCountNotes(",", true, path), files[i].second ? kCompressedNote : kCommaNote) << i;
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

const std::string kCsvLd = "1,0.5,0.2\n0.5,1,0.1\n0.2,0.1,1\n";
const std::string kLdHeader = "rs1 rs2 rs3\n1 0.5 0.2\n0.5 1 0.1\n0.2 0.1 1\n";
const std::string kMissingZ = "Master file 'data' is missing column 'z'!";
const std::string kMissingSe = "File 'r.z' contains a missing value in line 4 column 8!";

// Files as spreadsheets, pandas and R save them: the message the reader
// always gave, then the note naming the cause; and where the cause is not in
// the line or field refused, the message alone.
const std::vector<Row> kSavedRows = {
    // Commas for blanks (numpy.savetxt(..., delimiter=','), write.csv), and
    // for ';' in the master file.
    {"ld_commas", "r.ld", kCsvLd, readLd, "\n\n",
     kRowWidth + "1 in file 'r.ld' but encountered only 1 SNPs!" + kCommaNote},
    {"ld_commas_second_row", "r.ld", "1 0.5 0.2\n0.5,1,0.1\n0.2 0.1 1\n", readLd, "\n\n",
     kRowWidth + "2 in file 'r.ld' but encountered only 2 SNPs!" + kCommaNote},
    {"z_commas", "r.z", "rsid,chromosome,position,allele1,allele2,maf,beta,se\nrs1,1,100,A,G,0.1,0.2,0.1\n", readZ,
     "\n\n", "File 'r.z' must contain at least 8 column(s)!" + kCommaNote},
    {"z_line_commas", "r.z", kZ + "rs4 1,400,A,G,0.1,0.2,0.1\n", readZ, "\n\n",
     "File 'r.z' contains a missing value in line 5 column 3!" + kCommaNote},
    {"master_commas", "data", "z,ld,n_samples\nr.z,r.ld,100\n", readMaster, "", kMissingZ + kCellCommaNote},
    {"master_commas_bom", "data", kBom + "z,ld,n_samples\nr.z,r.ld,100\n", readMaster, "",
     kMissingZ + kByteOrderMarkNote + kCellCommaNote},
    {"master_commas_crlf", "data", "n_samples,ld,z\r\n100,r.ld,r.z\r\n", readMaster, "",
     kMissingZ + kCellCommaNote + kCarriageReturnNote},
    {"master_commas_ld", "data", "z;n_samples;x,ld\nr.z;100;r.ld\n", readMaster, "",
     "Master file 'data' is missing column 'bcor' or 'ld'!" + kCellCommaNote},
    // A header line above the LD matrix (DataFrame.to_csv(sep=' '), with and
    // without the index column).
    {"ld_header", "r.ld", kLdHeader, readLd, "\n\n",
     "Expected a floating point value in line 1 column 2 of file 'r.ld'!" + kHeaderLineNote},
    {"ld_header_index", "r.ld", " " + kLdHeader, readLd, "\n\n",
     "Expected a floating point value in line 1 column 2 of file 'r.ld'!" + kHeaderLineNote},
    // An empty line, and "NA" in each number column of the Z file.
    {"z_empty_last_line", "r.z", kZ + "\n", readZ, "\n\n",
     "File 'r.z' contains a missing value in line 5 column 1!" + kEmptyLineNote},
    {"z_empty_header", "r.z", "\n" + kZ, readZ, "\n\n",
     "File 'r.z' must contain at least 8 column(s)!" + kEmptyLineNote},
    // An empty line after the last row of an LD matrix is one row too many.
    {"ld_line_after_the_last", "r.ld", "1 0.5 0.2\n0.5 1 0.1\n0.2 0.1 1\n\n", readLd, "\n\n",
     kRowWidth + "4 in file 'r.ld' but encountered only 4 SNPs!" + kEmptyLineNote},
    {"z_na_maf", "r.z", kZ + "rs4 1 400 A G NA 0.2 0.1\n", readZ, "\n\n",
     "Missing floating point value in line 5 column 6 of file 'r.z'!" + kNaNote},
    {"z_na_beta", "r.z", kZ + "rs4 1 400 A G 0.1 NA 0.1\n", readZ, "\n\n",
     "Missing floating point value in line 5 column 7 of file 'r.z'!" + kNaNote},
    {"z_na_se", "r.z", kZ + "rs4 1 400 A G 0.1 0.2 NA\n", readZ, "\n\n",
     "Missing floating point value in line 5 column 8 of file 'r.z'!" + kNaNote},
    // The causes elsewhere than in what is refused.
    {"z_comma_in_a_field", "r.z", kZHeader + "rs1 1,2 100 A G 0.7 0.2 0.1\n", readZ, "\n\n",
     "Expected a floating point value greater than 0.0 and smaller or equal than 0.5 in line 2 column 6 of file "
     "'r.z'!"},
    {"z_decimal_comma", "r.z", kZHeader + "rs1 1 100 A G 0.1 0,2 0.1\n", readZ, "\n\n",
     "Expected a floating point value in line 2 column 7 of file 'r.z'!"},
    {"z_no_file", "r.z", "", readZ, "\n\n", "File 'r.z' must contain at least 8 column(s)!"},
    {"ld_long_row_comma", "r.ld", "1 0.5 0.2\n0,5 1 0.1 0.3\n", readLd, "\n\n",
     kRowWidth + "2 in file 'r.ld' but encountered only 4 SNPs!"},
    {"ld_word_beside_numbers", "r.ld", "1 x 0.2\n", readLd, "\n\n",
     "Expected a floating point value in line 1 column 2 of file 'r.ld'!"},
    {"ld_words_in_line_two", "r.ld", "1 0.5 0.2\nrs1 rs2 rs3\n", readLd, "\n\n",
     "Expected a floating point value in line 2 column 3 of file 'r.ld'!"},
    {"ld_na", "r.ld", "1 NA 0.2\n", readLd, "\n\n",
     "Missing floating point value in line 1 column 2 of file 'r.ld'!" + kLdNaNote},
    {"master_comma_elsewhere", "data", "ld;n_samples;a,b\nr.ld;100;\n", readMaster, "", kMissingZ},
};

INSTANTIATE_TEST_SUITE_P(SavedByTools, RefusalNoteTest, testing::ValuesIn(kSavedRows),
                         [](const testing::TestParamInfo<Row>& param) { return std::string(param.param.name); });

// An n-SNP matrix with every correlation 0.1, its fields separated by sep.
std::string ldMatrix(std::uint32_t n, char sep) {
  std::string text;
  for (std::uint32_t r = 0; r < n; ++r) {
    for (std::uint32_t c = 0; c < n; ++c) text += std::string(c > 0 ? 1 : 0, sep) + (c == r ? "1" : "0.1");
    text += '\n';
  }
  return text;
}

// The LD matrix notes come the same from one thread and from a team, in a
// small region and in one large enough to be read on a team.
TEST(RefusalNoteTeamTest, ATeamGivesTheNotesOfOneThread) {
  const TempDir dir;
  for (const std::uint32_t n : {3u, 300u}) {
    std::string names;
    for (std::uint32_t i = 1; i <= n; ++i) names += " rs" + std::to_string(i);
    const std::string snps = std::to_string(n);
    const std::string width = "Different number of SNPs in file 'r.z' (" + snps + " SNPs) and file '";
    const struct {
      const char* name;
      std::string content;
      std::string message;  // after the file's path
    } cases[] = {
        {"commas", ldMatrix(n, ','),
         "'. Expected " + snps + " SNPs in row 1 in file '<ld>' but encountered only 1 SNPs!" + kCommaNote},
        {"header", names.substr(1) + "\n" + ldMatrix(n, ' '),
         "Expected a floating point value in line 1 column 2 of file '<ld>'!" + kHeaderLineNote},
        {"header_index", names + "\n" + ldMatrix(n, ' '),
         "Expected a floating point value in line 1 column 2 of file '<ld>'!" + kHeaderLineNote},
    };
    for (const auto& c : cases) {
      const std::string path = dir.file(std::string(c.name) + snps + ".ld");
      writeFile(path, c.content);
      std::string message = c.message;
      message.replace(message.find("<ld>"), 4, path);
      if (message.compare(0, 2, "'.") == 0) message = width + path + message;
      for (const unsigned threads : {1u, 4u}) {
        EXPECT_EXIT(
            {
              std::ostringstream progress;
              CorrParser parser(progress);
              parser.setCounts(100, n);
              parser.setFiles({path, "", "r.z", "data"});
              parser.setThreads(threads);
              CorrData data;
              parser.readCorr(&data);
            },
            testing::ExitedWithCode(kFatalExitStatus), fatalRegex("\n\n", message))
            << c.name << ", " << n << " SNPs, " << threads << " threads";
      }
    }
  }
}

// A comma inside an identifier of a valid file is no cause for anything:
// the file reads as before.
TEST(RefusalNoteTest, ACommaInAnIdentifierOfAValidFileChangesNothing) {
  const TempDir dir;
  const std::string path = dir.file("r.z");
  writeFile(path, kZHeader + "rs1 6,p 100 A,C G 0.1 0.2 0.1\nrs2 1 200 A G,T 0.1 0.2 0.1\n");
  SumStatsData stats;
  Priork priork;
  SumStatsParser parser;
  parser.setZFile(path);
  std::ostringstream progress;
  EXPECT_EQ(parser.readSumStats(false, false, &stats, &priork, progress), 2u);
  EXPECT_EQ(stats.meta(0).chromosome, "6,p");
  EXPECT_EQ(stats.meta(0).alleles[0], "A,C");
  EXPECT_EQ(stats.meta(1).alleles[1], "G,T");
}

}  // namespace

/*
 * Tests the BGEN index parser through its two constructors. The region constructor looks up each
 * SNP of a Z-file map in the index's Variant table and fills the output slot given by that SNP's
 * map index. The metadata constructor reads the Metadata row. Expected starts and sizes come from
 * the fixture's text dump, and small crafted databases are written into temporary directories.
 * Death tests check that unmatched SNPs, unreadable databases, a too-short output list and a
 * missing or empty Metadata table each end with the fatal exit status.
 */
#include "bgenindexparser.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fatal.h"
#include "support/bgen_writer.h"
#include "support/fatal_regex.h"
#include "support/sqlite_fixture.h"

namespace {

using testsupport::fatalRegex;
using testsupport::TempDir;
using MetaMap = SumStatsData::MetaMap;

const std::string kDir = std::string(KESTREL_TEST_DATA_DIR) + "/bgen/";
const std::string kIndex = kDir + "f_v12_b8.bgen.bgi";
// The leading carriage return lets each progress update overwrite the same terminal line, so the
// captured output is several labels joined together.
const std::string kLabel = "\r- Reading BGEN indexes  : ";

Meta meta(const std::string& rsid, const std::string& chromosome, std::uint32_t position, const std::string& a1,
          const std::string& a2) {
  Meta m;
  m.rsid = rsid;
  m.chromosome = chromosome;
  m.position = position;
  m.alleles = {a1, a2};
  return m;
}

// Each Meta gets its position in the vector as its index, so map.right.at(i) later recovers the
// i-th Meta given here.
MetaMap mapOf(const std::vector<Meta>& metas) {
  MetaMap map;
  for (unsigned i = 0; i < metas.size(); ++i) map.insert(MetaMap::value_type(metas[i], i));
  return map;
}

// The region's SNPs from a Z file's first five columns.
MetaMap regionMap(const std::string& zFile) {
  std::ifstream in(zFile);
  std::string line;
  // Skips the Z file's header line.
  std::getline(in, line);
  std::vector<Meta> metas;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string rsid, chromosome, a1, a2;
    std::uint32_t position = 0;
    // Only the first five whitespace-separated fields are read; any further columns are ignored.
    fields >> rsid >> chromosome >> position >> a1 >> a2;
    metas.push_back(meta(rsid, chromosome, position, a1, a2));
  }
  return mapOf(metas);
}

// Start and size of every variant, from the file's dump (rsid -> start, size).
std::map<std::string, std::pair<std::int64_t, std::int64_t>> dumpStarts() {
  std::ifstream in(kDir + "dump_f_v12_b8.txt");
  std::string line;
  // Skips the dump's two header lines.
  std::getline(in, line);
  std::getline(in, line);
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> starts;
  // rfind with position 0 is a prefix test: reading stops at the trailing "end=" line.
  while (std::getline(in, line) && line.rfind("end=", 0) != 0) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    // Columns 2, 7 and 8 hold rsid, start and size; at() throws on a short line instead of reading
    // past it.
    starts[fields.at(2)] = {std::stoll(fields.at(7)), std::stoll(fields.at(8))};
  }
  return starts;
}

TEST(BgenIndexParserTest, FindsEveryRegionSnp) {
  const MetaMap map = regionMap(kDir + "region.z");
  ASSERT_EQ(map.size(), 6u);
  BgenIndex untouched;
  untouched.rsid = "spare";
  // One slot more than the map needs, preset to "spare", shows the parser writes only indices
  // below map.size().
  std::vector<BgenIndex> out(map.size() + 1, untouched);
  testing::internal::CaptureStdout();
  { BgenIndexParser parser("f_v12_b8.bgen", kIndex, "region.z", map, &out); }
  // Six rows: the fifth draws "-".
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kLabel + kLabel + "-" + kLabel + "done!   ");
  const auto starts = dumpStarts();
  for (unsigned i = 0; i < map.size(); ++i) {
    const Meta& m = map.right.at(i);
    EXPECT_EQ(out[i].rsid, m.rsid);
    // BgenIndex holds a signed 32-bit position, so the Meta's unsigned one is cast before
    // comparing.
    EXPECT_EQ(out[i].position, static_cast<std::int32_t>(m.position));
    EXPECT_EQ(out[i].file_start_position, starts.at(m.rsid).first) << m.rsid;
    EXPECT_EQ(out[i].size_in_bytes, starts.at(m.rsid).second) << m.rsid;
  }
  EXPECT_EQ(out.back().rsid, "spare");
}

TEST(BgenIndexParserTest, EmptyRegionAndFewRows) {
  std::vector<BgenIndex> out;
  testing::internal::CaptureStdout();
  { BgenIndexParser parser("b", kIndex, "z", MetaMap(), &out); }
  // Even with no SNPs, the label appears twice before "done!".
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kLabel + kLabel + "done!   ");
  const MetaMap one = mapOf({meta("rs1005", "1", 10500, "G", "C")});
  // The list needs room for every SNP; an empty list would hit the fatal "Cannot store" message
  // checked in BadIndexFiles.
  out.resize(1);
  testing::internal::CaptureStdout();
  { BgenIndexParser parser("b", kIndex, "z", one, &out); }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kLabel + kLabel + "done!   ");
  EXPECT_EQ(out[0].file_start_position, dumpStarts().at("rs1005").first);
}

TEST(BgenIndexParserTest, CraftedIndexes) {
  // Identity fields must match exactly; positions above 2^31 keep their value.
  const TempDir dir;
  const std::string path = dir.file("crafted.bgi");
  testsupport::writeDatabase(path,
                             "CREATE TABLE Variant (chromosome TEXT, position INT, rsid TEXT, allele1 TEXT, "
                             "allele2 TEXT, file_start_position INT, size_in_bytes INT);"
                             "INSERT INTO Variant VALUES ('1', 3000000000, 'rsBig', 'A', 'G', 77, 5);"
                             "INSERT INTO Variant VALUES ('chr1', 100, 'rsChr', 'A', 'G', 88, 6);"
                             "INSERT INTO Variant VALUES ('1', 100, 'rsChr', 'A', 'G', 99, 7);");
  // rsChr has two rows. The 'chr1' row (start 88) differs in chromosome, so only the '1' row
  // (start 99) matches. rsBig's 3000000000 matches although it exceeds the signed 32-bit range.
  const MetaMap map = mapOf({meta("rsBig", "1", 3000000000u, "A", "G"), meta("rsChr", "1", 100, "A", "G")});
  std::vector<BgenIndex> out(2);
  testing::internal::CaptureStdout();
  { BgenIndexParser parser("b", path, "z", map, &out); }
  // The progress output is captured only to keep it out of the test log.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(out[0].file_start_position, 77);
  EXPECT_EQ(out[1].file_start_position, 99);
}

TEST(BgenIndexParserDeathTest, UnmatchedSnpsAreListed) {
  const MetaMap map = regionMap(kDir + "region_unmatched.z");
  // Standard error must be exactly one newline; the per-SNP messages go to standard output and are
  // checked by the second run.
  EXPECT_EXIT(
      {
        std::vector<BgenIndex> out(map.size());
        BgenIndexParser parser("f.bgen", kIndex, "region_unmatched.z", map, &out);
      },
      testing::ExitedWithCode(kFatalExitStatus), "^\n$");
  // Standard output of the same run: both lines, ordered by rsid.
  const TempDir dir;
  const std::string stdoutFile = dir.file("unmatched_stdout.txt");
  // Inside the child, standard output is redirected to a file so the parent can read what was
  // printed before the exit.
  EXPECT_EXIT(
      {
        std::freopen(stdoutFile.c_str(), "w", stdout);
        std::vector<BgenIndex> out(map.size());
        BgenIndexParser parser("f.bgen", kIndex, "region_unmatched.z", map, &out);
      },
      testing::ExitedWithCode(kFatalExitStatus), "");
  const std::string text = testsupport::readFile(stdoutFile);
  const std::string tail =
      "done!   \n\n"
      "Error : SNP with rsID 'rs1012' in file 'region_unmatched.z' could not be matched with SNP in BGEN file "
      "'f.bgen'!\n"
      "Error : SNP with rsID 'rs9999' in file 'region_unmatched.z' could not be matched with SNP in BGEN file "
      "'f.bgen'!\n";
  // Guards the substr below against a text shorter than the tail.
  ASSERT_GE(text.size(), tail.size());
  // Only the tail is compared, since progress labels precede the error lines.
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(BgenIndexParserDeathTest, BadIndexFiles) {
  const MetaMap map = regionMap(kDir + "region.z");
  // The list is always sized to the map, so only the index file varies between the first two
  // cases.
  const auto lookup = [&map](const std::string& index) {
    std::vector<BgenIndex> out(map.size());
    BgenIndexParser parser("f.bgen", index, "region.z", map, &out);
  };
  EXPECT_EXIT(lookup(kDir + "bad_novariant.bgi"), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("SQL error or missing database (using BGEN index file '" + kDir + "bad_novariant.bgi')!"));
  EXPECT_EXIT(lookup(kDir + "notadb.bgi"), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("File opened that is not a database file (using BGEN index file '" + kDir + "notadb.bgi')!"));
  // Six region SNPs but room for two: the size check fails before any lookup.
  EXPECT_EXIT(
      {
        std::vector<BgenIndex> small(2);
        BgenIndexParser parser("f.bgen", kIndex, "region.z", map, &small);
      },
      testing::ExitedWithCode(kFatalExitStatus),
      fatalRegex("Cannot store the BGEN indexes of 6 SNPs in a list of 2 entries!"));
}

TEST(BgenIndexParserTest, MetadataRow) {
  BgenIndexParser::MetaData metaData;
  // This constructor takes only the index path and fills the Metadata fields.
  BgenIndexParser parser(kIndex, &metaData);
  EXPECT_EQ(metaData.filename, "f_v12_b8.bgen");
  EXPECT_EQ(metaData.file_size, 3327);
  // The stored bytes must equal the first 1000 bytes of the 3327-byte BGEN file itself.
  const std::string bytes = testsupport::readFile(kDir + "f_v12_b8.bgen").substr(0, 1000);
  EXPECT_EQ(metaData.first_1000_bytes, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

TEST(BgenIndexParserDeathTest, MissingOrEmptyMetadata) {
  const TempDir dir;
  const std::string empty = dir.file("emptymeta.bgi");
  // The table exists but has no rows; a missing table and an empty one both give the same message.
  testsupport::writeDatabase(empty, "CREATE TABLE Metadata (filename TEXT, file_size INT, first_1000_bytes BLOB);");
  for (const std::string& index : {kDir + "bad_nometa.bgi", empty}) {
    EXPECT_EXIT(
        {
          BgenIndexParser::MetaData metaData;
          BgenIndexParser parser(index, &metaData);
        },
        testing::ExitedWithCode(kFatalExitStatus),
        fatalRegex("File '" + index + "' appears malformed (empty Metadata table)"));
  }
}

}  // namespace

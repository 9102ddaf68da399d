#include "bgenparser.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bgenindexparser.h"
#include "fatal.h"
#include "sampleparser.h"
#include "support/bgen_writer.h"
#include "support/fatal_regex.h"

namespace {

using testsupport::Bytes;
using testsupport::fatalRegex;
using testsupport::TempDir;
using Samples = BgenParser::SampleList;
using Probs = std::vector<std::vector<double>>;

const std::string kDir = std::string(KESTREL_TEST_DATA_DIR) + "/bgen/";
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

// Variant starts from a fixture's dump (written by the tool that made the file).
std::vector<BgenIndex> dumpVariants(const std::string& file) {
  std::ifstream in(kDir + "dump_" + file + ".txt");
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  std::vector<BgenIndex> variants;
  while (std::getline(in, line) && line.rfind("end=", 0) != 0) {
    const auto fields = splitTabs(line);
    BgenIndex index;
    index.rsid = fields.at(2);
    index.position = std::stoi(fields.at(4));
    index.file_start_position = std::stoll(fields.at(7));
    index.size_in_bytes = std::stoll(fields.at(8));
    variants.push_back(index);
  }
  return variants;
}

// The independent dosages: plink's ALT-count export, [sample][snp], NaN where missing.
std::vector<std::vector<double>> rawDosages() {
  std::ifstream in(kDir + "dosA_alt.raw");
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    const auto fields = splitTabs(line);
    std::vector<double> row;
    for (std::size_t c = 6; c < fields.size(); ++c) row.push_back(fields[c] == "NA" ? kNaN : std::stod(fields[c]));
    rows.push_back(row);
  }
  return rows;
}

// Standardisation computed the plain two-pass way: mean over the present
// values, squared deviations over S - 1 (S counting the missing ones too).
std::vector<double> standardise(const std::vector<double>& dosages, std::uint32_t* missing, double* sdOut = nullptr) {
  double sum = 0.0;
  std::size_t present = 0;
  for (double x : dosages) {
    if (!std::isnan(x)) {
      sum += x;
      ++present;
    }
  }
  const double mean = present > 0 ? sum / static_cast<double>(present) : 0.0;
  double squares = 0.0;
  for (double x : dosages) {
    if (!std::isnan(x)) squares += (x - mean) * (x - mean);
  }
  const std::size_t s = dosages.size();
  const double sd = s == 1 ? 0.0 : std::sqrt(squares / static_cast<double>(s - 1));
  *missing = static_cast<std::uint32_t>(s - present);
  if (sdOut != nullptr) *sdOut = sd;
  std::vector<double> out;
  for (double x : dosages) out.push_back(std::isnan(x) ? 0.0 : (x - mean) / sd);
  return out;
}

Samples allSamples(std::uint32_t n) {
  Samples samples;
  for (std::uint32_t i = 0; i < n; ++i) samples.emplace_back(i, "per" + std::to_string(i));
  return samples;
}

// Parses quietly (the progress line goes to standard output).
void parseQuietly(BgenParser* parser, const std::vector<BgenIndex>& variants, const Samples& samples,
                  unsigned threads) {
  testing::internal::CaptureStdout();
  parser->parseBgen(variants, samples, threads);
  testing::internal::GetCapturedStdout();
}

// Checks a parsed matrix against the raw dosages of the given samples and
// SNP columns of the export.
void expectMatchesRaw(const BgenParser& parser, const Samples& samples, const std::vector<std::size_t>& snpColumns,
                      double dosageTolerance, const std::string& what) {
  const auto raw = rawDosages();
  const std::size_t s = samples.size();
  ASSERT_EQ(parser.dosages().size(), snpColumns.size() * s) << what;
  for (std::size_t v = 0; v < snpColumns.size(); ++v) {
    std::vector<double> dosages;
    for (const auto& sample : samples) dosages.push_back(raw.at(sample.first).at(snpColumns[v]));
    std::uint32_t missing = 0;
    double sd = 0.0;
    const std::vector<double> expected = standardise(dosages, &missing, &sd);
    EXPECT_EQ(parser.missingCounts().at(v), missing) << what << " variant " << v;
    for (std::size_t j = 0; j < s; ++j) {
      // A dosage error d moves the mean by at most d and the sd by at most
      // about d, so a standardised value z moves by at most about
      // d (2 + |z|) / sd.
      const double tolerance = dosageTolerance * (2.0 + std::abs(expected[j])) / sd;
      if (std::isnan(expected[j])) {  // every present dosage equal: sd 0
        EXPECT_TRUE(std::isnan(parser.dosages()[v * s + j])) << what << " variant " << v << " sample " << j;
        continue;
      }
      EXPECT_NEAR(parser.dosages()[v * s + j], expected[j], tolerance) << what << " variant " << v << " sample " << j;
    }
  }
}

struct FormatCase {
  std::string file;
  double dosageTolerance;  // agreement of the file's dosages with the export
};

TEST(BgenParserTeamTest, EveryFormatMatchesTheIndependentExport) {
  // 8-bit files agree with the export to about 2e-3 per dosage, 16-bit and
  // layout-1 files (1/32768 steps) to about 1e-4, the export's own 5 digits.
  const std::vector<FormatCase> cases = {{"f_v11", 1e-4},
                                         {"f_v12_b8", 2.5e-3},
                                         {"f_v12_b16", 1e-4},
                                         {"f_v12_b8_nocomp", 2.5e-3},
                                         {"f_v13_b8", 2.5e-3}};
  std::vector<std::size_t> columns;
  for (std::size_t c = 0; c < 20; ++c) columns.push_back(c);
  for (const FormatCase& c : cases) {
    const auto variants = dumpVariants(c.file);
    ASSERT_EQ(variants.size(), 20u) << c.file;
    BgenParser one(kDir + c.file + ".bgen", c.file);
    parseQuietly(&one, variants, allSamples(50), 1);
    expectMatchesRaw(one, allSamples(50), columns, c.dosageTolerance, c.file);
    // Four threads (blocks of 5) and 7 threads (3,3,3,3,3,3,2) give the same
    // matrix bit for bit.
    for (unsigned threads : {4u, 7u}) {
      BgenParser many(kDir + c.file + ".bgen", c.file);
      parseQuietly(&many, variants, allSamples(50), threads);
      EXPECT_EQ(many.dosages(), one.dosages()) << c.file << " threads " << threads;
      EXPECT_EQ(many.missingCounts(), one.missingCounts()) << c.file;
    }
  }
}

// Builds the region's SNP map from a Z file's first five columns.
SumStatsData::MetaMap regionMap(const std::string& zFile) {
  std::ifstream in(zFile);
  std::string line;
  std::getline(in, line);
  SumStatsData::MetaMap map;
  unsigned index = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Meta meta;
    std::string a1, a2;
    fields >> meta.rsid >> meta.chromosome >> meta.position >> a1 >> a2;
    meta.alleles = {a1, a2};
    map.insert(SumStatsData::MetaMap::value_type(meta, index++));
  }
  return map;
}

TEST(BgenParserTeamTest, IndexSampleFilesAndDosagesTogether) {
  const SumStatsData::MetaMap map = regionMap(kDir + "region.z");
  std::vector<BgenIndex> variants(map.size());
  testing::internal::CaptureStdout();
  { BgenIndexParser index(kDir + "f_v12_b8.bgen", kDir + "f_v12_b8.bgen.bgi", "region.z", map, &variants); }
  Samples samples;
  SampleParser().readSample("incl10.txt", kDir + "f.sample", kDir + "incl10.txt", "f_v12_b8.bgen", 50, 10,
                            &samples);
  testing::internal::GetCapturedStdout();
  BgenParser parser(kDir + "f_v12_b8.bgen", "f_v12_b8.bgen");
  parseQuietly(&parser, variants, samples, 2);
  std::vector<std::size_t> columns;
  for (unsigned i = 0; i < map.size(); ++i) columns.push_back(std::stoul(map.right.at(i).rsid.substr(2)) - 1002);
  expectMatchesRaw(parser, samples, columns, 2.5e-3, "region");
}

// An index whose rows point at other variants' records: the reader must
// refuse it rather than return one variant's dosages under another's name.
// The same region through the file's own index reads (checked above).
TEST(BgenParserDeathTest, IndexRowsMustMatchTheRecordsTheyPointAt) {
  const SumStatsData::MetaMap map = regionMap(kDir + "region.z");
  std::vector<BgenIndex> variants(map.size());
  testing::internal::CaptureStdout();
  { BgenIndexParser index(kDir + "f_v12_b8.bgen", kDir + "hardening/rotated.bgi", "region.z", map, &variants); }
  testing::internal::GetCapturedStdout();
  // The first row of region.z is rs1010 (10th variant of the file), which
  // the damaged index places at the record of rs1011.
  ASSERT_EQ(variants.at(0).rsid, "rs1010");
  EXPECT_EXIT(
      {
        BgenParser parser(kDir + "f_v12_b8.bgen", "f_v12_b8.bgen");
        parser.parseBgen({variants.at(0)}, allSamples(50), 1);
      },
      testing::ExitedWithCode(kFatalExitStatus),
      fatalRegex("The index does not match BGEN file '" + kDir + "f_v12_b8.bgen': it places SNP 'rs1010' at position "
                 "11000 with alleles 'C' 'A' at byte " + std::to_string(variants.at(0).file_start_position) +
                 ", where the file holds SNP 'rs1011' at position 11100 with alleles 'G' 'A'!"));
  // Every field of the identity counts: the rsid and position right but
  // an allele wrong is refused as well.
  std::vector<BgenIndex> good(map.size());
  testing::internal::CaptureStdout();
  { BgenIndexParser index(kDir + "f_v12_b8.bgen", kDir + "f_v12_b8.bgen.bgi", "region.z", map, &good); }
  testing::internal::GetCapturedStdout();
  BgenIndex swapped = good.at(0);
  std::swap(swapped.alleles.at(0), swapped.alleles.at(1));
  EXPECT_EXIT(
      {
        BgenParser parser(kDir + "f_v12_b8.bgen", "f_v12_b8.bgen");
        parser.parseBgen({swapped}, allSamples(50), 1);
      },
      testing::ExitedWithCode(kFatalExitStatus),
      fatalRegex("The index does not match BGEN file '" + kDir + "f_v12_b8.bgen': it places SNP 'rs1010' at position "
                 "11000 with alleles 'A' 'C' at byte " + std::to_string(swapped.file_start_position) +
                 ", where the file holds SNP 'rs1010' at position 11000 with alleles 'C' 'A'!"));
}

// A header sample count far beyond the file (its sample identifier block
// holds 50) ends with a message before any list is sized from it.
TEST(BgenParserTeamDeathTest, HeaderSampleCountBeyondTheFile) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"n_max.bgen", "4294967295"},
                                                                   {"n_268M.bgen", "268435456"}};
  for (const auto& [file, count] : cases) {
    SCOPED_TRACE(file);
    const std::string path = kDir + "hardening/" + file;
    const std::string message =
        fatalRegex("BGEN file '" + path + "' claims " + count + " samples in its header but 50 in its sample "
                   "identifier block!");
    EXPECT_EXIT(
        {
          BgenParser parser(path, file);
          parser.initBgen();
        },
        testing::ExitedWithCode(kFatalExitStatus), message);
    EXPECT_EXIT(
        {
          BgenParser parser(path, file);
          parser.parseBgen(dumpVariants("f_v12_b8"), allSamples(50), 2);
        },
        testing::ExitedWithCode(kFatalExitStatus), message);
  }
}

// A layout-2 uncompressed file of unphased diploid samples at 16 bits.
std::string writeV12(const TempDir& dir, const std::string& name, const std::vector<Probs>& variants,
                     const std::vector<std::vector<bool>>& missing, std::vector<BgenIndex>* index) {
  std::vector<std::int64_t> starts;
  const std::string path = dir.file(name);
  testsupport::writeFile(path, testsupport::fileV12(variants, missing, 16, &starts));
  for (std::int64_t start : starts) {
    BgenIndex entry;
    entry.file_start_position = start;
    index->push_back(entry);
  }
  return path;
}

const std::vector<double> kHomRef = {1, 0, 0}, kHet = {0, 1, 0}, kHomAlt = {0, 0, 1};

TEST(BgenParserTeamTest, StandardisationEdgeCases) {
  const TempDir dir;
  std::vector<BgenIndex> index;
  const std::string path = writeV12(
      dir, "edges.bgen",
      {{kHomRef, kHet, kHomAlt, kHet},  // 0, 1, 2, missing
       {kHet, kHet, kHomRef, kHet},     // all present ones equal: sd 0
       {kHomAlt, kHet, kHet, kHet},     // one present value
       {kHomRef, kHet, kHomAlt, kHomAlt}},
      {{false, false, false, true}, {false, true, true, false}, {false, true, true, true}, {true, true, true, true}},
      &index);
  BgenParser parser(path, "edges");
  parseQuietly(&parser, index, allSamples(4), 2);
  const auto& d = parser.dosages();
  // sd = sqrt(2 / 3): the divisor counts the missing sample.
  const double z = 1.0 / std::sqrt(2.0 / 3.0);
  const double eps = 1e-12;  // exact inputs: only the arithmetic's rounding
  EXPECT_NEAR(d[0], -z, eps);
  EXPECT_EQ(d[1], 0.0);
  EXPECT_NEAR(d[2], z, eps);
  EXPECT_EQ(d[3], 0.0);
  EXPECT_TRUE(std::isnan(d[4]) && std::isnan(d[7]));
  EXPECT_EQ(d[5], 0.0);
  EXPECT_EQ(d[6], 0.0);
  EXPECT_TRUE(std::isnan(d[8]));
  EXPECT_EQ(std::vector<double>(d.begin() + 9, d.end()), std::vector<double>(7, 0.0));
  EXPECT_EQ(parser.missingCounts(), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  // A second parse starts the counts from zero; one sample alone has sd 0.
  parseQuietly(&parser, {index[0]}, {{3, "d"}}, 1);
  EXPECT_EQ(parser.missingCounts(), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(parser.dosages(), (std::vector<double>{0.0}));
  parseQuietly(&parser, {index[0]}, {{2, "c"}}, 1);
  EXPECT_TRUE(std::isnan(parser.dosages()[0]));
}

TEST(BgenParserTest, FractionalDosageAndColumnOrder) {
  const TempDir dir;
  std::vector<BgenIndex> index;
  // At 16 bits 0.2 is 13107/65535 exactly; the values are then held as floats.
  const std::string path =
      writeV12(dir, "fraction.bgen", {{{0.2, 0.5, 0.3}, kHomRef, kHomAlt}}, {{false, false, false}}, &index);
  const double p0 = static_cast<float>(13107.0 / 65535.0), p1 = static_cast<float>(32768.0 / 65535.0);
  const double p2 = static_cast<float>(1.0 - (13107.0 / 65535.0 + 32768.0 / 65535.0));
  const double dose = (p1 + 2 * p2) / (p0 + p1 + p2);
  EXPECT_NEAR(dose, 1.1, 1e-4);  // 0.5 is stored as 32768/65535
  BgenParser parser(path, "fraction");
  parseQuietly(&parser, index, {{2, "c"}, {0, "a"}, {1, "b"}}, 1);
  std::uint32_t missing = 0;
  const std::vector<double> expected = standardise({2.0, dose, 0.0}, &missing);
  for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(parser.dosages()[j], expected[j], 1e-12) << j;
}

TEST(BgenParserTest, LayoutOneZerosAreMissing) {
  const TempDir dir;
  // Layout 1, uncompressed: three zero probabilities store a missing call.
  Bytes file;
  file.raw(testsupport::bgenHeader(1, 3, 0x4));
  file.u32(3).str16("").str16("rs1").str16("1").u32(5).str32("A").str32("G");
  file.u16(32768).u16(0).u16(0).u16(0).u16(0).u16(0).u16(0).u16(0).u16(32768);
  const std::string path = dir.file("v11zeros.bgen");
  testsupport::writeFile(path, file.data);
  BgenIndex entry;
  entry.file_start_position = 24;
  BgenParser parser(path, "v11");
  parseQuietly(&parser, {entry}, allSamples(3), 1);
  EXPECT_EQ(parser.missingCounts(), (std::vector<std::uint32_t>{1}));
  // Dosages 0 and 2 around mean 1; sd = sqrt(2 / (3 - 1)) = 1.
  EXPECT_EQ(parser.dosages(), (std::vector<double>{-1.0, 0.0, 1.0}));
}

TEST(BgenParserTest, ProgressLines) {
  const TempDir dir;
  std::vector<BgenIndex> index;
  const std::string path = writeV12(dir, "progress.bgen", {{kHet, kHomRef}, {kHet, kHomRef}, {kHet, kHomRef}},
                                    {{false, false}, {false, false}, {false, false}}, &index);
  BgenParser parser(path, "progress");
  const std::ios_base::fmtflags flags = std::cout.flags();
  const std::streamsize precision = std::cout.precision();
  testing::internal::CaptureStdout();
  parser.parseBgen(index, allSamples(2), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  std::cout.flags(flags);
  std::cout.precision(precision);
  const std::string label = "\r- Parsing dosages       : ";
  EXPECT_EQ(out, label + "0.000%" + label + "33.333%" + label + "66.667%" + label + "done!   \n");
  testing::internal::CaptureStdout();
  parser.parseBgen({}, allSamples(2), 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), label + "done!   \n");
  EXPECT_TRUE(parser.dosages().empty());
}

TEST(BgenParserTest, HumanReadableSizes) {
  EXPECT_EQ(convertByteToHumanReadableCount(4e9), "4 GB");
  EXPECT_EQ(convertByteToHumanReadableCount(1200), "1.2 KB");
  EXPECT_EQ(convertByteToHumanReadableCount(1.5e9), "1.5 GB");
  EXPECT_EQ(convertByteToHumanReadableCount(999999999), "1e+03 MB");
  EXPECT_EQ(convertByteToHumanReadableCount(2.5e12), "2.5 TB");
  EXPECT_EQ(convertByteToHumanReadableCount(300), "300.000000 Bytes");
}

TEST(BgenParserTest, ReadFirstBytes) {
  BgenParser parser(kDir + "f_v11.bgen", "f_v11");
  parser.initBgen();
  const std::vector<char> bytes = parser.readFirstBytes(8);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), Bytes().u32(20).u32(20).data);
}

// Runs one parse in a death test; the file is written first, as bad.bgen in
// the test's directory.
void parseFile(const TempDir& dir, const std::string& bytes, const std::vector<std::int64_t>& starts,
               const Samples& samples) {
  const std::string path = dir.file("bad.bgen");
  testsupport::writeFile(path, bytes);
  std::vector<BgenIndex> index;
  for (std::int64_t start : starts) {
    BgenIndex entry;
    entry.file_start_position = start;
    index.push_back(entry);
  }
  BgenParser parser(path, "bad.bgen");
  parser.parseBgen(index, samples, 2);
}

TEST(BgenParserDeathTest, FilesAndHeaders) {
  const TempDir dir;
  EXPECT_EXIT(
      {
        BgenParser parser(dir.file("absent.bgen"), "x");
        parser.parseBgen({}, {}, 1);
      },
      testing::ExitedWithCode(kFatalExitStatus),
      fatalRegex("File '" + dir.file("absent.bgen") + "' cannot be opened (No such file or directory)!"));
  const std::string good = testsupport::bgenHeader(1, 2, 0x8);
  EXPECT_EXIT(parseFile(dir, testsupport::bgenHeader(1, 2, 0x8, "BGEN"), {}, {}),
              testing::ExitedWithCode(kFatalExitStatus), fatalRegex("This is not a BGEN file"));
  for (std::uint32_t flags : {0xCu, 0xBu}) {  // layout 3; compression 3
    EXPECT_EXIT(parseFile(dir, testsupport::bgenHeader(1, 2, flags), {}, {}), testing::ExitedWithCode(kFatalExitStatus),
                fatalRegex("BGEN file '" + dir.file("bad.bgen") + "' uses an unsupported layout or compression!"));
  }
  EXPECT_EXIT(parseFile(dir, good, {}, {{2, "per2"}}), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Sample 'per2' has index 2 but BGEN file '" + dir.file("bad.bgen") + "' holds 2 samples!"));
  // A sample identifier block too short for the two identifiers it counts
  // (8 bytes of length and count, none left for the identifiers).
  const std::string withIds = Bytes().u32(28).u32(20).u32(1).u32(2).raw("bgen").u32(0x80000008u).u32(8).u32(2).data;
  EXPECT_EXIT(parseFile(dir, withIds, {}, {}), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("BGEN file '" + dir.file("bad.bgen") +
                         "' claims 2 samples in its header but its sample identifier block is too short to hold "
                         "them!"));
  // A start past the end of the file or before its beginning.
  const std::string integer = fatalRegex("Could not read integer value from BGEN file!");
  EXPECT_EXIT(parseFile(dir, good, {5000}, allSamples(2)), testing::ExitedWithCode(kFatalExitStatus), integer);
  EXPECT_EXIT(parseFile(dir, good, {-3}, allSamples(2)), testing::ExitedWithCode(kFatalExitStatus), integer);
}

TEST(BgenParserDeathTest, MalformedVariants) {
  const TempDir dir;
  const std::string header = testsupport::bgenHeader(1, 2, 0x8);
  const std::string id = testsupport::idV12("rs1", 10);
  const std::string data = testsupport::dataV12({kHet, kHomRef}, {false, false}, 8);
  const std::string parse = fatalRegex("Could not parse probability data in BGEN file!");
  // A block shorter than 8 bytes (BGenError inside a thread of the team).
  EXPECT_EXIT(parseFile(dir, header + id + Bytes().u32(4).raw("abcd").data, {24}, allSamples(2)),
              testing::ExitedWithCode(kFatalExitStatus), parse);
  // Stored values that run past the block's end.
  EXPECT_EXIT(parseFile(dir, header + id + Bytes().u32(13).raw(data.substr(0, 13)).data, {24}, allSamples(2)),
              testing::ExitedWithCode(kFatalExitStatus), parse);
  // A block length past the end of the file, and a truncated identifier.
  EXPECT_EXIT(parseFile(dir, header + id + Bytes().u32(0xFFFFFF00u).raw(data).data, {24}, allSamples(2)),
              testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Could not read genotype data block from BGEN file!"));
  EXPECT_EXIT(parseFile(dir, header + id.substr(0, 6), {24}, allSamples(2)), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Could not read string from BGEN file!"));
  // A header claiming 2^32 - 1 samples: the block's own count disagrees.
  EXPECT_EXIT(parseFile(dir, testsupport::bgenHeader(1, 0xFFFFFFFFu, 0x8) + id + Bytes().u32(16).raw(data).data, {24},
                        allSamples(2)),
              testing::ExitedWithCode(kFatalExitStatus), parse);
  // Layout 1 whose variant disagrees with the header's sample count.
  EXPECT_EXIT(parseFile(dir, testsupport::bgenHeader(1, 2, 0x4) + Bytes().u32(3).data, {24}, allSamples(2)),
              testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Encountered problem with number of samples in BGEN file!"));
  // Three alleles.
  const std::string triallelic =
      Bytes().str16("").str16("rs3").str16("1").u32(10).u16(3).str32("A").str32("C").str32("G").data;
  EXPECT_EXIT(parseFile(dir, header + triallelic + Bytes().u32(16).raw(data).data, {24}, allSamples(2)),
              testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("SNP with rsID 'rs3' in BGEN file '" + dir.file("bad.bgen") + "' is not biallelic!"));
}

TEST(BgenParserDeathTest, PhasedHaploidAndCorruptRealFiles) {
  const TempDir dir;
  for (const std::string file : {"ph_v12.bgen", "hx_v12.bgen"}) {
    std::ifstream in(kDir + file, std::ios::binary);
    std::uint32_t offset = 0;
    in.read(reinterpret_cast<char*>(&offset), 4);  // little-endian host
    BgenIndex first;
    first.file_start_position = offset + 4;
    EXPECT_EXIT(
        {
          BgenParser parser(kDir + file, file);
          parser.parseBgen({first}, allSamples(6), 1);
        },
        testing::ExitedWithCode(kFatalExitStatus),
        fatalRegex("Sample 'per0' of SNP with rsID 'snp0' in BGEN file '" + kDir + file +
                   "' is not an unphased diploid genotype!"));
  }
  // Garbage inside the first compressed block of a real file (at 662; its
  // identifying data take 29 bytes, the length and D fields 8 more).
  std::string bytes = testsupport::readFile(kDir + "f_v12_b8.bgen");
  for (std::size_t i = 662 + 29 + 8 + 2; i < 662 + 100; ++i) bytes[i] = static_cast<char>(i * 31);
  EXPECT_EXIT(parseFile(dir, bytes, {662}, allSamples(50)), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Could not decompress genotype data block in BGEN file!"));
  // Cut in the middle of the first block.
  EXPECT_EXIT(parseFile(dir, testsupport::readFile(kDir + "f_v12_b8.bgen").substr(0, 720), {662}, allSamples(50)),
              testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Could not read genotype data block from BGEN file!"));
}

}  // namespace

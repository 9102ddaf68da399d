/*
 * Tests SumStatsParser::readSumStats on Z files written into temporary directories. The header
 * must begin with eight fixed columns; a prob column is read only when priorSnps is set and a flip
 * column only when flipBeta is set, and extra columns are otherwise ignored. Each data line
 * becomes a Meta and statistics in SumStatsData and, with prob, per-SNP prior log probabilities in
 * Priork. A spinner is written to the given stream. Every fatal message runs in a death-test
 * child, and its whole standard error is matched through fatalRegex.
 */
#include "sumstatsparser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "fatal.h"
#include "priork.h"
#include "sumstatsdata.h"
#include "support/fatal_regex.h"

namespace {

using testsupport::fatalRegex;
using testsupport::kCarriageReturnNote;
using testsupport::kEmptyLineNote;
using testsupport::kNaNote;
using testsupport::TempDir;

// The eight mandatory columns, in the order the reader checks them by name.
const std::string kHeader = "rsid chromosome position allele1 allele2 maf beta se";

std::string writeZ(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.file(name);
  // Binary mode writes "\r\n" unchanged, which the carriage-return cases need; the temporary
  // stream is flushed and closed before the path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Everything one readZ call produces, kept together so a test can check the store, the priors, the
// count and the spinner text.
struct Read {
  SumStatsData stats;
  Priork priork;
  unsigned count = 0;
  std::string progress;
};

Read readZ(const std::string& file, bool priorSnps, bool flipBeta) {
  Read r;
  SumStatsParser parser;
  // The file name must be set before readSumStats runs; an empty name is fatal, as EveryMessage
  // checks.
  parser.setZFile(file);
  std::ostringstream progress;
  // readSumStats returns the number of SNPs read and writes its spinner to the given stream rather
  // than to standard output.
  r.count = parser.readSumStats(priorSnps, flipBeta, &r.stats, &r.priork, progress);
  r.progress = progress.str();
  return r;
}

TEST(SumStatsParserTest, ReadsValuesInFileOrder) {
  const TempDir dir;
  const std::string file = writeZ(dir, "z_plain.z",
                                  kHeader +
                                      " extra\n"
                                      "rs1 1 100 A G 0.5 0.2 0.1 x y\n"
                                      "rs1 1 200 A G 1e-8 -inf 2\n"
                                      "rs3 X 0x10 C T 0.25 nan inf\n");
  // The header and first line carry columns beyond the eighth (extra, x, y), which are skipped.
  // rs1 appears twice at different positions, and both lines are kept.
  const Read r = readZ(file, false, false);
  EXPECT_EQ(r.count, 3u);
  ASSERT_EQ(r.stats.size(), 3u);
  EXPECT_EQ(r.stats.stats(0).beta, 0.2);
  EXPECT_EQ(r.stats.stats(0).se, 0.1);
  // z is computed as beta/se while the line is parsed.
  EXPECT_EQ(r.stats.stats(0).z, 0.2 / 0.1);
  // Infinities and NaN are accepted in beta and se.
  EXPECT_EQ(r.stats.stats(1).beta, -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(r.stats.stats(2).beta));
  const Meta& first = r.stats.meta(0);
  EXPECT_EQ(first.rsid, "rs1");
  EXPECT_EQ(first.chromosome, "1");
  EXPECT_EQ(first.position, 100u);
  EXPECT_EQ(first.alleles, (std::vector<std::string>{"A", "G"}));
  EXPECT_EQ(first.maf, 0.5);
  // maf 0.5 gives sd = sqrt(2·0.5·0.5) = sqrt(0.5).
  EXPECT_EQ(first.sd, std::sqrt(0.5));
  // A position given as 0x10 is read as 16.
  EXPECT_EQ(r.stats.meta(2).position, 16u);
  EXPECT_EQ(r.stats.metaMap().left.at(Meta{"rs1", "1", 200, {"A", "G"}}), 1u);
  // Without prob no prior probabilities are stored.
  EXPECT_TRUE(r.priork.logProbCausal().empty());
  EXPECT_EQ(r.progress, "");  // fewer than 5 SNPs draw nothing
}

TEST(SumStatsParserTest, OptionalColumnsAreIgnoredWithoutTheirOptions) {
  const TempDir dir;
  const std::string file = writeZ(dir, "z_ignored.z",
                                  kHeader +
                                      " prob flip\n"
                                      "a 1 1 A G 0.1 0.2 0.1 7 2\n"
                                      "b 1 2 A G 0.1 0.3 0.1 NA yes\n");
  // The prob value 7 and the flip value yes would be rejected if read; with both options off, no
  // error shows they were never parsed.
  const Read r = readZ(file, false, false);
  EXPECT_EQ(r.stats.stats(0).beta, 0.2);
  EXPECT_TRUE(r.priork.logProbCausal().empty());
}

TEST(SumStatsParserTest, FlipNegatesBetaAndZ) {
  const TempDir dir;
  for (const bool priorSnps : {false, true}) {
    const std::string header = kHeader + (priorSnps ? " prob flip\n" : " flip\n");
    const std::string prob = priorSnps ? " 0.5" : "";
    const std::string file = writeZ(dir, "z_flip.z",
                                    header + "a 1 1 A G 0.1 0.2 0.1" + prob + " 1\n" + "b 1 2 A G 0.1 0.2 0.1" + prob +
                                        " 0\n" + "c 1 3 A G 0.1 0.2 0.1" + prob + " -0\n");
    const Read r = readZ(file, priorSnps, true);
    // flip 1 negates both beta and z; 0 and −0 leave them unchanged.
    EXPECT_EQ(r.stats.stats(0).beta, -0.2);
    EXPECT_EQ(r.stats.stats(0).z, -2.0);
    EXPECT_EQ(r.stats.stats(1).beta, 0.2);
    EXPECT_EQ(r.stats.stats(1).z, 2.0);
    EXPECT_EQ(r.stats.stats(2).beta, 0.2);
  }
}

TEST(SumStatsParserTest, PriorProbabilitiesIncludingBothEnds) {
  const TempDir dir;
  const std::string file = writeZ(dir, "z_prob.z",
                                  kHeader +
                                      " prob\n"
                                      "a 1 1 A G 0.1 0.2 0.1 0\n"
                                      "b 1 2 A G 0.1 0.2 0.1 1\n"
                                      "c 1 3 A G 0.1 0.2 0.1 0.25\n");
  Read r = readZ(file, true, false);
  const double inf = std::numeric_limits<double>::infinity();
  // Each prob p is stored as log p and log1p(−p), so p = 0 and p = 1 give −inf at opposite ends
  // without error.
  EXPECT_EQ(r.priork.logProbCausal(), (std::vector<double>{-inf, 0.0, std::log(0.25)}));
  EXPECT_EQ(r.priork.logProbNotCausal(), (std::vector<double>{0.0, -inf, std::log1p(-0.25)}));
  EXPECT_EQ(r.priork.state(), 0);  // the switch to per-SNP mode is the caller's
  r.priork.initPerSnp();
  // Sets built by insertion: GCC 12 at -O3 warns falsely on a two-element
  // initializer list of flat_set.
  Priork::SnpSet certain;
  certain.insert(1);
  // Configuration {b}: log 1 for b plus log(1 − 0) for a plus log(1 − 0.25) for c gives log 0.75.
  EXPECT_EQ(r.priork.getProbConfig(certain), std::log(0.75));
  certain.insert(0);
  // Adding a, whose prior probability is 0, adds −inf to the sum.
  EXPECT_EQ(r.priork.getProbConfig(certain), -inf);
}

TEST(SumStatsParserTest, SpinnerAndCount) {
  const TempDir dir;
  std::string text = kHeader + "\n";
  // Twelve lines with distinct rsids and positions 1–12.
  for (int i = 0; i < 12; ++i) text += "rs" + std::to_string(i) + " 1 " + std::to_string(i + 1) + " A G 0.1 0.2 0.1\n";
  const Read r = readZ(writeZ(dir, "z_twelve.z", text), false, false);
  EXPECT_EQ(r.count, 12u);
  EXPECT_EQ(r.stats.meta(0).rsid, "rs0");
  const std::string label = "- Reading summary statistics       : ";
  EXPECT_EQ(label.size(), 37u);
  // Each spinner frame starts with a carriage return and the 37-character label; twelve SNPs give
  // two frames, + and then −.
  EXPECT_EQ(r.progress, "\r" + label + "+\r" + label + "-");
}

TEST(SumStatsParserTest, NoLineEndAfterLastLineAndRepeatedRsidElsewhere) {
  const TempDir dir;
  const std::string file = writeZ(dir, "z_no_final_newline.z",
                                  kHeader +
                                      "\n"
                                      "rs1 1 100 A G 0.1 0.2 0.1\n"
                                      "rs1 1 101 A G 0.1 0.2 0.1");
  // The final line is counted even without a line break, and rs1 repeated at another position is
  // no duplicate.
  EXPECT_EQ(readZ(file, false, false).count, 2u);
}

// The shipped example's Z file, found beside the test directory.
std::string exampleFile(const std::string& name) {
  // Drops the last component of KESTREL_TEST_DATA_DIR and then goes up one more level, into
  // example.
  const std::string dataDir = KESTREL_TEST_DATA_DIR;
  return dataDir.substr(0, dataDir.rfind('/')) + "/../example/" + name;
}

TEST(SumStatsParserTest, ExampleRegionsLoad) {
  for (const std::string name : {"region1.z", "region2.z"}) {
    const Read r = readZ(exampleFile(name), false, false);
    EXPECT_EQ(r.count, 500u);
    EXPECT_EQ(r.stats.meta(0).rsid, "snp0351");
    EXPECT_EQ(r.stats.metaMap().size(), 500u);
  }
  // The beta is compared exactly, so it must be parsed to the same double as the literal.
  EXPECT_EQ(readZ(exampleFile("region1.z"), false, false).stats.stats(0).beta, 0.28508036);
}

struct ErrorCase {
  std::string name;
  std::string text;
  bool priorSnps;
  bool flipBeta;
  // Text expected on standard error before "Error :": one or two line breaks, depending on the
  // case.
  std::string prefix;
  std::string message;  // "<file>" stands for the file name
};

std::string substituteFile(std::string message, const std::string& file) {
  const std::string tag = "<file>";
  for (std::size_t at = message.find(tag); at != std::string::npos; at = message.find(tag)) {
    message.replace(at, tag.size(), file);
  }
  return message;
}

// One Z file per message of the reader: the file text, the options, and the
// whole of standard error.
TEST(SumStatsParserDeathTest, EveryMessage) {
  const TempDir dir;
  const std::string ok = "a 1 1 A G 0.1 0.2 0.1\n";
  const std::string nn = "\n\n";
  const std::vector<ErrorCase> cases = {
      {"z_empty.z", "", false, false, nn, "File '<file>' must contain at least 8 column(s)!"},
      {"z_short_header_prob.z", kHeader + "\n", true, false, nn, "File '<file>' must contain at least 9 column(s)!"},
      {"z_eleven_columns.z", kHeader + " prob flip x\n" + ok, true, true, nn,
       "File '<file>' must contain 10 column(s)!"},
      {"z_nine_columns.z", kHeader + " prob\n" + ok, true, true, nn, "File '<file>' must contain 10 column(s)!"},
      {"z_flip_named_prob.z", kHeader + " prob\n", false, true, "\n",
       "Expected 'flip' in line 1 column 9 of file '<file>'!"},
      {"z_wrong_header.z", "rsid chr position allele1 allele2 maf beta se\n", false, false, "\n",
       "Expected 'chromosome' in line 1 column 2 of file '<file>'!"},
      {"z_crlf_header.z", kHeader + "\r\n" + ok, false, false, "\n",
       "Expected 'se' in line 1 column 8 of file '<file>'!" + kCarriageReturnNote},
      {"z_crlf_header_prob.z", kHeader + " prob\r\n" + ok, true, false, "\n",
       "Expected 'prob' in line 1 column 9 of file '<file>'!" + kCarriageReturnNote},
      {"z_missing_column.z", kHeader + "\n" + ok + "b 1 2 A G 0.1 0.2\n", false, false, nn,
       "File '<file>' contains a missing value in line 3 column 8!"},
      {"z_empty_last_line.z", kHeader + "\n" + ok + "b 1 2 A G 0.1 0.2 0.1\n\n", false, false, nn,
       "File '<file>' contains a missing value in line 4 column 1!" + kEmptyLineNote},
      {"z_crlf_data.z", kHeader + "\n" + ok + "b 1 2 A G 0.1 0.2 0.1\r\n", false, false, nn,
       "Expected a positive floating point value in line 3 column 8 of file '<file>'!" + kCarriageReturnNote},
      {"z_crlf_prob.z", kHeader + " prob\n" + "a 1 1 A G 0.1 0.2 0.1 0.5\r\n", true, false, nn,
       "Expected a floating point value between 0.0 and 1.0 in line 2 column 9 of file '<file>'!" +
           kCarriageReturnNote},
      {"z_crlf_flip.z", kHeader + " flip\n" + "a 1 1 A G 0.1 0.2 0.1 1\r\n", false, true, nn,
       "Expected a zero or one integer value in line 2 column 9 of file '<file>'!" + kCarriageReturnNote},
      {"z_bad_position.z", kHeader + "\n" + "a 1 1.5 A G 0.1 0.2 0.1\n", false, false, nn,
       "Expected a positive integer value in line 2 column 3 of file '<file>'!"},
      {"z_position_too_large.z", kHeader + "\n" + "a 1 4294967296 A G 0.1 0.2 0.1\n", false, false, nn,
       "Expected a positive integer value in line 2 column 3 of file '<file> smaller than or "
       "equal to 4,294,967,295!"},
      {"z_missing_allele.z", kHeader + "\n" + "a 1 1 A\n", false, false, nn,
       "File '<file>' contains a missing value in line 2 column 5!"},
      {"z_duplicate.z", kHeader + "\n" + ok + "a 1 1 A G 0.2 0.3 0.1\n", false, false, nn,
       "File '<file>' contains a duplicated SNP with rsID 'a' in line 3!"},
      // The duplicate test comes before the maf column is read.
      {"z_duplicate_bad_maf.z", kHeader + "\n" + ok + "a 1 1 A G x\n", false, false, nn,
       "File '<file>' contains a duplicated SNP with rsID 'a' in line 3!"},
      {"z_maf_na.z", kHeader + "\n" + "a 1 1 A G NA 0.2 0.1\n", false, false, nn,
       "Missing floating point value in line 2 column 6 of file '<file>'!" + kNaNote},
      {"z_maf_zero.z", kHeader + "\n" + "a 1 1 A G 0 0.2 0.1\n", false, false, nn,
       "Expected a floating point value greater than 0.0 and smaller or equal than 0.5 in line 2 "
       "column 6 of file '<file>'!"},
      {"z_beta_na.z", kHeader + "\n" + "a 1 1 A G 0.1 NA 0.1\n", false, false, nn,
       "Missing floating point value in line 2 column 7 of file '<file>'!" + kNaNote},
      {"z_beta_text.z", kHeader + "\n" + "a 1 1 A G 0.1 0,2 0.1\n", false, false, nn,
       "Expected a floating point value in line 2 column 7 of file '<file>'!"},
      {"z_se_zero.z", kHeader + "\n" + "a 1 1 A G 0.1 0.2 0\n", false, false, nn,
       "Expected a positive floating point value in line 2 column 8 of file '<file>'!"},
      {"z_prob_missing.z", kHeader + " prob\n" + ok, true, false, nn,
       "File '<file>' contains a missing value in line 2 column 9!"},
      {"z_prob_above_one.z", kHeader + " prob\n" + "a 1 1 A G 0.1 0.2 0.1 1.5\n", true, false, nn,
       "Expected a floating point value between 0.0 and 1.0 in line 2 column 9 of file '<file>'!"},
      {"z_prob_negative.z", kHeader + " prob\n" + "a 1 1 A G 0.1 0.2 0.1 -0.1\n", true, false, nn,
       "Expected a floating point value between 0.0 and 1.0 in line 2 column 9 of file '<file>'!"},
      {"z_prob_na.z", kHeader + " prob\n" + "a 1 1 A G 0.1 0.2 0.1 NA\n", true, false, nn,
       "Expected a floating point value between 0.0 and 1.0 in line 2 column 9 of file '<file>'!"},
      {"z_prob_nan.z", kHeader + " prob\n" + "a 1 1 A G 0.1 0.2 0.1 nan\n", true, false, nn,
       "Expected a floating point value between 0.0 and 1.0 in line 2 column 9 of file '<file>'!"},
      {"z_flip_two.z", kHeader + " flip\n" + "a 1 1 A G 0.1 0.2 0.1 2\n", false, true, nn,
       "Expected a zero or one integer value in line 2 column 9 of file '<file>'!"},
      {"z_flip_missing_both.z", kHeader + " prob flip\n" + "a 1 1 A G 0.1 0.2 0.1 0.5\n", true, true, nn,
       "File '<file>' contains a missing value in line 2 column 10!"},
      {"z_flip_bad_both.z", kHeader + " prob flip\n" + "a 1 1 A G 0.1 0.2 0.1 0.5 yes\n", true, true, nn,
       "Expected a zero or one integer value in line 2 column 10 of file '<file>'!"},
      {"z_no_snps.z", kHeader + "\n", false, false, nn, "File '<file>' contains no SNPs!"},
      {"z_one_snp.z", kHeader + "\n" + ok, false, false, nn, "File '<file>' contains only 1 SNP!"},
  };
  for (const ErrorCase& c : cases) {
    // Each case gets its own file name in the shared directory, and the name is streamed on
    // failure to show which case broke.
    const std::string file = writeZ(dir, c.name, c.text);
    EXPECT_EXIT(readZ(file, c.priorSnps, c.flipBeta), testing::ExitedWithCode(kFatalExitStatus),
                fatalRegex(c.prefix, substituteFile(c.message, file)))
        << c.name;
  }
  // With no file name the reader fails before opening anything.
  EXPECT_EXIT(readZ("", false, false), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("No filename is specified!"));
  // An unopenable path reports the system error text in parentheses.
  EXPECT_EXIT(readZ("/nonexistent/region.z", false, false), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("File '/nonexistent/region.z' cannot be opened (No such file or directory)!"));
}

// Identity fields are written back into the result tables, one blank-
// separated field each, and rsids are joined by commas in configurations and
// --rsids: a field that is empty (a leading or double blank) or holds a
// control character or (rsid) a comma would give rows of another width than
// their header. Each Z file fails at its leftmost such field.
TEST(SumStatsParserDeathTest, IdentityFieldsTheTablesCannotCarry) {
  using namespace std::string_literals;
  // The three expected messages differ only in their subject, and only an rsid also forbids
  // commas.
  const std::string rsid = "Expected a non-empty rsid without blanks, commas or control characters";
  const std::string chromosome = "Expected a non-empty chromosome without blanks or control characters";
  const std::string allele = "Expected a non-empty allele without blanks or control characters";
  struct Case {
    std::string line;  // the second SNP line
    std::string message;
    unsigned column;
    // Empty unless the line holds a tab, which adds the tab note.
    std::string note = "";  // after the message
  };
  const std::vector<Case> cases = {
      {" b 1 2 A G 0.1 0.2 0.1", rsid, 1},
      {"b\tc 1 2 A G 0.1 0.2 0.1", rsid, 1, testsupport::kTabNote},
      {"b,c 1 2 A G 0.1 0.2 0.1", rsid, 1},
      {"rs\x7f 1 2 A G 0.1 0.2 0.1", rsid, 1},
      {"b\0 1 2 A G 0.1 0.2 0.1"s, rsid, 1},
      {"b  1 2 A G 0.1 0.2 0.1", chromosome, 2},
      {"b \r1 2 A G 0.1 0.2 0.1", chromosome, 2},
      {"b 1 2  A G 0.1 0.2 0.1", allele, 4},
      {"b 1 2 A  G 0.1 0.2 0.1", allele, 5},
      {"b 1 2 A\tT G 0.1 0.2 0.1", allele, 4, testsupport::kTabNote},
      {"b 1 2 A G\x1b 0.1 0.2 0.1", allele, 5},
  };
  for (const Case& c : cases) {
    // Names the failing line in any assertion message, since the loop body is shared by every
    // case.
    SCOPED_TRACE(c.line);
    // The death test's child writes its own copy in a directory of its own.
    const testsupport::TempDir dir;
    const std::string file = dir.file("z_identity.z");
    testsupport::writeFile(file, kHeader + "\n" + "a 1 1 A G 0.1 0.2 0.1\n" + c.line + "\n");
    // The pattern is anchored on both ends: two line breaks, "Error : ", the escaped message, any
    // path ending in /z_identity.z, the escaped note and two line breaks, so the varying directory
    // name still matches.
    EXPECT_EXIT(readZ(file, false, false), testing::ExitedWithCode(kFatalExitStatus),
                "^\n\nError : " + testsupport::escapeRegex(c.message + " in line 3 column " +
                                                      std::to_string(c.column) + " of file '") +
                    "[^']*/z_identity\\.z'!" + testsupport::escapeRegex(c.note) + "\n\n$");
  }
  // A comma is fine in a chromosome or an allele, and any other byte in an
  // rsid (they are written back as they are).
  const testsupport::TempDir dir;
  const std::string file = dir.file("z_identity_ok.z");
  testsupport::writeFile(file, kHeader + "\n" + "a 1 1 A G 0.1 0.2 0.1\n" + "b\xc3\xa9:2_x 6,p 2 A,C <DEL> 0.1 0.2 0.1\n");
  // The same checks on a line whose rsid holds non-ASCII bytes, a colon and an underscore, whose
  // chromosome and first allele hold commas, and whose second allele is <DEL>; this file must
  // load.
  const Read r = readZ(file, false, false);
  // The rsid bytes are stored exactly as read.
  EXPECT_EQ(r.stats.meta(1).rsid, "b\xc3\xa9:2_x");
  EXPECT_EQ(r.stats.meta(1).chromosome, "6,p");
  EXPECT_EQ(r.stats.meta(1).alleles[0], "A,C");
}

}  // namespace

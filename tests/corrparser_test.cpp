#include "corrparser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "corrdata.h"
#include "fatal.h"
#include "priork.h"
#include "sumstatsparser.h"
#include "support/bcorwriter.h"
#include "support/fatal_regex.h"

namespace {

using testsupport::BcorContent;
using testsupport::BcorSnp;
using testsupport::fatalRegex;
using testsupport::kCarriageReturnNote;
using testsupport::kDiagonalNote;
using testsupport::kDiagonalKindsNote;
using testsupport::kEmptyFieldNote;
using testsupport::kLdNaNote;
using testsupport::kRidgeNote;
using testsupport::kNaMaskNote;
using testsupport::kNanMaskNote;
using testsupport::kRowNamesNote;
using testsupport::kTabNote;
using testsupport::TempDir;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kZ = "region.z";
const std::string kMaster = "master.txt";

std::string writeText(const TempDir& dir, const std::string& name, const std::string& content) {
  const std::string path = dir.file(name);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  return path;
}

// A Z-file SNP map of n SNPs rs<i>, chromosome 1, position 100 + i, A/G.
SumStatsData region(std::uint32_t n) {
  SumStatsData store;
  for (std::uint32_t i = 0; i < n; ++i) {
    store.insertMeta(Meta{"rs" + std::to_string(i), "1", 100 + i, {"A", "G"}}, i);
  }
  return store;
}

BcorSnp bcorSnp(std::uint32_t i) { return BcorSnp{"rs" + std::to_string(i), "1", 100 + i, "A", "G", ""}; }

// Reads a text LD file of an n-SNP region; progress goes to `out`. With
// threads > 1 the rows are parsed on a team, blockBytes at a time (0: the
// parser's own block); *onTeam, where given, says whether the team read it
// to its end.
CorrData readText(const std::string& path, std::uint32_t n, std::ostream& out, unsigned threads = 1,
                  std::size_t blockBytes = 0, bool* onTeam = nullptr) {
  CorrParser parser(out);
  parser.setCounts(1000, n);
  parser.setFiles({path, "", kZ, kMaster});
  parser.setThreads(threads);
  if (blockBytes > 0) parser.setBlockBytes(blockBytes);
  CorrData data;
  parser.readCorr(&data);
  EXPECT_EQ(parser.state(), 3u);
  if (onTeam != nullptr) *onTeam = parser.readOnTeam();
  return data;
}

CorrData readText(const std::string& path, std::uint32_t n) {
  std::ostringstream out;
  return readText(path, n, out);
}

CorrData readBcor(const std::string& path, const SumStatsData& z, std::ostream& out, std::uint32_t nSamples = 1000,
                  bool force = false) {
  CorrParser parser(out);
  parser.setCounts(nSamples, static_cast<std::uint32_t>(z.metaMap().size()));
  parser.setFiles({"", path, kZ, kMaster});
  CorrData data;
  parser.readBCOR(force, z.metaMap(), &data);
  EXPECT_EQ(parser.state(), 3u);
  return data;
}

CorrData readBcor(const std::string& path, const SumStatsData& z) {
  std::ostringstream out;
  return readBcor(path, z, out);
}

bool sameCells(const std::vector<double>& a, const std::vector<double>& b, double tolerance) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (std::isnan(a[k]) != std::isnan(b[k])) return false;
    if (!std::isnan(a[k]) && std::abs(a[k] - b[k]) > tolerance) return false;
  }
  return true;
}

// ------------------------------------------------------------- text LD

TEST(CorrParserTextTest, FullSquareAndPaddedUpperTriangleGiveTheSamePairs) {
  const TempDir dir;
  const std::vector<double> expected{0.5, -0.2, 0.1};
  const std::string data = KESTREL_TEST_DATA_DIR;
  EXPECT_EQ(readText(data + "/ld_full_square.ld", 3).corr(), expected);
  EXPECT_EQ(readText(data + "/ld_upper_padded.ld", 3).corr(), expected);
  // The last line may be empty or hold a single field; a final line end
  // starts no further line.
  EXPECT_EQ(readText(writeText(dir, "last_empty.ld", "1 0.5 -0.2\nx 1 0.1\n\n"), 3).corr(), expected);
  EXPECT_EQ(readText(writeText(dir, "last_one.ld", "1 0.5 -0.2\nx 1 0.1\n1"), 3).corr(), expected);
  // Left of the diagonal nothing is looked at; bounds and nan are accepted.
  const CorrData edges = readText(writeText(dir, "edges.ld", "1 -1 1\n7 1 nan\n\n"), 3);
  EXPECT_EQ(edges.corr()[0], -1.0);
  EXPECT_EQ(edges.corr()[1], 1.0);
  EXPECT_TRUE(std::isnan(edges.corr()[2]));
  // strtod's other forms: a leading '+', hexadecimal, an exponent.
  EXPECT_EQ(readText(writeText(dir, "forms.ld", "1 +0.25 0x1p-2\n1 1 -25e-2\n1 1 1"), 3).corr(),
            (std::vector<double>{0.25, 0.25, -0.25}));
  EXPECT_EQ(readText(writeText(dir, "one.ld", "1\n"), 1).corr(), std::vector<double>{});
}

struct TextCase {
  const char* name;
  const char* content;
  std::string message;  // after "\n\nError : ", with LD standing for the file
};

TEST(CorrParserTextDeathTest, EveryViolationNamesRowAndFile) {
  const TempDir dir;
  const std::string width = "Different number of SNPs in file 'region.z' (3 SNPs) and file 'LD'. ";
  const std::vector<TextCase> cases = {
      {"row_two_short", "1 0.5 0.2\n0.5 1\n",
       width + "Expected 3 SNPs in row 2 in file 'LD' but encountered only 2 SNPs!"},
      {"row_one_long", "1 0.5 0.2 0.3\n", width + "Expected 3 SNPs in row 1 in file 'LD' but encountered only 4 SNPs!"},
      {"row_one_single", "1\n", width + "Expected 3 SNPs in row 1 in file 'LD' but encountered only 1 SNPs!"},
      {"fourth_line", "1 0.5 0.2\n1 1 0.1\n1 1 1\n\n",
       width + "Expected 3 SNPs in row 4 in file 'LD' but encountered only 4 SNPs! The line is empty."},
      {"two_lines", "1 0.5 0.2\n1 1 0.1\n",
       "Different number of SNPs in file 'region.z' (3 SNPs) and file 'LD' (2 SNPs)!"},
      {"empty_file", "", "Different number of SNPs in file 'region.z' (3 SNPs) and file 'LD' (0 SNPs)!"},
      {"above_one", "1 1.0000001 0\n1 1 0\n1 1 1\n",
       "Correlation 1.0000 between SNP 1 and SNP 2 in file 'LD' is not between -1.0 and 1.0! The value is written "
       "'1.0000001' in line 1 column 2, beyond 1 by round-off: round the matrix, or clip it to [-1, 1] (np.clip), "
       "before saving it."},
      {"below_minus_one", "1 0 0\n1 1 -1.5\n1 1 1\n",
       "Correlation -1.5000 between SNP 2 and SNP 3 in file 'LD' is not between -1.0 and 1.0!"},
      {"na_value", "1 0 NA\n", "Missing floating point value in line 1 column 3 of file 'LD'!" + kLdNaNote},
      {"crlf", "1 0.5 0.2\r\n1 1 0.1\r\n1 1 1\r\n",
       "Expected a floating point value in line 1 column 3 of file 'LD'!" + kCarriageReturnNote},
      {"crlf_second_row", "1 0.5 0.2\n1 1 0.1\r\n1 1 1\n",
       "Expected a floating point value in line 2 column 3 of file 'LD'!" + kCarriageReturnNote},
      {"comma", "1 0,5 0.2\n", "Expected a floating point value in line 1 column 2 of file 'LD'!"},
      {"double_blank", "1 0.5  0.2\n",
       "Expected a floating point value in line 1 column 3 of file 'LD'!" + kEmptyFieldNote},
      {"tab_field", "1 0.5 \t\n", "Expected a floating point value in line 1 column 3 of file 'LD'!" + kTabNote},
  };
  for (const TextCase& c : cases) {
    const std::string path = writeText(dir, std::string(c.name) + ".ld", c.content);
    std::string message = c.message;
    for (std::size_t at; (at = message.find("'LD'")) != std::string::npos;) {
      message.replace(at, 4, "'" + path + "'");
    }
    EXPECT_EXIT(readText(path, 3), testing::ExitedWithCode(kFatalExitStatus), fatalRegex("\n\n", message)) << c.name;
  }
}

TEST(CorrParserTextDeathTest, FileAndStateProblems) {
  const TempDir dir;
  EXPECT_EXIT(readText("", 3), testing::ExitedWithCode(kFatalExitStatus), fatalRegex("No filename is specified!"));
  EXPECT_EXIT(readText(dir.file("absent.ld"), 3), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("File '" + dir.file("absent.ld") + "' cannot be opened (No such file or directory)!"));
  EXPECT_EXIT(
      {
        CorrParser parser;
        CorrData data;
        parser.setCounts(1, 3);
        parser.readCorr(&data);
      },
      testing::ExitedWithCode(kFatalExitStatus),
      fatalRegex("\n\n", "LD file has not been set in SNP correlations parser!"));
  EXPECT_EXIT(CorrParser().setCounts(1, 92683), testing::ExitedWithCode(kFatalExitStatus), "supported per region!");
}

// Before lines 1, 1001 and 2001 of a 2,500-SNP matrix; the percentage is of
// the values parsed so far, rows r holding 2500 - r values.
TEST(CorrParserTextTest, ProgressLineEveryThousandRows) {
  const TempDir dir;
  const std::uint32_t n = 2500;
  std::string text;
  for (std::uint32_t r = 1; r <= n; ++r) {
    text += std::string(r, ' ');  // r empty fields up to the diagonal
    for (std::uint32_t c = r + 1; c <= n; ++c) text += c == r + 1 ? "0" : " 0";
    text += "\n";
  }
  std::ostringstream out;
  const CorrData data = readText(writeText(dir, "progress.ld", text), n, out);
  EXPECT_EQ(data.corr().size(), std::size_t{n} * (n - 1) / 2);
  const double pairs = n * (n - 1) / 2.0;
  const auto before = [&](double row) { return (2 * n - 1 - row) * row / 2; };  // sum of n - r
  std::ostringstream expected;
  expected << std::fixed << std::setprecision(3);
  for (const double row : {0.0, 1000.0, 2000.0}) {
    expected << "\r- Reading SNP correlations         : " << 100.0 * before(row) / pairs << "%";
  }
  EXPECT_EQ(out.str(), expected.str());
}

// A text matrix of n SNPs: left of the diagonal "x", the diagonal 1, right
// of it cells(r, c) (row and column from 0).
template <class Cells>
std::string textMatrix(std::uint32_t n, Cells cells) {
  std::string text;
  for (std::uint32_t r = 0; r < n; ++r) {
    for (std::uint32_t c = 0; c < n; ++c) {
      if (c > 0) text += ' ';
      text += c < r ? std::string("x") : c == r ? std::string("1") : cells(r, c);
    }
    text += '\n';
  }
  return text;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (std::isnan(a[k]) && std::isnan(b[k])) continue;
    if (std::memcmp(&a[k], &b[k], sizeof(double)) != 0) return false;
  }
  return true;
}

// A team reads every matrix as one thread does: the same cells, bit for
// bit, and the same progress lines, whatever the block (down to blocks
// shorter than a line), whether the last line ends in a line end or a
// blank, and when a form only the full conversion takes (a leading '+')
// sends the file back to one thread after some blocks.
TEST(CorrParserTextTeamTest, ATeamReadsTheMatrixOfOneThread) {
  const TempDir dir;
  const std::uint32_t n = 300;
  std::mt19937 gen(5);
  std::vector<std::string> values;
  for (int i = 0; i < 997; ++i) {
    const double v = std::ldexp(static_cast<double>(gen() % 2001) - 1000.0, -10);
    std::ostringstream text;
    text << std::setprecision(1 + static_cast<int>(gen() % 17)) << v;
    values.push_back(text.str());
  }
  values.insert(values.end(), {"0", "-0", "1", "-1", "nan", "-25e-2", "1e-300", "0.5000000000000000001"});
  const auto cell = [&](std::uint32_t r, std::uint32_t c) { return values[(7 * r + 13 * c) % values.size()]; };
  std::string plain = textMatrix(n, cell);
  const std::string blankEnd = plain.substr(0, plain.size() - 1) + " ";
  const std::string noEnd = plain.substr(0, plain.size() - 1);
  std::string lateFallback = plain;
  lateFallback.replace(lateFallback.rfind(" -"), 2, " +");  // a late value written "+..."
  if (lateFallback == plain) lateFallback.replace(lateFallback.rfind(" 0"), 2, " +0");
  // Progress lines need a thousand rows; every cell 0 but the last row's
  // diagonal, written "+1".
  const std::uint32_t big = 2100;
  std::string progressFile = textMatrix(big, [](std::uint32_t, std::uint32_t) { return std::string("0"); });
  progressFile.replace(progressFile.size() - 2, 1, "+1");
  const struct {
    const char* name;
    std::uint32_t snps;
    std::string text;
  } files[] = {{"plain", n, plain},
               {"blank_end", n, blankEnd},
               {"no_end", n, noEnd},
               {"late_fallback", n, lateFallback},
               {"progress", big, progressFile}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const std::string path = writeText(dir, std::string("team_") + file.name + ".ld", file.text);
    std::ostringstream oneProgress;
    const CorrData one = readText(path, file.snps, oneProgress);
    ASSERT_EQ(one.corr().size(), std::size_t{file.snps} * (file.snps - 1) / 2);
    for (const unsigned threads : {2u, 4u, 8u}) {
      for (const std::size_t block : {std::size_t{0}, std::size_t{100}, std::size_t{65536}}) {
        std::ostringstream progress;
        const CorrData team = readText(path, file.snps, progress, threads, block);
        EXPECT_TRUE(sameBits(team.corr(), one.corr())) << threads << " threads, block " << block;
        EXPECT_EQ(progress.str(), oneProgress.str()) << threads << " threads, block " << block;
      }
    }
  }
}

// The values do not tell which reader read a file, so nothing above shows
// that the team reads a clean one: a matrix the team gave up on would pass,
// read again by one thread. Plain decimals with 1 on the diagonal, from the
// smallest region the team reads on, are read by the team to the end, with
// or without a line end after the last line, in many blocks (a few lines
// each), in one block exactly the file's size (its end found by a read of
// nothing) and in the parser's own, larger one; and give one thread's cells.
TEST(CorrParserTextTeamTest, ACleanMatrixIsReadByTheTeamWithoutFallingBack) {
  const TempDir dir;
  for (const std::uint32_t n : {CorrParser::kTeamMinSnps, CorrParser::kTeamMinSnps + 45}) {
    const std::string ended = textMatrix(n, [](std::uint32_t r, std::uint32_t c) {
      std::ostringstream text;
      text << std::fixed << std::setprecision(3) << (static_cast<int>((r * 31 + c * 17) % 2001) - 1000) / 1000.0;
      return text.str();
    });
    const struct {
      const char* name;
      std::string text;
    } files[] = {{"line_end", ended}, {"no_line_end", ended.substr(0, ended.size() - 1)}};
    for (const auto& file : files) {
      SCOPED_TRACE(std::string(file.name) + ", " + std::to_string(n) + " SNPs");
      const std::string path = writeText(dir, "clean_" + std::to_string(n) + "_" + file.name + ".ld", file.text);
      std::ostringstream oneProgress;
      bool oneOnTeam = true;
      const CorrData one = readText(path, n, oneProgress, 1, 0, &oneOnTeam);
      EXPECT_FALSE(oneOnTeam);
      for (const unsigned threads : {2u, 3u, 8u}) {
        for (const std::size_t block : {std::size_t{4096}, file.text.size(), std::size_t{0}}) {
          std::ostringstream progress;
          bool onTeam = false;
          const CorrData team = readText(path, n, progress, threads, block, &onTeam);
          EXPECT_TRUE(onTeam) << threads << " threads, block " << block;
          EXPECT_TRUE(sameBits(team.corr(), one.corr())) << threads << " threads, block " << block;
        }
      }
    }
  }
}

// A fault anywhere in a matrix read on a team ends the run with the message
// one thread gives.
TEST(CorrParserTextTeamDeathTest, ATeamReportsFaultsAsOneThreadDoes) {
  const TempDir dir;
  const std::uint32_t n = 300;
  const std::string good = textMatrix(
      n, [](std::uint32_t r, std::uint32_t c) { return std::to_string(((r * 31 + c * 17) % 200) / 1000.0); });
  const auto lineStart = [&](std::uint32_t row) {
    std::size_t at = 0;
    for (std::uint32_t r = 0; r < row; ++r) at = good.find('\n', at) + 1;
    return at;
  };
  // Row 280's last field (SNP 300) replaced, or cut off with its blank.
  const std::size_t rowEnd = lineStart(280) - 1;  // the line end of row 280
  const std::size_t lastField = good.rfind(' ', rowEnd - 1) + 1;
  const auto withLastField = [&](const std::string& text) {
    return good.substr(0, lastField) + text + good.substr(rowEnd);
  };
  const std::string above = withLastField("1.5");
  const std::string word = withLastField("abc");
  const std::string shortRow = good.substr(0, lastField - 1) + good.substr(rowEnd);
  const std::string extraLine = good + "1\n";
  const std::string missingLine = good.substr(0, lineStart(n - 1));
  const std::string width = "Different number of SNPs in file 'region.z' (300 SNPs) and file 'LD'. ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {above, "Correlation 1.5000 between SNP 280 and SNP 300 in file 'LD' is not between -1.0 and 1.0!"},
      {word, "Expected a floating point value in line 280 column 300 of file 'LD'!"},
      {shortRow, width + "Expected 300 SNPs in row 280 in file 'LD' but encountered only 299 SNPs!"},
      {extraLine, width + "Expected 300 SNPs in row 301 in file 'LD' but encountered only 301 SNPs!"},
      {missingLine, "Different number of SNPs in file 'region.z' (300 SNPs) and file 'LD' (299 SNPs)!"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = writeText(dir, "team_fault_" + std::to_string(i++) + ".ld", c.first);
    std::string message = c.second;
    for (std::size_t at; (at = message.find("'LD'")) != std::string::npos;) message.replace(at, 4, "'" + path + "'");
    for (const std::size_t block : {std::size_t{0}, std::size_t{4096}}) {
      std::ostringstream out;
      EXPECT_EXIT(readText(path, n, out, 4, block), testing::ExitedWithCode(kFatalExitStatus),
                  fatalRegex("\n\n", message))
          << path << " block " << block;
    }
  }
}

// How a matrix was saved: which triangle holds its correlations, what masks
// the other, and the slips of a saved file. Only the upper triangle is read,
// so a lower triangle with zeros or nan above the diagonal would read as
// uncorrelated SNPs or as every correlation missing: it is refused, naming
// its first value in row order (nan and -0 hold none). Ragged triangles, an
// empty line after the last row and a value beyond 1 by round-off are
// refused with a note on their cause. The team refuses each as one thread
// does, and reads the others to the same cells.

// A symmetric matrix with no correlation 0 off the diagonal.
std::string wholeCell(std::uint32_t r, std::uint32_t c) {
  return r == c ? std::string("1") : std::to_string(0.001 * ((r + c) % 97 + 1));
}

// Left of the diagonal in the lower-triangle forms: row 2 (from 1) holds
// only nan, row 3 starts with -0, so that the first value is 0.25 in line 3
// column 2.
std::string lowerCell(std::uint32_t r, std::uint32_t c) {
  return r == 1 ? "nan" : r == 2 && c == 0 ? "-0" : r == 2 ? "0.25" : wholeCell(r, c);
}

// The lines of an n-SNP matrix, line r holding the cells (r, c) for c in
// [first(r), last(r)) (rows and columns from 0).
template <class Cells, class First, class Last>
std::string matrixLines(std::uint32_t n, Cells cells, First first, Last last) {
  std::string text;
  for (std::uint32_t r = 0; r < n; ++r) {
    for (std::uint32_t c = first(r); c < last(r); ++c) text += (c > first(r) ? " " : "") + cells(r, c);
    text += '\n';
  }
  return text;
}

// The n x n text matrix of cells(r, c).
template <class Cells>
std::string squareMatrix(std::uint32_t n, Cells cells) {
  return matrixLines(
      n, cells, [](std::uint32_t) { return 0u; }, [n](std::uint32_t) { return n; });
}

// The values right of the diagonal of a text matrix, read field by field
// with strtod: what the reader must store.
std::vector<double> upperCells(const std::string& text) {
  std::vector<double> cells;
  std::istringstream lines(text);
  std::string line;
  for (std::size_t r = 0; std::getline(lines, line); ++r) {
    std::istringstream fields(line);
    std::string field;
    for (std::size_t c = 0; fields >> field; ++c)
      if (c > r) cells.push_back(std::strtod(field.c_str(), nullptr));
  }
  return cells;
}

const std::string kBelowDiagonal =
    "Correlation '0.25' in line 3 column 2 of file 'LD' is below the diagonal, but every correlation above the "
    "diagonal is 0: only the upper triangle is read, so the file must hold the whole matrix or its upper triangle!";
const std::string kTriangleNote =
    " by one field each, so the file looks like a triangle: give the whole square matrix, or its upper triangle "
    "padded to full width.";

std::string widthMessage(std::uint32_t n, std::uint32_t row, std::uint32_t count) {
  const std::string snps = std::to_string(n);
  return "Different number of SNPs in file 'region.z' (" + snps + " SNPs) and file 'LD'. Expected " + snps +
         " SNPs in row " + std::to_string(row) + " in file 'LD' but encountered only " + std::to_string(count) +
         " SNPs!";
}

struct SavedForm {
  const char* name;
  std::string (*text)(std::uint32_t n);
  // The refusal after "\n\nError : ", LD standing for the file; "" when the
  // file is read, to the values right of its diagonal.
  std::string (*refusal)(std::uint32_t n);
};
void PrintTo(const SavedForm& form, std::ostream* out) { *out << form.name; }

std::string readThrough(std::uint32_t) { return ""; }

// A square matrix of `above` right of the diagonal and `below` left of it.
template <std::string (*Above)(std::uint32_t, std::uint32_t), std::string (*Below)(std::uint32_t, std::uint32_t)>
std::string square(std::uint32_t n) {
  return squareMatrix(n, [](std::uint32_t r, std::uint32_t c) {
    return r == c ? std::string("1") : c > r ? Above(r, c) : Below(r, c);
  });
}
std::string zeroCell(std::uint32_t, std::uint32_t) { return "0"; }
std::string nanCell(std::uint32_t, std::uint32_t) { return "nan"; }
std::string nanOrZero(std::uint32_t r, std::uint32_t c) { return (r + c) % 2 ? "nan" : "0"; }
std::string oneValueAbove(std::uint32_t r, std::uint32_t c) { return r == 3 && c == 4 ? "0.5" : "0"; }
std::string someMissing(std::uint32_t r, std::uint32_t c) { return (r + c) % 5 == 0 ? "nan" : wholeCell(r, c); }
std::string roundOff(std::uint32_t r, std::uint32_t c) {
  return r + c == 4 && r * c == 3 ? "1.0000000000000002" : wholeCell(r, c);  // the pair (1, 3)
}

const SavedForm kSavedForms[] = {
    {"lower_zero_above", square<zeroCell, lowerCell>, [](std::uint32_t) { return kBelowDiagonal; }},
    {"lower_nan_above", square<nanCell, lowerCell>, [](std::uint32_t) { return kBelowDiagonal + kNanMaskNote; }},
    {"lower_nan_and_zero_above", square<nanOrZero, lowerCell>,
     [](std::uint32_t) { return kBelowDiagonal + kNanMaskNote; }},
    {"identity", square<zeroCell, zeroCell>, readThrough},
    {"every_pair_nan", square<nanCell, nanCell>, readThrough},
    {"upper_zero_below", square<wholeCell, zeroCell>, readThrough},
    {"upper_nan_below", square<wholeCell, nanCell>, readThrough},
    {"zeros_above_but_one_value", square<oneValueAbove, wholeCell>, readThrough},
    {"whole_some_missing", square<someMissing, someMissing>, readThrough},
    {"ragged_lower",
     [](std::uint32_t n) {
       return matrixLines(
           n, wholeCell, [](std::uint32_t) { return 0u; }, [](std::uint32_t r) { return r + 1; });
     },
     [](std::uint32_t n) { return widthMessage(n, 1, 1) + " The lines lengthen" + kTriangleNote; }},
    {"ragged_upper",
     [](std::uint32_t n) {
       return matrixLines(
           n, wholeCell, [](std::uint32_t r) { return r; }, [n](std::uint32_t) { return n; });
     },
     [](std::uint32_t n) { return widthMessage(n, 2, n - 1) + " The lines shorten" + kTriangleNote; }},
    {"empty_line_after_last_row", [](std::uint32_t n) { return squareMatrix(n, wholeCell) + "\n"; },
     [](std::uint32_t n) { return widthMessage(n, n + 1, n + 1) + " The line is empty."; }},
    {"round_off_above_one", square<roundOff, roundOff>,
     [](std::uint32_t) {
       return std::string(
           "Correlation 1.0000 between SNP 2 and SNP 4 in file 'LD' is not between -1.0 and 1.0! The "
           "value is written '1.0000000000000002' in line 2 column 4, beyond 1 by round-off: round the "
           "matrix, or clip it to [-1, 1] (np.clip), before saving it.");
     }},
};

class CorrParserTextSavedFormTeamDeathTest
    : public testing::TestWithParam<std::tuple<SavedForm, std::uint32_t, unsigned>> {};

TEST_P(CorrParserTextSavedFormTeamDeathTest, ReadOrRefusedWithItsCause) {
  const auto& [form, n, threads] = GetParam();
  const TempDir dir;
  const std::string text = form.text(n);
  const std::string path = writeText(dir, "matrix.ld", text);
  std::ostringstream out;
  std::string refusal = form.refusal(n);
  if (refusal.empty()) {
    const std::vector<double> expected = upperCells(text);
    ASSERT_EQ(expected.size(), std::size_t{n} * (n - 1) / 2);
    EXPECT_TRUE(sameBits(readText(path, n, out, threads).corr(), expected));
    return;
  }
  for (std::size_t at; (at = refusal.find("'LD'")) != std::string::npos;) refusal.replace(at, 4, "'" + path + "'");
  EXPECT_EXIT(readText(path, n, out, threads), testing::ExitedWithCode(kFatalExitStatus), fatalRegex("\n\n", refusal));
}

// A form's test name: the form, the region's SNPs and the threads.
std::string formName(const testing::TestParamInfo<std::tuple<SavedForm, std::uint32_t, unsigned>>& row) {
  return std::string(std::get<0>(row.param).name) + "_" + std::to_string(std::get<1>(row.param)) + "snps_" +
         std::to_string(std::get<2>(row.param)) + "threads";
}

INSTANTIATE_TEST_SUITE_P(Forms, CorrParserTextSavedFormTeamDeathTest,
                         testing::Combine(testing::ValuesIn(kSavedForms),
                                          // A small region, and one the team reads.
                                          testing::Values(5u, CorrParser::kTeamMinSnps + 44), testing::Values(1u, 4u)),
                         formName);

// What the diagonal shows of how a matrix was made. Rows out of the columns'
// order (R[idx] in place of R[np.ix_(idx, idx)], or the lines reversed), a
// covariance matrix and a scaled one read as other correlations, and each
// has numbers other than 1 on its diagonal: a number there other than 1 (up
// to the round-off of single precision or three decimals), 0 (np.triu(R, 1))
// or nan is refused, naming its line. Three slips refused with their
// messages alone before get a note on their cause: R's NA mask above a lower
// triangle, two blanks together (an empty field), R's row names.

// The correlation of SNPs r and c (from 0): 1 on the diagonal, from 0.2 to
// 0.7 off it, falling with the distance; never 0.
double ldValue(std::uint32_t r, std::uint32_t c) {
  return r == c ? 1.0 : 0.2 + 0.5 * std::pow(0.95, std::abs(static_cast<double>(r) - static_cast<double>(c)));
}

std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// As numpy.savetxt(..., fmt='%f') writes a value.
std::string fixed6(double value) { return printed("%f", value); }

// The n x n matrix of value(r, c) with six decimals.
template <class Value>
std::string valueMatrix(std::uint32_t n, Value value) {
  return squareMatrix(n, [&](std::uint32_t r, std::uint32_t c) { return fixed6(value(r, c)); });
}

// The standard deviation of the genotypes of SNP r, sqrt(2pq), with p from
// 0.05 to 0.5.
double genotypeSd(std::uint32_t r) {
  const double p = 0.05 + 0.45 * ((r * 37) % 100) / 100.0;
  return std::sqrt(2.0 * p * (1.0 - p));
}

// Row r of the matrix whose rows alone are permuted: the first two in place,
// then each row one further on, the last line holding row 2.
std::uint32_t permutedRow(std::uint32_t n, std::uint32_t r) { return r < 2 ? r : r == n - 1 ? 2 : r + 1; }

std::string diagonalRefusal(std::uint32_t line, const std::string& found) {
  const std::string at = std::to_string(line);
  return "Expected 1 or 0 on the diagonal in line " + at + " column " + at + " of file 'LD', but found '" + found +
         "'!" + kDiagonalNote;
}

const SavedForm kDiagonalForms[] = {
    {"rows_reversed",
     [](std::uint32_t n) { return valueMatrix(n, [n](auto r, auto c) { return ldValue(n - 1 - r, c); }); },
     [](std::uint32_t n) { return diagonalRefusal(1, fixed6(ldValue(n - 1, 0))); }},
    {"rows_alone_permuted",
     [](std::uint32_t n) { return valueMatrix(n, [n](auto r, auto c) { return ldValue(permutedRow(n, r), c); }); },
     [](std::uint32_t) { return diagonalRefusal(3, fixed6(ldValue(3, 2))); }},
    {"covariance",
     [](std::uint32_t n) {
       return valueMatrix(n, [](auto r, auto c) { return genotypeSd(r) * genotypeSd(c) * ldValue(r, c); });
     },
     [](std::uint32_t) { return diagonalRefusal(1, fixed6(genotypeSd(0) * genotypeSd(0))); }},
    {"scaled", [](std::uint32_t n) { return valueMatrix(n, [](auto r, auto c) { return 0.5 * ldValue(r, c); }); },
     [](std::uint32_t) { return diagonalRefusal(1, "0.500000"); }},
    {"numpy_triu",  // np.savetxt(f, np.triu(R, 1))
     [](std::uint32_t n) {
       return squareMatrix(
           n, [](std::uint32_t r, std::uint32_t c) { return printed("%.18e", c > r ? ldValue(r, c) : 0.0); });
     },
     readThrough},
    {"upper_padded_with_text",
     [](std::uint32_t n) {
       return squareMatrix(n, [](std::uint32_t r, std::uint32_t c) { return c > r ? fixed6(ldValue(r, c)) : "NA"; });
     },
     readThrough},
    {"rounded_to_3_decimals",
     [](std::uint32_t n) {
       return squareMatrix(n, [](std::uint32_t r, std::uint32_t c) { return printed("%.3f", ldValue(r, c)); });
     },
     readThrough},
    {"single_precision",  // np.savetxt of a float32 matrix: 1 as 1, or the float next to it on either side
     [](std::uint32_t n) {
       return squareMatrix(n, [](std::uint32_t r, std::uint32_t c) {
         const float one = r % 3 == 0 ? std::nextafter(1.0f, 0.0f) : r % 3 == 1 ? 1.0f : std::nextafter(1.0f, 2.0f);
         return printed("%.18e", static_cast<double>(r == c ? one : static_cast<float>(ldValue(r, c))));
       });
     },
     readThrough},
    {"snp_without_genotypes",  // its row and column nan, the diagonal too
     [](std::uint32_t n) {
       return squareMatrix(n, [](std::uint32_t r, std::uint32_t c) {
         return r == 1 || c == 1 ? std::string("nan") : fixed6(ldValue(r, c));
       });
     },
     readThrough},
    {"r_na_mask",  // m[upper.tri(m)] <- NA
     [](std::uint32_t n) {
       return squareMatrix(n, [](std::uint32_t r, std::uint32_t c) { return c > r ? "NA" : fixed6(ldValue(r, c)); });
     },
     [](std::uint32_t) { return "Missing floating point value in line 1 column 2 of file 'LD'!" + kNaMaskNote; }},
    {"two_blanks",  // line 4: two blanks before field 5
     [](std::uint32_t n) {
       std::string text = valueMatrix(n, ldValue);
       std::size_t at = 0;
       for (int line = 1; line < 4; ++line) at = text.find('\n', at) + 1;
       for (int field = 1; field < 5; ++field) at = text.find(' ', at) + 1;
       return text.insert(at, " ");
     },
     [](std::uint32_t) {
       return "Expected a floating point value in line 4 column 5 of file 'LD'!" + kEmptyFieldNote;
     }},
    {"r_row_names",  // write.table(m, col.names = FALSE)
     [](std::uint32_t n) {
       std::string text;
       std::istringstream lines(valueMatrix(n, ldValue));
       int r = 0;
       for (std::string line; std::getline(lines, line);) text += "\"rs" + std::to_string(++r) + "\" " + line + "\n";
       return text;
     },
     [](std::uint32_t n) { return widthMessage(n, 1, n + 1) + kRowNamesNote; }},
};

// The diagonal of one kind across the file, and the two refusals with a
// remedy of their own. Rows swapped by the slip above, where their two SNPs'
// correlation rounds to 0 (np.savetxt(..., fmt='%.3f') writes -0.000), put 0
// on two lines' diagonals among 1s: each line alone looks like an upper
// triangle's, the file as a whole cannot be one.
const std::string kDiagonalKinds =
    "Expected the same number on the diagonal of every line of file 'LD' (1, or 0 in an upper triangle), but line ";

// ldValue but for the first and last SNPs, which do not correlate (r below
// 0.0005, saved as -0.000).
double ldFarEnds(std::uint32_t n, std::uint32_t r, std::uint32_t c) {
  return r != c && (r == 0 || c == 0) && (r == n - 1 || c == n - 1) ? -0.0003 : ldValue(r, c);
}

// As numpy.savetxt(..., fmt='%.3f') writes a value.
std::string fixed3(double value) { return printed("%.3f", value); }

const SavedForm kDiagonalKindForms[] = {
    {"first_and_last_rows_swapped_saved_as_minus_zero",
     [](std::uint32_t n) {
       return squareMatrix(n, [n](std::uint32_t r, std::uint32_t c) {
         const std::uint32_t row = r == 0 ? n - 1 : r == n - 1 ? 0 : r;
         return fixed3(ldFarEnds(n, row, c));
       });
     },
     [](std::uint32_t) { return kDiagonalKinds + "1 holds '-0.000' and line 2 holds '1.000'!" + kDiagonalKindsNote; }},
    {"numpy_triu_three_decimals",  // np.savetxt(f, np.triu(R, 1), fmt='%.3f'): 0.000 on and below the diagonal
     [](std::uint32_t n) {
       return squareMatrix(n, [](std::uint32_t r, std::uint32_t c) { return fixed3(c > r ? ldValue(r, c) : 0.0); });
     },
     readThrough},
    {"nan_on_one_diagonal",  // a SNP's diagonal alone nan, its correlations there
     [](std::uint32_t n) {
       return squareMatrix(n, [](std::uint32_t r, std::uint32_t c) {
         return r == 2 && c == 2 ? std::string("nan") : fixed6(ldValue(r, c));
       });
     },
     readThrough},
    {"diagonal_at_the_round_off_bounds",  // 0.998 and 1.002, both in
     [](std::uint32_t n) {
       return squareMatrix(n, [](std::uint32_t r, std::uint32_t c) {
         return r == c ? std::string(r % 2 ? "1.002" : "0.998") : fixed6(ldValue(r, c));
       });
     },
     readThrough},
    {"ridge",  // R + 0.01 I
     [](std::uint32_t n) {
       return valueMatrix(n, [](auto r, auto c) { return ldValue(r, c) + (r == c ? 0.01 : 0.0); });
     },
     [](std::uint32_t) {
       return "Expected 1 or 0 on the diagonal in line 1 column 1 of file 'LD', but found '1.010000'!" + kRidgeNote;
     }},
    {"r_na_row",  // cor() of a SNP without variation, write.table(...): its row and column NA
     [](std::uint32_t n) {
       return squareMatrix(n, [](std::uint32_t r, std::uint32_t c) {
         return r == 1 || c == 1 ? std::string("NA") : fixed6(ldValue(r, c));
       });
     },
     [](std::uint32_t) { return "Missing floating point value in line 1 column 2 of file 'LD'!" + kLdNaNote; }},
};

INSTANTIATE_TEST_SUITE_P(DiagonalKinds, CorrParserTextSavedFormTeamDeathTest,
                         testing::Combine(testing::ValuesIn(kDiagonalKindForms),
                                          testing::Values(5u, CorrParser::kTeamMinSnps + 44), testing::Values(1u, 4u)),
                         formName);

INSTANTIATE_TEST_SUITE_P(Diagonals, CorrParserTextSavedFormTeamDeathTest,
                         testing::Combine(testing::ValuesIn(kDiagonalForms),
                                          testing::Values(5u, CorrParser::kTeamMinSnps + 44), testing::Values(1u, 4u)),
                         formName);

// The team's chunks keep the first row of each diagonal kind in locals and
// merge them under a lock, across blocks too. Rows 2 and 3 swapped, their
// SNPs uncorrelated, put 0 on two diagonals near the top among 1s; with
// every line a block of its own (every field eight characters, a block of
// one line's bytes) no chunk sees both kinds, so only that merge finds them,
// whichever chunk merges last. With the whole file in one block, the first
// chunk sees both.
TEST(CorrParserTextTeamDeathTest, TheFirstRowOfEachDiagonalKindIsMergedAcrossChunksAndBlocks) {
  const TempDir dir;
  const std::uint32_t n = CorrParser::kTeamMinSnps + 44;
  const auto uncorrelated = [](std::uint32_t r, std::uint32_t c) { return r + c == 3 && r * c == 2; };
  const std::string text = valueMatrix(n, [&](std::uint32_t r, std::uint32_t c) {
    const std::uint32_t row = r == 1 ? 2 : r == 2 ? 1 : r;
    return uncorrelated(row, c) ? 0.0 : ldValue(row, c);
  });
  const std::size_t lineBytes = text.find('\n') + 1;
  ASSERT_EQ(text.size(), lineBytes * n);  // every line of one length
  const std::string path = writeText(dir, "rows_swapped_near_the_top.ld", text);
  std::string message = kDiagonalKinds + "1 holds '1.000000' and line 2 holds '0.000000'!" + kDiagonalKindsNote;
  message.replace(message.find("'LD'"), 4, "'" + path + "'");
  for (const std::size_t block : {lineBytes, std::size_t{0}}) {
    std::ostringstream out;
    EXPECT_EXIT(readText(path, n, out, 4, block), testing::ExitedWithCode(kFatalExitStatus),
                fatalRegex("\n\n", message))
        << "block " << block;
  }
}

// The diagonal of line 2 of a 3-SNP matrix: what is read as it was, and what
// is refused, after the line's values and width are checked. Line 2's
// diagonal is of the kind of lines 1 and 3 (1, or 0 in `zeros`), or nan, or
// text; 0.998 and 1.002 are 1 up to round-off.
TEST(CorrParserTextDeathTest, TheDiagonalIsOneUpToRoundOffZeroNanOrText) {
  const TempDir dir;
  const auto matrix = [](const std::string& line2) { return "1 0.5 0.2\n" + line2 + "\n0.2 0.1 1\n"; };
  const auto zeros = [](const std::string& line2) { return "0 0.5 0.2\n" + line2 + "\n0.2 0.1 0\n"; };
  int i = 0;
  for (const std::string diagonal : {"1", "1.0", "+1", "0x1p0", "1e0", "0.999", "1.001", "0.998", "1.002",
                                     "0.99999994", "1.00000012", "nan", "-nan", "NaN", "x", "NA", ""}) {
    const std::string path = writeText(dir, "read" + std::to_string(i++) + ".ld", matrix("0.5 " + diagonal + " 0.1"));
    EXPECT_EQ(readText(path, 3).corr(), (std::vector<double>{0.5, 0.2, 0.1})) << diagonal;
  }
  for (const std::string diagonal : {"0", "-0", "0.000e+00", "-0.000", "nan", "x", ""}) {
    const std::string path = writeText(dir, "read" + std::to_string(i++) + ".ld", zeros("0.5 " + diagonal + " 0.1"));
    EXPECT_EQ(readText(path, 3).corr(), (std::vector<double>{0.5, 0.2, 0.1})) << diagonal;
  }
  const auto kinds = [](const std::string& first, const std::string& second, std::uint32_t line) {
    return "Expected the same number on the diagonal of every line of file 'LD' (1, or 0 in an upper triangle), but "
           "line 1 holds '" +
           first + "' and line " + std::to_string(line) + " holds '" + second + "'!" + kDiagonalKindsNote;
  };
  const std::vector<std::pair<std::string, std::string>> refused = {
      {matrix("0.5 0.99 0.1"), diagonalRefusal(2, "0.99")},
      {matrix("0.5 0.99799 0.1"), diagonalRefusal(2, "0.99799")},
      {matrix("0.5 -1 0.1"), diagonalRefusal(2, "-1")},
      {matrix("0.5 inf 0.1"), diagonalRefusal(2, "inf")},
      {"1 0.5 0.2\n0.5 1 0.1\n0.2 0.1 0.3\n", diagonalRefusal(3, "0.3")},
      // Above 1 beyond round-off: a ridge, R + 0.01 I.
      {matrix("0.5 1.01 0.1"), "Expected 1 or 0 on the diagonal in line 2 column 2 of file 'LD', but found '1.01'!" +
                                   kRidgeNote},
      {matrix("0.5 1.00201 0.1"),
       "Expected 1 or 0 on the diagonal in line 2 column 2 of file 'LD', but found '1.00201'!" + kRidgeNote},
      // 0 among 1s, and 1 among 0s: both lines named, in file order.
      {matrix("0.5 0 0.1"), kinds("1", "0", 2)},
      {matrix("0.5 -0.000 0.1"), kinds("1", "-0.000", 2)},
      {zeros("0.5 1 0.1"), kinds("0", "1", 2)},
      {"0 0.5 0.2\n0.5 nan 0.1\n0.2 0.1 1\n", kinds("0", "1", 3)},
      // strtod skips the tab before the number; the tab note comes first.
      {matrix("0.5 \t0.45 0.1"),
       "Expected 1 or 0 on the diagonal in line 2 column 2 of file 'LD', but found '\t0.45'!" + kTabNote +
           kDiagonalNote},
      // A value right of the diagonal, and the width, are checked first.
      {matrix("0.5 0.99 1.5"), "Correlation 1.5000 between SNP 2 and SNP 3 in file 'LD' is not between -1.0 and 1.0!"},
      {matrix("0.5 0.99"),
       "Different number of SNPs in file 'region.z' (3 SNPs) and file 'LD'. Expected 3 SNPs in row "
       "2 in file 'LD' but encountered only 2 SNPs!"},
  };
  for (const auto& [content, expected] : refused) {
    const std::string path = writeText(dir, "refused" + std::to_string(i++) + ".ld", content);
    std::string message = expected;
    for (std::size_t at; (at = message.find("'LD'")) != std::string::npos;) message.replace(at, 4, "'" + path + "'");
    EXPECT_EXIT(readText(path, 3), testing::ExitedWithCode(kFatalExitStatus), fatalRegex("\n\n", message)) << content;
  }
}

// ------------------------------------------------------------------ BCOR

// A 6-SNP matrix with a missing value, read from text and from BCOR at each
// width: equal within the quantisation step of the width (2^-(8w-2)), plus
// the single-precision rounding of the decoded value (2^-24 relative near 1).
TEST(CorrParserBcorTest, SameMatrixAsTextWithinQuantisation) {
  const TempDir dir;
  const std::uint32_t n = 6;
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<std::vector<double>> r(n, std::vector<double>(n, 1.0));
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = i + 1; j < n; ++j) r[i][j] = r[j][i] = value(rng);
  }
  r[1][4] = r[4][1] = kNaN;
  std::ostringstream text;
  text.precision(17);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      text << (j ? " " : "");
      if (std::isnan(r[i][j])) {
        text << "nan";
      } else {
        text << r[i][j];
      }
    }
    text << "\n";
  }
  const SumStatsData z = region(n);
  const CorrData fromText = readText(writeText(dir, "six.ld", text.str()), n);
  for (unsigned width = 0; width < 3; ++width) {
    BcorContent content{1000, width, {}, testsupport::bcorElements(r, width)};
    for (std::uint32_t i = 0; i < n; ++i) content.snps.push_back(bcorSnp(i));
    const std::string path = dir.file("six_" + std::to_string(width) + ".bcor");
    testsupport::writeBytes(path, testsupport::bcorBytes(content));
    const double step = std::ldexp(1.0, -(8 * static_cast<int>(testsupport::bcorWidthBytes(width)) - 2));
    const double tolerance = step + std::ldexp(1.0, -23);
    EXPECT_TRUE(sameCells(readBcor(path, z).corr(), fromText.corr(), tolerance)) << width;
  }
}

std::string writeBcor(const TempDir& dir, const std::string& name, const BcorContent& content) {
  const std::string path = dir.file(name);
  testsupport::writeBytes(path, testsupport::bcorBytes(content));
  return path;
}

BcorContent inOrder(std::uint32_t n, unsigned width, std::vector<std::uint64_t> elements) {
  BcorContent content{1000, width, {}, std::move(elements)};
  for (std::uint32_t i = 0; i < n; ++i) content.snps.push_back(bcorSnp(i));
  return content;
}

// A row's pass (four values a step, then the rest one by one) against a
// count of each value on its own: rows of 0 to 11 values, so every value of
// a step and of the rest is the one that is missing, below 0, above 0 or
// outside [-1, 1] somewhere. -0 is no value below 0; nan is in range.
TEST(CorrParserSeenTest, RowPassAgreesWithEachValueCounted) {
  const double values[] = {kNaN, -0.0, 0.0, 0.25, -0.25, 1.0, -1.0, 1.5, -1.5, std::nextafter(1.0, 2.0)};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(values) - 1);
  std::uniform_int_distribution<std::size_t> common(0, 4);  // mostly nan, 0 and -0
  for (int round = 0; round < 4000; ++round) {
    std::vector<double> row(static_cast<std::size_t>(round % 12));
    for (double& v : row) v = values[round % 3 == 0 ? pick(rng) : common(rng) % 3];
    CorrParser::Seen expected;
    expected.missing = 5;  // what an earlier row left
    bool inRange = true;
    for (const double v : row) {
      expected.add(v);
      inRange = inRange && (std::isnan(v) || (v >= -1.0 && v <= 1.0));
    }
    CorrParser::Seen seen;
    seen.missing = 5;
    EXPECT_EQ(seen.addRow(row.data(), row.data() + row.size()), inRange) << round;
    EXPECT_EQ(seen.missing, expected.missing) << round;
    EXPECT_EQ(seen.negative, expected.negative) << round;
    EXPECT_EQ(seen.positive, expected.positive) << round;
  }
}

// What the readers saw of the values they stored (the missing ones, and
// the signs of the others), counted against the matrix: a text matrix on one
// thread and on a team, and its upper triangle as BCOR. Signs count right of
// the diagonal only, and -0 is no value below 0.
TEST(CorrParserSeenTeamTest, MissingValuesAndSignsAsStored) {
  const TempDir dir;
  struct Case {
    const char* name;
    double (*value)(std::uint32_t r, std::uint32_t c);
    std::uint64_t missing;  // of n = 300 SNPs
    bool negative;
    bool positive;
  };
  const std::uint32_t n = CorrParser::kTeamMinSnps + 44;
  const Case cases[] = {
      {"signed", [](std::uint32_t r, std::uint32_t c) { return (r + c) % 3 ? 0.1 : -0.2; }, 0, true, true},
      {"squared_below_the_diagonal_signed",
       [](std::uint32_t r, std::uint32_t c) { return c > r ? 0.04 : r == c ? 1.0 : -0.2; }, 0, false, true},
      {"zeros_and_minus_zeros", [](std::uint32_t r, std::uint32_t c) { return (r + c) % 2 ? -0.0 : 0.0; }, 0, false,
       false},
      {"row_nan",
       [](std::uint32_t r, std::uint32_t c) { return r == 7 || c == 7 ? kNaN : 0.3; }, n - 1, false, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::vector<double>> r(n, std::vector<double>(n, 1.0));
    std::string text;
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; j < n; ++j) {
        const double v = i == j ? 1.0 : test.value(i, j);
        if (j > i) r[i][j] = r[j][i] = v;
        text += (j > 0 ? " " : "") + (std::isnan(v) ? std::string("nan") : printed("%g", v));
      }
      text += "\n";
    }
    const std::string path = writeText(dir, std::string(test.name) + ".ld", text);
    for (const unsigned threads : {1u, 4u}) {
      std::ostringstream out;
      CorrParser parser(out);
      parser.setCounts(1000, n);
      parser.setFiles({path, "", kZ, kMaster});
      parser.setThreads(threads);
      CorrData data;
      parser.readCorr(&data);
      EXPECT_EQ(parser.seen().missing, test.missing) << threads;
      EXPECT_EQ(parser.seen().negative, test.negative) << threads;
      EXPECT_EQ(parser.seen().positive, test.positive) << threads;
    }
    const std::string bcor = dir.file(std::string(test.name) + ".bcor");
    testsupport::writeBytes(bcor, testsupport::bcorBytes(inOrder(n, 1, testsupport::bcorElements(r, 1))));
    std::ostringstream out;
    CorrParser parser(out);
    const SumStatsData z = region(n);
    parser.setCounts(1000, n);
    parser.setFiles({"", bcor, kZ, kMaster});
    CorrData data;
    parser.readBCOR(false, z.metaMap(), &data);
    EXPECT_EQ(parser.seen().missing, test.missing);
    EXPECT_EQ(parser.seen().negative, test.negative);
    EXPECT_EQ(parser.seen().positive, test.positive);
  }
}

TEST(CorrParserBcorTest, ElementDecodingAtEachWidth) {
  const TempDir dir;
  struct Case {
    unsigned width;
    std::uint64_t x;
    double r;
  };
  const std::vector<Case> cases = {
      {0, 0x4000, 0.0},
      {0, 0x8000, 1.0},
      {0, 0x0000, -1.0},
      {0, 0x2000, -0.5},
      {0, 0xD000, kNaN},
      {1, 1ull << 30, 0.0},
      {1, 1ull << 31, 1.0},
      {1, (1ull << 30) + 1, 0.0},  // rounds away in single precision
      {1, (1ull << 30) + 128, std::ldexp(1.0, -23)},
      {1, 0xD0000000, kNaN},
      {2, 1ull << 62, 0.0},
      {2, 1ull << 63, 1.0},
      {2, 0xD000000000000000, kNaN},
      {2, (1ull << 62) + (1ull << 37), 0.0},
      {2, (1ull << 62) + (1ull << 40), std::ldexp(1.0, -22)},
  };
  const SumStatsData z = region(2);
  for (const Case& c : cases) {
    const std::string path = writeBcor(dir, "element.bcor", inOrder(2, c.width, {c.x}));
    const double got = readBcor(path, z).corr().at(0);
    EXPECT_TRUE(std::isnan(c.r) ? std::isnan(got) : got == c.r) << c.width << " " << c.x << " " << got;
  }
  const std::string path = writeBcor(dir, "above_one.bcor", inOrder(2, 0, {0x8001}));
  EXPECT_EXIT(readBcor(path, z), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("\n\n", "Correlation 1.0001 between SNP 1 and SNP 2 in file '" + path +
                                     "' is not between -1.0 and 1.0!"));
}

// The Z file's SNPs in another order, with extra BCOR SNPs among them (one
// record longer than its fields) and a missing value between two of them:
// the same cells as the file in Z-file order.
TEST(CorrParserBcorTest, OrderAndExtraSnpsDoNotChangeTheCells) {
  const TempDir dir;
  const std::uint32_t n = 5;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  // BCOR order: extra 100, Z 3, Z 0, extra 101, Z 4, Z 2, Z 1.
  const std::vector<int> order{-1, 3, 0, -2, 4, 2, 1};
  const std::size_t m = order.size();
  std::vector<std::vector<double>> zr(n, std::vector<double>(n, 1.0));
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = i + 1; j < n; ++j) zr[i][j] = zr[j][i] = value(rng);
  }
  zr[1][3] = zr[3][1] = kNaN;
  std::vector<std::vector<double>> br(m, std::vector<double>(m, 1.0));
  for (std::size_t a = 0; a < m; ++a) {
    for (std::size_t b = a + 1; b < m; ++b) {
      const bool extra = order[a] < 0 || order[b] < 0;
      br[a][b] = br[b][a] = extra ? 3.0 : zr[static_cast<std::size_t>(order[a])][static_cast<std::size_t>(order[b])];
    }
  }
  for (unsigned width = 0; width < 3; ++width) {
    BcorContent shuffled{1000, width, {}, {}};
    for (const int k : order) {
      shuffled.snps.push_back(k < 0 ? BcorSnp{"extra" + std::to_string(-k), "2", 7, "C", "T", ""}
                                    : bcorSnp(static_cast<std::uint32_t>(k)));
    }
    shuffled.snps[2].trailing = "ignored bytes";
    shuffled.elements = testsupport::bcorElements(br, width);
    // An extra SNP's elements are never decoded: 3.0 encodes above the range.
    const SumStatsData z = region(n);
    const CorrData a = readBcor(writeBcor(dir, "shuffled.bcor", shuffled), z);
    const CorrData b =
        readBcor(writeBcor(dir, "ordered.bcor", inOrder(n, width, testsupport::bcorElements(zr, width))), z);
    EXPECT_TRUE(sameCells(a.corr(), b.corr(), 0.0)) << width;
    EXPECT_TRUE(std::isnan(a.getOneR(3, 1)));
    EXPECT_FALSE(std::isnan(a.getOneR(0, 1)));
  }
}

// The report of Z-file SNPs missing from the BCOR file (missing: their
// lines) or recorded in it more than once (duplicated).
std::string unmatchedReport(const std::string& bcor, std::size_t matched, std::uint32_t n, const std::string& missing,
                            const std::string& duplicated = "") {
  std::string report = "\n\nMatched " + std::to_string(matched) + " SNPs in file '" + bcor + "' with " +
                       std::to_string(n) + " SNPs in file 'region.z'!";
  if (!missing.empty())
    report += " The following SNPs in 'region.z' are missing from file '" + bcor + "':\n\n" + missing;
  if (!duplicated.empty())
    report += std::string(missing.empty() ? " " : "\n") +
              "The following SNPs in 'region.z' are recorded more than once in file '" + bcor + "':\n\n" + duplicated;
  return report + "\n";
}

TEST(CorrParserBcorDeathTest, MissingSnpReportEndsTheRun) {
  const TempDir dir;
  const SumStatsData z = region(4);
  // SNP 1 absent, SNP 2 present with its alleles swapped.
  BcorContent content = inOrder(4, 0, std::vector<std::uint64_t>(6, 0x4000));
  content.snps[1] = BcorSnp{"other", "1", 101, "A", "G", ""};
  std::swap(content.snps[2].allele1, content.snps[2].allele2);
  const std::string path = writeBcor(dir, "missing.bcor", content);
  const std::string report = unmatchedReport(path, 2, 4, "Line 1 rs1 1 101 A G\nLine 2 rs2 1 102 A G\n");
  // On the parser's stream (here standard error, to see the exact text).
  EXPECT_EXIT(readBcor(path, z, std::cerr), testing::ExitedWithCode(kFatalExitStatus),
              "^" + testsupport::escapeRegex(report) + "$");
  // On standard output by default, with nothing on standard error.
  EXPECT_EXIT(
      {
        CorrParser parser;
        parser.setCounts(1000, 4);
        parser.setFiles({"", path, kZ, kMaster});
        CorrData data;
        parser.readBCOR(false, z.metaMap(), &data);
      },
      testing::ExitedWithCode(kFatalExitStatus), "^$");
}

// A Z SNP recorded more than once is listed with its number of records,
// whether another SNP is missing (the count of matches then hides it) or
// not; so is one recorded three times.
TEST(CorrParserBcorDeathTest, DuplicateRecordsAreReported) {
  const TempDir dir;
  const SumStatsData z = region(3);
  struct Case {
    const char* name;
    std::vector<int> records;  // the Z SNP of each BCOR record
    std::size_t matched;
    std::string missing, duplicated;
  };
  const std::vector<Case> cases = {
      {"hiding", {0, 1, 1}, 3, "Line 2 rs2 1 102 A G\n", "Line 1 rs1 1 101 A G (recorded 2 times)\n"},
      {"extra", {0, 1, 2, 0}, 4, "", "Line 0 rs0 1 100 A G (recorded 2 times)\n"},
      {"three_and_two",
       {2, 0, 2, 1, 2, 0},
       6,
       "",
       "Line 0 rs0 1 100 A G (recorded 2 times)\nLine 2 rs2 1 102 A G (recorded 3 times)\n"},
  };
  for (const Case& c : cases) {
    BcorContent content{1000, 0, {}, {}};
    for (const int k : c.records) content.snps.push_back(bcorSnp(static_cast<std::uint32_t>(k)));
    const std::size_t m = c.records.size();
    content.elements.assign(m * (m - 1) / 2, 0x4000);
    const std::string path = writeBcor(dir, std::string(c.name) + ".bcor", content);
    EXPECT_EXIT(readBcor(path, z, std::cerr), testing::ExitedWithCode(kFatalExitStatus),
                "^" + testsupport::escapeRegex(unmatchedReport(path, c.matched, 3, c.missing, c.duplicated)) + "$")
        << c.name;
  }
}

TEST(CorrParserBcorDeathTest, HeaderChecks) {
  const TempDir dir;
  const SumStatsData z = region(3);
  BcorContent content = inOrder(3, 0, std::vector<std::uint64_t>(3, 0x4000));
  content.nSamples = 5000;
  const std::string path = writeBcor(dir, "samples.bcor", content);
  std::ostringstream out;
  EXPECT_EXIT(readBcor(path, z, out, 4000), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("\n\n", "Different number of samples in file '" + path +
                                     "' (5000 samples) and file 'master.txt' (4000 samples)!"));
  EXPECT_EQ(readBcor(path, z, out, 4000, true).corr(), std::vector<double>(3, 0.0));

  std::string bytes = testsupport::bcorBytes(inOrder(3, 0, std::vector<std::uint64_t>(3, 0x4000)));
  bytes[6] = '0';  // bcor1.0
  const std::string old = dir.file("old_magic.bcor");
  testsupport::writeBytes(old, bytes);
  EXPECT_EXIT(readBcor(old, z), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("File '" + old + "' is not a file from Marlowe!"));

  content = inOrder(3, 3, std::vector<std::uint64_t>{});
  const std::string wide = writeBcor(dir, "width3.bcor", content);
  EXPECT_EXIT(readBcor(wide, z), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Invalid compression setting in file '" + wide + "'!"));
  EXPECT_EXIT(readBcor(dir.file("absent.bcor"), z), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("File '" + dir.file("absent.bcor") + "' cannot be opened (No such file or directory)!"));
}

// Before rows 0, 1000 and 2000 of a 2,500-SNP block.
TEST(CorrParserBcorTest, ProgressLineEveryThousandRows) {
  const TempDir dir;
  const std::uint32_t n = 2500;
  const std::uint64_t pairs = std::uint64_t{n} * (n - 1) / 2;
  const std::string path = writeBcor(dir, "progress.bcor", inOrder(n, 0, std::vector<std::uint64_t>(pairs, 0x4000)));
  std::ostringstream out;
  const CorrData data = readBcor(path, region(n), out);
  EXPECT_EQ(data.corr(), std::vector<double>(pairs, 0.0));
  std::ostringstream expected;
  expected << std::fixed << std::setprecision(3);
  for (const double row : {0.0, 1000.0, 2000.0}) {
    const double before = (2 * n - 1 - row) * row / 2;
    expected << "\r- Reading SNP correlations         : " << 100.0 * before / double(pairs) << "%";
  }
  EXPECT_EQ(out.str(), expected.str());
}

// A 3-SNP width-0 file: header 32 bytes, records of 30 bytes at 32, 62 and
// 92, the block of three 2-byte cells at 122, 128 bytes in all.
std::string smallBcor() { return testsupport::bcorBytes(inOrder(3, 0, {0x4000, 0x5000, 0x6000})); }

TEST(CorrParserBcorTest, SmallFixtureLayout) {
  const TempDir dir;
  const std::string bytes = smallBcor();
  ASSERT_EQ(bytes.size(), 128u);
  const std::string path = dir.file("small.bcor");
  testsupport::writeBytes(path, bytes);
  EXPECT_EQ(readBcor(path, region(3)).corr(), (std::vector<double>{0.0, 0.25, 0.5}));
}

TEST(CorrParserBcorDeathTest, CorruptFilesEndWithOneMessageNamingTheFile) {
  const TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::string detail;  // after "is truncated or corrupt: "; empty: not a BCOR file
  };
  const std::string base = smallBcor();
  const auto cut = [&](std::size_t size) { return base.substr(0, size); };
  const auto edit = [&](std::size_t at, std::uint32_t value, unsigned bytes) {
    std::string changed = base;
    for (unsigned b = 0; b < bytes; ++b) changed[at + b] = static_cast<char>((value >> (8 * b)) & 0xFF);
    return changed;
  };
  std::vector<Case> cases = {
      {"cut_magic", cut(5), ""},
      {"bad_magic", "BCOR1.1" + base.substr(7), ""},
      {"cut_header", cut(20), "the header ends early"},
      {"cut_records", cut(40), "its 3 SNP records cannot fit in the 8 bytes after the header"},
      {"cut_last_record", cut(120), "SNP record 3 is 26 bytes long, beyond the end of the file"},
      {"cut_block", cut(124), "3 correlations of 2 bytes cannot fit in the 2 bytes after the SNP records"},
      {"short_block", cut(127), "3 correlations of 2 bytes cannot fit in the 5 bytes after the SNP records"},
      {"huge_count", edit(19, 0xFFFFFFFF, 4), "its 4294967295 SNP records cannot fit in the 96 bytes after the header"},
      {"length_below_fixed", edit(32, 19, 4), "SNP record 1 is 19 bytes long, shorter than its 20 fixed bytes"},
      {"length_beyond_file", edit(32, 0xFFFFFFF0, 4),
       "SNP record 1 is 4294967280 bytes long, beyond the end of the file"},
      {"length_below_fields", edit(32, 21, 4), "a text field of SNP record 1 runs past the end of its record"},
      {"rsid_past_record", edit(32 + 8, 0xFFFF, 2), "a text field of SNP record 1 runs past the end of its record"},
      {"chromosome_past_record", edit(62 + 17, 0xFFFF, 2),
       "a text field of SNP record 2 runs past the end of its record"},
      {"allele2_past_record", edit(92 + 25, 0x7FFFFFFF, 4),
       "a text field of SNP record 3 runs past the end of its record"},
      {"count_into_block", edit(19, 4, 4), "SNP record 4 is 1342193664 bytes long, beyond the end of the file"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(std::string(c.name) + ".bcor");
    testsupport::writeBytes(path, c.bytes);
    const std::string expected =
        c.detail.empty() ? fatalRegex("File '" + path + "' is not a file from Marlowe!")
                         : fatalRegex("\n\n", "File '" + path + "' is truncated or corrupt: " + c.detail + "!");
    EXPECT_EXIT(readBcor(path, region(3)), testing::ExitedWithCode(kFatalExitStatus), expected) << c.name;
  }
}

// Cut short inside every section (magic, header fields, record lengths and
// texts, the block): always one of the two messages, never a crash.
TEST(CorrParserBcorDeathTest, EveryTruncationFailsCleanly) {
  const TempDir dir;
  const std::string base = smallBcor();
  for (const std::size_t size :
       {0, 3, 6, 7, 8, 15, 19, 23, 24, 31, 32, 35, 36, 41, 61, 62, 63, 66, 91, 92, 96, 110, 121, 122, 123, 125}) {
    const std::string path = dir.file("cut.bcor");
    testsupport::writeBytes(path, base.substr(0, size));
    const std::string file = testsupport::escapeRegex(path);
    EXPECT_EXIT(readBcor(path, region(3)), testing::ExitedWithCode(kFatalExitStatus),
                "^(\n\nError : File '" + file + "' is truncated or corrupt: [^\n]*!|Error : File '" + file +
                    "' is not a file from Marlowe!)\n\n$")
        << size;
  }
}

std::string exampleFile(const std::string& name) {
  const std::string dataDir = KESTREL_TEST_DATA_DIR;
  return dataDir.substr(0, dataDir.rfind('/')) + "/../example/" + name;
}

// The shipped example: its LD file against a plain token-by-token reading
// of the same file, then a BCOR file of that matrix with the Z file's SNPs
// in reverse order, read at each width within the quantisation step (plus
// the single-precision rounding of the decoded value).
TEST(CorrParserExampleTest, ExampleMatrixFromTextAndBcor) {
  const TempDir dir;
  SumStatsData z;
  Priork priork;
  std::ostringstream spinner;
  SumStatsParser zParser;
  zParser.setZFile(exampleFile("region1.z"));
  const std::uint32_t n = zParser.readSumStats(false, false, &z, &priork, spinner);
  ASSERT_EQ(n, 500u);
  const CorrData text = readText(exampleFile("region.ld"), n);
  std::ifstream in(exampleFile("region.ld"));
  std::vector<std::vector<double>> dense;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    dense.emplace_back();
    for (std::string field; fields >> field;) dense.back().push_back(std::strtod(field.c_str(), nullptr));
  }
  ASSERT_EQ(dense.size(), n);
  std::size_t cell = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = i + 1; j < n; ++j) ASSERT_EQ(text.corr()[cell++], dense[i][j]);
  }
  std::vector<std::vector<double>> reversed(n, std::vector<double>(n));
  for (std::uint32_t a = 0; a < n; ++a) {
    for (std::uint32_t b = 0; b < n; ++b) reversed[a][b] = dense[n - 1 - a][n - 1 - b];
  }
  for (unsigned width = 0; width < 3; ++width) {
    BcorContent content{574, width, {}, testsupport::bcorElements(reversed, width)};
    for (std::uint32_t k = 0; k < n; ++k) {
      const Meta& meta = z.meta(n - 1 - k);
      content.snps.push_back({meta.rsid, meta.chromosome, meta.position, meta.allele(0), meta.allele(1), ""});
    }
    const std::string path = writeBcor(dir, "example.bcor", content);
    std::ostringstream out;
    const CorrData bcor = readBcor(path, z, out, 574);
    const double step = std::ldexp(1.0, -(8 * static_cast<int>(testsupport::bcorWidthBytes(width)) - 2));
    EXPECT_TRUE(sameCells(bcor.corr(), text.corr(), step + std::ldexp(1.0, -23))) << width;
  }
}

}  // namespace

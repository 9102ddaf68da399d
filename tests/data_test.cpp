#include "data.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <gtest/gtest.h>

#include "configparser.h"
#include "datasetwork.h"
#include "fatal.h"
#include "log.h"
#include "masterfile.h"
#include "support/fatal_regex.h"
#include "support/test_support.h"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

// A region written to a temp dir: SNP i gets beta z_i and se 1, maf 0.3,
// and the LD file holds the given matrix (row-major, "nan" allowed).
struct Region {
  TempDir dir;
  Regionfiles files;

  Region(const std::vector<double>& z, const std::vector<std::string>& ld, unsigned n) {
    std::ostringstream zText;
    zText << "rsid chromosome position allele1 allele2 maf beta se\n";
    zText.precision(17);
    for (std::size_t i = 0; i < z.size(); ++i) zText << "rs" << i << " 1 " << 100 + i << " A G 0.3 " << z[i] << " 1\n";
    std::string ldText;
    for (const auto& row : ld) ldText += row + "\n";
    writeFile(dir.path() / "r.z", zText.str());
    writeFile(dir.path() / "r.ld", ldText);
    files = Regionfiles(DatasetFiles{{"z", (dir.path() / "r.z").string()},
                                     {"ld", (dir.path() / "r.ld").string()},
                                     {"n_samples", std::to_string(n)}});
  }
};

// The identity as LD rows.
std::vector<std::string> identity(std::size_t m) {
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < m; ++i) {
    std::string row;
    for (std::size_t j = 0; j < m; ++j) row += std::string(j ? " " : "") + (i == j ? "1" : "0");
    rows.push_back(row);
  }
  return rows;
}

FlagMap flagsOf(const std::vector<std::string>& keys) {
  FlagMap flags;
  std::uint32_t position = 0;
  for (const auto& key : keys) flags.insert(key, {position++, ""});
  return flags;
}

// Runs the start-up pipeline with standard output captured.
std::string initQuietly(Data* data) {
  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  Log log;
  data->init(log);
  std::cout.rdbuf(old);
  return captured.str();
}

// Expected grid: four variances evenly spaced on the log scale from 0.0025 to v.
void expectGrid(const std::vector<double>& grid, double v) {
  ASSERT_EQ(grid.size(), 4u);
  // Tolerance: the grid is built as v·b^j with b a cube root, a few ulps.
  EXPECT_NEAR(grid.front(), 0.0025, 1e-15);
  EXPECT_NEAR(grid.back(), v, 1e-15);
  EXPECT_NEAR(grid[1] / grid[0], grid[2] / grid[1], 1e-12);
  EXPECT_NEAR(grid[2] / grid[1], grid[3] / grid[2], 1e-12);
}

// Options for regions of a few SNPs (the default K of 5 needs five SNPs).
Flag::Values fewCausal() {
  Flag::Values values;
  values.nCausalSnps = 2;
  return values;
}

double maxVarFor(double s2) {
  const double sd = std::sqrt(1.0 - s2) / 1.959964;
  return sd * sd;
}

TEST(DataTest, SmallEffectsKeepZAndDefaultGrid) {
  const unsigned n = 1000;  // z² ≤ 0.0101·n = 10.1 for every SNP
  Region region({3.0, -2.0, 1.0}, identity(3), n);
  Data data(flagsOf({"sss"}), fewCausal(), region.files);
  const std::string out = initQuietly(&data);
  EXPECT_TRUE(data.smallEffects());
  EXPECT_EQ(data.sumStatsData().stats(0).z, 3.0);
  EXPECT_EQ(data.priorVar(), std::vector<double>{0.0025});
  EXPECT_EQ(out.find("Estimating residual variance"), std::string::npos);
  EXPECT_EQ(out.find("Updated prior SD"), std::string::npos);
  EXPECT_EQ(data.usedSnps().size(), 3u);
}

TEST(DataTest, SingleTagResidualVarianceHasClosedForm) {
  const unsigned n = 1000;
  const double z = 10.0;
  Region region({z, 0.5, -0.5}, identity(3), n);
  Data data(flagsOf({"sss"}), fewCausal(), region.files);
  const std::string out = initQuietly(&data);
  EXPECT_FALSE(data.smallEffects());
  // Rescaled z: z·sqrt(1/(z²/n + 1)) for every used SNP, weak ones included.
  EXPECT_DOUBLE_EQ(data.sumStatsData().stats(0).z, z * std::sqrt(1.0 / (z * z / n + 1.0)));
  EXPECT_DOUBLE_EQ(data.sumStatsData().stats(1).z, 0.5 * std::sqrt(1.0 / (0.25 / n + 1.0)));
  // One tag: s2 = 1 - z'²/n = n/(n + z²) (closed form).
  expectGrid(data.priorVar(), maxVarFor(n / (n + z * z)));
  // The first threshold succeeds: no spinner markers.
  EXPECT_EQ(out.find("Estimating residual variance"), std::string::npos);
  EXPECT_NE(out.find("\r- Updated prior SD of effect sizes : 0.05 "), std::string::npos);
}

TEST(DataTest, NonPositiveResidualVarianceAtEveryThresholdUsesTheLast) {
  // Three independent SNPs with z² = n: each rescaled z'² = n/2, so
  // s2 = 1 - 3/2 at every threshold.
  const unsigned n = 400;
  Region region({20.0, -20.0, 20.0}, identity(3), n);
  Data data(flagsOf({"sss"}), fewCausal(), region.files);
  const std::string out = initQuietly(&data);
  expectGrid(data.priorVar(), maxVarFor(-0.5));
  EXPECT_NE(out.find("\r- Estimating residual variance     : +"), std::string::npos);
  EXPECT_NE(out.find("\r- Estimating residual variance     : -"), std::string::npos);
}

TEST(DataTest, NaNResidualVarianceFallsBackToTheTopSnp) {
  // Two strong SNPs with a missing correlation: every trial gives NaN.
  const unsigned n = 1000;
  Region region({8.0, 12.0}, {"1 nan", "nan 1"}, n);
  Data data(flagsOf({"sss"}), fewCausal(), region.files);
  initQuietly(&data);
  // Fall-back: the per-SNP value of the largest |beta/se| as read.
  expectGrid(data.priorVar(), maxVarFor(1.0 / (144.0 / n + 1.0)));
  // The notes say so, with the missing pair and the two SNPs it leaves alone.
  EXPECT_EQ(data.corrNotes(),
            (std::vector<std::string>{
                "- Missing SNP correlations         : 1 pair of SNPs (a configuration holding both SNPs of a "
                "missing pair is not considered)",
                "- SNPs without any correlation     : rs0, rs1 (every correlation missing: each can only be causal "
                "alone)",
                "- Residual variance                : of the top SNP rs1 alone, as no joint estimate is a number (a "
                "missing correlation among the SNPs used)"}));
}

// A missing pair of a strong SNP and a weak one, which the residual variance
// does not use: the joint estimate stands, and the note gives the count
// alone.
TEST(DataTest, MissingPairOutsideTheResidualVarianceKeepsTheJointEstimate) {
  const unsigned n = 1000;
  Region region({12.0, 8.0, 1.0}, {"1 0.9 nan", "0.9 1 0.1", "nan 0.1 1"}, n);
  Data data(flagsOf({"sss"}), fewCausal(), region.files);
  initQuietly(&data);
  EXPECT_EQ(data.corrNotes(),
            (std::vector<std::string>{"- Missing SNP correlations         : 1 pair of SNPs (a configuration holding "
                                      "both SNPs of a missing pair is not considered)"}));
}

TEST(DataTest, GivenPriorStdKeepsTheGridButRescales) {
  const unsigned n = 1000;
  Region region({10.0, 0.5}, identity(2), n);
  Flag::Values values = fewCausal();
  values.priorVar = {0.01, 0.04};
  Data data(flagsOf({"sss", "prior-std"}), values, region.files);
  const std::string out = initQuietly(&data);
  EXPECT_FALSE(data.smallEffects());
  EXPECT_EQ(data.priorVar(), (std::vector<double>{0.01, 0.04}));
  EXPECT_EQ(out.find("Updated prior SD"), std::string::npos);
}

TEST(DataTest, GridBoundsAndTheNaNBound) {
  // s2 > 1 makes the bound NaN: the grid is the one default value.
  Data data(flagsOf({"sss"}), Flag::Values(), Regionfiles());
  data.updatePriorVar(std::nan(""));
  EXPECT_EQ(data.priorVar(), std::vector<double>{0.0025});
  data.updatePriorVar(0.0025);
  EXPECT_EQ(data.priorVar(), std::vector<double>{0.0025});
  data.updatePriorVar(0.25);
  expectGrid(data.priorVar(), 0.25);
}

TEST(DataTest, PvalueThresholdMatchesTheNormalQuantile) {
  // 2·Q⁻¹(1/2, p) is the squared two-sided normal quantile (independent form).
  for (const double p : {0.05, 1e-3, 5e-8}) {
    const double q = boost::math::quantile(boost::math::normal(), 1.0 - p / 2.0);
    EXPECT_NEAR(2.0 * boost::math::gamma_q_inv(0.5, p), q * q, 1e-9 * q * q) << p;
  }
  const unsigned n = 1000;
  // z² = 3.84 is below t(0.05) = 3.8414588..., z² = 3.85 above it.
  Region region({1.9595917942265424, 1.962141687034858, 0.1}, identity(3), n);
  Flag::Values values = fewCausal();
  values.pvalueSnps = 0.05;
  Data data(flagsOf({"sss", "pvalue-snps"}), values, region.files);
  initQuietly(&data);
  EXPECT_EQ(data.usedSnps(), (Data::SnpSet{1}));
  EXPECT_EQ(data.nUsedSnps(), 1u);
}

TEST(DataTest, SummaryOfATenSnpRegionWithTheBinomialPrior) {
  std::vector<double> z(10, 0.5);
  Region region(z, identity(10), 1000);
  Flag::Values values;
  values.nCausalSnps = 2;
  Data data(flagsOf({"sss"}), values, region.files);
  initQuietly(&data);
  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  Log log;
  data.printSummaryData(log);
  std::cout.rdbuf(old);
  EXPECT_EQ(captured.str(),
            "\n- Number of GWAS samples           : 1000\n"
            "- Number of SNPs                   : 10\n"
            "- Prior-Pr(# of causal SNPs is k)  : \n  (0 -> 0)\n   1 -> 0.667\n   2 -> 0.333\n");
}

}  // namespace

// ---------------------------------------------------------------------------
// SNPs whose statistics cannot be analysed are left out: a region holding
// them must give exactly the results of the same region without their rows.

namespace leftout {

// A kept SNP: rsid and z (beta = z / 10, se = 0.1).
struct Kept {
  std::string rsid;
  double z;
};

// Writes a Z file, an LD file and a master file. Rows named in `bad` (by
// Z-file row) hold the given beta and se texts and correlate 0.5 with every
// other SNP; the kept SNPs fill the other rows in order, with AR(1) LD 0.6
// among themselves.
struct Files {
  TempDir dir;
  std::vector<std::string> badRsids;

  Files(const std::vector<Kept>& kept, const std::vector<std::size_t>& bad, const std::string& beta,
        const std::string& se, unsigned n) {
    const std::size_t m = kept.size() + bad.size();
    std::vector<int> keptOrder(m, -1);  // row -> position among the kept SNPs
    std::ostringstream z;
    z.precision(17);
    z << "rsid chromosome position allele1 allele2 maf beta se\n";
    for (std::size_t row = 0, k = 0; row < m; ++row) {
      if (std::find(bad.begin(), bad.end(), row) != bad.end()) {
        badRsids.push_back("bad" + std::to_string(row));
        z << badRsids.back() << " 1 " << 500 + row << " A G 0.3 " << beta << " " << se << "\n";
      } else {
        keptOrder[row] = static_cast<int>(k);
        z << kept[k].rsid << " 1 " << 1000 + k << " C T 0.2 " << kept[k].z / 10.0 << " 0.1\n";
        ++k;
      }
    }
    std::ostringstream ld;
    ld.precision(17);
    for (std::size_t a = 0; a < m; ++a) {
      for (std::size_t b = 0; b < m; ++b) {
        double r = 0.5;
        if (a == b) r = 1.0;
        else if (keptOrder[a] >= 0 && keptOrder[b] >= 0) r = std::pow(0.6, std::abs(keptOrder[a] - keptOrder[b]));
        ld << (b ? " " : "") << r;
      }
      ld << "\n";
    }
    writeFile(dir.path() / "r.z", z.str());
    writeFile(dir.path() / "r.ld", ld.str());
    writeFile(dir.path() / "data", "z;ld;snp;config;cred;n_samples\n" + file("r.z") + ";" + file("r.ld") + ";" +
                                       file("r.snp") + ";" + file("r.config") + ";" + file("r.cred") + ";" +
                                       std::to_string(n) + "\n");
  }
  std::string file(const std::string& name) const { return (dir.path() / name).string(); }
};

FlagMap flagsFor(const Files& files, const std::string& subprogram) {
  FlagMap flags;
  flags.insert(subprogram, {1, ""});
  flags.insert("in-files", {2, files.file("data")});
  if (subprogram == "config") flags.insert("rsids", {3, "given"});
  return flags;
}

// --cond on the region; returns its standard output.
std::string runCond(const Files& files) {
  const FlagMap flags = flagsFor(files, "cond");
  Flag::Values values;
  Masterfile masterfile;
  masterfile.init(flags, values);
  masterfile.parse();
  Log log;
  testing::internal::CaptureStdout();
  runCondDataset(flags, values, masterfile, 0, log, 3);
  return testing::internal::GetCapturedStdout();
}

// --config of the given rsids; returns what run printed.
std::string runConfig(const Files& files, const std::vector<std::string>& rsids) {
  const FlagMap flags = flagsFor(files, "config");
  Flag::Values values;
  values.rsids.insert(rsids.begin(), rsids.end());
  Masterfile masterfile;
  masterfile.init(flags, values);
  masterfile.parse();
  ConfigParser parser(flags, values, masterfile, 7u);
  Log log;
  testing::internal::CaptureStdout();
  parser.readData(0, log);
  testing::internal::GetCapturedStdout();
  std::ostringstream out;
  out << std::fixed << std::setprecision(3);
  parser.run(out, log);
  return out.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines of a table without the rows of the given rsids (in column
// `rsidColumn`), each row from column `from` on; the dropped rows are
// returned in `dropped`.
std::vector<std::string> withoutRows(const std::string& text, const std::vector<std::string>& rsids,
                                     std::size_t rsidColumn, std::size_t from, std::vector<std::string>* dropped) {
  std::vector<std::string> kept;
  for (const std::string& line : lines(text)) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, ' ');) fields.push_back(f);
    std::string tail;
    for (std::size_t c = from; c < fields.size(); ++c) tail += fields[c] + " ";
    const bool bad = fields.size() > rsidColumn &&
                     std::find(rsids.begin(), rsids.end(), fields[rsidColumn]) != rsids.end();
    (bad ? *dropped : kept).push_back(tail);
  }
  return kept;
}

}  // namespace leftout

struct LeftOutCase {
  const char* name;
  std::string beta, se;
  std::string reason;  // the summary line's reason text
};

TEST(LeftOutSnps, ResultsEqualThoseOfTheRegionWithoutTheirRows) {
  using leftout::Files;
  // Large effects at n = 2000 (z^2/n above 0.0101): the residual variance,
  // the prior grid and the large-effect form are all in play.
  const std::vector<leftout::Kept> kept = {{"rsA", 1.0}, {"rsB", 7.5}, {"rsC", -2.0}, {"rsD", 0.5},
                                           {"rsE", 6.0}, {"rsF", 1.2}, {"rsG", -0.8}, {"rsH", 4.0}};
  const unsigned n = 2000;
  const Files clean(kept, {}, "", "", n);
  const std::string cleanOut = leftout::runCond(clean);
  const std::string cleanConfig = leftout::runConfig(clean, {"rsB", "rsE"});
  const std::vector<LeftOutCase> cases = {
      {"nan beta", "nan", "0.1", "3 z not finite"},
      {"inf beta", "inf", "0.1", "3 z not finite"},
      {"-inf beta", "-inf", "0.1", "3 z not finite"},
      {"inf se", "0.5", "inf", "3 se not a finite number above 0"},
      {"tiny se", "1.8", "1e-300", "3 z^2 overflows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Row 0 would be the strongest SNP by |beta/se| in every case but nan.
    const Files damaged(kept, {0, 4, 10}, c.beta, c.se, n);
    const std::string out = leftout::runCond(damaged);
    EXPECT_NE(out.find("- Number of SNPs left out          : 3 (" + c.reason + ")\n"), std::string::npos) << out;
    // The stepwise table names SNPs by rsid: identical.
    EXPECT_EQ(testsupport::readFile(damaged.file("r.config")), testsupport::readFile(clean.file("r.config")));
    // Conditional z-scores: identical rows; the left-out SNPs' rows are nan.
    std::vector<std::string> dropped, none;
    EXPECT_EQ(leftout::withoutRows(testsupport::readFile(damaged.file("r.snp")), damaged.badRsids, 0, 0, &dropped),
              leftout::withoutRows(testsupport::readFile(clean.file("r.snp")), {}, 0, 0, &none));
    ASSERT_EQ(dropped.size(), 3u);
    for (const std::string& row : dropped) EXPECT_EQ(row.find_first_not_of("na ", row.find(' ')), std::string::npos) << row;
    // Bayes factors of the credible sets: the same per rsid (the index
    // column is the Z-file row and differs); none for the left-out SNPs.
    dropped.clear();
    EXPECT_EQ(leftout::withoutRows(testsupport::readFile(damaged.file("r.bf")), damaged.badRsids, 1, 1, &dropped),
              leftout::withoutRows(testsupport::readFile(clean.file("r.bf")), {}, 1, 1, &none));
    ASSERT_EQ(dropped.size(), 3u);
    for (const std::string& row : dropped) EXPECT_EQ(row.find_first_not_of("na ", row.find(' ')), std::string::npos) << row;
    // --config of two kept SNPs.
    EXPECT_EQ(leftout::runConfig(damaged, {"rsB", "rsE"}), cleanConfig);
  }
  EXPECT_NE(cleanOut.find("- Number of SNPs                   : 8\n"), std::string::npos);
  EXPECT_EQ(cleanOut.find("left out"), std::string::npos);
}

TEST(LeftOutSnpsDeathTest, ConfigNamingALeftOutSnpAndNothingLeft) {
  const std::vector<leftout::Kept> kept = {{"rsA", 1.0}, {"rsB", 3.0}, {"rsC", -2.0}};
  const leftout::Files damaged(kept, {1}, "inf", "0.1", 5000);
  EXPECT_EXIT(leftout::runConfig(damaged, {"rsA", "bad1"}), testing::ExitedWithCode(kFatalExitStatus),
              "^" + testsupport::escapeRegex("\nError : SNP with rsID 'bad1' in '--rsids' cannot be evaluated because "
                                             "its z-score or standard error in file '") +
                  "[^']*/r\\.z' is not a finite number!\n\n$");
  const leftout::Files nothing({}, {0, 1}, "nan", "0.1", 5000);
  EXPECT_EXIT(leftout::runCond(nothing), testing::ExitedWithCode(kFatalExitStatus),
              "^" + testsupport::escapeRegex("Error : No SNP of file '") +
                  "[^']*/r\\.z' can be analysed: every z-score or standard error is not a finite number!\n\n$");
}

namespace {

// The pair count and packed index are 32-bit: a region above 92,682 SNPs is
// refused as soon as its Z file is read, naming that file (a master file of
// many datasets otherwise leaves the user to find which one).
TEST(DataDeathTest, ARegionAboveTheLargestNamesItsZFile) {
  const TempDir dir;
  std::string z = "rsid chromosome position allele1 allele2 maf beta se\n";
  for (unsigned i = 0; i < 92683; ++i) z += "rs" + std::to_string(i) + " 1 " + std::to_string(i + 1) + " A G 0.3 0.1 1\n";
  writeFile(dir.path() / "big.z", z);
  const Regionfiles files(
      DatasetFiles{{"z", dir.file("big.z")}, {"ld", dir.file("big.ld")}, {"n_samples", "1000"}});
  EXPECT_EXIT(
      {
        Data data(flagsOf({"sss"}), fewCausal(), files);
        initQuietly(&data);
      },
      testing::ExitedWithCode(kFatalExitStatus),
      "^" + testsupport::escapeRegex("\n\nError : The region of file '") +
          "[^']*/big\\.z' holds 92683 SNPs, but at most 92,682 SNPs are supported per region!\n\n$");
}

}  // namespace

// ---------------------------------------------------------------------------
// The notes on a region's correlations, as saved forms of a matrix of real
// genotypes (the example's) give them: missing correlations, SNPs with none
// at all, and r² in place of r. At a small size, on either side of the
// fewest SNPs the r² note needs, and at one the team reads, on 1 and 4
// threads: the readers count what they store in the same way.

namespace corrnotes {
namespace {

using testsupport::TempDir;
using testsupport::writeFile;

std::string exampleFile(const std::string& name) {
  const std::string dataDir = KESTREL_TEST_DATA_DIR;
  return dataDir.substr(0, dataDir.rfind('/')) + "/../example/" + name;
}

// The fields of the example's LD matrix (500 SNPs), as written.
const std::vector<std::vector<std::string>>& exampleLd() {
  static const std::vector<std::vector<std::string>> fields = [] {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(exampleFile("region.ld"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream text(line);
      rows.emplace_back();
      for (std::string field; text >> field;) rows.back().push_back(field);
    }
    return rows;
  }();
  return fields;
}

double exampleR(std::uint32_t r, std::uint32_t c) { return std::strtod(exampleLd()[r][c].c_str(), nullptr); }

std::string fixed6(double value) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(6) << value;
  return text.str();
}

// The rows of the n x n matrix of cell(r, c), SNPs [from, from + n) of the
// example.
template <class Cell>
std::vector<std::string> rows(std::uint32_t n, Cell cell) {
  std::vector<std::string> out;
  for (std::uint32_t r = 0; r < n; ++r) {
    std::string row;
    for (std::uint32_t c = 0; c < n; ++c) row += (c > 0 ? " " : "") + cell(r, c);
    out.push_back(row);
  }
  return out;
}

// The notes of a region of weak effects (z 0.5 at n = 1000: no residual
// variance is estimated) with the given LD rows, read on `threads` threads.
std::vector<std::string> notesOf(const std::vector<std::string>& ld, unsigned threads) {
  Region region(std::vector<double>(ld.size(), 0.5), ld, 1000);
  Flag::Values values = fewCausal();
  values.nThreads = threads;
  Data data(flagsOf({"sss"}), values, region.files);
  initQuietly(&data);
  return data.corrNotes();
}

const std::string kSigns =
    "- Signs of SNP correlations        : none below 0, as in r² (an LD tool's default): a signed correlation r is "
    "read, not r²";

std::string missing(std::uint64_t pairs) {
  return "- Missing SNP correlations         : " + std::to_string(pairs) + (pairs == 1 ? " pair" : " pairs") +
         " of SNPs (a configuration holding both SNPs of a missing pair is not considered)";
}

std::string alone(const std::string& names, bool one) {
  return "- SNPs without any correlation     : " + names + " (every correlation missing: " + (one ? "it" : "each") +
         " can only be causal alone)";
}

struct NoteForm {
  const char* name;
  std::vector<std::string> (*ld)(std::uint32_t n);
  std::vector<std::string> (*notes)(std::uint32_t n);
};
void PrintTo(const NoteForm& form, std::ostream* out) { *out << form.name; }

std::vector<std::string> none(std::uint32_t) { return {}; }

const NoteForm kNoteForms[] = {
    {"example_r", [](std::uint32_t n) { return rows(n, [](auto r, auto c) { return exampleLd()[r][c]; }); }, none},
    {"example_r_squared",  // an LD tool's default
     [](std::uint32_t n) {
       return rows(n, [](auto r, auto c) { return fixed6(exampleR(r, c) * exampleR(r, c)); });
     },
     [](std::uint32_t n) { return n >= Data::kSignedMinSnps ? std::vector<std::string>{kSigns} : none(n); }},
    {"whole_row_nan",  // a SNP monomorphic in the reference panel
     [](std::uint32_t n) {
       return rows(n, [](auto r, auto c) { return r == 2 || c == 2 ? std::string("nan") : exampleLd()[r][c]; });
     },
     [](std::uint32_t n) { return std::vector<std::string>{missing(n - 1), alone("rs2", true)}; }},
    {"seven_rows_nan",  // five named at most, then a count
     [](std::uint32_t n) {
       return rows(n, [](auto r, auto c) { return r < 7 || c < 7 ? std::string("nan") : exampleLd()[r][c]; });
     },
     [](std::uint32_t n) {
       const std::uint64_t all = std::uint64_t{n} * (n - 1) / 2;
       const std::uint64_t kept = n > 7 ? std::uint64_t{n - 7} * (n - 8) / 2 : 0;
       return std::vector<std::string>{missing(all - kept),
                                       alone(std::string("rs0, rs1, rs2, rs3, rs4") + (n > 7 ? " and 2 more" : ""),
                                             false)};
     }},
    {"one_pair_nan",
     [](std::uint32_t n) {
       return rows(n, [](auto r, auto c) {
         return (r == 1 && c == 3) || (r == 3 && c == 1) ? std::string("nan") : exampleLd()[r][c];
       });
     },
     [](std::uint32_t) { return std::vector<std::string>{missing(1)}; }},
    // Nothing below 0 and nothing above it either: no sign of r².
    {"identity", [](std::uint32_t n) { return rows(n, [](auto r, auto c) { return std::string(r == c ? "1" : "0"); }); },
     none},
    {"every_pair_nan",
     [](std::uint32_t n) { return rows(n, [](auto r, auto c) { return std::string(r == c ? "1" : "nan"); }); },
     [](std::uint32_t n) {
       return std::vector<std::string>{
           missing(std::uint64_t{n} * (n - 1) / 2),
           alone(std::string("rs0, rs1, rs2, rs3, rs4") + (n > 5 ? " and " + std::to_string(n - 5) + " more" : ""),
                 false)};
     }},
};

class CorrNotesTeamTest : public testing::TestWithParam<std::tuple<NoteForm, std::uint32_t, unsigned>> {};

TEST_P(CorrNotesTeamTest, EachFormGetsItsNotes) {
  const auto& [form, n, threads] = GetParam();
  EXPECT_EQ(notesOf(form.ld(n), threads), form.notes(n));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CorrNotesTeamTest,
    testing::Combine(testing::ValuesIn(kNoteForms),
                     testing::Values(5u, Data::kSignedMinSnps - 1, Data::kSignedMinSnps, CorrParser::kTeamMinSnps + 44),
                     testing::Values(1u, 4u)),
    [](const testing::TestParamInfo<std::tuple<NoteForm, std::uint32_t, unsigned>>& row) {
      return std::string(std::get<0>(row.param).name) + "_" + std::to_string(std::get<1>(row.param)) + "snps_" +
             std::to_string(std::get<2>(row.param)) + "threads";
    });

// A matrix of real genotypes holds values below 0 (the whole example: more
// than half of its pairs), but a region of a few tightly linked SNPs may hold
// none: no region of the example's first 30 SNPs gets the r² note, those
// without a value below 0 included (there are some), and neither does the
// whole example.
TEST(CorrNotesTeamTest, NoSignNoteOnTheExampleOrAnyRegionOfItsFirst30Snps) {
  EXPECT_EQ(notesOf(rows(500, [](auto r, auto c) { return exampleLd()[r][c]; }), 4), none(0));
  int withoutNegative = 0;
  for (std::uint32_t from = 0; from < 30; ++from) {
    for (std::uint32_t to = from + 2; to <= 30; ++to) {
      bool negative = false;
      for (std::uint32_t r = from; r < to; ++r)
        for (std::uint32_t c = r + 1; c < to; ++c) negative = negative || exampleR(r, c) < 0.0;
      if (negative) continue;
      ++withoutNegative;
      EXPECT_EQ(notesOf(rows(to - from, [from](auto r, auto c) { return exampleLd()[from + r][from + c]; }), 1),
                none(0))
          << from << " to " << to;
    }
  }
  EXPECT_GT(withoutNegative, 0);
}

// The notes are summary lines, on standard output and in the log alike,
// after the left-out SNPs.
TEST(CorrNotesTeamTest, OnStandardOutputAndInTheLog) {
  const TempDir dir;
  const std::vector<std::string> ld = rows(3, [](auto r, auto c) {
    return r == c ? std::string("1") : r == 0 || c == 0 ? std::string("nan") : std::string("0.2");
  });
  Region region({0.5, 0.5, 0.5}, ld, 1000);
  Data data(flagsOf({"cond"}), fewCausal(), region.files);
  initQuietly(&data);
  const std::string lines = missing(2) + "\n" + alone("rs0", true) + "\n";
  Log log;
  log.open(dir.file("region.log"));
  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  data.printSummaryData(log);
  std::cout.rdbuf(old);
  log.close();
  const std::string summary = "- Number of GWAS samples           : 1000\n- Number of SNPs                   : 3\n";
  EXPECT_EQ(captured.str(), "\n" + summary + lines + "\n");
  std::ifstream in(dir.file("region.log"));
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find(summary + lines), std::string::npos) << logged;
}

}  // namespace
}  // namespace corrnotes

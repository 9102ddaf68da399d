#include "search.h"

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "cpus.h"
#include "data.h"
#include "datasetwork.h"
#include "fatal.h"
#include "log.h"
#include "masterfile.h"
#include "move.h"
#include "support/search_region.h"
#include "team.h"

namespace {

using searchtest::enumerate;
using searchtest::fatalRegex;
using searchtest::Region;
using searchtest::RegionData;
using testsupport::readFile;

// Eight SNPs with AR(1) LD; |z| up to 5.2 against n = 10000 keeps every SNP
// in the small-effect form, n = 500 moves the region to the large-effect form.
Region eightSnps(std::uint32_t n = 10000) {
  return Region{{1.2, 4.5, -3.8, 0.3, 2.9, -1.1, 5.2, 0.7}, n, searchtest::arLd(8, 0.5)};
}

// Weaker signals with a flatter posterior, which the search walks widely;
// with n = 100 every SNP has z²/n above 0.0101: the large-effect form.
Region flatEightSnps(std::uint32_t n = 10000) {
  return Region{{1.2, 2.1, -1.8, 0.3, 1.5, -1.1, 2.4, 0.7}, n, searchtest::arLd(8, 0.5)};
}

Flag::Values searchValues(unsigned K, unsigned capacity, unsigned nIter) {
  Flag::Values v;
  v.nCausalSnps = K;
  v.nConfigsTop = capacity;
  v.nIter = nIter;
  v.probConvSssTol = 0.0;  // 0 > 1 - r never holds: no convergence
  return v;
}

// Runs the whole search of rd on a team of `threads` threads.
std::string runSearch(Search& search, int threads, Log& log) {
  std::ostringstream out;
  runTeam(threads, [&] { search.run(out, log); });
  return out.str();
}

// The counts of configurations depend on the walk; the golden lines mask
// them: every "- <digits> configurations" becomes "- # configurations".
std::string maskCounts(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = i + 2;
    if (text.compare(i, 2, "- ") == 0) {
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
      if (j > i + 2 && text.compare(j, 15, " configurations") == 0) {
        out += "- #";
        i = j;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

struct BruteCase {
  const char* name;
  bool largeEffects;
  unsigned K;
  unsigned capacity;
  unsigned nIter;
};

// gtest names a failing case by it (instead of a dump of the struct's bytes).
void PrintTo(const BruteCase& c, std::ostream* out) { *out << c.name; }

class SearchAgainstEnumerationTeamTest : public testing::TestWithParam<BruteCase> {};

// The store ends with exactly the best configurations of the region: every
// configuration that beats the store's final worst one is a neighbour of
// some visited configuration, so it was offered and kept. The same seed on 1
// and 4 threads gives the same store, bit for bit.
TEST_P(SearchAgainstEnumerationTeamTest, StoreHoldsTheExactTopConfigurations) {
  const BruteCase& c = GetParam();
  RegionData rd(flatEightSnps(c.largeEffects ? 100 : 10000), searchValues(c.K, c.capacity, c.nIter));
  ASSERT_EQ(rd.data->smallEffects(), !c.largeEffects);
  const std::vector<searchtest::Scored> exact =
      enumerate(*rd.data, rd.data->usedSnps(), c.K, rd.values.corrConfig);

  std::vector<std::vector<ConfigStats>> held;
  for (int threads : {1, 4}) {
    Search search = rd.search(17);
    Log log;
    runSearch(search, threads, log);
    EXPECT_FALSE(search.converged());
    held.push_back(search.hashtable().getTopConfigs());
  }
  // No step offers a configuration below the store's worst one, and the
  // single-SNP pass fills the store first: it ends with every configuration
  // at least as good as the worst single SNP, up to its capacity.
  double worstSingle = std::numeric_limits<double>::infinity();
  for (const searchtest::Scored& s : exact)
    if (s.config.size() == 1) worstSingle = std::min(worstSingle, s.logPost);
  std::size_t reachable = 0;
  for (const searchtest::Scored& s : exact) reachable += s.logPost >= worstSingle ? 1 : 0;
  const std::vector<ConfigStats>& top = held[0];
  ASSERT_EQ(top.size(), std::min<std::size_t>(c.capacity, reachable));
  for (std::size_t i = 0; i < top.size(); ++i) {
    EXPECT_EQ(top[i].config, exact[i].config) << "rank " << i;
    // Dense LLT densities against the search's LU / Cholesky-update scores on
    // well-conditioned matrices of at most 6x6: agreement to ~1e-13 relative
    // on values below 100; 1e-9 absolute leaves room for the rounding.
    EXPECT_NEAR(top[i].logPost, exact[i].logPost, 1e-9) << "rank " << i;
  }
  ASSERT_EQ(held[1].size(), top.size());
  for (std::size_t i = 0; i < top.size(); ++i) {
    EXPECT_EQ(held[1][i].config, top[i].config) << "rank " << i;
    EXPECT_EQ(held[1][i].logPost, top[i].logPost) << "rank " << i;
    EXPECT_EQ(held[1][i].logBF, top[i].logBF) << "rank " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Regions, SearchAgainstEnumerationTeamTest,
    testing::Values(BruteCase{"SmallK2", false, 2, 10, 300},
                    BruteCase{"SmallK3", false, 3, 15, 400},
                    BruteCase{"SmallK3HoldsAllAboveWorstSingle", false, 3, 1000, 400},
                    BruteCase{"SmallK5", false, 5, 20, 400},
                    BruteCase{"LargeK3", true, 3, 10, 400}),
    [](const testing::TestParamInfo<BruteCase>& param) { return param.param.name; });

// Six strong, weakly correlated signals draw the walk to configurations of
// five SNPs, whose neighbours the Cholesky updates score (K = 6: add and
// change; K = 5: change only). The walk is too peaked to visit every
// configuration, so the test checks every kept score against the dense
// reference, the best configurations exactly, and that six-SNP ones were
// reached.
TEST(SearchRunTeamTest, CholeskyPathScoresMatchTheDenseReference) {
  const Region strong{{5.0, -4.5, 4.8, 0.3, 5.2, -4.9, 0.7, 4.6}, 10000, searchtest::arLd(8, 0.2)};
  for (unsigned K : {5U, 6U}) {
    RegionData rd(strong, searchValues(K, 200, 300));
    ASSERT_TRUE(rd.data->smallEffects());
    const std::vector<searchtest::Scored> exact =
        enumerate(*rd.data, rd.data->usedSnps(), K, rd.values.corrConfig);
    std::map<SnpSet, double> reference;
    for (const searchtest::Scored& s : exact) reference[s.config] = s.logPost;
    Search search = rd.search(23);
    Log log;
    runSearch(search, 4, log);
    const std::vector<ConfigStats> top = search.hashtable().getTopConfigs();
    std::size_t largest = 0;
    for (const ConfigStats& c : top) {
      largest = std::max(largest, c.config.size());
      // As in StoreHoldsTheExactTopConfigurations.
      EXPECT_NEAR(c.logPost, reference.at(c.config), 1e-9);
    }
    EXPECT_EQ(largest, K);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(top.at(i).config, exact.at(i).config);
  }
}

TEST(SearchRunTeamTest, SameSeedSameStoreOnAnyTeamSize) {
  RegionData rd(eightSnps(), searchValues(4, 50, 60));
  std::vector<std::vector<ConfigStats>> held;
  std::vector<std::uint32_t> counts;
  for (int threads : {1, 2, 3, 8}) {
    Search search = rd.search(5);
    Log log;
    runSearch(search, threads, log);
    held.push_back(search.hashtable().getTopConfigs());
    counts.push_back(search.hashtable().count());
  }
  for (std::size_t t = 1; t < held.size(); ++t) {
    EXPECT_EQ(counts[t], counts[0]);
    ASSERT_EQ(held[t].size(), held[0].size());
    for (std::size_t i = 0; i < held[0].size(); ++i) {
      EXPECT_EQ(held[t][i].config, held[0][i].config);
      EXPECT_EQ(held[t][i].logPost, held[0][i].logPost);
    }
  }
}

// Every table of the shipped example's region `region` (its 500 SNPs have
// exact twins in LD, so neighbours tie on score) and its log, written by the
// program's own --sss work on teams of `threads` with a fixed seed: file
// name -> content. On a team each thread ranks far more than 128 neighbours.
std::map<std::string, std::string> exampleTables(int region, int threads) {
  const std::string readme = KESTREL_README;
  const std::string example = readme.substr(0, readme.rfind('/')) + "/example/";
  const searchtest::TempDir dir;
  const std::filesystem::path out = dir.path() / "tables";
  std::filesystem::create_directories(out);
  std::string master = "z;ld;k;snp;config;cred;log;n_samples\n";
  for (const int r : {1, 2}) {
    const std::string stem = (out / ("r" + std::to_string(r))).string();
    master += example + "region" + std::to_string(r) + ".z;" + example + "region.ld;" + example + "region.k;" + stem +
              ".snp;" + stem + ".config;" + stem + ".cred;" + stem + ".log;574\n";
  }
  testsupport::writeFile(dir.path() / "data", master);
  FlagMap flags;
  searchtest::setFlag(&flags, "sss");
  searchtest::setFlag(&flags, "log");
  searchtest::setFlag(&flags, "in-files", dir.file("data"));
  Flag::Values values;
  values.nThreads = static_cast<unsigned>(threads);
  Masterfile masterfile;
  masterfile.init(flags, values);
  masterfile.parse();
  // A sampler over no CPUs measures no load, so every segment of the search
  // runs on the whole team the mask allows: `threads`.
  std::vector<unsigned> mask(static_cast<std::size_t>(threads));
  std::iota(mask.begin(), mask.end(), 0U);
  Cpus cpus{mask, std::nullopt, "", MaskLoadSampler({})};
  const auto i = static_cast<std::uint32_t>(region - 1);
  Log log;
  log.open(masterfile.getRegionFile(i, "log"));
  testing::internal::CaptureStdout();
  runSssDataset(flags, values, masterfile, i, cpus, log, 1234);
  log.close();
  testing::internal::GetCapturedStdout();
  std::map<std::string, std::string> tables;
  for (const auto& entry : std::filesystem::directory_iterator(out))
    tables[entry.path().filename().string()] = readFile(entry.path().string());
  return tables;
}

// The first line where two texts differ, for a short failure message.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::istringstream x(a), y(b);
  std::string p, q;
  for (int line = 1;; ++line) {
    const bool more = static_cast<bool>(std::getline(x, p));
    if (!std::getline(y, q) && !more) return "equal";
    if (p != q) return "line " + std::to_string(line) + ": \"" + p + "\" against \"" + q + "\"";
    p.clear();
  }
}

// Tied neighbours are ranked by position whichever thread scored them, so
// the draws, the store and every table are those of one thread, byte for
// byte, on any team and at any timing.
TEST(SearchRunTeamTest, TablesOfARegionWithTiesAreTheSameOnAnyTeam) {
  for (const int region : {1, 2}) {
    const std::map<std::string, std::string> alone = exampleTables(region, 1);
    ASSERT_GE(alone.size(), 5U);  // .snp, .config, .log, .cred<k> and .bf<k>
    for (const int threads : {2, 3, 4, 8}) {
      for (int repeat = 0; repeat < 2; ++repeat) {
        const std::map<std::string, std::string> team = exampleTables(region, threads);
        ASSERT_EQ(team.size(), alone.size());
        for (const auto& [name, content] : alone)
          EXPECT_TRUE(team.at(name) == content)
              << "region " << region << ", " << threads << " threads, " << name << ": "
              << firstDifference(team.at(name), content);
      }
    }
  }
}

// The driver runs the search in segments and sizes the team afresh for
// each; a segment that ends after every step, on teams that change from one
// segment to the next, must give the store, the final configuration and the
// output of one uninterrupted run.
TEST(SearchRunTeamTest, SegmentsOnChangingTeamsAreOneSearch) {
  RegionData rd(eightSnps(), searchValues(4, 50, 120));
  Search whole = rd.search(5);
  Log log;
  const std::string wholeOut = runSearch(whole, 3, log);
  ASSERT_TRUE(whole.finished());

  Search pieces = rd.search(5);
  pieces.setSegmentSeconds(1e-9);
  std::string out;
  const int teams[] = {1, 4, 2, 8, 3};
  int segments = 0;
  do {
    out += runSearch(pieces, teams[segments % 5], log);
    ++segments;
  } while (!pieces.finished() && segments < 1000);
  EXPECT_EQ(segments, 120);  // one step each, the last ending the search
  EXPECT_EQ(out, wholeOut);
  EXPECT_EQ(pieces.current(), whole.current());
  EXPECT_EQ(pieces.hashtable().count(), whole.hashtable().count());
  const std::vector<ConfigStats> a = whole.hashtable().getTopConfigs();
  const std::vector<ConfigStats> b = pieces.hashtable().getTopConfigs();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(b[i].config, a[i].config);
    EXPECT_EQ(b[i].logPost, a[i].logPost);
  }
}

TEST(SearchRunTeamTest, OneCausalSnpScoresOnlySingleSnps) {
  RegionData rd(eightSnps(), searchValues(1, 100, 1000));
  Search search = rd.search(3);
  Log log;
  log.open(rd.dir.file("k1.log"));
  const std::string out = runSearch(search, 2, log);
  log.open("");
  EXPECT_EQ(out, "0 configurations evaluated (0.000/100%)\r- 8 configurations evaluated             \n");
  EXPECT_EQ(readFile(rd.dir.file("k1.log")), "- 8 configurations evaluated             \n");
  EXPECT_EQ(search.hashtable().size(), 8U);
}

TEST(SearchRunTeamTest, ProgressAndFinalLinesWithoutConvergence) {
  RegionData rd(eightSnps(), searchValues(2, 100, 100));
  Search search = rd.search(3);
  Log log;
  log.open(rd.dir.file("max.log"));
  const std::string out = runSearch(search, 4, log);
  log.open("");
  EXPECT_EQ(maskCounts(out),
            "0 configurations evaluated (0.000/100%)"
            "\r- # configurations evaluated (0.000/100%)"
            "\r- # configurations evaluated (0.000/100%)"
            "\r- # configurations evaluated (50.000/100%)"
            "\r- # configurations evaluated (100.000/100%) : reached maximum number of iterations\n");
  EXPECT_EQ(maskCounts(readFile(rd.dir.file("max.log"))),
            "- # configurations evaluated (100.000/100%) : reached maximum number of iterations\n");
  EXPECT_FALSE(search.converged());
}

TEST(SearchRunTeamTest, ConvergesAfterNConvSssQuietIterations) {
  struct Case {
    unsigned nIter;
    const char* finalLine;
  };
  // Tolerance 1 makes every iteration count (1 > 1 - r for every finite r),
  // so the search converges after exactly --n-conv-sss iterations, also when
  // that is the last allowed one.
  for (const Case& c : {Case{100000, "(0.003/100%) : converged after 3 iterations\n"},
                        Case{3, "(100.000/100%) : converged after 3 iterations\n"}}) {
    Flag::Values values = searchValues(3, 100, c.nIter);
    values.probConvSssTol = 1.0;
    values.nConvSss = 3;
    RegionData rd(eightSnps(), values);
    Search search = rd.search(3);
    Log log;
    log.open(rd.dir.file("conv.log"));
    const std::string out = runSearch(search, 3, log);
    log.open("");
    EXPECT_TRUE(search.converged());
    EXPECT_EQ(maskCounts(out), std::string("0 configurations evaluated (0.000/100%)"
                                           "\r- # configurations evaluated (0.000/100%)"
                                           "\r- # configurations evaluated (0.000/100%)"
                                           "\r- # configurations evaluated ") +
                                   c.finalLine);
    EXPECT_EQ(maskCounts(readFile(rd.dir.file("conv.log"))),
              std::string("- # configurations evaluated ") + c.finalLine);
  }
}

TEST(SearchPrintTeamTest, ProgressLineOnlyEveryFiftyIterationsOnThreadZero) {
  RegionData rd(eightSnps(), searchValues(2, 100, 100000));
  Search search = rd.search(3);
  std::ostringstream out;
  search.printIter(49, out);
  EXPECT_EQ(out.str(), "");
  search.printIter(50, out);
  EXPECT_EQ(out.str(), "\r- 0 configurations evaluated (0.050/100%)");
  // The stream keeps fixed notation with 3 decimals for later numbers.
  out << 0.5;
  EXPECT_EQ(out.str(), "\r- 0 configurations evaluated (0.050/100%)0.500");

  std::ostringstream other[2];
  runTeam(2, [&] { search.printIter(100, other[threadNum()]); });
  EXPECT_EQ(other[0].str(), "\r- 0 configurations evaluated (0.100/100%)");
  EXPECT_EQ(other[1].str(), "");
}

TEST(SearchRunTeamTest, FewerCandidatesThanCausalSnps) {
  // --pvalue-snps 1e-3 (chi-square threshold about 10.83) keeps the SNPs
  // with |z| 4.5, 3.8 and 5.2; K = 5 exceeds them: the search still ends
  // normally.
  FlagMap flags;
  searchtest::setFlag(&flags, "pvalue-snps", "1e-3");
  Flag::Values values = searchValues(5, 100, 100);
  values.pvalueSnps = 1e-3;
  RegionData rd(eightSnps(), values, flags);
  ASSERT_EQ(rd.data->usedSnps(), (SnpSet{1, 2, 6}));
  Search search = rd.search(9);
  Log log;
  runSearch(search, 4, log);
  const std::vector<searchtest::Scored> exact =
      enumerate(*rd.data, rd.data->usedSnps(), 5, rd.values.corrConfig);
  const std::vector<ConfigStats> top = search.hashtable().getTopConfigs();
  ASSERT_GE(top.size(), 3U);
  for (std::size_t i = 0; i < top.size(); ++i) EXPECT_EQ(top[i].config, exact[i].config);
}

using SearchTeamDeathTest = testing::Test;

TEST(SearchTeamDeathTest, NoCandidateLeftIsAClearError) {
  FlagMap flags;
  searchtest::setFlag(&flags, "pvalue-snps", "1e-300");
  Flag::Values values = searchValues(3, 100, 100);
  values.pvalueSnps = 1e-300;
  RegionData rd(eightSnps(), values, flags);
  ASSERT_TRUE(rd.data->usedSnps().empty());
  Search search = rd.search(1);
  Log log;
  EXPECT_EXIT(runSearch(search, 2, log), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Cannot run shotgun stochastic search because no SNP is left to search! "
                         "This could happen if no SNP passes the p-value threshold of "
                         "'--pvalue-snps'."));
}

TEST(SearchTeamDeathTest, SingleCandidateStopsWithEmptyNeighborhood) {
  // 1e-6 (threshold about 23.9) keeps only the SNP with |z| 5.2.
  FlagMap flags;
  searchtest::setFlag(&flags, "pvalue-snps", "1e-6");
  Flag::Values values = searchValues(3, 100, 100);
  values.pvalueSnps = 1e-6;
  RegionData rd(eightSnps(), values, flags);
  ASSERT_EQ(rd.data->usedSnps(), (SnpSet{6}));
  Search search = rd.search(1);
  Log log;
  EXPECT_EXIT(runSearch(search, 2, log), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Cannot continue shotgun stochastic search because of empty "
                         "neighborhood! This could happen if all causal configurations in the "
                         "neighborhood include too correlated pairs of SNPs."));
}

}  // namespace

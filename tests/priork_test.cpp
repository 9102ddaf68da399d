/*
 * Checks logFactorial and Priork, the prior over configurations of causal SNPs. computePrior fills
 * it with a binomial prior of k, kept for k = 1..K and renormalised; readK reads it from a K
 * file's first line; addSnpProb calls followed by initPerSnp give independent per-SNP
 * probabilities. logPriorK holds ln P(k) at index k-1, and logPriorConfig holds the log prior of
 * one configuration of size k at index k. Local helpers recompute these on the linear scale for
 * comparison.
 */
#include "priork.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fatal.h"
#include "support/fatal_regex.h"

namespace {

using testsupport::fatalRegex;
using testsupport::TempDir;
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// Binomial coefficient as a double by the multiplicative formula
// (independent of logFactorial).
double choose(unsigned m, unsigned k) {
  // Each step leaves c = C(m-k+j, j), an integer, so choose(10, 2) goes 1, then 9, then 9·10/2 =
  // 45.
  double c = 1.0;
  for (unsigned j = 1; j <= k; ++j) c = c * (m - k + j) / j;
  return c;
}

std::string writeTemp(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.file(name);
  // Binary mode writes the carriage returns of the K-file cases as given.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(LogFactorialTest, AgainstLgamma) {
  EXPECT_EQ(logFactorial(0), 0.0);  // exactly: the priors rely on it
  EXPECT_EQ(logFactorial(1), 0.0);
  // Table values are the doubles nearest ln n!; lgamma is accurate to a few
  // ulps, so 1e-15 relative covers both.
  EXPECT_NEAR(logFactorial(2), std::log(2.0), 1e-16);
  EXPECT_NEAR(logFactorial(254), std::lgamma(255.0), 1e-15 * std::lgamma(255.0));
  double sum = 0.0;
  for (unsigned k = 2; k <= 254; ++k) sum += std::log(static_cast<double>(k));
  EXPECT_NEAR(logFactorial(254), sum, 1e-12);  // 253 rounded logs, each 0.5 ulp of <= 5.6
  // Above 254 the series: its truncation error 1/(360 x^3) is 1.7e-10 at
  // x = 256 and 2.8e-12 at x = 1001 (plus an ulp of the result, 9e-13).
  EXPECT_DOUBLE_EQ(logFactorial(255), 1161.7121011185661);
  EXPECT_NEAR(logFactorial(255), std::lgamma(256.0), 2e-10);
  // The truncated series lies above lgamma here, not merely near it.
  EXPECT_GT(logFactorial(255), std::lgamma(256.0));
  EXPECT_NEAR(logFactorial(1000), std::lgamma(1001.0), 4e-12);
  // The largest unsigned argument still gives a value within 1e-6 of lgamma.
  EXPECT_NEAR(logFactorial(4294967295u), std::lgamma(4294967296.0), 1e-6);
}

TEST(PriorkTest, BinomialPriorOfKMatchesClosedForm) {
  const unsigned m = 10, K = 5;
  Priork prior;
  // With m = 10 and K = 5, P(k) is binomial with p = 1/m = 0.1, kept for k = 1..5 and divided by
  // their total.
  prior.computePrior(m, K);
  // State 1 marks a prior from computePrior; the per-SNP path gives 2.
  EXPECT_EQ(prior.state(), 1);
  ASSERT_EQ(prior.logPriorK().size(), K);
  ASSERT_EQ(prior.logPriorConfig().size(), K + 1);
  double total = 0.0;
  for (unsigned k = 1; k <= K; ++k) total += choose(m, k) * std::pow(0.1, k) * std::pow(0.9, m - k);
  for (unsigned k = 1; k <= K; ++k) {
    const double expected = choose(m, k) * std::pow(0.1, k) * std::pow(0.9, m - k) / total;
    // A few roundings in log space on values of magnitude < 10.
    EXPECT_NEAR(prior.logPriorK()[k - 1], std::log(expected), 1e-13) << k;
  }
  // The empty configuration has log prior 0, and entry 2 spreads P(k = 2) evenly over C(10, 2) =
  // 45 configurations.
  EXPECT_EQ(prior.logPriorConfig()[0], 0.0);
  EXPECT_NEAR(prior.logPriorConfig()[2], prior.logPriorK()[1] - std::log(45.0), 1e-14);
}

// Every configuration of size k gets P(k)/C(m, k): summing over all of them
// gives back 1.
void expectConfigPriorsSumToOne(const Priork& prior, unsigned m) {
  const std::vector<double>& config = prior.logPriorConfig();
  double sum = 0.0;
  // Entry 0 is the empty configuration and is left out of the sum over k ≥ 1.
  for (unsigned k = 1; k < config.size(); ++k) sum += choose(m, k) * std::exp(config[k]);
  // ln C(m, k) is a difference of values as large as ln m!, so it carries a
  // few ulps of ln m! as absolute error, which exp turns into relative error.
  const double tolerance = 8 * std::numeric_limits<double>::epsilon() * logFactorial(m) + 1e-14;
  EXPECT_NEAR(sum, 1.0, tolerance) << m;
}

TEST(PriorkTest, ConfigurationPriorsSumToOne) {
  // The pairs cover K = m (m = 1, 2, 50) as well as small K with large m, where logFactorial(1000)
  // comes from the series.
  for (const auto& [m, K] :
       std::vector<std::pair<unsigned, unsigned>>{{2, 1}, {2, 2}, {10, 5}, {50, 50}, {300, 7}, {1000, 3}, {1, 1}}) {
    Priork prior;
    prior.computePrior(m, K);
    expectConfigPriorsSumToOne(prior, m);
    for (double x : prior.logPriorK()) EXPECT_TRUE(std::isfinite(x)) << m << " " << K;
    Priork::SnpSet config;
    for (unsigned i = 0; i < K; ++i) config.insert(i);
    // Any K indices get logPriorConfig[K], and the empty set gets 0.
    EXPECT_EQ(prior.getProbConfig(config), prior.logPriorConfig()[K]);
    EXPECT_EQ(prior.getProbConfig({}), 0.0);
  }
}

TEST(PriorkTest, ProbsKWithK0) {
  Priork prior;
  prior.computePrior(20, 4);
  // getProbsK(k0) scales each P(k) by 1 - k0: with k0 = 0.5 each log drops by ln 2, and with k0 =
  // 0 the logs stay as they are.
  const std::vector<double> none = prior.getProbsK(0.0);
  const std::vector<double> half = prior.getProbsK(0.5);
  for (unsigned k = 0; k < 4; ++k) {
    EXPECT_NEAR(none[k], prior.logPriorK()[k], 1e-15);  // renewed constant is 0 up to rounding
    EXPECT_NEAR(half[k], prior.logPriorK()[k] - std::log(2.0), 1e-15);
  }
}

TEST(PriorkTest, KFileIsRenormalised) {
  const TempDir dir;
  Priork prior;
  // readK returns how many values the first line holds. These three already sum to 1, so they come
  // back unchanged, and the second line is never parsed.
  EXPECT_EQ(prior.readK(writeTemp(dir, "k_three.k", "0.5 0.25 0.25\nignored line\n"), 3), 3u);
  EXPECT_NEAR(prior.logPriorK()[0], std::log(0.5), 1e-15);
  EXPECT_NEAR(prior.logPriorK()[2], std::log(0.25), 1e-15);
  expectConfigPriorsSumToOne(prior, 3);

  Priork twice;
  // One trailing blank adds no field, so two values are read with m = 10, and each 0.2 is divided
  // by their sum 0.4 to give 0.5.
  EXPECT_EQ(twice.readK(writeTemp(dir, "k_trailing_blank.k", "0.2 0.2 "), 10), 2u);
  EXPECT_NEAR(twice.logPriorK()[0], std::log(0.5), 1e-15);
  EXPECT_NEAR(twice.logPriorK()[1], std::log(0.5), 1e-15);
  expectConfigPriorsSumToOne(twice, 10);
}

TEST(PriorkDeathTest, KFileMessages) {
  const TempDir dir;
  auto pieceMessage = [](unsigned column, const std::string& file) {
    return "Expected a floating point value greater than 0.0 and smaller than 1.0 in line 1 column " +
           std::to_string(column) + " of file '" + file + "'!";
  };
  struct Case {
    std::string text;
    unsigned column;
    std::string note = "";  // after the message
  };
  const std::vector<Case> cases = {{"0.5 0", 2},
                                   {"1", 1},
                                   {"0.1 1.5", 2},
                                   {"0.1  0.2", 2},
                                   {" 0.1", 1},
                                   {"0.1\t0.2", 1, testsupport::kTabNote},
                                   {"0.5\r\n", 1, testsupport::kCarriageReturnNote},
                                   {"0.6 0.3 0.1\r\n0.5\r\n", 3, testsupport::kCarriageReturnNote},
                                   {"nan", 1},
                                   {"NA", 1},
                                   {"0.1 0.2 x", 3}};
  for (const Case& c : cases) {
    const std::string file = writeTemp(dir, "k_bad.k", c.text);
    // Each case runs in a child process that must exit with the fatal status; the same file name
    // is rewritten for every case.
    EXPECT_EXIT(Priork().readK(file, 5), testing::ExitedWithCode(kFatalExitStatus),
                fatalRegex("\n\n", pieceMessage(c.column, file) + c.note))
        << c.text;
  }
  // Only the first line counts, so an empty first line makes the file empty even though 0.5
  // follows.
  const std::string empty = writeTemp(dir, "k_empty.k", "\n0.5\n");
  EXPECT_EXIT(Priork().readK(empty, 5), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("\n\n", "File '" + empty + "' is empty!"));
  const std::string many = writeTemp(dir, "k_many.k", "0.1 0.1 0.1");
  EXPECT_EXIT(Priork().readK(many, 2), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("\n\n", "File '" + many +
                                     "' contains prior probabilities for 3 causal SNPs but there "
                                     "are 2 SNPs in the region!"));
  EXPECT_EXIT(Priork().readK("", 2), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("No filename is specified!"));
  EXPECT_EXIT(Priork().readK("/nonexistent/k", 2), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("File '/nonexistent/k' cannot be opened (No such file or directory)!"));
  // With m = 0, the count of SNPs is refused before the three values are compared with it.
  EXPECT_EXIT(Priork().readK(many, 0), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("\n\n", "There are 0 SNPs in the region!"));
}

TEST(PriorkDeathTest, ComputePriorMessages) {
  EXPECT_EXIT(Priork().computePrior(0, 1), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("\n\n", "There are 0 SNPs in the region!"));
  EXPECT_EXIT(Priork().computePrior(5, 0), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("\n\n", "Cannot specify 0 causal SNPs!"));
  EXPECT_EXIT(Priork().computePrior(3, 4294967295u), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("\n\n",
                         "Cannot specify 4294967295 causal SNPs using '--n-causal-snps' if "
                         "there are 3 SNPs in the region!"));
  // computePrior leaves the object initialised, so the later readK is fatal with that message
  // before the file name matters.
  EXPECT_EXIT(
      {
        Priork prior;
        prior.computePrior(5, 2);
        prior.readK("unused", 5);
      },
      testing::ExitedWithCode(kFatalExitStatus), fatalRegex("\n\n", "Priork object is not uninitialized!"));
  // A default Priork has no buffer, so asking it for a configuration prior ends the run, and so
  // does initPerSnp without any addSnpProb.
  EXPECT_EXIT(Priork().getProbConfig({1}), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Cannot get prior probability of causal configuration because the buffer "
                         "with prior probabilities has not yet been set!"));
  EXPECT_EXIT(Priork().initPerSnp(), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Buffer with prior probabilities that SNPs are (not) causal have not yet "
                         "been set!"));
}

// ln of the product of p_i over the set and (1 - p_i) over the rest, formed
// on the linear scale.
double bruteForceLogPrior(const std::vector<double>& p, unsigned mask) {
  double product = 1.0;
  // Bit i of mask puts SNP i in the configuration. A p of 1 left out, or a p of 0 put in, makes
  // the product 0 and its log -inf.
  for (unsigned i = 0; i < p.size(); ++i) product *= (mask >> i & 1u) ? p[i] : 1.0 - p[i];
  return std::log(product);
}

void expectPerSnpMatchesBruteForce(const std::vector<double>& p) {
  Priork prior;
  for (double x : p) prior.addSnpProb(x);
  prior.initPerSnp();
  EXPECT_TRUE(prior.perSnp());
  EXPECT_EQ(prior.state(), 2);
  // All 2^n subsets are checked, 128 for seven SNPs.
  for (unsigned mask = 0; mask < (1u << p.size()); ++mask) {
    Priork::SnpSet config;
    for (unsigned i = 0; i < p.size(); ++i) {
      if (mask >> i & 1u) config.insert(i);
    }
    const double expected = bruteForceLogPrior(p, mask);
    const double got = prior.getProbConfig(config);
    ASSERT_FALSE(std::isnan(got)) << mask;
    // An impossible configuration must come back as exactly -inf.
    if (std::isinf(expected)) {
      EXPECT_EQ(got, expected) << mask;
    } else {
      // Sums of a few logs of magnitude < 40 against the log of a product.
      EXPECT_NEAR(got, expected, 1e-12) << mask;
    }
  }
}

TEST(PriorkTest, PerSnpPriorIsAProductOfIndependentInclusions) {
  // The fixed seed gives the same seven probabilities on every run, and the range keeps clear of 0
  // and 1, so every prior is finite.
  std::mt19937 engine(7);
  std::uniform_real_distribution<double> uniform(0.001, 0.999);
  std::vector<double> p;
  for (int i = 0; i < 7; ++i) p.push_back(uniform(engine));
  expectPerSnpMatchesBruteForce(p);
}

TEST(PriorkTest, PerSnpPriorWithCertainAndImpossibleSnps) {
  // p = 1 leaves ln(1 - p) = -inf: configurations lacking that SNP get
  // prior 0, those holding it a finite prior; never NaN.
  expectPerSnpMatchesBruteForce({0.2, 1.0, 0.7, 0.05, 0.5});
  // A p of 1e-300 keeps ln p finite but tiny, while the SNPs with p of 1 and 0 make most of the 32
  // configurations impossible.
  expectPerSnpMatchesBruteForce({1.0, 0.0, 1.0, 0.3, 1e-300});
  expectPerSnpMatchesBruteForce({0.0, 0.4, 0.6});
  Priork prior;
  for (double x : {0.5, 1.0, 0.25}) prior.addSnpProb(x);
  prior.initPerSnp();
  // With a SNP of p = 1 the base is -inf, yet the single-SNP prior below stays finite.
  EXPECT_EQ(prior.logBase(), kNegInf);
  // getProbConfigSNPs(i) is the prior of the configuration holding SNP i alone: for i = 1 it is (1
  // - 0.5) · 1 · (1 - 0.25) = 0.375. For i = 0 the certain SNP 1 is missing, so the prior is 0 and
  // its log -inf.
  EXPECT_NEAR(prior.getProbConfigSNPs(1u), std::log(0.5 * 0.75), 1e-15);
  EXPECT_EQ(prior.getProbConfigSNPs(0u), kNegInf);
}

}  // namespace

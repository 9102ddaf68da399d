#include "configparser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fatal.h"
#include "log.h"
#include "support/fatal_regex.h"
#include "support/test_support.h"

namespace {

using testsupport::TempDir;

// ln(2 × 3.141593), the program's constant of the Gaussian log-likelihood.
constexpr double kC = 1.837877176675133;

struct Snp {
  std::string rsid;
  double maf;
  double z;  // written as beta = z·se with se = 0.02
};

// A region on disk: Z file, text LD file and a master file naming them.
class Region {
 public:
  Region(const std::vector<Snp>& snps, const Eigen::MatrixXd& ld, unsigned n) : snps_(snps), ld_(ld), n_(n) {
    std::ostringstream z;
    z.precision(17);
    z << "rsid chromosome position allele1 allele2 maf beta se\n";
    for (std::size_t i = 0; i < snps.size(); ++i)
      z << snps[i].rsid << " 1 " << 1000 + i << " A G " << snps[i].maf << " " << snps[i].z * 0.02 << " 0.02\n";
    std::ostringstream r;
    r.precision(17);
    for (Eigen::Index i = 0; i < ld.rows(); ++i) {
      for (Eigen::Index j = 0; j < ld.cols(); ++j) r << (j ? " " : "") << ld(i, j);
      r << "\n";
    }
    testsupport::writeFile(dir_.path() / "r.z", z.str());
    testsupport::writeFile(dir_.path() / "r.ld", r.str());
    testsupport::writeFile(dir_.path() / "data", "z;ld;n_samples\n" + dir_.file("r.z") + ";" + dir_.file("r.ld") + ";" +
                                                     std::to_string(n) + "\n");
  }

  std::string file(const std::string& name) const { return dir_.file(name); }
  const std::vector<Snp>& snps() const { return snps_; }
  const Eigen::MatrixXd& ld() const { return ld_; }
  unsigned n() const { return n_; }

 private:
  TempDir dir_;
  std::vector<Snp> snps_;
  Eigen::MatrixXd ld_;
  unsigned n_;
};

// The options of one --config run.
struct Options {
  explicit Options(std::vector<std::string> r, std::vector<double> sd = {}, double corr = 0.95,
                   bool standardised = false)
      : rsids(std::move(r)), priorStd(std::move(sd)), corrConfig(corr), stdEffects(standardised) {}
  std::vector<std::string> rsids;
  std::vector<double> priorStd;  // empty: the default grid
  double corrConfig;
  bool stdEffects;
};

// Everything one evaluation printed, with the parser for its results.
struct Evaluation {
  std::unique_ptr<ConfigParser> parser;
  std::string out;  // run's standard output
  std::string log;  // the log file
};

FlagMap flagsOf(const Region& region, const Options& options) {
  FlagMap flags;
  std::uint32_t position = 1;
  flags.insert("config", {position++, ""});
  flags.insert("rsids", {position++, "given"});
  flags.insert("in-files", {position++, region.file("data")});
  if (!options.priorStd.empty()) flags.insert("prior-std", {position++, "given"});
  if (options.stdEffects) flags.insert("std-effects", {position++, ""});
  return flags;
}

Evaluation evaluate(const Region& region, const Options& options) {
  const FlagMap flags = flagsOf(region, options);
  Flag::Values values;
  values.rsids.insert(options.rsids.begin(), options.rsids.end());
  if (!options.priorStd.empty()) {
    values.priorVar.clear();
    for (double sd : options.priorStd) values.priorVar.push_back(sd * sd);
  }
  values.corrConfig = options.corrConfig;
  Masterfile masterfile;
  masterfile.init(flags, values);
  masterfile.parse();

  Evaluation evaluation;
  evaluation.parser = std::make_unique<ConfigParser>(flags, values, masterfile, 7u);
  {
    Log log;
    log.open(region.file("r.log_config"));
    std::ostringstream progress;
    std::streambuf* old = std::cout.rdbuf(progress.rdbuf());
    evaluation.parser->readData(0, log);
    std::cout.rdbuf(old);
    // The state the correlation reader leaves standard output in.
    std::ostringstream out;
    out << std::fixed << std::setprecision(3);
    evaluation.parser->run(out, log);
    evaluation.out = out.str();
  }
  evaluation.log = testsupport::readFile(region.file("r.log_config"));
  return evaluation;
}

Eigen::MatrixXd correlation2(double r) {
  Eigen::MatrixXd m(2, 2);
  m << 1, r, r, 1;
  return m;
}

// Region of four SNPs with a positive definite LD matrix.
Eigen::MatrixXd ld4() {
  Eigen::MatrixXd m(4, 4);
  m << 1, 0.3, -0.2, 0.1,  //
      0.3, 1, 0.25, 0.05,  //
      -0.2, 0.25, 1, 0.4,  //
      0.1, 0.05, 0.4, 1;
  return m;
}

std::vector<Snp> snps4(double scale) {
  return {
      {"rs10", 0.1, 2.5 * scale}, {"rs20", 0.3, -4.0 * scale}, {"rs30", 0.45, 1.0 * scale}, {"rs40", 0.2, 3.0 * scale}};
}

// The configuration's sub-blocks of z, R and the genotype SDs.
struct Block {
  Eigen::VectorXd z, sd;
  Eigen::MatrixXd R;
};

Block blockOf(const Region& region, const std::vector<int>& idx, bool rescale) {
  const auto k = static_cast<Eigen::Index>(idx.size());
  Block b{Eigen::VectorXd(k), Eigen::VectorXd(k), Eigen::MatrixXd(k, k)};
  const double n = region.n();
  for (Eigen::Index a = 0; a < k; ++a) {
    const Snp& snp = region.snps()[idx[a]];
    // The large-effect forms score z·sqrt(1/(z²/n + 1)).
    b.z(a) = rescale ? snp.z / std::sqrt(snp.z * snp.z / n + 1.0) : snp.z;
    b.sd(a) = std::sqrt(2.0 * snp.maf * (1.0 - snp.maf));
    for (Eigen::Index c = 0; c < k; ++c) b.R(a, c) = region.ld()(idx[a], idx[c]);
  }
  return b;
}

// Joint ML estimates through a dense LU solve of R·b = z/√n.
void expectML(const ML& ml, const Block& b, double n, bool perAllele) {
  const auto k = b.z.size();
  const Eigen::FullPivLU<Eigen::MatrixXd> lu(b.R);
  const Eigen::MatrixXd inv = lu.inverse();
  const double sigmaSq = 1.0 - b.z.dot(lu.solve(b.z)) / n;
  ASSERT_EQ(ml.beta.size(), k);
  for (Eigen::Index i = 0; i < k; ++i) {
    const double scale = perAllele ? b.sd(i) : 1.0;
    const double est = lu.solve(b.z)(i) / std::sqrt(n) / scale;
    const double se = std::sqrt(sigmaSq / n * inv(i, i)) / scale;
    // LU vs eigen-decomposition of a well-conditioned 2x2..4x4 matrix: ~1e-15 relative.
    EXPECT_NEAR(ml.beta(i), est, 1e-12 * std::abs(est));
    EXPECT_NEAR(ml.se(i), se, 1e-12 * se);
    EXPECT_NEAR(ml.zscore(i), est / se, 1e-11 * std::abs(est / se));
    // Two-sided normal tail; gamma_q and erfc agree to a few ulps relative.
    const double p = std::erfc(std::abs(est / se) / std::sqrt(2.0));
    EXPECT_NEAR(ml.pvalue(i), p, 1e-10 * p);
  }
  const double loglik = -0.5 * n * kC - 0.5 * n * std::log(sigmaSq) - 0.5 * (n - static_cast<double>(k));
  // |loglik| ~ 1e4: relative rounding of the sum.
  EXPECT_NEAR(ml.loglik, loglik, 1e-9 * std::abs(loglik));
}

// Posterior mean and SD per allele, h² estimate, for residual variance s2e.
void expectPosterior(const ConfigStats& result, const Block& b, double n, const std::vector<double>& grid, double s2e,
                     bool perAllele) {
  const auto k = b.z.size();
  Eigen::VectorXd mean = Eigen::VectorXd::Zero(k);
  Eigen::MatrixXd cov = Eigen::MatrixXd::Zero(k, k);
  double h2 = 0.0;
  for (double v : grid) {
    const Eigen::MatrixXd a = Eigen::MatrixXd::Identity(k, k) / v + (n / s2e) * b.R;
    const Eigen::MatrixXd vg = a.llt().solve(Eigen::MatrixXd::Identity(k, k));
    const Eigen::VectorXd mu = std::sqrt(n) / s2e * vg * b.z;
    mean += mu;
    cov += vg;
    h2 += mu.dot(b.R * mu) + (b.R * vg).trace();  // R positive definite: R₊ = R
  }
  const double g = static_cast<double>(grid.size());
  mean /= g;
  cov /= g;
  h2 /= g;
  for (Eigen::Index i = 0; i < k; ++i) {
    const double scale = perAllele ? b.sd(i) : 1.0;
    // Cholesky solve vs LU inverse in the program: ~1e-14 relative.
    EXPECT_NEAR(result.postMean(i), mean(i) / scale, 1e-10 * std::abs(mean(i) / scale));
    EXPECT_NEAR(std::sqrt(result.postCov(i, i)), std::sqrt(cov(i, i)) / scale, 1e-10 * std::sqrt(cov(i, i)) / scale);
  }
  EXPECT_NEAR(result.h2Mean, h2, 1e-10 * h2);
}

TEST(ConfigParserTest, SmallEffectsTwoSnpsAgainstDenseSolves) {
  const Region region(snps4(1.0), ld4(), 10000);
  // --rsids in an order other than the Z file's.
  const Evaluation e = evaluate(region, Options({"rs40", "rs20"}));
  const ConfigParser& p = *e.parser;
  EXPECT_TRUE(p.data().smallEffects());
  EXPECT_EQ(p.config(), (SnpSet{1, 3}));
  const Block b = blockOf(region, {1, 3}, false);
  const double n = 10000.0, s2 = 0.0025;
  expectML(p.ml(), b, n, true);

  // Small-effect log BF from the dense determinant and solve of A = I/s2 + nR.
  const Eigen::MatrixXd a = Eigen::MatrixXd::Identity(2, 2) / s2 + n * b.R;
  const double logBF = -std::log(s2) - 0.5 * std::log(a.determinant()) + 0.5 * n * b.z.dot(a.inverse() * b.z);
  // Terms of size ~10 combined: absolute 1e-9.
  EXPECT_NEAR(p.result().logBF, logBF, 1e-9);
  // --config fixes the residual variance at 1 under the small-effect form.
  expectPosterior(p.result(), b, n, {s2}, 1.0, true);
  EXPECT_NE(e.out.find("\n- SNPs in causal configuration     : rs20,rs40\n"), std::string::npos);
}

TEST(ConfigParserTest, OneSnpUsesTheSingleSnpFormsAndTheClosedFormLogLikelihood) {
  const Region region(snps4(1.0), ld4(), 10000);
  const Evaluation e = evaluate(region, Options({"rs20"}));
  const ConfigParser& p = *e.parser;
  const double n = 10000.0, s2 = 0.0025, z = -4.0;
  // One SNP: loglik = -nC/2 - (n/2) ln(1 - z²/n) - (n - 1)/2.
  const double loglik = -0.5 * n * kC - 0.5 * n * std::log(1.0 - z * z / n) - 0.5 * (n - 1.0);
  EXPECT_NEAR(p.ml().loglik, loglik, 1e-9 * std::abs(loglik));  // relative rounding
  // Single-SNP small form: z²/(1/s2 + n)·(n/2) - ln(n·s2 + 1)/2.
  EXPECT_NEAR(p.result().logBF, z * z / (1.0 / s2 + n) * (n / 2.0) - 0.5 * std::log(n * s2 + 1.0), 1e-12);
  // k = 1: V = 1/(1/s2 + n), mu = √n·V·z, h² = mu² + V; per allele mean/s, SD sqrt(V)/s.
  const double v = 1.0 / (1.0 / s2 + n), mu = std::sqrt(n) * v * z, s = std::sqrt(2 * 0.3 * 0.7);
  EXPECT_NEAR(p.result().postMean(0), mu / s, 1e-13);
  EXPECT_NEAR(std::sqrt(p.result().postCov(0, 0)), std::sqrt(v) / s, 1e-13);
  EXPECT_NEAR(p.result().h2Mean, mu * mu + v, 1e-15);
}

TEST(ConfigParserTest, LargeEffectsScoreRescaledZOverTheGrid) {
  const Region region(snps4(3.0), ld4(), 500);
  const Evaluation e = evaluate(region, Options({"rs10", "rs30", "rs40"}, {0.1, 0.2}, 0.95, true));
  const ConfigParser& p = *e.parser;
  ASSERT_FALSE(p.data().smallEffects());
  const Block b = blockOf(region, {0, 2, 3}, true);
  const double n = 500.0;
  expectML(p.ml(), b, n, false);  // --std-effects: standardised scale

  // Large-effect log BF over the grid {0.01, 0.04}, each term from dense
  // determinants and solves: ln det(I + (n s2/v) R) and zᵀ(nR + (v/s2) I)⁻¹z.
  const Eigen::MatrixXd I = Eigen::MatrixXd::Identity(3, 3);
  const double v = 1.0 - b.z.dot(b.R.inverse() * b.z) / n;
  std::vector<double> terms;
  for (double s2 : {0.01, 0.04}) {
    const double logDet = std::log((I + (n * s2 / v) * b.R).determinant());
    const double quad = b.z.dot((n * b.R + (v / s2) * I).inverse() * b.z);
    terms.push_back(-(n / 2) * std::log(v) - 0.5 * logDet + (1 - 1 / v) * n / 2 + n / (2 * v) * quad);
  }
  const double top = std::max(terms[0], terms[1]);
  const double logBF = top + std::log((std::exp(terms[0] - top) + std::exp(terms[1] - top)) / 2);
  // The (1 - 1/v)·n/2 and -(n/2) ln v terms are ~50 and cancel: absolute 1e-8.
  EXPECT_NEAR(p.result().logBF, logBF, 1e-8);
  expectPosterior(p.result(), b, n, {0.01, 0.04}, v, false);
}

// Formats a vector the way the report lists are specified: 6 significant
// digits, default notation, joined by ",".
std::string listOf(const Eigen::VectorXd& v) {
  std::string text;
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    std::ostringstream x;
    x << v(i);
    text += (i ? "," : "") + x.str();
  }
  return text;
}

std::string sig3(double x) {
  std::ostringstream s;
  s.precision(3);
  s << x;
  return s.str();
}

TEST(ConfigParserTest, PrintsTheReportOnStandardOutputAndTheLog) {
  const Region region(snps4(1.0), ld4(), 10000);
  const Evaluation e = evaluate(region, Options({"rs30", "rs10"}));
  const ConfigParser& p = *e.parser;
  const ML& ml = p.ml();
  const ConfigStats& r = p.result();
  const Eigen::VectorXd sd = r.postCov.diagonal().cwiseSqrt();
  const std::string h2 = "- Regional SNP heritability        : " + sig3(r.h2Mean) + " (SD: " + sig3(r.h2SD) +
                         " ; 95% CI: [" + sig3(r.h2Lower) + "," + sig3(r.h2Upper) + "])\n";
  std::ostringstream fixed6;
  fixed6 << std::fixed << std::setprecision(6) << ml.loglik;
  std::ostringstream bf6;
  bf6 << std::fixed << std::setprecision(6) << r.logBF / std::log(10.0);
  const std::string rule = "------------------------------------ \n";
  EXPECT_EQ(e.out, "\n- SNPs in causal configuration     : rs10,rs30\n" + rule +
                       "- Log-Likelihood of configuration  : " + fixed6.str() + "\n" +
                       "- ML causal effect estimates       : " + listOf(ml.beta) + "\n" +
                       "- SE of ML causal effect estimates : " + listOf(ml.se) + "\n" +
                       "- Z-scores for causal effects      : " + listOf(ml.zscore) + "\n" +
                       "- P-values for causal effects      : " + listOf(ml.pvalue) + "\n" + rule +
                       "- Log10-BF of configuration        : " + bf6.str() + "\n" +
                       "- Posterior mean of causal effects : " + listOf(r.postMean) + "\n" +
                       "- Posterior SD of causal effects   : " + listOf(sd) + "\n" + rule + h2 + "\n");

  // The log: default notation, 6 significant digits; the standard errors as
  // a right-aligned column; no rules and no z-scores.
  std::ostringstream seColumn;
  std::size_t width = 0;
  std::vector<std::string> se;
  for (Eigen::Index i = 0; i < ml.se.size(); ++i) {
    std::ostringstream x;
    x << ml.se(i);
    se.push_back(x.str());
    width = std::max(width, se.back().size());
  }
  for (std::size_t i = 0; i < se.size(); ++i)
    seColumn << (i ? "\n" : "") << std::string(width - se[i].size(), ' ') << se[i];
  std::ostringstream loglik, bf;
  loglik << ml.loglik;
  bf << r.logBF / std::log(10.0);
  EXPECT_EQ(e.log.substr(e.log.find("- SNPs in")),
            "- SNPs in causal configuration     : rs10,rs30\n"
            "- Log-Likelihood of configuration  : " +
                loglik.str() + "\n" + "- Log10-BF of configuration        : " + bf.str() + "\n" +
                "- ML causal effect estimates       : " + listOf(ml.beta) + "\n" +
                "- SE of ML causal effect estimates : " + seColumn.str() + "\n" +
                "- P-values for causal effects      : " + listOf(ml.pvalue) + "\n" +
                "- Posterior mean of causal effects : " + listOf(r.postMean) + "\n" +
                "- Posterior SD of causal effects   : " + listOf(sd) + "\n" + h2);
}

TEST(ConfigParserTest, UnestimableConfigurationPrintsTheBoxAndGoesOn) {
  // Small-effect form (|z|²/n ≤ 0.01 per SNP) but zᵀR⁻¹z/n > 1: the Bayes
  // factor exists, the ML residual variance is negative.
  const Region region({{"rsA", 0.3, 10.0}, {"rsB", 0.3, -10.0}}, correlation2(0.998), 10000);
  const Evaluation e = evaluate(region, Options({"rsA", "rsB"}, {}, 0.999));
  const ConfigParser& p = *e.parser;
  EXPECT_TRUE(std::isnan(p.ml().loglik));
  std::ostringstream bf3;
  bf3 << std::fixed << std::setprecision(3) << p.result().logBF / std::log(10.0);
  const std::string rule = "------------------------------------ \n";
  const std::string head = "\n- SNPs in causal configuration     : rsA,rsB\n" + rule +
                           "- Cannot perform maximum likeli-     \n"
                           "  hood estimation because the cor-   \n"
                           "  relation matrix is not positive    \n"
                           "  definite!                          \n" +
                           rule + "- Log10-BF of configuration        : " + bf3.str() + "\n";
  EXPECT_EQ(e.out.substr(0, head.size()), head);
  const std::string logTail = e.log.substr(e.log.find("- Log-Likelihood"));
  EXPECT_EQ(
      logTail.substr(0, logTail.find("- Posterior mean")),
      "- Log-Likelihood of configuration  : nan\n"
      "- Log10-BF of configuration        : " +
          [&] {
            std::ostringstream x;
            x << p.result().logBF / std::log(10.0);
            return x.str();
          }() +
          "\n- ML causal effect estimates       : \n"
          "- SE of ML causal effect estimates : \n"
          "- P-values for causal effects      : \n");
}

TEST(ConfigParserTest, RsidOnTwoRowsSelectsTheFirstAndCorrelationAtTheLimitIsAccepted) {
  Eigen::MatrixXd ld = Eigen::MatrixXd::Identity(3, 3);
  ld(0, 2) = ld(2, 0) = 0.95;  // exactly --corr-config: accepted
  const Region region({{"rsA", 0.3, 2.0}, {"rsB", 0.3, 1.0}, {"rsA", 0.3, -1.0}}, ld, 10000);
  const Evaluation e = evaluate(region, Options({"rsA"}));
  EXPECT_EQ(e.parser->config(), (SnpSet{0}));
  EXPECT_FALSE(e.parser->sumData().invalid);
}

TEST(ConfigParserDeathTest, FailuresEndTheRunWithTheirMessages) {
  // Three SNPs whose correlations admit no joint distribution: R has a
  // negative eigenvalue, so I/s2 + nR is not positive definite for large n.
  Eigen::MatrixXd triangle(3, 3);
  triangle << 1, 0.9, 0.9, 0.9, 1, -0.9, 0.9, -0.9, 1;
  const Region small3({{"rsA", 0.3, 1.0}, {"rsB", 0.3, 2.0}, {"rsC", 0.3, 1.5}}, triangle, 10000);
  const Region near({{"rsA", 0.3, 1.0}, {"rsB", 0.3, 2.0}}, correlation2(0.96), 10000);
  // Large effects (z²/n ≥ 0.0101): det R = 1 - 0.995² < 0.01 is rejected.
  const Region flat({{"rsA", 0.3, 5.0}, {"rsB", 0.3, 5.2}}, correlation2(0.995), 500);
  // Large effects with zᵀR⁻¹z > n: residual variance not positive.
  const Region strong({{"rsA", 0.3, 8.0}, {"rsB", 0.3, 8.0}}, correlation2(-0.9), 100);

  const auto exits = testing::ExitedWithCode(kFatalExitStatus);
  // The death test reruns in a fresh process, whose temp dir has another name.
  EXPECT_EXIT(evaluate(small3, Options({"rsA", "rsX"})), exits,
              "^" +
                  testsupport::escapeRegex("\nError : Encountered SNP with rsID 'rsX' in '--rsids' but it is "
                                           "not included in file '") +
                  "[^']*/r\\.z'!\n\n$");
  EXPECT_EXIT(evaluate(near, Options({"rsA", "rsB"})), exits,
              testsupport::fatalRegex("\n",
                                      "Cannot evaluate causal configuration because it includes a pair of SNPs "
                                      "with absolute correlation above the threshold 0.95!"));
  EXPECT_EXIT(evaluate(near, Options({"rsA", "rsB"}, {}, 0.9)), exits,
              testsupport::fatalRegex("\n",
                                      "Cannot evaluate causal configuration because it includes a pair of SNPs "
                                      "with absolute correlation above the threshold 0.9!"));
  EXPECT_EXIT(evaluate(strong, Options({"rsA", "rsB"})), exits,
              testsupport::fatalRegex(
                  "\n", "Cannot evaluate causal configuration because the residual variance is not positive!"));
  const std::string notPD =
      "Cannot evaluate causal configuration because the correlation matrix is not positive definite!";
  EXPECT_EXIT(evaluate(flat, Options({"rsA", "rsB"}, {}, 0.999)), exits, testsupport::fatalRegex("\n", notPD));
  EXPECT_EXIT(evaluate(small3, Options({"rsA", "rsB", "rsC"})), exits, testsupport::fatalRegex("\n", notPD));
}

// A missing correlation (nan in the LD file) between two SNPs of the
// configuration is named with its pair, in either form of the Bayes factor.
TEST(ConfigParserDeathTest, AMissingCorrelationNamesItsPair) {
  Eigen::MatrixXd ld = Eigen::MatrixXd::Identity(3, 3);
  ld(0, 1) = ld(1, 0) = 0.2;
  ld(1, 2) = ld(2, 1) = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Snp> snps = {{"rsA", 0.3, 1.0}, {"rsB", 0.3, 2.0}, {"rsC", 0.3, 1.5}};
  const Region small(snps, ld, 100000);  // small effects: z²/n < 0.0101
  const Region large(snps, ld, 100);     // large effects
  const std::string message =
      "Cannot evaluate causal configuration because the correlation matrix is not positive definite! "
      "The correlation of SNPs 'rsB' and 'rsC' is missing.";
  for (const Region* region : {&small, &large}) {
    EXPECT_EXIT(evaluate(*region, Options({"rsC", "rsA", "rsB"})), testing::ExitedWithCode(kFatalExitStatus),
                testsupport::fatalRegex("\n", message));
  }
}

}  // namespace

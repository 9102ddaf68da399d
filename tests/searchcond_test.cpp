// The stepwise conditional search (--cond) against a reference written in
// this file: every candidate extension scored with a dense Gaussian
// log-likelihood (Cholesky solves, no eigen-decomposition), the collinearity
// and correlation screens applied, the threshold taken as the chi-square(1)
// quantile of Boost's distribution object. Also its stop rules, its progress
// and final lines, the conditional z-scores and the two --cond tables.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "data.h"
#include "fatal.h"
#include "log.h"
#include "masterfile.h"
#include "output/resultfile.h"
#include "search.h"
#include "support/search_region.h"

namespace {

using searchtest::arLd;
using searchtest::fatalRegex;
using searchtest::Region;
using testsupport::readFile;

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// z = sqrt(n)·R·beta: the expected z-scores of a region whose causal effects
// are beta, without sampling noise. A SNP outside beta's support then adds
// nothing to the likelihood once the causal SNPs are in.
Region modelRegion(const Eigen::MatrixXd& R, const Eigen::VectorXd& beta, std::uint32_t n) {
  const Eigen::VectorXd z = std::sqrt(static_cast<double>(n)) * R * beta;
  return Region{std::vector<double>(z.data(), z.data() + z.size()), n, R};
}

Eigen::VectorXd sparse(Eigen::Index m, const std::vector<std::pair<int, double>>& effects) {
  Eigen::VectorXd beta = Eigen::VectorXd::Zero(m);
  for (const auto& [i, b] : effects) beta(i) = b;
  return beta;
}

// A region read by a real Data under --cond.
struct CondRegion : searchtest::RegionData {
  CondRegion(const Region& region, const Flag::Values& v, FlagMap f = FlagMap(), bool priorSnps = false)
      : RegionData(region, v, std::move(f), "cond", priorSnps) {}
  Search search() const { return RegionData::search(1); }
};

Flag::Values condValues(unsigned K, double corrConfig = 0.95, double collinearTol = 0.9) {
  Flag::Values v;
  v.nCausalSnps = K;
  v.corrConfig = corrConfig;
  v.collinearTol = collinearTol;
  return v;
}

FlagMap withPvalue(Flag::Values* v, double p) {
  v->condPvalue = p;
  FlagMap f;
  searchtest::setFlag(&f, "cond-pvalue");
  return f;
}

// The upper p-quantile of the chi-square distribution with one degree of freedom.
double chisqQuantile(double p) {
  return boost::math::quantile(boost::math::complement(boost::math::chi_squared(1.0), p));
}

double chisqTail(double x) { return boost::math::cdf(boost::math::complement(boost::math::chi_squared(1.0), x)); }

// ---------------------------------------------------------------- reference

// Gaussian log-likelihood of a configuration with z-scores z and LD R:
// -n/2·ln(2·3.141593) - n/2·ln v - (n - k)/2 (the program's constant is the
// logarithm of 2 × 3.141593), with the residual variance v = 1 - zᵀR⁻¹z/n by
// a Cholesky solve, for one SNP as for several. Minus infinity when R is not
// positive definite or v is not positive.
double refLogLik(const Eigen::VectorXd& z, const Eigen::MatrixXd& R, double n) {
  double v = 1.0;
  if (z.size() > 0) {
    const Eigen::LLT<Eigen::MatrixXd> llt(R);
    if (llt.info() != Eigen::Success) return kNegInf;
    v = 1.0 - z.dot(llt.solve(z)) / n;
  }
  if (!(v > 0.0)) return kNegInf;
  return -0.5 * n * std::log(2.0 * 3.141593) - 0.5 * n * std::log(v) - 0.5 * (n - static_cast<double>(z.size()));
}

struct RefResult {
  std::vector<ConfigStats> steps;
  bool converged = false;
  std::uint32_t a = 0;
};

// The stepwise search written from its rules: lead = largest |z| (first on
// ties); at each step every unselected SNP is tried; a candidate whose
// squared multiple correlation R² on the selected SNPs is above collinearTol,
// or that has |r| > corrLimit with a selected SNP, scores minus infinity; the
// first best extension is accepted when 2·(its log-likelihood - current)
// reaches the threshold.
RefResult refStepwise(const Data& data, const Eigen::MatrixXd& R, unsigned K, double threshold, double corrLimit,
                      double collinearTol = 0.9) {
  const auto m = static_cast<unsigned>(R.rows());
  const double n = data.nSamples();
  Eigen::VectorXd zAll(m);
  unsigned lead = 0;
  for (unsigned i = 0; i < m; ++i) {
    zAll(i) = data.sumStatsData().stats(i).z;
    const auto& s = data.sumStatsData().stats(i);
    const auto& best = data.sumStatsData().stats(lead);
    if (std::fabs(s.beta / s.se) > std::fabs(best.beta / best.se)) lead = i;
  }
  auto gather = [&](const std::vector<unsigned>& s, Eigen::VectorXd* z, Eigen::MatrixXd* Rs) {
    const auto k = static_cast<Eigen::Index>(s.size());
    z->resize(k);
    Rs->resize(k, k);
    for (Eigen::Index a = 0; a < k; ++a) {
      (*z)(a) = zAll(s[a]);
      for (Eigen::Index b = 0; b < k; ++b) (*Rs)(a, b) = R(s[a], s[b]);
    }
  };
  RefResult out;
  ConfigStats null;
  null.logLik = -0.5 * n * std::log(2.0 * 3.141593) - 0.5 * n;
  null.chisq = std::nan("");
  out.steps.push_back(null);
  std::vector<unsigned> current{lead};
  Eigen::VectorXd z;
  Eigen::MatrixXd Rs;
  gather(current, &z, &Rs);
  ConfigStats first;
  first.config.insert(lead);
  first.logLik = refLogLik(z, Rs, n);
  first.chisq = 2.0 * (first.logLik - null.logLik);
  out.steps.push_back(first);
  if (K <= 1) {
    out.a = 1;
    return out;
  }
  for (unsigned i = 2; i <= K; ++i) {
    double bestLl = kNegInf;
    int best = -1;
    Eigen::MatrixXd Rcur;
    gather(current, &z, &Rcur);
    const Eigen::LLT<Eigen::MatrixXd> cur(Rcur);
    for (unsigned c = 0; c < m; ++c) {
      if (std::find(current.begin(), current.end(), c) != current.end()) continue;
      Eigen::VectorXd r(static_cast<Eigen::Index>(current.size()));
      bool tooCorrelated = false;
      for (std::size_t s = 0; s < current.size(); ++s) {
        r(static_cast<Eigen::Index>(s)) = R(c, current[s]);
        if (std::fabs(R(c, current[s])) > corrLimit) tooCorrelated = true;
      }
      if (r.dot(cur.solve(r)) > collinearTol || tooCorrelated) continue;
      std::vector<unsigned> s = current;
      s.push_back(c);
      std::sort(s.begin(), s.end());
      gather(s, &z, &Rs);
      const double ll = refLogLik(z, Rs, n);
      if (ll > bestLl) {
        bestLl = ll;
        best = static_cast<int>(c);
      }
    }
    const double stat = 2.0 * (bestLl - out.steps.back().logLik);
    if (best < 0 || !(stat >= threshold)) {
      out.converged = true;
      out.a = i;
      return out;
    }
    current.push_back(static_cast<unsigned>(best));
    std::sort(current.begin(), current.end());
    ConfigStats step;
    step.config.insert(current.begin(), current.end());
    step.logLik = bestLl;
    step.chisq = stat;
    out.steps.push_back(step);
  }
  out.a = K;
  return out;
}

std::string configText(const SnpSet& s) {
  std::string out = "{";
  for (unsigned i : s) out += (out.size() > 1 ? "," : "") + std::to_string(i);
  return out + "}";
}

// Runs the stepwise search, returning what it wrote to standard output.
std::string runCond(Search& search, Log& log) {
  std::ostringstream out;
  search.runCond(out, log);
  return out.str();
}

// ---------------------------------------------------------------- against the reference

struct RefCase {
  std::string name;
  Region region;
  unsigned K;
  double pvalue;  // 0: the option is not given
  double corrConfig;
  double collinearTol = 0.9;
  std::string selected = "";  // the final configuration, when the case is about it
};

// gtest names a failing case by it (instead of a dump of the struct's bytes).
void PrintTo(const RefCase& c, std::ostream* out) { *out << c.name; }

// n = 500; SNP 0 carries a large effect (z = 13.4, rescaled by the
// large-effect form to z² / n = 0.26), SNP 1 is correlated with it (r = 0.5)
// and has no effect of its own; SNPs 2 to 5 are weakly linked bystanders.
// Scoring the lead by the single-SNP formula and the pair by the multiple-SNP
// one would add -n·ln(1 - 0.26²) ≈ 36 to the pair's statistic.
Region strongLeadOneNeighbour() {
  Eigen::MatrixXd R = arLd(6, 0.2);
  R(0, 1) = R(1, 0) = 0.5;
  return modelRegion(R, sparse(6, {{0, 0.6}}), 500);
}

// Two large effects on SNPs 0 and 3, r = 0.2 between them (r² = 0.04).
Region twoIndependentSignals() {
  Eigen::MatrixXd R = Eigen::MatrixXd::Identity(6, 6);
  R(0, 3) = R(3, 0) = 0.2;
  R(1, 2) = R(2, 1) = 0.3;
  R(4, 5) = R(5, 4) = 0.1;
  return modelRegion(R, sparse(6, {{0, 0.5}, {3, 0.35}}), 500);
}

// Lead SNP 0; SNP 1 has r = 0.8 with it (q = 0.64) and an effect of its
// own; SNP 4 carries a weaker independent signal. Under a tolerance of 0.9
// the second step takes SNP 1, under 0.5 SNP 1 is refused and SNP 4 enters.
Region collinearSecondSignal() {
  Eigen::MatrixXd R = arLd(6, 0.1);
  R(0, 1) = R(1, 0) = 0.8;
  return modelRegion(R, sparse(6, {{0, 0.15}, {1, 0.12}, {4, 0.06}}), 10000);
}

std::vector<RefCase> refCases() {
  const Eigen::MatrixXd ar8 = arLd(8, 0.7);
  // SNP 3 is a noisy copy of SNP 2 (r = 0.97): too correlated for the
  // default limit, allowed under 0.99.
  const Eigen::MatrixXd twin = arLd(8, 0.7, 2, 3, 0.97);
  const Eigen::MatrixXd ar60 = arLd(60, 0.6);
  Eigen::VectorXd chain = Eigen::VectorXd::Zero(60);
  for (Eigen::Index i = 0; i < 60; ++i) chain(i) = (i % 2 ? -0.01 : 0.012) * (1.0 + 0.01 * i);
  return {
      // Three signals in LD with each other, and a fourth far away,
      // independent of them.
      {"FourSignals", modelRegion(arLd(12, 0.7), sparse(12, {{1, 0.12}, {2, -0.1}, {4, 0.1}, {10, 0.08}}), 10000), 6, 0,
       0.95},
      {"FourSignalsLoosePvalue",
       modelRegion(arLd(12, 0.7), sparse(12, {{1, 0.12}, {2, -0.1}, {4, 0.1}, {10, 0.08}}), 10000), 8, 0.2, 0.95},
      {"TwinBlockedByDefaultLimit", modelRegion(twin, sparse(8, {{2, 0.15}, {3, -0.1}, {1, 0.06}}), 50000), 5, 1e-3,
       0.95},
      {"TwinUnderLooseLimit", modelRegion(twin, sparse(8, {{2, 0.15}, {3, -0.1}, {1, 0.06}}), 50000), 5, 1e-3,
       0.99},
      {"LargeEffects", modelRegion(ar8, sparse(8, {{0, 0.3}, {1, -0.2}, {3, 0.1}}), 2000), 4, 1e-4, 0.95},
      {"SixtySnpChain", modelRegion(ar60, chain, 100000), 55, 0.999999, 0.95},
      {"StrongLeadCorrelatedNeighbourStops", strongLeadOneNeighbour(), 5, 0, 0.95, 0.9, "{0}"},
      {"TwoIndependentLargeSignals", twoIndependentSignals(), 5, 0, 0.95, 0.9, "{0,3}"},
      {"CollinearTolDefaultAdmits", collinearSecondSignal(), 2, 0, 0.95, 0.9, "{0,1}"},
      {"CollinearTolHalfRefuses", collinearSecondSignal(), 2, 0, 0.95, 0.5, "{0,4}"},
  };
}

class StepwiseAgainstReference : public testing::TestWithParam<RefCase> {};

TEST_P(StepwiseAgainstReference, EveryStepMatches) {
  const RefCase& c = GetParam();
  Flag::Values v = condValues(c.K, c.corrConfig, c.collinearTol);
  FlagMap f = c.pvalue > 0.0 ? withPvalue(&v, c.pvalue) : FlagMap();
  CondRegion rd(c.region, v, f);
  Search search = rd.search();
  Log log;
  runCond(search, log);

  const double threshold = c.pvalue > 0.0 ? chisqQuantile(c.pvalue) : 29.71679;
  // The search's threshold comes from gamma_q_inv, the reference's from the
  // chi-square distribution object: both are accurate to a few ulps.
  EXPECT_NEAR(search.chisqThreshold(), threshold, 1e-12 * threshold);
  const RefResult ref = refStepwise(*rd.data, c.region.R, c.K, threshold, c.corrConfig, c.collinearTol);
  if (!c.selected.empty()) {
    EXPECT_EQ(configText(search.condConfigs().back().config), c.selected);
  }
  ASSERT_EQ(search.condConfigs().size(), ref.steps.size());
  for (std::size_t s = 0; s < ref.steps.size(); ++s) {
    SCOPED_TRACE("entry " + std::to_string(s));
    const ConfigStats& got = search.condConfigs()[s];
    EXPECT_EQ(configText(got.config), configText(ref.steps[s].config));
    // Log-likelihoods of about -n·1.42 from two factorisations (eigen vs
    // Cholesky) of well-conditioned matrices: agreement to ~1e-12 relative.
    EXPECT_NEAR(got.logLik, ref.steps[s].logLik, 1e-11 * std::fabs(ref.steps[s].logLik));
    if (s == 0) {
      EXPECT_TRUE(std::isnan(got.chisq));
    } else {
      // A difference of two such values: the absolute error carries over.
      EXPECT_NEAR(got.chisq, ref.steps[s].chisq, 2e-11 * std::fabs(ref.steps[s].logLik));
    }
    EXPECT_TRUE(std::isinf(got.logBF) && got.logBF < 0);
    EXPECT_TRUE(std::isinf(got.logPost) && got.logPost < 0);
  }
  EXPECT_EQ(search.converged(), ref.converged);
  EXPECT_EQ(search.current(), search.condConfigs().back().config);
}

INSTANTIATE_TEST_SUITE_P(Regions, StepwiseAgainstReference, testing::ValuesIn(refCases()),
                         [](const testing::TestParamInfo<RefCase>& p) { return p.param.name; });

// The cases above must exercise what they are named after.
TEST(StepwiseCases, CoverTheScreensAndSeveralSteps) {
  const std::vector<RefCase> cases = refCases();
  bool smallEffects = true;
  auto final = [&smallEffects](const RefCase& c) {
    Flag::Values v = condValues(c.K, c.corrConfig);
    FlagMap f = c.pvalue > 0.0 ? withPvalue(&v, c.pvalue) : FlagMap();
    CondRegion rd(c.region, v, f);
    smallEffects = rd.data->smallEffects();
    Search search = rd.search();
    Log log;
    runCond(search, log);
    return search.condConfigs();
  };
  // The far, independent signal (SNP 10) passes the collinearity screen.
  const auto four = final(cases[0]);
  EXPECT_EQ(four.back().config.count(10), 1u);
  EXPECT_EQ(final(cases[1]).back().config.count(10), 1u);
  const auto blocked = final(cases[2]);
  const auto allowed = final(cases[3]);
  for (const ConfigStats& s : blocked) EXPECT_FALSE(s.config.count(2) && s.config.count(3));
  // Under the loose pair limit the twins (r = 0.97, tolerance 0.06) are still
  // kept apart by the collinearity screen.
  for (const ConfigStats& s : allowed) EXPECT_FALSE(s.config.count(2) && s.config.count(3));
  EXPECT_EQ(final(cases[4]).size(), 4u);
  EXPECT_FALSE(smallEffects);
  EXPECT_EQ(final(cases[5]).size(), 56u);
  // The one-formula cases run on rescaled (large-effect) z-scores.
  final(cases[6]);
  EXPECT_FALSE(smallEffects);
  final(cases[7]);
  EXPECT_FALSE(smallEffects);
}

// The lead and its extensions are scored by one formula. On the region with a
// strong lead and one correlated neighbour, mixing the single-SNP formula
// for the lead with the multiple-SNP one for the pair inflates the
// neighbour's statistic past the threshold; the consistent statistic stays
// below it, and the search stops after the lead. Both statistics are computed
// here from the stored (rescaled) z-scores with dense formulas.
TEST(StepwiseStatistic, LeadAndExtensionsShareOneFormula) {
  const Region region = strongLeadOneNeighbour();
  CondRegion rd(region, condValues(5));
  ASSERT_FALSE(rd.data->smallEffects());
  const double n = region.n;
  const double z0 = rd.data->sumStatsData().stats(0).z;
  const double z1 = rd.data->sumStatsData().stats(1).z;
  const double c = std::log(2.0 * 3.141593);
  auto logLik = [&](double v, double k) { return -0.5 * n * c - 0.5 * n * std::log(v) - 0.5 * (n - k); };
  // Residual variance of the pair: 1 - zᵀR⁻¹z/n with R = [[1, r], [r, 1]].
  const double r = region.R(0, 1);
  const double pairResidual = 1.0 - (z0 * z0 - 2.0 * r * z0 * z1 + z1 * z1) / ((1.0 - r * r) * n);
  const double llPair = logLik(pairResidual, 2.0);
  const double llLead = logLik(1.0 - z0 * z0 / n, 1.0);
  const double llLeadSingleForm = logLik(1.0 / (1.0 + z0 * z0 / n), 1.0);
  const double threshold = 29.71679;
  ASSERT_GE(2.0 * (llPair - llLeadSingleForm), threshold) << "the fixture no longer shows the inflation";
  ASSERT_LT(2.0 * (llPair - llLead), threshold);

  Search search = rd.search();
  Log log;
  runCond(search, log);
  ASSERT_EQ(search.condConfigs().size(), 2u);
  EXPECT_TRUE(search.converged());
  // Values near -700 from the closed form and from an eigen-decomposition.
  EXPECT_NEAR(search.condConfigs()[1].logLik, llLead, 1e-10);
  EXPECT_NEAR(search.condConfigs()[1].chisq, 2.0 * (llLead - search.condConfigs()[0].logLik), 1e-9);
}

// ---------------------------------------------------------------- stop rules and lines

struct StopCase {
  std::string name;
  Region region;
  unsigned K;
  bool priorSnps;
  std::size_t entries;
  std::string out;  // standard output of runCond
  std::string log;  // the log line
};

// gtest names a failing case by it (instead of a dump of the struct's bytes).
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

// Three causal SNPs in AR(1) LD (r² of 0.49 and 0.24 at distances 1 and 2,
// well within the collinearity tolerance); without noise a fourth SNP adds nothing.
Region threeCausal() { return modelRegion(arLd(6, 0.7), sparse(6, {{1, 0.15}, {2, -0.12}, {4, 0.12}}), 10000); }

std::vector<StopCase> stopCases() {
  const Region weak{{1.5, -2.5, 0.4, 1.0, 0.7, -0.2}, 10000, arLd(6, 0.5)};
  const Region allCausal = modelRegion(arLd(3, 0.7), sparse(3, {{0, 0.15}, {1, -0.12}, {2, 0.12}}), 10000);
  return {
      {"OneCausalSnpAllowed", threeCausal(), 1, false, 2,
       "\r- 2 configurations evaluated (1/1) : reached maximum number of allowed causal SNPs\n",
       "- 2 configurations evaluated (1/1) : reached maximum number of allowed causal SNPs\n"},
      {"WeakLeadThenRejected", weak, 5, false, 2,
       "\r- 1 configurations evaluated (1/5)"
       "\r- 2 configurations evaluated (2/5) : converged after 1 causal SNPs\n",
       "- 2 configurations evaluated (2/5) : converged after 1 causal SNPs\n"},
      {"EveryStepAcceptedUpToK", threeCausal(), 3, false, 4,
       "\r- 1 configurations evaluated (1/3)"
       "\r- 4 configurations evaluated (3/3) : reached maximum number of allowed causal SNPs\n",
       "- 4 configurations evaluated (3/3) : reached maximum number of allowed causal SNPs\n"},
      {"StepKRejected", threeCausal(), 4, false, 4,
       "\r- 1 configurations evaluated (1/4)"
       "\r- 4 configurations evaluated (4/4) : converged after 3 causal SNPs\n",
       "- 4 configurations evaluated (4/4) : converged after 3 causal SNPs\n"},
      {"NoCandidateLeft", allCausal, 5, true, 4,
       "\r- 1 configurations evaluated (1/5)"
       "\r- 4 configurations evaluated (4/5) : converged after 3 causal SNPs\n",
       "- 4 configurations evaluated (4/5) : converged after 3 causal SNPs\n"},
  };
}

class StepwiseStops : public testing::TestWithParam<StopCase> {};

TEST_P(StepwiseStops, EntriesAndFinalLines) {
  const StopCase& c = GetParam();
  CondRegion rd(c.region, condValues(c.K), FlagMap(), c.priorSnps);
  Search search = rd.search();
  Log log;
  log.open(rd.dir.file("run.log"));
  const std::string out = runCond(search, log);
  log.open("");
  EXPECT_EQ(search.condConfigs().size(), c.entries);
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(readFile(rd.dir.file("run.log")), c.log);
  // The null entry and the lead are recorded whatever the lead's statistic.
  EXPECT_TRUE(search.condConfigs()[0].config.empty());
  EXPECT_EQ(search.condConfigs()[1].config.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, StepwiseStops, testing::ValuesIn(stopCases()),
                         [](const testing::TestParamInfo<StopCase>& p) { return p.param.name; });

TEST(StepwiseSearch, WeakLeadIsKeptBelowTheThreshold) {
  CondRegion rd(Region{{1.5, -2.5, 0.4, 1.0, 0.7, -0.2}, 10000, arLd(6, 0.5)}, condValues(5));
  Search search = rd.search();
  Log log;
  runCond(search, log);
  const ConfigStats& lead = search.condConfigs()[1];
  EXPECT_EQ(configText(lead.config), "{1}");
  EXPECT_LT(lead.chisq, search.chisqThreshold());
  EXPECT_TRUE(search.converged());
}

TEST(StepwiseSearch, ThresholdDefaultsAndComesFromTheOption) {
  {
    CondRegion rd(threeCausal(), condValues(2));
    Search search = rd.search();
    Log log;
    runCond(search, log);
    EXPECT_EQ(search.chisqThreshold(), 29.71679);
  }
  Flag::Values v = condValues(2);
  const FlagMap f = withPvalue(&v, 5e-8);
  CondRegion rd(threeCausal(), v, f);
  Search search = rd.search();
  Log log;
  runCond(search, log);
  // Independent quantile (Boost's distribution object); a few ulps apart.
  EXPECT_NEAR(search.chisqThreshold(), chisqQuantile(5e-8), 1e-12);
  // The default's printed digits.
  EXPECT_NEAR(search.chisqThreshold(), 29.716785, 5e-7);
}

// A threshold a hair below the statistic of step 2 accepts it, a hair above
// rejects it: the comparison is "statistic at least the threshold".
TEST(StepwiseSearch, ThresholdAtTheStatisticBoundary) {
  CondRegion probe(threeCausal(), condValues(2));
  Search first = probe.search();
  Log log;
  runCond(first, log);
  ASSERT_EQ(first.condConfigs().size(), 3u);
  const double stat = first.condConfigs()[2].chisq;
  for (const double factor : {1.0 - 1e-9, 1.0 + 1e-9}) {
    Flag::Values v = condValues(2);
    // p for which the chi-square quantile is stat·factor; the search's
    // quantile recovers it to ~1e-15 relative, far inside the 1e-9 margin.
    const FlagMap f = withPvalue(&v, chisqTail(stat * factor));
    CondRegion rd(threeCausal(), v, f);
    Search search = rd.search();
    runCond(search, log);
    EXPECT_EQ(search.condConfigs().size(), factor < 1.0 ? 3u : 2u) << factor;
    EXPECT_EQ(search.converged(), factor > 1.0);
  }
}

// A threshold exactly equal to the statistic accepts. The --cond-pvalue that
// yields that threshold to the last bit is found by bisection on p through
// the same quantile function the search applies to it.
TEST(StepwiseSearch, ThresholdEqualToTheStatisticAccepts) {
  CondRegion probe(threeCausal(), condValues(2));
  Search first = probe.search();
  Log log;
  runCond(first, log);
  const double stat = first.condConfigs()[2].chisq;
  auto threshold = [](double p) { return 2.0 * boost::math::gamma_q_inv(0.5, p); };
  double lo = chisqTail(stat * 1.001);  // threshold above stat
  double hi = chisqTail(stat * 0.999);  // threshold below stat
  for (int i = 0; i < 200 && threshold(lo) != stat; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (mid == lo || mid == hi) break;
    (threshold(mid) > stat ? lo : hi) = mid;
  }
  double p = lo;
  for (int i = 0; i < 64 && threshold(p) != stat; ++i) p = std::nextafter(p, 1.0);
  ASSERT_EQ(threshold(p), stat) << "no p gives this threshold exactly";
  Flag::Values v = condValues(2);
  const FlagMap f = withPvalue(&v, p);
  CondRegion rd(threeCausal(), v, f);
  Search search = rd.search();
  runCond(search, log);
  EXPECT_EQ(search.chisqThreshold(), stat);
  EXPECT_EQ(search.condConfigs().size(), 3u);
  EXPECT_FALSE(search.converged());
}

// Candidates 1 and 2 have the same z-score and the same correlation with
// the lead, so their extensions have equal log-likelihoods to the last bit:
// the lower SNP index is taken.
TEST(StepwiseSearch, EqualBestExtensionsTakeTheLowerIndex) {
  Eigen::MatrixXd R(4, 4);
  R << 1.0, 0.5, 0.5, 0.1,  //
      0.5, 1.0, 0.3, 0.0,   //
      0.5, 0.3, 1.0, 0.0,   //
      0.1, 0.0, 0.0, 1.0;
  Flag::Values v = condValues(2);
  const FlagMap f = withPvalue(&v, 0.5);
  CondRegion rd(Region{{8.0, 1.0, 1.0, 0.5}, 10000, R}, v, f);
  Search search = rd.search();
  Log log;
  runCond(search, log);
  ASSERT_EQ(search.condConfigs().size(), 3u);
  EXPECT_EQ(configText(search.condConfigs()[2].config), "{0,1}");
}

// SNP 1 is nearly a copy of the lead (r = 0.97: tolerance 1 - 0.9409 below
// 0.1), and the pair limit is loosened to 0.99 so that only the collinearity
// screen can stop it; SNP 3 carries a strong signal independent of the lead
// and SNP 2 a weak one. Step 2 takes SNP 3; SNP 1 is never added.
TEST(StepwiseSearch, CollinearCandidatesAreNeverAdded) {
  Eigen::MatrixXd R = Eigen::MatrixXd::Identity(4, 4);
  R(0, 1) = R(1, 0) = 0.97;
  R(0, 2) = R(2, 0) = 0.2;
  R(1, 2) = R(2, 1) = 0.194;
  Flag::Values v = condValues(3, 0.99);
  const FlagMap f = withPvalue(&v, 0.5);
  CondRegion rd(Region{{9.0, 8.0, 3.0, 8.5}, 10000, R}, v, f);
  Search search = rd.search();
  Log log;
  runCond(search, log);
  ASSERT_GE(search.condConfigs().size(), 3u);
  EXPECT_EQ(configText(search.condConfigs()[2].config), "{0,3}");
  for (const ConfigStats& step : search.condConfigs()) EXPECT_EQ(step.config.count(1), 0u);
}

// Iteration 50 prints the shotgun search's progress line: the store's count
// (0 here) and 50 as a share of --n-iter.
TEST(StepwiseSearch, ProgressLineAtEveryFiftiethStep) {
  Eigen::VectorXd chain = Eigen::VectorXd::Zero(60);
  for (Eigen::Index i = 0; i < 60; ++i) chain(i) = (i % 2 ? -0.01 : 0.012) * (1.0 + 0.01 * i);
  Flag::Values v = condValues(55);
  v.nIter = 400;
  const FlagMap f = withPvalue(&v, 0.999999);
  CondRegion rd(modelRegion(arLd(60, 0.6), chain, 100000), v, f);
  Search search = rd.search();
  Log log;
  EXPECT_EQ(runCond(search, log),
            "\r- 1 configurations evaluated (1/55)"
            "\r- 0 configurations evaluated (12.500/100%)"
            "\r- 56 configurations evaluated (55/55) : reached maximum number of allowed causal "
            "SNPs\n");
}

// ---------------------------------------------------------------- result phase

// Conditional z-score of every SNP on the set L, written densely:
// (z_i - r_iL R_L⁻¹ z_L) / sqrt(1 - z_Lᵀ R_L⁻¹ z_L / n - z_i²/n + r_iL R_L⁻¹ z_L · z_i / n).
Eigen::VectorXd refCondZ(const Eigen::VectorXd& z, const Eigen::MatrixXd& R, double n, const std::vector<unsigned>& L) {
  const auto c = static_cast<Eigen::Index>(L.size());
  Eigen::MatrixXd RL(c, c);
  Eigen::VectorXd zL(c);
  for (Eigen::Index a = 0; a < c; ++a) {
    zL(a) = z(L[a]);
    for (Eigen::Index b = 0; b < c; ++b) RL(a, b) = R(L[a], L[b]);
  }
  const Eigen::VectorXd w = RL.llt().solve(zL);
  const double sigmaSq = 1.0 - zL.dot(w) / n;
  Eigen::VectorXd out(z.size());
  for (Eigen::Index i = 0; i < z.size(); ++i) {
    double b = 0.0;
    for (Eigen::Index a = 0; a < c; ++a) b += R(i, L[a]) * w(a);
    out(i) = (z(i) - b) / std::sqrt(sigmaSq - z(i) * z(i) / n + b * z(i) / n);
  }
  for (unsigned l : L) out(l) = 0.0;
  return out;
}

TEST(StepwiseResults, ConditionalZScoresOfTheFinalConfiguration) {
  for (const unsigned K : {1u, 2u, 3u}) {
    SCOPED_TRACE("K = " + std::to_string(K));
    const Region region = threeCausal();
    CondRegion rd(region, condValues(K));
    Search search = rd.search();
    Log log;
    runCond(search, log);
    search.computeCondZ();
    const std::vector<unsigned> last(search.condConfigs().back().config.begin(),
                                     search.condConfigs().back().config.end());
    ASSERT_EQ(last.size(), K);
    const Eigen::MatrixXd& got = search.condz().condZ();
    ASSERT_EQ(got.rows(), 6);
    ASSERT_EQ(got.cols(), static_cast<Eigen::Index>(K));
    Eigen::VectorXd z(6);
    for (unsigned i = 0; i < 6; ++i) z(i) = rd.data->sumStatsData().stats(i).z;
    for (unsigned j = 0; j < K; ++j) {
      // Column j leaves out the j-th SNP (conditions on the lone SNP itself
      // when there is one).
      std::vector<unsigned> L = last;
      if (K > 1) L.erase(L.begin() + j);
      const Eigen::VectorXd ref = refCondZ(z, region.R, region.n, L);
      for (Eigen::Index i = 0; i < 6; ++i) {
        // Order-1 values from systems of order <= 2 with condition number
        // < 10: eigen path against Cholesky path to ~1e-13.
        EXPECT_NEAR(got(i, j), ref(i), 1e-11) << "row " << i << " column " << j;
      }
    }
  }
}

TEST(StepwiseResults, WritesBothTablesAndTheClosingLine) {
  CondRegion rd(threeCausal(), condValues(3));
  Search search = rd.search();
  Log log;
  runCond(search, log);
  search.computeCondZ();
  testing::internal::CaptureStdout();
  ResultSet tables;
  search.writeStats(tables);
  tables.commit();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(out.rfind('\r')), "\r- Writing output                   : done!   \n");

  const std::vector<ConfigStats>& steps = search.condConfigs();
  std::istringstream config(readFile(rd.files.at("config")));
  std::string line;
  std::getline(config, line);
  EXPECT_EQ(line, "rank config loglik chisq pvalue");
  for (std::size_t s = 0; s < steps.size(); ++s) {
    std::getline(config, line);
    std::istringstream row(line);
    std::string rank, rsids;
    double logLik = 0.0;
    row >> rank >> rsids >> logLik;
    EXPECT_EQ(rank, std::to_string(s + 1));
    std::string expected = s == 0 ? "null" : "";
    for (unsigned i : steps[s].config) expected += (expected.empty() ? "rs" : ",rs") + std::to_string(i + 1);
    EXPECT_EQ(rsids, expected);
    // Six significant digits of a value near -14000.
    EXPECT_NEAR(logLik, steps[s].logLik, 1.0);
  }
  EXPECT_FALSE(std::getline(config, line));

  std::istringstream snp(readFile(rd.files.at("snp")));
  std::getline(snp, line);
  EXPECT_EQ(line, "#config NA rs2 rs3 rs5");
  std::getline(snp, line);
  EXPECT_EQ(line, "#cond NA rs3 rs2 rs2");
  std::getline(snp, line);
  EXPECT_EQ(line, "#cond NA rs5 rs5 rs3");
  std::getline(snp, line);
  EXPECT_EQ(line, "rsid z z_resid z_resid z_resid");
  unsigned rows = 0;
  while (std::getline(snp, line)) ++rows;
  EXPECT_EQ(rows, 6u);
}

using StepwiseResultsDeathTest = testing::Test;

TEST(StepwiseResultsDeathTest, ConditionalZScoresNeedTheSearch) {
  CondRegion rd(threeCausal(), condValues(3));
  Search search = rd.search();
  EXPECT_EXIT(search.computeCondZ(), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Cannot use the result of the stepwise conditional search before it "
                         "has run!"));
}

}  // namespace

// The stepwise conditional search of --cond and its result phase: starting
// from the SNP with the largest |z|, SNPs enter one at a time while the
// likelihood-ratio statistic of the best extension reaches the chi-square
// threshold of --cond-pvalue, at most K SNPs in all; then the conditional
// z-scores of the final configuration and the two result tables.

#include <algorithm>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <iostream>
#include <limits>

#include "data.h"
#include "fatal.h"
#include "log.h"
#include "search.h"

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// ln(2 × 3.141593): the constant of the Gaussian log-likelihoods, kept at the
// digits that the stored log-likelihoods of this program were always
// computed with (not ln 2π).
constexpr double kLogTwoPi = 1.837877176675133;

// The log-likelihoods use only n, but they are refused on a region whose
// sample size or prior grid was never set, as the Bayes factors are.
void checkConfig(const Config& config) {
  if (config.nSamples() == 0) Error("Number of samples has not yet been set!");
  if (config.priorVar().empty()) Error("Prior variance for effect sizes has not yet been set!");
}

// A record of the stepwise list: only the configuration, its log-likelihood
// and the statistic of the step that produced it are set.
ConfigStats condEntry(const SnpSet& config, double logLik, double chisq) {
  ConfigStats entry;
  entry.config = config;
  entry.logLik = logLik;
  entry.chisq = chisq;
  return entry;
}

}  // namespace

void Search::runCond(Log& log) { runCond(std::cout, log); }

void Search::runCond(std::ostream& out, Log& log) {
  // Without --cond-pvalue the threshold set at construction (p = 5e-8 to the
  // printed digits) stays.
  if (flagMap_.has("cond-pvalue")) chisqThreshold_ = 2.0 * boost::math::gamma_q_inv(0.5, values_.condPvalue);
  // A sizing hint only: K may be far larger than the region.
  const std::uint64_t room = std::min<std::uint64_t>(values_.nCausalSnps, data_.nSnps()) + 1;
  condConfigs_.reserve(static_cast<std::size_t>(room));
  processLeadSNP();
  const std::uint32_t a = performCond(out);
  printAfterConvCond(a, out, log);
}

std::uint32_t Search::performCond(std::ostream& out) {
  const std::uint32_t K = values_.nCausalSnps;
  if (K <= 1) return 1;
  out << "\r- 1 configurations evaluated (1/" << K << ")";
  // 64 bits, so that K = 2^32 - 1 cannot wrap the counter.
  for (std::uint64_t i = 2; i <= K; ++i) {
    if (converged_) return static_cast<std::uint32_t>(i - 1);
    converged_ = addMove();
    if (i % 50 == 0) printIter(static_cast<std::uint32_t>(i), out);
  }
  return K;
}

void Search::processLeadSNP() {
  const unsigned lead = data_.sumStatsData().getIndexLargestZ(candidates_);
  current_.clear();
  current_.insert(lead);
  selected_ = current_;
  const Config config(data_.nSamples(), data_.priorVar());
  const double ll1 = computeLogLik(lead, config);
  const double n = data_.nSamples();
  const double ll0 = -0.5 * n * kLogTwoPi - 0.5 * n;
  selectedLogLik_ = ll1;
  condConfigs_.push_back(condEntry(SnpSet(), ll0, std::numeric_limits<double>::quiet_NaN()));
  condConfigs_.push_back(condEntry(current_, ll1, 2.0 * (ll1 - ll0)));
}

bool Search::addMove() {
  std::vector<SnpSet> configs;
  for (unsigned snp : candidates_) {
    if (current_.count(snp) != 0) continue;
    SnpSet extended = current_;
    extended.insert(snp);
    configs.push_back(std::move(extended));
  }
  // Every candidate already selected: nothing can be added, the search ends
  // as if the best extension had failed its test.
  if (configs.empty()) return true;
  std::pair<SnpSet, double> best = processMove_cond(configs);
  const double stat = 2.0 * (best.second - selectedLogLik_);
  // A statistic equal to the threshold accepts; one that is not a number
  // (no valid extension) rejects.
  if (!(stat >= chisqThreshold_)) return true;
  current_ = best.first;
  selected_ = current_;
  selectedLogLik_ = best.second;
  condConfigs_.push_back(condEntry(current_, best.second, stat));
  return false;
}

std::pair<SnpSet, double> Search::processMove_cond(const std::vector<SnpSet>& configs) {
  const Config config(data_.nSamples(), data_.priorVar());
  const auto k = static_cast<Eigen::Index>(current_.size());
  Eigen::MatrixXd R = Eigen::MatrixXd::Identity(k, k);
  data_.corrData().getR(current_, false, R);
  // One inverse of the selected SNPs' LD matrix serves every candidate.
  const Eigen::MatrixXd invR = R.inverse();
  std::size_t best = 0;
  double bestLogLik = kNegInf;
  for (std::size_t t = 0; t < configs.size(); ++t) {
    SnpSet added;
    for (unsigned snp : configs[t])
      if (current_.count(snp) == 0) added.insert(added.end(), snp);
    const double ll = computeLogLik(configs[t], added, invR, config);
    // Strictly larger: the first of equal values (the lower SNP index) wins.
    if (ll > bestLogLik) {
      best = t;
      bestLogLik = ll;
    }
  }
  return {configs[best], bestLogLik};
}

double Search::computeLogLik(const unsigned& snp, const Config& config) {
  SumData sumData;
  SnpSet snps;
  snps.insert(snp);
  data_.sumStatsData().getZ(snps, &sumData);
  data_.corrData().getR(&sumData);
  checkConfig(config);
  // The same formula as every extension (a 1 × 1 correlation matrix), so that
  // the statistic of the first step compares like with like.
  return config.multipleSNPs_loglik(sumData.z, sumData.R);
}

double Search::computeLogLik(const SnpSet& snps, const SnpSet& added, const Eigen::MatrixXd& invR,
                             const Config& config) {
  SumData sumData;
  data_.sumStatsData().getZ(snps, &sumData);
  data_.corrData().getR(&sumData);
  Eigen::MatrixXd r = Eigen::MatrixXd::Zero(1, static_cast<Eigen::Index>(current_.size()));
  data_.corrData().getR(added, current_, false, r);
  // Collinearity screen: a candidate whose squared multiple correlation q on
  // the selected SNPs exceeds --collinear-tol is nearly a linear combination
  // of them and is not added.
  const double q = (r * invR * r.transpose())(0, 0);
  if (q > values_.collinearTol) return kNegInf;
  if (sumData.invalid) return kNegInf;
  checkConfig(config);
  return config.multipleSNPs_loglik(sumData.z, sumData.R);
}

void Search::printAfterConvCond(std::uint32_t a, Log& log) { printAfterConvCond(a, std::cout, log); }

void Search::printAfterConvCond(std::uint32_t a, std::ostream& out, Log& log) {
  out << "\r- " << condConfigs_.size() << " configurations evaluated (" << a << "/" << values_.nCausalSnps << ")";
  log << "- " << condConfigs_.size() << " configurations evaluated (" << a << "/" << values_.nCausalSnps << ")";
  if (converged_) {
    out << " : converged after " << a - 1 << " causal SNPs" << std::endl;
    log << " : converged after " << a - 1 << " causal SNPs"
        << "\n";
  } else {
    out << " : reached maximum number of allowed causal SNPs" << std::endl;
    log << " : reached maximum number of allowed causal SNPs"
        << "\n";
  }
}

const ConfigStats& Search::finalCondConfig() const {
  if (condConfigs_.empty()) Error("Cannot use the result of the stepwise conditional search before it has run!");
  return condConfigs_.back();
}

void Search::computeCondZ() {
  condz_.prepare(finalCondConfig().config, data_.nSnps());
  // Every SNP of the region has a row (row = SNP index); a left-out SNP's
  // NaN z makes its row NaN.
  condz_.compute(data_.sumStatsData().allSnps(), &data_);
}

void Search::writeStatsCond(ResultSet& tables) const {
  const SumStatsData& stats = data_.sumStatsData();
  writeCondZFile(regionfiles_.get("snp"), finalCondConfig().config, stats.metaMap(), stats, condz_.condZ(), tables);
  writeStepwiseFile(regionfiles_.get("config"), condConfigs_, snps_.getRsIDs(), tables);
}

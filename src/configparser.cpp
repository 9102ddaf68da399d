/*
 * Evaluates the single causal configuration named by --rsids for one dataset and prints its
 * scores. readData must run first: it loads the region's summary statistics and correlations into
 * data_ and estimates the residual and prior variances. run then maps the rsIDs to SNP indices in
 * config_, copies their z-scores and correlations into sumData_, and scores them with a Bayes
 * factor and maximum-likelihood estimates into ml_. It then fills result_ with the posterior
 * effects and heritability before printing. Every failure goes through Error.
 */
#include "configparser.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "fatal.h"
#include "log.h"
#include "logmath.h"
#include "numfmt.h"

namespace {

const char* const kRule = "------------------------------------ ";

}  // namespace

// data_ starts with empty options and files; readData replaces them through init, so nothing may
// read data_ before that call.
ConfigParser::ConfigParser(const FlagMap& flags, const Flag::Values& values, const Masterfile& masterfile,
                           std::optional<std::uint32_t> seed)
    : Topconfigs(seed),
      flags_(flags),
      values_(values),
      masterfile_(masterfile),
      data_(FlagMap(), Flag::Values(), Regionfiles()) {}

void ConfigParser::readData(std::uint32_t i, Log& log) {
  regionfiles_ = Regionfiles(masterfile_.datasets().at(i));
  // init reads the file set just assigned, so regionfiles_ must be replaced first; summary stats
  // are read before correlations.
  data_.init(flags_, values_, regionfiles_);
  data_.readSumStats();
  // The leading "\r" returns to the start of the console line, so each progress message overwrites
  // the previous one; only the last ends the line.
  std::cout << "\r- Reading summary stats            : done!   " << std::flush;
  data_.readCorr();
  std::cout << "\r- Reading SNP correlations         : done!   " << std::flush;
  std::cout << "\r- Reading input                    : done!   " << std::endl;
  data_.printLeftOut(log);
  allSnps_ = data_.analysedSnps();
  // The joint residual variance is estimated over every analysed SNP, not just the
  // configuration's.
  data_.estSigmaSqJoint(allSnps_);
  data_.printPriorVar(log);
  data_.printCorrNotes(log);
}

void ConfigParser::findIndexByRSID(const std::map<std::string, unsigned>& index) {
  for (const std::string& rsid : values_.rsids) {
    const auto it = index.find(rsid);
    if (it == index.end())
      Error("\n", "Encountered SNP with rsID '" + rsid + "' in '--rsids' but it is not included in file '" +
                      regionfiles_.get("z") + "'!");
    // A SNP left out for a non-finite z-score or standard error is refused outright rather than
    // dropped from the configuration.
    if (data_.leftOutSnps().count(it->second) != 0)
      Error("\n", "SNP with rsID '" + rsid + "' in '--rsids' cannot be evaluated because its z-score or standard " +
                      "error in file '" + regionfiles_.get("z") + "' is not a finite number!");
    config_.insert(it->second);
  }
}

void ConfigParser::getIndexByRSID(std::ostream& out, Log& log) {
  const SumStatsData& stats = data_.sumStatsData();
  findIndexByRSID(stats.getRsIDsIndex());
  std::string list;
  // Joins the rsIDs in config_'s order, e.g. "rs1,rs2", for both the console and the log.
  for (unsigned snp : config_) {
    if (!list.empty()) list += ",";
    list += stats.meta(snp).rsid;
  }
  const char* const label = "- SNPs in causal configuration     : ";
  out << "\n" << label << list << std::endl;
  if (log.enabled()) log << label << list << "\n";
  // Cleared so that fields not written by getZ or getR start from their defaults rather than from
  // an earlier call.
  sumData_ = SumData();
  stats.getZ(config_, &sumData_);
  data_.corrData().getR(&sumData_);
}

std::string ConfigParser::missingCorrelationNote() const {
  const Eigen::MatrixXd& r = sumData_.R;
  const auto snps = config_.begin();
  // Reads only the lower triangle, column by column. For three SNPs it checks (1,0), (2,0), then
  // (2,1), and it names the first NaN found. Row a of R is taken to be the a-th SNP of config_.
  for (Eigen::Index a = 0; a + 1 < r.rows(); ++a) {
    for (Eigen::Index b = a + 1; b < r.rows(); ++b) {
      if (!std::isnan(r(b, a))) continue;
      const SumStatsData& stats = data_.sumStatsData();
      return " The correlation of SNPs '" + stats.meta(snps[a]).rsid + "' and '" + stats.meta(snps[b]).rsid +
             "' is missing.";
    }
  }
  return "";
}

BF ConfigParser::computeBF(const Config& config) const {
  BF bf;
  bf.status = 0;
  bf.logBF = logmath::kNegInf;
  // A missing correlation makes the matrix no correlation matrix at all:
  // refused as one that is not positive definite, naming the pair, whatever
  // the scoring would make of the NaN.
  const std::string missing = sumData_.invalid ? std::string() : missingCorrelationNote();
  // Status 1 marks a too-correlated pair and 3 a missing correlation; neither reaches the scorers.
  // Other statuses come from the scoring forms.
  if (sumData_.invalid) {
    bf.status = 1;
  } else if (!missing.empty()) {
    bf.status = 3;
  } else if (config_.size() == 1) {
    // A single SNP is scored from the scalar z(0) alone; R is not used.
    if (data_.smallEffects())
      config.singleSNP_BF_small(sumData_.z(0), &bf);
    else
      config.singleSNP_BF_large(sumData_.z(0), &bf);
  } else if (data_.smallEffects()) {
    config.multipleSNPs_BF_small4(sumData_.z, sumData_.R, &bf);
  } else {
    config.multipleSNPs_BF_large(sumData_.z, sumData_.R, &bf);
  }
  // Only status 0 returns; status 3 falls to the default message, which gets the missing-pair note
  // appended.
  switch (bf.status) {
    case 0:
      break;
    case 1:
      Error("\n",
            "Cannot evaluate causal configuration because it includes a pair of SNPs with absolute "
            "correlation above the threshold " +
                floatToString(values_.corrConfig) + "!");
    case 2:
      Error("\n", "Cannot evaluate causal configuration because the residual variance is not positive!");
    default:
      Error("\n", "Cannot evaluate causal configuration because the correlation matrix is not positive definite!" +
                       missing);
  }
  return bf;
}

void ConfigParser::run(Log& log) { run(std::cout, log); }

void ConfigParser::run(std::ostream& out, Log& log) {
  // The configuration and sumData_ must be filled before any scoring below reads them.
  getIndexByRSID(out, log);
  // The same preconditions, in the same order, as every Bayes-factor form
  // tests; checked here because a too-correlated pair skips the scoring.
  if (data_.nSamples() == 0) Error("Number of samples has not yet been set!");
  if (data_.priorVar().empty()) Error("Prior variance for effect sizes has not yet been set!");
  const Config config(data_.nSamples(), data_.priorVar());
  const BF bf = computeBF(config);

  // Reset so that a failed estimation leaves no values from an earlier run.
  ml_ = ML();
  config.computeML(sumData_.z, sumData_.R, sumData_.sd, flags_.has("std-effects"), &ml_);

  result_ = ConfigStats();
  result_.config = config_;
  result_.logBF = bf.logBF;
  result_.logPost = 1.0;  // the only configuration: its probability
  result_.logLik = 0.0;
  result_.chisq = 0.0;
  result_.h2SD = 0.0;
  // Computes the posterior mean and covariance and the heritability fields that print and
  // heritabilityLine read, so it must come before printing.
  computePostPar(sumData_, &data_, &result_);

  print(out);
  if (log.enabled()) printLog(log);
}

std::string ConfigParser::heritabilityLine() const {
  // Mean, SD and interval bounds, each to three digits.
  return "- Regional SNP heritability        : " + floatToString(result_.h2Mean, 3) +
         " (SD: " + floatToString(result_.h2SD, 3) + " ; 95% CI: [" + floatToString(result_.h2Lower, 3) + "," +
         floatToString(result_.h2Upper, 3) + "])";
}

namespace {

// Square roots of the diagonal of a covariance matrix.
Eigen::VectorXd diagonalSD(const Eigen::MatrixXd& cov) { return cov.diagonal().cwiseSqrt(); }

}  // namespace

void ConfigParser::print(std::ostream& out) const {
  const ML& ml = ml_;
  out << kRule << std::endl;
  // A NaN log-likelihood marks estimates that could not be computed; a message replaces the
  // estimate lines.
  if (std::isnan(ml.loglik)) {
    out << "- Cannot perform maximum likeli-     " << std::endl
        << "  hood estimation because the cor-   " << std::endl
        << "  relation matrix is not positive    " << std::endl
        << "  definite!                          " << std::endl;
  } else {
    // Precision 6 in the stream's current (fixed) notation; it stays for the
    // log10 Bayes factor below.
    out.precision(6);
    // The precision stays set on out after return.
    out << "- Log-Likelihood of configuration  : " << StreamNum{ml.loglik} << std::endl
        << "- ML causal effect estimates       : " << vectorToString(ml.beta) << std::endl
        << "- SE of ML causal effect estimates : " << vectorToString(ml.se) << std::endl
        << "- Z-scores for causal effects      : " << vectorToString(ml.zscore) << std::endl
        << "- P-values for causal effects      : " << vectorToString(ml.pvalue) << std::endl;
  }
  // The Bayes factor is held as a natural log and shown as log10. Posterior SDs are square roots
  // of postCov's diagonal: a diagonal (0.04, 0.09) prints as 0.2 and 0.3.
  out << kRule << std::endl
      << "- Log10-BF of configuration        : " << StreamNum{logmath::lnToLog10(result_.logBF)} << std::endl
      << "- Posterior mean of causal effects : " << vectorToString(result_.postMean) << std::endl
      << "- Posterior SD of causal effects   : " << vectorToString(diagonalSD(result_.postCov)) << std::endl
      << kRule << std::endl
      << heritabilityLine() << std::endl
      << std::endl;
}

void ConfigParser::printLog(Log& log) const {
  const ML& ml = ml_;
  std::ostream& out = log.stream();
  // Unlike print, this has no NaN branch and no z-score line, and it sets precision on the log's
  // stream.
  out.precision(6);
  out << "- Log-Likelihood of configuration  : " << StreamNum{ml.loglik} << "\n"
      << "- Log10-BF of configuration        : " << StreamNum{logmath::lnToLog10(result_.logBF)} << "\n"
      << "- ML causal effect estimates       : " << vectorToString(ml.beta)
      << "\n"
      // Eigen's column layout: one value per line, right-aligned.
      << "- SE of ML causal effect estimates : " << ml.se << "\n"
      << "- P-values for causal effects      : " << vectorToString(ml.pvalue) << "\n"
      << "- Posterior mean of causal effects : " << vectorToString(result_.postMean) << "\n"
      << "- Posterior SD of causal effects   : " << vectorToString(diagonalSD(result_.postCov)) << "\n"
      << heritabilityLine() << "\n";
}

/*
 * Fills a Data object for one region. It reads the Z file, marks SNPs whose statistics cannot be
 * analysed as left out, reads the correlations, picks the SNPs given to the search, sets the prior
 * on k, estimates the residual variance and derives the prior-variance grid from it. init(Log&)
 * fixes the order: summary statistics come before correlations, because readCorrAscii needs
 * nSnps_, and left-out SNPs are found before selection and estimation. The print methods report
 * what init found on standard output and in the log.
 */
#include "data.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

#include <boost/math/special_functions/gamma.hpp>

#include "fatal.h"
#include "log.h"
#include "numfmt.h"

Data::Data(const FlagMap& flags, const Flag::Values& values, const Regionfiles& regionfiles)
    : flags_(flags), values_(values), regionfiles_(regionfiles) {}

// Only copies the options and sets the sample size and the correlation cap; no statistics or
// correlations are read here.
void Data::init(const FlagMap& flags, const Flag::Values& values, const Regionfiles& regionfiles) {
  flags_ = flags;
  values_ = values;
  regionfiles_ = regionfiles;
  // The sample size comes from the n_samples column via strtod; a fractional value is truncated by
  // the cast.
  nSamples_ = static_cast<std::uint32_t>(std::strtod(regionfiles_.get("n_samples").c_str(), nullptr));
  corrData_.setMaxAbsR(values_.corrConfig);
}

void Data::init(Log& log) {
  nSamples_ = static_cast<std::uint32_t>(std::strtod(regionfiles_.get("n_samples").c_str(), nullptr));
  corrData_.setMaxAbsR(values_.corrConfig);
  readSumStats();
  std::cout << "\r- Reading summary stats            : done!   " << std::flush;
  readCorrAscii();
  std::cout << "\r- Reading SNP correlations         : done!   " << std::flush;

  const auto m = nSnps_;
  if (flags_.has("pvalue-snps")) {
    // Upper p-quantile of the chi-square distribution with one degree of
    // freedom; SNPs are selected on the z-scores as read.
    const double threshold = 2.0 * boost::math::gamma_q_inv(0.5, values_.pvalueSnps);
    unsigned count = 0;
    // Left-out SNPs have a NaN z, which filterSNPs never keeps.
    usedSnps_ = sumStatsData_.filterSNPs(threshold, &count);
    nUsedSnps_ = count;
  } else {
    usedSnps_ = analysedSnps();
  }

  // A k file replaces K only under --prior-k. Under --prior-snps, readSumStats already set per-SNP
  // priors. m counts every SNP of the region, left-out ones included.
  if (flags_.has("prior-k") && hasFile("k")) {
    values_.nCausalSnps = priork_.readK(regionfiles_.get("k"), m);
  } else if (!flags_.has("prior-snps")) {
    priork_.computePrior(m, values_.nCausalSnps);
  }
  std::cout << "\r- Reading input                    : done!   " << std::endl;

  estSigmaSqJoint(usedSnps_);
  printPriorVar(log);
}

void Data::readSumStats() {
  sumStatsParser_.setZFile(regionfiles_.get("z"));
  const bool flipBeta = flags_.has("flip-beta");
  const bool priorSnps = flags_.has("prior-snps");
  nSnps_ = sumStatsParser_.readSumStats(priorSnps, flipBeta, &sumStatsData_, &priork_);
  CorrData::checkRegionSize(nSnps_, sumStatsParser_.zFile());
  if (priorSnps) priork_.initPerSnp();
  findLeftOut();
}

void Data::findLeftOut() {
  leftOut_ = LeftOut();
  for (std::uint32_t i = 0; i < nSnps_; ++i) {
    const SumStatsData::Stats& s = sumStatsData_.stats(i);
    const double z = s.beta / s.se;
    std::uint32_t* reason = nullptr;
    // The checks run in order, so each SNP is counted under its first failing reason. An se of 0
    // is counted under se, not z, although beta/0 is not finite.
    if (!(std::isfinite(s.se) && s.se > 0.0)) {
      reason = &leftOut_.se;
    } else if (!std::isfinite(z)) {
      reason = &leftOut_.z;
    } else if (!std::isfinite(z * z)) {
      reason = &leftOut_.z2;
    }
    if (reason == nullptr) continue;
    ++*reason;
    // Indices rise with i, so inserting at the end keeps the flat_set's order without shifting
    // elements.
    leftOut_.snps.insert(leftOut_.snps.end(), i);
    sumStatsData_.leaveOut(i);
  }
  // An empty region is not reported here; only a region where every SNP was left out is fatal.
  if (nSnps_ > 0 && leftOut_.snps.size() == nSnps_)
    Error("No SNP of file '" + regionfiles_.get("z") +
          "' can be analysed: every z-score or standard error is not a finite number!");
}

Data::SnpSet Data::analysedSnps() const {
  SnpSet snps;
  snps.reserve(nSnps_ - leftOut_.snps.size());
  for (std::uint32_t i = 0; i < nSnps_; ++i)
    if (leftOut_.snps.count(i) == 0) snps.insert(snps.end(), i);
  return snps;
}

void Data::printLeftOut(Log& log) const {
  if (leftOut_.snps.empty()) return;
  std::string text = "- Number of SNPs left out          : " + std::to_string(leftOut_.snps.size()) + " (";
  std::string reasons;
  const auto reason = [&reasons](std::uint32_t count, const char* label) {
    if (count == 0) return;
    if (!reasons.empty()) reasons += ", ";
    reasons += std::to_string(count) + " " + label;
  };
  reason(leftOut_.se, "se not a finite number above 0");
  reason(leftOut_.z, "z not finite");
  reason(leftOut_.z2, "z^2 overflows");
  text += reasons + ")";
  std::cout << text << std::endl;
  log << text << "\n";
}

std::vector<std::string> Data::corrNotes() const {
  std::vector<std::string> notes;
  const CorrParser::Seen& seen = corrParser_.seen();
  if (seen.missing > 0) {
    notes.push_back("- Missing SNP correlations         : " + std::to_string(seen.missing) +
                    (seen.missing == 1 ? " pair" : " pairs") +
                    " of SNPs (a configuration holding both SNPs of a missing pair is not considered)");
    // Left-out SNPs are no candidates at all: they are not named. A SNP
    // without any correlation takes n - 1 missing ones: the triangle is
    // looked at again only when there are as many.
    std::vector<std::uint32_t> alone;
    // A SNP with no correlation at all accounts for n - 1 missing pairs by itself, so with fewer
    // missing pairs no such SNP can exist and the scan is skipped.
    if (seen.missing >= nSnps_ - 1) {
      for (const std::uint32_t snp : corrData_.snpsWithoutCorrelation())
        if (leftOut_.snps.count(snp) == 0) alone.push_back(snp);
    }
    if (!alone.empty()) {
      std::string names;
      for (std::size_t k = 0; k < alone.size() && k < kNamedSnps; ++k)
        names += (k > 0 ? ", " : "") + sumStatsData_.meta(alone[k]).rsid;
      if (alone.size() > kNamedSnps) names += " and " + std::to_string(alone.size() - kNamedSnps) + " more";
      notes.push_back("- SNPs without any correlation     : " + names + " (every correlation missing: " +
                      (alone.size() == 1 ? "it" : "each") + " can only be causal alone)");
    }
  }
  if (sigmaSqOfTopSnp_) {
    notes.push_back("- Residual variance                : of the top SNP " + sumStatsData_.meta(topSnp_).rsid +
                    " alone, as no joint estimate is a number" +
                    (seen.missing > 0 ? " (a missing correlation among the SNPs used)" : ""));
  }
  // The r² note needs some value above 0 and none below it, in a matrix of at least kSignedMinSnps
  // SNPs.
  if (nSnps_ >= kSignedMinSnps && seen.positive && !seen.negative) {
    notes.push_back(
        "- Signs of SNP correlations        : none below 0, as in r² (an LD tool's default): a signed "
        "correlation r is read, not r²");
  }
  return notes;
}

void Data::printCorrNotes(Log& log) const {
  for (const std::string& note : corrNotes()) {
    std::cout << note << std::endl;
    log << note << "\n";
  }
}

void Data::readCorrAscii() {
  if (nSnps_ == 0) Error("Number of SNPs has not yet been set!");
  // The parser must be in its initial state; reading a second time into the same object is fatal.
  if (corrParser_.state() != 0) Error("SNP correlations parser is not uninitialized!");
  corrParser_.setCounts(nSamples_, nSnps_);
  corrData_.setSize(nSnps_);
  CorrParser::Files files;
  if (hasFile("ld")) files.ld = regionfiles_.get("ld");
  if (hasFile("bcor")) files.bcor = regionfiles_.get("bcor");
  files.z = regionfiles_.get("z");
  if (hasFile("master")) files.master = regionfiles_.get("master");
  corrParser_.setFiles(files);
  corrParser_.setThreads(values_.nThreads);
  // A bcor file takes precedence and is read with the SNP map; otherwise the correlations come
  // from the ld file.
  if (!hasFile("bcor")) {
    corrParser_.readCorr(&corrData_);
  } else {
    corrParser_.readBCOR(flags_.has("force-n-samples"), sumStatsData_.metaMap(), &corrData_);
  }
}

bool Data::hasFile(const std::string& column) const {
  return regionfiles_.files().count(column) != 0;
}

double Data::computeSigmaSqJoint(const SumData& sumData) const {
  if (sumData.snps.empty()) return 1.0;
  const double n = nSamples_;
  // The result can be 0 or below, or NaN for a singular R; estSigmaSqJoint rejects such values and
  // tries another threshold.
  const Eigen::MatrixXd inverse = sumData.R.partialPivLu().inverse();
  const Eigen::RowVectorXd zr = sumData.z.transpose() * inverse;
  return 1.0 - zr.dot(sumData.z) / n;
}

double Data::findMaxPriorVar(double sigmaSq) const {
  // The prior SD is the largest effect that still leaves sigmaSq of the
  // phenotypic variance unexplained at the 95% normal quantile.
  const double sd = std::sqrt(1.0 - sigmaSq) / 1.959964;
  return sd * sd;
}

void Data::estSigmaSqJoint(const SnpSet& used) {
  std::vector<unsigned> large = sumStatsData_.estSigmaSqPerSNP(false, used, nSamples_);
  // When the first call returns no SNP, the small-effect form stays and the prior grid is left as
  // given.
  if (large.empty()) return;
  smallEffects_ = false;
  sumStatsData_.estSigmaSqPerSNP(true, used, nSamples_);
  // After sorting, large.front() is the SNP used as the top SNP in the fallback below.
  sumStatsData_.getIndexSortedZ(&large);
  std::cout << std::endl;

  double s2 = std::nan("");
  // Tries thresholds r = 0.95, 0.85, …, 0.05 and stops at the first that gives a positive number.
  // Trials 5 and 10 only change the progress mark.
  for (int k = 9, trial = 1; k >= 0; --k, ++trial) {
    if (trial == 5) std::cout << "\r- Estimating residual variance     : +" << std::flush;
    if (trial == 10) std::cout << "\r- Estimating residual variance     : -" << std::flush;
    const double r = k * 0.1 + 0.05;
    std::vector<std::uint32_t> tags(large.begin(), large.end());
    corrData_.getTags(r, &tags);
    SumData sumData;
    sumStatsData_.getZ(tags, &sumData);
    corrData_.getR(r, &sumData);
    s2 = computeSigmaSqJoint(sumData);
    if (!std::isnan(s2) && s2 > 0.0) break;
  }
  // Fallback when the last estimate is NaN: the top SNP's variance alone, 1 / (z²/n + 1). For
  // example, z = 10 and n = 10000 give 1 / 1.01 ≈ 0.990.
  if (std::isnan(s2)) {
    sigmaSqOfTopSnp_ = true;
    topSnp_ = large.front();
    const auto& top = sumStatsData_.stats(large.front());
    const double z = top.beta / top.se;
    s2 = 1.0 / (z * z / static_cast<double>(nSamples_) + 1.0);
  }
  // Under --prior-std the grid supplied by the user is kept.
  if (flags_.has("prior-std")) return;
  updatePriorVar(findMaxPriorVar(s2));
}

void Data::updatePriorVar(double maxVar) {
  auto& grid = values_.priorVar;
  grid.clear();
  // b³ = 0.0025 / maxVar, so the smallest entry is exactly 0.0025. For example, maxVar = 0.04
  // gives b ≈ 0.397 and the grid 0.0025, 0.0063, 0.0159, 0.04.
  if (maxVar > 0.0025) {
    // Four variances evenly spaced on the log scale from 0.0025 up to maxVar.
    const double b = std::pow(0.0025 / maxVar, 1.0 / 3.0);
    grid = {maxVar * b * b * b, maxVar * b * b, maxVar * b, maxVar};
  } else {
    grid = {0.0025};
  }
}

void Data::printPriorVar(Log& log) const {
  // A single-value grid is not printed, whether it is the 0.0025 fallback or a single value given
  // by the user.
  if (flags_.has("prior-std") || values_.priorVar.size() == 1) return;
  std::cout << "\r- Updated prior SD of effect sizes : ";
  log << "\n- Updated prior SD of effect sizes : ";
  for (const double v : values_.priorVar) {
    const std::string sd = floatToString(std::sqrt(v), 3);
    std::cout << sd << " ";
    log << sd << " ";
  }
  std::cout << std::endl;
  log << "\n";
}

void Data::printSummaryData(Log& log) const {
  std::cout << std::endl;
  log << "\n";
  const auto line = [&](const std::string& text) {
    std::cout << text << std::endl;
    log << text << "\n";
  };
  line("- Number of GWAS samples           : " + std::to_string(nSamples_));
  // With --pvalue-snps, shows how many SNPs passed the threshold out of the region's total.
  if (flags_.has("pvalue-snps")) {
    line("- Number of used SNPs              : " + std::to_string(usedSnps_.size()) + "/" + std::to_string(nSnps_));
  } else {
    line("- Number of SNPs                   : " + std::to_string(nSnps_));
  }
  printLeftOut(log);
  printCorrNotes(log);
  if (flags_.has("sss")) {
    // Per-SNP priors define no prior on k, so the table is skipped.
    if (flags_.has("prior-snps")) return;
    std::string text = "- Prior-Pr(# of causal SNPs is k)  : ";
    text += "\n  (0 -> " + floatToString(values_.priorK0, 3) + ")";
    const auto& logPriorK = priork_.logPriorK();
    // logPriorK[k - 1] holds the log prior of k causal SNPs; exp turns it back into a probability.
    for (std::size_t k = 1; k <= logPriorK.size(); ++k) {
      text += "\n   " + std::to_string(k) + " -> " + floatToString(std::exp(logPriorK[k - 1]), 3);
    }
    line(text);
  } else if (flags_.has("cond")) {
    std::cout << std::endl;
    log << "\n";
  }
}

#ifndef KESTREL_DATA_H
#define KESTREL_DATA_H

#include <cstdint>
#include <string>
#include <vector>

#include <boost/container/flat_set.hpp>

#include "bgenparser.h"
#include "corrdata.h"
#include "corrparser.h"
#include "flag.h"
#include "postk.h"
#include "priork.h"
#include "regionfiles.h"
#include "sumstatsdata.h"
#include "sumstatsparser.h"

class Log;

// Everything known about one region: option copies, the dataset's file set,
// summary statistics, correlations, priors, the posterior of k, sample size,
// the SNPs given to the search, the prior-variance grid and the choice between
// the small- and large-effect Bayes-factor forms.
//
// Owned by the per-dataset driver (or by the --config evaluator); filled once
// by init, then read by every thread of the search without locks. Only the
// posterior of k is written afterwards (by the posterior statistics).
class Data {
 public:
  using SnpSet = boost::container::flat_set<unsigned>;

  Data(const FlagMap& flags, const Flag::Values& values, const Regionfiles& regionfiles);

  // Start-up of --sss and --cond: reads the Z file and the correlations,
  // selects SNPs by p-value, sets the prior on k, estimates the residual
  // variance, chooses the Bayes-factor form and sets the prior grid.
  void init(Log& log);
  // Re-seats the object on a dataset for --config; reads no file.
  void init(const FlagMap& flags, const Flag::Values& values, const Regionfiles& regionfiles);

  // Reads the Z file, then leaves out every SNP whose statistics cannot be
  // analysed (see leftOutSnps); fatal when that is every SNP.
  void readSumStats();
  void readCorrAscii();
  void readCorr() { readCorrAscii(); }
  // Residual variance, Bayes-factor form, z rescaling and prior grid.
  void estSigmaSqJoint(const SnpSet& used);
  // 1 - zᵀR⁻¹z/n of one SNP set (1 for an empty set).
  double computeSigmaSqJoint(const SumData& sumData) const;
  void updatePriorVar(double maxVar);
  double findMaxPriorVar(double sigmaSq) const;

  void printPriorVar(Log& log) const;
  void printSummaryData(Log& log) const;

  // Read-only views used by the search and the statistics.
  bool smallEffects() const { return smallEffects_; }
  const FlagMap& flags() const { return flags_; }
  const Flag::Values& values() const { return values_; }
  const Regionfiles& regionfiles() const { return regionfiles_; }
  const SumStatsData& sumStatsData() const { return sumStatsData_; }
  const CorrData& corrData() const { return corrData_; }
  const Priork& priork() const { return priork_; }
  Postk& postk() { return postk_; }
  const Postk& postk() const { return postk_; }
  std::uint32_t nSamples() const { return nSamples_; }
  std::uint32_t nSnps() const { return nSnps_; }
  std::uint32_t nUsedSnps() const { return nUsedSnps_; }
  const SnpSet& usedSnps() const { return usedSnps_; }
  // SNPs left out of the analysis: se not a finite number above 0, z =
  // beta/se not finite, or z^2 overflowing. They are no candidate of any
  // search, take no part in the residual variance, the prior grid, the
  // Bayes-factor form, credible sets, conditional z-scores or --config, and
  // their stored z is NaN. Every other SNP keeps its Z-file row as index.
  const SnpSet& leftOutSnps() const { return leftOut_.snps; }
  // Every SNP of the region but the left-out ones.
  SnpSet analysedSnps() const;
  // The summary line on the left-out SNPs (nothing when there are none).
  void printLeftOut(Log& log) const;
  // The notes on the region's correlations, each a summary line on standard
  // output and in the log (nothing when none applies), after the
  // correlations are read and the residual variance estimated. They say
  // what changes results without a refusal: missing correlations (their
  // count, the rule they bring, the SNPs with no correlation at all, which
  // can only be causal alone), a residual variance that is the top SNP's
  // alone, and a matrix of kSignedMinSnps SNPs or more with no value below 0
  // while some are above it (r² in place of r). corrNotes gives the lines.
  void printCorrNotes(Log& log) const;
  std::vector<std::string> corrNotes() const;
  // Fewest SNPs whose matrix without a value below 0 gets the r² note. The
  // sign of a correlation of real genotypes follows the coding of the two
  // SNPs' alleles, so a matrix of a few tightly linked SNPs may well hold no
  // value below 0; at 50 SNPs or more (1,225 pairs or more) that happens
  // only where every SNP is coded on one haplotype, while a real region's
  // matrix holds about as many values below 0 as above. A matrix with no
  // value above 0 either (the identity, every correlation missing) gets no
  // note: it shows no sign of r².
  static constexpr std::uint32_t kSignedMinSnps = 50;
  // At most this many SNPs without any correlation are named; a count
  // follows for the others.
  static constexpr std::size_t kNamedSnps = 5;
  // K: the largest number of causal SNPs of this region.
  std::uint32_t nCausalSnps() const { return values_.nCausalSnps; }
  const std::vector<double>& priorVar() const { return values_.priorVar; }

 private:
  // Whether the dataset's file set has an entry for the column.
  bool hasFile(const std::string& column) const;
  void findLeftOut();

  // The left-out SNPs and how many for each reason.
  struct LeftOut {
    SnpSet snps;
    std::uint32_t se = 0;  // se not a finite number above 0
    std::uint32_t z = 0;   // z not finite
    std::uint32_t z2 = 0;  // z^2 overflows
  };

  bool smallEffects_ = true;
  FlagMap flags_;
  Flag::Values values_;
  Regionfiles regionfiles_;
  BgenParser bgenParser_;
  SumStatsParser sumStatsParser_;
  SumStatsData sumStatsData_;
  CorrParser corrParser_;
  CorrData corrData_;
  Priork priork_;
  Postk postk_;
  std::uint32_t nSamples_ = 0;
  std::uint32_t nSnps_ = 0;
  std::uint32_t nUsedSnps_ = 0;
  SnpSet usedSnps_;
  LeftOut leftOut_;
  // The residual variance is the per-SNP value of topSnp_ (no joint
  // estimate was a number).
  bool sigmaSqOfTopSnp_ = false;
  std::uint32_t topSnp_ = 0;
};

#endif

#ifndef KESTREL_DATA_H
#define KESTREL_DATA_H

#include <cstdint>
#include <string>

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
  // K: the largest number of causal SNPs of this region.
  std::uint32_t nCausalSnps() const { return values_.nCausalSnps; }
  const std::vector<double>& priorVar() const { return values_.priorVar; }

 private:
  // Whether the dataset's file set has an entry for the column.
  bool hasFile(const std::string& column) const;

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
};

#endif

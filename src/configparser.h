#ifndef KESTREL_CONFIGPARSER_H
#define KESTREL_CONFIGPARSER_H

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "config.h"
#include "configs.h"
#include "data.h"
#include "flag.h"
#include "masterfile.h"
#include "regionfiles.h"
#include "sumstatsdata.h"
#include "topconfigs.h"

class Log;

// The --config evaluation of one dataset: maps the --rsids entries to SNP
// indices, scores that one configuration (log10 Bayes factor, joint
// maximum-likelihood estimates with standard errors, z-scores, p-values and
// log-likelihood, posterior effects and regional heritability) and prints the
// result to standard output and the log. Writes no file.
//
// The driver builds a fresh object per dataset, calls readData and run once
// each on the main thread and destroys it after the run-time line. It owns
// copies of the options and the master file, the dataset's file set and its
// own region Data; of its Topconfigs base it uses only the posterior effects
// and the heritability sampling.
class ConfigParser : private Topconfigs {
 public:
  // Copies the three; the region data stays empty until readData. A seed
  // fixes the heritability draws (tests); without one they are clock-seeded.
  ConfigParser(const FlagMap& flags, const Flag::Values& values, const Masterfile& masterfile,
               std::optional<std::uint32_t> seed = std::nullopt);

  // Reads the selected dataset at 0-based position i (below the number of
  // selected datasets): Z file and correlations, then the residual variance
  // and the prior-variance grid over every SNP of the region. Progress goes
  // to standard output, the updated prior SDs also to the log.
  void readData(std::uint32_t i, Log& log);

  // Evaluates the configuration and prints the result to out (standard
  // output in the driver) and the log. The log-likelihood and the log10
  // Bayes factor on out use its current notation (fixed, left by the
  // correlation reader) with the precision set here. Every failure is fatal.
  void run(Log& log);
  void run(std::ostream& out, Log& log);

  // Builds the configuration from --rsids, prints it and fills its summary
  // (z, genotype SDs, correlation matrix and the too-correlated flag).
  void getIndexByRSID(std::ostream& out, Log& log);
  // Inserts the SNP index of every --rsids entry; an entry missing from the
  // map is fatal.
  void findIndexByRSID(const std::map<std::string, unsigned>& index);

  const SnpSet& config() const { return config_; }
  const SumData& sumData() const { return sumData_; }
  const ConfigStats& result() const { return result_; }
  // The maximum-likelihood evaluation of the last run (loglik NaN when the
  // estimates could not be computed).
  const ML& ml() const { return ml_; }
  const Data& data() const { return data_; }

 private:
  // Bayes factor by the region's form; fatal on a too-correlated pair, a
  // pair whose correlation is missing or a rejected configuration.
  BF computeBF(const Config& config) const;
  // The note naming the first pair of the configuration whose correlation is
  // missing (NaN); "" when there is none.
  std::string missingCorrelationNote() const;
  void print(std::ostream& out) const;
  void printLog(Log& log) const;
  std::string heritabilityLine() const;

  FlagMap flags_;
  Flag::Values values_;
  Masterfile masterfile_;
  Regionfiles regionfiles_;
  Data data_;
  SumData sumData_;
  SnpSet config_;
  ConfigStats result_;
  ML ml_;
  SnpSet allSnps_;
};

#endif

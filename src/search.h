#ifndef KESTREL_SEARCH_H
#define KESTREL_SEARCH_H

#include <chrono>
#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include <Eigen/Dense>
#include <boost/container/flat_set.hpp>

#include "condz.h"
#include "config.h"
#include "configs.h"
#include "hashtable.h"
#include "cred.h"
#include "flag.h"
#include "move.h"
#include "neighborhood.h"
#include "regionfiles.h"
#include "snps.h"
#include "topconfigs.h"

class ResultSet;

class Data;
class Log;
class Masterfile;

// What the two --sss tables of a region are written with besides the stored
// configurations' statistics and the per-SNP sums.
struct SssTables {
  bool writeIndexes = false;  // --write-config-indexes
  std::string configFile;
  std::string snpFile;
  std::vector<double> probK;  // posterior of k
  unsigned nCausalSnps = 0;
  // The prior on k that turns PIPs into log Bayes factors; null where the
  // Z file gives per-SNP priors (the SNP table then keeps its own).
  const std::vector<double>* logPriorK = nullptr;
  SnpSet leftOut;             // SNPs --pvalue-snps kept out of the search
  unsigned threads = 1;       // team of the configuration table
};

// The --sss tables, in the order the program writes them: the configuration
// table of `top`, then the per-SNP sums of `snps` completed (averages over
// the stored configurations, log Bayes factors, model averages, the SNPs
// left out) and the SNP table; each committed into tables.
void writeSssTables(const Topconfigs& top, SNPs& snps, const SumStatsData& stats, const SssTables& in,
                    ResultSet& tables);

// The search state of one dataset: the shotgun stochastic search (SSS) on the
// team of --sss, its store of the best configurations, its progress
// lines and the hand-off of the stored configurations to the statistics; the
// stepwise conditional search of --cond uses the same object on one thread.
//
// Built by the driver after Data::init, on the main thread; refers to the
// region's Data, which it only reads during the search. Every thread of the
// team enters run and computeStats; shared state changes only inside
// singles (teamSingle), thread 0 alone prints and tests convergence.
class Search {
 public:
  // The random sources (the step's, then the search's) are seeded as below
  // from a seed drawn from the clock. The master file is not kept: nothing
  // of it is read after the start-up checks.
  Search(const FlagMap& flagMap, const Flag::Values& values, const Masterfile& masterfile,
         const Regionfiles& regionfiles, Data& data);
  // Fixed seeds (tests): the step's source gets seed, the search's seed + 1
  // and the posterior statistics' deviates seed + 2.
  Search(const FlagMap& flagMap, const Flag::Values& values, const Masterfile& masterfile,
         const Regionfiles& regionfiles, Data& data, std::uint32_t seed);

  // The SSS of the dataset; every thread of the team calls it. With a
  // segment length set, a call returns once its steps have taken that long
  // (finished() is then false) and the next call, on a team of any size,
  // carries on from the next step: the search is the same as in one call.
  void run(Log& log);
  void run(std::ostream& out, Log& log);
  // Seconds of search per call of run (0, the default: the whole search).
  void setSegmentSeconds(double seconds) { segmentSeconds_ = seconds; }
  // Threads of the result phase's own parallel parts (the credible sets'
  // neighbourhoods), which run outside the team's regions; 1 unless set.
  void setResultThreads(unsigned threads) { resultThreads_ = threads; }
  bool finished() const { return finished_; }
  // The stepwise conditional search, on the calling thread alone: progress on
  // out (standard output), the final line on out and the log. Leaves the
  // accepted steps in condConfigs() (null configuration, lead SNP, one entry
  // per accepted step; the last one is the result).
  void runCond(Log& log);
  void runCond(std::ostream& out, Log& log);

  // Hands the stored configurations, best first, to the posterior statistics;
  // every thread of the team calls it.
  void computeStats(Log* log);
  void computeCredSets(bool cond, bool print);
  // The dataset's result tables, each committed into tables.
  void writeCredSets(ResultSet& tables) const;
  void writeStats(ResultSet& tables);
  // Conditional z-scores of the final stepwise configuration (after runCond).
  void computeCondZ();

  // Progress line of iteration i (thread 0, i a multiple of 50).
  void printIter(std::uint32_t i);
  void printIter(std::uint32_t i, std::ostream& out);
  // Final line of the SSS after i iterations (thread 0).
  void printAfterConv(std::uint32_t i, Log& log);
  void printAfterConv(std::uint32_t i, std::ostream& out, Log& log);
  // Final line of the stepwise search ending at step a.
  void printAfterConvCond(std::uint32_t a, Log& log);
  void printAfterConvCond(std::uint32_t a, std::ostream& out, Log& log);

  const Hashtable& hashtable() const { return hashtable_; }
  const Move& move() const { return move_; }
  bool converged() const { return converged_; }
  const SnpSet& candidates() const { return candidates_; }
  const SnpSet& current() const { return current_; }
  const std::vector<ConfigStats>& condConfigs() const { return condConfigs_; }
  double chisqThreshold() const { return chisqThreshold_; }
  const Condz& condz() const { return condz_; }

 private:
  void processSingleSNPs();
  std::uint32_t performSSS(std::ostream& out);
  // The bookkeeping after step i's offers (thread 0): its progress line,
  // the convergence test against the store's mass before them, and whether
  // the segment is long enough.
  void endStep(std::uint32_t i, double prevLogMass, std::ostream& out);
  void checkConv(double prevLogMass);
  // One candidate drawn uniformly with the search's source.
  unsigned drawCandidate();

  // Stepwise conditional search (searchcond.cpp).
  // Steps 2..K after the lead; returns the step a at which the search ended.
  std::uint32_t performCond(std::ostream& out);
  // Selects the SNP with the largest |z| and records the null and lead entries.
  void processLeadSNP();
  // One step; true when the best extension was rejected (or none exists).
  bool addMove();
  // The first extension with the largest log-likelihood, and that value.
  std::pair<SnpSet, double> processMove_cond(const std::vector<SnpSet>& configs);
  // Log-likelihood of the one-SNP configuration {snp}. Every configuration of
  // the stepwise search, this one included, is scored by the multiple-SNP
  // formula, so that each statistic is a difference of one formula.
  double computeLogLik(const unsigned& snp, const Config& config);
  // Log-likelihood of snps = current + added, minus infinity when the added
  // SNP fails the collinearity screen (squared multiple correlation on the
  // current SNPs above --collinear-tol) or some pair exceeds --corr-config.
  // invR is the inverse of the LD matrix of the current configuration.
  double computeLogLik(const SnpSet& snps, const SnpSet& added, const Eigen::MatrixXd& invR,
                       const Config& config);
  // The last stepwise entry; fatal when the stepwise search has not run.
  const ConfigStats& finalCondConfig() const;
  // The stepwise-search table and the conditional z-score table.
  void writeStatsCond(ResultSet& tables) const;

  Move move_;
  Neighborhood singleSNPs_;
  SnpSet selected_;
  double selectedLogLik_ = 0.0;
  std::vector<ConfigStats> condConfigs_;
  double chisqThreshold_ = 29.71679;
  bool converged_ = false;
  SnpSet current_;
  Hashtable hashtable_;
  Topconfigs topconfigs_;
  Condz condz_;
  Data& data_;
  Regionfiles regionfiles_;
  FlagMap flagMap_;
  std::uint32_t convCounter_ = 0;
  // Segments of the SSS (see run): whether a call has begun it, whether it
  // has ended, the first step of the next segment, and the pause request
  // that thread 0 makes at the end of a step once the segment is long enough.
  bool started_ = false;
  bool resumed_ = false;
  bool finished_ = false;
  std::uint32_t nextStep_ = 0;
  bool pause_ = false;
  double segmentSeconds_ = 0.0;
  unsigned resultThreads_ = 1;
  std::chrono::steady_clock::time_point segmentStart_;
  RNG rng_;
  SNPs snps_;
  Cred cred_;
  SnpSet candidates_;
  Flag::Values values_;
};

#endif

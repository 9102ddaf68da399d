#ifndef KESTREL_TOPCONFIGS_H
#define KESTREL_TOPCONFIGS_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "configs.h"
#include "flag.h"
#include "sumstatsdata.h"

class ResultSet;

class ConfigPosterior;
class Log;
class NormalRng;
class Postk;
class SNPs;

// "a,b,c": each element in default notation, precision 6, NaN as "NA".
std::string vectorToString(const Eigen::VectorXd& v);
// Appends the same text to out.
void appendVector(std::string& out, const Eigen::VectorXd& v);

// The next blank-separated field of a configuration-table line; a field that
// is not there is fatal ("... contains a missing value in line l column c!").
std::string readString(const std::string& file, unsigned line, unsigned column,
                       std::istringstream& fields);

// Posterior statistics of one region's stored configurations.
//
// Owned by Search. The driver copies the store's best configurations into
// topConfigs() (best first); every thread of the --sss team then calls
// computeStats once, which rewrites each record in place (logPost becomes
// the posterior probability, logBF the log10 Bayes factor, plus posterior
// effects and heritability), fills the SNP records and the region's Postk,
// and prints the regional summary. The configuration table writer reads the
// completed records on one thread afterwards.
class Topconfigs {
 public:
  // What the statistics read of the region (filled from Data by regionOf).
  struct Region {
    bool priorSnps = false;     // --prior-snps
    bool priorK0 = false;       // --prior-k0 given
    double k0 = 0.0;            // its value
    bool stdEffects = false;    // --std-effects
    std::uint32_t nCausalSnps = 0;  // K
    std::uint32_t nSnps = 0;
    std::uint32_t nSamples = 0;
    std::vector<double> priorVar;   // grid of prior variances
    std::vector<double> logPriorK;  // ln P(k), k = 1..K (with ln(1-k0) under --prior-k0)
    Postk* postk = nullptr;
    // Fills z, the genotype SDs and R (diagonal included) of a
    // configuration into views sized by the caller; must not allocate.
    std::function<void(const SnpSet&, Eigen::Ref<Eigen::VectorXd>, Eigen::Ref<Eigen::VectorXd>,
                       Eigen::Ref<Eigen::MatrixXd>)>
        summary;
  };
  template <class RegionData>
  static Region regionOf(RegionData* data);

  // Heritability deviates from clock-seeded generators; with a seed they
  // are the same on every run and for any number of threads.
  explicit Topconfigs(std::optional<std::uint32_t> seed = std::nullopt) : seed_(seed) {}

  std::vector<ConfigStats>& topConfigs() { return topConfigs_; }
  const std::vector<ConfigStats>& topConfigs() const { return topConfigs_; }

  // Entered by every thread of the team (or by one thread outside a team).
  // Works on Data (the template keeps this header free of the region readers).
  template <class RegionData>
  void computeStats(RegionData* data, Log* log, SNPs* snps) {
    computeStats(regionOf(data), log, snps);
  }
  void computeStats(const Region& region, Log* log, SNPs* snps);

  // Search path for one record: posterior effects and heritability in the
  // thread's workspace, deviates from rng. cfg->logPost is already the
  // posterior probability; the per-SNP and regional sums are added later, in
  // record order, by computeStats.
  void computePostPar(const Region& region, ConfigStats* cfg, ConfigPosterior* post,
                      NormalRng* rng) const;
  // --config path: sd holds z, sd and R; sigma² is 1 under small effects.
  // No per-SNP sums; the regional heritability sums grow by cfg->logPost.
  template <class RegionData>
  void computePostPar(const SumData& sd, RegionData* data, ConfigStats* cfg) {
    computePostPar(sd, data->smallEffects(), data->nSamples(), data->priorVar(),
                   data->flags().has("std-effects"), cfg);
  }
  void computePostPar(const SumData& sd, bool smallEffects, std::uint32_t nSamples,
                      const std::vector<double>& priorVar, bool stdEffects, ConfigStats* cfg);

  // Configuration table; prob_norm_k divides by P(k | k >= 1). Written as a
  // ResultFile of the dataset's set: a file that cannot be opened or written is fatal and leaves
  // no partial table under its name. The rows are formatted in blocks on a
  // team of `threads` and written in order (the same bytes for any team).
  void writeStats(bool indexes, const std::string& file, const std::vector<std::string>& rsids,
                  const std::vector<double>& probK, ResultSet& tables, unsigned threads = 1) const;
  void writeHeader(std::ostream& out) const;

  // Prints a configuration table's rows (13-column header required).
  void readStats(const std::string& file) const;
  void sumMaps(const std::map<unsigned, double>& a, std::map<unsigned, double>& b) const;
  double getNormConst(double ConfigStats::*member) const;
  double standardDev(std::vector<double> values) const;

  double regionH2Mean() const { return regionH2Mean_; }
  double regionH2SD() const { return regionH2SD_; }
  double regionH2Lower() const { return regionH2Lower_; }
  double regionH2Upper() const { return regionH2Upper_; }
  const std::vector<double>& logPostK() const { return logPostK_; }

 private:
  // One row of the configuration table, line end included, into row (cleared
  // first); increments *rowCounter and writes it as the rank.
  void formatLine(std::string& row, bool indexes, const std::vector<std::string>& rsids, const ConfigStats& c,
                  double pk, unsigned* rowCounter) const;
  void prepare(const Region& region);
  void weighRecords(const Region& region);
  void computeRange(const Region& region);
  void finish(const Region& region, Log* log, SNPs* snps);
  void computePostK(const ConfigStats& cfg, const Region& region);
  void computeProbSNP(const ConfigStats& cfg);
  void printRegionalStats(double logNorm, double expectedK, Log* log) const;
  void addEffectSums(const ConfigStats& cfg);
  void addRegionalH2(const ConfigStats& cfg);

  std::optional<std::uint32_t> seed_;
  std::vector<double> logPriorK_;
  std::vector<double> logPostK_;
  std::vector<double> logPIP_;
  std::vector<double> sumMean_;
  std::vector<double> sumSecondMoment_;
  std::atomic<std::uint32_t> progress_{0};
  std::atomic<std::uint32_t> nextChunk_{0};
  double logNorm_ = 0.0;
  std::uint64_t drawSeed_ = 0;  // base of the chunks' deviate streams
  std::vector<ConfigStats> topConfigs_;
  double regionH2Lower_ = 0.0;
  double regionH2Upper_ = 0.0;
  double regionH2Mean_ = 0.0;
  double regionH2SD_ = 0.0;
};

template <class RegionData>
Topconfigs::Region Topconfigs::regionOf(RegionData* data) {
  Region region;
  const FlagMap& flags = data->flags();
  region.priorSnps = flags.has("prior-snps");
  region.priorK0 = flags.has("prior-k0");
  region.k0 = data->values().priorK0;
  region.stdEffects = flags.has("std-effects");
  region.nCausalSnps = data->nCausalSnps();
  region.nSnps = data->nSnps();
  region.nSamples = data->nSamples();
  region.priorVar = data->priorVar();
  if (!region.priorSnps)
    region.logPriorK = region.priorK0 ? data->priork().getProbsK(region.k0) : data->priork().logPriorK();
  region.postk = &data->postk();
  region.summary = [data](const SnpSet& config, Eigen::Ref<Eigen::VectorXd> z,
                          Eigen::Ref<Eigen::VectorXd> sd, Eigen::Ref<Eigen::MatrixXd> r) {
    const auto& stats = data->sumStatsData();
    stats.getZ(config, z);
    Eigen::Index k = 0;
    for (unsigned i : config) sd(k++) = stats.meta(i).sd;
    // A stored configuration never holds a pair above the collinearity limit.
    r.diagonal().setOnes();
    data->corrData().getR(config, false, r);
  };
  return region;
}

#endif

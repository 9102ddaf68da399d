#ifndef KESTREL_SNPS_H
#define KESTREL_SNPS_H

#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <boost/container/flat_set.hpp>

#include "meta.h"
#include "sumstatsdata.h"

class ResultSet;

// Per-SNP posterior summaries of one SNP. The posterior statistics write the
// log PIP and the sums E[β] (into mean) and E[β²] (into var); SNPs::expProb,
// computeLogBF and computeBMA turn them into the table's values. Credible
// sets use records holding only index, prob and logValue.
struct SNP {
  std::uint32_t index = 0;
  Meta meta;
  double log10bf = std::numeric_limits<double>::quiet_NaN();
  double logProb = -std::numeric_limits<double>::infinity();
  double prob = 0.0;
  double logValue = 0.0;
  double mean = 0.0;       // E[β] over the configurations (0 where absent)
  double mean_incl = 0.0;  // E[β | causal]
  double var = 0.0;        // E[β²] until computeBMA, then Var[β]
  double var_incl = 0.0;   // Var[β | causal]
  bool leftOut = false;    // no statistics: every computed column is NA
};

// The SNP records of one region, keyed by SNP index.
//
// The search driver owns one per region: init fills it with every SNP of the
// Z file; the posterior statistics write the sums (single-threaded section);
// the result phase completes it (expProb, computeLogBF, computeBMA, in that
// order, each once) and writes the SNP table. Credible sets build short-lived
// objects of their members. Ordered views look records up by index 0..n-1.
class SNPs {
 public:
  using MetaMap = SumStatsData::MetaMap;
  using RecordMap = std::unordered_map<std::uint32_t, SNP>;

  // Every (meta, i) of the map: record i gets meta and index (created fresh
  // when absent).
  void init(const MetaMap& metaMap);

  // Σ PIP = exp(log-sum-exp of every logProb); 0 for no records.
  double computeExpec() const;
  // prob := exp(logProb) for every record (the count is not used).
  void expProb(unsigned nConfigs);
  // log10bf := log10 of posterior over prior odds of inclusion; the prior
  // probability is Σ_k (k/m)·exp(logPriorK[k-1]). The count is not used.
  void computeLogBF(unsigned nCausalSnps, const std::vector<double>& logPriorK);
  // Turns the sums into variances and the moments given inclusion. Once.
  void computeBMA();
  // Marks SNPs left out of the analysis: their computed values become NaN
  // (sorted last in the table). After the three steps above.
  void leaveOut(const boost::container::flat_set<unsigned>& snps);
  double computePriorProb(const std::vector<double>& logPriorK) const;
  double computePriorOdds(double p) const;

  // Element i: the rsid of SNP index i.
  std::vector<std::string> getRsIDs() const;
  // rsid -> lowest index carrying it.
  std::map<std::string, unsigned> getRsIDsIndexes() const;
  // Copies of records 0..n-1 by decreasing prob (ties in no defined order).
  std::vector<SNP> sortProb() const;
  // (index, rsid from metaMap, prob, logValue) per record, in map order.
  std::vector<std::tuple<unsigned, std::string, double, double>> getIndexesRsIDsProbs(
      const MetaMap& metaMap) const;
  // The SNP map rebuilt from records 0..n-1.
  MetaMap getMeta() const;

  // The SNP table (one row per record by decreasing PIP), with progress on
  // standard output, written as a ResultFile of the dataset's set: a file
  // that cannot be opened or written is fatal and leaves no partial table
  // under its name.
  void writeStats(const std::string& file, const SumStatsData& stats, ResultSet& tables) const;
  void writeHeader(std::ostream& out) const;

  RecordMap& snpMap() { return snpMap_; }
  const RecordMap& snpMap() const { return snpMap_; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(snpMap_.size()); }

 private:
  // One row of the SNP table, line end included, into row (cleared first).
  static void formatLine(std::string& row, const SNP& snp, const SumStatsData::Stats& stats);
  // m of the prior inclusion probability: snpCount, or the number of records.
  double priorSnpCount() const;

  std::uint32_t snpCount_ = 0;
  RecordMap snpMap_;
  double eps_ = 1e-10;
};

#endif

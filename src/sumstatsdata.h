#ifndef KESTREL_SUMSTATSDATA_H
#define KESTREL_SUMSTATSDATA_H

#include <Eigen/Dense>
#include <boost/bimap.hpp>
#include <boost/bimap/set_of.hpp>
#include <boost/container/flat_set.hpp>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "meta.h"

// The summary data of one SNP set, handed to a scorer. Entry k of every
// vector, and row/column k of R, belong to the k-th smallest index of snps.
// Built in the zero state (everything empty, invalid false), filled by one
// SumStatsData::getZ form (or returned by getStats), completed by
// CorrData::getR, read, destroyed. Copied and moved as a whole.
struct SumData {
  bool invalid = false;  // some pair is correlated beyond the limit
  boost::container::flat_set<unsigned> snps;
  Eigen::VectorXd z;
  Eigen::VectorXd beta;  // getStats only
  Eigen::VectorXd se;    // getStats only
  Eigen::VectorXd sd;    // genotype standard deviation (Meta::sd)
  Eigen::MatrixXd R;     // correlation matrix, filled by CorrData::getR
};

// The region's per-SNP statistics in Z-file order (the position is the SNP
// index) and the bidirectional map between SNP identity and SNP index.
//
// Owned by Data; filled once by the Z-file reader; z is rewritten once by the
// rescaling of estSigmaSqPerSNP during Data::init; read-only afterwards, so
// the const operations may run on many threads at once. A value type.
class SumStatsData {
 public:
  struct Stats {
    double beta;  // sign already flipped where the Z file asks
    double se;
    double z;  // beta/se as read; rescaled for large effects
  };
  using SnpSet = boost::container::flat_set<unsigned>;
  using MetaMap = boost::bimap<boost::bimaps::set_of<Meta>, boost::bimaps::set_of<unsigned>>;

  // --- Filling (Z-file reader) ---
  // Enters (meta, index); false when an equivalent Meta is already held.
  bool insertMeta(const Meta& meta, unsigned index);
  // Sets maf and sd = sqrt(2 maf (1 - maf)) of the Meta of index.
  void setMaf(unsigned index, double maf);
  void appendStats(const Stats& stats) { stats_.push_back(stats); }

  // --- Reading ---
  std::size_t size() const { return stats_.size(); }
  const std::vector<Stats>& stats() const { return stats_; }
  const Stats& stats(unsigned i) const;
  const MetaMap& metaMap() const { return metaMap_; }
  const Meta& meta(unsigned i) const;

  // Every SNP index, ascending.
  SnpSet allSnps() const;
  // Indices i (ascending) with z_i^2 > threshold (NaN never kept); *count
  // receives the size.
  SnpSet filterSNPs(double threshold, unsigned* count) const;
  // Index of the largest |beta/se| among the SNPs of a non-empty set (first
  // of equal maxima).
  unsigned getIndexLargestZ(const SnpSet& among) const;
  // Sorts the indices by |z| descending (NaN last; ties in no fixed order).
  void getIndexSortedZ(std::vector<unsigned>* indices) const;

  // z of the k-th index of the set into out[k]; out is sized by the caller.
  void getZ(const SnpSet& snps, Eigen::Ref<Eigen::VectorXd> out) const;
  // Adds the set to sumData->snps; z and sd resized to the set's size.
  void getZ(const SnpSet& snps, SumData* sumData) const;
  // Sorts the list ascending in place, then as the set form.
  void getZ(std::vector<unsigned>& snps, SumData* sumData) const;
  // Adds i to snps; z := {z_i}; sd untouched.
  void getZ(unsigned i, SumData* sumData) const;
  // A fresh SumData of {i} with z, beta, se and sd of length 1; R empty.
  SumData getStats(unsigned i) const;

  // For each index of the set: c = 1/(z^2/n + 1); with rescale z := z*sqrt(c);
  // lists the index when c < 0.99 (c from the z before rescaling).
  std::vector<unsigned> estSigmaSqPerSNP(bool rescale, const SnpSet& snps, unsigned n);

  // A SNP left out of the analysis: its stored z becomes NaN, so that no
  // computation can take it for a statistic (beta and se stay as read).
  void leaveOut(unsigned i);

  // rsid -> lowest SNP index carrying it.
  std::map<std::string, unsigned> getRsIDsIndex() const;

 private:
  template <class Indices>
  void select(const Indices& indices, SumData* sumData) const;
  void checkIndex(unsigned i) const;

  std::vector<Stats> stats_;
  MetaMap metaMap_;
};

#endif

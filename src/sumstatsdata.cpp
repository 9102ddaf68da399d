/*
 * Holds a region's summary statistics: a vector of per-SNP stats indexed 0..n-1 and a bimap
 * between SNP identities (Meta) and indices. Every access by index passes checkIndex, so an
 * out-of-range index is fatal. Selections copy z and sd into SumData in ascending SNP order.
 * estSigmaSqPerSNP and leaveOut change the stored z in place, so later reads see the rescaled or
 * NaN value, whereas getIndexLargestZ recomputes |beta/se|.
 */
#include "sumstatsdata.h"

#include <algorithm>
#include <cmath>

#include "fatal.h"

void SumStatsData::checkIndex(unsigned i) const {
  if (i >= stats_.size()) {
    Error("SNP index " + std::to_string(i) + " is out of range (" + std::to_string(stats_.size()) + " SNPs)!");
  }
}

// Returns false and leaves the map unchanged when the bimap refuses the pair.
bool SumStatsData::insertMeta(const Meta& meta, unsigned index) {
  return metaMap_.insert(MetaMap::value_type(meta, index)).second;
}

// For example, maf 0.5 gives sd = √0.5 ≈ 0.707, and maf 0.1 gives √0.18 ≈ 0.424.
void SumStatsData::setMaf(unsigned index, double maf) {
  auto it = metaMap_.right.find(index);
  if (it == metaMap_.right.end()) Error("SNP index " + std::to_string(index) + " has no identity!");
  Meta updated = it->second;
  updated.maf = maf;
  updated.sd = std::sqrt(2.0 * maf * (1.0 - maf));
  // maf and sd take no part in the order, so the entry keeps its place.
  metaMap_.right.replace_data(it, updated);
}

const SumStatsData::Stats& SumStatsData::stats(unsigned i) const {
  checkIndex(i);
  return stats_[i];
}

const Meta& SumStatsData::meta(unsigned i) const {
  auto it = metaMap_.right.find(i);
  if (it == metaMap_.right.end()) Error("SNP index " + std::to_string(i) + " has no identity!");
  return it->second;
}

// The threshold applies to z², so threshold 4 keeps SNPs with |z| > 2. The comparison is strict,
// and a NaN z is never kept. count must point to writable storage.
SumStatsData::SnpSet SumStatsData::filterSNPs(double threshold, unsigned* count) const {
  SnpSet kept;
  for (unsigned i = 0; i < stats_.size(); ++i) {
    const double z = stats_[i].z;
    if (z * z > threshold) kept.insert(kept.end(), i);
  }
  *count = static_cast<unsigned>(kept.size());
  return kept;
}

SumStatsData::SnpSet SumStatsData::allSnps() const {
  SnpSet all;
  all.reserve(stats_.size());
  for (unsigned i = 0; i < stats_.size(); ++i) all.insert(all.end(), i);
  return all;
}

unsigned SumStatsData::getIndexLargestZ(const SnpSet& among) const {
  if (among.empty()) Error("Cannot find the largest z-score of an empty set of SNPs!");
  // Starting from the first element means that a set whose ratios are all NaN returns its first
  // index.
  unsigned best = *among.begin();
  checkIndex(best);
  double bestAbs = std::abs(stats_[best].beta / stats_[best].se);
  for (unsigned i : among) {
    checkIndex(i);
    // From beta/se, never the stored (possibly rescaled) z; a NaN ratio
    // compares false either way and so neither wins nor is beaten.
    const double a = std::abs(stats_[i].beta / stats_[i].se);
    if (a > bestAbs) {
      best = i;
      bestAbs = a;
    }
  }
  return best;
}

void SumStatsData::leaveOut(unsigned i) {
  checkIndex(i);
  stats_[i].z = std::nan("");
}

void SumStatsData::getIndexSortedZ(std::vector<unsigned>* indices) const {
  // Every index is checked before sorting, so the sort's key never reads outside stats_.
  for (unsigned i : *indices) checkIndex(i);
  // |z| is never negative, so NaN mapped to -1 gives a strict weak order
  // (NaN last) where comparing NaN directly would not.
  auto key = [this](unsigned i) {
    const double a = std::abs(stats_[i].z);
    return std::isnan(a) ? -1.0 : a;
  };
  std::sort(indices->begin(), indices->end(), [&key](unsigned a, unsigned b) { return key(a) > key(b); });
}

// out is not resized, so it must already hold at least snps.size() entries.
void SumStatsData::getZ(const SnpSet& snps, Eigen::Ref<Eigen::VectorXd> out) const {
  Eigen::Index k = 0;
  for (unsigned i : snps) {
    checkIndex(i);
    out[k++] = stats_[i].z;
  }
}

template <class Indices>
void SumStatsData::select(const Indices& indices, SumData* sumData) const {
  const auto count = static_cast<Eigen::Index>(indices.size());
  sumData->z.resize(count);
  sumData->sd.resize(count);
  Eigen::Index k = 0;
  for (unsigned i : indices) {
    checkIndex(i);
    sumData->snps.insert(i);
    sumData->z[k] = stats_[i].z;
    sumData->sd[k] = meta(i).sd;
    ++k;
  }
}

void SumStatsData::getZ(const SnpSet& snps, SumData* sumData) const { select(snps, sumData); }

void SumStatsData::getZ(std::vector<unsigned>& snps, SumData* sumData) const {
  // Sorts the caller's vector in place, so the z order matches the ascending order of the snps
  // set.
  std::sort(snps.begin(), snps.end());
  select(snps, sumData);
}

// Only snps and z are filled; sd is left as it was.
void SumStatsData::getZ(unsigned i, SumData* sumData) const {
  checkIndex(i);
  sumData->snps.insert(i);
  sumData->z.resize(1);
  sumData->z[0] = stats_[i].z;
}

SumData SumStatsData::getStats(unsigned i) const {
  checkIndex(i);
  SumData sumData;
  sumData.snps.insert(i);
  sumData.z = Eigen::VectorXd::Constant(1, stats_[i].z);
  sumData.beta = Eigen::VectorXd::Constant(1, stats_[i].beta);
  sumData.se = Eigen::VectorXd::Constant(1, stats_[i].se);
  sumData.sd = Eigen::VectorXd::Constant(1, meta(i).sd);
  return sumData;
}

// For example, z = 10 and n = 1000 give c = 1/1.1 ≈ 0.909. That is below 0.99, so the SNP is
// listed, and with rescale its z becomes ≈ 9.53. With n = 10000, c ≈ 0.9901, so the SNP is not
// listed.
std::vector<unsigned> SumStatsData::estSigmaSqPerSNP(bool rescale, const SnpSet& snps, unsigned n) {
  const double nSamples = n;
  std::vector<unsigned> large;
  for (unsigned i : snps) {
    checkIndex(i);
    double& z = stats_[i].z;
    const double c = 1.0 / (z * z / nSamples + 1.0);
    if (rescale) z *= std::sqrt(c);
    if (c < 0.99) large.push_back(i);
  }
  return large;
}

std::map<std::string, unsigned> SumStatsData::getRsIDsIndex() const {
  std::map<std::string, unsigned> index;
  // The right view is ordered by SNP index, so the first insert of a rsid
  // is its lowest index.
  for (const auto& entry : metaMap_.right) index.emplace(entry.second.rsid, entry.first);
  return index;
}

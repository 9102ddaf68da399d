/*
 * Completes and writes the per-SNP posterior records of one region. init creates a record per SNP
 * index from the SNP map, and the posterior statistics fill in logProb and the sums of β and β².
 * expProb, computeLogBF and computeBMA then turn these into PIPs, log10 Bayes factors and moments,
 * and leaveOut blanks the excluded SNPs. The ordered views use at() on indices 0..size()-1, so
 * they need exactly those keys: a gap throws std::out_of_range.
 */
#include "snps.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>

#include "fatal.h"
#include "logmath.h"
#include "numfmt.h"
#include "output/resultfile.h"

void SNPs::init(const MetaMap& metaMap) {
  for (const auto& relation : metaMap.right) {
    SNP& record = snpMap_[relation.first];
    record.meta = relation.second;
    record.index = relation.first;
  }
}

double SNPs::computeExpec() const {
  const std::uint32_t n = size();
  if (n == 0) return 0.0;
  // Index order rather than hash order, so that the sum is reproducible.
  double a = snpMap_.at(0).logProb;
  for (std::uint32_t i = 1; i < n; ++i) a = logmath::logSumExp2(a, snpMap_.at(i).logProb);
  return std::exp(a);
}

void SNPs::expProb(unsigned /*nConfigs*/) {
  for (auto& entry : snpMap_) entry.second.prob = std::exp(entry.second.logProb);
}

double SNPs::priorSnpCount() const {
  return static_cast<double>(snpCount_ != 0 ? snpCount_ : size());
}

// For example, with m = 100 and logPriorK = {ln 0.6, ln 0.4}, q = 1/100·0.6 + 2/100·0.4 = 0.014.
// An empty prior gives 0.
double SNPs::computePriorProb(const std::vector<double>& logPriorK) const {
  const double m = priorSnpCount();
  double q = 0.0;
  for (std::size_t k = 1; k <= logPriorK.size(); ++k)
    q += static_cast<double>(k) / m * std::exp(logPriorK[k - 1]);
  return q;
}

double SNPs::computePriorOdds(double p) const {
  // A probability of 1 has infinite odds; lowering it by eps keeps the
  // log10 Bayes factor of a SNP present in every configuration finite.
  const double q = p > 1.0 - eps_ ? p - eps_ : p;
  // For example, p = 0.5 gives odds 1, and p = 0 gives odds 0, whose log10 is minus infinity in
  // computeLogBF.
  return q / (1.0 - q);
}

void SNPs::computeLogBF(unsigned /*nCausalSnps*/, const std::vector<double>& logPriorK) {
  // The prior odds are the same for every SNP, so they are computed once. Continuing the example,
  // prior probability 0.014 gives odds ≈ 0.0142, and a SNP with PIP 0.5 gets log10bf ≈ 1.85.
  const double priorOdds = computePriorOdds(computePriorProb(logPriorK));
  for (auto& entry : snpMap_) {
    SNP& snp = entry.second;
    snp.log10bf = std::log10(computePriorOdds(snp.prob) / priorOdds);
  }
}

// Relies on var still holding E[β²], so a second call would subtract E[β]² again. For example,
// prob 0.5, mean 0.1 and var 0.04 give Var 0.03, mean_incl 0.2 and var_incl 0.04. With prob 0 the
// inclusion fields keep their earlier values.
void SNPs::computeBMA() {
  for (auto& entry : snpMap_) {
    SNP& snp = entry.second;
    const double e1 = snp.mean;
    const double e2 = snp.var;
    snp.var = e2 - e1 * e1;
    if (snp.prob != 0.0) {  // NaN counts as non-zero
      const double meanIncl = e1 / snp.prob;
      snp.mean_incl = meanIncl;
      snp.var_incl = e2 / snp.prob - meanIncl * meanIncl;
    }
  }
}

// Must run after the three completion steps, because expProb would recompute prob from logProb. An
// index without a record throws.
void SNPs::leaveOut(const boost::container::flat_set<unsigned>& snps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (unsigned i : snps) {
    SNP& snp = snpMap_.at(i);
    snp.leftOut = true;
    snp.prob = snp.log10bf = snp.mean = snp.var = snp.mean_incl = snp.var_incl = nan;
  }
}

std::vector<std::string> SNPs::getRsIDs() const {
  std::vector<std::string> rsids(size());
  for (std::uint32_t i = 0; i < rsids.size(); ++i) rsids[i] = snpMap_.at(i).meta.rsid;
  return rsids;
}

std::map<std::string, unsigned> SNPs::getRsIDsIndexes() const {
  std::map<std::string, unsigned> indexes;
  for (std::uint32_t i = 0; i < size(); ++i) {
    const SNP& snp = snpMap_.at(i);
    indexes.emplace(snp.meta.rsid, snp.index);
  }
  return indexes;
}

// std::sort is not stable, which is why equal PIPs come out in no defined order.
std::vector<SNP> SNPs::sortProb() const {
  std::vector<SNP> sorted;
  sorted.reserve(size());
  for (std::uint32_t i = 0; i < size(); ++i) sorted.push_back(snpMap_.at(i));
  // A NaN probability (a left-out SNP) ranks last, so that the order stays strict.
  const auto key = [](const SNP& s) { return std::isnan(s.prob) ? -1.0 : s.prob; };
  std::sort(sorted.begin(), sorted.end(), [&key](const SNP& a, const SNP& b) { return key(a) > key(b); });
  return sorted;
}

// Iterates the unordered map, so the tuples are not in index order.
std::vector<std::tuple<unsigned, std::string, double, double>> SNPs::getIndexesRsIDsProbs(
    const MetaMap& metaMap) const {
  std::vector<std::tuple<unsigned, std::string, double, double>> out;
  out.reserve(snpMap_.size());
  for (const auto& entry : snpMap_) {
    const SNP& snp = entry.second;
    out.emplace_back(snp.index, metaMap.right.at(snp.index).rsid, snp.prob, snp.logValue);
  }
  return out;
}

SNPs::MetaMap SNPs::getMeta() const {
  MetaMap metaMap;
  for (std::uint32_t i = 0; i < size(); ++i) {
    const SNP& snp = snpMap_.at(i);
    metaMap.insert(MetaMap::value_type(snp.meta, snp.index));
  }
  return metaMap;
}

// The one row string is reused for every record, so its buffer is allocated once. Progress is
// printed at rows 1, 11, 21 and so on. For example, 25 rows print 4%, 44% and 84%.
void SNPs::writeStats(const std::string& file, const SumStatsData& stats, ResultSet& tables) const {
  ResultFile result(file, tables);
  std::ostream& out = result.stream();
  writeHeader(out);
  const std::vector<SNP> sorted = sortProb();
  const double n = static_cast<double>(sorted.size());
  std::string row;
  for (std::size_t h = 1; h <= sorted.size(); ++h) {
    if (h % 10 == 1) {
      std::cout << "\r- Writing causal SNP statistics    : " << std::fixed << std::setprecision(3)
                << static_cast<double>(h) * 100.0 / n << "%" << std::flush;
    }
    const SNP& snp = sorted[h - 1];
    formatLine(row, snp, stats.stats(snp.index));
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
  result.commit();
}

void SNPs::writeHeader(std::ostream& out) const {
  out << "index rsid chromosome position allele1 allele2 maf beta se z prob log10bf mean sd"
         " mean_incl sd_incl\n";
}

void SNPs::formatLine(std::string& row, const SNP& snp, const SumStatsData::Stats& stats) {
  const Meta& meta = snp.meta;
  row.clear();
  // The table's index column is 1-based. The sum is widened to 64 bits so that the largest 32-bit
  // index does not wrap to 0.
  appendUnsigned(row, std::uint64_t{snp.index} + 1);
  row += ' ';
  row += meta.rsid;
  row += ' ';
  row += meta.chromosome;
  row += ' ';
  appendUnsigned(row, meta.position);
  row += ' ';
  row += meta.allele(0);
  row += ' ';
  row += meta.allele(1);
  // A SNP left out of the analysis has no z either: its beta and se are shown as read.
  const double z = snp.leftOut ? std::numeric_limits<double>::quiet_NaN() : stats.beta / stats.se;
  for (const double value : {meta.maf, stats.beta, stats.se, z, snp.prob, snp.log10bf, snp.mean,
                             std::sqrt(snp.var), snp.mean_incl, std::sqrt(snp.var_incl)}) {
    row += ' ';
    appendFloat(row, value);
  }
  row += '\n';
}

#ifndef KESTREL_CORRDATA_H
#define KESTREL_CORRDATA_H

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <boost/container/flat_set.hpp>

struct SumData;

// The LD matrix of one region: the strict upper triangle of the n x n
// correlation matrix, packed row by row ((0,1), (0,2), ..., (0,n-1), (1,2),
// ..., (n-2,n-1)); a missing correlation is NaN, the diagonal reads 1.0.
//
// Owned by Data. Sized once with setSize, filled once by one CorrParser
// reader (a friend, which writes the packed cells in place), then only read,
// by every thread of the search at once without locks. SNPs are named by
// SNP index (0-based row of the Z file); a SNP set is sorted ascending and
// positions inside a set count from 0.
//
// The collinearity rule: two SNPs whose absolute correlation exceeds
// maxAbsR (strictly) may not be causal together; the getR family reports
// such a pair to its caller. A NaN correlation never exceeds any limit.
class CorrData {
 public:
  using SnpSet = boost::container::flat_set<unsigned>;

  // Largest region: n(n-1)/2 cells and the packed index must fit 32 bits.
  static constexpr std::uint32_t kMaxSnps = 92682;

  // n(n-1)/2; a count above kMaxSnps ends the program with a fatal message.
  static std::uint32_t pairCount(std::uint32_t nSnps);
  // Ends the program when a region of nSnps SNPs, read from the Z file
  // zFile, is above kMaxSnps: "The region of file '<zFile>' holds <n> SNPs,
  // but at most 92,682 SNPs are supported per region!" (without a name:
  // "The region holds ...").
  static void checkRegionSize(std::uint32_t nSnps, const std::string& zFile);

  // Sets n and the pair count (refusing a region above kMaxSnps before
  // anything is sized).
  void setSize(std::uint32_t nSnps);
  void setMaxAbsR(double maxAbsR) { maxAbsR_ = maxAbsR; }
  // Replaces the packed triangle; its length must be the pair count.
  void setCorr(std::vector<double> corr);

  std::uint32_t nSnps() const { return nSnps_; }
  std::uint32_t nPairs() const { return nPairs_; }
  double maxAbsR() const { return maxAbsR_; }
  const std::vector<double>& corr() const { return corr_; }

  // Packed index of the pair (i, j), i != j, both below n; symmetric.
  std::uint32_t getIndex(std::uint32_t i, std::uint32_t j) const {
    const std::uint64_t a = i < j ? i : j;
    const std::uint64_t b = i < j ? j : i;
    const std::uint64_t n = nSnps_;
    return static_cast<std::uint32_t>(n * (n - 1) / 2 - (n - a) * (n - a - 1) / 2 + (b - a - 1));
  }
  // The correlation of (i, j): 1.0 when i == j. No bounds check.
  double getOneR(std::uint32_t i, std::uint32_t j) const {
    return i == j ? 1.0 : corr_[getIndex(i, j)];
  }

  // Correlation matrix of the SumData's SNP set into its R (resized to the
  // identity first). Unless invalid is already set, pairs are read until the
  // first one above maxAbsR (or the threshold t): it sets invalid, and that
  // entry and all later ones stay as the identity left them. R is symmetric.
  void getR(SumData* sumData) const;
  void getR(double t, SumData* sumData) const;

  // Writes the pairs of S below the diagonal of M (sized at least m x m by
  // the caller, diagonal set by the caller), then mirrors the lower triangle
  // of M to its upper one. With check, the first pair above maxAbsR puts NaN
  // into M(0,0) and ends the reading (the mirroring still runs).
  void getR(const SnpSet& s, bool check, Eigen::Ref<Eigen::MatrixXd> m) const;
  // M(a, c) = r(A_a, B_c) (M sized |A| x |B| by the caller). With check, a
  // pair above maxAbsR puts NaN into M(0, c) and skips the rest of column c.
  void getR(const SnpSet& a, const SnpSet& b, bool check, Eigen::Ref<Eigen::MatrixXd> m) const;
  // v(k) = r(i, S_k) (1.0 for S_k == i); returns true at the first pair above
  // maxAbsR (v(k) then not written), false otherwise.
  bool getR(std::uint32_t i, const SnpSet& s, Eigen::Ref<Eigen::VectorXd> v) const;

  // True when the pair's correlation r is above the collinearity limit
  // (strictly; NaN never is).
  bool exceedsLimit(double r) const { return std::abs(r) > maxAbsR_; }

  // Hints the cache to load the cells getR(i, s, v) will read; reads and
  // changes nothing. The search issues it a few candidates ahead: the cells
  // of one candidate lie in different rows of the packed triangle, so each
  // read would otherwise wait on memory in a large region.
  void prefetchR(std::uint32_t i, const SnpSet& s) const {
    for (const unsigned snp : s) {
      if (snp != i) __builtin_prefetch(corr_.data() + getIndex(i, snp));
    }
  }

  // Every j != i of the region with |r(j, i)| > t, ascending.
  SnpSet getFriends(std::uint32_t i, double t) const;
  // Greedy LD pruning in the order of *v (first occurrence of a repeated SNP
  // counts): keeps a SNP unless it has |r| > t with a kept SNP before it.
  void getTags(double t, std::vector<std::uint32_t>* v) const;
  // (minimum, mean, median) of |r| over the pairs of S (at least two SNPs).
  // A NaN correlation makes the mean NaN, is never the minimum, and sorts
  // after every number for the median.
  std::vector<double> getSummaryR(const SnpSet& s) const;
  // The SNPs (ascending) whose every correlation is missing (NaN); none in a
  // region of one SNP. One pass over the triangle.
  std::vector<std::uint32_t> snpsWithoutCorrelation() const;

 private:
  friend class CorrParser;

  void fillSetMatrix(double limit, SumData* sumData) const;

  std::uint32_t nPairs_ = 0;
  std::uint32_t nSnps_ = 0;
  double maxAbsR_ = 0.95;
  std::vector<double> corr_;
};

#endif

#include "corrdata.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "fatal.h"
#include "sumstatsdata.h"

namespace {

// |r| > limit, strictly; NaN never exceeds (the comparison is false).
inline bool exceeds(double r, double limit) { return std::abs(r) > limit; }

}  // namespace

void CorrData::checkRegionSize(std::uint32_t nSnps, const std::string& zFile) {
  if (nSnps <= kMaxSnps) return;
  const std::string region = zFile.empty() ? "The region" : "The region of file '" + zFile + "'";
  Error("\n\n", region + " holds " + std::to_string(nSnps) + " SNPs, but at most 92,682 SNPs are supported per region!");
}

std::uint32_t CorrData::pairCount(std::uint32_t nSnps) {
  checkRegionSize(nSnps, "");
  const std::uint64_t n = nSnps;
  return static_cast<std::uint32_t>(n == 0 ? 0 : n * (n - 1) / 2);
}

void CorrData::setSize(std::uint32_t nSnps) {
  nPairs_ = pairCount(nSnps);
  nSnps_ = nSnps;
}

void CorrData::setCorr(std::vector<double> corr) {
  if (corr.size() != nPairs_) {
    Error("\n\n", "Expected " + std::to_string(nPairs_) + " SNP correlations but received " +
                      std::to_string(corr.size()) + "!");
  }
  corr_ = std::move(corr);
}

void CorrData::getR(SumData* sumData) const { fillSetMatrix(maxAbsR_, sumData); }

void CorrData::getR(double t, SumData* sumData) const { fillSetMatrix(t, sumData); }

// setIdentity keeps the matrix storage when the size is already right.
void CorrData::fillSetMatrix(double limit, SumData* sumData) const {
  const Eigen::Index size = static_cast<Eigen::Index>(sumData->snps.size());
  Eigen::MatrixXd& r = sumData->R;
  r.setIdentity(size, size);
  const auto snps = sumData->snps.begin();
  for (Eigen::Index a = 0; a + 1 < size && !sumData->invalid; ++a) {
    for (Eigen::Index b = a + 1; b < size; ++b) {
      const double value = getOneR(snps[b], snps[a]);
      if (exceeds(value, limit)) {
        sumData->invalid = true;
        break;
      }
      r(b, a) = value;
    }
  }
  r.triangularView<Eigen::StrictlyUpper>() = r.transpose();
}

void CorrData::getR(const SnpSet& s, bool check, Eigen::Ref<Eigen::MatrixXd> m) const {
  const Eigen::Index size = static_cast<Eigen::Index>(s.size());
  const auto snps = s.begin();
  bool stop = false;
  for (Eigen::Index a = 0; a + 1 < size && !stop; ++a) {
    for (Eigen::Index b = a + 1; b < size; ++b) {
      const double r = getOneR(snps[b], snps[a]);
      if (check && exceeds(r, maxAbsR_)) {
        m(0, 0) = std::numeric_limits<double>::quiet_NaN();
        stop = true;
        break;
      }
      m(b, a) = r;
    }
  }
  const Eigen::Index square = std::min(m.rows(), m.cols());
  for (Eigen::Index col = 1; col < square; ++col) {
    for (Eigen::Index row = 0; row < col; ++row) m(row, col) = m(col, row);
  }
}

void CorrData::getR(const SnpSet& a, const SnpSet& b, bool check,
                    Eigen::Ref<Eigen::MatrixXd> m) const {
  Eigen::Index col = 0;
  for (const unsigned snpB : b) {
    Eigen::Index row = 0;
    for (const unsigned snpA : a) {
      const double r = getOneR(snpA, snpB);
      if (check && exceeds(r, maxAbsR_)) {
        m(0, col) = std::numeric_limits<double>::quiet_NaN();
        break;
      }
      m(row, col) = r;
      ++row;
    }
    ++col;
  }
}

bool CorrData::getR(std::uint32_t i, const SnpSet& s, Eigen::Ref<Eigen::VectorXd> v) const {
  Eigen::Index k = 0;
  for (const unsigned snp : s) {
    const double r = getOneR(i, snp);
    if (exceeds(r, maxAbsR_)) return true;
    v(k++) = r;
  }
  return false;
}

CorrData::SnpSet CorrData::getFriends(std::uint32_t i, double t) const {
  SnpSet friends;
  for (std::uint32_t j = 0; j < nSnps_; ++j) {
    if (j != i && exceeds(getOneR(j, i), t)) friends.insert(friends.end(), j);
  }
  return friends;
}

// Equivalent to removing the friends of each kept SNP from the ordered list:
// a friend before the kept SNP cannot still be present (it would have removed
// the kept one, correlations being symmetric), so only later positions are
// scanned. Costs one read per pair of the list's distinct SNPs at most.
void CorrData::getTags(double t, std::vector<std::uint32_t>* v) const {
  std::vector<std::uint32_t> order;
  order.reserve(v->size());
  {
    SnpSet seen;
    for (const std::uint32_t snp : *v) {
      if (seen.insert(snp).second) order.push_back(snp);
    }
  }
  std::vector<char> kept(order.size(), 1);
  for (std::size_t p = 0; p < order.size(); ++p) {
    if (!kept[p]) continue;
    for (std::size_t q = p + 1; q < order.size(); ++q) {
      if (kept[q] && exceeds(getOneR(order[q], order[p]), t)) kept[q] = 0;
    }
  }
  v->clear();
  for (std::size_t p = 0; p < order.size(); ++p) {
    if (kept[p]) v->push_back(order[p]);
  }
}

// |r| keeps no sign, so its bit pattern, read as an unsigned integer, orders
// the values as numbers do, with NaN (exponent all ones, non-zero fraction)
// after every number. The median is found by selecting on that key 16 bits at
// a time, one pass over the pairs per digit: memory stays at one table of
// counts however many pairs the set has (a set of most SNPs of a large region
// has hundreds of millions), where a list of the pairs would not fit beside
// the correlations themselves.
std::vector<double> CorrData::getSummaryR(const SnpSet& s) const {
  const std::uint64_t size = s.size();
  const std::uint64_t nPairs = size < 2 ? 0 : size * (size - 1) / 2;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // f(|r|) for every pair of S; S is ascending, so a row's pairs lie in one
  // row of the packed triangle.
  const auto forEachPair = [this, &s](auto&& f) {
    const std::uint64_t n = nSnps_;
    for (auto a = s.begin(); a != s.end(); ++a) {
      const std::uint64_t i = *a;
      // Packed index of (i, j) less j, modulo 2^64 (it is -1 for i = 0).
      const std::uint64_t row = n * (n - 1) / 2 - (n - i) * (n - i - 1) / 2 - i - 1;
      for (auto b = a + 1; b != s.end(); ++b) f(std::abs(corr_[row + *b]));
    }
  };
  double minimum = nan;
  double sum = 0.0;
  forEachPair([&](double x) {
    sum += x;
    if (std::isnan(minimum) || x < minimum) minimum = x;
  });
  if (nPairs == 0) return {minimum, nan, nan};
  const double mean = sum / static_cast<double>(nPairs);

  const auto key = [](double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
  };
  const auto value = [](std::uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
  };
  constexpr int kDigitBits = 16;
  std::vector<std::uint64_t> counts(std::size_t{1} << kDigitBits);
  std::uint64_t rank = nPairs / 2;  // of the upper middle value, from 0
  std::uint64_t prefix = 0;
  for (int shift = 64 - kDigitBits; shift >= 0; shift -= kDigitBits) {
    const std::uint64_t fixed = ~std::uint64_t{0} << (shift + kDigitBits - 1) << 1;
    std::fill(counts.begin(), counts.end(), 0);
    forEachPair([&](double x) {
      const std::uint64_t k = key(x);
      if ((k & fixed) == prefix) ++counts[(k >> shift) & (counts.size() - 1)];
    });
    std::uint64_t digit = 0;
    while (rank >= counts[digit]) rank -= counts[digit++];
    prefix |= digit << shift;
  }
  const std::uint64_t upper = prefix;
  double median = value(upper);
  if (nPairs % 2 == 0) {
    // The lower middle value: the upper one again unless fewer than
    // nPairs / 2 pairs lie below it, else the largest of those below.
    std::uint64_t below = 0;
    std::uint64_t largestBelow = 0;
    forEachPair([&](double x) {
      const std::uint64_t k = key(x);
      if (k < upper) {
        ++below;
        largestBelow = std::max(largestBelow, k);
      }
    });
    const double lower = below >= nPairs / 2 ? value(largestBelow) : median;
    median = (median + lower) / 2.0;
  }
  return {minimum, mean, median};
}

std::vector<std::uint32_t> CorrData::snpsWithoutCorrelation() const {
  std::vector<bool> correlated(nSnps_, false);
  std::size_t k = 0;
  for (std::uint32_t i = 0; i < nSnps_; ++i) {
    for (std::uint32_t j = i + 1; j < nSnps_; ++j, ++k) {
      if (std::isnan(corr_[k])) continue;
      correlated[i] = true;
      correlated[j] = true;
    }
  }
  std::vector<std::uint32_t> alone;
  for (std::uint32_t i = 0; nSnps_ > 1 && i < nSnps_; ++i)
    if (!correlated[i]) alone.push_back(i);
  return alone;
}

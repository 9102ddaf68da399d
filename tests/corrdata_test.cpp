#include "corrdata.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fatal.h"
#include "sumstatsdata.h"

namespace {

using SnpSet = CorrData::SnpSet;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A symmetric dense matrix with unit diagonal, the independent reference.
Eigen::MatrixXd randomDense(int n, unsigned seed, double nanShare = 0.0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Eigen::MatrixXd dense = Eigen::MatrixXd::Identity(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      dense(i, j) = dense(j, i) = unit(rng) < nanShare ? kNaN : value(rng);
    }
  }
  return dense;
}

// Packs the strict upper triangle row by row, written independently of the
// packed-index formula.
CorrData packed(const Eigen::MatrixXd& dense) {
  CorrData data;
  const auto n = static_cast<std::uint32_t>(dense.rows());
  data.setSize(n);
  std::vector<double> corr;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = i + 1; j < n; ++j) corr.push_back(dense(i, j));
  }
  data.setCorr(corr);
  return data;
}

SnpSet randomSet(int n, int size, std::mt19937& rng) {
  std::vector<unsigned> all(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) all[static_cast<std::size_t>(i)] = static_cast<unsigned>(i);
  std::shuffle(all.begin(), all.end(), rng);
  return SnpSet(all.begin(), all.begin() + size);
}

// Equal as doubles, NaN equal to NaN.
bool same(double x, double y) { return (std::isnan(x) && std::isnan(y)) || x == y; }

TEST(CorrDataTest, PackedIndexMatchesRowMajorEnumeration) {
  for (std::uint32_t n = 2; n <= 9; ++n) {
    CorrData data;
    data.setSize(n);
    EXPECT_EQ(data.nPairs(), n * (n - 1) / 2);
    std::uint32_t cell = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = i + 1; j < n; ++j, ++cell) {
        EXPECT_EQ(data.getIndex(i, j), cell) << n << " " << i << " " << j;
        EXPECT_EQ(data.getIndex(j, i), cell);
      }
    }
  }
  CorrData five;
  five.setSize(5);
  EXPECT_EQ(five.getIndex(0, 1), 0u);
  EXPECT_EQ(five.getIndex(0, 4), 3u);
  EXPECT_EQ(five.getIndex(1, 2), 4u);
  EXPECT_EQ(five.getIndex(3, 4), 9u);
  EXPECT_EQ(five.getIndex(4, 1), 6u);
}

TEST(CorrDataTest, OnePairReadsBothOrdersAndUnitDiagonal) {
  CorrData data;
  data.setSize(4);
  data.setCorr({0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
  EXPECT_EQ(data.getOneR(2, 3), 0.6);
  EXPECT_EQ(data.getOneR(3, 2), 0.6);
  EXPECT_EQ(data.getOneR(1, 3), 0.5);
  EXPECT_EQ(data.getOneR(2, 2), 1.0);
}

TEST(CorrDataTest, LargestRegionIndexFitsAndOneMoreIsRefused) {
  EXPECT_EQ(CorrData::pairCount(92682), 4294930221u);
  EXPECT_EQ(CorrData::pairCount(0), 0u);
  EXPECT_EQ(CorrData::pairCount(1), 0u);
  CorrData big;
  big.setSize(92682);  // sizes the counts only, no storage
  EXPECT_EQ(big.getIndex(92680, 92681), 4294930220u);
  EXPECT_EQ(big.getIndex(1, 0), 0u);
  EXPECT_EXIT(CorrData().setSize(92683), testing::ExitedWithCode(kFatalExitStatus),
              "^\n\nError : The region holds 92683 SNPs, but at most 92,682 SNPs are supported "
              "per region!\n\n$");
}

// Set matrices, cross matrices and vectors against the dense reference.
TEST(CorrDataTest, SetMatricesMatchDenseReference) {
  std::mt19937 rng(7);
  for (const int n : {1, 2, 5, 20}) {
    const Eigen::MatrixXd dense = randomDense(n, 11u + static_cast<unsigned>(n), 0.1);
    const CorrData data = packed(dense);
    for (int trial = 0; trial < 10; ++trial) {
      const int size = 1 + static_cast<int>(rng() % static_cast<unsigned>(n));
      const SnpSet s = randomSet(n, size, rng);
      Eigen::MatrixXd m = Eigen::MatrixXd::Identity(size, size);
      data.getR(s, false, m);
      const SnpSet b = randomSet(n, 1 + static_cast<int>(rng() % static_cast<unsigned>(n)), rng);
      Eigen::MatrixXd cross(size, static_cast<Eigen::Index>(b.size()));
      data.getR(s, b, false, cross);
      const unsigned i = static_cast<unsigned>(rng() % static_cast<unsigned>(n));
      Eigen::VectorXd v(size);
      CorrData unlimited = packed(dense);
      unlimited.setMaxAbsR(1.0);
      EXPECT_FALSE(unlimited.getR(i, s, v));
      for (int x = 0; x < size; ++x) {
        const unsigned sx = s.begin()[x];
        EXPECT_TRUE(same(v(x), dense(i, sx)));
        for (int y = 0; y < size; ++y) EXPECT_TRUE(same(m(x, y), dense(sx, s.begin()[y])));
        for (int c = 0; c < static_cast<int>(b.size()); ++c) {
          EXPECT_TRUE(same(cross(x, c), dense(sx, b.begin()[c])));
        }
      }
    }
  }
}

TEST(CorrDataTest, SumDataMatrixAgainstLimitAndThreshold) {
  CorrData data;
  data.setSize(4);
  data.setCorr({0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
  SumData pair;
  pair.snps = {0, 2};
  data.getR(&pair);
  EXPECT_FALSE(pair.invalid);
  EXPECT_EQ(pair.R, (Eigen::MatrixXd(2, 2) << 1, 0.2, 0.2, 1).finished());
  pair.R.resize(0, 0);
  data.getR(0.15, &pair);
  EXPECT_TRUE(pair.invalid);
  EXPECT_EQ(pair.R, Eigen::MatrixXd::Identity(2, 2));
  // The first pair above the limit ends the reading: r(1,0) = 0.1 and r(2,0)
  // = 0.2 are read (pairs visited column by column), r(3,0) = 0.3 exceeds.
  SumData all;
  all.snps = {0, 1, 2, 3};
  data.getR(0.25, &all);
  EXPECT_TRUE(all.invalid);
  Eigen::MatrixXd expected = Eigen::MatrixXd::Identity(4, 4);
  expected(1, 0) = expected(0, 1) = 0.1;
  expected(2, 0) = expected(0, 2) = 0.2;
  EXPECT_EQ(all.R, expected);
  // An invalid flag set beforehand: only the identity.
  data.getR(&all);
  EXPECT_EQ(all.R, Eigen::MatrixXd::Identity(4, 4));
  // Against the dense reference with NaN cells, which never invalidate.
  const Eigen::MatrixXd dense = randomDense(9, 4, 0.2);
  CorrData random = packed(dense);
  random.setMaxAbsR(1.0);
  SumData set;
  set.snps = {1, 3, 4, 8};
  random.getR(&set);
  EXPECT_FALSE(set.invalid);
  for (int x = 0; x < 4; ++x) {
    for (int y = 0; y < 4; ++y) {
      EXPECT_TRUE(same(set.R(x, y), dense(set.snps.begin()[x], set.snps.begin()[y])));
    }
  }
}

TEST(CorrDataTest, LimitIsStrictAndNaNNeverExceeds) {
  CorrData data;
  data.setSize(3);
  data.setCorr({0.95, -0.9500001, kNaN});
  Eigen::MatrixXd m = Eigen::MatrixXd::Identity(2, 2);
  data.getR(SnpSet{0, 1}, true, m);
  EXPECT_EQ(m(1, 0), 0.95);
  EXPECT_EQ(m(0, 1), 0.95);
  m.setIdentity();
  data.getR(SnpSet{0, 2}, true, m);
  EXPECT_TRUE(std::isnan(m(0, 0)));
  m.setIdentity();
  data.getR(SnpSet{1, 2}, true, m);
  EXPECT_EQ(m(0, 0), 1.0);
  EXPECT_TRUE(std::isnan(m(1, 0)));
  EXPECT_TRUE(std::isnan(m(0, 1)));
  Eigen::VectorXd v(2);
  EXPECT_TRUE(data.getR(2, SnpSet{0, 1}, v));
  EXPECT_FALSE(data.getR(2, SnpSet{1}, v.head(1)));
  EXPECT_TRUE(std::isnan(v(0)));
  EXPECT_TRUE(data.getR(2, SnpSet{1, 2}, v));  // 2 is a member: 1.0 > 0.95
  EXPECT_FALSE(data.getR(0, SnpSet{}, v));
}

TEST(CorrDataTest, CheckedSetMatrixStopsAtFirstPairAboveLimit) {
  // n = 4; only r(1,3) exceeds the limit.
  CorrData data;
  data.setSize(4);
  data.setCorr({0.1, 0.2, 0.3, 0.4, 0.99, 0.6});
  Eigen::MatrixXd m = Eigen::MatrixXd::Identity(3, 3);
  data.getR(SnpSet{0, 1, 3}, true, m);
  EXPECT_TRUE(std::isnan(m(0, 0)));
  EXPECT_EQ(m(1, 0), 0.1);
  EXPECT_EQ(m(0, 1), 0.1);
  EXPECT_EQ(m(2, 0), 0.3);
  EXPECT_EQ(m(0, 2), 0.3);
  EXPECT_EQ(m(2, 1), 0.0);
  EXPECT_EQ(m(1, 2), 0.0);
  // A workspace larger than the set: the whole square is mirrored.
  Eigen::MatrixXd big = Eigen::MatrixXd::Identity(4, 4);
  big(3, 0) = 0.7;
  data.getR(SnpSet{0, 2}, true, big);
  EXPECT_EQ(big(1, 0), 0.2);
  EXPECT_EQ(big(0, 3), 0.7);
  // A block of a workspace is accepted as the matrix.
  Eigen::MatrixXd work = Eigen::MatrixXd::Identity(5, 5);
  data.getR(SnpSet{2, 3}, true, work.topLeftCorner(2, 2));
  EXPECT_EQ(work(0, 1), 0.6);
  EXPECT_EQ(work(2, 2), 1.0);
}

TEST(CorrDataTest, CheckedCrossMatrixMarksOnlyTheOffendingColumn) {
  CorrData data;
  data.setSize(5);
  // r(0,3) = 0.99 is the only pair above the limit.
  data.setCorr({0.1, 0.2, 0.99, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.85});
  const SnpSet a{0, 1};
  const SnpSet b{2, 3, 4};
  Eigen::MatrixXd m = Eigen::MatrixXd::Constant(2, 3, -5.0);
  data.getR(a, b, true, m);
  EXPECT_EQ(m(0, 0), 0.2);
  EXPECT_EQ(m(1, 0), 0.4);
  EXPECT_TRUE(std::isnan(m(0, 1)));
  EXPECT_EQ(m(1, 1), -5.0);
  EXPECT_EQ(m(0, 2), 0.3);
  EXPECT_EQ(m(1, 2), 0.6);
  Eigen::MatrixXd shared(1, 1);
  data.getR(SnpSet{4}, SnpSet{4}, false, shared);
  EXPECT_EQ(shared(0, 0), 1.0);
}

TEST(CorrDataTest, FriendsScanTheWholeRegion) {
  const Eigen::MatrixXd dense = randomDense(12, 3, 0.2);
  const CorrData data = packed(dense);
  for (const double t : {0.0, 0.3, 0.8}) {
    for (unsigned i = 0; i < 12; ++i) {
      SnpSet expected;
      for (unsigned j = 0; j < 12; ++j) {
        if (j != i && !std::isnan(dense(i, j)) && std::abs(dense(i, j)) > t) expected.insert(j);
      }
      EXPECT_EQ(data.getFriends(i, t), expected);
    }
  }
}

TEST(CorrDataTest, TagsFollowListOrderAndFirstOccurrence) {
  CorrData data;
  data.setSize(8);
  std::vector<double> corr(data.nPairs(), 0.1);
  corr[data.getIndex(5, 7)] = -0.6;
  data.setCorr(corr);
  const std::vector<std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>> cases = {
      {{5, 2, 7}, {5, 2}}, {{7, 5, 2}, {7, 2}}, {{5, 5, 2}, {5, 2}}, {{}, {}}};
  for (const auto& [in, out] : cases) {
    std::vector<std::uint32_t> v = in;
    data.getTags(0.5, &v);
    EXPECT_EQ(v, out);
  }
}

// The pruning rule stated directly: walk the list, keep a SNP unless a kept
// one (earlier) is a friend of it, using getFriends as the friend relation.
TEST(CorrDataTest, TagsMatchDirectRuleOnRandomLists) {
  const Eigen::MatrixXd dense = randomDense(30, 5, 0.05);
  const CorrData data = packed(dense);
  std::mt19937 rng(9);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<std::uint32_t> v;
    for (int k = 0; k < 25; ++k) v.push_back(rng() % 30);
    const double t = 0.2 + 0.7 * (trial % 4) / 3.0;
    std::vector<std::uint32_t> expected;
    for (const std::uint32_t s : v) {
      bool drop = std::find(expected.begin(), expected.end(), s) != expected.end();
      for (const std::uint32_t k : expected) drop = drop || data.getFriends(k, t).count(s) > 0;
      if (!drop) expected.push_back(s);
    }
    data.getTags(t, &v);
    EXPECT_EQ(v, expected);
  }
}

TEST(CorrDataTest, SummaryOfAbsoluteCorrelations) {
  CorrData three;
  three.setSize(3);
  three.setCorr({-0.2, 0.8, -0.5});
  EXPECT_EQ(three.getSummaryR(SnpSet{0, 1, 2}), (std::vector<double>{0.2, 0.5, 0.5}));
  CorrData four;
  four.setSize(4);
  four.setCorr({0.4, -0.1, 0.6, 0.3, -0.5, 0.2});
  const std::vector<double> s = four.getSummaryR(SnpSet{0, 1, 2, 3});
  EXPECT_EQ(s[0], 0.1);
  // 2.1 / 6 and (0.3 + 0.4) / 2 in double arithmetic: one rounding each.
  EXPECT_NEAR(s[1], 0.35, 1e-15);
  EXPECT_NEAR(s[2], 0.35, 1e-15);
}

// The summary of S against a full sort of its pairs' |r|, NaN placed last:
// NaN is never the minimum, makes the mean NaN and sorts last for the median.
void expectSummaryMatchesSort(const Eigen::MatrixXd& dense, const CorrData& data, const SnpSet& s) {
  std::vector<double> values;
  for (auto a = s.begin(); a != s.end(); ++a) {
    for (auto b = a + 1; b != s.end(); ++b) values.push_back(std::abs(dense(*a, *b)));
  }
  std::stable_partition(values.begin(), values.end(), [](double x) { return !std::isnan(x); });
  const auto numbers = std::find_if(values.begin(), values.end(), [](double x) { return std::isnan(x); });
  std::sort(values.begin(), numbers);
  const std::size_t mid = values.size() / 2;
  const double median = values.size() % 2 ? values[mid] : (values[mid] + values[mid - 1]) / 2.0;
  const std::vector<double> got = data.getSummaryR(s);
  EXPECT_TRUE(same(got[0], values.begin() == numbers ? kNaN : values.front()));
  EXPECT_EQ(std::isnan(got[1]), numbers != values.end());
  EXPECT_TRUE(same(got[2], median)) << got[2] << " vs " << median << " over " << values.size() << " pairs";
}

TEST(CorrDataTest, SummaryPlacesNaNLast) {
  std::mt19937 rng(21);
  for (int trial = 0; trial < 30; ++trial) {
    const Eigen::MatrixXd dense = randomDense(7, 100u + static_cast<unsigned>(trial), 0.3);
    expectSummaryMatchesSort(dense, packed(dense), randomSet(7, 2 + static_cast<int>(rng() % 6), rng));
  }
}

// Real regions repeat values (exact zeros between LD blocks, rounded
// correlations, both signs of a value): the median must land on the right
// copy whichever digit of the values the ties share.
TEST(CorrDataTest, SummaryMedianAmongRepeatedValues) {
  const double pool[] = {0.0, -0.0, 0.25, -0.25, 0.5, 0.5000000000000001, 4.9e-324, 1.0, -1.0, 0.3, kNaN};
  std::mt19937 rng(5);
  for (int trial = 0; trial < 40; ++trial) {
    const int n = 60;
    // Most trials without NaN, whose ties among numbers are the point here.
    const std::size_t choices = trial % 4 == 0 ? 11 : 10;
    Eigen::MatrixXd dense = Eigen::MatrixXd::Identity(n, n);
    for (int i = 0; i < n; ++i) {
      for (int j = i + 1; j < n; ++j) {
        // Mostly zeros, as between blocks; the rest from the pool.
        dense(i, j) = dense(j, i) = rng() % 3 == 0 ? pool[rng() % choices] : 0.0;
      }
    }
    expectSummaryMatchesSort(dense, packed(dense), randomSet(n, 2 + static_cast<int>(rng() % (n - 1)), rng));
  }
}
}  // namespace

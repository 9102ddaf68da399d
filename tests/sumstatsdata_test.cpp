/*
 * Tests SumStatsData and its Meta key. Meta orders and compares by rsid, chromosome, position and
 * the two alleles only. The store maps each Meta to an index in both directions and keeps
 * per-index beta, se, z and maf; its queries pick, filter and order SNPs by |z| and copy z or full
 * statistics into Eigen vectors and SumData. estSigmaSqPerSNP lists large effects and can rescale
 * the stored z. makeStore fills a store by calling insertMeta, appendStats and setMaf for each
 * index in increasing order.
 */
#include "sumstatsdata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Used to check that a NaN z never passes the filter and always sorts after every number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Meta makeMeta(const std::string& rsid, std::uint32_t position, const std::string& a1 = "A",
              const std::string& a2 = "G") {
  // maf and sd are left at their defaults; only the five key fields are set.
  return Meta{rsid, "1", position, {a1, a2}};
}

// A store of SNPs rs<i> at positions 100 + i with the given beta (se 1
// unless given) and maf 0.1 + 0.01 i.
SumStatsData makeStore(const std::vector<double>& betas, const std::vector<double>& ses = {}) {
  SumStatsData store;
  for (unsigned i = 0; i < betas.size(); ++i) {
    // With se 1 the stored z equals beta, so the tests can state z values directly.
    const double se = ses.empty() ? 1.0 : ses[i];
    // insertMeta returns true only for a key not already in the map.
    EXPECT_TRUE(store.insertMeta(makeMeta("rs" + std::to_string(i), 100 + i), i));
    store.appendStats({betas[i], se, betas[i] / se});
    // setMaf also derives sd, as checked in MapIsBidirectionalAndRejectsDuplicates: maf 0.11 gives
    // sqrt(2·0.11·0.89).
    store.setMaf(i, 0.1 + 0.01 * i);
  }
  return store;
}

TEST(MetaTest, OrderIsLexicographicOverTheFiveKeys) {
  const Meta a = makeMeta("rs1", 10);
  EXPECT_FALSE(a < a);
  // rsid decides first, so position 1 still sorts after position 10 when the rsid is larger.
  EXPECT_TRUE(a < makeMeta("rs2", 1));                   // rsid first
  EXPECT_TRUE(makeMeta("rs", 99) < makeMeta("rs1", 1));  // a prefix comes first
  EXPECT_TRUE(a < makeMeta("rs1", 11));
  EXPECT_TRUE(a < makeMeta("rs1", 10, "C"));
  EXPECT_TRUE(a < makeMeta("rs1", 10, "A", "T"));
  EXPECT_TRUE(makeMeta("rs1", 10, "A", "T") < makeMeta("rs1", 10, "C", "A"));
  // Bytes compare as unsigned: a byte above 127 sorts after ASCII.
  EXPECT_TRUE(makeMeta("rz", 1) < makeMeta("r\xe9", 1));
  Meta withStats = a;
  withStats.maf = 0.3;
  withStats.sd = 0.6;
  EXPECT_TRUE(withStats == a);  // maf and sd do not count
  Meta keyOnly{"rs1", "1", 10, {}};
  // An empty allele list sorts before "A".
  EXPECT_TRUE(keyOnly < a);  // missing alleles read as empty text, no fault
}

TEST(SumStatsDataTest, MapIsBidirectionalAndRejectsDuplicates) {
  SumStatsData store = makeStore({1, 2, 3});
  // rs1 at position 101 is already stored at index 1, so a second insert under index 7 is refused.
  EXPECT_FALSE(store.insertMeta(makeMeta("rs1", 101), 7));
  EXPECT_TRUE(store.insertMeta(makeMeta("rs1", 999), 3));  // same rsid elsewhere: distinct SNP
  // The left view maps a Meta to its index; lookup uses only the key fields.
  EXPECT_EQ(store.metaMap().left.at(makeMeta("rs2", 102)), 2u);
  EXPECT_EQ(store.meta(1).rsid, "rs1");
  EXPECT_DOUBLE_EQ(store.meta(1).maf, 0.11);
  EXPECT_DOUBLE_EQ(store.meta(1).sd, std::sqrt(2 * 0.11 * 0.89));
  EXPECT_EQ(store.metaMap().left.find(makeMeta("rs9", 1)), store.metaMap().left.end());
}

TEST(SumStatsDataTest, FilterKeepsStrictlyAboveThresholdAndNeverNaN) {
  const SumStatsData store = makeStore({2.0, -3.0, 1.0, kNaN, 2.5});
  // Starts at 99 to show that filterSNPs overwrites the count instead of adding to it.
  unsigned count = 99;
  // The threshold applies to z²: z² = 4, 9, 1, NaN, 6.25, so only indices 1 and 4 exceed 4; index
  // 0, exactly at 4, is excluded, and NaN never passes.
  EXPECT_EQ(store.filterSNPs(4.0, &count), (SumStatsData::SnpSet{1, 4}));
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(SumStatsData().filterSNPs(0.0, &count).empty());
  EXPECT_EQ(count, 0u);
}

TEST(SumStatsDataTest, LargestZFromBetaOverSe) {
  // Ranks by |z|, so −4 and 4 tie and the lower index wins.
  const auto largest = [](const SumStatsData& store) { return store.getIndexLargestZ(store.allSnps()); };
  EXPECT_EQ(largest(makeStore({5.0})), 0u);
  EXPECT_EQ(largest(makeStore({1.0, -4.0, 4.0, 2.0})), 1u);                     // first of ties
  EXPECT_EQ(largest(makeStore({kNaN, 1.0, 3.0})), 0u);                          // NaN first beats nothing...
  EXPECT_EQ(largest(makeStore({1.0, kNaN, 3.0})), 2u);                          // ...and loses to nothing
  EXPECT_EQ(makeStore({9.0, 1.0, -4.0, 2.0}).getIndexLargestZ({1, 2, 3}), 2u);  // only among the set

  // After rescaling, the lead SNP still comes from beta/se.
  SumStatsData store = makeStore({3.0, 2.0}, {0.5, 0.1});  // z = 6, 20
  store.estSigmaSqPerSNP(true, {0, 1}, 10);
  EXPECT_EQ(largest(store), 1u);
  SumData data;
  store.getZ(SumStatsData::SnpSet{1}, &data);
  EXPECT_DOUBLE_EQ(data.z[0], 20.0 / std::sqrt(400.0 / 10 + 1));
}

TEST(SumStatsDataTest, SortedZIsDescendingWithNaNLast) {
  // Many NaNs among numbers: an order that compares NaN directly is not a
  // strict weak order; this one must give a sorted result.
  std::vector<double> betas;
  // Every third beta is NaN (67 of 200); the others run from −3 to 3, giving many ties in |z|.
  for (int i = 0; i < 200; ++i) betas.push_back(i % 3 == 0 ? kNaN : (i % 7) - 3.0);
  const SumStatsData store = makeStore(betas);
  std::vector<unsigned> order(betas.size());
  for (unsigned i = 0; i < order.size(); ++i) order[i] = i;
  store.getIndexSortedZ(&order);
  ASSERT_EQ(order.size(), betas.size());
  std::size_t firstNaN = order.size();
  // Once a NaN has been seen no number may follow, and each number's |z| is no larger than that of
  // the entry before it.
  for (std::size_t k = 0; k < order.size(); ++k) {
    const double a = std::abs(betas[order[k]]);
    if (std::isnan(a)) {
      firstNaN = std::min(firstNaN, k);
    } else {
      EXPECT_LT(k, firstNaN) << "number after NaN at " << k;
      if (k > 0) {
        EXPECT_LE(a, std::abs(betas[order[k - 1]]));
      }
    }
  }
  std::vector<unsigned> list{2, 0, 1};
  // |z| is 1, 5 and 3, so descending order gives indices 1, 2, 0.
  makeStore({1.0, -5.0, 3.0}).getIndexSortedZ(&list);
  EXPECT_EQ(list, (std::vector<unsigned>{1, 2, 0}));
}

TEST(SumStatsDataTest, GetZForms) {
  const SumStatsData store = makeStore({1.0, 2.0, 3.0, 4.0});
  Eigen::VectorXd out = Eigen::VectorXd::Zero(3);
  // A SnpSet iterates in ascending index order, so {3, 0} writes z of index 0 and then index 3
  // into the first two entries.
  store.getZ(SumStatsData::SnpSet{3, 0}, out.head(2));
  EXPECT_EQ(out, Eigen::Vector3d(1.0, 4.0, 0.0));  // nothing beyond the set touched

  SumData fromSet;
  // The SnpSet form fills snps, z and sd but leaves beta empty.
  store.getZ(SumStatsData::SnpSet{1, 3}, &fromSet);
  EXPECT_EQ(fromSet.snps, (SumStatsData::SnpSet{1, 3}));
  EXPECT_EQ(fromSet.z, Eigen::Vector2d(2.0, 4.0));
  EXPECT_DOUBLE_EQ(fromSet.sd[1], std::sqrt(2 * 0.13 * 0.87));
  EXPECT_EQ(fromSet.beta.size(), 0);

  std::vector<unsigned> list{3, 0, 2};
  SumData fromList;
  // The vector form sorts the caller's vector in place and then reads z in that order.
  store.getZ(list, &fromList);
  EXPECT_EQ(list, (std::vector<unsigned>{0, 2, 3}));  // the caller's list is sorted
  EXPECT_EQ(fromList.z, Eigen::Vector3d(1.0, 3.0, 4.0));

  SumData one;
  // The single-index form fills only z.
  store.getZ(2u, &one);
  EXPECT_EQ(one.z, Eigen::VectorXd::Constant(1, 3.0));
  EXPECT_EQ(one.sd.size(), 0);

  // getStats gives beta, se and sd for one SNP but no R matrix.
  const SumData stats = store.getStats(1);
  EXPECT_FALSE(stats.invalid);
  EXPECT_EQ(stats.snps, (SumStatsData::SnpSet{1}));
  EXPECT_EQ(stats.beta, Eigen::VectorXd::Constant(1, 2.0));
  EXPECT_EQ(stats.se, Eigen::VectorXd::Constant(1, 1.0));
  EXPECT_EQ(stats.sd.size(), 1);
  EXPECT_EQ(stats.R.size(), 0);
}

TEST(SumStatsDataTest, EstSigmaSqPerSnpListsLargeEffectsAndRescales) {
  // n = 100: c < 0.99 exactly when z^2 > 100/99 (1.00504^2).
  SumStatsData store = makeStore({0.0, 1.0, 1.005, 1.006, -5.0});
  const SumStatsData::SnpSet all{0, 1, 2, 3, 4};
  // Without rescaling, the listed SNPs are those with z² > 100/99: 1.005² = 1.010025 falls short
  // and 1.006² = 1.012036 exceeds it.
  const std::vector<unsigned> listed = store.estSigmaSqPerSNP(false, all, 100);
  EXPECT_EQ(listed, (std::vector<unsigned>{3, 4}));
  EXPECT_EQ(store.stats(4).z, -5.0);                          // no rescaling without the switch
  EXPECT_EQ(store.estSigmaSqPerSNP(true, all, 100), listed);  // same list from pre-rescale c
  EXPECT_EQ(store.stats(0).z, 0.0);
  // −5 is rescaled to −5/sqrt(25/100 + 1) ≈ −4.47; z = 0 stays 0, and beta is not touched.
  EXPECT_DOUBLE_EQ(store.stats(4).z, -5.0 / std::sqrt(25.0 / 100 + 1));
  EXPECT_EQ(store.stats(4).beta, -5.0);
}

TEST(SumStatsDataTest, RsidIndexTakesLowestIndex) {
  SumStatsData store = makeStore({1, 2});
  // rs0 is inserted again at another position, so two indices now share that rsid.
  ASSERT_TRUE(store.insertMeta(makeMeta("rs0", 500), 2));
  store.appendStats({1, 1, 1});
  // One entry per rsid, keeping the lowest index, so rs0 maps to 0 and not to 2.
  const auto index = store.getRsIDsIndex();
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at("rs0"), 0u);
  EXPECT_EQ(index.at("rs1"), 1u);
}

TEST(SumStatsDataTest, CopiesAreIndependent) {
  SumStatsData store = makeStore({3.0, 4.0});
  const SumStatsData copy = store;
  // Rescaling the original must leave the copy's stored z and meta map as they were.
  store.estSigmaSqPerSNP(true, {0, 1}, 10);
  EXPECT_EQ(copy.stats(0).z, 3.0);
  EXPECT_EQ(copy.metaMap().size(), 2u);
}

}  // namespace

/*
 * Checks Postk, which holds a log weight for each number k of causal SNPs, with k = 0 at index 0.
 * init sets that entry from k0 when asked to, and to minus infinity otherwise. compute prints the
 * normalised posterior on the stream and the log, and getSorted, read after compute, ranks k by
 * posterior given at least one causal SNP. The static helpers are checked on their arguments
 * alone.
 */
#include "postk.h"

#include <cmath>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "log.h"

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

TEST(PostkTest, InitSetsNullEntryFromK0OrMinusInfinity) {
  Postk without;
  without.init(false, 0.3, {kNegInf, 1.0, 2.0});
  // Without the flag, entry 0 is -inf whatever k0 is; with it, only entry 0 changes.
  EXPECT_EQ(without.probs()[0], kNegInf);
  Postk with;
  with.init(true, 0.3, {kNegInf, 1.0, 2.0});
  EXPECT_DOUBLE_EQ(with.probs()[0], std::log(0.3));
  EXPECT_DOUBLE_EQ(with.probs()[2], 2.0);
}

TEST(PostkTest, ConvertLogProbNormalisesAndKeepsZeroes) {
  // Reference: exp(x_i) / Σ exp(x_j) written out by hand.
  std::vector<double> v = {kNegInf, std::log(2.0), std::log(6.0), kNegInf};
  // The -inf weights come out as exactly 0, and the others as 2/(2+6) and 6/(2+6).
  Postk::convertLogProb(&v);
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(v[3], 0.0);
  EXPECT_NEAR(v[1], 0.25, 1e-15);  // a few roundings of numbers near 1
  EXPECT_NEAR(v[2], 0.75, 1e-15);
  // Large weights do not overflow: the pivot is the largest entry.
  std::vector<double> big = {1000.0, 1000.0 + std::log(3.0)};
  Postk::convertLogProb(&big);
  EXPECT_NEAR(big[0], 0.25, 1e-13);  // log(3) added to 1000 loses ~1e-13
}

TEST(PostkTest, ComputePrintsTheBlockOnStdoutAndLog) {
  Postk postk;
  // Since 0.871 + 0.129 = 1, the printed values equal the inputs; k = 0 is printed in parentheses.
  postk.init(false, 0.0, {kNegInf, std::log(0.871), std::log(0.129)});
  Log log;
  std::ostringstream out;
  postk.compute(out, log);
  EXPECT_EQ(out.str(),
            "- Post-Pr(# of causal SNPs is k)   : \n  (0 -> 0)\n   1 -> 0.871\n   2 -> 0.129\n");
}

TEST(PostkTest, PrintWritesNaNAsNA) {
  Log log;
  std::ostringstream out;
  // A NaN of either sign is printed as NA.
  Postk::print({std::nan(""), -std::nan("")}, out, log);
  EXPECT_EQ(out.str(), "- Post-Pr(# of causal SNPs is k)   : \n  (0 -> NA)\n   1 -> NA\n");
}

TEST(PostkTest, GetSortedConditionsOnAtLeastOneCausalSnp) {
  Postk postk;
  postk.init(true, 0.5, {kNegInf, std::log(0.1), std::log(0.3), std::log(0.1)});
  Log log;
  std::ostringstream out;
  postk.compute(out, log);
  // P = {0.5, 0.1, 0.3, 0.1} / 1.0, so P(k | k >= 1) = {0.2, 0.6, 0.2}.
  const auto sorted = postk.getSorted();
  ASSERT_EQ(sorted.size(), 4u);
  EXPECT_EQ(sorted[0].first, 2u);
  EXPECT_NEAR(sorted[0].second, 0.6, 1e-14);
  EXPECT_NEAR(sorted[1].second, 0.2, 1e-14);
  EXPECT_NEAR(sorted[2].second, 0.2, 1e-14);
  EXPECT_EQ(sorted[3], std::make_pair(0u, 0.0));
}

TEST(PostkTest, HelpersOnTheirArgumentOnly) {
  const std::vector<double> empty;
  // An empty vector gives -inf whatever the first argument is.
  EXPECT_EQ(Postk::getNormConstant(5.0, &empty), kNegInf);
  const std::vector<double> v = {std::log(1.0), std::log(3.0)};
  EXPECT_NEAR(Postk::getNormConstant(0.0, &v), std::log(4.0), 1e-15);
  const std::vector<double> withNaN = {1.0, std::nan(""), 3.0, 2.0};
  EXPECT_EQ(Postk::getMax(&withNaN), 3.0);
}

}  // namespace

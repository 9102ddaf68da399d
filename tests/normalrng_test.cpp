#include "normalrng.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

double normalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// 10^6 deviates of one fixed seed, checked against N(0, 1). Each tolerance
// is five standard errors of the statistic under N(0, 1), so a sound
// generator fails one of them with a probability of the order of 1e-6.
class NormalRngFitTest : public testing::Test {
 protected:
  static constexpr int kN = 1000000;
  static void SetUpTestSuite() {
    // fill() is the path the heritability draws take; it must give the
    // deviates of normal() one by one, slow paths (wedges, tail) included.
    NormalRng rng(20240611u);
    draws_ = new std::vector<double>(kN);
    rng.fill(draws_->data(), kN);
    NormalRng single(20240611u);
    for (double x : *draws_) {
      if (x != single.normal()) {
        ADD_FAILURE() << "fill() and normal() differ";
        break;
      }
    }
  }
  static void TearDownTestSuite() {
    delete draws_;
    draws_ = nullptr;
  }
  static std::vector<double>* draws_;
};

std::vector<double>* NormalRngFitTest::draws_ = nullptr;

TEST_F(NormalRngFitTest, MomentsAreThoseOfTheStandardNormal) {
  double m1 = 0, m2 = 0, m3 = 0, m4 = 0;
  for (double x : *draws_) {
    m1 += x;
    m2 += x * x;
    m3 += x * x * x;
    m4 += x * x * x * x;
  }
  m1 /= kN;
  m2 /= kN;
  m3 /= kN;
  m4 /= kN;
  // Standard errors of the raw moments: sqrt(Var(x^p) / n) with Var(x) = 1,
  // Var(x²) = 2, Var(x³) = 15, Var(x⁴) = 96.
  const double n = kN;
  EXPECT_NEAR(m1, 0.0, 5 * std::sqrt(1.0 / n));
  EXPECT_NEAR(m2, 1.0, 5 * std::sqrt(2.0 / n));
  EXPECT_NEAR(m3, 0.0, 5 * std::sqrt(15.0 / n));
  EXPECT_NEAR(m4, 3.0, 5 * std::sqrt(96.0 / n));
  // Successive deviates are uncorrelated (standard error 1/sqrt(n)).
  double lag = 0;
  for (int i = 1; i < kN; ++i) lag += (*draws_)[i - 1] * (*draws_)[i];
  EXPECT_NEAR(lag / (n - 1), 0.0, 5 * std::sqrt(1.0 / n));
}

TEST_F(NormalRngFitTest, ChiSquareOverEquallyLikelyBins) {
  // 200 bins of probability 1/200 each through the normal CDF; the statistic
  // has 199 degrees of freedom (mean 199, SD about 20).
  constexpr int kBins = 200;
  std::vector<double> counts(kBins, 0.0);
  for (double x : *draws_) {
    int bin = static_cast<int>(normalCdf(x) * kBins);
    if (bin == kBins) bin = kBins - 1;
    counts[bin] += 1;
  }
  const double expected = static_cast<double>(kN) / kBins;
  double chi2 = 0;
  for (double c : counts) chi2 += (c - expected) * (c - expected) / expected;
  EXPECT_LT(chi2, 199 + 5 * std::sqrt(2.0 * 199));
  EXPECT_GT(chi2, 199 - 5 * std::sqrt(2.0 * 199));
}

TEST_F(NormalRngFitTest, TailsAndWedgesHaveTheirProbabilities) {
  // Regions that the fast path does not cover alone: beyond the ziggurat's
  // tail start (3.654), the far tail, and a band near 0 (top layer wedges).
  struct Band {
    double lo, hi;
  };
  const Band bands[] = {{3.6541528853610088, 1e300}, {4.5, 1e300}, {0.0, 0.05}, {1.0, 1.2}};
  for (const Band& b : bands) {
    double count = 0;
    for (double x : *draws_) {
      const double a = std::fabs(x);
      if (a >= b.lo && a < b.hi) count += 1;
    }
    const double p = 2.0 * (normalCdf(std::min(b.hi, 40.0)) - normalCdf(b.lo));
    const double sd = std::sqrt(kN * p * (1 - p));
    EXPECT_NEAR(count, kN * p, 5 * sd + 1) << "|x| in [" << b.lo << ", " << b.hi << ")";
  }
}

TEST(NormalRngTest, StreamsAreReproducibleAndDistinct) {
  NormalRng a(7u);
  NormalRng b(7u);
  NormalRng c(7u);
  c.reseed(7u, 1);
  NormalRng d(8u);
  int sameAsC = 0;
  int sameAsD = 0;
  for (int i = 0; i < 1000; ++i) {
    const double x = a.normal();
    ASSERT_EQ(x, b.normal());
    sameAsC += x == c.normal();
    sameAsD += x == d.normal();
  }
  EXPECT_EQ(sameAsC, 0);
  EXPECT_EQ(sameAsD, 0);
  // Reseeding restarts a stream.
  a.reseed(7u, 1);
  c.reseed(7u, 1);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a.normal(), c.normal());
  // Uniforms lie in [0, 1).
  for (int i = 0; i < 100000; ++i) {
    const double u = a.uniform();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

}  // namespace

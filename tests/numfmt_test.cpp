#include "numfmt.h"

#include <cmath>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "logmath.h"

namespace {

TEST(NumFmtTest, FloatToStringTable) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    int precision;
    const char* text;
  } cases[] = {
      {0.0, 6, "0"},        {-0.0, 6, "-0"},     {1e-300, 6, "1e-300"},    {0.123456789, 6, "0.123457"},
      {5e-8, 6, "5e-08"},   {inf, 6, "inf"},     {-inf, 6, "-inf"},        {std::nan(""), 6, "NA"},
      {-std::nan(""), 6, "NA"}, {123456789.0, 3, "1.23e+08"}, {2.5, 1, "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(floatToString(c.value, c.precision), c.text) << c.value;
}

TEST(NumFmtTest, StreamNumNormalisesNaNAndKeepsStreamState) {
  std::ostringstream out;
  out << std::fixed;
  out.precision(3);
  out << StreamNum{-std::nan("")} << " " << StreamNum{std::nan("")} << " " << StreamNum{1.0 / 3};
  EXPECT_EQ(out.str(), "nan nan 0.333");
}

TEST(LogMathTest, LogSumExpAgainstDirectSums) {
  using logmath::kNegInf;
  // Reference: ln(e^a + e^b) computed directly in a safe range.
  EXPECT_NEAR(logmath::logSumExp2(std::log(0.25), std::log(0.5)), std::log(0.75), 1e-15);
  EXPECT_EQ(logmath::logSumExp2(kNegInf, -3.0), -3.0);
  EXPECT_EQ(logmath::logSumExp2(kNegInf, kNegInf), kNegInf);
  // Far apart: the smaller term vanishes without overflow.
  EXPECT_DOUBLE_EQ(logmath::logSumExp2(1000.0, 0.0), 1000.0);
  const double v[] = {std::log(0.5), std::log(0.3), std::log(0.2)};
  EXPECT_NEAR(logmath::logSumExpFirstPivot(3, [&](std::size_t i) { return v[i]; }), 0.0, 1e-15);
  EXPECT_NEAR(logmath::logSumExpMaxPivot(3, [&](std::size_t i) { return v[2 - i]; }), 0.0, 1e-15);
  EXPECT_EQ(logmath::logSumExpMaxPivot(2, [&](std::size_t) { return kNegInf; }), kNegInf);
  EXPECT_NEAR(logmath::lnToLog10(std::log(1000.0)), 3.0, 1e-15);
}

}  // namespace

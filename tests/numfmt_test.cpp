/*
 * Checks that the number formatters write exactly what a standard stream would, and checks the
 * log-sum-exp helpers against direct sums. floatToString is checked against a fixed table.
 * StreamNum prints NaN of either sign as "nan" and keeps the stream's fixed notation and
 * precision. appendNumber and appendFloat are compared with an ostringstream in default notation
 * over edge values and random inputs, and differ only in how they write NaN.
 */
#include "numfmt.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "logmath.h"

namespace {

// NaN of either sign gives "NA" while negative zero keeps its sign; precision counts significant
// digits, so 123456789 at 3 becomes "1.23e+08".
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

// What a stream in its default notation writes: the reference for the append
// functions, which format without the stream.
std::string streamText(double value, int precision) {
  std::ostringstream out;
  out.precision(precision);
  out << value;
  return out.str();
}

TEST(NumFmtTest, AppendedNumbersMatchTheStreamsText) {
  const double inf = std::numeric_limits<double>::infinity();
  // Values where rounding carries into a new digit (999999.5 at precision 6 gives "1e+06") and
  // either side of the switch to exponent notation (1e-4 stays fixed, 1e-5 does not).
  const double special[] = {0.0,     -0.0,    1e-300, -1e-300, 5e-324, std::numeric_limits<double>::max(),
                            inf,     -inf,    0.5,    9.9999995, 999999.5, 1e-5,
                            1e-4,    0.0001234565, 123456.5, 1234567.0, 1e16, 0.1};
  std::mt19937_64 generator(7);
  std::vector<double> values(std::begin(special), std::end(special));
  for (int i = 0; i < 20000; ++i) {
    // Any bit pattern (NaNs aside), and decimals of every magnitude.
    const std::uint64_t bits = generator();
    double any = 0.0;
    std::memcpy(&any, &bits, sizeof any);
    if (!std::isnan(any)) values.push_back(any);
    // 53 random bits scaled into [0, 1), then times 10^k for k from -20 to 19; the rounded
    // negation adds short six-place decimals.
    const double decimal = std::ldexp(static_cast<double>(generator() >> 11), -53) *
                           std::pow(10.0, static_cast<int>(generator() % 40) - 20);
    values.push_back(decimal);
    values.push_back(-std::round(decimal * 1e6) / 1e6);
  }
  for (double value : values) {
    for (int precision : {1, 3, 6, 10, 17}) {
      // The "x" prefix shows that the functions append rather than overwrite.
      std::string number = "x";
      appendNumber(number, value, precision);
      std::string text = "x";
      appendFloat(text, value, precision);
      ASSERT_EQ(number, "x" + streamText(value, precision)) << value;
      ASSERT_EQ(text, number) << value;
    }
  }
  std::string nan;
  appendNumber(nan, -std::nan(""), 6);
  appendFloat(nan, std::nan(""), 6);
  // appendNumber writes NaN as "nan" and appendFloat writes it as "NA".
  EXPECT_EQ(nan, "nanNA");
  const std::uint64_t whole[] = {0, 7, 10, 4294967295u, 18446744073709551615u};
  for (std::uint64_t value : whole) {
    std::string text;
    appendUnsigned(text, value);
    EXPECT_EQ(text, std::to_string(value));
  }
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
  // The three probabilities sum to 1, so both pivots must give 0; the reversed order puts the
  // largest term last for the max pivot.
  EXPECT_NEAR(logmath::logSumExpFirstPivot(3, [&](std::size_t i) { return v[i]; }), 0.0, 1e-15);
  EXPECT_NEAR(logmath::logSumExpMaxPivot(3, [&](std::size_t i) { return v[2 - i]; }), 0.0, 1e-15);
  // All terms at minus infinity must give minus infinity, not NaN.
  EXPECT_EQ(logmath::logSumExpMaxPivot(2, [&](std::size_t) { return kNegInf; }), kNegInf);
  EXPECT_NEAR(logmath::lnToLog10(std::log(1000.0)), 3.0, 1e-15);
}

}  // namespace

#include "textfields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(SplitFieldsTest, SingleBlanksSeparate) {
  using V = std::vector<std::string>;
  EXPECT_EQ(splitFields("a  b c"), (V{"a", "", "b", "c"}));
  EXPECT_EQ(splitFields("a b c "), (V{"a", "b", "c"}));
  EXPECT_EQ(splitFields("a b c  "), (V{"a", "b", "c", ""}));
  EXPECT_EQ(splitFields(" a"), (V{"", "a"}));
  EXPECT_EQ(splitFields(""), V{});
  EXPECT_EQ(splitFields("a\tb\r"), V{"a\tb\r"});  // tabs separate nothing, "\r" stays
}

TEST(SplitOnTest, EveryDelimiterSeparates) {
  using V = std::vector<std::string>;
  EXPECT_EQ(splitOn("a;;b;", ';'), (V{"a", "", "b"}));
  EXPECT_EQ(splitOn(";a", ';'), (V{"", "a"}));
  EXPECT_EQ(splitOn("a b", ';'), V{"a b"});
}

// A field converts only when it is a number from its first byte to its last.
TEST(ParseWholeDoubleTest, ConvertsOnlyWholeNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    bool converts;
    double value;
  };
  const Case cases[] = {
      {"0.5", true, 0.5},      {"-1e-300", true, -1e-300}, {"inf", true, inf}, {"1,5", false, 0.0},
      {"0.5\r", false, 0.0},  {"0.5x", false, 0.0},       {"", false, 0.0},   {"NA", false, 0.0},
  };
  for (const Case& c : cases) {
    double value = 7.0;
    EXPECT_EQ(parseWholeDouble(c.text, &value), c.converts) << c.text;
    EXPECT_EQ(value, c.converts ? c.value : 7.0) << c.text;  // untouched on failure
  }
  double value = 0.0;
  ASSERT_TRUE(parseWholeDouble("nan", &value));
  EXPECT_TRUE(std::isnan(value));
}

// A field inside a line converts as strtod reads it alone: the bytes after
// the field (here ones that would continue a number) are never read, white
// space before the number is skipped, after it refused. strtod on the
// field alone is the reference.
TEST(ParseWholeDoubleTest, AFieldInsideALineConvertsAsStrtodReadsItAlone) {
  const char* const fields[] = {
      "0.5",    "-0.25", "1e5",      "+0",    "+.5",  "0x1p-2",  "-0x1.8p1", "1e-320", "1e400", "-1e400",
      "INF",    "-inf",  "infinity", "nan",   "-NaN", "nan(12)", "5.",       ".5",     "\t0.5", " 0.5",
      "\r-0.5", "0.5 ",  "0.5\t",    "0.5\r", "1,5",  "0.5x",    "e5",       "-",      "",      "0x",
      // Plain decimals at the edges of the inline conversion: 2^53 and one
      // above it, 19 and 20 digits, 22 and 23 after the point, leading zeros,
      // a sign alone or twice, a point without digits on one side. Past 19
      // digits the integer may wrap around 2^64 (2^64 + 1 wraps to 1) and the
      // power of ten is past the table's last (10^19): both must go to the
      // general conversion.
      "9007199254740992", "9007199254740993", "-0.9007199254740993", "1234567890123456789", "12345678901234567890",
      "18446744073709551617", "0.000000000000000001", "0.0000000000000000001", "-0.0000000000000000001",
      "0.0000000000000000000001", "0.00000000000000000000001", "00000000000000000000.5", "-0", "-0.000", "--1",
      "-.5", "1..5", "1.5.", "0.1234567", "-1.000000",
  };
  for (const std::string field : fields) {
    for (const std::string after : {"", "5e1", "p3", " 7"}) {
      const std::string line = field + after;
      char* stop = nullptr;
      const double reference = std::strtod(field.c_str(), &stop);
      const bool converts = !field.empty() && stop == field.c_str() + field.size();
      double value = 7.0;
      EXPECT_EQ(parseWholeDouble(line.data(), line.data() + field.size(), &value), converts) << field << after;
      if (!converts) {
        EXPECT_EQ(value, 7.0) << field << after;  // untouched on failure
      } else if (std::isnan(reference)) {
        EXPECT_TRUE(std::isnan(value)) << field << after;
      } else {
        EXPECT_EQ(value, reference) << field << after;
        EXPECT_EQ(std::signbit(value), std::signbit(reference)) << field << after;
      }
      double whole = 7.0;
      EXPECT_EQ(parseWholeDouble(field, &whole), converts) << field;
      EXPECT_TRUE(whole == value || (std::isnan(whole) && std::isnan(value))) << field;
    }
  }
}

// Plain decimals as the LD and Z files hold them, against strtod: random
// digits, 1 to 12 before the point (leading zeros too) and 0 to 20 after it,
// either sign, so that both the inline conversion (up to 19 digits, 22 after
// the point, an integer up to 2^53) and the texts past its bounds are met.
// The same double, to the bit (the sign of 0 included).
TEST(ParseWholeDoubleTest, PlainDecimalsConvertAsStrtod) {
  std::mt19937_64 rng(11);
  const auto below = [&](std::uint64_t n) { return static_cast<std::size_t>(rng() % n); };
  int inline19 = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string text = below(2) ? "-" : "";
    const std::size_t whole = 1 + below(12);
    const std::size_t fraction = below(21);
    // Mostly short fields of small values, as correlations are written.
    for (std::size_t i = 0; i < whole; ++i) text += static_cast<char>('0' + (i == 0 && below(4) ? 0 : below(10)));
    if (fraction > 0) text += '.';
    for (std::size_t i = 0; i < fraction; ++i) text += static_cast<char>('0' + below(10));
    inline19 += whole + fraction == 19;
    const double reference = std::strtod(text.c_str(), nullptr);
    double value = 7.0;
    ASSERT_TRUE(parseWholeDouble(text, &value)) << text;
    std::uint64_t got = 0;
    std::uint64_t want = 0;
    std::memcpy(&got, &value, sizeof got);
    std::memcpy(&want, &reference, sizeof want);
    ASSERT_EQ(got, want) << text;
  }
  EXPECT_GT(inline19, 0);
}

}  // namespace

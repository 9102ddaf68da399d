#include "textfields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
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

}  // namespace

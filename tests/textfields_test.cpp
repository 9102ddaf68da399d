#include "textfields.h"

#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace

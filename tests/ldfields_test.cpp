#include "ldfields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// The fields right of the diagonal of row `row` of a line, with their
// columns, and the diagonal field ("-" where the line has none).
struct Cut {
  std::vector<std::pair<std::uint64_t, std::string>> right;
  std::string diagonal = "-";
};

Cut cut(const std::string& line, std::uint64_t row) {
  Cut out;
  LdField diagonal;
  forFieldsRightOfDiagonal(line.data(), line.data() + line.size(), row, &diagonal,
                           [&](std::uint64_t column, const char* field, const char* fieldEnd) {
                             out.right.emplace_back(column, std::string(field, fieldEnd));
                             return true;
                           });
  if (diagonal.begin != nullptr) out.diagonal = std::string(diagonal.begin, diagonal.end);
  return out;
}

using Right = std::vector<std::pair<std::uint64_t, std::string>>;

// Fields cut at single blanks: two make an empty field, a final one adds
// none; the diagonal is handed back unread, the fields left of it skipped.
TEST(LdFieldsTest, FieldsAroundTheDiagonal) {
  const Cut row1 = cut("a b  c d ", 1);
  EXPECT_EQ(row1.diagonal, "b");
  EXPECT_EQ(row1.right, (Right{{2, ""}, {3, "c"}, {4, "d"}}));
  const Cut row2 = cut("a b  c d ", 2);
  EXPECT_EQ(row2.diagonal, "");  // the empty field between the two blanks
  EXPECT_EQ(row2.right, (Right{{3, "c"}, {4, "d"}}));
  EXPECT_EQ(cut("a b", 2).diagonal, "-");  // a short last line
  EXPECT_TRUE(cut("a b", 2).right.empty());
  EXPECT_EQ(cut("", 0).diagonal, "-");
  EXPECT_EQ(cut(" x", 0).diagonal, "");  // a leading blank: an empty first field
  EXPECT_EQ(cut(" x", 0).right, (Right{{1, "x"}}));
  // f ends the walk.
  LdField diagonal;
  int calls = 0;
  const std::string line = "1 0.5 0.2 0.1";
  EXPECT_FALSE(forFieldsRightOfDiagonal(line.data(), line.data() + line.size(), 0, &diagonal,
                                        [&](std::uint64_t, const char*, const char*) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

// 1 within 0.002 (single precision, three decimals), 0, nan or no number.
TEST(LdFieldsTest, DiagonalIsOneUpToRoundOffZeroNanOrText) {
  for (const std::string text :
       {"1", "1.000", "0x1p0", "+1",  "0.99999994", "1.00000012", "0.999", "1.001", "0.9985", "1.0015",
        "0", "-0",    "0e0",   "nan", "-NaN",       "x",          "NA",    "",      "1,0",    "1\r"}) {
    EXPECT_TRUE(diagonalAccepted(text.data(), text.data() + text.size())) << text;
  }
  for (const std::string text :
       {"0.997", "1.0025", "0.99", "0.5", "0.45", "2", "-1", "1e-3", "-0.0001", "inf", "-inf", "\t0.45"}) {
    EXPECT_FALSE(diagonalAccepted(text.data(), text.data() + text.size())) << text;
  }
}

TEST(LdFieldsTest, NoValueAndTheFirstValueLeftOfTheDiagonal) {
  for (const std::string text : {"NA", "nan", "0", "-0", "0.000"})
    EXPECT_TRUE(holdsNoValue(text.data(), text.data() + text.size())) << text;
  for (const std::string text : {"na", "NA ", "0.1", "", "x", "-inf"})
    EXPECT_FALSE(holdsNoValue(text.data(), text.data() + text.size())) << text;
  const std::string line = "0 -0 nan x 0.25 1 0.5";
  const char* field = nullptr;
  const char* fieldEnd = nullptr;
  EXPECT_EQ(firstValueLeftOfDiagonal(line.data(), line.data() + line.size(), 5, &field, &fieldEnd), 4u);
  EXPECT_EQ(std::string(field, fieldEnd), "0.25");
  EXPECT_EQ(firstValueLeftOfDiagonal(line.data(), line.data() + line.size(), 4, &field, &fieldEnd), 4u);  // none
}

}  // namespace

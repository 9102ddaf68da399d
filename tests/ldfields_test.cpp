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

// 1 from 0.998 to 1.002 (single precision, three decimals), 0, nan, no
// number, or another number. The bounds are the decimals as read: 0.998 is
// in, although |0.998 - 1| is 0.0020000000000000018 in doubles.
TEST(LdFieldsTest, DiagonalIsOneUpToRoundOffZeroNanTextOrOther) {
  const std::vector<std::pair<DiagonalKind, std::vector<std::string>>> kinds = {
      {DiagonalKind::kOne,
       {"1", "1.000", "0x1p0", "+1", "0.99999994", "1.00000012", "0.999", "1.001", "0.9985", "1.0015", "0.998",
        "1.002", "0.9980", "1.00200", "9.98e-1"}},
      {DiagonalKind::kZero, {"0", "-0", "0e0", "-0.000", "0x0p0"}},
      {DiagonalKind::kNan, {"nan", "-NaN"}},
      {DiagonalKind::kText, {"x", "NA", "", "1,0", "1\r"}},
      {DiagonalKind::kOther,
       {"0.997", "1.0025", "0.99799999", "1.00200001", "0.99", "0.5", "0.45", "2", "1.01", "-1", "1e-3", "-0.0001",
        "inf", "-inf", "\t0.45"}},
  };
  for (const auto& [kind, texts] : kinds) {
    for (const std::string& text : texts)
      EXPECT_EQ(diagonalKind(text.data(), text.data() + text.size()), kind) << text;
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

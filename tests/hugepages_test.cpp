#include "hugepages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

constexpr std::uintptr_t kPage = kHugePageBytes;

// Only whole huge pages inside the range are ever advised: the advice must
// never reach memory before or after it.
TEST(HugePagesTest, RangeIsTheWholePagesInside) {
  const struct {
    std::uintptr_t begin;
    std::size_t bytes;
    std::uintptr_t first;
    std::uintptr_t end;
  } cases[] = {
      {0, 0, 0, 0},                                   // empty
      {kPage, kPage, kPage, 2 * kPage},               // exactly one page
      {kPage + 16, kPage, 2 * kPage, 2 * kPage},      // one page's bytes, misaligned: none
      {kPage + 16, 2 * kPage, 2 * kPage, 3 * kPage},  // one whole page inside
      {kPage - 1, 3 * kPage + 2, kPage, 4 * kPage},   // both ends cut
      {16, 100, kPage, kPage},                        // small, no page
      {5 * kPage, kPage - 1, 5 * kPage, 5 * kPage},   // aligned start, short
  };
  for (const auto& c : cases) {
    const HugePageRange r = hugePagesWithin(c.begin, c.bytes);
    EXPECT_EQ(r.first, c.first) << c.begin << " " << c.bytes;
    EXPECT_EQ(r.end, c.end) << c.begin << " " << c.bytes;
    EXPECT_LE(r.first, r.end);
  }
}

// The advice changes no contents, before or after the storage is written,
// and takes null or tiny ranges.
TEST(HugePagesTest, AdvisedVectorsKeepTheirContents) {
  adviseHugePages(nullptr, 0);
  adviseHugePages(nullptr, 10 * kPage);
  for (const std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{3} * kPage / sizeof(double) + 5}) {
    std::vector<double> v;
    reserveHugePages(&v, n);
    EXPECT_GE(v.capacity(), n);
    v.resize(n);
    std::iota(v.begin(), v.end(), 0.5);
    adviseHugePages(v.data(), v.size() * sizeof(double));
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(v[i], static_cast<double>(i) + 0.5);
  }
}

}  // namespace

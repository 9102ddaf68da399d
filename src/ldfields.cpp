#include "ldfields.h"

#include <cmath>

#include "textfields.h"

namespace {

// How far from 1 a diagonal value may lie: from 0.998 to 1.002, both
// included, compared as the doubles those decimals read as (|0.998 - 1| is
// 0.0020000000000000018 in doubles, so a distance would refuse 0.998). It
// takes the round-off of a correlation matrix as it is saved: single
// precision (np.float32 puts 1 at 0.99999994 or 1.0000001, and sums over many
// samples in single precision drift further, to about 1e-4 over 10^5
// samples), then perhaps rounded to three decimals, which shows such a drift
// past half a step as 0.999 or 1.001. The slips the check is there for put
// values far from 1 on the diagonal: a covariance (2pq, at most 0.5, for
// genotypes), a scaled matrix, or, in rows out of order, the correlation of
// two other SNPs; that one comes within 0.002 of 1 only for two SNPs nearly
// interchangeable in the data, and then the next row out of place is
// refused.
constexpr double kDiagonalLow = 0.998;
constexpr double kDiagonalHigh = 1.002;

}  // namespace

DiagonalKind diagonalKind(const char* begin, const char* end) {
  double value = 0.0;
  if (!parseWholeDouble(begin, end, &value)) return DiagonalKind::kText;
  if (std::isnan(value)) return DiagonalKind::kNan;
  if (value == 0.0) return DiagonalKind::kZero;
  return value >= kDiagonalLow && value <= kDiagonalHigh ? DiagonalKind::kOne : DiagonalKind::kOther;
}

bool holdsNoValue(const char* begin, const char* end) {
  double value = 0.0;
  if (end - begin == 2 && begin[0] == 'N' && begin[1] == 'A') return true;
  return parseWholeDouble(begin, end, &value) && (value == 0.0 || std::isnan(value));
}

std::uint64_t firstValueLeftOfDiagonal(const char* begin, const char* end, std::uint64_t row, const char** field,
                                       const char** fieldEnd) {
  std::uint64_t column = 0;
  const char* start = begin;
  for (const char* at = begin; at < end && column < row; ++at) {
    const char c = *at;
    if (c == ' ') {
      ++column;
      start = at + 1;
    } else if (c != '0' && c != '.' && c != '+' && c != '-') {
      const void* blank = std::memchr(at, ' ', static_cast<std::size_t>(end - at));
      const char* stop = blank ? static_cast<const char*>(blank) : end;
      double value = 0.0;
      if (parseWholeDouble(start, stop, &value) && value != 0.0 && !std::isnan(value)) {
        *field = start;
        *fieldEnd = stop;
        return column;
      }
      at = stop - 1;  // on to the blank that ends the field
    }
  }
  return row;
}

#ifndef KESTREL_LDFIELDS_H
#define KESTREL_LDFIELDS_H

// The fields of one line of a text LD matrix around its diagonal: line r
// (rows and columns from 0) holds row r, its fields left of column r the
// lower triangle, field r the diagonal, the fields after it the upper
// triangle, which alone holds the values read. Fields are cut in place at
// single blanks, by the rule of textfields.h. Nothing here ends the program:
// the reader (corrparser) says what a field means and refuses it.

#include <cstddef>
#include <cstdint>
#include <cstring>

// A field of a line, [begin, end); begin is null where the line has none.
struct LdField {
  const char* begin = nullptr;
  const char* end = nullptr;
};

// Calls f(column, field, fieldEnd) for each field of the line [begin, end)
// right of the diagonal (column > row, columns from 0) until f returns
// false; returns false then. Fields are cut at single blanks in place on the
// line: two blanks make an empty field, one blank at the end of the line adds
// none, an empty line has none. The diagonal field, where the line reaches
// it, is put in *diagonal unread; fields left of it are skipped without being
// looked at.
template <class F>
bool forFieldsRightOfDiagonal(const char* begin, const char* end, std::uint64_t row, LdField* diagonal, F f) {
  if (begin == end) return true;
  const char* field = begin;
  for (std::uint64_t column = 0;; ++column) {
    const void* blank = std::memchr(field, ' ', static_cast<std::size_t>(end - field));
    const char* fieldEnd = blank ? static_cast<const char*>(blank) : end;
    if (!blank && field == end && column > 0) break;  // after a final blank
    if (column >= row) {
      if (column == row)
        *diagonal = {field, fieldEnd};
      else if (!f(column, field, fieldEnd))
        return false;
    }
    if (!blank) break;
    field = fieldEnd + 1;
  }
  return true;
}

// What the diagonal field [begin, end) holds, in a correlation matrix in
// Z-file order: 1 up to round-off (from 0.998 to 1.002), 0 (an upper
// triangle with zeros on and below the diagonal, np.triu(R, 1)), nan (a SNP
// without genotypes), no number at all (padding text, which is not read), or
// another number, which no correlation matrix in that order holds. A file's
// numeric diagonal is of one kind: 1 throughout or 0 throughout (nan and
// text may stand on any line). One conversion.
enum class DiagonalKind : std::uint8_t { kText, kNan, kOne, kZero, kOther };
DiagonalKind diagonalKind(const char* begin, const char* end);

// Whether the field [begin, end) holds the text "NA", nan or 0: no
// correlation, as in the mask of a lower triangle.
bool holdsNoValue(const char* begin, const char* end);

// The first field of the line [begin, end) left of column `row` (the fields
// of the lower triangle) that holds a number other than 0, as [*field,
// *fieldEnd); its column, or `row` when there is none. Padding text and nan
// (a missing correlation) hold no value. A field of zeros, points and signs
// alone is 0 or no number, so it is passed over unconverted: a row of zeros
// costs one look at each of its bytes.
std::uint64_t firstValueLeftOfDiagonal(const char* begin, const char* end, std::uint64_t row, const char** field,
                                       const char** fieldEnd);

#endif

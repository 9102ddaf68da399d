#ifndef KESTREL_TEXTFIELDS_H
#define KESTREL_TEXTFIELDS_H

// Fields and numbers of the blank-separated text files, with no message of
// their own: the text readers' checks (linechecks.h) and the notes on a
// refusal (inputnotes.h) both build on them, the option table and the master
// file too.
//
// Text conventions: fields are separated by single blanks (two blanks give an
// empty field, a leading blank an empty first field, one trailing blank adds
// no field, an empty line has no field); nothing else is trimmed, so a "\r"
// stays in the last field. A number is read with strtod in the C locale and
// converts only when the field is non-empty and consumed whole: white space
// before the number (a tab, a "\r", a blank in a text that is not split at
// blanks) is skipped, as strtod skips it; anything after it is refused.

#include <cfloat>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

// Splits one line into its fields by the rule above.
std::vector<std::string> splitFields(const std::string& line);
// Splits at every single delimiter without trimming: two delimiters in a row
// give an empty piece, a final delimiter ends the text without a further one.
std::vector<std::string> splitOn(const std::string& text, char delimiter);

// strtod in the C locale over the whole of [begin, end): false for an empty
// text or one with anything left over. `value` is set only on success. The
// text need not be terminated (a field inside a line converts in place).
// Plain decimals are converted inline (parsePlainDecimal, in the readers'
// loops); the other common forms go through from_chars, which rounds as
// strtod does; every other form strtod accepts (white space or '+' before
// the number, hexadecimal, a value out of range) takes strtod's path.
inline bool parseWholeDouble(const char* begin, const char* end, double* value);
bool parseWholeDouble(const std::string& text, double* value);

// strtod's path of parseWholeDouble, for the forms from_chars does not take.
bool parseWholeDoubleByStrtod(const char* begin, const char* end, double* value);

// The plain decimal [-]digits[.digits] of at most 19 digits whose integer
// (the digits without the point) is at most 2^53: the form of almost every
// value of an LD matrix or a Z file. Such a number is that integer over a
// power of ten up to 10^18, both exact in a double, so one division, rounded
// once, gives the double nearest the decimal, the value strtod gives (where
// arithmetic is done in double precision, FLT_EVAL_METHOD 0). False, with
// value untouched, for every other text, which the general conversion
// takes: this only decides sooner.
inline bool parsePlainDecimal(const char* begin, const char* end, double* value) {
#if FLT_EVAL_METHOD == 0
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                            1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  const char* at = begin;
  const bool negative = at != end && *at == '-';
  at += negative;
  std::uint64_t integer = 0;
  // The digits from `at` on, appended to integer; how many.
  const auto digits = [&] {
    const char* const first = at;
    while (at != end && static_cast<unsigned char>(*at - '0') < 10)
      integer = integer * 10 + static_cast<unsigned>(*at++ - '0');
    return at - first;
  };
  const std::ptrdiff_t whole = digits();
  std::ptrdiff_t fraction = 0;
  if (at != end && *at == '.') {
    ++at;
    fraction = digits();
    if (fraction == 0) return false;  // "5.": the general conversion's
  }
  // Up to 19 digits cannot overflow 64 bits (10^19 < 2^64); one of them is
  // before the point, so at most 18 follow it.
  if (at != end || whole == 0 || whole + fraction > 19 || integer > (std::uint64_t{1} << 53)) return false;
  const double magnitude = static_cast<double>(integer) / kPowersOfTen[fraction];
  *value = negative ? -magnitude : magnitude;
  return true;
#else
  static_cast<void>(begin);
  static_cast<void>(end);
  static_cast<void>(value);
  return false;
#endif
}

inline bool parseWholeDouble(const char* begin, const char* end, double* value) {
  if (begin == end) return false;
  if (parsePlainDecimal(begin, end, value)) return true;
  double v = 0.0;
  const std::from_chars_result fast = std::from_chars(begin, end, v);
  if (fast.ec != std::errc() || fast.ptr != end) return parseWholeDoubleByStrtod(begin, end, value);
  *value = v;
  return true;
}

#endif

#ifndef KESTREL_NUMFMT_H
#define KESTREL_NUMFMT_H

// Number formatting shared by every writer and printer.
//
// The append functions give the text a stream in its default (general)
// notation writes, which is printf's "%.*g"; they go through std::to_chars
// (shortest work, no locale, no stream state), so that the result tables can
// be formatted row by row into one buffer.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>

// Appends the value as a stream in default notation with the given precision
// writes it; NaN of either sign is "nan" (the library prints "-nan" for some).
inline void appendNumber(std::string& out, double value, int precision = 6) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  char text[64];  // "%.17g" of any double needs at most 24 characters
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, precision);
  out.append(text, r.ptr);
}

// As appendNumber, with NaN of either sign written "NA".
inline void appendFloat(std::string& out, double value, int precision = 6) {
  if (std::isnan(value)) {
    out += "NA";
    return;
  }
  appendNumber(out, value, precision);
}

// Appends an unsigned integer in decimal.
inline void appendUnsigned(std::string& out, std::uint64_t value) {
  char text[24];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  out.append(text, r.ptr);
}

// Formats a number with the given precision in the default (general)
// notation; NaN of either sign is "NA".
inline std::string floatToString(double value, int precision = 6) {
  std::string text;
  appendFloat(text, value, precision);
  return text;
}

// Writes a double exactly as the stream would, in the stream's current
// notation and precision, except that NaN of either sign is "nan" (the
// library prints "-nan" for some NaNs).
struct StreamNum {
  double value;
};
inline std::ostream& operator<<(std::ostream& out, StreamNum n) {
  if (std::isnan(n.value)) return out << "nan";
  return out << n.value;
}

#endif

#ifndef KESTREL_NUMFMT_H
#define KESTREL_NUMFMT_H

// Number formatting shared by every writer and printer.

#include <cmath>
#include <ostream>
#include <sstream>
#include <string>

// Formats a number with the given precision in the default (general)
// notation; NaN of either sign is "NA".
inline std::string floatToString(double value, int precision = 6) {
  if (std::isnan(value)) return "NA";
  std::ostringstream out;
  out.precision(precision);
  out << value;
  return out.str();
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

#include "textfields.h"

#include <locale.h>

#include <clocale>
#include <cstdlib>
#include <sstream>

std::vector<std::string> splitOn(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  std::istringstream stream(text);
  std::string piece;
  while (std::getline(stream, piece, delimiter)) pieces.push_back(piece);
  return pieces;
}

std::vector<std::string> splitFields(const std::string& line) { return splitOn(line, ' '); }

bool parseWholeDouble(const std::string& text, double* value) {
  return parseWholeDouble(text.data(), text.data() + text.size(), value);
}

bool parseWholeDoubleByStrtod(const char* begin, const char* end, double* value) {
  if (begin == end) return false;
  // strtod needs a terminated text: the field is copied, so that nothing
  // after `end` can continue the number (fields that reach this path are
  // rare and short).
  const std::string text(begin, end);
  // The C locale is fixed here so that the decimal mark is always ".",
  // whatever locale the process may run under.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const char* const start = text.c_str();
  char* stop = nullptr;
  const double v =
      cLocale != static_cast<locale_t>(nullptr) ? strtod_l(start, &stop, cLocale) : std::strtod(start, &stop);
  if (stop != start + text.size()) return false;
  *value = v;
  return true;
}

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
  if (text.empty()) return false;
  // The C locale is fixed here so that the decimal mark is always ".",
  // whatever locale the process may run under.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const char* begin = text.c_str();
  char* end = nullptr;
  const double v =
      cLocale != static_cast<locale_t>(nullptr) ? strtod_l(begin, &end, cLocale) : std::strtod(begin, &end);
  if (end != begin + text.size()) return false;
  *value = v;
  return true;
}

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

#include <charconv>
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
// The common decimal forms go through from_chars, which rounds as strtod
// does and is inlined into the readers' loops; every other form strtod
// accepts (white space or '+' before the number, hexadecimal, a value out of
// range) takes strtod's path.
inline bool parseWholeDouble(const char* begin, const char* end, double* value);
bool parseWholeDouble(const std::string& text, double* value);

// strtod's path of parseWholeDouble, for the forms from_chars does not take.
bool parseWholeDoubleByStrtod(const char* begin, const char* end, double* value);

inline bool parseWholeDouble(const char* begin, const char* end, double* value) {
  if (begin == end) return false;
  double v = 0.0;
  const std::from_chars_result fast = std::from_chars(begin, end, v);
  if (fast.ec != std::errc() || fast.ptr != end) return parseWholeDoubleByStrtod(begin, end, value);
  *value = v;
  return true;
}

#endif

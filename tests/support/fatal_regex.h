#ifndef KESTREL_TESTS_SUPPORT_FATAL_REGEX_H
#define KESTREL_TESTS_SUPPORT_FATAL_REGEX_H

// Regular expressions that match the exact standard-error text of a fatal
// error, for EXPECT_EXIT.

#include <string>

namespace testsupport {

// Escapes every character that a POSIX extended regular expression treats
// as special.
inline std::string escapeRegex(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string(".[](){}*+?^$|\\").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// The whole of standard error for Error(prefix, message).
inline std::string fatalRegex(const std::string& prefix, const std::string& message) {
  return "^" + escapeRegex(prefix + "Error : " + message + "\n\n") + "$";
}

// The whole of standard error for Error(message).
inline std::string fatalRegex(const std::string& message) { return fatalRegex("", message); }

}  // namespace testsupport

#endif

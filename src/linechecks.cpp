/*
 * Checks and converts the fields of blank-separated input files; any refusal goes through Error
 * with a message that names the line, column and file, followed by input notes on likely causes.
 * The column-count checks read the first line and then rewind, so the caller reads the file again
 * from its start. checkLine reads the line at the current position and compares its fields with
 * the expected names. The numeric conversions go through parseWholeDouble, give "NA" its own
 * missing-value message, and return the value once it passes its range test.
 */
#include "linechecks.h"

#include <cmath>
#include <optional>

#include "fatal.h"
#include "inputnotes.h"
#include "textfields.h"

namespace {

// "<where> in line <line> column <column> of file '<file>'" pieces.
std::string at(unsigned line, unsigned column) {
  return " in line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string ofFile(const std::string& file) { return " of file '" + file + "'!"; }

// The end of a message that refuses the field `text` of file `file`, with
// the caller's own note on it last.
std::string ofFile(const std::string& file, const std::string& text, const std::string& note = "") {
  // The field is passed both as the text and as the line, so the tab note looks at the field
  // itself.
  return ofFile(file) + refusalNotes(text, text, file, note);
}

// The next line; none at the end of the file (an empty line is one).
std::optional<std::string> readLine(std::istream& in) {
  std::string line;
  // getline fails only when no character is left, so an empty last line still yields an empty
  // string rather than nullopt.
  if (!std::getline(in, line)) return std::nullopt;
  return line;
}

// The notes of a line refused for the number of its fields; none when the
// file had no line left.
std::string lineNotes(const std::optional<std::string>& line, bool tooFew, const std::string& file) {
  return line ? fieldCountNotes(*line, tooFew, file) : "";
}

void rewind(std::istream& in) {
  // A read that hit end of file leaves failbit set, and seekg does nothing while it is set, so the
  // flags are cleared first.
  in.clear();
  in.seekg(0, std::ios::beg);
}

// 1-based number of the line that starts at the stream's read position,
// counted from the start of the stream; 1 when the stream cannot tell.
unsigned currentLineNumber(std::istream& in) {
  const std::istream::pos_type here = in.tellg();
  if (here == std::istream::pos_type(-1) || here == std::istream::pos_type(0)) return 1;
  in.seekg(0, std::ios::beg);
  unsigned line = 1;
  const std::streamoff length = here - std::istream::pos_type(0);
  for (std::streamoff i = 0; i < length; ++i) {
    const int c = in.get();
    if (c == std::char_traits<char>::eof()) break;
    if (c == '\n') ++line;
  }
  // Clears the end-of-file state a short scan may leave, so the seek back to `here` takes effect.
  in.clear();
  in.seekg(here);
  return line;
}

void failMissingFloat(const std::string& file, unsigned line, unsigned column, const std::string& note) {
  Error("\n\n", "Missing floating point value" + at(line, column) + ofFile(file, "NA", note));
}

}  // namespace

void checkMinNumOfCols(std::istream& in, const std::string& file, unsigned n) {
  const std::optional<std::string> line = readLine(in);
  // A file with no line counts as zero fields, and lineNotes then adds no note.
  if (splitFields(line.value_or("")).size() < n) {
    Error("\n\n", "File '" + file + "' must contain at least " + std::to_string(n) + " column(s)!" +
                      lineNotes(line, true, file));
  }
  rewind(in);
}

void checkNumOfCols(std::istream& in, const std::string& file, unsigned n) {
  const std::optional<std::string> line = readLine(in);
  const std::size_t count = splitFields(line.value_or("")).size();
  if (count != n) {
    Error("\n\n", "File '" + file + "' must contain " + std::to_string(n) + " column(s)!" +
                      lineNotes(line, count < n, file));
  }
  rewind(in);
}

void checkLine(std::istream& in, const std::string& file, const std::vector<std::string>& expected) {
  // Taken before the read, so it numbers the line about to be read.
  const unsigned lineNumber = currentLineNumber(in);
  const std::optional<std::string> read = readLine(in);
  const std::string line = read.value_or("");
  const std::vector<std::string> fields = splitFields(line);
  for (std::size_t c = 0; c < expected.size(); ++c) {
    const std::string column = std::to_string(c + 1);
    // A line shorter than `expected` is reported as a missing value before fields[c] is indexed.
    if (c >= fields.size()) {
      Error("\n\n", "File '" + file + "' contains a missing value in line " + std::to_string(lineNumber) + " column " +
                        column + "!" + lineNotes(read, true, file));
    }
    if (fields[c] != expected[c]) {
      Error("\n", "Expected '" + expected[c] + "'" + at(lineNumber, unsigned(c + 1)) + ofFile(file) +
                     refusalNotes(fields[c], line, file));
    }
  }
}

std::uint32_t stringToPosInt(const std::string& text, const std::string& file, unsigned line, unsigned column) {
  double v = 0.0;
  // The text stops before the closing quote, so each message can end it with "'!" or go on with
  // the bound.
  const std::string where = " positive integer value" + at(line, column) + " of file '" + file;
  // Order of the tests: conversion, positive, whole, upper bound; so a
  // fractional value above the bound reports the positive-integer message.
  if (!parseWholeDouble(text, &v) || !(v > 0.0) || v != std::floor(v)) {
    Error("\n\n", "Expected a" + where + "'!" + refusalNotes(text, text, file));
  }
  // The bound is the largest std::uint32_t, so the cast below is exact; 4294967296 is refused
  // here.
  if (v > 4294967295.0) {
    Error("\n\n", "Expected a" + where + " smaller than or equal to 4,294,967,295!");
  }
  return static_cast<std::uint32_t>(v);
}

double stringToMAF(const std::string& text, const std::string& file, unsigned line, unsigned column,
                   const std::string& note) {
  // "NA" is tested before conversion so it gets the missing-value message, not a range refusal.
  if (text == "NA") failMissingFloat(file, line, column, note);
  double v = 0.0;
  // Written as a negated range so that nan, for which every comparison is false, is refused too.
  if (!parseWholeDouble(text, &v) || !(v > 0.0 && v <= 0.5)) {
    Error("\n\n", "Expected a floating point value greater than 0.0 and smaller or equal than 0.5" + at(line, column) +
                      ofFile(file, text, note));
  }
  return v;
}

double stringToFloat(const std::string& text, const std::string& file, unsigned line, unsigned column,
                     const std::string& note) {
  if (text == "NA") failMissingFloat(file, line, column, note);
  double v = 0.0;
  if (!parseWholeDouble(text, &v)) {
    Error("\n\n", "Expected a floating point value" + at(line, column) + ofFile(file, text, note));
  }
  return v;
}

double stringToPosFloat(const std::string& text, const std::string& file, unsigned line, unsigned column,
                        const std::string& note) {
  if (text == "NA") failMissingFloat(file, line, column, note);
  double v = 0.0;
  // The negation also refuses nan, as in stringToMAF.
  if (!parseWholeDouble(text, &v) || !(v > 0.0)) {
    Error("\n\n", "Expected a positive floating point value" + at(line, column) + ofFile(file, text, note));
  }
  return v;
}

const std::string& checkIdentifier(const std::string& text, const std::string& what, bool commaAllowed,
                                   const std::string& file, unsigned line, unsigned column) {
  bool fits = !text.empty();
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes up to 0x20 include blank, tab and carriage return; bytes above 0x7f pass, so UTF-8
    // names are kept.
    if (c <= 0x20 || c == 0x7f || (c == ',' && !commaAllowed)) fits = false;
  }
  if (!fits) {
    Error("\n\n", "Expected a non-empty " + what + " without blanks" + (commaAllowed ? "" : ", commas") +
                      " or control characters" + at(line, column) + ofFile(file, text));
  }
  return text;
}

bool stringToBool(const std::string& text, const std::string& file, unsigned line, unsigned column) {
  double v = 0.0;
  // Any text that converts to exactly 0 or 1 passes, such as "1.0" or "0e0".
  if (!parseWholeDouble(text, &v) || !(v == 0.0 || v == 1.0)) {
    Error("\n\n", "Expected a zero or one integer value" + at(line, column) + ofFile(file, text));
  }
  return v == 1.0;
}

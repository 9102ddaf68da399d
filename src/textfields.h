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
// converts only when the field is non-empty and consumed whole.

#include <string>
#include <vector>

// Splits one line into its fields by the rule above.
std::vector<std::string> splitFields(const std::string& line);
// Splits at every single delimiter without trimming: two delimiters in a row
// give an empty piece, a final delimiter ends the text without a further one.
std::vector<std::string> splitOn(const std::string& text, char delimiter);

// strtod in the C locale over the whole text: false for an empty text or
// one with anything left over. `value` is set only on success.
bool parseWholeDouble(const std::string& text, double* value);

#endif

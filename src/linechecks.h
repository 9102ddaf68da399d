#ifndef KESTREL_LINECHECKS_H
#define KESTREL_LINECHECKS_H

// Checks and conversions shared by the blank-separated text readers (Z file,
// text LD matrix, sample files, configuration tables).
//
// Text conventions: a line is the text up to the next "\n"; its fields and
// numbers are those of textfields.h; lines and columns are numbered from 1.
//
// Every failure ends the program through Error with a message naming the
// file, line and column, followed by the notes of inputnotes.h that apply
// (a compressed file, a byte order mark, a tab, a carriage return and, for a
// line with too few fields, a comma or an empty line); none of these
// functions returns a failure.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// Reads the next line, requires at least n fields, then rewinds the stream
// to the start of the file (end-of-file state cleared).
void checkMinNumOfCols(std::istream& in, const std::string& file, unsigned n);
// As checkMinNumOfCols, but the line must have exactly n fields.
void checkNumOfCols(std::istream& in, const std::string& file, unsigned n);

// Reads the next line and requires its leading fields to equal `expected`
// byte for byte; later fields are not looked at. Messages name the number of
// the line actually read (counted from the start of the stream), and leave
// the stream at the start of the following line.
void checkLine(std::istream& in, const std::string& file, const std::vector<std::string>& expected);

// Whole number in 1 .. 4,294,967,295.
std::uint32_t stringToPosInt(const std::string& text, const std::string& file, unsigned line, unsigned column);
// The next three end a refusal of text with `note`, the caller's own note on
// the field (a Z file's note on "NA", an LD matrix's on a header line),
// after the shared notes and unless the file is compressed.
// Allele frequency in (0, 0.5]; "NA" is reported as a missing value.
double stringToMAF(const std::string& text, const std::string& file, unsigned line, unsigned column,
                   const std::string& note = "");
// Any number (infinities and NaN included); "NA" is a missing value.
double stringToFloat(const std::string& text, const std::string& file, unsigned line, unsigned column,
                     const std::string& note = "");
// A number > 0 (positive infinity included); "NA" is a missing value.
double stringToPosFloat(const std::string& text, const std::string& file, unsigned line, unsigned column,
                        const std::string& note = "");
// A number equal to 0 (false) or 1 (true).
bool stringToBool(const std::string& text, const std::string& file, unsigned line, unsigned column);

// An identity field that the result tables carry as one blank-separated
// field (rsid, chromosome, allele; `what` names it in the message): it must
// be non-empty and hold no blank or control character and, unless
// commaAllowed, no comma (configurations and --rsids join rsids with
// commas). Returns the text.
const std::string& checkIdentifier(const std::string& text, const std::string& what, bool commaAllowed,
                                   const std::string& file, unsigned line, unsigned column);

#endif

#ifndef KESTREL_TESTS_SUPPORT_FATAL_REGEX_H
#define KESTREL_TESTS_SUPPORT_FATAL_REGEX_H

// Regular expressions that match the exact standard-error text of a fatal
// error with a prefix, for EXPECT_EXIT. The prefix-less form and the regex
// escaping live in test_support.h.

#include <string>

#include "support/test_support.h"

namespace testsupport {

// What a refusal adds when the refused text ends in a carriage return.
inline const std::string kCarriageReturnNote =
    " The line ends in a carriage return: was the file saved with Windows line ends?";

// What a refusal adds when the refused line of a blank-separated file, or a
// line of the master file, holds a tab.
inline const std::string kTabNote = " Fields are separated by single blanks; the line holds a tab.";
inline const std::string kCellTabNote = " Cells are separated by ';'; the line holds a tab.";
// What a refusal adds when the refused text starts with a UTF-8 byte order
// mark, and when the refused file is compressed.
inline const std::string kByteOrderMarkNote = " The file starts with a UTF-8 byte order mark: save it without one.";
inline const std::string kCompressedNote = " The file is compressed: decompress it first.";
// What a refusal adds for a line with too few fields that holds a comma
// (blank-separated files, the master file) or is empty.
inline const std::string kCommaNote = " Fields are separated by single blanks; the line holds a comma.";
inline const std::string kCellCommaNote = " Cells are separated by ';'; the line holds a comma.";
inline const std::string kEmptyLineNote = " The line is empty.";
// What the refusal of an "NA" in a number column of the Z file adds, and
// that of a first line of an LD matrix without a number.
inline const std::string kNaNote = " 'NA' is no number here: leave the SNP out of the file.";
inline const std::string kHeaderLineNote =
    " An LD matrix holds numbers only; its first line holds none: is it a header line?";

// The whole of standard error for Error(prefix, message).
inline std::string fatalRegex(const std::string& prefix, const std::string& message) {
  return "^" + escapeRegex(prefix + "Error : " + message + "\n\n") + "$";
}

}  // namespace testsupport

#endif

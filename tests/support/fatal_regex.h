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
// What the refusal of an LD matrix adds for an empty field between two
// blanks, for a first column of row names, for a lower triangle masked with
// "NA" or nan above its diagonal, and for a number other than 1 or 0 on its
// diagonal.
inline const std::string kEmptyFieldNote =
    " Two blanks stand together in the line, so the field between them is empty.";
inline const std::string kRowNamesNote =
    " Every line holds one field more than the Z file has SNPs, and its first field is no number: the first column "
    "looks like row names (save the matrix with write.table(..., row.names = FALSE)).";
inline const std::string kNaMaskNote =
    " Above the diagonal the file holds NA and below it correlations, as R writes a triangle masked with NA: only the "
    "upper triangle is read, so the file must hold the whole matrix or its upper triangle.";
inline const std::string kNanMaskNote =
    " Above the diagonal the file holds nan (a missing correlation), as numpy and pandas write a triangle masked "
    "with nan.";
inline const std::string kDiagonalNote =
    " A correlation matrix has 1 on its diagonal: is this a covariance matrix (turn it into correlations first, with "
    "np.corrcoef or R's cov2cor), or are the rows in another order than the columns (R[idx] in place of "
    "R[np.ix_(idx, idx)])?";
// What it adds for a finite number above 1 on its diagonal (a ridge), for 1
// on one line's diagonal and 0 on another's, and for an "NA" that is no mask.
inline const std::string kRidgeNote =
    " A correlation matrix has 1 on its diagonal: a ridge (R + λI) puts 1 + λ there; add it as (1 - λ)R + λI, which "
    "keeps 1 on the diagonal, or turn a covariance matrix into correlations first (np.corrcoef or R's cov2cor).";
inline const std::string kDiagonalKindsNote =
    " A 0 among 1s on the diagonal, or a 1 among 0s, is the correlation of two other SNPs: are the rows in another "
    "order than the columns (R[idx] in place of R[np.ix_(idx, idx)])?";
inline const std::string kLdNaNote =
    " R writes NA for a SNP without variation: write nan there (write.table(..., na = \"nan\")), which is read as a "
    "missing correlation, or leave the SNP out of both files.";

// The whole of standard error for Error(prefix, message).
inline std::string fatalRegex(const std::string& prefix, const std::string& message) {
  return "^" + escapeRegex(prefix + "Error : " + message + "\n\n") + "$";
}

}  // namespace testsupport

#endif

#ifndef KESTREL_INPUTNOTES_H
#define KESTREL_INPUTNOTES_H

// Notes that a refusal of input adds after its message's final "!", each
// naming a cause the message alone does not show: a Windows line end, a tab
// or a comma where a blank was meant, a byte order mark, a compressed file,
// an empty line, an empty field between two blanks, an "NA" for a missing
// number, a header line above an LD matrix, an LD matrix written as a ragged
// triangle, with row names or as a lower triangle masked above its diagonal,
// a correlation beyond 1 by round-off, a diagonal other than 1 (a ridge among
// them) or of two kinds, an "NA" from R in an LD matrix. The message
// before them stays as it is. Each function with an argument returns "" when
// its cause is absent; the others are the note of a cause their caller has
// found.

#include <cstdint>
#include <string>

// " The line ends in a carriage return: was the file saved with Windows line
// ends?" when text (a field, a cell, a header name) ends in "\r".
std::string carriageReturnNote(const std::string& text);

// " Fields are separated by single blanks; the line holds a tab." when line
// holds a tab (plink and regenie write tab-separated matrices and tables).
std::string tabNote(const std::string& line);

// The master file's form: " Cells are separated by ';'; the line holds a
// tab." when line holds a tab.
std::string cellTabNote(const std::string& line);

// " Fields are separated by single blanks; the line holds a comma." when
// line holds a comma (spreadsheets, write.csv and pandas write commas).
std::string commaNote(const std::string& line);

// The master file's form: " Cells are separated by ';'; the line holds a
// comma." when line holds a comma.
std::string cellCommaNote(const std::string& line);

// " The line is empty." when line is empty.
std::string emptyLineNote(const std::string& line);

// " Two blanks stand together in the line, so the field between them is
// empty." when text (a field refused as no number) is empty.
std::string emptyFieldNote(const std::string& text);

// For a number field of a SNP's line in the Z file: " 'NA' is no number
// here: leave the SNP out of the file." when text is "NA" (R and pandas
// write it for a missing value).
std::string snpNaNote(const std::string& text);

// For a correlation refused as outside [-1, 1] whose value `shownValue` (as
// the message shows it, with four decimals) reads 1.0000 or -1.0000, a
// round-off such as numpy's 1.0000000000000002: " The value is written
// '<written>' in line <line> column <column>, beyond 1 by round-off: round
// the matrix, or clip it to [-1, 1] (np.clip), before saving it." ("beyond
// -1" for -1.0000).
std::string roundOffNote(const std::string& written, const std::string& shownValue, std::uint64_t line,
                         std::uint64_t column);

// For a line of an LD matrix of n SNPs refused for the number of its fields:
// " The lines lengthen by one field each, so the file looks like a triangle:
// give the whole square matrix, or its upper triangle padded to full
// width." (or "shorten") when the first min(n, 3) lines of file (a regular,
// uncompressed file) each hold one field more (or fewer) than the one
// before, as LD tools write a triangle.
std::string triangleLinesNote(const std::string& file, std::uint32_t n);

// For the first line of an LD matrix refused as one field too wide: " Every
// line holds one field more than the Z file has SNPs, and its first field is
// no number: the first column looks like row names (save the matrix with
// write.table(..., row.names = FALSE))." when file (a regular, uncompressed
// file) has exactly n lines and each holds n + 1 fields, the first no number,
// as R's write.table writes a matrix with its row names.
std::string rowNamesNote(const std::string& file, std::uint32_t n);

// For an LD matrix refused as a lower triangle with nothing but 0 or nan
// above the diagonal, when some of it is nan (numpy's and pandas' mask): " Above
// the diagonal the file holds nan (a missing correlation), as numpy and
// pandas write a triangle masked with nan."
std::string nanMaskNote();

// For an "NA" right of the diagonal of an LD matrix whose values there are
// all "NA", nan or 0 while a field left of it holds a number other than 0
// (R's mask, m[upper.tri(m)] <- NA): " Above the diagonal the file holds NA
// and below it correlations, as R writes a triangle masked with NA: only the
// upper triangle is read, so the file must hold the whole matrix or its upper
// triangle."
std::string naMaskNote();

// For a number on the diagonal of an LD matrix other than 1 (up to
// round-off) or 0: " A correlation matrix has 1 on its diagonal: is this a
// covariance matrix (turn it into correlations first, with np.corrcoef or R's
// cov2cor), or are the rows in another order than the columns (R[idx] in
// place of R[np.ix_(idx, idx)])?"
std::string diagonalNote();

// For a finite number above 1 on the diagonal of an LD matrix (beyond
// round-off): " A correlation matrix has 1 on its diagonal: a ridge (R + λI)
// puts 1 + λ there; add it as (1 - λ)R + λI, which keeps 1 on the diagonal,
// or turn a covariance matrix into correlations first (np.corrcoef or R's
// cov2cor)."
std::string ridgeNote();

// For an LD matrix with 1 on the diagonal of one line and 0 on that of
// another: " A 0 among 1s on the diagonal, or a 1 among 0s, is the
// correlation of two other SNPs: are the rows in another order than the
// columns (R[idx] in place of R[np.ix_(idx, idx)])?"
std::string diagonalKindsNote();

// For an "NA" in an LD matrix that is no masked triangle: " R writes NA for a
// SNP without variation: write nan there (write.table(..., na = "nan")),
// which is read as a missing correlation, or leave the SNP out of both
// files."
std::string ldNaNote();

// For the first line of an LD matrix: " An LD matrix holds numbers only; its
// first line holds none: is it a header line?" when line has a non-empty
// field and none of its fields is a number.
std::string headerLineNote(const std::string& line);

// " The file starts with a UTF-8 byte order mark: save it without one." when
// text (the first field or cell of a file) starts with the bytes EF BB BF.
std::string byteOrderMarkNote(const std::string& text);

// " The file is compressed: decompress it first." when the file starts with
// the gzip (1F 8B) or zstd (28 B5 2F FD) magic bytes. Only a regular file is
// looked at (a FIFO or device is never opened here).
std::string compressedNote(const std::string& file);

// Every note for a refused text (a field, a cell) of a line of file: the
// compressed note alone when the file is compressed (its bytes are no text,
// so the others would only be chance); otherwise the byte-order-mark note
// for text, the tab note for line, the carriage-return note for text and
// then `note`, the caller's own note on the text, in that order.
std::string refusalNotes(const std::string& text, const std::string& line, const std::string& file,
                         const std::string& note = "");

// Every note for a line of file refused as a whole for the number of its
// fields: the compressed note alone when the file is compressed; otherwise
// the tab note and, when the line has too few fields (tooFew), the comma
// note and the empty-line note.
std::string fieldCountNotes(const std::string& line, bool tooFew, const std::string& file);

// A text as a message quotes it: a carriage return is shown as the two
// characters "\r", so that on a terminal it does not send the cursor back
// over the message.
std::string shown(const std::string& text);

#endif

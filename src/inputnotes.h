#ifndef KESTREL_INPUTNOTES_H
#define KESTREL_INPUTNOTES_H

// Notes that a refusal of input adds after its message's final "!", each
// naming a cause the message alone does not show: a Windows line end, a tab
// or a comma where a blank was meant, a byte order mark, a compressed file,
// an empty line, an "NA" for a missing number, a header line above an LD
// matrix, an LD matrix written as a ragged triangle, a correlation beyond 1
// by round-off. The message before them stays as it is. Each function
// returns "" when its cause is absent.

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

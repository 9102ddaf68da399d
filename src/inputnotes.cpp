/*
 * Builds hint sentences that the readers append to their error messages about input files. Each
 * function returns one or more sentences, each beginning with a blank, or an empty string when its
 * condition does not hold, so callers can concatenate several without checks. Most look only at
 * the offending text or line; compressedNote, triangleLinesNote and rowNamesNote inspect the file
 * itself. refusalNotes and fieldCountNotes combine the others, and a compression note then
 * replaces all the rest.
 */
#include "inputnotes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "textfields.h"

namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";

// The explicit length compares exactly that many bytes; a text shorter than length never matches.
bool startsWith(const std::string& text, const char* prefix, std::size_t length) {
  return text.size() >= length && text.compare(0, length, prefix, length) == 0;
}

// Reads up to n bytes from the start of a regular file into to; the count
// read, 0 when the file cannot be read or is not a regular file.
std::size_t peek(const std::string& file, unsigned char* to, std::size_t n) {
  // O_NONBLOCK: a FIFO that took the place of the file must not hold the
  // message back; it is not read anyway.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // A file that cannot be opened reads as 0 bytes, so compressedNote then adds nothing.
  if (fd < 0) return 0;
  struct stat status {};
  ssize_t got = 0;
  // Only a regular file is read, with a single read that may return fewer than n bytes; a failed
  // read (-1) becomes 0 below.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) got = ::read(fd, to, n);
  ::close(fd);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// note when line holds c, "" otherwise.
std::string ifHolds(const std::string& line, char c, const char* note) {
  return line.find(c) == std::string::npos ? std::string() : std::string(note);
}

}  // namespace

std::string carriageReturnNote(const std::string& text) {
  // Only the last character is checked: getline drops the '\n' of a CRLF line end but keeps the
  // '\r'.
  if (text.empty() || text.back() != '\r') return "";
  return " The line ends in a carriage return: was the file saved with Windows line ends?";
}

std::string tabNote(const std::string& line) {
  return ifHolds(line, '\t', " Fields are separated by single blanks; the line holds a tab.");
}

std::string cellTabNote(const std::string& line) {
  return ifHolds(line, '\t', " Cells are separated by ';'; the line holds a tab.");
}

std::string commaNote(const std::string& line) {
  return ifHolds(line, ',', " Fields are separated by single blanks; the line holds a comma.");
}

std::string cellCommaNote(const std::string& line) {
  return ifHolds(line, ',', " Cells are separated by ';'; the line holds a comma.");
}

std::string emptyLineNote(const std::string& line) {
  if (!line.empty()) return "";
  return " The line is empty.";
}

std::string emptyFieldNote(const std::string& text) {
  if (!text.empty()) return "";
  return " Two blanks stand together in the line, so the field between them is empty.";
}

std::string snpNaNote(const std::string& text) {
  if (text != "NA") return "";
  return " 'NA' is no number here: leave the SNP out of the file.";
}

std::string roundOffNote(const std::string& written, const std::string& shownValue, std::uint64_t line,
                         std::uint64_t column) {
  // Only a value shown as exactly 1.0000 or -1.0000 gets the note, so a value far out of range
  // gets none; the sign picks the bound named, e.g. '-1.0000' gives 'beyond -1'.
  if (shownValue != "1.0000" && shownValue != "-1.0000") return "";
  return " The value is written '" + shown(written) + "' in line " + std::to_string(line) + " column " +
         std::to_string(column) + ", beyond " + (shownValue[0] == '-' ? "-1" : "1") +
         " by round-off: round the matrix, or clip it to [-1, 1] (np.clip), before saving it.";
}

std::string triangleLinesNote(const std::string& file, std::uint32_t n) {
  // At most three lines are compared; with n below 2 a single width shows no trend, so there is no
  // note.
  const std::uint32_t lines = n < 3 ? n : 3;
  std::error_code error;
  // A compressed or non-regular file gives no note: its bytes would not split into meaningful
  // fields.
  if (lines < 2 || !std::filesystem::is_regular_file(file, error) || !compressedNote(file).empty()) return "";
  std::ifstream in(file, std::ios::binary);
  std::vector<std::size_t> widths;
  for (std::string line; widths.size() < lines && std::getline(in, line);) widths.push_back(splitFields(line).size());
  if (widths.size() < lines) return "";
  // True when each line's field count differs from the previous one by exactly by: widths 1, 2, 3
  // give lengthen, 3, 2, 1 shorten, 3, 3, 3 neither.
  const auto steps = [&](int by) {
    for (std::size_t i = 1; i < widths.size(); ++i)
      if (static_cast<long long>(widths[i]) - static_cast<long long>(widths[i - 1]) != by) return false;
    return true;
  };
  const char* const way = steps(1) ? "lengthen" : steps(-1) ? "shorten" : nullptr;
  if (way == nullptr) return "";
  return std::string(" The lines ") + way +
         " by one field each, so the file looks like a triangle: give the whole square matrix, or its upper "
         "triangle padded to full width.";
}

std::string rowNamesNote(const std::string& file, std::uint32_t n) {
  std::error_code error;
  if (n == 0 || !std::filesystem::is_regular_file(file, error) || !compressedNote(file).empty()) return "";
  std::ifstream in(file, std::ios::binary);
  std::uint64_t lines = 0;
  // Every one of exactly n lines must pass; the first failing line ends the search with no note.
  for (std::string line; std::getline(in, line); ++lines) {
    // n + 1 fields: n blanks, and one more when the line ends in one (which
    // adds no field).
    const auto blanks = static_cast<std::uint64_t>(std::count(line.begin(), line.end(), ' '));
    const bool endBlank = !line.empty() && line.back() == ' ';
    double value = 0.0;
    // lines == n rejects a line beyond the nth. Example with n = 2: "a 0.1 0.2" has 2 blanks and
    // no end blank, and "a 0.1 0.2 " has 3 blanks and an end blank; both pass, while a first field
    // that parses as a number fails.
    if (lines == n || blanks != std::uint64_t{n} + endBlank || parseWholeDouble(line.substr(0, line.find(' ')), &value))
      return "";
  }
  // A file with fewer than n lines gives no note.
  if (lines != n) return "";
  return " Every line holds one field more than the Z file has SNPs, and its first field is no number: the first "
         "column looks like row names (save the matrix with write.table(..., row.names = FALSE)).";
}

std::string nanMaskNote() {
  return " Above the diagonal the file holds nan (a missing correlation), as numpy and pandas write a triangle "
         "masked with nan.";
}

std::string naMaskNote() {
  return " Above the diagonal the file holds NA and below it correlations, as R writes a triangle masked with NA: "
         "only the upper triangle is read, so the file must hold the whole matrix or its upper triangle.";
}

std::string diagonalNote() {
  return " A correlation matrix has 1 on its diagonal: is this a covariance matrix (turn it into correlations first, "
         "with np.corrcoef or R's cov2cor), or are the rows in another order than the columns (R[idx] in place of "
         "R[np.ix_(idx, idx)])?";
}

std::string ridgeNote() {
  return " A correlation matrix has 1 on its diagonal: a ridge (R + λI) puts 1 + λ there; add it as (1 - λ)R + λI, "
         "which keeps 1 on the diagonal, or turn a covariance matrix into correlations first (np.corrcoef or R's "
         "cov2cor).";
}

std::string diagonalKindsNote() {
  return " A 0 among 1s on the diagonal, or a 1 among 0s, is the correlation of two other SNPs: are the rows in "
         "another order than the columns (R[idx] in place of R[np.ix_(idx, idx)])?";
}

std::string ldNaNote() {
  return " R writes NA for a SNP without variation: write nan there (write.table(..., na = \"nan\")), which is read "
         "as a missing correlation, or leave the SNP out of both files.";
}

// Any field that parses as a number means no note.
std::string headerLineNote(const std::string& line) {
  bool anyField = false;
  for (const std::string& field : splitFields(line)) {
    double value = 0.0;
    if (parseWholeDouble(field, &value)) return "";
    anyField = anyField || !field.empty();
  }
  // A line of only empty fields is no header, so it gives no note.
  if (!anyField) return "";
  return " An LD matrix holds numbers only; its first line holds none: is it a header line?";
}

std::string byteOrderMarkNote(const std::string& text) {
  if (!startsWith(text, kByteOrderMark, 3)) return "";
  return " The file starts with a UTF-8 byte order mark: save it without one.";
}

std::string compressedNote(const std::string& file) {
  unsigned char magic[4] = {};
  const std::size_t n = peek(file, magic, sizeof magic);
  // The gzip test needs two bytes and the zstd test four; a shorter file matches neither.
  const bool gzip = n >= 2 && magic[0] == 0x1F && magic[1] == 0x8B;
  const bool zstd = n >= 4 && magic[0] == 0x28 && magic[1] == 0xB5 && magic[2] == 0x2F && magic[3] == 0xFD;
  if (!gzip && !zstd) return "";
  return " The file is compressed: decompress it first.";
}

std::string refusalNotes(const std::string& text, const std::string& line, const std::string& file,
                         const std::string& note) {
  // Text read from a compressed file is meaningless, so the compression note replaces the others;
  // otherwise they are joined in a fixed order with the caller's note last.
  const std::string compressed = compressedNote(file);
  if (!compressed.empty()) return compressed;
  return byteOrderMarkNote(text) + tabNote(line) + carriageReturnNote(text) + note;
}

std::string fieldCountNotes(const std::string& line, bool tooFew, const std::string& file) {
  const std::string compressed = compressedNote(file);
  if (!compressed.empty()) return compressed;
  // Too many fields can only come from a tab; too few may also come from commas or an empty line.
  if (!tooFew) return tabNote(line);
  return tabNote(line) + commaNote(line) + emptyLineNote(line);
}

// Each carriage return becomes the two characters backslash and r, so it is visible in a message;
// every other character is copied as it is.
std::string shown(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

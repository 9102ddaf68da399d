#include "corrparser.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <mutex>
#include <new>
#include <sstream>

#include "corrdata.h"
#include "fatal.h"
#include "hugepages.h"
#include "inputfile.h"
#include "inputnotes.h"
#include "ldfields.h"
#include "linechecks.h"
#include "numfmt.h"
#include "team.h"
#include "textfields.h"

namespace {

const char* const kProgressLabel = "- Reading SNP correlations         : ";

// A regular file opened again by name, for a note on a refusal (a FIFO or
// device is never read twice); false when it is not one or does not open.
bool reopenRegular(std::ifstream& in, const std::string& name) {
  std::error_code error;
  return std::filesystem::is_regular_file(name, error) && openInput(in, name, std::ios::binary) == 0;
}

// Packed index of the first value of row r of an n-SNP triangle: the rows
// above hold n - 1, n - 2, ... values.
std::uint64_t packedRowStart(std::uint64_t n, std::uint64_t r) { return r * n - r * (r + 1) / 2; }

// The starts of the whole lines of buffer[0, filled) into *starts, then one
// past the last line's end (its newline). The last line may lack its
// newline only at the end of the file (atEnd); an empty tail after the last
// newline is no line. Returns where the unfinished line starts (the bytes
// carried over to the next block begin there); where there is none, filled
// if the block ends with a newline (or is empty), filled + 1 if it ends with
// the file's last line, which has no newline (its end, filled, stands for
// one).
std::size_t lineStarts(const char* buffer, std::size_t filled, bool atEnd, std::vector<std::size_t>* starts) {
  starts->clear();
  std::size_t at = 0;
  while (at < filled) {
    const void* newline = std::memchr(buffer + at, '\n', filled - at);
    if (newline == nullptr) {
      if (!atEnd) break;
      starts->push_back(at);
      at = filled + 1;
      break;
    }
    starts->push_back(at);
    at = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer) + 1;
  }
  starts->push_back(at);
  return at;
}

}  // namespace

void CorrParser::allocate(std::uint32_t nPairs, const std::function<void()>& action) {
  try {
    action();
  } catch (const std::bad_alloc&) {
    Error("\n\n", "Cannot allocate memory for " + std::to_string(nPairs) + " SNP correlations!");
  }
}

void CorrParser::fail(const std::string& prefix, const std::string& message) {
  Error(prefix, message);
  std::abort();  // never reached
}

void CorrParser::setCounts(std::uint32_t nSamples, std::uint32_t nSnps) {
  nPairs_ = CorrData::pairCount(nSnps);
  nSamples_ = nSamples;
  nSnps_ = nSnps;
  state_ = 1;
}

void CorrParser::setFiles(const Files& files) {
  files_ = files;
  state_ = 2;
}

void CorrParser::printStatus(std::uint64_t row) const {
  if (row % 1000 != 0 || row < printedRows_) return;
  const double percent = 100.0 * static_cast<double>(nParsed_) / static_cast<double>(nPairs_);
  *out_ << "\r" << kProgressLabel << std::fixed << std::setprecision(3) << StreamNum{percent} << "%" << std::flush;
}

void CorrParser::refuseRange(std::uint32_t a, std::uint32_t b, double value, const std::string& file,
                             std::string_view written) const {
  std::ostringstream text;
  text << std::fixed << std::setprecision(4) << value;
  const std::string compressed = compressedNote(file);
  const std::string note = compressed.empty() && !written.empty()
                               ? roundOffNote(std::string(written), text.str(), a + 1ULL, b + 1ULL)
                               : compressed;
  fail("\n\n", "Correlation " + text.str() + " between SNP " + std::to_string(a + 1ULL) + " and SNP " +
                   std::to_string(b + 1ULL) + " in file '" + file + "' is not between -1.0 and 1.0!" + note);
}

bool CorrParser::Seen::addRow(const double* begin, const double* end) {
  // GCC vectorizes the plain loop only with -ffast-math, so pairs of values
  // are taken as vectors (on every target: where there is no vector unit the
  // compiler splits them). "a < low ? a : low" keeps low where a is nan; a
  // comparison gives -1 in each lane where it holds.
  using Pair = double __attribute__((vector_size(16)));
  using Lanes = std::int64_t __attribute__((vector_size(16)));
  Pair low0 = {0.0, 0.0};
  Pair high0 = low0;
  Pair low1 = low0;
  Pair high1 = low0;
  Lanes nan = {0, 0};
  const double* at = begin;
  for (; end - at >= 4; at += 4) {
    Pair a;
    Pair b;
    std::memcpy(&a, at, sizeof a);
    std::memcpy(&b, at + 2, sizeof b);
    low0 = a < low0 ? a : low0;
    high0 = a > high0 ? a : high0;
    low1 = b < low1 ? b : low1;
    high1 = b > high1 ? b : high1;
    nan -= (a != a) + (b != b);
  }
  std::uint64_t nans = static_cast<std::uint64_t>(nan[0] + nan[1]);
  double low = 0.0;
  double high = 0.0;
  const auto take = [&](double value) {
    nans += value != value;
    low = value < low ? value : low;
    high = value > high ? value : high;
  };
  for (int lane = 0; lane < 2; ++lane) {
    take(low0[lane]);
    take(low1[lane]);
    take(high0[lane]);
    take(high1[lane]);
  }
  for (; at < end; ++at) take(*at);
  missing += nans;
  negative |= low < 0.0;
  positive |= high > 0.0;
  return low >= -1.0 && high <= 1.0;
}

// ---------------------------------------------------------------- text LD

void CorrParser::readCorr(CorrData* data) {
  if (state_ != 2) Error("\n\n", "LD file has not been set in SNP correlations parser!");
  if (files_.ld.empty()) Error("No filename is specified!");
  data->setSize(nSnps_);
  std::ifstream in;
  openInputOrFail(in, files_.ld);
  // Every value needs at least one byte of its own, so the file's size bounds
  // what a short or corrupt file can make us reserve.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  const std::uint64_t bound = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  // The team writes each row in its place in the whole triangle, so it needs
  // a file that can hold every value (every value and its blank at least).
  if (threads_ > 1 && nSnps_ >= teamMinSnps_ && bound >= 2 * std::uint64_t{nPairs_}) {
    in.close();
    if (readCorrOnTeam(data)) {
      readOnTeam_ = true;
      checkUpperTriangleGiven(*data);
      state_ = 3;
      return;
    }
    data->corr_.clear();
    lineCount_ = 0;
    nParsed_ = 0;
    seen_ = Seen();
    ones_ = DiagonalSeen();
    zeros_ = DiagonalSeen();
    openInputOrFail(in, files_.ld);
  }
  allocate(nPairs_, [&] { reserveHugePages(&data->corr_, std::min<std::uint64_t>(nPairs_, bound)); });

  std::string line;
  while (std::getline(in, line)) {
    printStatus(lineCount_);
    parseLine(line, data);
    ++lineCount_;
  }
  if (lineCount_ != nSnps_) {
    Error("\n\n", "Different number of SNPs in file '" + files_.z + "' (" + std::to_string(nSnps_) +
                      " SNPs) and file '" + files_.ld + "' (" + std::to_string(lineCount_) + " SNPs)!" +
                      compressedNote(files_.ld));
  }
  checkUpperTriangleGiven(*data);
  state_ = 3;
}

void CorrParser::checkUpperTriangleGiven(const CorrData& data) const {
  if (nSnps_ < 2) return;
  // A finite value other than 0 right of the diagonal settles it, and in a
  // real matrix the first one does: the file is read again only when every
  // value read is 0 or nan (numpy and pandas mask a triangle with nan). A
  // file that is not a regular file cannot be read again.
  const std::vector<double>& corr = data.corr_;
  const auto given = [](double value) { return value != 0.0 && !std::isnan(value); };
  if (std::any_of(corr.begin(), corr.end(), given)) return;
  std::ifstream in;
  if (!reopenRegular(in, files_.ld)) return;
  std::string line;
  for (std::uint64_t row = 0; row < nSnps_ && std::getline(in, line); ++row) {
    const char* field = nullptr;
    const char* fieldEnd = nullptr;
    const char* const begin = line.data();
    const std::uint64_t column = firstValueLeftOfDiagonal(begin, begin + line.size(), row, &field, &fieldEnd);
    if (column == row) continue;
    const bool masked = std::any_of(corr.begin(), corr.end(), [](double value) { return std::isnan(value); });
    Error("\n\n", "Correlation '" + shown(std::string(field, fieldEnd)) + "' in line " + std::to_string(row + 1) +
                      " column " + std::to_string(column + 1) + " of file '" + files_.ld +
                      "' is below the diagonal, but every correlation above the diagonal is 0: only the upper "
                      "triangle is read, so the file must hold the whole matrix or its upper triangle!" +
                      (masked ? nanMaskNote() : ""));
  }
}

bool CorrParser::readCorrOnTeam(CorrData* data) {
  std::ifstream in;
  if (openInput(in, files_.ld, std::ios::binary) != 0) return false;
  allocate(nPairs_, [&] {
    reserveHugePages(&data->corr_, nPairs_);
    data->corr_.resize(nPairs_);
  });
  // One buffer for every block, on huge pages where it is large enough: a
  // fresh page costs a fault, which on some machines is dearer than parsing
  // the page's values.
  std::vector<char> buffer;
  reserveHugePages(&buffer, blockBytes_);
  buffer.resize(blockBytes_);
  std::size_t held = 0;  // bytes of an unfinished line carried over
  std::vector<std::size_t> starts;
  FirstRows first{nSnps_, nSnps_};
  bool atEnd = false;
  while (!atEnd) {
    if (held == buffer.size()) buffer.resize(2 * buffer.size());  // a line longer than the block
    in.read(buffer.data() + held, static_cast<std::streamsize>(buffer.size() - held));
    const std::size_t filled = held + static_cast<std::size_t>(in.gcount());
    atEnd = filled < buffer.size();
    const std::size_t at = lineStarts(buffer.data(), filled, atEnd, &starts);
    const std::size_t lines = starts.size() - 1;
    if (lineCount_ + std::uint64_t{lines} > nSnps_) return false;
    // A file with 1 on one row's diagonal and 0 on another's goes to the
    // one-thread reader, which refuses it naming the first row of each.
    if (!parseBlockOnTeam(buffer.data(), starts, data, &first) || (first.one < nSnps_ && first.zero < nSnps_))
      return false;
    for (std::size_t l = 0; l < lines; ++l, ++lineCount_) {
      nParsed_ = static_cast<std::uint32_t>(packedRowStart(nSnps_, lineCount_));
      printStatus(lineCount_);
    }
    printedRows_ = lineCount_;
    // The unfinished line moves to the front of the buffer.
    const std::size_t used = std::min(at, filled);
    held = filled - used;
    std::memmove(buffer.data(), buffer.data() + used, held);
  }
  if (lineCount_ != nSnps_) return false;
  nParsed_ = nPairs_;
  return true;
}

bool CorrParser::parseBlockOnTeam(const char* buffer, const std::vector<std::size_t>& starts, CorrData* data,
                                  FirstRows* first) {
  const std::uint64_t lines = starts.size() - 1;
  const std::uint32_t firstRow = lineCount_;
  std::mutex seenLock;
  std::atomic<bool> clean{true};
  runTeam(threads_, [&] {
    teamFor(lines, 16, [&](std::uint64_t from, std::uint64_t to) {
      // Counted in locals, merged once per chunk.
      Seen seen;
      FirstRows chunk{nSnps_, nSnps_};
      for (std::uint64_t l = from; l < to; ++l) {
        const auto row = firstRow + static_cast<std::uint32_t>(l);
        DiagonalKind kind = DiagonalKind::kText;
        if (!parseRowQuietly(buffer + starts[l], buffer + starts[l + 1] - 1, row,
                             data->corr_.data() + packedRowStart(nSnps_, row), &seen, &kind))
          clean.store(false, std::memory_order_relaxed);
        if (kind == DiagonalKind::kOne) chunk.one = std::min(chunk.one, row);
        if (kind == DiagonalKind::kZero) chunk.zero = std::min(chunk.zero, row);
      }
      const std::lock_guard<std::mutex> hold(seenLock);
      seen_.add(seen);
      first->one = std::min(first->one, chunk.one);
      first->zero = std::min(first->zero, chunk.zero);
    });
  });
  return clean.load();
}

bool CorrParser::parseRowQuietly(const char* begin, const char* end, std::uint32_t row, double* out, Seen* seen,
                                 DiagonalKind* kind) const {
  // Only a line parseLine takes without a word, with the fast conversion
  // alone, is taken here.
  LdField diagonal;
  const double* const rowOut = out;
  const double* const rowEnd = out + (nSnps_ - 1 - row);  // one value per SNP right of the diagonal
  const bool clean =
      forFieldsRightOfDiagonal(begin, end, row, &diagonal, [&](std::uint64_t, const char* field, const char* fieldEnd) {
        if (out == rowEnd) return false;  // more fields than SNPs
        if (!parseWholeDouble(field, fieldEnd, out)) return false;
        ++out;
        return true;
      });
  const bool inRange = seen->addRow(rowOut, out);
  if (diagonal.begin != nullptr) *kind = diagonalKind(diagonal.begin, diagonal.end);
  return clean && inRange && out == rowEnd && *kind != DiagonalKind::kOther;
}

void CorrParser::parseLine(const std::string& line, CorrData* data) {
  std::uint64_t count = std::uint64_t{lineCount_} + 1;
  const char* const begin = line.data();
  LdField diagonal;
  const std::size_t lineStart = data->corr_.size();
  forFieldsRightOfDiagonal(begin, begin + line.size(), lineCount_, &diagonal,
                           [&](std::uint64_t column, const char* field, const char* fieldEnd) {
                             double value = 0.0;
                             if (!parseWholeDouble(field, fieldEnd, &value))
                               value = refuseField(std::string(field, fieldEnd), column, line);
                             checkRange(lineCount_, static_cast<std::uint32_t>(column), value, files_.ld,
                                        std::string_view(field, static_cast<std::size_t>(fieldEnd - field)));
                             data->corr_.push_back(value);
                             ++count;
                             ++nParsed_;
                             return true;
                           });
  seen_.addRow(data->corr_.data() + lineStart, data->corr_.data() + data->corr_.size());
  checkNumOfSNPsLine(count, line);
  if (diagonal.begin != nullptr) checkDiagonal(diagonal, line);
}

void CorrParser::checkDiagonal(const LdField& diagonal, const std::string& line) {
  const DiagonalKind kind = diagonalKind(diagonal.begin, diagonal.end);
  if (kind == DiagonalKind::kText || kind == DiagonalKind::kNan) return;
  if (kind == DiagonalKind::kOther) refuseDiagonal(std::string(diagonal.begin, diagonal.end), line);
  DiagonalSeen& same = kind == DiagonalKind::kOne ? ones_ : zeros_;
  const DiagonalSeen& other = kind == DiagonalKind::kOne ? zeros_ : ones_;
  if (other.line == 0) {
    if (same.line == 0) same = {lineCount_ + 1, std::string(diagonal.begin, diagonal.end)};
    return;
  }
  const std::string text(diagonal.begin, diagonal.end);
  // This line is the first of its kind: the first of the other kind is above.
  fail("\n\n", "Expected the same number on the diagonal of every line of file '" + files_.ld +
                   "' (1, or 0 in an upper triangle), but line " + std::to_string(other.line) + " holds '" +
                   shown(other.text) + "' and line " + std::to_string(lineCount_ + 1ULL) + " holds '" + shown(text) +
                   "'!" + refusalNotes(text, line, files_.ld, diagonalKindsNote()));
}

double CorrParser::refuseField(const std::string& text, std::uint64_t column, const std::string& line) const {
  // The shared conversion reports it with its message, and with a note on a
  // header line (in the first line), an R mask of "NA" or an empty field.
  const std::string na = text != "NA" ? std::string() : maskedWithNaAbove() ? naMaskNote() : ldNaNote();
  const std::string note = (lineCount_ == 0 ? headerLineNote(line) : std::string()) + na + emptyFieldNote(text);
  return stringToFloat(text, files_.ld, lineCount_ + 1, static_cast<unsigned>(column + 1), note);
}

void CorrParser::refuseDiagonal(const std::string& text, const std::string& line) const {
  const std::string at = std::to_string(lineCount_ + 1ULL);
  // Above 1 (beyond round-off), and finite, it is most likely a ridge.
  double value = 0.0;
  parseWholeDouble(text.data(), text.data() + text.size(), &value);
  const std::string note = std::isfinite(value) && value > 1.0 ? ridgeNote() : diagonalNote();
  fail("\n\n", "Expected 1 or 0 on the diagonal in line " + at + " column " + at + " of file '" + files_.ld +
                   "', but found '" + shown(text) + "'!" + refusalNotes(text, line, files_.ld, note));
}

bool CorrParser::maskedWithNaAbove() const {
  std::ifstream in;
  if (!reopenRegular(in, files_.ld)) return false;
  bool below = false;
  std::string line;
  for (std::uint64_t row = 0; row < nSnps_ && std::getline(in, line); ++row) {
    const char* const begin = line.data();
    const char* const end = begin + line.size();
    LdField field;
    const auto noValue = [](std::uint64_t, const char* at, const char* atEnd) { return holdsNoValue(at, atEnd); };
    if (!forFieldsRightOfDiagonal(begin, end, row, &field, noValue)) return false;
    below = below || firstValueLeftOfDiagonal(begin, end, row, &field.begin, &field.end) != row;
  }
  return below;
}

void CorrParser::checkNumOfSNPsLine(std::uint64_t count, const std::string& line) const {
  if (count == nSnps_) return;
  std::string notes = fieldCountNotes(line, count < nSnps_, files_.ld);
  // An empty line has too many fields only after the last row, where the
  // message alone ("encountered only n + 1") would not show it (notes is
  // empty then unless the file is compressed).
  if (count > nSnps_ && notes.empty()) notes = emptyLineNote(line);
  notes += triangleLinesNote(files_.ld, nSnps_);
  if (count == std::uint64_t{nSnps_} + 1 && lineCount_ == 0) notes += rowNamesNote(files_.ld, nSnps_);
  Error("\n\n", "Different number of SNPs in file '" + files_.z + "' (" + std::to_string(nSnps_) + " SNPs) and file '" +
                    files_.ld + "'. Expected " + std::to_string(nSnps_) + " SNPs in row " +
                    std::to_string(lineCount_ + 1ULL) + " in file '" + files_.ld + "' but encountered only " +
                    std::to_string(count) + " SNPs!" + notes);
}

#include "corrparser.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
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

// Fixed bytes of a BCOR SNP record after its length field: 4 unread, the
// rsid length (2), position (4), chromosome length (2), the two allele
// lengths (4 each).
constexpr std::uint64_t kRecordFixedBytes = 20;
constexpr std::uint64_t kHeaderBytes = 32;

std::uint32_t littleEndian32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t littleEndian16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint64_t littleEndian64(const unsigned char* p) {
  return static_cast<std::uint64_t>(littleEndian32(p)) | static_cast<std::uint64_t>(littleEndian32(p + 4)) << 32;
}

// Reserves or sizes the packed triangle, ending the program when the memory
// is not there rather than aborting on the exception.
template <class Action>
void allocate(std::uint32_t nPairs, Action action) {
  try {
    action();
  } catch (const std::bad_alloc&) {
    Error("\n\n", "Cannot allocate memory for " + std::to_string(nPairs) + " SNP correlations!");
  }
}

// Error(prefix, message), for a function that must not return: Error's
// constructor ends the program, but a compiler does not count a
// constructor's [[noreturn]] as the call's, so the function ends in one that
// it counts (never reached).
[[noreturn]] void fail(const std::string& prefix, const std::string& message) {
  Error(prefix, message);
  std::abort();
}

// A regular file opened again by name, for a note on a refusal (a FIFO or
// device is never read twice); false when it is not one or does not open.
bool reopenRegular(std::ifstream& in, const std::string& name) {
  std::error_code error;
  return std::filesystem::is_regular_file(name, error) && openInput(in, name, std::ios::binary) == 0;
}

}  // namespace

// A binary input file that knows how many bytes remain, so that every
// length read from the file is checked against the file before it is used.
// A file that cannot be opened ends the program.
class CorrParser::ByteReader {
 public:
  explicit ByteReader(const std::string& name) {
    openInputOrFail(in_, name, std::ios::binary);
    in_.seekg(0, std::ios::end);
    const std::streamoff size = in_.tellg();
    in_.seekg(0, std::ios::beg);
    remaining_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  }
  std::uint64_t remaining() const { return remaining_; }

  // Reads n bytes; false when fewer are left.
  bool read(void* to, std::uint64_t n) {
    if (n > remaining_) return false;
    in_.read(static_cast<char*>(to), static_cast<std::streamsize>(n));
    if (static_cast<std::uint64_t>(in_.gcount()) != n) return false;
    remaining_ -= n;
    return true;
  }
  bool skip(std::uint64_t n) {
    if (n > remaining_) return false;
    in_.seekg(static_cast<std::streamoff>(n), std::ios::cur);
    if (!in_) return false;
    remaining_ -= n;
    return true;
  }

 private:
  std::ifstream in_;
  std::uint64_t remaining_ = 0;
};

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

bool CorrParser::checkRange(std::uint32_t a, std::uint32_t b, double value, const std::string& file,
                            std::string_view written) const {
  if (value < -1.0 || value > 1.0) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(4) << value;
    const std::string compressed = compressedNote(file);
    const std::string note = compressed.empty() && !written.empty()
                                 ? roundOffNote(std::string(written), text.str(), a + 1ULL, b + 1ULL)
                                 : compressed;
    Error("\n\n", "Correlation " + text.str() + " between SNP " + std::to_string(a + 1ULL) + " and SNP " +
                      std::to_string(b + 1ULL) + " in file '" + file + "' is not between -1.0 and 1.0!" + note);
  }
  return true;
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
  const std::uint64_t n = nSnps_;
  // Packed index of the first value of row r: the rows above hold
  // n - 1, n - 2, ... values.
  const auto rowStart = [n](std::uint64_t r) { return r * n - r * (r + 1) / 2; };
  // One buffer for every block, on huge pages where it is large enough: a
  // fresh page costs a fault, which on some machines is dearer than parsing
  // the page's values.
  std::vector<char> buffer;
  reserveHugePages(&buffer, blockBytes_);
  buffer.resize(blockBytes_);
  std::size_t held = 0;  // bytes of an unfinished line carried over
  std::vector<std::size_t> starts;
  // The first rows with 1 and with 0 on their diagonal (n: none yet); a file
  // with both goes to the one-thread reader, which refuses it.
  std::uint32_t firstOne = nSnps_;
  std::uint32_t firstZero = nSnps_;
  std::mutex seenLock;
  bool atEnd = false;
  while (!atEnd) {
    if (held == buffer.size()) buffer.resize(2 * buffer.size());  // a line longer than the block
    in.read(buffer.data() + held, static_cast<std::streamsize>(buffer.size() - held));
    const std::size_t filled = held + static_cast<std::size_t>(in.gcount());
    atEnd = filled < buffer.size();
    // The whole lines of the buffer (the last one may lack its newline at the
    // end of the file; an empty tail after the last newline is no line).
    starts.clear();
    std::size_t at = 0;
    while (at < filled) {
      const void* newline = std::memchr(buffer.data() + at, '\n', filled - at);
      if (newline == nullptr) {
        if (!atEnd) break;
        starts.push_back(at);
        at = filled + 1;
        break;
      }
      starts.push_back(at);
      at = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer.data()) + 1;
    }
    starts.push_back(at);  // one past the last line's end (its newline)
    const auto lines = static_cast<std::int64_t>(starts.size() - 1);
    if (lines > 0 && lineCount_ + static_cast<std::uint64_t>(lines) > n) return false;
    const std::uint32_t first = lineCount_;
    std::atomic<bool> clean{true};
    runTeam(threads_, [&] {
      teamFor(static_cast<std::uint64_t>(lines), 16, [&](std::uint64_t from, std::uint64_t to) {
        Seen seen;
        std::uint32_t one = nSnps_;
        std::uint32_t zero = nSnps_;
        for (std::uint64_t l = from; l < to; ++l) {
          const char* begin = buffer.data() + starts[l];
          const char* end = buffer.data() + starts[l + 1] - 1;
          const auto row = first + static_cast<std::uint32_t>(l);
          DiagonalKind kind = DiagonalKind::kText;
          if (!parseRowQuietly(begin, end, row, data->corr_.data() + rowStart(row), &seen, &kind))
            clean.store(false, std::memory_order_relaxed);
          if (kind == DiagonalKind::kOne) one = std::min(one, row);
          if (kind == DiagonalKind::kZero) zero = std::min(zero, row);
        }
        const std::lock_guard<std::mutex> hold(seenLock);
        seen_.add(seen);
        firstOne = std::min(firstOne, one);
        firstZero = std::min(firstZero, zero);
      });
    });
    if (!clean.load() || (firstOne < nSnps_ && firstZero < nSnps_)) return false;
    for (std::int64_t l = 0; l < lines; ++l, ++lineCount_) {
      nParsed_ = static_cast<std::uint32_t>(rowStart(lineCount_));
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

bool CorrParser::parseRowQuietly(const char* begin, const char* end, std::uint32_t row, double* out, Seen* seen,
                                 DiagonalKind* kind) const {
  // Only a line parseLine takes without a word, with the fast conversion
  // alone, is taken here.
  std::uint64_t count = std::uint64_t{row} + 1;
  LdField diagonal;
  Seen line;  // in registers while the line is parsed
  const bool clean =
      forFieldsRightOfDiagonal(begin, end, row, &diagonal, [&](std::uint64_t, const char* field, const char* fieldEnd) {
        if (count >= nSnps_) return false;  // more fields than SNPs
        double value = 0.0;
        if (!parseWholeDouble(field, fieldEnd, &value) || value < -1.0 || value > 1.0) return false;
        *out++ = value;
        line.add(value);
        ++count;
        return true;
      });
  seen->add(line);
  if (diagonal.begin != nullptr) *kind = diagonalKind(diagonal.begin, diagonal.end);
  return clean && count == nSnps_ && *kind != DiagonalKind::kOther;
}

void CorrParser::parseLine(const std::string& line, CorrData* data) {
  std::uint64_t count = std::uint64_t{lineCount_} + 1;
  const char* const begin = line.data();
  LdField diagonal;
  Seen seen;  // in registers while the line is parsed
  forFieldsRightOfDiagonal(begin, begin + line.size(), lineCount_, &diagonal,
                           [&](std::uint64_t column, const char* field, const char* fieldEnd) {
                             double value = 0.0;
                             if (!parseWholeDouble(field, fieldEnd, &value))
                               value = refuseField(std::string(field, fieldEnd), column, line);
                             checkRange(lineCount_, static_cast<std::uint32_t>(column), value, files_.ld,
                                        std::string_view(field, static_cast<std::size_t>(fieldEnd - field)));
                             data->corr_.push_back(value);
                             seen.add(value);
                             ++count;
                             ++nParsed_;
                             return true;
                           });
  seen_.add(seen);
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

// ---------------------------------------------------------------- BCOR

void CorrParser::corrupt(const std::string& detail) const {
  fail("\n\n", "File '" + files_.bcor + "' is truncated or corrupt: " + detail + "!" + compressedNote(files_.bcor));
}

void CorrParser::readBCOR(bool force, const SumStatsData::MetaMap& map, CorrData* data) {
  if (state_ != 2) Error("\n\n", "LD file has not been set in SNP correlations parser!");
  if (files_.bcor.empty()) Error("No filename is specified!");
  data->setSize(nSnps_);
  ByteReader in(files_.bcor);
  readMagicNumber(in);
  readHeader(force, in);
  readMeta(in, map);
  allocate(nPairs_, [&] {
    reserveHugePages(&data->corr_, nPairs_);
    data->corr_.assign(nPairs_, 0.0);
  });
  readCorrBlock(in, data);
  state_ = 3;
}

bool CorrParser::readMagicNumber(ByteReader& in) const {
  char magic[7] = {};
  if (!in.read(magic, sizeof magic) || std::memcmp(magic, "bcor1.1", sizeof magic) != 0) {
    Error("File '" + files_.bcor + "' is not a file from Marlowe!" + compressedNote(files_.bcor));
  }
  return true;
}

// The rest of the 32-byte header: a skipped 64-bit field, the sample count,
// the SNP count, the width code and a second skipped 64-bit field.
void CorrParser::readHeader(bool force, ByteReader& in) {
  unsigned char header[kHeaderBytes - 7];
  if (!in.read(header, sizeof header)) corrupt("the header ends early");
  const std::uint32_t samples = littleEndian32(header + 8);
  nSnpsBcor_ = littleEndian32(header + 12);
  if (!force && samples != nSamples_) {
    Error("\n\n", "Different number of samples in file '" + files_.bcor + "' (" + std::to_string(samples) +
                      " samples) and file '" + files_.master + "' (" + std::to_string(nSamples_) + " samples)!");
  }
  widthCode_ = header[16];
  // Every record holds at least its length field and its fixed bytes.
  if (std::uint64_t{nSnpsBcor_} * (4 + kRecordFixedBytes) > in.remaining()) {
    corrupt("its " + std::to_string(nSnpsBcor_) + " SNP records cannot fit in the " + std::to_string(in.remaining()) +
            " bytes after the header");
  }
}

void CorrParser::readMeta(ByteReader& in, const SumStatsData::MetaMap& map) {
  for (std::uint32_t k = 0; k < nSnpsBcor_; ++k) {
    const std::string record = "SNP record " + std::to_string(k + 1ULL);
    unsigned char lengthField[4];
    if (!in.read(lengthField, 4)) corrupt(record + " ends early");
    const std::uint32_t length = littleEndian32(lengthField);
    if (length < kRecordFixedBytes) {
      corrupt(record + " is " + std::to_string(length) + " bytes long, shorter than its " +
              std::to_string(kRecordFixedBytes) + " fixed bytes");
    }
    if (length > in.remaining()) {
      corrupt(record + " is " + std::to_string(length) + " bytes long, beyond the end of the file");
    }
    std::vector<unsigned char> bytes(length);
    if (!in.read(bytes.data(), length)) corrupt(record + " ends early");
    bufferToMeta(k, map, std::move(bytes));
  }
  // Every Z-file SNP must be matched exactly once: a count test alone would
  // let a SNP recorded twice hide a missing one.
  std::vector<std::uint32_t> records(nSnps_, 0);
  for (const auto& entry : bcorToZ_) {
    if (entry.second < nSnps_) ++records[entry.second];
  }
  for (const std::uint32_t n : records) {
    if (n != 1) reportUnmatched(map, records);
  }
}

// Record layout after the length field: 4 unread bytes, rsid length (2) and
// rsid, position (4), chromosome length (2) and text, allele1 length (4) and
// text, allele2 length (4) and text; anything after is ignored.
void CorrParser::bufferToMeta(std::uint32_t k, const SumStatsData::MetaMap& map, std::vector<unsigned char>&& bytes) {
  std::uint64_t at = 4;
  const auto take = [&](std::uint64_t n) {
    if (n > bytes.size() - at) {
      corrupt("a text field of SNP record " + std::to_string(k + 1ULL) + " runs past the end of its record");
    }
    const unsigned char* p = bytes.data() + at;
    at += n;
    return p;
  };
  const auto text = [&](std::uint64_t n) {
    const unsigned char* p = take(n);
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
  };
  Meta meta;
  meta.rsid = text(littleEndian16(take(2)));
  meta.position = littleEndian32(take(4));
  meta.chromosome = text(littleEndian16(take(2)));
  std::string allele1 = text(littleEndian32(take(4)));
  std::string allele2 = text(littleEndian32(take(4)));
  meta.alleles = {std::move(allele1), std::move(allele2)};
  const auto found = map.left.find(meta);
  if (found != map.left.end() && found->first == meta) bcorToZ_.emplace(k, found->second);
}

void CorrParser::reportUnmatched(const SumStatsData::MetaMap& map, const std::vector<std::uint32_t>& records) const {
  std::ostream& out = *out_;
  // The SNPs whose number of records is 0 (missing) or above 1 (recorded
  // more than once), each as "Line" with its 0-based index and identity.
  const auto list = [&](bool missing) {
    for (std::uint32_t i = 0; i < nSnps_; ++i) {
      if ((records[i] == 0) != missing || records[i] == 1) continue;
      const auto meta = map.right.find(i);
      out << "Line " << i;
      if (meta != map.right.end()) {
        const Meta& m = meta->second;
        out << " " << m.rsid << " " << m.chromosome << " " << m.position << " " << m.allele(0) << " " << m.allele(1);
      }
      if (!missing) out << " (recorded " << records[i] << " times)";
      out << std::endl;
    }
  };
  const bool missing = std::count(records.begin(), records.end(), 0u) > 0;
  out << "\n\nMatched " << bcorToZ_.size() << " SNPs in file '" << files_.bcor << "' with " << nSnps_
      << " SNPs in file '" << files_.z << "'!";
  if (missing) {
    out << " The following SNPs in '" << files_.z << "' are missing from file '" << files_.bcor << "':\n\n";
    list(true);
  }
  if (std::count_if(records.begin(), records.end(), [](std::uint32_t n) { return n > 1; }) > 0) {
    out << (missing ? "\n" : " ") << "The following SNPs in '" << files_.z << "' are recorded more than once in file '"
        << files_.bcor << "':\n\n";
    list(false);
  }
  out << std::endl;
  // Ends like every failure (once only, exit status 1), with nothing on
  // standard error: the report above is the whole message.
  Error::fatalRaw("");
}

void CorrParser::readCorrBlock(ByteReader& in, CorrData* data) {
  const std::uint64_t m = nSnpsBcor_;
  if (widthCode_ > 2) {
    if (m >= 2) printStatus(0);
    Error("Invalid compression setting in file '" + files_.bcor + "'!");
  }
  const std::uint64_t width = std::uint64_t{2} << widthCode_;
  // m < 2^32, so m(m-1)/2 fits 64 bits; compare by division to avoid the
  // product with the width overflowing.
  const std::uint64_t cells = m < 2 ? 0 : m * (m - 1) / 2;
  if (cells > in.remaining() / width) {
    corrupt(std::to_string(cells) + " correlations of " + std::to_string(width) + " bytes cannot fit in the " +
            std::to_string(in.remaining()) + " bytes after the SNP records");
  }
  constexpr std::uint32_t kUnmatched = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> zOf(static_cast<std::size_t>(m), kUnmatched);
  for (const auto& entry : bcorToZ_) zOf[entry.first] = entry.second;

  std::vector<unsigned char> row;
  for (std::uint64_t c = 0; c + 1 < m; ++c) {
    printStatus(c);
    const std::uint64_t bytes = (m - 1 - c) * width;
    if (zOf[c] == kUnmatched) {
      if (!in.skip(bytes)) corrupt("the correlations end early");
      continue;
    }
    row.resize(static_cast<std::size_t>(bytes));
    if (!in.read(row.data(), bytes)) corrupt("the correlations end early");
    readRow(row.data(), zOf[c], zOf, static_cast<std::uint32_t>(c + 1), data);
  }
  if (nParsed_ != data->nPairs()) {
    Error("\n\n", "Parsed " + std::to_string(nParsed_) + " correlations from file '" + files_.bcor + "' but " +
                      std::to_string(data->nPairs()) + " correlations are required for " + std::to_string(nSnps_) +
                      " SNPs in file '" + files_.z + "!");
  }
}

// One row of the block: elements of BCOR SNPs first, first + 1, ... against
// the row's SNP. Values are decoded in single precision as the format
// defines them: r = x * 2^-(8w-2) - 1, with x rounded to float first.
void CorrParser::readRow(const unsigned char* bytes, std::uint32_t zRow, const std::vector<std::uint32_t>& zOf,
                         std::uint32_t first, CorrData* data) {
  const std::size_t width = std::size_t{2} << widthCode_;
  const float scale = widthCode_ == 0 ? 0x1p-14f : widthCode_ == 1 ? 0x1p-30f : 0x1p-62f;
  const std::uint64_t marker = std::uint64_t{0xD} << (8 * width - 4);
  Seen seen;  // in registers while the row is read
  for (std::size_t i = first; i < zOf.size(); ++i, bytes += width) {
    const std::uint32_t zCol = zOf[i];
    if (zCol == std::numeric_limits<std::uint32_t>::max()) continue;
    const std::uint64_t x = width == 2   ? littleEndian16(bytes)
                            : width == 4 ? littleEndian32(bytes)
                                         : littleEndian64(bytes);
    double r = std::numeric_limits<double>::quiet_NaN();
    if (x != marker) {
      r = static_cast<double>(static_cast<float>(x) * scale - 1.0f);
      checkRange(zRow, zCol, r, files_.bcor);
    }
    seen.add(r);
    data->corr_[data->getIndex(zRow, zCol)] = r;
    ++nParsed_;
  }
  seen_.add(seen);
}

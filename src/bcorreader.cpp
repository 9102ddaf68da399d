// The BCOR reader of CorrParser: the header, the SNP records matched to the
// Z file by identity, then the packed correlations, each length read from
// the file checked against the bytes the file has before it is used.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "corrdata.h"
#include "corrparser.h"
#include "fatal.h"
#include "hugepages.h"
#include "inputfile.h"
#include "inputnotes.h"

namespace {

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

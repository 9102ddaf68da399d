#ifndef KESTREL_TESTS_SUPPORT_BCORWRITER_H
#define KESTREL_TESTS_SUPPORT_BCORWRITER_H

// Writes BCOR files for tests, from the format's description alone (it
// shares nothing with the program's reader):
//   header (32 bytes): "bcor1.1", 8 bytes skipped, samples (u32), SNP count
//     m (u32), width code (u8: 0 = 16, 1 = 32, 2 = 64 bits), 8 bytes skipped;
//   m records: L (u32), then L bytes: 4 unused, rsid length (u16), rsid,
//     position (u32), chromosome length (u16), chromosome, allele1 length
//     (u32), allele1, allele2 length (u32), allele2, any trailing bytes;
//   m(m-1)/2 unsigned elements of the strict upper triangle, row by row:
//     r = x * 2^-(8w-2) - 1 for w bytes; 0xD0..0 marks a missing value.
// Every integer is little-endian.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

struct BcorSnp {
  std::string rsid;
  std::string chromosome;
  std::uint32_t position = 0;
  std::string allele1;
  std::string allele2;
  std::string trailing;  // extra bytes inside the record, after allele2
};

struct BcorContent {
  std::uint32_t nSamples = 0;
  unsigned widthCode = 0;
  std::vector<BcorSnp> snps;
  // Raw elements of the upper triangle, row by row: m(m-1)/2 of them.
  std::vector<std::uint64_t> elements;
};

inline unsigned bcorWidthBytes(unsigned widthCode) { return widthCode == 0 ? 2 : widthCode == 1 ? 4 : 8; }

inline std::uint64_t bcorMissing(unsigned widthCode) {
  return widthCode == 0 ? 0xD000u : widthCode == 1 ? 0xD0000000u : 0xD000000000000000u;
}

// The nearest element for r (NaN gives the missing-value marker).
inline std::uint64_t bcorEncode(double r, unsigned widthCode) {
  if (std::isnan(r)) return bcorMissing(widthCode);
  const int bits = 8 * static_cast<int>(bcorWidthBytes(widthCode)) - 2;
  const long double x = std::round((static_cast<long double>(r) + 1.0L) * std::ldexp(1.0L, bits));
  return static_cast<std::uint64_t>(x);
}

inline void putLittleEndian(std::string& out, std::uint64_t value, unsigned bytes) {
  for (unsigned b = 0; b < bytes; ++b) out.push_back(static_cast<char>((value >> (8 * b)) & 0xFF));
}

inline std::string bcorRecord(const BcorSnp& snp) {
  std::string body(4, '\x7f');  // the unused field
  putLittleEndian(body, snp.rsid.size(), 2);
  body += snp.rsid;
  putLittleEndian(body, snp.position, 4);
  putLittleEndian(body, snp.chromosome.size(), 2);
  body += snp.chromosome;
  putLittleEndian(body, snp.allele1.size(), 4);
  body += snp.allele1;
  putLittleEndian(body, snp.allele2.size(), 4);
  body += snp.allele2;
  body += snp.trailing;
  std::string record;
  putLittleEndian(record, body.size(), 4);
  return record + body;
}

inline std::string bcorHeader(std::uint32_t nSamples, std::uint32_t nSnps, unsigned widthCode) {
  std::string header = "bcor1.1";
  putLittleEndian(header, 0x0123456789ABCDEFull, 8);
  putLittleEndian(header, nSamples, 4);
  putLittleEndian(header, nSnps, 4);
  header.push_back(static_cast<char>(widthCode));
  putLittleEndian(header, 0xFEDCBA9876543210ull, 8);
  return header;
}

inline std::string bcorBytes(const BcorContent& content) {
  std::string out = bcorHeader(content.nSamples, static_cast<std::uint32_t>(content.snps.size()),
                               content.widthCode);
  for (const BcorSnp& snp : content.snps) out += bcorRecord(snp);
  for (const std::uint64_t x : content.elements) {
    putLittleEndian(out, x, bcorWidthBytes(content.widthCode));
  }
  return out;
}

// Elements of the symmetric matrix `r` (r[i][j], i < j read) in row order.
inline std::vector<std::uint64_t> bcorElements(const std::vector<std::vector<double>>& r,
                                               unsigned widthCode) {
  std::vector<std::uint64_t> elements;
  for (std::size_t i = 0; i < r.size(); ++i) {
    for (std::size_t j = i + 1; j < r.size(); ++j) elements.push_back(bcorEncode(r[i][j], widthCode));
  }
  return elements;
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testsupport

#endif

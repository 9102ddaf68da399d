#ifndef KESTREL_TESTS_SUPPORT_BGEN_WRITER_H
#define KESTREL_TESTS_SUPPORT_BGEN_WRITER_H

// Test-side writer of BGEN bytes, written from the format description and
// sharing no code with the reader: little-endian fields, layout-1 and
// layout-2 variants (uncompressed), bit-packed probabilities.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// A growing byte string with little-endian field writers.
struct Bytes {
  std::string data;

  Bytes& u8(unsigned v) {
    data += static_cast<char>(v & 0xFF);
    return *this;
  }
  Bytes& u16(unsigned v) { return u8(v).u8(v >> 8); }
  Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& raw(const std::string& s) {
    data += s;
    return *this;
  }
  Bytes& str16(const std::string& s) { return u16(static_cast<unsigned>(s.size())).raw(s); }
  Bytes& str32(const std::string& s) { return u32(static_cast<std::uint32_t>(s.size())).raw(s); }
};

// Packs values of `bits` bits each, least significant bit first.
class BitPacker {
 public:
  explicit BitPacker(int width) : bits(width) {}

  void put(std::uint64_t value) {
    acc |= value << held;
    held += bits;
    while (held >= 8) {
      out += static_cast<char>(acc & 0xFF);
      acc >>= 8;
      held -= 8;
    }
  }
  std::string finish() {
    if (held > 0) out += static_cast<char>(acc & 0xFF);
    held = 0;
    acc = 0;
    return out;
  }

 private:
  int bits;
  std::string out;
  std::uint64_t acc = 0;
  int held = 0;
};

// Header: offset (= L, no sample block), L = 20, M, N, magic, flags.
inline std::string bgenHeader(std::uint32_t variants, std::uint32_t samples, std::uint32_t flags,
                              const std::string& magic = "bgen") {
  Bytes b;
  b.u32(20).u32(20).u32(variants).u32(samples).raw(magic).u32(flags);
  return b.data;
}

// Layout-2 identifying data of a biallelic variant.
inline std::string idV12(const std::string& rsid, std::uint32_t position, const std::string& a1 = "A",
                         const std::string& a2 = "G") {
  Bytes b;
  b.str16("").str16(rsid).str16("1").u32(position).u16(2).str32(a1).str32(a2);
  return b.data;
}

// Layout-2 probability data, unphased diploid biallelic: per sample the
// first two probabilities at `bits` bits (the third is implied); a sample
// with missing set has its flag bit and zero bits.
inline std::string dataV12(const std::vector<std::vector<double>>& probs, const std::vector<bool>& missing,
                           int bits) {
  Bytes b;
  b.u32(static_cast<std::uint32_t>(probs.size())).u16(2).u8(2).u8(2);
  for (std::size_t i = 0; i < probs.size(); ++i) b.u8(missing[i] ? 0x82 : 0x02);
  b.u8(0).u8(static_cast<unsigned>(bits));
  BitPacker packer{bits};
  const double scale = std::pow(2.0, bits) - 1;
  for (std::size_t i = 0; i < probs.size(); ++i) {
    packer.put(missing[i] ? 0 : static_cast<std::uint64_t>(std::llround(probs[i][0] * scale)));
    packer.put(missing[i] ? 0 : static_cast<std::uint64_t>(std::llround(probs[i][1] * scale)));
  }
  return b.raw(packer.finish()).data;
}

// A whole layout-2 uncompressed file (flags 0x8); starts receives the byte
// position of every variant.
inline std::string fileV12(const std::vector<std::vector<std::vector<double>>>& variants,
                           const std::vector<std::vector<bool>>& missing, int bits,
                           std::vector<std::int64_t>* starts) {
  const auto samples = static_cast<std::uint32_t>(variants.empty() ? 0 : variants[0].size());
  std::string file = bgenHeader(static_cast<std::uint32_t>(variants.size()), samples, 0x8);
  for (std::size_t v = 0; v < variants.size(); ++v) {
    starts->push_back(static_cast<std::int64_t>(file.size()));
    const std::string data = dataV12(variants[v], missing[v], bits);
    file += idV12("rs" + std::to_string(v + 1), static_cast<std::uint32_t>(100 * (v + 1)));
    file += Bytes().u32(static_cast<std::uint32_t>(data.size())).raw(data).data;
  }
  return file;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace testsupport

#endif

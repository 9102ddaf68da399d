/*
 * Reads and writes the parts of a BGEN file: the header block, the SNP identifying data of layouts
 * 0, 1 and 2, the genotype data blocks, and (for writing) the header and the sample identifier
 * block. Every integer is little-endian, assembled byte by byte in read_integer, and every
 * length-prefixed field goes through read_bytes, which grows its buffer in pieces of at most 1 MiB
 * so that a huge length fails on the short read. The Context filled by read_header_block carries
 * the sample count and flags to the later readers, whose layout() and compression() choose the
 * record and block format.
 */
#include "bgen/bgen.h"

#include <algorithm>
#include <iostream>
#include <limits>

#include "fatal.h"

namespace genfile {
namespace bgen {

namespace {

const char* const kIntegerMessage = "Could not read integer value from BGEN file!";
const char* const kStringMessage = "Could not read string from BGEN file!";
const char* const kBlockMessage = "Could not read genotype data block from BGEN file!";
const char* const kBiallelicText =
    "genfile::bgen::impl::check_for_two_alleles: only biallelic variants are currently supported.\n";

// Largest piece read at once. Buffers grow piece by piece, so a length field
// announcing more bytes than the file holds allocates at most one piece more
// than the file's remaining bytes before the short read shows.
constexpr std::uint64_t kReadPiece = std::uint64_t{1} << 20;

// Replaces the container's content by the next n bytes of the stream; false
// when fewer were there (the container then holds what was read).
template <typename Container>
bool read_bytes(std::istream& in, std::uint64_t n, Container* out) {
  out->clear();
  while (n > 0) {
    const std::uint64_t piece = std::min(n, kReadPiece);
    const std::size_t old = out->size();
    // Grows by one piece before each read: with n of 3 MiB and 1.5 MiB left, the first piece fills
    // 1 MiB, the second resizes to 2 MiB, gets 0.5 MiB and is cut back to 1.5 MiB before returning
    // false.
    out->resize(old + piece);
    in.read(reinterpret_cast<char*>(out->data() + old), static_cast<std::streamsize>(piece));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got != piece) {
      out->resize(old + got);
      return false;
    }
    n -= piece;
  }
  return true;
}

template <typename Integer>
void read_integer(std::istream& in, Integer* value) {
  unsigned char bytes[sizeof(Integer)] = {};
  in.read(reinterpret_cast<char*>(bytes), sizeof(Integer));
  // A short read sets failbit, so an integer cut off by the end of the file ends here rather than
  // using the zeroed bytes.
  if (in.fail() || in.bad()) Error{kIntegerMessage};
  Integer result = 0;
  // Walks from the last byte down so bytes[0] ends lowest: for a uint16_t, bytes 0x34 0x12 give
  // 0x12, then 0x12 << 8 | 0x34 = 0x1234.
  for (std::size_t i = sizeof(Integer); i-- > 0;) result = static_cast<Integer>((result << 8) | bytes[i]);
  *value = result;
}

template <typename Length>
void read_string(std::istream& in, Length* length, std::string* data) {
  read_little_endian_integer(in, length);
  std::string bytes;
  // The local buffer is copied to the output only after the whole string was read.
  if (!read_bytes(in, *length, &bytes) || in.fail()) Error{kStringMessage};
  *data = bytes;
}

template <typename Integer>
void write_integer(std::ostream& out, Integer value) {
  char bytes[sizeof(Integer)];
  // Writes the lowest byte first, the mirror of read_integer.
  for (std::size_t i = 0; i < sizeof(Integer); ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  out.write(bytes, sizeof(Integer));
}

// Codes of the v1.0 chromosome byte.
std::string chromosome_of_code(unsigned code) {
  // Codes 1 to 22 are padded to two characters: 7 gives "07", 12 gives "12".
  if (code >= 1 && code <= 22) return std::string(code < 10 ? "0" : "") + std::to_string(code);
  switch (code) {
    case 23: return "0X";
    case 24: return "0Y";
    case 253: return "XY";
    case 254: return "MT";
    default: return "NA";
  }
}

// Stored length of a genotype block without a length field: 6 bytes per sample.
std::uint64_t fixed_block_length(const Context& context) { return 6 * std::uint64_t{context.sample_count}; }

// Layout 2, or any compression, stores a 32-bit length before the block; otherwise the block has
// the fixed length, 6000 bytes for 1000 samples.
bool has_length_field(const Context& context) { return layout(context) == 2 || compression(context) != 0; }

}  // namespace

// The 20 fixed bytes are five 4-byte fields: length, variant count, sample count, magic and flags,
// so this matches the length read_header_block accepts.
std::uint32_t Context::header_size() const { return static_cast<std::uint32_t>(20 + free_data_area.size()); }

void read_little_endian_integer(std::istream& in, std::uint8_t* value) { read_integer(in, value); }
void read_little_endian_integer(std::istream& in, std::uint16_t* value) { read_integer(in, value); }
void read_little_endian_integer(std::istream& in, std::uint32_t* value) { read_integer(in, value); }

void read_length_followed_by_data(std::istream& in, std::uint8_t* length, std::string* data) {
  read_string(in, length, data);
}
void read_length_followed_by_data(std::istream& in, std::uint16_t* length, std::string* data) {
  read_string(in, length, data);
}
void read_length_followed_by_data(std::istream& in, std::uint32_t* length, std::string* data) {
  read_string(in, length, data);
}

std::uint32_t read_offset(std::istream& in, std::uint32_t* offset) {
  read_little_endian_integer(in, offset);
  return *offset;
}

std::uint32_t read_header_block(std::istream& in, Context* context) {
  std::uint32_t length = 0, variants = 0, samples = 0, flags = 0;
  read_little_endian_integer(in, &length);
  read_little_endian_integer(in, &variants);
  read_little_endian_integer(in, &samples);
  std::string magic;
  // The magic is only checked once the flags have been read, so every fixed field is consumed
  // first.
  read_bytes(in, 4, &magic);
  // A length below 20 leaves no room for the fixed fields: reported below,
  // after the magic has had its say.
  std::string freeData;
  // The free data area is whatever the length holds beyond the 20 fixed bytes; a length of exactly
  // 20 leaves it empty.
  if (length > 20) read_bytes(in, length - 20, &freeData);
  read_little_endian_integer(in, &flags);
  if (magic != "bgen" && magic != std::string(4, '\0')) Error("This is not a BGEN file");
  if (length < 20) Error("Header block of BGEN file is shorter than 20 bytes!");
  context->sample_count = samples;
  context->variant_count = variants;
  context->magic_number = magic;
  context->free_data_area = freeData;
  context->header_flags = flags;
  return length;
}

bool read_snp_identifying_data(std::istream& in, const Context& context, std::string* snpid, std::string* rsid,
                               std::string* chromosome, std::uint32_t* position, std::string* allele1,
                               std::string* allele2) {
  const unsigned lay = layout(context);
  // Layout 0 is the v1.0 record; layouts 1 and 2 are read below.
  if (lay == 0) return v10::read_snp_identifying_data(in, context, snpid, rsid, chromosome, position, allele1, allele2);
  if (lay != 1 && lay != 2) return true;
  std::uint16_t length16 = 0;
  std::uint32_t length32 = 0;
  if (lay == 1) {
    // Layout 1 repeats the sample count in every record, and it must agree with the header's.
    std::uint32_t samples = 0;
    read_little_endian_integer(in, &samples);
    if (samples != context.sample_count) Error("Encountered problem with number of samples in BGEN file!");
  }
  // The three identifiers have 16-bit lengths; the alleles below have 32-bit ones.
  read_length_followed_by_data(in, &length16, snpid);
  read_length_followed_by_data(in, &length16, rsid);
  read_length_followed_by_data(in, &length16, chromosome);
  read_little_endian_integer(in, position);
  if (lay == 1) {
    read_length_followed_by_data(in, &length32, allele1);
    read_length_followed_by_data(in, &length32, allele2);
  } else {
    std::uint16_t alleles = 0;
    read_little_endian_integer(in, &alleles);
    // A count other than 2 only prints a warning, and reading goes on.
    impl::check_for_two_alleles(alleles);
    std::string dropped;
    for (std::uint16_t k = 0; k < alleles; ++k) {
      // Every allele is read so that the stream stays on the record: the first two are kept and
      // any further ones go to dropped, so 3 alleles fill allele1, allele2 and dropped once.
      read_length_followed_by_data(in, &length32, k == 0 ? allele1 : k == 1 ? allele2 : &dropped);
    }
  }
  if (in.fail()) throw BGenError();
  return true;
}

namespace v10 {

bool read_snp_identifying_data(std::istream& in, const Context& context, std::string* snpid, std::string* rsid,
                               std::string* chromosome, std::uint32_t* position, std::string* allele1,
                               std::string* allele2) {
  if (in.fail() || in.bad()) return true;
  std::uint32_t samples = 0;
  read_little_endian_integer(in, &samples);
  if (samples != context.sample_count) throw BGenError();
  std::uint8_t maxLength = 0, length = 0, code = 0;
  read_little_endian_integer(in, &maxLength);
  for (std::string* id : {snpid, rsid}) {
    read_length_followed_by_data(in, &length, id);
    // Identifiers are padded to the maximum length.
    in.ignore(maxLength > length ? maxLength - length : 0);
    if (in.fail()) return true;
  }
  // The chromosome is one code byte, turned to text by chromosome_of_code.
  read_little_endian_integer(in, &code);
  read_little_endian_integer(in, position);
  *chromosome = chromosome_of_code(code);
  read_length_followed_by_data(in, &length, allele1);
  read_length_followed_by_data(in, &length, allele2);
  return true;
}

}  // namespace v10

void read_genotype_data_block(std::istream& in, const Context& context, std::vector<byte_t>* buffer) {
  // The fixed length stands unless the context says a 32-bit length field precedes the block.
  std::uint64_t length = fixed_block_length(context);
  if (has_length_field(context)) {
    std::uint32_t stored = 0;
    read_little_endian_integer(in, &stored);
    length = stored;
  }
  // Through read_bytes a stored length beyond the file's end fails on the short read instead of
  // allocating all of it.
  if (!read_bytes(in, length, buffer)) Error{kBlockMessage};
}

void ignore_genotype_data_block(std::istream& in, const Context& context) {
  std::uint64_t length = fixed_block_length(context);
  if (has_length_field(context)) {
    std::uint32_t stored = 0;
    read_little_endian_integer(in, &stored);
    length = stored;
  }
  // Skips by seeking, so no buffer is made for the block.
  in.seekg(static_cast<std::streamoff>(length), std::ios_base::cur);
}

namespace impl {

// n * C(n - 1, k - 1) / k on 32-bit numbers, unrolled from the bottom so that
// a large k cannot exhaust the stack.
std::uint32_t n_choose_k(std::uint32_t n, std::uint32_t k) {
  std::uint32_t result = 1;
  // Multiplying before dividing keeps each step exact: after step i the result is C(n-k+i, i);
  // n=5, k=2 gives 4*1/1 = 4, then 5*4/2 = 10.
  for (std::uint32_t i = 1; i <= k; ++i) result = (n - k + i) * result / i;
  return result;
}

void check_for_two_alleles(std::uint16_t numberOfAlleles) {
  if (numberOfAlleles != 2) std::cerr << kBiallelicText;
}

}  // namespace impl

void write_offset(std::ostream& out, std::uint32_t offset) { write_integer(out, offset); }

void write_header_block(std::ostream& out, const Context& context) {
  // The length is derived from the free data area, so it agrees with what read_header_block reads
  // back.
  write_integer(out, context.header_size());
  write_integer(out, context.variant_count);
  write_integer(out, context.sample_count);
  std::string magic = context.magic_number;
  // The magic is padded with zero bytes or cut to exactly 4 bytes.
  magic.resize(4, '\0');
  out.write(magic.data(), 4);
  out.write(context.free_data_area.data(), static_cast<std::streamsize>(context.free_data_area.size()));
  write_integer(out, context.header_flags);
}

std::uint32_t write_sample_identifier_block(std::ostream& out, const Context& context,
                                            const std::vector<std::string>& ids) {
  // 8 counts the length and sample count fields; each id adds its 2-byte length and its text, so
  // ids "a" and "bc" give 8 + 3 + 4 = 15.
  std::uint32_t length = 8;
  for (const std::string& id : ids) length += static_cast<std::uint32_t>(2 + id.size());
  write_integer(out, length);
  write_integer(out, context.sample_count);
  for (const std::string& id : ids) {
    write_integer(out, static_cast<std::uint16_t>(id.size()));
    out.write(id.data(), static_cast<std::streamsize>(id.size()));
  }
  return length;
}

}  // namespace bgen
}  // namespace genfile

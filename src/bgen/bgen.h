#ifndef KESTREL_BGEN_BGEN_H
#define KESTREL_BGEN_BGEN_H

// Readers (and a few writers) of the BGEN genotype file format: the offset,
// the header block, per-variant identifying data and genotype data blocks in
// layouts 0 (v1.0), 1 (v1.1) and 2 (v1.2), stored uncompressed, with zlib or
// with Zstandard. All integers are little-endian.
//
// Malformed input ends the process through Error with a fixed message; a few
// conditions inside a probability block throw BGenError instead, which the
// caller turns into a fatal message. Every buffer grows only as far as the
// bytes actually present in the file (or produced by the decompressor), so a
// huge length field cannot cause a huge allocation.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "bgen/missingvalue.h"

namespace genfile {

using byte_t = unsigned char;

// Compress [begin, end) into dest from dest[offset] on; dest ends right after
// the compressed bytes.
void zlib_compress(const char* begin, const char* end, std::vector<char>* dest, std::size_t offset);
void zlib_compress(const byte_t* begin, const byte_t* end, std::vector<byte_t>* dest, std::size_t offset,
                   int level);
void zstd_compress(const byte_t* begin, const byte_t* end, std::vector<byte_t>* dest, std::size_t offset,
                   int level);

namespace bgen {

// The header block of one BGEN file: a plain value filled by read_header_block.
struct Context {
  std::uint32_t sample_count = 0;
  std::uint32_t variant_count = 0;
  std::string magic_number = "bgen";
  std::string free_data_area;
  std::uint32_t header_flags = 0;

  // 20 plus the length of the free-data area.
  std::uint32_t header_size() const;
};

// Fields of the flags word: compression 0 none, 1 zlib, 2 Zstandard;
// layout 0, 1 or 2.
inline unsigned compression(const Context& context) { return context.header_flags & 3u; }
inline unsigned layout(const Context& context) { return (context.header_flags & 0x3Cu) >> 2; }
inline bool layout_2_or_higher(const Context& context) { return (context.header_flags & 0x38u) != 0; }

// Thrown by a few checks inside probability blocks and identifying data.
struct BGenError : public virtual std::exception {
  ~BGenError() noexcept override = default;
  const char* what() const noexcept override { return "BGenError"; }
};

// Receives what a probability decoder decodes: one vector of values per
// sample of the file, in file order. The table belongs to the caller.
class ProbSetter {
 public:
  explicit ProbSetter(std::vector<std::vector<double>>* table) : table_(table) {}
  // Start of a block: n empty vectors, each with room for maxValues values.
  void initialise(std::size_t nSamples, std::size_t maxValues);
  // Start of sample i: its vector holds nValues zeros; the next value goes first.
  void set_sample(std::size_t i, std::size_t nValues);
  void set_value(double value);
  void set_value(MissingValue);  // stored as -1.0

 private:
  std::vector<std::vector<double>>* table_;
  std::uint64_t sample_ = 0;
  std::uint64_t entry_ = 0;
};

std::uint32_t read_offset(std::istream& in, std::uint32_t* offset);
// Reads the header block; returns its length L. Wrong magic or L < 20 is fatal.
std::uint32_t read_header_block(std::istream& in, Context* context);
void read_little_endian_integer(std::istream& in, std::uint8_t* value);
void read_little_endian_integer(std::istream& in, std::uint16_t* value);
void read_little_endian_integer(std::istream& in, std::uint32_t* value);
void read_length_followed_by_data(std::istream& in, std::uint8_t* length, std::string* data);
void read_length_followed_by_data(std::istream& in, std::uint16_t* length, std::string* data);
void read_length_followed_by_data(std::istream& in, std::uint32_t* length, std::string* data);

// One variant's identifying data (layouts 1 and 2; layout 0 is handed to v10).
bool read_snp_identifying_data(std::istream& in, const Context& context, std::string* snpid, std::string* rsid,
                               std::string* chromosome, std::uint32_t* position, std::string* allele1,
                               std::string* allele2);
namespace v10 {
bool read_snp_identifying_data(std::istream& in, const Context& context, std::string* snpid, std::string* rsid,
                               std::string* chromosome, std::uint32_t* position, std::string* allele1,
                               std::string* allele2);
}  // namespace v10

// One variant's genotype block as stored; a block shorter than announced is fatal.
void read_genotype_data_block(std::istream& in, const Context& context, std::vector<byte_t>* buffer);
void ignore_genotype_data_block(std::istream& in, const Context& context);
// The block's probability data; a failed or inexact decompression is fatal.
void uncompress_probability_data(const Context& context, const std::vector<byte_t>& compressed,
                                 std::vector<byte_t>* buffer);

namespace impl {
std::uint32_t n_choose_k(std::uint32_t n, std::uint32_t k);
void check_for_two_alleles(std::uint16_t numberOfAlleles);
}  // namespace impl

namespace v11 {
void parse_probability_data(const byte_t* begin, const byte_t* end, const Context& context, ProbSetter* setter);
namespace impl {
double get_probability_conversion_factor(std::uint32_t flags);
}  // namespace impl
}  // namespace v11

namespace v12 {
void parse_probability_data(const byte_t* begin, const byte_t* end, const Context& context, ProbSetter* setter);
namespace impl {
const byte_t* read_bits_from_buffer(const byte_t* buffer, const byte_t* end, std::uint64_t* data, int* size,
                                    std::uint8_t bits);
double parse_bit_representation(std::uint64_t* data, int* size, std::uint8_t bits);
void compute_approximate_probabilities(double* p, std::size_t* index, std::size_t n, int bits);
byte_t* write_scaled_probs(std::uint64_t* data, int* size, const double* p, std::size_t n, int bits, byte_t* buffer,
                           byte_t* end);
}  // namespace impl
}  // namespace v12

void write_offset(std::ostream& out, std::uint32_t offset);
void write_header_block(std::ostream& out, const Context& context);
std::uint32_t write_sample_identifier_block(std::ostream& out, const Context& context,
                                            const std::vector<std::string>& ids);

}  // namespace bgen
}  // namespace genfile

#endif

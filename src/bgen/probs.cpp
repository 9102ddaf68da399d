// Decoding (and encoding) of BGEN probability data.

#include <algorithm>
#include <cmath>
#include <numeric>

#include "bgen/bgen.h"
#include "fatal.h"

namespace genfile {
namespace bgen {

namespace {

const char* const kParseMessage = "Could not parse probability data in BGEN file!";

// Probabilities are kept at single precision, as the format's own tools do;
// the nearest float is stored widened back to double.
double to_single(double value) { return static_cast<double>(static_cast<float>(value)); }

std::uint32_t get_uint32(const byte_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t get_uint16(const byte_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Number of probability values of one sample of a layout-2 block, or
// limit + 1 once it exceeds limit. The caller derives limit from the bits
// left in the block, so absurd ploidy or allele counts cannot overflow or
// ask for more room than the block could fill.
std::uint64_t value_count(unsigned ploidy, unsigned alleles, bool phased, std::uint64_t limit) {
  if (phased) return std::min<std::uint64_t>(std::uint64_t{ploidy} * alleles, limit + 1);
  // C(ploidy + K - 1, K - 1) = C(ploidy + K - 1, ploidy): at most 63 steps,
  // each exact (it yields C(n - m + i, i)) and, with the running value kept
  // at or below limit, free of overflow.
  const std::uint64_t n = std::uint64_t{ploidy} + alleles - 1;
  const std::uint64_t m = std::min<std::uint64_t>(ploidy, alleles - 1);
  std::uint64_t count = 1;
  for (std::uint64_t i = 1; i <= m; ++i) {
    count = count * (n - m + i) / i;
    if (count > limit) return limit + 1;
  }
  return count;
}

std::uint64_t stored_count(std::uint64_t values, unsigned ploidy, bool phased) {
  const std::uint64_t implied = phased ? ploidy : 1;
  return values > implied ? values - implied : 0;
}

}  // namespace

void ProbSetter::initialise(std::size_t nSamples, std::size_t maxValues) {
  table_->clear();
  table_->resize(nSamples);
  for (std::vector<double>& values : *table_) values.reserve(maxValues);
}

void ProbSetter::set_sample(std::size_t i, std::size_t nValues) {
  sample_ = i;
  table_->at(i).resize(nValues);
  entry_ = 0;
}

void ProbSetter::set_value(double value) { table_->at(sample_).at(entry_++) = value; }

void ProbSetter::set_value(MissingValue) { set_value(-1.0); }

namespace v11 {

namespace impl {
double get_probability_conversion_factor(std::uint32_t flags) {
  const unsigned lay = (flags & 0x3Cu) >> 2;
  if (lay == 0) return 10000.0;
  if (lay == 1) return 32768.0;
  return -1.0;
}
}  // namespace impl

void parse_probability_data(const byte_t* begin, const byte_t* end, const Context& context, ProbSetter* setter) {
  const std::uint64_t samples = context.sample_count;
  if (static_cast<std::uint64_t>(end - begin) != 6 * samples) Error{kParseMessage};
  setter->initialise(samples, 3);
  const double factor = impl::get_probability_conversion_factor(context.header_flags);
  for (std::uint64_t i = 0; i < samples; ++i) {
    setter->set_sample(i, 3);
    for (int g = 0; g < 3; ++g, begin += 2) setter->set_value(to_single(get_uint16(begin) / factor));
  }
}

}  // namespace v11

namespace v12 {

namespace impl {

const byte_t* read_bits_from_buffer(const byte_t* buffer, const byte_t* end, std::uint64_t* data, int* size,
                                    std::uint8_t bits) {
  while (*size < bits) {
    if (buffer == end) throw BGenError();
    *data |= std::uint64_t{*buffer++} << *size;
    *size += 8;
  }
  return buffer;
}

double parse_bit_representation(std::uint64_t* data, int* size, std::uint8_t bits) {
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  const double value = static_cast<double>(*data & mask) / static_cast<double>(mask);
  *data >>= bits;
  *size -= bits;
  return value;
}

void compute_approximate_probabilities(double* p, std::size_t* index, std::size_t n, int bits) {
  const double scale = static_cast<double>((std::uint64_t{1} << bits) - 1);
  double fractions = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    p[i] *= scale;
    index[i] = i;
    fractions += p[i] - std::floor(p[i]);
  }
  const auto total = static_cast<std::size_t>(std::floor(fractions + 0.5));
  std::sort(index, index + n,
            [p](std::size_t a, std::size_t b) { return p[a] - std::floor(p[a]) > p[b] - std::floor(p[b]); });
  for (std::size_t i = 0; i < n; ++i) p[index[i]] = i < total ? std::ceil(p[index[i]]) : std::floor(p[index[i]]);
}

byte_t* write_scaled_probs(std::uint64_t* data, int* size, const double* p, std::size_t n, int bits,
                           byte_t* buffer, byte_t* /*end*/) {
  for (std::size_t i = 0; i + 1 < n; ++i) {
    *data |= static_cast<std::uint64_t>(p[i]) << *size;
    *size += bits;
    while (*size >= 32) {
      for (int b = 0; b < 4; ++b) *buffer++ = static_cast<byte_t>((*data >> (8 * b)) & 0xFF);
      *data >>= 32;
      *size -= 32;
    }
  }
  return buffer;
}

}  // namespace impl

namespace {

// Decodes one sample's stored values (stored > 0) into the setter.
const byte_t* parse_sample(const byte_t* buffer, const byte_t* end, unsigned ploidy, unsigned alleles, bool phased,
                           std::uint64_t stored, std::uint8_t bits, std::uint64_t* data, int* size,
                           ProbSetter* setter) {
  // Phased: one group of K - 1 values per haplotype; unphased: one group.
  const std::uint64_t groups = phased ? ploidy : 1;
  const std::uint64_t perGroup = phased ? alleles - 1 : stored;
  for (std::uint64_t g = 0; g < groups; ++g) {
    double sum = 0.0;
    for (std::uint64_t j = 0; j < perGroup; ++j) {
      buffer = impl::read_bits_from_buffer(buffer, end, data, size, bits);
      const double value = impl::parse_bit_representation(data, size, bits);
      setter->set_value(to_single(value));
      sum += value;
    }
    setter->set_value(to_single(1.0 - sum));
  }
  return buffer;
}

}  // namespace

void parse_probability_data(const byte_t* begin, const byte_t* end, const Context& context, ProbSetter* setter) {
  const auto length = static_cast<std::uint64_t>(end - begin);
  if (length < 8) throw BGenError();
  const std::uint32_t samples = get_uint32(begin);
  const unsigned alleles = get_uint16(begin + 4);
  const unsigned maxPloidy = begin[7] & 0x3Fu;
  if (samples != context.sample_count) Error{kParseMessage};
  if (length < 10 + std::uint64_t{samples}) Error{kParseMessage};
  const byte_t* ploidies = begin + 8;
  const bool phased = (begin[8 + samples] & 1u) != 0;
  const std::uint8_t bits = begin[9 + samples];
  // Beyond the format's own rules: zero alleles or a width outside 1..32 bits
  // cannot be decoded (they would divide by zero or shift past 64 bits).
  if (alleles == 0 || bits == 0 || bits > 32) Error{kParseMessage};
  const byte_t* buffer = begin + 10 + samples;
  // Every stored value takes `bits` bits of what is left, so no sample can
  // have more values than this.
  const std::uint64_t limit = (static_cast<std::uint64_t>(end - buffer) * 8) / bits + 64;
  std::uint64_t room = value_count(maxPloidy, alleles, phased, limit);
  // Room for the largest sample is reserved up front only while the whole
  // table stays within what the block can describe.
  if (room > limit || (samples > 0 && room > (limit + 64 * std::uint64_t{samples}) / samples)) room = 0;
  setter->initialise(samples, room);
  std::uint64_t data = 0;
  int size = 0;
  for (std::uint32_t i = 0; i < samples; ++i) {
    const unsigned ploidy = ploidies[i] & 0x3Fu;
    const bool missing = (ploidies[i] & 0x80u) != 0;
    const std::uint64_t bitsLeft = static_cast<std::uint64_t>(end - buffer) * 8 + static_cast<std::uint64_t>(size);
    const std::uint64_t values = value_count(ploidy, alleles, phased, bitsLeft / bits + 64);
    const std::uint64_t stored = stored_count(values, ploidy, phased);
    // The stored values would run past the end of the block.
    if (stored * bits > bitsLeft) throw BGenError();
    setter->set_sample(i, values);
    if (missing) {
      for (std::uint64_t j = 0; j < stored; ++j) {
        buffer = impl::read_bits_from_buffer(buffer, end, &data, &size, bits);
        impl::parse_bit_representation(&data, &size, bits);
      }
      for (std::uint64_t j = 0; j < values; ++j) setter->set_value(MissingValue());
    } else if (stored > 0) {
      buffer = parse_sample(buffer, end, ploidy, alleles, phased, stored, bits, &data, &size, setter);
    }
  }
}

}  // namespace v12
}  // namespace bgen
}  // namespace genfile

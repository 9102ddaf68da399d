// Compression of genotype blocks: zlib and Zstandard, both ways.

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "bgen/bgen.h"
#include "fatal.h"

namespace genfile {

namespace {

// One fixed message serves every way decompression can fail: a bad stream, too much output, too
// little output or truncated input.
const char* const kDecompressMessage = "Could not decompress genotype data block in BGEN file!";

// Output room is grown on demand, starting small, up to one byte past the
// announced size (so that too much output shows): memory follows what the
// data really decompress to, never a size field alone.
constexpr std::size_t kFirstRoom = std::size_t{1} << 16;

// Returns false once out already holds cap bytes. Otherwise it doubles the size, using at least
// kFirstRoom and never more than cap. For example, with expected 100000 the cap is 100001, so the
// size goes 0, then 65536, then 100001, and the next call fails.
bool grow(std::vector<byte_t>* out, std::uint64_t cap) {
  if (out->size() >= cap) return false;
  out->resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, std::max(kFirstRoom, 2 * out->size()))));
  return true;
}

// Inflates one zlib stream of exactly `expected` bytes into out.
bool inflate_exactly(const byte_t* in, std::size_t n, std::uint64_t expected, std::vector<byte_t>* out) {
  // Value-initialising the stream leaves the allocator fields null, so zlib uses its default
  // allocators.
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  // The guard runs inflateEnd on every return path, including the early failures.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(std::min<std::size_t>(n, UINT_MAX));
  out->clear();
  std::uint64_t produced = 0;
  for (;;) {
    // If the buffer is full and cannot grow past expected + 1 bytes, the stream decodes to more
    // than announced, and that counts as failure.
    if (produced == out->size() && !grow(out, expected + 1)) return false;
    zs.next_out = out->data() + produced;
    zs.avail_out = static_cast<uInt>(std::min<std::uint64_t>(out->size() - produced, UINT_MAX));
    const int status = inflate(&zs, Z_NO_FLUSH);
    produced = static_cast<std::uint64_t>(zs.next_out - out->data());
    if (status == Z_STREAM_END) break;
    // Z_BUF_ERROR only means no progress was possible with the current buffers. The loop either
    // grows the output or the next check catches exhausted input.
    if (status != Z_OK && status != Z_BUF_ERROR) return false;
    if (zs.avail_in == 0 && zs.avail_out != 0) return false;  // input ended before the stream did
  }
  out->resize(static_cast<std::size_t>(produced));
  // An exact match is required, so output shorter than announced fails too.
  return produced == expected;
}

// Decompresses Zstandard frames of exactly `expected` bytes into out.
bool zstd_exactly(const byte_t* in, std::size_t n, std::uint64_t expected, std::vector<byte_t>* out) {
  std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!context) return false;
  ZSTD_inBuffer input{in, n, 0};
  out->clear();
  std::size_t produced = 0;
  // Status starts non-zero so the loop runs at least once, even on empty input. A zero status
  // means a frame was completed and flushed; the loop also continues while input remains, which
  // covers several frames.
  std::size_t status = 1;
  while (input.pos < input.size || status != 0) {
    if (produced == out->size() && !grow(out, expected + 1)) return false;
    ZSTD_outBuffer output{out->data(), out->size(), produced};
    const std::size_t before = input.pos;
    status = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(status)) return false;
    // If neither side moved while output room was still free, the decoder is waiting for input
    // that is not there.
    const bool progress = output.pos != produced || input.pos != before;
    produced = output.pos;
    if (!progress && output.pos < output.size) return false;  // truncated frame
  }
  out->resize(produced);
  return produced == expected;
}

}  // namespace

// The destination is sized to compressBound so that compress2 cannot run out of room. Level 9 is
// fixed here. Elements already present before offset are kept by resize.
void zlib_compress(const char* begin, const char* end, std::vector<char>* dest, std::size_t offset) {
  const auto n = static_cast<uLong>(end - begin);
  uLongf length = compressBound(n);
  dest->resize(offset + length);
  if (compress2(reinterpret_cast<Bytef*>(dest->data() + offset), &length, reinterpret_cast<const Bytef*>(begin), n,
                9) != Z_OK) {
    Error("Could not compress data with zlib!");
  }
  // compress2 wrote the real compressed length back into length, so the vector is cut down to it.
  dest->resize(offset + length);
}

void zlib_compress(const byte_t* begin, const byte_t* end, std::vector<byte_t>* dest,
                   std::size_t offset, int level) {
  const auto n = static_cast<uLong>(end - begin);
  uLongf length = compressBound(n);
  dest->resize(offset + length);
  if (compress2(dest->data() + offset, &length, begin, n, level) != Z_OK) Error("Could not compress data with zlib!");
  dest->resize(offset + length);
}

// ZSTD_compressBound is the worst-case size, which lets a single one-shot call fit.
void zstd_compress(const byte_t* begin, const byte_t* end, std::vector<byte_t>* dest,
                   std::size_t offset, int level) {
  const auto n = static_cast<std::size_t>(end - begin);
  dest->resize(offset + ZSTD_compressBound(n));
  const std::size_t length = ZSTD_compress(dest->data() + offset, dest->size() - offset, begin, n, level);
  if (ZSTD_isError(length)) Error("Could not compress data with zstd!");
  dest->resize(offset + length);
}

namespace bgen {

void uncompress_probability_data(const Context& context, const std::vector<byte_t>& compressed,
                                 std::vector<byte_t>* buffer) {
  const unsigned type = compression(context);
  // Uncompressed blocks are copied unchanged, without any length check here.
  if (type == 0) {
    *buffer = compressed;
    return;
  }
  // The two compression bits allow the value 3, which names no codec.
  if (type == 3) Error("Unknown compression type in BGEN file!");
  // Layout 1 stores no length: three 16-bit values per sample make 6 bytes each, so 1000 samples
  // give 6000 bytes.
  std::uint64_t expected = 6 * std::uint64_t{context.sample_count};
  const byte_t* data = compressed.data();
  std::size_t size = compressed.size();
  // Every other layout prefixes the compressed bytes with their 4-byte little-endian decompressed
  // length. That prefix is read and skipped before decoding.
  if (layout(context) != 1) {
    if (size < 4) Error{kDecompressMessage};
    expected = std::uint64_t{data[0]} | std::uint64_t{data[1]} << 8 | std::uint64_t{data[2]} << 16 |
               std::uint64_t{data[3]} << 24;
    data += 4;
    size -= 4;
  }
  // Type 1 is zlib; only type 2 reaches Zstandard.
  const bool done = type == 1 ? inflate_exactly(data, size, expected, buffer) : zstd_exactly(data, size, expected, buffer);
  if (!done) Error{kDecompressMessage};
}

}  // namespace bgen
}  // namespace genfile

/*
 * Tests the BGEN reading and writing routines: header and offset fields, length-prefixed strings,
 * variant identifying data in layouts 0, 1 and 2, stored genotype blocks, layout 1 and layout 2
 * probability decoding, bit packing and decompression. Inputs are built byte by byte with the
 * support writer's Bytes and BitPacker and are fed through an istringstream or as a begin/end byte
 * span, together with a Context from contextOf. Malformed input is expected either to end the
 * process with kFatalExitStatus and a message matched by fatalRegex, or to throw BGenError. Blocks
 * from the real files under the test data directory check decompression against their stored
 * sizes.
 */
#include "bgen/bgen.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fatal.h"
#include "support/bgen_writer.h"
#include "support/fatal_regex.h"

namespace {

using genfile::byte_t;
using genfile::bgen::Context;
using testsupport::BitPacker;
using testsupport::Bytes;
using testsupport::fatalRegex;

// The trailing slash lets file names be appended directly, as firstStoredBlock does.
const std::string kDir = std::string(KESTREL_TEST_DATA_DIR) + "/bgen/";

// The parse routines take begin and end pointers into a byte buffer, so the text is copied into a
// vector whose data() supplies them.
std::vector<byte_t> toBytes(const std::string& s) { return std::vector<byte_t>(s.begin(), s.end()); }

// Only the sample count and the flags are set; these tests read the layout and the compression
// from the flags, and every other field keeps its default.
Context contextOf(std::uint32_t samples, std::uint32_t flags) {
  Context context;
  context.sample_count = samples;
  context.header_flags = flags;
  return context;
}

// The setter collects one inner vector per sample, so the tests index the result as
// table[sample][value]; bytes lives until parsing ends.
std::vector<std::vector<double>> parseV12(const std::string& data, const Context& context) {
  std::vector<std::vector<double>> table;
  genfile::bgen::ProbSetter setter(&table);
  const auto bytes = toBytes(data);
  genfile::bgen::v12::parse_probability_data(bytes.data(), bytes.data() + bytes.size(), context, &setter);
  return table;
}

// Layout-2 block header: N, K, ploidy range, per-sample bytes, phased flag, B.
std::string blockHead(std::uint32_t n, unsigned alleles, unsigned minPloidy, unsigned maxPloidy,
                      const std::vector<unsigned>& sampleBytes, unsigned phased, unsigned bits) {
  // Fields in order: 32-bit sample count, 16-bit allele count, 8-bit minimum and maximum ploidy,
  // one byte per sample, then the phased flag and the bit width.
  Bytes b;
  b.u32(n).u16(alleles).u8(minPloidy).u8(maxPloidy);
  // In the tests below 0x02 is a present sample of ploidy 2 and 0x82 is the missing sample of
  // ploidy 2.
  for (unsigned s : sampleBytes) b.u8(s);
  return b.u8(phased).u8(bits).data;
}

TEST(BgenHeaderTest, ZeroMagicAndEmptyFreeData) {
  // A magic of four zero bytes is accepted alongside "bgen"; the arguments give 7 variants, 3
  // samples and flags 0x9.
  std::istringstream in(testsupport::bgenHeader(7, 3, 0x9, std::string(4, '\0')));
  std::uint32_t offset = 0;
  EXPECT_EQ(genfile::bgen::read_offset(in, &offset), 20u);
  Context context;
  EXPECT_EQ(genfile::bgen::read_header_block(in, &context), 20u);
  EXPECT_EQ(context.variant_count, 7u);
  EXPECT_EQ(context.sample_count, 3u);
  EXPECT_EQ(context.magic_number, std::string(4, '\0'));
  // 20 is five 4-byte fields (header length, variant count, sample count, magic, flags) with no
  // free data; the next test's five-byte free data gives 25.
  EXPECT_EQ(context.header_size(), 20u);
  // Flags 0x9 decode to compression type 1 and layout 2.
  EXPECT_EQ(genfile::bgen::compression(context), 1u);
  EXPECT_EQ(genfile::bgen::layout(context), 2u);
}

TEST(BgenHeaderTest, FreeDataAndWriterRoundTrip) {
  Context context;
  context.sample_count = 50;
  context.variant_count = 2;
  context.free_data_area = "hello";
  context.header_flags = 0x80000009;
  std::ostringstream out;
  genfile::bgen::write_offset(out, 25);
  genfile::bgen::write_header_block(out, context);
  Bytes expected;
  // The expected bytes carry the magic "bgen" although the test leaves magic_number at its
  // default, and the free data sits between the magic and the flags.
  expected.u32(25).u32(25).u32(2).u32(50).raw("bgen").raw("hello").u32(0x80000009);
  EXPECT_EQ(out.str(), expected.data);
  std::istringstream in(out.str());
  std::uint32_t offset = 0;
  genfile::bgen::read_offset(in, &offset);
  Context back;
  EXPECT_EQ(genfile::bgen::read_header_block(in, &back), 25u);
  EXPECT_EQ(back.free_data_area, "hello");
  EXPECT_EQ(back.header_size(), 25u);
}

TEST(BgenHeaderDeathTest, BadHeaders) {
  const auto header = [](const std::string& bytes) {
    std::istringstream in(bytes);
    Context context;
    genfile::bgen::read_header_block(in, &context);
  };
  const std::string integer = fatalRegex("Could not read integer value from BGEN file!");
  // Without its leading length field the input is 16 bytes, four short of a header; the integer
  // read failure is what is reported, not the length check.
  EXPECT_EXIT(header(Bytes().u32(20).u32(1).u32(1).raw("bgen").u32(0).data.substr(4)),
              testing::ExitedWithCode(kFatalExitStatus), integer);
  EXPECT_EXIT(header("bge"), testing::ExitedWithCode(kFatalExitStatus), integer);
  // Only the exact lowercase magic (or four zero bytes, as above) is accepted.
  EXPECT_EXIT(header(Bytes().u32(20).u32(1).u32(1).raw("BGEN").u32(0).data),
              testing::ExitedWithCode(kFatalExitStatus), fatalRegex("This is not a BGEN file"));
  // A header length of 19 is refused, as the smallest header is 20 bytes.
  EXPECT_EXIT(header(Bytes().u32(19).u32(1).u32(1).raw("bgen").u32(0).data),
              testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Header block of BGEN file is shorter than 20 bytes!"));
  // A free-data length of almost 4 GB in a tiny file: a short read, not a
  // 4 GB buffer.
  EXPECT_EXIT(header(Bytes().u32(0xFFFFFFF0u).u32(1).u32(1).raw("bgen").u32(0).data),
              testing::ExitedWithCode(kFatalExitStatus), integer);
}

TEST(BgenReadDeathTest, ShortStringsAndHugeLengths) {
  const auto read32 = [](const std::string& bytes) {
    std::istringstream in(bytes);
    std::uint32_t length = 0;
    std::string text;
    genfile::bgen::read_length_followed_by_data(in, &length, &text);
  };
  const std::string message = fatalRegex("Could not read string from BGEN file!");
  // The length says 5 but only three bytes follow.
  EXPECT_EXIT(read32(Bytes().u32(5).raw("abc").data), testing::ExitedWithCode(kFatalExitStatus), message);
  EXPECT_EXIT(read32(Bytes().u32(0xFFFFFFFFu).raw("abc").data), testing::ExitedWithCode(kFatalExitStatus),
              message);
  // Two bytes cannot hold the 32-bit length itself, so the integer message is expected instead of
  // the string one.
  EXPECT_EXIT(read32("ab"), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Could not read integer value from BGEN file!"));
}

TEST(BgenReadTest, LengthPrefixedStrings) {
  // The width of the length field follows the type of the length pointer: 8, 16 and 32 bits here.
  std::istringstream in(Bytes().u8(2).raw("ab").u16(0).u32(3).raw("xyz").data);
  std::uint8_t l8 = 9;
  std::uint16_t l16 = 9;
  std::uint32_t l32 = 9;
  std::string a = "old", b = "old", c;
  genfile::bgen::read_length_followed_by_data(in, &l8, &a);
  genfile::bgen::read_length_followed_by_data(in, &l16, &b);
  genfile::bgen::read_length_followed_by_data(in, &l32, &c);
  EXPECT_EQ(l8, 2u);
  EXPECT_EQ(a, "ab");
  EXPECT_EQ(l16, 0u);
  // A zero length replaces the earlier "old" with an empty string rather than leaving it
  // untouched.
  EXPECT_EQ(b, "");
  EXPECT_EQ(l32, 3u);
  EXPECT_EQ(c, "xyz");
}

TEST(BgenIdentifyingDataTest, Layouts) {
  std::string snpid, rsid, chromosome, allele1, allele2;
  std::uint32_t position = 0;
  {  // Layout 1: sample count, then 32-bit allele lengths.
    std::istringstream in(
        Bytes().u32(4).str16("s1").str16("rs1").str16("2").u32(123).str32("AC").str32("T").data);
    // Flags 0x4 select layout 1, whose record begins with a sample count that must equal the
    // context's (WrongSampleCount checks the mismatch).
    EXPECT_TRUE(genfile::bgen::read_snp_identifying_data(in, contextOf(4, 0x4), &snpid, &rsid, &chromosome,
                                                         &position, &allele1, &allele2));
    EXPECT_EQ(snpid + "|" + rsid + "|" + chromosome + "|" + allele1 + "|" + allele2, "s1|rs1|2|AC|T");
    EXPECT_EQ(position, 123u);
  }
  {  // Layout 2 with three alleles: the text once, the first two kept.
    std::istringstream in(
        Bytes().str16("").str16("rs2").str16("X").u32(9).u16(3).str32("A").str32("C").str32("G").u32(77).data);
    testing::internal::CaptureStderr();
    genfile::bgen::read_snp_identifying_data(in, contextOf(4, 0x8), &snpid, &rsid, &chromosome, &position,
                                             &allele1, &allele2);
    // The warning goes to stderr and reading continues, keeping only the first two alleles.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "genfile::bgen::impl::check_for_two_alleles: only biallelic variants are currently supported.\n");
    EXPECT_EQ(rsid + "|" + chromosome + "|" + allele1 + "|" + allele2, "rs2|X|A|C");
    std::uint32_t next = 0;
    genfile::bgen::read_little_endian_integer(in, &next);
    EXPECT_EQ(next, 77u);  // all three alleles were consumed
  }
  // Layout 0: padded identifiers and a chromosome code.
  const std::vector<std::pair<unsigned, std::string>> codes = {{23, "0X"}, {0, "NA"}, {7, "07"}, {254, "MT"}};
  for (const auto& [code, text] : codes) {
    // The byte 4 after the sample count is the padded width: "ab" plus ".." and "rs3" plus "."
    // each fill 4 bytes, and the padding is dropped; the test table maps codes 23, 0, 7 and 254 to
    // "0X", "NA", "07" and "MT".
    std::istringstream in(
        Bytes().u32(4).u8(4).u8(2).raw("ab").raw("..").u8(3).raw("rs3").raw(".").u8(code).u32(55).u8(1).raw(
            "A").u8(1).raw("G").data);
    genfile::bgen::v10::read_snp_identifying_data(in, contextOf(4, 0), &snpid, &rsid, &chromosome, &position,
                                                  &allele1, &allele2);
    EXPECT_EQ(snpid + "|" + rsid + "|" + chromosome + "|" + allele1 + allele2, "ab|rs3|" + text + "|AG");
    EXPECT_EQ(position, 55u);
  }
}

TEST(BgenIdentifyingDataDeathTest, WrongSampleCount) {
  std::string s;
  std::uint32_t p = 0;
  // A layout 1 record claiming 5 samples against a context of 4 ends the process.
  std::istringstream in1(Bytes().u32(5).str16("").str16("rs").str16("1").u32(1).str32("A").str32("G").data);
  EXPECT_EXIT(genfile::bgen::read_snp_identifying_data(in1, contextOf(4, 0x4), &s, &s, &s, &p, &s, &s),
              testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Encountered problem with number of samples in BGEN file!"));
  std::istringstream in0(Bytes().u32(5).data);
  // The layout 0 reader reports the same mismatch by throwing BGenError instead.
  EXPECT_THROW(genfile::bgen::v10::read_snp_identifying_data(in0, contextOf(4, 0), &s, &s, &s, &p, &s, &s),
               genfile::bgen::BGenError);
}

TEST(BgenBlockTest, StoredBlockShapes) {
  std::vector<byte_t> block;
  {  // Layout 1 uncompressed: 6N bytes, no length field.
    // Two samples take 6 × 2 = 12 bytes, so "rest" is left unread.
    std::istringstream in(std::string(12, 'x') + "rest");
    genfile::bgen::read_genotype_data_block(in, contextOf(2, 0x4), &block);
    EXPECT_EQ(block.size(), 12u);
  }
  {  // Layout 1 zlib and layout 2 uncompressed: a 4-byte length first.
    for (std::uint32_t flags : {0x5u, 0x8u}) {
      // "abc" is read after its length 3; the ignore call then skips the length 2 and "de", so the
      // next character is 'Z'.
      std::istringstream in(Bytes().u32(3).raw("abc").u32(2).raw("deZ").data);
      genfile::bgen::read_genotype_data_block(in, contextOf(2, flags), &block);
      EXPECT_EQ(std::string(block.begin(), block.end()), "abc");
      genfile::bgen::ignore_genotype_data_block(in, contextOf(2, flags));
      EXPECT_EQ(in.get(), 'Z');
    }
  }
}

TEST(BgenBlockDeathTest, TruncatedAndHugeBlocks) {
  const auto block = [](const std::string& bytes, std::uint32_t samples, std::uint32_t flags) {
    std::istringstream in(bytes);
    std::vector<byte_t> out;
    genfile::bgen::read_genotype_data_block(in, contextOf(samples, flags), &out);
  };
  const std::string message = fatalRegex("Could not read genotype data block from BGEN file!");
  // The length field announces 10 bytes but 3 are present.
  EXPECT_EXIT(block(Bytes().u32(10).raw("abc").data, 2, 0x8), testing::ExitedWithCode(kFatalExitStatus), message);
  // A length of 0xFFFFFFFF with three bytes behind it is also reported as the short read it is.
  EXPECT_EXIT(block(Bytes().u32(0xFFFFFFFFu).raw("abc").data, 2, 0x8), testing::ExitedWithCode(kFatalExitStatus),
              message);
  // 6 x (2^32 - 1) bytes announced by the sample count alone.
  EXPECT_EXIT(block("abcdef", 0xFFFFFFFFu, 0x4), testing::ExitedWithCode(kFatalExitStatus), message);
}

TEST(BgenV11Test, ConversionAndSinglePrecision) {
  // Layout 1: 32768 is 1.0 and 10923 is 10923/32768 (exact in single
  // precision); layout 0: 10000 is 1.0 and 3333 is held as the float nearest
  // 0.3333, not as the double quotient.
  const std::string data = Bytes().u16(32768).u16(0).u16(0).u16(10923).u16(0).u16(0).data;
  const auto bytes = toBytes(data);
  std::vector<std::vector<double>> table;
  genfile::bgen::ProbSetter setter(&table);
  genfile::bgen::v11::parse_probability_data(bytes.data(), bytes.data() + bytes.size(), contextOf(2, 0x4), &setter);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0], (std::vector<double>{1.0, 0.0, 0.0}));
  EXPECT_EQ(table[1][0], 10923.0 / 32768.0);
  const auto v10 = toBytes(Bytes().u16(10000).u16(3333).u16(0).data);
  // The same setter is reused and the table then has one row, so each parse replaces the collected
  // rows rather than appending to them; flags 0x0 select layout 0.
  genfile::bgen::v11::parse_probability_data(v10.data(), v10.data() + v10.size(), contextOf(1, 0x0), &setter);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0][0], 1.0);
  EXPECT_EQ(table[0][1], static_cast<double>(static_cast<float>(0.3333)));
  EXPECT_NE(table[0][1], 0.3333);
  // Layout 2 (flags 0x8) has no conversion factor, which is given as -1.
  EXPECT_EQ(genfile::bgen::v11::impl::get_probability_conversion_factor(0x8), -1.0);
}

TEST(BgenV11DeathTest, WrongLength) {
  // Two layout 1 samples need 12 bytes; 11 are given.
  const auto bytes = toBytes(std::string(11, '\0'));
  std::vector<std::vector<double>> table;
  genfile::bgen::ProbSetter setter(&table);
  EXPECT_EXIT(genfile::bgen::v11::parse_probability_data(bytes.data(), bytes.data() + bytes.size(),
                                                         contextOf(2, 0x4), &setter),
              testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Could not parse probability data in BGEN file!"));
  // 6 x 0x2AAAAAAB wraps to 2 in 32-bit arithmetic: the check must not.
  const auto two = toBytes("ab");
  // With 0x2AAAAAAB samples the needed length is 6 × 0x2AAAAAAB = 0x100000002, which a 32-bit
  // product would wrap to the 2 bytes present.
  EXPECT_EXIT(genfile::bgen::v11::parse_probability_data(two.data(), two.data() + 2, contextOf(0x2AAAAAABu, 0x4),
                                                         &setter),
              testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Could not parse probability data in BGEN file!"));
}

TEST(BgenV12Test, UnphasedMissingPhasedAndMultiallelic) {
  {  // B = 8: stored bytes 0 and 255 give 0, 1 and the complement 0; the
     // missing sample gives three -1 whatever its bits.
    const std::string data = blockHead(2, 2, 2, 2, {0x02, 0x82}, 0, 8) + Bytes().u8(0).u8(255).u8(7).u8(9).data;
    const auto table = parseV12(data, contextOf(2, 0x8));
    EXPECT_EQ(table[0], (std::vector<double>{0.0, 1.0, 0.0}));
    EXPECT_EQ(table[1], (std::vector<double>{-1.0, -1.0, -1.0}));
  }
  {  // Phased diploid: per haplotype one stored value and its complement.
    BitPacker packer{8};
    for (unsigned v : {255u, 0u, 51u, 204u}) packer.put(v);
    // Each sample row holds, per haplotype, the stored value and its complement: 255 and 0 give 1,
    // 0, 0, 1; 51/255 = 0.2 and 204/255 = 0.8 give 0.2, 0.8, 0.8, 0.2 at single precision.
    const std::string data = blockHead(2, 2, 2, 2, {0x02, 0x02}, 1, 8) + packer.finish();
    const auto table = parseV12(data, contextOf(2, 0x8));
    EXPECT_EQ(table[0], (std::vector<double>{1.0, 0.0, 0.0, 1.0}));
    EXPECT_EQ(table[1][0], static_cast<double>(static_cast<float>(0.2)));
    EXPECT_NEAR(table[1][0] + table[1][1], 1.0, 1e-7);  // float rounding of each value
    EXPECT_EQ(table[1][2], static_cast<double>(static_cast<float>(0.8)));
  }
  {  // K = 3 unphased diploid: 6 values, 5 stored; 3 bits each, not byte-aligned.
    BitPacker packer{3};
    for (unsigned v : {7u, 0u, 0u, 0u, 0u}) packer.put(v);
    // Three alleles at ploidy 2 give C(4, 2) = 6 genotypes, of which 5 are stored; at 3 bits the
    // largest value 7 reads as 7/7 = 1, and the complement is 0.
    const std::string data = blockHead(1, 3, 2, 2, {0x02}, 0, 3) + packer.finish();
    const auto table = parseV12(data, contextOf(1, 0x8));
    EXPECT_EQ(table[0], (std::vector<double>{1.0, 0.0, 0.0, 0.0, 0.0, 0.0}));
  }
  {  // Ploidy 0 (unphased): one value, no stored bits, no complement.
    // No data follows the header: a sample of ploidy 0 yields a single 0.
    const std::string data = blockHead(1, 2, 0, 0, {0x00}, 0, 8);
    EXPECT_EQ(parseV12(data, contextOf(1, 0x8))[0], (std::vector<double>{0.0}));
  }
}

TEST(BgenV12DeathTest, MalformedBlocks) {
  const std::string parse = fatalRegex("Could not parse probability data in BGEN file!");
  const auto run = [](const std::string& data, std::uint32_t n) { parseV12(data, contextOf(n, 0x8)); };
  // Sample count differing from the header's; too short for the per-sample bytes.
  EXPECT_EXIT(run(blockHead(3, 2, 2, 2, {2, 2}, 0, 8) + "abcd", 2), testing::ExitedWithCode(kFatalExitStatus), parse);
  // Five samples need five per-sample bytes, but the input ends after the first.
  EXPECT_EXIT(run(Bytes().u32(5).u16(2).u8(2).u8(2).u8(2).data, 5), testing::ExitedWithCode(kFatalExitStatus),
              parse);
  // Zero alleles, zero bits and more than 32 bits cannot be decoded.
  EXPECT_EXIT(run(blockHead(1, 0, 2, 2, {2}, 0, 8) + "ab", 1), testing::ExitedWithCode(kFatalExitStatus), parse);
  EXPECT_EXIT(run(blockHead(1, 2, 2, 2, {2}, 0, 0) + "ab", 1), testing::ExitedWithCode(kFatalExitStatus), parse);
  EXPECT_EXIT(run(blockHead(1, 2, 2, 2, {2}, 0, 200) + std::string(64, 'x'), 1),
              testing::ExitedWithCode(kFatalExitStatus), parse);
}

TEST(BgenV12Test, ShortBlocksThrow) {
  // Seven bytes are shorter than the eight fixed bytes before the per-sample bytes.
  EXPECT_THROW(parseV12("1234567", contextOf(1, 0x8)), genfile::bgen::BGenError);
  // Two stored bytes needed, one present.
  EXPECT_THROW(parseV12(blockHead(1, 2, 2, 2, {2}, 0, 8) + "a", contextOf(1, 0x8)), genfile::bgen::BGenError);
  // 65535 alleles at ploidy 63 would need about 10^200 values: refused from
  // the bits left in the block, before any room is taken.
  EXPECT_THROW(parseV12(blockHead(2, 65535, 63, 63, {63, 63}, 0, 1) + std::string(16, 'x'), contextOf(2, 0x8)),
               genfile::bgen::BGenError);
  // The phased form at 32 bits, 63 haplotypes each storing 65534 values, is refused the same way.
  EXPECT_THROW(parseV12(blockHead(1, 65535, 63, 63, {63}, 1, 32) + std::string(16, 'x'), contextOf(1, 0x8)),
               genfile::bgen::BGenError);
}

TEST(BgenBitsTest, ReadAndParseBits) {
  const byte_t buffer[] = {0xAB, 0xCD};
  std::uint64_t data = 0;
  int size = 0;
  // Bits are loaded a whole byte at a time: asking for 4 bits reads 0xAB and moves p on by one
  // byte.
  const byte_t* p = genfile::bgen::v12::impl::read_bits_from_buffer(buffer, buffer + 2, &data, &size, 4);
  EXPECT_EQ(p, buffer + 1);
  // Bits come out least significant first, so the low nibble 0xB precedes 0xA, and each value is
  // divided by 2^B - 1, here 15.
  EXPECT_EQ(genfile::bgen::v12::impl::parse_bit_representation(&data, &size, 4), 0xB / 15.0);
  EXPECT_EQ(genfile::bgen::v12::impl::parse_bit_representation(&data, &size, 4), 0xA / 15.0);
  p = genfile::bgen::v12::impl::read_bits_from_buffer(p, buffer + 2, &data, &size, 8);
  EXPECT_EQ(genfile::bgen::v12::impl::parse_bit_representation(&data, &size, 8), 0xCD / 255.0);
  // With both bytes consumed and no bits held, asking for one more bit throws.
  EXPECT_THROW(genfile::bgen::v12::impl::read_bits_from_buffer(p, buffer + 2, &data, &size, 1),
               genfile::bgen::BGenError);
}

TEST(BgenWriterTest, ApproximateProbabilitiesAndPacking) {
  double p[] = {0.5, 0.25, 0.25};
  std::size_t index[3];
  // At 2 bits the scaled values must be integers summing to 2^2 - 1 = 3; 1.5, 0.75 and 0.75 become
  // 1, 1 and 1.
  genfile::bgen::v12::impl::compute_approximate_probabilities(p, index, 3, 2);
  EXPECT_EQ(std::vector<double>(p, p + 3), (std::vector<double>{1, 1, 1}));
  // Values 3, 1 and 2 (the last not written) at 16 bits: two 16-bit fields,
  // written as one 32-bit word once 32 bits are held.
  const double scaled[] = {3, 1, 2};
  byte_t out[8] = {};
  std::uint64_t data = 0;
  int size = 0;
  // Only the first two values are written, the last being implied by the others; each 16-bit field
  // goes out little-endian, so end lies 4 bytes into out.
  byte_t* end = genfile::bgen::v12::impl::write_scaled_probs(&data, &size, scaled, 3, 16, out, out + 8);
  EXPECT_EQ(end, out + 4);
  EXPECT_EQ(std::vector<byte_t>(out, out + 4), (std::vector<byte_t>{3, 0, 1, 0}));
}

TEST(BgenMiscTest, BinomialMissingValueAndSampleBlock) {
  EXPECT_EQ(genfile::bgen::impl::n_choose_k(5, 0), 1u);
  EXPECT_EQ(genfile::bgen::impl::n_choose_k(5, 1), 5u);
  EXPECT_EQ(genfile::bgen::impl::n_choose_k(5, 2), 10u);
  EXPECT_EQ(genfile::bgen::impl::n_choose_k(6, 2), 15u);
  std::ostringstream text;
  text << genfile::MissingValue();
  EXPECT_EQ(text.str(), "NA");
  EXPECT_TRUE(genfile::MissingValue() == genfile::MissingValue());
  EXPECT_FALSE(genfile::MissingValue() < genfile::MissingValue());
  Context context;
  context.sample_count = 9;  // written as is, not the number of identifiers
  std::ostringstream out;
  // The returned size counts the 4-byte block length, the 4-byte sample count and each
  // identifier's 2-byte length plus its text: 8 + 3 + 4 = 15, the same value written as the block
  // length.
  EXPECT_EQ(genfile::bgen::write_sample_identifier_block(out, context, {"a", "bc"}), 8u + 3u + 4u);
  EXPECT_EQ(out.str(), Bytes().u32(15).u32(9).str16("a").str16("bc").data);
}

// The compressed blocks of the real files, checked through their dumps'
// offsets: the first variant of each file.
std::vector<byte_t> firstStoredBlock(const std::string& file, const Context& context, std::int64_t start) {
  // The whole file is held in memory and read from start; the block is returned still compressed,
  // its first four bytes being the uncompressed size.
  std::istringstream in(testsupport::readFile(kDir + file));
  in.seekg(start);
  std::string s;
  std::uint32_t p = 0;
  genfile::bgen::read_snp_identifying_data(in, context, &s, &s, &s, &p, &s, &s);
  std::vector<byte_t> block;
  genfile::bgen::read_genotype_data_block(in, context, &block);
  return block;
}

TEST(BgenCompressionTest, RealBlocksAndRoundTrips) {
  // zlib layout 2 (first variant at 662) and zstd layout 2 (its own offset):
  // the uncompressed size equals the D field and the block parses.
  for (const auto& [file, flags] : {std::pair<std::string, std::uint32_t>{"f_v12_b8.bgen", 0x80000009u},
                                    {"f_v13_b8.bgen", 0x8000000au}}) {
    std::istringstream head(testsupport::readFile(kDir + file));
    std::uint32_t offset = 0;
    genfile::bgen::read_offset(head, &offset);
    const Context context = contextOf(50, flags);
    // offset + 4 skips the offset field itself, as the offset counts from the end of that field.
    const auto stored = firstStoredBlock(file, context, offset + 4);
    std::vector<byte_t> data;
    genfile::bgen::uncompress_probability_data(context, stored, &data);
    // D is little-endian; the cast on the top byte keeps its shift by 24 in unsigned 32-bit
    // arithmetic instead of the promoted int.
    const std::uint32_t d = stored[0] | stored[1] << 8 | stored[2] << 16 | static_cast<std::uint32_t>(stored[3]) << 24;
    EXPECT_EQ(data.size(), d) << file;
    EXPECT_EQ(parseV12(std::string(data.begin(), data.end()), context).size(), 50u) << file;
  }
  // Round trips through the writers' compressors.
  const std::vector<byte_t> plain = toBytes(std::string(1000, 'q') + "tail");
  for (int type : {1, 2}) {
    std::vector<byte_t> packed = {0, 0, 0, 0};
    const auto d = static_cast<std::uint32_t>(plain.size());
    if (type == 1) {
      genfile::zlib_compress(plain.data(), plain.data() + plain.size(), &packed, 4, 9);
    } else {
      genfile::zstd_compress(plain.data(), plain.data() + plain.size(), &packed, 4, 3);
    }
    for (int b = 0; b < 4; ++b) packed[b] = static_cast<byte_t>(d >> (8 * b));
    std::vector<byte_t> out;
    // Flags 0x8 plus the type select layout 2 with compression 1 (zlib) or 2 (zstd).
    genfile::bgen::uncompress_probability_data(contextOf(1, 0x8u | static_cast<std::uint32_t>(type)), packed, &out);
    EXPECT_EQ(out, plain);
  }
}

TEST(BgenCompressionDeathTest, BadCompressedBlocks) {
  const std::string message = fatalRegex("Could not decompress genotype data block in BGEN file!");
  const auto uncompress = [](std::vector<byte_t> stored, std::uint32_t flags) {
    std::vector<byte_t> out;
    genfile::bgen::uncompress_probability_data(contextOf(50, flags), stored, &out);
  };
  const Context zlib = contextOf(50, 0x80000009u);
  const auto stored = firstStoredBlock("f_v12_b8.bgen", zlib, 662);
  auto wrongSize = stored;
  // Flipping the lowest bit of D makes the announced size one off from the real output.
  wrongSize[0] ^= 1;  // D one off
  EXPECT_EXIT(uncompress(wrongSize, 0x80000009u), testing::ExitedWithCode(kFatalExitStatus), message);
  auto huge = stored;
  // Setting the top byte makes D near 4 GB, refused when the output ends, not allocated up front.
  huge[3] = 0xFF;  // D near 4 GB: refused once the output ends, never allocated
  EXPECT_EXIT(uncompress(huge, 0x80000009u), testing::ExitedWithCode(kFatalExitStatus), message);
  auto truncated = stored;
  truncated.resize(stored.size() / 2);
  EXPECT_EXIT(uncompress(truncated, 0x80000009u), testing::ExitedWithCode(kFatalExitStatus), message);
  auto garbage = stored;
  // Every byte after D is overwritten with the pattern i × 37, and the result is tried as zlib and
  // as zstd.
  for (std::size_t i = 4; i < garbage.size(); ++i) garbage[i] = static_cast<byte_t>(i * 37);
  EXPECT_EXIT(uncompress(garbage, 0x80000009u), testing::ExitedWithCode(kFatalExitStatus), message);
  EXPECT_EXIT(uncompress(garbage, 0x8000000au), testing::ExitedWithCode(kFatalExitStatus), message);
  // Two bytes cannot even hold D.
  EXPECT_EXIT(uncompress({1, 2}, 0x80000009u), testing::ExitedWithCode(kFatalExitStatus), message);
  // Compression type 3 in the flags is unknown and gets its own message.
  EXPECT_EXIT(uncompress(stored, 0x8000000bu), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Unknown compression type in BGEN file!"));
}

}  // namespace

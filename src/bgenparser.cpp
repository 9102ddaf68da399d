/*
 * Reads the records of listed variants from one BGEN file into a standardised dosage matrix.
 * parseBgen copies the variant and sample lists, then runs a thread team: thread 0 sizes the
 * shared buffers, and after a barrier each thread opens its own stream, checks the header
 * (initBgen) and works through its contiguous block of variants. For each variant it seeks to the
 * indexed offset, reads the identifying data, checks them against the index entry, turns the
 * genotype probabilities into dosages and standardises the row. Threads write disjoint rows and
 * missing counts and share only an atomic counter of records read.
 */
#include "bgenparser.h"


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <limits>
#include <new>

#include "fatal.h"
#include "inputfile.h"
#include "numfmt.h"
#include "team.h"

namespace bgen = genfile::bgen;

namespace {

// Shared by the BGEN decoding errors and every other exception except allocation failure.
const char* const kParseMessage = "Could not parse probability data in BGEN file!";

// Header flag: a sample identifier block follows the header block.
constexpr std::uint32_t kSampleIdentifiers = 0x80000000u;

// For example rsid "rs1", position 100 and alleles A, G give "'rs1' at position 100 with alleles
// 'A' 'G'".
std::string describe(const std::string& rsid, std::uint32_t position, const std::vector<std::string>& alleles) {
  std::string text = "'" + rsid + "' at position " + std::to_string(position) + " with alleles";
  for (const std::string& allele : alleles) text += " '" + allele + "'";
  return text;
}

// The header's sample count sizes the sample list of a caller that reads
// every sample, so it is checked against the sample identifier block, when
// the file has one, before anything is sized from it: the block repeats the
// count and holds at least 2 bytes per identifier. (Each genotype block
// repeats the count too, and is checked against it before it is decoded.)
void checkSampleCount(const std::string& file, const bgen::Context& context, std::uint32_t offset,
                      std::uint32_t headerLength, std::istream& stream) {
  // Widened to 64 bits so that 8 + 2 * n below cannot wrap, even with a count near UINT32_MAX.
  const std::uint64_t n = context.sample_count;
  const std::string claim = "BGEN file '" + file + "' claims " + std::to_string(n) + " samples in its header";
  if ((context.header_flags & kSampleIdentifiers) != 0) {
    // The identifier block follows the 4-byte offset field and the header block of headerLength
    // bytes.
    stream.seekg(static_cast<std::streamoff>(4 + std::uint64_t{headerLength}));
    std::uint32_t length = 0, count = 0;
    bgen::read_little_endian_integer(stream, &length);
    bgen::read_little_endian_integer(stream, &count);
    if (count != n)
      Error(claim + " but " + std::to_string(count) + " in its sample identifier block!");
    // For n = 1000 the block needs at least 2008 bytes, and it must end before the variant data at
    // offset + 4, that is headerLength + length <= offset.
    if (length < 8 + 2 * n || std::uint64_t{length} + headerLength > offset)
      Error(claim + " but its sample identifier block is too short to hold them!");
  }
}

}  // namespace

std::string convertByteToHumanReadableCount(double bytes) {
  if (bytes >= 1e12) return floatToString(bytes / 1e12, 3) + " TB";
  if (bytes >= 1e9) return floatToString(bytes / 1e9, 3) + " GB";
  if (bytes >= 1e6) return floatToString(bytes / 1e6, 3) + " MB";
  if (bytes >= 1e3) return floatToString(bytes / 1e3, 3) + " KB";
  // A NaN fails every comparison above, so it reaches this test instead of taking a unit.
  if (std::isnan(bytes)) return "NA Bytes";
  char text[64];
  std::snprintf(text, sizeof(text), "%f", bytes);
  return std::string(text) + " Bytes";
}

BgenParser::BgenParser() : BgenParser("test", "") {}

BgenParser::BgenParser(const std::string& bgenFile, const std::string& reportName)
    : bgenFile_(bgenFile), reportName_(reportName) {}

BgenParser::~BgenParser() = default;

void BgenParser::parseBgen(const std::vector<BgenIndex>& variants, const SampleList& samples, unsigned nThreads) {
  variants_ = variants;
  samples_ = samples;
  std::atomic<std::uint32_t> counter{0};
  const auto nVariants = static_cast<std::uint32_t>(std::min<std::size_t>(variants_.size(), UINT32_MAX));
  // The variant count is clamped to 32 bits before taking the minimum, so the team never has more
  // threads than variants.
  const unsigned team = std::min<std::uint32_t>(nThreads, nVariants);
  runTeam(team, [&] {
    // Only thread 0 sizes the shared buffers, and the barrier after it keeps every thread from
    // writing a row before dosages_ exists.
    if (threadNum() == 0) {
      initDosageBuffer();
      missingCounts_.assign(variants_.size(), 0);
    }
    teamBarrier();
    // Each thread has its own stream and context, because seeking one shared stream from several
    // threads would interleave their reads.
    std::ifstream stream;
    bgen::Context context;
    initBgen(&context, &stream);
    parseSNPs(context, &counter, &stream);
  });
  // The counter is advanced once per record whose identifying data were read, so a shortfall means
  // some row was never filled.
  if (counter.load() != variants_.size()) {
    Error("\n\n", "Could not parse all SNPs from file '" + reportName_ + "'!");
  }
  std::cout << "\r- Parsing dosages       : done!   " << std::endl;
}

void BgenParser::initBgen(bgen::Context* context, std::ifstream* stream) const {
  openInputOrFail(*stream, bgenFile_, std::ios::binary);
  std::uint32_t offset = 0;
  bgen::read_offset(*stream, &offset);
  const std::uint32_t headerLength = bgen::read_header_block(*stream, context);
  checkSampleCount(bgenFile_, *context, offset, headerLength, *stream);
  // Reading the sample block may leave the stream failed; clearing first lets the seek to the
  // variant data (offset + 4) succeed.
  stream->clear();
  stream->seekg(static_cast<std::uint32_t>(offset + 4));
  // Only the layouts and compressions this reader decodes are let through:
  // anything else would be decoded by the wrong rules.
  if (bgen::layout(*context) > 2 || bgen::compression(*context) == 3) {
    Error("BGEN file '" + bgenFile_ + "' uses an unsupported layout or compression!");
  }
  // computeDose looks each sample up by this index in the per-sample probability table, so every
  // index must lie below the file's sample count.
  for (const auto& [index, id] : samples_) {
    if (index >= context->sample_count) {
      Error("Sample '" + id + "' has index " + std::to_string(index) + " but BGEN file '" + bgenFile_ +
            "' holds " + std::to_string(context->sample_count) + " samples!");
    }
  }
}

void BgenParser::initBgen() {
  bgenStream_ = std::make_unique<std::ifstream>();
  initBgen(&context_, bgenStream_.get());
}

void BgenParser::initDosageBuffer() {
  const std::size_t rows = variants_.size();
  const std::size_t columns = samples_.size();
  const double needed = 4.0 * static_cast<double>(rows) * static_cast<double>(columns);
  const std::string message = "Cannot allocate buffer for storing allelic dosages!. At least " +
                              convertByteToHumanReadableCount(needed) + " memory are required.";
  // Checked before multiplying: with 1e6 rows and 5e5 columns the 5e11 entries must not exceed
  // max_size, and rows * columns must not wrap.
  if (columns > 0 && rows > dosages_.max_size() / columns) Error{message};
  try {
    dosages_.resize(rows * columns);
  } catch (const std::bad_alloc&) {
    Error{message};
  }
}

// Only grows the buffer; counts that are already there are kept.
void BgenParser::initMissingnessBuffer() { missingCounts_.resize(variants_.size(), 0); }

void BgenParser::parseSNPs(bgen::Context context, std::atomic<std::uint32_t>* counter, std::ifstream* stream) {
  // Contiguous blocks: the first V mod T threads take one variant more.
  const std::size_t total = variants_.size();
  const std::size_t threads = teamSize();
  const std::size_t thread = threadNum();
  const std::size_t quota = total / threads;
  const std::size_t extra = total % threads;
  // Example: 10 variants on 3 threads give quota 3 and extra 1, so thread 0 takes 0 to 3, thread 1
  // takes 4 to 6 and thread 2 takes 7 to 9.
  const std::size_t begin = thread < extra ? thread * (quota + 1) : thread * quota + extra;
  const std::size_t end = begin + (thread < extra ? quota + 1 : quota);
  const std::size_t columns = samples_.size();
  for (std::size_t n = begin; n < end; ++n) {
    // Only thread 0 prints, yet the shared counter makes the percentage cover every thread's
    // progress.
    if (thread == 0) printStatus(counter);
    // A failed read on the previous variant leaves failbit set, and seekg does nothing on a failed
    // stream.
    stream->clear();
    stream->seekg(static_cast<std::streamoff>(variants_.at(n).file_start_position));
    // Row n starts n * S doubles into the matrix.
    parseSNP(static_cast<std::uint32_t>(n), context, counter, dosages_.data() + n * columns, stream);
  }
  teamBarrier();
}

void BgenParser::parseSNP(std::uint32_t n, bgen::Context context, std::atomic<std::uint32_t>* counter, double* row,
                          std::ifstream* stream) {
  // No exception may leave a thread of the team: each becomes a fatal error.
  try {
    const Meta meta = readMeta(context, stream);
    // Counted once the identifying data are read, before the checks that may end the program.
    counter->fetch_add(1);
    if (meta.alleles.size() != 2) {
      Error("SNP with rsID '" + meta.rsid + "' in BGEN file '" + bgenFile_ + "' is not biallelic!");
    }
    checkIndexEntry(variants_.at(n), meta);
    computeDose(context, meta.rsid, row, stream);
    imputeStandardDosages(row, &missingCounts_.at(n));
  } catch (const bgen::BGenError&) {
    Error{kParseMessage};
  } catch (const std::bad_alloc&) {
    Error("Cannot allocate memory for reading BGEN file '" + bgenFile_ + "'!");
  } catch (const std::exception&) {
    Error{kParseMessage};
  }
}

void BgenParser::checkIndexEntry(const BgenIndex& entry, const Meta& meta) const {
  // Entries made from an offset alone carry no alleles and are accepted unchecked.
  if (entry.alleles.empty()) return;
  const auto position = static_cast<std::uint32_t>(entry.position);
  if (meta.rsid == entry.rsid && meta.position == position && meta.alleles == entry.alleles) return;
  Error("The index does not match BGEN file '" + bgenFile_ + "': it places SNP " +
        describe(entry.rsid, position, entry.alleles) + " at byte " + std::to_string(entry.file_start_position) +
        ", where the file holds SNP " + describe(meta.rsid, meta.position, meta.alleles) + "!");
}

void BgenParser::imputeStandardDosages(double* row, std::uint32_t* missing) const {
  double mean = 0.0, sd = 0.0;
  computeMeanSD(&mean, &sd, row, missing);
  // After centring, a missing entry (NaN) is set to 0, which is the row mean.
  for (std::size_t s = 0; s < samples_.size(); ++s) row[s] = std::isnan(row[s]) ? 0.0 : (row[s] - mean) / sd;
}

Meta BgenParser::readMeta(const bgen::Context& context, std::ifstream* stream) const {
  Meta meta;
  const unsigned layout = bgen::layout(context);
  std::string snpid;
  std::uint16_t length16 = 0;
  std::uint32_t length32 = 0;
  // Layouts 0 and 1 repeat the sample count at the start of every variant record.
  if (layout <= 1) {
    std::uint32_t samples = 0;
    bgen::read_little_endian_integer(*stream, &samples);
    if (samples != context.sample_count) Error("Encountered problem with number of samples in BGEN file!");
  }
  // The SNP id is read only to advance the stream and is then discarded.
  if (layout <= 2) bgen::read_length_followed_by_data(*stream, &length16, &snpid);
  bgen::read_length_followed_by_data(*stream, &length16, &meta.rsid);
  bgen::read_length_followed_by_data(*stream, &length16, &meta.chromosome);
  bgen::read_little_endian_integer(*stream, &meta.position);
  std::uint16_t alleles = 2;
  // Only layout 2 stores an allele count; earlier layouts always have two alleles.
  if (layout == 2) bgen::read_little_endian_integer(*stream, &alleles);
  meta.alleles.resize(alleles);
  for (std::string& allele : meta.alleles) bgen::read_length_followed_by_data(*stream, &length32, &allele);
  // A short read anywhere above leaves the stream failed, so one test at the end covers every
  // field.
  if (stream->fail() || stream->bad()) throw bgen::BGenError();
  return meta;
}

std::vector<std::vector<double>> BgenParser::readProbs(const bgen::Context& context, std::ifstream* stream) const {
  std::vector<genfile::byte_t> stored, data;
  // The stored block is uncompressed according to the context's compression flag before parsing;
  // layout 2 and above use the v12 parser and the rest use v11.
  bgen::read_genotype_data_block(*stream, context, &stored);
  bgen::uncompress_probability_data(context, stored, &data);
  std::vector<std::vector<double>> table;
  bgen::ProbSetter setter(&table);
  const genfile::byte_t* begin = data.data();
  const genfile::byte_t* end = begin + data.size();
  if (bgen::layout_2_or_higher(context)) {
    bgen::v12::parse_probability_data(begin, end, context, &setter);
  } else {
    bgen::v11::parse_probability_data(begin, end, context, &setter);
  }
  return table;
}

void BgenParser::computeDose(const bgen::Context& context, const std::string& rsid, double* row,
                             std::ifstream* stream) const {
  const std::vector<std::vector<double>> table = readProbs(context, stream);
  for (std::size_t s = 0; s < samples_.size(); ++s) {
    const std::vector<double>& p = table.at(samples_[s].first);
    // Three values are the genotype probabilities of an unphased diploid
    // sample; phased, haploid or other ploidies have other counts.
    if (p.size() != 3) {
      Error("Sample '" + samples_[s].second + "' of SNP with rsID '" + rsid + "' in BGEN file '" + bgenFile_ +
            "' is not an unphased diploid genotype!");
    }
    // A value of -1.0 in any of the three marks the sample as missing.
    if (p[0] == -1.0 || p[1] == -1.0 || p[2] == -1.0) {
      row[s] = std::numeric_limits<double>::quiet_NaN();
    } else {
      // The expected count of the second allele, normalised by the probability sum: p = (0.1, 0.3,
      // 0.6) gives (1.2 + 0.3) / 1.0 = 1.5.
      row[s] = ((p[2] + p[2]) + p[1]) / ((p[0] + p[1]) + p[2]);
    }
  }
}

void BgenParser::computeMeanSD(double* mean, double* sd, const double* row, std::uint32_t* missing) const {
  // Welford's running mean and sum of squared deviations: one pass, no
  // cancellation between large sums.
  const std::size_t count = samples_.size();
  std::size_t k = 0;
  double m2 = 0.0;
  *mean = 0.0;
  // Example with dosages 1, 2 and 3: the mean goes 1, 1.5, 2 and m2 goes 0, 0.5, 2, so with S = 3
  // the sd is sqrt(2 / 2) = 1. Missing entries add to *missing without resetting it.
  for (std::size_t s = 0; s < count; ++s) {
    const double x = row[s];
    if (std::isnan(x)) {
      ++*missing;
      continue;
    }
    ++k;
    if (k == 1) {
      *mean = x;
      m2 = 0.0;
    } else {
      const double next = *mean + (x - *mean) / static_cast<double>(k);
      m2 += (x - next) * (x - *mean);
      *mean = next;
    }
  }
  // The divisor counts every selected sample, the missing ones included.
  *sd = count == 1 ? 0.0 : std::sqrt(m2 / static_cast<double>(count - 1));
}

void BgenParser::printStatus(const std::atomic<std::uint32_t>* counter) const {
  // For example, 25 records read out of 200 variants print 12.500%.
  std::cout << "\r- Parsing dosages       : " << std::fixed << std::setprecision(3)
            << counter->load() * 100.0 / static_cast<double>(variants_.size()) << "%" << std::flush;
}

std::vector<char> BgenParser::readFirstBytes(long long n) {
  if (!bgenStream_) Error("No BGEN file is open!");
  // A negative n gives an empty vector. Bytes past the end of a short file keep their zero value,
  // because read stops there.
  std::vector<char> bytes(static_cast<std::size_t>(std::max(0LL, n)), 0);
  bgenStream_->clear();
  bgenStream_->seekg(0);
  bgenStream_->read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

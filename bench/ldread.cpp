// Reading speed of the SNP correlation readers: writes a text LD matrix and
// a 16-bit BCOR file of the same n x n matrix, reads each with CorrParser
// and prints MB/s and correlations/s. The text matrix is read by a team of
// `threads` (default 1: the one-thread reader).
//
// Usage: ldread <n> <directory> [threads]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "corrdata.h"
#include "corrparser.h"
#include "sumstatsdata.h"

namespace {

// Appends the low `bytes` bytes of value, least significant first; for example put(out, 1000, 4)
// appends E8 03 00 00.
void put(std::string& out, std::uint64_t value, unsigned bytes) {
  for (unsigned b = 0; b < bytes; ++b) out.push_back(static_cast<char>((value >> (8 * b)) & 0xFF));
}

std::uint64_t fileSize(const std::string& path) {
  // Opened at its end, so tellg gives the byte count.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return static_cast<std::uint64_t>(in.tellg());
}

// Full square text matrix with six decimals, and the same values in BCOR.
void writeFiles(std::uint32_t n, const std::string& ld, const std::string& bcor) {
  // Seed 1 makes every run write the same matrix, so timings compare like with like.
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> micro(-999999, 999999);
  // Holds the strictly upper triangle row by row, as integers in millionths: n(n-1)/2 values.
  std::vector<int> upper(static_cast<std::size_t>(n) * (n - 1) / 2);
  for (int& v : upper) v = micro(rng);
  const auto cell = [&](std::uint32_t i, std::uint32_t j) -> int {
    // The diagonal is 1.000000.
    if (i == j) return 1000000;
    if (i > j) std::swap(i, j);
    // Row i starts after i*n - i(i+1)/2 earlier values; with n = 4, (1, 3) maps to 4 - 1 + 1 = 4,
    // just after row 0's three values and (1, 2) at 3.
    return upper[static_cast<std::size_t>(i) * n - static_cast<std::size_t>(i) * (i + 1) / 2 + (j - i - 1)];
  };
  std::ofstream text(ld);
  std::string line;
  char buffer[32];
  for (std::uint32_t i = 0; i < n; ++i) {
    line.clear();
    for (std::uint32_t j = 0; j < n; ++j) {
      const int v = cell(i, j);
      // The sign is written separately because integer division drops it for values above
      // -1000000: v = -123456 gives 0 and 123456, printed as "-0.123456".
      std::snprintf(buffer, sizeof buffer, "%s%s%d.%06d", j ? " " : "", v < 0 ? "-" : "",
                    std::abs(v) / 1000000, std::abs(v) % 1000000);
      line += buffer;
    }
    text << line << '\n';
  }
  // Header: the "bcor1.1" tag, an 8-byte zero, the 4-byte sample count 1000, the 4-byte SNP count
  // n, one zero byte and another 8-byte zero.
  std::string out = "bcor1.1";
  put(out, 0, 8);
  put(out, 1000, 4);
  put(out, n, 4);
  out.push_back(0);
  put(out, 0, 8);
  // Each SNP record is its 4-byte length followed by a body of four zero bytes, the
  // length-prefixed rsid, position 100 + i, chromosome "1" and alleles "A" and "G"; these match
  // the metadata inserted in main.
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::string rsid = "rs" + std::to_string(i);
    std::string body(4, '\0');
    put(body, rsid.size(), 2);
    body += rsid;
    put(body, 100 + i, 4);
    put(body, 1, 2);
    body += "1";
    put(body, 1, 4);
    body += "A";
    put(body, 1, 4);
    body += "G";
    put(out, body.size(), 4);
    out += body;
  }
  // Only the upper triangle is stored, each r as round((r + 1) * 16384) in 2 bytes: -0.999999
  // gives 0, 0 gives 16384 and 0.999999 gives 32768.
  for (const int v : upper) put(out, static_cast<std::uint64_t>((v / 1e6 + 1.0) * 16384.0 + 0.5), 2);
  std::ofstream(bcor, std::ios::binary) << out;
}

void report(const char* what, const std::string& path, std::uint64_t values, double seconds) {
  // MB is decimal, 1e6 bytes.
  const double mb = static_cast<double>(fileSize(path)) / 1e6;
  std::printf("%-5s %10.1f MB %8.3f s %9.1f MB/s %12.3g values/s\n", what, mb, seconds,
              mb / seconds, static_cast<double>(values) / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: ldread <n> <directory> [threads]\n";
    return 2;
  }
  const auto n = static_cast<std::uint32_t>(std::stoul(argv[1]));
  const std::string dir = argv[2];
  const unsigned threads = argc == 4 ? static_cast<unsigned>(std::stoul(argv[3])) : 1;
  const std::string ld = dir + "/bench.ld";
  const std::string bcor = dir + "/bench.bcor";
  writeFiles(n, ld, bcor);
  SumStatsData z;
  // The Z-side metadata repeats the BCOR records (rsid, chromosome, position, alleles) so readBCOR
  // can match every SNP.
  for (std::uint32_t i = 0; i < n; ++i) z.insertMeta(Meta{"rs" + std::to_string(i), "1", 100 + i, {"A", "G"}}, i);
  // Progress lines go into this stream and are never printed, keeping them out of the timed
  // output.
  std::ostringstream progress;
  using Clock = std::chrono::steady_clock;
  {
    CorrParser parser(progress);
    parser.setCounts(1000, n);
    parser.setFiles({ld, "", "bench.z", "bench.master"});
    parser.setThreads(threads);
    CorrData data;
    // Only the read is timed; writing the files happened in writeFiles.
    const auto start = Clock::now();
    parser.readCorr(&data);
    // Rates count the pairs the reader stored, from nPairs.
    report("text", ld, data.nPairs(), std::chrono::duration<double>(Clock::now() - start).count());
  }
  {
    CorrParser parser(progress);
    parser.setCounts(1000, n);
    parser.setFiles({"", bcor, "bench.z", "bench.master"});
    CorrData data;
    const auto start = Clock::now();
    parser.readBCOR(false, z.metaMap(), &data);
    report("bcor", bcor, data.nPairs(), std::chrono::duration<double>(Clock::now() - start).count());
  }
  return 0;
}

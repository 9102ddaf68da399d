/*
 * Shared support for the fuzz targets: each input is written into a private temporary directory
 * made on first use and removed at exit, fixture paths are resolved under KESTREL_FUZZ_DATA_DIR, a
 * fixed Z file can be read into summary statistics, and an input can be split into a settings line
 * and a file body. An InputFile writes its bytes when constructed and deletes the file when
 * destroyed, so one input's file never outlives its run.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <streambuf>

#include "priork.h"
#include "sumstatsparser.h"

namespace fuzzsupport {

namespace {

class NullBuffer : public std::streambuf {
 protected:
  // Discards everything: overflow returns a non-eof value so the stream never goes into a failed
  // state, and xsputn reports all n characters written.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

NullBuffer g_nullBuffer;

std::string makePrivateDir() {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the directory's path.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kestrel-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::cerr << "Cannot make a temporary directory from '" << pattern << "'\n";
    std::abort();
  }
  return pattern;
}

// Declared ahead because removePrivateDir, defined first, calls it.
const std::string& privateDir();

void removePrivateDir() {
  std::error_code ignored;
  std::filesystem::remove_all(privateDir(), ignored);
}

const std::string& privateDir() {
  static const std::string dir = makePrivateDir();
  // Registered after dir is made, so it runs before dir is destroyed; exit()
  // runs it too, which is how a fatal error ends a replayed input.
  static const bool removedAtExit = std::atexit(removePrivateDir) == 0;
  (void)removedAtExit;
  return dir;
}

}  // namespace

std::string dataFile(const std::string& relative) { return std::string(KESTREL_FUZZ_DATA_DIR) + "/" + relative; }

std::string withDataDir(const std::string& text) {
  const std::string placeholder = kDataDirPlaceholder;
  const std::string dir = KESTREL_FUZZ_DATA_DIR;
  std::string out;
  std::size_t from = 0;
  // Copies the text between occurrences and puts the data directory in place of each; text without
  // the placeholder comes back unchanged.
  for (std::size_t at; (at = text.find(placeholder, from)) != std::string::npos; from = at + placeholder.size())
    out.append(text, from, at - from).append(dir);
  return out.append(text, from, std::string::npos);
}

SumStatsData readZFixture(const std::string& relative) {
  SumStatsData stats;
  // readSumStats takes a Priork, but the fixtures need only the statistics.
  Priork unused;
  SumStatsParser parser;
  parser.setZFile(dataFile(relative));
  parser.readSumStats(false, false, &stats, &unused);
  return stats;
}

InputFile::InputFile(const std::uint8_t* data, std::size_t size, const std::string& name)
    : path_(privateDir() + "/" + name) {
  // trunc makes a shorter input replace a longer earlier one completely rather than leave its tail
  // behind.
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) {
    std::cerr << "Cannot write the input to '" << path_ << "'\n";
    std::abort();
  }
}

// Only the file is removed here; the directory goes at exit.
InputFile::~InputFile() { std::remove(path_.c_str()); }

Settings::Settings(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Without a newline the whole input is the settings line and the file body stays empty.
  const std::size_t end = text.find('\n');
  line_ = text.substr(0, end);
  if (end != std::string::npos) file_ = text.substr(end + 1);
}

std::uint32_t Settings::number(std::uint32_t low, std::uint32_t high, std::uint32_t fallback) const {
  const std::size_t first = line_.find_first_of("0123456789");
  if (first == std::string::npos) return fallback;
  std::uint64_t value = 0;
  // At most nine digits are read, so the value stays below 1e9 and fits in 32 bits before the
  // clamp; for example "x12345678901" reads 123456789.
  for (std::size_t i = first; i < line_.size() && i < first + 9 && line_[i] >= '0' && line_[i] <= '9'; ++i)
    value = 10 * value + static_cast<std::uint64_t>(line_[i] - '0');
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(value, low, high));
}

}  // namespace fuzzsupport

#ifdef KESTREL_FUZZ_ERRORS
// libFuzzer calls this once before the first input: the readers' progress
// lines on standard output would only slow the fuzzing down.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // From here on everything written to standard output lands in the null buffer.
  std::cout.rdbuf(&fuzzsupport::g_nullBuffer);
  return 0;
}
#endif

#ifndef KESTREL_FUZZ_FUZZ_SUPPORT_H
#define KESTREL_FUZZ_FUZZ_SUPPORT_H

// What the fuzz targets (*_fuzz.cpp) share. Every target is built in two
// ways: for libFuzzer by the fuzz preset, where a fatal error throws
// FuzzFatal (src/fatal/fatal.h) and the target returns; and in every other build
// with replay_main.cpp, where a fatal error ends the process as it always
// does and the replay runs each input in a process of its own.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fatal.h"
#include "sumstatsdata.h"

namespace fuzzsupport {

// A fixture under tests/data, such as "bgen/f.sample".
std::string dataFile(const std::string& relative);

// The placeholder for the fixtures' directory in an input that names
// fixtures (the master-file seeds: "@TESTDATA@/two_regions/r1.z"), so that
// the input reads the same from any working directory.
inline constexpr char kDataDirPlaceholder[] = "@TESTDATA@";
// The text with every placeholder replaced by the directory of dataFile().
std::string withDataDir(const std::string& text);

// The SNPs of a fixture's Z file (the fixed side of a target).
SumStatsData readZFixture(const std::string& relative);

// Bytes written to a file of their own, named `name`, in a private directory
// made once per process (under $TMPDIR or /tmp) and removed with whatever it
// still holds when the process exits. The file goes with the object.
class InputFile {
 public:
  InputFile(const std::uint8_t* data, std::size_t size, const std::string& name);
  InputFile(const std::string& text, const std::string& name)
      : InputFile(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), name) {}
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The settings line of an input: its first line (up to the first line end,
// which is part of neither) holds the settings the target reads, and the
// rest is the file. A target takes what it understands from the line and
// ignores everything else, so every byte string is a valid input.
class Settings {
 public:
  Settings(const std::uint8_t* data, std::size_t size);

  // Whether the line holds the word (as a substring).
  bool has(const std::string& word) const { return line_.find(word) != std::string::npos; }
  // The first run of decimal digits of the line (at most 9 are read), clamped
  // to [low, high]; `fallback` when the line holds no digit.
  std::uint32_t number(std::uint32_t low, std::uint32_t high, std::uint32_t fallback) const;
  // The file: everything after the line end.
  const std::string& file() const { return file_; }

 private:
  std::string line_;
  std::string file_;
};

// Runs one input through the readers. In a fuzz build a fatal error ends the
// input here and the target returns; anywhere else it ends the process.
template <class Read>
int runInput(Read&& read) {
#ifdef KESTREL_FUZZ_ERRORS
  try {
    read();
  } catch (const FuzzFatal&) {
  }
#else
  read();
#endif
  return 0;
}

}  // namespace fuzzsupport

#endif

// The K file reader (Priork::readK).
//
// Input: a settings line, then the K file. The line's first number is the
// region's number of SNPs (1 to 1000; 6 when it holds none).

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "priork.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzsupport::Settings settings(data, size);
  const fuzzsupport::InputFile k(settings.file(), "input.k");
  return fuzzsupport::runInput([&] {
    Priork priork;
    priork.readK(k.path(), settings.number(1, 1000, 6));
  });
}

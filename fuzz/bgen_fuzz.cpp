// The BGEN file reader (BgenParser): the input is the BGEN file, read at the
// places the fixed index (bgen_fixture.h) gives for the region's variants,
// for the fixed samples.

#include <cstddef>
#include <cstdint>

#include "bgen_fixture.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzsupport::InputFile bgen(data, size, "input.bgen");
  return fuzzsupport::runInput(
      [&] { bgenfixture::readDosages(bgen.path(), bgenfixture::variants(), bgenfixture::samples()); });
}

// The BGEN file reader (BgenParser).
//
// Input: a settings line, then the BGEN file. Which variants and samples are
// read depends on the line:
// - it names a fixture BGEN file that has a dump ("f_v12_b8_nocomp",
//   "f_v11", ...; most seeds do): every variant of that file, at the start
//   its dump gives, without the identity check, for the fixed samples
//   (bgen_fixture.h); so an input made from any fixture reaches the decoding
//   of its genotype blocks;
// - else it holds a number: one variant starting at that byte, unchecked,
//   for the file's first 6 samples;
// - else: the region's variants at the places the fixed index gives, checked
//   against the file, for the fixed samples.

#include <cstddef>
#include <cstdint>

#include "bgen_fixture.h"
#include "fuzz_support.h"
#include "sampleparser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzsupport::Settings settings(data, size);
  const fuzzsupport::InputFile bgen(settings.file(), "input.bgen");
  return fuzzsupport::runInput([&] {
    // "f_v12_b8" is part of "f_v12_b8_nocomp", so the longer name comes first.
    for (const char* name : {"f_v12_b8_nocomp", "f_v12_b16", "f_v12_b8", "f_v13_b8", "f_v11"}) {
      if (!settings.has(name)) continue;
      bgenfixture::readDosages(bgen.path(), bgenfixture::dumpedStarts(name), bgenfixture::samples());
      return;
    }
    constexpr std::uint32_t kNone = 0xFFFFFFFF;
    const std::uint32_t start = settings.number(0, 999999999, kNone);
    if (start != kNone) {
      BgenIndex entry;
      entry.file_start_position = start;
      BgenParser::SampleList first;
      SampleParser().setSamples(6, &first);
      bgenfixture::readDosages(bgen.path(), {entry}, first);
      return;
    }
    bgenfixture::readDosages(bgen.path(), bgenfixture::variants(), bgenfixture::samples());
  });
}

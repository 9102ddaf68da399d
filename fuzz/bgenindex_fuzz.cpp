// The BGEN index reader (BgenIndexParser, both forms): the input is the
// index (an SQLite database); the region's entries found in it are then read
// from the fixed BGEN file for the fixed samples (bgen_fixture.h).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bgen_fixture.h"
#include "bgenindexparser.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzsupport::InputFile index(data, size, "input.bgi");
  return fuzzsupport::runInput([&] {
    std::vector<BgenIndex> variants(bgenfixture::regionMap().size());
    { BgenIndexParser parser(bgenfixture::bgenFile(), index.path(), "region.z", bgenfixture::regionMap(), &variants); }
    bgenfixture::readDosages(bgenfixture::bgenFile(), variants, bgenfixture::samples());
    BgenIndexParser::MetaData metaData;
    BgenIndexParser parser(index.path(), &metaData);
  });
}

// The BCOR reader (CorrParser::readBCOR).
//
// Input: the BCOR file. The region is tests/data/two_regions/r1.z (6 SNPs),
// with 100 samples.

#include <cstddef>
#include <cstdint>

#include "corrdata.h"
#include "corrparser.h"
#include "fuzz_support.h"
#include "sumstatsdata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzsupport::InputFile bcor(data, size, "input.bcor");
  static const SumStatsData region = fuzzsupport::readZFixture("two_regions/r1.z");
  return fuzzsupport::runInput([&] {
    CorrParser parser;
    parser.setCounts(100, static_cast<std::uint32_t>(region.size()));
    parser.setFiles({"", bcor.path(), "r1.z", "master"});
    CorrData corr;
    parser.readBCOR(false, region.metaMap(), &corr);
  });
}

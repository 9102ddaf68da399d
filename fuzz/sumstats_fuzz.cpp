// The Z file reader (SumStatsParser).
//
// Input: a settings line, then the Z file. "prior-snps" and "flip-beta" in
// the line switch on the reading of the "prob" and "flip" columns.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "priork.h"
#include "sumstatsdata.h"
#include "sumstatsparser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzsupport::Settings settings(data, size);
  const fuzzsupport::InputFile z(settings.file(), "input.z");
  return fuzzsupport::runInput([&] {
    const bool priorSnps = settings.has("prior-snps");
    SumStatsParser parser;
    parser.setZFile(z.path());
    SumStatsData stats;
    Priork priork;
    parser.readSumStats(priorSnps, settings.has("flip-beta"), &stats, &priork);
    if (priorSnps) priork.initPerSnp();
  });
}

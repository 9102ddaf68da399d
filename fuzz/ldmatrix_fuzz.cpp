// The text LD matrix reader (CorrParser::readCorr, one thread).
//
// Input: a settings line, then the LD file. The line's first number is the
// region's number of SNPs (2 to 64; 6 when it holds none).

#include <cstddef>
#include <cstdint>

#include "corrdata.h"
#include "corrparser.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzsupport::Settings settings(data, size);
  const fuzzsupport::InputFile ld(settings.file(), "input.ld");
  return fuzzsupport::runInput([&] {
    CorrParser parser;
    parser.setCounts(100, settings.number(2, 64, 6));
    parser.setFiles({ld.path(), "", "region.z", "master"});
    CorrData corr;
    parser.readCorr(&corr);
  });
}

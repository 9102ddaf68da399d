// The text LD matrix reader (CorrParser::readCorr): the one-thread reader,
// or the team's (CorrParser::readCorrOnTeam) with the word `team`.
//
// Input: a settings line, then the LD file. The line's first number is the
// region's number of SNPs (2 to 64; 6 when it holds none). With `team` the
// parser gets two threads, the team's threshold lowered to 2 SNPs (a region
// of real input takes that reader from CorrParser::kTeamMinSnps SNPs on) and
// blocks of 64 bytes, so that lines cross blocks and a line longer than a
// block makes it grow. The team only parses quietly: a file it cannot take
// goes to the one-thread reader, which reports it on the calling thread.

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
    if (settings.has("team")) {
      parser.setThreads(2);
      parser.setTeamMinSnps(2);
      parser.setBlockBytes(64);
    }
    parser.setFiles({ld.path(), "", "region.z", "master"});
    CorrData corr;
    parser.readCorr(&corr);
  });
}

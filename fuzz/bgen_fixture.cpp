/*
 * Builds the fixed side of the BGEN fuzz targets lazily: regionMap, variants and samples each keep
 * their result in a function-local static filled on the first call, so the fixture files are
 * parsed once per process however many inputs run. variants depends on regionMap, whose size sets
 * how many index entries are made. dumpedStarts builds entries from a text dump instead of the
 * index, and readDosages hands any such entries and samples to BgenParser on one thread.
 */
#include "bgen_fixture.h"

#include <fstream>
#include <sstream>

#include "fuzz_support.h"
#include "sampleparser.h"

namespace bgenfixture {

std::string bgenFile() { return fuzzsupport::dataFile("bgen/f_v12_b8.bgen"); }

const SumStatsData::MetaMap& regionMap() {
  static const SumStatsData region = fuzzsupport::readZFixture("bgen/region.z");
  return region.metaMap();
}

const std::vector<BgenIndex>& variants() {
  static const std::vector<BgenIndex> entries = [] {
    // The vector is sized to the region before BgenIndexParser fills it, one entry per region SNP.
    std::vector<BgenIndex> out(regionMap().size());
    BgenIndexParser parser(bgenFile(), fuzzsupport::dataFile("bgen/f_v12_b8.bgen.bgi"), "region.z", regionMap(), &out);
    return out;
  }();
  return entries;
}

const BgenParser::SampleList& samples() {
  static const BgenParser::SampleList list = [] {
    BgenParser::SampleList out;
    // The 10 passed here is the number of samples in incl10.txt, and kSamples is the 50 of the
    // BGEN file.
    SampleParser().readSample("incl10.txt", fuzzsupport::dataFile("bgen/f.sample"),
                              fuzzsupport::dataFile("bgen/incl10.txt"), "f_v12_b8.bgen", kSamples, 10, &out);
    return out;
  }();
  return list;
}

std::vector<BgenIndex> dumpedStarts(const std::string& name) {
  // A dump holds a summary line, a header line, one tab-separated line per
  // variant with its start in column 8, and a closing line "end=...".
  std::ifstream in(fuzzsupport::dataFile("bgen/dump_" + name + ".txt"));
  std::string line;
  // The first two getline calls skip the summary line and the header line.
  std::getline(in, line);
  std::getline(in, line);
  std::vector<BgenIndex> starts;
  // Reading stops at the closing "end=" line or at end of file; a dump that cannot be opened fails
  // the first getline and yields an empty list.
  while (std::getline(in, line) && line.rfind("end=", 0) != 0) {
    std::istringstream fields(line);
    std::string field;
    // After eight tab-separated reads, field holds the eighth column; only file_start_position is
    // set in each entry.
    for (int column = 0; column < 8; ++column) std::getline(fields, field, '\t');
    BgenIndex entry;
    entry.file_start_position = std::stoll(field);
    starts.push_back(entry);
  }
  return starts;
}

void readDosages(const std::string& bgen, const std::vector<BgenIndex>& variants,
                 const BgenParser::SampleList& samples) {
  BgenParser parser(bgen, "input.bgen");
  parser.parseBgen(variants, samples, 1);
}

}  // namespace bgenfixture

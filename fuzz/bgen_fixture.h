#ifndef KESTREL_FUZZ_BGEN_FIXTURE_H
#define KESTREL_FUZZ_BGEN_FIXTURE_H

// The fixed side of the BGEN targets, from tests/data/bgen: f_v12_b8.bgen
// (layout 2, zlib, 8 bits, 50 samples, 20 variants), its index, its
// sample-ID file f.sample, incl10.txt (10 of its samples) and region.z (6 of
// its variants). Each target fuzzes one of the three inputs of the BGEN
// reader (BGEN file, index, sample files) and takes the other two from here.

#include <cstdint>
#include <string>
#include <vector>

#include "bgenindexparser.h"
#include "bgenparser.h"
#include "sumstatsdata.h"

namespace bgenfixture {

// The fixed BGEN file.
std::string bgenFile();
// Number of samples of the BGEN file and of its sample-ID file.
constexpr std::uint32_t kSamples = 50;

// The region's SNPs (region.z), read once per process.
const SumStatsData::MetaMap& regionMap();
// The region's entries of the fixed index, read once per process.
const std::vector<BgenIndex>& variants();
// The samples of incl10.txt, read once per process.
const BgenParser::SampleList& samples();
// Entries made from the variant starts alone (read without the identity
// check) of every variant of a fixture BGEN file, from its dump
// (tests/data/bgen/dump_<name>.txt, such as "f_v12_b8_nocomp"); empty when
// there is no such dump.
std::vector<BgenIndex> dumpedStarts(const std::string& name);

// Reads the dosages of `variants` for `samples` from `bgen` on one thread.
void readDosages(const std::string& bgen, const std::vector<BgenIndex>& variants,
                 const BgenParser::SampleList& samples);

}  // namespace bgenfixture

#endif

#ifndef KESTREL_SAMPLEPARSER_H
#define KESTREL_SAMPLEPARSER_H

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Builds the list of samples whose dosages the BGEN reader extracts: pairs of
// (0-based index of the sample in the BGEN file, sample ID).
//
// Sample-ID file: header "ID_1 ID_2 ...", second line "0 0 ...", then one
// line per BGEN sample whose first field is its ID. Inclusion file: no header,
// one ID to keep per line (line 1 with exactly one field). Fields are split at
// single blanks; nothing is trimmed. Every reader appends to the caller's list.
//
// Holds nothing: every operation is const and keeps no state between calls.
// Any bad input ends the program through Error. Progress markers go to
// standard output.
class SampleParser {
 public:
  using SampleList = std::vector<std::pair<std::uint32_t, std::string>>;

  // One known sample; ordered (and looked up) by its ID alone, byte-wise.
  struct Sample {
    std::uint32_t index;
    std::string id;
    bool operator<(const Sample& other) const { return id < other.id; }
  };
  using SampleSet = std::set<Sample>;

  // Appends (i, "") for i = 0 .. n-1.
  void setSamples(std::uint32_t n, SampleList* samples) const;

  // Appends every sample of the sample-ID file, in file order. Its number of
  // samples must equal nSamples, the count taken from file countFile.
  void readSample(const std::string& unused, const std::string& sampleFile, const std::string& countFile,
                  std::uint32_t nSamples, std::uint32_t unusedCount, SampleList* samples) const;
  // Reads the sample-ID file as known samples, then appends the samples of
  // the inclusion file (nIncl lines, a count taken from file inclCountFile).
  void readSample(const std::string& inclCountFile, const std::string& sampleFile, const std::string& inclFile,
                  const std::string& countFile, std::uint32_t nSamples, std::uint32_t nIncl,
                  SampleList* samples) const;
  // The known samples are the given pairs (from source `givenName`).
  void readSample(const std::string& inclCountFile, const std::string& inclFile, const std::string& givenName,
                  std::uint32_t unusedCount, std::uint32_t nIncl, const SampleList& given,
                  SampleList* samples) const;

  // Appends (index among the known samples, ID) for every line of inclFile,
  // in file order. knownFile names where the known samples came from.
  void readIncl(const std::string& inclCountFile, const std::string& knownFile, const std::string& inclFile,
                std::uint32_t nIncl, const SampleSet& known, SampleList* samples) const;

 private:
  // Reads the sample-ID file into `known`; with `samples`, also appends them.
  void readSampleFile(const std::string& sampleFile, const std::string& countFile, std::uint32_t nSamples,
                      SampleSet* known, SampleList* samples) const;
};

#endif

/*
 * Reads a sample-ID file and an inclusion file into lists of (index, ID) pairs, checking their
 * layout, duplicate IDs and their line counts against counts taken from other files; any bad input
 * ends the run through Error. The readSample overloads differ only in where the known samples come
 * from: the sample-ID file, with or without appending them, or a given list. readIncl then maps
 * each included ID to its known index through the ID-ordered set.
 */
#include "sampleparser.h"

#include <fstream>
#include <iostream>
#include <new>
#include <stdexcept>

#include "fatal.h"
#include "inputfile.h"
#include "linechecks.h"
#include "textfields.h"

namespace {

// The leading carriage return makes each marker redraw the same console line instead of adding a
// new one.
const char* const kSampleLabel = "\r- Reading sample IDs    : ";
const char* const kInclLabel = "\r- Reading inclusions    : ";

// An empty name is refused before anything is opened.
void openNamed(const std::string& name, std::ifstream* in) {
  if (name.empty()) Error("No filename is specified!");
  openInputOrFail(*in, name);
}

// Blinking marker before a line, from the number of lines read before it.
void printMarker(const char* label, std::uint64_t linesBefore) {
  // For example, linesBefore 0, 10 or 20 shows "+", 5 or 15 shows "-", and other values print
  // nothing, so the marker alternates every five lines.
  if (linesBefore % 10 == 0) {
    std::cout << label << "+      " << std::flush;
  } else if (linesBefore % 5 == 0) {
    std::cout << label << "-      " << std::flush;
  }
}

// The first blank-separated field of a data line. A line without one (empty)
// and a line whose first field is empty (it starts with a blank) both lack
// the ID of column 1.
std::string firstField(const std::string& line, const std::string& file, std::uint64_t lineNumber) {
  // When the line has no blank, find returns npos and substr keeps the whole line, so "abc" gives
  // "abc" and "abc def" gives "abc".
  const std::string id = line.substr(0, line.find(' '));
  if (id.empty()) {
    Error("\n\n", "File '" + file + "' contains a missing value in line " + std::to_string(lineNumber) +
                      " column 1!");
  }
  return id;
}

}  // namespace

void SampleParser::setSamples(std::uint32_t n, SampleList* samples) const {
  // n may come from a file header: a count no memory can hold is fatal, not
  // an uncaught allocation failure.
  try {
    samples->reserve(samples->size() + n);
  } catch (const std::bad_alloc&) {
    Error("Cannot allocate memory for a list of " + std::to_string(n) + " samples!");
  } catch (const std::length_error&) {
    Error("Cannot allocate memory for a list of " + std::to_string(n) + " samples!");
  }
  // Indices start at 0 whatever the list already held.
  for (std::uint32_t i = 0; i < n; ++i) samples->emplace_back(i, "");
}

void SampleParser::readSample(const std::string& /*unused*/, const std::string& sampleFile,
                              const std::string& countFile, std::uint32_t nSamples, std::uint32_t /*unusedCount*/,
                              SampleList* samples) const {
  // The known set is thrown away here; it serves only to reject duplicate IDs in the sample file.
  SampleSet known;
  readSampleFile(sampleFile, countFile, nSamples, &known, samples);
}

void SampleParser::readSample(const std::string& inclCountFile, const std::string& sampleFile,
                              const std::string& inclFile, const std::string& countFile, std::uint32_t nSamples,
                              std::uint32_t nIncl, SampleList* samples) const {
  SampleSet known;
  // With a null list, the sample file only fills the known set, and the output receives just the
  // included samples.
  readSampleFile(sampleFile, countFile, nSamples, &known, nullptr);
  readIncl(inclCountFile, sampleFile, inclFile, nIncl, known, samples);
}

void SampleParser::readSample(const std::string& inclCountFile, const std::string& inclFile,
                              const std::string& givenName, std::uint32_t /*unusedCount*/, std::uint32_t nIncl,
                              const SampleList& given, SampleList* samples) const {
  SampleSet known;
  for (const auto& [index, id] : given) {
    // The set is keyed by ID alone, so a repeated ID is refused even when its index differs.
    if (!known.insert(Sample{index, id}).second) {
      Error("\n\n", "File '" + givenName + "' contains a duplicate sample '" + id + "'!");
    }
  }
  readIncl(inclCountFile, givenName, inclFile, nIncl, known, samples);
}

void SampleParser::readSampleFile(const std::string& sampleFile, const std::string& countFile,
                                  std::uint32_t nSamples, SampleSet* known, SampleList* samples) const {
  std::ifstream in;
  openNamed(sampleFile, &in);
  checkMinNumOfCols(in, sampleFile, 2);
  checkLine(in, sampleFile, {"ID_1", "ID_2"});
  checkLine(in, sampleFile, {"0", "0"});
  std::uint64_t count = 0;  // sample lines read so far
  std::string line;
  while (std::getline(in, line)) {
    const std::uint64_t lineNumber = count + 3;
    printMarker(kSampleLabel, lineNumber - 1);
    const std::string id = firstField(line, sampleFile, lineNumber);
    // The index is the 0-based position among data lines, which is the sample's position in the
    // BGEN file.
    const auto index = static_cast<std::uint32_t>(count);
    if (!known->insert(Sample{index, id}).second) {
      Error("\n\n", "File '" + sampleFile + "' with sample IDs contains a duplicate '" + id + "' in line " +
                        std::to_string(lineNumber) + "!");
    }
    if (samples != nullptr) samples->emplace_back(index, id);
    ++count;
  }
  // The count is compared only after the whole file is read, so a short or long file is reported
  // with both numbers.
  if (count != nSamples) {
    Error("\n\n", "File '" + sampleFile + "' with sample IDs contains " + std::to_string(count) +
                      " samples but file '" + countFile + "' contains " + std::to_string(nSamples) + " samples!");
  }
}

void SampleParser::readIncl(const std::string& inclCountFile, const std::string& knownFile,
                            const std::string& inclFile, std::uint32_t nIncl, const SampleSet& known,
                            SampleList* samples) const {
  std::ifstream in;
  openNamed(inclFile, &in);
  std::string line;
  std::getline(in, line);
  if (splitFields(line).size() != 1) Error("\n\n", "File '" + inclFile + "' must contain 1 column(s)!");
  // clear resets eof or fail set by the peek, for example on an empty or one-line file, so seekg
  // can rewind.
  in.clear();
  in.seekg(0, std::ios::beg);
  std::set<std::string> seen;
  std::uint64_t count = 0;
  while (std::getline(in, line)) {
    const std::uint64_t lineNumber = count + 1;
    printMarker(kInclLabel, count);
    const std::string id = firstField(line, inclFile, lineNumber);
    if (!seen.insert(id).second) {
      Error("\n\n", "File '" + inclFile + "' with sample inclusions contains a duplicate '" + id + "' in line " +
                        std::to_string(lineNumber) + "!");
    }
    // The index given here plays no part in the lookup, because Sample compares only IDs.
    const auto found = known.find(Sample{0, id});
    if (found == known.end()) {
      Error("\n\n", "File '" + inclFile + "' with sample inclusions contains a sample '" + id + "' in line " +
                        std::to_string(lineNumber) + " that is missing from file '" + knownFile + "'!");
    }
    // The output follows the inclusion file's order, each entry carrying the index from the known
    // samples.
    samples->emplace_back(found->index, id);
    ++count;
  }
  if (count != nIncl) {
    Error("\n\n", "File '" + inclFile + "' with sample inclusions contains " + std::to_string(count) +
                      " samples but file '" + inclCountFile + "' contains " + std::to_string(nIncl) + " samples!");
  }
  std::cout << "\r- Reading inclusions    : done!" << std::endl;
}

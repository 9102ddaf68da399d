#ifndef KESTREL_SUMSTATSPARSER_H
#define KESTREL_SUMSTATSPARSER_H

#include <cstdint>
#include <iostream>
#include <istream>
#include <sstream>
#include <string>

#include "meta.h"

class Priork;
class SumStatsData;

// Reader of one region's Z file: a header line, then one blank-separated
// line per SNP (rsid chromosome position allele1 allele2 maf beta se, then
// "prob" with --prior-snps and "flip" with --flip-beta). Every field is
// checked; the first one that does not fit ends the program with a message
// naming file, line and column. Nothing is skipped or repaired.
//
// Owned by Data, which sets the Z file name and calls readSumStats once.
// Holds only the file name and the number of the line being parsed.
class SumStatsParser {
 public:
  // The Z file to read (the dataset's "z" entry).
  void setZFile(const std::string& file) { file_ = file; }
  const std::string& zFile() const { return file_; }

  // Reads the Z file into `stats` (empty on entry) and, with priorSnps, the
  // per-SNP prior probabilities into `priork` (their switch to per-SNP mode
  // is left to the caller). Draws a progress spinner on `progress`. Returns
  // the number of SNPs (at least 2).
  unsigned readSumStats(bool priorSnps, bool flipBeta, SumStatsData* stats, Priork* priork,
                        std::ostream& progress = std::cout);

  // 1-based number of the line being parsed (the header is line 1).
  std::uint32_t lineNumber() const { return lineNumber_; }

 private:
  void checkHeader(std::istream& in, bool priorSnps, bool flipBeta);
  void printStatus(std::ostream& out, const std::string& label, unsigned* counter) const;
  // Columns 1-5, the position converted at once; enters the Meta with SNP
  // index lineNumber - 2, failing on a duplicate.
  void parseMeta(std::istringstream* line, SumStatsData* stats);
  void insertMeta(const Meta& meta, SumStatsData* stats) const;
  // Columns 6-8, then "prob"/"flip"; appends the statistics, sets maf and sd.
  void parseSumStats(bool priorSnps, bool flipBeta, std::istringstream* line, SumStatsData* stats, Priork* priork);
  // Returns true when the SNP's beta is to be negated.
  bool parseFlipProb(bool priorSnps, bool flipBeta, std::istringstream* line, Priork* priork);
  void parseProb(std::istringstream* line, Priork* priork);
  // The next field of the line, or the missing-value message for `column`.
  std::string nextField(std::istringstream* line, unsigned column) const;
  void checkNumOfSNPs() const;

  std::string file_;
  std::uint32_t lineNumber_ = 0;
};

#endif

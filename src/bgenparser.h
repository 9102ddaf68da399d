#ifndef KESTREL_BGENPARSER_H
#define KESTREL_BGENPARSER_H

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bgen/bgen.h"
#include "bgenindexparser.h"
#include "meta.h"

// Reads the genotype probabilities of a list of variants from one BGEN file,
// for a list of selected samples, into a standardised allele-dosage matrix:
// row v (variant v of the list), column s (selected sample s) at v * S + s.
// A dosage is the expected count of the variant's second allele; each row is
// centred on its mean and divided by its standard deviation (over S - 1),
// and missing entries become 0; missingCounts() holds, per row, the number of
// selected samples whose dosage is missing.
//
// Data holds one built with its defaults, which nothing calls. parseBgen fills
// the matrix on a thread team of its own: each thread reads a contiguous block
// of the list through its own stream, seeking to each variant's recorded
// start. Only unphased diploid genotypes of biallelic variants are read; any
// other variant, and any bad input, ends the program through Error.
class BgenParser {
 public:
  using SampleList = std::vector<std::pair<std::uint32_t, std::string>>;

  // BGEN file "test", no report name.
  BgenParser();
  // reportName is the file named when not every SNP could be parsed.
  BgenParser(const std::string& bgenFile, const std::string& reportName);
  ~BgenParser();
  BgenParser(const BgenParser&) = delete;
  BgenParser& operator=(const BgenParser&) = delete;
  BgenParser(BgenParser&&) = default;
  BgenParser& operator=(BgenParser&&) = default;

  // Reads `variants` (the rows) for `samples` (the columns: index among the
  // file's samples, ID) on min(nThreads, V) threads (one when that is 0);
  // replaces the matrix and starts every count from 0.
  void parseBgen(const std::vector<BgenIndex>& variants, const SampleList& samples, unsigned nThreads);

  const std::vector<double>& dosages() const { return dosages_; }
  const std::vector<std::uint32_t>& missingCounts() const { return missingCounts_; }

  // Opens the file on the object's own stream and reads its header.
  void initBgen();
  void initMissingnessBuffer();
  // Mean, sd and missing count of the S entries at row, then standardises them.
  void imputeStandardDosages(double* row, std::uint32_t* missing) const;
  // The file's first n bytes (zeros past its end); initBgen() must have run.
  std::vector<char> readFirstBytes(long long n);

 private:
  void initBgen(genfile::bgen::Context* context, std::ifstream* stream) const;
  void initDosageBuffer();
  void parseSNPs(genfile::bgen::Context context, std::atomic<std::uint32_t>* counter, std::ifstream* stream);
  void parseSNP(std::uint32_t n, genfile::bgen::Context context, std::atomic<std::uint32_t>* counter, double* row,
                std::ifstream* stream);
  Meta readMeta(const genfile::bgen::Context& context, std::ifstream* stream) const;
  // Fatal when the identifying data read at an index entry's offset name
  // another variant than the entry does.
  void checkIndexEntry(const BgenIndex& entry, const Meta& meta) const;
  std::vector<std::vector<double>> readProbs(const genfile::bgen::Context& context, std::ifstream* stream) const;
  void computeDose(const genfile::bgen::Context& context, const std::string& rsid, double* row,
                   std::ifstream* stream) const;
  void computeMeanSD(double* mean, double* sd, const double* row, std::uint32_t* missing) const;
  void printStatus(const std::atomic<std::uint32_t>* counter) const;

  std::vector<BgenIndex> variants_;
  std::string bgenFile_;
  std::string reportName_;
  std::vector<std::uint32_t> missingCounts_;
  std::unique_ptr<std::ifstream> bgenStream_;
  genfile::bgen::Context context_;
  SampleList samples_;
  std::vector<double> dosages_;
};

// "1.5 GB", "1.2 KB", "999.000000 Bytes": three significant digits, units of 1000.
std::string convertByteToHumanReadableCount(double bytes);

#endif

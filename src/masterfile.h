#ifndef KESTREL_MASTERFILE_H
#define KESTREL_MASTERFILE_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "flag.h"
#include "regionfiles.h"

class Log;

// The parsed master file (--in-files): the header and, for every selected
// dataset in master-file order, its file map. main builds it empty, calls
// init and parse once before the first dataset, and then only reads it;
// Search and ConfigParser keep copies. parse also fixes the dataset
// selection: values().dataset holds exactly the selected dataset numbers,
// and datasets()[i] is the file map of the i-th of them. Every check is fatal
// through Error; nothing here returns a failure.
class Masterfile {
 public:
  Masterfile() = default;

  // Copies the options; the master-file name is the "in-files" value.
  void init(const FlagMap& flags, const Flag::Values& values);

  // Reads and checks the whole master file (header, every data line,
  // selected or not, then the counts; a line holding a control character,
  // NUL included, other than a carriage return just before its line end is
  // refused with its line and column), keeps the selected datasets' maps,
  // then refuses two selected datasets that name one SNP, configuration or
  // credible-set file, or whose numbered credible-set or Bayes-factor files
  // are one file (output/distincttables.h; --sss, --cond; a log may be
  // shared), opens each
  // selected dataset's Z, LD, BCOR and K files for reading and checks, without
  // creating or emptying anything, that its SNP and configuration files
  // (--sss, --cond) and its log (--log) could be written and that files can
  // be created in the directory of its credible-set files; then, with --sss
  // or --cond, looks for the records a killed run left
  // (output/recordsleft.h) and stops where one lists a table of this run or
  // cannot be read.
  void parse();

  // File of column key of the selected dataset at position i ("" when it has
  // none). A position beyond the kept datasets is fatal.
  std::string getRegionFile(std::uint32_t i, const std::string&& key) const;
  // Whether the selected dataset at position i has a file of column key.
  bool findDatasetFile(std::uint32_t i, const std::string&& key) const;

  // The file table of the selected dataset at position i: to out, each row
  // flushed, and to the log (skipped while it is not enabled). Nothing under
  // --score.
  void print(std::uint32_t i, std::ostream& out, Log& log) const;

  const FlagMap& flags() const { return flags_; }
  const Flag::Values& values() const { return values_; }
  const std::string& masterFile() const { return masterFile_; }
  const MasterHeader& header() const { return header_; }
  const std::vector<DatasetFiles>& datasets() const { return datasets_; }
  // Number of data lines read (selected or not).
  std::uint32_t numOfDatasets() const { return numOfDatasets_; }

 private:
  void setHeader(const std::string& line);
  void isHeaderEntrySet(const std::string& name, bool required) const;
  void setFiles(std::uint32_t dataset, const DatasetFiles& files);
  void checkNumOfRegions(std::uint32_t count) const;
  void checkReadWrite() const;
  void checkDistinctTables() const;
  void checkRecordsLeft() const;
  void checkPosition(std::uint32_t i, const std::string& key, const char* verb) const;

  FlagMap flags_;
  Flag::Values values_;
  std::string masterFile_;
  MasterHeader header_;
  std::vector<DatasetFiles> datasets_;
  std::uint32_t numOfDatasets_ = 0;
};

#endif

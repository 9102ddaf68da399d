#ifndef KESTREL_REGIONFILES_H
#define KESTREL_REGIONFILES_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "flag.h"

// Master-file header: column name to 0-based column index (a repeated name
// keeps the index of its last occurrence).
using MasterHeader = std::map<std::string, std::uint32_t>;

// Column name (equal to the files' extension) to file name of one dataset,
// plus "master" (the master-file name) and "n_samples" (the sample-size cell
// as written).
using DatasetFiles = std::map<std::string, std::string>;

// One dataset's file set. Made in two ways:
// - the master-file reader builds one working object with the options, the
//   master-file name and the header, and turns each data line into a file map
//   with parse (every cell, extension and entry rule is checked there);
// - main, Data, Search and ConfigParser build one from a kept file map and
//   only ask it for file names with get. Such an object never changes.
// Copies are independent; every failure is fatal through Error.
class Regionfiles {
 public:
  Regionfiles() = default;
  // A file set holding only the map (options, header and names empty).
  explicit Regionfiles(DatasetFiles files) : files_(std::move(files)) {}
  // The working file set of the master-file reader.
  Regionfiles(const FlagMap& flags, const std::string& masterFile, const MasterHeader& header)
      : flags_(flags), masterFile_(masterFile), header_(header) {}

  // Validates one data line (1-based line number in the master file, the
  // header being line 1) into files() and returns its sample size. Cells are
  // checked left to right, then the required entries.
  std::uint32_t parse(std::uint32_t lineNumber, const std::string& line);

  // The file name stored for a column; a missing column is fatal:
  // "Cannot find file with extension '<key>'!".
  std::string get(const std::string& key) const;
  std::string get(const std::string&& key) const { return get(key); }

  // The "n_samples" entry read with strtod and truncated toward zero (the
  // entry is a whole number from 1 to 4294967295 once parse accepted it).
  std::uint32_t sampleSize() const;

  // Name of the header column with index k, or "" when no name has it.
  std::string getHeaderEntry(std::uint32_t k) const;

  const DatasetFiles& files() const { return files_; }

 private:
  void setFilename(std::uint32_t k, const std::string& column, const std::string& file);
  void setPosIntColumn(const std::string& column, const std::string& text);
  void checkFilenamesSet();
  void isSet(const std::string& key, bool required);
  void isSetBcorLD();
  void setLogfile();
  std::string linePrefix() const;

  FlagMap flags_;
  std::uint32_t lineNumber_ = 0;
  std::string line_;
  std::string masterFile_;
  MasterHeader header_;
  DatasetFiles files_;
};

// Cuts a master-file line into cells at every ';': two in a row give an empty
// cell, a leading one an empty first cell, a final one adds no cell, and an
// empty line has no cell.
std::vector<std::string> splitCells(const std::string& line);

#endif

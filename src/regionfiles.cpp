/*
 * Checks one master-file data line and turns it into a map from column name to file name. parse
 * resets the map to the master-file name, splits the line at ';' and matches each cell to the
 * header column with the same index. The sample-size cell is validated as a whole number, and any
 * other filled cell as a file name by its extension. checkFilenamesSet then requires or drops
 * entries by the options, and get and sampleSize read the map afterwards.
 */
#include "regionfiles.h"

#include <cmath>
#include <sstream>

#include "fatal.h"
#include "inputnotes.h"
#include "textfields.h"

namespace {

// The notes of a refused file cell: the compressed note when the file it
// names is compressed (a cell r.ld.gz), otherwise the carriage-return note.
std::string cellNotes(const std::string& file) {
  const std::string compressed = compressedNote(file);
  return compressed.empty() ? carriageReturnNote(file) : compressed;
}

}  // namespace

std::vector<std::string> splitCells(const std::string& line) { return splitOn(line, ';'); }

std::uint32_t Regionfiles::parse(std::uint32_t lineNumber, const std::string& line) {
  files_.clear();
  // The map is rebuilt for each line, so one working object can parse every data line in turn.
  files_["master"] = masterFile_;
  lineNumber_ = lineNumber;
  line_ = line;
  const std::vector<std::string> cells = splitCells(line_);
  for (std::uint32_t k = 0; k < cells.size(); ++k) {
    const std::string column = getHeaderEntry(k);
    if (column.empty())
      Error("Master file '" + masterFile_ + "' includes more entries in line " + std::to_string(lineNumber_) +
            " than there are entries in the header!");
    // The sample-size cell is validated even when empty; other empty cells stay out of the map,
    // and checkFilenamesSet decides if that is allowed.
    if (column == "n_samples") {
      setPosIntColumn(column, cells[k]);
    } else if (!cells[k].empty()) {
      setFilename(k, column, cells[k]);
    }
  }
  checkFilenamesSet();
  return sampleSize();
}

std::string Regionfiles::get(const std::string& key) const {
  auto it = files_.find(key);
  if (it == files_.end()) Error("Cannot find file with extension '" + key + "'!");
  return it->second;
}

std::uint32_t Regionfiles::sampleSize() const {
  // parse accepted only whole numbers from 1 to 4294967295, so the
  // truncation is exact.
  return static_cast<std::uint32_t>(std::strtod(get("n_samples").c_str(), nullptr));
}

std::string Regionfiles::getHeaderEntry(std::uint32_t k) const {
  for (const auto& [name, index] : header_)
    if (index == k) return name;
  return "";
}

void Regionfiles::setPosIntColumn(const std::string& column, const std::string& text) {
  const std::string where = "Expected a positive integer value in line " + std::to_string(lineNumber_) + " column '" +
                            column + "' of the master file '" + masterFile_;
  double number = 0.0;
  // NaN fails the whole-number test (NaN != ceil(NaN)).
  if (!parseWholeDouble(text, &number) || number <= 0 || number != std::ceil(number))
    Error(where + "'!" + carriageReturnNote(text));
  if (number > 4294967295.0) Error(where + " smaller than or equal to 4,294,967,295!");
  // The cell is stored as written, not as the parsed number; sampleSize converts it again.
  files_[column] = text;
}

void Regionfiles::setFilename(std::uint32_t k, const std::string& column, const std::string& file) {
  const std::size_t dot = file.rfind('.');
  // The extension is the text after the last dot, or the whole cell if there is none: r1.ld gives
  // ld, r.ld.gz gives gz.
  const std::string extension = dot == std::string::npos ? file : file.substr(dot + 1);
  auto it = header_.find(extension);
  if (it == header_.end())
    Error("Extension '" + shown(extension) + "' of file '" + shown(file) + "' in line " + std::to_string(lineNumber_) +
          " cannot be found in the header of the master file '" + masterFile_ + "'!" + cellNotes(file));
  // The extension must also name this cell's own column: r1.z in the ld column is fatal although z
  // is a header column.
  if (it->second != k)
    Error("File '" + shown(file) + "' in line " + std::to_string(lineNumber_) + " with extension '" +
          shown(extension) + "' is in column '" + shown(column) + "' of the master file '" + masterFile_ + "'!" +
          cellNotes(file));
  files_[column] = file;
}

void Regionfiles::checkFilenamesSet() {
  isSet("z", true);
  isSetBcorLD();
  const bool search = flags_.has("cond") || flags_.has("sss");
  // snp, config and cred are required only with the cond or sss option; without either, they are
  // erased even when given.
  isSet("snp", search);
  isSet("config", search);
  isSet("cred", search);
  isSet("n_samples", true);
  // k and log are never demanded: each is kept only when its option is on and a cell was given,
  // and erased otherwise.
  isSet("k", flags_.has("prior-k") && files_.count("k") != 0);
  const bool log = flags_.has("log") && files_.count("log") != 0;
  isSet("log", log);
  if (log) setLogfile();
}

std::string Regionfiles::linePrefix() const {
  return "Master file '" + masterFile_ + "' is missing an entry in line " + std::to_string(lineNumber_);
}

void Regionfiles::isSet(const std::string& key, bool required) {
  if (!required) {
    files_.erase(key);
  } else if (files_.count(key) == 0) {
    Error(linePrefix() + " column '" + key + "'!");
  }
}

void Regionfiles::isSetBcorLD() {
  const bool headerLd = header_.count("ld") != 0;
  const bool headerBcor = header_.count("bcor") != 0;
  const bool ld = files_.count("ld") != 0;
  const bool bcor = files_.count("bcor") != 0;
  if (headerLd && headerBcor) {
    if (!ld && !bcor) Error(linePrefix() + " column 'bcor' or 'ld'!");
    // With both columns in the header and both cells filled, ld is kept and bcor is dropped.
    if (ld) files_.erase("bcor");
  } else if (headerBcor) {
    if (!bcor) Error(linePrefix() + " column 'bcor'!");
  } else if (headerLd) {
    if (!ld) Error(linePrefix() + " column 'ld'!");
  }
}

void Regionfiles::setLogfile() {
  const std::string name = files_["log"];
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  // The extension is replaced by one naming the mode, with sss first, then config, else cond:
  // r1.log becomes r1.log_sss under sss.
  const char* suffix = flags_.has("sss") ? ".log_sss" : flags_.has("config") ? ".log_config" : ".log_cond";
  files_["log"] = stem + suffix;
}

#include "masterfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>

#include "cred.h"
#include "fatal.h"
#include "inputfile.h"
#include "inputnotes.h"
#include "log.h"
#include "textfields.h"
#include "fileio/filemessages.h"
#include "fileio/paths.h"
#include "output/distincttables.h"
#include "output/givendescriptors.h"
#include "output/outputnames.h"
#include "output/recordsleft.h"
#include "output/temporaryfiles.h"

namespace {

// The notes of a refusal of the master file's line: the compressed note
// alone for a compressed file, otherwise the tab note.
std::string masterNotes(const std::string& masterFile, const std::string& line) {
  const std::string compressed = compressedNote(masterFile);
  return compressed.empty() ? cellTabNote(line) : compressed;
}

// The reader opens the file again when its dataset runs, with the same
// message for the same cause.
void openForReading(const std::string& name) {
  if (name.empty()) Error("No filename is specified!");
  const int error = checkReadable(name);
  if (error != 0) Error(cannotOpenMessage("File", name, error));
}

// Refuses a line holding a control character (a NUL included): the cell
// checks see the whole cell, but a file is opened by the text before a NUL,
// so such a cell could name another file than the one checked. A carriage
// return at the very end of the line is kept as part of the last cell, as
// it always was (it then fails that cell's own checks). A tab, the likeliest
// of them, and a compressed master file get their notes.
void checkControlCharacters(const std::string& masterFile, std::uint32_t lineNumber, const std::string& line) {
  std::uint32_t column = 1;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == ';') ++column;
    const bool finalReturn = c == '\r' && i + 1 == line.size();
    if ((c < 0x20 || c == 0x7f) && !finalReturn)
      Error("Master file '" + masterFile + "' contains a control character (code " + std::to_string(c) +
            ") in line " + std::to_string(lineNumber) + " column " + std::to_string(column) + "!" +
            masterNotes(masterFile, line));
  }
}

// A result table or log that could not be written. Nothing is created or
// emptied here: a run that fails later leaves the files of an earlier run
// as they were.
void checkOutput(const std::string& name) {
  const std::string refusal = descriptorRefusal(name);
  if (!refusal.empty()) Error(cannotOpenMessage("File", name, refusal));
  const int error = checkWritable(name);
  if (error != 0) Error(cannotOpenMessage("File", name, error));
}

// The credible-set and Bayes-factor files are named from the cred cell by
// the number of causal SNPs, known only at the end: their directory is
// checked.
void checkCredDirectory(const std::string& cred) {
  const int error = checkDirectoryWritable(cred);
  if (error != 0)
    Error("Directory '" + directoryOf(cred) + "' of the credible-set files '" + cred + "' cannot be written (" +
          std::strerror(error) + ")!");
}

// Where the header holds `name` hidden from the reader: behind a byte order
// mark (the first name of a file saved with one), before a carriage return
// (the last name of a header line with a Windows line end), or as a piece of
// a cell that holds commas (a header written with commas for ';'), in which
// case `commaCell` is that cell. `text` is "" when the header holds no such
// form.
struct HiddenName {
  std::string text;
  std::string commaCell;
};

HiddenName hiddenName(const MasterHeader& header, const std::string& name) {
  const std::string forms[] = {"\xEF\xBB\xBF" + name, name + '\r', "\xEF\xBB\xBF" + name + '\r'};
  for (const std::string& form : forms)
    if (header.count(form) != 0) return {form, ""};
  for (const auto& cell : header) {
    if (cell.first.find(',') == std::string::npos) continue;
    for (const std::string& piece : splitOn(cell.first, ',')) {
      if (piece == name || std::find(std::begin(forms), std::end(forms), piece) != std::end(forms))
        return {piece, cell.first};
    }
  }
  return {};
}

// The notes of a header said to lack the columns `names`: the compressed
// note alone for a compressed master file; otherwise, for each name the
// header holds hidden, the notes on what hides it (the comma note once).
std::string headerNotes(const std::string& masterFile, const MasterHeader& header,
                        std::initializer_list<std::string> names) {
  const std::string compressed = compressedNote(masterFile);
  if (!compressed.empty()) return compressed;
  std::string notes;
  bool commaNoted = false;
  for (const std::string& name : names) {
    const HiddenName hidden = hiddenName(header, name);
    notes += byteOrderMarkNote(hidden.text);
    if (!commaNoted) notes += cellCommaNote(hidden.commaCell);
    commaNoted = commaNoted || !hidden.commaCell.empty();
    notes += carriageReturnNote(hidden.text);
  }
  return notes;
}

}  // namespace

void Masterfile::init(const FlagMap& flags, const Flag::Values& values) {
  flags_ = flags;
  values_ = values;
  auto it = flags_.find("in-files");
  masterFile_ = it == flags_.end() ? std::string() : it->second.second;
}

void Masterfile::parse() {
  if (masterFile_.empty()) Error("No filename is specified!");
  std::ifstream in;
  openInputOrFail(in, masterFile_);
  Regionfiles working;
  std::uint32_t c = 0;
  for (std::string line; std::getline(in, line); ++c) {
    checkControlCharacters(masterFile_, c + 1, line);
    if (c == 0) {
      setHeader(line);
      working = Regionfiles(flags_, masterFile_, header_);
    } else {
      working.parse(c + 1, line);
      setFiles(c, working.files());
    }
  }
  numOfDatasets_ = c == 0 ? 0 : c - 1;
  checkNumOfRegions(numOfDatasets_);
  checkReadWrite();
}

void Masterfile::setHeader(const std::string& line) {
  const std::vector<std::string> cells = splitCells(line);
  for (std::uint32_t k = 0; k < cells.size(); ++k) header_[cells[k]] = k;
  const bool search = flags_.has("cond") || flags_.has("sss");
  isHeaderEntrySet("z", true);
  isHeaderEntrySet("snp", search);
  isHeaderEntrySet("config", search);
  isHeaderEntrySet("cred", search);
  isHeaderEntrySet("k", flags_.has("prior-k"));
  isHeaderEntrySet("log", flags_.has("log"));
  isHeaderEntrySet("n_samples", true);
  if (header_.count("ld") == 0 && header_.count("bcor") == 0)
    Error("Master file '" + masterFile_ + "' is missing column 'bcor' or 'ld'!" +
          headerNotes(masterFile_, header_, {"bcor", "ld"}));
}

void Masterfile::isHeaderEntrySet(const std::string& name, bool required) const {
  if (required && header_.count(name) == 0)
    Error("Master file '" + masterFile_ + "' is missing column '" + name + "'!" +
          headerNotes(masterFile_, header_, {name}));
}

void Masterfile::setFiles(std::uint32_t dataset, const DatasetFiles& files) {
  if (flags_.has("dataset")) {
    if (values_.dataset.count(dataset) == 0) return;
  } else {
    values_.dataset.insert(dataset);
  }
  datasets_.push_back(files);
}

void Masterfile::checkNumOfRegions(std::uint32_t count) const {
  if (count == 0 || values_.dataset.empty()) Error("Master file '" + masterFile_ + "' contains 0 datasets!");
  const std::uint32_t largest = *values_.dataset.rbegin();
  if (largest > count)
    Error("Requested dataset #" + std::to_string(largest) + " but there are " + std::to_string(count) +
          " dataset(s) in the master file '" + masterFile_ + "'!");
}

void Masterfile::checkReadWrite() const {
  const bool search = flags_.has("sss") || flags_.has("cond");
  if (search) checkDistinctTables();
  for (const auto& files : datasets_) {
    openForReading(files.at("z"));
    if (search) {
      checkOutput(files.at("snp"));
      checkOutput(files.at("config"));
      checkCredDirectory(files.at("cred"));
    }
    if (files.count("ld") != 0) openForReading(files.at("ld"));
    if (files.count("bcor") != 0) openForReading(files.at("bcor"));
    if (flags_.has("prior-k") && files.count("k") != 0) openForReading(files.at("k"));
    if (flags_.has("log") && files.count("log") != 0) checkOutput(files.at("log"));
  }
  if (search) checkRecordsLeft();
}

// What a killed run left on a table of this run (its record, or a table not
// renamed yet) stops it before any table changes (recordsleft.h): each is
// named, on a line of the message of its own.
void Masterfile::checkRecordsLeft() const {
  const bool numbered = !flags_.has("cond");
  RecordsLeft records;
  for (const auto& files : datasets_) {
    records.addTable(files.at("snp"));
    records.addTable(files.at("config"));
    // The credible-set and Bayes-factor files: the unnumbered names of
    // --cond, which --sss follows by the number of causal SNPs.
    const std::string& cred = files.at("cred");
    records.addTables({Cred::credSetFileName(cred, true, 0), Cred::bfFileName(cred, true, 0)}, numbered);
  }
  std::string said;
  for (const RecordsLeft::Found& found : records.find(temporaryDirectories())) {
    if (!said.empty()) said += "\n";
    switch (found.kind) {
      case RecordsLeft::Found::kRecord:
        said += recordOfUnfinishedSetMessage(found.path, found.table, found.now, found.owner, found.mayApply);
        break;
      case RecordsLeft::Found::kUnreadable:
        said += unreadableRecordMessage(found.path, found.reason, found.owner, found.mayApply);
        break;
      case RecordsLeft::Found::kNotARecord:
        said += notARecordMessage(found.path, found.table, found.owner, found.mayApply);
        break;
      case RecordsLeft::Found::kSecondName:
        said += earlierSecondNameMessage(found.path, found.table);
        break;
      case RecordsLeft::Found::kDirectory:
        said += directoryNotLookedInMessage(found.path, found.reason);
        break;
    }
  }
  if (!said.empty()) Error{said};
}

void Masterfile::checkDistinctTables() const {
  DistinctTables tables;
  auto selected = values_.dataset.begin();
  for (const auto& files : datasets_) {
    const std::uint32_t line = *selected++ + 1;
    tables.addTable(line, files.at("snp"));
    tables.addTable(line, files.at("config"));
    // The unnumbered names of --cond, which --sss follows by the number of
    // causal SNPs (the cell ends in ".cred", so neither ends in a digit).
    const std::string& cred = files.at("cred");
    const std::string credSets = Cred::credSetFileName(cred, true, 0);
    const std::string bfs = Cred::bfFileName(cred, true, 0);
    if (flags_.has("cond")) {
      tables.addTable(line, credSets);
      tables.addTable(line, bfs);
    } else {
      tables.addStem(line, cred);
      tables.addNumbered(line, credSets);
      tables.addNumbered(line, bfs);
    }
  }
  const auto shared = tables.firstShared();
  if (const auto& unread = tables.unread()) Error(directoryNotComparedMessage(unread->directory, std::strerror(unread->error)));
  if (shared)
    Error("Master file '" + masterFile_ + "' names the same output file twice: '" + shared->first.name + "' in line " +
          std::to_string(shared->first.line) + " and '" + shared->second.name + "' in line " +
          std::to_string(shared->second.line) + "!");
}

void Masterfile::checkPosition(std::uint32_t i, const std::string& key, const char* verb) const {
  if (i >= datasets_.size())
    Error(std::string("Cannot ") + verb + " file with extension '" + key + "' for dataset #" + std::to_string(i) +
          " because " + std::to_string(datasets_.size()) + " dataset(s) in the master file '" + masterFile_ +
          "' were parsed!");
}

std::string Masterfile::getRegionFile(std::uint32_t i, const std::string&& key) const {
  checkPosition(i, key, "request");
  auto it = datasets_[i].find(key);
  return it == datasets_[i].end() ? std::string() : it->second;
}

bool Masterfile::findDatasetFile(std::uint32_t i, const std::string&& key) const {
  checkPosition(i, key, "find");
  return datasets_[i].count(key) != 0;
}

void Masterfile::print(std::uint32_t i, std::ostream& out, Log& log) const {
  const bool sss = flags_.has("sss") && !flags_.has("cond");
  const bool cond = flags_.has("cond") && !flags_.has("sss");
  const bool config = flags_.has("config");
  if (!sss && !cond && !config) return;
  auto row = [&](const char* label, const std::string& key) {
    const std::string& file = datasets_[i].at(key);
    out << label << file << std::endl;
    log << label << file << "\n";
  };
  // Labels are "- " + name padded to 33 columns + ": ".
  checkPosition(i, "z", "find");
  row("- GWAS summary stats               : ", "z");
  if (findDatasetFile(i, "bcor")) row("- Binary SNP correlations          : ", "bcor");
  if (findDatasetFile(i, "ld")) row("- SNP correlations                 : ", "ld");
  if (sss && flags_.has("prior-k") && findDatasetFile(i, "k")) row("- Prior for # of causal SNPs       : ", "k");
  if (sss || cond) {
    row(sss ? "- Causal SNP stats                 : " : "- Conditional SNP z-scores         : ", "snp");
    row("- Causal configurations            : ", "config");
    row("- Credible sets                    : ", "cred");
  }
  if (flags_.has("log") && findDatasetFile(i, "log")) row("- Log file                         : ", "log");
}

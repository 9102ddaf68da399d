#ifndef KESTREL_TESTS_SUPPORT_README_RULE_H
#define KESTREL_TESTS_SUPPORT_README_RULE_H

// The README's rule after a kill, as a user follows it, for the tests of the
// writers: the records applied, and the run's own files deleted, as the
// README says and no more. The run's own names are told by the writers'
// own test of them (temporaryfiles.h).

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/temporaryfiles.h"
#include "support/output_fixture.h"
#include "support/test_support.h"

namespace readmerule {

namespace fs = std::filesystem;
using outputfixture::namesIn;
using testsupport::readFile;

// A path as the record of a set writes it, read back.
inline std::string unescaped(const std::string& text) {
  std::string path;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      path += text[i];
      continue;
    }
    const char c = text[++i];
    path += c == 't' ? '\t' : c == 'n' ? '\n' : c;
  }
  return path;
}

// Whether name is a name of the run's own with end (one of the writers'
// ends, temporaryfiles.h; "" for any of them).
inline bool isOwnName(const std::string& name, const char* end = "") {
  return *end == '\0' ? isWritersName(name) : !writersTableOf(name, end).empty();
}

// Whether file is owner's (any owner where owner is negative).
inline bool ownedBy(const fs::path& file, long owner) {
  struct stat st {};
  return owner < 0 || (lstat(file.c_str(), &st) == 0 && static_cast<long>(st.st_uid) == owner);
}

// cp earlier over table, or, where the table is not there, mv it there (a
// cp that says the two are the same file, or finds no earlier file, leaves
// the table as it was).
inline void giveBack(const fs::path& earlier, const fs::path& table) {
  const char* command = fs::exists(fs::symlink_status(table)) ? "cp '" : "mv '";
  (void)std::system((command + earlier.string() + "' '" + table.string() + "' 2>/dev/null").c_str());
}

// Deletes owner's files of the run's own named for table (a name) in each
// of dirs.
inline void deleteFilesOf(const std::string& table, const std::vector<fs::path>& dirs, long owner) {
  for (const fs::path& dir : dirs)
    for (const std::string& name : namesIn(dir))
      if (isWritersFileOf(name, table) && ownedBy(dir / name, owner)) fs::remove(dir / name);
}

// The README's rule after a kill, as written there: every ".set" record the
// user may apply (owner's: with an owner given, a uid, the rule as the user
// who ran) in the places given (the tables' directories and the temporary
// directories) is applied, in either order (reversed asks for the
// other one), before anything is deleted. For each table a record lists,
// cp its ".earlier" file over it, or, where the table is not there, mv its
// ".earlier" file to the table's name; delete the table where it had none
// ("none"); a table marked "memory" cannot be put back. Where the record's
// directory moved since (moved), each line is applied to the files of
// those names beside the record. Then delete the records, the ".earlier"
// files they list and the user's own files named for their tables beside
// those tables and in the places; a record or file of another user stays.
// Where no record is left, delete the user's own files in the places.
inline void applyTheReadmeRule(const std::vector<fs::path>& places, bool reversed = false, long owner = -1,
                               bool moved = false) {
  std::vector<fs::path> records;
  for (const fs::path& place : places)
    for (const std::string& name : namesIn(place))
      if (isOwnName(name, kSetEnd) && ownedBy(place / name, owner)) records.push_back(place / name);
  if (reversed) std::reverse(records.begin(), records.end());
  std::vector<fs::path> earlierFiles;
  std::vector<fs::path> tables;
  for (const fs::path& record : records) {
    const auto here = [&](const fs::path& path) { return moved ? record.parent_path() / path.filename() : path; };
    std::istringstream lines(readFile(record));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos) << record << ": " << line;
      const fs::path table = here(unescaped(line.substr(0, tab)));
      const std::string earlier = line.substr(tab + 1);
      if (earlier == "none") {
        fs::remove(table);
      } else if (earlier == "memory") {
        ADD_FAILURE() << table << " cannot be put back";
      } else {
        earlierFiles.push_back(here(unescaped(earlier)));
        giveBack(earlierFiles.back(), table);
      }
      tables.push_back(table);
    }
  }
  // Where no record is left, the set is whole: the user's own files go.
  if (records.empty()) {
    for (const fs::path& dir : places)
      for (const std::string& name : namesIn(dir))
        if (isOwnName(name) && ownedBy(dir / name, owner)) fs::remove(dir / name);
    return;
  }
  for (const fs::path& record : records) fs::remove(record);
  for (const fs::path& file : earlierFiles) fs::remove(file);
  for (const fs::path& table : tables) {
    std::vector<fs::path> dirs = places;
    dirs.push_back(table.parent_path());
    deleteFilesOf(table.filename().string(), dirs, owner);
  }
}

// The README's rule where a run names a ".earlier" file as a second name
// of a table and the record is gone: each ".earlier" file beside a table of
// the set, in the tables' directories given, is cp'd over the table it is
// named for; then it and the user's own files named for that table (there
// and in the temporary directories) are deleted.
inline void applyWithoutTheRecord(const std::vector<fs::path>& tableDirs, const std::vector<fs::path>& temps,
                                  long owner = -1) {
  for (const fs::path& dir : tableDirs)
    for (const std::string& name : namesIn(dir)) {
      const std::string table = writersTableOf(name, kEarlierEnd);
      if (table.empty() || !ownedBy(dir / name, owner) || !fs::exists(dir / name)) continue;
      giveBack(dir / name, dir / table);
      std::vector<fs::path> dirs = temps;
      dirs.push_back(dir);
      deleteFilesOf(table, dirs, owner);
    }
}

}  // namespace readmerule

#endif

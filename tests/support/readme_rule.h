#ifndef KESTREL_TESTS_SUPPORT_README_RULE_H
#define KESTREL_TESTS_SUPPORT_README_RULE_H

// The README's rule after a kill, as a user follows it, for the tests of the
// writers: the names of the run's own files, and the records applied.

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/output_fixture.h"
#include "support/test_support.h"

namespace readmerule {

namespace fs = std::filesystem;
using outputfixture::namesIn;
using testsupport::readFile;

// ".kestrel-" then eight of [0-9a-v], then "." and a table's name, then end
// (".tmp": a temporary, of a new table or of an aside being made).
inline bool isWritersName(const std::string& name, const std::string& end = ".tmp") {
  const std::string prefix = ".kestrel-";
  if (name.size() < prefix.size() + 8 + 2 + end.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0 || name.compare(name.size() - end.size(), end.size(), end) != 0 ||
      name[prefix.size() + 8] != '.')
    return false;
  for (std::size_t i = prefix.size(); i < prefix.size() + 8; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'v'))) return false;
  return true;
}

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

// The README's rule after a kill, as written there, in the places given (the
// tables' directories and the temporary directory): every ".set" record
// left is applied (in either order: reversed asks for the other one)
// before anything is deleted. For each table a record lists, cp its
// ".earlier" file over it (where cp says the two are the same file, or the
// file is not there, the table is as it was), or, where the table is not
// there, mv its ".earlier" file to the table's name; delete the table where
// it had none ("none"); a table marked "memory" cannot be put back. Then
// delete the records, the earlier files they list and every ".kestrel-*"
// file beside their tables. Where no record is left, delete the
// ".kestrel-*" files. With an owner given (a uid), the rule as the user who
// ran: only that user's records are applied, and only that user's
// ".kestrel-*" files deleted; a record or file of another user stays.
inline void applyTheReadmeRule(const std::vector<fs::path>& places, bool reversed = false, long owner = -1) {
  const auto own = [&](const fs::path& file) {
    struct stat st {};
    return owner < 0 || (lstat(file.c_str(), &st) == 0 && static_cast<long>(st.st_uid) == owner);
  };
  std::vector<fs::path> records;
  for (const fs::path& place : places)
    for (const std::string& name : namesIn(place))
      if (isWritersName(name, ".set") && own(place / name)) records.push_back(place / name);
  if (reversed) std::reverse(records.begin(), records.end());
  std::vector<fs::path> listed;
  for (const fs::path& record : records) {
    std::istringstream lines(readFile(record));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos) << record << ": " << line;
      const fs::path table = unescaped(line.substr(0, tab));
      const std::string earlier = line.substr(tab + 1);
      if (earlier == "none") {
        fs::remove(table);
      } else if (earlier == "memory") {
        ADD_FAILURE() << table << " cannot be put back";
      } else {
        listed.push_back(unescaped(earlier));
        const char* command = fs::exists(fs::symlink_status(table)) ? "cp '" : "mv '";
        (void)std::system((command + listed.back().string() + "' '" + table.string() + "' 2>/dev/null").c_str());
      }
      listed.push_back(table.parent_path());
    }
  }
  for (const fs::path& record : records) fs::remove(record);
  for (const fs::path& file : listed)
    if (!fs::is_directory(file)) fs::remove(file);
  std::vector<fs::path> around = places;
  for (const fs::path& file : listed)
    if (fs::is_directory(file)) around.push_back(file);
  for (const fs::path& place : around)
    for (const std::string& name : namesIn(place))
      if (name.rfind(".kestrel-", 0) == 0 && own(place / name)) fs::remove(place / name);
}

}  // namespace readmerule

#endif

#include "output/recordsleft.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "fileio/paths.h"
#include "fileio/posixio.h"
#include "output/outputnames.h"
#include "output/recordfile.h"

namespace {

bool startsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// Whether text is a number from 1 (no leading zero), or empty where
// emptyToo.
bool isCount(const std::string& text, bool emptyToo) {
  if (text.empty()) return emptyToo;
  return text[0] != '0' && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// name in the directory at path, as the run names it.
std::string joined(const std::string& path, const std::string& name) {
  if (path == ".") return name;
  return path == "/" ? "/" + name : path + "/" + name;
}

}  // namespace

bool RecordsLeft::Names::has(const std::string& name) const {
  if (exact.count(name) != 0) return true;
  const std::size_t number = numberStart(name);
  return number != std::string::npos && numbered.count(name.substr(0, number)) != 0;
}

bool RecordsLeft::Names::namedFor(const std::string& part, bool cut) const {
  if (has(part)) return true;
  if (!cut) return false;
  if (std::any_of(exact.begin(), exact.end(), [&](const std::string& name) { return startsWith(name, part); }))
    return true;
  // A stem's name with a number: cut within the stem, or after it.
  return std::any_of(numbered.begin(), numbered.end(), [&](const std::string& stem) {
    return startsWith(stem, part) || (startsWith(part, stem) && isCount(part.substr(stem.size()), true));
  });
}

bool RecordsLeft::directoryAt(const std::string& path, FileKey& key) {
  auto known = directoryKeys_.find(path);
  if (known == directoryKeys_.end()) {
    struct stat st {};
    std::optional<FileKey> there;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) there = FileKey{st.st_dev, st.st_ino};
    known = directoryKeys_.emplace(path, there).first;
  }
  if (known->second) {
    key = *known->second;
    return true;
  }
  const auto read = fullPaths_.find(path);
  if (read == fullPaths_.end()) return false;
  key = read->second;
  return true;
}

// Nothing is looked at yet but the directory: most runs find nothing left,
// and then no table needs more.
void RecordsLeft::addName(const std::string& name, bool numbered) {
  const std::string directory = directoryOf(name);
  FileKey key;
  if (!directoryAt(directory, key)) return;
  // The first table in a directory enters it to be read.
  const auto entered = names_.try_emplace(key);
  if (entered.second) directories_.push_back(directory);
  const std::string base = baseNameOf(name);
  (numbered ? entered.first->second.numbered : entered.first->second.exact).insert(base);
}

void RecordsLeft::addTable(const std::string& name) { addName(name, false); }

void RecordsLeft::addTables(const std::vector<std::string>& names, bool numbered) {
  // Which numbers there are shows only when the directory is read.
  for (const std::string& name : names) addName(name, numbered);
}

void RecordsLeft::readDirectory(const std::string& path, bool besideTables) {
  const auto directory = std::make_shared<const UniqueFd>(openRetry(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int listed = directory->valid() ? ::fcntl(directory->get(), F_DUPFD_CLOEXEC, 0) : -1;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(listed >= 0 ? ::fdopendir(listed) : nullptr, &::closedir);
  if (!dir) {
    if (listed >= 0) ::close(listed);
    return;
  }
  struct stat st {};
  if (::fstat(directory->get(), &st) != 0 || !read_.insert(FileKey{st.st_dev, st.st_ino}).second) return;
  const FileKey key{st.st_dev, st.st_ino};
  // A record names it by its full path, which the process may not be able
  // to follow (a directory above it closed to the user): known by that too.
  const std::size_t read = directoriesRead_.size();
  const std::string full = directoryOf(fullPathIn(directory->get(), path, "x"));
  directoriesRead_.push_back(DirectoryRead{path, full});
  fullPaths_.emplace(full, key);
  const auto names = names_.find(key);
  std::vector<std::string> links;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    // Most names are none of the writers' own: told by their first bytes.
    const bool writers = name.compare(0, sizeof kStemPrefix - 1, kStemPrefix) == 0;
    const bool record = writers && !writersTableOf(name, kSetEnd).empty();
    if (record || (writers && besideTables && !writersTableOf(name, kEarlierEnd).empty())) {
      (record ? records_ : earlier_).push_back(Met{directory, key, name, joined(full, name), besideTables});
      continue;
    }
    if (names == names_.end() || !names->second.has(name)) continue;
    tables_.push_back(Table{read, name});
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
    std::string table = joined(path, name);
    if (entry->d_type == DT_LNK || isLink(table)) links.push_back(std::move(table));
  }
  // A record names a table where its temporary is: for a link to a file,
  // where that file lives. Entered once this directory is read, so that no
  // list is grown while it is walked.
  for (const std::string& link : links) {
    const std::string target = followLinks(link);
    if (::stat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode)) addTable(target);
  }
}

const std::map<RecordsLeft::FileKey, std::string>& RecordsLeft::tableFiles() {
  if (!tableFiles_) {
    tableFiles_.emplace();
    struct stat st {};
    for (const Table& table : tables_) {
      const DirectoryRead& directory = directoriesRead_[table.directory];
      if (::stat(joined(directory.path, table.name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        tableFiles_->emplace(FileKey{st.st_dev, st.st_ino}, joined(directory.full, table.name));
    }
  }
  return *tableFiles_;
}

bool RecordsLeft::listsATable(const std::string& path) {
  FileKey directory{};
  if (directoryAt(directoryOf(path), directory)) {
    const auto names = names_.find(directory);
    if (names != names_.end() && names->second.has(baseNameOf(path))) return true;
  }
  // Another name of a table's file (a link's target is found by its name
  // above).
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !hasUnknownName(st, 1)) return false;
  return tableFiles().count(FileKey{st.st_dev, st.st_ino}) != 0;
}

bool RecordsLeft::hasUnknownName(const struct stat& st, nlink_t known) const {
  const auto earlier = earlierNames_.find(FileKey{st.st_dev, st.st_ino});
  return st.st_nlink > known + (earlier == earlierNames_.end() ? 0 : earlier->second);
}

std::string RecordsLeft::tableSharing(const Met& earlier, const struct stat& st) {
  // The table it is named for, beside it, where that is its file: most
  // often a table of the run not yet renamed, else a name known.
  const std::string named = writersTableOf(earlier.name, kEarlierEnd);
  struct stat table {};
  nlink_t known = 0;
  if (earlier.name.size() < kMaxNameBytes &&
      ::fstatat(earlier.directory->get(), named.c_str(), &table, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(table, st)) {
    const auto names = names_.find(earlier.where);
    if (names != names_.end() && names->second.has(named)) return joined(directoryOf(earlier.path), named);
    known = 1;
  }
  if (!hasUnknownName(st, known)) return "";
  const auto found = tableFiles().find(FileKey{st.st_dev, st.st_ino});
  return found == tableFiles().end() ? "" : found->second;
}

bool RecordsLeft::reaches(const std::vector<RecordLine>& lines, const FileKey& where) {
  return std::any_of(lines.begin(), lines.end(), [&](const RecordLine& line) {
    FileKey directory{};
    return directoryAt(directoryOf(line.table), directory) && directory == where;
  });
}

void RecordsLeft::judge(const Met& met, std::vector<Found>& found, std::set<std::string>& listed) {
  const RecordFile record = readRecordFile(met.directory->get(), met.name, !met.besideTables);
  if (record.state == RecordFile::kNone) return;
  const std::string owner = record.owner == ::geteuid() ? "" : userName(record.owner);
  if (record.state == RecordFile::kUnreadable) {
    // What it lists is not known: its name says the first table of its set.
    const std::string table = writersTableOf(met.name, kSetEnd);
    const bool cut = met.name.size() == kMaxNameBytes;
    if (std::any_of(names_.begin(), names_.end(), [&](const auto& names) { return names.second.namedFor(table, cut); }))
      found.push_back(Found{Found::kUnreadable, met.path, table, "", record.reason, owner});
    return;
  }
  const auto stops = [&](const RecordLine& line, const std::string& now) {
    found.push_back(Found{Found::kRecord, met.path, line.table, now, "", owner});
    for (const RecordLine& each : record.lines) listed.insert(baseNameOf(each.earlier));
  };
  for (const RecordLine& line : record.lines)
    if (listsATable(line.table)) return stops(line, "");
  // Beside the tables, though its paths lead elsewhere or nowhere: its own
  // directory was one of theirs when it was written, under another path.
  const auto names = names_.find(met.where);
  if (!met.besideTables || names == names_.end() || reaches(record.lines, met.where)) return;
  for (const RecordLine& line : record.lines)
    if (names->second.has(baseNameOf(line.table)))
      return stops(line, joined(directoryOf(met.path), baseNameOf(line.table)));
}

std::vector<RecordsLeft::Found> RecordsLeft::find(const std::vector<TemporaryDirectory>& places) {
  // Reading a directory may enter the directory a link of it points into:
  // walked by index, each path copied.
  for (std::size_t i = 0; i < directories_.size(); ++i) {
    const std::string path = directories_[i];
    readDirectory(path, true);
  }
  for (const TemporaryDirectory& place : places) readDirectory(place.path, false);
  // The ".earlier" names that share their file: the names known of files
  // a record may list, and tables a killed run had not renamed yet.
  std::vector<std::pair<const Met*, struct stat>> shared;
  for (const Met& earlier : earlier_) {
    struct stat st {};
    if (::fstatat(earlier.directory->get(), earlier.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_nlink < 2)
      continue;
    shared.emplace_back(&earlier, st);
    ++earlierNames_[FileKey{st.st_dev, st.st_ino}];
  }
  std::vector<Found> found;
  // The ".earlier" names the records found list: named by them.
  std::set<std::string> listed;
  for (const Met& record : records_) judge(record, found, listed);
  for (const auto& [earlier, st] : shared) {
    if (listed.count(earlier->name) != 0) continue;
    const std::string table = tableSharing(*earlier, st);
    if (!table.empty()) found.push_back(Found{Found::kSecondName, earlier->path, table, "", "", ""});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
  return found;
}

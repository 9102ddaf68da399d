#include "output/recordsleft.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "fileio/paths.h"
#include "fileio/posixio.h"
#include "output/outputnames.h"
#include "output/recordfile.h"

namespace {

bool startsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// Whether text is a number from 1 (no leading zero).
bool isCount(const std::string& text) {
  return !text.empty() && text[0] != '0' &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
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
  // A stem's name with a number: cut within the stem, right after it, or
  // after it.
  return std::any_of(numbered.begin(), numbered.end(), [&](const std::string& stem) {
    return startsWith(stem, part) || (startsWith(part, stem) && isCount(part.substr(stem.size())));
  });
}

int RecordsLeft::directoryAt(const std::string& path, FileKey& key) {
  auto known = directoryKeys_.find(path);
  if (known == directoryKeys_.end()) {
    struct stat st {};
    KnownDirectory there{0, {}};
    if (::stat(path.c_str(), &st) != 0) {
      there.error = errno;
    } else if (!S_ISDIR(st.st_mode)) {
      there.error = ENOTDIR;
    } else {
      there.key = FileKey{st.st_dev, st.st_ino};
    }
    known = directoryKeys_.emplace(path, there).first;
  }
  if (known->second.error == 0) {
    key = known->second.key;
    return 0;
  }
  const auto read = fullPaths_.find(path);
  if (read == fullPaths_.end()) return known->second.error;
  key = read->second;
  return 0;
}

void RecordsLeft::failed(const std::string& path, int error) {
  // Nothing can be left where there is nothing, and a directory the user
  // may not read holds nothing a run of theirs could leave there.
  if (deniedOrAbsent(error)) return;
  Found found{Found::kDirectory, path, "", "", std::strerror(error), "", true};
  const auto same = [&](const Found& f) { return f.path == path; };
  if (std::none_of(failed_.begin(), failed_.end(), same)) failed_.push_back(std::move(found));
}

// Nothing is looked at yet but the directory: most runs find nothing left,
// and then no table needs more.
void RecordsLeft::addName(const std::string& name, bool numbered) {
  const std::string directory = directoryOf(name);
  FileKey key;
  const int error = directoryAt(directory, key);
  if (error != 0) return failed(directory, error);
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
  const int opened = openRetry(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) return failed(path, errno);
  // The directory's one descriptor, closed with its listing.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(opened), &::closedir);
  if (!dir) {
    const int error = errno;
    ::close(opened);
    return failed(path, error);
  }
  struct stat st {};
  if (::fstat(opened, &st) != 0) return failed(path, errno);
  if (!read_.insert(FileKey{st.st_dev, st.st_ino}).second) return;
  const FileKey key{st.st_dev, st.st_ino};
  // A record names it by its full path, which the process may not be able
  // to follow (a directory above it closed to the user): known by that too.
  const std::size_t read = directoriesRead_.size();
  const std::string full = directoryOf(fullPathIn(opened, path, "x"));
  directoriesRead_.push_back(DirectoryRead{path, full});
  fullPaths_.emplace(full, key);
  const auto names = names_.find(key);
  std::vector<std::string> links;
  std::vector<std::string> records;
  std::vector<std::string> earlier;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return failed(path, errno);
      break;
    }
    const std::string name = entry->d_name;
    // Most names are none of the writers' own: told by their first bytes.
    const bool writers = name.compare(0, sizeof kStemPrefix - 1, kStemPrefix) == 0;
    if (writers && !writersTableOf(name, kSetEnd).empty()) {
      records.push_back(name);
      continue;
    }
    if (writers && besideTables && !writersTableOf(name, kEarlierEnd).empty()) {
      earlier.push_back(name);
      continue;
    }
    if (names == names_.end() || !names->second.has(name)) continue;
    tables_.push_back(Table{read, name});
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
    std::string table = joined(path, name);
    if (entry->d_type == DT_LNK || isLink(table)) links.push_back(std::move(table));
  }
  lookAt(opened, key, full, records, earlier, besideTables);
  // A record names a table where its temporary is: for a link to a file,
  // where that file lives. Entered once this directory is read, so that no
  // list is grown while it is walked.
  for (const std::string& link : links) {
    const std::string target = followLinks(link);
    if (::stat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode)) addTable(target);
  }
}

void RecordsLeft::lookAt(int dir, const FileKey& key, const std::string& full, const std::vector<std::string>& records,
                         const std::vector<std::string>& earlier, bool besideTables) {
  // The ".earlier" names here: the names known of files a record may list,
  // and tables a killed run had not renamed yet.
  const std::unordered_set<std::string> earlierHere(earlier.begin(), earlier.end());
  for (const std::string& name : earlier) {
    MetEarlier met{{key, name, joined(full, name), besideTables}, {}, false};
    if (::fstatat(dir, name.c_str(), &met.st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(met.st.st_mode) ||
        met.st.st_nlink < 2)
      continue;
    const std::string named = writersTableOf(name, kEarlierEnd);
    struct stat table {};
    met.tableBeside = name.size() < kMaxNameBytes &&
                      ::fstatat(dir, named.c_str(), &table, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(table, met.st);
    ++earlierNames_[FileKey{met.st.st_dev, met.st.st_ino}];
    earlier_.push_back(std::move(met));
  }
  for (const std::string& name : records) {
    MetRecord met{{key, name, joined(full, name), besideTables}, readRecordFile(dir, name, !besideTables), false};
    if (met.file.state == RecordFile::kNone) continue;
    met.earlierBeside = std::any_of(met.file.lines.begin(), met.file.lines.end(), [&](const RecordLine& line) {
      return earlierHere.count(baseNameOf(line.earlier)) != 0;
    });
    records_.push_back(std::move(met));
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
  if (directoryAt(directoryOf(path), directory) == 0) {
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

std::string RecordsLeft::tableSharing(const MetEarlier& earlier) {
  // The table it is named for, beside it, where that is its file: most
  // often a table of the run not yet renamed, else a name known.
  nlink_t known = 0;
  if (earlier.tableBeside) {
    const std::string named = writersTableOf(earlier.name, kEarlierEnd);
    const auto names = names_.find(earlier.where);
    if (names != names_.end() && names->second.has(named)) return joined(directoryOf(earlier.path), named);
    known = 1;
  }
  if (!hasUnknownName(earlier.st, known)) return "";
  const auto found = tableFiles().find(FileKey{earlier.st.st_dev, earlier.st.st_ino});
  return found == tableFiles().end() ? "" : found->second;
}

// Whether a line of lines names a table's path in the directory where:
// its paths still lead to the directory it lies in.
bool RecordsLeft::reaches(const std::vector<RecordLine>& lines, const FileKey& where) {
  return std::any_of(lines.begin(), lines.end(), [&](const RecordLine& line) {
    FileKey directory{};
    return directoryAt(directoryOf(line.table), directory) == 0 && directory == where;
  });
}

bool RecordsLeft::moved(const MetRecord& record) {
  const std::vector<RecordLine>& lines = record.file.lines;
  if (reaches(lines, record.where)) return false;
  // Its earlier files where its paths lead: its set's directory is where
  // it was, and the record lies elsewhere (a $TMPDIR that holds tables).
  struct stat st {};
  const auto there = [&](const RecordLine& line) {
    return line.earlier != kRecordNoEarlier && line.earlier != kRecordInMemory &&
           ::lstat(line.earlier.c_str(), &st) == 0;
  };
  if (std::any_of(lines.begin(), lines.end(), there)) return false;
  if (record.earlierBeside) return true;
  // Nothing of its set found: moved only where no directory it names is
  // there any more.
  return std::none_of(lines.begin(), lines.end(), [&](const RecordLine& line) {
    return ::stat(directoryOf(line.table).c_str(), &st) == 0;
  });
}

void RecordsLeft::judge(const MetRecord& met, std::vector<Found>& found, std::set<std::string>& listed,
                        std::set<FileKey>& unread) {
  const RecordFile& record = met.file;
  const uid_t user = ::geteuid();
  const std::string owner = record.owner == user ? "" : userName(record.owner);
  const bool mayApply = owner.empty() || user == 0;
  if (record.state != RecordFile::kRead) {
    // What it lists is not known: its name says the first table of its set.
    const std::string table = writersTableOf(met.name, kSetEnd);
    const bool cut = met.name.size() == kMaxNameBytes;
    const bool denied = record.error == EACCES || record.error == EPERM;
    const bool named = std::any_of(names_.begin(), names_.end(),
                                   [&](const auto& names) { return names.second.namedFor(table, cut); });
    if (record.state == RecordFile::kNotARecord && named)
      found.push_back(Found{Found::kNotARecord, met.path, table, "", "", owner, mayApply});
    if (record.state == RecordFile::kUnreadable && (named || !denied)) {
      found.push_back(Found{Found::kUnreadable, met.path, table, "", std::strerror(record.error), owner, mayApply});
      unread.insert(met.where);
    }
    return;
  }
  const auto stops = [&](const RecordLine& line, const std::string& now) {
    found.push_back(Found{Found::kRecord, met.path, line.table, now, "", owner, mayApply});
    for (const RecordLine& each : record.lines) listed.insert(baseNameOf(each.earlier));
  };
  for (const RecordLine& line : record.lines)
    if (listsATable(line.table)) return stops(line, "");
  // Beside the tables, its directory moved since it was written: its lines
  // name the tables there by their names.
  const auto names = names_.find(met.where);
  if (!met.besideTables || names == names_.end()) return;
  // Whether it moved is the record's, whatever line: asked once.
  for (const RecordLine& line : record.lines) {
    if (!names->second.has(baseNameOf(line.table))) continue;
    if (moved(met)) stops(line, joined(directoryOf(met.path), baseNameOf(line.table)));
    return;
  }
}

std::vector<RecordsLeft::Found> RecordsLeft::find(const std::vector<TemporaryDirectory>& places) {
  // Reading a directory may enter the directory a link of it points into:
  // walked by index, each path copied.
  for (std::size_t i = 0; i < directories_.size(); ++i) {
    const std::string path = directories_[i];
    readDirectory(path, true);
  }
  for (const TemporaryDirectory& place : places) readDirectory(place.path, false);
  std::vector<Found> found = failed_;
  // The ".earlier" names the records found list: named by them.
  std::set<std::string> listed;
  // A record that cannot be read speaks for the ".earlier" names beside
  // it: most likely its own set's, which one line names, with one advice.
  std::set<FileKey> unread;
  for (const MetRecord& record : records_) judge(record, found, listed, unread);
  for (const MetEarlier& earlier : earlier_) {
    if (listed.count(earlier.name) != 0 || unread.count(earlier.where) != 0) continue;
    const std::string table = tableSharing(earlier);
    if (!table.empty()) found.push_back(Found{Found::kSecondName, earlier.path, table, "", "", "", true});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
  return found;
}

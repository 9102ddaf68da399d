#include "output/recordsleft.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "fileio/paths.h"
#include "fileio/posixio.h"
#include "output/recordtext.h"

namespace {

// Far above the record of any set (a few lines per number of causal SNPs,
// each two paths): a larger file is not a record.
constexpr off_t kMaxRecordBytes = off_t{1} << 20;

const char kNotARecord[] = "it is not in the form of a set's record";

// ".kestrel-" and eight of [0-9a-v], a dot, a table's name, ".set": the
// name of a record (temporaryfiles.h).
bool isRecordName(const std::string& name) {
  const std::string prefix = ".kestrel-";
  const std::string end = kSetEnd;
  const std::size_t stem = prefix.size() + 8;
  if (name.size() <= stem + 1 + end.size() || name.compare(0, prefix.size(), prefix) != 0 || name[stem] != '.' ||
      name.compare(name.size() - end.size(), end.size(), end) != 0)
    return false;
  return std::all_of(name.begin() + prefix.size(), name.begin() + stem,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'v'); });
}

// The whole of a regular file open as fd, up to limit bytes; 0 or the errno
// (EFBIG beyond the limit).
int readAll(int fd, off_t limit, std::string& text) {
  text.clear();
  char block[65536];
  for (;;) {
    const ssize_t n = retryOnInterrupt([&] { return ::read(fd, block, sizeof block); });
    if (n < 0) return errno;
    if (n == 0) return 0;
    text.append(block, static_cast<std::size_t>(n));
    if (static_cast<off_t>(text.size()) > limit) return EFBIG;
  }
}

}  // namespace

bool RecordsLeft::Names::has(const std::string& name) const {
  if (exact.count(name) != 0) return true;
  // A number from 1 ends the name: no leading zero, at least one digit.
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  if (digits == name.size() || name[digits] == '0') return false;
  return numbered.count(name.substr(0, digits)) != 0;
}

bool RecordsLeft::directoryKey(const std::string& path, FileKey& key) {
  const auto known = directoryKeys_.find(path);
  if (known != directoryKeys_.end()) {
    key = known->second;
    return true;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  key = FileKey{st.st_dev, st.st_ino};
  directoryKeys_.emplace(path, key);
  directories_.push_back(path);
  return true;
}

// Nothing is looked at yet but the directory: most runs find no record at
// all, and then no table needs more.
void RecordsLeft::addName(const std::string& name, bool numbered) {
  FileKey directory;
  if (!directoryKey(directoryOf(name), directory)) return;
  Names& names = names_[directory];
  (numbered ? names.numbered : names.exact).insert(baseNameOf(name));
}

void RecordsLeft::addTable(const std::string& name) { addName(name, false); }

void RecordsLeft::addTables(const std::vector<std::string>& names, bool numbered) {
  // Which numbers there are shows only when the directory is read.
  for (const std::string& name : names) addName(name, numbered);
}

void RecordsLeft::readDirectory(const std::string& path, bool ownOnly, std::vector<Candidate>& candidates) {
  const auto directory = std::make_shared<const UniqueFd>(openRetry(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int listed = directory->valid() ? ::fcntl(directory->get(), F_DUPFD_CLOEXEC, 0) : -1;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(listed >= 0 ? ::fdopendir(listed) : nullptr, &::closedir);
  if (!dir) {
    if (listed >= 0) ::close(listed);
    return;
  }
  struct stat st {};
  if (::fstat(::dirfd(dir.get()), &st) != 0 || !read_.insert(FileKey{st.st_dev, st.st_ino}).second) return;
  const FileKey key{st.st_dev, st.st_ino};
  // A record names it by its full path, which the process may not be able
  // to follow (a directory above it closed to the user): known by that too.
  fullPaths_.emplace(directoryOf(fullPathIn(::dirfd(dir.get()), path, "x")), key);
  const auto names = names_.find(key);
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (isRecordName(name)) {
      candidates.push_back(Candidate{directory, name, fullPathIn(directory->get(), path, name), ownOnly});
      continue;
    }
    if (names == names_.end() || !names->second.has(name)) continue;
    const std::string table = path + "/" + name;
    tables_.push_back(table);
    // A record names a table where its temporary is: for a link to a file,
    // where that file lives.
    if (entry->d_type != DT_LNK && (entry->d_type != DT_UNKNOWN || !isLink(table))) continue;
    const std::string target = followLinks(table);
    if (::stat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode)) addTable(target);
  }
}

bool RecordsLeft::listsATable(const std::string& path) {
  struct stat st {};
  FileKey directory{};
  bool known = ::stat(directoryOf(path).c_str(), &st) == 0;
  if (known) {
    directory = FileKey{st.st_dev, st.st_ino};
  } else {
    const auto read = fullPaths_.find(directoryOf(path));
    known = read != fullPaths_.end();
    if (known) directory = read->second;
  }
  const auto names = known ? names_.find(directory) : names_.end();
  if (names != names_.end() && names->second.has(baseNameOf(path))) return true;
  // Another name of a table's file (a link's target is found by its name
  // above): the files of the tables are looked at once, the first time a
  // file with more than one name is listed.
  if (::stat(path.c_str(), &st) != 0 || st.st_nlink < 2) return false;
  if (!filesKnown_) {
    filesKnown_ = true;
    struct stat table {};
    for (const std::string& name : tables_)
      if (::stat(name.c_str(), &table) == 0 && S_ISREG(table.st_mode)) files_.insert(FileKey{table.st_dev, table.st_ino});
  }
  return files_.count(FileKey{st.st_dev, st.st_ino}) != 0;
}

std::vector<RecordsLeft::Found> RecordsLeft::find(const std::vector<TemporaryDirectory>& places) {
  std::vector<Candidate> candidates;
  // Reading a directory may add the directory a link of it points into.
  for (std::size_t i = 0; i < directories_.size(); ++i) readDirectory(directories_[i], false, candidates);
  for (const TemporaryDirectory& place : places) readDirectory(place.path, true, candidates);
  std::vector<Found> found;
  if (candidates.empty()) return found;
  const uid_t user = ::geteuid();
  for (const Candidate& candidate : candidates) {
    const std::string& path = candidate.path;
    // Only a regular file is a record, and, where others may make files,
    // only the user's own; neither is opened otherwise (a FIFO would block).
    struct stat st {};
    const int directory = candidate.directory->get();
    const char* name = candidate.name.c_str();
    if (::fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        (candidate.ownOnly && st.st_uid != user))
      continue;
    const UniqueFd file(retryOnInterrupt(
        [&] { return ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    int error = file.valid() ? 0 : errno;
    if (error == ENOENT) continue;  // gone since
    // Replaced since it was looked at: what is there now is not it.
    struct stat opened {};
    if (error == 0 && (::fstat(file.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino))
      continue;
    std::string text;
    if (error == 0) error = readAll(file.get(), kMaxRecordBytes, text);
    std::vector<RecordLine> lines;
    if (error == EFBIG || (error == 0 && !readRecordText(text, lines))) {
      found.push_back(Found{path, "", kNotARecord});
      continue;
    }
    if (error != 0) {
      found.push_back(Found{path, "", std::strerror(error)});
      continue;
    }
    const auto listed = std::find_if(lines.begin(), lines.end(),
                                     [&](const RecordLine& line) { return listsATable(line.table); });
    if (listed != lines.end()) found.push_back(Found{path, listed->table, ""});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.record < b.record; });
  return found;
}

/*
 * Reads a file named as a set's record without changing it. readRecordFile checks the name by
 * fstatat without following a link, and opens it only where it is a regular file, owned by the
 * effective user where ownOnly. It then confirms the opened descriptor is the file it checked,
 * reads it whole through readAll, and parses it. userName names a record's owner for messages.
 */
#include "output/recordfile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fileio/paths.h"
#include "fileio/posixio.h"
#include "output/temporaryfiles.h"

namespace {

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
    // Checked after each append, so a file of exactly limit bytes is read whole, and one byte more
    // gives EFBIG.
    if (static_cast<off_t>(text.size()) > limit) return EFBIG;
  }
}

// Whether each line's earlier file is one a run writes for its table.
bool inRecordsForm(const std::vector<RecordLine>& lines) {
  return std::all_of(lines.begin(), lines.end(), [](const RecordLine& line) {
    return line.earlier == kRecordNoEarlier || line.earlier == kRecordInMemory ||
           isWritersNameOf(baseNameOf(line.earlier), baseNameOf(line.table), kEarlierEnd);
  });
}

}  // namespace

RecordFile readRecordFile(int directory, const std::string& name, bool ownOnly) {
  RecordFile record;
  struct stat st {};
  if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      (ownOnly && st.st_uid != ::geteuid()))
    return record;
  const UniqueFd file(retryOnInterrupt(
      [&] { return ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  int error = file.valid() ? 0 : errno;
  if (error == ENOENT) return record;  // gone since
  // Replaced since it was looked at: what is there now is not it.
  struct stat opened {};
  // A name swapped between fstatat and openat fails sameFile and is treated as no record.
  if (error == 0 && (::fstat(file.get(), &opened) != 0 || !sameFile(opened, st))) return record;
  record.owner = st.st_uid;
  std::string text;
  if (error == 0) error = readAll(file.get(), kMaxRecordBytes, text);
  if (error == 0 && readRecordText(text, record.lines) && inRecordsForm(record.lines)) {
    record.state = RecordFile::kRead;
    return record;
  }
  record.lines.clear();
  // An oversized file counts as not a record rather than unreadable, and keeps error 0.
  if (error == 0 || error == EFBIG) {
    record.state = RecordFile::kNotARecord;
    return record;
  }
  record.state = RecordFile::kUnreadable;
  record.error = error;
  return record;
}

std::string userName(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // On ERANGE the buffer doubles, from 16384 to 32768 and so on, stopping at 1 MiB; a uid with no
  // entry leaves found null, and the uid's digits are returned.
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  return found != nullptr ? std::string(found->pw_name) : std::to_string(uid);
}

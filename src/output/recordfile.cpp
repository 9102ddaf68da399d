#include "output/recordfile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fileio/paths.h"
#include "fileio/posixio.h"

const char kNotARecordReason[] = "it is not in the form of a set's record";

namespace {

// Far above the record of any set (a few lines per number of causal SNPs,
// each two paths): a larger file is not a record.
constexpr off_t kMaxRecordBytes = off_t{1} << 20;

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
  if (error == 0 && (::fstat(file.get(), &opened) != 0 || !sameFile(opened, st))) return record;
  record.owner = st.st_uid;
  std::string text;
  if (error == 0) error = readAll(file.get(), kMaxRecordBytes, text);
  if (error == 0 && readRecordText(text, record.lines)) {
    record.state = RecordFile::kRead;
    return record;
  }
  record.state = RecordFile::kUnreadable;
  record.reason = error == 0 || error == EFBIG ? kNotARecordReason : std::strerror(error);
  record.lines.clear();
  return record;
}

std::string userName(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  return found != nullptr ? std::string(found->pw_name) : std::to_string(uid);
}

#include "output/outputtarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "fileio/paths.h"
#include "fileio/posixio.h"
#include "output/givendescriptors.h"
#include "output/unfinished.h"

namespace {

// Where the open file lives, as the kernel knows it; empty when that path
// does not lead to it (no /proc, the file moved or deleted).
std::string pathOf(int fd, const struct stat& st) {
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path || path[0] != '/') return std::string();
  std::string found(path, static_cast<std::size_t>(n));
  struct stat there {};
  if (::lstat(found.c_str(), &there) != 0 || !sameFile(there, st)) return std::string();
  return found;
}

// Whether the open file is bound into place by a mount (a rename over it
// is refused).
bool isMountPoint(int fd) {
#ifdef STATX_ATTR_MOUNT_ROOT
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &st) == 0 &&
      (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
  (void)fd;
  return false;
}

void place(OutputTarget& target, const std::string& path) {
  target.directory = directoryOf(path);
  target.base = baseNameOf(path);
}

}  // namespace

int openTarget(const std::string& name, OutputTarget& target) {
  const DescriptorName named = descriptorOnTheWay(name);
  if (named.named) {
    // Written where the descriptor stands, as it writes (appending, say);
    // only one the run was given, never a file of the run's own.
    if (!named.given || named.readOnly) return EBADF;
    const int copy = ::fcntl(named.fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return errno;
    target.file.reset(copy);
    if (::fstat(copy, &target.status) != 0) return errno;
    target.destination = Destination::kStream;
    return 0;
  }
  const bool link = isLink(name);
  // No O_NONBLOCK: a FIFO without a reader and a leased file are waited for.
  const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
  int fd = openRetry(name.c_str(), flags);
  // A link to a missing file makes that file; a plain missing name is a new table.
  if (fd < 0 && errno == ENOENT && link) fd = openRetry(name.c_str(), flags | O_CREAT, 0666);
  if (fd < 0 && (errno != ENOENT || link)) return errno;
  target.file.reset(fd);
  target.destination = Destination::kRename;
  if (fd < 0) {
    place(target, name);
    return 0;
  }
  if (::fstat(fd, &target.status) != 0) return errno;
  // However it was reached, a table never goes into another table's temporary.
  if (S_ISREG(target.status.st_mode) && isUnfinished(target.status)) return kOwnTemporary;
  if (!S_ISREG(target.status.st_mode)) {
    target.destination = Destination::kStream;
    return 0;
  }
  // A regular file named by its path is replaced, whatever descriptor holds
  // it: the holder keeps the earlier file, as when an editor saves. Where
  // the file lives is found, so that a link keeps pointing at it; where that
  // is not known, the table is written into the file, not renamed over it.
  const std::string path = link ? pathOf(fd, target.status) : name;
  place(target, path.empty() ? name : path);
  if (path.empty() || target.status.st_nlink != 1 || isMountPoint(fd)) target.destination = Destination::kCopy;
  return 0;
}

#include "outputtarget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "filebuf.h"
#include "filemessages.h"
#include "outputnames.h"

namespace {

// Whether the descriptor is open for writing on the file.
bool holds(int fd, const struct stat& st) {
  struct stat there {};
  if (fd < 0 || ::fstat(fd, &there) != 0 || !sameFile(there, st)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// N when the text names a descriptor of this process, /dev/fd/N,
// /dev/stdout or /proc/self/fd/N; else -1.
int descriptorNamed(const std::string& path) {
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::string p(prefix);
    if (path.compare(0, p.size(), p) != 0 || path.size() == p.size()) continue;
    char* end = nullptr;
    const long n = std::strtol(path.c_str() + p.size(), &end, 10);
    if (*end == '\0' && n >= 0 && n <= INT_MAX) return static_cast<int>(n);
  }
  return -1;
}

// The descriptor that a name, or a link on its way, names; else -1.
int descriptorOnTheWay(const std::string& name) {
  std::string path = name;
  for (int hop = 0; hop < kMaxLinks && !path.empty(); ++hop) {
    const int fd = descriptorNamed(path);
    if (fd >= 0) return fd;
    path = nextLink(path);
  }
  return -1;
}

// A descriptor the process was given (not close-on-exec, so not one of the
// run's own files) that holds the file open for writing, the lowest; else -1.
int inheritedDescriptorOf(const struct stat& st, int except) {
  DIR* fds = ::opendir("/proc/self/fd");
  int found = -1;
  if (fds == nullptr) {
    // Without /proc, the standard streams are the descriptors a run is given.
    for (int fd : {1, 2})
      if (found < 0 && holds(fd, st)) found = fd;
    return found;
  }
  const int own = ::dirfd(fds);
  while (const struct dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    const long n = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || end == entry->d_name) continue;
    const int fd = static_cast<int>(n);
    if (fd == own || fd == except || (found >= 0 && fd > found)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0 && holds(fd, st)) found = fd;
  }
  ::closedir(fds);
  return found;
}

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
  struct stat link {};
  const bool isLink = ::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  // No O_NONBLOCK: a FIFO without a reader and a leased file are waited for.
  const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
  int fd = openRetry(name.c_str(), flags);
  // A link to a missing file makes that file; a plain missing name is a new table.
  if (fd < 0 && errno == ENOENT && isLink) fd = openRetry(name.c_str(), flags | O_CREAT, 0666);
  if (fd < 0 && (errno != ENOENT || isLink)) return errno;
  target.file.reset(fd);
  target.destination = Destination::kRename;
  if (fd < 0) {
    place(target, name);
    return 0;
  }
  if (::fstat(fd, &target.status) != 0) return errno;
  if (!S_ISREG(target.status.st_mode)) {
    target.destination = Destination::kStream;
    return 0;
  }
  int held = descriptorOnTheWay(name);
  if (!holds(held, target.status)) held = inheritedDescriptorOf(target.status, fd);
  if (held >= 0) {
    // Written where that descriptor stands, as it writes (appending, say).
    const int copy = ::fcntl(held, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return errno;
    target.file.reset(copy);
    target.destination = Destination::kStream;
    return 0;
  }
  // Where the file lives, so that a link keeps pointing at it; where that is
  // not known, the table is written into the file, not renamed over it.
  const std::string path = isLink ? pathOf(fd, target.status) : name;
  place(target, path.empty() ? name : path);
  if (path.empty() || target.status.st_nlink != 1 || isMountPoint(fd)) target.destination = Destination::kCopy;
  return 0;
}

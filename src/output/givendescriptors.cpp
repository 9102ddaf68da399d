#include "output/givendescriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "fileio/filemessages.h"
#include "fileio/paths.h"

namespace {

std::vector<int>& given() {
  static std::vector<int> fds;
  return fds;
}

// Without /proc, the descriptors are probed up to a bound no shell
// redirection reaches.
constexpr int kProbedDescriptors = 1024;

// A whole non-negative number, as a descriptor or a process is numbered;
// -1 otherwise.
long number(const std::string& text) {
  if (text.empty() || text.size() > 10) return -1;
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  return *end == '\0' && text[0] >= '0' && text[0] <= '9' && n <= INT_MAX ? n : -1;
}

// The inode number of the root of every procfs mount.
constexpr ino_t kProcRootInode = 1;

// Whether root is the root of a procfs mount holding the file of status st.
bool isProcRoot(const std::string& root, const struct stat& st) {
  struct statfs fs {};
  struct stat there {};
  return ::statfs(root.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC && ::stat(root.c_str(), &there) == 0 &&
         there.st_ino == kProcRootInode && there.st_dev == st.st_dev;
}

enum class TableOf { kNone, kThisProcess, kAnotherProcess };

// Whose descriptor table a directory is, wherever procfs is mounted: once
// links are resolved, a directory <pid>/fd or <pid>/task/<tid>/fd below the
// root of a procfs mount is the table of process pid. That process is this
// one when the mount's "self" leads to <pid> (the mount may be of another
// pid namespace, where this process has another number or none).
TableOf ownerOfDescriptorTable(const std::string& directory) {
  char resolved[PATH_MAX];
  if (::realpath(directory.c_str(), resolved) == nullptr) return TableOf::kNone;
  std::string path(resolved);
  struct stat st {};
  if (baseNameOf(path) != "fd" || ::stat(resolved, &st) != 0) return TableOf::kNone;
  path = directoryOf(path);
  // <pid>/task/<tid>: a thread's table, the process's own.
  if (number(baseNameOf(path)) >= 0 && baseNameOf(directoryOf(path)) == "task") path = directoryOf(directoryOf(path));
  const std::string root = directoryOf(path);
  if (number(baseNameOf(path)) < 0 || path == root || !isProcRoot(root, st)) return TableOf::kNone;
  char self[PATH_MAX];
  const std::string selfLink = (root == "/" ? "" : root) + "/self";
  const bool own = ::realpath(selfLink.c_str(), self) != nullptr && path == self;
  return own ? TableOf::kThisProcess : TableOf::kAnotherProcess;
}

// Whether one path (not followed further) names a descriptor, and which.
bool namesDescriptor(const std::string& path, DescriptorName& found) {
  const std::string base = baseNameOf(path);
  const TableOf owner = ownerOfDescriptorTable(directoryOf(path));
  if (owner != TableOf::kNone) {
    found.named = true;
    found.fd = owner == TableOf::kThisProcess ? static_cast<int>(number(base)) : -1;
    return true;
  }
  // Where /proc cannot be resolved, the names the shell and the C library
  // use for the standard streams and the descriptor directory.
  if (path == "/dev/stdin" || path == "/dev/stdout" || path == "/dev/stderr") {
    found.named = true;
    found.fd = path == "/dev/stdin" ? 0 : path == "/dev/stdout" ? 1 : 2;
    return true;
  }
  for (const char* table : {"/dev/fd", "/proc/self/fd", "/proc/thread-self/fd"}) {
    if (directoryOf(path) != table) continue;
    found.named = true;
    found.fd = static_cast<int>(number(base));
    return true;
  }
  return false;
}

}  // namespace

void noteGivenDescriptors() {
  std::vector<int>& fds = given();
  fds.clear();
  if (DIR* open = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(open);
    while (const struct dirent* entry = ::readdir(open)) {
      const long fd = number(entry->d_name);
      if (fd >= 0 && fd != own) fds.push_back(static_cast<int>(fd));
    }
    ::closedir(open);
  } else {
    for (int fd = 0; fd < kProbedDescriptors; ++fd)
      if (::fcntl(fd, F_GETFD) >= 0) fds.push_back(fd);
  }
  std::sort(fds.begin(), fds.end());
}

bool wasGiven(int fd) { return fd >= 0 && std::binary_search(given().begin(), given().end(), fd); }

DescriptorName descriptorOnTheWay(const std::string& name) {
  DescriptorName found;
  std::string path = name;
  for (int hop = 0; hop <= kMaxLinks && !path.empty(); ++hop) {
    if (namesDescriptor(path, found)) {
      found.given = wasGiven(found.fd);
      const int flags = found.given ? ::fcntl(found.fd, F_GETFL) : -1;
      found.readOnly = flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
      return found;
    }
    path = nextLink(path);
  }
  return found;
}

std::string descriptorRefusal(const std::string& name) {
  const DescriptorName d = descriptorOnTheWay(name);
  if (!d.named || (d.given && !d.readOnly)) return std::string();
  return d.given ? readOnlyReason(d.fd) : notGivenReason(d.fd);
}

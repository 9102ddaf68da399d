#include "output/outputnames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

#include "output/filemessages.h"

namespace {

bool isLink(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

std::string nextLink(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::string();
  std::vector<char> text(PATH_MAX);
  const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) return std::string();
  std::string next(text.data(), static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
  return next;
}

std::string followLinks(const std::string& name) {
  std::string path = name;
  // The kernel's own limit on links in a row; beyond it opening fails.
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    std::string next = nextLink(path);
    if (next.empty()) return path;
    path = std::move(next);
  }
  return path;
}

int checkDirectoryWritable(const std::string& name) {
  const std::string directory = directoryOf(name);
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int checkWritable(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) {
    if (errno != ENOENT) return errno;
    return checkDirectoryWritable(isLink(name) ? followLinks(name) : name);
  }
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // Asked, not tried: opening for writing would break a lease, wake file
  // watchers, and give a FIFO's reader an empty table.
  return ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

std::string outputIdentity(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) return "file " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
  const std::string target = followLinks(name);
  if (::stat(directoryOf(target).c_str(), &st) == 0)
    return "in " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + baseNameOf(target);
  return "path " + target;
}

#include "output/outputnames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

#include "fileio/paths.h"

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

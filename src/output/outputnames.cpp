#include "output/outputnames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <functional>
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

std::size_t numberStart(const std::string& name) {
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  return digits == name.size() || name[digits] == '0' ? std::string::npos : digits;
}

std::size_t OutputIdentity::Hash::operator()(const OutputIdentity& identity) const {
  const std::size_t file = std::hash<dev_t>()(identity.device) * 31 + std::hash<ino_t>()(identity.inode);
  return identity.name.empty() ? file : file * 31 + std::hash<std::string>()(identity.name);
}

OutputIdentity outputIdentity(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) return {st.st_dev, st.st_ino, ""};
  const std::string target = followLinks(name);
  if (::stat(directoryOf(target).c_str(), &st) == 0) return {st.st_dev, st.st_ino, baseNameOf(target)};
  return {0, 0, target};
}

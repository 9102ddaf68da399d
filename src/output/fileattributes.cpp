#include "output/fileattributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr mode_t kSetId = S_ISUID | S_ISGID;

// The names of the extended attributes of a file ("" when it has none or
// the file system keeps none). 0 or the errno.
int attributeNames(int fd, std::string& names) {
  for (;;) {
    ssize_t n = ::flistxattr(fd, nullptr, 0);
    if (n < 0) {
      if (errno != ENOTSUP) return errno;
      names.clear();
      return 0;
    }
    names.resize(static_cast<std::size_t>(n));
    n = ::flistxattr(fd, names.empty() ? nullptr : &names[0], names.size());
    if (n >= 0) {
      names.resize(static_cast<std::size_t>(n));
      return 0;
    }
    if (errno != ERANGE) return errno;  // grown meanwhile: ask again
  }
}

bool attributeValue(int fd, const char* name, std::string& value) {
  const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
  if (size < 0) return false;
  value.resize(static_cast<std::size_t>(size));
  const ssize_t n = ::fgetxattr(fd, name, value.empty() ? nullptr : &value[0], value.size());
  if (n < 0) return false;
  value.resize(static_cast<std::size_t>(n));
  return true;
}

bool listed(const std::string& names, const char* name) {
  for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1)
    if (std::strcmp(&names[at], name) == 0) return true;
  return false;
}

// Gives to the extended attributes of from, and only those. 0 or the errno.
int carryExtended(int from, int to) {
  std::string fromNames;
  std::string toNames;
  int error = attributeNames(from, fromNames);
  if (error == 0) error = attributeNames(to, toNames);
  if (error != 0) return error;
  std::string value;
  std::string present;
  for (std::size_t at = 0; at < fromNames.size(); at += std::strlen(&fromNames[at]) + 1) {
    const char* name = &fromNames[at];
    if (!attributeValue(from, name, value)) return errno;
    if (attributeValue(to, name, present) && present == value) continue;
    if (::fsetxattr(to, name, value.data(), value.size(), 0) != 0) return errno;
  }
  for (std::size_t at = 0; at < toNames.size(); at += std::strlen(&toNames[at]) + 1) {
    const char* name = &toNames[at];
    if (!listed(fromNames, name) && ::fremovexattr(to, name) != 0) return errno;
  }
  return 0;
}

// Whether this process counts as a member of the group.
bool inGroup(gid_t group) {
  if (::getegid() == group) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = ::getgroups(n, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  return false;
}

}  // namespace

int carryAttributes(int from, const struct stat& status, int to) {
  struct stat made {};
  if (::fstat(to, &made) != 0) return errno;
  if ((made.st_uid != status.st_uid || made.st_gid != status.st_gid) &&
      ::fchown(to, status.st_uid, status.st_gid) != 0)
    return errno;
  const int error = carryExtended(from, to);
  if (error != 0) return error;
  // Last: an ACL written above sets the group bits, which the mode restores.
  return ::fchmod(to, status.st_mode & 07777 & ~kSetId) == 0 ? 0 : errno;
}

int clearSetId(int fd, const struct stat& status) {
  if ((status.st_mode & kSetId) == 0) return 0;
  if (::fchmod(fd, status.st_mode & 07777 & ~kSetId) == 0) return 0;
  if (errno != EPERM) return errno;
  const bool groupKept = (status.st_mode & S_ISGID) != 0 && ((status.st_mode & S_IXGRP) == 0 || inGroup(status.st_gid));
  return groupKept ? EPERM : 0;
}

#ifndef KESTREL_OUTPUT_PATHS_H
#define KESTREL_OUTPUT_PATHS_H

#include <sys/stat.h>

#include <string>

// Paths as text: split, and followed link by link, without opening
// anything.

// The directory of a name ("." for a name without one).
std::string directoryOf(const std::string& name);

// The last component of a name (the name itself for a name without a
// directory).
std::string baseNameOf(const std::string& name);

// Whether two status records are of one file (device and inode).
inline bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The kernel's limit on links followed in a row.
inline constexpr int kMaxLinks = 40;

// Whether the name itself is a symbolic link.
bool isLink(const std::string& name);

// What the link at path points to, as a path (a relative link read from the
// link's directory); empty when path is no link.
std::string nextLink(const std::string& path);

// The place a name leads to, link by link, as text (a relative link read
// from the link's directory): the name itself when it is no link.
std::string followLinks(const std::string& name);

#endif

#ifndef KESTREL_OUTPUTNAMES_H
#define KESTREL_OUTPUTNAMES_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

// What the names of result tables and logs lead to, found without opening,
// creating or emptying anything: the start-up check of the master file
// relies on these, so that a run that fails later leaves every file as it
// was, and no lease is broken and no watcher woken.

// Whether a result table or log could be written under name: an existing
// file (links followed by the kernel) by the kernel's answer to whether this
// process may write it, a missing one by its directory (for a link to a
// missing file, the directory it points into). 0 when it could, else the
// errno of the reason.
int checkWritable(const std::string& name);

// Whether files can be created in the directory of name. 0 or an errno.
int checkDirectoryWritable(const std::string& name);

// What a name leads to as an output file, which two names share exactly
// when they name the same file: links are followed; an existing file is
// known by its device and inode (name empty), a missing one by its
// directory's device and inode and its own last component, one whose
// directory is missing too by its path alone (device and inode 0).
struct OutputIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;
  bool operator==(const OutputIdentity& other) const {
    return device == other.device && inode == other.inode && name == other.name;
  }
  bool operator!=(const OutputIdentity& other) const { return !(*this == other); }
  // A name not there, in a directory that is.
  bool missing() const { return !name.empty() && inode != 0; }
  struct Hash {
    std::size_t operator()(const OutputIdentity& identity) const;
  };
};
OutputIdentity outputIdentity(const std::string& name);

// Where the number that ends a numbered table's name starts (.cred<k>,
// .bf<k>: k a number from 1, no leading zero); npos where name ends in
// none.
std::size_t numberStart(const std::string& name);

#endif

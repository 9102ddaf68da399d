#ifndef KESTREL_SETTABLE_H
#define KESTREL_SETTABLE_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "output/replacement.h"

// One table of a set being put in place (resultfile.h), as the set holds
// it from its commit until the set is whole or put back: the name it was
// given (for messages), its replacement (the temporary, and the earlier
// contents it will keep), and whether a note has named its kept aside.
struct SetTable {
  std::string name;
  std::unique_ptr<Replacement> replacement;
  bool named = false;  // its kept aside named in a note already
};

// The directories one pass has written out, known by device and inode, so
// that each is written out once.
class DirectoriesWritten {
 public:
  // Whether the directory open at fd is new to the pass (it is remembered
  // then); 0, or the errno of an fstat that failed, with first left true.
  int firstTime(int fd, bool& first);

 private:
  std::vector<std::pair<dev_t, ino_t>> seen_;
};

// Waits until every table of order copied into is on disk, and writes out
// each directory whose names the renames changed, once. 0, or the errno
// with *failed the table it was met at.
int writeOutTables(const std::vector<SetTable*>& order, const SetTable** failed);

#endif

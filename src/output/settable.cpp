/*
 * Makes what a set's tables changed durable: each copied table syncs itself, each renamed one its
 * directory, and a directory shared by several tables is synced once; the first failure ends the
 * pass.
 */
#include "output/settable.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

int DirectoriesWritten::firstTime(int fd, bool& first) {
  first = true;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  const std::pair<dev_t, ino_t> id(st.st_dev, st.st_ino);
  first = std::find(seen_.begin(), seen_.end(), id) == seen_.end();
  if (first) seen_.push_back(id);
  return 0;
}

int writeOutTables(const std::vector<SetTable*>& order, const SetTable** failed) {
  DirectoriesWritten written;
  for (const SetTable* w : order) {
    const Replacement& table = *w->replacement;
    int error = 0;
    if (table.copies()) {
      error = table.syncCopy();
    } else {
      bool first = false;
      error = written.firstTime(table.directory(), first);
      // A failed fstat skips the sync and ends the pass at this table.
      if (error == 0 && first) error = table.syncDirectory();
    }
    if (error != 0) {
      *failed = w;
      return error;
    }
  }
  return 0;
}

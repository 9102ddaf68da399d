#ifndef KESTREL_EARLIERCONTENTS_H
#define KESTREL_EARLIERCONTENTS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "fileio/posixio.h"

// The earlier contents of a table that is written into (copied or cloned),
// kept aside before the table is touched and until the table is whole
// again, so that a failed set is put back and a killed run leaves them
// under a name.
//
// The aside is a file of its own, named ".kestrel-XXXXXXXX.<table>.earlier"
// (<table> the table's own name, cut to fit), mode 0600, in the first of
// these places that takes it: the table's directory, $TMPDIR, /tmp. A place
// whose file system keeps its files in memory (tmpfs, ramfs) is passed over
// for a table that is not: it would not outlive a power cut that the table
// does. A place is passed over too where it refuses a new file, is missing
// or has no room; any other error (an I/O error writing the aside out) is
// the run's failure. The aside shares the table's blocks where the file
// system clones (and it is on the table's), and is otherwise a copy, for
// which its file system must have room. It is written under a temporary's
// name (".kestrel-XXXXXXXX.<table>.earlier.tmp", removed by a stop), given
// the table's owner and group where this process may (so that a root run
// leaves the table's owner an aside to read), and linked to its own name
// once it is complete and written out (fdatasync), after which the
// temporary's name is removed and the directory written out (fsync); a
// name that is taken there gets a fresh stem. So a file of that name always
// holds the whole of the earlier table: an aside, or its temporary, that
// its directory keeps is left whole and named in a note, never emptied.
// Where no place takes it, it is kept in memory, which a kill or a power
// cut loses. Nothing that ends the run removes an aside: its owner does,
// once the table is whole.
class EarlierContents {
 public:
  // Whether a file made for the run, open as file, has room on its file
  // system for size bytes together with what the run's copies need there.
  using RoomCheck = std::function<bool(int file, off_t size)>;

  EarlierContents() = default;
  // Removes the aside unless it is held.
  ~EarlierContents();
  EarlierContents(const EarlierContents&) = delete;
  EarlierContents& operator=(const EarlierContents&) = delete;

  // Keeps the contents of table (open for reading), whose directory and
  // name are given, aside; in memory where no place takes them, if
  // inMemory. 0, or the errno met in the last place tried, which place()
  // names.
  int keep(int table, const std::string& directory, const std::string& name, const RoomCheck& hasRoom,
           bool inMemory = true);

  // Whether the aside shares the table's blocks.
  bool cloned() const { return cloned_; }
  // Where it is (or was last tried): "'<dir>'", "$TMPDIR '<dir>'", "'/tmp'",
  // "memory".
  const std::string& place() const { return place_; }
  // Whether the earlier contents are held in memory only.
  bool inMemory() const { return inMemory_; }
  // The aside's path; empty for one in memory, or none.
  std::string path() const;
  // The same, full (from the root), for the set's record.
  std::string fullPath() const;
  // The directory of a named aside, open (also once removed); -1 for none.
  int directory() const { return directory_.get(); }

  // Writes the earlier contents back into table (open for writing): 0 when
  // it holds them whole again, else the errno.
  int putBack(int table) const;
  // The table could not be put back: the aside stays where it is.
  void hold() { held_ = true; }
  bool held() const { return held_; }

  // Removes the aside (one held stays). Where its directory refuses, the
  // aside is left whole and the errno returned, for the caller to name it.
  int remove();

  // The notes of files left where the aside was made (a temporary's name,
  // or an aside given up, that a directory kept), for the owner to delete;
  // handed over once.
  std::vector<std::string> takeNotes();

 private:
  int keepIn(const std::string& directory, int table, off_t size, const std::string& name, const RoomCheck& hasRoom,
             bool tableInMemory);

  UniqueFd directory_;  // of a named aside
  std::string directoryPath_;
  std::string name_;  // of a named aside; empty in memory, or once gone
  UniqueFd file_;
  off_t size_ = 0;
  std::string place_;
  bool cloned_ = false;
  bool inMemory_ = false;
  bool held_ = false;
  std::vector<std::string> notes_;
};

#endif

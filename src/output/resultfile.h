#ifndef KESTREL_RESULTFILE_H
#define KESTREL_RESULTFILE_H

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fileio/filebuf.h"
#include "output/setrecord.h"
#include "output/settable.h"

class Replacement;
class ResultSet;

// One result table (or any other file the run produces in full and that must
// never be seen half written), written as part of a set.
//
// The constructor opens the final name as a plain writer would and asks the
// descriptor what it is (outputtarget.h):
// - A stream (a descriptor the run was given, named as /dev/stdout or
//   /dev/fd/5; a FIFO, a device, a terminal, a socket) is written into, in
//   place: only then does its reader see the table. A name of a descriptor
//   the run was not given is refused.
// - A regular file is written to a temporary (replacement.h), which commit()
//   checks and hands to the set; the set puts every table in place together.
//
// A final name that cannot be opened, or a new table whose directory
// refuses it, is fatal: "File '<name>' cannot be opened (<reason>)!"; any
// other failure is fatal with "File '<name>' could not be written
// (<reason>)!". An object destroyed without commit() removes its temporary.
class ResultFile {
 public:
  ResultFile(const std::string& name, ResultSet& set);
  ~ResultFile();
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;

  std::ostream& stream() { return out_; }
  // The table is complete: a stream is closed, a temporary goes to the set,
  // its writing out to disk started.
  void commit();

 private:
  std::string name_;  // the final name as given (for messages)
  ResultSet& set_;
  std::unique_ptr<Replacement> replacement_;  // null for a stream
  FileBuf buf_;
  std::ostream out_;
};

// The result tables of one dataset, replaced together: the tables committed
// into the set wait, complete and checked, as temporaries whose write-back
// has started; commit() then decides for each whether it is renamed over its
// file or copied into it, with SIGINT, SIGTERM and SIGHUP held back:
// - Every temporary is written out to disk. Before any table changes, the
//   earlier contents of every table that is copied are kept aside under a
//   name (earliercontents.h), cloned where the file system can, and the room
//   of the others, asides and copies, is counted and the copies' reserved.
//   An aside or a room that is not there stops the set with every table as
//   it was; an aside held in memory only is said in a note at once (on
//   standard output and into log), before any table changes.
// - Each earlier file of a table to be renamed is linked to its earlier
//   name (or, where the file system cannot link, a name is chosen that it
//   is renamed to right before its table's rename). Then the set's record
//   (setrecord.h) is written out, listing every table and where its
//   earlier contents are, before any table changes; where no place takes
//   it, the set stops there, unless no table's earlier contents are on
//   disk (every table new, or held in memory).
// - The copies are written, then the renames made; a rename refused
//   becomes a copy, set up as the others (the record written again), whose
//   earlier contents are held in memory only where it is the set's first
//   change: after one, no place on disk for them stops the set. A
//   copy or rename that fails gives every table put in place before it its
//   earlier contents back (renamed back, written back from its aside), so
//   that a failed set leaves the earlier tables, and removes its record
//   last. One that cannot be given them back, or whose directory or
//   contents cannot be written out again, is named (a copied table emptied,
//   with the aside it keeps).
// - The copied tables are written out, and each directory a rename changed;
//   then the record is removed and its directory written out, the moment
//   the new set counts as whole; only then are the earlier files, asides
//   and temporaries removed, and each directory they were in written out
//   once more, so that a power cut brings none back. Where the record's
//   removal cannot be written out, the record is made again, in its place,
//   before the set is put back; where it cannot be made again, the set is
//   not put back without it: the new set stands, and every earlier file
//   and aside the record listed stays, whole and named (the removal may not
//   be on disk: a record a power cut brings back finds them), and the
//   message says that the new set stands, and why. A record made again
//   that has its name while its directory cannot be written out, and that
//   its directory then does not let go, stays on disk: a note names it as
//   the record to apply or delete, and the message says so. A temporary
//   whose directory refuses is emptied and named; an earlier file, an
//   aside, or an aside's temporary is left whole and named, never emptied,
//   as is an aside that had to be kept.
// The notes go to standard output and into log, where the caller gives one,
// and a failure is reported after them, once the signals are let through. A
// set destroyed without commit() removes the temporaries. Used on one
// thread.
class ResultSet {
 public:
  ResultSet();
  ~ResultSet();
  ResultSet(const ResultSet&) = delete;
  ResultSet& operator=(const ResultSet&) = delete;

  void commit(std::ostream* log = nullptr);

 private:
  friend class ResultFile;
  struct Failure {
    std::string name;
    int error = 0;
    bool emptied = false;
    std::string asidePlace;  // where the aside of the table was tried, when that failed
    // Why the record, whose removal could not be written out, could not be
    // made again: the new set stands.
    int notMadeAgain = 0;
  };
  Failure putInPlace();
  Failure nameEarlierFiles(std::vector<SetTable*>& order);
  Failure writeRecord();
  Failure removeRecord();
  void say(const std::string& note) const;
  Failure putOne(SetTable& w, bool first);
  Failure keepAsideAndReserveRoom(const std::vector<SetTable*>& copies, bool inMemory = true);
  static Failure writeOut(const std::vector<SetTable*>& order);
  // A directory the set removed a file from: the table's (table set) or
  // an aside's (directory, open).
  struct Removal {
    const Replacement* table = nullptr;
    int directory = -1;
    std::string path;
  };
  std::vector<std::string> clearAway();
  static void syncAfterRemovals(const std::vector<Removal>& removals, std::vector<std::string>& notes);

  std::vector<SetTable> waiting_;
  // Lists the set's tables and where their earlier contents are while the
  // set is put in place.
  SetRecord record_;
  std::ostream* log_ = nullptr;  // the caller's, during commit()
  // What putting the set in place or undoing it left for the owner to see,
  // said before clearAway's notes.
  std::vector<std::string> notes_;
};

#endif

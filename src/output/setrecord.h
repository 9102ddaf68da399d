#ifndef KESTREL_SETRECORD_H
#define KESTREL_SETRECORD_H

#include <string>
#include <vector>

#include "fileio/posixio.h"
#include "output/recordtext.h"
#include "output/temporaryfiles.h"

// The record of a dataset's set of tables while it is put in place: the one
// file that says a set was not yet whole. Written before the first table of
// the set changes, removed once every table is in place and written out
// (that is the moment the new set counts as whole), and, by a set that
// fails and is put back, removed last.
//
// It is a file of the run's own, ".kestrel-XXXXXXXX.<first table>.set"
// (temporaryfiles.h), made in the first of the places given that takes it
// (the directories of the set's tables, then $TMPDIR and /tmp), passing
// over, as an aside does, one that refuses a new file, is missing or full,
// and one on tmpfs or ramfs for a table that is not. Where no place takes
// it and some table's earlier contents are on disk, the set must not go
// ahead: the error met beside the first table is returned.
//
// A record is whole or absent: it is made under a name the README's rule
// passes over, ".kestrel-XXXXXXXX.<first table>.set.tmp" (entered as
// unfinished, so that SIGINT, SIGTERM or SIGHUP removes it), written whole
// and written out (fdatasync), and only then renamed to its own name and
// its directory written out (fsync); a record that fails is removed. So
// every ".set" file, at any kill or power cut, holds every line; the first
// one is on disk before any table changes. Written again (a rename refused,
// the table copied instead), it is a new record under a fresh name, and the
// one before is removed; where that removal fails, the errno is returned
// (the set is put back before the copy). Where both are left (a kill
// between, a power cut that brings the one before back), the README's rule
// applies every record left before it deletes anything: the one before
// lists, for the table copied instead, an earlier file that is gone, which
// the rule passes over, and the new one its aside.
//
// A record that cannot be removed stays listed in paths() for the caller
// to name; a part left by a record that failed (its directory keeps it) is
// named in a note (takeNotes). One line per table, in the set's order
// (recordtext.h): its full path and where its earlier contents are. The
// next run looks for a record left before it changes anything
// (recordsleft.h). Used on one thread.
//
// A record is removed by remove(), by writeIn (the one before it, once a
// record is written again) and by removeFailed (one whose directory could
// not be written out); nothing that ends the run removes one, so a kill
// leaves it.
class SetRecord {
 public:
  using Entry = RecordLine;
  static constexpr const char* kNoEarlier = kRecordNoEarlier;
  static constexpr const char* kInMemory = kRecordInMemory;

  // Writes the record of entries, named for the table first (its own
  // name): the first time in the first place of places that takes it
  // (tableInMemory: the table is on tmpfs or ramfs itself); again, in the
  // same place, in place of the record written before. 0 or the errno;
  // where no place takes it, the errno met in the first place where needed
  // (an entry names an earlier file or an aside), else 0 with none kept.
  int write(const std::vector<Entry>& entries, const std::string& first, const std::vector<TemporaryDirectory>& places,
            bool tableInMemory, bool needed);
  // Where the records left on disk are (none where none is written): the
  // others that could not be removed first, then the last.
  std::vector<std::string> paths() const;

  // Removes the other records that stay, then the last, and writes their
  // directory out. 0 or the errno. Where another stays, the last is kept
  // too unless evenIfOneStays (the set is as it was again). Where the
  // directory cannot be written out, the removal may not be on disk, and
  // paths() is empty: the caller writes it again before it puts the set
  // back.
  int remove(bool evenIfOneStays = false);
  // Writes the last record again, in its place, under a fresh name, once
  // remove() could not write its removal out. 0 or the errno; a record that
  // fails is removed again, as at its first write.
  int writeAgain();

  // The notes of the parts of records that failed which their directory
  // kept, for the owner to delete; handed over once.
  std::vector<std::string> takeNotes();

 private:
  int writeIn(const std::string& text, const std::string& first);
  // Removes what a record that failed left under name (its part, or the
  // record itself): a record that stays is one of others_, a part that
  // stays is noted.
  void removeFailed(const std::string& name, bool record);

  UniqueFd directory_;  // of a record written, open
  std::string directoryPath_;
  std::string name_;                 // of the last record; empty for none, or once removed
  std::vector<std::string> others_;  // records besides the last that stay
  std::string text_;                 // of the last record
  std::string first_;
  std::vector<std::string> notes_;
};

#endif

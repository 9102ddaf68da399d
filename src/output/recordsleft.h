#ifndef KESTREL_RECORDSLEFT_H
#define KESTREL_RECORDSLEFT_H

#include <sys/types.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fileio/posixio.h"
#include "output/temporaryfiles.h"

// The records of sets that a run killed while it put a set in place left
// behind (setrecord.h), looked for at start-up, before any table changes.
// Such a record lists the tables of its set and where their earlier
// contents are; a table not yet renamed has its ".earlier" file as a second
// name, so a run that wrote into it in place would change the earlier
// contents the record gives back, and the README's rule would then give a
// mix. A run whose tables a record lists must not start.
//
// A record counts where a run puts one: beside a table (whoever owns it),
// and in the temporary directory ($TMPDIR, /tmp), where only the user's
// own count: a record another user made there is never read. A record
// counts when it lists a table of this run, by its path or by the file it
// leads to (a link, a second name); one that lists none is left alone. A
// ".set.tmp" part is no record, and a ".set" name that is no regular file
// is none either. Nothing here changes or removes a file.
//
// The owner (the start-up check) fills it with the run's tables, then calls
// find() once. A directory is read once however many tables it holds; one
// the run may not read is not looked in. Where no record is left, nothing
// but the directories is read; the tables' files are looked at only where
// a record lists a file with more than one name.
class RecordsLeft {
 public:
  // A result table the run writes (snp, config), its name as given.
  void addTable(const std::string& name);
  // The tables named from a stem: every name<k> (k a number from 1) where
  // numbered, else name itself; names are as given, in one directory.
  void addTables(const std::vector<std::string>& names, bool numbered);

  // A record that stops the run: the table it lists that the run writes
  // (as the record writes it), or the reason it could not be read.
  struct Found {
    std::string record;  // its path
    std::string table;   // empty where it could not be read
    std::string unreadable;
  };
  // The records that list a table of the run, or cannot be read, by path.
  // places: the temporary directories.
  std::vector<Found> find(const std::vector<TemporaryDirectory>& places);

 private:
  using FileKey = std::pair<dev_t, ino_t>;
  // The names a directory's tables have: exact, and those followed by a
  // number.
  struct Names {
    std::unordered_set<std::string> exact;
    std::unordered_set<std::string> numbered;
    bool has(const std::string& name) const;
  };
  struct Candidate {
    std::shared_ptr<const UniqueFd> directory;  // open: its path may not be one the user can follow
    std::string name;
    std::string path;  // full, to name it
    bool ownOnly;      // counts only where the user's own
  };
  void addName(const std::string& name, bool numbered);
  void readDirectory(const std::string& path, bool ownOnly, std::vector<Candidate>& candidates);
  bool listsATable(const std::string& path);
  // The directory at path by device and inode (false where there is none),
  // stat'ed once per path; the first time, it is entered to be read.
  bool directoryKey(const std::string& path, FileKey& key);

  std::vector<std::string> tables_;           // the tables the directories read show
  std::set<FileKey> files_;                   // the files they lead to, once asked (filesKnown_)
  bool filesKnown_ = false;
  std::map<FileKey, Names> names_;            // by directory
  std::vector<std::string> directories_;      // to look in, in order
  std::unordered_map<std::string, FileKey> directoryKeys_;  // of the directories as given
  std::set<FileKey> read_;                    // directories read
  std::map<std::string, FileKey> fullPaths_;  // of the directories read
};

#endif

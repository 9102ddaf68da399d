#ifndef KESTREL_RECORDSLEFT_H
#define KESTREL_RECORDSLEFT_H

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fileio/posixio.h"
#include "output/recordtext.h"
#include "output/temporaryfiles.h"

// What a run killed while it put a set in place left behind, looked for at
// start-up, before any table changes: the set's record (setrecord.h), which
// lists the tables of its set and where their earlier contents are, and the
// ".earlier" second names of the tables not yet renamed. Such a table is
// still its earlier file: a run that wrote into it in place would change
// the earlier contents the record gives back, and the README's rule would
// then give a mix. A run whose tables were left so must not start.
//
// What stops the run:
// - a record that lists a table of this run, by its path or by the file it
//   leads to (a link, a second name); beside the tables, also one whose
//   paths no longer lead to its own directory (the directory moved, or seen
//   under another path) and whose lines name a table of this run there;
// - a record that cannot be read, or is not in a record's form, named for
//   (its name's table is) a table of this run: what it lists is unknown;
// - a table of this run that shares its file with a ".earlier" name beside
//   it, whatever records are found (one gone, or left where this run does
//   not look); named only where no record found lists that name.
// A record counts where a run puts one: beside a table (whoever owns it),
// and in the temporary directory ($TMPDIR, /tmp), where only the user's
// own count: another user's there is never opened. A record of another
// user is said with its owner. A ".set.tmp" part is no record, and a
// ".set" name that is no regular file is none either. Nothing here changes
// or removes a file.
//
// The owner (the start-up check) fills it with the run's tables, then calls
// find() once. A directory is read once however many tables it holds (a
// table that is a link: its directory, and that of the file it leads to);
// one the run may not read is not looked in. Where nothing is left, the
// directories are read and each stat'ed, and a link among the tables
// followed. The tables' files are looked at (once) only where a file a
// record lists, or a ".earlier" name, has a name that neither the
// ".earlier" names beside the tables nor the table such a name is named
// for explain: a killed run's own second names cost nothing more.
class RecordsLeft {
 public:
  // A result table the run writes (snp, config), its name as given.
  void addTable(const std::string& name);
  // The tables named from a stem: every name<k> (k a number from 1) where
  // numbered, else name itself; names are as given, in one directory.
  void addTables(const std::vector<std::string>& names, bool numbered);

  struct Found {
    enum Kind {
      kRecord,      // a record that lists table (as it writes it)
      kUnreadable,  // a record named for table (a name) that cannot be read, or is not in a record's form: reason
      kSecondName,  // a ".earlier" file that is a second name of table (its full path)
    } kind;
    std::string path;  // of the record or the ".earlier" file, full
    std::string table;
    std::string now;  // kRecord, its paths leading elsewhere: the table the line names beside the record, full
    std::string reason;
    std::string owner;  // a record of another user: its owner's name; empty for the user's own
  };
  // What stops the run, by path. places: the temporary directories.
  std::vector<Found> find(const std::vector<TemporaryDirectory>& places);

 private:
  using FileKey = std::pair<dev_t, ino_t>;
  // The names a directory's tables have: exact, and those followed by a
  // number.
  struct Names {
    std::unordered_set<std::string> exact;
    std::unordered_set<std::string> numbered;
    bool has(const std::string& name) const;
    // Whether a table here has the name part, or (cut) a name part is the
    // start of.
    bool namedFor(const std::string& part, bool cut) const;
  };
  // A writers' file met in a directory read, by its directory's descriptor
  // (its path may not be one the user can follow).
  struct Met {
    std::shared_ptr<const UniqueFd> directory;
    FileKey where;  // its directory
    std::string name;
    std::string path;  // full, to name it
    bool besideTables;
  };
  void addName(const std::string& name, bool numbered);
  // The directory at path by device and inode, stat'ed once per path (or,
  // where the user cannot follow the path, a directory read by its full
  // path); false where there is none.
  bool directoryAt(const std::string& path, FileKey& key);
  void readDirectory(const std::string& path, bool besideTables);
  // Adds record to found where it stops the run, and the names of the
  // ".earlier" files it lists to listed.
  void judge(const Met& record, std::vector<Found>& found, std::set<std::string>& listed);
  bool listsATable(const std::string& path);
  // The table of the run (its full path) that shares its file (st) with
  // the ".earlier" name met beside the tables; empty for none.
  std::string tableSharing(const Met& earlier, const struct stat& st);
  // Whether the file st has a name besides those known: path (no table's)
  // and the ".earlier" names met, and known more (the table an ".earlier"
  // name is named for, no table of the run's). Only then may a table of
  // the run be one of its names.
  bool hasUnknownName(const struct stat& st, nlink_t known) const;
  // Whether a line of lines names a table in the directory where.
  bool reaches(const std::vector<RecordLine>& lines, const FileKey& where);
  // The tables' files, by file (their full paths): looked at the first time
  // they are asked.
  const std::map<FileKey, std::string>& tableFiles();

  std::map<FileKey, Names> names_;        // by directory
  std::vector<std::string> directories_;  // to read, in order: grows while they are read
  std::unordered_map<std::string, std::optional<FileKey>> directoryKeys_;  // by path, once stat'ed
  std::set<FileKey> read_;                                                 // directories read
  std::map<std::string, FileKey> fullPaths_;                               // of the directories read
  struct DirectoryRead {
    std::string path;  // as given
    std::string full;  // to name what is in it
  };
  std::vector<DirectoryRead> directoriesRead_;
  struct Table {
    std::size_t directory;  // in directoriesRead_
    std::string name;
  };
  std::vector<Table> tables_;  // the tables the directories read show
  std::optional<std::map<FileKey, std::string>> tableFiles_;
  std::vector<Met> records_;                 // named as records
  std::vector<Met> earlier_;                 // named as ".earlier" files, beside the tables
  std::map<FileKey, nlink_t> earlierNames_;  // of those that share their file, by file: how many
};

#endif

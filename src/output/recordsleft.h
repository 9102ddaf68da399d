#ifndef KESTREL_RECORDSLEFT_H
#define KESTREL_RECORDSLEFT_H

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fileio/posixio.h"
#include "output/recordfile.h"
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
//   directory moved (or is seen under another path) since it was written,
//   and whose lines name a table of this run there. Moved means: none of
//   its paths leads to its own directory, none of the ".earlier" files it
//   lists is where its path leads, and one lies beside the record under its
//   name (for a record that lists none there, every directory its paths
//   name is gone);
// - a record that cannot be read, named for (its name's table is) a table
//   of this run, or that cannot be read for any cause but a denied
//   permission: what it lists is unknown;
// - a file named as a record, for a table of this run, that is not in the
//   form a run writes (a line's earlier file is no ".earlier" name of that
//   line's own table, or the text is no record's): never a record to apply;
// - a table of this run that shares its file with a ".earlier" name beside
//   it, whatever records are found (one gone, or left where this run does
//   not look); named only where no record found lists that name, and where
//   no record that cannot be read lies in its directory (the set's own,
//   most likely: named once, by that record);
// - a directory it must look in (a table's, $TMPDIR, /tmp) that cannot be
//   opened or read for any cause but a denied permission or its absence:
//   what it holds is unknown.
// A record counts where a run puts one: beside a table (whoever owns it),
// and in the temporary directory ($TMPDIR, /tmp), where only the user's
// own count: another user's there is never opened. A file of another user
// is said with its owner. A ".set.tmp" part is no record, and a ".set" name
// that is no regular file is none either. Nothing here changes or removes
// a file.
//
// The owner (the start-up check) fills it with the run's tables, then calls
// find() once. A directory is read once however many tables it holds (a
// table that is a link: its directory, and that of the file it leads to);
// one the run may not read, or that is not there, is not looked in. Each
// name of the writers' own is looked at while its directory is open, and
// what the look needs of it kept as data: the look holds at most two
// descriptors of its own (a directory, a record being read), whatever the
// number of directories, records and ".earlier" names. Where nothing is
// left, the directories are read and each stat'ed, and a link among the
// tables followed. The tables' files are looked at (once) only where a file
// a record lists, or a ".earlier" name, has a name that neither the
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
      kUnreadable,  // a record named for table (a name) that cannot be read: reason
      kNotARecord,  // a file named as the record of table (a name), not in a record's form
      kSecondName,  // a ".earlier" file that is a second name of table (its full path)
      kDirectory,   // a directory (path: as given) that cannot be looked in: reason
    } kind;
    std::string path;  // of the record or the ".earlier" file, full
    std::string table;
    std::string now;  // kRecord, its directory moved: the table the line names beside the record, full
    std::string reason;
    std::string owner;  // a file of another user: its owner's name (or uid); empty for the user's own
    bool mayApply = true;  // the user may apply or delete it: its owner, or root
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
  // A writers' file met in a directory read, and what the look needs of
  // it, taken while its directory was open.
  struct Met {
    FileKey where;  // its directory
    std::string name;
    std::string path;  // full, to name it
    bool besideTables;
  };
  struct MetRecord : Met {
    RecordFile file;
    bool earlierBeside;  // an ".earlier" file it lists lies beside it, under its name
  };
  struct MetEarlier : Met {
    struct stat st;       // of the file, shared by two names at least
    bool tableBeside;     // the table it is named for, beside it, is that file
  };
  void addName(const std::string& name, bool numbered);
  // The directory at path by device and inode, stat'ed once per path (or,
  // where the user cannot follow the path, a directory read by its full
  // path); 0, or the errno where there is none.
  int directoryAt(const std::string& path, FileKey& key);
  void readDirectory(const std::string& path, bool besideTables);
  // The writers' files of the open directory dir met by name in it, looked
  // at while it is open.
  void lookAt(int dir, const FileKey& key, const std::string& full, const std::vector<std::string>& records,
              const std::vector<std::string>& earlier, bool besideTables);
  // A directory that could not be looked in, where that stops the run.
  void failed(const std::string& path, int error);
  // Adds record to found where it stops the run, the names of the
  // ".earlier" files it lists to listed, and, where it cannot be read, its
  // directory to unread.
  void judge(const MetRecord& record, std::vector<Found>& found, std::set<std::string>& listed,
             std::set<FileKey>& unread);
  bool listsATable(const std::string& path);
  // Whether the record beside the tables was moved since it was written.
  bool moved(const MetRecord& record);
  // The table of the run (its full path) that shares its file with the
  // ".earlier" name met beside the tables; empty for none.
  std::string tableSharing(const MetEarlier& earlier);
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
  struct KnownDirectory {
    int error;
    FileKey key;
  };
  std::unordered_map<std::string, KnownDirectory> directoryKeys_;  // by path, once stat'ed
  std::set<FileKey> read_;                                          // directories read
  std::map<std::string, FileKey> fullPaths_;                        // of the directories read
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
  std::vector<MetRecord> records_;           // named as records
  std::vector<MetEarlier> earlier_;          // named as ".earlier" files, beside the tables, with a second name
  std::map<FileKey, nlink_t> earlierNames_;  // of those, by file: how many
  std::vector<Found> failed_;                // directories that could not be looked in
};

#endif

#ifndef KESTREL_DISTINCTTABLES_H
#define KESTREL_DISTINCTTABLES_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "output/outputnames.h"

// The start-up look for two names of the run's tables that lead to one
// file (outputIdentity): the later table written there would silently
// replace the earlier one. Opens nothing for writing, creates nothing.
//
// Compared, each with every other:
// - the tables (snp, config; --cond's credible-set and Bayes-factor files)
//   and --sss's credible-set stems, as given;
// - the numbered names of a prefix (prefix<k>, k a number from 1 with no
//   leading zero: --sss's .cred<k> and .bf<k>), whatever k: each already
//   there in the prefix's directory, and each missing one that a table or
//   a numbered name leads to (a link to a name not there yet).
// Not compared: a numbered name with a stem (--sss writes nothing under
// its stem), and a numbered name with itself, met twice. Two prefixes of
// one name in one directory come from stems that are one name, which are
// compared.
//
// Each directory of a prefix is stat'ed once and read once however many
// prefixes share it (one that is not there, or that the user may not read,
// is passed over: the other start-up checks name it; one that cannot be
// read for any other cause is said by unread()); only its names that end in a prefix's number
// are stat'ed, and a missing numbered name costs nothing. Where no two
// names share a file, nothing is sorted.
//
// The owner (the start-up check of the master file) adds every name of the
// selected datasets in master-file order, then calls firstShared() once.
class DistinctTables {
 public:
  // A table written under name by the dataset of master-file line line.
  void addTable(std::uint32_t line, const std::string& name);
  // A credible-set stem of --sss.
  void addStem(std::uint32_t line, const std::string& name);
  // The numbered names prefix<k>; prefix ends in no digit.
  void addNumbered(std::uint32_t line, const std::string& prefix);

  struct Name {
    std::string name;  // as the master file spells it (prefix and number)
    std::uint32_t line;
  };
  // The first two names that lead to one file, the earlier first: the pair
  // whose later name comes first in the order they were added (a prefix's
  // names by number), then whose earlier name does.
  std::optional<std::pair<Name, Name>> firstShared();
  // After firstShared(): the first directory of a prefix that could not be
  // stat'ed, opened or read for any cause but a denied permission or its
  // absence, and the errno; what it holds was not compared.
  struct Unread {
    std::string directory;
    int error;
  };
  const std::optional<Unread>& unread() const { return unread_; }

 private:
  enum Kind { kTable, kStem, kNumbered };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Named {
    std::size_t added;
    Kind kind;
    Name name;
    OutputIdentity identity;
  };
  struct Prefix {
    std::size_t added;
    std::uint32_t line;
    std::string prefix;
    std::string base;  // its last component
    std::size_t directory = kNone;
  };
  struct Directory {
    std::string path;  // as the first prefix in it gives it
    struct stat status;
    std::unordered_map<std::string, std::vector<std::size_t>> prefixes;  // by base
  };
  // A name met: a table or stem (in named_) or a numbered name (of a prefix).
  struct Entry {
    std::size_t added;
    std::string number;  // of a numbered name
    std::size_t owner;   // in named_, or the prefix in prefixes_
    Kind kind;
    std::size_t next;  // the entry met before it with its identity, or kNone
  };

  void enter(std::size_t added, std::string number, std::size_t owner, Kind kind, const OutputIdentity& identity);
  // The prefixes of directory whose numbered names include name; null for none.
  static const std::vector<std::size_t>* prefixesOf(const Directory& directory, const std::string& name);
  // The missing name identity, as a numbered name of each prefix it is one of.
  void enterNumbered(const OutputIdentity& identity);
  void readDirectory(const Directory& directory);
  void failed(const std::string& directory, int error);
  // Whether two entries of one identity are two names of one file.
  bool shared(const Entry& a, const Entry& b) const;
  // Whether entry a comes before b: by add, then by number.
  bool before(std::size_t a, std::size_t b) const;
  Name nameOf(const Entry& entry) const;

  std::vector<Named> named_;
  std::vector<Prefix> prefixes_;
  std::size_t added_ = 0;
  std::vector<Directory> directories_;
  std::unordered_map<std::string, std::size_t> directoryPaths_;    // each path stat'ed once
  std::map<std::pair<dev_t, ino_t>, std::size_t> directoryFiles_;  // each directory kept once
  std::vector<Entry> entries_;
  // By identity: the last entry met with it.
  std::unordered_map<OutputIdentity, std::size_t, OutputIdentity::Hash> last_;
  std::optional<Unread> unread_;
};

#endif

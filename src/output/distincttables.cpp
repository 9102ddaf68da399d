/*
 * Finds, at start-up, the first two output names of the run that lead to one file. The add
 * functions only record tables, stems and numbered prefixes, each numbered by its place in add
 * order. firstShared then stats each prefix's directory once, enters every table and stem, and
 * reads each directory for names made of a prefix's base and a number. Entries of one identity are
 * chained through last_ and Entry::next. Each chain of more than one entry is sorted by add order,
 * then number, and the earliest later entry sharing a file with an earlier one decides the answer.
 */
#include "output/distincttables.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "fileio/paths.h"
#include "fileio/posixio.h"

void DistinctTables::addTable(std::uint32_t line, const std::string& name) {
  // The identity is taken now, when the table is added, not when firstShared runs.
  named_.push_back(Named{added_++, kTable, {name, line}, outputIdentity(name)});
}

void DistinctTables::addStem(std::uint32_t line, const std::string& name) {
  named_.push_back(Named{added_++, kStem, {name, line}, outputIdentity(name)});
}

void DistinctTables::addNumbered(std::uint32_t line, const std::string& prefix) {
  // Appending "1" and dropping that character afterwards leaves the base as the last component of
  // a numbered name less its number.
  const std::string base = baseNameOf(prefix + "1");
  prefixes_.push_back(Prefix{added_++, line, prefix, base.substr(0, base.size() - 1)});
}

void DistinctTables::enter(std::size_t added, std::string number, std::size_t owner, Kind kind,
                           const OutputIdentity& identity) {
  // try_emplace stores the new index only for an identity not met before, whose entry then has no
  // predecessor; otherwise the entry links to the previous last one, so each chain runs from the
  // newest entry back to the oldest.
  const auto [last, first] = last_.try_emplace(identity, entries_.size());
  entries_.push_back(Entry{added, std::move(number), owner, kind, first ? kNone : last->second});
  last->second = entries_.size() - 1;
}

const std::vector<std::size_t>* DistinctTables::prefixesOf(const Directory& directory, const std::string& name) {
  const std::size_t number = numberStart(name);
  // A name that has no number part cannot be a numbered name of any prefix.
  if (number == std::string::npos) return nullptr;
  const auto prefixes = directory.prefixes.find(name.substr(0, number));
  return prefixes == directory.prefixes.end() ? nullptr : &prefixes->second;
}

void DistinctTables::enterNumbered(const OutputIdentity& identity) {
  // A file already there is found by reading its directory; only a missing identity, which carries
  // its directory's device and inode and its own name, is matched here to a read directory and its
  // prefixes.
  if (!identity.missing()) return;
  const auto directory = directoryFiles_.find({identity.device, identity.inode});
  if (directory == directoryFiles_.end()) return;
  const std::vector<std::size_t>* prefixes = prefixesOf(directories_[directory->second], identity.name);
  if (prefixes == nullptr) return;
  for (const std::size_t p : *prefixes)
    enter(prefixes_[p].added, identity.name.substr(prefixes_[p].base.size()), p, kNumbered, identity);
}

void DistinctTables::failed(const std::string& directory, int error) {
  // Only the first error is kept, and a denied permission or an absent directory is never kept.
  if (!deniedOrAbsent(error) && !unread_) unread_ = Unread{directory, error};
}

void DistinctTables::readDirectory(const Directory& directory) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.path.c_str()), &::closedir);
  if (!dir) return failed(directory.path, errno);
  for (;;) {
    // errno is cleared before each readdir so that the end of the directory can be told from a
    // read error.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) failed(directory.path, errno);
      return;
    }
    const std::string name = entry->d_name;
    const std::vector<std::size_t>* prefixes = prefixesOf(directory, name);
    if (prefixes == nullptr) continue;
    // Links followed: a link to a missing name leads to that name, which
    // may be a numbered name too.
    struct stat st {};
    // Flags 0 follow links; when stat fails, as for a link to a missing name, outputIdentity of
    // the path gives the missing identity instead.
    const OutputIdentity identity = ::fstatat(::dirfd(dir.get()), name.c_str(), &st, 0) == 0
                                        ? OutputIdentity{st.st_dev, st.st_ino, ""}
                                        : outputIdentity(directory.path == "." ? name : directory.path + "/" + name);
    for (const std::size_t p : *prefixes)
      enter(prefixes_[p].added, name.substr(prefixes_[p].base.size()), p, kNumbered, identity);
    // A missing name that is this very entry of this directory is already entered; any other
    // identity goes to enterNumbered, which acts only on missing ones.
    if (identity.inode != directory.status.st_ino || identity.device != directory.status.st_dev ||
        identity.name != name)
      enterNumbered(identity);
  }
}

bool DistinctTables::shared(const Entry& a, const Entry& b) const {
  if ((a.kind == kStem && b.kind == kNumbered) || (a.kind == kNumbered && b.kind == kStem)) return false;
  // Any pair with a table, or two stems, counts as shared.
  if (a.kind != kNumbered || b.kind != kNumbered) return true;
  // A missing numbered name met twice (two links to it) is one name.
  const Prefix& x = prefixes_[a.owner];
  const Prefix& y = prefixes_[b.owner];
  // Two numbered entries are one name only when their prefixes share a directory and base plus
  // number spell the same name.
  return x.directory != y.directory || x.base + a.number != y.base + b.number;
}

bool DistinctTables::before(std::size_t a, std::size_t b) const {
  const Entry& x = entries_[a];
  const Entry& y = entries_[b];
  if (x.added != y.added) return x.added < y.added;
  // Numbers have no leading zero, so comparing length first gives numeric order: "9" comes before
  // "10".
  if (x.number.size() != y.number.size()) return x.number.size() < y.number.size();
  return x.number < y.number;
}

DistinctTables::Name DistinctTables::nameOf(const Entry& entry) const {
  if (entry.kind != kNumbered) return named_[entry.owner].name;
  const Prefix& prefix = prefixes_[entry.owner];
  return {prefix.prefix + entry.number, prefix.line};
}

std::optional<std::pair<DistinctTables::Name, DistinctTables::Name>> DistinctTables::firstShared() {
  // The prefixes' directories, each path stat'ed once and each directory
  // kept once; a prefix whose directory is missing is passed over (the
  // check of the credible-set directory names it), one that cannot be
  // stat'ed for another cause is said.
  for (std::size_t p = 0; p < prefixes_.size(); ++p) {
    // The same trick as in addNumbered: the directory of the first numbered name is the prefix's
    // directory.
    const std::string path = directoryOf(prefixes_[p].prefix + "1");
    auto known = directoryPaths_.find(path);
    if (known == directoryPaths_.end()) {
      struct stat st {};
      std::size_t d = kNone;
      // On a failed stat, or a path that is not a directory, d stays kNone and the prefix's names
      // are never read.
      if (::stat(path.c_str(), &st) != 0) {
        failed(path, errno);
      } else if (S_ISDIR(st.st_mode)) {
        // Keyed by device and inode, so two paths to one directory share one Directory; it is
        // appended only when the key is new.
        d = directoryFiles_.try_emplace({st.st_dev, st.st_ino}, directories_.size()).first->second;
        if (d == directories_.size()) directories_.push_back(Directory{path, st, {}});
      }
      // The path is recorded even with kNone, so it is stat'ed only once.
      known = directoryPaths_.emplace(path, d).first;
    }
    prefixes_[p].directory = known->second;
    if (known->second != kNone) directories_[known->second].prefixes[prefixes_[p].base].push_back(p);
  }
  // The tables and stems; a table that leads to a missing numbered name is
  // that name too.
  last_.reserve(named_.size() + 2 * prefixes_.size());
  entries_.reserve(named_.size() + 2 * prefixes_.size());
  for (std::size_t n = 0; n < named_.size(); ++n) {
    enter(named_[n].added, "", n, named_[n].kind, named_[n].identity);
    // A table that leads to a missing numbered name is also entered as that numbered name.
    if (named_[n].kind == kTable) enterNumbered(named_[n].identity);
  }
  for (const Directory& directory : directories_) readDirectory(directory);

  // Of the identities met more than once, the pair whose later entry comes
  // first, then whose earlier one does.
  std::optional<std::pair<std::size_t, std::size_t>> first;  // later, earlier
  for (const auto& identity : last_) {
    // An identity met once is skipped, so when no two names share a file nothing is sorted.
    if (entries_[identity.second].next == kNone) continue;
    std::vector<std::size_t> met;
    for (std::size_t e = identity.second; e != kNone; e = entries_[e].next) met.push_back(e);
    std::sort(met.begin(), met.end(), [&](std::size_t a, std::size_t b) { return before(a, b); });
    // In sorted order, the first later entry that shares a file with any earlier one is this
    // identity's candidate, paired with the earliest such earlier entry.
    for (auto later = met.begin() + 1; later != met.end(); ++later) {
      const auto earlier =
          std::find_if(met.begin(), later, [&](std::size_t e) { return shared(entries_[e], entries_[*later]); });
      if (earlier == later) continue;
      // The candidate replaces the one kept when its later entry comes first, or on a tie of later
      // entries when its earlier entry does.
      if (!first || before(*later, first->first) || (!before(first->first, *later) && before(*earlier, first->second)))
        first.emplace(*later, *earlier);
      break;
    }
  }
  if (!first) return std::nullopt;
  return std::make_pair(nameOf(entries_[first->second]), nameOf(entries_[first->first]));
}

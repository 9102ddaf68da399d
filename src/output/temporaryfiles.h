#ifndef KESTREL_TEMPORARYFILES_H
#define KESTREL_TEMPORARYFILES_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "fileio/posixio.h"

// The writers' own files: their names and where they may go.

// ".kestrel-" and eight of [0-9a-v]: a short stem of fixed length that no
// other run is likely to pick.
std::string writersStem();
// How every stem starts: a name that does not start so is none of the
// writers' own.
inline constexpr char kStemPrefix[] = ".kestrel-";

// Every file of the run's own beside a table says by its name which table it
// belongs to and what it holds: stem + "." + table + end, the table's name
// cut so that the whole fits in a name (255 bytes). The ends:
// - kNewTableEnd: this run's table being written, whole or not;
// - kEarlierEnd: the table's earlier contents, whole (an aside, or the
//   earlier file itself, linked to it before the new table takes its name);
// - kEarlierPartEnd: an aside being made, whole or not;
// - kSetEnd: the record of a set being put in place (setrecord.h), whole;
// - kSetPartEnd: such a record being made, whole or not.
inline constexpr const char* kNewTableEnd = ".tmp";
inline constexpr const char* kEarlierEnd = ".earlier";
inline constexpr const char* kEarlierPartEnd = ".earlier.tmp";
inline constexpr const char* kSetEnd = ".set";
inline constexpr const char* kSetPartEnd = ".set.tmp";
std::string writersName(const std::string& stem, const std::string& table, const char* end);

// The one test of such a name, for all that looks for the writers' files
// (the start-up look for records left, the README's rule in the tests): the
// table's name in name, as writersName cut it, where name is a name of the
// writers' own with that end (a stem, ".", a table's name of a byte at
// least, end); else empty. A name with a longer end that ends in this one
// is that end's (".earlier.tmp" is no kNewTableEnd's).
std::string writersTableOf(const std::string& name, const char* end);
// Whether name is a name of the writers' own with any of the ends above.
bool isWritersName(const std::string& name);
// Whether name is a name of the writers' own, with any of the ends above,
// for the table named table (a name without a directory).
bool isWritersFileOf(const std::string& name, const std::string& table);
// Whether name is writersName(stem, table, end) for a stem of the writers'.
bool isWritersNameOf(const std::string& name, const std::string& table, const char* end);
// The greatest length of a name: a writers' name this long may hold its
// table's name cut.
inline constexpr std::size_t kMaxNameBytes = 255;

// Links the file at from, in the open directory, to the table's earlier
// name, writersName(stem, table, kEarlierEnd); where that name is taken
// (another user may plant one in a shared directory), to fresh stems, 100
// names at most. Never follows or replaces what is at a name. before, where
// given, runs ahead of each attempt and fails it with the errno it returns.
// 0 or the errno, with named set on success.
int linkToEarlierName(int directory, const std::string& from, const std::string& stem, const std::string& table,
                      std::string& named, int (*before)() = nullptr);

// Renames the file at from, in the open directory, to writersName(stem,
// table, end); where that name is taken, to fresh stems, 100 names at most.
// Never replaces what is at a name. 0 or the errno, with named set on
// success.
int renameToWritersName(int directory, const std::string& from, const std::string& stem, const std::string& table,
                        const char* end, std::string& named);

// A name writersName(stem, table, kEarlierEnd) free in the open directory
// (nothing there, not even a link), for the earlier file to be renamed to;
// where that name is taken, one with a fresh stem, 100 names at most. 0 or
// the errno (EEXIST: none free), with named set on success.
int freeEarlierName(int directory, const std::string& stem, const std::string& table, std::string& named);

// A file made under a fresh name writersName(writersStem(), table, end) in
// the open directory (which must stay open while it is entered), O_EXCL,
// with mode, open for reading and writing and entered in the table of
// unfinished files, so that a stop or a fatal error removes it. 0 or the
// errno.
struct NamedTemporary {
  UniqueFd file;
  std::string stem;
  std::string name;
  int entry = -1;
};
int makeNamedTemporary(int directory, mode_t mode, const std::string& table, const char* end, NamedTemporary& made);

// The temporary directory: $TMPDIR where set and not empty, then /tmp. place
// names each in messages ("$TMPDIR '<dir>'", "'/tmp'").
struct TemporaryDirectory {
  std::string path;
  std::string place;
};
std::vector<TemporaryDirectory> temporaryDirectories();

// Whether the file system of fd keeps its files in memory only (tmpfs,
// ramfs): a power cut loses them. A place there counts for the run's own
// files only where the table is on one too.
bool onMemoryFileSystem(int fd);

// Whether a file of the run's own that could not be made in a place may go
// to the next: the place refuses a new file, is not there, or has no room
// (or no name left); any other error is a failure of the run.
bool placeDeclines(int error);

// The full path of name in the directory open as directory (any
// descriptor, also O_PATH), where the process's descriptor table tells it;
// else path, the directory as given, made full from the working directory.
std::string fullPathIn(int directory, const std::string& path, const std::string& name);

#endif

#include "output/earliercontents.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>
#include <vector>

#include "fileio/filemessages.h"
#include "output/filecopy.h"
#include "output/putprobe.h"
#include "output/temporaryfiles.h"
#include "output/unfinished.h"

namespace {

// Gives the aside the owner and group of the table, which the table's owner
// reads it by (a root run on another user's table); it stays 0600. Where
// this process may not, it stays the run's own.
void giveTablesOwner(int aside, const struct stat& made, const struct stat& table) {
  if (made.st_uid != table.st_uid || made.st_gid != table.st_gid) (void)::fchown(aside, table.st_uid, table.st_gid);
}

}  // namespace

EarlierContents::~EarlierContents() { (void)remove(); }

int EarlierContents::keep(int table, const std::string& directory, const std::string& name, const RoomCheck& hasRoom,
                          bool inMemory) {
  struct stat st {};
  if (::fstat(table, &st) != 0) return errno;
  size_ = st.st_size;
  std::vector<TemporaryDirectory> places = {{directory, "'" + directory + "'"}};
  for (TemporaryDirectory& other : temporaryDirectories()) places.push_back(std::move(other));
  // A place counts only where it survives what the table survives.
  const bool tableInMemory = onMemoryFileSystem(table);
  int declined = 0;
  for (const TemporaryDirectory& place : places) {
    place_ = place.place;
    declined = keepIn(place.path, table, st.st_size, name, hasRoom, tableInMemory);
    if (declined == 0) return 0;
    if (!placeDeclines(declined)) return declined;
  }
  if (!inMemory) return declined;
  place_ = "memory";
  UniqueFd memory(::memfd_create("kestrel-earlier", MFD_CLOEXEC));
  if (!memory.valid()) return errno;
  int error = copyContents(table, memory.get());
  if (error == 0 && !sizeIs(memory.get(), size_)) error = EIO;
  if (error != 0) return error;
  file_ = std::move(memory);
  inMemory_ = true;
  return 0;
}

// One place: the aside made, filled, given the table's owner and written
// out under its temporary's name, then named, and its directory written
// out. 0 or the errno, with nothing left there but a file its directory
// kept, which a note names. A place in memory for a table that is not
// declines (ENOSPC: no room that lasts).
int EarlierContents::keepIn(const std::string& directory, int table, off_t size, const std::string& name,
                            const RoomCheck& hasRoom, bool tableInMemory) {
  UniqueFd dir(openRetry(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return errno;
  if (!tableInMemory && onMemoryFileSystem(dir.get())) return ENOSPC;
  NamedTemporary made;
  int error = makeNamedTemporary(dir.get(), 0600, name, kEarlierPartEnd, made);
  if (error != 0) return error;
  const int aside = made.file.get();
  struct stat here {};
  struct stat there {};
  const bool known = ::fstat(aside, &here) == 0 && ::fstat(table, &there) == 0;
  const bool clone = known && here.st_dev == there.st_dev && cloneFile(aside, table) == 0;
  if (!clone) error = hasRoom(aside, size) ? copyContents(table, aside) : ENOSPC;
  if (error == 0 && !sizeIs(aside, size)) error = EIO;
  if (error == 0 && known) giveTablesOwner(aside, here, there);
  if (error == 0) error = syncData(aside);
  std::string named;
  // Named once complete and written out: a name taken gets a fresh stem
  // before the next place is tried.
  if (error == 0)
    error = linkToEarlierName(dir.get(), made.name, made.stem, name, named,
                              [] { return probePut(PutPoint::kNamingAside); });
  // Never emptied: once named, the temporary's name is a second name of the
  // aside.
  int kept = probePut(PutPoint::kUnlinkingAsideTemporary);
  if (kept == 0) kept = unlinkIn(dir.get(), made.name.c_str());
  releaseTemporary(made.entry);
  if (kept != 0) notes_.push_back(leftToDeleteNote(directory + "/" + made.name, kept));
  if (error == 0) {
    error = syncDirectory(dir.get());
    const int left = error != 0 ? unlinkIn(dir.get(), named.c_str()) : 0;
    if (left != 0) notes_.push_back(leftToDeleteNote(directory + "/" + named, left));
  }
  if (error != 0) return error;
  directory_ = std::move(dir);
  directoryPath_ = directory;
  name_ = named;
  file_ = std::move(made.file);
  cloned_ = clone;
  return 0;
}

std::string EarlierContents::path() const { return name_.empty() ? std::string() : directoryPath_ + "/" + name_; }

std::string EarlierContents::fullPath() const {
  return name_.empty() ? std::string() : fullPathIn(directory_.get(), directoryPath_, name_);
}

int EarlierContents::putBack(int table) const {
  if (!file_.valid()) return EIO;
  if (cloned_) {
    int error = ::ftruncate(table, 0) == 0 ? 0 : errno;
    if (error == 0) error = probePut(PutPoint::kPuttingBack);
    if (error == 0) error = cloneFile(table, file_.get());
    if (error == 0) return sizeIs(table, size_) ? 0 : EIO;
  }
  int error = copyContents(file_.get(), table, [] { return probePut(PutPoint::kPuttingBack); });
  if (error == 0 && !sizeIs(table, size_)) error = EIO;
  return error;
}

int EarlierContents::remove() {
  if (held_) return 0;
  int error = 0;
  if (!name_.empty()) {
    // Never emptied: a file of this name holds the whole earlier table.
    error = probePut(PutPoint::kRemovingAside);
    if (error == 0) error = unlinkIn(directory_.get(), name_.c_str());
    name_.clear();
  }
  file_.reset();
  return error;
}

std::vector<std::string> EarlierContents::takeNotes() { return std::exchange(notes_, {}); }

#include "output/earliercontents.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>
#include <vector>

#include "output/filecopy.h"
#include "output/temporaryfiles.h"
#include "output/unfinished.h"

namespace {

// The name an aside takes once complete: the stem of its temporary, then
// the table's name, cut so that the whole fits in a name (255 bytes).
std::string asideName(const std::string& temporary, const std::string& table) {
  const std::string stem = temporary.substr(0, temporary.size() - std::string(".tmp").size());
  const std::string end = ".earlier";
  const std::size_t room = 255 - stem.size() - 1 - end.size();
  return stem + "." + table.substr(0, room) + end;
}

}  // namespace

EarlierContents::~EarlierContents() { (void)remove(); }

int EarlierContents::keep(int table, const std::string& directory, const std::string& name,
                          const RoomCheck& hasRoom) {
  struct stat st {};
  if (::fstat(table, &st) != 0) return errno;
  size_ = st.st_size;
  std::vector<TemporaryDirectory> places = {{directory, "'" + directory + "'"}};
  for (TemporaryDirectory& other : temporaryDirectories()) places.push_back(std::move(other));
  for (const TemporaryDirectory& place : places) {
    place_ = place.place;
    if (keepIn(place.path, table, st.st_size, name, hasRoom) == 0) return 0;
  }
  place_ = "memory";
  UniqueFd memory(::memfd_create("kestrel-earlier", MFD_CLOEXEC));
  if (!memory.valid()) return errno;
  int error = copyContents(table, memory.get());
  if (error == 0 && !sizeIs(memory.get(), size_)) error = EIO;
  if (error != 0) return error;
  file_ = std::move(memory);
  return 0;
}

// One place: the aside made, filled and written out under its temporary's
// name, then named. 0 or the errno, with nothing left there.
int EarlierContents::keepIn(const std::string& directory, int table, off_t size, const std::string& name,
                            const RoomCheck& hasRoom) {
  UniqueFd dir(openRetry(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return errno;
  NamedTemporary made;
  int error = makeNamedTemporary(dir.get(), 0600, made);
  if (error != 0) return error;
  const int aside = made.file.get();
  struct stat here {};
  struct stat there {};
  const bool clone = ::fstat(aside, &here) == 0 && ::fstat(table, &there) == 0 && here.st_dev == there.st_dev &&
                     cloneFile(aside, table) == 0;
  if (!clone) error = hasRoom(aside, size) ? copyContents(table, aside) : ENOSPC;
  if (error == 0 && !sizeIs(aside, size)) error = EIO;
  if (error == 0 && ::fdatasync(aside) != 0) error = errno;
  const std::string named = asideName(made.name, name);
  if (error == 0 && ::linkat(dir.get(), made.name.c_str(), dir.get(), named.c_str(), 0) != 0) error = errno;
  (void)::unlinkat(dir.get(), made.name.c_str(), 0);
  releaseTemporary(made.entry);
  if (error == 0 && ::fsync(dir.get()) != 0) {
    error = errno;
    (void)::unlinkat(dir.get(), named.c_str(), 0);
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

bool EarlierContents::putBack(int table) const {
  if (!file_.valid()) return false;
  if (cloned_ && ::ftruncate(table, 0) == 0 && cloneFile(table, file_.get()) == 0) return sizeIs(table, size_);
  return copyContents(file_.get(), table) == 0 && sizeIs(table, size_);
}

int EarlierContents::remove() {
  if (held_) return 0;
  int error = 0;
  if (!name_.empty()) {
    error = ::unlinkat(directory_.get(), name_.c_str(), 0) == 0 ? 0 : errno;
    if (error != 0) (void)::ftruncate(file_.get(), 0);
    name_.clear();
  }
  file_.reset();
  return error;
}

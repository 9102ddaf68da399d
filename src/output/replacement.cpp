#include "output/replacement.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "fileio/paths.h"
#include "fileio/posixio.h"
#include "output/fileattributes.h"
#include "output/filecopy.h"
#include "output/putprobe.h"
#include "output/roomreservation.h"
#include "output/temporaryfiles.h"
#include "output/unfinished.h"

namespace {

// Whether a link refused says that the file system (or the file, or a
// mount over it) takes no second name here, so that the earlier file is
// renamed to its earlier name instead, or copied where that is refused too.
bool linkRefused(int error) {
  return error == EPERM || error == EACCES || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS ||
         error == EXDEV || error == EBUSY;
}

bool sameChange(const struct stat& a, const struct stat& b) {
  return a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Tries to settle a rename before giving up on it for a file that keeps
// changing.
constexpr int kSettleAttempts = 3;

// An unnamed file for reading and writing, in the temporary directory or
// else in memory; place says which. -1 with errno.
int openUnnamed(std::string& place) {
  for (const TemporaryDirectory& directory : temporaryDirectories()) {
    const int fd = openRetry(directory.path.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) {
      place = directory.place;
      return fd;
    }
  }
  place = "memory";
  return ::memfd_create("kestrel-table", MFD_CLOEXEC);
}

}  // namespace

bool directoryRefuses(int error) { return error == EACCES || error == EPERM || error == EROFS; }

Replacement::Replacement(OutputTarget target, int& error)
    : target_(std::move(target)), copy_(target_.destination == Destination::kCopy) {
  error = makeNamed();
  if (error != 0 && target_.file.valid() && directoryRefuses(error)) {
    copy_ = true;
    if (makeUnnamed() == 0) error = 0;
  }
}

Replacement::~Replacement() { discard(); }

int Replacement::makeNamed() {
  directory_.reset(openRetry(target_.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!directory_.valid()) return errno;
  // A new table is made as any new file there; a replacing one is given the
  // file's own attributes when it is settled.
  const mode_t mode = target_.file.valid() ? 0600 : 0666;
  NamedTemporary made;
  const int error = makeNamedTemporary(directory_.get(), mode, target_.base, kNewTableEnd, made);
  if (error != 0) return error;
  temporary_ = std::move(made.file);
  stem_ = made.stem;
  name_ = made.name;
  entry_ = made.entry;
  return 0;
}

int Replacement::makeUnnamed() {
  const int fd = openUnnamed(place_);
  if (fd < 0) return errno;
  temporary_.reset(fd);
  return 0;
}

// On the way out of a failed or abandoned table: nothing to report.
void Replacement::discard() { (void)removeTemporary(); }

int Replacement::removeTemporary() {
  if (name_.empty()) return 0;
  const int error = unlinkIn(directory_.get(), name_.c_str());
  // Where the directory refuses the removal now, no table is left in it.
  // Sound for a temporary: it holds only the new table, which is in place or
  // given up, never anything the table held before (an earlier file or an
  // aside is never emptied).
  if (error != 0) (void)::ftruncate(temporary_.get(), 0);
  releaseTemporary(entry_);
  entry_ = -1;
  name_.clear();
  return error;
}

std::string Replacement::temporaryPath() const {
  return name_.empty() ? std::string() : target_.directory + "/" + name_;
}

std::string Replacement::earlierFilePath() const {
  return earlierName_.empty() ? std::string() : target_.directory + "/" + earlierName_;
}

std::string Replacement::fullPath() const { return fullPathIn(directory_.get(), target_.directory, target_.base); }

std::string Replacement::earlierFileFullPath() const {
  return earlierName_.empty() ? std::string() : fullPathIn(directory_.get(), target_.directory, earlierName_);
}

int Replacement::removeEarlierFile() {
  // A name chosen for a rename that was not made holds nothing.
  if (earlierAt_ == Earlier::kToRename && renamed_ == Renamed::kNot) earlierName_.clear();
  if (earlierName_.empty()) return 0;
  // Never emptied: where the directory keeps it, it stays whole, named.
  const int error = unlinkIn(directory_.get(), earlierName_.c_str());
  if (error == 0) earlierName_.clear();
  return error;
}

off_t Replacement::size() const {
  struct stat st {};
  return ::fstat(temporary_.get(), &st) == 0 ? st.st_size : 0;
}

int Replacement::settle() {
  if (!copy_) {
    const int error = settleRename();
    if (error != 0 || !copy_) return error;
  }
  struct stat now {};
  if (::fstat(target_.file.get(), &now) != 0) return errno;
  if (!atItsName(now)) {
    // Moved or removed meanwhile: left where it went, and the table takes
    // the name, where a new file may still be made there.
    if (name_.empty() || !directoryChangeable()) return kNotAtItsName;
    (void)carryAttributes(target_.file.get(), now, temporary_.get());
    copy_ = false;
    return 0;
  }
  return clearSetId(target_.file.get(), now);
}

// Whether the file is still the one the table's name leads to.
bool Replacement::atItsName(const struct stat& file) const {
  struct stat there {};
  return ::fstatat(directory_.get(), target_.base.c_str(), &there, 0) == 0 && sameFile(there, file);
}

// Whether this process may still make and remove names in the directory
// (a rename there would not be refused).
bool Replacement::directoryChangeable() const {
  return ::faccessat(directory_.get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
}

// A rename only where it changes nothing but the contents; else copy_ is
// set. A new file needs nothing: its temporary was made as a new file.
int Replacement::settleRename() {
  const int file = target_.file.get();
  if (file < 0) return 0;
  struct stat made {};
  if (::fstat(temporary_.get(), &made) != 0) return errno;
  // A directory that no longer lets this process rename: written into.
  const bool changeable = directoryChangeable();
  for (int attempt = 0; attempt < kSettleAttempts && changeable; ++attempt) {
    struct stat before {};
    struct stat there {};
    if (::fstat(file, &before) != 0) return errno;
    // Moved or removed meanwhile: the table goes to its name, and the file
    // moved aside is left as it is; it takes what it can of that file (a
    // temporary another user's file cannot give its owner to stays yours).
    const bool atName =
        ::fstatat(directory_.get(), target_.base.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(there, before);
    if (!atName) {
      (void)carryAttributes(file, before, temporary_.get());
      return 0;
    }
    // Linked meanwhile (or on another file system, bound by a mount): the
    // links keep the file, which is written into.
    if (before.st_nlink != 1 || made.st_dev != before.st_dev) break;
    if (carryAttributes(file, before, temporary_.get()) != 0) break;
    struct stat after {};
    if (::fstat(file, &after) != 0) return errno;
    if (after.st_nlink == 1 && sameChange(before, after)) return 0;
  }
  copy_ = true;
  return 0;
}

int Replacement::keepEarlier(const EarlierContents::RoomCheck& hasRoom, bool inMemory) {
  UniqueFd earlier;
  const int unreadable = readable(earlier);
  if (unreadable != 0) return unreadable;
  const int error = earlier_.keep(earlier.get(), target_.directory, target_.base, hasRoom, inMemory);
  if (error != 0) return error;
  // The temporary is cloned onto the file where the earlier contents were:
  // that the file system clones, between these files, is known then.
  struct stat made {};
  struct stat file {};
  clone_ = earlier_.cloned() && !name_.empty() && ::fstat(temporary_.get(), &made) == 0 &&
           ::fstat(target_.file.get(), &file) == 0 && made.st_dev == file.st_dev;
  return 0;
}

// The file again, for reading (the descriptor the table writes through is
// write-only). 0 or the errno.
int Replacement::readable(UniqueFd& fd) const {
  const std::string self = "/proc/self/fd/" + std::to_string(target_.file.get());
  fd.reset(openRetry(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return errno;
  struct stat a {};
  struct stat b {};
  if (::fstat(fd.get(), &a) == 0 && ::fstat(target_.file.get(), &b) == 0 && sameFile(a, b)) return 0;
  fd.reset();
  return EBADF;
}

void Replacement::startWriteBack() const { (void)::sync_file_range(temporary_.get(), 0, 0, SYNC_FILE_RANGE_WRITE); }

int Replacement::nameEarlier() {
  if (!target_.file.valid()) return 0;
  int error = linkToEarlierName(directory_.get(), target_.base, stem_, target_.base, earlierName_);
  if (error == 0) {
    earlierAt_ = Earlier::kLinked;
    return 0;
  }
  // A name that holds nothing (the file moved away meanwhile) is taken.
  if (error == ENOENT) return 0;
  if (!linkRefused(error)) return error;
  error = freeEarlierName(directory_.get(), stem_, target_.base, earlierName_);
  if (error == 0) earlierAt_ = Earlier::kToRename;
  return error;
}

int Replacement::rename() {
  int error = probePut(PutPoint::kRename);
  if (error != 0) return error;
  if (earlierAt_ == Earlier::kToRename) {
    error = renameToFreeNameIn(directory_.get(), target_.base.c_str(), earlierName_.c_str());
    if (error != 0) {
      earlierName_.clear();
      earlierAt_ = Earlier::kAtItsName;
      // A name that holds nothing (the file moved away meanwhile) is taken.
      if (error != ENOENT) return refusedRename(error);
    } else {
      renamed_ = Renamed::kEarlierAside;
    }
  }
  error = renameIn(directory_.get(), name_.c_str(), target_.base.c_str());
  if (error == 0) return renamed(earlierName_.empty() ? Renamed::kIntoFreeName : Renamed::kEarlierAside);
  // The earlier file renamed away, its name empty: the set's undo renames
  // it back.
  if (renamed_ == Renamed::kEarlierAside) return error;
  // The earlier file stays where it is; its second name goes again. Where
  // that name stays, the file is not written into: it would no longer hold
  // what its name says.
  if (earlierAt_ == Earlier::kLinked && removeEarlierFile() != 0) return error;
  earlierAt_ = Earlier::kAtItsName;
  return refusedRename(error);
}

// A rename refused for a file bound into place by a mount, or in a
// directory that lets none but the file's owner replace it: written into,
// then (kCopyInstead). Any other error is returned.
int Replacement::refusedRename(int error) {
  if (!target_.file.valid() || !(error == EBUSY || error == EPERM || error == EACCES || error == EXDEV)) return error;
  copy_ = true;
  const int cleared = settle();
  if (cleared != 0) return cleared;
  return copy_ ? kCopyInstead : error;  // not copied: moved meanwhile, and the name refused
}

// The temporary's name is no longer a temporary of the run's: it is the
// table's now.
int Replacement::renamed(Renamed how) {
  renamed_ = how;
  releaseTemporary(entry_);
  entry_ = -1;
  name_.clear();
  return 0;
}

bool Replacement::undoRename() {
  switch (renamed_) {
    case Renamed::kEarlierAside:
      if (renameIn(directory_.get(), earlierName_.c_str(), target_.base.c_str()) != 0) return false;
      earlierName_.clear();
      break;
    case Renamed::kIntoFreeName:
      if (unlinkIn(directory_.get(), target_.base.c_str()) != 0) return false;
      break;
    case Renamed::kNot:
      return true;
  }
  renamed_ = Renamed::kNot;
  return true;
}

void Replacement::keepReleased() {
  renamed_ = Renamed::kNot;
  earlierName_.clear();
}

int Replacement::copyIn(bool& emptied) {
  emptied = false;
  const int error = clones() ? cloneInto(emptied) : copy(emptied);
  // Its write-back started now, waited for once the set is in place.
  if (error == 0) (void)::sync_file_range(target_.file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return error;
}

int Replacement::syncCopy() const { return syncData(target_.file.get()); }

int Replacement::syncDirectory() const {
  const UniqueFd open(::openat(directory_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (open.valid()) return ::syncDirectory(open.get());
  // A directory this process may not read: its whole file system then.
  return syncFileSystem(temporary_.get());
}

// The temporary cloned onto the emptied file: no data block is written, so
// a full disk cannot stop it half way. A clone that fails puts the earlier
// contents back the same way.
int Replacement::cloneInto(bool& emptied) {
  const int out = target_.file.get();
  if (::ftruncate(out, 0) != 0) return errno;
  int error = probePut(PutPoint::kCut);
  if (error == 0) error = cloneFile(out, temporary_.get());
  return arrived(error, emptied);
}

// Writes the complete temporary into the existing file (the descriptor
// opened at the start, so no name is followed again). A copy that fails
// part-way writes the earlier contents back into the blocks they held (a
// file system that writes in place needs no room for that).
int Replacement::copy(bool& emptied) {
  const int error = copyContents(temporary_.get(), target_.file.get(), [] { return probePut(PutPoint::kCopying); });
  return arrived(error, emptied);
}

// The end of a clone or copy that returned error: the file must hold the
// whole table, or else its earlier contents, or else nothing (its earlier
// contents then held in their aside).
int Replacement::arrived(int error, bool& emptied) {
  if (error == 0 && !sizeIs(target_.file.get(), size())) error = EIO;
  if (error != 0) (void)putBack(emptied);
  return error;
}

int Replacement::putBack(bool& emptied) {
  emptied = false;
  const int error = earlier_.putBack(target_.file.get());
  if (error != 0) {
    earlier_.hold();
    emptied = ::ftruncate(target_.file.get(), 0) == 0;
    return error;
  }
  // The aside stays until the table is on disk again.
  if (syncData(target_.file.get()) != 0) earlier_.hold();
  return 0;
}

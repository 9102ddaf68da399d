#include "output/replacement.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "output/fileattributes.h"
#include "fileio/paths.h"
#include "fileio/posixio.h"
#include "output/roomreservation.h"
#include "output/unfinished.h"

namespace {

// A short name of fixed length that no other run is likely to pick.
std::string temporaryName() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x = (static_cast<std::uint64_t>(::getpid()) << 32) ^
                    static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (counter++ * 0x9E3779B97F4A7C15ULL);
  // splitmix64's finaliser spreads every input bit over the output.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  x ^= x >> 31;
  const char* digits = "0123456789abcdefghijklmnopqrstuv";
  std::string name = ".kestrel-";
  for (int i = 0; i < 8; ++i, x >>= 5) name += digits[x & 31];
  return name + ".tmp";
}

bool sameChange(const struct stat& a, const struct stat& b) {
  return a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Tries to settle a rename before giving up on it for a file that keeps
// changing.
constexpr int kSettleAttempts = 3;

// An unnamed file for reading and writing, in the temporary directory
// ($TMPDIR, else /tmp) or else in memory; place says which. -1 with errno.
int openUnnamed(std::string& place) {
  const char* tmp = std::getenv("TMPDIR");
  const bool set = tmp != nullptr && *tmp != '\0';
  for (const char* directory : {set ? tmp : nullptr, "/tmp"}) {
    if (directory == nullptr) continue;
    const int fd = openRetry(directory, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) {
      place = directory == tmp ? "$TMPDIR '" + std::string(tmp) + "'" : "'/tmp'";
      return fd;
    }
  }
  place = "memory";
  return ::memfd_create("kestrel-table", MFD_CLOEXEC);
}

// Makes to hold what from holds, sharing its blocks (FICLONE). 0 or the
// errno; EOPNOTSUPP, EXDEV or EINVAL where the file system cannot.
int cloneFile(int to, int from) {
  return retryOnInterrupt([&] { return ::ioctl(to, FICLONE, from); }) == 0 ? 0 : errno;
}

// Writes everything from holds into to, from its start, and cuts to there.
// 0 or the errno.
int copyContents(int from, int to) {
  int error = ::lseek(to, 0, SEEK_SET) == 0 ? 0 : errno;
  std::vector<char> block(std::size_t{1} << 18);
  off_t copied = 0;
  while (error == 0) {
    const ssize_t n = retryOnInterrupt([&] { return ::pread(from, block.data(), block.size(), copied); });
    if (n <= 0) {
      if (n < 0) error = errno;
      break;
    }
    error = writeFully(to, block.data(), static_cast<std::size_t>(n));
    copied += n;
  }
  if (error == 0 && ::ftruncate(to, copied) != 0) error = errno;
  return error;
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
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = temporaryName();
    // Made and entered with the signals held, so that none is left unentered.
    const SignalHold hold;
    const int fd = retryOnInterrupt(
        [&] { return ::openat(directory_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode); });
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errno;
    temporary_.reset(fd);
    entry_ = registerTemporary(directory_.get(), name.c_str(), fd);
    if (entry_ < 0) {
      const int error = errno;
      (void)::unlinkat(directory_.get(), name.c_str(), 0);
      temporary_.reset();
      return error;
    }
    name_ = name;
    return 0;
  }
  return EEXIST;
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
  const int error = ::unlinkat(directory_.get(), name_.c_str(), 0) == 0 ? 0 : errno;
  // Where the directory refuses the removal now, no table is left in it.
  if (error != 0) (void)::ftruncate(temporary_.get(), 0);
  releaseTemporary(entry_);
  entry_ = -1;
  name_.clear();
  return error;
}

std::string Replacement::temporaryPath() const {
  return name_.empty() ? std::string() : target_.directory + "/" + name_;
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
    const bool atName = ::fstatat(directory_.get(), target_.base.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                        sameFile(there, before);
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

// Clones the earlier contents aside, into an unnamed file beside the table:
// that the file system clones, and between these two files, is then known
// before anything is changed.
bool Replacement::prepareClone() {
  if (!copy_ || name_.empty()) return false;
  struct stat made {};
  struct stat file {};
  if (::fstat(temporary_.get(), &made) != 0 || ::fstat(target_.file.get(), &file) != 0 ||
      made.st_dev != file.st_dev)
    return false;
  const UniqueFd earlier = readable();
  if (!earlier.valid()) return false;
  UniqueFd backup(::openat(directory_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!backup.valid() || cloneFile(backup.get(), earlier.get()) != 0) return false;
  backup_ = std::move(backup);
  backupSize_ = file.st_size;
  clone_ = true;
  return true;
}

// The file again, for reading (the descriptor the table writes through is
// write-only). Invalid where it cannot be read.
UniqueFd Replacement::readable() const {
  const std::string self = "/proc/self/fd/" + std::to_string(target_.file.get());
  UniqueFd fd(openRetry(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat a {};
  struct stat b {};
  if (fd.valid() && ::fstat(fd.get(), &a) == 0 && ::fstat(target_.file.get(), &b) == 0 && sameFile(a, b)) return fd;
  return UniqueFd();
}

int Replacement::put(bool& emptied) {
  emptied = false;
  if (!copy_) {
    if (::renameat(directory_.get(), name_.c_str(), directory_.get(), target_.base.c_str()) == 0) {
      releaseTemporary(entry_);
      entry_ = -1;
      name_.clear();
      return 0;
    }
    const int error = errno;
    // Refused for a file bound into place by a mount, or in a directory that
    // lets none but the file's owner replace it: written into, then.
    if (!target_.file.valid() || !(error == EBUSY || error == EPERM || error == EACCES || error == EXDEV))
      return error;
    copy_ = true;
    const int cleared = settle();
    if (cleared != 0) return cleared;
    if (!copy_) return error;  // moved meanwhile, and the name refused
    if (!prepareClone()) {
      const std::vector<CopyRoom> room = {CopyRoom{file(), size()}};
      std::size_t failed = 0;
      const int reserved = reserveRoom(room, failed);
      if (reserved != 0) return reserved;
    }
  }
  return clones() ? cloneInto(emptied) : copy(emptied);
}

// The temporary cloned onto the emptied file: no data block is written, so
// a full disk cannot stop it half way. A clone that fails puts the earlier
// contents back the same way.
int Replacement::cloneInto(bool& emptied) {
  const int out = target_.file.get();
  if (::ftruncate(out, 0) != 0) return errno;
  return arrived(cloneFile(out, temporary_.get()), emptied);
}

// Writes the complete temporary into the existing file (the descriptor
// opened at the start, so no name is followed again). A copy that fails
// part-way writes the earlier contents, kept aside, back into the blocks
// they held (a file system that writes in place needs no room for that);
// without them, or where that fails too, the file is left empty.
int Replacement::copy(bool& emptied) {
  saveEarlier();
  return arrived(copyContents(temporary_.get(), target_.file.get()), emptied);
}

// The end of a clone or copy that returned error: the file must hold the
// whole table, or else its earlier contents, or else nothing.
int Replacement::arrived(int error, bool& emptied) {
  const int out = target_.file.get();
  struct stat st {};
  if (error == 0 && (::fstat(out, &st) != 0 || st.st_size != size())) error = EIO;
  if (error != 0 && !restoreEarlier()) emptied = ::ftruncate(out, 0) == 0;
  return error;
}

// Best effort: a copy without its earlier contents aside still goes ahead.
void Replacement::saveEarlier() {
  const UniqueFd earlier = readable();
  if (!earlier.valid()) return;
  std::string place;
  UniqueFd backup(openUnnamed(place));
  struct stat st {};
  if (!backup.valid() || ::fstat(earlier.get(), &st) != 0 || copyContents(earlier.get(), backup.get()) != 0) return;
  backup_ = std::move(backup);
  backupSize_ = st.st_size;
}

bool Replacement::restoreEarlier() {
  if (!backup_.valid()) return false;
  const int out = target_.file.get();
  if (clone_ && ::ftruncate(out, 0) == 0 && cloneFile(out, backup_.get()) == 0) return true;
  struct stat st {};
  return copyContents(backup_.get(), out) == 0 && ::fstat(out, &st) == 0 && st.st_size == backupSize_;
}

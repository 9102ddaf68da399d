#include "replacement.h"

#include <fcntl.h>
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

#include "fileattributes.h"
#include "filebuf.h"
#include "outputnames.h"
#include "roomreservation.h"
#include "unfinished.h"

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
    int fd = -1;
    do {
      fd = ::openat(directory_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errno;
    temporary_.reset(fd);
    entry_ = registerTemporary(directory_.get(), name.c_str());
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
  const char* tmp = std::getenv("TMPDIR");
  for (const char* directory : {tmp, "/tmp"}) {
    if (directory == nullptr || *directory == '\0') continue;
    const int fd = openRetry(directory, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) {
      temporary_.reset(fd);
      return 0;
    }
  }
  const int fd = ::memfd_create("kestrel-table", MFD_CLOEXEC);
  if (fd < 0) return errno;
  temporary_.reset(fd);
  return 0;
}

void Replacement::discard() {
  if (name_.empty()) return;
  (void)::unlinkat(directory_.get(), name_.c_str(), 0);
  releaseTemporary(entry_);
  entry_ = -1;
  name_.clear();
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
  return clearSetId(target_.file.get(), now);
}

// A rename only where it changes nothing but the contents; else copy_ is
// set. A new file needs nothing: its temporary was made as a new file.
int Replacement::settleRename() {
  const int file = target_.file.get();
  if (file < 0) return 0;
  struct stat made {};
  if (::fstat(temporary_.get(), &made) != 0) return errno;
  for (int attempt = 0; attempt < kSettleAttempts; ++attempt) {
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
    const std::vector<CopyRoom> room = {CopyRoom{file(), size()}};
    std::size_t failed = 0;
    const int reserved = reserveRoom(room, failed);
    if (reserved != 0) return reserved;
  }
  const int error = copy(emptied);
  discard();
  return error;
}

// Writes the complete temporary into the existing file (the descriptor
// opened at the start, so no name is followed again); a copy that fails
// part-way leaves the file empty.
int Replacement::copy(bool& emptied) {
  const int out = target_.file.get();
  const int in = temporary_.get();
  int error = ::lseek(out, 0, SEEK_SET) == 0 ? 0 : errno;
  std::vector<char> block(std::size_t{1} << 18);
  off_t copied = 0;
  while (error == 0) {
    const ssize_t n = ::pread(in, block.data(), block.size(), copied);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) error = errno;
      break;
    }
    error = writeFully(out, block.data(), static_cast<std::size_t>(n));
    copied += n;
  }
  struct stat arrived {};
  if (error == 0 && ::ftruncate(out, copied) != 0) error = errno;
  if (error == 0 && (::fstat(out, &arrived) != 0 || copied != size() || arrived.st_size != copied)) error = EIO;
  if (error != 0) emptied = ::ftruncate(out, 0) == 0;
  return error;
}

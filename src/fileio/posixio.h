#ifndef KESTREL_FILEIO_POSIXIO_H
#define KESTREL_FILEIO_POSIXIO_H

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>

// The plain system calls the writers share, and the descriptor they own.

// Calls call until a signal no longer interrupts it (-1 with EINTR), and
// returns what it returned last.
template <class Call>
auto retryOnInterrupt(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

// open(2); -1 with errno on failure.
int openRetry(const char* path, int flags, mode_t mode = 0);
// Whether a directory that could not be looked in for error holds nothing
// a check must see: it is not there, or the user may not read it. Any
// other cause (too many open files, no memory, an I/O error) leaves what it
// holds unknown, and a check that needs it stops the run.
inline bool deniedOrAbsent(int error) {
  return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM;
}
// Writes all n bytes; 0 or the errno of the failed write.
int writeFully(int fd, const char* s, std::size_t n);

// A watch on writeFully's writes, which only tests set: it sees each
// write(2) before it is made, with the bytes asked, and may make it short
// (lowering *bytes, to 1 at least), as a disk that fills part-way does, or
// fail it: an errno it returns stands for the write, which is then not made.
using WriteWatch = int (*)(int fd, std::size_t* bytes);
void setWriteWatch(WriteWatch watch);

// The one door of the writers' calls that make contents durable, give a
// second name or give earlier contents up, each 0 or the errno. Each retries
// a call a signal interrupts. A watch, which only tests set, sees every
// such call before it is made (the file; or the directory and the name: the
// one renamed or removed, the one a link makes) and may fail it: an errno
// the watch returns stands for the call, which is then not made.
enum class FileCall { kSyncData, kSyncDirectory, kSyncFileSystem, kLink, kRename, kUnlink };
using FileCallWatch = int (*)(FileCall call, int fd, const char* name);
void setFileCallWatch(FileCallWatch watch);

// fdatasync(2); EINVAL (a file system that does not sync such files) is 0.
int syncData(int fd);
// fsync(2) of an open directory; EINVAL is 0, as above.
int syncDirectory(int directory);
// syncfs(2) of the file system that holds fd; EINVAL is 0, as above.
int syncFileSystem(int fd);
// Gives the file at from a second name, to, both in directory; never
// follows or replaces what is at to (EEXIST).
int linkIn(int directory, const char* from, const char* to);
// Renames from over to, both in directory.
int renameIn(int directory, const char* from, const char* to);
// Renames from to the free name to, both in directory: never replaces what
// is at to (EEXIST). Where the file system cannot say so in the rename
// itself, to is looked at first.
int renameToFreeNameIn(int directory, const char* from, const char* to);
// Removes the name from directory.
int unlinkIn(int directory, const char* name);

// An open file descriptor owned by one object, closed when it goes; -1 for
// none. For descriptors whose close reports nothing the caller needs (a
// file only read, a directory, a file another writer closes and checks).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  // Gives the descriptor up to the caller.
  int release() { return std::exchange(fd_, -1); }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

#endif

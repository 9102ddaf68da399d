#include "fileio/posixio.h"

#include <fcntl.h>
#include <stdio.h>  // renameat (POSIX declares it here)
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<FileCallWatch> g_watch{nullptr};
std::atomic<WriteWatch> g_writeWatch{nullptr};

// 0 where no watch is set or the watch lets the call be made.
int watched(FileCall call, int fd, const char* name = "") {
  const FileCallWatch watcher = g_watch.load();
  return watcher != nullptr ? watcher(call, fd, name) : 0;
}

// The call made through the watch and retried while a signal interrupts it:
// 0 or the errno.
template <class Call>
int through(FileCall call, int fd, const char* name, Call made) {
  const int refused = watched(call, fd, name);
  if (refused != 0) return refused;
  return retryOnInterrupt(made) == 0 ? 0 : errno;
}

// A file system that has nothing to write out (EINVAL: it does not sync
// such files) is as written out as it gets.
int synced(int error) { return error == EINVAL ? 0 : error; }

}  // namespace

int openRetry(const char* path, int flags, mode_t mode) {
  return retryOnInterrupt([&] { return ::open(path, flags, mode); });
}

int writeFully(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    std::size_t bytes = n;
    const WriteWatch watcher = g_writeWatch.load();
    const int refused = watcher != nullptr ? watcher(fd, &bytes) : 0;
    if (refused != 0) return refused;
    bytes = bytes == 0 || bytes > n ? n : bytes;
    const ssize_t written = retryOnInterrupt([&] { return ::write(fd, s, bytes); });
    if (written <= 0) return written < 0 ? errno : EIO;
    s += written;
    n -= static_cast<std::size_t>(written);
  }
  return 0;
}

void setFileCallWatch(FileCallWatch watcher) { g_watch.store(watcher); }

void setWriteWatch(WriteWatch watcher) { g_writeWatch.store(watcher); }

int syncData(int fd) {
  return synced(through(FileCall::kSyncData, fd, "", [&] { return ::fdatasync(fd); }));
}

int syncDirectory(int directory) {
  return synced(through(FileCall::kSyncDirectory, directory, "", [&] { return ::fsync(directory); }));
}

int syncFileSystem(int fd) {
  return synced(through(FileCall::kSyncFileSystem, fd, "", [&] { return ::syncfs(fd); }));
}

int linkIn(int directory, const char* from, const char* to) {
  return through(FileCall::kLink, directory, to, [&] { return ::linkat(directory, from, directory, to, 0); });
}

int renameIn(int directory, const char* from, const char* to) {
  return through(FileCall::kRename, directory, from, [&] { return ::renameat(directory, from, directory, to); });
}

int renameToFreeNameIn(int directory, const char* from, const char* to) {
  return through(FileCall::kRename, directory, from, [&] {
    const int renamed = ::renameat2(directory, from, directory, to, RENAME_NOREPLACE);
    if (renamed == 0 || errno != EINVAL) return renamed;
    struct stat there {};
    if (::fstatat(directory, to, &there, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
      return -1;
    }
    return ::renameat(directory, from, directory, to);
  });
}

int unlinkIn(int directory, const char* name) {
  return through(FileCall::kUnlink, directory, name, [&] { return ::unlinkat(directory, name, 0); });
}

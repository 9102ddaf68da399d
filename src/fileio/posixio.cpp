#include "fileio/posixio.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<FileCallWatch> g_watch{nullptr};

void watch(FileCall call, int fd, const char* name = "") {
  const FileCallWatch watcher = g_watch.load();
  if (watcher != nullptr) watcher(call, fd, name);
}

int errorOf(long result) { return result == 0 ? 0 : errno; }

// A file system that has nothing to write out (EINVAL: it does not sync
// such files) is as written out as it gets.
int syncErrorOf(long result) { return result == 0 || errno == EINVAL ? 0 : errno; }

}  // namespace

int openRetry(const char* path, int flags, mode_t mode) {
  return retryOnInterrupt([&] { return ::open(path, flags, mode); });
}

int writeFully(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    const ssize_t written = retryOnInterrupt([&] { return ::write(fd, s, n); });
    if (written <= 0) return written < 0 ? errno : EIO;
    s += written;
    n -= static_cast<std::size_t>(written);
  }
  return 0;
}

void setFileCallWatch(FileCallWatch watcher) { g_watch.store(watcher); }

int syncData(int fd) {
  watch(FileCall::kSyncData, fd);
  return syncErrorOf(retryOnInterrupt([&] { return ::fdatasync(fd); }));
}

int syncDirectory(int directory) {
  watch(FileCall::kSyncDirectory, directory);
  return syncErrorOf(retryOnInterrupt([&] { return ::fsync(directory); }));
}

int renameIn(int directory, const char* from, const char* to) {
  watch(FileCall::kRename, directory, from);
  return errorOf(::renameat(directory, from, directory, to));
}

int exchangeIn(int directory, const char* from, const char* to) {
  watch(FileCall::kExchange, directory, from);
#ifdef SYS_renameat2
  // Through the system call: older C libraries have no wrapper.
  return errorOf(::syscall(SYS_renameat2, directory, from, directory, to, RENAME_EXCHANGE));
#else
  return ENOSYS;
#endif
}

bool exchangeRefused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

int unlinkIn(int directory, const char* name) {
  watch(FileCall::kUnlink, directory, name);
  return errorOf(::unlinkat(directory, name, 0));
}

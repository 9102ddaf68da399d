#include "fileio/posixio.h"

#include <fcntl.h>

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

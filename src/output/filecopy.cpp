#include "output/filecopy.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include "fileio/posixio.h"

int cloneFile(int to, int from) {
  return retryOnInterrupt([&] { return ::ioctl(to, FICLONE, from); }) == 0 ? 0 : errno;
}

int copyContents(int from, int to, const std::function<int()>& afterFirstBlock) {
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
    if (error == 0 && copied == 0 && afterFirstBlock) error = afterFirstBlock();
    copied += n;
  }
  if (error == 0 && ::ftruncate(to, copied) != 0) error = errno;
  return error;
}

bool sizeIs(int fd, off_t size) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_size == size;
}

/*
 * Opens input files and reports failure as an errno value: openInput wraps std::ifstream and
 * refuses directories, openInputOrFail makes any failure fatal, checkReadable probes with raw
 * POSIX calls.
 */
#include "inputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fatal.h"
#include "fileio/filemessages.h"

namespace {

bool isDirectory(const std::string& name) {
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

int openInput(std::ifstream& in, const std::string& name, std::ios::openmode mode) {
  // Cleared first so that a failure which sets no errno is not blamed on a stale value.
  errno = 0;
  in.open(name, mode | std::ios::in);
  if (!in.is_open()) {
    // The stream opens through open(2), whose errno is still here; a
    // library that failed without one still gets a reason.
    return errno != 0 ? errno : EIO;
  }
  if (isDirectory(name)) {
    in.close();
    return EISDIR;
  }
  return 0;
}

void openInputOrFail(std::ifstream& in, const std::string& name, std::ios::openmode mode) {
  const int error = openInput(in, name, mode);
  if (error != 0) Error(cannotOpenMessage("File", name, error));
}

int checkReadable(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  struct stat status {};
  // The fstat errno is taken before close can overwrite it; a directory opens read-only without
  // error, so fstat decides.
  const int error = ::fstat(fd, &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
  ::close(fd);
  return error;
}

// Preloaded (LD_PRELOAD) into the program by the tests of a killed run, as a
// job scheduler's time limit kills it: with KILL_AT=renameat:<name> in the
// environment the process says "killed" on standard error and is killed
// (SIGKILL) right before its first rename onto a file called <name> (a
// table renamed into place); with KILL_AT=ftruncate:<name>, right before
// its first ftruncate of a file called <name> (the end of a table copied
// into its file). With FILL_FOR_RECORD set, right before the first record
// of a set is made (a file whose name ends in ".set.tmp"), every block and
// inode of the file system it is made on is taken, in files "filler" and
// "filler<n>" in that directory, as a disk that fills up then: the record
// goes elsewhere. Without the variables every call goes through.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <cstdarg>
#include <cstdio>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Whether KILL_AT names function and the last component of path.
bool due(const char* function, const char* path) {
  static const char* const at = std::getenv("KILL_AT");
  if (at == nullptr) return false;
  const std::size_t n = std::strlen(function);
  if (std::strncmp(at, function, n) != 0 || at[n] != ':') return false;
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path, at + n + 1) == 0;
}

void killHere() {
  const char said[] = "killed\n";
  (void)!write(2, said, sizeof said - 1);
  raise(SIGKILL);
}

using Openat = int (*)(int, const char*, int, ...);

// Takes every block, then every inode, of the file system of directory.
void fill(Openat open, int directory) {
  const int fd = open(directory, "filler", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  static char block[65536];
  // A file system that holds back blocks for data not yet written gives
  // them up once it is written out.
  for (int round = 0; round < 3 && fd >= 0; ++round) {
    while (write(fd, block, sizeof block) > 0) {
    }
    fsync(fd);
  }
  if (fd >= 0) close(fd);
  char name[32];
  for (int i = 0;; ++i) {
    std::snprintf(name, sizeof name, "filler%d", i);
    const int made = open(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0) break;
    close(made);
  }
}

}  // namespace

// (The program calls openat, never openat64: a 64-bit build has one.)
extern "C" int openat(int directory, const char* path, int flags, ...) {
  static const Openat next = reinterpret_cast<Openat>(dlsym(RTLD_NEXT, "openat"));
  static bool filled = false;
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
  }
  const std::size_t n = std::strlen(path);
  if (!filled && std::getenv("FILL_FOR_RECORD") != nullptr && n > 8 && std::strcmp(path + n - 8, ".set.tmp") == 0) {
    filled = true;
    fill(next, directory);
  }
  return next(directory, path, flags, mode);
}

extern "C" int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
  using Renameat = int (*)(int, const char*, int, const char*);
  static const Renameat next = reinterpret_cast<Renameat>(dlsym(RTLD_NEXT, "renameat"));
  if (due("renameat", to)) killHere();
  return next(fromDirectory, from, toDirectory, to);
}

extern "C" int ftruncate(int fd, off_t length) {
  using Ftruncate = int (*)(int, off_t);
  static const Ftruncate next = reinterpret_cast<Ftruncate>(dlsym(RTLD_NEXT, "ftruncate"));
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n > 0) {
    path[n] = '\0';
    if (due("ftruncate", path)) killHere();
  }
  return next(fd, length);
}

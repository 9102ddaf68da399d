#ifndef KESTREL_TESTS_SUPPORT_OUTPUT_FIXTURE_H
#define KESTREL_TESTS_SUPPORT_OUTPUT_FIXTURE_H

// What the tests of the result-file writers set up: child processes that
// may end by a fatal error or a signal, mounts in a namespace of the test's
// own (small, full or foreign file systems, procfs), another user and files
// given to that user, a temporary directory of the test's own.

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace outputfixture {

namespace fs = std::filesystem;

inline std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Runs body in a child process (standard output to out, standard error to
// err) and returns its exit status, or 128 + the signal that ended it; 0
// when body returns.
inline int runInChild(const std::function<void()>& body, const fs::path& err, const fs::path& outPath = "/dev/null") {
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || e < 0) _exit(125);
    dup2(out, 1);
    dup2(e, 2);
    body();
    std::cout.flush();
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Turns the calling (child) process into user and group nobody; false when
// it cannot (not root). Names are then best used relative to a working
// directory entered before.
inline bool becomeNobody() {
  return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0;
}

// Gives path, and where it is a directory everything below it, to user and
// group nobody (a link itself, not the file it leads to). Needs root.
inline testing::AssertionResult giveToNobody(const fs::path& path) {
  std::vector<fs::path> paths = {path};
  if (fs::is_directory(fs::symlink_status(path)))
    for (const auto& entry : fs::recursive_directory_iterator(path)) paths.push_back(entry.path());
  for (const fs::path& each : paths)
    if (lchown(each.c_str(), 65534, 65534) != 0)
      return testing::AssertionFailure() << "cannot give " << each << " to nobody";
  return testing::AssertionSuccess();
}

// Makes in/tmp a directory open to all and sticky (1777), as /tmp usually
// is, and lets others search in: a temporary directory of the test's own,
// given to a run as $TMPDIR ("../tmp" from a directory beside it, which
// another user can follow) so that where the run's temporaries, asides and
// records go does not hang on the mode, mount or file system of /tmp.
inline fs::path sharedTemporaryDirectory(const fs::path& in) {
  const fs::path tmp = in / "tmp";
  fs::create_directory(tmp);
  fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(in, fs::perms::others_exec, fs::perm_options::add);
  return tmp;
}

// Mounts made for one test in a mount namespace of this process's own (each
// test runs in a process of its own), undone when the test ends.
class Mounts {
 public:
  Mounts(const Mounts&) = delete;
  Mounts& operator=(const Mounts&) = delete;
  Mounts() {
    static const bool own = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    ready_ = own;
  }
  ~Mounts() {
    for (auto it = points_.rbegin(); it != points_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  }
  // False where the machine does not let the test mount (no root, a sandbox).
  // flags are mount(2)'s (MS_NOEXEC, say).
  bool tmpfs(const fs::path& at, const std::string& options, unsigned long flags = 0) {
    fs::create_directories(at);
    return ready_ && add(at, mount("tmpfs", at.c_str(), "tmpfs", flags, options.c_str()));
  }
  // A further mount of procfs, as the one at /proc.
  bool proc(const fs::path& at) {
    fs::create_directories(at);
    return ready_ && add(at, mount("proc", at.c_str(), "proc", 0, nullptr));
  }
  bool bind(const fs::path& from, const fs::path& to) {
    return ready_ && add(to, mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr));
  }
  // Undoes the mount made at at, before the test ends.
  bool unmount(const fs::path& at) {
    for (auto it = points_.begin(); it != points_.end(); ++it)
      if (*it == at.string()) {
        points_.erase(it);
        return umount2(at.c_str(), MNT_DETACH) == 0;
      }
    return false;
  }
  // A file system of the type made by mkfs (a command such as "mkfs.ext3
  // -q -F") on a sparse image of megabytes, loop-mounted at at (with mount
  // options, such as "commit=1"). False when the tool or the loop devices
  // are missing.
  bool image(const fs::path& image, const std::string& mkfs, unsigned megabytes, const fs::path& at,
             const std::string& options = "") {
    if (!ready_) return false;
    const std::string made = "truncate -s " + std::to_string(megabytes) + "M '" + image.string() + "' && " + mkfs +
                             " '" + image.string() + "' >/dev/null 2>&1";
    return std::system(made.c_str()) == 0 && loop(image, at, options);
  }
  // The file system on an existing image, loop-mounted at at.
  bool loop(const fs::path& image, const fs::path& at, const std::string& options = "") {
    if (!ready_) return false;
    fs::create_directories(at);
    const std::string mounted = "mount -o loop" + (options.empty() ? "" : "," + options) + " '" + image.string() +
                                "' '" + at.string() + "' 2>/dev/null";
    return add(at, std::system(mounted.c_str()) == 0 ? 0 : -1);
  }

 private:
  bool add(const fs::path& at, int result) {
    if (result == 0) points_.push_back(at.string());
    return result == 0;
  }
  bool ready_ = false;
  std::vector<std::string> points_;
};

// Takes every block, and with inodes every inode, of the file system of dir.
inline void fillUp(const fs::path& dir, bool inodes) {
  {
    const int fd = open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(65536, 'f');
    while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
  }
  for (int i = 0; inodes; ++i) {
    const int fd = open((dir / ("inode" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) break;
    close(fd);
  }
}

}  // namespace outputfixture

#endif

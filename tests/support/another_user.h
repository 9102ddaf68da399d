#ifndef KESTREL_TESTS_SUPPORT_ANOTHER_USER_H
#define KESTREL_TESTS_SUPPORT_ANOTHER_USER_H

// The program under test run as another user (nobody), for the whole-run
// tests of the writers: from a copy that user can reach and run, wherever
// the build lies and whatever the umask it was made under, so that a clone
// in a directory of mode 0700, a build made under umask 077 or a /tmp
// mounted noexec runs these tests too.

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/cli_harness.h"

namespace anotheruser {

namespace fs = std::filesystem;

// Running the program as user nobody needs root (as CI runs) and setpriv.
inline const char* const kSetpriv = "/usr/bin/setpriv";

// The files user nobody runs: the program under test, and the library the
// killed runs preload into it.
inline const std::vector<std::string> kCopied = {KESTREL_BINARY, KESTREL_KILL_AT};

// The arguments of setpriv that run program with args as user and group
// nobody.
inline std::vector<std::string> setprivWords(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// The places tried, in turn, for the copies: the system's temporary
// directories (fixed names, not $TMPDIR: the copies must lie where nobody
// can reach), then the directory of the program under test.
inline std::vector<fs::path> copyPlaces() {
  return {"/tmp", "/var/tmp", "/dev/shm", fs::path(KESTREL_BINARY).parent_path()};
}

inline constexpr fs::perms kRunnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec;  // 0755

// Sets path's mode to 0755 whatever the umask (and a copied file's own mode)
// gave it; why it cannot, or empty.
inline std::string makeRunnable(const fs::path& path) {
  std::error_code error;
  fs::permissions(path, kRunnable, fs::perm_options::replace, error);
  if (error) return "its mode cannot be set (" + error.message() + ")";
  const fs::perms mode = fs::status(path, error).permissions();
  if (error) return "it cannot be looked at (" + error.message() + ")";
  if (mode != kRunnable) return "its mode stays other than 0755";
  return "";
}

// Why a copy in a fresh directory under place could not be run by user
// nobody, as far as the place itself tells before trying: its file system
// mounted noexec, else the first directory up from it that others may not
// search. Empty where nothing tells against it.
inline std::string placeRefuses(const fs::path& place) {
  struct statvfs vfs {};
  if (statvfs(place.c_str(), &vfs) != 0)
    return "'" + place.string() + "' cannot be looked at (" + std::generic_category().message(errno) + ")";
  if ((vfs.f_flag & ST_NOEXEC) != 0) return "'" + place.string() + "' is mounted noexec";
  for (fs::path dir = place;; dir = dir.parent_path()) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
      return "'" + place.string() + "' lies in '" + dir.string() + "', which others may not search";
    if (dir == dir.root_path() || dir.parent_path() == dir) return "";
  }
}

// Copies of kCopied that user nobody can run, in a directory of their own
// (0755), made once per process at the first place that takes them and
// removed when the process ends. Running them is what proves a place; where
// no place does, failure() says what each place did.
class NobodysCopies {
 public:
  NobodysCopies() {
    for (const fs::path& place : copyPlaces()) {
      const std::string refused = placeRefuses(place);
      const std::string failed = refused.empty() ? copyInto(place) : refused;
      if (failed.empty()) {
        failure_.clear();
        return;
      }
      failure_ += (failure_.empty() ? "" : "; ") + failed;
      remove();
    }
  }
  ~NobodysCopies() { remove(); }
  NobodysCopies(const NobodysCopies&) = delete;
  NobodysCopies& operator=(const NobodysCopies&) = delete;

  const fs::path& dir() const { return dir_; }
  // Why no place took the copies; empty where one did.
  const std::string& failure() const { return failure_; }

 private:
  // Makes the copies in a fresh directory under place and runs the program
  // as nobody there; why that failed, or empty.
  std::string copyInto(const fs::path& place) {
    std::string pattern = (place / "kestrel-shared-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      return "a directory for the copies cannot be made in '" + place.string() + "' (" +
             std::generic_category().message(errno) + ")";
    dir_ = pattern;
    if (const std::string why = makeRunnable(dir_); !why.empty()) return "'" + dir_.string() + "': " + why;
    for (const std::string& file : kCopied) {
      const fs::path copy = dir_ / fs::path(file).filename();
      std::error_code error;
      fs::copy_file(file, copy, error);
      const std::string why = error ? error.message() : makeRunnable(copy);
      if (!why.empty()) return "the copy of '" + file + "' in '" + dir_.string() + "' could not be made (" + why + ")";
    }
    // Started through the shell as the cases start it.
    const std::string program = (dir_ / fs::path(KESTREL_BINARY).filename()).string();
    const int status = cli::runProcess(kSetpriv, setprivWords("/bin/sh", {"-c", "exec \"$0\" --help", program}), dir_,
                                       "/dev/null", "/dev/null");
    if (status != 0)
      return "the copy in '" + dir_.string() + "' cannot be run as user nobody (status " + std::to_string(status) + ")";
    return "";
  }

  void remove() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
    dir_.clear();
  }

  fs::path dir_;
  std::string failure_;
};

inline const NobodysCopies& nobodysCopies() {
  static const NobodysCopies copies;
  return copies;
}

// Why the program under test cannot be run as user nobody here, the text a
// test skips with; empty where it can. Asked once per process.
inline const std::string& whyNotAsNobody() {
  static const std::string why = [] {
    if (getuid() != 0) return std::string("needs root, to run the program as another user (nobody)");
    if (access(kSetpriv, X_OK) != 0) return std::string("needs ") + kSetpriv + ", to run the program as another user";
    const NobodysCopies& copies = nobodysCopies();
    return copies.failure().empty() ? std::string()
                                    : "no copy of the program that user nobody can run: " + copies.failure();
  }();
  return why;
}

// Nobody's copy of file (the program under test, or a library it preloads:
// one of kCopied); empty where there is none (whyNotAsNobody() says why).
inline std::string nobodysCopy(const std::string& file) {
  const fs::path& dir = nobodysCopies().dir();
  return dir.empty() ? std::string() : (dir / fs::path(file).filename()).string();
}

// The arguments of setpriv that run program (by default the program under
// test, as nobody's copy) with args as user and group nobody.
inline std::vector<std::string> asNobody(const std::vector<std::string>& args, const std::string& program = "") {
  return setprivWords(program.empty() ? nobodysCopy(KESTREL_BINARY) : program, args);
}

// Lets user nobody reach into the test's own directory.
inline void openToOthers(const fs::path& dir) {
  fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
}

}  // namespace anotheruser

#endif

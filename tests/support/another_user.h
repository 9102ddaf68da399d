#ifndef KESTREL_TESTS_SUPPORT_ANOTHER_USER_H
#define KESTREL_TESTS_SUPPORT_ANOTHER_USER_H

// The program under test run as another user (nobody), for the whole-run
// tests of the writers: from a copy that user can reach, wherever the build
// lies, so that a clone in a directory of mode 0700 runs these tests too.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/cli_harness.h"
#include "support/test_support.h"

namespace anotheruser {

namespace fs = std::filesystem;

// Running the program as user nobody needs root (as CI runs) and setpriv.
inline const char* const kSetpriv = "/usr/bin/setpriv";

inline const char* const kNeedsNobody = "needs root and setpriv, to run as another user";

// A directory of this process's own that user nobody can reach (0755, in
// the system's temporary directory), removed when the process ends.
class SharedCopies {
 public:
  SharedCopies() {
    std::string pattern = "/tmp/kestrel-shared-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
      dir_ = pattern;
      fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    }
  }
  ~SharedCopies() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  SharedCopies(const SharedCopies&) = delete;
  SharedCopies& operator=(const SharedCopies&) = delete;
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// A copy of file (the program under test, a library it preloads) that user
// nobody can run, made once per process: the build may lie where nobody
// cannot reach it (a clone in a directory of mode 0700, as mktemp -d makes
// one). Empty where it cannot be made.
inline std::string nobodysCopy(const std::string& file) {
  static const SharedCopies shared;
  const fs::path copy = shared.dir() / fs::path(file).filename();
  std::error_code error;
  if (shared.dir().empty()) return "";
  if (!fs::exists(copy)) fs::copy_file(file, copy, error);
  return error ? "" : copy.string();
}

// The arguments of setpriv that run program (by default the program under
// test, as nobody's copy) with args as user and group nobody.
inline std::vector<std::string> asNobody(const std::vector<std::string>& args, const std::string& program = "") {
  std::vector<std::string> words = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                    program.empty() ? nobodysCopy(KESTREL_BINARY) : program};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// Started through the shell as the cases start it.
inline bool canRunAsNobody() {
  if (getuid() != 0 || !fs::exists(kSetpriv) || nobodysCopy(KESTREL_BINARY).empty()) return false;
  const testsupport::TempDir temp;
  return cli::runProcess(kSetpriv, asNobody({"-c", "exec \"$0\" --help", nobodysCopy(KESTREL_BINARY)}, "/bin/sh"),
                         temp.path(), "/dev/null", "/dev/null") == 0;
}

// Lets user nobody reach into the test's own directory.
inline void openToOthers(const fs::path& dir) {
  fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
}

}  // namespace anotheruser

#endif

#ifndef KESTREL_TESTS_SUPPORT_TEST_SUPPORT_H
#define KESTREL_TESTS_SUPPORT_TEST_SUPPORT_H

// Small helpers shared by the tests: exact-message regexes for death tests,
// self-removing temporary directories and whole-file reads and writes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// Escapes every character that is special in a POSIX extended regex.
inline std::string escapeRegex(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string(".[]{}()\\*+?^$|").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// The whole standard error of a fatal error with this message (no prefix).
inline std::string fatalRegex(const std::string& message) { return "^Error : " + escapeRegex(message) + "\n\n$"; }

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh, empty directory of a name of its own under the test temp dir.
inline std::filesystem::path makeTempDir() {
  std::string pattern = testing::TempDir() + "kestrel-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
  return pattern;
}

// A fresh, empty directory under the test temp dir, removed with its content
// when the object goes.
class TempDir {
 public:
  TempDir() : path_(makeTempDir()) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A fresh directory that a death test's child shares with its parent. The
// threadsafe style runs the child as a new process that re-runs the test
// from its start, so a plain TempDir would differ between the two: the
// parent makes the directory and names it in the environment, which the
// child inherits and uses as it is (and never removes).
class SharedDir {
 public:
  SharedDir() {
    if (const char* shared = std::getenv(kVariable)) {
      path_ = shared;
      return;
    }
    path_ = makeTempDir();
    owner_ = true;
    setenv(kVariable, path_.c_str(), 1);
  }
  ~SharedDir() {
    if (!owner_) return;
    unsetenv(kVariable);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  SharedDir(const SharedDir&) = delete;
  SharedDir& operator=(const SharedDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  static constexpr const char* kVariable = "KESTREL_TEST_SHARED_DIR";
  std::filesystem::path path_;
  bool owner_ = false;
};

}  // namespace testsupport

#endif

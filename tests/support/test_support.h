#ifndef KESTREL_TESTS_SUPPORT_TEST_SUPPORT_H
#define KESTREL_TESTS_SUPPORT_TEST_SUPPORT_H

// Small helpers shared by the tests: exact-message regexes for death tests,
// the one kind of temporary directory every test writes its files in,
// whole-file reads and writes, a file's status, and a working directory
// entered for a while.

#include <sys/stat.h>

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

// What stat() says of path (the file behind a link); a test failure when it
// cannot.
inline struct stat statOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// The directory of this run of the test binary: made under testing::TempDir()
// with a name of its own (kestrel-tests-XXXXXX), so that copies of the suite
// running at the same time never share a file. A death test's child, which
// runs its test again in a new process, finds its parent's directory in the
// environment (KESTREL_TEST_RUN_DIR) and works in it too. main() makes it
// before the first test, while no other thread exists, and removes it after
// the last.
namespace detail {

inline constexpr const char* kRunDirVariable = "KESTREL_TEST_RUN_DIR";

struct RunDirState {
  std::filesystem::path path;
  bool owner = false;         // this process made it (and removes it)
  unsigned dirsThisTest = 0;  // TempDirs made since the current test started
};

inline RunDirState& runDirState() {
  static RunDirState state;
  return state;
}

}  // namespace detail

inline const std::filesystem::path& runDir() {
  detail::RunDirState& state = detail::runDirState();
  if (!state.path.empty()) return state.path;
  const char* inherited = std::getenv(detail::kRunDirVariable);
  if (inherited != nullptr && *inherited != '\0') {
    state.path = inherited;
  } else {
    std::string pattern = testing::TempDir() + "kestrel-tests-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed for " << pattern;
      std::abort();
    }
    state.path = pattern;
    state.owner = true;
    setenv(detail::kRunDirVariable, pattern.c_str(), 1);
  }
  return state.path;
}

// Removes the run's directory, when this process made it.
inline void removeRunDir() {
  detail::RunDirState& state = detail::runDirState();
  if (!state.owner) return;
  std::error_code ignored;
  std::filesystem::remove_all(state.path, ignored);
}

// Counts the TempDirs of each test from 0; main() appends it to the
// listeners.
class TempDirNames : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { detail::runDirState().dirsThisTest = 0; }
};

// A fresh, empty directory for a test's files, removed with its content when
// the object goes. It lies in the run's directory and is named after the test
// and the number of TempDirs the test made before it, so a death test's
// child, running the test again, makes the same directory as its parent:
// messages that name a file match, and the parent can read what the child
// wrote. (Making it empties it; the directory itself stays, as it may be a
// working directory.)
class TempDir {
 public:
  TempDir() : path_(runDir() / name()) {
    std::filesystem::create_directories(path_);
    for (const auto& entry : std::filesystem::directory_iterator(path_)) std::filesystem::remove_all(entry.path());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  static std::string name() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string test = info == nullptr ? "no-test" : std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : test)
      if (c == '/') c = '_';  // parameterised tests: Instance/Suite.Name/0
    return test + "." + std::to_string(detail::runDirState().dirsThisTest++);
  }

  std::filesystem::path path_;
};

// Makes dir the working directory for as long as the object lives, then
// goes back to the one before (in a fixture: a member after its TempDir).
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() {
    std::error_code error;
    std::filesystem::current_path(previous_, error);
    if (error) ADD_FAILURE() << "cannot go back to " << previous_ << ": " << error.message();
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace testsupport

#endif

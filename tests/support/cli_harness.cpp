/*
 * Runs the program under test in a child process and captures what a run does, for comparison with
 * a case's stored expectations. A case directory holds "args" (one argument a line), an optional
 * "in" tree copied into a fresh work directory, an optional "mask" file of regexes, and "expected"
 * with stdout, stderr, status and files. runCase and expectedOutcome both pass through maskAll, so
 * a masked part compares equal on both sides. writeExpected stores an outcome in the form that
 * expectedOutcome reads back. startProcess, waitProcess, waitUntil and reaches let a test start a
 * run, wait for it to reach a state, then collect its status.
 */
#include "support/cli_harness.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sstream>
// GCC 12 with the sanitizers warns falsely inside libstdc++'s <regex>
// (std::function members "may be used uninitialized"); clang has no such
// warning and would warn of the unknown name instead.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <gtest/gtest.h>

#include <thread>

#include "support/test_support.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// Splits on '\n' with no empty line after a final newline: "x\ny\n" gives {"x","y"} and "" gives
// none, while "a\n\nb" keeps its empty middle line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The run-time line is rewritten first, then each mask in file order, so a later mask sees the
// "<masked>" text left by earlier ones.
std::string masked(const std::string& text, const std::vector<std::regex>& masks) {
  static const std::regex runTime("(- Run time {25}: )[0-9]+ hours, [0-9]+ minutes, [0-9]+ seconds");
  std::string result = std::regex_replace(text, runTime, "$1# hours, # minutes, # seconds");
  for (const auto& mask : masks) result = std::regex_replace(result, mask, "<masked>");
  return result;
}

// Each non-empty line is an ECMAScript regex; a malformed one throws std::regex_error out of the
// test.
std::vector<std::regex> masksOf(const fs::path& caseDir) {
  std::vector<std::regex> masks;
  if (fs::exists(caseDir / "mask"))
    for (const auto& line : linesOf(testsupport::readFile(caseDir / "mask")))
      if (!line.empty()) masks.emplace_back(line);
  return masks;
}

// File contents are masked too, keyed as filesUnder gives them.
void maskAll(Outcome& outcome, const fs::path& caseDir) {
  const auto masks = masksOf(caseDir);
  outcome.out = masked(outcome.out, masks);
  outcome.err = masked(outcome.err, masks);
  for (auto& [name, content] : outcome.files) content = masked(content, masks);
}

// Makes work, holding a copy of input when there is one: its directories
// 0755 and files 0644 whatever the checkout's modes (a clone made under
// umask 077 has 0600 files and 0700 directories, which the copy would keep),
// so that another user reads the inputs as from any clone.
void copyInput(const fs::path& input, const fs::path& work) {
  fs::create_directories(work);
  if (!fs::exists(input)) return;
  fs::copy(input, work, fs::copy_options::recursive);
  // Files end up 0644 and directories 0755. Symbolic links are neither type by symlink_status, so
  // they are left as copied.
  constexpr fs::perms kReadable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read;
  constexpr fs::perms kSearch = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    const fs::file_type type = entry.symlink_status().type();
    if (type == fs::file_type::directory) fs::permissions(entry.path(), kReadable | kSearch);
    if (type == fs::file_type::regular) fs::permissions(entry.path(), kReadable);
  }
}

}  // namespace

// Keys are paths relative to root with '/' separators, e.g. "out/a.txt"; a missing root gives an
// empty map.
std::map<std::string, std::string> filesUnder(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).generic_string()] = testsupport::readFile(entry.path());
  return files;
}

// Every string and the argv array are built before fork, because the child may only make
// async-signal-safe calls. A child exit of 125 means its setup failed and 126 means execv failed.
// The parent gets the pid, or a negative value with a recorded test failure.
pid_t startProcess(const std::string& binary, const std::vector<std::string>& args, const fs::path& workDir,
                   const fs::path& outFile, const fs::path& errFile, std::optional<std::uint64_t> fileSizeLimit) {
  std::vector<std::string> words{binary};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string dir = workDir.string();
  const std::string out = outFile.string();
  const std::string err = errFile.string();

  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int in = open("/dev/null", O_RDONLY);
    // Output files are truncated so that a rerun never shows a longer earlier output.
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || chdir(dir.c_str()) != 0) _exit(125);
    // The run starts as from a shell: SIGXFSZ and SIGPIPE at their default
    // actions, which the program must see to itself.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    if (sigaction(SIGXFSZ, &byDefault, nullptr) != 0 || sigaction(SIGPIPE, &byDefault, nullptr) != 0) _exit(125);
    // Soft and hard limits are set alike, so the run cannot raise its own limit; writing past it
    // raises SIGXFSZ, left at its default above.
    if (fileSizeLimit) {
      const rlimit limit{static_cast<rlim_t>(*fileSizeLimit), static_cast<rlim_t>(*fileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    // Where a descriptor already has its target number, dup2 does nothing and the close loop below
    // keeps it.
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // The run is given standard input, output and error only: the files'
    // own descriptors would reach it as further given descriptors.
    for (const int fd : {in, o, e})
      if (fd > 2) close(fd);
    execv(argv[0], argv.data());
    _exit(126);
  }
  if (pid < 0) ADD_FAILURE() << "fork failed";
  return pid;
}

// Polls every 5 ms. Past the deadline it kills with SIGKILL and reaps the child, so no zombie is
// left. A signal death returns 128 plus its number, as a shell reports it: SIGKILL gives 137. A
// bad pid or any other status gives -1.
int waitProcess(pid_t pid, std::chrono::seconds timeout) {
  if (pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "run killed after " << timeout.count() << " s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int runProcess(const std::string& binary, const std::vector<std::string>& args, const fs::path& workDir,
               const fs::path& outFile, const fs::path& errFile, std::optional<std::uint64_t> fileSizeLimit) {
  return waitProcess(startProcess(binary, args, workDir, outFile, errFile, fileSizeLimit));
}

// The condition is checked before each look at the child. WNOWAIT only peeks at an exit without
// reaping it, so waitProcess can still collect the status afterwards. si_pid stays zero while the
// child runs. It returns false once the child has exited, waitid fails, or the deadline passes.
bool waitUntil(pid_t pid, const std::function<bool()>& condition, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    siginfo_t info{};
    if (pid < 0 || waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == pid || std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// On failure the run is killed and reaped, and the message carries its status and everything it
// wrote to errFile.
testing::AssertionResult reaches(pid_t pid, const std::function<bool()>& condition, const std::string& point,
                                 const fs::path& errFile) {
  if (waitUntil(pid, condition)) return testing::AssertionSuccess();
  kill(pid, SIGKILL);
  const int status = waitProcess(pid);
  return testing::AssertionFailure() << "the run never reached " << point << " (status " << status
                                     << "): " << testsupport::readFile(errFile);
}

// True where the process sleeps in the kernel's FIFO-open wait. A named wait channel settles it
// directly, and any other named channel means no.
bool waitsOpeningFifo(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid) + "/";
  // The kernel's wait for a FIFO's other end (inlined into its open on some
  // builds).
  const std::string wchan = testsupport::readFile(proc + "wchan");
  if (wchan == "wait_for_partner" || wchan == "fifo_open") return true;
  if (!wchan.empty() && wchan != "0") return false;
  // The wait channel is hidden: the state is "S" (asleep) and the system call
  // an open.
  const std::string stat = testsupport::readFile(proc + "stat");
  // The command name in stat may itself contain ')', so the state is read after the last one.
  const std::size_t name = stat.rfind(')');
  if (name == std::string::npos || stat.compare(name, 4, ") S ") != 0) return false;
  long call = -1;
  std::istringstream(testsupport::readFile(proc + "syscall")) >> call;
#ifdef SYS_open
  if (call == SYS_open) return true;
#endif
  // The syscall file starts with the call number, or a word such as "running"; then call stays -1
  // and the answer is false.
  return call == SYS_openat;
}

// Sorted, so the case order is the same whatever order the directory lists them in.
std::vector<std::string> caseNames(const fs::path& root) {
  std::vector<std::string> names;
  if (!fs::exists(root)) return names;
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> listedCases(const fs::path& root) {
  std::vector<std::string> names;
  if (!fs::exists(root / "cases")) return names;
  for (const auto& line : linesOf(testsupport::readFile(root / "cases")))
    if (!line.empty()) names.push_back(line);
  return names;
}

fs::path caseDir(const std::string& name) { return fs::path(KESTREL_CLI_DIR) / name; }

std::vector<std::string> caseArgs(const std::string& name) {
  return linesOf(testsupport::readFile(caseDir(name) / "args"));
}

// work_ is a path under temp_'s directory, and the input is copied there at construction.
CaseCopy::CaseCopy(const std::string& name) : caseDir_(cli::caseDir(name)), work_(temp_.path() / "work") {
  copyInput(caseDir_ / "in", work_);
}

// The snapshot taken before the run leaves only new or changed files in outcome.files; files the
// run deletes are not recorded.
Outcome runArgs(const fs::path& input, const std::vector<std::string>& args, const std::string& binary) {
  Outcome outcome;
  const testsupport::TempDir temp;
  const fs::path work = temp.path() / "work";
  copyInput(input, work);
  const auto before = filesUnder(work);

  outcome.status = runProcess(binary, args, work, temp.path() / "stdout", temp.path() / "stderr");
  outcome.out = testsupport::readFile(temp.path() / "stdout");
  outcome.err = testsupport::readFile(temp.path() / "stderr");
  for (const auto& [name, content] : filesUnder(work)) {
    auto it = before.find(name);
    if (it == before.end() || it->second != content) outcome.files[name] = content;
  }
  return outcome;
}

// Extra arguments come after those in the case's args file.
Outcome runCase(const fs::path& caseDir, const std::string& binary, const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args = linesOf(testsupport::readFile(caseDir / "args"));
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  Outcome outcome = runArgs(caseDir / "in", args, binary);
  maskAll(outcome, caseDir);
  return outcome;
}

// A missing status file gives -1. std::stoi ignores the trailing newline writeExpected adds, and
// throws on text that does not start with a number.
Outcome expectedOutcome(const fs::path& caseDir) {
  const fs::path expected = caseDir / "expected";
  Outcome outcome;
  outcome.out = testsupport::readFile(expected / "stdout");
  outcome.err = testsupport::readFile(expected / "stderr");
  const std::string status = testsupport::readFile(expected / "status");
  outcome.status = status.empty() ? -1 : std::stoi(status);
  outcome.files = filesUnder(expected / "files");
  maskAll(outcome, caseDir);
  return outcome;
}

// The whole expected directory is removed first, so files from an earlier outcome cannot linger.
void writeExpected(const fs::path& caseDir, const Outcome& outcome) {
  const fs::path expected = caseDir / "expected";
  fs::remove_all(expected);
  fs::create_directories(expected / "files");
  testsupport::writeFile(expected / "stdout", outcome.out);
  testsupport::writeFile(expected / "stderr", outcome.err);
  testsupport::writeFile(expected / "status", std::to_string(outcome.status) + "\n");
  for (const auto& [name, content] : outcome.files) {
    fs::create_directories((expected / "files" / name).parent_path());
    testsupport::writeFile(expected / "files" / name, content);
  }
}

}  // namespace cli

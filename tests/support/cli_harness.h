#ifndef KESTREL_TESTS_SUPPORT_CLI_HARNESS_H
#define KESTREL_TESTS_SUPPORT_CLI_HARNESS_H

// Golden command-line cases. A case is a directory tests/cli/<case>/ with
//   args       the arguments after the program name, one per line, taken
//              verbatim (no quoting, no trimming; an empty line is an empty
//              argument; the final line end adds none);
//   in/        optional: copied to a fresh temporary directory, which is the
//              working directory of the run;
//   expected/  stdout, stderr, status (the exit status and a line end) and
//              files/<path> for every file the run created or changed in the
//              working directory;
//   mask       optional: one ECMAScript regex per line; every match in the
//              outputs and written files reads "<masked>" on both sides.
// The digits of every "- Run time" line are always masked. With the
// environment variable KESTREL_REGENERATE=1 the harness rewrites expected/
// from the run (masks applied) for review instead of comparing.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace cli {

// What one run of the program produced.
struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
  std::map<std::string, std::string> files;  // relative path -> content
};

// A run that takes longer than this is killed and reported.
inline constexpr std::chrono::seconds kTimeout{300};

// Starts binary with args in workDir, standard output and error to the given
// files (standard input from /dev/null), with SIGXFSZ and SIGPIPE at their
// default actions. With a file-size limit the run gets it as RLIMIT_FSIZE. Returns its process id (-1
// when it cannot be started, a test failure).
pid_t startProcess(const std::string& binary, const std::vector<std::string>& args, const std::filesystem::path& workDir,
                   const std::filesystem::path& outFile, const std::filesystem::path& errFile,
                   std::optional<std::uint64_t> fileSizeLimit = std::nullopt);

// Waits for a started run, killing it (a test failure) once the timeout has
// passed. Returns the exit status (128 + signal when killed by a signal).
int waitProcess(pid_t pid, std::chrono::seconds timeout = kTimeout);

// startProcess, then waitProcess with the default timeout.
int runProcess(const std::string& binary, const std::vector<std::string>& args, const std::filesystem::path& workDir,
               const std::filesystem::path& outFile, const std::filesystem::path& errFile,
               std::optional<std::uint64_t> fileSizeLimit = std::nullopt);

// Polls until condition holds (true), or the started run has ended or the
// timeout has passed (false). The run is not reaped: waitProcess still gives
// its status.
bool waitUntil(pid_t pid, const std::function<bool()>& condition, std::chrono::seconds timeout = kTimeout);

// Success once the started run has come to the point where condition holds.
// A run that ends or hangs before is killed (unless ended) and reaped, and
// the failure names the point, the run's status and its standard error
// (errFile): a test that stops a run asserts this first.
testing::AssertionResult reaches(pid_t pid, const std::function<bool()>& condition, const std::string& point,
                                 const std::filesystem::path& errFile);

// Whether the run's main thread waits in open() of a FIFO for the other end,
// seen from outside: its wait channel, or where the kernel hides that, its
// system call (an open) while it sleeps.
bool waitsOpeningFifo(pid_t pid);

// Names of the case directories under root, sorted.
std::vector<std::string> caseNames(const std::filesystem::path& root);

// The case names that root's file "cases" lists, one a line (none when the
// file is missing): the cases the suite knows, whether or not their
// directories are there.
std::vector<std::string> listedCases(const std::filesystem::path& root);

// The directory of the golden case of this name, and the arguments in its
// args file, for tests that run a case's inputs in other ways.
std::filesystem::path caseDir(const std::string& name);
std::vector<std::string> caseArgs(const std::string& name);

// A fresh copy of a golden case's in/ (an empty directory for a case without
// one) to run the program in: work() lies in a TempDir of the calling test,
// which holds the run's other files too.
class CaseCopy {
 public:
  explicit CaseCopy(const std::string& name);

  const std::filesystem::path& caseDir() const { return caseDir_; }
  const testsupport::TempDir& temp() const { return temp_; }
  const std::filesystem::path& work() const { return work_; }

 private:
  std::filesystem::path caseDir_;
  testsupport::TempDir temp_;
  std::filesystem::path work_;
};

// Every regular file under root (relative path -> content); none when root
// does not exist.
std::map<std::string, std::string> filesUnder(const std::filesystem::path& root);

// Runs the binary for the case (its args, then extraArgs) in a fresh copy of
// its in/ and collects the outputs, masked. Fails the calling test on
// harness errors.
Outcome runCase(const std::filesystem::path& caseDir, const std::string& binary,
                const std::vector<std::string>& extraArgs = {});

// Runs the binary with args in a fresh copy of the directory input (none
// when it does not exist) and collects the outputs, unmasked.
Outcome runArgs(const std::filesystem::path& input, const std::vector<std::string>& args, const std::string& binary);

// The expected outcome stored in the case directory, masked the same way.
Outcome expectedOutcome(const std::filesystem::path& caseDir);

// Replaces expected/ by the outcome.
void writeExpected(const std::filesystem::path& caseDir, const Outcome& outcome);

}  // namespace cli

#endif

// Replays a fuzz target over files: the test suite's check that the target
// still builds and that no input of its corpus crashes a reader.
//
//   <target>_replay FILE_OR_DIRECTORY...
//
// Every file given, and every regular file of every directory given (in name
// order), runs through LLVMFuzzerTestOneInput in a child process of its own,
// its standard output and error captured. Outside a fuzz build a fatal error
// ends the process, so an input passes when the child exits with status 0,
// or with status 1 (a fatal error) after writing its message. It fails on
// any other status, on a signal (a crash, an abort, or a hang stopped after
// kSeconds), and on a sanitizer report in its output. The exit status is the
// number of failed inputs (at most 100), or 100 when no input was found.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr unsigned kSeconds = 60;

std::vector<std::string> inputsOf(int argc, char** argv) {
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path given(argv[i]);
    if (!std::filesystem::is_directory(given)) {
      inputs.push_back(given.string());
      continue;
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(given))
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    inputs.insert(inputs.end(), files.begin(), files.end());
  }
  return inputs;
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// The message of a fatal error: the text after the last "Error : " of the
// output, up to its line end; else the last line that holds more than
// blanks (a report on standard output).
std::string fatalMessage(const std::string& output) {
  const std::string prefix = "Error : ";
  const std::size_t at = output.rfind(prefix);
  if (at != std::string::npos) {
    const std::size_t begin = at + prefix.size();
    return output.substr(begin, output.find('\n', begin) - begin);
  }
  std::string last;
  for (std::size_t begin = 0; begin < output.size();) {
    const std::size_t end = std::min(output.find('\n', begin), output.size());
    const std::string line = output.substr(begin, end - begin);
    if (line.find_first_not_of(" \r") != std::string::npos) last = line;
    begin = end + 1;
  }
  return last;
}

struct Outcome {
  bool passed = false;
  std::string what;  // how the input ended, or why it failed
};

// Runs one input in a child; its output goes to `output`.
Outcome replay(const std::vector<std::uint8_t>& bytes, std::string* output) {
  std::FILE* capture = std::tmpfile();
  if (capture == nullptr) return {false, "cannot make a file for the child's output"};
  const int fd = fileno(capture);
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    std::fclose(capture);
    return {false, "cannot fork"};
  }
  if (child == 0) {
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    alarm(kSeconds);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    std::exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  *output = readAll(fd);
  std::fclose(capture);
  if (output->find("Sanitizer") != std::string::npos || output->find("runtime error:") != std::string::npos)
    return {false, "sanitizer report"};
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    if (signal == SIGALRM) return {false, "no end after " + std::to_string(kSeconds) + " s"};
    return {false, "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")"};
  }
  const int code = WEXITSTATUS(status);
  if (code == 0) return {true, "read"};
  if (code != 1) return {false, "exit status " + std::to_string(code)};
  if (output->empty()) return {false, "exit status 1 without a message"};
  return {true, "fatal error: " + fatalMessage(*output)};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> inputs = inputsOf(argc, argv);
  if (inputs.empty()) {
    std::cerr << "No inputs to replay.\n";
    return 100;
  }
  int failed = 0;
  for (const std::string& name : inputs) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      std::cout << "FAIL " << name << ": cannot be read\n";
      ++failed;
      continue;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string output;
    const Outcome outcome = replay(bytes, &output);
    if (outcome.passed) {
      std::cout << "ok   " << name << ": " << outcome.what << "\n";
    } else {
      std::cout << "FAIL " << name << ": " << outcome.what << "\n" << output << "\n";
      ++failed;
    }
  }
  std::cout << inputs.size() - static_cast<std::size_t>(failed) << " of " << inputs.size() << " inputs passed\n";
  return std::min(failed, 100);
}

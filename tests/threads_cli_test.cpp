// The program with a team of threads, as users start it: it keeps its name
// for ps and top, it runs when started through the dynamic loader (as
// valgrind and similar tools start it), and it says when it runs fewer
// threads than asked.

#include <gtest/gtest.h>

#include <elf.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cpus.h"
#include "support/cli_harness.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The interpreter named in an ELF executable's header (PT_INTERP), or "" for
// a static executable or a file that cannot be read as 64-bit ELF.
std::string elfInterpreter(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof(header))) return "";
  if (std::string(reinterpret_cast<const char*>(header.e_ident), 4) != "\x7f" "ELF" ||
      header.e_ident[EI_CLASS] != ELFCLASS64)
    return "";
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr program{};
    in.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
    if (!in.read(reinterpret_cast<char*>(&program), sizeof(program))) return "";
    if (program.p_type != PT_INTERP) continue;
    std::string name(program.p_filesz, '\0');
    in.seekg(static_cast<std::streamoff>(program.p_offset));
    if (!in.read(name.data(), static_cast<std::streamsize>(name.size()))) return "";
    return name.substr(0, name.find('\0'));
  }
  return "";
}

// A fresh copy of the example's inputs (two regions of 500 SNPs): its master
// file and the files it names, nothing a run left in example/.
fs::path copyExample(const testsupport::TempDir& temp) {
  const fs::path example = fs::path(KESTREL_README).parent_path() / "example";
  const fs::path work = temp.path() / "work";
  fs::create_directories(work / "example");
  for (const char* input : {"data", "region1.z", "region2.z", "region.ld", "region.k"})
    fs::copy_file(example / input, work / "example" / input);
  return work;
}

// Starts the program with args in dir on CPU cpu alone (standard output to
// out, standard error to /dev/null): the child of fork() takes the affinity
// mask of the thread that forks it. Returns its pid.
pid_t startOn(int cpu, const std::vector<std::string>& args, const fs::path& dir, const fs::path& out) {
  cpu_set_t mine;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_getaffinity(0, sizeof(mine), &mine) != 0 || sched_setaffinity(0, sizeof(one), &one) != 0) {
    ADD_FAILURE() << "cannot pin the test's thread to CPU " << cpu;
    return -1;
  }
  const pid_t pid = cli::startProcess(KESTREL_BINARY, args, dir, out, "/dev/null");
  EXPECT_EQ(sched_setaffinity(0, sizeof(mine), &mine), 0);
  return pid;
}

// Environment variables for the programs the test starts, restored when the
// object goes.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const Saved& s : saved_) {
      if (s.set)
        setenv(s.name.c_str(), s.value.c_str(), 1);
      else
        unsetenv(s.name.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  struct Saved {
    std::string name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

TEST(CliTeamTest, KeepsItsProcessNameWithATeam) {
  const testsupport::TempDir temp;
  const fs::path work = copyExample(temp);
  const fs::path out = temp.path() / "stdout";
  const pid_t pid =
      cli::startProcess(KESTREL_BINARY, {"--sss", "--in-files", "example/data", "--n-threads", "2"}, work, out,
                        "/dev/null");
  // Once the first region's search is under way, the options have been read
  // and the team started: the name is read then.
  const auto searching = [&] {
    return testsupport::readFile(out).find("configurations evaluated") != std::string::npos;
  };
  ASSERT_TRUE(cli::reaches(pid, searching, "its search", "/dev/null"));
  EXPECT_EQ(testsupport::readFile("/proc/" + std::to_string(pid) + "/comm"), "kestrel\n");
  EXPECT_EQ(cli::waitProcess(pid), 0);
}

// On one CPU a team of two is capped to one thread, and the settings block
// on standard output and in the log is followed by the line that says so.
TEST(CliTeamTest, SaysWhenTheMaskAllowsFewerThreads) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &mask)) ++cpu;
  const cli::CaseCopy run("sss_bcor");
  const fs::path& work = run.work();
  const fs::path out = run.temp().path() / "stdout";
  std::vector<std::string> args = cli::caseArgs("sss_bcor");  // with --log
  args.insert(args.end(), {"--n-threads", "2"});
  EXPECT_EQ(cli::waitProcess(startOn(cpu, args, work, out)), 0);
  const std::string line = "- n-threads used     : 1 (2 asked; the process may use 1 CPU: its affinity mask)\n\n";
  const std::string settingsEnd = "- prob-cred-set      : 0.95\n\n";
  EXPECT_NE(testsupport::readFile(out).find(settingsEnd + line), std::string::npos) << testsupport::readFile(out);
  EXPECT_NE(testsupport::readFile(work / "r.log_sss").find(settingsEnd + line), std::string::npos);
}

// The system makes fewer threads than asked (as under a limit on
// processes): the run goes on with those it has, says so once after the
// settings on standard output and in the log, and writes the tables of a run
// on any team; with no worker at all it runs alone.
TEST(CliTeamTest, GoesOnWithTheThreadsTheSystemAllows) {
  const unsigned asked = capThreads(4, static_cast<unsigned>(cpusInMask().size()), cpuQuota()).threads;
  if (asked < 2) GTEST_SKIP() << "the process may use one CPU: no team to refuse threads to";
  const fs::path caseDir = cli::caseDir("sss_bcor");
  const cli::Outcome expected = cli::expectedOutcome(caseDir);
  // A preloaded library beside an address-sanitized program.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
  for (const unsigned workers : {0U, asked - 2}) {
    SCOPED_TRACE(workers);
    const ScopedEnv env({{"LD_PRELOAD", KESTREL_REFUSE_THREADS},
                         {"REFUSE_THREADS_AFTER", std::to_string(workers)},
                         {"ASAN_OPTIONS", asanOptions}});
    cli::Outcome run = cli::runCase(caseDir, KESTREL_BINARY, {"--n-threads", std::to_string(asked)});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const unsigned used = workers + 1;
    const std::string line = "- n-threads used     : " + std::to_string(used) + " (" + std::to_string(asked) +
                             " asked; the system allowed " + std::to_string(used) +
                             (used == 1 ? " thread)" : " threads)") + "\n\n";
    const std::string said = "- prob-cred-set      : 0.95\n\n" + line;
    for (const std::string& text : {run.out, run.files["r.log_sss"]}) {
      const std::size_t at = text.find(said);
      EXPECT_NE(at, std::string::npos) << text;
      EXPECT_EQ(text.find("- n-threads used", at + said.size()), std::string::npos) << text;
    }
    for (const auto& [name, content] : expected.files) {
      if (name != "r.log_sss") {
        EXPECT_EQ(run.files[name], content) << name;
      }
    }
  }
}

TEST(CliTeamTest, RunsThroughTheDynamicLoader) {
  const std::string loader = elfInterpreter(KESTREL_BINARY);
  if (loader.empty()) GTEST_SKIP() << "the program is linked statically";
  const cli::CaseCopy run("sss_bcor");
  const fs::path& work = run.work();
  std::vector<std::string> args = {KESTREL_BINARY};
  const std::vector<std::string> sss = cli::caseArgs("sss_bcor");
  args.insert(args.end(), sss.begin(), sss.end());
  args.insert(args.end(), {"--n-threads", "2"});
  const fs::path err = run.temp().path() / "stderr";
  const int status = cli::runProcess(loader, args, work, run.temp().path() / "stdout", err);
  EXPECT_EQ(status, 0) << testsupport::readFile(err);
  for (const char* table : {"r.snp", "r.config", "r.cred1", "r.bf1"}) {
    ASSERT_TRUE(fs::exists(work / table)) << table;
    EXPECT_GT(fs::file_size(work / table), 0u) << table;
  }
}

}  // namespace

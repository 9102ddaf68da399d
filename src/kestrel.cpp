// Program entry and per-dataset loops: banner, options, help or settings,
// master file, then the chosen subprogram once per selected dataset with its
// section header, file table, work and run-time line.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <iostream>
#include <string>
#include <vector>

#include "configparser.h"
#include <Eigen/Core>

#include "data.h"
#include "error.h"
#include "flag.h"
#include "log.h"
#include "masterfile.h"
#include "regionfiles.h"
#include "search.h"

#include <sched.h>
#include <unistd.h>

namespace {

constexpr const char* kOwnSpinCount = "20000";
constexpr double kSearchSegmentSeconds = 0.25;

// The team size the command line asks for (1 unless "--n-threads" is followed
// by a positive number). Only a hint for the wait behaviour: the options are
// parsed and checked properly later.
unsigned long requestedThreads(char** argv) {
  for (char** arg = argv; *arg != nullptr && *(arg + 1) != nullptr; ++arg) {
    if (std::strcmp(*arg, "--n-threads") != 0) continue;
    char* end = nullptr;
    const unsigned long n = std::strtoul(*(arg + 1), &end, 10);
    return (end != *(arg + 1) && *end == '\0' && n > 0) ? n : 1;
  }
  return 1;
}

// The processors this process may run on.
unsigned long usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned long>(CPU_COUNT(&set));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned long>(online) : 1;
}

// Threads of other work that are runnable (the kernel's count of running
// threads, less the caller); 0 when it cannot be read. The count is taken a
// few times a millisecond apart and the smallest kept: a process that runs
// for a moment is not load to plan a team around.
unsigned long othersRunnable() {
  unsigned long fewest = std::numeric_limits<unsigned long>::max();
  for (int sample = 0; sample < 3; ++sample) {
    if (sample > 0) usleep(1000);
    std::ifstream stat("/proc/stat");
    std::string key;
    unsigned long running = 0;
    while (stat >> key) {
      if (key == "procs_running") {
        stat >> running;
        break;
      }
      stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    fewest = std::min(fewest, running > 0 ? running - 1 : 0);
  }
  return fewest;
}

// The team for the search. A search step ends at barriers, so a thread that
// the machine deschedules holds up all the others every step; on a machine
// whose other work leaves fewer processors than --n-threads, the search runs
// on as many threads as there are processors left (at least one). Its
// results do not depend on the team. The statistics that follow hand out
// their work in small pieces and take the whole team. Called between
// segments of the search too, when this process's own threads are idle.
int searchTeamSize(int threads) {
  if (threads <= 1) return threads;
  const unsigned long usable = usableCpus();
  const unsigned long others = std::min(othersRunnable(), usable);
  const unsigned long free = std::max(usable - others, 1UL);
  return static_cast<int>(std::min(static_cast<unsigned long>(threads), free));
}

// The OpenMP runtime's own default lets a thread that waits at a barrier
// spin for a long while before it sleeps, and the search step has several
// barriers. On a quiet machine that is the fastest way to wait. On a shared
// server or cluster node, though, once other work takes the cores the
// spinning threads keep them from the thread they wait for, and a team of
// eight ends up many times slower than one thread; waiting passively (sleep
// at once) avoids that but costs every barrier a wake-up, most of the
// search's speed on a quiet machine. Both cases happen in one run: other
// jobs start while a search is under way. So when the user has not chosen
// the wait behaviour (OMP_WAIT_POLICY or GOMP_SPINCOUNT), a team spins for a
// bounded while (long enough for a step's barriers on a quiet machine) and
// then sleeps, and the search's team is sized, every quarter of a second, to
// the processors that other work leaves free (searchTeamSize). The runtime
// reads its settings when it is loaded, before main, so the program starts
// itself once more with the setting in its environment; if that fails it
// carries on as it is.
void chooseWaitPolicy(char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  if (requestedThreads(argv) <= 1) return;
  if (setenv("GOMP_SPINCOUNT", kOwnSpinCount, 1) != 0) return;
  execv("/proc/self/exe", argv);
  unsetenv("GOMP_SPINCOUNT");
}

enum class Subprogram { kConfig, kScore, kSss, kCond };

// Work of one --config dataset (position i among the selected datasets):
// evaluation of the configuration named by --rsids, printed to standard
// output and the log; no result file.
void runConfigDataset(const FlagMap& flags, const Flag::Values& values, const Masterfile& masterfile,
                      std::uint32_t i, Log& log) {
  ConfigParser parser(flags, values, masterfile);
  parser.readData(i, log);
  parser.run(log);
  // The parser is destroyed when this function returns, before the run-time line.
}

// Work of one --sss dataset: region data, shotgun stochastic search on a team
// of --n-threads threads, posterior summaries, credible sets, result files.
void runSssDataset(const FlagMap& flags, const Flag::Values& values, const Masterfile& masterfile,
                   std::uint32_t i, Log& log) {
  Data data(flags, values, Regionfiles(masterfile.datasets()[i]));
  data.init(log);
  data.printSummaryData(log);
  // Declared after the Data, so destroyed first.
  Search search(flags, values, masterfile, Regionfiles(masterfile.datasets()[i]), data);
  // The team uses the threads it was given; Eigen's own threading stays off.
  Eigen::setNbThreads(1);
  const int threads = static_cast<int>(values.nThreads);  // at most kMaxThreads
  // The search's team is sized again every kSearchSegmentSeconds: other
  // work that starts or ends meanwhile changes the processors left free.
  if (threads > 1) search.setSegmentSeconds(kSearchSegmentSeconds);
  int team = 1;
  do {
    team = searchTeamSize(threads);
#pragma omp parallel num_threads(team)
    search.run(log);
  } while (!search.finished());
#pragma omp parallel num_threads(threads)
  search.computeStats(&log);
  data.postk().compute(log);
  // The credible sets score their neighbourhoods in short parallel loops,
  // each ended by a barrier, and the tables are written in order: a team of
  // the size the search last found free.
  search.setResultThreads(static_cast<unsigned>(team));
  search.computeCredSets(false, true);
  search.writeCredSets(log);
  search.writeStats(log);
}

// Work of one --cond dataset, on the calling thread: region data, stepwise
// conditional search, credible sets, conditional z-scores, result files.
void runCondDataset(const FlagMap& flags, const Flag::Values& values, const Masterfile& masterfile,
                    std::uint32_t i, Log& log) {
  Data data(flags, values, Regionfiles(masterfile.datasets()[i]));
  data.init(log);
  data.printSummaryData(log);
  // Declared after the Data, so it is destroyed first.
  Search search(flags, values, masterfile, Regionfiles(masterfile.datasets()[i]), data);
  search.runCond(log);
  search.computeCredSets(true, true);
  search.writeCredSets(log);
  search.computeCondZ();
  search.writeStats(log);
}

// The three header lines, flushed on standard output, with "\n" in the log.
void printSectionHeader(Subprogram subprogram, std::uint32_t i, std::uint32_t n, std::ostream& out, Log& log) {
  std::string rule;
  std::string title;
  switch (subprogram) {
    case Subprogram::kConfig:
      rule = std::string(20, '-');
      title = "CAUSAL CONFIGURATION";
      break;
    case Subprogram::kScore:
      rule = std::string(18, '-');
      title = "GENETIC RISK SCORE";
      break;
    case Subprogram::kSss:
      rule = std::string(12, '-');
      title = "FINE-MAPPING (" + std::to_string(i + 1) + "/" + std::to_string(n) + ")";
      break;
    case Subprogram::kCond:
      rule = std::string(12, '-');
      title = "CONDITIONING (" + std::to_string(i + 1) + "/" + std::to_string(n) + ")";
      break;
  }
  out << rule << std::endl << title << std::endl << rule << std::endl;
  log << rule << "\n" << title << "\n" << rule << "\n";
}

// "- Run time ... : H hours, M minutes, S seconds", whole units truncated,
// followed by a blank line.
void printRunTime(std::chrono::steady_clock::duration elapsed, std::ostream& out, Log& log) {
  const std::int64_t e = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  constexpr std::int64_t kHour = 3600000000000;
  constexpr std::int64_t kMinute = 60000000000;
  constexpr std::int64_t kSecond = 1000000000;
  const std::int64_t hours = e / kHour;
  const std::int64_t minutes = (e % kHour) / kMinute;
  const std::int64_t seconds = ((e % kHour) % kMinute) / kSecond;
  const char* label = "- Run time                         : ";
  out << label << hours << " hours, " << minutes << " minutes, " << seconds << " seconds\n" << std::endl;
  log << label << hours << " hours, " << minutes << " minutes, " << seconds << " seconds\n"
      << "\n";
}

// One iteration of a subprogram loop for the selected dataset at position i.
void runDataset(Subprogram subprogram, std::uint32_t i, const Flag& flag, const FlagMap& flags,
                const Flag::Values& values, const Masterfile& masterfile, Log& log) {
  const auto start = std::chrono::steady_clock::now();
  log.open(masterfile.getRegionFile(i, "log"));
  log.printWelcome();
  flag.print(log);
  const auto n = static_cast<std::uint32_t>(masterfile.values().dataset.size());
  printSectionHeader(subprogram, i, n, std::cout, log);
  masterfile.print(i, std::cout, log);
  switch (subprogram) {
    case Subprogram::kConfig:
      runConfigDataset(flags, values, masterfile, i, log);
      break;
    case Subprogram::kScore:
      break;
    case Subprogram::kSss:
      runSssDataset(flags, values, masterfile, i, log);
      break;
    case Subprogram::kCond:
      runCondDataset(flags, values, masterfile, i, log);
      break;
  }
  printRunTime(std::chrono::steady_clock::now() - start, std::cout, log);
  // Summaries that did not arrive (a full disk) must not pass as success.
  checkStandardOutput();
}

}  // namespace

int main(int argc, char** argv) {
  chooseWaitPolicy(argv);
  watchStandardOutput();
  writeBanner(std::cout, false);
  std::cout.flush();

  Log log;
  Flag flag;
  flag.init(std::vector<std::string>(argv, argv + argc));
  flag.parse();
  const FlagMap flags = flag.flagMap();
  const Flag::Values values = flag.values();

  const FlagMap& given = flag.flagMap();
  if (given.has("help")) {
    flag.help(std::cout);
    checkStandardOutput();
    return 0;
  }
  flag.print(std::cout);
  Masterfile masterfile;
  masterfile.init(flags, values);
  masterfile.parse();
  checkStandardOutput();  // before any work, when the settings are lost already

  Subprogram subprogram = Subprogram::kCond;
  if (given.has("config")) {
    subprogram = Subprogram::kConfig;
  } else if (given.has("score")) {
    subprogram = Subprogram::kScore;
  } else if (given.has("sss")) {
    subprogram = Subprogram::kSss;
  }
  // The option rules let exactly one subprogram through; the selection size
  // is read afresh at every test.
  for (std::uint32_t i = 0; i < masterfile.values().dataset.size(); ++i)
    runDataset(subprogram, i, flag, flags, values, masterfile, log);
  log.close();
  return 0;
}

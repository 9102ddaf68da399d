// Program entry and per-dataset loops: banner, options, help or settings,
// master file, then the chosen subprogram once per selected dataset with its
// section header, file table, work and run-time line.

#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cpus.h"
#include "datasetwork.h"
#include "fatal.h"
#include "flag.h"
#include "log.h"
#include "masterfile.h"
#include "output/givendescriptors.h"
#include "output/unfinished.h"
#include "team.h"

namespace {

enum class Subprogram { kConfig, kScore, kSss, kCond };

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
                const Flag::Values& values, const Masterfile& masterfile, Cpus& cpus, Log& log) {
  const auto start = std::chrono::steady_clock::now();
  log.open(masterfile.getRegionFile(i, "log"));
  log.printWelcome();
  flag.print(log);
  if (!cpus.capLine.empty()) log << cpus.capLine << "\n\n";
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
      runSssDataset(flags, values, masterfile, i, cpus, log, std::nullopt);
      break;
    case Subprogram::kCond:
      runCondDataset(flags, values, masterfile, i, log, std::nullopt);
      break;
  }
  printRunTime(std::chrono::steady_clock::now() - start, std::cout, log);
  // Summaries that did not arrive (a full disk) must not pass as success.
  checkStandardOutput();
}

}  // namespace

int main(int argc, char** argv) {
  // Before the run opens anything: only these may be named as tables.
  noteGivenDescriptors();
  watchStandardOutput();
  installSignalHandlers();
  writeBanner(std::cout, false);
  std::cout.flush();

  Log log;
  Flag flag;
  flag.init(std::vector<std::string>(argv, argv + argc));
  flag.parse();
  const FlagMap flags = flag.flagMap();
  Flag::Values values = flag.values();

  const FlagMap& given = flag.flagMap();
  if (given.has("help")) {
    flag.help(std::cout);
    checkStandardOutput();
    return 0;
  }
  flag.print(std::cout);
  // Every team of the run is at most what the CPUs the process may use allow.
  const std::vector<unsigned> mask = cpusInMask();
  Cpus cpus{mask, cpuQuota(), "", MaskLoadSampler(mask)};
  ThreadCap cap = capThreads(values.nThreads, static_cast<unsigned>(cpus.mask.size()), cpus.quota);
  // The team's threads are made now: one the system refuses (a limit on
  // processes) makes every team of the run smaller, said like a CPU cap.
  const unsigned made = reserveTeam(cap.threads);
  if (made < cap.threads) cap = ThreadCap{made, CapReason::kSystem};
  cpus.capLine = threadCapLine(values.nThreads, cap);
  if (!cpus.capLine.empty()) std::cout << cpus.capLine << "\n" << std::endl;
  values.nThreads = cap.threads;
  if (cap.threads > 1) cpus.load.sample();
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
    runDataset(subprogram, i, flag, flags, values, masterfile, cpus, log);
  log.close();
  return 0;
}

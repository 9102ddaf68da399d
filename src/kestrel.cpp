// Program entry and per-dataset loops: banner, options, help or settings,
// master file, then the chosen subprogram once per selected dataset with its
// section header, file table, work and run-time line.

#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "configparser.h"
#include "cpus.h"
#include "data.h"
#include "error.h"
#include "flag.h"
#include "log.h"
#include "masterfile.h"
#include "regionfiles.h"
#include "resultfile.h"
#include "search.h"
#include "team.h"
#include "unfinished.h"

namespace {

// Between segments of the search its team is sized again to the CPUs that
// other work leaves free. Until a load has been measured the segments are
// as short as a measurement allows, so that a team too large for the
// machine runs for a moment only.
constexpr double kSearchSegmentSeconds = 0.25;
constexpr double kUnmeasuredSegmentSeconds = 0.06;

// The CPUs the process may use, read once at the start, the line that says
// so when they allow fewer threads than asked (empty otherwise), and the
// other work on them, measured from the start to the end of the run.
struct Cpus {
  std::vector<unsigned> mask;
  std::optional<double> quota;
  std::string capLine;
  MaskLoadSampler load;
};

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

// The dataset's result tables replace those of an earlier run together,
// once all are complete, and only while standard output still arrives.
void commitTables(ResultSet& tables) {
  checkStandardOutput();
  tables.commit();
}

// Work of one --sss dataset: region data, shotgun stochastic search on a team
// of --n-threads threads, posterior summaries, credible sets, result files.
void runSssDataset(const FlagMap& flags, const Flag::Values& values, const Masterfile& masterfile,
                   std::uint32_t i, Cpus& cpus, Log& log) {
  const auto threads = static_cast<std::uint32_t>(values.nThreads);
  Data data(flags, values, Regionfiles(masterfile.datasets()[i]));
  data.init(log);
  data.printSummaryData(log);
  // Declared after the Data, so destroyed first.
  Search search(flags, values, masterfile, Regionfiles(masterfile.datasets()[i]), data);
  // The search runs in segments, so that its team can follow the other work
  // on the process's CPUs; its results do not depend on the team.
  std::uint32_t team = 0;
  bool measured = false;
  do {
    std::optional<double> other;
    if (threads > 1) {
      if (const std::optional<MaskLoad> load = cpus.load.sample()) other = load->otherCpus();
      search.setSegmentSeconds(other ? kSearchSegmentSeconds : kUnmeasuredSegmentSeconds);
    }
    // A team sized without a measurement (the cap) is no point to shrink
    // from gradually.
    team = sizeTeam(
        TeamSizing{threads, static_cast<unsigned>(cpus.mask.size()), cpus.quota, other, measured ? team : 0});
    measured = other.has_value();
    runTeam(team, [&] { search.run(log); });
  } while (!search.finished());
  runTeam(threads, [&] { search.computeStats(&log); });
  data.postk().compute(log);
  // The credible sets and the configuration table share out their work on
  // the team the search last ran.
  search.setResultThreads(team);
  search.computeCredSets(false, true);
  ResultSet tables;
  search.writeCredSets(log, tables);
  search.writeStats(log, tables);
  commitTables(tables);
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
  ResultSet tables;
  search.writeCredSets(log, tables);
  search.computeCondZ();
  search.writeStats(log, tables);
  commitTables(tables);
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
      runSssDataset(flags, values, masterfile, i, cpus, log);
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

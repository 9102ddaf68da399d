#include "datasetwork.h"

#include "configparser.h"
#include "cpus.h"
#include "data.h"
#include "fatal.h"
#include "log.h"
#include "masterfile.h"
#include "output/resultfile.h"
#include "regionfiles.h"
#include "search.h"
#include "team.h"

namespace {

// Between segments of the search its team is sized again to the CPUs that
// other work leaves free. Until a load has been measured the segments are
// as short as a measurement allows, so that a team too large for the
// machine runs for a moment only.
constexpr double kSearchSegmentSeconds = 0.25;
constexpr double kUnmeasuredSegmentSeconds = 0.06;

// The dataset's search on its data, its random sources seeded from the
// clock or from seed.
Search searchOn(const FlagMap& flags, const Flag::Values& values, const Masterfile& masterfile, std::uint32_t i,
                Data& data, std::optional<std::uint32_t> seed) {
  const Regionfiles files(masterfile.datasets()[i]);
  return seed ? Search(flags, values, masterfile, files, data, *seed) : Search(flags, values, masterfile, files, data);
}

}  // namespace

void commitTables(ResultSet& tables, Log& log) {
  checkStandardOutput();
  tables.commit(&log.stream());
}

void finishSssDataset(Search& search, Data& data, std::uint32_t threads, std::uint32_t resultThreads, Log& log) {
  runTeam(threads, [&] { search.computeStats(&log); });
  data.postk().compute(log);
  search.setResultThreads(resultThreads);
  search.computeCredSets(false, true);
  ResultSet tables;
  search.writeCredSets(tables);
  search.writeStats(tables);
  commitTables(tables, log);
}

void runConfigDataset(const FlagMap& flags, const Flag::Values& values, const Masterfile& masterfile,
                      std::uint32_t i, Log& log) {
  ConfigParser parser(flags, values, masterfile);
  parser.readData(i, log);
  parser.run(log);
  // The parser is destroyed when this function returns, before the run-time line.
}

void runSssDataset(const FlagMap& flags, const Flag::Values& values, const Masterfile& masterfile,
                   std::uint32_t i, Cpus& cpus, Log& log, std::optional<std::uint32_t> seed) {
  const auto threads = static_cast<std::uint32_t>(values.nThreads);
  Data data(flags, values, Regionfiles(masterfile.datasets()[i]));
  data.init(log);
  data.printSummaryData(log);
  // Declared after the Data, so destroyed first.
  Search search = searchOn(flags, values, masterfile, i, data, seed);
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
  // The credible sets and the configuration table share out their work on
  // the team the search last ran.
  finishSssDataset(search, data, threads, team, log);
}

void runCondDataset(const FlagMap& flags, const Flag::Values& values, const Masterfile& masterfile,
                    std::uint32_t i, Log& log, std::optional<std::uint32_t> seed) {
  Data data(flags, values, Regionfiles(masterfile.datasets()[i]));
  data.init(log);
  data.printSummaryData(log);
  // Declared after the Data, so it is destroyed first.
  Search search = searchOn(flags, values, masterfile, i, data, seed);
  search.runCond(log);
  search.computeCredSets(true, true);
  ResultSet tables;
  search.writeCredSets(tables);
  search.computeCondZ();
  search.writeStats(tables);
  commitTables(tables, log);
}

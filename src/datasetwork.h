#ifndef KESTREL_DATASETWORK_H
#define KESTREL_DATASETWORK_H

// The work of one selected dataset under --config, --sss or --cond: what the
// program does between the dataset's file table and its run-time line. main
// calls these once per dataset, with the dataset's log open; the tests call
// the same functions.

#include <cstdint>
#include <optional>

#include "flag.h"

struct Cpus;
class Data;
class Log;
class Masterfile;
class ResultSet;
class Search;

// Work of one --config dataset (position i among the selected datasets):
// evaluation of the configuration named by --rsids, printed to standard
// output and the log; no result file.
void runConfigDataset(const FlagMap& flags, const Flag::Values& values, const Masterfile& masterfile,
                      std::uint32_t i, Log& log);

// Work of one --sss dataset: region data, shotgun stochastic search on teams
// of at most --n-threads threads (values.nThreads, already capped to the
// CPUs), posterior summaries, credible sets, and the dataset's result tables,
// which replace those of an earlier run together. The search's random
// sources are seeded from the clock, or from seed when one is given (as
// Search's fixed-seed constructor).
void runSssDataset(const FlagMap& flags, const Flag::Values& values, const Masterfile& masterfile,
                   std::uint32_t i, Cpus& cpus, Log& log, std::optional<std::uint32_t> seed);

// Work of one --cond dataset, on the calling thread: region data, stepwise
// conditional search, credible sets, conditional z-scores, and the dataset's
// result tables, replaced together. The search's random sources are seeded
// as runSssDataset's are.
void runCondDataset(const FlagMap& flags, const Flag::Values& values, const Masterfile& masterfile,
                    std::uint32_t i, Log& log, std::optional<std::uint32_t> seed);

// The result phase of an --sss dataset whose search has finished: posterior
// summaries on a team of `threads`, the posterior of k, then the credible
// sets and the configuration table shared out on a team of `resultThreads`,
// and the dataset's tables committed together (commitTables).
void finishSssDataset(Search& search, Data& data, std::uint32_t threads, std::uint32_t resultThreads, Log& log);

// The dataset's result tables replace those of an earlier run together, once
// all are complete, and only while standard output still arrives (a loss is
// fatal). A note on a temporary left behind goes to standard output and the log.
void commitTables(ResultSet& tables, Log& log);

#endif

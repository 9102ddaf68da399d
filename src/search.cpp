#include "search.h"

#include <cmath>
#include <iomanip>
#include <iostream>

#include "config.h"
#include "data.h"
#include "fatal.h"
#include "log.h"
#include "logmath.h"
#include "team.h"

namespace {

const char* const kNoCandidates =
    "Cannot run shotgun stochastic search because no SNP is left to search! This could happen if "
    "no SNP passes the p-value threshold of '--pvalue-snps'.";

bool isThread0() { return threadNum() == 0; }

// A seed for a run's random sources: the first draw of a clock-seeded source.
std::uint32_t clockSeed() { return static_cast<std::uint32_t>(RNG().engine()()); }

}  // namespace

Search::Search(const FlagMap& flagMap, const Flag::Values& values, const Masterfile& masterfile,
               const Regionfiles& regionfiles, Data& data)
    : Search(flagMap, values, masterfile, regionfiles, data, clockSeed()) {}

Search::Search(const FlagMap& flagMap, const Flag::Values& values, const Masterfile& /*masterfile*/,
               const Regionfiles& regionfiles, Data& data, std::uint32_t seed)
    : move_(seed),
      topconfigs_(seed + 2),
      data_(data),
      regionfiles_(regionfiles),
      flagMap_(flagMap),
      rng_(seed + 1),
      candidates_(data.usedSnps()),
      values_(values) {
  snps_.init(data.sumStatsData().metaMap());
}

void Search::run(Log& log) { run(std::cout, log); }

void Search::run(std::ostream& out, Log& log) {
  teamSingleWait([&] {
    resumed_ = started_;
    if (!started_) {
      if (candidates_.empty()) Error{kNoCandidates};
      out << "0 configurations evaluated (0.000/100%)" << std::flush;
      hashtable_.setCapacity(values_.nConfigsTop);
      // Reset here, on one thread, so that no two threads write them at once.
      converged_ = false;
      convCounter_ = 0;
      nextStep_ = 0;
      finished_ = false;
      started_ = true;
    }
    pause_ = false;
    segmentStart_ = std::chrono::steady_clock::now();
  });
  if (!resumed_) {
    processSingleSNPs();
    if (data_.nCausalSnps() <= 1) {
      if (!isThread0()) return;
      finished_ = true;
      out << "\r- " << hashtable_.count() << " configurations evaluated             " << std::endl;
      if (log.enabled())
        log << "- " << hashtable_.count() << " configurations evaluated             \n";
      return;
    }
    if (isThread0())
      out << "\r- " << hashtable_.count() << " configurations evaluated (0.000/100%)";
  }
  const std::uint32_t iterations = performSSS(out);
  if (!isThread0()) return;
  if (iterations < values_.nIter && !converged_) return;  // paused
  finished_ = true;
  printAfterConv(iterations, out, log);
}

void Search::processSingleSNPs() {
  const auto n = static_cast<std::uint32_t>(candidates_.size());
  teamSingleWait([&] {
    singleSNPs_.resize(n, SnpSet());
    singleSNPs_.changeSNPs(SnpSet(), candidates_, 0);
  });
  const StaticRange range = staticRange(n);
  const Config config(data_.nSamples(), data_.priorVar());
  for (std::uint32_t j = range.begin; j < range.begin + range.count; ++j) {
    const unsigned c = *(candidates_.begin() + j);
    BF bf;  // logBF preset to minus infinity
    const double z = data_.sumStatsData().stats(c).z;
    if (data_.smallEffects()) {
      config.singleSNP_BF_small(z, &bf);
    } else {
      config.singleSNP_BF_large(z, &bf);
    }
    singleSNPs_.setLogBF(j, bf.logBF);
    singleSNPs_.setLogPost(j, singleSNPs_.getLogBF(j) +
                                  data_.priork().getProbConfig(singleSNPs_.getSNPs(j)));
  }
  teamBarrier();
  teamSingleWait([&] { hashtable_.insert(singleSNPs_.configs(), nullptr); });
}

std::uint32_t Search::performSSS(std::ostream& out) {
  if (!resumed_) {
    teamSingleWait([&] {
      current_.clear();
      current_.insert(drawCandidate());
    });
  }
  const bool master = isThread0();
  // A step's offers to the store are made while the team scores the next
  // step, except on a team of one (nothing to overlap; the second set of
  // neighbourhoods would only cost cache). The store sees the same offers in
  // the same order either way, and the bookkeeping of a step (progress,
  // convergence, pause) waits for its offers. A step begun after the one
  // that converged, or reached the pause, is dropped before its draws: it
  // changes nothing.
  const bool defer = teamSize() > 1;
  // The store keeps no masses per SNP: its per-SNP argument is null.
  double prevLogMass = logmath::kNegInf;
  // Read before thread 0 first changes it (after the first step's scoring).
  const std::uint32_t first = nextStep_;
  for (std::uint32_t i = first;; ++i) {
    // converged_ and pause_ are written by thread 0 only, before a barrier,
    // so every thread sees the same values here. In deferred mode every step
    // of this call but the first leaves its predecessor's offers pending.
    if (i >= values_.nIter || converged_ || pause_) {
      if (defer && i > first) {
        teamSingleWait([&] { move_.offerPending(&hashtable_, nullptr); });
        if (master) endStep(i - 1, prevLogMass, out);
        teamBarrier();
      }
      return i;
    }
    if (master && !defer) prevLogMass = hashtable_.logMass();
    move_.score(current_, candidates_, data_, &hashtable_, nullptr);
    if (defer && i > first) {
      if (master) endStep(i - 1, prevLogMass, out);
      teamBarrier();
      if (converged_ || pause_) return i;
    }
    if (master && defer) prevLogMass = hashtable_.logMass();
    move_.draw(&hashtable_, nullptr, defer);
    teamSingleWait([&] { current_ = move_.sampleConfig(data_); });
    if (!defer) {
      if (master) endStep(i, prevLogMass, out);
      teamBarrier();
    }
  }
}

void Search::endStep(std::uint32_t i, double prevLogMass, std::ostream& out) {
  if (i % 50 == 0) printIter(i, out);
  checkConv(prevLogMass);
  nextStep_ = i + 1;
  if (segmentSeconds_ > 0.0 &&
      std::chrono::duration<double>(std::chrono::steady_clock::now() - segmentStart_).count() >=
          segmentSeconds_)
    pause_ = true;
}

void Search::checkConv(double prevLogMass) {
  const double logMass = hashtable_.logMass();
  const double r = std::exp(prevLogMass - logMass);
  if (values_.probConvSssTol > 1.0 - r) {
    ++convCounter_;
  } else {
    convCounter_ = 0;
  }
  if (convCounter_ == values_.nConvSss) converged_ = true;
}

unsigned Search::drawCandidate() {
  const auto n = static_cast<std::uint32_t>(candidates_.size());
  if (n == 0) Error{kNoCandidates};
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    if (rng_.uniform() * static_cast<double>(n - i) < 1.0) return *(candidates_.begin() + i);
  }
  return *(candidates_.begin() + (n - 1));
}

void Search::printIter(std::uint32_t i) { printIter(i, std::cout); }

void Search::printIter(std::uint32_t i, std::ostream& out) {
  if (!isThread0() || i % 50 != 0) return;
  out << "\r- " << hashtable_.count() << " configurations evaluated (" << std::fixed
      << std::setprecision(3) << 100.0 * i / values_.nIter << "/100%)" << std::flush;
}

void Search::printAfterConv(std::uint32_t i, Log& log) { printAfterConv(i, std::cout, log); }

void Search::printAfterConv(std::uint32_t i, std::ostream& out, Log& log) {
  if (!isThread0()) return;
  const double percent = 100.0 * i / values_.nIter;
  out << "\r- " << hashtable_.count() << " configurations evaluated (" << std::fixed
      << std::setprecision(3) << percent << "/100%)";
  if (log.enabled()) {
    log << "- " << hashtable_.count() << " configurations evaluated (" << std::fixed
        << std::setprecision(3) << percent << "/100%)";
  }
  if (converged_) {
    out << " : converged after " << i << " iterations" << std::endl;
    log << " : converged after " << i << " iterations" << "\n";
  } else {
    out << " : reached maximum number of iterations" << std::endl;
    log << " : reached maximum number of iterations" << "\n";
  }
}

void Search::computeStats(Log* log) {
  hashtable_.copyTopConfigsOnTeam(&topconfigs_.topConfigs());
  topconfigs_.computeStats(&data_, log, &snps_);
}

// Credible sets of the best configuration of each leading number of causal
// SNPs (--sss) or of the final stepwise configuration (--cond), over every
// SNP of the region that has statistics, including those the search left
// out (--pvalue-snps).
void Search::computeCredSets(bool cond, bool print) {
  candidates_ = data_.analysedSnps();
  SNPs::MetaMap meta = snps_.getMeta();
  std::vector<CredEntry> entries;
  if (cond) {
    const SnpSet last = condConfigs_.empty() ? SnpSet() : condConfigs_.back().config;
    entries.push_back(CredEntry{last, 1.0, static_cast<unsigned>(last.size())});
  } else {
    entries = hashtable_.getTopConfigsK(values_.probCredSet, data_.postk().getSorted());
  }
  cred_.init(std::move(entries), candidates_, std::move(meta));
  cred_.setThreads(resultThreads_);
  if (print) std::cout << "- Computing credible sets          : " << std::flush;
  cred_.compute(values_.probCredSet, data_);
}

void Search::writeCredSets(ResultSet& tables) const {
  const bool cond = flagMap_.has("cond");
  const std::string credFile = regionfiles_.get("cred");
  if (cond && flagMap_.has("sss")) {
    cred_.write(false, credFile, tables);
    return;
  }
  cred_.write(cond, credFile, tables);
  cred_.writeBF(cond, credFile, data_.sumStatsData().metaMap(), tables);
}

void Search::writeStats(ResultSet& tables) {
  if (flagMap_.has("cond") && !flagMap_.has("sss")) {
    writeStatsCond(tables);
    std::cout << "\r- Writing output                   : done!   " << std::endl;
    return;
  }
  SssTables in;
  in.writeIndexes = flagMap_.has("write-config-indexes");
  in.configFile = regionfiles_.get("config");
  in.snpFile = regionfiles_.get("snp");
  in.probK = data_.postk().probs();
  in.nCausalSnps = values_.nCausalSnps;
  if (!flagMap_.has("prior-snps")) in.logPriorK = &data_.priork().logPriorK();
  in.leftOut = data_.leftOutSnps();
  in.threads = resultThreads_;
  writeSssTables(topconfigs_, snps_, data_.sumStatsData(), in, tables);
  std::cout << "\r- Writing output                   : done!   " << std::endl;
}

void writeSssTables(const Topconfigs& top, SNPs& snps, const SumStatsData& stats, const SssTables& in,
                    ResultSet& tables) {
  top.writeStats(in.writeIndexes, in.configFile, snps.getRsIDs(), in.probK, tables, in.threads);
  snps.expProb(static_cast<unsigned>(top.topConfigs().size()));
  if (in.logPriorK != nullptr) snps.computeLogBF(in.nCausalSnps, *in.logPriorK);
  snps.computeBMA();
  snps.leaveOut(in.leftOut);
  snps.writeStats(in.snpFile, stats, tables);
}

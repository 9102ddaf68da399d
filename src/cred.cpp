#include "cred.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <utility>

#include "data.h"
#include "fatal.h"
#include "logmath.h"
#include "numfmt.h"
#include "output/resultfile.h"
#include "snps.h"
#include "team.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Records of a neighbourhood per chunk handed to a thread of the team.
constexpr std::size_t kCredChunk = 32;

// The first SNP of config that is not in rest (the signal's SNP of a
// neighbourhood record); the last SNP when every one is in rest.
unsigned addedSnp(const SnpSet& config, const SnpSet& rest) {
  for (unsigned s : config)
    if (rest.find(s) == rest.end()) return s;
  return config.empty() ? 0u : *config.rbegin();
}

// The first index holding the largest value: a value replaces the running
// maximum only when strictly greater, so ties go to the lower SNP index.
Eigen::Index firstArgMax(const Eigen::Ref<const Eigen::VectorXd>& v) {
  Eigen::Index best = 0;
  for (Eigen::Index i = 1; i < v.size(); ++i)
    if (v[i] > v[best]) best = i;
  return best;
}

}  // namespace

void Cred::init(std::vector<CredEntry> entries, const SnpSet& snps, MetaMap meta) {
  entries_ = std::move(entries);
  snps_ = snps;
  meta_ = std::move(meta);
  nSNPs_ = static_cast<unsigned>(snps_.size());
  credLogBF_.assign(entries_.size(), {});
  snpLogBF_.assign(entries_.size(), Eigen::MatrixXd());
  members_.assign(entries_.size(), {});
  ldSummary_.assign(entries_.size(), Eigen::MatrixXd());
}

// ---------------------------------------------------------------------------
// Refinement and sets

void Cred::compute(double probCredSet, const Data& data) {
  for (unsigned e = 0; e < entries_.size(); ++e) {
    // A pass is a function of the configuration it starts from: returning to
    // an earlier start means the passes would repeat for ever.
    std::set<SnpSet> starts;
    for (;;) {
      const SnpSet start = entries_[e].config;
      if (!starts.insert(start).second) cycleError(e);
      refinePass(e, probCredSet, data);
      if (entries_[e].config == start) break;
    }
    summarize(e, data);
  }
}

void Cred::refinePass(unsigned e, double probCredSet, const Data& data) {
  const SnpSet c0 = entries_[e].config;
  const auto k = static_cast<Eigen::Index>(c0.size());
  const auto m = static_cast<Eigen::Index>(data.nSnps());
  members_[e].clear();
  members_[e].reserve(c0.size());
  Eigen::MatrixXd w = Eigen::MatrixXd::Constant(m, k, logmath::kNegInf);
  snpLogBF_[e] = Eigen::MatrixXd::Constant(m, k, logmath::kNegInf);
  Eigen::Index j = 0;
  for (const unsigned c : c0) {
    const bool failed = computeCredSet(e, c, probCredSet, data, w.col(j), snpLogBF_[e].col(j));
    // A signal whose every replacement was rejected has no best replacement
    // (its column of w is NaN): it keeps its SNP.
    if (!failed) {
      const auto u = static_cast<unsigned>(firstArgMax(w.col(j)));
      SnpSet& config = entries_[e].config;
      // The maximum lies outside the rest (the rest has probability 0 and
      // the maximum at least 1/m); the test keeps the size whatever happens.
      if (u != c && config.find(u) == config.end()) {
        config.erase(c);
        config.insert(u);
      }
    }
    ++j;
  }
  // SNPs that may not enter a neighbourhood (left out of the analysis) have
  // no Bayes factor.
  for (Eigen::Index s = 0; s < m; ++s)
    if (snps_.find(static_cast<unsigned>(s)) == snps_.end()) snpLogBF_[e].row(s).setConstant(kNaN);
}

bool Cred::computeCredSet(unsigned entry, unsigned snp, double probCredSet, const Data& data,
                          Eigen::Ref<Eigen::VectorXd> w, Eigen::Ref<Eigen::VectorXd> bf) {
  SnpSet rest = entries_[entry].config;
  rest.erase(snp);
  Neighborhood neighborhood;
  std::vector<ConfigStats>& records = neighborhood.configs();
  records.reserve(snps_.size());
  for (const unsigned s : snps_) {
    if (rest.find(s) != rest.end()) continue;
    records.emplace_back();
    records.back().config = rest;
    records.back().config.insert(s);
  }
  const double logNorm = processMove(rest, data, w, &neighborhood);
  SNPs found;
  if (neighborhood.getCredSet(rest, logNorm, probCredSet, bf, &found)) {
    members_[entry].emplace_back();  // keeps set p as signal p
    return true;
  }
  members_[entry].push_back(found.getIndexesRsIDsProbs(meta_));
  return false;
}

double Cred::processMove(const SnpSet& rest, const Data& data, Eigen::Ref<Eigen::VectorXd> w,
                         Neighborhood* neighborhood) const {
  const Config config(data.nSamples(), data.priorVar());
  const auto size = static_cast<Eigen::Index>(rest.size() + 1);
  Config::Workspace workspace(size);
  const double result = rest.empty() ? 0.0 : computeStats(rest, config, data, workspace);
  // Each record is scored on its own and adds its own SNP, so the records
  // are shared out in chunks over the team, each thread with its workspace.
  std::vector<ConfigStats>& records = neighborhood->configs();
  const std::size_t n = records.size();
  const bool team = threads_ > 1 && n >= 2 * kCredChunk;
  runTeam(team ? threads_ : 1, [&] {
    Config::Workspace own(size);
    teamFor(n, kCredChunk, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t i = begin; i < end; ++i) {
        ConfigStats& record = records[i];
        const unsigned s = addedSnp(record.config, rest);
        const double logPrior = data.priork().getProbConfig(record.config);
        record.logLik = logPrior;  // the prior weights of the set are read from here
        record.logBF = computeStats(record.config, config, data, own);
        record.logPost = record.logBF + logPrior;
        record.config = SnpSet{s};
        w[s] = record.logPost;
      }
    });
  });
  // Probabilities over every SNP position, pivoted on the largest value; the
  // rest's positions (minus infinity) become 0. With every record rejected
  // the pivot is minus infinity and every value NaN.
  double mx = logmath::kNegInf;
  for (Eigen::Index i = 0; i < w.size(); ++i) mx = w[i] > mx ? w[i] : mx;
  const double logTotal = mx + std::log((w.array() - mx).exp().sum());
  w = (w.array() - logTotal).exp().matrix();
  return result;
}

double Cred::computeStats(const SnpSet& snps, const Config& config, const Data& data,
                          Config::Workspace& workspace) const {
  if (snps.empty()) return 0.0;
  SumData summary;
  data.sumStatsData().getZ(snps, &summary);
  data.corrData().getR(data.values().corrConfig, &summary);
  BF bf;
  if (summary.invalid) return bf.logBF;
  if (data.smallEffects()) {
    if (snps.size() == 1)
      config.singleSNP_BF_small(summary.z[0], &bf);
    else
      config.multipleSNPs_BF_small4(summary.z, summary.R, &bf, workspace);
  } else {
    if (snps.size() == 1)
      config.singleSNP_BF_large(summary.z[0], &bf);
    else
      config.multipleSNPs_BF_large(summary.z, summary.R, &bf, workspace);
  }
  return bf.logBF;
}

void Cred::summarize(unsigned e, const Data& data) {
  std::vector<Set>& sets = members_[e];
  const auto nSets = static_cast<Eigen::Index>(sets.size());
  credLogBF_[e].assign(sets.size(), logmath::kNegInf);
  ldSummary_[e].resize(3, nSets);
  for (Eigen::Index p = 0; p < nSets; ++p) {
    Set& set = sets[static_cast<std::size_t>(p)];
    // Decreasing probability; equal ones by SNP index, so files are reproducible.
    std::sort(set.begin(), set.end(), [](const Member& a, const Member& b) {
      if (std::get<2>(a) != std::get<2>(b)) return std::get<2>(a) > std::get<2>(b);
      return std::get<0>(a) < std::get<0>(b);
    });
    if (set.empty()) {  // every replacement rejected: no values
      credLogBF_[e][static_cast<std::size_t>(p)] = kNaN;
      ldSummary_[e].col(p).setConstant(kNaN);
      continue;
    }
    double logBF = logmath::kNegInf;
    for (const Member& member : set) logBF = logmath::logSumExp2(logBF, std::get<3>(member));
    credLogBF_[e][static_cast<std::size_t>(p)] = logBF;
    if (set.size() == 1) {
      ldSummary_[e].col(p).setOnes();
      continue;
    }
    SnpSet indices;
    for (const Member& member : set) indices.insert(std::get<0>(member));
    const std::vector<double> summary = data.corrData().getSummaryR(indices);
    for (Eigen::Index row = 0; row < 3; ++row) ldSummary_[e](row, p) = summary[static_cast<std::size_t>(row)];
  }
}

void Cred::cycleError(unsigned e) const {
  std::string rsids;
  for (const unsigned s : entries_[e].config) {
    if (!rsids.empty()) rsids += ',';
    const auto found = meta_.right.find(s);
    rsids += found != meta_.right.end() ? found->second.rsid : std::to_string(s + 1);
  }
  Error("\n\n", "Cannot compute credible sets for " + std::to_string(entries_[e].k) +
                    " causal SNPs because the refinement of the causal configuration returns to SNPs '" + rsids +
                    "' without settling!");
  std::abort();  // never reached
}

std::vector<unsigned> Cred::sortCredSets(unsigned entry) const {
  const std::vector<double>& values = credLogBF_[entry];
  std::vector<unsigned> order(values.size());
  for (unsigned p = 0; p < order.size(); ++p) order[p] = p;
  // NaN (a set without members) after every number: a strict weak order.
  std::stable_sort(order.begin(), order.end(), [&values](unsigned a, unsigned b) {
    const double x = values[a];
    const double y = values[b];
    return !std::isnan(x) && (std::isnan(y) || x > y);
  });
  return order;
}

SnpSet Cred::getSNPs(unsigned entry) const {
  SnpSet out;
  for (const Set& set : members_[entry])
    for (const Member& member : set) out.insert(std::get<0>(member));
  return out;
}

// ---------------------------------------------------------------------------
// Files

std::string Cred::credSetFileName(const std::string& credFile, bool cond, unsigned k) {
  return cond ? credFile : credFile + std::to_string(k);
}

std::string Cred::bfFileName(const std::string& credFile, bool cond, unsigned k) {
  const std::size_t dot = credFile.rfind('.');
  const std::string stem = dot == std::string::npos ? credFile : credFile.substr(0, dot);
  return stem + ".bf" + (cond ? std::string() : std::to_string(k));
}

void Cred::write(bool cond, const std::string& credFile, ResultSet& tables) const {
  for (unsigned e = 0; e < entries_.size(); ++e) {
    const std::string name = credSetFileName(credFile, cond, entries_[e].k);
    ResultFile result(name, tables);
    writeCredSet(result.stream(), e, cond);
    result.commit();
  }
}

void Cred::writeBF(bool cond, const std::string& credFile, const MetaMap& meta, ResultSet& tables) const {
  for (unsigned e = 0; e < entries_.size(); ++e) {
    const std::string name = bfFileName(credFile, cond, entries_[e].k);
    ResultFile result(name, tables);
    writeBFTable(result.stream(), e, meta);
    result.commit();
  }
}

namespace {

// One comment line: label, then per set its value (or "NA" for a set
// without members) and the filler of its probability column.
template <class Value>
void writeCommentLine(std::ostream& out, const std::string& label, const std::vector<unsigned>& order,
                      const std::vector<Cred::Set>& sets, Value value) {
  out << label;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (sets[order[i]].empty())
      out << "NA";
    else
      out << StreamNum{value(order[i])};
    out << (i + 1 == order.size() ? " NA" : " NA ");
  }
  out << '\n';
}

}  // namespace

void Cred::writeCorrSummary(std::ostream& out, unsigned entry, unsigned row, const std::vector<unsigned>& order,
                            const std::string& label) const {
  const Eigen::MatrixXd& summary = ldSummary_[entry];
  writeCommentLine(out, label, order, members_[entry],
                   [&summary, row](unsigned p) { return summary(row, static_cast<Eigen::Index>(p)); });
}

void Cred::writeCredSet(std::ostream& out, unsigned entry, bool cond) const {
  const CredEntry& e = entries_[entry];
  const std::vector<Set>& sets = members_[entry];
  const std::vector<unsigned> order = sortCredSets(entry);
  if (!cond) out << "# Post-Pr(# of causal SNPs is " << e.k << ") = " << StreamNum{e.prob} << '\n';
  const std::vector<double>& logBF = credLogBF_[entry];
  writeCommentLine(out, "#log10bf ", order, sets, [&logBF](unsigned p) { return logmath::lnToLog10(logBF[p]); });
  writeCorrSummary(out, entry, 0, order, "#min(|ld|) ");
  writeCorrSummary(out, entry, 1, order, "#mean(|ld|) ");
  writeCorrSummary(out, entry, 2, order, "#median(|ld|) ");

  out << "index ";
  for (std::size_t n = 1; n <= e.config.size(); ++n) out << (n > 1 ? " " : "") << "cred" << n << " prob" << n;
  out << '\n';
  std::size_t rows = 0;
  for (const Set& set : sets) rows = std::max(rows, set.size());
  for (std::size_t r = 1; r <= rows; ++r) {
    out << r << " ";
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i > 0) out << " ";
      const Set& set = sets[order[i]];
      if (r <= set.size())
        out << std::get<1>(set[r - 1]) << " " << StreamNum{std::get<2>(set[r - 1])};
      else
        out << "NA NA";
    }
    out << '\n';
  }
}

void Cred::writeBFTable(std::ostream& out, unsigned entry, const MetaMap& meta) const {
  const Eigen::MatrixXd& logBF = snpLogBF_[entry];
  const std::vector<unsigned> order = sortCredSets(entry);
  out << "index rsid ";
  for (std::size_t i = 1; i <= entries_[entry].config.size(); ++i) out << (i > 1 ? " " : "") << "bf" << i;
  out << '\n';
  for (unsigned s = 0; s < static_cast<unsigned>(logBF.rows()); ++s) {
    const auto found = meta.right.find(s);
    if (found == meta.right.end()) Error("SNP index '" + std::to_string(s) + "' has no name!");
    out << s + 1 << " " << found->second.rsid << " ";
    for (const unsigned p : order) out << StreamNum{logmath::lnToLog10(logBF(s, static_cast<Eigen::Index>(p)))} << " ";
    out << '\n';
  }
}

/*
 * Holds one neighbourhood's configuration records in the inherited configs_ list and reads or
 * writes them by index, each accessor going through check, which ends the program through
 * indexError on an index past the end. resize, insert and order change the list and then call
 * unorder. getCredSet sorts the list, normalises the records' probabilities, takes the shortest
 * leading run that reaches the requested mass, writes per-SNP log Bayes factors into bf and
 * appends the members. The SNPs overload runs the vector overload and copies each member into the
 * container.
 */
#include "neighborhood.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fatal.h"
#include "snps.h"

void Neighborhood::indexError(unsigned i) const {
  // i + 1 in 64 bits, so that the largest index does not print as 0.
  Error("Cannot get " + std::to_string(static_cast<std::uint64_t>(i) + 1) +
        " causal configuration from neighborhood because it includes " + std::to_string(configs_.size()) +
        " causal configurations!");
  std::abort();  // never reached
}

void Neighborhood::resize(unsigned n, const SnpSet& s) {
  // Every record is assigned this prototype, so fields other than config take ConfigStats'
  // defaults rather than values left from the previous step.
  ConfigStats proto;
  proto.config = s;
  // Assigning over the records kept from the previous step reuses their set
  // storage; only records beyond the old length allocate.
  configs_.resize(n);
  for (ConfigStats& record : configs_) record = proto;
  unorder();
}

void Neighborhood::insert(const ConfigStats& record) {
  // A record whose logBF is infinite or NaN is dropped without any signal to the caller.
  if (!std::isfinite(record.logBF)) return;
  configs_.push_back(record);
  unorder();
}

const SnpSet& Neighborhood::getSNPs(unsigned i) const {
  check(i);
  return configs_[i].config;
}

void Neighborhood::setLogBF(unsigned i, double value) {
  check(i);
  configs_[i].logBF = value;
}

double Neighborhood::getLogBF(unsigned i) const {
  check(i);
  return configs_[i].logBF;
}

void Neighborhood::setLogPost(unsigned i, double value) {
  check(i);
  configs_[i].logPost = value;
}

ConfigStats Neighborhood::getConfig(unsigned i) const {
  check(i);
  return configs_[i];
}

std::vector<ConfigStats> Neighborhood::getTopConfigs(double threshold) const {
  // findThreshold and ranked come from Configs; the vector is reserved to the count findThreshold
  // returns and filled with ranked(0) up to ranked(end - 1).
  const std::size_t end = findThreshold(threshold);
  std::vector<ConfigStats> top;
  top.reserve(end);
  for (std::size_t i = 0; i < end; ++i) top.push_back(ranked(i));
  return top;
}

// Example: values {0.5, 0.3, 0.2} and p = 0.8 give sums 0.5 then 0.8, so 1 is returned; p = 1.5 is
// never reached and gives 3. An empty list gives 0.
std::size_t Neighborhood::accumProbUntil(double p, const std::vector<double>& values) const {
  double sum = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    sum += values[i];
    if (sum >= p) return i;
  }
  return values.size();
}

bool Neighborhood::getCredSet(const SnpSet& rest, double logNorm, double probCredSet, Eigen::Ref<Eigen::VectorXd> bf,
                              std::vector<CredMember>* members) {
  // Sorting first makes probs[i] refer to configs_[i] in the sorted order, so the leading run is
  // taken in that order.
  sort();
  const std::size_t n = configs_.size();
  std::vector<double> probs(n, 0.0);
  if (normalize(&probs)) return true;

  // c is the index of the last member, so the count is c + 1; when the mass is never reached c
  // equals n and all n records are members. Example: n = 3, c = 1 gives 2 members.
  const std::size_t c = accumProbUntil(probCredSet, probs);
  const std::size_t nMembers = c < n ? c + 1 : n;
  // ln π of each member: its log prior (held in logLik) less the log of the
  // members' total prior, taken directly rather than as the log of a
  // normalised probability, so that a tiny weight keeps its precision.
  const double logPriorTotal = getNormConst(static_cast<unsigned>(nMembers), &ConfigStats::logLik);

  // Every record is visited, not only the members; an empty configuration, or one whose first SNP
  // lies outside bf, leaves bf unchanged.
  for (const ConfigStats& record : configs_) {
    if (record.config.empty()) continue;
    const unsigned t = *record.config.begin();
    if (static_cast<Eigen::Index>(t) < bf.size()) bf[t] = record.logBF - logNorm;
  }
  for (std::size_t i = 0; i < nMembers; ++i) {
    const ConfigStats& record = configs_[i];
    // The SNP this record adds is its first SNP not in rest; a record lying wholly within rest
    // gives no member.
    const auto added = std::find_if(record.config.begin(), record.config.end(),
                                    [&rest](unsigned snp) { return rest.find(snp) == rest.end(); });
    if (added == record.config.end()) continue;
    // Example: two members with log priors ln 0.2 and ln 0.6 have total ln 0.8, so their weights
    // are ln 0.25 and ln 0.75.
    const double logPriorWeight = record.logLik - logPriorTotal;
    members->push_back(CredMember{*added, probs[i], record.logBF - logNorm + logPriorWeight});
  }
  return false;
}

bool Neighborhood::getCredSet(const SnpSet& rest, double logNorm, double probCredSet, Eigen::Ref<Eigen::VectorXd> bf,
                              SNPs* members) {
  std::vector<CredMember> found;
  if (getCredSet(rest, logNorm, probCredSet, bf, &found)) return true;
  // Only index, prob and logValue of the SNP's record are written; its other fields keep their
  // values, and a later member with the same SNP overwrites an earlier one.
  for (const CredMember& member : found) {
    SNP& record = members->snpMap()[member.index];
    record.index = member.index;
    record.prob = member.prob;
    record.logValue = member.logValue;
  }
  return false;
}

void Neighborhood::order() {
  // Stable, so records with equal SNP counts keep their relative order.
  std::stable_sort(configs_.begin(), configs_.end(),
                   [](const ConfigStats& a, const ConfigStats& b) { return a.config.size() > b.config.size(); });
  unorder();
}

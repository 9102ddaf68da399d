#ifndef KESTREL_NEIGHBORHOOD_H
#define KESTREL_NEIGHBORHOOD_H

#include <Eigen/Dense>
#include <cstddef>
#include <vector>

#include "configs.h"

class SNPs;

// One member of a credible set as getCredSet finds it: the member's SNP, its
// probability within the neighbourhood and its value (conditional log Bayes
// factor plus the log of its prior weight within the set).
struct CredMember {
  unsigned index;
  double prob;
  double logValue;
};

// One neighbourhood of a configuration (its delete, change or add
// neighbours, the picks of a search step, or the replacements of one
// credible-set signal): a Configs whose records are reached through
// index-checked accessors. Rebuilt at every search step by the step's single
// thread; during scoring each thread writes only its own indices.
class Neighborhood : public Configs {
 public:
  // Empties the list, then appends n default records holding a copy of s.
  void resize(unsigned n, const SnpSet& s);
  // Appends a copy of record when its logBF is finite.
  void insert(const ConfigStats& record);

  // Index-checked accessors: i ≥ size() ends the program with
  // "Cannot get <i+1> causal configuration from neighborhood because it
  // includes <n> causal configurations!".
  // getSNPs returns a reference valid until the list is next resized.
  const SnpSet& getSNPs(unsigned i) const;
  void setLogBF(unsigned i, double value);
  double getLogBF(unsigned i) const;
  void setLogPost(unsigned i, double value);
  ConfigStats getConfig(unsigned i) const;

  // Copies of the records before findThreshold(threshold), in the current order.
  std::vector<ConfigStats> getTopConfigs(double threshold) const;

  // Credible set of one signal whose rest is `rest` and whose rest has log
  // Bayes factor logNorm. Sorts the list; returns true when normalising failed
  // (bf and members untouched). Otherwise sets bf[t] := logBF - logNorm for
  // every record (t its first SNP; records without an SNP inside bf are
  // skipped) and appends one CredMember per member of the shortest leading
  // run whose probabilities reach probCredSet (all records if none does).
  // A member's value is logBF - logNorm + ln π, π its prior (held in logLik)
  // normalised over the members: the log-sum-exp of the values is then the
  // log of the set's prior-weighted Bayes factor.
  bool getCredSet(const SnpSet& rest, double logNorm, double probCredSet, Eigen::Ref<Eigen::VectorXd> bf,
                  std::vector<CredMember>* members);
  // The same, with one record (index, prob, logValue) per member put into
  // the container, keyed by the member's SNP.
  bool getCredSet(const SnpSet& rest, double logNorm, double probCredSet, Eigen::Ref<Eigen::VectorXd> bf,
                  SNPs* members);
  // First i with values[0] + ... + values[i] ≥ p; values.size() if none.
  std::size_t accumProbUntil(double p, const std::vector<double>& values) const;
  // Stable sort by number of SNPs, largest first.
  void order();

 private:
  [[noreturn]] void indexError(unsigned i) const;
  void check(unsigned i) const {
    if (i >= configs_.size()) indexError(i);
  }
};

#endif

#ifndef KESTREL_PRIORK_H
#define KESTREL_PRIORK_H

#include <boost/container/flat_set.hpp>
#include <cstddef>
#include <string>
#include <vector>

// ln n!: exact table values up to 254 (ln 0! = ln 1! = 0 exactly), the
// Stirling series (x - 0.5) ln x - x + ln(2 pi)/2 + 1/(12x), x = n + 1, above.
double logFactorial(unsigned n);

// The prior of one region, as natural logarithms: of the number k of causal
// SNPs (k = 1..K) and of one causal configuration.
//
// Per-size mode (state 1): binomial(m, 1/m) prior of k (computePrior) or the
// dataset's K file (readK); each configuration of size k gets P(k)/C(m, k).
// Per-SNP mode (state 2, --prior-snps): SNP i is causal with its own p_i from
// the Z file, independently; the reader appends the p_i with addSnpProb and
// initPerSnp switches the mode on.
//
// Owned by Data; filled once during Data::init, then only read (concurrently
// by every search thread, without locks).
class Priork {
 public:
  using SnpSet = boost::container::flat_set<unsigned>;

  // Binomial prior of k for m SNPs and K = --n-causal-snps.
  void computePrior(unsigned m, unsigned K);
  // Reads the K file's first line; returns K, the number of probabilities.
  unsigned readK(const std::string& file, unsigned m);
  // logPriorK[k-1] = ln binomial(m, 1/m) probability of k (not normalised).
  void computePriorK(unsigned m, unsigned K);
  // logPriorConfig[k] = logPriorK[k-1] - ln C(m, k); entry 0 is 0.
  void computePriorConfigs(unsigned m, unsigned K);
  // Normalises logPriorK in place to probabilities summing to 1.
  void normPriorK();

  // Per-SNP mode, filled by the Z-file reader: appends ln p and ln(1 - p).
  void addSnpProb(double prob);
  // Checks both per-SNP lists, sets the base term and switches to per-SNP
  // mode (state 2).
  void initPerSnp();

  // Log prior of a configuration (|snps| <= K in per-size mode).
  double getProbConfig(const SnpSet& snps) const;
  // ln( prod_{i in S} p_i * prod_{i not in S} (1 - p_i) ).
  double getProbConfigSNPs(const SnpSet& snps) const;
  double getProbConfigSNPs(unsigned i) const;
  // ln((1 - k0) P(k)) for k = 1..K, P the normalised prior of k.
  std::vector<double> getProbsK(double k0) const;

  bool perSnp() const { return perSnp_; }
  int state() const { return state_; }
  double logBase() const { return logBase_; }
  const std::vector<double>& logProbCausal() const { return logProbCausal_; }
  const std::vector<double>& logProbNotCausal() const { return logProbNotCausal_; }
  const std::vector<double>& logPriorK() const { return logPriorK_; }
  const std::vector<double>& logPriorConfig() const { return logPriorConfig_; }

 private:
  void checkFresh(unsigned m) const;
  void finishPerSize(unsigned m, unsigned K);

  bool perSnp_ = false;
  double logBase_ = 0.0;  // sum of all ln(1 - p_i)
  std::vector<double> logProbCausal_;
  std::vector<double> logProbNotCausal_;
  std::vector<double> logPriorK_;
  std::vector<double> logPriorConfig_;
  int state_ = 0;
  // SNPs with p_i = 1, whose ln(1 - p_i) is minus infinity, and the sum of
  // ln(1 - p_i) over the others: lets a configuration's prior be formed
  // without ever adding minus and plus infinity.
  std::vector<unsigned> certainSnps_;
  double logBaseUncertain_ = 0.0;
};

#endif

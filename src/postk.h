#ifndef KESTREL_POSTK_H
#define KESTREL_POSTK_H

#include <ostream>
#include <utility>
#include <vector>

class Log;

// Posterior of the number k of causal SNPs of one region, k = 0..K.
//
// A member of the region's Data, built empty. The posterior statistics fill
// it once with natural-log weights (init, from one thread), the driver turns
// them into probabilities and prints them once (compute, from one thread),
// and the result phase reads it (getSorted, probs). Only one thread uses it
// at a time, so it holds no lock.
class Postk {
 public:
  Postk() = default;

  // probs := logPostK, then entry 0 := ln k0 when useK0, else minus infinity.
  void init(bool useK0, double k0, const std::vector<double>& logPostK);

  // Normalises the log weights into probabilities and prints them to
  // standard output (or `out`) and the log. Must run once, after init.
  void compute(Log& log);
  void compute(std::ostream& out, Log& log);

  // Turns natural-log weights into probabilities in place (pivot: the first
  // largest non-NaN value); minus infinity becomes exactly 0.
  static void convertLogProb(std::vector<double>* v);

  // The block "- Post-Pr(# of causal SNPs is k)   : " with one line per k.
  static void print(const std::vector<double>& v, Log& log);
  static void print(const std::vector<double>& v, std::ostream& out, Log& log);

  // (k, P(k | k >= 1)) for k = 0..K, entry 0 forced to (0, 0.0), sorted by
  // probability, largest first. Runs after compute; the flag is not read.
  std::vector<std::pair<unsigned, double>> getSorted(bool unused = false) const;

  // Largest element of a non-empty v (the first element is the start).
  static double getMax(const std::vector<double>* v);
  // ln Σ exp(v_i − m) + m; minus infinity for an empty v.
  static double getNormConstant(double m, const std::vector<double>* v);

  // Entry k: the log weight after init, the probability after compute.
  const std::vector<double>& probs() const { return probs_; }

 private:
  std::vector<double> probs_;
};

#endif

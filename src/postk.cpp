/*
 * Turns one region's per-k log weights for the number of causal SNPs into probabilities, then
 * prints them. init stores the weights and overwrites entry 0. compute then normalises probs_ in
 * place through convertLogProb, which uses getMax and getNormConstant, and prints the result with
 * print. getSorted reads the normalised probs_ afterwards.
 */
#include "postk.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "log.h"
#include "logmath.h"
#include "numfmt.h"

void Postk::init(bool useK0, double k0, const std::vector<double>& logPostK) {
  probs_ = logPostK;
  if (probs_.empty()) probs_.resize(1);
  // Whatever logPostK held at index 0 is replaced; with useK0 false, k = 0 ends with probability
  // exactly 0.
  probs_.at(0) = useK0 ? std::log(k0) : logmath::kNegInf;
}

void Postk::compute(Log& log) { compute(std::cout, log); }

void Postk::compute(std::ostream& out, Log& log) {
  convertLogProb(&probs_);
  print(probs_, out, log);
}

void Postk::convertLogProb(std::vector<double>* v) {
  if (v->empty()) return;
  const double m = getMax(v);
  const double norm = getNormConstant(m, v);
  // Subtracting the log normaliser makes the entries sum to 1: {0, ln 3} gives norm ln 4 and
  // probabilities 0.25, 0.75.
  for (double& x : *v) x = std::exp(x - norm);
}

void Postk::print(const std::vector<double>& v, Log& log) { print(v, std::cout, log); }

void Postk::print(const std::vector<double>& v, std::ostream& out, Log& log) {
  const char* label = "- Post-Pr(# of causal SNPs is k)   : ";
  out << label;
  log << label;
  const std::string zero = "\n  (0 -> " + floatToString(v.at(0), 3) + ")";
  out << zero;
  log << zero;
  for (std::size_t k = 1; k < v.size(); ++k) {
    const std::string line = "\n   " + std::to_string(k) + " -> " + floatToString(v.at(k), 3);
    out << line;
    log << line;
  }
  out << std::endl;
  log << "\n";
}

std::vector<std::pair<unsigned, double>> Postk::getSorted(bool /*unused*/) const {
  std::vector<double> t = probs_;
  if (t.empty()) return {};
  // Entry 0 is zeroed before summing, so the rest become probabilities given k >= 1: {0.2, 0.6,
  // 0.2} gives (1, 0.75), (2, 0.25), (0, 0).
  t[0] = 0.0;
  double sum = 0.0;
  for (double x : t) sum += x;
  std::vector<std::pair<unsigned, double>> sorted;
  sorted.reserve(t.size());
  sorted.emplace_back(0u, 0.0);
  for (std::size_t k = 1; k < t.size(); ++k) sorted.emplace_back(static_cast<unsigned>(k), t[k] / sum);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  return sorted;
}

double Postk::getMax(const std::vector<double>* v) {
  double m = v->at(0);
  for (std::size_t i = 1; i < v->size(); ++i)
    if ((*v)[i] > m) m = (*v)[i];
  return m;
}

double Postk::getNormConstant(double m, const std::vector<double>* v) {
  if (v->empty()) return logmath::kNegInf;
  double sum = 0.0;
  for (double x : *v) sum += std::exp(x - m);
  return std::log(sum) + m;
}

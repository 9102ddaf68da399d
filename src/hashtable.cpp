#include "hashtable.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "logmath.h"

std::size_t IntSetHasher::operator()(const SnpSet& set) const {
  std::uint64_t h = 0;
  for (unsigned v : set) {
    const std::uint64_t term = static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)) +
                               static_cast<std::uint64_t>(0x9e3779b9u) + (h << 6) + (h >> 2);
    h ^= term;
  }
  return static_cast<std::size_t>(h);
}

void Hashtable::insert(const std::vector<ConfigStats>& configs, std::vector<double>* snpLogMass) {
  insert(configs.data(), configs.data() + configs.size(), snpLogMass);
}

void Hashtable::insert(const ConfigStats* first, const ConfigStats* last, std::vector<double>* snpLogMass) {
  for (; first != last; ++first) offer(*first, snpLogMass);
}

void Hashtable::insert(const ConfigStats& config) {
#pragma omp critical
  offer(config, nullptr);
}

bool Hashtable::contains(const SnpSet& set) const { return keys_.count(set) != 0; }

double Hashtable::frontLogPost() const {
  return heap_.empty() ? -std::numeric_limits<double>::infinity() : heap_.front().logPost;
}

double Hashtable::addLogProb(double x) {
  logMass_ = logmath::logSumExp2(logMass_, x);
  return logMass_;
}

void Hashtable::addSnpMass(const ConfigStats& config, std::vector<double>* snpLogMass) const {
  if (!trackSnpMass_ || snpLogMass == nullptr) return;
  for (unsigned snp : config.config) {
    if (snp < snpLogMass->size()) (*snpLogMass)[snp] = logmath::logSumExp2((*snpLogMass)[snp], config.logPost);
  }
}

void Hashtable::offer(const ConfigStats& config, std::vector<double>* snpLogMass) {
  if (!std::isfinite(config.logPost)) return;
  const ConfigStatsCompQueue comp;
  if (heap_.size() < capacity_) {
    if (!keys_.insert(config.config).second) return;
    ++count_;
    addLogProb(config.logPost);
    heap_.push_back(config);
    std::push_heap(heap_.begin(), heap_.end(), comp);
    addSnpMass(config, snpLogMass);
    return;
  }
  // Full (a store of capacity 0 keeps nothing): only a strictly better record
  // whose SNP set is not held replaces the worst one.
  if (heap_.empty() || !(config.logPost > heap_.front().logPost)) return;
  if (!keys_.insert(config.config).second) return;
  ++count_;
  addLogProb(config.logPost);
  keys_.erase(heap_.front().config);
  std::pop_heap(heap_.begin(), heap_.end(), comp);
  heap_.back() = config;
  std::push_heap(heap_.begin(), heap_.end(), comp);
  addSnpMass(config, snpLogMass);
}

std::vector<ConfigStats> Hashtable::getTopConfigs() const {
  std::vector<ConfigStats> top(heap_);
  sortByLogPost(&top);
  return top;
}

std::size_t Hashtable::accumProbUntil(double prob, const ProbK& probK) const {
  double sum = 0.0;
  for (std::size_t i = 0; i < probK.size(); ++i) {
    sum += probK[i].second;
    if (sum >= prob) return i;
  }
  return probK.size();
}

std::vector<CredEntry> Hashtable::getTopConfigsK(double prob, const ProbK& probK) const {
  // When the running sum never reaches prob every entry of probK is used
  // (there is no entry beyond the last one to add).
  const std::size_t n = std::min(accumProbUntil(prob, probK) + 1, probK.size());
  std::vector<CredEntry> entries;
  entries.reserve(n);
  std::unordered_map<unsigned, std::size_t> position;
  for (std::size_t i = 0; i < n; ++i) {
    entries.push_back(CredEntry{SnpSet(), probK[i].second, probK[i].first});
    position.emplace(probK[i].first, i);
  }
  std::vector<double> best(n, -std::numeric_limits<double>::infinity());
  for (const ConfigStats& config : heap_) {
    const auto it = position.find(static_cast<unsigned>(config.config.size()));
    if (it == position.end()) continue;
    const std::size_t i = it->second;
    if (config.logPost > best[i]) {
      best[i] = config.logPost;
      entries[i].config = config.config;
    }
  }
  return entries;
}

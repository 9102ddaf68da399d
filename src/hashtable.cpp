#include "hashtable.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "hugepages.h"
#include "logmath.h"
#include "team.h"

std::size_t IntSetHasher::operator()(const SnpSet& set) const {
  std::uint64_t h = 0;
  for (unsigned v : set) {
    const std::uint64_t term = static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)) +
                               static_cast<std::uint64_t>(0x9e3779b9u) + (h << 6) + (h >> 2);
    h ^= term;
  }
  return static_cast<std::size_t>(h);
}

// ---------------------------------------------------------------------------
// KeyIndex

namespace {

// A 64-bit finaliser (every input bit reaches every output bit). IntSetHasher
// values of nearby sets differ in a few structured bits; linear probing needs
// homes spread evenly, or runs merge into one long cluster.
std::uint64_t mix64(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

constexpr std::size_t kMinSlots = 16;

// Records for which the store reserves room on first use. A capacity given on
// the command line may reach 2^32 - 1: beyond this bound the vectors grow
// geometrically instead of being reserved whole.
constexpr std::size_t kUpfrontRecords = std::size_t{1} << 16;

}  // namespace

Hashtable::SetKey Hashtable::keyOf(const SnpSet& set) {
  std::uint64_t check = 0;
  for (unsigned v : set) check = mix64(check + v + 0x9e3779b97f4a7c15ull);
  return SetKey{IntSetHasher()(set), static_cast<std::uint32_t>(check >> 32)};
}

std::size_t Hashtable::KeyIndex::home(std::uint64_t hash) const {
  return static_cast<std::size_t>(mix64(hash) >> shift_);
}

void Hashtable::KeyIndex::reserve(std::size_t n) {
  std::size_t slots = kMinSlots;
  while (slots < 2 * n) slots *= 2;
  if (slots > slots_.size()) rehash(slots);
}

void Hashtable::KeyIndex::rehash(std::size_t slots) {
  std::vector<Slot> old(slots, Slot{0, kEmpty, 0});
  old.swap(slots_);
  shift_ = 64;
  for (std::size_t s = slots; s > 1; s /= 2) --shift_;
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.record == kEmpty) continue;
    std::size_t i = home(slot.hash);
    while (slots_[i].record != kEmpty) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

bool Hashtable::KeyIndex::contains(const SetKey& key, const SnpSet& set,
                                   const std::vector<ConfigStats>& records) const {
  if (size_ == 0) return false;
  return containsFrom(home(key.hash), key, set, records);
}

bool Hashtable::KeyIndex::containsFrom(std::size_t i, const SetKey& key, const SnpSet& set,
                                       const std::vector<ConfigStats>& records) const {
  const std::size_t mask = slots_.size() - 1;
  // Ends: the table is never more than half full.
  for (i &= mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.record == kEmpty) return false;
    if (slot.hash == key.hash && slot.check == key.check && records[slot.record].config == set) return true;
  }
}

std::uint32_t Hashtable::KeyIndex::firstMatch(const SetKey& key, std::size_t* at) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = home(key.hash);; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.record == kEmpty || (slot.hash == key.hash && slot.check == key.check)) {
      *at = i;
      return slot.record;
    }
  }
}

void Hashtable::KeyIndex::prefetchHome(const SetKey& key) const {
  __builtin_prefetch(&slots_[home(key.hash)]);
}

void Hashtable::KeyIndex::insert(const SetKey& key, std::uint32_t record) {
  if (2 * (size_ + 1) > slots_.size()) rehash(std::max(kMinSlots, 2 * slots_.size()));
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = home(key.hash);
  while (slots_[i].record != kEmpty) i = (i + 1) & mask;
  slots_[i] = Slot{key.hash, record, key.check};
  ++size_;
}

void Hashtable::KeyIndex::erase(std::uint64_t hash, std::uint32_t record) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t hole = home(hash);
  while (slots_[hole].record != record) hole = (hole + 1) & mask;
  // Backward shift: each later entry of the run whose home does not lie in
  // the cyclic range (hole, j] moves into the hole, which moves to j.
  for (std::size_t j = (hole + 1) & mask; slots_[j].record != kEmpty; j = (j + 1) & mask) {
    const std::size_t fromHome = (j - home(slots_[j].hash)) & mask;
    if (fromHome >= ((j - hole) & mask)) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  slots_[hole] = Slot{0, kEmpty, 0};
  --size_;
}

// ---------------------------------------------------------------------------
// Hashtable

void Hashtable::insert(const std::vector<ConfigStats>& configs, std::vector<double>* snpLogMass) {
  insert(configs.data(), configs.data() + configs.size(), snpLogMass);
}

void Hashtable::insert(const ConfigStats* first, const ConfigStats* last, std::vector<double>* snpLogMass) {
  prepare();
  for (; first != last; ++first) offer(*first, snpLogMass);
}

void Hashtable::insert(const ConfigStats& config) {
  static std::mutex insertMutex;
  const std::lock_guard<std::mutex> lock(insertMutex);
  prepare();
  offer(config, nullptr);
}

void Hashtable::prepare() {
  const std::size_t want = std::min(std::max<std::size_t>(capacity_, heap_.size()), kUpfrontRecords);
  if (heap_.capacity() >= want) return;
  reserveHugePages(&records_, want);
  hashes_.reserve(want);
  heap_.reserve(want);
  keys_.reserve(want);
}

bool Hashtable::contains(const SnpSet& set) const { return keys_.contains(keyOf(set), set, records_); }

void Hashtable::containsEach(const SnpSet* const* sets, std::size_t n, std::uint8_t* held) const {
  if (keys_.empty()) {
    std::fill(held, held + n, std::uint8_t{0});
    return;
  }
  // A look-up is a chain of three waits: the index slot, the record, the
  // record's SNP indices. Each stage is issued for the whole batch (the
  // lines prefetched) before the next reads them.
  constexpr std::size_t kBatch = 16;
  SetKey keys[kBatch];
  std::size_t at[kBatch];
  std::uint32_t found[kBatch];
  for (std::size_t b = 0; b < n; b += kBatch) {
    const std::size_t m = std::min(kBatch, n - b);
    for (std::size_t i = 0; i < m; ++i) {
      keys[i] = keyOf(*sets[b + i]);
      keys_.prefetchHome(keys[i]);
    }
    for (std::size_t i = 0; i < m; ++i) {
      found[i] = keys_.firstMatch(keys[i], &at[i]);
      if (found[i] != KeyIndex::kEmpty) __builtin_prefetch(&records_[found[i]]);
    }
    for (std::size_t i = 0; i < m; ++i) {
      if (found[i] != KeyIndex::kEmpty && !records_[found[i]].config.empty())
        __builtin_prefetch(&*records_[found[i]].config.begin());
    }
    for (std::size_t i = 0; i < m; ++i) {
      // Equal hash and check on a different set (a collision) goes on
      // probing past that slot as contains would.
      held[b + i] = found[i] != KeyIndex::kEmpty &&
                    (records_[found[i]].config == *sets[b + i] ||
                     keys_.containsFrom(at[i] + 1, keys[i], *sets[b + i], records_));
    }
  }
}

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
  // The heap orders its entries' copies of the scores: its operations then
  // stay within the heap's own array instead of reaching into the records.
  const auto comp = [](const HeapEntry& a, const HeapEntry& b) { return a.logPost > b.logPost; };
  if (heap_.size() < capacity_) {
    const SetKey key = keyOf(config.config);
    if (keys_.contains(key, config.config, records_)) return;
    ++count_;
    addLogProb(config.logPost);
    const auto slot = static_cast<std::uint32_t>(records_.size());
    records_.push_back(config);
    hashes_.push_back(key.hash);
    keys_.insert(key, slot);
    heap_.push_back(HeapEntry{config.logPost, slot});
    std::push_heap(heap_.begin(), heap_.end(), comp);
    addSnpMass(config, snpLogMass);
    return;
  }
  // Full (a store of capacity 0 keeps nothing): only a strictly better record
  // whose SNP set is not held replaces the worst one, in the worst one's slot
  // (the copy reuses the slot's storage).
  if (heap_.empty() || !(config.logPost > heap_.front().logPost)) return;
  const SetKey key = keyOf(config.config);
  if (keys_.contains(key, config.config, records_)) return;
  ++count_;
  addLogProb(config.logPost);
  const std::uint32_t slot = heap_.front().slot;
  keys_.erase(hashes_[slot], slot);
  std::pop_heap(heap_.begin(), heap_.end(), comp);  // the entry moves to the back
  heap_.back().logPost = config.logPost;
  records_[slot] = config;
  hashes_[slot] = key.hash;
  keys_.insert(key, slot);
  std::push_heap(heap_.begin(), heap_.end(), comp);
  addSnpMass(config, snpLogMass);
}

std::vector<std::uint32_t> Hashtable::handOutOrder() const {
  // The heap entries carry the scores, so the order is found on them.
  std::vector<double> scores(heap_.size());
  for (std::size_t i = 0; i < heap_.size(); ++i) scores[i] = heap_[i].logPost;
  return orderByLogPost(scores);
}

void Hashtable::copyHandOut(const std::vector<std::uint32_t>& order, std::size_t begin, std::size_t end,
                            ConfigStats* to) const {
  // The records lie in the store in arrival order: each is prefetched some
  // copies ahead, and its SNP indices half as far ahead.
  constexpr std::size_t kAhead = 16;
  const auto recordAt = [&](std::size_t j) -> const ConfigStats& { return records_[heap_[order[j]].slot]; };
  for (std::size_t j = begin; j < end; ++j) {
    if (j + kAhead < end) __builtin_prefetch(&recordAt(j + kAhead));
    if (j + kAhead / 2 < end && !recordAt(j + kAhead / 2).config.empty())
      __builtin_prefetch(&*recordAt(j + kAhead / 2).config.begin());
    to[j] = recordAt(j);
  }
}

std::vector<ConfigStats> Hashtable::getTopConfigs() const {
  // Sorted by score, ties in heap order; each record copied once, straight
  // to its place.
  const std::vector<std::uint32_t> order = handOutOrder();
  std::vector<ConfigStats> top;
  reserveHugePages(&top, order.size());
  top.resize(order.size());
  copyHandOut(order, 0, order.size(), top.data());
  return top;
}

void Hashtable::copyTopConfigsOnTeam(std::vector<ConfigStats>* top) {
  teamSingleWait([&] {
    teamOrder_ = handOutOrder();
    top->clear();
    reserveHugePages(top, teamOrder_.size());
    top->resize(teamOrder_.size());
  });
  constexpr std::uint64_t kPiece = 512;
  teamFor(teamOrder_.size(), kPiece, [&](std::uint64_t begin, std::uint64_t end) {
    copyHandOut(teamOrder_, static_cast<std::size_t>(begin), static_cast<std::size_t>(end), top->data());
  });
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
  for (const HeapEntry& entry : heap_) {
    const ConfigStats& config = records_[entry.slot];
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

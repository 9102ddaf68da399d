#ifndef KESTREL_HASHTABLE_H
#define KESTREL_HASHTABLE_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "configs.h"

// One configuration handed to the credible sets: its SNPs (refined in place
// by the credible sets), the posterior probability of its number of causal
// SNPs (1 after the stepwise search) and that number k, which names its files.
struct CredEntry {
  SnpSet config;
  double prob;
  unsigned k;
};

// Hash of an SNP set: h ^= v + 0x9e3779b9 + (h << 6) + (h >> 2) over the
// indices in ascending order, in 64-bit arithmetic.
struct IntSetHasher {
  std::size_t operator()(const SnpSet& set) const;
};

// Heap order of the store: with the standard heap operations the front is the
// record of smallest logPost (the worst one kept). Only finite scores are kept.
struct ConfigStatsCompQueue {
  bool operator()(const ConfigStats& a, const ConfigStats& b) const { return a.logPost > b.logPost; }
};

// (k, P(k)) pairs, sorted by P(k) in decreasing order.
using ProbK = std::vector<std::pair<unsigned, double>>;

// The bounded store of the best configurations of one region: at most
// capacity() copies, no two with the same SNP set, the worst at the front of
// a heap, with the count of acceptances and the log of the total accepted
// mass. Owned by the search driver; filled during the search (always from
// one thread at a time), then read by the result phase.
class Hashtable {
 public:
  // Offers every record in order: a record with a non-finite logPost, or
  // whose SNP set is held, is skipped; while not full any other enters; when
  // full only a record whose logPost beats the worst kept one enters, and the
  // worst is evicted (its mass stays counted). Each acceptance raises count()
  // and adds to logMass() and, while trackSnpMass() is set, to
  // (*snpLogMass)[s] of each of its SNPs s (indices outside it are ignored).
  void insert(const std::vector<ConfigStats>& configs, std::vector<double>* snpLogMass);
  // The same for the records [first, last) of a caller's list, offered in
  // place (the search offers part of a neighbourhood without copying it).
  void insert(const ConfigStats* first, const ConfigStats* last, std::vector<double>* snpLogMass);
  // The same for one record, without per-SNP masses; safe to call from
  // several threads at once (one lock for the whole program).
  void insert(const ConfigStats& config);

  // Copies of the kept records, by decreasing logPost (equal ones in heap
  // order).
  std::vector<ConfigStats> getTopConfigs() const;
  // The same into *top, the copies shared out over the calling team:
  // every thread of the team calls it with the same top (outside a parallel
  // region one thread does everything). Ends with the team's barrier.
  void copyTopConfigsOnTeam(std::vector<ConfigStats>* top);
  // For each of the leading entries of probK up to and including the one at
  // which their cumulative P(k) reaches prob (all entries if it never does):
  // {best kept SNP set with k SNPs, or {} if none; P(k); k}, in probK order.
  std::vector<CredEntry> getTopConfigsK(double prob, const ProbK& probK) const;
  // First i whose running sum of P(k) over entries 0..i is ≥ prob; probK.size() if none.
  std::size_t accumProbUntil(double prob, const ProbK& probK) const;
  // logMass := log(e^logMass + e^x); returns the new value.
  double addLogProb(double x);

  std::uint32_t count() const { return count_; }
  double logMass() const { return logMass_; }
  bool trackSnpMass() const { return trackSnpMass_; }
  void setTrackSnpMass(bool on) { trackSnpMass_ = on; }
  std::uint32_t capacity() const { return capacity_; }
  void setCapacity(std::uint32_t capacity) { capacity_ = capacity; }
  std::size_t size() const { return heap_.size(); }
  bool empty() const { return heap_.empty(); }
  // Whether a record with this SNP set is kept. Reads only: safe from
  // several threads while nothing changes the store.
  bool contains(const SnpSet& set) const;
  // held[i] := contains(*sets[i]) for each i < n, with the same results; the
  // look-ups of a batch wait on memory together instead of one after the
  // other. Reads only, like contains.
  void containsEach(const SnpSet* const* sets, std::size_t n, std::uint8_t* held) const;
  // logPost of the worst kept record; minus infinity while the store is empty
  // (then every finite score is worth offering).
  double frontLogPost() const;

 private:
  // The keys of a set: its IntSetHasher value and a 32-bit check from a
  // second, well-mixed hash (IntSetHasher gives many distinct small sets one
  // value: the check spares most set comparisons).
  struct SetKey {
    std::uint64_t hash;
    std::uint32_t check;
  };
  static SetKey keyOf(const SnpSet& set);
  friend struct HashtableKeyProbe;  // the tests build sets whose keys collide

  // Open-addressing index of the kept SNP sets: a power-of-two table of
  // (hash, check, record slot), linear probing, deletion by backward shift.
  // Sets are compared only where hash and check are equal, so colliding keys
  // never make two different sets one.
  class KeyIndex {
   public:
    // Room for n keys without growing (the table stays at most half full).
    void reserve(std::size_t n);
    bool contains(const SetKey& key, const SnpSet& set, const std::vector<ConfigStats>& records) const;
    // The same, probing from slot i on (a slot of the key's run; i may be
    // one past the table's end).
    bool containsFrom(std::size_t i, const SetKey& key, const SnpSet& set,
                      const std::vector<ConfigStats>& records) const;
    // The first slot from the key's home on whose hash and check equal the
    // key's: its record, and in *at its position; kEmpty if none.
    std::uint32_t firstMatch(const SetKey& key, std::size_t* at) const;
    void prefetchHome(const SetKey& key) const;
    bool empty() const { return size_ == 0; }
    static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
    // The key must not be held.
    void insert(const SetKey& key, std::uint32_t record);
    // The record, whose hash is given, must be held.
    void erase(std::uint64_t hash, std::uint32_t record);

   private:
    struct Slot {
      std::uint64_t hash;
      std::uint32_t record;
      std::uint32_t check;
    };
    std::size_t home(std::uint64_t hash) const;
    void rehash(std::size_t slots);

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    unsigned shift_ = 64;  // home = (mixed hash) >> shift_
  };

  // Reserves the records, heap and index for the capacity (at most 2^16
  // records ahead) the first time and whenever the capacity has grown: no
  // offer allocates once the store is warm.
  void prepare();
  void offer(const ConfigStats& config, std::vector<double>* snpLogMass);
  // The heap positions of the kept records in hand-out order.
  std::vector<std::uint32_t> handOutOrder() const;
  // Copies the records of hand-out positions [begin, end) to to[begin, end),
  // each prefetched some copies ahead.
  void copyHandOut(const std::vector<std::uint32_t>& order, std::size_t begin, std::size_t end,
                   ConfigStats* to) const;
  void addSnpMass(const ConfigStats& config, std::vector<double>* snpLogMass) const;

  std::uint32_t count_ = 0;
  bool trackSnpMass_ = false;
  std::uint32_t capacity_ = 50000;
  // Kept records in stable slots (an evicted record's slot takes its
  // successor), their hashes, and the heap of (logPost, slot) entries ordered
  // as ConfigStatsCompQueue orders the records.
  struct HeapEntry {
    double logPost;
    std::uint32_t slot;
  };
  std::vector<ConfigStats> records_;
  std::vector<std::uint64_t> hashes_;
  std::vector<HeapEntry> heap_;
  std::vector<std::uint32_t> teamOrder_;  // copyTopConfigsOnTeam's hand-out order
  KeyIndex keys_;
  double logMass_ = -std::numeric_limits<double>::infinity();
};

#endif

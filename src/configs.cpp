#include "configs.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "fatal.h"
#include "logmath.h"
#include "team.h"

// Records are moved many times per search step (sorting, heap operations):
// those moves must be cheap and must not throw.
static_assert(std::is_nothrow_move_constructible<ConfigStats>::value, "ConfigStats moves must not throw");
static_assert(std::is_nothrow_move_assignable<ConfigStats>::value, "ConfigStats moves must not throw");

std::string ConfigStats::setToString(const std::vector<std::string>& names) const {
  std::string text;
  for (auto it = config.begin(); it != config.end(); ++it) {
    if (*it >= names.size()) Error("SNP index '" + std::to_string(*it) + "' has no name!");
    if (it != config.begin()) text += ',';
    text += names[*it];
  }
  return text;
}

// ---------------------------------------------------------------------------
// RNG

RNG::RNG() : engine_(5489u) {
  const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
  engine_.seed(static_cast<std::uint32_t>(static_cast<std::uint64_t>(ticks) & 0xffffffffu));
}

RNG::RNG(std::uint32_t seed) : engine_(seed) {}

double RNG::uniform() {
  // Two 32-bit outputs, the first as the low half, as the standard library's
  // generate_canonical<double, 64> does; written out so the stream of draws
  // does not depend on the library.
  const double low = static_cast<double>(engine_());
  const double high = static_cast<double>(engine_());
  const double u = (low + high * 4294967296.0) * 0x1p-64;
  return u < 1.0 ? u : std::nextafter(1.0, 0.0);
}

// ---------------------------------------------------------------------------
// Sorting

namespace {

using SortKey = RankKey;

bool keyLess(const SortKey& a, const SortKey& b) { return a.key != b.key ? a.key < b.key : a.index < b.index; }

// The key of a score: an unsigned integer whose ascending order is the
// descending order of logPost, with every NaN after minus infinity, so that
// the comparison is a strict weak order on every input (no NaN ever meets a
// floating-point comparison) and costs one integer compare.
std::uint64_t descendingKey(double v) {
  if (std::isnan(v)) return ~std::uint64_t{0};
  if (v == 0.0) v = 0.0;  // -0 and +0 are equal scores
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // IEEE order as unsigned integers: flip all bits of negatives, the sign bit
  // of the rest; then complement for descending order.
  const std::uint64_t ascending = (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
  return ~ascending;  // at most ~ascending(-inf) = 0xfff0..., below the NaN key
}

// The score a key was made from (-0 comes back as +0, every NaN as a NaN).
double keyValue(std::uint64_t key) {
  const std::uint64_t ascending = ~key;
  const std::uint64_t bits = (ascending >> 63) ? ascending & ~(std::uint64_t{1} << 63) : ~ascending;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Moves list[perm[j]] to position j for every j, following cycles, so that each
// record is moved about once and nothing is allocated.
void applyPermutation(std::vector<ConfigStats>* list, std::vector<std::uint32_t>* perm) {
  auto& a = *list;
  auto& p = *perm;
  for (std::size_t start = 0; start < p.size(); ++start) {
    if (p[start] == start) continue;
    ConfigStats held = std::move(a[start]);
    std::size_t j = start;
    while (p[j] != start) {
      const std::size_t from = p[j];
      a[j] = std::move(a[from]);
      p[j] = static_cast<std::uint32_t>(j);
      j = from;
    }
    a[j] = std::move(held);
    p[j] = static_cast<std::uint32_t>(j);
  }
}

// Below this many records in all, rankAndPrepareOnTeam gives each list to one
// thread: the shares would cost more in barriers than they save.
constexpr std::size_t kTeamRankMin = 16384;

// Below this length a comparison sort is as quick as the radix passes.
constexpr std::size_t kRadixMinLength = 128;

// Puts every run of equal keys of sorted[0, n) in index order. A run that
// is in order already (the usual case: a stable sort of keys made in index
// order) costs one comparison per key.
void orderTies(SortKey* sorted, std::size_t n) {
  for (std::size_t begin = 0; begin < n;) {
    std::size_t end = begin + 1;
    bool inOrder = true;
    for (; end < n && sorted[end].key == sorted[begin].key; ++end)
      inOrder = inOrder && sorted[end - 1].index < sorted[end].index;
    if (!inOrder) std::sort(sorted + begin, sorted + end, keyLess);
    begin = end;
  }
}

// Sorts keys[0, n) by (key, index) ascending, whatever the order of the
// input, with scratch room for n keys; the result ends in keys. Longer lists
// go through a stable least-significant-digit radix sort on the key's bytes
// and then put equal keys in index order (the keys of a team's thread come
// in the order its chunks were taken, not in index order); a byte that is
// the same in every key costs no pass.
void sortKeys(SortKey* keys, std::size_t n, SortKey* scratch) {
  if (n < kRadixMinLength) {
    std::sort(keys, keys + n, keyLess);
    return;
  }
  constexpr int kBytes = 8;
  std::array<std::array<std::uint32_t, 256>, kBytes> counts{};
  for (std::size_t i = 0; i < n; ++i) {
    for (int b = 0; b < kBytes; ++b) ++counts[b][(keys[i].key >> (8 * b)) & 0xffu];
  }
  SortKey* from = keys;
  SortKey* to = scratch;
  for (int b = 0; b < kBytes; ++b) {
    auto& count = counts[b];
    if (std::any_of(count.begin(), count.end(), [n](std::uint32_t c) { return c == n; })) continue;
    std::uint32_t sum = 0;
    for (std::uint32_t& c : count) {
      const std::uint32_t here = c;
      c = sum;
      sum += here;
    }
    for (std::size_t i = 0; i < n; ++i) to[count[(from[i].key >> (8 * b)) & 0xffu]++] = from[i];
    std::swap(from, to);
  }
  if (from != keys) std::copy(from, from + n, keys);
  orderTies(keys, n);
}

// The keys of n scores (score(i) for position i), sorted.
template <class Score>
std::vector<SortKey> sortedKeysOf(std::size_t n, Score score) {
  std::vector<SortKey> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = SortKey{descendingKey(score(i)), static_cast<std::uint32_t>(i)};
  }
  std::vector<SortKey> scratch(n);
  sortKeys(keys.data(), n, scratch.data());
  return keys;
}

// The keys of the records' scores in list order, sorted.
std::vector<SortKey> sortedKeys(const std::vector<ConfigStats>& list) {
  return sortedKeysOf(list.size(), [&list](std::size_t i) { return list[i].logPost; });
}

// Merges the sorted runs [bounds[r], bounds[r + 1]) of *keys pairwise, round
// by round, into one sorted run (in *keys; *scratch is room of the same size).
void mergeRuns(std::vector<SortKey>* keys, std::vector<SortKey>* scratch, std::vector<std::size_t> bounds) {
  while (bounds.size() > 2) {
    std::vector<std::size_t> next{0};
    for (std::size_t r = 0; r + 1 < bounds.size(); r += 2) {
      const auto first = keys->begin() + static_cast<std::ptrdiff_t>(bounds[r]);
      const auto middle = keys->begin() + static_cast<std::ptrdiff_t>(bounds[r + 1]);
      const auto out = scratch->begin() + static_cast<std::ptrdiff_t>(bounds[r]);
      if (r + 2 < bounds.size()) {
        std::merge(first, middle, middle, keys->begin() + static_cast<std::ptrdiff_t>(bounds[r + 2]), out, keyLess);
        next.push_back(bounds[r + 2]);
      } else {
        std::copy(first, middle, out);
        next.push_back(bounds[r + 1]);
      }
    }
    keys->swap(*scratch);
    bounds = std::move(next);
  }
}

}  // namespace

void sortByLogPost(std::vector<ConfigStats>* list) {
  const std::size_t n = list->size();
  const std::vector<SortKey> keys = sortedKeys(*list);
  std::vector<std::uint32_t> perm(n);
  for (std::size_t j = 0; j < n; ++j) perm[j] = keys[j].index;
  applyPermutation(list, &perm);
}

std::vector<std::uint32_t> orderByLogPost(const std::vector<double>& logPost) {
  const std::vector<SortKey> keys =
      sortedKeysOf(logPost.size(), [&logPost](std::size_t i) { return logPost[i]; });
  std::vector<std::uint32_t> order(keys.size());
  for (std::size_t j = 0; j < keys.size(); ++j) order[j] = keys[j].index;
  return order;
}

// ---------------------------------------------------------------------------
// Configs

void Configs::sort() {
  sortByLogPost(&configs_);
  sorted_ = true;
  ranked_ = false;
  drawPrepared_ = false;
}

bool Configs::ranksBefore(std::size_t index, std::size_t i) const {
  if (i >= configs_.size()) return true;
  // The order is that of the rank keys, or the list's own when unranked.
  if (!ranked_) return index < i;
  const SortKey a{descendingKey(configs_[index].logPost), static_cast<std::uint32_t>(index)};
  const SortKey b{descendingKey(rankedLogPost_[i]), order_[i]};
  return keyLess(a, b);
}

void Configs::rank() {
  const std::vector<SortKey> keys = sortedKeys(configs_);
  order_.resize(keys.size());
  rankedLogPost_.resize(keys.size());
  for (std::size_t j = 0; j < keys.size(); ++j) {
    order_[j] = keys[j].index;
    rankedLogPost_[j] = keyValue(keys[j].key);
  }
  ranked_ = true;
  drawPrepared_ = false;
}

namespace {

std::string snpIndexList(const SnpSet& config) {
  if (config.empty()) return "{}";
  std::string text;
  for (auto it = config.begin(); it != config.end(); ++it) {
    if (it != config.begin()) text += ',';
    text += std::to_string(*it);
  }
  return text;
}

[[noreturn]] void nanProbability(const SnpSet& config) {
  Error("\n\n", "Posterior probability of configuration with SNPs '" + snpIndexList(config) + " (+1)' is NA!");
  std::abort();  // never reached
}

}  // namespace

double Configs::getNormConst() const {
  return logmath::logSumExpFirstPivot(configs_.size(), [this](std::size_t i) { return logPostAt(i); });
}

double Configs::getNormConst(unsigned n, double ConfigStats::*member) const {
  const std::size_t count = std::min<std::size_t>(n, configs_.size());
  return logmath::logSumExpFirstPivot(count, [this, member](std::size_t i) { return configs_[i].*member; });
}

bool Configs::normalize(std::vector<double>* probs) const {
  if (configs_.empty()) return true;
  const double c = getNormConst();
  if (std::isnan(c)) return true;
  if (probs->size() < configs_.size()) probs->resize(configs_.size());
  for (std::size_t i = 0; i < configs_.size(); ++i) {
    const double p = std::exp(logPostAt(i) - c);
    if (std::isnan(p)) nanProbability(ranked(i).config);
    (*probs)[i] = p;
  }
  return false;
}

void Configs::normalize(unsigned n, double ConfigStats::*member, std::vector<double>* out) const {
  const std::size_t count = std::min<std::size_t>(n, configs_.size());
  if (count == 0) return;
  const double c = getNormConst(n, member);
  if (out->size() < count) out->resize(count);
  for (std::size_t i = 0; i < count; ++i) (*out)[i] = std::exp(configs_[i].*member - c);
}

// A partition-point search that treats a non-finite logPost as reaching x.
// On a sorted list whose trailing records are minus infinity the halving can
// land on such a record and move right past finite records below x; those are
// then returned as well, and the store (which drops non-finite records and
// refuses what does not beat its worst entry) sorts it out.
std::size_t Configs::findThreshold(double x) const {
  std::size_t first = 0;
  std::size_t count = configs_.size();
  while (count > 0) {
    const std::size_t half = count / 2;
    const std::size_t mid = first + half;
    const double v = logPostAt(mid);
    if (std::isfinite(v) && x > v) {
      count = half;
    } else {
      first = mid + 1;
      count = count - half - 1;
    }
  }
  return first;
}

void Configs::prepareDraw() {
  drawNaN_ = false;  // normalize() reports a NaN itself
  drawAnyFinite_ = std::any_of(configs_.begin(), configs_.end(),
                               [](const ConfigStats& c) { return !std::isinf(c.logPost); });
  if (drawAnyFinite_) {
    if (!sorted_ && !ranked_) sort();
    drawWeights_.assign(configs_.size(), 0.0);
    // A NaN normalising constant needs a +inf or NaN score, which the scorers
    // never produce; there is then nothing sound to draw from.
    drawFailed_ = normalize(&drawWeights_);
  }
  drawPrepared_ = true;
}

ConfigStats Configs::sampleConfig(RNG* rng) {
  if (!drawPrepared_) prepareDraw();
  drawPrepared_ = false;  // a second draw prepares again
  if (drawNaN_) {
    for (std::size_t i = 0; i < drawWeights_.size(); ++i)
      if (std::isnan(drawWeights_[i])) nanProbability(ranked(i).config);
  }
  if (!drawAnyFinite_ || drawFailed_) return ConfigStats();
  if (configs_.size() < 2) return ranked(0);
  return ranked(drawIndex(drawWeights_, rng->uniform()));
}

std::size_t Configs::drawIndex(const std::vector<double>& weights, double u) {
  double total = 0.0;
  for (double w : weights) total += w;
  std::vector<double> cumulative(weights.size());
  double running = 0.0;
  std::size_t lastPositive = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    running += weights[i] / total;
    cumulative[i] = running;
    if (weights[i] > 0.0) lastPositive = i;
  }
  // The running sums reach 1 only up to rounding; pinning every sum from the
  // last record of positive weight on to exactly 1 keeps records of weight 0
  // (rejected configurations) from ever being drawn through that gap.
  std::fill(cumulative.begin() + static_cast<std::ptrdiff_t>(lastPositive), cumulative.end(), 1.0);
  const auto pos = std::lower_bound(cumulative.begin(), cumulative.end(), u);
  return static_cast<std::size_t>(pos - cumulative.begin());
}

void Configs::rankAndPrepareOnTeam(Configs* const* lists, std::uint32_t nLists) {
  const std::uint32_t nThreads = teamSize();
  std::size_t total = 0;
  for (std::uint32_t l = 0; l < nLists; ++l) total += lists[l]->configs_.size();
  if (total < kTeamRankMin || nThreads == 1) {
    // Short lists: one list per thread costs fewer barriers than shares.
    for (std::uint32_t l = threadNum(); l < nLists; l += nThreads) {
      lists[l]->rank();
      lists[l]->prepareDraw();
    }
    teamBarrier();
    return;
  }
  teamSingleWait([&] {
    for (Configs* const* it = lists; it != lists + nLists; ++it) {
      Configs* list = *it;
      const std::size_t n = list->configs_.size();
      list->keys_.resize(n);
      list->keyScratch_.resize(n);
      list->order_.resize(n);
      list->rankedLogPost_.resize(n);
      list->drawWeights_.resize(n);
      list->drawTerms_.resize(n);
    }
  });
  // Each thread sorts its share of every list: one sorted run per thread.
  for (Configs* const* it = lists; it != lists + nLists; ++it) {
    Configs* list = *it;
    const StaticRange range = staticRange(static_cast<std::uint32_t>(list->configs_.size()));
    for (std::uint32_t i = range.begin; i < range.begin + range.count; ++i)
      list->keys_[i] = SortKey{descendingKey(list->configs_[i].logPost), i};
    sortKeys(list->keys_.data() + range.begin, range.count, list->keyScratch_.data() + range.begin);
  }
  teamBarrier();
  // One list per thread: the runs merged into the ranking; whether a score is
  // not infinite; the normalising terms exp(x_i - x_0) then follow in shares.
  for (std::uint32_t l = threadNum(); l < nLists; l += nThreads) {
    Configs& list = *lists[l];
    const auto n = static_cast<std::uint32_t>(list.configs_.size());
    std::vector<std::size_t> bounds;
    for (std::uint32_t t = 0; t < nThreads; ++t) bounds.push_back(staticRange(n, t, nThreads).begin);
    bounds.push_back(n);
    mergeRuns(&list.keys_, &list.keyScratch_, std::move(bounds));
    list.drawAnyFinite_ = false;
    for (std::uint32_t j = 0; j < n; ++j) {
      list.order_[j] = list.keys_[j].index;
      list.rankedLogPost_[j] = keyValue(list.keys_[j].key);
      if (!std::isinf(list.rankedLogPost_[j])) list.drawAnyFinite_ = true;
    }
    list.ranked_ = true;
    list.drawFailed_ = false;
    list.drawNaN_ = false;
  }
  teamBarrier();
  // The draw's normalisation as normalize() does it, the exponentials in
  // shares: the same terms summed in the same order give the same constant.
  for (Configs* const* it = lists; it != lists + nLists; ++it) {
    Configs* list = *it;
    if (!list->drawAnyFinite_) continue;
    const StaticRange range = staticRange(static_cast<std::uint32_t>(list->configs_.size()));
    const double pivot = list->rankedLogPost_[0];
    for (std::uint32_t i = range.begin; i < range.begin + range.count; ++i)
      list->drawTerms_[i] = std::exp(list->rankedLogPost_[i] - pivot);
  }
  teamBarrier();
  for (Configs* const* it = lists; it != lists + nLists; ++it) {
    Configs* list = *it;
    const StaticRange range = staticRange(static_cast<std::uint32_t>(list->configs_.size()));
    list->drawWeights(range.begin, range.begin + range.count, threadNum() == 0);
  }
  teamBarrier();
}

RankKey Configs::rankKey(std::size_t index) const {
  return RankKey{descendingKey(configs_[index].logPost), static_cast<std::uint32_t>(index)};
}

void Configs::sortRun(std::vector<RankKey>* run, std::vector<RankKey>* scratch) {
  if (scratch->size() < run->size()) scratch->resize(run->size());
  sortKeys(run->data(), run->size(), scratch->data());
}

void Configs::prepareRankShares() {
  const std::size_t n = configs_.size();
  order_.resize(n);
  rankedLogPost_.resize(n);
  drawWeights_.resize(n);
  drawTerms_.resize(n);
  drawAnyFinite_ = false;
}

namespace {

// The splitter of slice `slice` of nSlices of the merged runs: the median of
// the runs' keys at that fraction of each run (so nearly that fraction of
// all keys lies below it).
RankKey splitter(const std::vector<RankKey>* const* runs, std::uint32_t nRuns, std::uint32_t slice,
                 std::uint32_t nSlices, std::vector<RankKey>* picks) {
  picks->clear();
  for (std::uint32_t r = 0; r < nRuns; ++r) {
    const std::size_t size = runs[r]->size();
    if (size > 0) picks->push_back((*runs[r])[size * slice / nSlices]);
  }
  if (picks->empty()) return RankKey{0, 0};
  const auto middle = picks->begin() + static_cast<std::ptrdiff_t>(picks->size() / 2);
  std::nth_element(picks->begin(), middle, picks->end(), keyLess);
  return *middle;
}

}  // namespace

void Configs::rankShare(const std::vector<RankKey>* const* runs, std::uint32_t nRuns,
                        std::uint32_t slice, std::uint32_t nSlices, bool record) {
  // The slice: the keys from its splitter (inclusive) to the next one
  // (exclusive), the first slice from the start, the last to the end. Its
  // first rank is the number of keys of all runs below its splitter.
  if (record) {
    ranked_ = true;
    sorted_ = false;
    drawPrepared_ = false;
    drawFailed_ = false;
    drawNaN_ = false;
  }
  thread_local std::vector<RankKey> picks;
  thread_local std::vector<std::size_t> from, to;
  from.assign(nRuns, 0);
  to.assign(nRuns, 0);
  const bool first = slice == 0;
  const bool last = slice + 1 == nSlices;
  const RankKey low = first ? RankKey{0, 0} : splitter(runs, nRuns, slice, nSlices, &picks);
  const RankKey high = last ? RankKey{0, 0} : splitter(runs, nRuns, slice + 1, nSlices, &picks);
  std::size_t at = 0;
  const RankKey* head = nullptr;  // the first key of the whole ranking
  for (std::uint32_t r = 0; r < nRuns; ++r) {
    const std::vector<RankKey>& run = *runs[r];
    if (!first) from[r] = static_cast<std::size_t>(std::lower_bound(run.begin(), run.end(), low, keyLess) - run.begin());
    to[r] = last ? run.size() : static_cast<std::size_t>(std::lower_bound(run.begin(), run.end(), high, keyLess) - run.begin());
    at += from[r];
    if (!run.empty() && (head == nullptr || keyLess(run.front(), *head))) head = &run.front();
  }
  if (head == nullptr) return;  // an empty list
  const double pivot = keyValue(head->key);
  // Merged by taking the smallest head each time (teams are small).
  bool anyFinite = false;
  for (;;) {
    std::uint32_t pick = nRuns;
    for (std::uint32_t r = 0; r < nRuns; ++r) {
      if (from[r] < to[r] && (pick == nRuns || keyLess((*runs[r])[from[r]], (*runs[pick])[from[pick]]))) pick = r;
    }
    if (pick == nRuns) break;
    const RankKey& key = (*runs[pick])[from[pick]++];
    order_[at] = key.index;
    rankedLogPost_[at] = keyValue(key.key);
    drawTerms_[at] = std::exp(rankedLogPost_[at] - pivot);
    anyFinite = anyFinite || !std::isinf(rankedLogPost_[at]);
    ++at;
  }
  if (anyFinite) __atomic_store_n(&drawAnyFinite_, true, __ATOMIC_RELAXED);
}

void Configs::drawWeights(std::uint32_t begin, std::uint32_t end, bool record) {
  if (!drawAnyFinite_) return;
  // The normalising constant as normalize() forms it: the terms summed in
  // rank order.
  double sum = 0.0;
  for (const double term : drawTerms_) sum += term;
  const double c = rankedLogPost_[0] + std::log(sum);
  const bool failed = std::isnan(c);
  if (record) {
    drawConst_ = c;
    drawFailed_ = failed;
    drawPrepared_ = true;
  }
  if (failed) return;
  bool nan = false;
  for (std::uint32_t i = begin; i < end; ++i) {
    drawWeights_[i] = std::exp(rankedLogPost_[i] - c);
    nan = nan || std::isnan(drawWeights_[i]);
  }
  if (nan) __atomic_store_n(&drawNaN_, true, __ATOMIC_RELAXED);
}

void Configs::reshape(std::size_t n) {
  configs_.resize(n);
  unorder();
}

void Configs::setRecord(std::size_t i, const SnpSet& base, unsigned snp) {
  ConfigStats& record = configs_[i];
  record.config = base;  // reuses the set's storage
  record.config.insert(snp);
  record.logBF = -std::numeric_limits<double>::infinity();
  record.logPost = -std::numeric_limits<double>::infinity();
}

void Configs::changeSNPs(const SnpSet& base, const SnpSet& snps, unsigned offset) {
  const std::uint64_t end = static_cast<std::uint64_t>(offset) + snps.size();
  if (end > configs_.size()) {
    const std::uint64_t missing = std::max<std::uint64_t>(offset, configs_.size());
    Error("Cannot get " + std::to_string(missing + 1) + " causal configuration from neighborhood because it includes " +
          std::to_string(configs_.size()) + " causal configurations!");
  }
  std::size_t j = offset;
  for (unsigned snp : snps) {
    SnpSet& target = configs_[j++].config;
    target = base;
    target.insert(snp);
  }
}

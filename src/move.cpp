#include "move.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "hashtable.h"
#include "data.h"
#include "fatal.h"
#include "logmath.h"

namespace {

const char* const kEmptyNeighborhood =
    "Cannot continue shotgun stochastic search because of empty neighborhood! This could happen "
    "if all causal configurations in the neighborhood include too correlated pairs of SNPs.";

// The Cholesky updates pay off from five SNPs on; below that a direct
// factorisation of the small matrix is as cheap.
constexpr std::uint32_t kCholMinSnps = 5;

// Candidates between a prefetch of LD cells and their use: enough for the
// memory loads of several neighbours to overlap, few enough that the lines
// are still cached when the neighbour is scored.
constexpr std::uint32_t kPrefetchAhead = 8;

// Chunks of candidates per thread of the team in a fused step: enough that
// the threads end within a small chunk of each other.
constexpr std::uint32_t kChunks = 16;

// Slices of a ranking per thread of the team, merged by whichever thread
// takes them: a thread held up holds the others back by a small slice.
constexpr std::uint32_t kSlicesPerThread = 4;

// The i-th SNP of a set, in ascending order.
unsigned nth(const SnpSet& s, std::uint32_t i) { return *(s.begin() + i); }

}  // namespace

Move::Move() = default;

Move::Move(std::uint32_t seed) : rng_(seed) {}

void Move::operator()(const SnpSet& config, const SnpSet& candidates, const Data& data,
                      Hashtable* store, std::vector<double>* snpMass) {
  score(config, candidates, data, store, snpMass);
  draw(store, snpMass, false);
}

void Move::score(const SnpSet& config, const SnpSet& candidates, const Data& data,
                 Hashtable* store, std::vector<double>* snpMass) {
  // A configuration of one SNP has no delete neighbours, one of K SNPs no
  // add neighbours (the first rule wins when K is 1).
  const auto k = static_cast<std::uint32_t>(config.size());
  const bool withDelete = k != 1;
  const bool withAdd = k == 1 || k != data.nCausalSnps();
  teamSingleWait([&] { setUp(config, candidates, data, withDelete, withAdd, store, snpMass); });
  if (fusedStep_) {
    scoreFused(config, data, withDelete, withAdd, store, snpMass);
    return;
  }
  gather(config, data);
  // The add neighbours go first: the delete/change loop replaces the
  // Cholesky summary position by position.
  if (withAdd) processAdd(config, data, added_);
  processDeleteChange(config, data, deleted_, changed_);
}

void Move::draw(Hashtable* store, std::vector<double>* snpMass, bool defer) {
  prepareOffers(*store);
  teamSingleWait([&] {
    // All draws first: the threshold search relies on the ranking made for the draw.
    for (std::uint32_t l = 0; l < step_.n; ++l) picked_.insert(step_.lists[l]->sampleConfig(&rng_));
    for (std::uint32_t l = 0; l < step_.n; ++l) neighboursScored_ += step_.lists[l]->size();
    if (defer) {
      // The step's lists become the pending ones; the next step forms its
      // neighbours in the storage of those offered before.
      for (std::uint32_t l = 0; l < step_.n; ++l) {
        std::swap(*step_.lists[l], pendingLists_[l]);
        pending_.lists[l] = &pendingLists_[l];
        std::swap(step_.held[l], pending_.held[l]);
        pending_.heldEnd[l] = step_.heldEnd[l];
      }
      pending_.n = step_.n;
    } else {
      offer(step_, store, snpMass);
    }
  });
}

void Move::offerPending(Hashtable* store, std::vector<double>* snpMass) {
  if (pending_.n == 0) return;
  offer(pending_, store, snpMass);
  pending_.n = 0;
}

void Move::setUp(const SnpSet& config, const SnpSet& candidates, const Data& data,
                 bool withDelete, bool withAdd, Hashtable* store, std::vector<double>* snpMass) {
  prepareWorkspaces(data);
  setDiff(config, candidates);
  // others_ is candidates minus config: its size is the number of candidates
  // outside the configuration even if config were not a subset.
  const auto k = static_cast<std::uint32_t>(config.size());
  const auto nAdd = static_cast<std::uint32_t>(others_.size());
  if (withDelete) nAdd_ = nAdd;
  picked_.resize(0, SnpSet());
  picked_.configs().reserve(withDelete && withAdd ? 3 : 2);
  deleted_.resize(withDelete ? k : 0, config);
  // The scoring threads form the add and change neighbours of their own
  // shares; with --n-snps-top-corr a block's records beyond its list stay
  // empty (never scored).
  added_.reshape(withAdd ? nAdd : 0);
  if (data.values().topCorr) {
    changed_.resize(k * nAdd, SnpSet());
  } else {
    changed_.reshape(static_cast<std::size_t>(k) * nAdd);
  }
  step_.n = 0;
  if (withDelete) step_.lists[step_.n++] = &deleted_;
  step_.lists[step_.n++] = &changed_;
  if (withAdd) step_.lists[step_.n++] = &added_;
  for (std::vector<std::uint8_t>& held : step_.held) {
    if (held.size() < deleted_.size() + added_.size() + changed_.size())
      held.resize(deleted_.size() + added_.size() + changed_.size());
  }
  cholPath_ = withDelete && data.smallEffects() && k >= kCholMinSnps;
  if (cholPath_) getSummaryBF(false, config, data);
  fusedStep_ = !withDelete || fused(data);
  // The previous step's pending offers: made by one thread while the others
  // score (fused steps), or here.
  offersDue_ = fusedStep_ && pending_.n > 0;
  if (!offersDue_) offerPending(store, snpMass);
  // The fused scoring hands out the candidates in chunks, about kChunks per
  // thread (one chunk for a thread alone). Each thread starts on its own run
  // of chunks, the same from step to step, so that it mostly rewrites
  // records it wrote before; a thread held up (by the offers, or by other
  // work on the machine) leaves the rest of its run to the others.
  const std::uint32_t nThreads = std::max<std::uint32_t>(teamSize(), 1);
  const std::uint32_t chunks = nThreads == 1 ? 1 : kChunks * nThreads;
  chunkSize_ = std::max<std::uint32_t>(1, (nAdd + chunks - 1) / chunks);
  nChunks_ = (nAdd + chunkSize_ - 1) / chunkSize_;
  if (nCursors_ < nThreads) {
    cursors_ = std::make_unique<ChunkCursor[]>(nThreads);
    nCursors_ = nThreads;
  }
  for (std::uint32_t t = 0; t < nThreads; ++t) {
    const StaticRange range = staticRange(nChunks_, t, nThreads);
    cursors_[t].next.store(range.begin, std::memory_order_relaxed);
    cursors_[t].end = range.begin + range.count;
  }
  if (fusedStep_) {
    changed_.prepareRankShares();
    added_.prepareRankShares();
  }
  // Each thread's sorted runs of the change and add neighbours (the
  // workspaces were sized for the team above).
  for (int r = 0; r < 2; ++r) {
    runs_[r].resize(teamSize());
    for (std::uint32_t t = 0; t < runs_[r].size(); ++t) runs_[r][t] = &workspaces_[t].runs[r];
  }
}

void Move::prepareWorkspaces(const Data& data) {
  if (!config_) config_.emplace(data.nSamples(), data.priorVar());
  const std::uint32_t nThreads = teamSize();
  const std::uint32_t maxSize = data.nCausalSnps() + 1;
  summary_.reserve(maxSize);
  savedSummary_.reserve(maxSize);
  if (workspaces_.size() >= nThreads && !workspaces_.empty() &&
      workspaces_[0].z.size() > maxSize)
    return;
  workspaces_.resize(std::max<std::uint32_t>(nThreads, 1));
  for (Workspace& ws : workspaces_) {
    ws.z.resize(maxSize + 1);
    ws.R.resize(maxSize + 1);
    ws.r.resize(maxSize + 1);
    for (std::uint32_t m = 0; m <= maxSize; ++m) {
      ws.z[m].resize(m);
      ws.R[m].resize(m, m);
      ws.r[m].resize(m);
    }
    ws.scorer.reserve(maxSize);
    ws.bases.assign(maxSize, Config::Base(maxSize));
    ws.baseReady.assign(maxSize, 0);
  }
}

void Move::prepareOffers(const Hashtable& store) {
  // Ranked and their draws normalised on the team, then the end of the
  // records worth offering to the store as it stands now.
  const std::uint32_t n = step_.n;
  if (fusedStep_) {
    // Each thread sorted its own records' keys in scoreFused; now the slices
    // of every ranking are merged from all the runs, with the draw's terms
    // there, by the threads that take them (the few delete neighbours are
    // ranked whole, as one piece).
    const std::uint32_t nThreads = teamSize();
    const std::uint32_t nSlices = nThreads == 1 ? 1 : kSlicesPerThread * nThreads;
    std::uint32_t pieceEnd[3] = {0, 0, 0};
    for (std::uint32_t l = 0, end = 0; l < n; ++l)
      pieceEnd[l] = end += step_.lists[l] == &deleted_ ? 1 : nSlices;
    teamFor(pieceEnd[n - 1], 1, [&](std::uint64_t piece, std::uint64_t) {
      std::uint32_t l = 0;
      while (piece >= pieceEnd[l]) ++l;
      Neighborhood& list = *step_.lists[l];
      if (&list == &deleted_) {
        list.rank();
        list.prepareDraw();
        return;
      }
      const auto slice = static_cast<std::uint32_t>(piece - (pieceEnd[l] - nSlices));
      list.rankShare(runs_[&list == &changed_ ? 0 : 1].data(), nThreads, slice, nSlices, slice == 0);
    });
  } else {
    Configs* lists[3] = {nullptr, nullptr, nullptr};
    for (std::uint32_t i = 0; i < n; ++i) lists[i] = step_.lists[i];
    Configs::rankAndPrepareOnTeam(lists, n);
  }
  // Whether the store holds those records already. Most offers of a step are
  // configurations seen before, and each look-up in the store is a wait on
  // memory; each thread looks up the records it scored itself (its chunks or
  // its share of each block), which are still in its cache.
  // step_.held is indexed by list position and was sized for the step in setUp.
  std::uint32_t ends[3] = {0, 0, 0};
  for (std::uint32_t l = 0; l < n; ++l)
    ends[l] = static_cast<std::uint32_t>(step_.lists[l]->findThreshold(store.frontLogPost()));
  constexpr std::size_t kLookUps = 64;
  const SnpSet* sets[kLookUps];
  std::uint32_t positions[kLookUps];
  std::uint8_t found[kLookUps];
  for (std::uint32_t l = 0; l < n; ++l) {
    const Neighborhood& list = *step_.lists[l];
    std::size_t m = 0;
    const auto lookUp = [&]() {
      store.containsEach(sets, m, found);
      for (std::size_t j = 0; j < m; ++j) step_.held[l][positions[j]] = found[j];
      m = 0;
    };
    forOwnPositions(list, [&](std::uint32_t o) {
      if (!list.ranksBefore(o, ends[l])) return;
      sets[m] = &list.configs()[o].config;
      positions[m++] = o;
      if (m == kLookUps) lookUp();
    });
    lookUp();
  }
  if (threadNum() == 0) std::copy(ends, ends + n, step_.heldEnd);
  if (fusedStep_) {
    for (std::uint32_t l = 0; l < n; ++l) {
      if (step_.lists[l] == &deleted_) continue;
      const StaticRange range = staticRange(static_cast<std::uint32_t>(step_.lists[l]->size()));
      step_.lists[l]->drawWeights(range.begin, range.begin + range.count, threadNum() == 0);
    }
  }
  teamBarrier();
}

void Move::offer(const Offers& offers, Hashtable* store, std::vector<double>* snpMass) {
  // A record the store held before the offers is refused: the store either
  // still holds it or evicted it, and an eviction happens only in a full store
  // whose worst score never falls again, so an evicted set (its score at most
  // that worst one) cannot re-enter.
  for (std::uint32_t l = 0; l < offers.n; ++l) {
    const Neighborhood& nbh = *offers.lists[l];
    // An empty store takes every finite configuration.
    // The records above the threshold are offered in place, best first: a
    // copy would allocate a SNP set per record.
    const std::size_t end = nbh.findThreshold(store->frontLogPost());
    for (std::size_t i = 0; i < end; ++i) {
      if (i < offers.heldEnd[l] && offers.held[l][nbh.rankedIndex(i)]) continue;
      const ConfigStats& record = nbh.ranked(i);
      store->insert(&record, &record + 1, snpMass);
    }
  }
}

SnpSet Move::sampleConfig(const Data& /*data*/) {
  const ConfigStats next = picked_.sampleConfig(&rng_);
  if (next.config.empty()) Error{kEmptyNeighborhood};
  return next.config;
}

void Move::setDiff(const SnpSet& config, const SnpSet& candidates) {
  others_.clear();
  std::set_difference(candidates.begin(), candidates.end(), config.begin(), config.end(),
                      std::inserter(others_, others_.end()));
}

SnpSet Move::getSNPsMostCorr(const SnpSet& s, const Data& data) const {
  const auto m = static_cast<Eigen::Index>(s.size());
  Eigen::VectorXd zS(m);
  data.sumStatsData().getZ(s, zS);
  Eigen::MatrixXd rSS = Eigen::MatrixXd::Identity(m, m);
  if (m > 0) data.corrData().getR(s, false, rSS);
  // R_SS⁻¹ z_S once for all candidates (LU with partial pivoting).
  const Eigen::VectorXd w = m > 0 ? Eigen::VectorXd(rSS.partialPivLu().solve(zS)) : zS;
  const double sqrtN = std::sqrt(static_cast<double>(data.nSamples()));
  std::vector<double> v;
  v.reserve(others_.size());
  Eigen::VectorXd r(m);
  for (unsigned c : others_) {
    for (Eigen::Index a = 0; a < m; ++a) r(a) = data.corrData().getOneR(c, nth(s, a));
    v.push_back((data.sumStatsData().stats(c).z - r.dot(w)) / sqrtN);
  }
  std::vector<std::uint32_t> order(v.size());
  std::iota(order.begin(), order.end(), 0U);
  // Decreasing |v|, equal values in ascending SNP order (a stable order,
  // made explicit by the position as tie-break); a NaN (missing
  // correlation) ranks last so that the order stays strict.
  for (double& x : v) x = std::isnan(x) ? -1.0 : std::fabs(x);
  std::sort(order.begin(), order.end(), [&v](std::uint32_t a, std::uint32_t b) {
    return v[a] != v[b] ? v[a] > v[b] : a < b;
  });
  const std::size_t n = std::min<std::size_t>(data.values().nSnpsTopCorr, order.size());
  SnpSet result;
  result.reserve(n);
  for (std::size_t j = 0; j < n; ++j) result.insert(nth(others_, order[j]));
  return result;
}

void Move::getSummaryBF(bool flag, const SnpSet& config, const Data& data) {
  SumData sumData;
  data.sumStatsData().getZ(config, &sumData);
  data.corrData().getR(&sumData);
  if (sumData.invalid) return;
  chol_.getSummaryBF(flag, sumData.z, sumData.R, data.nSamples(), data.priorVar().front(),
                     &summary_);
}

void Move::processAdd(const SnpSet& config, const Data& data, Neighborhood& added) {
  processThreaded(0, config, others_, data, cholPath_, added);
}

void Move::processDeleteChange(const SnpSet& config, const Data& data, Neighborhood& deleted,
                               Neighborhood& changed) {
  const bool topCorr = data.values().topCorr;
  if (cholPath_) teamSingleWait([&] { savedSummary_ = summary_; });
  std::uint32_t offset = 0;
  for (std::uint32_t i = 0; i < config.size(); ++i) {
    teamSingleWait([&] {
      if (cholPath_) chol_.extract(i, &summary_);
      deleted.configs()[i].config.erase(nth(config, i));
      if (cholPath_) {
        processSingleChol(i, data, deleted);
      } else {
        processSingle(i, data, deleted);
      }
      if (topCorr) topCorr_ = getSNPsMostCorr(deleted.getSNPs(i), data);
    });
    processThreaded(offset, deleted.getSNPs(i), topCorr ? topCorr_ : others_, data, cholPath_,
                    changed, i);
    if (cholPath_) teamSingleWait([&] { summary_ = savedSummary_; });
    offset += nAdd_;
  }
}

void Move::processSingle(std::uint32_t i, const Data& data, Neighborhood& deleted) {
  // A subset of the current configuration: no pair can exceed --corr-config.
  const SnpSet& snps = deleted.getSNPs(i);
  Workspace& ws = workspaces_[threadNum()];
  Eigen::VectorXd& z = ws.z[snps.size()];
  Eigen::MatrixXd& R = ws.R[snps.size()];
  data.sumStatsData().getZ(snps, z);
  R.setIdentity();
  data.corrData().getR(snps, false, R);
  BF bf;
  if (data.smallEffects()) {
    config_->multipleSNPs_BF_small4(z, R, &bf, ws.scorer);
  } else {
    config_->multipleSNPs_BF_large(z, R, &bf, ws.scorer);
  }
  finish(i, bf.logBF, data, deleted);
}

void Move::processSingleChol(std::uint32_t i, const Data& data, Neighborhood& deleted) {
  const SnpSet& snps = deleted.getSNPs(i);
  Eigen::VectorXd& z = workspaces_[threadNum()].z[snps.size()];
  data.sumStatsData().getZ(snps, z);
  const double logBF = config_->multipleSNPs_BF_smallDelete(z, &summary_);
  finish(i, logBF, data, deleted);
}

template <class F>
void Move::forOwnPositions(const Neighborhood& list, F f) const {
  // The change neighbours are one block of candidates per configuration SNP,
  // the add neighbours one block; the few delete neighbours are shared evenly.
  const auto size = static_cast<std::uint32_t>(list.size());
  const bool deleted = &list == &deleted_;
  const std::uint32_t block = deleted ? size : static_cast<std::uint32_t>(others_.size());
  if (block == 0) return;
  for (std::uint32_t start = 0; start < size; start += block) {
    const std::uint32_t n = std::min(block, size - start);
    if (!deleted && fusedStep_) {
      for (const std::uint32_t c : workspaces_[threadNum()].chunks) {
        for (std::uint32_t o = c * chunkSize_; o < std::min(n, (c + 1) * chunkSize_); ++o) f(start + o);
      }
    } else {
      const StaticRange range = staticRange(n);
      for (std::uint32_t o = range.begin; o < range.begin + range.count; ++o) f(start + o);
    }
  }
}

bool Move::fused(const Data& data) const {
  return !cholPath_ && !data.values().topCorr;
}

void Move::scoreFused(const SnpSet& config, const Data& data, bool withDelete, bool withAdd,
                      Hashtable* store, std::vector<double>* snpMass) {
  const auto k = static_cast<std::uint32_t>(config.size());
  if (offersDue_) {
    // The previous step's offers, on the first thread to arrive; it then
    // joins the others on the chunks.
    if (teamSingle()) offerPending(store, snpMass);
  }
  if (withDelete) {
    // A handful of neighbours: one thread scores them while the others start
    // on the chunks.
    if (teamSingle()) {
      for (std::uint32_t i = 0; i < k; ++i) {
        deleted_.configs()[i].config.erase(nth(config, i));
        processSingle(i, data, deleted_);
      }
    }
  }
  // Chunk by chunk of candidates: their correlations with the configuration
  // gathered once, then their neighbours in every block (a configuration of
  // one SNP has the single SNPs as change neighbours). Each block's base is
  // prepared once per step by each thread that scores in it.
  Workspace& ws = workspaces_[threadNum()];
  std::fill(ws.baseReady.begin(), ws.baseReady.end(), std::uint8_t{0});
  ws.chunks.clear();
  const auto nOthers = static_cast<std::uint32_t>(others_.size());
  const std::uint32_t nThreads = teamSize();
  for (std::uint32_t v = 0; v < nThreads; ++v) {
    ChunkCursor& cursor = cursors_[(threadNum() + v) % nThreads];
    for (std::uint32_t c = cursor.next.fetch_add(1, std::memory_order_relaxed); c < cursor.end;
         c = cursor.next.fetch_add(1, std::memory_order_relaxed)) {
      const std::uint32_t begin = c * chunkSize_;
      const std::uint32_t end = std::min(nOthers, begin + chunkSize_);
      ws.chunks.push_back(c);
      gather(config, data, begin, end - begin);
      if (!withDelete) scoreSingles(data, changed_, begin, end);
      if (withAdd) scoreChunk(0, 0, config, data, added_, kNoExclusion, begin, end);
      if (withDelete) {
        for (std::uint32_t i = 0; i < k; ++i) {
          ws.baseSet = config;
          ws.baseSet.erase(nth(config, i));
          scoreChunk(i + 1, i * nAdd_, ws.baseSet, data, changed_, i, begin, end);
        }
      }
    }
  }
  // The rank keys of the thread's change and add neighbours, sorted while
  // they are in its cache (prepareOffers merges the runs).
  Neighborhood* const lists[2] = {&changed_, withAdd ? &added_ : nullptr};
  for (int r = 0; r < 2; ++r) {
    std::vector<RankKey>& run = ws.runs[r];
    run.clear();
    if (lists[r] == nullptr) continue;
    forOwnPositions(*lists[r], [&](std::uint32_t o) { run.push_back(lists[r]->rankKey(o)); });
    Configs::sortRun(&run, &ws.runScratch);
  }
  teamBarrier();
}

void Move::scoreChunk(std::uint32_t block, std::uint32_t offset, const SnpSet& base,
                      const Data& data, Neighborhood& nbh, std::uint32_t excluded,
                      std::uint32_t begin, std::uint32_t end) {
  Workspace& ws = workspaces_[threadNum()];
  const bool large = !data.smallEffects();
  Config::Base& spectrum = ws.bases[block];
  // Small effects rebuild the base's matrix (a few cells) for every chunk:
  // each neighbour overwrites the candidate's row and column of it.
  if (!large || ws.baseReady[block] == 0) {
    prepareBlock(base, data, large, spectrum);
    ws.baseReady[block] = 1;
  }
  scoreNeighbours(offset, base, others_, data, false, nbh, excluded, begin, end, spectrum);
}

void Move::prepareBlock(const SnpSet& base, const Data& data, bool large, Config::Base& spectrum) {
  Workspace& ws = workspaces_[threadNum()];
  const auto m = static_cast<Eigen::Index>(base.size());
  Eigen::VectorXd& z = ws.z[m + 1];
  Eigen::MatrixXd& R = ws.R[m + 1];
  data.sumStatsData().getZ(base, z.head(m));
  R.setIdentity();
  data.corrData().getR(base, true, R);
  if (large) config_->prepareBase(z.head(m), R.topLeftCorner(m, m), &spectrum, ws.scorer);
}

void Move::scoreSingles(const Data& data, Neighborhood& nbh, std::uint32_t begin, std::uint32_t end) {
  const SnpSet none;
  for (std::uint32_t j = begin; j < end; ++j) {
    const unsigned c = nth(others_, j);
    nbh.setRecord(j, none, c);
    BF bf;  // logBF preset to minus infinity
    const double z = data.sumStatsData().stats(c).z;
    if (data.smallEffects()) {
      config_->singleSNP_BF_small(z, &bf);
    } else {
      config_->singleSNP_BF_large(z, &bf);
    }
    finish(j, bf.logBF, data, nbh);
  }
}

void Move::gather(const SnpSet& config, const Data& data) {
  const StaticRange range = staticRange(static_cast<std::uint32_t>(others_.size()));
  gather(config, data, range.begin, range.count);
}

void Move::gather(const SnpSet& config, const Data& data, std::uint32_t begin, std::uint32_t count) {
  Workspace& ws = workspaces_[threadNum()];
  const StaticRange range{begin, count};
  const auto k = static_cast<std::uint32_t>(config.size());
  ws.gatheredBegin = range.begin;
  ws.gatheredCount = range.count;
  const std::size_t cells = static_cast<std::size_t>(range.count) * k;
  if (ws.gathered.size() < cells) ws.gathered.resize(cells);
  if (ws.over.size() < range.count) {
    ws.over.resize(range.count);
    ws.overAt.resize(range.count);
  }
  // One read per (candidate, configuration SNP) pair per step: the blocks
  // of the step need each pair up to k times. Cells below the diagonal lie
  // in other rows of the packed triangle; they are prefetched ahead.
  const CorrData& corr = data.corrData();
  for (std::uint32_t j = 0; j < range.count; ++j) {
    if (j + kPrefetchAhead < range.count) corr.prefetchR(nth(others_, range.begin + j + kPrefetchAhead), config);
    const unsigned c = nth(others_, range.begin + j);
    double* row = ws.gathered.data() + static_cast<std::size_t>(j) * k;
    std::uint32_t over = 0;
    std::uint32_t at = 0;
    for (std::uint32_t p = 0; p < k; ++p) {
      row[p] = corr.getOneR(c, nth(config, p));
      if (corr.exceedsLimit(row[p])) {
        ++over;
        at = p;
      }
    }
    ws.over[j] = over;
    ws.overAt[j] = at;
  }
}

bool Move::candidateR(std::uint32_t j, const SnpSet& base, const SnpSet& list, const Data& data,
                      std::uint32_t excluded, Eigen::VectorXd& r) {
  const Workspace& ws = workspaces_[threadNum()];
  if (&list != &others_ || j < ws.gatheredBegin || j - ws.gatheredBegin >= ws.gatheredCount)
    return data.corrData().getR(nth(list, j), base, r);
  const std::uint32_t g = j - ws.gatheredBegin;
  // The base leaves out the configuration SNP at position excluded (if any):
  // only a pair above the limit with another position rejects the neighbour.
  if (ws.over[g] > 1 || (ws.over[g] == 1 && ws.overAt[g] != excluded)) return true;
  const auto k = static_cast<std::uint32_t>(base.size() + (excluded == kNoExclusion ? 0 : 1));
  const double* row = ws.gathered.data() + static_cast<std::size_t>(g) * k;
  Eigen::Index a = 0;
  for (std::uint32_t p = 0; p < k; ++p) {
    if (p != excluded) r(a++) = row[p];
  }
  return false;
}

void Move::processThreaded(std::uint32_t offset, const SnpSet& base, const SnpSet& list,
                           const Data& data, bool chol, Neighborhood& nbh, std::uint32_t excluded) {
  scoreBlock(offset, base, list, data, chol, nbh, excluded);
  teamBarrier();
}

void Move::scoreBlock(std::uint32_t offset, const SnpSet& base, const SnpSet& list,
                      const Data& data, bool chol, Neighborhood& nbh, std::uint32_t excluded) {
  const StaticRange range = staticRange(static_cast<std::uint32_t>(list.size()));
  if (range.count == 0) return;
  Config::Base& spectrum = workspaces_[threadNum()].bases[0];
  // The base's statistics once per block; each neighbour then only
  // overwrites the candidate's slot, row and column, or, for large effects,
  // extends the base's spectrum by one SNP.
  if (!chol) prepareBlock(base, data, !data.smallEffects(), spectrum);
  scoreNeighbours(offset, base, list, data, chol, nbh, excluded, range.begin,
                  range.begin + range.count, spectrum);
}

void Move::scoreNeighbours(std::uint32_t offset, const SnpSet& base, const SnpSet& list,
                           const Data& data, bool chol, Neighborhood& nbh, std::uint32_t excluded,
                           std::uint32_t begin, std::uint32_t end, Config::Base& spectrum) {
  Workspace& ws = workspaces_[threadNum()];
  const auto m = static_cast<Eigen::Index>(base.size());
  const bool large = !data.smallEffects();
  const bool gathered = &list == &others_;
  Eigen::VectorXd& r = ws.r[m];
  Eigen::VectorXd& z = ws.z[m + 1];
  Eigen::MatrixXd& R = ws.R[m + 1];
  for (std::uint32_t j = begin; j < end; ++j) {
    if (!gathered && j + kPrefetchAhead < end)
      data.corrData().prefetchR(nth(list, j + kPrefetchAhead), base);
    nbh.setRecord(offset + j, base, nth(list, j));
    if (candidateR(j, base, list, data, excluded, r)) continue;  // a pair above --corr-config
    const double zc = data.sumStatsData().stats(nth(list, j)).z;
    double logBF = logmath::kNegInf;
    if (chol) {
      if (!std::isfinite(r(0))) continue;
      logBF = config_->multipleSNPs_BF_smallAdd(zc, r, summary_, ws.scorer);
    } else if (large) {
      BF bf;  // logBF preset to minus infinity
      config_->multipleSNPs_BF_largeAdd(zc, r, spectrum, &bf, ws.scorer);
      logBF = bf.logBF;
    } else {
      z(m) = zc;
      R.row(m).head(m) = r.transpose();
      R.col(m).head(m) = r;
      BF bf;  // logBF preset to minus infinity
      config_->multipleSNPs_BF_small4(z, R, &bf, ws.scorer);
      logBF = bf.logBF;
    }
    finish(offset + j, logBF, data, nbh);
  }
}

void Move::finish(std::uint32_t j, double logBF, const Data& data, Neighborhood& nbh) const {
  nbh.setLogBF(j, logBF);
  nbh.setLogPost(j, data.priork().getProbConfig(nbh.getSNPs(j)) + nbh.getLogBF(j));
}

#ifndef KESTREL_MOVE_H
#define KESTREL_MOVE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>
#include <boost/container/flat_set.hpp>

#include "chol.h"
#include "config.h"
#include "configs.h"
#include "neighborhood.h"
#include "team.h"

class Data;
class Hashtable;

// One step of the shotgun stochastic search: the delete, change and add
// neighbourhoods of the current configuration, their scores (log Bayes factor
// and log posterior), the offers to the store of top configurations and the
// draw of the next configuration.
//
// A member of Search; one object serves every step of one dataset. Every
// thread of the search's team enters operator() (or score and draw)
// with the same arguments; forming the neighbourhoods, the draws and every
// change of the store happen in `single` constructs, the scoring is shared
// out over the team. Each thread scores with its own workspace, sized once
// for the largest configuration, so that no neighbour allocates. Only each
// thread's own candidates' LD rows are read.
class Move {
 public:
  // The step's random source is seeded from the clock.
  Move();
  // Fixed seed (tests).
  explicit Move(std::uint32_t seed);

  // One step; called by every thread of the team, returns on every thread
  // after a closing barrier. config is a non-empty subset of candidates.
  void operator()(const SnpSet& config, const SnpSet& candidates, const Data& data,
                  Hashtable* store, std::vector<double>* snpMass);
  // The step in two parts, so that a search can make a step's offers while
  // the team scores the next step. score() first makes the offers left
  // pending by the last step, then forms and scores the neighbourhoods, and
  // ends with the team's barrier. draw() ranks them, draws one pick from
  // each and offers them to the store, or with defer leaves the offers
  // pending for the next score() or offerPending(); it ends with the team's
  // barrier. The store sees the same offers in the same order either way.
  void score(const SnpSet& config, const SnpSet& candidates, const Data& data, Hashtable* store,
             std::vector<double>* snpMass);
  void draw(Hashtable* store, std::vector<double>* snpMass, bool defer);
  // Makes the pending offers now (one thread).
  void offerPending(Hashtable* store, std::vector<double>* snpMass);

  // The next current configuration, drawn from the configurations picked in
  // the last step; one thread only. An empty draw is fatal.
  SnpSet sampleConfig(const Data& data);

  // The neighbourhoods of the last step, for inspection.
  const Neighborhood& picked() const { return picked_; }
  const Neighborhood& deleted() const { return deleted_; }
  const Neighborhood& added() const { return added_; }
  const Neighborhood& changed() const { return changed_; }
  // Neighbours formed and scored by every step so far.
  std::uint64_t neighboursScored() const { return neighboursScored_; }

 private:
  // Scratch of one thread, indexed by configuration size m = 0 .. K + 1, so
  // that every vector and matrix has exactly the size a scorer needs.
  struct Workspace {
    std::vector<Eigen::VectorXd> z;  // z-scores of a configuration
    std::vector<Eigen::MatrixXd> R;  // its correlation matrix
    std::vector<Eigen::VectorXd> r;  // correlations of one candidate with a base
    Config::Workspace scorer;        // the Bayes-factor kernels' scratch
    // Spectrum of the base of each block of the step (large effects): block
    // 0 is the add block, block i + 1 the change block without the SNP at
    // position i; baseReady marks those this thread prepared this step.
    std::vector<Config::Base> bases;
    std::vector<std::uint8_t> baseReady;
    SnpSet baseSet;                  // the configuration without one SNP
    // The thread's share of the candidates outside the configuration,
    // gathered once per step: row j holds candidate j's correlations with
    // the configuration's SNPs; over[j] counts those above the collinearity
    // limit and overAt[j] is the position of the last of them.
    std::uint32_t gatheredBegin = 0;
    std::uint32_t gatheredCount = 0;
    std::vector<double> gathered;
    std::vector<std::uint32_t> over;
    std::vector<std::uint32_t> overAt;
    // The chunks this thread scored in the step, and the sorted rank keys of
    // its change (0) and add (1) neighbours.
    std::vector<std::uint32_t> chunks;
    std::vector<RankKey> runs[2];
    std::vector<RankKey> runScratch;
  };
  // processThreaded's marker for a base that is the whole configuration.
  static constexpr std::uint32_t kNoExclusion = 0xffffffffu;

  // Set-up of a step (inside a single construct); makes the pending offers
  // unless the fused scoring will.
  void setUp(const SnpSet& config, const SnpSet& candidates, const Data& data, bool withDelete,
             bool withAdd, Hashtable* store, std::vector<double>* snpMass);
  void prepareWorkspaces(const Data& data);
  // Ranks the step's neighbourhoods by score, prepares their draws and marks
  // which of the records worth offering the store holds already; shared out
  // over the team, ends with a barrier.
  void prepareOffers(const Hashtable& store);
  // The neighbourhoods of a step in the order of their draws and offers,
  // and per list the end of the records worth offering (in rank order) when
  // the offers began and, by list position, whether the store held each of
  // them then.
  struct Offers {
    Neighborhood* lists[3] = {nullptr, nullptr, nullptr};
    std::uint32_t n = 0;
    std::uint32_t heldEnd[3] = {0, 0, 0};
    std::vector<std::uint8_t> held[3];
  };
  // Offers the lists in turn to the store, each best first down to the
  // store's threshold, skipping those the look-ups found held (for the
  // first heldEnd ranks); one thread.
  void offer(const Offers& offers, Hashtable* store, std::vector<double>* snpMass);

  void setDiff(const SnpSet& config, const SnpSet& candidates);
  SnpSet getSNPsMostCorr(const SnpSet& s, const Data& data) const;
  void getSummaryBF(bool flag, const SnpSet& config, const Data& data);

  void processAdd(const SnpSet& config, const Data& data, Neighborhood& added);
  void processDeleteChange(const SnpSet& config, const Data& data, Neighborhood& deleted,
                           Neighborhood& changed);
  void processSingle(std::uint32_t i, const Data& data, Neighborhood& deleted);
  void processSingleChol(std::uint32_t i, const Data& data, Neighborhood& deleted);
  // Whether scoreFused serves this step (no Cholesky path, no
  // --n-snps-top-corr lists).
  bool fused(const Data& data) const;
  // Scores every neighbour of the step: the threads take chunks of the
  // candidates in turn and score each chunk's neighbours in every block, with
  // no barrier in between (the blocks depend only on the configuration), then
  // wait for the team.
  void scoreFused(const SnpSet& config, const Data& data, bool withDelete, bool withAdd,
                  Hashtable* store, std::vector<double>* snpMass);
  // The neighbours of candidates [begin, end) in block `block` (see
  // Workspace::bases) of nbh, from entry offset on.
  void scoreChunk(std::uint32_t block, std::uint32_t offset, const SnpSet& base, const Data& data,
                  Neighborhood& nbh, std::uint32_t excluded, std::uint32_t begin, std::uint32_t end);
  // The base's z-scores and correlation matrix into the thread's workspace
  // and, for large effects, its spectrum.
  void prepareBlock(const SnpSet& base, const Data& data, bool large, Config::Base& spectrum);
  // Forms and scores the single-SNP neighbours [begin, end) of nbh (change
  // neighbours of a configuration of one SNP); no barrier.
  void scoreSingles(const Data& data, Neighborhood& nbh, std::uint32_t begin, std::uint32_t end);
  // Reads the correlations of candidates [begin, begin + count) of others_
  // (by default the thread's share) with the configuration's SNPs into the
  // thread's workspace.
  void gather(const SnpSet& config, const Data& data);
  void gather(const SnpSet& config, const Data& data, std::uint32_t begin, std::uint32_t count);
  // Calls f(o) for every position o of one of the step's lists that the
  // calling thread scored: its chunks of each block when the step was fused,
  // else its static share of each block.
  template <class F>
  void forOwnPositions(const Neighborhood& list, F f) const;
  // Scores entries offset + j, j < list size, of nbh: base plus the j-th SNP
  // of list, by the general way or, with chol, against summary_. When list
  // is others_, base is the configuration without its SNP at position
  // excluded (kNoExclusion: the whole configuration) and the correlations
  // come from the gathered rows.
  void processThreaded(std::uint32_t offset, const SnpSet& base, const SnpSet& list,
                       const Data& data, bool chol, Neighborhood& nbh,
                       std::uint32_t excluded = kNoExclusion);
  // processThreaded without the closing barrier.
  void scoreBlock(std::uint32_t offset, const SnpSet& base, const SnpSet& list, const Data& data,
                  bool chol, Neighborhood& nbh, std::uint32_t excluded);
  // Entries offset + j, j in [begin, end), of nbh (see processThreaded);
  // spectrum is the base's (large effects, not chol).
  void scoreNeighbours(std::uint32_t offset, const SnpSet& base, const SnpSet& list,
                       const Data& data, bool chol, Neighborhood& nbh, std::uint32_t excluded,
                       std::uint32_t begin, std::uint32_t end, Config::Base& spectrum);
  // The correlations of the j-th candidate of list with base into r; true
  // when a pair is above the collinearity limit (r then incomplete).
  bool candidateR(std::uint32_t j, const SnpSet& base, const SnpSet& list, const Data& data,
                  std::uint32_t excluded, Eigen::VectorXd& r);
  // Stores logBF and the log posterior (logBF + log prior) of entry j.
  void finish(std::uint32_t j, double logBF, const Data& data, Neighborhood& nbh) const;

  Neighborhood picked_;
  Neighborhood deleted_;
  Neighborhood added_;
  Neighborhood changed_;
  std::uint32_t nAdd_ = 0;
  Chol::SummaryBF summary_;
  Chol::SummaryBF savedSummary_;  // the current configuration's, restored after each deletion
  Chol chol_;
  SnpSet others_;
  SnpSet topCorr_;
  // This step's offers (its lists are deleted_, changed_ and added_), those
  // a step left pending (draw with defer; its lists are pendingLists_, whose
  // storage the swap with this step's lists hands back and forth), and
  // whether the scoring of this step makes the pending ones.
  Offers step_;
  Offers pending_;
  Neighborhood pendingLists_[3];
  bool offersDue_ = false;
  RNG rng_;
  bool cholPath_ = false;
  // The step's fused scoring: whether it serves the step, the chunks of
  // candidates (size, count) and, per thread, the next chunk of its run and
  // the run's end.
  struct alignas(64) ChunkCursor {
    std::atomic<std::uint32_t> next{0};
    std::uint32_t end = 0;
  };
  bool fusedStep_ = false;
  std::uint32_t chunkSize_ = 1;
  std::uint32_t nChunks_ = 0;
  std::unique_ptr<ChunkCursor[]> cursors_;
  std::uint32_t nCursors_ = 0;
  // The team's runs of the change (0) and add (1) neighbours, by thread.
  std::vector<const std::vector<RankKey>*> runs_[2];
  std::optional<Config> config_;  // scorer of the region, built at the first step
  std::vector<Workspace> workspaces_;
  std::uint64_t neighboursScored_ = 0;
};

#endif

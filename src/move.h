#ifndef KESTREL_MOVE_H
#define KESTREL_MOVE_H

#include <cstdint>
#include <initializer_list>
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
// thread of the search's OpenMP team enters operator() with the same
// arguments; forming the neighbourhoods, the draws and every change of the
// store happen in `single` constructs, the scoring is split statically over
// the team. Each thread scores with its own workspace, sized once for the
// largest configuration, so that no neighbour allocates. Only each thread's
// own candidates' LD rows are read.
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
    Config::Base base;               // spectrum of the base of a block (large effects)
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
  };
  // processThreaded's marker for a base that is the whole configuration.
  static constexpr std::uint32_t kNoExclusion = 0xffffffffu;

  void noDeleteMove(const SnpSet& config, const SnpSet& candidates, const Data& data,
                    Hashtable* store, std::vector<double>* snpMass);
  void noAddMove(const SnpSet& config, const SnpSet& candidates, const Data& data,
                 Hashtable* store, std::vector<double>* snpMass);
  void allMoves(const SnpSet& config, const SnpSet& candidates, const Data& data,
                Hashtable* store, std::vector<double>* snpMass);

  // Set-up of a step (inside a single construct).
  void setUp(const SnpSet& config, const SnpSet& candidates, const Data& data, bool withDelete,
             bool withAdd);
  void prepareWorkspaces(const Data& data);
  // Ranks the neighbourhoods (at most three) by score, prepares their draws
  // and marks which of the records worth offering the store holds already;
  // shared out over the team, ends with a barrier.
  void prepareOffers(std::initializer_list<Neighborhood*> order, const Hashtable& store);
  // Draws one configuration per neighbourhood, then offers each neighbourhood
  // to the store (inside a single construct, after prepareOffers on the same
  // list).
  void drawAndOffer(std::initializer_list<Neighborhood*> order, Hashtable* store,
                    std::vector<double>* snpMass);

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
  // Scores every neighbour of the step, each thread its share of every
  // block in turn with no barrier in between (the blocks depend only on the
  // configuration), then waits for the team.
  void scoreFused(const SnpSet& config, const Data& data, bool withDelete, bool withAdd);
  // Forms and scores the thread's share of the single-SNP neighbours of nbh
  // (change neighbours of a configuration of one SNP); no barrier.
  void scoreSingles(const Data& data, Neighborhood& nbh);
  // Reads the correlations of the thread's share of others_ with the
  // configuration's SNPs into its workspace (every thread, once per step).
  void gather(const SnpSet& config, const Data& data);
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
  std::uint32_t k_ = 0;
  std::uint32_t nAdd_ = 0;
  std::uint32_t nChange_ = 0;
  Chol::SummaryBF summary_;
  Chol::SummaryBF savedSummary_;  // the current configuration's, restored after each deletion
  Chol chol_;
  SnpSet others_;
  SnpSet topCorr_;
  // Per neighbourhood of the step (in prepareOffers' order): the end of the
  // records worth offering (in rank order) when the offers began, and, by
  // list position, whether the store held each of them then.
  std::uint32_t heldEnd_[3] = {0, 0, 0};
  std::vector<std::uint8_t> held_[3];
  RNG rng_;
  bool cholPath_ = false;
  std::optional<Config> config_;  // scorer of the region, built at the first step
  std::vector<Workspace> workspaces_;
  std::uint64_t neighboursScored_ = 0;
};

#endif

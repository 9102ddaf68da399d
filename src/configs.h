#ifndef KESTREL_CONFIGS_H
#define KESTREL_CONFIGS_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <boost/container/flat_set.hpp>

// A causal configuration (or any SNP set): distinct SNP indices, ascending.
using SnpSet = boost::container::flat_set<unsigned>;

// The record of one evaluated configuration. Created by the search (or the
// credible sets) with minus infinity scores, scored in place, copied into the
// store of top configurations, and completed in place by the posterior
// statistics (which rewrite logBF as log10 and logPost as a probability).
// A plain value type: copies are deep, moves are cheap and never throw.
struct ConfigStats {
  SnpSet config;
  double logBF = -std::numeric_limits<double>::infinity();    // ln Bayes factor
  double logPost = -std::numeric_limits<double>::infinity();  // logBF + ln prior
  double logLik = std::numeric_limits<double>::quiet_NaN();   // written by its users first
  double chisq = std::numeric_limits<double>::quiet_NaN();
  Eigen::MatrixXd postCov;
  Eigen::VectorXd postMean;
  double h2Mean = 0.0;
  double h2SD = std::numeric_limits<double>::quiet_NaN();
  double h2Lower = 0.0;
  double h2Upper = 0.0;

  // The names of the configuration's SNPs (names[i] names SNP index i) in
  // ascending index order, joined by ","; "" for the null configuration.
  // An index without a name is a fatal error.
  std::string setToString(const std::vector<std::string>& names) const;
};

// Random source of the search: MT19937 with a uniform draw on [0, 1). One
// per owner (the search and its search step); never shared between threads.
// (The posterior statistics draw their normal deviates from NormalRng.)
class RNG {
 public:
  // Seeded with 5489, then reseeded with the low 32 bits of the system clock.
  RNG();
  // Fixed seed, for tests.
  explicit RNG(std::uint32_t seed);

  std::mt19937& engine() { return engine_; }
  // (a + b·2^32)·2^-64 from two successive engine outputs a, b; a result of 1
  // after rounding becomes the largest double below 1.
  double uniform();

 private:
  std::mt19937 engine_;
};

// The rank key of a record: its score as an unsigned integer whose ascending
// order is the descending order of logPost (NaN last), and its position.
struct RankKey {
  std::uint64_t key;
  std::uint32_t index;
};

// Sorts records by decreasing logPost; NaN scores go last. Equal scores keep
// their relative order. Sorts keys and then moves each record once.
void sortByLogPost(std::vector<ConfigStats>* list);

// The positions of the scores in the order sortByLogPost gives records with
// those scores.
std::vector<std::uint32_t> orderByLogPost(const std::vector<double>& logPost);

// An ordered list of records with the operations the search and the credible
// sets need on whole lists. Keeps insertion order until sorted. Owned by its
// user (search step, credible sets); single-threaded except for the scorers
// of a neighbourhood, who write distinct records of a list of fixed length.
class Configs {
 public:
  std::vector<ConfigStats>& configs() { return configs_; }
  const std::vector<ConfigStats>& configs() const { return configs_; }
  std::size_t size() const { return configs_.size(); }
  bool sorted() const { return sorted_; }

  // Decreasing logPost (NaN last), then sets the sorted flag.
  void sort();
  // The same order without moving the records: afterwards getNormConst(),
  // normalize(probs), findThreshold, sampleConfig and ranked(i) see the
  // records in that order, with the results they would have after sort().
  // Cleared by sort() and by any change of the list's length.
  void rank();
  bool isRanked() const { return ranked_; }
  // The i-th record in the current order (ranked, or else the list's own).
  const ConfigStats& ranked(std::size_t i) const { return ranked_ ? configs_[order_[i]] : configs_[i]; }
  // The list position of the i-th record in the current order.
  std::size_t rankedIndex(std::size_t i) const { return ranked_ ? order_[i] : i; }
  // Whether the record at list position index comes before the i-th record
  // of the current order (every record comes before i = size()).
  bool ranksBefore(std::size_t index, std::size_t i) const;
  // probs[i] := exp(logPost_i - c), c = ln Σ exp(logPost) with the first
  // record as pivot. Returns true (writing nothing) when c is NaN or the list
  // is empty. A NaN probability is fatal. probs grows to the list's length.
  bool normalize(std::vector<double>* probs) const;
  // Same over member of records 0..n-1 (n clamped to the list), no NaN test.
  void normalize(unsigned n, double ConfigStats::*member, std::vector<double>* out) const;
  double getNormConst() const;
  double getNormConst(unsigned n, double ConfigStats::*member) const;
  // The members below that take n or a member read the records in the list's
  // own order (for sorted lists); the others follow rank().
  // Bisection: the end of the leading run of records not below x, a
  // non-finite logPost counting as not below (see the .cpp for the quirk).
  std::size_t findThreshold(double x) const;
  // Sorts the list unless sort() or rank() was the last change of its length or order
  // (the record setters leave the flag as it is: callers that change scores
  // sort after their last change), then draws one record with probability
  // exp(logPost - c); returns a default record when no logPost is finite.
  ConfigStats sampleConfig(RNG* rng);
  // Does the work of the next sampleConfig that needs no random number
  // (ordering and normalising), so that several lists can prepare their
  // draws on different threads; the draw then only sums the weights.
  void prepareDraw();
  // rank() and prepareDraw() for the lists lists[0, nLists) at once, shared out over the
  // calling team: every thread of the team calls it with the same
  // lists (outside a team one thread does everything). The
  // results are those of rank() and prepareDraw(), bit for bit, on any team
  // size. Ends with the team's barrier.
  static void rankAndPrepareOnTeam(Configs* const* lists, std::uint32_t nLists);
  // The same work in parts, for a team whose threads each hold some of the
  // records in cache. One thread sizes the ranking (prepareRankShares). Each
  // thread sorts the rank keys of its records, gathered in any order, into a
  // run ordered by score and then position (rankKey, sortRun); together the
  // runs hold every record once. After a barrier the slices
  // of the ranking are merged from all runs, with the draw's terms there,
  // by whichever threads take them (rankShare, once per slice of nSlices,
  // exactly one caller with record set); after another,
  // each forms its share of the draw's weights (drawWeights, every caller
  // summing all terms itself, exactly one with record set). The results are
  // those of rank() and prepareDraw(), bit for bit, on any team.
  RankKey rankKey(std::size_t index) const;
  static void sortRun(std::vector<RankKey>* run, std::vector<RankKey>* scratch);
  void prepareRankShares();
  void rankShare(const std::vector<RankKey>* const* runs, std::uint32_t nRuns,
                 std::uint32_t slice, std::uint32_t nSlices, bool record);
  void drawWeights(std::uint32_t begin, std::uint32_t end, bool record);
  // The draw of sampleConfig for weights with a positive sum and u in [0, 1):
  // the first index whose running sum of weight/total reaches u.
  static std::size_t drawIndex(const std::vector<double>& weights, double u);
  // Resizes the list to n records, keeping the storage of the records kept
  // (their contents are to be set with setRecord); clears the sorted flag.
  void reshape(std::size_t n);
  // Record i := base + snp with logBF and logPost at minus infinity; its
  // other fields are left as they are (the search's lists never set them).
  // i < size(), unchecked: the search's threads fill their own shares of a
  // reshaped list.
  void setRecord(std::size_t i, const SnpSet& base, unsigned snp);
  // Record offset+j := base + j-th index of snps. Fatal if they do not exist.
  void changeSNPs(const SnpSet& base, const SnpSet& snps, unsigned offset);

 protected:
  // Forgets sort() and rank() (after a change of the list).
  void unorder() {
    sorted_ = false;
    ranked_ = false;
    drawPrepared_ = false;
  }

  std::vector<ConfigStats> configs_;
  bool sorted_ = false;

 private:
  double logPostAt(std::size_t i) const { return ranked_ ? rankedLogPost_[i] : configs_[i].logPost; }

  bool ranked_ = false;
  // prepareDraw's result: whether the list has a finite score, whether
  // normalising failed, and the weights.
  bool drawPrepared_ = false;
  bool drawAnyFinite_ = false;
  bool drawFailed_ = false;
  bool drawNaN_ = false;  // a weight came out NaN (rankAndPrepareOnTeam)
  std::vector<double> drawWeights_;
  std::vector<double> drawTerms_;  // exp(x_i - x_0) for drawWeights()
  double drawConst_ = 0.0;
  std::vector<RankKey> keys_, keyScratch_;  // rankAndPrepareOnTeam's storage
  std::vector<std::uint32_t> order_;  // positions by rank
  std::vector<double> rankedLogPost_;  // their logPost values
};

#endif

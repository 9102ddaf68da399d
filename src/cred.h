#ifndef KESTREL_CRED_H
#define KESTREL_CRED_H

#include <Eigen/Dense>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "config.h"
#include "configs.h"
#include "hashtable.h"
#include "neighborhood.h"
#include "sumstatsdata.h"

class ResultSet;

class Data;

// The credible sets of one region. For each entry (a configuration of k
// SNPs, one per causal signal) and each signal, the other k - 1 SNPs (the
// rest) are held fixed and every SNP outside the rest is tried in the
// signal's place; the credible set is the shortest run of those SNPs, by
// decreasing posterior, whose probabilities reach the coverage. Each signal
// moves to its best replacement until a pass over the signals changes
// nothing. A signal whose every replacement is rejected keeps its SNP and
// gets an empty set, so that set p is always signal p.
//
// Owned by the search driver; empty until the result phase calls init and
// compute (one thread), then only read by the writers.
class Cred {
 public:
  using MetaMap = SumStatsData::MetaMap;
  // (SNP index, rsid, probability in the neighbourhood, conditional log
  // Bayes factor plus log prior weight within the set).
  using Member = std::tuple<unsigned, std::string, double, double>;
  using Set = std::vector<Member>;

  // The configurations to process (refined in place), the SNPs that may
  // enter a neighbourhood (every SNP of the region) and the SNP map; sizes
  // the per-entry results, empty.
  void init(std::vector<CredEntry> entries, const SnpSet& snps, MetaMap meta);
  // Threads that score a neighbourhood's records (1 unless set; results do
  // not depend on it).
  void setThreads(unsigned threads) { threads_ = threads > 0 ? threads : 1; }

  // Refines every entry and builds its sets, set Bayes factors and LD
  // summaries. Writes nothing. A refinement that returns to an earlier
  // configuration is fatal (it would never end).
  void compute(double probCredSet, const Data& data);
  // One signal of one entry: fills w (by SNP index) with the neighbourhood's
  // probabilities and bf with the conditional log Bayes factors, and appends
  // the signal's set to the entry (empty when every replacement is
  // rejected). Returns true in that case.
  bool computeCredSet(unsigned entry, unsigned snp, double probCredSet, const Data& data, Eigen::Ref<Eigen::VectorXd> w,
                      Eigen::Ref<Eigen::VectorXd> bf);
  // Scores rest + {s} for every record of the neighbourhood (log prior into
  // logLik, logBF, logPost), reduces each record to {s}, writes the
  // normalised probabilities into w and returns logBF(rest) (0 when empty).
  double processMove(const SnpSet& rest, const Data& data, Eigen::Ref<Eigen::VectorXd> w,
                     Neighborhood* neighborhood) const;
  // Natural-log Bayes factor of a configuration; minus infinity when it holds
  // a pair above --corr-config or the scorer rejects it.
  double computeStats(const SnpSet& snps, const Config& config, const Data& data, Config::Workspace& workspace) const;

  // Set numbers of the entry by decreasing set Bayes factor; sets without a
  // value (empty sets) last.
  std::vector<unsigned> sortCredSets(unsigned entry) const;
  // Every SNP that is a member of a set of the entry.
  SnpSet getSNPs(unsigned entry) const;

  // One credible-set file, then one Bayes-factor file, per entry, named from
  // the dataset's "cred" file (without the entry's k under --cond). Each is
  // a ResultFile of the dataset's set: a file that cannot be opened or
  // written is fatal and leaves no partial file under its name.
  void write(bool cond, const std::string& credFile, ResultSet& tables) const;
  void writeBF(bool cond, const std::string& credFile, const MetaMap& meta, ResultSet& tables) const;
  // The contents of those files for one entry.
  void writeCredSet(std::ostream& out, unsigned entry, bool cond) const;
  void writeBFTable(std::ostream& out, unsigned entry, const MetaMap& meta) const;
  // One LD-summary comment line: label, then per set of the order its value
  // of ldSummary row `row` and the "NA" filler of its probability column.
  void writeCorrSummary(std::ostream& out, unsigned entry, unsigned row, const std::vector<unsigned>& order,
                        const std::string& label) const;

  static std::string credSetFileName(const std::string& credFile, bool cond, unsigned k);
  static std::string bfFileName(const std::string& credFile, bool cond, unsigned k);

  const std::vector<CredEntry>& entries() const { return entries_; }
  const std::vector<std::vector<double>>& credLogBF() const { return credLogBF_; }
  const std::vector<Eigen::MatrixXd>& snpLogBF() const { return snpLogBF_; }
  const std::vector<Eigen::MatrixXd>& ldSummary() const { return ldSummary_; }
  const std::vector<std::vector<Set>>& members() const { return members_; }
  unsigned nSNPs() const { return nSNPs_; }

 private:
  // One pass over the signals of entry e (snpLogBF of e rebuilt).
  void refinePass(unsigned e, double probCredSet, const Data& data);
  // Set Bayes factors, LD summaries and member order of a stable entry.
  void summarize(unsigned e, const Data& data);
  [[noreturn]] void cycleError(unsigned e) const;

  unsigned threads_ = 1;
  std::vector<std::vector<double>> credLogBF_;
  std::vector<Eigen::MatrixXd> snpLogBF_;
  std::vector<CredEntry> entries_;
  std::vector<Eigen::MatrixXd> ldSummary_;
  std::vector<std::vector<Set>> members_;
  MetaMap meta_;
  unsigned nSNPs_ = 0;
  SnpSet snps_;
};

#endif

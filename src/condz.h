#ifndef KESTREL_CONDZ_H
#define KESTREL_CONDZ_H

#include <Eigen/Dense>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "configs.h"
#include "data.h"
#include "sumstatsdata.h"

class ResultSet;

class CorrData;

// Conditional z-scores after the stepwise conditional search: for the final
// configuration S (k SNPs, ascending), column j of the result holds the
// z-score of every SNP of the region conditional on S without its j-th SNP
// (on S itself when k = 1).
//
// A member of the search driver under --cond. prepare sizes it for the final
// configuration, compute fills the result once on the calling thread, the
// table writer then reads condZ(). The work vectors keep the values of the
// last column computed.
class Condz {
 public:
  // Sets the configuration, the number of conditioning SNPs per column
  // (1 when k = 1, else k - 1), the result as nSnps x k NaN and the work
  // storage (the conditioning LD matrix as the identity).
  void prepare(const SnpSet& config, std::uint32_t nSnps);

  // Fills the result for the SNPs of s (the region's SNPs 0..m-1 under
  // --cond): row r belongs to the r-th SNP of s. A column whose conditioning
  // LD matrix is not positive definite (or not finite) stays NaN.
  void compute(const SnpSet& s, const Data* data) {
    compute(s, data->sumStatsData(), data->corrData(), data->nSamples());
  }
  void compute(const SnpSet& s, const SumStatsData& stats, const CorrData& corr, std::uint32_t nSamples);

  std::uint32_t nCond() const { return nCond_; }
  const SnpSet& config() const { return config_; }
  const Eigen::MatrixXd& condZ() const { return condZ_; }

 private:
  // Column j conditional on the SNPs of cond; false when it was skipped.
  bool computeColumn(Eigen::Index j, const SnpSet& s, const SnpSet& cond, const CorrData& corr, std::uint32_t nSamples);

  std::uint32_t nCond_ = 0;
  SnpSet config_;
  Eigen::MatrixXd condZ_;
  Eigen::VectorXd zAll_;
  Eigen::VectorXd zCond_;
  Eigen::MatrixXd rAllCond_;
  Eigen::MatrixXd rCond_;
};

// The SNPs column j of the conditional z-scores is conditional on: the
// configuration without its j-th SNP, or the configuration itself when it
// has one SNP.
SnpSet conditioningSet(const SnpSet& config, std::size_t j);

// The conditional z-score table: "#config NA" and the configuration's rsids,
// the "#cond NA" lines (read down a column they name its conditioning SNPs),
// "rsid z" with one " z_resid" per column, then per SNP index i its rsid, its
// stored z and row i of condZ. Numbers as the stream writes them (NaN as
// "nan"). Progress (every 10th row) goes to progress and
// leaves it in fixed notation with precision 3.
void writeCondZTable(std::ostream& out, std::ostream& progress, const SnpSet& config,
                     const SumStatsData::MetaMap& metaMap, const SumStatsData& stats, const Eigen::MatrixXd& condZ);
// The same into a file, written as a ResultFile of the dataset's set: a
// file that cannot be opened or written is fatal and leaves no partial
// table under its name.
void writeCondZFile(const std::string& file, const SnpSet& config, const SumStatsData::MetaMap& metaMap,
                    const SumStatsData& stats, const Eigen::MatrixXd& condZ, ResultSet& tables);

// The stepwise-search table: "rank config loglik chisq pvalue", then one row
// per record in order ("null" for the empty configuration, else its rsids
// joined by ","); pvalue is the chi-square(1) tail of chisq. rsids[i] names
// SNP index i. Progress (every 50th row) as above.
void writeStepwiseTable(std::ostream& out, std::ostream& progress, const std::vector<ConfigStats>& steps,
                        const std::vector<std::string>& rsids);
// The same into a file, written as a ResultFile of the dataset's set.
void writeStepwiseFile(const std::string& file, const std::vector<ConfigStats>& steps,
                       const std::vector<std::string>& rsids, ResultSet& tables);

// Chi-square tail with one degree of freedom, Q(1/2, x/2). NaN for NaN or a
// negative statistic (neither is a likelihood-ratio statistic), 0 for +inf.
double chisqOneTail(double chisq);

#endif

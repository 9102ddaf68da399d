#ifndef KESTREL_CONFIG_H
#define KESTREL_CONFIG_H

#include <Eigen/Core>
#include <Eigen/LU>
#include <cstdint>
#include <limits>
#include <vector>

#include "chol.h"

// Result of one Bayes-factor evaluation, owned by the caller. logBF (natural
// log, against the null configuration) is written only on success; status only
// on rejection: 2 = residual variance not positive, 3 = correlation matrix
// rejected. The defaults are the presets the operations expect.
struct BF {
  std::int32_t status = 0;
  double logBF = -std::numeric_limits<double>::infinity();
};

// Result of Config::computeML, owned by the caller: per SNP of the
// configuration the estimate, standard error, z-score and two-sided p-value,
// and the Gaussian log-likelihood. A NaN loglik after the call means the
// configuration is not estimable (the record was left untouched).
struct ML {
  Eigen::VectorXd beta, se, zscore, pvalue;
  double loglik = std::numeric_limits<double>::quiet_NaN();
};

// Scores causal configurations from summary statistics: log Bayes factors of
// the small-effect form (residual variance 1, first prior variance) and the
// large-effect form (estimated residual variance, averaged over the grid),
// Gaussian log-likelihoods and maximum-likelihood estimates.
//
// A small immutable value (sample size n, prior-variance grid) built by each
// user; a constructor from Data will take nSamples() and priorVar() from it.
// Operations are const and may run on many threads at once. z holds the
// configuration's z-scores, R their correlation matrix (symmetric, unit
// diagonal; only its lower triangle is read by the eigen-decompositions).
// Blocks of larger matrices (topLeftCorner, head, col) bind without copying.
class Config {
 public:
  // Scratch storage for one thread's scoring calls: sized once for the largest
  // configuration (reserve grows it when a call needs more), so that scoring
  // allocates nothing. Not shared between threads.
  class Workspace {
   public:
    explicit Workspace(Eigen::Index maxSnps = 0) { reserve(maxSnps); }
    void reserve(Eigen::Index maxSnps);
    Eigen::Index capacity() const { return a_.rows(); }

   private:
    friend class Config;
    Eigen::MatrixXd a_, v_;  // working matrix and eigenvectors
    Eigen::VectorXd x_, y_;  // working vectors
    // One LU per order: a decomposition recomputed at its own size reuses its storage.
    std::vector<Eigen::PartialPivLU<Eigen::MatrixXd>> lu_;
  };

  using Vec = Eigen::Ref<const Eigen::VectorXd>;
  using Mat = Eigen::Ref<const Eigen::MatrixXd>;

  Config(std::uint32_t nSamples, std::vector<double> priorVar);

  std::uint32_t nSamples() const { return nSamples_; }
  const std::vector<double>& priorVar() const { return priorVar_; }
  std::uint32_t nPriorVar() const { return nPriorVar_; }

  // Bayes factors. Each first ends the program when n is 0 or the grid is
  // empty (in that order). The forms without a Workspace allocate their own.
  void singleSNP_BF_small(double z, BF* bf) const;
  void singleSNP_BF_large(double z, BF* bf) const;
  void multipleSNPs_BF_small4(const Vec& z, const Mat& R, BF* bf, Workspace& ws) const;
  void multipleSNPs_BF_small4(const Vec& z, const Mat& R, BF* bf) const;
  void multipleSNPs_BF_large(const Vec& z, const Mat& R, BF* bf, Workspace& ws) const;
  void multipleSNPs_BF_large(const Vec& z, const Mat& R, BF* bf) const;

  // Small-effect form through a Cholesky summary (minus infinity on any
  // numerical failure and for an invalid summary).
  // The summary's configuration plus one SNP with z-score z and correlations r
  // (r.size() = summary.k, in the order of the factor's rows).
  double multipleSNPs_BF_smallAdd(double z, const Vec& r, const Chol::SummaryBF& summary, Workspace& ws) const;
  // The configuration whose factor the summary already holds (after
  // Chol::extract); recomputes the summary's w and logDet from z and L.
  double multipleSNPs_BF_smallDelete(const Vec& z, Chol::SummaryBF* summary) const;
  // The configuration the summary describes.
  double multipleSNPs_BF_smallChol(const Chol::SummaryBF& summary) const;

  // Gaussian log-likelihoods; minus infinity for a rejected configuration.
  // They test no precondition.
  double singleSNP_loglik(double z) const;
  double multipleSNPs_loglik(const Vec& z, const Mat& R, Workspace& ws) const;
  double multipleSNPs_loglik(const Vec& z, const Mat& R) const;

  // Joint maximum-likelihood estimates; sd (genotype standard deviations,
  // k entries) converts them to the per-allele scale unless standardised.
  // Writes all of ml or nothing. Uses only n; tests no precondition.
  void computeML(const Vec& z, const Mat& R, const Vec& sd, bool standardised, ML* ml) const;

 private:
  void checkReady() const;
  // Eigen-decomposition of R into ws: eigenvalues in y_, Vᵀz in x_, V in v_.
  // False when R is not finite or an eigenvalue is not positive.
  static bool spectrum(const Mat& R, const Vec& z, Workspace& ws);
  // 1 − zᵀR⁻¹z/n from the spectrum held in ws.
  double residualVariance(const Workspace& ws, Eigen::Index k) const;

  std::uint32_t nSamples_;
  std::vector<double> priorVar_;
  std::uint32_t nPriorVar_;
};

#endif

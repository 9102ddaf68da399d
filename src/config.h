#ifndef KESTREL_CONFIG_H
#define KESTREL_CONFIG_H

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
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
// Blocks of larger column-major storage (topLeftCorner, head, col) bind
// without copying; a row or another scalar layout would be copied (allocating).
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

    // Configurations up to this size use Eigen's eigen-solver on fixed-capacity
    // storage; larger ones a Jacobi solver on the dynamic storage below.
    static constexpr Eigen::Index kMaxFixed = 16;

   private:
    friend class Config;
    using FixedMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, kMaxFixed, kMaxFixed>;
    Eigen::SelfAdjointEigenSolver<FixedMatrix> eigen_;
    Eigen::MatrixXd a_, v_;  // working matrix and eigenvectors
    Eigen::VectorXd x_, y_;  // working vectors
    std::vector<double> grid_;  // two terms per prior variance (see fillLargeGrid)
    // One LU per order: a decomposition recomputed at its own size reuses its storage.
    std::vector<Eigen::PartialPivLU<Eigen::MatrixXd>> lu_;
  };

  using Vec = Eigen::Ref<const Eigen::VectorXd>;
  using Mat = Eigen::Ref<const Eigen::MatrixXd>;

  // The spectrum of a base configuration (m SNPs) that many configurations
  // extend by one SNP: the scores of all neighbours of one base then need
  // O(m²) work each instead of a decomposition of their own. Filled by
  // prepareBase, read by multipleSNPs_BF_largeAdd; one per thread.
  class Base {
   public:
    explicit Base(Eigen::Index maxSnps = 0) { reserve(maxSnps); }
    void reserve(Eigen::Index maxSnps);
    Eigen::Index size() const { return m_; }

   private:
    friend class Config;
    Eigen::Index m_ = 0;
    bool valid_ = false;      // base correlations finite, positive definite, det above the limit
    double detR_ = 1.0;       // Π λ
    double zRz_ = 0.0;        // z_bᵀR_b⁻¹z_b = Σ ζ²/λ
    Eigen::MatrixXd V_;       // eigenvectors (columns)
    Eigen::VectorXd lambda_;  // eigenvalues λ
    Eigen::VectorXd zeta_;    // ζ = Vᵀz_b
    Eigen::VectorXd nLambda_, zeta2_, zetaOverLambda_;  // nλ, ζ², ζ/λ
    Eigen::VectorXd rho_;     // Vᵀr of the neighbour being scored
  };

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

  // Spectrum of the base configuration (z-scores zb, correlations Rb) for
  // multipleSNPs_BF_largeAdd. ws is scratch.
  void prepareBase(const Vec& zb, const Mat& Rb, Base* base, Workspace& ws) const;
  // Large-effect form of the base plus one SNP with z-score z and
  // correlations r with the base SNPs (base order): the same score and the
  // same rejections as multipleSNPs_BF_large on the bordered matrix, up to
  // rounding. The bordered matrix is positive definite exactly when the base
  // is and the Schur complement 1 − rᵀR_b⁻¹r is positive.
  void multipleSNPs_BF_largeAdd(double z, const Vec& r, Base& base, BF* bf, Workspace& ws) const;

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
  // ln of the mean over the grid of the large-effect terms held in ws.grid_.
  double gridAverage(const Workspace& ws) const;

  std::uint32_t nSamples_;
  std::vector<double> priorVar_;
  std::uint32_t nPriorVar_;
  double logNPriorVar_;
};

#endif

#ifndef KESTREL_CONFIGPOSTERIOR_H
#define KESTREL_CONFIGPOSTERIOR_H

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Dense>

#include "configs.h"

class NormalRng;

// Posterior effects and heritability summaries of one configuration at a
// time, in workspaces that are reused from one configuration to the next.
//
// One object per thread (the posterior statistics build one per thread of
// the team; --config builds one for its single configuration). The
// workspace of a size k is made the first time a configuration of k SNPs
// arrives and then reused, so a stream of configurations allocates nothing
// beyond the two result arrays of each record (postMean, postCov).
//
// The posterior effects take the steps of the straightforward formulation
// (inverses by partial-pivoting LU on plain k x k matrices, the same
// products), so they come out bit for bit as from freshly allocated
// matrices. The eigen-decomposition of R (Jacobi rotations in the
// workspace) agrees with a library solver to rounding. The Monte Carlo part
// is arranged for speed (see heritability in the .cpp).
class ConfigPosterior {
 public:
  // The storage for configurations of k SNPs; the caller fills z, sd and r.
  struct Sized {
    explicit Sized(Eigen::Index k, std::size_t nVariances);
    Eigen::VectorXd z, sd;
    Eigen::MatrixXd r;
    // Scratch and per-variance results.
    Eigen::MatrixXd a, inv, rv, qt, rPlus, rPlusL, quad;
    Eigen::VectorXd tmp, d, rPlusMu, linear;
    std::vector<Eigen::MatrixXd> covs, factors;
    std::vector<Eigen::VectorXd> means;
    Eigen::MatrixXd deviates;  // k x kDraws, column c = the deviates of draw c
    Eigen::MatrixXd eigenvectors;
    Eigen::VectorXd eigenvalues;
    Eigen::PartialPivLU<Eigen::MatrixXd> lu;
    Eigen::LLT<Eigen::MatrixXd> llt;
  };

  static constexpr int kDraws = 1000;

  explicit ConfigPosterior(std::size_t nVariances) : nVariances_(nVariances), draws_(kDraws) {}

  // The workspace of configurations of k SNPs (made on first use).
  Sized& sized(Eigen::Index k);

  // sigma² = 1 - zᵀR⁻¹z / n from the workspace's z and r.
  double residualVariance(Sized& ws, std::uint32_t n) const;

  // Posterior covariance and mean of every prior variance of the grid (kept
  // in ws), their grid average in cfg->postMean and cfg->postCov (per allele
  // unless stdEffects), and the heritability summaries h2Mean, h2SD, h2Lower
  // and h2Upper from kDraws draws of the averaged h² = bᵀR₊b. grid must
  // have nVariances entries.
  void compute(Sized& ws, const std::vector<double>& grid, std::uint32_t n, double sigmaSq, bool stdEffects,
               NormalRng* rng, ConfigStats* cfg);

  // The heritability part alone, from the given means, covariances and their
  // lower factors, R in ws.r and the deviates in ws.deviates.
  void heritability(Sized& ws, const std::vector<Eigen::VectorXd>& means,
                    const std::vector<Eigen::MatrixXd>& covs,
                    const std::vector<Eigen::MatrixXd>& factors, ConfigStats* cfg);

 private:
  static void invert(Sized& ws, const Eigen::MatrixXd& m, Eigen::MatrixXd* inv);
  static void eigenOf(Sized& ws);
  void summariseDraws(ConfigStats* cfg);

  std::size_t nVariances_;
  std::vector<std::unique_ptr<Sized>> sized_;  // index k - 1
  std::vector<double> draws_;
};

#endif

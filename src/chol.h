#ifndef KESTREL_CHOL_H
#define KESTREL_CHOL_H

#include <Eigen/Core>
#include <cstdint>

// Cholesky pieces of the small-effect Bayes factor: for a configuration of k
// SNPs with z-scores z and correlation matrix R, A = n·R + I/s2 = L·Lᵀ and
// w = L⁻¹z. Config turns a summary into a log Bayes factor and scores a SNP
// added to it (Config::multipleSNPs_BF_smallAdd) without refactorising.
//
// Chol holds nothing; its operations are const and touch only their arguments.
class Chol {
 public:
  // The factor of one configuration. Owned by the search step, which sizes it
  // once (reserve) for the largest configuration, fills it with getSummaryBF,
  // reduces it with extract and restores it by copy; storage never shrinks,
  // so none of these allocates once reserved. Only the leading k×k block of L
  // and the first k entries of w are meaningful.
  struct SummaryBF {
    explicit SummaryBF(Eigen::Index capacity = 0) { reserve(capacity); }
    // Grows the storage to hold a factor of order capacity; keeps the content.
    void reserve(Eigen::Index capacity);
    Eigen::Index capacity() const { return L.rows(); }

    Eigen::Block<const Eigen::MatrixXd> factor() const { return L.topLeftCorner(k, k); }
    Eigen::VectorBlock<const Eigen::VectorXd> wk() const { return w.head(k); }

    // Set while the summary holds no usable factor: at creation and after a
    // failed factorisation; cleared only by a successful one.
    bool invalid = true;
    Eigen::MatrixXd L;     // lower factor of A in L.topLeftCorner(k, k), zeros above
    Eigen::VectorXd w;     // L⁻¹z in w.head(k)
    double logDet = 0.0;   // ln det A = 2·Σ ln L_ii
    Eigen::Index k = 0;    // order of the factor held
    Eigen::VectorXd work;  // 2·capacity: cosines and sines of a column exchange
  };

  // Refactorises the summary for z and R (k = z.size(), R k×k):
  // A = n·R + I/s2, L its lower Cholesky factor, logDet = 2·Σ ln L_ii (for
  // k = 1, ln(1/s2 + n)), w = L⁻¹z. With keepFactor the held L is kept and must
  // already be the factor of this configuration. The summary is valid (invalid
  // cleared) only when the factorisation succeeded and logDet is finite and
  // positive; otherwise invalid is set and the summary must not be scored.
  // k = 0 gives the valid summary of the null configuration.
  void getSummaryBF(bool keepFactor, const Eigen::Ref<const Eigen::VectorXd>& z,
                    const Eigen::Ref<const Eigen::MatrixXd>& R, std::uint32_t nSamples, double priorVar,
                    SummaryBF* summary) const;

  // Removes the SNP at 0-based position i < summary->k from the held factor:
  // afterwards summary->k is one less and L holds, with a positive diagonal,
  // the factor of the configuration without that SNP (the others keep their
  // order). w and logDet are stale until Config::multipleSNPs_BF_smallDelete
  // recomputes them. No allocation.
  void extract(std::uint32_t i, SummaryBF* summary) const;

  // The same on a bare k×k factor: returns the (k−1)×(k−1) factor; L is used
  // as working storage and left holding the exchanged upper factor.
  Eigen::MatrixXd extract(std::uint32_t i, Eigen::MatrixXd& L) const;

 private:
  // The core of both forms: turns the k×k lower factor in block into the
  // (k−1)×(k−1) factor in its leading corner; c and s hold k doubles each.
  static void downdate(std::uint32_t i, Eigen::Ref<Eigen::MatrixXd> block, double* c, double* s);
};

#endif

#ifndef KESTREL_TESTS_SUPPORT_SEARCH_REGION_H
#define KESTREL_TESTS_SUPPORT_SEARCH_REGION_H

// Tiny regions for the search tests: a Z file and a text LD file written into
// a fresh temporary directory, read into a real Data; and the reference
// maths the search is checked against (every configuration enumerated, its
// log Bayes factor from dense multivariate normal densities).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "configs.h"
#include "data.h"
#include "flag.h"
#include "log.h"
#include "masterfile.h"
#include "regionfiles.h"
#include "search.h"
#include "support/test_support.h"

namespace searchtest {

// A region: z-scores, sample size and LD matrix R.
struct Region {
  std::vector<double> z;
  std::uint32_t n = 10000;
  Eigen::MatrixXd R;
};

// AR(1) correlations rho^|i-j|; with twin = (a, b, r) SNP b becomes a noisy
// copy of a: r(a, b) = r and r(b, j) = r * r(a, j), which keeps R positive
// definite.
inline Eigen::MatrixXd arLd(int m, double rho, int twinA = -1, int twinB = -1, double r = 0.0) {
  Eigen::MatrixXd R(m, m);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) R(i, j) = std::pow(rho, std::abs(i - j));
  if (twinA >= 0) {
    for (int j = 0; j < m; ++j) {
      if (j == twinB) continue;
      R(twinB, j) = R(j, twinB) = (j == twinA) ? r : r * R(twinA, j);
    }
  }
  return R;
}

using testsupport::TempDir;

// Writes the Z file (beta = z / 10, se = 0.1; with priorSnps a prob column of
// 0.1) and the LD file of a region and returns the dataset's file map.
inline DatasetFiles writeRegion(const TempDir& dir, const Region& region, bool priorSnps = false) {
  std::ofstream z(dir.file("region.z"));
  z << "rsid chromosome position allele1 allele2 maf beta se" << (priorSnps ? " prob" : "") << "\n";
  z << std::setprecision(17);
  for (std::size_t i = 0; i < region.z.size(); ++i) {
    z << "rs" << i + 1 << " 1 " << 1000 + i << " A G 0.3 " << region.z[i] / 10.0 << " 0.1"
      << (priorSnps ? " 0.1" : "") << "\n";
  }
  std::ofstream ld(dir.file("region.ld"));
  ld << std::setprecision(17);
  for (Eigen::Index i = 0; i < region.R.rows(); ++i) {
    for (Eigen::Index j = 0; j < region.R.cols(); ++j) ld << (j ? " " : "") << region.R(i, j);
    ld << "\n";
  }
  return DatasetFiles{{"z", dir.file("region.z")},       {"ld", dir.file("region.ld")},
                      {"snp", dir.file("region.snp")},   {"config", dir.file("region.config")},
                      {"cred", dir.file("region.cred")}, {"log", dir.file("region.log")},
                      {"n_samples", std::to_string(region.n)}};
}

inline void setFlag(FlagMap* flags, const std::string& key, const std::string& value = "") {
  flags->emplace(key, std::make_pair(std::uint32_t{0}, value));
}

// A region read from its files by a real Data (its start-up lines swallowed)
// under a subprogram ("sss" or "cond"), with per-SNP priors when asked
// (which lets K exceed the number of SNPs).
struct RegionData {
  TempDir dir;
  FlagMap flags;
  Flag::Values values;
  DatasetFiles files;
  std::unique_ptr<Data> data;

  RegionData(const Region& region, const Flag::Values& v, FlagMap f = FlagMap(), const std::string& subprogram = "sss",
             bool priorSnps = false)
      : flags(std::move(f)), values(v), files(writeRegion(dir, region, priorSnps)) {
    setFlag(&flags, subprogram);
    if (priorSnps) setFlag(&flags, "prior-snps");
    data = std::make_unique<Data>(flags, values, Regionfiles(files));
    Log log;
    testing::internal::CaptureStdout();
    data->init(log);
    testing::internal::GetCapturedStdout();
  }

  // The region's search with fixed seeds.
  Search search(std::uint32_t seed) const { return Search(flags, values, Masterfile(), Regionfiles(files), *data, seed); }
};

// ln N(z; 0, S) by a dense Cholesky factorisation.
inline double logNormal(const Eigen::VectorXd& z, const Eigen::MatrixXd& S) {
  const Eigen::LLT<Eigen::MatrixXd> llt(S);
  const Eigen::VectorXd w = llt.matrixL().solve(z);
  const double logDet = 2.0 * llt.matrixL().toDenseMatrix().diagonal().array().log().sum();
  return -0.5 * (static_cast<double>(z.size()) * std::log(2.0 * 3.141592653589793) + logDet + w.squaredNorm());
}

// Small-effect log Bayes factor: z ~ N(0, R + n s2 R R) against z ~ N(0, R).
inline double logBFSmall(const Eigen::VectorXd& z, const Eigen::MatrixXd& R, double n, double s2) {
  return logNormal(z, R + n * s2 * R * R) - logNormal(z, R);
}

// Large-effect log Bayes factor averaged over the grid, written with dense
// matrices (no eigen-decomposition): with v the residual variance,
// p_g = n/(2v) zᵀ(nR + v/s2 I)⁻¹z − ½ ln det(I + n s2/v R) − n/2 ln v + (1 − 1/v) n/2.
// single: v = 1/(1 + z²/n) (the single-SNP form), else v = 1 − zᵀR⁻¹z/n.
// Returns minus infinity where the scorer rejects the configuration.
inline double logBFLarge(const Eigen::VectorXd& z, const Eigen::MatrixXd& R, double n,
                         const std::vector<double>& grid, bool single) {
  const Eigen::Index k = z.size();
  const Eigen::MatrixXd I = Eigen::MatrixXd::Identity(k, k);
  double v = 0.0;
  if (single) {
    v = 1.0 / (1.0 + z(0) * z(0) / n);
  } else {
    const Eigen::LLT<Eigen::MatrixXd> llt(R);
    const double logDetR = 2.0 * llt.matrixL().toDenseMatrix().diagonal().array().log().sum();
    if (!(logDetR > -4.60517)) return -std::numeric_limits<double>::infinity();
    v = 1.0 - z.dot(llt.solve(z)) / n;
  }
  if (!(v > 0.0)) return -std::numeric_limits<double>::infinity();
  std::vector<double> p;
  for (double s2 : grid) {
    const Eigen::MatrixXd A = n * R + (v / s2) * I;
    const double quad = z.dot(A.partialPivLu().solve(z));
    const double logDet = std::log((I + (n * s2 / v) * R).determinant());
    p.push_back(n / (2.0 * v) * quad - 0.5 * logDet - 0.5 * n * std::log(v) + (1.0 - 1.0 / v) * n / 2.0);
  }
  const double top = *std::max_element(p.begin(), p.end());
  double sum = 0.0;
  for (double x : p) sum += std::exp(x - top);
  return top + std::log(sum / static_cast<double>(p.size()));
}

// One enumerated configuration.
struct Scored {
  SnpSet config;
  double logPost;
};

// Every configuration of 1..K SNPs of the candidates that the search may
// store (no pair above corrLimit, not rejected), scored from Data's z-scores
// and LD with the dense formulas and Data's prior; sorted best first.
inline std::vector<Scored> enumerate(const Data& data, const SnpSet& candidates, unsigned K,
                                     double corrLimit) {
  const std::vector<unsigned> c(candidates.begin(), candidates.end());
  const double n = data.nSamples();
  std::vector<Scored> out;
  const unsigned m = static_cast<unsigned>(c.size());
  for (std::uint64_t mask = 1; mask < (std::uint64_t{1} << m); ++mask) {
    SnpSet s;
    for (unsigned i = 0; i < m; ++i)
      if (mask & (std::uint64_t{1} << i)) s.insert(c[i]);
    if (s.size() > K) continue;
    const std::vector<unsigned> v(s.begin(), s.end());
    const auto k = static_cast<Eigen::Index>(v.size());
    Eigen::VectorXd z(k);
    Eigen::MatrixXd R(k, k);
    bool tooCorrelated = false;
    for (Eigen::Index a = 0; a < k; ++a) {
      z(a) = data.sumStatsData().stats(v[a]).z;
      for (Eigen::Index b = 0; b < k; ++b) {
        R(a, b) = data.corrData().getOneR(v[a], v[b]);
        if (a != b && std::fabs(R(a, b)) > corrLimit) tooCorrelated = true;
      }
    }
    if (tooCorrelated) continue;
    const double logBF = data.smallEffects()
                             ? logBFSmall(z, R, n, data.priorVar().front())
                             : logBFLarge(z, R, n, data.priorVar(), k == 1);
    if (!std::isfinite(logBF)) continue;
    out.push_back({s, logBF + data.priork().getProbConfig(s)});
  }
  std::sort(out.begin(), out.end(),
            [](const Scored& a, const Scored& b) { return a.logPost > b.logPost; });
  return out;
}

using testsupport::fatalRegex;

}  // namespace searchtest

#endif

#include "condz.h"

#include <Eigen/Eigenvalues>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>

#include "corrdata.h"
#include "numfmt.h"
#include "output/resultfile.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// "\r" + label + 100·(done + 1)/total with three decimals + "%", flushed; the
// stream keeps fixed notation with precision 3 afterwards.
void printPercent(std::ostream& progress, const char* label, std::size_t done, std::size_t total) {
  const double percent = 100.0 * static_cast<double>(done + 1) / static_cast<double>(total);
  progress << "\r" << label << std::fixed << std::setprecision(3) << percent << "%" << std::flush;
}

const std::string& rsidOf(const SumStatsData::MetaMap& metaMap, unsigned i) { return metaMap.right.at(i).rsid; }

}  // namespace

SnpSet conditioningSet(const SnpSet& config, std::size_t j) {
  SnpSet cond = config;
  if (config.size() > 1) cond.erase(cond.nth(j));
  return cond;
}

void Condz::prepare(const SnpSet& config, std::uint32_t nSnps) {
  config_ = config;
  const auto k = static_cast<Eigen::Index>(config.size());
  nCond_ = config.size() == 1 ? 1u : static_cast<std::uint32_t>(config.empty() ? 0 : k - 1);
  condZ_ = Eigen::MatrixXd::Constant(nSnps, k, kNaN);
  zAll_.resize(nSnps);
  zCond_.resize(nCond_);
  rAllCond_.resize(nSnps, nCond_);
  rCond_.setIdentity(nCond_, nCond_);
}

void Condz::compute(const SnpSet& s, const SumStatsData& stats, const CorrData& corr, std::uint32_t nSamples) {
  const auto m = static_cast<Eigen::Index>(s.size());
  // Rows follow s; a set other than the one prepare sized for gets a fresh
  // NaN result of its own size rather than rows that belong to other SNPs.
  if (condZ_.rows() != m) condZ_ = Eigen::MatrixXd::Constant(m, static_cast<Eigen::Index>(config_.size()), kNaN);
  zAll_.resize(m);
  stats.getZ(s, zAll_);
  for (std::size_t j = 0; j < config_.size(); ++j) {
    const SnpSet cond = conditioningSet(config_, j);
    zCond_.resize(static_cast<Eigen::Index>(cond.size()));
    stats.getZ(cond, zCond_);
    computeColumn(static_cast<Eigen::Index>(j), s, cond, corr, nSamples);
  }
}

bool Condz::computeColumn(Eigen::Index j, const SnpSet& s, const SnpSet& cond, const CorrData& corr,
                          std::uint32_t nSamples) {
  const auto c = static_cast<Eigen::Index>(cond.size());
  const auto m = static_cast<Eigen::Index>(s.size());
  rAllCond_.resize(m, c);
  corr.getR(s, cond, false, rAllCond_);
  rCond_.setIdentity(c, c);
  corr.getR(cond, false, rCond_);
  // A missing correlation would reach the eigen-solver as NaN; such a matrix
  // is no valid LD matrix, so the column is skipped like a singular one.
  if (!rCond_.allFinite()) return false;
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(rCond_);
  if (eigen.info() != Eigen::Success) return false;
  const Eigen::VectorXd& lambda = eigen.eigenvalues();
  for (Eigen::Index l = 0; l < c; ++l)
    if (!(lambda(l) > 0.0)) return false;
  // One decomposition serves both sigma² = 1 - zLᵀR⁻¹zL/n and
  // b = rAllCond·R⁻¹·zL: w = R⁻¹·zL = V·diag(1/λ)·Vᵀ·zL.
  const double n = static_cast<double>(nSamples);
  const Eigen::VectorXd vz = eigen.eigenvectors().transpose() * zCond_;
  const double sigmaSq = 1.0 - (vz.array().square() / (n * lambda.array())).sum();
  const Eigen::VectorXd w = eigen.eigenvectors() * (vz.array() / lambda.array()).matrix();
  const Eigen::VectorXd b = rAllCond_ * w;
  for (Eigen::Index i = 0; i < m; ++i) {
    const double z = zAll_(i);
    // No guard: a negative u gives NaN and u = 0 an infinite score, both kept.
    const double u = sigmaSq - z * z / n + b(i) * z / n;
    condZ_(i, j) = (z - b(i)) / std::sqrt(u);
  }
  // The conditioning SNPs themselves get 0 (their rows, where s holds them).
  for (unsigned snp : cond) {
    const auto it = s.find(snp);
    if (it != s.end()) condZ_(static_cast<Eigen::Index>(s.index_of(it)), j) = 0.0;
  }
  return true;
}

void writeCondZTable(std::ostream& out, std::ostream& progress, const SnpSet& config,
                     const SumStatsData::MetaMap& metaMap, const SumStatsData& stats, const Eigen::MatrixXd& condZ) {
  out << "#config NA";
  for (unsigned snp : config) out << " " << rsidOf(metaMap, snp);
  out << '\n';
  const std::size_t k = config.size();
  const std::size_t condLines = k == 1 ? 1 : (k == 0 ? 0 : k - 1);
  for (std::size_t line = 0; line < condLines; ++line) {
    out << "#cond NA";
    for (std::size_t column = 0; column < k; ++column)
      out << " " << rsidOf(metaMap, *conditioningSet(config, column).nth(line));
    out << '\n';
  }
  out << "rsid z";
  for (std::size_t column = 0; column < k; ++column) out << " z_resid";
  out << '\n';
  const auto m = static_cast<std::size_t>(condZ.rows());
  for (std::size_t i = 0; i < m; ++i) {
    if (i % 10 == 0) printPercent(progress, "- Writing conditional z-scores     : ", i, m);
    const auto snp = static_cast<unsigned>(i);
    out << rsidOf(metaMap, snp) << " " << StreamNum{stats.stats(snp).z};
    for (Eigen::Index column = 0; column < condZ.cols(); ++column)
      out << " " << StreamNum{condZ(static_cast<Eigen::Index>(i), column)};
    out << '\n';
  }
}

void writeCondZFile(const std::string& file, const SnpSet& config, const SumStatsData::MetaMap& metaMap,
                    const SumStatsData& stats, const Eigen::MatrixXd& condZ, ResultSet& tables) {
  ResultFile result(file, tables);
  writeCondZTable(result.stream(), std::cout, config, metaMap, stats, condZ);
  result.commit();
}

double chisqOneTail(double chisq) {
  // gamma_q reports a negative or NaN argument by throwing; neither is a
  // statistic of a likelihood-ratio test, so they read as "no p-value".
  if (std::isnan(chisq) || chisq < 0.0) return kNaN;
  if (std::isinf(chisq)) return 0.0;
  return boost::math::gamma_q(0.5, chisq / 2.0);
}

void writeStepwiseTable(std::ostream& out, std::ostream& progress, const std::vector<ConfigStats>& steps,
                        const std::vector<std::string>& rsids) {
  out << "rank config loglik chisq pvalue\n";
  const std::size_t n = steps.size();
  for (std::size_t c = 0; c < n; ++c) {
    if (c % 50 == 0) printPercent(progress, "- Writing causal configurations    : ", c, n);
    const ConfigStats& step = steps[c];
    const std::string config = step.config.empty() ? "null" : step.setToString(rsids);
    out << c + 1 << " " << config << " " << StreamNum{step.logLik} << " " << StreamNum{step.chisq} << " "
        << StreamNum{chisqOneTail(step.chisq)} << '\n';
  }
}

void writeStepwiseFile(const std::string& file, const std::vector<ConfigStats>& steps,
                       const std::vector<std::string>& rsids, ResultSet& tables) {
  ResultFile result(file, tables);
  writeStepwiseTable(result.stream(), std::cout, steps, rsids);
  result.commit();
}

#include "topconfigs.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>


#include "configposterior.h"
#include "fatal.h"
#include "inputfile.h"
#include "linechecks.h"
#include "log.h"
#include "logmath.h"
#include "normalrng.h"
#include "numfmt.h"
#include "output/resultfile.h"
#include "postk.h"
#include "priork.h"
#include "snps.h"
#include "team.h"

namespace {

constexpr unsigned kProgressEvery = 50;
// Records per piece of work handed out to the team (about a millisecond).
constexpr std::uint32_t kChunk = 32;

// Rows of the configuration table per block formatted by one thread.
constexpr std::uint32_t kWriteBlockRows = 1024;

}  // namespace

void appendVector(std::string& out, const Eigen::VectorXd& v) {
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    if (i > 0) out += ',';
    appendFloat(out, v(i), 6);
  }
}

std::string vectorToString(const Eigen::VectorXd& v) {
  std::string text;
  appendVector(text, v);
  return text;
}

void Topconfigs::computeStats(const Region& region, Log* log, SNPs* snps) {
  // Every thread tests; Error lets only the first one report and exit.
  if (topConfigs_.empty()) Error("\n\n", "Causal configurations have not been set!");
  teamSingleWait([&] {
    prepare(region);
    weighRecords(region);
  });
  computeRange(region);
  teamBarrier();
  teamSingleWait([&] { finish(region, log, snps); });
}

void Topconfigs::prepare(const Region& region) {
  if (!region.priorSnps) logPriorK_ = region.logPriorK;
  logPostK_.assign(region.nCausalSnps + 1, logmath::kNegInf);
  logPIP_.assign(region.nSnps, logmath::kNegInf);
  sumMean_.assign(region.nSnps, 0.0);
  sumSecondMoment_.assign(region.nSnps, 0.0);
  progress_.store(0);
  nextChunk_.store(0);
  drawSeed_ = seed_ ? *seed_ : NormalRng().next();
}

// The cheap part, on one thread and in record order (so the sums are the
// same for any team): the weights of k, the PIPs, and each record's
// probability and log10 Bayes factor. The best record is first, so it is the
// pivot of the normaliser.
void Topconfigs::weighRecords(const Region& region) {
  logNorm_ = logmath::logSumExpFirstPivot(
      topConfigs_.size(), [this](std::size_t i) { return topConfigs_[i].logPost; });
  for (ConfigStats& cfg : topConfigs_) {
    computePostK(cfg, region);
    cfg.logPost -= logNorm_;
    computeProbSNP(cfg);
    cfg.logPost = std::exp(cfg.logPost);
    cfg.logBF /= logmath::kLn10;
  }
}

// The records are handed out in chunks of kChunk from a shared counter, so a
// thread that the machine slows down takes fewer of them. Chunk c draws its
// deviates from stream c of drawSeed_, whichever thread takes it.
void Topconfigs::computeRange(const Region& region) {
  const auto n = static_cast<std::uint32_t>(topConfigs_.size());
  const bool reports = threadNum() == 0;
  // Workspaces for every size up to K, made before the first record.
  ConfigPosterior post(region.priorVar.size());
  for (std::uint32_t k = 1; k <= region.nCausalSnps; ++k) post.sized(k);
  NormalRng rng(drawSeed_);
  for (;;) {
    const std::uint32_t chunk = nextChunk_.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= (n + kChunk - 1) / kChunk) break;
    rng.reseed(drawSeed_, chunk);
    const std::uint32_t end = std::min(n, (chunk + 1) * kChunk);
    for (std::uint32_t i = chunk * kChunk; i < end; ++i) {
      if (reports) {
        // Approximate by design: other threads move the counter meanwhile.
        const std::uint32_t seen = progress_.load(std::memory_order_relaxed);
        if (seen % kProgressEvery == 0) {
          std::cout << "\r- Computing causal SNP statistics  : " << std::fixed
                    << std::setprecision(3) << (seen + 1) * 100.0 / n << "%" << std::flush;
        }
      }
      progress_.fetch_add(1, std::memory_order_relaxed);
      computePostPar(region, &topConfigs_[i], &post, &rng);
    }
  }
}

void Topconfigs::finish(const Region& region, Log* log, SNPs* snps) {
  std::cout << "\r- Computing causal SNP statistics  : done!   " << std::endl;
  for (const ConfigStats& cfg : topConfigs_) {
    addEffectSums(cfg);
    addRegionalH2(cfg);
  }
  for (auto& entry : snps->snpMap()) {
    SNP& snp = entry.second;
    const std::uint32_t i = entry.first;
    snp.logProb = logPIP_.at(i);
    snp.mean = sumMean_.at(i);
    snp.var = sumSecondMoment_.at(i);
  }
  region.postk->init(region.priorK0, region.k0, logPostK_);
  printRegionalStats(logNorm_, snps->computeExpec(), log);
}

void Topconfigs::computePostK(const ConfigStats& cfg, const Region& region) {
  const auto k = static_cast<std::uint32_t>(cfg.config.size());
  double w = cfg.logPost;
  if (!region.priorSnps) {
    // The prior of size k spread evenly over the C(m, k) configurations.
    const std::uint32_t m = region.nSnps;
    const double logChoose = logFactorial(m) - logFactorial(k) - logFactorial(m - k);
    w = logPriorK_.at(k - 1) + cfg.logBF - logChoose;
  }
  logPostK_.at(k) = logmath::logSumExp2(logPostK_.at(k), w);
}

void Topconfigs::computeProbSNP(const ConfigStats& cfg) {
  for (unsigned s : cfg.config) logPIP_.at(s) = logmath::logSumExp2(logPIP_.at(s), cfg.logPost);
}

void Topconfigs::printRegionalStats(double logNorm, double expectedK, Log* log) const {
  const double log10Norm = logmath::lnToLog10(logNorm);
  std::cout << "- Regional SNP heritability        : " << floatToString(regionH2Mean_, 3)
            << " (SD: " << floatToString(regionH2SD_, 3) << " ; 95% CI: ["
            << floatToString(regionH2Lower_, 3) << "," << floatToString(regionH2Upper_, 3) << "])"
            << std::endl;
  // The log shows these four in default notation at its current precision.
  log->stream().unsetf(std::ios_base::floatfield);
  *log << "- Regional SNP heritability        : " << StreamNum{regionH2Mean_}
       << " (SD: " << StreamNum{regionH2SD_} << " ; 95% CI: [" << StreamNum{regionH2Lower_} << ","
       << StreamNum{regionH2Upper_} << "])\n";
  std::cout << "- Log10-BF of >= one causal SNP    : " << floatToString(log10Norm, 3) << std::endl;
  *log << "- Log10-BF of >= one causal SNP    : " << floatToString(log10Norm, 6) << "\n";
  std::cout << "- Post-expected # of causal SNPs   : " << floatToString(expectedK, 3) << std::endl;
  *log << "- Post-expected # of causal SNPs   : " << floatToString(expectedK, 3) << "\n";
}

// --- Posterior effect sizes -------------------------------------------------

void Topconfigs::computePostPar(const Region& region, ConfigStats* cfg, ConfigPosterior* post,
                                NormalRng* rng) const {
  ConfigPosterior::Sized& ws = post->sized(static_cast<Eigen::Index>(cfg->config.size()));
  region.summary(cfg->config, ws.z, ws.sd, ws.r);
  // The search path estimates sigma² from the configuration itself, whichever
  // Bayes-factor form the search used.
  const double sigmaSq = post->residualVariance(ws, region.nSamples);
  post->compute(ws, region.priorVar, region.nSamples, sigmaSq, region.stdEffects, rng, cfg);
}

void Topconfigs::addEffectSums(const ConfigStats& cfg) {
  const double p = cfg.logPost;
  Eigen::Index j = 0;
  for (unsigned t : cfg.config) {
    const double mean = cfg.postMean(j);
    const double second = mean * mean + cfg.postCov(j, j);
    sumMean_.at(t) = mean * p + sumMean_.at(t);
    sumSecondMoment_.at(t) = second * p + sumSecondMoment_.at(t);
    ++j;
  }
}

void Topconfigs::addRegionalH2(const ConfigStats& cfg) {
  const double p = cfg.logPost;
  regionH2Mean_ += cfg.h2Mean * p;
  regionH2SD_ += cfg.h2SD * p;
  regionH2Lower_ += cfg.h2Lower * p;
  regionH2Upper_ += cfg.h2Upper * p;
}

void Topconfigs::computePostPar(const SumData& sd, bool smallEffects, std::uint32_t nSamples,
                                const std::vector<double>& priorVar, bool stdEffects,
                                ConfigStats* cfg) {
  ConfigPosterior post(priorVar.size());
  ConfigPosterior::Sized& ws = post.sized(sd.z.size());
  ws.z = sd.z;
  ws.sd = sd.sd;
  ws.r = sd.R;
  const double sigmaSq = smallEffects ? 1.0 : post.residualVariance(ws, nSamples);
  NormalRng rng = seed_ ? NormalRng(*seed_) : NormalRng();
  post.compute(ws, priorVar, nSamples, sigmaSq, stdEffects, &rng, cfg);
  addRegionalH2(*cfg);
}

// --- Configuration table ------------------------------------------------------

void Topconfigs::writeStats(bool indexes, const std::string& file,
                            const std::vector<std::string>& rsids,
                            const std::vector<double>& probK, ResultSet& tables, unsigned threads) const {
  ResultFile result(file, tables);
  std::ostream& out = result.stream();
  writeHeader(out);
  // The records' probabilities are normalised over configurations of at
  // least one SNP, so prob_norm_k divides by P(k | k >= 1). Without
  // --prior-k0, P(0) is exactly 0 and the vector is used as it is.
  std::vector<double> pk = probK;
  if (!pk.empty() && pk[0] != 0.0) {
    double sum = 0.0;
    for (std::size_t k = 1; k < pk.size(); ++k) sum += pk[k];
    for (std::size_t k = 1; k < pk.size(); ++k) pk[k] /= sum;
  }
  // Each thread formats a block of rows, then writes it when the blocks
  // before it are written; the progress line moves as the rows are written.
  const auto n = static_cast<std::uint32_t>(topConfigs_.size());
  const std::int64_t nBlocks = (n + kWriteBlockRows - 1) / kWriteBlockRows;
  Turnstile turns;
  runTeam(nBlocks > 1 ? threads : 1, [&] {
    std::string block;
    std::string row;
    teamFor(static_cast<std::uint64_t>(nBlocks), 1, [&](std::uint64_t b, std::uint64_t) {
      const auto first = static_cast<std::uint32_t>(b) * kWriteBlockRows;
      const std::uint32_t end = std::min(n, first + kWriteBlockRows);
      block.clear();
      unsigned rowCounter = first;
      for (std::uint32_t i = first; i < end; ++i) {
        const ConfigStats& c = topConfigs_[i];
        formatLine(row, indexes, rsids, c, pk.at(c.config.size()), &rowCounter);
        block += row;
      }
      // Blocks are taken in increasing order, so the turn of every block
      // before this one comes.
      turns.await(static_cast<std::uint32_t>(b));
      for (std::uint32_t i = first + (50 - first % 50) % 50; i < end; i += 50) {
        std::cout << "\r- Writing causal configurations    : " << std::fixed << std::setprecision(3)
                  << (i + 1) * 100.0 / n << "%" << std::flush;
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      turns.pass();
    });
  });
  result.commit();
}

void Topconfigs::writeHeader(std::ostream& out) const {
  out << "rank config prob log10bf odds k prob_norm_k h2 h2_0.95CI mean sd\n";
}

void Topconfigs::formatLine(std::string& row, bool indexes, const std::vector<std::string>& rsids,
                            const ConfigStats& c, double pk, unsigned* rowCounter) const {
  row.clear();
  ++*rowCounter;
  appendUnsigned(row, *rowCounter);
  row += ' ';
  bool first = true;
  for (unsigned s : c.config) {
    if (!first) row += ',';
    first = false;
    if (indexes)
      appendUnsigned(row, std::uint64_t{s} + 1);
    else
      row += rsids.at(s);
  }
  row += ' ';
  const double p = c.logPost;
  const double best = topConfigs_.empty() ? p : topConfigs_.front().logPost;
  const double odds = p < 1e-10 ? std::numeric_limits<double>::infinity() : best / p;
  for (const double value : {p, c.logBF, odds}) {
    appendNumber(row, value, 6);
    row += ' ';
  }
  appendUnsigned(row, c.config.size());
  row += ' ';
  appendNumber(row, p / pk, 6);
  row += ' ';
  appendNumber(row, c.h2Mean, 6);
  row += ' ';
  appendNumber(row, c.h2Lower, 6);
  row += ',';
  appendNumber(row, c.h2Upper, 6);
  row += ' ';
  appendVector(row, c.postMean);
  row += ' ';
  // Square roots of the diagonal, element by element (no temporary vector).
  const Eigen::Index d = std::min(c.postCov.rows(), c.postCov.cols());
  for (Eigen::Index i = 0; i < d; ++i) {
    if (i > 0) row += ',';
    appendFloat(row, std::sqrt(c.postCov(i, i)), 6);
  }
  row += '\n';
}

// --- Reading a configuration table ----------------------------------------------

namespace {

const std::vector<std::string> kReadHeader = {"rank", "config", "prob", "log10bf", "odds",
                                              "k", "prob_norm_k", "h2", "h2_0.95CI", "mean",
                                              "sd", "mean_incl", "sd_incl"};

}  // namespace

std::string readString(const std::string& file, unsigned line, unsigned column,
                       std::istringstream& fields) {
  std::string field;
  if (!std::getline(fields, field, ' ')) {
    Error("\n\n", "File '" + file + "' contains a missing value in line " + std::to_string(line) +
                      " column " + std::to_string(column) + "!");
  }
  return field;
}

void Topconfigs::readStats(const std::string& file) const {
  if (file.empty()) Error("No filename is specified!");
  std::ifstream in;
  openInputOrFail(in, file);
  checkNumOfCols(in, file, static_cast<unsigned>(kReadHeader.size()));
  checkLine(in, file, kReadHeader);
  std::string text;
  unsigned line = 0;
  while (std::getline(in, text)) {
    ++line;
    std::istringstream fields(text);
    std::vector<std::string> values(11);
    for (unsigned c = 1; c <= 11; ++c) values[c - 1] = readString(file, line, c, fields);
    const double prob = stringToFloat(values[2], file, line, 3);
    std::cout << "rsids = " << values[1] << " prob = " << StreamNum{prob} << " mean = " << values[9]
              << " sd = " << values[10] << "\n";
  }
}

void Topconfigs::sumMaps(const std::map<unsigned, double>& a, std::map<unsigned, double>& b) const {
  for (const auto& [key, v] : a) {
    double& w = b.at(key);
    if (v == logmath::kNegInf) continue;
    const double hi = std::max(v, w);
    const double lo = std::min(v, w);
    w = hi + std::log1p(std::exp(lo - hi));
  }
}

double Topconfigs::getNormConst(double ConfigStats::*member) const {
  return logmath::logSumExpFirstPivot(
      topConfigs_.size(), [&](std::size_t i) { return topConfigs_[i].*member; });
}

double Topconfigs::standardDev(std::vector<double> values) const {
  const std::size_t n = values.size();
  if (n < 2) return 0.0;
  double mean = values[0];
  double m2 = 0.0;
  for (std::size_t j = 1; j < n; ++j) {
    const double d = values[j] - mean;
    mean += d / static_cast<double>(j + 1);
    m2 += (values[j] - mean) * d;
  }
  return std::sqrt(m2 / static_cast<double>(n - 1));
}

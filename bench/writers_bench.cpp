// Times the writers of the configuration table and the SNP table.
//
// Usage: kestrel_writers_bench <work dir> [configurations (50000)] [SNPs (10000)] [repeats (5)]
//
// Builds, from a fixed seed, a region of the given number of SNPs and a store
// of the given number of completed configurations (1 to 5 SNPs each, with
// posterior means, covariances and heritability summaries), then writes the
// configuration table (<work dir>/bench.config) and the SNP table
// (<work dir>/bench.snp) `repeats` times each and prints, per table, its
// size, the best and the median time and MB/s of the best. Progress lines are
// discarded. The same seed gives the same files, so two builds can be
// compared byte for byte.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "configs.h"
#include "datasetwork.h"
#include "log.h"
#include "meta.h"
#include "output/resultfile.h"
#include "snps.h"
#include "sumstatsdata.h"
#include "topconfigs.h"

namespace {

struct Region {
  SumStatsData stats;
  SNPs snps;
  Topconfigs top;
  std::vector<double> probK;
};

void fillRegion(Region& r, unsigned nConfigs, unsigned nSnps) {
  std::mt19937_64 gen(20240617);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  const char* bases = "ACGT";
  for (unsigned i = 0; i < nSnps; ++i) {
    Meta meta;
    meta.rsid = "rs" + std::to_string(1000000 + 17 * i);
    meta.chromosome = std::to_string(1 + i % 22);
    meta.position = 10000000 + 131 * i;
    meta.alleles = {std::string(1, bases[i % 4]), std::string(1, bases[(i + 1) % 4])};
    r.stats.insertMeta(meta, i);
    r.stats.setMaf(i, 0.01 + 0.48 * unit(gen));
    const double beta = 0.05 * normal(gen);
    const double se = 0.01 + 0.02 * unit(gen);
    r.stats.appendStats(SumStatsData::Stats{beta, se, beta / se});
  }
  r.snps.init(r.stats.metaMap());
  for (auto& entry : r.snps.snpMap()) {
    SNP& snp = entry.second;
    snp.prob = unit(gen) < 0.5 ? 0.0 : std::pow(unit(gen), 4.0);
    snp.log10bf = 3.0 * normal(gen);
    snp.mean = 0.1 * normal(gen);
    snp.var = 0.001 * unit(gen);
    snp.mean_incl = 0.2 * normal(gen);
    snp.var_incl = 0.002 * unit(gen);
  }
  double prob = 0.2;
  for (unsigned c = 0; c < nConfigs; ++c) {
    ConfigStats cfg;
    const unsigned k = 1 + static_cast<unsigned>(unit(gen) * 5.0);
    while (cfg.config.size() < k) cfg.config.insert(static_cast<unsigned>(unit(gen) * nSnps));
    cfg.logPost = prob;
    prob *= 0.9995;
    cfg.logBF = 20.0 + 5.0 * normal(gen);
    cfg.postMean.resize(k);
    cfg.postCov.resize(k, k);
    for (unsigned i = 0; i < k; ++i) {
      cfg.postMean(i) = 0.1 * normal(gen);
      for (unsigned j = 0; j < k; ++j) cfg.postCov(i, j) = i == j ? 0.001 * unit(gen) : 1e-5 * normal(gen);
    }
    cfg.h2Mean = 0.01 * unit(gen);
    cfg.h2Lower = 0.5 * cfg.h2Mean;
    cfg.h2Upper = 1.5 * cfg.h2Mean;
    r.top.topConfigs().push_back(std::move(cfg));
  }
  r.probK = {0.0, 0.3, 0.3, 0.2, 0.1, 0.1};
}

template <class Write>
void timeWriter(const char* name, const std::string& file, unsigned repeats, Write write) {
  std::vector<double> seconds;
  for (unsigned i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    write();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  const double mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
  std::printf("%-7s %8.2f MB  best %8.4f s  median %8.4f s  %8.1f MB/s\n", name, mb, seconds.front(),
              seconds[seconds.size() / 2], mb / seconds.front());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "Usage: kestrel_writers_bench <work dir> [configurations] [SNPs] [repeats]\n";
    return 1;
  }
  const std::string dir = argv[1];
  const unsigned nConfigs = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 50000;
  const unsigned nSnps = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 10000;
  const unsigned repeats = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 5;
  Region region;
  fillRegion(region, nConfigs, nSnps);
  const std::vector<std::string> rsids = region.snps.getRsIDs();
  const std::string configFile = dir + "/bench.config";
  const std::string snpFile = dir + "/bench.snp";

  // The writers' progress lines go nowhere while they are timed.
  std::ostringstream discard;
  std::streambuf* const stdoutBuf = std::cout.rdbuf(discard.rdbuf());
  std::printf("table       size          time (best of %u, median)     rate\n", repeats);
  // Each table is committed as the program commits a dataset's set.
  Log log;
  timeWriter("config", configFile, repeats, [&] {
    ResultSet tables;
    region.top.writeStats(false, configFile, rsids, region.probK, tables);
    commitTables(tables, log);
    discard.str("");
  });
  timeWriter("snp", snpFile, repeats, [&] {
    ResultSet tables;
    region.snps.writeStats(snpFile, region.stats, tables);
    commitTables(tables, log);
    discard.str("");
  });
  std::cout.rdbuf(stdoutBuf);
  return 0;
}

// Times the shotgun stochastic search: a fixed number of iterations
// (convergence switched off) on teams of the given sizes, reporting time per
// iteration and scored neighbours per second.
//
// Usage: kestrel_bench <master file> [dataset (1-based, 1)] [iterations (2000)]
//                      [threads ... (1 4)]
//        kestrel_bench --synthetic <work dir> <iterations> <sizes, e.g. 1000,5000>
//                      [threads ... (1 2 4 8)]
//        kestrel_bench --synthetic-small ... (the same arguments)
//        kestrel_bench --write-region <work dir> <size> (writes the large-effect
//                      region of that size and prints its master file's path)
//
// The synthetic form writes, per size m, a region of m SNPs into the work
// directory (Z file, full text LD matrix, master file) and times the search on
// it. The LD is block diagonal: blocks of 50 SNPs with r(i, j) = rho^|i-j|
// inside a block (an AR(1) correlation, positive definite for |rho| < 1) and 0
// across blocks. Three causal SNPs in different blocks carry a simulated
// effect; the z-scores are their expected values plus noise drawn with the
// same correlation, so the region looks like a real association signal.
// The effects (9, -7, 6 on the z scale) select the large-effect Bayes factor;
// --synthetic-small uses 4.5, -4 and 3.5, which keep every |z| below the
// large-effect cut (about 7.1 at 5,000 samples) and select the small-effect
// form.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "data.h"
#include "flag.h"
#include "log.h"
#include "masterfile.h"
#include "regionfiles.h"
#include "search.h"
#include "team.h"

namespace {

constexpr unsigned kBlock = 50;
constexpr double kRho = 0.9;
constexpr unsigned kSamples = 5000;

// The file map of data line `dataset` of a master file, read directly so
// that the benchmark creates no result file.
DatasetFiles readDataset(const std::string& master, unsigned dataset) {
  std::ifstream in(master);
  if (!in) {
    std::cerr << "Cannot open " << master << "\n";
    std::exit(1);
  }
  std::string header;
  std::string line;
  std::getline(in, header);
  for (unsigned i = 0; i < dataset && std::getline(in, line);) ++i;
  const std::vector<std::string> names = splitCells(header);
  const std::vector<std::string> cells = splitCells(line);
  DatasetFiles files{{"master", master}};
  for (std::size_t i = 0; i < names.size() && i < cells.size(); ++i) files[names[i]] = cells[i];
  return files;
}

// Writes the synthetic region of m SNPs (see the file comment) into dir and
// returns the path of its master file.
// Ends the benchmark when a file of the region could not be written.
void checkWritten(const std::ofstream& file, const std::string& name) {
  if (file) return;
  std::cerr << "Cannot write " << name << "\n";
  std::exit(1);
}

std::string writeRegion(unsigned m, const std::string& dir, bool smallEffects) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  const std::string stem = dir + "/region" + std::to_string(m);
  std::mt19937_64 rng(20261214u + m);
  std::normal_distribution<double> normal;
  // AR(1) noise restarted at every block boundary has exactly the block LD.
  std::vector<double> z(m);
  const double innovation = std::sqrt(1.0 - kRho * kRho);
  for (unsigned i = 0; i < m; ++i) {
    z[i] = i % kBlock == 0 ? normal(rng) : kRho * z[i - 1] + innovation * normal(rng);
  }
  // Expected z of a causal SNP c at j is its effect times r(j, c).
  const unsigned causal[] = {m / 7 + 10, m / 2 + 23, (4 * m) / 5 + 37};
  const double large[] = {9.0, -7.0, 6.0};
  const double small[] = {4.5, -4.0, 3.5};
  const double* effect = smallEffects ? small : large;
  for (unsigned c = 0; c < 3; ++c) {
    const unsigned block = causal[c] / kBlock;
    for (unsigned j = block * kBlock; j < std::min(m, (block + 1) * kBlock); ++j) {
      z[j] += effect[c] * std::pow(kRho, std::abs(static_cast<int>(j) - static_cast<int>(causal[c])));
    }
  }
  const double se = 0.02;
  std::ofstream zfile(stem + ".z");
  zfile << "rsid chromosome position allele1 allele2 maf beta se\n";
  for (unsigned i = 0; i < m; ++i) {
    zfile << "rs" << i << " 1 " << 1000 + 10 * i << " A G 0.3 " << std::setprecision(9) << z[i] * se
          << " " << se << "\n";
  }
  std::ofstream ld(stem + ".ld");
  std::string row;
  for (unsigned i = 0; i < m; ++i) {
    row.clear();
    char cell[32];
    for (unsigned j = 0; j < m; ++j) {
      if (i / kBlock != j / kBlock) {
        row += j ? " 0" : "0";
        continue;
      }
      const int lag = std::abs(static_cast<int>(i) - static_cast<int>(j));
      std::snprintf(cell, sizeof cell, j ? " %.6f" : "%.6f", std::pow(kRho, lag));
      row += cell;
    }
    row += '\n';
    ld << row;
  }
  zfile.close();
  checkWritten(zfile, stem + ".z");
  ld.close();
  checkWritten(ld, stem + ".ld");
  const std::string master = stem + ".master";
  std::ofstream masterFile(master);
  masterFile << "z;ld;snp;config;cred;log;n_samples\n"
             << stem << ".z;" << stem << ".ld;" << stem << ".snp;" << stem << ".config;" << stem << ".cred;"
             << stem << ".log;" << kSamples << "\n";
  masterFile.close();
  checkWritten(masterFile, master);
  return master;
}

// Reads one dataset and times the search on every team size, one line each.
void timeDataset(const std::string& master, unsigned dataset, unsigned iterations,
                 const std::vector<int>& teams) {
  FlagMap flags;
  flags.emplace("sss", std::make_pair(std::uint32_t{0}, std::string()));
  Flag::Values values;
  values.nIter = iterations;
  values.probConvSssTol = 0.0;  // never converges: exactly `iterations` steps
  const Regionfiles files(readDataset(master, dataset));
  Log log;
  Data data(flags, values, files);
  data.init(log);
  std::cout << "\n";
  Eigen::setNbThreads(1);

  std::cout << "snps threads iterations seconds ms_per_iteration neighbours neighbours_per_second "
               "configurations_stored\n";
  for (int threads : teams) {
    Search search(flags, values, Masterfile(), files, data, 1);
    std::ostringstream progress;
    const auto start = std::chrono::steady_clock::now();
    runTeam(threads, [&] { search.run(progress, log); });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto scored = static_cast<double>(search.move().neighboursScored());
    std::cout << data.nSnps() << " " << threads << " " << iterations << " " << std::fixed
              << std::setprecision(3) << seconds << " " << 1000.0 * seconds / iterations << " "
              << std::setprecision(0) << scored << " " << scored / seconds << " "
              << search.hashtable().count() << std::defaultfloat << std::endl;
  }
}

std::vector<int> teamsFrom(int argc, char** argv, int first, std::vector<int> fallback) {
  std::vector<int> teams;
  for (int a = first; a < argc; ++a) teams.push_back(std::atoi(argv[a]));
  return teams.empty() ? fallback : teams;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "Usage: kestrel_bench <master file> [dataset] [iterations] [threads ...]\n"
                 "       kestrel_bench --synthetic <work dir> <iterations> <sizes> [threads ...]\n";
    return 1;
  }
  const std::string mode = argv[1];
  if (mode == "--write-region" && argc == 4) {
    std::cout << writeRegion(static_cast<unsigned>(std::atoi(argv[3])), argv[2], false) << "\n";
    return 0;
  }
  if (mode == "--synthetic" || mode == "--synthetic-small") {
    if (argc < 5) {
      std::cerr << "Usage: kestrel_bench --synthetic <work dir> <iterations> <sizes> [threads ...]\n";
      return 1;
    }
    const std::string dir = argv[2];
    const unsigned iterations = static_cast<unsigned>(std::atoi(argv[3]));
    const std::vector<int> teams = teamsFrom(argc, argv, 5, {1, 2, 4, 8});
    std::istringstream sizes(argv[4]);
    for (std::string size; std::getline(sizes, size, ',');) {
      const auto m = static_cast<unsigned>(std::atoi(size.c_str()));
      timeDataset(writeRegion(m, dir, mode == "--synthetic-small"), 1, iterations, teams);
    }
    return 0;
  }
  const std::string master = argv[1];
  const unsigned dataset = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
  const unsigned iterations = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 2000;
  timeDataset(master, dataset, iterations, teamsFrom(argc, argv, 4, {1, 4}));
  return 0;
}

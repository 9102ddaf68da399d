// Times the shotgun stochastic search on one dataset of a master file: a
// fixed number of iterations (convergence switched off) on teams of the given
// sizes, reporting time per iteration and scored neighbours per second.
//
// Usage: kestrel_bench <master file> [dataset (1-based, 1)] [iterations (2000)]
//                      [threads ... (1 4)]

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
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

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "Usage: kestrel_bench <master file> [dataset] [iterations] [threads ...]\n";
    return 1;
  }
  const std::string master = argv[1];
  const unsigned dataset = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
  const unsigned iterations = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 2000;
  std::vector<int> teams;
  for (int a = 4; a < argc; ++a) teams.push_back(std::atoi(argv[a]));
  if (teams.empty()) teams = {1, 4};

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

  std::cout << "threads iterations seconds ms_per_iteration neighbours neighbours_per_second "
               "configurations_stored\n";
  for (int threads : teams) {
    Search search(flags, values, Masterfile(), files, data, 1);
    std::ostringstream progress;
    const auto start = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(threads)
    search.run(progress, log);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto scored = static_cast<double>(search.move().neighboursScored());
    std::cout << threads << " " << iterations << " " << std::fixed << std::setprecision(3) << seconds
              << " " << 1000.0 * seconds / iterations << " " << std::setprecision(0) << scored << " "
              << scored / seconds << " " << search.hashtable().count() << std::endl;
  }
  return 0;
}

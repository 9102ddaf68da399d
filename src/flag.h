#ifndef KESTREL_FLAG_H
#define KESTREL_FLAG_H

#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/container/flat_set.hpp>

class Log;


// Largest --n-threads value; larger values are refused with the usual range
// message. The team actually run is further capped by the CPUs the process
// may use.
inline constexpr std::uint32_t kMaxThreads = 1024;

// Option key (long name without dashes, e.g. "n-iter") to
// (0-based position among the arguments, the argument that follows or "").
// A key is present exactly when its option was given.
class FlagMap : public std::unordered_map<std::string, std::pair<std::uint32_t, std::string>> {
 public:
  // Adds an entry; a key already present is a fatal error.
  void insert(const std::string& key, const std::pair<std::uint32_t, std::string>& entry);
  bool has(const std::string& key) const { return find(key) != end(); }
};

// The command line: parsed into a FlagMap and typed Values. Built with the
// defaults, filled by init and parse, then only read. main owns it; Data,
// Search, ConfigParser and Masterfile keep copies of its map and values.
class Flag {
 public:
  // Typed option values with their defaults.
  struct Values {
    std::vector<double> priorVar{0.0025};          // --prior-std, squared
    double condPvalue = 5e-8;                      // --cond-pvalue
    boost::container::flat_set<std::uint32_t> dataset;  // --dataset (1-based)
    std::unordered_set<std::string> rsids;         // --rsids
    std::uint32_t nSnpsTopCorr = 100;              // --n_snps_top_corr
    bool topCorr = false;                          // --n_snps_top_corr given
    std::uint32_t nConfigsTop = 50000;             // --n-configs-top
    std::uint32_t nConvSss = 100;                  // --n-conv-sss
    std::uint32_t nConvSnps = 1000;                // no option
    std::uint32_t nCausalSnps = 5;                 // --n-causal-snps (K)
    std::uint32_t nIter = 100000;                  // --n-iter
    std::uint32_t nThreads = 1;                    // --n-threads
    double probConvSssTol = 0.001;                 // --prob-conv-sss-tol
    double probConvSnpsTol = 0.001;                // no option
    double probCredSet = 0.95;                     // --prob-cred-set
    double probSnpsTol = -9.210340371976182;       // no option: ln(0.0001)
    double priorK0 = 0.0;                          // --prior-k0
    double pvalueSnps = 1.0;                       // --pvalue-snps
    double corrConfig = 0.95;                      // --corr-config
    double collinearTol = 0.9;                     // --collinear-tol
  };

  Flag() = default;

  // Takes every command-line word, the program name first.
  void init(std::vector<std::string>&& words);
  void init(const std::vector<std::string>& words);
  // Parses the arguments, checks the combination rules, converts the values.
  void parse();

  // The help text (option table and examples); every line is flushed.
  void help(std::ostream& out) const;
  // The settings block of the run; every line is flushed.
  void print(std::ostream& out) const;
  // The same block for a dataset log (no "prob-cred-set" line under --cond);
  // writes nothing while the log is not enabled.
  void print(Log& log) const;

  const FlagMap& flagMap() const { return flagMap_; }
  const Values& values() const { return values_; }

 private:
  void setFlag(std::uint32_t position, const std::string& key);
  void checkFlags() const;
  void setValues();
  // Whole number from 1 to max; the range message states max.
  template <class T>
  void setPositiveInteger(const std::string&& key, T& field, std::uint64_t max = 4294967295u);
  // Number strictly between 0 and 1.
  template <class T>
  void setFloat(const std::string&& key, T& field);
  void doesFileExist(const std::string&& key) const;
  void setDataset(const std::string&& key);
  void setPriorVar(const std::string&& key);
  void setRSIDs();
  void writeSettings(std::ostream& out, bool toLog) const;

  std::uint32_t argCount_ = 0;
  std::vector<std::string> args_;
  FlagMap flagMap_;
  Values values_;
};

#endif

/*
 * Reads the command-line words into a map of option keys, each with its position and the word
 * after it. It then checks the combination of options against a rule table and turns the values
 * into typed settings. parse fixes the order: each word is matched against the option table,
 * checkFlags tests every rule, and setValues converts only the options present, so other fields
 * keep their defaults. The same option table yields the help text, and writeSettings prints the
 * values in effect for the chosen subprogram.
 */
#include "flag.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <ios>
#include <sstream>

#include "fatal.h"
#include "inputfile.h"
#include "log.h"
#include "textfields.h"
#include "fileio/filemessages.h"

namespace {

// One line of an option's help block: the description, padded to `width`
// columns, then the right-column text (may be empty).
struct HelpLine {
  const char* text;
  const char* right;
  // Most rows use kWide; a few use 65, which pads their description further and pushes the
  // right-column text out.
  std::size_t width;
};

// One accepted option word. The table order is the order in which an
// argument is compared with the words and, for the words that have a help
// block, the order of the help text.
struct Option {
  // Several words may share one key, as the three help spellings do, so rules and values see one
  // key whatever spelling was typed.
  const char* word;
  const char* key;
  std::vector<HelpLine> help;
};

constexpr std::size_t kWide = 58;

const std::vector<Option>& options() {
  // Built once on first use. Entries with an empty help list are accepted as words but print
  // nothing in the help text.
  static const std::vector<Option> table = {
      {"-h", "help", {}},
      {"-help", "help", {}},
      {"--help", "help", {}},
      {"--collinear-tol",
       "collinear-tol",
       {{"Option to set the tolerance for collinearity in stepwise", "Default is 0.9. With --cond", kWide},
        {"conditional search between already selected SNPs and the", "", kWide},
        {"tested SNP", "", kWide}}},
      {"--cond", "cond", {{"Fine-mapping with stepwise conditional search", "Subprogram", kWide}}},
      {"--cond-pvalue",
       "cond-pvalue",
       {{"Option to set the p-value threshold for declaring genome-", "Default is 5 x 10 ^ -8", kWide},
        {"wide significance", "", kWide}}},
      {"--config",
       "config",
       {{"Evaluate a single causal configuration without perform-", "Subprogram", kWide},
        {"ing shotgun stochastic search", "", kWide}}},
      {"--config-file", "config-file", {}},
      {"--corr-config",
       "corr-config",
       {{"Option to set the posterior probability of a causal con-", "Default is 0.95", kWide},
        {"figuration to zero if it includes a pair of SNPs with", "", kWide},
        {"absolute correlation above this threshold", "", kWide}}},
      {"--dataset",
       "dataset",
       {{"Option to specify a delimiter-separated list of datasets", "All by default", kWide},
        {"for fine-mapping as given in the master file", "", kWide},
        {"(e.g. 1,2 or 1|2)", "", kWide}}},
      {"--flip-beta",
       "flip-beta",
       {{"Option to read a column 'flip' in the Z file with binary", "With --cond, --config", kWide},
        {"indicators specifying if the direction of the estimated", "and --sss", kWide},
        {"SNP effect sizes needs to be flipped", "", kWide}}},
      {"--force-n-samples",
       "force-n-samples",
       {{"Option to allow correlations in a BCOR file to be com-", "With --cond, --config", kWide},
        {"puted on a set of samples with different size than GWAS", "and --sss", kWide},
        {"sample size", "", 65}}},
      {"--in-files",
       "in-files",
       {{"Option to specify a semicolon separated master file with", "With --cond, --config", kWide},
        {"the following column names: 'z', 'ld', 'snp', 'config',", "and --sss", kWide},
        {"'n_samples' and optionally 'k' and 'log'. Each line is a", "", kWide},
        {"dataset with file extensions corresponding with column", "", kWide},
        {"names. The column 'n_samples' represents the GWAS sample", "", kWide},
        {"size", "", kWide}}},
      {"--log",
       "log",
       {{"Option to write output to log files specified in column", "No log files are written by  ", kWide},
        {"'log' in the master file", "default", kWide}}},
      {"--n_snps_top_corr", "n_snps_top_corr", {}},
      {"--n-causal-snps",
       "n-causal-snps",
       {{"Option to set the maximum number of allowed causal SNPs", "Default is 5", kWide}}},
      {"--n-configs-top",
       "n-configs-top",
       {{"Option to set the number of top causal configurations", "Default is 50000", kWide},
        {"to be saved", "", kWide}}},
      {"--n-conv-sss",
       "n-conv-sss",
       {{"Option to set the number of iterations that the added", "Default is 100", kWide},
        {"probability mass is required to be below the specified", "", kWide},
        {"threshold (--prob-conv-sss-tol) before shotgun stochastic", "", kWide},
        {"search is terminated", "", 65}}},
      {"--n-iter",
       "n-iter",
       {{"Option to set the maximum number of iterations before", "Default is 100000", kWide},
        {"shotgun stochastic search is terminated", "", kWide}}},
      {"--n-threads", "n-threads", {{"Option to specify the number of parallel threads", "Default is 1", kWide}}},
      {"--prior-k",
       "prior-k",
       {{"Option to use prior probabilities for the number of", "SNPs are by default assumed  ", kWide},
        {"causal SNPs from K files as specified in column 'k' in", "to be causal with probability", kWide},
        {"the master file", "1/(# of SNPs in the region)  ", kWide}}},
      {"--prior-k0",
       "prior-k0",
       {{"Option to set the prior probability that there is no", "Default is 0.0", kWide},
        {"causal SNP in the genomic region. Only used when com-", "", kWide},
        {"puting posterior probabilities for the number of causal", "", kWide},
        {"SNPs but not during fine-mapping itself", "", kWide}}},
      {"--prior-snps",
       "prior-snps",
       {{"Option to read a column 'prob' in the Z file with prior", "", kWide},
        {"probabilities that a SNP is causal in order to define the", "", kWide},
        {"prior probability for each causal configuration", "", kWide}}},
      {"--prior-std",
       "prior-std",
       {{"Option to specify a comma-separated list of prior stan-", "Default is 0.05", kWide},
        {"dard deviations of effect sizes.", "", kWide}}},
      {"--prob-conv-sss-tol",
       "prob-conv-sss-tol",
       {{"Option to set the tolerance at which the added probabil-", "Default is 0.001", kWide},
        {"ity mass (over --n-conv-sss iterations) is considered", "", kWide},
        {"small enough to terminate shotgun stochastic search", "", kWide}}},
      {"--prob-cred-set",
       "prob-cred-set",
       {{"Option to set the probability at which the credible in-", "Default is 0.95", kWide},
        {"terval includes a causal SNP", "", kWide}}},
      {"--pvalue-snps",
       "pvalue-snps",
       {{"Option to set a p-value threshold at which SNPs are in-", "Default is 1.0", kWide}, {"cluded", "", kWide}}},
      {"--rsids",
       "rsids",
       {{"Option to specify a comma-separated list of SNP identi-", "Required with --config", kWide},
        {"fiers corresponding with the 'rsid' column in Z files as", "", kWide},
        {"specified in column 'z' in the master file", "", kWide}}},
      {"--score", "score", {}},
      {"--sss", "sss", {{"Fine-mapping with shotgun stochastic search", "Subprogram", kWide}}},
      {"--std-effects",
       "std-effects",
       {{"Option to print mean and standard deviation of the post-", "Default is allele dosage", kWide},
        {"erior effect size distribution for standardized dosages", "", kWide}}},
      {"--write-config-indexes", "write-config-indexes", {}},
  };
  return table;
}

// A combination rule: it applies when every key of allOf is given, at least
// one of anyOf (when not empty), none of noneOf, and the map holds at least
// minKeys keys. Rules are tested in table order; the first that applies wins.
struct Rule {
  std::vector<std::string> allOf;
  std::vector<std::string> anyOf;
  std::vector<std::string> noneOf;
  // Only the help rule sets it: with 2, --help together with any one other option brings the
  // message.
  std::size_t minKeys;
  const char* message;
};

const std::vector<Rule>& rules() {
  static const std::vector<std::string> kCondConfigSss = {"cond", "config", "sss"};
  static const std::vector<std::string> kCondSss = {"cond", "sss"};
  // The first rule fires when neither help nor any subprogram key is present, so a run with only
  // --in-files is refused first. The in-files rule is inverted: any subprogram key without
  // in-files fires it. The rules that list kCondConfigSss in noneOf fire when their option is
  // given without any subprogram.
  static const std::vector<Rule> table = {
      {{},
       {},
       {"help", "cond", "config", "score", "sss"},
       0,
       "'--cond', '--config', '--score' or '--sss' must be used!"},
      {{"cond", "config"}, {}, {}, 0, "'--cond' and '--config' cannot be used together!"},
      {{"cond", "score"}, {}, {}, 0, "'--cond' and '--score' cannot be used together!"},
      {{"cond", "sss"}, {}, {}, 0, "'--cond' and '--sss' cannot be used together!"},
      {{"config", "score"}, {}, {}, 0, "'--config' and '--score' cannot be used together!"},
      {{"config", "sss"}, {}, {}, 0, "'--config' and '--sss' cannot be used together!"},
      {{"score", "sss"}, {}, {}, 0, "'--score' and '--sss' cannot be used together!"},
      {{"help"}, {}, {}, 2, "'--help' cannot be used together with other options!"},
      {{"corr-config"},
       {},
       kCondConfigSss,
       0,
       "'--corr-config' must be used together with '--cond', '--config' or '--sss'!"},
      {{"flip-beta"},
       {},
       kCondConfigSss,
       0,
       "'--flip-beta' must be used together with '--cond', '--config' or '--sss'!"},
      {{"force-n-samples"},
       {},
       kCondConfigSss,
       0,
       "'--force-n-samples' must be used together with '--cond', '--config' or '--sss'!"},
      {{}, kCondConfigSss, {"in-files"}, 0, "'--in-files' must be used together with '--cond', '--config' or '--sss'!"},
      {{"log"}, {}, kCondConfigSss, 0, "'--log' must be used together with '--cond', 'config' or '--sss'!"},
      {{"n-causal-snps"}, {}, kCondSss, 0, "'--n-causal-snps' must be used together with '--cond' or '--sss'!"},
      {{"n-causal-snps", "prior-k"}, kCondSss, {}, 0, "'--n-causal-snps' cannot be used together with '--prior-k'!"},
      {{"prior-std"},
       {},
       kCondConfigSss,
       0,
       "'--prior-std' must be used together with '--cond', '--config' or '--sss'!"},
      {{"prob-cred-set"}, {}, kCondSss, 0, "'--prob-cred-set' must be used together with '--cond' or '--sss'!"},
      {{"std-effects"}, {}, {"config", "sss"}, 0, "'--std-effects' must be used together with '-cond' or '--sss'!"},
      {{"rsids"}, {}, {"config"}, 0, "'--rsids' must be used together with '--config'!"},
      {{"config"}, {}, {"rsids"}, 0, "'--rsids' must be used together with '--config'!"},
      {{"n-configs-top"}, {}, {"sss"}, 0, "'--n-configs-top' must be used together together with '--sss'!"},
      {{"n-conv-sss"}, {}, {"sss"}, 0, "'--n-conv-sss' must be used together with '--sss'!"},
      {{"n-iter"}, {}, {"sss"}, 0, "'--n-iter' must be used together with '--sss'!"},
      {{"n-threads"}, {}, {"sss"}, 0, "'--n-threads' must be used together with '--sss'!"},
      {{"prior-k"}, {}, {"sss"}, 0, "'--prior-k' must be used together with '--sss'!"},
      {{"prior-k0"}, {}, {"sss"}, 0, "'--prior-k0' must be used together with '--cond' or '--sss'!"},
      {{"sss", "prior-k", "prior-snps"}, {}, {}, 0, "'--prior-k' cannot be used together with '--prior-snps'!"},
      {{"prob-conv-sss-tol"}, {}, {"sss"}, 0, "'--prob-conv-sss-tol' must be used together with '--sss'!"},
      {{"pvalue-snps"}, {}, {"sss"}, 0, "'--pvalue-snps' must be used together with '--sss'!"},
      {{"cond-pvalue"}, {}, {"cond"}, 0, "'--cond-pvalue' must be used together with '--cond'!"},
  };
  return table;
}

bool applies(const Rule& rule, const FlagMap& map) {
  // Example: for the rule with allOf n-causal-snps and prior-k and anyOf cond and sss, a map with
  // n-causal-snps, prior-k and sss passes every test and returns true. Dropping sss leaves anyOf
  // unmet and returns false.
  for (const auto& key : rule.allOf)
    if (!map.has(key)) return false;
  // An empty anyOf counts as met, since the flag starts true.
  bool any = rule.anyOf.empty();
  for (const auto& key : rule.anyOf) any = any || map.has(key);
  if (!any) return false;
  for (const auto& key : rule.noneOf)
    if (map.has(key)) return false;
  // size counts keys, not words, since a key enters the map once.
  return map.size() >= rule.minKeys;
}

// Cuts a text at every single blank: a leading blank or two blanks in a row
// give an empty piece, a final blank adds none.
// 4294967295 -> "4,294,967,295".
std::string withThousands(std::uint64_t number) {
  std::string digits = std::to_string(number);
  // Inserts from the right so earlier positions stay valid: "4294967295" becomes "4294967,295",
  // then "4294,967,295", then "4,294,967,295", and the loop stops once i reaches 1.
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

const std::string& valueOf(const FlagMap& map, const std::string& key) {
  // Static, so the returned reference stays valid after the call when the key is missing; callers
  // then see an empty value.
  static const std::string kEmpty;
  auto it = map.find(key);
  return it == map.end() ? kEmpty : it->second.second;
}

// Sets a stream to the default number format (general notation, 6
// significant digits) for the life of the object and then restores the
// format it had: the settings block must show the values in effect, whatever
// an earlier dataset's output left the log stream at.
class DefaultNumberFormat {
 public:
  explicit DefaultNumberFormat(std::ostream& out) : out_(out), flags_(out.flags()), precision_(out.precision()) {
    // A stream object built without a buffer carries the library defaults (decimal, precision 6),
    // which are copied over the caller's settings.
    const std::ios defaults(nullptr);
    out_.flags(defaults.flags());
    out_.precision(defaults.precision());
  }
  // Restoring in the destructor covers every return path of the function that holds the object.
  ~DefaultNumberFormat() {
    out_.flags(flags_);
    out_.precision(precision_);
  }
  DefaultNumberFormat(const DefaultNumberFormat&) = delete;
  DefaultNumberFormat& operator=(const DefaultNumberFormat&) = delete;

 private:
  std::ostream& out_;
  std::ios_base::fmtflags flags_;
  std::streamsize precision_;
};

}  // namespace

void FlagMap::insert(const std::string& key, const std::pair<std::uint32_t, std::string>& entry) {
  // The same key given twice, whether by one word repeated or by two aliases such as -h and
  // --help, is refused rather than overwritten.
  if (has(key)) Error("Command-line flag '" + key + "' with value '" + entry.second + " has already be!");
  emplace(key, entry);
}

void Flag::init(std::vector<std::string>&& words) {
  // words[0] is the program's own name and is dropped, so fewer than two words means no options at
  // all.
  if (words.size() < 2) Error("No flags detected!");
  args_.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
  // parse and setFlag bound their indexes by this count.
  argCount_ = static_cast<std::uint32_t>(args_.size());
}

// Copies so the moving overload can take the words.
void Flag::init(const std::vector<std::string>& words) { init(std::vector<std::string>(words)); }

void Flag::parse() {
  // Each word is compared with the table words in table order; the first exact match gives the
  // key.
  for (std::uint32_t n = 0; n < argCount_; ++n) {
    const std::string& arg = args_[n];
    const Option* match = nullptr;
    for (const auto& option : options()) {
      if (arg == option.word) {
        match = &option;
        break;
      }
    }
    if (match != nullptr) {
      setFlag(n, match->key);
    } else if (arg.compare(0, 2, "--") == 0) {
      Error("Cannot recognize flag '" + arg + "'!");
    }
  }
  // Combination rules are checked before any value is converted, so a wrong mix is reported ahead
  // of a bad value.
  checkFlags();
  setValues();
}

void Flag::setFlag(std::uint32_t position, const std::string& key) {
  // The value is simply the next word, even when that word is itself an option: "--n-iter --sss"
  // gives n-iter the value "--sss", which then fails its numeric check. The last word gets an
  // empty value.
  const std::string value = position + 1 < argCount_ ? args_[position + 1] : std::string();
  flagMap_.insert(key, {position, value});
}

void Flag::checkFlags() const {
  for (const auto& rule : rules())
    if (applies(rule, flagMap_)) Error{rule.message};
}

void Flag::setValues() {
  // A help run reads no values and checks no input file.
  if (flagMap_.has("help")) return;
  // Called whatever options were given, before any other value is read.
  doesFileExist("in-files");
  if (flagMap_.has("collinear-tol")) setFloat("collinear-tol", values_.collinearTol);
  if (flagMap_.has("cond-pvalue")) setFloat("cond-pvalue", values_.condPvalue);
  if (flagMap_.has("corr-config")) setFloat("corr-config", values_.corrConfig);
  if (flagMap_.has("dataset")) setDataset("dataset");
  if (flagMap_.has("n_snps_top_corr")) {
    setPositiveInteger("n_snps_top_corr", values_.nSnpsTopCorr);
    // topCorr records that a count was given, apart from the count itself.
    values_.topCorr = true;
  }
  if (flagMap_.has("n-causal-snps")) setPositiveInteger("n-causal-snps", values_.nCausalSnps);
  if (flagMap_.has("n-configs-top")) setPositiveInteger("n-configs-top", values_.nConfigsTop);
  if (flagMap_.has("n-conv-sss")) setPositiveInteger("n-conv-sss", values_.nConvSss);
  if (flagMap_.has("n-iter")) setPositiveInteger("n-iter", values_.nIter);
  // Only n-threads passes its own ceiling; the other counts use the default ceiling.
  if (flagMap_.has("n-threads")) setPositiveInteger("n-threads", values_.nThreads, kMaxThreads);
  if (flagMap_.has("prior-k0")) setFloat("prior-k0", values_.priorK0);
  if (flagMap_.has("prior-std")) setPriorVar("prior-std");
  if (flagMap_.has("prob-conv-sss-tol")) setFloat("prob-conv-sss-tol", values_.probConvSssTol);
  if (flagMap_.has("prob-cred-set")) setFloat("prob-cred-set", values_.probCredSet);
  if (flagMap_.has("pvalue-snps")) setFloat("pvalue-snps", values_.pvalueSnps);
  if (flagMap_.has("rsids")) setRSIDs();
}

template <class T>
void Flag::setPositiveInteger(const std::string&& key, T& field, std::uint64_t max) {
  // Shared by both failures below; the second adds the ceiling to it.
  const std::string message = "'--" + key + "' must be followed by a positive integer value";
  const std::string& text = valueOf(flagMap_, key);
  double number = 0.0;
  // NaN fails the whole-number test (NaN != ceil(NaN)).
  if (text.empty() || !parseWholeDouble(text, &number) || number <= 0 || number != std::ceil(number))
    Error(message + "!");
  // A value such as 2.5 never gets here, since ceil gives 3 and the whole-number test fails. A
  // value above max gets the ceiling spelled with thousands separators.
  if (number > static_cast<double>(max)) Error(message + " smaller than or equal to " + withThousands(max) + "!");
  // The number is whole, positive and at most max here, so the cast keeps its value.
  field = static_cast<T>(number);
}

template <class T>
void Flag::setFloat(const std::string&& key, T& field) {
  const std::string& text = valueOf(flagMap_, key);
  double number = 0.0;
  // Both bounds are exclusive, so 0 and 1 are refused along with values outside them. NaN is
  // tested on its own because it compares false with everything.
  if (text.empty() || !parseWholeDouble(text, &number) || std::isnan(number) || number <= 0 || number >= 1)
    Error("'--" + key + "' must be followed by a floating point value between 0.0 and 1.0!");
  field = static_cast<T>(number);
}

void Flag::doesFileExist(const std::string&& key) const {
  const std::string& path = valueOf(flagMap_, key);
  struct stat status {};
  // A directory is refused first. An empty path fails stat and falls through to the next test.
  // checkReadable then gives an errno for anything that cannot be read, which is shown in the
  // message.
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    Error("'--in-files' must be followed by a filename!");
  if (path.empty()) Error("'--in-files' must be followed by a filename!");
  const int error = checkReadable(path);
  if (error != 0) Error(cannotOpenMessage("File", path, error));
}

void Flag::setDataset(const std::string&& key) {
  const std::string d1 =
      "'--dataset' must be followed by delimiter-separated positive integer values for instance by ',' or '/'!";
  std::string text = valueOf(flagMap_, key);
  if (text.empty()) Error{d1};
  for (char& c : text)
    if (c < '0' || c > '9') c = ' ';
  for (const auto& piece : splitOn(text, ' ')) {
    double number = 0.0;
    if (!parseWholeDouble(piece, &number) || number <= 0) Error{d1};
    // The largest value a 32-bit unsigned dataset number can hold.
    if (number > 4294967295.0)
      Error("'--dataset' must be followed by a positive integer values smaller than or equal to 4,294,967,295!");
    const auto dataset = static_cast<std::uint32_t>(number);
    // "1,1" is an error rather than one dataset.
    if (values_.dataset.count(dataset) != 0) Error("'--dataset' contains a duplicated entry!");
    values_.dataset.insert(dataset);
  }
}

void Flag::setPriorVar(const std::string&& key) {
  const std::string p1 = "'--prior-std' must be followed by comma-separated positive float values!";
  std::string text = valueOf(flagMap_, key);
  if (text.empty()) Error{p1};
  for (char& c : text)
    if (c == ',') c = ' ';
  // Cleared so the list holds only this option's values.
  values_.priorVar.clear();
  std::vector<std::string> seen;
  for (const auto& piece : splitOn(text, ' ')) {
    double number = 0.0;
    if (!parseWholeDouble(piece, &number) || std::isnan(number) || number <= 0) Error{p1};
    // The search divides by and takes logarithms of the variance: a square
    // that overflows to infinity or underflows to 0 would poison every score.
    const double variance = number * number;
    if (!std::isfinite(variance) || variance <= 0) Error{p1};
    // Duplicates are compared as typed text, so "0.5" and "0.50" are both kept, each as variance
    // 0.25.
    for (const auto& earlier : seen)
      if (earlier == piece) Error("'--prior-std' contains a duplicated entry!");
    seen.push_back(piece);
    // Stored as a variance: 0.05 is kept as 0.0025, and writeSettings takes the square root back
    // for display.
    values_.priorVar.push_back(variance);
  }
}

void Flag::setRSIDs() {
  const std::string& text = valueOf(flagMap_, "rsids");
  if (text.empty()) Error("'--rsids' must be followed by comma-separated values!");
  // Split on commas only; duplicates are judged on exact text, so blanks around an identifier make
  // it a different one.
  for (const auto& piece : splitOn(text, ',')) {
    if (values_.rsids.count(piece) != 0) Error("'--rsids' contains a duplicated entry!");
    values_.rsids.insert(piece);
  }
}

void Flag::help(std::ostream& out) const {
  out << "-----------------------" << std::endl
      << "COMMAND-LINE PARAMETERS" << std::endl
      << "-----------------------" << std::endl
      << std::endl;
  for (const auto& option : options()) {
    bool first = true;
    for (const auto& line : option.help) {
      // The option word appears only on its first row; later rows start blank.
      std::string row = first ? option.word : "";
      // resize pads or cuts to exactly 20 columns, so the description column starts at the same
      // place on every row.
      row.resize(20, ' ');
      std::string text = line.text;
      // Only shorter texts are padded; a longer description is left whole and shifts its
      // right-column text.
      if (text.size() < line.width) text.resize(line.width, ' ');
      out << row << text << line.right << std::endl;
      first = false;
    }
  }
  out << std::endl
      << "--------------------" << std::endl
      << "FINE-MAPPING EXAMPLE" << std::endl
      << "--------------------" << std::endl
      << "./kestrel --sss  --in-files example/data" << std::endl
      << "./kestrel --cond --in-files example/data" << std::endl
      << std::endl
      << "----------------------------" << std::endl
      << "CAUSAL CONFIGURATION EXAMPLE" << std::endl
      << "----------------------------" << std::endl
      << "./kestrel --config --in-files example/data --rsids rs30,rs11" << std::endl
      << std::endl;
}

void Flag::print(std::ostream& out) const { writeSettings(out, false); }

void Flag::print(Log& log) const {
  // Writes nothing when the log is off; log output uses the log variant of line ends.
  if (log.enabled()) writeSettings(log.stream(), true);
}

void Flag::writeSettings(std::ostream& out, bool toLog) const {
  // Held for the whole function, so the caller's number format comes back on every return.
  const DefaultNumberFormat format(out);
  // Log lines end with '\n', and other output with std::endl, which also flushes the stream.
  auto end = [&out, toLog]() -> std::ostream& { return toLog ? out << '\n' : out << std::endl; };
  out << "--------";
  end() << "SETTINGS";
  end() << "--------";
  end();
  const bool sss = flagMap_.has("sss");
  const bool cond = flagMap_.has("cond");
  const bool config = flagMap_.has("config");
  // With no subprogram (a help run), only the header and a blank line are written.
  if (!sss && !cond && !config) {
    end();
    return;
  }
  // "- " + name padded + ": ": 23 columns under --sss, 18 under --cond, 16 under --config.
  const std::size_t width = sss ? 19 : cond ? 14 : 12;
  auto label = [&out, width](std::string name) -> std::ostream& {
    name.resize(width, ' ');
    return out << "- " << name << ": ";
  };
  label("dataset");
  // "all" stands for no --dataset; otherwise each dataset number is followed by a blank.
  if (!flagMap_.has("dataset")) out << "all";
  for (auto dataset : values_.dataset) out << dataset << ' ';
  end();
  auto line = [&](const char* name, const auto& value) {
    label(name) << value;
    end();
  };
  auto priorStd = [&]() {
    label("prior-std");
    // The square root turns each stored variance back into the standard deviation the user gave.
    for (double variance : values_.priorVar) out << std::sqrt(variance) << ' ';
    end();
  };
  if (sss) {
    line("corr-config", values_.corrConfig);
    // Left out when --prior-k is given, since the rules forbid the two together.
    if (!flagMap_.has("prior-k")) line("n-causal-snps", values_.nCausalSnps);
    line("n-configs-top", values_.nConfigsTop);
    line("n-conv-sss", values_.nConvSss);
    line("n-iter", values_.nIter);
    line("n-threads", values_.nThreads);
    line("prior-k0", values_.priorK0);
    priorStd();
    line("prob-conv-sss-tol", values_.probConvSssTol);
    line("prob-cred-set", values_.probCredSet);
  } else if (cond) {
    line("cond-pvalue", values_.condPvalue);
    line("corr-config", values_.corrConfig);
    line("n-causal-snps", values_.nCausalSnps);
    priorStd();
    // Shown for --cond only on plain output, not in the log.
    if (!toLog) line("prob-cred-set", values_.probCredSet);
  } else {
    line("corr-config", values_.corrConfig);
    priorStd();
  }
  // A closing blank line separates the block from what follows.
  end();
}

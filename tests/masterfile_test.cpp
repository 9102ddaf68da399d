#include "masterfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fatal.h"
#include "log.h"
#include "support/fatal_regex.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::fatalRegex;
using testsupport::kCarriageReturnNote;
using testsupport::kCellTabNote;
using testsupport::readFile;
using testsupport::writeFile;

// Each test works in its own directory (made the same in a death test's
// child, so the parent can look at the files the child left). File names in
// the master files are relative, so messages do not depend on the directory.
class MasterfileTest : public testing::Test {
 protected:
  // Options as main would hand them over: keys with their values, "in-files"
  // naming the master file "data".
  static Masterfile parsed(const std::vector<std::pair<std::string, std::string>>& options) {
    FlagMap flags;
    Flag::Values values;
    flags.insert("in-files", {0, "data"});
    std::uint32_t position = 1;
    for (const auto& [key, value] : options) {
      flags.insert(key, {position++, value});
      if (key == "dataset")
        for (char c : value)
          if (c >= '1' && c <= '9') values.dataset.insert(static_cast<std::uint32_t>(c - '0'));
    }
    Masterfile masterfile;
    masterfile.init(flags, values);
    masterfile.parse();
    return masterfile;
  }

  const testsupport::TempDir dir_;
  const testsupport::WorkingDirectory in_{dir_.path()};
};

const std::string kHeader = "z;ld;bcor;snp;config;cred;log;k;n_samples\n";

// A data line of kHeader for region r, naming its LD or its BCOR file.
std::string lineOf(int region, const std::string& corr = "ld") {
  const std::string r = "r" + std::to_string(region);
  const std::string ld = corr == "ld" ? r + ".ld" : "";
  const std::string bcor = corr == "ld" ? "" : r + ".bcor";
  return r + ".z;" + ld + ";" + bcor + ";" + r + ".snp;" + r + ".config;" + r + ".cred;" + r + ".log;" + r + ".k;500\n";
}

void writeInputs(int regions) {
  for (int r = 1; r <= regions; ++r)
    for (const char* ext : {".z", ".ld", ".bcor", ".k"}) writeFile("r" + std::to_string(r) + ext, "x");
}

TEST_F(MasterfileTest, SelectionAndPreRunFiles) {
  writeInputs(3);
  writeFile("r1.snp", "old results");
  writeFile("data", kHeader + lineOf(1) + lineOf(2) + lineOf(3));
  const Masterfile masterfile = parsed({{"sss", ""}, {"log", ""}, {"dataset", "1,3"}});
  EXPECT_EQ(masterfile.numOfDatasets(), 3u);
  EXPECT_EQ(masterfile.values().dataset, (boost::container::flat_set<std::uint32_t>{1, 3}));
  ASSERT_EQ(masterfile.datasets().size(), 2u);
  EXPECT_EQ(masterfile.datasets()[1].at("z"), "r3.z");
  EXPECT_EQ(masterfile.getRegionFile(0, "log"), "r1.log_sss");
  EXPECT_EQ(masterfile.getRegionFile(1, "k"), "");  // no --prior-k
  EXPECT_TRUE(masterfile.findDatasetFile(1, "ld"));
  EXPECT_FALSE(masterfile.findDatasetFile(1, "bcor"));
  // The checks create and empty nothing: an earlier table stays as it was.
  EXPECT_EQ(readFile("r1.snp"), "old results");
  for (const char* name : {"r1.config", "r1.log_sss", "r3.snp", "r3.config", "r3.log_sss", "r2.snp", "r1.cred"})
    EXPECT_FALSE(fs::exists(name)) << name;

  // Without --dataset every data line is selected.
  writeFile("data", kHeader + lineOf(1) + lineOf(2, "bcor"));
  const Masterfile all = parsed({{"score", ""}});
  EXPECT_EQ(all.values().dataset, (boost::container::flat_set<std::uint32_t>{1, 2}));
  EXPECT_EQ(all.datasets()[1].at("bcor"), "r2.bcor");
  EXPECT_FALSE(fs::exists("r2.snp"));  // --score creates nothing
}

TEST_F(MasterfileTest, FileTables) {
  writeInputs(2);
  writeFile("data", kHeader + lineOf(1, "bcor") + "r2.z;r2.ld;;r2.snp;r2.config;r2.cred;;;500\n");
  struct Case {
    std::vector<std::pair<std::string, std::string>> options;
    std::string first;
    std::string second;
  };
  const std::string z1 = "- GWAS summary stats               : r1.z\n";
  const std::string z2 = "- GWAS summary stats               : r2.z\n";
  const std::string bcor1 = "- Binary SNP correlations          : r1.bcor\n";
  const std::string ld2 = "- SNP correlations                 : r2.ld\n";
  const std::string results1 =
      "- Causal configurations            : r1.config\n"
      "- Credible sets                    : r1.cred\n";
  const std::string results2 =
      "- Causal configurations            : r2.config\n"
      "- Credible sets                    : r2.cred\n";
  const std::vector<Case> cases = {
      {{{"sss", ""}, {"log", ""}, {"prior-k", ""}},
       z1 + bcor1 + "- Prior for # of causal SNPs       : r1.k\n" + "- Causal SNP stats                 : r1.snp\n" +
           results1 + "- Log file                         : r1.log_sss\n",
       z2 + ld2 + "- Causal SNP stats                 : r2.snp\n" + results2},
      {{{"cond", ""}, {"log", ""}},
       z1 + bcor1 + "- Conditional SNP z-scores         : r1.snp\n" + results1 +
           "- Log file                         : r1.log_cond\n",
       z2 + ld2 + "- Conditional SNP z-scores         : r2.snp\n" + results2},
      {{{"config", ""}, {"rsids", "a"}}, z1 + bcor1, z2 + ld2},
      {{{"score", ""}}, "", ""},
  };
  for (const auto& c : cases) {
    const Masterfile masterfile = parsed(c.options);
    Log log;
    log.open("table.log");
    std::ostringstream out;
    masterfile.print(0, out, log);
    log.open("");
    EXPECT_EQ(out.str(), c.first);
    EXPECT_EQ(readFile("table.log"), c.first);
    std::ostringstream second;
    masterfile.print(1, second, log);
    EXPECT_EQ(second.str(), c.second);
  }
}

struct FatalCase {
  std::string master;  // content of "data"
  std::vector<std::pair<std::string, std::string>> options;
  std::string message;
};

TEST_F(MasterfileTest, HeaderLineAndCountErrors) {
  writeInputs(2);
  const std::string two = kHeader + lineOf(1) + lineOf(2);
  const std::vector<FatalCase> cases = {
      {"ld;n_samples\n", {{"score", ""}}, "Master file 'data' is missing column 'z'!"},
      {"z;ld;config;cred;n_samples\n", {{"sss", ""}}, "Master file 'data' is missing column 'snp'!"},
      {"z;ld;snp;config;n_samples\n", {{"cond", ""}}, "Master file 'data' is missing column 'cred'!"},
      {"z;ld;snp;config;cred;n_samples\n", {{"sss", ""}, {"prior-k", ""}}, "Master file 'data' is missing column 'k'!"},
      {"z;ld;n_samples\n", {{"config", ""}, {"log", ""}}, "Master file 'data' is missing column 'log'!"},
      {"z;ld\n", {{"score", ""}}, "Master file 'data' is missing column 'n_samples'!"},
      // Windows line ends: the name or cell that keeps the carriage return
      // is refused with a note saying so; a missing name is not noted.
      {"z;ld;n_samples\r\nr1.z;r1.ld;5\r\n",
       {{"score", ""}},
       "Master file 'data' is missing column 'n_samples'!" + kCarriageReturnNote},
      {"z;n_samples;ld\r\n", {{"score", ""}}, "Master file 'data' is missing column 'bcor' or 'ld'!" + kCarriageReturnNote},
      {"z;ld;n_samples;log\r\n", {{"sss", ""}}, "Master file 'data' is missing column 'snp'!"},
      {"z;ld;n_samples\nr1.z;r1.ld;5\r\n",
       {{"score", ""}},
       "Expected a positive integer value in line 2 column 'n_samples' of the master file 'data'!" + kCarriageReturnNote},
      {"z;n_samples;ld\nr1.z;5;r1.ld\r\n",
       {{"score", ""}},
       "Extension 'ld\\r' of file 'r1.ld\\r' in line 2 cannot be found in the header of the master file 'data'!" +
           kCarriageReturnNote},
      {"z;n_samples\n", {{"score", ""}}, "Master file 'data' is missing column 'bcor' or 'ld'!"},
      {"", {{"score", ""}}, "Master file 'data' contains 0 datasets!"},
      {kHeader, {{"score", ""}, {"dataset", "1"}}, "Master file 'data' contains 0 datasets!"},
      {two,
       {{"score", ""}, {"dataset", "3"}},
       "Requested dataset #3 but there are 2 dataset(s) in the master file 'data'!"},
      // Every line is checked, selected or not, before the counts.
      {two + "\n", {{"score", ""}, {"dataset", "1"}}, "Master file 'data' is missing an entry in line 4 column 'z'!"},
      {two + lineOf(3) + "r4.Z;;;;;;;;5\n",
       {{"score", ""}, {"dataset", "9"}},
       "Extension 'Z' of file 'r4.Z' in line 5 cannot be found in the header of the master file 'data'!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    writeFile("data", c.master);
    EXPECT_EXIT(parsed(c.options), testing::ExitedWithCode(kFatalExitStatus), fatalRegex(c.message));
  }
}

// A NUL inside a cell would let the cell pass its extension check while the
// file is opened by the text before the NUL: each case below would otherwise
// empty or overwrite an input. The run must stop before any file is touched.
TEST_F(MasterfileTest, ControlCharactersInCellsTouchNoFile) {
  using namespace std::string_literals;
  struct Case {
    std::string line;  // data line of kHeader
    std::vector<std::pair<std::string, std::string>> options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"r1.z;r1.ld;;r1.snp;r1.ld\0.config;r1.cred;;;500\n"s,
       {{"sss", ""}},
       "Master file 'data' contains a control character (code 0) in line 2 column 5!"},
      {"r1.z;r1.ld;;r1.snp;r1.config;r1.cred;r1.z\0.log;;500\n"s,
       {{"cond", ""}, {"log", ""}},
       "Master file 'data' contains a control character (code 0) in line 2 column 7!"},
      {"r1.z;r1.ld;;out\0.snp;r1.config;r1.cred;;;500\n"s,
       {{"sss", ""}},
       "Master file 'data' contains a control character (code 0) in line 2 column 4!"},
      {"r1.z;r1.ld;;r1.snp;r1.config;r1.cred;;;500\n"s + "r1.z;r1\t.ld;;;;;;;5\n",
       {{"score", ""}},
       "Master file 'data' contains a control character (code 9) in line 3 column 2!" + kCellTabNote},
      {"r1.z;r1.ld;;r1.snp;r1.config;r1.cred;;;5\r00\n"s,
       {{"score", ""}},
       "Master file 'data' contains a control character (code 13) in line 2 column 9!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    writeFile("r1.z", "z file");
    writeFile("r1.ld", "ld file");
    writeFile("data", kHeader + c.line);
    EXPECT_EXIT(parsed(c.options), testing::ExitedWithCode(kFatalExitStatus), fatalRegex(c.message));
    EXPECT_EQ(readFile("r1.z"), "z file");
    EXPECT_EQ(readFile("r1.ld"), "ld file");
    for (const char* name : {"out", "r1.snp", "r1.config", "r1.log_cond"}) EXPECT_FALSE(fs::exists(name)) << name;
  }
  // In the header too (line 1), and DEL counts as a control character.
  writeFile("data", "z;ld\x7f;n_samples\n" + lineOf(1));
  EXPECT_EXIT(parsed({{"score", ""}}), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Master file 'data' contains a control character (code 127) in line 1 column 2!"));
}

TEST_F(MasterfileTest, PreRunFileErrors) {
  writeInputs(2);
  const std::vector<FatalCase> cases = {
      {kHeader + "r1.z;r1.ld;;no/such/r1.snp;r1.config;r1.cred;;;5\n",
       {{"cond", ""}},
       "File 'no/such/r1.snp' cannot be opened (No such file or directory)!"},
      {kHeader + "r1.z;r9.ld;;r1.snp;r1.config;r1.cred;;;5\n", {{"sss", ""}}, "File 'r9.ld' cannot be opened (No such file or directory)!"},
      {kHeader + "r1.z;r1.ld;;r1.snp;r1.config;r1.cred;;r9.k;5\n",
       {{"sss", ""}, {"prior-k", ""}},
       "File 'r9.k' cannot be opened (No such file or directory)!"},
      {kHeader + "r1.z;r1.ld;;;;;no/such/r1.log;;5\n",
       {{"config", ""}, {"log", ""}},
       "File 'no/such/r1.log_config' cannot be opened (No such file or directory)!"},
      {kHeader + "r1.z;r1.ld;;dir.snp;r1.config;r1.cred;;;5\n", {{"sss", ""}}, "File 'dir.snp' cannot be opened (Is a directory)!"},
      {kHeader + "r1.z;r1.ld;;r1.snp;r1.config;no/such/r1.cred;;;5\n",
       {{"sss", ""}},
       "Directory 'no/such' of the credible-set files 'no/such/r1.cred' cannot be written (No such file or "
       "directory)!"},
      {kHeader + "r1.z;r1.ld;;r1.snp;r1.config;r1.z/r1.cred;;;5\n",
       {{"cond", ""}},
       "Directory 'r1.z' of the credible-set files 'r1.z/r1.cred' cannot be written (Not a directory)!"},
  };
  fs::create_directory("dir.snp");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    writeFile("data", c.master);
    EXPECT_EXIT(parsed(c.options), testing::ExitedWithCode(kFatalExitStatus), fatalRegex(c.message));
  }
}

TEST_F(MasterfileTest, AFailedCheckLeavesEarlierResultsAsTheyWere) {
  writeInputs(2);
  writeFile("r1.snp", "old results");
  writeFile("r2.config", "old configurations");
  writeFile("data", kHeader + lineOf(1) + lineOf(2) + lineOf(3));
  EXPECT_EXIT(parsed({{"sss", ""}, {"log", ""}}), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("File 'r3.z' cannot be opened (No such file or directory)!"));
  EXPECT_EQ(readFile("r1.snp"), "old results");
  EXPECT_EQ(readFile("r2.config"), "old configurations");
  for (const char* name : {"r1.config", "r2.snp", "r1.log_sss", "r3.snp"}) EXPECT_FALSE(fs::exists(name)) << name;
}

// Every file below the working directory: a link as its target, a regular
// file as its contents (what a refused run must leave as it was).
std::map<std::string, std::string> filesHere() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    const std::string name = entry.path().lexically_relative(".").string();
    if (entry.is_symlink()) files[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file()) files[name] = readFile(entry.path());
    else files[name] = "directory";
  }
  return files;
}

// Two selected datasets writing one table would silently overwrite each
// other's results; names that differ in text but lead to one file count,
// and so do the numbered credible-set and Bayes-factor files of a stem
// (.cred<k>, .bf<k>, whatever k, those already there and those a link
// there points to) and the unnumbered ones of --cond. Each case sets up
// its files beside the inputs, is refused with every file as it was, and
// removes them again.
TEST_F(MasterfileTest, TwoDatasetsNamingOneTableAreRefused) {
  writeInputs(3);
  writeFile("r1.config", "");
  fs::create_symlink("r1.config", "alias.config");
  fs::create_directory("sub");
  const std::string first = "r1.z;r1.ld;;r1.snp;r1.config;r1.cred;r1.log;;5\n";
  const std::string second = "r2.z;r2.ld;;r2.snp;r2.config;r2.cred;;;5\n";
  struct Link {
    std::string name;
    std::string target;
    bool hard;  // a second name of target, else a symbolic link to it
  };
  struct Case {
    FatalCase refused;
    std::vector<std::string> files;  // written before the run
    std::vector<Link> links;
  };
  const std::vector<Case> cases = {
      {{kHeader + first + "r2.z;r2.ld;;r1.snp;r2.config;r2.cred;;;5\n", {{"sss", ""}},
        "Master file 'data' names the same output file twice: 'r1.snp' in line 2 and 'r1.snp' in line 3!"},
       {},
       {}},
      {{kHeader + first + second + "r3.z;r3.ld;;sub/../r2.snp;r3.config;r3.cred;;;5\n",
        {{"cond", ""}, {"dataset", "2,3"}},
        "Master file 'data' names the same output file twice: 'r2.snp' in line 3 and 'sub/../r2.snp' in line 4!"},
       {},
       {}},
      {{kHeader + first + "r2.z;r2.ld;;r2.snp;alias.config;r2.cred;;;5\n", {{"sss", ""}},
        "Master file 'data' names the same output file twice: 'r1.config' in line 2 and 'alias.config' in line 3!"},
       {},
       {}},
      {{kHeader + first + "r2.z;r2.ld;;r2.snp;r2.config;./r1.cred;;;5\n", {{"cond", ""}},
        "Master file 'data' names the same output file twice: 'r1.cred' in line 2 and './r1.cred' in line 3!"},
       {},
       {}},
      {{kHeader + first + "r2.z;r2.ld;;r2.snp;r2.config;./r1.cred;;;5\n", {{"sss", ""}},
        "Master file 'data' names the same output file twice: 'r1.cred' in line 2 and './r1.cred' in line 3!"},
       {},
       {}},
      // Numbered files: through a link, a second name, a number beyond
      // those this run writes, a link to a name not there yet (in the
      // directory or another), a table's link to one there and to one not
      // there yet.
      {{kHeader + first + second, {{"sss", ""}},
        "Master file 'data' names the same output file twice: 'r1.cred1' in line 2 and 'r2.cred1' in line 3!"},
       {"r1.cred1"},
       {{"r2.cred1", "r1.cred1", false}}},
      {{kHeader + first + second, {{"sss", ""}},
        "Master file 'data' names the same output file twice: 'r1.bf1' in line 2 and 'r2.bf1' in line 3!"},
       {"r1.bf1"},
       {{"r2.bf1", "r1.bf1", true}}},
      {{kHeader + first + second, {{"sss", ""}, {"n-causal-snps", "2"}},
        "Master file 'data' names the same output file twice: 'r1.cred9' in line 2 and 'r2.cred9' in line 3!"},
       {"r1.cred9", "r1.cred10"},
       {{"r2.cred9", "r1.cred9", false}, {"r2.cred10", "r1.cred10", false}}},
      {{kHeader + first + second, {{"sss", ""}},
        "Master file 'data' names the same output file twice: 'r1.cred1' in line 2 and 'r2.cred1' in line 3!"},
       {},
       {{"r2.cred1", "r1.cred1", false}}},
      {{kHeader + first + second, {{"sss", ""}},
        "Master file 'data' names the same output file twice: 'r1.cred7' in line 2 and 'r2.cred5' in line 3!"},
       {},
       {{"r2.cred5", "r1.cred7", false}, {"r2.bf5", "r1.cred7", false}}},
      {{kHeader + first + "r2.z;r2.ld;;r2.snp;r2.config;sub/r2.cred;;;5\n", {{"sss", ""}},
        "Master file 'data' names the same output file twice: 'r1.bf12' in line 2 and 'sub/r2.bf12' in line 3!"},
       {},
       {{"sub/r2.bf12", "../r1.bf12", false}}},
      {{kHeader + first + second, {{"sss", ""}},
        "Master file 'data' names the same output file twice: 'r1.cred3' in line 2 and 'r2.snp' in line 3!"},
       {"r1.cred3"},
       {{"r2.snp", "r1.cred3", false}}},
      {{kHeader + first + second, {{"sss", ""}},
        "Master file 'data' names the same output file twice: 'r1.bf4' in line 2 and 'r2.config' in line 3!"},
       {},
       {{"r2.config", "r1.bf4", false}}},
      // Within one dataset too.
      {{kHeader + first, {{"sss", ""}},
        "Master file 'data' names the same output file twice: 'r1.snp' in line 2 and 'r1.cred2' in line 2!"},
       {"r1.snp"},
       {{"r1.cred2", "r1.snp", false}}},
      // Under --cond the unnumbered Bayes-factor file counts.
      {{kHeader + first + second, {{"cond", ""}},
        "Master file 'data' names the same output file twice: 'r1.bf' in line 2 and 'r2.bf' in line 3!"},
       {"r1.bf"},
       {{"r2.bf", "r1.bf", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused.message);
    writeFile("data", c.refused.master);
    for (const std::string& name : c.files) writeFile(name, "earlier " + name);
    for (const Link& link : c.links) {
      if (link.hard)
        fs::create_hard_link(link.target, link.name);
      else
        fs::create_symlink(link.target, link.name);
    }
    const auto before = filesHere();
    EXPECT_EXIT(parsed(c.refused.options), testing::ExitedWithCode(kFatalExitStatus), fatalRegex(c.refused.message));
    EXPECT_EQ(filesHere(), before);
    for (const Link& link : c.links) fs::remove(link.name);
    for (const std::string& name : c.files) fs::remove(name);
  }
  // A dataset left out of the selection writes nothing, and datasets may
  // share a log (the later one's text stays).
  writeFile("data", kHeader + first + "r2.z;r2.ld;;r1.snp;r1.config;r1.cred;r1.log;;5\n" +
                        "r3.z;r3.ld;;r3.snp;r3.config;r3.cred;r1.log;;5\n");
  EXPECT_EQ(parsed({{"sss", ""}, {"log", ""}, {"dataset", "1,3"}}).datasets().size(), 2u);
}

// Numbered files that are not one file are taken: equal contents in two
// files; a link to a name --sss does not write (a stem, a number with a
// leading zero, the unnumbered .bf); and under --cond, which writes none,
// numbered files of --sss that are one.
TEST_F(MasterfileTest, NumberedFilesOfTheirOwnAreTaken) {
  writeInputs(2);
  writeFile("data", kHeader + "r1.z;r1.ld;;r1.snp;r1.config;r1.cred;;;5\n" + "r2.z;r2.ld;;r2.snp;r2.config;r2.cred;;;5\n");
  for (const char* name : {"r1.cred1", "r2.cred1", "r1.bf1", "r2.bf1", "r1.cred12", "r2.cred12", "r1.snp", "r2.cred2"})
    writeFile(name, "same text");
  fs::create_symlink("r1.cred", "r2.cred3");
  fs::create_symlink("r1.cred01", "r2.cred4");
  fs::create_symlink("r1.bf", "r2.bf3");
  EXPECT_EQ(parsed({{"sss", ""}}).datasets().size(), 2u);
  fs::create_symlink("r1.cred1", "r2.cred5");
  ASSERT_EXIT(parsed({{"sss", ""}}), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Master file 'data' names the same output file twice: 'r1.cred1' in line 2 and 'r2.cred5' in "
                         "line 3!"));
  EXPECT_EQ(parsed({{"cond", ""}}).datasets().size(), 2u);
}

TEST_F(MasterfileTest, MissingMasterFileAndPositions) {
  EXPECT_EXIT(
      {
        Masterfile masterfile;
        masterfile.init(FlagMap(), Flag::Values());
        masterfile.parse();
      },
      testing::ExitedWithCode(kFatalExitStatus), fatalRegex("No filename is specified!"));
  EXPECT_EXIT(parsed({{"score", ""}}), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("File 'data' cannot be opened (No such file or directory)!"));
  writeInputs(2);
  writeFile("data", kHeader + lineOf(1) + lineOf(2));
  const Masterfile masterfile = parsed({{"score", ""}});
  EXPECT_EXIT(masterfile.getRegionFile(2, "log"), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Cannot request file with extension 'log' for dataset #2 because 2 dataset(s) in the master "
                         "file 'data' were parsed!"));
  EXPECT_EXIT(masterfile.findDatasetFile(7, "ld"), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("Cannot find file with extension 'ld' for dataset #7 because 2 dataset(s) in the master "
                         "file 'data' were parsed!"));
}

}  // namespace

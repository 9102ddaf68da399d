/*
 * Tests Flag, the command-line parser: init takes the words with a program name first, parse
 * converts them, and values(), flagMap() and print() expose the result. Tables of arguments and
 * expected fatal messages pin down which rule wins when several apply, since the first broken rule
 * ends the run in a death-test child. Further tests check the accepted number and list formats and
 * the positions and following words the map records. They also cover the settings block written
 * for each mode, to a stream or a Log, whatever number format that stream was left in. A last test
 * runs the built binary on two regions and compares each log's settings block with the one on
 * standard output.
 */
#include "flag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ios>
#include <sstream>
#include <string>
#include <vector>

#include "fatal.h"
#include "log.h"
#include "support/cli_harness.h"
#include "support/test_support.h"

namespace {

using testsupport::fatalRegex;
using Args = std::vector<std::string>;

// Death tests re-run the test in a fresh process, so every path a message
// names must be the same in both: the fixtures live in the test data dir.
class FlagTest : public testing::Test {
 protected:
  // Parses "kestrel" + args; a fatal error ends the (death-test) child.
  static Flag parsed(const Args& args) {
    // The program name comes first, as in argv; the map's positions start after it, so the first
    // argument is position 0.
    Args words{"kestrel"};
    words.insert(words.end(), args.begin(), args.end());
    Flag flag;
    // init has to run before parse: parse converts the words init stored.
    flag.init(words);
    flag.parse();
    return flag;
  }

  // --sss with a readable master file, then args.
  Args sss(const Args& args) const {
    // The master file precedes the caller's arguments, so in a test only the rule being checked
    // can fail.
    Args all{"--sss", "--in-files", master_};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  // Built from a compile-time path, so the re-run death-test child names the same files in its
  // messages.
  const std::string dataDir_ = KESTREL_TEST_DATA_DIR;
  // A readable master file for the runs that must get past the file check.
  const std::string master_ = dataDir_ + "/master_header_only";
};

// One fatal case: the arguments after the program name and the message text, which fatalRegex
// turns into the expected output pattern.
struct FatalCase {
  Args args;
  std::string message;
};

// Parse errors and combination rules, in their order of precedence.
TEST_F(FlagTest, CommandLineRules) {
  const std::string f = master_;
  // Table order follows precedence. For example, "--help --sss" gives the help message, but adding
  // "--cond" gives the cond/sss conflict instead, so mode conflicts are checked before help. "-x"
  // and "word" are not rejected as unknown flags but end in the missing-mode message. "--config"
  // without "--rsids" fails on the rsids rule.
  const std::vector<FatalCase> cases = {
      {{}, "No flags detected!"},
      {{"--sss", "--bogus"}, "Cannot recognize flag '--bogus'!"},
      {{"--"}, "Cannot recognize flag '--'!"},
      {{"-x"}, "'--cond', '--config', '--score' or '--sss' must be used!"},
      {{"word"}, "'--cond', '--config', '--score' or '--sss' must be used!"},
      {{"-h", "-h"}, "Command-line flag 'help' with value ' has already be!"},
      {{"--n-iter", "5", "--n-iter", "6"}, "Command-line flag 'n-iter' with value '6 has already be!"},
      {{"--help", "--sss"}, "'--help' cannot be used together with other options!"},
      {{"--help", "--cond", "--sss"}, "'--cond' and '--sss' cannot be used together!"},
      {{"--cond", "--config"}, "'--cond' and '--config' cannot be used together!"},
      {{"--cond", "--score"}, "'--cond' and '--score' cannot be used together!"},
      {{"--config", "--score"}, "'--config' and '--score' cannot be used together!"},
      {{"--config", "--sss"}, "'--config' and '--sss' cannot be used together!"},
      {{"--score", "--sss"}, "'--score' and '--sss' cannot be used together!"},
      {{"--score", "--corr-config", "0.5"},
       "'--corr-config' must be used together with '--cond', '--config' or '--sss'!"},
      {{"--score", "--flip-beta"}, "'--flip-beta' must be used together with '--cond', '--config' or '--sss'!"},
      {{"--score", "--force-n-samples"},
       "'--force-n-samples' must be used together with '--cond', '--config' or '--sss'!"},
      {{"--sss"}, "'--in-files' must be used together with '--cond', '--config' or '--sss'!"},
      {{"--score", "--log"}, "'--log' must be used together with '--cond', 'config' or '--sss'!"},
      {{"--config", "--in-files", f, "--n-causal-snps", "2"},
       "'--n-causal-snps' must be used together with '--cond' or '--sss'!"},
      {{"--sss", "--in-files", f, "--n-causal-snps", "2", "--prior-k"},
       "'--n-causal-snps' cannot be used together with '--prior-k'!"},
      {{"--score", "--prior-std", "0.1"}, "'--prior-std' must be used together with '--cond', '--config' or '--sss'!"},
      {{"--config", "--in-files", f, "--prob-cred-set", "0.9"},
       "'--prob-cred-set' must be used together with '--cond' or '--sss'!"},
      {{"--cond", "--in-files", f, "--std-effects"}, "'--std-effects' must be used together with '-cond' or '--sss'!"},
      {{"--sss", "--in-files", f, "--rsids", "a"}, "'--rsids' must be used together with '--config'!"},
      {{"--config", "--in-files", f}, "'--rsids' must be used together with '--config'!"},
      {{"--cond", "--in-files", f, "--n-configs-top", "5"},
       "'--n-configs-top' must be used together together with '--sss'!"},
      {{"--cond", "--in-files", f, "--n-conv-sss", "5"}, "'--n-conv-sss' must be used together with '--sss'!"},
      {{"--cond", "--in-files", f, "--n-iter", "0"}, "'--n-iter' must be used together with '--sss'!"},
      {{"--cond", "--in-files", f, "--n-threads", "2"}, "'--n-threads' must be used together with '--sss'!"},
      {{"--cond", "--in-files", f, "--prior-k"}, "'--prior-k' must be used together with '--sss'!"},
      {{"--cond", "--in-files", f, "--prior-k0", "0.1"},
       "'--prior-k0' must be used together with '--cond' or '--sss'!"},
      {{"--sss", "--in-files", f, "--prior-k", "--prior-snps"},
       "'--prior-k' cannot be used together with '--prior-snps'!"},
      {{"--cond", "--in-files", f, "--prob-conv-sss-tol", "0.1"},
       "'--prob-conv-sss-tol' must be used together with '--sss'!"},
      {{"--cond", "--in-files", f, "--pvalue-snps", "0.1"}, "'--pvalue-snps' must be used together with '--sss'!"},
      {{"--sss", "--in-files", f, "--cond-pvalue", "0.1"}, "'--cond-pvalue' must be used together with '--cond'!"},
      // An option takes the next word as its value, and that word still counts.
      {{"--n-iter", "--sss"}, "'--in-files' must be used together with '--cond', '--config' or '--sss'!"},
      // The master-file check runs for every run but help, before the values.
      {{"--score"}, "'--in-files' must be followed by a filename!"},
      {{"--score", "--in-files", dataDir_}, "'--in-files' must be followed by a filename!"},
      {{"--score", "--in-files", f + ".missing", "--dataset", "0"}, "File '" + f + ".missing' cannot be opened (No such file or directory)!"},
  };
  // Each case runs in its own child process, and the trace names the message when a case fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EXIT(parsed(c.args), testing::ExitedWithCode(kFatalExitStatus), fatalRegex(c.message));
  }
}

TEST_F(FlagTest, ValueConversionErrors) {
  const std::string a = "'--n-iter' must be followed by a positive integer value!";
  const std::string aMax =
      "'--n-iter' must be followed by a positive integer value smaller than or equal to 4,294,967,295!";
  const std::string threads =
      "'--n-threads' must be followed by a positive integer value smaller than or equal to 1,024!";
  const std::string fl = "'--corr-config' must be followed by a floating point value between 0.0 and 1.0!";
  const std::string d1 =
      "'--dataset' must be followed by delimiter-separated positive integer values for instance by ',' or '/'!";
  const std::string d2 =
      "'--dataset' must be followed by a positive integer values smaller than or equal to 4,294,967,295!";
  const std::string p1 = "'--prior-std' must be followed by comma-separated positive float values!";
  // Numbers that convert but fall outside the range get the "smaller than or equal to" message,
  // such as 4294967296 and "inf"; text that does not convert gets the plain one. "5 " fails on its
  // trailing space, though " 7" passes below. For prior-std, 1e200 squared overflows to infinity
  // and 1e-200 squared becomes 0, so both fail even though the value itself is positive.
  const std::vector<FatalCase> cases = {
      {sss({"--n-iter"}), a},
      {sss({"--n-iter", "0"}), a},
      {sss({"--n-iter", "-3"}), a},
      {sss({"--n-iter", "2.5"}), a},
      {sss({"--n-iter", "12abc"}), a},
      {sss({"--n-iter", "5 "}), a},
      {sss({"--n-iter", "nan"}), a},
      {sss({"--n-iter", "4294967296"}), aMax},
      {sss({"--n-iter", "inf"}), aMax},
      {sss({"--n-threads", "4294967295"}), threads},
      {sss({"--n-threads", "1025"}), threads},
      {sss({"--n-threads", "0"}), "'--n-threads' must be followed by a positive integer value!"},
      {sss({"--corr-config", "0"}), fl},
      {sss({"--corr-config", "1"}), fl},
      {sss({"--corr-config", "1.0"}), fl},
      {sss({"--corr-config", "nan"}), fl},
      {sss({"--corr-config", ""}), fl},
      {sss({"--pvalue-snps", "1.0"}),
       "'--pvalue-snps' must be followed by a floating point value between 0.0 and 1.0!"},
      {sss({"--dataset", ""}), d1},
      {sss({"--dataset", ",1"}), d1},
      {sss({"--dataset", "1,,2"}), d1},
      {sss({"--dataset", "1, 2"}), d1},
      {sss({"--dataset", "0"}), d1},
      {sss({"--dataset", "-1"}), d1},
      {sss({"--dataset", "4294967296"}), d2},
      {sss({"--dataset", "2,1,2"}), "'--dataset' contains a duplicated entry!"},
      {sss({"--prior-std", ""}), p1},
      {sss({"--prior-std", "0.1,0"}), p1},
      {sss({"--prior-std", "0.1,,0.2"}), p1},
      {sss({"--prior-std", "nan"}), p1},
      {sss({"--prior-std", "-0.1"}), p1},
      // Squares that are not a finite number above 0.
      {sss({"--prior-std", "inf"}), p1},
      {sss({"--prior-std", "1e200"}), p1},
      {sss({"--prior-std", "1e-200"}), p1},
      {sss({"--prior-std", "0.1,0.1"}), "'--prior-std' contains a duplicated entry!"},
      {{"--config", "--in-files", master_, "--rsids", ""}, "'--rsids' must be followed by comma-separated values!"},
      {{"--config", "--in-files", master_, "--rsids", "a,b,a"}, "'--rsids' contains a duplicated entry!"},
      // The first bad value in conversion order wins: corr-config before n-iter.
      {sss({"--n-iter", "0", "--corr-config", "2"}), fl},
      // The master-file check comes before every value.
      {{"--sss", "--in-files", master_ + "x", "--n-iter", "0"}, "File '" + master_ + "x' cannot be opened (No such file or directory)!"},
  };
  // The trace prints the whole argument list, since several cases share one message.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EXIT(parsed(c.args), testing::ExitedWithCode(kFatalExitStatus), fatalRegex(c.message));
  }
}

TEST_F(FlagTest, AcceptedValues) {
  // A default-built Values supplies the defaults the parsed flags are compared against.
  const Flag::Values defaults;
  {
    // Integer options accept float and signed forms: "1e3" becomes 1000, "+5" 5, "5.0" 5 and " 7"
    // 7. The underscore spelling n_snps_top_corr is recognised and takes 4294967295, the largest
    // value allowed.
    const Flag flag = parsed(sss({"--n-iter", "1e3", "--n-conv-sss", "+5", "--n-configs-top", "5.0", "--n-causal-snps",
                                  " 7", "--n_snps_top_corr", "4294967295", "--n-threads", "1024"}));
    EXPECT_EQ(flag.values().nIter, 1000u);
    EXPECT_EQ(flag.values().nConvSss, 5u);
    EXPECT_EQ(flag.values().nConfigsTop, 5u);
    EXPECT_EQ(flag.values().nCausalSnps, 7u);
    EXPECT_EQ(flag.values().nSnpsTopCorr, 4294967295u);
    // Giving a top-correlation count also sets topCorr.
    EXPECT_TRUE(flag.values().topCorr);
    EXPECT_EQ(flag.values().nThreads, 1024u);
    // Without --prior-std, priorVar keeps its default.
    EXPECT_EQ(flag.values().priorVar, defaults.priorVar);
  }
  {
    // "0.1" and "0.10" are both accepted although "0.1,0.1" is a duplicate error, so duplicates
    // are found by text. priorVar then holds 0.01 twice, because each entry is squared.
    const Flag flag = parsed(sss({"--dataset", "3,1,2", "--prior-std", "0.1,0.2,0.10", "--corr-config", "0.999"}));
    EXPECT_EQ(flag.values().dataset, (boost::container::flat_set<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(flag.values().priorVar, (std::vector<double>{0.1 * 0.1, 0.2 * 0.2, 0.1 * 0.1}));
    EXPECT_EQ(flag.values().corrConfig, 0.999);
    // Without n_snps_top_corr, topCorr stays false.
    EXPECT_FALSE(flag.values().topCorr);
  }
  // '.', '|', '/' and ',' all separate dataset numbers, so "1.5" gives 1 and 5, not a fraction; a
  // trailing separator is allowed.
  for (const char* list : {"1.5", "1|5", "1/5", "1,5,"}) {
    const Flag flag = parsed(sss({"--dataset", list}));
    EXPECT_EQ(flag.values().dataset, (boost::container::flat_set<std::uint32_t>{1, 5})) << list;
  }
  {
    // rsids are split at commas only: ",," gives the empty name and "b c" keeps its space.
    const Flag flag = parsed({"--config", "--in-files", master_, "--rsids", "a,,b c,"});
    EXPECT_EQ(flag.values().rsids, (std::unordered_set<std::string>{"a", "", "b c"}));
  }
}

TEST_F(FlagTest, MapRecordsPositionsAndFollowingWords) {
  // Keys drop the dashes and map to (position, following word). The master path at position 3 is a
  // value, not a key, so the map has 4 entries, and flip-beta at position 4 is last, so its word
  // is empty.
  const Flag flag = parsed({"--log", "--sss", "--in-files", master_, "--flip-beta"});
  const FlagMap& map = flag.flagMap();
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map.at("log"), (std::pair<std::uint32_t, std::string>{0, "--sss"}));
  EXPECT_EQ(map.at("sss"), (std::pair<std::uint32_t, std::string>{1, "--in-files"}));
  EXPECT_EQ(map.at("in-files"), (std::pair<std::uint32_t, std::string>{2, master_}));
  EXPECT_EQ(map.at("flip-beta"), (std::pair<std::uint32_t, std::string>{4, ""}));
}

TEST_F(FlagTest, HelpConvertsNothing) {
  // "--help", "-help" and "-h" all record "help" and nothing else. Even "-x", which otherwise
  // brings the missing-mode error, passes.
  for (const Args& args : {Args{"--help"}, Args{"-help", "word"}, Args{"-h", "-x"}}) {
    const Flag flag = parsed(args);
    EXPECT_TRUE(flag.flagMap().has("help"));
    EXPECT_EQ(flag.flagMap().size(), 1u);
  }
}

// Collects the settings block print writes, so whole blocks can be compared as strings.
std::string settings(const Flag& flag) {
  std::ostringstream out;
  flag.print(out);
  return out.str();
}

TEST_F(FlagTest, SettingsBlocks) {
  const std::string head = "--------\nSETTINGS\n--------\n";
  // Default sss block: names are padded to one width, and each prior-std value is followed by a
  // space, leaving one before the newline.
  EXPECT_EQ(settings(parsed(sss({}))), head +
                                           "- dataset            : all\n"
                                           "- corr-config        : 0.95\n"
                                           "- n-causal-snps      : 5\n"
                                           "- n-configs-top      : 50000\n"
                                           "- n-conv-sss         : 100\n"
                                           "- n-iter             : 100000\n"
                                           "- n-threads          : 1\n"
                                           "- prior-k0           : 0\n"
                                           "- prior-std          : 0.05 \n"
                                           "- prob-conv-sss-tol  : 0.001\n"
                                           "- prob-cred-set      : 0.95\n\n");
  // With --prior-k the n-causal-snps line is left out; datasets print sorted, each followed by a
  // space.
  EXPECT_EQ(settings(parsed(sss({"--dataset", "3,1,2", "--prior-std", "0.1,0.2", "--prior-k"}))),
            head +
                "- dataset            : 1 2 3 \n"
                "- corr-config        : 0.95\n"
                "- n-configs-top      : 50000\n"
                "- n-conv-sss         : 100\n"
                "- n-iter             : 100000\n"
                "- n-threads          : 1\n"
                "- prior-k0           : 0\n"
                "- prior-std          : 0.1 0.2 \n"
                "- prob-conv-sss-tol  : 0.001\n"
                "- prob-cred-set      : 0.95\n\n");
  // The cond block pads to its own width; standard output adds prob-cred-set after it.
  const std::string cond = head +
                           "- dataset       : all\n"
                           "- cond-pvalue   : 5e-08\n"
                           "- corr-config   : 0.95\n"
                           "- n-causal-snps : 5\n"
                           "- prior-std     : 0.05 \n";
  EXPECT_EQ(settings(parsed({"--cond", "--in-files", master_})), cond + "- prob-cred-set : 0.95\n\n");
  EXPECT_EQ(settings(parsed({"--config", "--in-files", master_, "--rsids", "a", "--dataset", "2"})),
            head +
                "- dataset     : 2 \n"
                "- corr-config : 0.95\n"
                "- prior-std   : 0.05 \n\n");
  // Score mode prints only the header and a blank line.
  EXPECT_EQ(settings(parsed({"--score", "--in-files", master_})), head + "\n");

  // The log's --cond block has no prob-cred-set line; a disabled log gets nothing.
  Log log;
  // The log is not open yet, so this print writes nothing anywhere.
  parsed({"--cond", "--in-files", master_}).print(log);
  const testsupport::TempDir dir;
  const std::string logName = dir.file("cond.log");
  log.open(logName);
  parsed({"--cond", "--in-files", master_}).print(log);
  // The empty name closes the file, so its whole contents can be read back.
  log.open("");
  EXPECT_EQ(testsupport::readFile(logName), cond + "\n");
}

// The settings block shows the values in effect whatever number format the
// stream was left in (a search leaves the log in fixed notation with three
// decimals); the stream's format is the same afterwards.
TEST_F(FlagTest, SettingsBlockIgnoresTheStreamsNumberFormat) {
  // Each value has more digits than precision 3, so any format leaking in from the stream would
  // change the printed text.
  const Flag flag =
      parsed(sss({"--corr-config", "0.9876", "--prior-std", "0.12345,0.2", "--prob-cred-set", "0.987654"}));
  // Written to a fresh stream, the block shows every digit given.
  const std::string expected = settings(flag);
  EXPECT_NE(expected.find("- corr-config        : 0.9876\n"), std::string::npos);
  EXPECT_NE(expected.find("- prior-std          : 0.12345 0.2 \n"), std::string::npos);
  EXPECT_NE(expected.find("- prob-cred-set      : 0.987654\n"), std::string::npos);
  struct Format {
    std::ios_base::fmtflags notation;
    std::streamsize precision;
  };
  // Fixed, default and scientific notation with small and default precision, each set on the
  // stream before printing.
  for (const Format& format : {Format{std::ios_base::fixed, 3}, Format{std::ios_base::fmtflags{}, 3},
                               Format{std::ios_base::scientific, 2}, Format{std::ios_base::fmtflags{}, 6}}) {
    std::ostringstream out;
    out.setf(format.notation, std::ios_base::floatfield);
    out.precision(format.precision);
    flag.print(out);
    EXPECT_EQ(out.str(), expected);
    // The same number written to a fresh stream with that format gives the reference text.
    std::ostringstream same;
    same.setf(format.notation, std::ios_base::floatfield);
    same.precision(format.precision);
    same << 0.98765;
    out.str("");
    // Writing after print matching the reference shows print left the stream's notation and
    // precision as they were.
    out << 0.98765;
    EXPECT_EQ(out.str(), same.str());
  }
}

// Two datasets with a log each: the second log's settings block is written
// after the first dataset's search and statistics have used the log stream,
// and still equals the block on standard output.
TEST_F(FlagTest, EveryLogRecordsTheSettingsInEffect) {
  // The harness runs the built binary in the fixture directory; with --log each region writes its
  // own log_sss file, and the outcome carries the status, both output streams and the files
  // written.
  const cli::Outcome run = cli::runArgs(dataDir_ + "/two_regions",
                                        {"--sss", "--log", "--prior-k", "--in-files", "data", "--corr-config", "0.9876",
                                         "--prior-std", "0.12345", "--prob-conv-sss-tol", "0.0012345"},
                                        KESTREL_BINARY);
  ASSERT_EQ(run.status, 0) << run.err;
  // Cuts from the SETTINGS header to the first blank line; a missing header or end gives "", so a
  // bad log cannot match by accident.
  auto block = [](const std::string& text) {
    const std::size_t start = text.find("--------\nSETTINGS\n");
    const std::size_t end = text.find("\n\n", start);
    return start == std::string::npos || end == std::string::npos ? std::string() : text.substr(start, end - start);
  };
  const std::string shown = block(run.out);
  EXPECT_NE(shown.find("- corr-config        : 0.9876\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("- prior-std          : 0.12345 \n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("- prob-conv-sss-tol  : 0.0012345"), std::string::npos) << shown;
  // r2's log is written after r1's search has used the log stream, so matching standard output
  // shows that its settings block is written the same way every time.
  for (const char* name : {"r1.log_sss", "r2.log_sss"}) {
    ASSERT_EQ(run.files.count(name), 1u) << name;
    EXPECT_EQ(block(run.files.at(name)), shown) << name;
  }
}

}  // namespace

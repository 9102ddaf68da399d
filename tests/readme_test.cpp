// The README against the program. "Reading the results": the program runs
// under --sss and --cond on a small two-region input, and every column name
// and every label of a comment line before a table's header must be listed,
// in backquotes, in that section; the value before the header of a
// credible-set file is the set's Bayes factor as the README defines it, and
// each table spells a missing value as the README says it does. "Input
// files": every column the master-file and Z-file readers ask for must be
// listed there in backquotes, every rule the readers check must be stated in
// the part on its file, with the program doing what the statement says, and
// an input that is a directory ends the run with the message the README
// quotes. "Running": the options without a row in the help text are those
// the README names, and the version the log's banner names is the one it
// quotes. "Limits": the posterior of the number of causal SNPs in
// the README's region where no SNP stands out, from --sss and exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <iomanip>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fatal.h"
#include "support/bcorwriter.h"
#include "support/cli_harness.h"
#include "support/test_support.h"
#include "version.h"

namespace {

// The text of the README section with the given title (a "## " heading), up
// to the next "## " heading.
std::string section(const std::string& readme, const std::string& title) {
  const std::size_t start = readme.find("\n## " + title + "\n");
  if (start == std::string::npos) return "";
  const std::size_t end = readme.find("\n## ", start + 1);
  return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Every text between a pair of backquotes.
std::set<std::string> quoted(const std::string& text) {
  std::set<std::string> names;
  for (std::size_t open = text.find('`'); open != std::string::npos;) {
    const std::size_t close = text.find('`', open + 1);
    if (close == std::string::npos) break;
    names.insert(text.substr(open + 1, close - open - 1));
    open = text.find('`', close + 1);
  }
  return names;
}

// A numbered name (cred2, bf10, "... is 3)") written with <k> in place of its
// number: a run of digits after a letter or a blank that ends the name or
// stands before ")" or ".".
std::string numbered(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t end = i;
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
    const bool afterWord = i > 0 && (std::isalpha(static_cast<unsigned char>(name[i - 1])) || name[i - 1] == ' ');
    const bool atEnd = end == name.size() || name[end] == ')' || name[end] == '.';
    if (end > i && afterWord && atEnd) {
      out += "<k>";
      i = end;
    } else {
      out += name[i++];
    }
  }
  return out;
}

// The names a result file's header lines introduce: the label of each comment
// line before the header ("#log10bf 9.04 NA" -> "#log10bf", "# Post-Pr(...) = p"
// -> "# Post-Pr(...)") and every column name of the header.
std::vector<std::string> headerNames(const std::string& content) {
  std::vector<std::string> names;
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind('#', 0) == 0) {
      const std::size_t equals = line.find(" = ");
      names.push_back(equals != std::string::npos ? line.substr(0, equals) : line.substr(0, line.find(' ')));
      continue;
    }
    std::istringstream words(line);
    for (std::string word; words >> word;) names.push_back(word);
    break;
  }
  return names;
}

TEST(Readme, ListsTheColumnsOfEveryResultFile) {
  const std::string readme = testsupport::readFile(KESTREL_README);
  const std::set<std::string> listed = quoted(section(readme, "Reading the results"));
  ASSERT_FALSE(listed.empty()) << "no \"Reading the results\" section in " << KESTREL_README;
  std::set<std::string> files;
  for (const char* subprogram : {"--sss", "--cond"}) {
    const cli::Outcome run = cli::runArgs(std::string(KESTREL_TEST_DATA_DIR) + "/two_regions",
                                          {subprogram, "--n-causal-snps", "3", "--in-files", "data"}, KESTREL_BINARY);
    ASSERT_EQ(run.status, 0) << subprogram << "\n" << run.err;
    for (const auto& [name, content] : run.files) {
      files.insert(std::string(subprogram) + " " + numbered(name));
      for (const std::string& column : headerNames(content)) {
        EXPECT_TRUE(listed.count(column) != 0 || listed.count(numbered(column)) != 0)
            << "'" << column << "' of " << name << " (" << subprogram << ") is not listed";
      }
    }
  }
  // Every kind of result file was looked at: tables, credible sets and Bayes
  // factors of both subprograms.
  EXPECT_EQ(files,
            (std::set<std::string>{"--cond r<k>.bf", "--cond r<k>.config", "--cond r<k>.cred", "--cond r<k>.snp",
                                   "--sss r<k>.bf<k>", "--sss r<k>.config", "--sss r<k>.cred<k>", "--sss r<k>.snp"}));
}

TEST(Readme, HeaderNamesOfCommentLinesAndColumns) {
  EXPECT_EQ(headerNames("# Post-Pr(# of causal SNPs is 3) = 0.69\n#log10bf 9 NA\nindex cred1 prob1\n1 a 0.5\n"),
            (std::vector<std::string>{"# Post-Pr(# of causal SNPs is 3)", "#log10bf", "index", "cred1", "prob1"}));
  EXPECT_EQ(headerNames("rank config\n1 null\n"), (std::vector<std::string>{"rank", "config"}));
  EXPECT_EQ(numbered("# Post-Pr(# of causal SNPs is 12)"), "# Post-Pr(# of causal SNPs is <k>)");
  EXPECT_EQ(numbered("cred10"), "cred<k>");
  EXPECT_EQ(numbered("h2_0.95CI"), "h2_0.95CI");
  EXPECT_EQ(numbered("region12.bf3"), "region<k>.bf<k>");
}

// --- Input files ------------------------------------------------------------

// The part of a section under the "### " heading that begins with title, up
// to the next "### " heading.
std::string subsection(const std::string& text, const std::string& title) {
  const std::size_t start = text.find("\n### " + title);
  if (start == std::string::npos) return "";
  const std::size_t end = text.find("\n### ", start + 1);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Every run of white space as one blank, so that a phrase may wrap.
std::string squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string inputSection() { return section(testsupport::readFile(KESTREL_README), "Input files"); }

// A region's files by name; runs get them in a fresh directory.
using Files = std::map<std::string, std::string>;

cli::Outcome run(const Files& files, const std::vector<std::string>& args) {
  const testsupport::TempDir dir;
  for (const auto& [name, content] : files) testsupport::writeFile(dir.path() / name, content);
  return cli::runArgs(dir.path(), args, KESTREL_BINARY);
}

const std::string kZHeader = "rsid chromosome position allele1 allele2 maf beta se";

// Three SNPs (z = 5, 1, -2) with their LD and a master file for --sss.
Files region() {
  return {{"data", "z;ld;snp;config;cred;n_samples\nr.z;r.ld;r.snp;r.config;r.cred;1000\n"},
          {"r.z", kZHeader + "\n"
                             "rs1 1 100 A G 0.3 0.5 0.1\n"
                             "rs2 1 200 C T 0.2 0.1 0.1\n"
                             "rs3 1 300 A C 0.1 -0.2 0.1\n"},
          {"r.ld", "1 0.2 0.1\n0.2 1 0.3\n0.1 0.3 1\n"}};
}

// The same region with its correlations in a BCOR file of one record per
// given SNP, in the given order.
Files bcorRegion(std::uint32_t samples, const std::vector<testsupport::BcorSnp>& snps, unsigned width = 0) {
  Files files = region();
  files.erase("r.ld");
  files["data"] = "z;bcor;snp;config;cred;n_samples\nr.z;r.bcor;r.snp;r.config;r.cred;1000\n";
  // Every pair correlates 0.1: the order of the records does not matter.
  std::vector<std::vector<double>> r(snps.size(), std::vector<double>(snps.size(), 0.1));
  const testsupport::BcorContent content{samples, width, snps, testsupport::bcorElements(r, width)};
  files["r.bcor"] = testsupport::bcorBytes(content);
  return files;
}

// A region of n SNPs whose LD matrix holds r² of an AR(1) matrix of signed
// correlations (r = (-0.6)^|i - j|): no value below 0.
Files squaredRegion(std::uint32_t n) {
  Files files = region();
  std::string z = kZHeader + "\n";
  std::string ld;
  for (std::uint32_t i = 0; i < n; ++i) {
    z += "rs" + std::to_string(i + 1) + " 1 " + std::to_string(100 * (i + 1)) + " A G 0.3 0.1 0.1\n";
    for (std::uint32_t j = 0; j < n; ++j) {
      const double r = std::pow(-0.6, std::abs(static_cast<double>(i) - static_cast<double>(j)));
      std::ostringstream value;
      value << std::fixed << std::setprecision(6) << r * r;
      ld += (j > 0 ? " " : "") + value.str();
    }
    ld += "\n";
  }
  files["r.z"] = z;
  files["r.ld"] = ld;
  return files;
}

const testsupport::BcorSnp kRs1{"rs1", "1", 100, "A", "G", ""};
const testsupport::BcorSnp kRs2{"rs2", "1", 200, "C", "T", ""};
const testsupport::BcorSnp kRs3{"rs3", "1", 300, "A", "C", ""};

// Replaces the first `from` in files[name] (which must hold it) by `to`.
void edit(Files* files, const std::string& name, const std::string& from, const std::string& to) {
  std::string& text = (*files)[name];
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << name;
  text.replace(at, from.size(), to);
}

// The columns a reader asks for, found by asking it: from a header of
// placeholders, each run's message names a missing or expected column, which
// takes its place, until the header passes. `header` builds the files from
// the names so far; `named` reads the column(s) a message names.
std::vector<std::string> askedColumns(const std::vector<std::string>& args,
                                      const std::function<Files(const std::vector<std::string>&)>& header,
                                      const std::function<std::vector<std::string>(const std::string&)>& named) {
  std::vector<std::string> names;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const cli::Outcome outcome = run(header(names), args);
    const std::vector<std::string> more = named(outcome.err);
    if (more.empty()) return names;
    names.insert(names.end(), more.begin(), more.end());
  }
  ADD_FAILURE() << "the header never passed";
  return names;
}

TEST(ReadmeInputFiles, ListsEveryColumnTheReadersAskFor) {
  const std::string text = inputSection();
  ASSERT_FALSE(text.empty()) << "no \"Input files\" section in " << KESTREL_README;
  const std::set<std::string> listed = quoted(subsection(text, "Master file")),
                              listedZ = quoted(subsection(text, "Z file"));

  // Master file: every column some option makes required.
  const std::vector<std::string> master = askedColumns(
      {"--sss", "--prior-k", "--log", "--in-files", "data"},
      [](const std::vector<std::string>& names) {
        std::string line = "unknown";
        for (const std::string& name : names) line += ";" + name;
        return Files{{"data", line + "\n"}};
      },
      [](const std::string& err) {
        std::smatch m;
        static const std::regex missing("is missing column '([^']*)'(?: or '([^']*)')?!");
        if (!std::regex_search(err, m, missing)) return std::vector<std::string>{};
        if (m[2].matched) return std::vector<std::string>{m[1], m[2]};
        return std::vector<std::string>{m[1]};
      });
  EXPECT_EQ(std::set<std::string>(master.begin(), master.end()),
            (std::set<std::string>{"z", "snp", "config", "cred", "k", "log", "n_samples", "bcor", "ld"}));
  for (const std::string& name : master) EXPECT_TRUE(listed.count(name) != 0) << "master-file column " << name;

  // Z file: the header the reader expects with both optional columns, column
  // by column.
  const std::vector<std::string> z = askedColumns(
      {"--sss", "--prior-snps", "--flip-beta", "--in-files", "data"},
      [](const std::vector<std::string>& names) {
        Files files = region();
        std::string header;
        for (std::size_t c = 0; c < 10; ++c) header += (c ? " " : "") + (c < names.size() ? names[c] : "x");
        files["r.z"] = header + "\nrs1 1 100 A G 0.3 0.5 0.1 0.5 0\nrs2 1 200 C T 0.2 0.1 0.1 0.5 1\n" +
                       "rs3 1 300 A C 0.1 -0.2 0.1 0.5 0\n";
        return files;
      },
      [](const std::string& err) {
        std::smatch m;
        static const std::regex expected("Expected '([^']*)' in line 1 column");
        if (!std::regex_search(err, m, expected)) return std::vector<std::string>{};
        return std::vector<std::string>{m[1]};
      });
  ASSERT_EQ(z.size(), 10u);
  for (const std::string& name : z) EXPECT_TRUE(listedZ.count(name) != 0) << "Z-file column " << name;
  // The README shows the eight columns every Z file begins with, in order.
  std::string first8;
  for (std::size_t c = 0; c < 8; ++c) first8 += (c ? " " : "") + z[c];
  EXPECT_EQ(first8, kZHeader);
  EXPECT_NE(squeezed(subsection(text, "Z file")).find(" " + first8 + " "), std::string::npos);
}

// What the program does with a region: ends with exit status 1 and a
// message holding `output` on standard error (standard output for the BCOR
// file's list of missing SNPs), or runs through, with `output` (if any) on
// standard output.
struct Expected {
  bool refused;
  std::string output;
  bool onStdout;
};
Expected refused(const std::string& message) { return {true, message, false}; }
Expected listed(const std::string& out) { return {true, out, true}; }
Expected runs(const std::string& out = "") { return {false, out, true}; }

// One rule of a reader: the words that state it in the README, in the part
// on its file ("Master file", "Z file", ...), what the program does after a
// change to the small region that tests it, and the options of that run.
struct Rule {
  std::string file;
  std::string statement;
  Expected expected;
  std::function<void(Files*)> change;
  std::vector<std::string> options;
};

Rule rule(const std::string& file, const std::string& statement, const Expected& expected,
          const std::function<void(Files*)>& change, const std::vector<std::string>& options = {}) {
  return {file, statement, expected, change, options};
}

std::vector<Rule> rules() {
  const auto unchanged = [](Files*) {};
  const auto bcor = [](std::uint32_t samples, std::vector<testsupport::BcorSnp> snps, unsigned width = 0) {
    return [=](Files* f) { *f = bcorRegion(samples, snps, width); };
  };
  const std::string kHeaderK = "z;ld;snp;config;cred;k;n_samples\nr.z;r.ld;r.snp;r.config;r.cred;r.k;1000\n";
  const auto kFile = [kHeaderK](const std::string& k) {
    return [=](Files* f) {
      (*f)["data"] = kHeaderK;
      (*f)["r.k"] = k;
    };
  };
  return {
      // What every reader does with a number ("Input files" stands for the
      // text before the parts on each file).
      rule("Input files", "a tab or a carriage return at the start of a field", runs(),
           [](Files* f) { edit(f, "r.ld", "1 0.3\n", "1 \t0.3\n"); }),
      rule("Input files",
           "White space after the number is refused like anything else after it: a tab or a carriage "
           "return",
           refused("Expected a floating point value in line 2 column 3 of file 'r.ld'!"),
           [](Files* f) { edit(f, "r.ld", "1 0.3\n", "1 0.3\t\n"); }),
      rule("Input files", "`n_samples` written ` 1000` is 1000", runs(),
           [](Files* f) { edit(f, "data", ";1000\n", "; 1000\n"); }),
      rule("Input files", "and in a master-file cell or an option value a blank too (`1000 `)",
           refused("Expected a positive integer value in line 2 column 'n_samples'"),
           [](Files* f) { edit(f, "data", ";1000\n", ";1000 \n"); }),
      rule("Input files", "and so is `--n-iter \" 1000\"`", runs(), unchanged, {"--n-iter", " 1000"}),
      rule("Input files", "and in a master-file cell or an option value a blank too (`1000 `)",
           refused("'--n-iter' must be followed by a positive integer value!"), unchanged, {"--n-iter", "1000 "}),
      // A blank at the end of a line of the blank-separated files.
      rule("Input files", "one blank at the end of a line adds no field, and the line reads as without it", runs(),
           [](Files* f) {
             edit(f, "r.ld", "1 0.3\n", "1 0.3 \n");
             edit(f, "r.z", "0.1\n", "0.1 \n");
           }),
      rule("Input files", "one blank at the end of a line adds no field, and the line reads as without it",
           runs("\n   1 -> 0.6\n   2 -> 0.4\n"),
           [](Files* f) {
             (*f)["data"] = "z;ld;snp;config;cred;k;n_samples\nr.z;r.ld;r.snp;r.config;r.cred;r.k;1000\n";
             (*f)["r.k"] = "0.6 0.4 \n";
           },
           {"--prior-k"}),
      rule(
          "Input files", "two blanks at the end of a full line of the LD matrix, or of the K file's line, are refused",
          refused("Expected a floating point value in line 2 column 4 of file 'r.ld'! Two blanks stand together in the "
                  "line, so the field between them is empty."),
          [](Files* f) { edit(f, "r.ld", "1 0.3\n", "1 0.3  \n"); }),
      rule("Input files", "two blanks at the end of a full line of the LD matrix, or of the K file's line, are refused",
           refused("Expected a floating point value greater than 0.0 and smaller than 1.0 in line 1 column 3 of file "
                   "'r.k'!"),
           [](Files* f) {
             (*f)["data"] = "z;ld;snp;config;cred;k;n_samples\nr.z;r.ld;r.snp;r.config;r.cred;r.k;1000\n";
             (*f)["r.k"] = "0.6 0.4  \n";
           },
           {"--prior-k"}),
      rule("Input files", "so two blanks at the end of a Z-file line are read", runs(),
           [](Files* f) {
             edit(f, "r.z", " se\n", " se  \n");
             edit(f, "r.z", "0.1\n", "0.1  \n");
           }),
      rule("Input files",
           "but for the header with `--prior-snps` and `--flip-beta`, which must have exactly 10 columns",
           refused("File 'r.z' must contain 10 column(s)!"),
           [](Files* f) {
             edit(f, "r.z", kZHeader, kZHeader + " prob flip  ");
             for (const char* se : {"0.1 0.1\n", "0.5 0.1\n", "-0.2 0.1\n"}) {
               std::string line = se;
               edit(f, "r.z", line, line.substr(0, line.size() - 1) + " 0.5 0\n");
             }
           },
           {"--prior-snps", "--flip-beta"}),

      // Master file.
      rule("Master file", "must be the name of its column", refused("with extension 'ld' is in column 'z'"),
           [](Files* f) { edit(f, "data", "\nr.z;", "\nr.ld;"); }),
      rule("Master file", "a line with more cells than the header is refused", refused("more entries in line 2"),
           [](Files* f) { edit(f, "data", ";1000\n", ";1000;x\n"); }),
      rule("Master file", "`n_samples` is a whole number from 1 to 4,294,967,295",
           refused("Expected a positive integer value in line 2 column 'n_samples'"),
           [](Files* f) { edit(f, "data", ";1000\n", ";12.5\n"); }),
      rule("Master file", "A line that names both an LD file and a BCOR file uses the text LD matrix", runs(),
           [](Files* f) {
             (*f)["data"] = "z;ld;bcor;snp;config;cred;n_samples\nr.z;r.ld;absent.bcor;r.snp;r.config;r.cred;1000\n";
           }),
      rule("Master file", "A cell holding a control character (NUL, tab, ...) is refused",
           refused("contains a control character (code 9) in line 2 column 1!"),
           [](Files* f) { edit(f, "data", "\nr.z;", "\nr.z\t;"); }),
      rule("Master file", "whose message then adds that the line ends in a carriage return",
           refused("Expected a positive integer value in line 2 column 'n_samples' of the master file 'data'! The line "
                   "ends in a carriage return: was the file saved with Windows line ends?"),
           [](Files* f) { edit(f, "data", ";1000\n", ";1000\r\n"); }),
      rule("Master file", "An empty line is a dataset without cells, refused for its missing `z` file",
           refused("is missing an entry in line 3 column 'z'!"), [](Files* f) { (*f)["data"] += "\n"; }),
      rule("Master file", "a number beyond the last dataset is refused",
           refused("Requested dataset #2 but there are 1 dataset(s)"), unchanged, {"--dataset", "2"}),
      rule("Master file", "its LD, BCOR and K files are opened as a check",
           refused("File 'absent.bcor' cannot be opened (No such file or directory)!"),
           [](Files* f) {
             (*f)["data"] = "z;bcor;snp;config;cred;n_samples\nr.z;absent.bcor;r.snp;r.config;r.cred;1000\n";
           }),
      rule("Master file", "Every line is checked, selected or not",
           refused("Extension 'txt' of file 'r.txt' in line 3"),
           [](Files* f) { (*f)["data"] += "r.txt;r.ld;r.snp;r.config;r.cred;1000\n"; }, {"--dataset", "1"}),

      // Z file.
      rule("Z file", "a tab is no separator",
           refused("Expected a non-empty rsid without blanks, commas or control characters in line 3 column 1"),
           [](Files* f) { edit(f, "r.z", "rs2 1 200 C T 0.2 0.1 0.1", "rs2\t1\t200\tC\tT\t0.2\t0.1\t0.1"); }),
      rule("Z file", "then the header has exactly 10 columns", refused("must contain 10 column(s)!"),
           [](Files* f) { edit(f, "r.z", kZHeader, kZHeader + " prob flip extra"); }, {"--prior-snps", "--flip-beta"}),
      rule("Z file", "Further columns are ignored", runs(),
           [](Files* f) {
             edit(f, "r.z", kZHeader, kZHeader + " note");
             edit(f, "r.z", "0.5 0.1\n", "0.5 0.1 first\n");
           }),
      rule("Z file", "a whole number from 1 to 4,294,967,295",
           refused("Expected a positive integer value in line 3 column 3"),
           [](Files* f) { edit(f, "r.z", "1 200 ", "1 0 "); }),
      rule("Z file", "greater than 0 and at most 0.5",
           refused("greater than 0.0 and smaller or equal than 0.5 in line 3 column 6"),
           [](Files* f) { edit(f, "r.z", "0.2 0.1 0.1", "0.6 0.1 0.1"); }),
      rule("Z file", "`NA` is refused in every number column",
           refused("Missing floating point value in line 3 column 7"),
           [](Files* f) { edit(f, "r.z", "0.2 0.1 0.1", "0.2 NA 0.1"); }),
      rule("Z file", "its standard error, a number above 0",
           refused("Expected a positive floating point value in line 3 column 8"),
           [](Files* f) { edit(f, "r.z", "0.2 0.1 0.1", "0.2 0.1 0"); }),
      rule("Z file", "the prior probability that the SNP is causal, from 0 to 1",
           refused("between 0.0 and 1.0 in line 2 column 9"),
           [](Files* f) {
             edit(f, "r.z", kZHeader, kZHeader + " prob");
             edit(f, "r.z", "0.5 0.1\n", "0.5 0.1 1.5\n");
             edit(f, "r.z", "0.1 0.1\n", "0.1 0.1 0\n");
             edit(f, "r.z", "-0.2 0.1\n", "-0.2 0.1 1\n");
           },
           {"--prior-snps"}),
      rule("Z file", "`1` reverses the sign of `beta` (and so of z), `0` keeps it",
           refused("Expected a zero or one integer value in line 3 column 9"),
           [](Files* f) {
             edit(f, "r.z", kZHeader, kZHeader + " flip");
             edit(f, "r.z", "0.5 0.1\n", "0.5 0.1 1\n");
             edit(f, "r.z", "0.1 0.1\n", "0.1 0.1 2\n");
           },
           {"--flip-beta"}),
      rule("Z file", "with `--flip-beta` alone `flip` must be column 9: a `prob` column there is refused",
           refused("Expected 'flip' in line 1 column 9 of file 'r.z'!"),
           [](Files* f) {
             edit(f, "r.z", kZHeader, kZHeader + " prob flip");
             edit(f, "r.z", "0.5 0.1\n", "0.5 0.1 0.5 1\n");
           },
           {"--flip-beta"}),
      rule("Z file", "A SNP given twice", refused("contains a duplicated SNP with rsID 'rs1' in line 5!"),
           [](Files* f) { (*f)["r.z"] += "rs1 1 100 A G 0.3 0.5 0.1\n"; }),
      rule("Z file", "the same rsid at another position or with other alleles is another SNP", runs(),
           [](Files* f) { edit(f, "r.z", "rs2 1 200", "rs1 1 200"); }),
      rule("Z file", "The file holds at least two SNPs", refused("contains only 1 SNP!"),
           [](Files* f) {
             (*f)["r.z"] = kZHeader + "\nrs1 1 100 A G 0.3 0.5 0.1\n";
             (*f)["r.ld"] = "1\n";
           }),
      rule("Z file", "an empty line is a SNP whose fields are missing, and is refused",
           refused("contains a missing value in line 5 column 1!"), [](Files* f) { (*f)["r.z"] += "\n"; }),
      rule("Z file", "is not refused but left out of the analysis",
           runs("- Number of SNPs left out          : 1 (1 se not a finite number above 0)"),
           [](Files* f) { edit(f, "r.z", "-0.2 0.1\n", "-0.2 inf\n"); }),
      rule("Z file", "a region whose every SNP is left out is refused", refused("No SNP of file 'r.z' can be analysed"),
           [](Files* f) {
             (*f)["r.z"] =
                 kZHeader + "\nrs1 1 100 A G 0.3 nan 0.1\nrs2 1 200 C T 0.2 inf 0.1\nrs3 1 300 A C 0.1 1 inf\n";
           }),

      // Text LD matrix.
      rule("Text LD matrix",
           "only the fields right of the diagonal (field j of line i for j > i, the upper triangle) are read", runs(),
           [](Files* f) { (*f)["r.ld"] = "x 0.2 0.1\n7 y 0.3\n\n"; }),
      rule("Text LD matrix", "Every value read is a number from -1 to 1",
           refused("Correlation 1.5000 between SNP 2 and SNP 3 in file 'r.ld' is not between -1.0 and 1.0!"),
           [](Files* f) { edit(f, "r.ld", "1 0.3\n", "1 1.5\n"); }),
      rule("Text LD matrix",
           "whose every value right of the diagonal is 0 while a field left of it holds a number "
           "other than 0 is refused, naming the line and column of its first such number",
           refused("Correlation '0.2' in line 2 column 1 of file 'r.ld' is below the diagonal, but every correlation "
                   "above the diagonal is 0"),
           [](Files* f) { (*f)["r.ld"] = "1 0 0\n0.2 1 0\n0.1 0.3 1\n"; }),
      rule("Text LD matrix", "The identity matrix (zeros on both sides) is read", runs(),
           [](Files* f) { (*f)["r.ld"] = "1 0 0\n0 1 0\n0 0 1\n"; }),
      rule("Text LD matrix", "it is refused in the same way when the values right of the diagonal are all 0 or `nan`",
           refused("Correlation '0.2' in line 2 column 1 of file 'r.ld' is below the diagonal, but every correlation "
                   "above the diagonal is 0"),
           [](Files* f) { (*f)["r.ld"] = "1 nan 0\n0.2 1 nan\n0.1 0.3 1\n"; }),
      rule("Text LD matrix", "A matrix whose every correlation is `nan`", runs(),
           [](Files* f) { (*f)["r.ld"] = "1 nan nan\nnan 1 nan\nnan nan 1\n"; }),
      rule("Text LD matrix", "An empty line after the last row is a row too many, refused with \"The line is empty.\"",
           refused("Expected 3 SNPs in row 4 in file 'r.ld' but encountered only 4 SNPs! The line is empty."),
           [](Files* f) { (*f)["r.ld"] += "\n"; }),
      rule("Text LD matrix", "A lower triangle masked with `NA` above the diagonal, as R masks a triangle",
           refused("Missing floating point value in line 1 column 2 of file 'r.ld'!"),
           [](Files* f) { (*f)["r.ld"] = "1 NA NA\n0.2 1 NA\n0.1 0.3 1\n"; }),
      rule("Text LD matrix", "Any other number refuses the matrix",
           refused("Expected 1 or 0 on the diagonal in line 1 column 1 of file 'r.ld', but found '0.5'!"),
           [](Files* f) { (*f)["r.ld"] = "0.5 0.1 0.05\n0.1 0.5 0.15\n0.05 0.15 0.5\n"; }),
      rule("Text LD matrix", "(`R[idx]` in place of `R[np.ix_(idx, idx)]`) or reversed",
           refused("Expected 1 or 0 on the diagonal in line 1 column 1 of file 'r.ld', but found '0.1'!"),
           [](Files* f) { (*f)["r.ld"] = "0.1 0.3 1\n0.2 1 0.3\n1 0.2 0.1\n"; }),
      rule("Text LD matrix", "it must be 1 up to round-off, from 0.998 to 1.002 (both read;", runs(),
           [](Files* f) { (*f)["r.ld"] = "0.998 0.2 0.1\n0.2 1.002 0.3\n0.1 0.3 0.99999994\n"; }),
      rule("Text LD matrix", "A number above 1.002 (a ridge added to the matrix, `R + λI`) gets the note",
           refused("but found '1.01'! A correlation matrix has 1 on its diagonal: a ridge (R + λI) puts 1 + λ there; "
                   "add it as (1 - λ)R + λI, which keeps 1 on the diagonal"),
           [](Files* f) { (*f)["r.ld"] = "1.01 0.2 0.1\n0.2 1.01 0.3\n0.1 0.3 1.01\n"; }),
      rule("Text LD matrix", "a matrix with 1 on one line's diagonal and 0 on another's is refused",
           refused("Expected the same number on the diagonal of every line of file 'r.ld' (1, or 0 in an upper "
                   "triangle), but line 1 holds '1' and line 2 holds '-0.000'! A 0 among 1s on the diagonal"),
           [](Files* f) { (*f)["r.ld"] = "1 0.2 0.1\n0.2 -0.000 0.3\n0.1 0.3 1\n"; }),
      rule("Text LD matrix", "`NA` is refused; unless it is R's mask (above), the message adds \"R writes NA",
           refused("Missing floating point value in line 1 column 2 of file 'r.ld'! R writes NA for a SNP without "
                   "variation: write nan there (write.table(..., na = \"nan\"))"),
           [](Files* f) { (*f)["r.ld"] = "1 NA 0.1\nNA NA NA\n0.1 NA 1\n"; }),
      rule("Text LD matrix", "so the region's summary says so, on standard output and in the log",
           runs("\n- Missing SNP correlations         : 1 pair of SNPs (a configuration holding both SNPs of a missing "
                "pair is not considered)\n"),
           [](Files* f) { edit(f, "r.ld", "1 0.3\n", "1 nan\n"); }),
      rule("Text LD matrix", "can only be causal alone; such SNPs are named",
           runs("\n- SNPs without any correlation     : rs2 (every correlation missing: it can only be causal "
                "alone)\n"),
           [](Files* f) { (*f)["r.ld"] = "1 nan 0.1\nnan nan nan\n0.1 nan 1\n"; }),
      rule("Text LD matrix", "the residual variance is the top SNP's own, and a line says so",
           runs("\n- Residual variance                : of the top SNP rs1 alone, as no joint estimate is a number (a "
                "missing correlation among the SNPs used)\n"),
           [](Files* f) {
             edit(f, "r.z", "rs2 1 200 C T 0.2 0.1 0.1", "rs2 1 200 C T 0.2 0.4 0.1");
             (*f)["r.ld"] = "1 nan 0.1\nnan 1 0.3\n0.1 0.3 1\n";
           }),
      rule("Text LD matrix",
           "a matrix of at least 50 SNPs whose values right of the diagonal hold none below 0 while some are above 0 "
           "is read, but",
           runs("\n- Signs of SNP correlations        : none below 0, as in r² (an LD tool's default): a signed "
                "correlation r is read, not r²\n"),
           [](Files* f) { *f = squaredRegion(50); }),
      rule("Text LD matrix",
           "or 0 (the diagonal of an upper triangle saved with zeros on and below it, `np.triu(R, 1)`)", runs(),
           [](Files* f) { (*f)["r.ld"] = "0 0.2 0.1\n0 0 0.3\n0 0 0\n"; }),
      rule("Text LD matrix", "or `nan` (a SNP without genotypes, its row and column `nan`)", runs(),
           [](Files* f) { (*f)["r.ld"] = "1 nan 0.1\nnan nan nan\n0.1 nan 1\n"; }),
      rule("Text LD matrix", "after the line's values and width are checked",
           refused("Expected 3 SNPs in row 1 in file 'r.ld' but encountered only 2 SNPs!"),
           [](Files* f) { edit(f, "r.ld", "1 0.2 0.1\n", "0.5 0.2\n"); }),
      rule("Text LD matrix", "the first line is refused for its width",
           refused("Expected 3 SNPs in row 1 in file 'r.ld' but encountered only 4 SNPs!"),
           [](Files* f) { (*f)["r.ld"] = "\"rs1\" 1 0.2 0.1\n\"rs2\" 0.2 1 0.3\n\"rs3\" 0.1 0.3 1\n"; }),
      rule("Text LD matrix", "`nan` marks a missing correlation", runs(),
           [](Files* f) { edit(f, "r.ld", "1 0.3\n", "1 nan\n"); }),
      rule("Text LD matrix", "`NA` is refused;",
           refused("Missing floating point value in line 2 column 3 of file 'r.ld'!"),
           [](Files* f) { edit(f, "r.ld", "1 0.3\n", "1 NA\n"); }),
      rule("Text LD matrix", "Every line has exactly as many fields as the Z file has SNPs",
           refused("Expected 3 SNPs in row 2 in file 'r.ld' but encountered only 2 SNPs!"),
           [](Files* f) { edit(f, "r.ld", "0.2 1 0.3\n", "0.2 1\n"); }),
      rule("Text LD matrix", "the file has exactly one line per SNP of the Z file",
           refused("Different number of SNPs in file 'r.z' (3 SNPs) and file 'r.ld' (2 SNPs)!"),
           [](Files* f) { (*f)["r.ld"] = "1 0.2 0.1\n0.2 1 0.3\n"; }),

      // BCOR file.
      rule("BCOR file", "The file may hold more SNPs, in any order", runs(),
           bcor(1000, {kRs3, {"rs9", "2", 5, "A", "T", ""}, kRs1, kRs2})),
      rule("BCOR file", "`--force-n-samples` lets correlations come from another number of samples",
           refused("Different number of samples in file 'r.bcor' (999 samples) and file 'data' (1000 samples)!"),
           bcor(999, {kRs1, kRs2, kRs3})),
      rule("BCOR file", "The notes on missing correlations and on a matrix of 50 SNPs or more",
           runs("\n- Missing SNP correlations         : 1 pair of SNPs (a configuration holding both SNPs of a missing "
                "pair is not considered)\n"),
           [](Files* f) {
             *f = bcorRegion(1000, {kRs1, kRs2, kRs3});
             std::vector<std::vector<double>> r(3, std::vector<double>(3, 0.1));
             r[0][2] = std::nan("");
             (*f)["r.bcor"] = testsupport::bcorBytes({1000, 0, {kRs1, kRs2, kRs3}, testsupport::bcorElements(r, 0)});
           }),
      rule("BCOR file", "`--force-n-samples` lets correlations come from another number of samples", runs(),
           bcor(999, {kRs1, kRs2, kRs3}), {"--force-n-samples"}),
      rule("BCOR file", "the run lists them on standard output", listed("\nLine 1 rs2 1 200 C T\n"),
           bcor(1000, {kRs1, kRs3})),
      rule("BCOR file", "with the alleles in the same order", listed("\nLine 1 rs2 1 200 C T\n"),
           bcor(1000, {kRs1, {"rs2", "1", 200, "T", "C", ""}, kRs3})),
      rule("BCOR file", "Another magic", refused("File 'r.bcor' is not a file from"),
           [](Files* f) {
             *f = bcorRegion(1000, {kRs1, kRs2, kRs3});
             (*f)["r.bcor"][6] = '0';
           }),
      rule("BCOR file", "or one is recorded twice",
           listed("recorded more than once in file 'r.bcor':\n\nLine 0 rs1 1 100 A G (recorded 2 times)\n"),
           bcor(1000, {kRs1, kRs2, kRs3, kRs1})),
      rule("BCOR file", "a width code other than `0`, `1` or `2`",
           refused("Invalid compression setting in file 'r.bcor'!"), bcor(1000, {kRs1, kRs2, kRs3}, 3)),
      rule("BCOR file", "a file that is truncated", refused("File 'r.bcor' is truncated or corrupt"),
           [](Files* f) {
             *f = bcorRegion(1000, {kRs1, kRs2, kRs3});
             (*f)["r.bcor"].pop_back();
           }),

      // K file.
      rule("K file", "Each value is strictly between 0 and 1",
           refused("Expected a floating point value greater than 0.0 and smaller than 1.0 in line 1 column 2 of "
                   "file 'r.k'!"),
           kFile("0.5 1\n"), {"--prior-k"}),
      rule("K file", "must be at most the number of SNPs in the region",
           refused("contains prior probabilities for 4 causal SNPs but there are 3 SNPs in the region!"),
           kFile("0.1 0.1 0.1 0.1\n"), {"--prior-k"}),
      rule("K file", "only its first line is read", runs("\n   1 -> 0.6\n   2 -> 0.4\n"), kFile("0.6 0.4\nnot read\n"),
           {"--prior-k"}),
  };
}

TEST(ReadmeInputFiles, StatesEveryRuleTheReadersCheck) {
  const std::string text = inputSection();
  ASSERT_FALSE(text.empty()) << "no \"Input files\" section in " << KESTREL_README;
  // The unchanged region runs through.
  const cli::Outcome plain = run(region(), {"--sss", "--n-causal-snps", "2", "--in-files", "data"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const Rule& rule : rules()) {
    SCOPED_TRACE(rule.file + ": " + rule.statement);
    const std::string part =
        rule.file == "Input files" ? text.substr(0, text.find("\n### ")) : subsection(text, rule.file);
    EXPECT_NE(squeezed(part).find(rule.statement), std::string::npos) << "not in the README";
    Files files = region();
    rule.change(&files);
    // Three SNPs allow at most three causal ones; a K file gives the number
    // itself.
    std::vector<std::string> args = {"--sss", "--in-files", "data"};
    if (std::find(rule.options.begin(), rule.options.end(), "--prior-k") == rule.options.end())
      args.insert(args.end(), {"--n-causal-snps", "2"});
    args.insert(args.end(), rule.options.begin(), rule.options.end());
    const cli::Outcome outcome = run(files, args);
    EXPECT_EQ(outcome.status, rule.expected.refused ? kFatalExitStatus : 0) << outcome.err;
    const std::string& where = rule.expected.onStdout ? outcome.out : outcome.err;
    EXPECT_NE(where.find(rule.expected.output), std::string::npos) << where;
  }
}

TEST(ReadmeInputFiles, QuotesTheMessageForAnInputThatIsADirectory) {
  const std::string text = squeezed(inputSection());
  // The input made a directory, the message the run ends with, and the
  // README's words that quote it.
  struct Case {
    std::string directory;
    std::string message;
    std::string statement;
  };
  const std::string masterMessage = "'--in-files' must be followed by a filename!";
  const std::vector<Case> cases = {
      {"data", masterMessage,
       "but a master file (`--in-files`) that is a directory is refused with \"" + masterMessage + "\""},
      {"r.ld", "File 'r.ld' cannot be opened (Is a directory)!",
       "A file that cannot be opened (missing, a directory, not readable) is refused with the reason: \"File 'r.ld' "
       "cannot be opened (No such file or directory)!\", or \"... (Is a directory)!\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    const testsupport::TempDir dir;
    for (const auto& [name, content] : region())
      if (name != c.directory) testsupport::writeFile(dir.path() / name, content);
    std::filesystem::create_directory(dir.path() / c.directory);
    const cli::Outcome outcome = cli::runArgs(dir.path(), {"--sss", "--in-files", "data"}, KESTREL_BINARY);
    EXPECT_EQ(outcome.status, kFatalExitStatus);
    EXPECT_EQ(outcome.err, "Error : " + c.message + "\n\n");
    EXPECT_NE(text.find(c.statement), std::string::npos) << "not in the README";
  }
}

// Each note a refusal adds, as the README quotes it, after a change to the
// region that gives it: the run ends with exit status 1, standard error ends
// with the note, and no file is written.
TEST(ReadmeInputFiles, QuotesTheNoteOfEachCause) {
  const std::string text = squeezed(inputSection());
  const struct {
    std::string note;
    std::function<void(Files*)> change;
  } cases[] = {
      {"Fields are separated by single blanks; the line holds a tab.",
       [](Files* f) { edit(f, "r.ld", "0.2 1 0.3", "0.2\t1\t0.3"); }},
      {"The file starts with a UTF-8 byte order mark: save it without one.",
       [](Files* f) { (*f)["r.z"] = "\xEF\xBB\xBF" + (*f)["r.z"]; }},
      {"Fields are separated by single blanks; the line holds a comma.",
       [](Files* f) { (*f)["r.ld"] = "1,0.2,0.1\n0.2,1,0.3\n0.1,0.3,1\n"; }},
      {"The line is empty.", [](Files* f) { (*f)["r.z"] += "\n"; }},
      {"Cells are separated by ';'; the line holds a comma.",
       [](Files* f) { (*f)["data"] = "z,ld,snp,config,cred,n_samples\nr.z,r.ld,r.snp,r.config,r.cred,1000\n"; }},
      {"'NA' is no number here: leave the SNP out of the file.",
       [](Files* f) { edit(f, "r.z", "0.2 0.1 0.1", "0.2 0.1 NA"); }},
      {"An LD matrix holds numbers only; its first line holds none: is it a header line?",
       [](Files* f) { (*f)["r.ld"] = "rs1 rs2 rs3\n" + (*f)["r.ld"]; }},
      {"Above the diagonal the file holds nan (a missing correlation), as numpy and pandas write a triangle masked "
       "with nan.",
       [](Files* f) { (*f)["r.ld"] = "1 nan nan\n0.2 1 nan\n0.1 0.3 1\n"; }},
      {"The lines lengthen by one field each, so the file looks like a triangle: give the whole square matrix, or "
       "its upper triangle padded to full width.",
       [](Files* f) { (*f)["r.ld"] = "1\n0.2 1\n0.1 0.3 1\n"; }},
      {"The value is written '1.0000000000000002' in line 1 column 2, beyond 1 by round-off: round the matrix, or "
       "clip it to [-1, 1] (np.clip), before saving it.",
       [](Files* f) { edit(f, "r.ld", "1 0.2 0.1\n0.2", "1 1.0000000000000002 0.1\n1.0000000000000002"); }},
      {"Above the diagonal the file holds NA and below it correlations, as R writes a triangle masked with NA: only "
       "the upper triangle is read, so the file must hold the whole matrix or its upper triangle.",
       [](Files* f) { (*f)["r.ld"] = "1 NA NA\n0.2 1 NA\n0.1 0.3 1\n"; }},
      {"A correlation matrix has 1 on its diagonal: is this a covariance matrix (turn it into correlations first, "
       "with np.corrcoef or R's cov2cor), or are the rows in another order than the columns (R[idx] in place of "
       "R[np.ix_(idx, idx)])?",
       [](Files* f) { (*f)["r.ld"] = "0.42 0.1 0.05\n0.1 0.3 0.15\n0.05 0.15 0.25\n"; }},
      {"Every line holds one field more than the Z file has SNPs, and its first field is no number: the first column "
       "looks like row names (save the matrix with write.table(..., row.names = FALSE)).",
       [](Files* f) { (*f)["r.ld"] = "\"rs1\" 1 0.2 0.1\n\"rs2\" 0.2 1 0.3\n\"rs3\" 0.1 0.3 1\n"; }},
      {"Two blanks stand together in the line, so the field between them is empty.",
       [](Files* f) { edit(f, "r.ld", "0.2 1 0.3", "0.2 1  0.3"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_NE(text.find("\"" + c.note + "\""), std::string::npos) << "not in the README";
    Files files = region();
    c.change(&files);
    const cli::Outcome outcome = run(files, {"--sss", "--n-causal-snps", "2", "--in-files", "data"});
    EXPECT_EQ(outcome.status, kFatalExitStatus);
    const std::string end = "! " + c.note + "\n\n";
    const std::size_t at = outcome.err.rfind(end);
    EXPECT_TRUE(at != std::string::npos && at + end.size() == outcome.err.size()) << outcome.err;
    EXPECT_TRUE(outcome.files.empty()) << outcome.files.begin()->first;
  }
}

// --- Reading the results: what the values are --------------------------------

// The blank-separated fields of each line of a text.
std::vector<std::vector<std::string>> rows(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    out.emplace_back();
    for (std::string word; words >> word;) out.back().push_back(word);
  }
  return out;
}

// The README's bullet that begins with `label` in the "Reading the results"
// section, squeezed to single blanks.
std::string resultBullet(const std::string& label) {
  const std::string text = section(testsupport::readFile(KESTREL_README), "Reading the results");
  const std::size_t start = text.find("\n- " + label);
  if (start == std::string::npos) return "";
  const std::size_t end = text.find("\n-", start + 1);
  return squeezed(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

// A signal that three SNPs in strong LD share, and a weak fourth SNP, each
// with its prior probability of being causal (read under --prior-snps).
Files sharedSignal() {
  return {{"data", "z;ld;snp;config;cred;n_samples\nr.z;r.ld;r.snp;r.config;r.cred;1000\n"},
          {"r.z", kZHeader + " prob\n"
                             "rs1 1 100 A G 0.3 0.5 0.1 0.1\n"
                             "rs2 1 200 C T 0.2 0.48 0.1 0.4\n"
                             "rs3 1 300 A C 0.1 0.46 0.1 0.2\n"
                             "rs4 1 400 G T 0.4 0.05 0.1 0.3\n"},
          {"r.ld", "1 0.95 0.9 0.1\n0.95 1 0.92 0.1\n0.9 0.92 1 0.1\n0.1 0.1 0.1 1\n"}};
}

TEST(ReadmeResults, SetBayesFactorIsThePriorWeightedMeanOfItsMembers) {
  const std::string bullet = resultBullet("`#log10bf`");
  EXPECT_NE(bullet.find("the mean of its members' Bayes factors"), std::string::npos) << bullet;
  EXPECT_NE(bullet.find("each weighted by the prior probability of the configuration with that member in the "
                        "signal's place"),
            std::string::npos)
      << bullet;
  EXPECT_EQ(bullet.find("summed"), std::string::npos) << bullet;

  // The prior of a configuration is the product of prob over its SNPs and of
  // 1 - prob over the others, so the configurations of one set, which differ
  // only in the member, weigh prob/(1 - prob) of their member; without
  // --prior-snps every configuration of k SNPs has the same prior.
  const std::map<std::string, double> prob = {{"rs1", 0.1}, {"rs2", 0.4}, {"rs3", 0.2}, {"rs4", 0.3}};
  for (const bool priorSnps : {false, true}) {
    SCOPED_TRACE(priorSnps ? "--prior-snps" : "equal priors");
    std::vector<std::string> args = {"--sss", "--n-causal-snps", "2", "--in-files", "data"};
    if (priorSnps) args.push_back("--prior-snps");
    const cli::Outcome outcome = run(sharedSignal(), args);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::size_t setsOfSeveral = 0;
    for (const auto& [name, content] : outcome.files) {
      if (name.rfind("r.cred", 0) != 0) continue;
      const std::string bfName = "r.bf" + name.substr(6);
      ASSERT_EQ(outcome.files.count(bfName), 1u) << bfName;
      // Column j of the Bayes-factor file belongs to set j.
      std::map<std::string, std::vector<std::string>> bf;
      for (const std::vector<std::string>& row : rows(outcome.files.at(bfName)))
        if (row.size() > 2) bf[row[1]] = std::vector<std::string>(row.begin() + 2, row.end());
      std::vector<std::string> setValues;
      std::vector<std::vector<std::string>> members;
      bool table = false;
      for (const std::vector<std::string>& row : rows(content)) {
        if (!row.empty() && row[0] == "#log10bf") {
          for (std::size_t i = 1; i < row.size(); i += 2) setValues.push_back(row[i]);
        } else if (!row.empty() && row[0] == "index") {
          table = true;
          members.assign(setValues.size(), {});
        } else if (table) {
          for (std::size_t j = 0; j < members.size(); ++j)
            if (row.at(1 + 2 * j) != "NA") members[j].push_back(row.at(1 + 2 * j));
        }
      }
      ASSERT_FALSE(setValues.empty()) << name;
      for (std::size_t j = 0; j < setValues.size(); ++j) {
        double weighted = 0.0, total = 0.0;
        for (const std::string& rsid : members[j]) {
          const double w = priorSnps ? prob.at(rsid) / (1.0 - prob.at(rsid)) : 1.0;
          weighted += w * std::pow(10.0, std::stod(bf.at(rsid).at(j)));
          total += w;
        }
        if (members[j].size() > 1) ++setsOfSeveral;
        // Both files give six significant digits of values below 10: each is
        // within 5e-6 of its own value, so the two sides within 1e-5.
        EXPECT_NEAR(std::stod(setValues[j]), std::log10(weighted / total), 1e-5) << name << " set " << j + 1;
      }
    }
    // Sets of one member would not tell a mean from a sum.
    EXPECT_GE(setsOfSeveral, 2u);
  }
}

// A region whose third SNP is left out of the analysis (its se is inf) and
// whose first two, of missing correlation, form one credible set.
Files missingValues() {
  return {{"data", "z;ld;snp;config;cred;n_samples\nr.z;r.ld;r.snp;r.config;r.cred;1000\n"},
          {"r.z", kZHeader + "\n"
                             "rs1 1 100 A G 0.3 0.5 0.1\n"
                             "rs2 1 200 C T 0.2 0.48 0.1\n"
                             "rs3 1 300 A C 0.1 -0.2 inf\n"},
          {"r.ld", "1 nan 0.1\nnan 1 0.3\n0.1 0.3 1\n"}};
}

// The spellings of a missing value among the fields of a table, a list
// joined by commas read as its elements.
std::set<std::string> missingSpellings(const std::string& table) {
  std::set<std::string> found;
  for (const std::vector<std::string>& row : rows(table)) {
    for (const std::string& field : row) {
      std::istringstream elements(field);
      for (std::string element; std::getline(elements, element, ',');)
        if (element == "NA" || element == "nan" || element == "-nan") found.insert(element);
    }
  }
  return found;
}

TEST(ReadmeResults, SaysWhichTablesWriteNaAndWhichNan) {
  const std::string text = squeezed(section(testsupport::readFile(KESTREL_README), "Reading the results"));
  // Each table of a run of the region: the spellings it shows and the
  // README's words that say so.
  struct Table {
    std::string subprogram;
    std::string name;
    std::set<std::string> spellings;
    std::vector<std::string> statements;
  };
  const std::string bf = "`nan` in the Bayes-factor files (`.bf<k>`, `.bf`)";
  const std::string cred = "in the numbers of the credible-set files (`.cred<k>`, `.cred`)";
  const std::string credNA = "`NA` also stands where a table has no value to give: in the credible-set files";
  const std::vector<Table> tables = {
      {"--sss", "r.snp", {"NA"}, {"`NA` in the SNP table of `--sss` (`.snp`)"}},
      {"--sss", "r.bf<k>", {"nan"}, {bf}},
      {"--sss", "r.cred<k>", {"NA", "nan"}, {cred, credNA}},
      // The region leaves no value of the configuration table missing.
      {"--sss", "r.config", {}, {}},
      {"--cond",
       "r.snp",
       {"NA", "nan"},
       {"and the conditional z-scores of `--cond`", "the `#config` and `#cond` lines of the conditional z-scores"}},
      {"--cond", "r.bf", {"nan"}, {bf}},
      {"--cond", "r.cred", {"NA", "nan"}, {cred, credNA}},
      {"--cond", "r.config", {"nan"}, {"in the stepwise search table"}},
  };
  std::set<std::string> seen;
  for (const char* subprogram : {"--sss", "--cond"}) {
    const cli::Outcome outcome = run(missingValues(), {subprogram, "--n-causal-snps", "1", "--in-files", "data"});
    ASSERT_EQ(outcome.status, 0) << subprogram << "\n" << outcome.err;
    for (const auto& [name, content] : outcome.files) {
      const std::string pattern = numbered(name);
      const auto table = std::find_if(tables.begin(), tables.end(), [&](const Table& t) {
        return t.subprogram == subprogram && t.name == pattern;
      });
      ASSERT_NE(table, tables.end()) << subprogram << " wrote " << name;
      seen.insert(table->subprogram + " " + table->name);
      EXPECT_EQ(missingSpellings(content), table->spellings) << subprogram << " " << name << ":\n" << content;
      for (const std::string& statement : table->statements)
        EXPECT_NE(text.find(statement), std::string::npos) << "not in the README: " << statement;
    }
  }
  EXPECT_EQ(seen.size(), tables.size());
}

// --- Running: the version the log's banner names -------------------------------

// The log's banner names a fixed version, not the program's: the README
// quotes the row the logs hold.
TEST(ReadmeRunning, QuotesTheVersionOfTheLogBanner) {
  const std::string running = squeezed(section(testsupport::readFile(KESTREL_README), "Running"));
  EXPECT_NE(running.find("A log's banner box reads \"Welcome to KESTREL v" + std::string(kLogBannerVersion) +
                         "\" whatever the program's version"),
            std::string::npos);
}

// --- Running: the options the help text leaves out ----------------------------

// The first word of each backquoted text of the README that starts with "-".
std::set<std::string> optionWords(const std::string& text) {
  std::set<std::string> words;
  for (const std::string& name : quoted(text))
    if (!name.empty() && name[0] == '-') words.insert(name.substr(0, name.find(' ')));
  return words;
}

TEST(ReadmeRunning, NamesEveryOptionWithoutARowInTheHelpText) {
  const std::string readme = testsupport::readFile(KESTREL_README);
  const std::string running = squeezed(section(readme, "Running"));
  // The options listed after "no row in it:", up to the end of the sentence.
  const std::size_t start = running.find("no row in it:");
  ASSERT_NE(start, std::string::npos) << "no list of the options without a row in \"Running\"";
  const std::set<std::string> missing = optionWords(running.substr(start, running.find(". ", start) - start));
  ASSERT_GT(missing.size(), 1u);

  const cli::Outcome help = run({}, {"--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  // A row of the table begins with its option and a blank.
  const auto hasRow = [&help](const std::string& option) {
    return help.out.find("\n" + option + " ") != std::string::npos;
  };
  // The program takes a word as an option unless it says it cannot.
  const auto recognised = [](const std::string& option) {
    return run({}, {option}).err.find("Cannot recognize flag '" + option + "'") == std::string::npos;
  };
  ASSERT_FALSE(recognised("--no-such-option"));
  for (const std::string& option : missing) {
    EXPECT_TRUE(recognised(option)) << option;
    EXPECT_FALSE(hasRow(option)) << option << " has a row";
  }
  // Every other option the README names has its row.
  for (const std::string& option : optionWords(readme)) {
    if (option.rfind("--", 0) != 0 || missing.count(option) != 0 || !recognised(option)) continue;
    EXPECT_TRUE(hasRow(option)) << option << " has no row, and the README does not say so";
  }
}

// --- Limits: a region where no SNP stands out ---------------------------------

TEST(ReadmeLimits, AWeakRegionGetsTheNumberOfCausalSnpsWrong) {
  const std::string text =
      squeezed(section(testsupport::readFile(KESTREL_README), "Limits and what kestrel does not do"));
  EXPECT_NE(text.find("Five SNPs with z of 1.8, -1.2, 1.5, 0.5 and -0.9, correlations 0.1^|i−j| and 10,000 samples "
                      "give 1 for one causal SNP and 0 for two"),
            std::string::npos)
      << "the region is not described in the README";
  const std::vector<std::string> rsids = {"rs1", "rs2", "rs3", "rs4", "rs5"};
  const Files files = {{"data", "z;ld;snp;config;cred;n_samples\nr.z;r.ld;r.snp;r.config;r.cred;10000\n"},
                       {"r.z", kZHeader + "\n"
                                          "rs1 1 100 A G 0.3 0.018 0.01\n"
                                          "rs2 1 200 C T 0.2 -0.012 0.01\n"
                                          "rs3 1 300 A C 0.4 0.015 0.01\n"
                                          "rs4 1 400 G T 0.25 0.005 0.01\n"
                                          "rs5 1 500 A T 0.1 -0.009 0.01\n"},
                       {"r.ld",
                        "1 0.1 0.01 0.001 0.0001\n0.1 1 0.1 0.01 0.001\n0.01 0.1 1 0.1 0.01\n"
                        "0.001 0.01 0.1 1 0.1\n0.0001 0.001 0.01 0.1 1\n"}};

  const cli::Outcome sss = run(files, {"--sss", "--in-files", "data"});
  ASSERT_EQ(sss.status, 0) << sss.err;
  // One causal SNP has all the posterior.
  static const std::regex stored("- Post-Pr\\(# of causal SNPs is k\\) +: \n  \\(0 -> 0\\)\n   1 -> 1\n   2 -> 0\n");
  EXPECT_TRUE(std::regex_search(sss.out, stored)) << sss.out;

  // The exact posterior of k from every configuration's Bayes factor
  // (--config). Under the default prior each SNP is causal with probability
  // 1/m, given at least one (k up to 5 = m): a configuration of k SNPs weighs
  // (1/m)^k (1 - 1/m)^(m - k).
  const unsigned m = 5;
  std::vector<double> post(m + 1, 0.0);
  for (unsigned subset = 1; subset < (1u << m); ++subset) {
    std::string config;
    unsigned k = 0;
    for (unsigned s = 0; s < m; ++s)
      if (subset & (1u << s)) config += (k++ ? "," : "") + rsids[s];
    const cli::Outcome one = run(files, {"--config", "--rsids", config, "--in-files", "data"});
    ASSERT_EQ(one.status, 0) << config << "\n" << one.err;
    std::smatch bf;
    static const std::regex line("- Log10-BF of configuration +: (\\S+)\n");
    ASSERT_TRUE(std::regex_search(one.out, bf, line)) << one.out;
    post[k] += std::pow(1.0 / m, k) * std::pow(1.0 - 1.0 / m, m - k) * std::pow(10.0, std::stod(bf[1]));
  }
  double total = 0.0;
  for (double p : post) total += p;
  std::ostringstream figures;
  figures << std::fixed << std::setprecision(2) << "gives " << post[1] / total << " and " << post[2] / total << " (and "
          << post[3] / total << " for three)";
  EXPECT_NE(text.find(figures.str()), std::string::npos) << figures.str() << " is not in the README";
}

}  // namespace

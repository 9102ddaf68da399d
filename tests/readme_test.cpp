// The README's "Reading the results" section against the files the program
// writes: the program runs under --sss and --cond on a small two-region
// input, and every column name and every label of a comment line before a
// table's header must be listed, in backquotes, in that section.

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_harness.h"
#include "support/test_support.h"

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

}  // namespace

/*
 * Tests SampleParser, which fills a list of (index, sample ID) pairs from a sample file and can
 * filter them through an inclusion file, printing progress markers to standard output. Successful
 * reads are checked for the pairs they append after entries already in the list, and for the exact
 * progress text captured from stdout. Bad inputs run in death tests: each must exit with
 * kFatalExitStatus and print the expected message. Files are written into a TempDir, so each
 * case's path is put into its message. Fixed inputs come from the bgen folder under the test data
 * directory.
 */
#include "sampleparser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fatal.h"
#include "support/bgen_writer.h"
#include "support/fatal_regex.h"

namespace {

using testsupport::fatalRegex;
using testsupport::TempDir;
using Samples = SampleParser::SampleList;

const std::string kDir = std::string(KESTREL_TEST_DATA_DIR) + "/bgen/";
// Each progress marker starts with a carriage return, and the "+" or "-" after the label
// alternates from marker to marker.
const std::string kSampleLabel = "\r- Reading sample IDs    : ";
const std::string kInclLabel = "\r- Reading inclusions    : ";

// Writes text to a file called name inside dir and returns its full path, so each case can build
// its input inline.
std::string tempFile(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.file(name);
  testsupport::writeFile(path, text);
  return path;
}

// With n = 3, setSamples appends {0,""}, {1,""} and {2,""} after the existing {7,"kept"} instead
// of replacing it; with n = 0 it appends nothing.
TEST(SampleParserTest, SetSamples) {
  Samples samples = {{7, "kept"}};
  SampleParser().setSamples(0, &samples);
  EXPECT_EQ(samples, (Samples{{7, "kept"}}));
  SampleParser().setSamples(3, &samples);
  EXPECT_EQ(samples, (Samples{{7, "kept"}, {0, ""}, {1, ""}, {2, ""}}));
}

TEST(SampleParserTest, SampleFileInFileOrder) {
  Samples samples;
  testing::internal::CaptureStdout();
  SampleParser().readSample("", kDir + "f.sample", "f.bgen", 50, 0, &samples);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(samples.size(), 50u);
  for (std::uint32_t i = 0; i < 50; ++i) EXPECT_EQ(samples[i], std::make_pair(i, "per" + std::to_string(i)));
  // Markers before lines 6, 11, ..., 51 (5, 10, ... lines read before them).
  std::string expected;
  // For c = 5 the marker ends in "-", for c = 10 in "+", and so on up to c = 50: ten markers in
  // all. Because equality is exact, no "done!" line is expected for a read without inclusions.
  for (int c = 5; c <= 50; c += 5) expected += kSampleLabel + (c % 10 == 0 ? "+      " : "-      ");
  EXPECT_EQ(out, expected);
}

TEST(SampleParserTest, InclusionsKeepTheirOrderAndFileIndices) {
  Samples samples = {{99, "before"}};
  testing::internal::CaptureStdout();
  // The 10 matches the ten lines expected from incl10.txt. The pairs follow the inclusion file's
  // order but keep each sample's position in f.sample, so per7 keeps index 7.
  SampleParser().readSample("incl.count", kDir + "f.sample", kDir + "incl10.txt", "f.bgen", 50, 10, &samples);
  const std::string out = testing::internal::GetCapturedStdout();
  const Samples expected = {{99, "before"}, {7, "per7"},   {2, "per2"},   {30, "per30"}, {11, "per11"}, {45, "per45"},
                            {0, "per0"},    {19, "per19"}, {23, "per23"}, {38, "per38"}, {4, "per4"}};
  EXPECT_EQ(samples, expected);
  const std::string done = kInclLabel + "done!\n";
  ASSERT_GE(out.size(), done.size());
  EXPECT_EQ(out.substr(out.size() - done.size()), done);
  // The marker before the first inclusion line already carries "+", so the first inclusion label
  // found is the one followed by "+      ".
  EXPECT_EQ(out.find(kInclLabel + "+      "), out.find(kInclLabel));  // "+" before inclusion line 1
}

TEST(SampleParserTest, GivenSamplesAndLooseFields) {
  const TempDir dir;
  // Two fields on a later line are fine (only the first is read); a header
  // with more than two fields is accepted.
  const std::string incl = tempFile(dir, "given.incl", "c\na extra\n");
  Samples samples;
  testing::internal::CaptureStdout();
  // The list passed here takes the place of a sample file, and "given" names it. The inclusions
  // pick c and then a from it in the inclusion file's order, keeping their list indices 12 and 5.
  SampleParser().readSample("n", incl, "given", 0, 2, {{5, "a"}, {9, "b"}, {12, "c"}}, &samples);
  const std::string sample = tempFile(dir, "ok.sample", "ID_1 ID_2 x y\n0 0 0 0\nfirst more fields\nsecond\n");
  // These pairs are appended after the inclusion picks and numbered from 0 by data line, skipping
  // the header and the "0 0 0 0" line.
  SampleParser().readSample("", sample, "bgen", 2, 0, &samples);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(samples, (Samples{{12, "c"}, {5, "a"}, {0, "first"}, {1, "second"}}));
}

// One malformed input: the file name and its contents, the text fatalRegex must see before the
// message, and the expected message.
struct BadFile {
  std::string name;
  std::string text;
  std::string prefix;
  std::string message;  // <f> stands for the file's path
};

// Replaces every "<f>" in message with path, searching again from the start after each
// replacement.
std::string withPath(std::string message, const std::string& path) {
  for (std::size_t at = message.find("<f>"); at != std::string::npos; at = message.find("<f>"))
    message.replace(at, 3, path);
  return message;
}

TEST(SampleParserDeathTest, BadSampleFiles) {
  const TempDir dir;
  const std::vector<BadFile> cases = {
      {"short.sample", "ID_1\n0 0\n", "\n\n", "File '<f>' must contain at least 2 column(s)!"},
      {"swapped.sample", "ID_2 ID_1\n0 0\n", "\n", "Expected 'ID_1' in line 1 column 1 of file '<f>'!"},
      {"line2short.sample", "ID_1 ID_2\n0\na\n", "\n\n", "File '<f>' contains a missing value in line 2 column 2!"},
      {"line2wrong.sample", "ID_1 ID_2\n0 1\na\n", "\n", "Expected '0' in line 2 column 2 of file '<f>'!"},
      {"emptyline.sample", "ID_1 ID_2\n0 0\na\n\nb\n", "\n\n", "File '<f>' contains a missing value in line 4 column 1!"},
      {"leadingblank.sample", "ID_1 ID_2\n0 0\n a\n", "\n\n",
       "File '<f>' contains a missing value in line 3 column 1!"},
      {"duplicate.sample", "ID_1 ID_2\n0 0\na\nb\na\n", "\n\n",
       "File '<f>' with sample IDs contains a duplicate 'a' in line 5!"},
      {"count.sample", "ID_1 ID_2\n0 0\na\nb\n", "\n\n",
       "File '<f>' with sample IDs contains 2 samples but file 'f.bgen' contains 3 samples!"},
  };
  // Every case is read as a sample file against a bgen file said to hold 3 samples, so
  // count.sample, with two IDs, fails the count check. The streamed c.name labels a failing case.
  for (const BadFile& c : cases) {
    const std::string path = tempFile(dir, c.name, c.text);
    EXPECT_EXIT(
        {
          Samples samples;
          SampleParser().readSample("", path, "f.bgen", 3, 0, &samples);
        },
        testing::ExitedWithCode(kFatalExitStatus), fatalRegex(c.prefix, withPath(c.message, path)))
        << c.name;
  }
  // The independent tool's faulty files: a header without "ID_1", repeated IDs.
  EXPECT_EXIT(
      {
        Samples samples;
        SampleParser().readSample("", kDir + "bad_v2.sample", "f.bgen", 50, 0, &samples);
      },
      testing::ExitedWithCode(kFatalExitStatus),
      fatalRegex("\n", "Expected 'ID_1' in line 1 column 1 of file '" + kDir + "bad_v2.sample'!"));
  EXPECT_EXIT(
      {
        Samples samples;
        SampleParser().readSample("", kDir + "bad_nofid.sample", "f.bgen", 50, 0, &samples);
      },
      testing::ExitedWithCode(kFatalExitStatus),
      fatalRegex("\n\n", "File '" + kDir + "bad_nofid.sample' with sample IDs contains a duplicate '0' in line 4!"));
  EXPECT_EXIT(
      {
        Samples samples;
        SampleParser().readSample("", "", "f.bgen", 50, 0, &samples);
      },
      testing::ExitedWithCode(kFatalExitStatus), fatalRegex("No filename is specified!"));
  // For a file that does not exist, the message ends with the system's error text in parentheses.
  EXPECT_EXIT(
      {
        Samples samples;
        SampleParser().readSample("", dir.file("absent.sample"), "f.bgen", 50, 0, &samples);
      },
      testing::ExitedWithCode(kFatalExitStatus),
      fatalRegex("File '" + dir.file("absent.sample") + "' cannot be opened (No such file or directory)!"));
}

// Inclusion files are checked against the given list a, b, c (named 'known') and against an
// expected count of 3 from 'count.file'. So unknown.incl fails on 'zz', and count.incl fails for
// having only 2 lines.
TEST(SampleParserDeathTest, BadInclusionFiles) {
  const TempDir dir;
  const std::vector<BadFile> cases = {
      {"twofields.incl", "a b\nc\n", "\n\n", "File '<f>' must contain 1 column(s)!"},
      {"empty.incl", "", "\n\n", "File '<f>' must contain 1 column(s)!"},
      {"emptyline.incl", "a\n\nb\n", "\n\n", "File '<f>' contains a missing value in line 2 column 1!"},
      {"duplicate.incl", "a\nb\na\n", "\n\n", "File '<f>' with sample inclusions contains a duplicate 'a' in line 3!"},
      {"unknown.incl", "a\nzz\n", "\n\n",
       "File '<f>' with sample inclusions contains a sample 'zz' in line 2 that is missing from file 'known'!"},
      {"count.incl", "a\nb\n", "\n\n",
       "File '<f>' with sample inclusions contains 2 samples but file 'count.file' contains 3 samples!"},
  };
  for (const BadFile& c : cases) {
    const std::string path = tempFile(dir, c.name, c.text);
    EXPECT_EXIT(
        {
          Samples samples;
          SampleParser().readSample("count.file", path, "known", 0, 3, {{0, "a"}, {1, "b"}, {2, "c"}}, &samples);
        },
        testing::ExitedWithCode(kFatalExitStatus), fatalRegex(c.prefix, withPath(c.message, path)))
        << c.name;
  }
  // The given list is itself checked for duplicates: two entries named 'a' fail with a message
  // that names the list 'given'.
  EXPECT_EXIT(
      {
        Samples samples;
        SampleParser().readSample("n", kDir + "incl10.txt", "given", 0, 1, {{0, "a"}, {1, "a"}}, &samples);
      },
      testing::ExitedWithCode(kFatalExitStatus), fatalRegex("\n\n", "File 'given' contains a duplicate sample 'a'!"));
}

}  // namespace

/*
 * Tests the header and column checks on a stream and the converters from a field's text to a
 * checked number, each of which ends the process with kFatalExitStatus and a message naming line,
 * column and file when it refuses. Death tests run the refusing call in a child and match its
 * output with fatalRegex, given a prefix and the message the helpers below build. A final group
 * checks that a refused text ending in a carriage return has kCarriageReturnNote appended after
 * that message.
 */
#include "linechecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "fatal.h"
#include "inputnotes.h"
#include "support/fatal_regex.h"

namespace {

using testsupport::fatalRegex;
using testsupport::kCarriageReturnNote;

const std::string kFile = "f.z";

// Message of stringToPosInt for any text that is not a whole number above zero, at the line and
// column passed in.
std::string posIntMessage(unsigned line, unsigned column) {
  return "Expected a positive integer value in line " + std::to_string(line) + " column " + std::to_string(column) +
         " of file '" + kFile + "'!";
}
// Message for a whole number above 4,294,967,295, the largest value of 32 unsigned bits; it
// differs from posIntMessage only after the file name.
std::string upperBoundMessage(unsigned line, unsigned column) {
  return "Expected a positive integer value in line " + std::to_string(line) + " column " + std::to_string(column) +
         " of file '" + kFile + " smaller than or equal to 4,294,967,295!";
}
// Each float converter gives this message for "NA" in place of its own range message.
std::string missingFloatMessage() { return "Missing floating point value in line 4 column 6 of file '" + kFile + "'!"; }
std::string mafMessage() {
  return "Expected a floating point value greater than 0.0 and smaller or equal than 0.5 in line "
         "4 column 6 of file '" +
         kFile + "'!";
}
std::string floatMessage() { return "Expected a floating point value in line 4 column 6 of file '" + kFile + "'!"; }
std::string posFloatMessage() {
  return "Expected a positive floating point value in line 4 column 6 of file '" + kFile + "'!";
}
std::string boolMessage() { return "Expected a zero or one integer value in line 4 column 6 of file '" + kFile + "'!"; }

TEST(LineChecksTest, CountChecksRewindToLineOne) {
  std::istringstream in("a b c\nd e f\n");
  checkMinNumOfCols(in, kFile, 3);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "a b c");

  std::istringstream whole("rsid chromosome");  // line 1 is the whole file, no line end
  checkNumOfCols(whole, kFile, 2);
  checkLine(whole, kFile, {"rsid", "chromosome"});
}

TEST(LineChecksTest, CheckLineAcceptsLeadingFieldsAndLeavesLineTwo) {
  std::istringstream in("rsid chromosome position\nrs1 1 10\n");
  checkLine(in, kFile, {"rsid", "chromosome"});
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "rs1 1 10");
  std::istringstream any("whatever\n");
  checkLine(any, kFile, {});
}

TEST(LineChecksDeathTest, CountMessages) {
  std::istringstream empty("");
  EXPECT_EXIT(checkMinNumOfCols(empty, kFile, 8), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("\n\n", "File 'f.z' must contain at least 8 column(s)!"));
  // Eleven and nine columns both fail against ten, so checkNumOfCols wants the count exactly.
  std::istringstream eleven("1 2 3 4 5 6 7 8 9 10 11\n");
  EXPECT_EXIT(checkNumOfCols(eleven, kFile, 10), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("\n\n", "File 'f.z' must contain 10 column(s)!"));
  std::istringstream nine("1 2 3 4 5 6 7 8 9\n");
  EXPECT_EXIT(checkNumOfCols(nine, kFile, 10), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("\n\n", "File 'f.z' must contain 10 column(s)!"));
}

// A wrong name is reported with the prefix "\n", a field missing from a short line with "\n\n".
TEST(LineChecksDeathTest, CheckLineMessagesNameTheLineRead) {
  std::istringstream wrong("rsid chr\n");
  EXPECT_EXIT(checkLine(wrong, kFile, {"rsid", "chromosome"}), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("\n", "Expected 'chromosome' in line 1 column 2 of file 'f.z'!"));
  std::istringstream shortLine("rsid\n");
  EXPECT_EXIT(checkLine(shortLine, kFile, {"rsid", "chromosome"}), testing::ExitedWithCode(kFatalExitStatus),
              fatalRegex("\n\n", "File 'f.z' contains a missing value in line 1 column 2!"));
  // A second call after the header reads line 2 and says so.
  std::istringstream second("a b\nx\n");
  EXPECT_EXIT(
      {
        checkLine(second, kFile, {"a"});
        checkLine(second, kFile, {"a"});
      },
      testing::ExitedWithCode(kFatalExitStatus), fatalRegex("\n", "Expected 'a' in line 2 column 1 of file 'f.z'!"));
}

TEST(StringToPosIntTest, Accepts) {
  EXPECT_EQ(stringToPosInt("1000", kFile, 4, 3), 1000u);
  // The text is read as a floating point number first, so exponent and hexadecimal forms pass when
  // their value is whole: "1e3" gives 1000, "0x10" gives 16.
  EXPECT_EQ(stringToPosInt("1e3", kFile, 4, 3), 1000u);
  EXPECT_EQ(stringToPosInt("0x10", kFile, 4, 3), 16u);
  EXPECT_EQ(stringToPosInt("4294967295", kFile, 4, 3), 4294967295u);
  EXPECT_EQ(stringToPosInt(" 7", kFile, 4, 3), 7u);  // strtod skips leading white space
}

TEST(StringToPosIntDeathTest, Rejects) {
  // 4294967296 is one past the bound; "inf" and "1e10" also get the bound message rather than the
  // plain one.
  for (const std::string text : {"4294967296", "inf", "1e10"}) {
    EXPECT_EXIT(stringToPosInt(text, kFile, 4, 3), testing::ExitedWithCode(kFatalExitStatus),
                fatalRegex("\n\n", upperBoundMessage(4, 3)))
        << text;
  }
  // A leading blank is skipped but a trailing one is refused, so no text may follow the number;
  // "-inf" and "nan" get the plain message.
  for (const std::string text :
       {"0", "-0", "-5", "1.5", "4294967295.5", "NA", "nan", "12abc", "", " ", "12 ", "-inf"}) {
    EXPECT_EXIT(stringToPosInt(text, kFile, 4, 3), testing::ExitedWithCode(kFatalExitStatus),
                fatalRegex("\n\n", posIntMessage(4, 3)))
        << text;
  }
}

TEST(StringToFloatFamilyTest, Accepts) {
  // 0.5 is the top of the allowed range and is accepted; 0x1p-2 is hexadecimal for 0.25.
  EXPECT_EQ(stringToMAF("0.5", kFile, 4, 6), 0.5);
  EXPECT_EQ(stringToMAF("1e-8", kFile, 4, 6), 1e-8);
  EXPECT_EQ(stringToMAF("0x1p-2", kFile, 4, 6), 0.25);
  EXPECT_EQ(stringToFloat("-1.5e-3", kFile, 4, 6), -1.5e-3);
  EXPECT_EQ(stringToFloat("inf", kFile, 4, 6), std::numeric_limits<double>::infinity());
  EXPECT_EQ(stringToFloat("-INF", kFile, 4, 6), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(stringToFloat("nan", kFile, 4, 6)));
  EXPECT_TRUE(std::isnan(stringToFloat("NaN", kFile, 4, 6)));
  EXPECT_EQ(stringToFloat("0x1.8p1", kFile, 4, 6), 3.0);
  EXPECT_EQ(stringToPosFloat("1e-300", kFile, 4, 6), 1e-300);
  EXPECT_EQ(stringToPosFloat("inf", kFile, 4, 6), std::numeric_limits<double>::infinity());
}

TEST(StringToFloatFamilyDeathTest, Rejects) {
  // Each refusal ends with the caller's note, when it gives one.
  struct Case {
    // Every float converter shares this signature, whose last argument is the note appended to its
    // message.
    double (*convert)(const std::string&, const std::string&, unsigned, unsigned, const std::string&);
    std::vector<std::string> texts;
    std::string message;
  };
  // "NA" is told apart from other bad text in all three converters, so it never reaches the range
  // check.
  const std::vector<Case> cases = {
      {stringToMAF, {"NA"}, missingFloatMessage()},
      {stringToMAF, {"0", "0.5000001", "-0.1", "nan", "", " ", "na", "0.1x", "inf"}, mafMessage()},
      {stringToFloat, {"NA"}, missingFloatMessage()},
      {stringToFloat, {"1,5", "", " ", "N/A", "na", "1 2", "e5"}, floatMessage()},
      {stringToPosFloat, {"NA"}, missingFloatMessage()},
      {stringToPosFloat, {"0", "-0", "-2", "nan", "-inf", "", "0x"}, posFloatMessage()},
  };
  for (const Case& c : cases) {
    for (const std::string& text : c.texts) {
      // Each text is refused twice, without and with a note, to show the note follows the message
      // verbatim.
      for (const std::string note : {"", " A note of the caller's."}) {
        EXPECT_EXIT(c.convert(text, kFile, 4, 6, note), testing::ExitedWithCode(kFatalExitStatus),
                    fatalRegex("\n\n", c.message + note))
            << text;
      }
    }
  }
}

TEST(StringToBoolTest, ZeroOrOne) {
  // Any text whose value is exactly 1 is true, whatever its spelling; only values equal to 0 are
  // false.
  for (const std::string text : {"1", "1.0", "+1", "1e0", "0x1"}) {
    EXPECT_TRUE(stringToBool(text, kFile, 4, 6)) << text;
  }
  for (const std::string text : {"0", "-0", "0.000"}) {
    EXPECT_FALSE(stringToBool(text, kFile, 4, 6)) << text;
  }
}

TEST(StringToBoolDeathTest, Rejects) {
  // Values other than 0 and 1, words, empty text, nan and inf are all refused with one message.
  for (const std::string text : {"2", "0.5", "yes", "NA", "", "nan", "inf"}) {
    EXPECT_EXIT(stringToBool(text, kFile, 4, 6), testing::ExitedWithCode(kFatalExitStatus),
                fatalRegex("\n\n", boolMessage()))
        << text;
  }
}

// A refused text that ends in a carriage return (the last field of a line
// with a Windows line end) gets the note after the message; a carriage
// return elsewhere in the text does not.
TEST(CarriageReturnNoteDeathTest, FollowsEveryRefusalOfSuchAText) {
  EXPECT_EQ(carriageReturnNote("1\r"), kCarriageReturnNote);
  // The note needs "\r" as the very last character: "1\r\n" ends in a newline and "\r1" only
  // starts with a return.
  for (const std::string text : {"", "1", "\r1", "1\r ", "1\r\n"}) EXPECT_EQ(carriageReturnNote(text), "") << text;
  struct Case {
    const char* name;
    void (*refuse)();
    std::string prefix, message;
  };
  const std::vector<Case> cases = {
      {"header", [] {
         // getline drops the "\n" but keeps the "\r", so the last header name reads "se\r" and
         // fails the comparison.
         std::istringstream in("a se\r\n");
         checkLine(in, kFile, {"a", "se"});
       },
       "\n", "Expected 'se' in line 1 column 2 of file 'f.z'!"},
      {"position", [] { stringToPosInt("1\r", kFile, 4, 3); }, "\n\n", posIntMessage(4, 3)},
      {"maf", [] { stringToMAF("0.1\r", kFile, 4, 6); }, "\n\n", mafMessage()},
      {"beta", [] { stringToFloat("1.0\r", kFile, 4, 6); }, "\n\n", floatMessage()},
      {"se", [] { stringToPosFloat("0.2\r", kFile, 4, 6); }, "\n\n", posFloatMessage()},
      {"flip", [] { stringToBool("1\r", kFile, 4, 6); }, "\n\n", boolMessage()},
      {"allele", [] { checkIdentifier("G\r", "allele", true, kFile, 4, 6); }, "\n\n",
       "Expected a non-empty allele without blanks or control characters in line 4 column 6 of file 'f.z'!"},
  };
  // Each case must end with its usual message followed by the carriage-return note.
  for (const Case& c : cases) {
    EXPECT_EXIT(c.refuse(), testing::ExitedWithCode(kFatalExitStatus),
                fatalRegex(c.prefix, c.message + kCarriageReturnNote))
        << c.name;
  }
}

}  // namespace

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "output/givendescriptors.h"
#include "support/team_names.h"
#include "support/test_support.h"

int main(int argc, char** argv) {
  // As the program does first: the descriptors the tests were given.
  noteGivenDescriptors();
  // The files and directories the tests make have the modes of the usual
  // umask, whatever the shell's (077 leaves them to their owner only, where
  // another user must reach them, and a table's mode is checked after runs).
  umask(022);
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests fork; the program's worker threads may already exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The run's temporary directory is made (and handed to death tests'
  // children through the environment) before any thread exists.
  testsupport::runDir();
  ::testing::UnitTest::GetInstance()->listeners().Append(new testsupport::TempDirNames);
  // A test that runs threads without the name that reserves processors fails.
  ::testing::UnitTest::GetInstance()->listeners().Append(new testsupport::TeamNames);
  const int status = RUN_ALL_TESTS();
  testsupport::removeRunDir();
  return status;
}

#ifndef KESTREL_TESTS_SUPPORT_TEAM_NAMES_H
#define KESTREL_TESTS_SUPPORT_TEAM_NAMES_H

// The naming rule of tests that run threads (tests/CMakeLists.txt): CTest
// reserves processors for a test by its name, so a test that runs a team of
// more than one thread lives in a suite whose name ends in "TeamTest" (or
// "TeamDeathTest"). The listener below holds every test to it.

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// Whether a suite's name (an instance's prefix included, "Threads/XTeamTest")
// carries the marker.
bool hasTeamMarker(const std::string& suiteName);

// The threads of this process now; 0 when /proc cannot tell.
int threadsOfProcess();

// Fails a test during which the process gained threads and whose suite name
// lacks the marker. CTest runs each test in a process of its own, so every
// team a test makes in its own process is seen; main() appends it to the
// listeners. (Threads made by a death test's child or by a program the test
// starts are not seen: the rule holds for them all the same.)
class TeamNames : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo& info) override;
  void OnTestEnd(const testing::TestInfo& info) override;

 private:
  int threadsAtStart_ = 0;
};

}  // namespace testsupport

#endif

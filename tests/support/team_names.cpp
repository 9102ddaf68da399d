/*
 * Holds tests to the naming rule for threads: OnTestStart records the process's thread count, and
 * OnTestEnd counts again and fails a test that gained threads unless its suite name ends in a team
 * marker.
 */
#include "support/team_names.h"

#include <fstream>

namespace testsupport {

bool hasTeamMarker(const std::string& suiteName) {
  // Only the end of the name is compared, so "Threads/XTeamTest" matches too.
  for (const std::string marker : {"TeamTest", "TeamDeathTest"}) {
    if (suiteName.size() >= marker.size() &&
        suiteName.compare(suiteName.size() - marker.size(), marker.size(), marker) == 0)
      return true;
  }
  return false;
}

int threadsOfProcess() {
  std::ifstream status("/proc/self/status");
  const std::string key = "Threads:";
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, key.size(), key) == 0) return std::stoi(line.substr(key.size()));
  // Reached when /proc/self/status is unreadable or has no Threads line.
  return 0;
}

void TeamNames::OnTestStart(const testing::TestInfo&) { threadsAtStart_ = threadsOfProcess(); }

void TeamNames::OnTestEnd(const testing::TestInfo& info) {
  const int threads = threadsOfProcess();
  // A start count of 0 means /proc could not tell, so the test is not judged.
  if (threadsAtStart_ == 0 || threads <= threadsAtStart_ || hasTeamMarker(info.test_suite_name())) return;
  ADD_FAILURE() << "The test made " << threads - threadsAtStart_ << " thread(s), but its suite '"
                << info.test_suite_name()
                << "' does not end in TeamTest or TeamDeathTest: CTest reserves processors for tests that run "
                   "threads by that name (tests/CMakeLists.txt).";
}

}  // namespace testsupport

// The copy of the program that another user (nobody) runs, for the
// whole-run tests in resultfile_run_test.cpp: a place is passed over for
// its true cause, so that those tests run from another place or skip saying
// why, and the copy made is one that user can run.

#include "support/another_user.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/output_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// A place a row makes in dir (empty: the machine cannot), and what
// placeRefuses says of it ("@" stands for the place, "^" for dir): a mount
// noexec is said before a directory closed to others.
struct RefusedPlace {
  const char* name;
  std::function<fs::path(const fs::path& dir, outputfixture::Mounts& mounts)> make;
  const char* said;
  const char* cannot;  // why a machine may not make it
};

void PrintTo(const RefusedPlace& c, std::ostream* out) { *out << c.name; }

class PlaceForNobodysCopyTest : public testing::TestWithParam<RefusedPlace> {};

TEST_P(PlaceForNobodysCopyTest, IsRefusedForItsCause) {
  const RefusedPlace& c = GetParam();
  const TempDir temp;
  const fs::path dir = fs::canonical(temp.path());
  outputfixture::Mounts mounts;
  const fs::path place = c.make(dir, mounts);
  if (place.empty()) GTEST_SKIP() << c.cannot;
  std::string said = c.said;
  for (std::size_t at = said.find_first_of("@^"); at != std::string::npos; at = said.find_first_of("@^", at)) {
    const std::string path = (said[at] == '@' ? place : dir).string();
    said.replace(at, 1, path);
    at += path.size();
  }
  EXPECT_EQ(anotheruser::placeRefuses(place), said);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, PlaceForNobodysCopyTest,
    testing::Values(
        RefusedPlace{"mounted_noexec",
                     [](const fs::path& dir, outputfixture::Mounts& mounts) {
                       return mounts.tmpfs(dir / "noexec", "mode=1777", MS_NOEXEC) ? dir / "noexec" : fs::path();
                     },
                     "'@' is mounted noexec", "needs root and a mount namespace, to mount a tmpfs noexec"},
        // A file system that allows programs (whatever the test's own
        // directory is on), in a directory closed to others; so is the
        // test's directory (mkdtemp): the first up from the place is named.
        RefusedPlace{"in_a_directory_others_may_not_search",
                     [](const fs::path& dir, outputfixture::Mounts& mounts) {
                       const fs::path place = dir / "closed" / "place";
                       if (!mounts.tmpfs(place, "mode=0755")) return fs::path();
                       fs::permissions(dir / "closed", fs::perms::owner_all);
                       return place;
                     },
                     "'@' lies in '^/closed', which others may not search",
                     "needs root and a mount namespace, to mount a tmpfs"}),
    [](const testing::TestParamInfo<RefusedPlace>& param) { return std::string(param.param.name); });

// The copy the whole-run tests use: 0755 whatever the umask the build was
// made under (a program linked under umask 077 is 0700, which a copy keeps),
// in a directory of 0755, the whole path open to others to search.
TEST(NobodysCopyTest, IsOpenToOthersToRun) {
  if (!anotheruser::whyNotAsNobody().empty()) GTEST_SKIP() << anotheruser::whyNotAsNobody();
  const fs::path dir = anotheruser::nobodysCopies().dir();
  EXPECT_EQ(testsupport::statOf(dir).st_mode & 07777, 0755u);
  for (const std::string& file : anotheruser::kCopied) {
    const fs::path copy = anotheruser::nobodysCopy(file);
    EXPECT_EQ(copy.parent_path(), dir);
    EXPECT_EQ(testsupport::statOf(copy).st_mode & 07777, 0755u) << copy;
    EXPECT_EQ(fs::file_size(copy), fs::file_size(file)) << copy;
  }
  EXPECT_EQ(anotheruser::placeRefuses(dir), "");
}

}  // namespace

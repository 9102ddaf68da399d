#include "inputfile.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bgenparser.h"
#include "corrdata.h"
#include "corrparser.h"
#include "fatal.h"
#include "flag.h"
#include "log.h"
#include "masterfile.h"
#include "priork.h"
#include "sampleparser.h"
#include "sumstatsdata.h"
#include "sumstatsparser.h"
#include "support/test_support.h"
#include "topconfigs.h"

namespace {

namespace fs = std::filesystem;
using testsupport::fatalRegex;
using testsupport::TempDir;
using testsupport::writeFile;

// One way the program opens an input: the file named `name` (its extension
// is the column the master file needs for it) is opened at `path`.
struct Opener {
  const char* kind;
  const char* name;
  void (*open)(const std::string& path);
  const char* what = "File";  // the word the message starts with
  // The option check refuses a directory in its own words, before it opens
  // anything.
  const char* directoryMessage = nullptr;
};

// gtest names a failing case by it (instead of a dump of the struct's bytes).
void PrintTo(const Opener& c, std::ostream* out) { *out << c.kind; }

// A master file "data" in the working directory holding one dataset whose
// column `column` names path (the other inputs exist), parsed for --score:
// the start-up check opens every input of the dataset.
void checkAtStartUp(const std::string& column, const std::string& path) {
  writeFile("r.z", "z");
  writeFile("r.ld", "ld");
  writeFile("r.k", "k");
  const bool corr = column == "ld" || column == "bcor";
  writeFile("data", "z;" + std::string(corr ? column : "ld") + ";k;n_samples\n" +
                        (column == "z" ? path : "r.z") + ";" + (corr ? path : "r.ld") + ";" +
                        (column == "k" ? path : "r.k") + ";100\n");
  FlagMap flags;
  flags.insert("score", {0, ""});
  flags.insert("in-files", {1, "data"});
  flags.insert("prior-k", {2, "r.k"});
  Masterfile masterfile;
  masterfile.init(flags, Flag::Values());
  masterfile.parse();
}

void readLd(const std::string& path, bool bcor) {
  const SumStatsData z;
  CorrParser parser;
  parser.setCounts(100, 3);
  parser.setFiles({bcor ? "" : path, bcor ? path : "", "r.z", "data"});
  CorrData data;
  if (bcor)
    parser.readBCOR(true, z.metaMap(), &data);
  else
    parser.readCorr(&data);
}

const std::vector<Opener> kOpeners = {
    {"master_option", "data",
     [](const std::string& path) {
       Flag flag;
       flag.init({"kestrel", "--score", "--in-files", path});
       flag.parse();
     },
     "File", "'--in-files' must be followed by a filename!"},
    {"master_file", "data",
     [](const std::string& path) {
       FlagMap flags;
       flags.insert("in-files", {0, path});
       Masterfile masterfile;
       masterfile.init(flags, Flag::Values());
       masterfile.parse();
     }},
    {"startup_z", "input.z", [](const std::string& path) { checkAtStartUp("z", path); }},
    {"startup_ld", "input.ld", [](const std::string& path) { checkAtStartUp("ld", path); }},
    {"startup_bcor", "input.bcor", [](const std::string& path) { checkAtStartUp("bcor", path); }},
    {"startup_k", "input.k", [](const std::string& path) { checkAtStartUp("k", path); }},
    {"z", "input.z",
     [](const std::string& path) {
       SumStatsData stats;
       Priork priork;
       SumStatsParser parser;
       parser.setZFile(path);
       std::ostringstream progress;
       parser.readSumStats(false, false, &stats, &priork, progress);
     }},
    {"ld", "input.ld", [](const std::string& path) { readLd(path, false); }},
    {"bcor", "input.bcor", [](const std::string& path) { readLd(path, true); }},
    {"k", "input.k", [](const std::string& path) { Priork().readK(path, 5); }},
    {"sample", "input.sample",
     [](const std::string& path) {
       SampleParser::SampleList samples;
       SampleParser().readSample("", path, "f.bgen", 50, 0, &samples);
     }},
    {"bgen", "input.bgen",
     [](const std::string& path) {
       BgenParser parser(path, "input.bgen");
       parser.parseBgen({}, {}, 1);
     }},
    {"config_table", "input.config", [](const std::string& path) { Topconfigs().readStats(path); }},
    {"log", "input.log", [](const std::string& path) { Log().open(path); }, "Logfile"},
};

// A cause an open can fail for: make() prepares it in dir for a file named
// name and returns the path to open.
struct Cause {
  const char* reason;
  int error;
  std::string (*make)(const TempDir& dir, const std::string& name);
};

const std::vector<Cause> kCauses = {
    {"missing", ENOENT, [](const TempDir& dir, const std::string& name) { return dir.file("absent/" + name); }},
    {"directory", EISDIR,
     [](const TempDir& dir, const std::string& name) {
       fs::create_directory(dir.file(name));
       return dir.file(name);
     }},
    {"under_a_file", ENOTDIR,
     [](const TempDir& dir, const std::string& name) {
       writeFile(dir.file("plain"), "a file, not a directory");
       return dir.file("plain/" + name);
     }},
};

std::string message(const Opener& opener, const std::string& path, int error) {
  if (error == EISDIR && opener.directoryMessage != nullptr) return opener.directoryMessage;
  return std::string(opener.what) + " '" + path + "' cannot be opened (" + std::strerror(error) + ")!";
}

// Each test works in a directory of its own: the start-up check reads a
// master file there.
class InputOpenTest : public testing::Test {
 protected:
  const TempDir dir_;
  const testsupport::WorkingDirectory in_{dir_.path()};
};

class OpenFailureTest : public InputOpenTest, public testing::WithParamInterface<Opener> {};

// Every open of an input, at start-up or when its dataset runs, names the
// reason of the call that failed, in the same words for the same cause.
TEST_P(OpenFailureTest, NamesTheReason) {
  const Opener& opener = GetParam();
  for (const Cause& cause : kCauses) {
    SCOPED_TRACE(cause.reason);
    const TempDir dir;
    const std::string path = cause.make(dir, opener.name);
    EXPECT_EXIT(opener.open(path), testing::ExitedWithCode(kFatalExitStatus),
                fatalRegex(message(opener, path, cause.error)));
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, OpenFailureTest, testing::ValuesIn(kOpeners),
                         [](const testing::TestParamInfo<Opener>& param) { return std::string(param.param.kind); });

// Root reads and searches whatever the modes say through two capabilities;
// without them in its effective set, the calling thread is refused as any
// user is. Lowering the effective set needs no privilege.
void bindToFileModes() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  for (const unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1U << (cap % 32));
  ::syscall(SYS_capset, &header, data);
}

// A file its mode does not let the user read gives EACCES (root included,
// once the mode binds it).
TEST_F(InputOpenTest, EveryOpenNamesTheReasonForAFileTheUserMayNotRead) {
  for (const Opener& opener : kOpeners) {
    SCOPED_TRACE(opener.kind);
    const TempDir dir;
    const std::string path = dir.file(opener.name);
    writeFile(path, "");
    fs::permissions(path, fs::perms::none);
    EXPECT_EXIT(
        {
          bindToFileModes();
          opener.open(path);
        },
        testing::ExitedWithCode(kFatalExitStatus), fatalRegex(message(opener, path, EACCES)));
  }
}

TEST(InputFileTest, OpensAReadableFileAndRefusesADirectory) {
  const TempDir dir;
  writeFile(dir.file("a.z"), "text\n");
  std::ifstream in;
  EXPECT_EQ(openInput(in, dir.file("a.z")), 0);
  std::string line;
  EXPECT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "text");
  EXPECT_EQ(checkReadable(dir.file("a.z")), 0);

  std::ifstream directory;
  EXPECT_EQ(openInput(directory, dir.path().string()), EISDIR);
  EXPECT_FALSE(directory.is_open());
  EXPECT_EQ(checkReadable(dir.path().string()), EISDIR);
  EXPECT_EQ(checkReadable(dir.file("absent")), ENOENT);
}

}  // namespace

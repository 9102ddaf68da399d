// The master file reader (Masterfile, with Regionfiles for every data line).
//
// Input: a settings line, then the master file. The run is a --score run, or
// a --config run when the line holds "config"; "prior-k" adds --prior-k and
// "dataset" adds --dataset with the line's first number (1 to 9). --sss,
// --cond and --log are left out: with them the reader creates the result
// and log files the input names. The reader opens the input and K files the
// input names for reading; the seeds name fixtures as
// "@TESTDATA@/two_regions/r1.z", the placeholder replaced by the fixtures'
// directory before the file is written, so that they read from anywhere.

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>

#include "flag.h"
#include "fuzz_support.h"
#include "log.h"
#include "masterfile.h"
#include "regionfiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzsupport::Settings settings(data, size);
  const fuzzsupport::InputFile master(fuzzsupport::withDataDir(settings.file()), "master");
  return fuzzsupport::runInput([&] {
    FlagMap flags;
    Flag::Values values;
    flags.insert(settings.has("config") ? "config" : "score", {1, ""});
    flags.insert("in-files", {2, master.path()});
    if (settings.has("prior-k")) flags.insert("prior-k", {4, ""});
    if (settings.has("dataset")) {
      const std::uint32_t dataset = settings.number(1, 9, 1);
      flags.insert("dataset", {5, std::to_string(dataset)});
      values.dataset.insert(dataset);
    }
    Masterfile masterfile;
    masterfile.init(flags, values);
    masterfile.parse();
    Log log;
    for (std::uint32_t i = 0; i < masterfile.datasets().size(); ++i) {
      masterfile.print(i, std::cout, log);
      const Regionfiles region(masterfile.datasets()[i]);
      region.sampleSize();
      region.get("z");
    }
  });
}

// The sample readers (SampleParser): the input is a sample-ID file,
// optionally followed by a line "---" and an inclusion file. The samples
// read are then read from the fixed BGEN file at the places of the fixed
// index (bgen_fixture.h), which has 50 samples.

#include <cstddef>
#include <cstdint>
#include <string>

#include "bgen_fixture.h"
#include "fuzz_support.h"
#include "sampleparser.h"

namespace {

const char* const kSeparator = "\n---\n";

// Lines as std::getline counts them: a last line without its line end counts.
std::uint32_t countLines(const std::string& text) {
  std::uint32_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t split = text.find(kSeparator);
  const bool withIncl = split != std::string::npos;
  const std::string inclText = withIncl ? text.substr(split + 5) : std::string();
  const fuzzsupport::InputFile sample(withIncl ? text.substr(0, split + 1) : text, "input.sample");
  const fuzzsupport::InputFile incl(inclText, "input.incl");
  return fuzzsupport::runInput([&] {
    BgenParser::SampleList samples;
    if (withIncl) {
      SampleParser().readSample("incl", sample.path(), incl.path(), "f_v12_b8.bgen", bgenfixture::kSamples,
                                countLines(inclText), &samples);
    } else {
      SampleParser().readSample("", sample.path(), "f_v12_b8.bgen", bgenfixture::kSamples, 0, &samples);
    }
    bgenfixture::readDosages(bgenfixture::bgenFile(), bgenfixture::variants(), samples);
  });
}

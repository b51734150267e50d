// Fuzz target for the reading of curl's progress meter: the output is cut into lines in
// blocks of any size, and every line is evaluated. The first byte picks the block size,
// the second the package size in megabytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pipeline/meterline.h"

using tavro::pipeline::FormatMeterLine;
using tavro::pipeline::MeterLineSplitter;
using tavro::pipeline::MeterSpeedWatch;

namespace {

void Check(bool promise) {
  if (!promise) std::abort();
}

void Evaluate(const std::string& line, int packageMB, MeterSpeedWatch& watch) {
  const int before = watch.zeroSpeedCount;
  long percent = -1;
  const wxString text = FormatMeterLine(line, packageMB, watch, &percent);
  // A shown line lies inside the package; a line that shows nothing says 0.
  Check(text.empty() ? percent == 0 : percent >= 0 && percent < 100);
  // The count only ever grows by one or starts again.
  Check(watch.zeroSpeedCount == before || watch.zeroSpeedCount == before + 1 ||
        watch.zeroSpeedCount == 0);
  Check(watch.lastSpeed >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t block = 1 + data[0] % 64;
  const int packageMB = static_cast<int>(data[1]) - 1;  // -1 (size unknown) to 254
  const std::string_view output(reinterpret_cast<const char*>(data) + 2, size - 2);

  MeterLineSplitter splitter;
  MeterSpeedWatch watch;
  std::size_t handedOn = 0;
  std::size_t carriageReturns = 0;
  std::string line;
  for (std::size_t at = 0; at < output.size(); at += block) {
    splitter.Feed(output.substr(at, block));
    while (splitter.Next(&line)) {
      Check(line.size() <= MeterLineSplitter::kMaxLineBytes);
      handedOn += line.size();
      Evaluate(line, packageMB, watch);
    }
  }
  const std::string rest = splitter.TakeRest();
  Check(rest.find('\r') == std::string::npos);
  handedOn += rest.size();
  Evaluate(rest, packageMB, watch);
  for (char c : output) carriageReturns += c == '\r';
  // Every byte is handed on once, except the carriage returns that end lines.
  Check(handedOn + carriageReturns == output.size());
  return 0;
}

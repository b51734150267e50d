// Fuzz target for what package installers print: the system installer's "-verboseR" output
// (first byte even) and an installer executable's "<percent>:<message>" pieces (odd). The
// first byte also sets the piece size; the verdict on an output never depends on how it was
// cut into pieces.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pipeline/installeroutput.h"

namespace {

struct Verdict {
  std::vector<long> percents;
  bool failed = false;
};

Verdict Scan(const std::string& text, size_t piece) {
  Verdict v;
  tavro::pipeline::InstallerOutputScanner scanner([&](long percent, const wxString& id) {
    if (id.empty()) std::abort();
    v.percents.push_back(percent);
  });
  for (size_t at = 0; at < text.size(); at += piece)
    scanner.Feed(text.data() + at, std::min(piece, text.size() - at));
  scanner.Finish();
  v.failed = scanner.failed();
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    const size_t piece = 1 + data[0] / 2;
    Verdict cut = Scan(text, piece);
    Verdict whole = Scan(text, text.size() + 1);
    if (cut.percents != whole.percents || cut.failed != whole.failed) std::abort();
    for (long p : cut.percents)
      if (p != 30 && p != 40 && p != 50) std::abort();
    return 0;
  }
  long percent = -1;
  wxString message;
  if (tavro::pipeline::ParseExecutableProgressPiece(text, &percent, &message)) {
    if (percent < 0 || percent > 999999999) std::abort();
    if (text.find(':') == std::string::npos) std::abort();
    const std::string utf8(message.utf8_str());
    if (!utf8.empty() && std::isspace(static_cast<unsigned char>(utf8.back()))) std::abort();
  }
  return 0;
}

// Fuzz target for the reader of the self-update file: any text is read without crashing,
// every entry it keeps is a name the updater could have written, and writing an entry
// back as a line reads as the same entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/selfupdatefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::map<wxString, int> work = tavro::foundation::ParseSelfUpdateText(text).work;
  if (work.size() > size / 3 + 1) std::abort();  // each entry needs "n:1" at least
  for (const auto& [name, value] : work) {
    if (name.empty() || name.find(':') != wxString::npos) std::abort();
    const wxString last = name.Last();
    if (last == ' ' || last == '\t') std::abort();
    for (wxUniChar c : name)
      if (c.GetValue() < 0x20) std::abort();
    const wxScopedCharBuffer utf8 = name.utf8_str();
    const std::string line =
        std::string(utf8.data(), utf8.length()) + ":" + std::to_string(value) + "\n";
    const std::map<wxString, int> again = tavro::foundation::ParseSelfUpdateText(line).work;
    if (again.size() != 1 || again.begin()->first != name || again.begin()->second != value)
      std::abort();
  }
  return 0;
}

// Fuzz target for the uninstaller's installed-drivers report reader: any output reads
// without a crash and without tripping one of the toolkit reader's own checks, into
// entries whose names are single plain path components, distinct ignoring case, and
// whose plug-in paths are absolute and free of "..".
#include <wx/init.h>
#include <wx/log.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driverinventory_report.h"

namespace {

void AbortOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                   const wxString& msg) {
  std::fprintf(stderr, "toolkit check failed: %s:%d %s: %s %s\n", (const char*)file.utf8_str(),
               line, (const char*)func.utf8_str(), (const char*)cond.utf8_str(),
               (const char*)msg.utf8_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static wxInitializer init;
  static const bool handlerSet = (wxSetAssertHandler(AbortOnAssert), true);
  (void)handlerSet;
  wxLogNull quiet;

  const std::string output(reinterpret_cast<const char*>(data), size);
  const auto entries = tavro::analytics::ReadDriverReport(output);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!tavro::analytics::IsAcceptableDriverName(entries[i].name)) std::abort();
    if (!tavro::analytics::IsAcceptablePluginPath(entries[i].plugins)) std::abort();
    for (size_t j = 0; j < i; ++j)
      if (entries[j].name.IsSameAs(entries[i].name, false)) std::abort();
  }
  return 0;
}

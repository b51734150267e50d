// Fuzz target for the version-list reader (macver.list, ver.list): any file content reads
// without a crash, and a value found never ends in white space or holds a line break.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/versions.h"
#include "scratch_folder.h"

namespace {

// The reader takes a path, so each input goes through one file in the run's folder.
const char* const g_folder = tavro::fuzz::ScratchFolder("version-list-fuzz");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = std::string(g_folder) + "/macver.list";
  if (!tavro::fuzz::WriteScratchFile(path.c_str(), data, size)) return 0;
  const wxString list = wxString::FromUTF8(path.c_str());
  for (const wxString& key : {wxString(wxS("package_version")), wxString(wxS("OSX Dravonel")),
                              wxString(wxS("sp_apps")), wxString()}) {
    const wxString value = GetVersionFromInfoFile(list, key);
    if (!value.empty()) {
      const wxUniChar last = value.Last();
      if (last == ' ' || last == '\t' || last == '\n' || last == '\r') std::abort();
      if (value.find('\n') != wxString::npos) std::abort();
    }
  }
  return 0;
}

// Fuzz target for the version-list reader (macver.list, ver.list): any file content reads
// without a crash, and a value found never ends in white space or holds a line break.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/versions.h"

namespace {

// The reader takes a path, so each input goes through one file in a private folder that
// is removed when the run ends.
struct ListFile {
  std::string dir, path;
  ListFile() {
    const char* base = std::getenv("TMPDIR");
    dir = std::string(base && *base ? base : "/tmp") + "/tavro-version-list-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    path = dir + "/macver.list";
  }
  ~ListFile() {
    std::remove(path.c_str());
    ::rmdir(dir.c_str());
  }
};

const std::string& ListPath() {
  static const ListFile file;
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = ListPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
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

// Fuzz target for the product master readers: any document loads or is refused
// without a crash; a refused one gives nothing, the notify-all switch only ever adds
// entries, and the updater package reader only overwrites its outputs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/productmaster.h"
#include "platform/sysinfo.h"
#include "scratch_folder.h"

namespace {

// One file in the run's folder that every input is written to.
const char* const g_folder = tavro::fuzz::ScratchFolder("productmaster-fuzz");

const char* InputPath() {
  static const std::string path = std::string(g_folder) + "/productmaster.xml";
  return path.c_str();
}

void WriteInput(const uint8_t* data, size_t size) {
  if (!tavro::fuzz::WriteScratchFile(InputPath(), data, size)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fixed running system, so that the result depends on the document alone.
  tavro::sysinfo::SystemVersion v;
  v.productVersion = "10.13.6";
  v.major = 10;
  v.minor = 13;
  static tavro::sysinfo::ScopedSystemVersion system(v);

  WriteInput(data, size);
  const wxString path = wxString::FromUTF8(InputPath());
  bool loadedOff = true, loadedOn = true;
  const auto off = ParseProductMasterAndGetPIDs(path, wxString(), false, &loadedOff);
  const auto on = ParseProductMasterAndGetPIDs(path, wxString(), true, &loadedOn);
  if (loadedOff != loadedOn) std::abort();
  if (!loadedOn && (!off.empty() || !on.empty())) std::abort();
  // Every entry kept with the switch off is kept with it on, in the same order.
  size_t j = 0;
  for (const auto& n : off) {
    if (n.Notify != 0 || !n.InstalledVersion.empty()) std::abort();
    while (j < on.size() && on[j].PID != n.PID) ++j;
    if (j == on.size()) std::abort();
    ++j;
  }
  for (const auto& n : on)
    if (n.Notify != 0 && n.Notify != 1) std::abort();

  wxString version = wxS("v"), md5 = wxS("m"), url = wxS("u"), sz = wxS("s");
  ParseProductMasterAndGetWZMInfo(path, version, md5, url, sz);
  if (!loadedOn && (version != wxS("v") || md5 != wxS("m") || url != wxS("u") || sz != wxS("s")))
    std::abort();
  return 0;
}

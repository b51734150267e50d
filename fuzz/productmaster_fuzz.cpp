// Fuzz target for the product master readers: any document loads or is refused
// without a crash; a refused one gives nothing, the notify-all switch only ever adds
// entries, and the updater package reader only overwrites its outputs.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/productmaster.h"
#include "platform/sysinfo.h"

namespace {

// One private file that every input is written to, removed at exit. A plain array:
// the exit handler runs after the program's strings may already be gone.
char g_input[64];

void RemoveInput() { ::unlink(g_input); }

const char* InputPath() {
  if (!g_input[0]) {
    std::strcpy(g_input, "/tmp/productmaster-fuzz-XXXXXX");
    const int fd = ::mkstemp(g_input);
    if (fd < 0) std::abort();
    ::close(fd);
    std::atexit(RemoveInput);
  }
  return g_input;
}

void WriteInput(const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(InputPath(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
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

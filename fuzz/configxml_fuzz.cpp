// Fuzz target for the config.xml readers: any document loads or is refused without a
// crash; a refused one leaves the record as it was, a read one holds only entries the
// reader keeps, and the prerequisite check explains every refusal.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <vector>

#include "foundation/productmaster.h"
#include "scratch_folder.h"

#include <wx/wxcrt.h>

namespace {

// A private folder with the input as its config.xml, gone with the run together with
// whatever the code under test or the toolkit put there (the folder is also the home); the
// system root and home point into it, so that nothing the prerequisite check reads comes
// from the machine.
const char* const g_folder = tavro::fuzz::ScratchFolder("configxml-fuzz");
char g_file[600];

const char* ConfigFile() {
  if (!g_file[0]) {
    std::snprintf(g_file, sizeof g_file, "%s/config.xml", g_folder);
    ::setenv("TAVRO_SYSTEM_ROOT", g_folder, 1);
    ::setenv("HOME", g_folder, 1);
  }
  return g_file;
}

bool Trimmed(const wxString& s) { return !s.empty() && !wxIsspace(s[0]) && !wxIsspace(s.Last()); }

void CheckRecord(const wxString& path, const wxString& module) {
  ConfigurationAttributes a;
  a.extract_folder = wxS("before");
  a.system_restart = 7;
  a.show_progress = 7;
  if (!ParseConfigFileAndGetInstallationDetails(path, module, &a)) {
    if (a.extract_folder != wxS("before") || a.system_restart != 7 || a.show_progress != 7 ||
        !a.preinstall_cmds.empty() || !a.copies.empty() || a.installed_by != wxS("WZM"))
      std::abort();
    return;
  }
  if (a.system_restart != 7 && a.system_restart != 1 && a.system_restart != 2) std::abort();
  if (a.show_progress != 7 && a.show_progress != 0 && a.show_progress != 1) std::abort();
  if (a.installed_by.empty()) std::abort();
  for (const auto& e : a.executables)
    if (e.first.empty()) std::abort();
  for (const auto& c : a.copies)
    if (c.first.first.empty() || c.first.second.empty()) std::abort();
  for (const auto& r : a.registry)
    if (!Trimmed(r.first) || !Trimmed(r.second)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* file = ConfigFile();
  if (!tavro::fuzz::WriteScratchFile(file, data, size)) std::abort();

  const wxString path = wxString::FromUTF8(file);
  CheckRecord(path, wxString());
  CheckRecord(path, wxS("Driver"));

  Product product;
  product.SetDisplayName(wxS("Driver"));
  product.SetInstallationWorkflow(1);
  product.SetPkgSaveDir(wxString::FromUTF8(g_folder));
  std::vector<Product> list(1);
  list[0].SetShortName(wxS("KDQ"));
  list[0].SetButtonId(6017);
  std::deque<std::map<wxString, int>> queue{{{wxS("SUB_PKG_ID"), 6017}, {wxS("OPERATION"), 1}}};
  wxString message;
  if (!CheckInstallerPrerequisites(product, list, queue, message) && message.empty()) std::abort();
  if (queue.size() != 1 || queue[0].size() != 2) std::abort();
  return 0;
}

// Link-path probe: built into the folders where TavroCFFilter and tavrobidi live, linked
// with the job-properties module exactly as they are, it tells where the module was
// loaded from and runs one query: tavro-jpprobe <server address> [language]
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "serverdata/jp_module_interface.h"
#include "serverdata/server_data_to_text.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <server address> [language]\n", argv[0]);
    return 2;
  }
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&SDMInitialize), &info) && info.dli_fname) {
    char resolved[4096];
    std::printf("module=%s\n", realpath(info.dli_fname, resolved) ? resolved : info.dli_fname);
  }
  SDMConfig config;
  SDMConfigInit(config, argv[1], argc > 2 ? argv[2] : "en");
  SDMFunctionTable table{};
  table.revision = kSDMTableRevision;
  SDMHandle handle = nullptr;
  SDMStatus status = SDMInitialize(&config, &table, nullptr, &handle);
  std::printf("SDMInitialize=%ld\n", static_cast<long>(status));
  if (status != SDM_OK) return 1;
  wchar_t* name = nullptr;
  table.GetServerInfoItem(handle, JPSERVERINFO_ServerName, &name);
  std::printf("ServerName=%ls\n", name ? name : L"");
  SDMTonerInfoArray* toners = nullptr;
  status = table.GetTonerInfo(handle, nullptr, &toners);
  std::printf("GetTonerInfo=%ld\n%ls", static_cast<long>(status),
              TonerInfoToBuffer(&toners).c_str());
  SDMTerminate(handle);
  SDMDllEnd();
  return 0;
}

// Fuzz target for the server query: the input is a simulated server's server.json (what the
// frameworks answer), queried once through the frameworks' stand-ins. Whatever the server
// sends, the 128-byte fields hold at most 127 bytes, a cut never splits a character, and
// every saved-options line the query adds reads back as one line of the queried address.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "installer/installer_controller.h"
#include "installer/installer_text.h"
#include "installer/installer_view.h"
#include "installer/server_query.h"
#include "scratch_folder.h"

using namespace tavro::installer;

namespace {

// The run's folder is the fixture root, named to the frameworks through the environment.
// The call log goes nowhere: a server.json may name any "log" file.
const char* const g_folder = tavro::fuzz::ScratchFolder("serverquery-fuzz");

const std::string& Root() {
  static const std::string root = [] {
    const std::string path = g_folder;
    if (::mkdir((path + "/10.0.0.7").c_str(), 0700) != 0) {
      tavro::fuzz::FailWhenFull(errno);  // no inode left: TMPDIR's fault, not the query's
      std::abort();
    }
    ::setenv("TAVRO_PRINTSERVER_FIXTURES", path.c_str(), 1);
    ::setenv("TAVRO_PRINTSERVER_LOG", "/dev/null", 1);
    return path;
  }();
  return root;
}

void CheckField(const std::string& text) {
  if (text.size() > 127) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string json(reinterpret_cast<const char*>(data), size);
  // The knobs' sleeps would only stall the run.
  if (json.find("sleepMs") != std::string::npos) return 0;
  const std::string file = Root() + "/10.0.0.7/server.json";
  if (!tavro::fuzz::WriteScratchFile(file.c_str(), json.data(), json.size())) std::abort();

  NullView view;
  InstallerGlobals globals;
  globals.gExistingPpdOpts = std::string();
  InstallerContext context;
  context.arguments = {"installer"};
  InstallerController controller(view, globals, context);
  std::string product, locale, device;
  std::unique_ptr<CadmoraUtility> query = CadmoraUtility::InitWithServerIP(
      controller, "10.0.0.7", "print", product, locale, device, "de", true);
  CheckField(product);
  CheckField(locale);
  CheckField(device);
  // Texts that came as UTF-8 are cut between characters.
  if (IsValidUtf8(json) && (!IsValidUtf8(locale) || !IsValidUtf8(device) || !IsValidUtf8(product)))
    std::abort();
  const std::string& saved = *globals.gExistingPpdOpts;
  size_t lines = 0;
  for (char c : saved) lines += c == '\n';
  const std::vector<SavedOption> parsed = ParseSavedOptions(saved);
  if (parsed.size() != lines) std::abort();
  for (const SavedOption& option : parsed) {
    if (option.owner != "10.0.0.7") std::abort();
    if (!IsPpdKeywordText(option.keyword) || !IsPpdKeywordText(option.value)) std::abort();
  }
  if (!query && !saved.empty()) std::abort();  // a failed query adds no saved options
  return 0;
}

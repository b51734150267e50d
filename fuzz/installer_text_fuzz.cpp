// Fuzz target for the installer's readers of outside text: the package installer's progress
// lines, the PPD keywords, lpstat output, the saved-options text, the PPD
// rewrite and the uninstaller's report with the update's re-creation. The first byte picks
// the reader; each keeps its promises on any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "installer/installer_controller.h"
#include "installer/installer_text.h"
#include "platform/process.h"

using namespace tavro::installer;

namespace {

size_t Terminators(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += (c == '\r' || c == '\n');
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 7;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (mode) {
    case 0: {  // progress: only forward, only 6 to 100, blocks of any size alike
      int last = 0;
      ProgressParser parser(
          [&last](int value, const std::string&) {
            if (value <= 5 || value > 100 || value <= last) std::abort();
            last = value;
          },
          {});
      for (size_t at = 0; at < text.size(); at += 13)
        parser.Feed(std::string_view(text).substr(at, 13));
      break;
    }
    case 1: {  // PPD keywords: the extension folder is one line ending in "/PDEs/ZU" + 6
      PpdKeywords keywords;
      if (ReadPpdKeywords(text, &keywords) == PpdKeywordError::kNone) {
        const std::string& pde = keywords.apDialogExtension;
        if (pde.size() < 14 || pde.compare(pde.size() - 14, 8, "/PDEs/ZU") != 0) std::abort();
        if (pde.find_first_of("\r\n") != std::string::npos) std::abort();
      }
      break;
    }
    case 2:  // once lpoptions' output, which the installer no longer reads (libcups answers)
      break;
    case 3: {  // lpstat: a parsed line is a prefix, a queue, a separator and a URI
      int row = LpstatLanguageRow(text.substr(0, text.find('\n')));
      std::istringstream lines(text);
      std::string line;
      while (std::getline(lines, line)) {
        DeviceLine parsed;
        if (row >= 0 && ParseDeviceLine(line, row, &parsed) &&
            parsed.queue.size() + parsed.uri.size() > line.size()) {
          std::abort();
        }
      }
      break;
    }
    case 4: {  // saved options: every option read writes back to a line that reads the same
      for (const SavedOption& option : ParseSavedOptions(text)) {
        if (option.owner.find('\n') != std::string::npos) std::abort();
        auto again = ParseSavedOptions(SavedOptionLine(option.owner, option.keyword, option.value));
        if (again.size() != 1 || again[0].owner != option.owner || again[0].value != option.value)
          std::abort();
      }
      break;
    }
    case 5: {  // rewrite: lines stay lines; with nothing saved the copy is the PPD itself
      size_t split = text.find('\0');
      std::string ppd = text.substr(0, split);
      std::string saved = split == std::string::npos ? std::string() : text.substr(split + 1);
      auto plain = [](const std::string&, const std::string& value) {
        if (value.empty()) return false;
        for (char c : value) {
          if (!std::isalnum(static_cast<unsigned char>(c))) return false;
        }
        return true;
      };
      std::string out = RewritePpdOptions(ppd, ParseSavedOptions(saved), "Q", "Q", plain, {});
      if (Terminators(out) != Terminators(ppd)) std::abort();
      if (saved.empty() && out != ppd) std::abort();
      break;
    }
    case 6: {  // the uninstaller's report and lpstat's lines through the update's re-creation
      tavro::process::ScopedRunHook hook(
          [](const std::vector<std::string>&, const tavro::process::Options&) {
            tavro::process::Result result;
            result.started = true;
            result.rawStatus = 0;
            return result;
          });
      size_t split = text.find('\0');
      NullView view;
      InstallerGlobals g;
      g.gCommandLineMode = g.gDoingUpdate = true;
      g.gExistingPrinters = text.substr(0, split);
      if (split != std::string::npos) g.gExistingURLs = text.substr(split + 1);
      g.gExistingNames = std::string("\nOffice:Office\n");
      g.gExistingPPDs = std::string("\nOffice:Tavro Press 7 PS US\n");
      InstallerContext context;
      context.appBundlePath = "/nonexistent/Installer.app";
      InstallerController controller(view, g, context);
      controller.shtNickNames = {"Tavro Press 7 PS"};
      controller.productNames = {"Tavro Press 7"};
      controller.Guarded([&controller] { controller.CreateProductsPrinters(std::nullopt); });
      break;
    }
  }
  return 0;
}

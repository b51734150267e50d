// tavro_discovery_probe: one discovery with the real sources (SLP, Bonjour through the
// avahi-daemon, the frameworks' queries), without a display; prints the server table and
// the saved options. The road test and the discovery benchmark run it.
//
//   tavro_discovery_probe [--product <name>]... [--language <code>]
//
// Standard output: per row "server:", "address:", "locale:", "device:", "virtual
// printers:" (blank-separated), "options:" and the options text's lines indented by two
// blanks, then a blank line; finally "rows: <n>" and "saved options:" with its lines. The
// installer's log goes to standard error. Exit status 0, or 2 for a bad argument.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "installer/discovery_run.h"
#include "installer/installer_controller.h"
#include "installer/installer_view.h"

namespace {

std::string Indented(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) out += "  " + line + "\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavro::installer;
  std::vector<std::string> products;
  std::string language = "en";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--product" && i + 1 < argc) {
      products.push_back(argv[++i]);
    } else if (arg == "--language" && i + 1 < argc) {
      language = argv[++i];
    } else {
      std::cerr << "usage: tavro_discovery_probe [--product <name>]... [--language <code>]\n";
      return 2;
    }
  }
  if (products.empty()) products.push_back("ZU731406 (KP)");

  NullView view;
  InstallerGlobals globals;
  InstallerContext context;
  context.arguments = {"tavro_discovery_probe"};
  context.log = &std::cerr;
  InstallerController controller(view, globals, context);
  controller.productsToDiscover = products;
  controller.productNames = products;
  controller.cadmoraLocale = language;

  controller.UseDiscovery(DefaultDiscoverySources(controller));
  controller.HitDiscNetworkPrinters();
  controller.discovery()->Join();

  for (int row = 0; row < controller.numRowsInTableViewDisc; ++row) {
    const size_t entry = static_cast<size_t>(controller.viewOriginalIndex[row]);
    std::cout << "server: " << controller.viewServerNameOne[row] << "\n"
              << "address: " << controller.viewIPAddressOne[row] << "\n"
              << "locale: " << controller.viewPrinterLanguage[row] << "\n"
              << "device: " << controller.viewDeviceName[row] << "\n"
              << "virtual printers:";
    for (const std::string& queue : controller.viewPrinterQueues[row]) std::cout << " " << queue;
    std::cout << "\n";
    std::cout << "found by:" << ((globals.gAllServers[entry].soB & kFoundBySlp) ? " SLP" : "")
              << ((globals.gAllServers[entry].soB & kFoundByBonjour) ? " Bonjour" : "") << "\n";
    std::cout << "options:\n"
              << Indented(entry < globals.sServerInstOp.size()
                              ? globals.sServerInstOp[entry].value_or("")
                              : "")
              << "\n";
  }
  std::cout << "rows: " << controller.numRowsInTableViewDisc << "\n";
  std::cout << "saved options:\n" << globals.gExistingPpdOpts.value_or("");
  std::cout.flush();
  return 0;
}

// Fuzz target for the reading of a chosen server's attribute line: the line as the server
// table holds it, read alone and through doChosenPrinter with a server that answers with
// two queues. Whatever the line, the address holds no ")", the name no "),(", an unreadable
// line marks the server unusable, and a readable one never leaves a queue outside the pop-up.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "installer/installer_controller.h"
#include "installer/installer_view.h"
#include "installer/server_selection.h"
#include "scratch_folder.h"

using namespace tavro::installer;

namespace {

// doChosenPrinter makes a folder for the server's picture in $TMPDIR; the run's folder stands
// as $TMPDIR, so that a killed run leaves none. Set at the first input, not at the start:
// libFuzzer's own temporary files stay where the caller's TMPDIR says.
const char* const g_folder = tavro::fuzz::ScratchFolder("wizard-chosen-printer-fuzz");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int tmpdir = ::setenv("TMPDIR", g_folder, 1);
  (void)tmpdir;
  const std::string line(reinterpret_cast<const char*>(data), size);

  const std::optional<ChosenServerLine> read = ReadChosenServerLine(line);
  if (read) {
    if (read->ipv4.find(')') != std::string::npos) std::abort();
    if (read->devices.find(')') != std::string::npos) std::abort();
    if (read->serverName && read->serverName->find("),(") != std::string::npos) std::abort();
  }

  NullView view;
  InstallerGlobals globals;
  std::ostringstream log;
  InstallerContext context;
  context.arguments = {"installer"};
  context.log = &log;
  InstallerController controller(view, globals, context);
  globals.gAllServers.push_back(ServerEntry{line, kFoundBySlp, std::nullopt, std::string("X")});
  controller.viewOriginalIndex = {0};
  if (read && read->serverName) controller.printerNameAndIP[*read->serverName] = read->ipv4;

  ServerSelection selection;
  selection.chosenRow = 0;
  selection.services.query = [](InstallerController&, const std::string&, const std::string&,
                                bool) {
    WizardQueryAnswer answer;
    answer.answered = true;
    answer.virtualPrinters = {"hold", "print"};
    return answer;
  };
  doChosenPrinter(controller, selection);

  if (!read && !controller.abortingAction) std::abort();
  const ServerDataWindow& window = selection.dataWindow;
  if (window.queueSelected >= static_cast<int>(window.queueItems.size())) std::abort();
  if (read && read->serverName && read->devices != "?" &&
      controller.chosenQueueTitle != std::string("print")) {
    std::abort();
  }
  return 0;
}

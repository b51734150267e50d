// A controller for the selection windows' tests: a recording view, the installer's products,
// a discovery run over scripted SLP lines and server answers (shared with the windows' own
// tests), and a scripted server query and picture fetch for the windows themselves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/add_printer.h"
#include "installer/discovery_run.h"
#include "installer/installer_controller.h"
#include "installer/server_selection.h"
#include "installer_fixture.h"
#include "testsupport/file_util.h"

namespace tavro::installer::testing {

inline std::string ServerLine(const std::string& name, const std::string& product,
                              const std::string& ip) {
  return "(x-zuv-SystemVersion=3.1),(x-zuv-ServerName=" + name + "),(x-zuv-ProductName=\"(" +
         product + ")\"),(x-zuv-ServerVersion=2.0),(x-zuv-Devices=print),(x-zuv-SerialNumber=7)," +
         "(x-zuv-IPv4=" + ip + "),(x-zuv-IPv6=?),(x-zuv-MAC=00:11),S";
}

// A picture file's bytes: a GIF header followed by filler up to `size` bytes.
inline std::string GifBytes(size_t size) {
  std::string bytes = "GIF89a";
  bytes.resize(size, 'x');
  return bytes;
}

// A scripted network for `controller`'s discovery runs, with waits of a millisecond. Its SLP
// passes find the servers of the lines `lines` gives when the pass runs, and its query answers
// each of them with the virtual printers `queues` gives. A run makes a pass per carried PPD,
// and each of them would find the same servers again: a line the table already holds is not
// found again, so each server is listed once per run (a line that `lines` lists twice is two
// servers).
inline void UseScriptedDiscovery(InstallerController& controller,
                                 std::function<std::vector<std::string>()> lines,
                                 std::function<std::vector<std::string>()> queues) {
  DiscoverySources sources;
  sources.slpPass = [lines](InstallerController& c) {
    InstallerGlobals& g = c.globals();
    std::map<std::string, int> known;
    for (const ServerEntry& entry : g.gAllServers) ++known[entry.line];
    for (const std::string& line : lines()) {
      NoteNetworkActivity(g);
      if (known[line]-- > 0) continue;
      if (AddServerEntry(c, ServerEntry{line, kFoundBySlp, std::nullopt, g.gProductSought})) {
        ++g.sNumServersSLP;
      }
    }
  };
  sources.bonjourPass = [](InstallerController&) {};
  sources.stopBonjour = [] {};
  sources.query = [queues](InstallerController&, const std::string&) {
    ServerQueryAnswer answer;
    answer.locale = "en";
    answer.device = "Office ";
    answer.virtualPrinters = queues();
    return answer;
  };
  DiscoveryTiming timing;
  timing.cancelPoll = std::chrono::milliseconds(1);
  timing.watchdogStartDelay = std::chrono::milliseconds(1);
  timing.sleep = [](std::chrono::milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  controller.UseDiscovery(std::move(sources), timing);
}

class WizardTest : public ::testing::Test {
 protected:
  WizardTest() : controller(view, globals, Context(&log)) {
    controller.smoothStepPause = std::chrono::milliseconds(0);
    controller.productsToDiscover = {"Tavro X"};
    controller.productNames = {"Tavro X"};
    controller.shtNickNames = {"Tavro X PS"};
    selection.services.query = [this](InstallerController&, const std::string& address,
                                      const std::string& virtualPrinter, bool collectSaved) {
      std::lock_guard<std::mutex> lock(mutex);
      queried.push_back(address);
      queriedPrinters.push_back(virtualPrinter);
      collected.push_back(collectSaved);
      auto it = answers.find(address);
      return it == answers.end() ? WizardQueryAnswer{} : it->second;
    };
    selection.services.fetchPicture = [this](const std::string& host, const std::string& path) {
      fetchedFrom.push_back(host);
      if (!picture) return false;
      tavro::testing::WriteFile(path, *picture);
      return true;
    };
    selection.services.decodesAsImage = DefaultWizardServices().decodesAsImage;
  }

  static InstallerContext Context(std::ostream* log,
                                  std::vector<std::string> languages = {"en-US"}) {
    InstallerContext context;
    context.arguments = {"installer"};
    context.preferredLanguages = std::move(languages);
    context.log = log;
    return context;
  }

  // A server the windows' query answers: product, locale, queues.
  static WizardQueryAnswer Server(const std::string& product,
                                  std::vector<std::string> queues = {"print", "hold"},
                                  const std::string& locale = "en") {
    WizardQueryAnswer answer;
    answer.answered = true;
    answer.product = "\"(" + product + ")\"";
    answer.locale = locale;
    answer.device = "Office ";
    answer.virtualPrinters = std::move(queues);
    return answer;
  }

  // One whole discovery over `lines` (found by SLP); every server answers the discovery's
  // query with `queues`.
  void Discover(const std::vector<std::string>& lines,
                std::vector<std::string> queues = {"print", "hold"}) {
    UseScriptedDiscovery(
        controller, [lines] { return lines; }, [queues] { return queues; });
    controller.HitDiscNetworkPrinters();
    controller.discovery()->Join();
  }

  std::string Log() const { return log.str(); }

  std::ostringstream log;
  RecordingView view;
  InstallerGlobals globals;
  InstallerController controller;
  ServerSelection selection;
  std::map<std::string, WizardQueryAnswer> answers;
  std::optional<std::string> picture;
  std::mutex mutex;
  std::vector<std::string> queried;
  std::vector<std::string> queriedPrinters;
  std::vector<bool> collected;
  std::vector<std::string> fetchedFrom;
};

}  // namespace tavro::installer::testing

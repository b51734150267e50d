// The discovery's real sources: the SLP pass, the Bonjour pass through the avahi-daemon and
// the server query through the frameworks, wired to the run's table and bar.
#include "installer/bonjour_discovery.h"
#include "installer/discovery_run.h"
#include "installer/installer_controller.h"
#include "installer/server_query.h"
#include "installer/slp_discovery.h"

namespace tavro::installer {

namespace {

constexpr double kBarOpacity = 0.8;

}  // namespace

// ---- the real sources ----

void MoveDiscoveryBar(InstallerController& controller, double value) {
  controller.view().PostToMain([&controller] {
    ControlState faded;
    faded.opacity = kBarOpacity;
    controller.view().SetControl(ControlId::kDiscvrServersBarberPole, faded);
  });
  controller.SetDoubleValueSmooth(1, ControlId::kDiscvrServersBarberPole, value);
}

DiscoverySources DefaultDiscoverySources(InstallerController& controller) {
  InstallerController* c = &controller;
  InstallerGlobals* g = &controller.globals();
  DiscoverySources sources;

  sources.slpPass = [c, g](InstallerController&) {
    SlpPass pass;
    pass.productSought = g->gProductSought;
    pass.start = g->gDiscValueStart;
    pass.end = g->gDiscValueEnd;
    pass.numServersSLP = g->sNumServersSLP;
    pass.moveBar = [c](double value) { MoveDiscoveryBar(*c, value); };
    pass.log = [c](const std::string& line) { c->Log(line); };
    pass.noteNetworkActivity = [g] { NoteNetworkActivity(*g); };
    pass.cancelled = [g] { return g->gAbortImplicitly.load(); };
    // Counted here: an entry the full table dropped is no entry.
    pass.addEntry = [c, g](std::string line, uint8_t flag, const std::string& product) {
      if (AddServerEntry(*c, ServerEntry{std::move(line), flag, std::nullopt, product})) {
        ++g->sNumServersSLP;
      }
    };
    discoverSLP(pass);
  };

  BonjourHooks hooks;
  hooks.makeBackend = [](std::string* error) { return bonjour::MakeAvahiBackend(error); };
  hooks.log = [c](const std::string& line) { c->Log(line); };
  hooks.noteNetworkActivity = [g] { NoteNetworkActivity(*g); };
  hooks.moveProgress = [c](double value) { MoveDiscoveryBar(*c, value); };
  hooks.addEntry = [c](ServerEntry entry) { return AddServerEntry(*c, std::move(entry)); };
  // Made here, on the main thread, so that the watchdog can stop it at any time; it lives
  // with the sources, which the run keeps until its threads have ended.
  auto bonjourDiscoverer = std::make_shared<BonjourDiscoverer>(*g, std::move(hooks));
  sources.bonjourPass = [g, bonjourDiscoverer](InstallerController&) {
    BonjourDiscoverer& b = *bonjourDiscoverer;
    b.gDiscValueStart = g->gDiscValueStart;
    b.gDiscValueEnd = g->gDiscValueEnd;
    b.gDiscValueIndInc = g->gDiscValueIndInc;
    b.sNumServersBon = g->sNumServersBon;  // zero again after each reset of the table
    b.discoverBonjour();
    g->sNumServersBon = b.sNumServersBon;
    g->sNumServersBonTotal = b.sNumServersBonTotal;
  };
  sources.stopBonjour = [bonjourDiscoverer] { bonjourDiscoverer->StopSearch(); };

  sources.query = [](InstallerController& on, const std::string& address) {
    std::string product, locale, device;
    const char* language = on.cadmoraLocale.empty() ? nullptr : on.cadmoraLocale.c_str();
    std::unique_ptr<CadmoraUtility> query = CadmoraUtility::InitWithServerIP(
        on, address, kQueryVirtualPrinter, product, locale, device, language, true);
    ServerQueryAnswer answer;
    answer.locale = locale;
    answer.device = device;
    // A query that failed after the locale lists the server with what was read.
    if (query) {
      answer.virtualPrinters = query->listOfVirtualPrinters();
      answer.options = query->getCadmoraOptionsAndValues();
    }
    return answer;
  };
  return sources;
}

}  // namespace tavro::installer

// The discovery run: the search task, its three phases, the watchdog and the cancel
// handshake.
#include "installer/discovery_run.h"

#include <cstdlib>
#include <mutex>

#include "installer/installer_controller.h"
#include "installer/installer_text.h"
#include "installer/slp_discovery.h"
#include "server_line.h"

namespace tavro::installer {

namespace {

// Byte limits passed to Cut: the sought product name, the typed search text and a cached locale
// are cut to at most this many bytes.
constexpr size_t kMaxProductSought = 127;
constexpr size_t kMaxTypedText = 64;
constexpr size_t kMaxLocale = 127;
// The bar runs from 0 to 100. Discovery fills 0 to 80 and the attribute queries fill 80 to 100.
constexpr double kDiscoveryShare = 80.0;
constexpr double kQueryShare = 20.0;
constexpr double kBarOpacity = 0.8;

// Keeps the first `bytes` bytes, or the whole text when it is shorter. For example, Cut("abc", 64)
// gives "abc" and Cut("abcdef", 2) gives "ab".
std::string Cut(std::string_view text, size_t bytes) {
  return std::string(text.substr(0, std::min(bytes, text.size())));
}

// The frameworks read CADMORA_NO_SSL; set once, on the main thread, before any search, since
// setenv while another thread reads the environment is undefined.
void SetNoSslOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ::setenv("CADMORA_NO_SSL", "1", 1); });
}

}  // namespace

// ---- the run ----

DiscoveryRun::DiscoveryRun(InstallerController& controller, DiscoverySources sources,
                           DiscoveryTiming timing)
    : c_(controller), sources_(std::move(sources)), timing_(std::move(timing)) {
  // Runs in the constructor, so the variable is set before StartSearch can start the search
  // thread.
  SetNoSslOnce();
}

// Teardown order matters. Resetting alive_ first makes every work item that is posted but not yet
// run skip itself. Setting stopping_ and notifying then cuts short a watchdog that is waiting in
// Sleep. Only after that does the loop wait for the search to end.
DiscoveryRun::~DiscoveryRun() {
  alive_.reset();
  InstallerGlobals& g = c_.globals();
  {
    std::lock_guard<std::mutex> lock(sleepMutex_);
    stopping_ = true;
  }
  sleepWake_.notify_all();
  // The Bonjour pass may begin after a first stop: stop until the task has ended.
  while (searchRunning_) {
    g.gAbortImplicitly = true;
    if (sources_.stopBonjour) sources_.stopBonjour();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (search_.joinable()) search_.join();
  if (watchdog_.joinable()) watchdog_.join();
  // Cleared only after both threads have been joined, so the next run does not start already
  // cancelled.
  g.gAbortImplicitly = false;
}

// A timing_.sleep hook replaces the wait entirely, and a stop request cannot shorten it. Otherwise
// the wait returns early as soon as stopping_ is set.
void DiscoveryRun::Sleep(std::chrono::milliseconds pause) {
  if (timing_.sleep) {
    timing_.sleep(pause);
    return;
  }
  std::unique_lock<std::mutex> lock(sleepMutex_);
  sleepWake_.wait_for(lock, pause, [this] { return stopping_; });
}

// The weak copy lets the main thread find out whether this run has been destroyed. Work that
// captures `this` runs only while alive_ still owns its object.
void DiscoveryRun::Post(std::function<void()> work) {
  std::weak_ptr<int> alive = alive_;
  c_.view().PostToMain([alive, work = std::move(work)] {
    if (alive.lock()) work();
  });
}

void DiscoveryRun::PostButton(ControlId button, bool highlighted, bool enabled, int state) {
  Post([this, button, highlighted, enabled, state] {
    c_.SetupButton(button, highlighted, enabled, state);
  });
}

bool DiscoveryRun::Searching() const { return searchRunning_; }

// While a search is running, this only shows the window and keeps the rows that are already found.
// Otherwise it clears all six parallel row vectors and the row count together, so that the table's
// columns stay aligned.
void DiscoveryRun::Setup() {
  InstallerGlobals& g = c_.globals();
  if (g.gNetDiscoverActive) {
    c_.FlipWindow(WindowId::kDiscvrServers);
    return;
  }
  c_.viewOriginalIndex.clear();
  c_.viewServerNameOne.clear();
  c_.viewIPAddressOne.clear();
  c_.viewDeviceName.clear();
  c_.viewPrinterLanguage.clear();
  c_.viewPrinterQueues.clear();
  c_.numRowsInTableViewDisc = 0;
  c_.view().ReloadTable(ControlId::kDiscvrServersView);
  g.oldSmooth = 0.0;
  c_.FlipWindow(WindowId::kDiscvrServers);
}

// Only one search runs at a time. A second call logs and returns.
void DiscoveryRun::StartSearch() {
  InstallerGlobals& g = c_.globals();
  if (searchRunning_) {
    c_.Log("doDiscNetworkPrintersAction: a search is already running");
    return;
  }
  // A finished thread must be joined before a new one is assigned to search_, because assigning to
  // a joinable std::thread ends the program.
  if (search_.joinable()) search_.join();
  // Set here, not by the task: the watchdog and the cancel handshake started right after
  // this call must already see a search.
  searchRunning_ = true;
  // gNetDiscoverActive keeps the watchdog's loop running, and sInSearch is what CancelAndWait
  // polls.
  g.gNetDiscoverActive = true;
  g.sInSearch = true;
  search_ = std::thread([this] { SearchTask(); });
}

// Same pattern as StartSearch: one watchdog at a time, and the previous finished thread is joined
// first.
void DiscoveryRun::StartWatchdog() {
  if (watchdogRunning_) return;
  if (watchdog_.joinable()) watchdog_.join();
  watchdogRunning_ = true;
  watchdog_ = std::thread([this] { Watchdog(); });
}

void DiscoveryRun::Join() {
  if (search_.joinable()) search_.join();
  if (watchdog_.joinable()) watchdog_.join();
}

// Raises gAbortImplicitly every cancelPoll until the task clears sInSearch, then returns the
// elapsed seconds. With no search running, it returns about zero and logs nothing.
double DiscoveryRun::CancelAndWait() {
  InstallerGlobals& g = c_.globals();
  const auto start = std::chrono::steady_clock::now();
  bool waited = false;
  while (g.sInSearch) {
    g.gAbortImplicitly = true;
    std::this_thread::sleep_for(timing_.cancelPoll);
    waited = true;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (waited) c_.Log(Format("-----> %f seconds to cancel <-----", seconds));
  // Cleared after the wait so that the next search is not aborted at its start.
  g.gAbortImplicitly = false;
  return seconds;
}

void DiscoveryRun::SearchTask() {
  InstallerGlobals& g = c_.globals();
  try {
    Post([this] {
      ControlState hidden;
      hidden.visible = false;
      c_.view().SetControl(ControlId::kDiscvrServersNoPrintersFound, hidden);
      c_.view().ScrollTableToRow(ControlId::kDiscvrServersView, 0);
    });
    // While the search runs, Discover and Next are disabled, and the two other buttons stay
    // enabled.
    PostButton(ControlId::kDiscvrServersDiscoverButton, false, false, 1);
    PostButton(ControlId::kDiscvrServersAddByIpOrNameButton, false, true, 0);
    PostButton(ControlId::kDiscvrServersInstallDriverOnlyButton, false, true, 0);
    PostButton(ControlId::kDiscvrServersNextButton, false, false, 0);
    // Type 0 selects the network path in every phase. Any other type selects the filter over the
    // last network search's cached answers.
    c_.requestedSearchType = 0;
    findPrinters();
    if (g.gFatalAbort) {
      c_.Log("CFA");
    } else {
      Post([this] {
        // The count is read when this work runs on the main thread, which is also where each
        // posted row increments it.
        if (c_.numRowsInTableViewDisc < 1) {
          ControlState shown;
          shown.visible = true;
          c_.view().SetControl(ControlId::kDiscvrServersNoPrintersFound, shown);
        }
      });
      PostButton(ControlId::kDiscvrServersDiscoverButton, false, true, 1);
      PostButton(ControlId::kDiscvrServersAddByIpOrNameButton, false, true, 0);
      PostButton(ControlId::kDiscvrServersInstallDriverOnlyButton, false, true, 0);
    }
  } catch (...) {
    // A fatal report on the command line ends the program; that end belongs to the main
    // thread's action, so hand it over there.
    g.sInSearch = false;
    Post([this] { c_.Guarded([this] { c_.EndProgram(); }); });
  }
  // Cleared also after a fatal abort, so that the watchdog ends.
  g.gNetDiscoverActive = false;
  // Cleared last. StartSearch and the destructor's wait loop treat this flag as the end of the
  // task.
  searchRunning_ = false;
}

// SLP and Bonjour come first, then the attribute queries, then the bar reset. A cancel skips the
// later phases. A fatal abort after the queries returns false without phase three. sInSearch is
// cleared on both return paths.
bool DiscoveryRun::findPrinters() {
  InstallerGlobals& g = c_.globals();
  discoverReset(g);
  g.sInSearch = true;
  setupPrinters1();
  if (!g.gAbortImplicitly) setupPrinters2();
  if (g.gFatalAbort) {
    c_.Log("CFAF");
    g.sInSearch = false;
    return false;
  }
  if (!g.gAbortImplicitly) setupPrinters3();
  g.sInSearch = false;
  return true;
}

bool DiscoveryRun::setupPrinters1() {
  InstallerGlobals& g = c_.globals();
  const bool network = c_.requestedSearchType == 0;
  if (network) {
    if (!adjustedProgressBar_) {
      // The bar's 4-point lowering on systems before 10.10 is a matter of the window's
      // layout; only its once-per-process bookkeeping is kept.
      adjustedProgressBar_ = true;
    }
    Post([this] {
      ControlState bar;
      bar.opacity = kBarOpacity;
      bar.visible = true;
      c_.view().SetControl(ControlId::kDiscvrServersBarberPole, bar);
      c_.view().SetProgressAnimation(ControlId::kDiscvrServersBarberPole, true);
      c_.view().DeselectAllRows(ControlId::kDiscvrServersView);
    });
    const size_t products = c_.productsToDiscover.size();
    double start = 0.0;
    // Each product gets an equal slice of 0 to 80. With four products the share is 20, so the
    // products cover 0–20, 20–40, 40–60 and 60–80.
    const double share = products == 0 ? kDiscoveryShare : kDiscoveryShare / products;
    g.gDiscValueIndInc = 10.0;
    // Reset for each network search. A timeout that the watchdog recorded in an earlier run would
    // otherwise skip this run's Bonjour passes.
    g.gNetTimeoutOccurred = false;
    // Every SLP request of this run's passes goes through one handle, which looks for
    // directory agents once (each looking waits up to half a second when there is none).
    const SlptoolSession slpSession;
    for (const std::string& product : c_.productNames) {
      g.gProductSought = Cut(product, kMaxProductSought);
      g.gDiscValueStart = start;
      g.gDiscValueEnd = start + share;
      doDiscover();
      start += share;
      // A watchdog abort or a cancel ends the product loop. gAbortNetActivity is then cleared so
      // it does not carry into later work.
      if (g.gAbortNetActivity || g.gAbortImplicitly) break;
    }
    g.gAbortNetActivity = false;
  }

  c_.printerToInit = 0;
  numPrintersAbandoned_ = 0;
  c_.chosenQueueTitle.reset();
  // Capped at kMaxServers. sortQs takes inclusive bounds and runs only when there are at least two
  // entries.
  const int count = static_cast<int>(std::min(g.gAllServers.size(), kMaxServers));
  numPrintersFound_ = count;
  numPrintersShownDisc_ = count;
  if (count > 1) sortQs(g, 0, count - 1);
  c_.printerNameAndIP.clear();
  if (network) {
    // What this search learns replaces all the last one learnt, entry for entry.
    g.sServerLocale.assign(static_cast<size_t>(count), std::nullopt);
    g.sServerQueues.assign(static_cast<size_t>(count), std::nullopt);
    g.sServerInstOp.assign(static_cast<size_t>(count), std::nullopt);
  }
  return true;
}

// The SLP pass reads the product's whole slice. The start is then moved to the midpoint, so
// Bonjour moves the bar only within the upper half: a slice of 20–40 becomes 30–40 for Bonjour.
void DiscoveryRun::doDiscover() {
  InstallerGlobals& g = c_.globals();
  if (c_.requestedSearchType != 0) return;
  if (sources_.slpPass) sources_.slpPass(c_);
  const double start = g.gDiscValueStart;
  g.gDiscValueStart = start + (g.gDiscValueEnd - start) / 2;
  // The watchdog may abort only while this is set, which is only around the Bonjour pass. Outside
  // it, a silence only records a timeout.
  g.gAbortNetActEnable = true;
  // A watchdog abort or a cancel that came before the browse began would be lost by it.
  if (!g.gNetTimeoutOccurred && !g.gAbortNetActivity && !g.gAbortImplicitly &&
      sources_.bonjourPass) {
    sources_.bonjourPass(c_);
  }
  g.gAbortNetActEnable = false;
}

bool DiscoveryRun::setupPrinters2() {
  InstallerGlobals& g = c_.globals();
  const bool network = c_.requestedSearchType == 0;
  const auto started = std::chrono::steady_clock::now();
  if (network) {
    c_.Log(Format("Getting Cadmora attributes for %d matching Tavros… ", numPrintersFound_));
  }
  c_.printerToInit = 0;
  // Taking the smaller value keeps the index inside gAllServers if the table holds fewer entries
  // than were counted.
  const int found = std::min(numPrintersFound_, static_cast<int>(g.gAllServers.size()));
  for (int i = 0; i < found; ++i) {
    // A cancel uses continue, not break, so the loop runs out without doing any work.
    if (g.gAbortImplicitly) continue;
    // Example with four servers: server 2 moves the bar to 80 + 2 × 20 / 4 = 90.
    if (network) MoveDiscoveryBar(c_, kDiscoveryShare + i * kQueryShare / found);
    const std::string line = g.gAllServers[static_cast<size_t>(i)].line;
    if (g.gAbortImplicitly) continue;

    std::string name;
    std::string address;
    if (!network) {
      const size_t slot = static_cast<size_t>(i);
      // The filter shows only servers whose locale the last network search cached. Abandoned
      // servers had their cache reset and are left out here.
      if (slot >= g.sServerLocale.size() || !g.sServerLocale[slot]) continue;
      if (ReadServerAddress(line, &address) != LineRead::kOk) {
        c_.Log("No IPv4Key, skip this one ");
        continue;
      }
      const std::string typed = Cut(c_.changingServerName, kMaxTypedText);
      if (typed.empty()) {
        c_.Log("Wizard: setupPrinters2 problem 3, skip this one ");
        continue;
      }
      std::string nameForMatch;
      const bool named = ReadServerName(line, &nameForMatch) == LineRead::kOk;
      const bool match = address.find(typed) != std::string::npos ||
                         (named && Upper(nameForMatch).find(Upper(typed)) != std::string::npos);
      if (!match) continue;
      ++numPrintersShownIPAd_;
      const int shown = numPrintersShownIPAd_;
      // The count is copied before posting, because this thread keeps changing the member.
      Post([this, shown] { c_.numRowsInTableViewIPAd = shown; });
    }

    switch (ReadServerName(line, &name)) {
      case LineRead::kNoTag:
        c_.Log("Wizard: setupPrinters2 problem 6, skip this one ");
        continue;
      case LineRead::kNoEnd:
        c_.Log("Wizard: setupPrinters2 problem 7, skip this one ");
        continue;
      case LineRead::kOk:
        break;
    }
    if (network) c_.Log(Format("Checking Tavro #%d '%s' …", i, PrintableForLog(name).c_str()));
    switch (ReadServerAddress(line, &address)) {
      case LineRead::kNoTag:
        c_.Log("   No IPv4 key, skipping this Tavro !!!!!!!!!!");
        continue;
      case LineRead::kNoEnd:
        c_.Log("Wizard: setupPrinters2 problem 10, skip this one ");
        continue;
      case LineRead::kOk:
        break;
    }
    // Keyed by name, so a second server with the same name overwrites the first one's address.
    c_.printerNameAndIP[name] = address;
    switch (ReadDevicesItem(line)) {
      case LineRead::kNoTag:
        continue;
      case LineRead::kNoEnd:
        c_.Log("setupPrinters2: 3rd nullTerm == NULL ");
        continue;
      case LineRead::kOk:
        break;
    }
    const std::string queryAddress = c_.printerNameAndIP[name];
    if (network) {
      c_.Log(Format("   … getting attributes for '%s' ", PrintableForLog(queryAddress).c_str()));
    }

    const size_t slot = static_cast<size_t>(i);
    std::string locale;
    std::string device;
    std::vector<std::string> queues;
    if (!network) {
      locale = Cut(g.sServerLocale[slot].value_or(""), kMaxLocale);
      if (slot < g.sServerQueues.size() && g.sServerQueues[slot]) queues = *g.sServerQueues[slot];
      c_.installableOptionsString =
          slot < g.sServerInstOp.size() ? g.sServerInstOp[slot].value_or("") : "";
    } else {
      ServerQueryAnswer answer;
      if (sources_.query) answer = sources_.query(c_, queryAddress);
      // Records the query as network activity for the watchdog's silence test.
      NoteNetworkActivity(g);
      locale = answer.locale;
      device = answer.device;
      g.sServerLocale[slot] = locale;
      // An empty locale means the server gave no Cadmora data, and it is abandoned below.
      if (!locale.empty()) {
        queues = answer.virtualPrinters;
        g.sServerQueues[slot] = queues;
        c_.theOptionsAndValues = answer.options;
        if (c_.theOptionsAndValues) {
          c_.installableOptionsString = "\n";
          c_.SetInstallableOptionsString(*c_.theOptionsAndValues);
          if (g.gFatalAbort) {
            c_.Log("CFAF");
            return false;
          }
        } else {
          c_.installableOptionsString.clear();
        }
        g.sServerInstOp[slot] = c_.installableOptionsString;
      }
    }
    if (locale.empty()) {
      c_.Log(Format("   Tavro '%s' '%s' returns no Cadmora data, Tavro ignored",
                    PrintableForLog(name).c_str(), PrintableForLog(queryAddress).c_str()));
      // The server is abandoned: it is counted, dropped from the shown total, and its three caches
      // are cleared so the filter path skips it.
      ++numPrintersAbandoned_;
      --numPrintersShownDisc_;
      if (slot < g.sServerLocale.size()) g.sServerLocale[slot].reset();
      if (slot < g.sServerQueues.size()) g.sServerQueues[slot].reset();
      if (slot < g.sServerInstOp.size()) g.sServerInstOp[slot].reset();
      continue;
    }

    std::string product;
    // A line without a product is skipped but is not counted as abandoned, and its caches stay
    // filled.
    if (ReadServerProduct(line, &product) != LineRead::kOk) {
      c_.Log(Format("Missing '%s': '%s' ", std::string(server_line::kProductStart).c_str(),
                    PrintableForLog(line).c_str()));
      continue;
    }

    if (!network) {
      Post([this, name, address, product] {
        c_.viewServerNameTwo.push_back(name);
        c_.viewIPAddressTwo.push_back(address);
        c_.viewPrinterProdTwo.push_back(product);
      });
    } else {
      // The row's fields are pushed together onto the parallel vectors on the main thread, and the
      // table is reloaded for each row.
      DiscoveredRow row{i, name, address, device, locale, queues};
      Post([this, row = std::move(row)] {
        c_.viewOriginalIndex.push_back(row.originalIndex);
        c_.viewServerNameOne.push_back(row.serverName);
        c_.viewIPAddressOne.push_back(row.address);
        c_.viewDeviceName.push_back(row.deviceName);
        c_.viewPrinterLanguage.push_back(row.language);
        c_.viewPrinterQueues.push_back(row.queues);
        ++c_.numRowsInTableViewDisc;
        c_.view().ReloadTable(ControlId::kDiscvrServersView);
      });
    }

    // abortingAction is consumed here. In a filter search it clears the queue pop-up and options
    // and ends the phase. In a network search it only advances printerToInit.
    if (c_.abortingAction) {
      c_.abortingAction = false;
      if (!network) {
        Post([this] { c_.view().SetPopUpItems(ControlId::kDiscvrServerPrinterQueue, {}); });
        c_.installableOptionsString.clear();
        Post([this] { c_.SetInstallableOptionsPane(); });
        return false;
      }
      ++c_.printerToInit;
    }
  }

  if (g.sInSearch) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    c_.Log(Format("Cadmora attributes obtained in %f seconds", seconds));
  }
  if (!network) {
    Post([this] { c_.view().ReloadTable(ControlId::kIpAddrServerTableView); });
    return true;
  }
  c_.Log(Format("Cadmora attributes of %d Tavros have been retrieved. ",
                numPrintersFound_ - numPrintersAbandoned_));
  c_.Log(
      Format("Cadmora attributes of %d Tavros have NOT been retrieved. ", numPrintersAbandoned_));
  // Fills the bar to 100 even when servers were skipped.
  MoveDiscoveryBar(c_, 100.0);
  Post([this] { c_.view().SetProgressAnimation(ControlId::kDiscvrServersBarberPole, false); });
  return true;
}

bool DiscoveryRun::setupPrinters3() {
  // Copied so that the main thread selects the index as it was when the work was posted.
  const int select = c_.printerToInit;
  Post([this, select] {
    c_.view().SetPopUpItems(ControlId::kDiscvrServerPrinterQueue, {});
    c_.chosenPrinterIndex = select;
    c_.chosenQueueIndex = 0;
    ControlState bar;
    bar.opacity = kBarOpacity;
    // Fades and stops the bar, then hides it and sets it to zero, so the next search starts from
    // an empty bar.
    c_.view().SetControl(ControlId::kDiscvrServersBarberPole, bar);
    c_.view().SetProgressAnimation(ControlId::kDiscvrServersBarberPole, false);
    ControlState hidden;
    hidden.visible = false;
    c_.view().SetControl(ControlId::kDiscvrServersBarberPole, hidden);
    c_.view().SetProgress(ControlId::kDiscvrServersBarberPole, 0.0);
  });
  return true;
}

// After the start delay, the silence clock starts from now. Every period the watchdog checks how
// long the network has been silent. For example, if the limit is 10 seconds and the last activity
// was 12 seconds ago, it records a timeout, and during a Bonjour pass it also requests the abort
// and leaves the loop.
void DiscoveryRun::Watchdog() {
  InstallerGlobals& g = c_.globals();
  Sleep(timing_.watchdogStartDelay);
  NoteNetworkActivity(g);
  while (g.gNetDiscoverActive && !StopRequested()) {
    Sleep(timing_.watchdogPeriod);
    if (NetClockNow(g) - g.gNetActivityTime > timing_.silenceLimitSeconds) {
      g.gNetTimeoutOccurred = true;
      c_.Log("SLP or Bonjour timeout occurred <------------------------------------------ ");
      if (g.gAbortNetActEnable) {
        g.gAbortNetActivity = true;
        break;
      }
    }
  }
  // Stopping Bonjour here ends a browse that is hanging. doDiscover's check keeps later passes
  // from starting.
  if (g.gAbortNetActivity) {
    c_.Log("watchForBonjourHang: abort was requested ");
    if (sources_.stopBonjour) sources_.stopBonjour();
  }
  // Cleared last so that StartWatchdog can join this thread and start a new one.
  watchdogRunning_ = false;
}

// Reads stopping_ under the same mutex that the destructor uses to write it.
bool DiscoveryRun::StopRequested() {
  std::lock_guard<std::mutex> lock(sleepMutex_);
  return stopping_;
}

}  // namespace tavro::installer

// The discovery run and the server table: one search of the local network for the print
// servers of the products the installer carries (SLP, then Bonjour, per product), a query
// of every server found, and the discovered-servers table the user picks from.
//
// Threads: the main thread prepares the window and may cancel; the search task (one
// std::thread) runs the whole run; the watchdog (another std::thread) ends a Bonjour pass
// that stays silent. Both threads are joined before the DiscoveryRun dies, and the controller
// destroys its DiscoveryRun first. Every window change of the threads is posted to the main
// thread; the table's columns are changed on the main thread only.
//
// How the passes plug in (DiscoverySources): each pass runs on the search thread for the
// product in globals().gProductSought, adds to the table (AddServerEntry bounds it), calls
// NoteNetworkActivity on every answer, moves the bar inside [gDiscValueStart,
// gDiscValueEnd] with MoveDiscoveryBar, and stops early when gAbortImplicitly (the cancel
// flag) is set. The Bonjour pass blocks until its browse ends or stopBonjour is called from
// the watchdog's thread. DefaultDiscoverySources wires slp_discovery.h, bonjour_discovery.h
// and server_query.h in this way.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "installer/installer_state.h"
#include "installer/installer_view.h"
#include "installer/options_text.h"

namespace tavro::installer {

class InstallerController;

// ---- attribute lines ----

// How a reader of an attribute line fared: the tag is missing, or the text that must close
// its value is.
enum class LineRead { kOk, kNoTag, kNoEnd };

// The server name: the text after "x-zuv-ServerName=" up to the next "),(".
LineRead ReadServerName(std::string_view line, std::string* name);
// The IPv4 address: the text after "x-zuv-IPv4=" up to the next "),(".
LineRead ReadServerAddress(std::string_view line, std::string* address);
// The product: the text between `(x-zuv-ProductName="(` and the next `)")`.
LineRead ReadServerProduct(std::string_view line, std::string* product);
// The devices item: "(x-zuv-Devices=" closed by ")" somewhere after it.
LineRead ReadDevicesItem(std::string_view line);

// Every byte a to z turned into A to Z, in place; answers `text`.
std::string& to_upper(std::string& text);
// An upper-case copy of `text` (to_upper of a copy).
std::string Upper(std::string_view text);
// The sort key of a line: the upper-case line from its first "X-ZUV-SERVERNAME" to its end;
// a line without one has the empty key and sorts first.
std::string SortKey(std::string_view line);
// The sort's comparison of two lines by their keys (C string order, as strcmp answers).
int strcmpQs(std::string_view lineA, std::string_view lineB);

// ---- the server table ----

// Empties the table and its counters (discoverReset).
void discoverReset(InstallerGlobals& g);
// Adds an entry (the common tail of the SLP and Bonjour passes). False when nothing was
// added: an entry of the same IPv4 address (as the query loop reads it) takes the new one in
// (MergeServerEntry), or the table already holds kMaxServers entries (the entry is dropped
// and the drop is logged).
bool AddServerEntry(InstallerController& controller, ServerEntry entry);
// Takes a second find of a server into its entry: the flags add up, a Bonjour find brings
// its service name and the product sought, and an SLP line replaces a line Bonjour built;
// an SLP line already there stays.
void MergeServerEntry(ServerEntry& existing, ServerEntry found);
// Sorts entries first to last (inclusive) by SortKey, carrying the companions along. The
// quicksort and its partition step are the design's.
void sortQs(InstallerGlobals& g, int first, int last);

// ---- what the run asks of the network ----

// What one server query answered. An empty locale is a server that returned no data.
struct ServerQueryAnswer {
  std::string locale;
  std::string device;
  std::vector<std::string> virtualPrinters;
  // The installable options; nullopt when the server reported none.
  std::optional<std::vector<InstallableOption>> options;
};

struct DiscoverySources {
  // The SLP half of a pass (discoverSLP).
  std::function<void(InstallerController&)> slpPass;
  // The Bonjour half (discoverBonjour); returns when its browse has ended or was stopped.
  std::function<void(InstallerController&)> bonjourPass;
  // Stops a running Bonjour pass; called from the watchdog's thread.
  std::function<void()> stopBonjour;
  // Queries one server (virtual printer "print", the controller's cadmoraLocale, saved
  // options collected into gExistingPpdOpts).
  std::function<ServerQueryAnswer(InstallerController&, const std::string& address)> query;
};

// The real passes (SLP, Bonjour through the avahi-daemon) and the query through the
// server-communication frameworks, for `controller`.
DiscoverySources DefaultDiscoverySources(InstallerController& controller);

// Moves the discovered-servers bar towards `value` through the smooth setter, faded to 0.8
// first (search thread; the bar's changes are posted).
void MoveDiscoveryBar(InstallerController& controller, double value);

// The run's time constants.
struct DiscoveryTiming {
  // The watchdog's first pause, its period, and the silence after which it ends a pass.
  std::chrono::milliseconds watchdogStartDelay{100};
  std::chrono::milliseconds watchdogPeriod{1000};
  double silenceLimitSeconds = 10.0;
  // The poll of the cancel handshake.
  std::chrono::milliseconds cancelPoll{10};
  // How the run's threads pause (a real sleep unless a test sets another).
  std::function<void(std::chrono::milliseconds)> sleep;
};

// One row of the discovered-servers table (mode 0).
struct DiscoveredRow {
  int originalIndex = 0;
  std::string serverName;
  std::string address;
  std::string deviceName;
  std::string language;
  std::vector<std::string> queues;
};
// One row of the add-by-address table (mode 1).
struct AddressRow {
  std::string serverName;
  std::string address;
  std::string product;
};

class DiscoveryRun {
 public:
  DiscoveryRun(InstallerController& controller, DiscoverySources sources,
               DiscoveryTiming timing = {});
  // Cancels a running search, stops its Bonjour pass and joins both threads.
  ~DiscoveryRun();
  DiscoveryRun(const DiscoveryRun&) = delete;
  DiscoveryRun& operator=(const DiscoveryRun&) = delete;

  // doDiscNetworkPrintersSetup: (main thread) empty columns and the discovered-servers page.
  void Setup();
  // doDiscNetworkPrintersAction: (main thread) starts the search task; a search already
  // running is left alone (logged).
  void StartSearch();
  // watchForBonjourHang: (main thread) starts the watchdog, unless one still runs.
  void StartWatchdog();
  // The cancel handshake: asks a running run to stop and waits until it has (the current
  // query finishes). Answers the seconds waited.
  double CancelAndWait();
  // Waits until the search task and the watchdog have ended (tests, the program's end).
  void Join();
  // True while the search task runs.
  bool Searching() const;

  // findPrinters: one complete run on the calling thread; false after a fatal abort.
  bool findPrinters();
  bool setupPrinters1();
  bool setupPrinters2();
  bool setupPrinters3();
  void doDiscover();

  // Counters of the last run.
  int sNumPrintersFound() const { return numPrintersFound_; }
  int sNumPrintersAbandoned() const { return numPrintersAbandoned_; }
  int sNumPrintersShownDisc() const { return numPrintersShownDisc_; }
  int sNumPrintersShownIPAd() const { return numPrintersShownIPAd_; }

  const DiscoveryTiming& timing() const { return timing_; }

 private:
  void SearchTask();
  void Watchdog();
  // Pauses the calling thread; the run's end wakes it.
  void Sleep(std::chrono::milliseconds pause);
  bool StopRequested();
  // Runs `work` on the main thread, unless this run has died meanwhile.
  void Post(std::function<void()> work);
  void PostButton(ControlId button, bool highlighted, bool enabled, int state);

  InstallerController& c_;
  DiscoverySources sources_;
  DiscoveryTiming timing_;
  std::thread search_;
  std::thread watchdog_;
  std::atomic<bool> searchRunning_{false};
  std::atomic<bool> watchdogRunning_{false};
  std::mutex sleepMutex_;
  std::condition_variable sleepWake_;
  bool stopping_ = false;  // guarded by sleepMutex_
  // Posted work holds a weak reference: once the run dies it does nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool adjustedProgressBar_ = false;
  int numPrintersFound_ = 0;
  int numPrintersAbandoned_ = 0;
  int numPrintersShownDisc_ = 0;
  int numPrintersShownIPAd_ = 0;
};

}  // namespace tavro::installer

// The installer's process-wide state in one place: the globals its design names, the
// server table, and the growable-text routines that build its texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::installer {

// A text that may be unset: unset (the design's NULL) and empty are different answers.
using HeapString = std::optional<std::string>;

// The design's growable-text routines. Each replaces *p with a new value.
// malstrcpy: *p = s.
void malstrcpy(HeapString* p, std::string_view s);
// malstrncpy: *p = the first n bytes of s (fewer when s is shorter).
void malstrncpy(HeapString* p, std::string_view s, size_t n);
// malstrcat: *p = *p followed by s; an unset *p counts as empty.
void malstrcat(HeapString* p, std::string_view s);
// malstrncat: *p = *p followed by at most n bytes of s.
void malstrncat(HeapString* p, std::string_view s, size_t n);

// One server of the discovery's table: its attribute line, which discoveries found it
// (bit 1 SLP, bit 2 Bonjour), its Bonjour service name and the product sought when it was
// added. The discovery fills the table; queue creation looks the chosen server up in it.
struct ServerEntry {
  std::string line;
  uint8_t soB = 0;
  HeapString bonjourName;
  HeapString product;
};
inline constexpr size_t kMaxServers = 1000;
inline constexpr uint8_t kFoundBySlp = 1;
inline constexpr uint8_t kFoundByBonjour = 2;

// The globals of the installer (one set per controller, so that tests run many side by
// side). Flags are read by the discovery's and the phase-one wait's threads.
struct InstallerGlobals {
  // Mode and command (set by the entry).
  std::atomic<bool> gCommandLineMode{false};
  std::atomic<bool> gDoingCreate{false};
  std::atomic<bool> gDoingInstall{false};
  std::atomic<bool> gDoingRemove{false};
  std::atomic<bool> gDoingUpdate{false};
  // Items of the command line and the PPD choice.
  HeapString gPrinterURL;
  HeapString gPrinterName;
  HeapString gPrinterPPD;
  HeapString gPrinterPPDorig;
  // True only when the command line itself gave "ppdpath=" (gPrinterPPDorig may also come
  // from the start-up's default choice).
  bool ppdPathGiven = false;
  // What is known of the existing queues.
  HeapString gExistingPrinters;
  HeapString gExistingURLs;
  HeapString gExistingLpOpts;
  HeapString gExistingPpdOpts;
  HeapString gExistingNames;
  HeapString gExistingPPDs;
  HeapString gExistingLangs{std::string()};
  // The fatal-abort flag and the discovery's run state.
  std::atomic<bool> gFatalAbort{false};
  std::atomic<bool> gNetDiscoverActive{false};
  std::atomic<bool> gAbortNetActEnable{false};
  std::atomic<bool> gAbortNetActivity{false};
  std::atomic<bool> gAbortImplicitly{false};
  // Product, nickname, short nickname and model of the installer's PPD.
  std::string gProductSought;
  std::string gNickNameSought;
  std::string gShortNickNameSought;
  std::string gPrinterModelSought;
  // The print-dialog-extension folder the installer's PPD names.
  HeapString sAPDialogExtension;
  // The system's version text, kept from the start-up.
  std::string operatingSystemVersionString;
  // The last value shown by the smooth progress routine.
  std::atomic<double> oldSmooth{0.0};
  // The server table: at most kMaxServers entries. Filled by the discovery passes on the
  // search thread; the main thread reads it only once the search flag sInSearch is clear.
  std::vector<ServerEntry> gAllServers;
  // Entries added by SLP and by Bonjour since the last reset, and the Bonjour services
  // examined in the current Bonjour pass (for the passes' log lines).
  std::atomic<int> sNumServersSLP{0};
  std::atomic<int> sNumServersBon{0};
  std::atomic<int> sNumServersBonTotal{0};
  // What the last search learnt about each entry (parallel to gAllServers): the server's
  // locale (unset when it returned no data), its virtual printers, its options text.
  std::vector<HeapString> sServerLocale;
  std::vector<std::optional<std::vector<std::string>>> sServerQueues;
  std::vector<HeapString> sServerInstOp;

  // ---- the discovery run's state, shared by the search task, the watchdog and the main
  // thread ----
  // A run (reset, discovery, queries, selection) is between its start and its end.
  std::atomic<bool> sInSearch{false};
  // A watchdog time-out happened during this run: later passes skip Bonjour.
  std::atomic<bool> gNetTimeoutOccurred{false};
  // Time of the last network activity, in seconds of netClock. The passes and the queries
  // set it through NoteNetworkActivity; the watchdog compares it with now.
  std::atomic<double> gNetActivityTime{0.0};
  // The progress bar's share of the current pass (0 to 100) and the share of the remaining
  // Bonjour room used per announcement (percent).
  std::atomic<double> gDiscValueStart{0.0};
  std::atomic<double> gDiscValueEnd{0.0};
  std::atomic<double> gDiscValueIndInc{10.0};
  // The discovery's clock in seconds (a steady clock unless a test sets another).
  std::function<double()> netClock;
};

// Seconds of g.netClock (of a steady clock when none is set).
double NetClockNow(const InstallerGlobals& g);
// The network was active just now: the watchdog's ten seconds of silence start again.
void NoteNetworkActivity(InstallerGlobals& g);

}  // namespace tavro::installer

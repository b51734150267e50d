// The installer's process-wide state in one place: the globals its design names, the
// server table, and the growable-text routines that build its texts.
#pragma once

#include <atomic>
#include <cstdint>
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
  // The server table: at most kMaxServers entries.
  std::vector<ServerEntry> gAllServers;
};

}  // namespace tavro::installer

// Bonjour discovery, the second half of every discovery pass: browse "_printer._tcp.",
// resolve each announced service, read the product its TXT record announces and, for a
// server of the product sought, mark the table entry SLP already made for the same address
// or add an entry whose attribute line it builds itself.
//
// How the discovery run uses it: one BonjourDiscoverer per controller, alive as long as
// the run's threads.
//
//   BonjourDiscoverer bonjour(globals, hooks);  // hooks: log, activity, progress, addEntry
//   // search thread, for each product after its SLP half:
//   bonjour.gDiscValueStart = start;                  // the Bonjour share of the bar
//   bonjour.gDiscValueEnd = end;
//   bonjour.discoverBonjour();                        // blocks until the browse stopped
//   // discoverReset (search thread):
//   bonjour.sNumServersBon = 0;
//   // watchdog thread, after it set gAbortNetActivity:
//   bonjour.StopSearch();
//
// The pass reads gProductSought, the cancel flag gAbortImplicitly and the watchdog's
// gAbortNetActivity, and writes the server table gAllServers, all of `globals`.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "installer/installer_state.h"
#include "platform/bonjour.h"

namespace tavro::installer {

// What a service's TXT record says, read as the system reads it: the raw bytes as one
// text up to the first NUL, keys found by text search.
struct BonjourTxt {
  // After "adminurl=http://" up to ".local." (exclusive); none without either.
  std::optional<std::string> host;
  // After "product=(" up to the first ")", or the second one when a "(" comes first
  // (one nested pair); none without the key.
  std::optional<std::string> product;
  // The key is there but its ")" is missing: the product has no value.
  bool productUnclosed = false;
};
BonjourTxt ReadBonjourTxt(std::string_view txtBytes);

// Whether `text` may stand in an attribute line as a value: no "),(", no "=" and no
// control byte, so that it can neither end its item nor forge another.
bool SafeLineValue(std::string_view text);

// The line Bonjour builds for a server: SystemVersion, ServerName, ProductName,
// ServerVersion, Devices, SerialNumber, IPv4, IPv6, MAC, then ",B".
std::string BonjourServerLine(const std::string& serverName, const std::string& product,
                              const std::string& ipv4);

// The longest attribute line the pass builds (its buffer holds 1024 bytes).
inline constexpr size_t kMaxBonjourLine = 1023;

// What the pass needs of the run.
struct BonjourHooks {
  // The event source of one pass; null (with the reason) when it cannot be had.
  // Default: the avahi-daemon.
  std::function<std::unique_ptr<bonjour::Backend>(std::string* error)> makeBackend;
  // One log line.
  std::function<void(const std::string&)> log;
  // Sets the run's network-activity time to now (the watchdog measures silence from it).
  std::function<void()> noteNetworkActivity;
  // Moves the discovered-servers bar to a value through the smooth setter (transparency
  // 0.8, redrawn).
  std::function<void(double)> moveProgress;
  // Adds an entry to the server table; false when the table is full. Default: appended
  // while the table holds fewer than kMaxServers entries (a drop is logged).
  std::function<bool(ServerEntry entry)> addEntry;
  // How long one resolution may take.
  std::chrono::milliseconds resolveTimeout{1000};
};

class BonjourDiscoverer {
 public:
  BonjourDiscoverer(InstallerGlobals& globals, BonjourHooks hooks);
  BonjourDiscoverer(const BonjourDiscoverer&) = delete;
  BonjourDiscoverer& operator=(const BonjourDiscoverer&) = delete;

  // The Bonjour pass for gProductSought; returns once the browse has been stopped: by the
  // last announcement of a burst, by the cancel flag, or by StopSearch().
  void discoverBonjour();

  // Stops the running browse (the watchdog's abort). Any thread; without a browse it does
  // nothing, and a browse that starts after gAbortNetActivity was set ends at once.
  void StopSearch();

  // ---- the pass's steps (on the searching thread) ----
  // Starts the browse and blocks until it stops; false when it cannot start.
  bool MyStartBrowsingForServices(const std::string& type);
  void MyBrowseCallBack(unsigned flags, const bonjour::ServiceId* service, int error);
  void MyAddService(const bonjour::ServiceId& service, unsigned flags);
  void MyRemoveService(const bonjour::ServiceId& service, unsigned flags);
  // "<name>.<type><domain>", type and domain each ending in ".".
  std::string MyCreateDictionaryKey(const bonjour::ServiceId& service);

  // One matched service: announcements that hit minus removals.
  struct ServiceRecord {
    int count = 0;
    std::string name;
    std::string type;
    std::string domain;
  };

  // ---- state shared with the run ----
  // The Bonjour share of the progress bar and the percentage of the remaining share that
  // each announcement takes.
  double gDiscValueStart = 0;
  double gDiscValueEnd = 0;
  double gDiscValueIndInc = 10;
  // Entries Bonjour added since the run's last reset; services examined in this pass.
  int sNumServersBon = 0;
  int sNumServersBonTotal = 0;

  // ---- the pass's own state ----
  std::string gServiceType;
  std::map<std::string, ServiceRecord> gServiceDictionary;

 private:
  void Log(const std::string& line) const;
  // The table's common tail: entry n, its flag byte, Bonjour name and product, through
  // hooks.addEntry. False once the table holds its 1000 entries.
  bool AddEntry(std::string line, const std::string& bonjourName);
  // The first entry whose x-zuv-IPv4 value (up to its "),(") is exactly `ipv4`, or -1.
  int FindEntryByIpv4(const std::string& ipv4) const;
  void StopBrowsing();

  InstallerGlobals& g;
  BonjourHooks hooks_;
  std::mutex browserMutex_;                                // guards gServiceBrowserRef
  bonjour::BlockingBrowser* gServiceBrowserRef = nullptr;  // the running browse
};

}  // namespace tavro::installer

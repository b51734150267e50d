// The Bonjour half of a discovery pass.
#include "installer/bonjour_discovery.h"

#include <arpa/inet.h>

#include <cstring>

#include "installer/discovery_run.h"
#include "installer/installer_text.h"
#include "installer/options_text.h"
#include "server_line.h"

namespace tavro::installer {

namespace {

constexpr std::string_view kAdminUrlKey = "adminurl=http://";
constexpr std::string_view kLocalSuffix = ".local.";
constexpr std::string_view kProductKey = "product=(";

// Ensures exactly the form with one trailing dot, so "local" and "local." give the same dictionary
// key. Empty text becomes ".".
std::string WithTrailingDot(const std::string& text) {
  if (!text.empty() && text.back() == '.') return text;
  return text + ".";
}

// The dotted form of an IPv4 address text; none when the text is no IPv4 address (the
// resolver's text is not trusted to be one).
std::optional<std::string> DottedIpv4(const std::string& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  // s_addr is in network byte order, so b[0] is the first dotted part.
  const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
  return Format("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

BonjourTxt ReadBonjourTxt(std::string_view txtBytes) {
  // The record is read as a C text: whatever follows a NUL is not seen.
  const std::string_view text = txtBytes.substr(0, txtBytes.find('\0'));
  BonjourTxt result;
  if (size_t at = text.find(kAdminUrlKey); at != std::string_view::npos) {
    const size_t from = at + kAdminUrlKey.size();
    const size_t end = text.find(kLocalSuffix, from);
    if (end != std::string_view::npos) result.host = std::string(text.substr(from, end - from));
  }
  if (size_t at = text.find(kProductKey); at != std::string_view::npos) {
    const size_t from = at + kProductKey.size();
    // With "product=(Tavro X (KP))" the first ")" follows KP and the "(" before KP lies before it,
    // so the close moves to the final ")" and the product is "Tavro X (KP)". A second nested pair
    // would end the product early.
    size_t close = text.find(')', from);
    const size_t open = text.find('(', from);
    // One nested pair: "(Tavro X (KP))" ends at the ")" after the first one.
    if (close != std::string_view::npos && open != std::string_view::npos && open < close)
      close = text.find(')', close + 1);
    if (close == std::string_view::npos) {
      result.productUnclosed = true;
    } else {
      result.product = std::string(text.substr(from, close - from));
    }
  }
  return result;
}

// Bytes from 0x80 up pass here: UTF-8 is checked separately.
bool SafeLineValue(std::string_view text) {
  if (text.find("),(") != std::string_view::npos) return false;
  for (unsigned char c : text) {
    if (c == '=' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string BonjourServerLine(const std::string& serverName, const std::string& product,
                              const std::string& ipv4) {
  // ",B": the line was made from Bonjour.
  return server_line::MadeLine(serverName, product, ipv4) + ",B";
}

BonjourDiscoverer::BonjourDiscoverer(InstallerGlobals& globals, BonjourHooks hooks)
    : g(globals), hooks_(std::move(hooks)) {
  // Missing hooks get defaults. The default addEntry refuses entries once gAllServers holds
  // kMaxServers, and its false answer keeps sNumServersBon from counting that server.
  if (!hooks_.makeBackend) {
    hooks_.makeBackend = [](std::string* error) { return bonjour::MakeAvahiBackend(error); };
  }
  if (!hooks_.addEntry) {
    hooks_.addEntry = [this](ServerEntry entry) {
      if (g.gAllServers.size() >= kMaxServers) {
        Log(Format("Server table full (%zu entries), Bonjour server '%s' not added", kMaxServers,
                   PrintableForLog(entry.line).c_str()));
        return false;
      }
      g.gAllServers.push_back(std::move(entry));
      return true;
    };
  }
}

void BonjourDiscoverer::Log(const std::string& line) const {
  if (hooks_.log) hooks_.log(line);
}

void BonjourDiscoverer::discoverBonjour() {
  // The time taken by MyStartBrowsingForServices is logged as the length of the Bonjour search.
  sNumServersBonTotal = 0;
  Log(Format("Searching for Tavro servers '%s' via Bonjour… ", g.gProductSought.c_str()));
  gServiceType = "_printer._tcp.";
  gServiceDictionary.clear();
  const auto start = std::chrono::steady_clock::now();
  MyStartBrowsingForServices(gServiceType);
  Log(Format("Bonjour searched %f seconds for devices", SecondsSince(start)));
  Log(
      Format("Bonjour search finsihed, found %d additional matching Tavro servers not found by "
             "SLP. ",
             sNumServersBon));
}

bool BonjourDiscoverer::MyStartBrowsingForServices(const std::string& type) {
  std::string error;
  std::unique_ptr<bonjour::Backend> backend = hooks_.makeBackend(&error);
  // Without a backend no search happens and the reason is logged.
  if (backend == nullptr) {
    Log(Format("Bonjour browsing cannot start: %s", error.c_str()));
    return false;
  }
  bonjour::BlockingBrowser browser(
      *backend, [this](unsigned flags, const bonjour::ServiceId* service, int code) {
        MyBrowseCallBack(flags, service, code);
      });
  {
    // The browser reference is published under the lock so StopSearch on another thread can stop
    // it. It stays published for as long as Search runs, which is when the callbacks use it to
    // resolve and stop.
    std::lock_guard<std::mutex> lock(browserMutex_);
    gServiceBrowserRef = &browser;
  }
  // A watchdog abort that came before the browser existed found nothing to stop.
  if (g.gAbortNetActivity.load()) browser.Stop();
  const bool started = browser.Search(type, "");
  {
    std::lock_guard<std::mutex> lock(browserMutex_);
    // Cleared before the browser goes out of scope, so a later StopSearch finds nothing instead of
    // a destroyed browser.
    gServiceBrowserRef = nullptr;
  }
  if (!started) Log(Format("Bonjour browsing for '%s' could not start", type.c_str()));
  return started;
}

void BonjourDiscoverer::StopSearch() {
  // For other threads: holding the lock keeps the browser from being unpublished and destroyed
  // during the Stop call.
  std::lock_guard<std::mutex> lock(browserMutex_);
  if (gServiceBrowserRef != nullptr) gServiceBrowserRef->Stop();
}

void BonjourDiscoverer::StopBrowsing() {
  // Only the searching thread changes the reference, so it reads it without the lock.
  if (gServiceBrowserRef != nullptr) gServiceBrowserRef->Stop();
}

void BonjourDiscoverer::MyBrowseCallBack(unsigned flags, const bonjour::ServiceId* service,
                                         int error) {
  if (g.gAbortNetActivity.load())
    Log(Format("MyBrowseCallBack: gAbortNetActivity %d", g.gAbortNetActivity.load() ? 1 : 0));
  // Network activity is noted even for callbacks that carry an error or no service, which are then
  // ignored.
  if (hooks_.noteNetworkActivity) hooks_.noteNetworkActivity();
  if (service == nullptr || error != 0) return;
  if (flags & bonjour::kFlagRemove) {
    MyRemoveService(*service, flags);
  } else {
    MyAddService(*service, flags);
  }
}

std::string BonjourDiscoverer::MyCreateDictionaryKey(const bonjour::ServiceId& service) {
  if (g.gAbortNetActivity.load())
    Log(Format("MyCreateDictionaryKey: gAbortNetActivity %d", g.gAbortNetActivity.load() ? 1 : 0));
  // For example, name "Srv", type "_printer._tcp" and domain "local" give
  // "Srv._printer._tcp.local.".
  return service.name + "." + WithTrailingDot(service.type) + WithTrailingDot(service.domain);
}

void BonjourDiscoverer::MyAddService(const bonjour::ServiceId& service, unsigned flags) {
  // An implicit abort stops the browse without looking at the service.
  if (g.gAbortImplicitly.load()) {
    StopBrowsing();
    return;
  }
  // Each announcement moves the progress a gDiscValueIndInc percent of the remaining distance:
  // from 0 toward 100 at 10, it goes to 10, then to 19.
  gDiscValueStart += (gDiscValueEnd - gDiscValueStart) * gDiscValueIndInc / 100;
  if (hooks_.moveProgress) hooks_.moveProgress(gDiscValueStart);

  const std::string key = MyCreateDictionaryKey(service);
  // A service seen for the first time starts with a count of 0, and only hits raise it.
  ServiceRecord fresh{0, service.name, WithTrailingDot(service.type),
                      WithTrailingDot(service.domain)};

  // Every way out below ends at the burst rule: the last announcement stops the search.
  [&] {
    // A failed resolve, empty TXT, missing product or missing IPv4 address drops the service, and
    // the burst rule below still applies.
    bonjour::Resolution resolution;
    if (gServiceBrowserRef == nullptr ||
        !gServiceBrowserRef->Resolve(service, hooks_.resolveTimeout, &resolution))
      return;
    if (resolution.txt.empty()) return;
    const BonjourTxt txt = ReadBonjourTxt(resolution.txt);
    if (!txt.product) {
      if (txt.productUnclosed) {
        Log(Format("Bonjour product of '%s' has no closing ')', ignored",
                   PrintableForLog(key).c_str()));
      } else {
        Log(Format("Non-Tavro ignored: '%s'", PrintableForLog(key).c_str()));
      }
      return;
    }
    if (resolution.addresses.empty()) {
      Log(Format("Empty CFNetServiceGetAddressing ignored: '%s'", PrintableForLog(key).c_str()));
      return;
    }
    std::optional<std::string> ipv4;
    // Only the first IPv4 address of the resolution is used.
    if (std::optional<std::string> first = bonjour::FirstIpv4(resolution.addresses))
      ipv4 = DottedIpv4(*first);
    if (!ipv4) {
      Log(Format("No IPv4 address for '%s', ignored", PrintableForLog(key).c_str()));
      return;
    }
    auto found = gServiceDictionary.find(key);
    ServiceRecord record = found != gServiceDictionary.end() ? found->second : fresh;
    // Every Tavro-style product with an address is counted, and the log numbers from 0. Only the
    // sought product is stored in the dictionary.
    ++sNumServersBonTotal;
    const std::string& product = *txt.product;
    if (product != g.gProductSought) {
      Log(Format("Bonjour found #%d, '%s' at '%s'", sNumServersBonTotal - 1,
                 PrintableForLog(product).c_str(), ipv4->c_str()));
      return;
    }
    Log(Format("Bonjour found #%d, '%s' at '%s' <--- HIT", sNumServersBonTotal - 1,
               PrintableForLog(product).c_str(), ipv4->c_str()));
    ++record.count;
    gServiceDictionary[key] = record;
    // The names are shown, logged and become a queue's description or device URI: text
    // that is not UTF-8 has no meaning there.
    auto notText = [&](const std::string& name) {
      if (IsValidUtf8(name)) return false;
      Log(Format("Bonjour server '%s' of '%s' is not UTF-8 text, skipped",
                 PrintableForLog(name).c_str(), PrintableForLog(key).c_str()));
      return true;
    };
    // The SLP entry of the same address keeps its line; it only learns of Bonjour.
    if (int entry = FindEntryByIpv4(*ipv4); entry >= 0) {
      if (notText(service.name)) return;
      ServerEntry& e = g.gAllServers[entry];
      e.soB |= kFoundByBonjour;
      e.bonjourName = service.name;
      e.product = g.gProductSought;
      return;
    }
    const std::string serverName = txt.host ? *txt.host : service.name;
    // Text from the network may not end its item early or forge another one.
    if (!SafeLineValue(serverName) || !SafeLineValue(product)) {
      Log(Format("Bonjour server '%s' of '%s' holds '),(', '=' or a control byte, skipped",
                 PrintableForLog(serverName).c_str(), PrintableForLog(key).c_str()));
      return;
    }
    std::string line = BonjourServerLine(serverName, product, *ipv4);
    if (line.size() > kMaxBonjourLine) {
      Log(Format("Bonjour line of '%s' is longer than %zu bytes, skipped",
                 PrintableForLog(key).c_str(), kMaxBonjourLine));
      return;
    }
    if (notText(serverName) || notText(service.name)) return;
    // sNumServersBon counts only entries the addEntry hook accepted.
    if (AddEntry(std::move(line), service.name)) ++sNumServersBon;
  }();

  // When the backend says no more announcements are queued, this burst is taken as the last and
  // the search ends.
  if (!(flags & bonjour::kFlagMoreComing)) StopBrowsing();
}

void BonjourDiscoverer::MyRemoveService(const bonjour::ServiceId& service, unsigned) {
  // Unknown services are ignored. A known one is forgotten once its count drops to 0 or below.
  auto found = gServiceDictionary.find(MyCreateDictionaryKey(service));
  if (found == gServiceDictionary.end()) return;
  if (--found->second.count <= 0) gServiceDictionary.erase(found);
}

int BonjourDiscoverer::FindEntryByIpv4(const std::string& ipv4) const {
  // Read as the query loop reads it: an entry whose address it cannot read would never be
  // listed, so a Bonjour server merged into it would be lost.
  std::string address;
  // The first entry with the address is taken.
  for (size_t i = 0; i < g.gAllServers.size(); ++i) {
    if (ReadServerAddress(g.gAllServers[i].line, &address) == LineRead::kOk && address == ipv4)
      return static_cast<int>(i);
  }
  return -1;
}

bool BonjourDiscoverer::AddEntry(std::string line, const std::string& bonjourName) {
  // Entries made here are marked as found by Bonjour and carry the sought product.
  ServerEntry entry{std::move(line), kFoundByBonjour, bonjourName, g.gProductSought};
  return hooks_.addEntry(std::move(entry));
}

}  // namespace tavro::installer

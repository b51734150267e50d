// The user agent's property store: our defaults, then the system's slp.conf, then what the
// process sets at run time.
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/slp.h"
#include "platform/text_file.h"
#include "slp_internal.h"

namespace tavro::slp {
namespace {

// The values the installer expects before the configuration file is applied.
const char* const kDefaults[][2] = {
    {"net.slp.isBroadcastOnly", "false"},
    {"net.slp.multicastTimeouts", "250,375,500,750,1000,1500"},
    {"net.slp.multicastMaximumWait", "1000"},
    {"net.slp.unicastTimeouts", "500,750,1000,1500,2000,3000"},
    {"net.slp.unicastMaximumWait", "5000"},
    {"net.slp.datagramTimeouts", ""},
    {"net.slp.maxResults", "256"},
    {"net.slp.DADiscoveryTimeouts", "250,375,500,750,1000,1500"},
    {"net.slp.DADiscoveryMaximumWait", "500"},
    {"net.slp.DAActiveDiscoveryInterval", "1"},
    {"net.slp.DAAddresses", ""},
    {"net.slp.watchRegistrationPID", "true"},
    {"net.slp.activeDADetection", "true"},
    {"net.slp.passiveDADetection", "true"},
    {"net.slp.useScopes", "default"},
    {"net.slp.locale", "en"},
    {"net.slp.randomWaitBound", "5000"},
    {"net.slp.interfaces", ""},
    {"net.slp.securityEnabled", "false"},
    {"net.slp.multicastTTL", "8"},
    {"net.slp.MTU", "1400"},
    {"net.slp.traceMsg", "false"},
    {"net.slp.traceReg", "false"},
    {"net.slp.traceDrop", "false"},
    {"net.slp.traceDATraffic", "false"},
    {"net.slp.isDA", "false"},
    {"net.slp.DAHeartBeat", "10800"},
    {"net.slp.checkSourceAddr", "true"},
    {"net.slp.OpenSLPVersion", "1.2.1"},
    // Ours: the port, and where multicast requests go (tests point both at loopback).
    {"net.slp.port", "427"},
    {"tavro.slp.multicastAddress", "239.255.255.253"},
};

// A configuration file is a few lines; anything larger is not one.
constexpr size_t kMaxConfigBytes = 256 * 1024;

// One store for the process. `values` maps each name to its current text in `texts`, and `mutex`
// guards both along with `loaded`.
struct Store {
  std::mutex mutex;
  bool loaded = false;
  std::map<std::string, const std::string*> values;
  // SLPGetProperty hands out pointers into these texts; they are never freed, so a text
  // read before a later change stays valid.
  std::vector<std::unique_ptr<std::string>> texts;

  // Every set adds a new string and repoints the name. The old text stays in `texts`, so pointers
  // handed out earlier still read the old value.
  void SetLocked(const std::string& name, const std::string& value) {
    texts.push_back(std::make_unique<std::string>(value));
    values[name] = texts.back().get();
  }

  // Callers must hold the mutex. Defaults go in first and slp.conf lines overwrite them, with a
  // later line of the same name winning; a file that cannot be read leaves the defaults.
  void EnsureLoadedLocked() {
    if (loaded) return;
    loaded = true;
    for (const auto& d : kDefaults) SetLocked(d[0], d[1]);
    std::string text;
    // The path is mapped beneath TAVRO_SYSTEM_ROOT, so each test reads its own etc/slp.conf.
    if (text_file::ReadPlainFile(paths::MapPath("/etc/slp.conf"), kMaxConfigBytes, &text)) {
      internal::ParseConfig(text, [this](const std::string& name, const std::string& value) {
        SetLocked(name, value);
      });
    }
  }
};

Store& TheStore() {
  static Store* store = new Store();  // used until exit, also from other static objects
  return *store;
}

// A text made only of blanks becomes empty.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

const char* SLPGetProperty(const char* name) {
  if (name == nullptr) return nullptr;
  Store& s = TheStore();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The first read of the process, or the first after a reset, loads the defaults and slp.conf.
  s.EnsureLoadedLocked();
  auto it = s.values.find(name);
  return it == s.values.end() ? nullptr : it->second->c_str();
}

void SLPPropertySet(const char* name, const char* value) {
  if (name == nullptr || *name == '\0') return;
  Store& s = TheStore();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Loading before setting keeps a later first load from overwriting the process's value with the
  // file's.
  s.EnsureLoadedLocked();
  // A null value is stored as "", which IntProperty then treats as not a number.
  s.SetLocked(name, value != nullptr ? value : "");
}

void SLPResetPropertiesForTesting() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Only the map is cleared, and `texts` keeps every string, so pointers from SLPGetProperty stay
  // valid; the next access reloads everything.
  s.values.clear();
  s.loaded = false;
}

namespace internal {

std::string Property(const std::string& name) {
  const char* v = SLPGetProperty(name.c_str());
  return v != nullptr ? v : "";
}

int IntProperty(const std::string& name, int fallback) {
  const std::string text = Trim(Property(name));
  // At most nine digits keep atoi within int. A sign, a fraction or an empty text gives
  // `fallback`, while " 12 " gives 12.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return fallback;
  return std::atoi(text.c_str());
}

bool BoolProperty(const std::string& name) {
  std::string text = Trim(Property(name));
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // " TRUE " is true, but "1" or "yes" is false.
  return text == "true";
}

std::vector<std::string> ListProperty(const std::string& name) {
  std::vector<std::string> out;
  const std::string text = Property(name);
  size_t start = 0;
  // The `<=` reads the entry after the last comma, and " a, ,b," gives {"a", "b"}.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = Trim(text.substr(start, comma - start));
    if (!item.empty()) out.push_back(std::move(item));
    start = comma + 1;
  }
  return out;
}

std::vector<int> IntListProperty(const std::string& name) {
  std::vector<int> out;
  for (const std::string& item : ListProperty(name)) {
    // Entries arrive already trimmed by ListProperty, so "250, x ,500" gives {250, 500}.
    if (item.size() > 9 || item.find_first_not_of("0123456789") != std::string::npos) continue;
    out.push_back(std::atoi(item.c_str()));
  }
  return out;
}

void ParseConfig(const std::string& text,
                 const std::function<void(const std::string&, const std::string&)>& apply) {
  for (const std::string& raw : text_file::SplitLines(text)) {
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // Only the first '=' splits the line, so "a = b = c" sets a to "b = c"; an empty value is
    // kept.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = Trim(line.substr(0, eq));
    if (name.empty()) continue;
    apply(name, Trim(line.substr(eq + 1)));
  }
}

}  // namespace internal
}  // namespace tavro::slp

// Proxy settings from the environment; no PAC on Linux.
#include "platform/proxy.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

namespace tavro::proxy {

namespace {

// The lower-case name is looked at first, and the first one that is set and not empty decides
// alone: if it does not parse, the result is nullopt and the upper-case name is never tried.
std::optional<HostPort> FromEnvironment(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return ParseProxyVariable(value);
  }
  return std::nullopt;
}

// Reads the environment afresh on each call, so a variable changed later is seen; every PAC
// question reports no answer.
class EnvironmentSettings : public Settings {
 public:
  std::optional<HostPort> HttpsProxy() const override {
    return FromEnvironment("https_proxy", "HTTPS_PROXY");
  }
  std::optional<HostPort> HttpProxy() const override {
    return FromEnvironment("http_proxy", "HTTP_PROXY");
  }
  std::optional<int> PacEnabled() const override { return std::nullopt; }
  std::optional<std::string> PacUrl() const override { return std::nullopt; }
  bool FetchPacScript(const std::string&, std::string&) const override { return false; }
  bool EvaluatePac(const std::string&, const std::string&, std::vector<PacProxy>&) const override {
    return false;
  }
};

// Guards g_override; ScopedSettings and CurrentSettings touch the override only while holding it.
std::mutex g_mutex;
// When empty, CurrentSettings falls back to SystemSettings.
std::shared_ptr<const Settings> g_override;

// Host names of the DNS and IPv4 addresses need no more; anything else is refused.
bool PlainHostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::optional<HostPort> ParseProxyVariable(const std::string& value) {
  std::string rest = value;
  const size_t scheme = rest.find("://");
  if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
  // The authority ends at the first "/" (a path), "?" or "#".
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Credentials go before the last "@"; they are dropped here.
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  if (rest.empty()) return std::nullopt;

  HostPort hp;
  std::string portText;
  // A bracketed host keeps its brackets and may hold only hex digits, ':' and '.'; "[]" is
  // refused.
  if (rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos || close == 1) return std::nullopt;
    hp.host = rest.substr(0, close + 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      portText = after.substr(1);
    }
    for (size_t i = 1; i < close; ++i) {
      const char c = rest[i];
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
        return std::nullopt;
    }
  } else {
    // The first colon splits host from port, so "h:1:2" leaves port text "1:2", which the digit
    // check refuses.
    const size_t colon = rest.find(':');
    hp.host = rest.substr(0, colon);
    if (colon != std::string::npos) portText = rest.substr(colon + 1);
    if (hp.host.empty()) return std::nullopt;
    for (char c : hp.host)
      if (!PlainHostCharacter(c)) return std::nullopt;
  }

  // No port given means 1080.
  if (portText.empty()) {
    hp.port = 1080;
    return hp;
  }
  // Five digits at most, so the sum cannot overflow; "65536" passes this check but fails the
  // range, and "0" is refused.
  if (portText.size() > 5) return std::nullopt;
  long port = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  hp.port = static_cast<int>(port);
  return hp;
}

std::shared_ptr<const Settings> SystemSettings() {
  static const std::shared_ptr<const Settings> settings = std::make_shared<EnvironmentSettings>();
  return settings;
}

// The shared_ptr is copied under the lock, so a caller keeps its settings even if the override
// changes afterwards.
std::shared_ptr<const Settings> CurrentSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_override ? g_override : SystemSettings();
}

// Each scope restores the override it replaced, so nested scopes have to end in reverse order.
ScopedSettings::ScopedSettings(std::shared_ptr<const Settings> settings) {
  std::lock_guard<std::mutex> lock(g_mutex);
  previous_ = g_override;
  g_override = std::move(settings);
}

ScopedSettings::~ScopedSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_override = previous_;
}

}  // namespace tavro::proxy

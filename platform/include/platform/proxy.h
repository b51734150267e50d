// The proxy the system's settings name for an address, as host and port.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// On the Mac the proxy comes from the system configuration: an HTTPS proxy, an HTTP proxy,
// or a proxy auto-configuration (PAC) script fetched and evaluated for each address. Linux
// has no such store; the settings are the environment variables https_proxy and
// http_proxy (lower case first, then upper case), and there is never a PAC script. The
// PAC part stays behind the interface so that the code that reads it can be tested with
// a double.
namespace tavro::proxy {

struct HostPort {
  std::string host;  // a name, an IPv4 address, or an IPv6 address in brackets
  int port = 0;
};

// One answer of a PAC evaluation: a host without a name is a direct connection.
struct PacProxy {
  std::string host;
  int port = 0;
};

// The system's proxy settings, as one object that is asked key by key.
class Settings {
 public:
  virtual ~Settings() = default;
  // The HTTPS proxy, when one is configured.
  virtual std::optional<HostPort> HttpsProxy() const = 0;
  // The HTTP proxy, when one is configured.
  virtual std::optional<HostPort> HttpProxy() const = 0;
  // Whether the PAC switch is present at all, and its value.
  virtual std::optional<int> PacEnabled() const = 0;
  // The PAC script's address, when one is configured.
  virtual std::optional<std::string> PacUrl() const = 0;
  // Fetches the script (decoded as ISO Latin-1 into UTF-8); false when it cannot.
  virtual bool FetchPacScript(const std::string& url, std::string& script) const = 0;
  // Evaluates the script for `address`; false when it cannot be evaluated.
  virtual bool EvaluatePac(const std::string& script, const std::string& address,
                           std::vector<PacProxy>& answers) const = 0;
};

// Parses a proxy variable's value ("http://user:secret@host:3128/", "host:8080",
// "[::1]:3128"). Credentials are dropped: nothing downstream reads them, and they must
// never reach a command line. A value without a port gets 1080, as curl would use.
// Nothing (std::nullopt) for an empty value, a host with blanks or control characters,
// or a port that is not a number from 1 to 65535.
std::optional<HostPort> ParseProxyVariable(const std::string& value);

// The settings of this machine: read from the environment at each question.
std::shared_ptr<const Settings> SystemSettings();

// The settings in use: SystemSettings(), or the double of a ScopedSettings.
std::shared_ptr<const Settings> CurrentSettings();

// Test double: while alive, CurrentSettings() answers `settings`. Scopes nest.
class ScopedSettings {
 public:
  explicit ScopedSettings(std::shared_ptr<const Settings> settings);
  ~ScopedSettings();
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;

 private:
  std::shared_ptr<const Settings> previous_;
};

}  // namespace tavro::proxy

// The query object of tavrobidi: the printer's PPD copy and its dynamic keywords, the
// Bonjour resolution, the installed-printers plist and the fetch.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bidi/tavrobidi.h"
#include "bonjour_browser.h"
#include "serverdata/sdm_types.h"

namespace tavro::bidi {

constexpr const char* kBidiVersion = "6.3.0.001";
// The program's two text buffers hold 255 bytes and the terminating zero.
constexpr size_t kMaxArgumentBytes = 255;
constexpr size_t kMaxKeywordBytes = 31;

// The keyword of a PPD line that contains "Dynamic": the line's second blank-separated
// word without its first character ("W1 xKEYWORD rest" gives "KEYWORD"). Nothing for a
// line without "Dynamic", without two blanks, with two blanks in a row after the first
// word, with an empty keyword or a keyword longer than kMaxKeywordBytes.
std::optional<std::string> DynamicKeywordOfLine(const std::string& line);

// The parts of a Bonjour URI such as "dnssd://My%20Printer._ipp._tcp.local./?uuid=1".
struct BonjourUrlParts {
  bool ok = false;
  std::string prefix;   // "dnssd"
  std::string service;  // "_ipp._tcp"
  std::string domain;   // "local./?uuid=1": everything after the service type's dot
  std::string name;     // "My Printer", percent-decoded
};
BonjourUrlParts BreakBonjourUrl(const std::string& uri);

// What the Bonjour cache file becomes for a resolved address: only a numeric IPv4 address
// is ever written, and only when the cache does not already hold it.
bool ShouldWriteBonjourCache(const std::optional<std::string>& cached, const std::string& address);

// The last numeric address the resolver lists for `host`, or "" when it fails (then
// "getaddrinfo failed" and the reason go to standard error).
std::string lookup_host(const std::string& host);

class BiDi : public BonjourBrowserDelegate {
 public:
  BiDi(const BidiEnvironment& env, const std::string& url, const std::string& sessionName);

  bool getPPDPath();
  bool connectedToNetwork() const;
  bool getAllPPDKeysWithDynamicFlag();
  bool isBonjourPrinter() const { return isBonjourPrinter_; }
  // Starts the browser when the network is there; the outcome arrives later.
  bool resolveBonjourIP();
  void browserResolveComplete(const std::string& address) override;
  void getBiDiDataAndExit();
  bool ifSameIPExists(const std::string& address, const std::string& destination) const;
  bool AddKey(const std::string& key, const std::string& value, const std::string& plistPath) const;
  void termintecalled();

  // Pumps the Bonjour events until the program is to end: after the fetch, or when woken
  // by a signal. Without a browser (no network) it only waits for the signal.
  void RunEventLoop();

  bool finished() const { return finished_; }
  const std::vector<std::string>& dynamicKeys() const { return arrayOfDynamicPPDKeys_; }
  const std::string& printerIP() const { return PrinterIP_; }
  const std::string& fullPathToPPD() const { return fullPathToPPD_; }

 private:
  std::string PathWithExtension(const char* extension) const;

  const BidiEnvironment& env_;
  std::string pURL_;
  std::string pSessionName_;
  std::string PrinterIP_;
  std::string fullPathToPPD_;
  bool isBonjourPrinter_ = false;
  std::vector<std::string> arrayOfDynamicPPDKeys_;
  std::vector<std::wstring> keyTexts_;
  std::vector<SDMKeyValuePair> keyPairs_;
  SDMKeyValueList keyList_{};
  SDMKeyValueList* pList_serverPpdDefaults_ = nullptr;
  BonjourUrlParts bonjour_;
  std::unique_ptr<bonjour::Backend> backend_;
  std::unique_ptr<BonjourBrowser> browser_;
  bool finished_ = false;
};

}  // namespace tavro::bidi

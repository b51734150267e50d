// CadmoraUtility: one server query through the server-communication frameworks (virtual
// printers, locked keys, locale, product, installable options and the server's current
// option values), and the fetch of one file from the server's disk.
//
// Entry point of the discovery run (one query per server, on the run's thread):
//
//   std::string product, locale, device;  // locale and device empty on entry
//   std::unique_ptr<CadmoraUtility> query = CadmoraUtility::InitWithServerIP(
//       controller, address, "print", product, locale, device,
//       controller.cadmoraLocale.c_str(), /*collectSaved=*/true);
//   - query set: the server answered; query->listOfVirtualPrinters() and
//     query->getCadmoraOptionsAndValues() (nullopt: no installable options);
//   - query null and `locale` not empty: the query failed after the locale was read; list
//     the server with what was read (no virtual printers, no options);
//   - query null and `locale` empty: the server returned no data.
//
// Texts the server sends for the 128-byte fields (product, locale, device name, the virtual
// printer asked for) are cut at 127 bytes, never inside a UTF-8 character.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/options_text.h"
#include "installer/wrln.h"

namespace tavro::installer {

class InstallerController;

// What the discovery asks for and the wizard fetches for the printer picture.
inline constexpr char kQueryVirtualPrinter[] = "print";
inline constexpr char kPrinterIconRemotePath[] = "/not-scsi0/httpd/htdocs/images/img_printer.gif";
inline constexpr char kPrinterIconFileName[] = "img_printer.gif";

class CadmoraUtility {
 public:
  // Queries the server at `address` (IPv4 text or host name). Answers the object, or null
  // when connecting, either time-out call, opening the logical-printer or the attribute
  // session, or closing the attribute session failed; what was written into the three
  // texts by then stays (the connection is closed either way).
  //  - `virtualPrinter`: whose locked keys are wanted ("print" or the chosen one);
  //  - `productOut`: the server's default "Product", as "\"(<product>)\"" (written whenever
  //    the attribute session opened, with or without installable options);
  //  - `localeOut`: the server's locale; `deviceOut`: empty on entry, receives the text
  //    before the short name of the first virtual printer whose name has a blank;
  //  - `language`: the code labels are wanted in, null for "en"; a language the server
  //    does not support falls back to "en" with a log line;
  //  - `collectSaved`: when the query succeeds and the controller's gExistingPpdOpts is
  //    set, appends "<address>: '<key>' '<value>'" and a line feed for each value the server
  //    marks current (flag bit 1). Only keys and values that are PPD keywords (printable
  //    ASCII without blank, quote, colon or slash) make a line; others are dropped and
  //    logged, so that a server's text can never forge lines for other owners.
  // Log lines go to `controller.Log`; locked keys are announced on standard output.
  static std::unique_ptr<CadmoraUtility> InitWithServerIP(
      InstallerController& controller, const std::string& address,
      const std::string& virtualPrinter, std::string& productOut, std::string& localeOut,
      std::string& deviceOut, const char* language, bool collectSaved);

  // Release: closes the logical-printer session again (status ignored).
  ~CadmoraUtility();
  CadmoraUtility(const CadmoraUtility&) = delete;
  CadmoraUtility& operator=(const CadmoraUtility&) = delete;

  // The short name of each virtual printer, in the server's order.
  const std::vector<std::string>& listOfVirtualPrinters() const { return listOfVirtualPrinters_; }
  // "*" followed by each locked "ZU" key of the virtual printer asked for.
  const std::vector<std::string>& listOfLockedKeys() const { return listOfLockedKeys_; }
  // The installable options with their labels and flags; nullopt when the server reported
  // none (neither key set known, or no key).
  const std::optional<std::vector<InstallableOption>>& getCadmoraOptionsAndValues() const {
    return cadmoraOptionsAndValues_;
  }
  // Whether some virtual printer's name contains the one asked for.
  bool validVirtualPrinterName() const { return validVirtualPrinterName_; }
  // Status of the last framework call (0: success).
  int err() const { return err_; }

  // Copies the file `remotePath` of the server `host` to `localPath`: true when every call
  // succeeded and the file was written; false when a text is missing, the file does not
  // exist on the server (nothing is fetched) or any call failed.
  static bool GetPrinterIcon(const char* host, const char* remotePath, const char* localPath);

  // Collects the locked keys of `tree` and its sub-trees (each key once); called with depth
  // 1 and flag true. Trees nested deeper than 64 levels are not followed further.
  void ParseAttributes(const CadmoraAttributes* tree, int depth, bool flag);

 private:
  explicit CadmoraUtility(InstallerController& controller) : controller_(controller) {}
  bool Query(std::string& productOut, std::string& localeOut, std::string& deviceOut,
             const std::string& language, bool collectSaved);
  void ReadVirtualPrinters(std::string& deviceOut);
  void ReadLocale(std::string& localeOut);
  void ReadProduct(std::string& productOut);
  void ReadOptions(const std::string& language, bool collectSaved, std::string* savedLines);
  bool Fail();  // ends the connection of a failed query; answers false

  InstallerController& controller_;
  std::vector<std::string> listOfLockedKeys_;
  std::string hostname_;
  std::vector<std::string> listOfVirtualPrinters_;
  int err_ = 0;
  CadmoraServer server_{};
  CadmoraSessionHandle lphandle_{};
  CadmoraSessionHandle ATTRhandle_{};
  int32_t lpcount_ = -1;
  std::string lpname_;
  bool validVirtualPrinterName_ = false;
  bool connected_ = false;
  int lockedKeyCount_ = 0;
  std::optional<std::vector<InstallableOption>> cadmoraOptionsAndValues_;
};

// True when `text` may stand as a PPD keyword or option value in a saved-options line:
// not empty, printable ASCII, no blank, quote, apostrophe, colon or slash.
bool IsPpdKeywordText(const std::string& text);

}  // namespace tavro::installer

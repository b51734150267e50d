// The controller's side of the add-by-address window: typing a server's name or address with
// a drop-down of the discovered servers that match, the direct query of a typed server, and
// the printer-name fields of both selection windows.
#pragma once

#include <string>
#include <vector>

#include "installer/installer_state.h"
#include "installer/server_selection.h"

namespace tavro::installer {

class InstallerController;

// The name-or-address text and the printer name hold at most this many bytes of UTF-8.
inline constexpr size_t kMaxTypedNameBytes = 64;
// The drop-down shows at most this many rows, is this wide and sits this far below the field.
inline constexpr int kMaxDropDownRows = 14;
inline constexpr int kDropDownWidth = 237;

// 1 when `text` is a dotted IPv4 address: digits and exactly three ".", every part with a
// digit and a value below 256 (leading zeros allowed); 0 otherwise and for null.
int isValidIp4(const char* text);

struct Frame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The add-by-address window as data: what the view shows and the state the handlers keep.
struct AddPrinterWindow {
  // The fields' texts as the program set them (the view shows them with ChangeValue, which
  // sends no text event).
  std::string nameOrAddressText;
  std::string printerNameText;
  std::string languageText;
  std::string driverText;
  std::vector<std::string> queueItems;
  int queueSelected = -1;
  LangMenu langMenu;
  std::string picture = kDefaultPrinterPicture;
  // The drop-down list.
  bool listShown = false;
  int listSelectedRow = -1;
  Frame listFrame;
  // The name-or-address field's frame (bottom-left origin, as the list's y counts) and the
  // list's row height and vertical intercell spacing.
  Frame field{20, 300, 300, 22};
  double rowHeight = 17.0;
  double intercellSpacing = 2.0;
  bool noPrintersFoundShown = false;
  bool wheelRunning = false;
  bool printerNameEnabled = false;
  bool popUpsEnabled = false;
  bool instOptsEnabled = false;
  bool installEnabled = false;
  bool nameWasResolved = false;
  int beeps = 0;
  // The accepted byte lengths of the name-or-address text and of the printer name (the
  // second shared by both windows' name fields).
  size_t prevRawLen1 = 0;
  size_t prevRawLen2 = 0;
  // The server picked from the list; ipAddrServersName pairs with the controller's
  // ipAddrServersIPaddr and takes precedence.
  HeapString ipAddServerName;
  HeapString ipAddServerIPaddr;
  HeapString ipAddServerProdName;
  HeapString ipAddrServersName;
};

// The keyboard commands of the name-or-address field.
enum class FieldCommand { kMoveUp, kMoveDown, kInsertNewline, kTab, kOther };

// Opens the window (hitDiscAddByNameOrIPAddr:): waits for a running discovery pass to stop,
// empties the list and the fields, sets the buttons and flips to the window.
void hitDiscAddByNameOrIPAddr(InstallerController& controller, AddPrinterWindow& window);
// Empties the fields filled by the last query (and the name-or-address field with `all`).
void clearAddByNameOrIPAddrFields(InstallerController& controller, AddPrinterWindow& window,
                                  bool all);
// The user changed the name-or-address field to `text` (a program's own change is no
// typing and never comes here). Empties the saved-options text, lists the matches or
// queries a complete address or single-label name.
void nameOrAddressTextDidChange(InstallerController& controller, AddPrinterWindow& window,
                                ServerSelection& selection, const std::string& text);
// The user changed a printer-name field (either window) to `text`; `fieldText` receives
// what the field then shows and `installEnabled` the install button's state.
void printerNameTextDidChange(InstallerController& controller, AddPrinterWindow& window,
                              const std::string& text, std::string* fieldText,
                              bool* installEnabled);
// Lists the discovered servers that match the typed text (through the discovery run).
void showMatchingPrinters(InstallerController& controller, AddPrinterWindow& window);
// A key command in the name-or-address field; always handled (true).
bool nameOrAddressCommand(InstallerController& controller, AddPrinterWindow& window,
                          ServerSelection& selection, FieldCommand command);
// A click on row `row` of the drop-down.
void hitIPaddrTableView(InstallerController& controller, AddPrinterWindow& window,
                        ServerSelection& selection, int row);
// Queries the server picked or typed and fills the window: true when filled (or no server
// was given), false when the server is not usable.
bool doIPaddrNameOrIPaddr(InstallerController& controller, AddPrinterWindow& window,
                          ServerSelection& selection);
// The queue pop-up chose item `index`.
void hitIPaddrChooseQueue(InstallerController& controller, AddPrinterWindow& window, int index);
// The install button: creates the queues (adding another printer), waits for phase one's
// package (phaseOneAwaitInstallHook), or installs ("CFA" logged when that was aborted).
void hitIPaddrInstall(InstallerController& controller);
// Back to discovery.
void hitIPaddrNetworkPrinters(InstallerController& controller);

}  // namespace tavro::installer

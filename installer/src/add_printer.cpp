// The add-by-address window's handlers: the typed name or address, its drop-down of matching
// discovered servers, the direct query of a typed server, and the printer-name fields.
#include "installer/add_printer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "installer/discovery_run.h"
#include "installer/installer_controller.h"
#include "installer/phase_one.h"
#include "installer/server_query.h"

namespace tavro::installer {

namespace {

// Sends a fresh ControlState with only `visible` set, so every other field the view reads comes
// from ControlState's defaults.
void Show(InstallerController& c, ControlId control, bool visible) {
  ControlState state;
  state.visible = visible;
  c.view().SetControl(control, state);
}

// A number the user is still typing: no "." and inside the three-column rendering of its
// clamped value ("1", "10", "255"; not "300").
bool NumberLike(const std::string& text) {
  if (text.find('.') != std::string::npos) return false;
  // strtol reads only the leading digits: "300" gives 300, which is clamped to 255 and rendered
  // "255", which does not contain "300", so the answer is false. "12" renders " 12" and is true.
  // Empty text renders "  0" and also counts as a number, while "abc" does not.
  long value = std::strtol(text.c_str(), nullptr, 10);
  value = std::clamp(value, 0L, 255L);
  char rendered[8];
  // "%3ld" pads to three columns, so the eight-byte buffer holds at most "255" and the NUL.
  std::snprintf(rendered, sizeof rendered, "%3ld", value);
  return std::string(rendered).find(text) != std::string::npos;
}

// The product name inside `"(` and `)"` of a product attribute, at most 127 bytes.
std::optional<std::string> ProductInAttribute(const std::string& attribute) {
  // For example, `*Product: "(Tavro X)"` gives "Tavro X". The search for `)"` starts after the
  // opening, so the two marks never overlap.
  const size_t open = attribute.find("\"(");
  if (open == std::string::npos) return std::nullopt;
  const size_t start = open + 2;
  const size_t close = attribute.find(")\"", start);
  if (close == std::string::npos) return std::nullopt;
  return CutAtCharacter(attribute.substr(start, close - start), 127);
}

// Falls back to index 0 when kQueryVirtualPrinter is not listed. The caller indexes `items` with
// the result, so the list must not be empty.
void SelectQueue(std::vector<std::string>& items, int* selected) {
  const auto print = std::find(items.begin(), items.end(), std::string(kQueryVirtualPrinter));
  *selected = print == items.end() ? 0 : static_cast<int>(print - items.begin());
}

}  // namespace

int isValidIp4(const char* text) {
  if (text == nullptr) return 0;
  int dots = 0;
  int digitsInPart = 0;
  int value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '.') {
      if (digitsInPart == 0 || ++dots > 3) return 0;
      digitsInPart = 0;
      value = 0;
    } else if (*p >= '0' && *p <= '9') {
      value = value * 10 + (*p - '0');
      if (value >= 256) return 0;
      ++digitsInPart;
    } else {
      return 0;
    }
  }
  return dots == 3 && digitsInPart > 0 ? 1 : 0;
}

void hitDiscAddByNameOrIPAddr(InstallerController& c, AddPrinterWindow& w) {
  // Any running search is cancelled before the window's state is reset, so no late result refills
  // the lists cleared below.
  CancelSearchImplicitly(c);

  c.chosenPrinterIndex = -1;
  c.viewServerNameTwo.clear();
  c.viewIPAddressTwo.clear();
  c.viewPrinterProdTwo.clear();
  c.view().ScrollTableToRow(ControlId::kIpAddrServerTableView, 0);
  w.listShown = false;
  Show(c, ControlId::kIpAddrServerScrollView, false);
  c.view().ReloadTable(ControlId::kIpAddrServerTableView);
  w.noPrintersFoundShown = false;
  Show(c, ControlId::kIpAddrServerNoPrintersFound, false);

  // The whole window is reset before FlipWindow, so it appears with an empty field, a hidden list
  // and disabled install controls.
  c.SetupButton(ControlId::kIpAddrServerDiscoverButton, false, true, 0);
  c.SetupButton(ControlId::kIpAddrServerAddByNameOrIpButton, false, false, 1);
  w.instOptsEnabled = false;
  w.installEnabled = false;
  clearAddByNameOrIPAddrFields(c, w, true);
  c.FlipWindow(WindowId::kIpAddrServer);
}

// With `all` false the typed name is kept, which lets a text edit clear everything derived from an
// earlier server without erasing what the user is typing. Some of the cleared state lives on the
// controller and some on the window.
void clearAddByNameOrIPAddrFields(InstallerController& c, AddPrinterWindow& w, bool all) {
  if (all) w.nameOrAddressText.clear();
  c.viewServerNameTwo.clear();
  c.viewIPAddressTwo.clear();
  c.viewPrinterProdTwo.clear();
  w.languageText.clear();
  w.driverText.clear();
  w.printerNameText.clear();
  w.langMenu = LangMenu();
  w.queueItems.clear();
  w.queueSelected = -1;
  w.ipAddServerName.reset();
  w.ipAddServerIPaddr.reset();
  w.ipAddServerProdName.reset();
  w.ipAddrServersName.reset();
  c.ipAddrServersIPaddr.reset();
  c.numRowsInTableViewIPAd = 0;
  c.usersPrinterNameChanged = false;
  c.usersPrinterName.reset();
  w.picture = kDefaultPrinterPicture;
  w.printerNameEnabled = false;
  w.popUpsEnabled = false;
  w.instOptsEnabled = false;
  w.installEnabled = false;
}

void nameOrAddressTextDidChange(InstallerController& c, AddPrinterWindow& w,
                                ServerSelection& selection, const std::string& text) {
  // Only this field's edits forget the saved option values: a new server is being sought,
  // while an edit of the proposed printer name keeps the chosen server's values.
  c.globals().gExistingPpdOpts = std::string();
  clearAddByNameOrIPAddrFields(c, w, false);
  // This count is kept only on the empty-text path below: otherwise showMatchingPrinters recounts
  // the rows.
  c.numRowsInTableViewIPAd = c.discovery() ? c.discovery()->sNumPrintersShownIPAd() : 0;
  w.nameOrAddressText = text;
  c.changingServerName = text;
  w.nameWasResolved = false;
  w.noPrintersFoundShown = false;
  Show(c, ControlId::kIpAddrServerNoPrintersFound, false);

  // An over-long edit is counted as a beep and cut back to the previous accepted length (never
  // past the maximum). The kept bytes are the new text's leading ones, not the old text.
  if (text.size() > kMaxTypedNameBytes) {
    ++w.beeps;
    w.nameOrAddressText = CutAtCharacter(text, std::min(w.prevRawLen1, kMaxTypedNameBytes));
    c.changingServerName = w.nameOrAddressText;
  }
  // Records the accepted length that the next over-long edit is cut back to.
  w.prevRawLen1 = w.nameOrAddressText.size();
  if (w.nameOrAddressText.empty()) {
    w.wheelRunning = false;
    w.listShown = false;
    Show(c, ControlId::kIpAddrServerScrollView, false);
    return;
  }

  showMatchingPrinters(c, w);
  const int listed = static_cast<int>(c.viewServerNameTwo.size());
  // Shows at most kMaxDropDownRows rows, although Return may select any row up to `listed`.
  const int n = std::min(listed, kMaxDropDownRows);
  if (n >= 1) {
    // Rows run from 0 to listed - 1: a selection left at `listed` by a longer list would
    // make Return take nothing.
    if (w.listSelectedRow < 0 || w.listSelectedRow >= listed) w.listSelectedRow = 0;
    // The height is rows times the row pitch: with a row height of 17 and spacing of 2, three rows
    // give 57. The frame is offset 6 along x and h + 3 along y from the field.
    const int h = static_cast<int>(n * (w.rowHeight + w.intercellSpacing));
    w.listFrame = Frame{w.field.x + 6, w.field.y - h - 3, kDropDownWidth, h};
    w.listShown = true;
    Show(c, ControlId::kIpAddrServerScrollView, true);
    c.view().ReloadTable(ControlId::kIpAddrServerTableView);
    return;
  }

  // No discovered server matches the text, so the typed server itself is queried, with the wheel
  // marked as running while the query runs.
  w.listShown = false;
  Show(c, ControlId::kIpAddrServerScrollView, false);
  w.wheelRunning = true;
  w.nameWasResolved = true;
  const std::string typed = c.changingServerName;
  // A dotless text that is not a partly typed number is taken as a host name, and any other text
  // must be a complete IPv4 address. "printsrv" is queried. "12" and "192.168" are not, and they
  // show the no-printers notice at once.
  const bool candidate = (typed.find('.') == std::string::npos && !NumberLike(typed)) ||
                         isValidIp4(typed.c_str()) == 1;
  if (candidate) {
    w.noPrintersFoundShown = !doIPaddrNameOrIPaddr(c, w, selection);
  } else {
    w.noPrintersFoundShown = true;
  }
  Show(c, ControlId::kIpAddrServerNoPrintersFound, w.noPrintersFoundShown);
  w.wheelRunning = false;
}

void printerNameTextDidChange(InstallerController& c, AddPrinterWindow& w, const std::string& text,
                              std::string* fieldText, bool* installEnabled) {
  c.usersPrinterNameChanged = true;
  std::string shown = text;
  // A trailing '#' or '/' is dropped with a beep, only one per edit.
  if (!shown.empty() && (shown.back() == '#' || shown.back() == '/')) {
    ++w.beeps;
    shown.pop_back();
  }
  // The limit is tested on the raw text. When it is exceeded, the caller's install flag is left as
  // it was and the name is cut back to the previous accepted length.
  if (text.size() <= kMaxTypedNameBytes) {
    c.usersPrinterName = shown;
    *installEnabled = !shown.empty();
  } else {
    ++w.beeps;
    shown = CutAtCharacter(shown, std::min(w.prevRawLen2, kMaxTypedNameBytes));
    c.usersPrinterName = shown;
  }
  w.prevRawLen2 = shown.size();
  *fieldText = shown;
}

void showMatchingPrinters(InstallerController& c, AddPrinterWindow& w) {
  (void)w;
  // The three parallel lists are emptied before setupPrinters2 refills them. Without a discovery
  // they stay empty and the row count stays 0.
  c.numRowsInTableViewIPAd = 0;
  c.requestedSearchType = 1;
  c.viewServerNameTwo.clear();
  c.viewIPAddressTwo.clear();
  c.viewPrinterProdTwo.clear();
  if (c.discovery()) c.discovery()->setupPrinters2();
  c.numRowsInTableViewIPAd = static_cast<int>(c.viewServerNameTwo.size());
}

bool nameOrAddressCommand(InstallerController& c, AddPrinterWindow& w, ServerSelection& selection,
                          FieldCommand command) {
  // While the list is hidden every command goes to the text view. The answer is always true, so
  // the field never handles a command itself while the list is up.
  if (!w.listShown) return true;  // the text view does its own editing
  const int rows = static_cast<int>(c.viewServerNameTwo.size());
  const int r = w.listSelectedRow;
  switch (command) {
    case FieldCommand::kMoveUp:
      // Up stops at row 0 and down at the last row. From the unselected state (-1) up does nothing
      // and down selects row 0.
      if (r <= 0) break;
      w.listSelectedRow = r - 1;
      c.view().ScrollTableToRow(ControlId::kIpAddrServerTableView, r - 1);
      break;
    case FieldCommand::kMoveDown:
      if (r >= rows - 1) break;
      w.listSelectedRow = r + 1;
      c.view().ScrollTableToRow(ControlId::kIpAddrServerTableView, r + 1);
      break;
    case FieldCommand::kInsertNewline:
      if (r >= 0 && r < rows) hitIPaddrTableView(c, w, selection, r);
      break;
    case FieldCommand::kTab:
    case FieldCommand::kOther:
      break;
  }
  return true;
}

void hitIPaddrTableView(InstallerController& c, AddPrinterWindow& w, ServerSelection& selection,
                        int row) {
  // The three lists are read in parallel at the same index, so the row must be inside all of them.
  if (row < 0 || static_cast<size_t>(row) >= c.viewServerNameTwo.size() ||
      static_cast<size_t>(row) >= c.viewIPAddressTwo.size() ||
      static_cast<size_t>(row) >= c.viewPrinterProdTwo.size()) {
    return;
  }
  const size_t i = static_cast<size_t>(row);
  // Filled by the program: shown without a text event, so no typing follows.
  w.nameOrAddressText = c.viewServerNameTwo[i];
  w.ipAddServerName = c.viewServerNameTwo[i];
  w.ipAddServerIPaddr = c.viewIPAddressTwo[i];
  w.ipAddServerProdName = c.viewPrinterProdTwo[i];
  doIPaddrNameOrIPaddr(c, w, selection);
  c.view().DeselectAllRows(ControlId::kIpAddrServerTableView);
  w.listSelectedRow = -1;
  w.listShown = false;
  w.listFrame = Frame{w.listFrame.x, w.listFrame.y, 0, 0};
  Show(c, ControlId::kIpAddrServerScrollView, false);
}

bool doIPaddrNameOrIPaddr(InstallerController& c, AddPrinterWindow& w, ServerSelection& selection) {
  std::string address;
  std::string name;
  // The address comes from the first source that has one: the controller's chosen address, then
  // the clicked row, then the typed text cut to kMaxTypedNameBytes. The shown name falls back to
  // the address. With no source at all there is nothing to query, and the answer is success.
  if (c.ipAddrServersIPaddr && !c.ipAddrServersIPaddr->empty()) {
    address = *c.ipAddrServersIPaddr;
    name = w.ipAddrServersName.value_or(address);
  } else if (w.ipAddServerIPaddr && !w.ipAddServerIPaddr->empty()) {
    address = *w.ipAddServerIPaddr;
    name = w.ipAddServerName.value_or(address);
  } else if (!c.changingServerName.empty()) {
    address = CutAtCharacter(c.changingServerName, kMaxTypedNameBytes);
    name = address;
  } else {
    return true;
  }
  const std::string logName = PrintableForLog(name);

  WizardQueryAnswer answer;
  if (selection.services.query) {
    answer = selection.services.query(c, address, std::string(kQueryVirtualPrinter), true);
  }
  // An answer lacking either the locale or the product attribute fails, as does one whose product
  // is not among the carried names.
  if (answer.locale.empty() || answer.product.empty()) {
    c.Log("For '" + logName + "' no *Product ");
    return false;
  }
  const std::optional<std::string> found = ProductInAttribute(answer.product);
  std::optional<std::string> product;
  // Every carried name checked before the match is logged as a miss, so the log shows what was
  // compared.
  for (const std::string& carried : c.productNames) {
    if (found && carried == *found) {
      c.Log("For '" + logName + "' need '" + carried + "' and got it!");
      product = carried;
      break;
    }
    c.Log("For '" + logName + "' need '" + carried + "' but got '" +
          PrintableForLog(found.value_or(answer.product)) + "'");
  }
  if (!product) {
    c.Log("For '" + logName + "' nothing found");
    return false;
  }

  w.languageText = answer.locale;
  // A server with no virtual printers sets abortingAction as well as failing.
  if (answer.virtualPrinters.empty()) {
    c.abortingAction = true;
    return false;
  }
  if (!c.chosenQueueTitle) {
    c.chosenQueueIndex = 0;
    c.chosenQueueTitle = answer.virtualPrinters.front();
  }
  // SelectQueue prefers kQueryVirtualPrinter, otherwise the first queue, and its choice replaces
  // any earlier queue title.
  w.queueItems = answer.virtualPrinters;
  SelectQueue(w.queueItems, &w.queueSelected);
  c.chosenQueueTitle = w.queueItems[static_cast<size_t>(w.queueSelected)];

  w.ipAddServerProdName = *product;
  BuildLangModelMenu(c, *product, w.ipAddServerProdName, &w.langMenu);

  c.theOptionsAndValues = answer.options;
  // Finds the first discovered row of the same name and takes its original index. Without a match
  // the index is left as it was.
  for (size_t i = 0; i < c.viewServerNameOne.size() && i < c.viewOriginalIndex.size(); ++i) {
    if (c.viewServerNameOne[i] == name) {
      c.chosenPrinterIndex = c.viewOriginalIndex[i];
      break;
    }
  }

  c.chosenPrinterTitle = name;
  c.serverName = name;
  c.ipv4NS = address;
  // The proposed printer name is read back from usersPrinterName after FormPrinterName.
  c.FormPrinterName();
  w.printerNameText = c.usersPrinterName.value_or("");

  if (answer.options && !answer.options->empty()) {
    c.SetInstallableOptionsString(*answer.options);
  } else {
    c.installableOptionsString.clear();
  }
  c.SetInstallableOptionsPane();

  w.picture = FetchServerPicture(selection.services, selection.pictureFolder, address);

  // The name field, pop-ups and install controls are enabled only here, after every step of the
  // query has succeeded.
  w.printerNameEnabled = true;
  w.popUpsEnabled = true;
  w.instOptsEnabled = true;
  w.installEnabled = true;
  return true;
}

void hitIPaddrChooseQueue(InstallerController& c, AddPrinterWindow& w, int index) {
  // Out-of-range choices are ignored. The printer name is then re-formed from the typed server
  // text and the new queue.
  if (index < 0 || static_cast<size_t>(index) >= w.queueItems.size()) return;
  w.queueSelected = index;
  c.chosenQueueIndex = index;
  c.chosenQueueTitle = w.queueItems[static_cast<size_t>(index)];
  c.chosenPrinterTitle = w.nameOrAddressText;
  c.FormPrinterName();
  w.printerNameText = c.usersPrinterName.value_or("");
}

void hitIPaddrInstall(InstallerController& c) { hitDiscInstall(c); }

void hitIPaddrNetworkPrinters(InstallerController& c) {
  // The saved option values are forgotten, as with a new typed server, before discovery restarts.
  c.globals().gExistingPpdOpts = std::string();
  RestartDiscoveryUnlessAborted(c);
}

}  // namespace tavro::installer

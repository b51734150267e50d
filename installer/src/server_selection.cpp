// The server and printer selection windows' handlers: the two tables' data, the choice and
// reading of a discovered server, its queues and picture, the language and model menu, and
// the restart that adds another printer.
#include "installer/server_selection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "installer/discovery_run.h"
#include "installer/installer_controller.h"
#include "installer/installer_text.h"
#include "installer/server_query.h"
#include "server_line.h"

namespace tavro::installer {

namespace {

constexpr size_t kMaxMenuTitleBytes = 126;
constexpr size_t kMaxTypedServerLine = 1023;

// Returns the index of the first queue named kQueryVirtualPrinter, or -1 when none has that name.
int SelectPrint(const std::vector<std::string>& items) {
  const auto print = std::find(items.begin(), items.end(), std::string(kQueryVirtualPrinter));
  return print == items.end() ? -1 : static_cast<int>(print - items.begin());
}

bool ImageHeader(const std::string& path) {
  // O_NOFOLLOW refuses a symbolic link at the path, so only the file itself is inspected.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  unsigned char head[8] = {};
  const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  // At least six bytes are needed for the GIF signatures. PNG needs all eight bytes, while JPEG
  // only checks its three-byte FF D8 FF start.
  if (got < 6) return false;
  if (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0) return true;
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got == 8 && std::memcmp(head, kPng, 8) == 0) return true;
  return head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// The product of menu entry `entry`: the *Product of the PPD the entry stands for (the
// entries and availablePPDNames are parallel; productsToDiscover names each PPD read with
// its product). A PPD left out of the products (no *DefaultPageSize) falls back to the
// product whose short nickname is `model`, else the last product. The file name alone is
// no short nickname ("... PS US" of "... PS"): matching only that way gave every entry the
// last product, so a server of the last product chose the first entry's driver.
std::string EntryProduct(const InstallerController& c, size_t entry, const std::string& model) {
  if (entry < c.availablePPDNames.size()) {
    const std::string& file = c.availablePPDNames[entry];
    // Only the first min(size) pairs are compared, so the parallel file and product lists are
    // never indexed past either end.
    const size_t read = std::min(c.productsToDiscover.size(), c.productNames.size());
    for (size_t k = 0; k < read; ++k) {
      if (c.productsToDiscover[k] == file) return c.productNames[k];
    }
  }
  const size_t count = std::min(c.productNames.size(), c.shtNickNames.size());
  for (size_t i = 0; i < count; ++i) {
    if (c.shtNickNames[i] == model) return c.productNames[i];
  }
  return c.productNames.empty() ? std::string() : c.productNames.back();
}

}  // namespace

std::optional<ChosenServerLine> ReadChosenServerLine(std::string_view line) {
  using server_line::kAddressTag;
  using server_line::kDevicesItem;
  using server_line::kItemSeparator;
  using server_line::kServerNameTag;
  const size_t ip = line.find(kAddressTag);
  if (ip == std::string_view::npos) return std::nullopt;
  const size_t ipStart = ip + kAddressTag.size();
  const size_t ipEnd = line.find(')', ipStart);
  if (ipEnd == std::string_view::npos) return std::nullopt;
  ChosenServerLine read;
  read.ipv4 = std::string(line.substr(ipStart, ipEnd - ipStart));
  const size_t dev = line.find(kDevicesItem);
  if (dev != std::string_view::npos) {
    const size_t devStart = dev + kDevicesItem.size();
    const size_t devEnd = line.find(')', devStart);
    if (devEnd != std::string_view::npos) {
      read.devices = std::string(line.substr(devStart, devEnd - devStart));
    }
  }
  const size_t name = line.find(kServerNameTag);
  if (name != std::string_view::npos) {
    const size_t nameStart = name + kServerNameTag.size();
    // The name ends at "),(", so a name that is the line's last item is not read, and serverName
    // stays unset.
    const size_t nameEnd = line.find(kItemSeparator, nameStart);
    if (nameEnd != std::string_view::npos) {
      read.serverName = std::string(line.substr(nameStart, nameEnd - nameStart));
    }
  }
  return read;
}

WizardServices DefaultWizardServices() {
  WizardServices services;
  // The query passes the controller's locale, or nullptr so InitWithServerIP uses "en". answered
  // is true only when the connection and both sessions succeeded.
  services.query = [](InstallerController& c, const std::string& address,
                      const std::string& virtualPrinter, bool collectSaved) {
    WizardQueryAnswer answer;
    std::unique_ptr<CadmoraUtility> query = CadmoraUtility::InitWithServerIP(
        c, address, virtualPrinter, answer.product, answer.locale, answer.device,
        c.cadmoraLocale.empty() ? nullptr : c.cadmoraLocale.c_str(), collectSaved);
    if (query) {
      answer.answered = true;
      answer.virtualPrinters = query->listOfVirtualPrinters();
      answer.options = query->getCadmoraOptionsAndValues();
    }
    return answer;
  };
  services.fetchPicture = [](const std::string& host, const std::string& localPath) {
    return CadmoraUtility::GetPrinterIcon(host.c_str(), kPrinterIconRemotePath, localPath.c_str());
  };
  services.decodesAsImage = ImageHeader;
  return services;
}

PictureFolder::~PictureFolder() {
  // Nothing is removed when PicturePath never created a folder. Errors are ignored because a
  // destructor cannot report them.
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string PictureFolder::PicturePath() {
  // The folder is made on first use: a private mkdtemp directory under TMPDIR, or under /tmp when
  // TMPDIR is unset or empty. A failed mkdtemp gives an empty path.
  if (folder_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavro-wizard-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return std::string();
    folder_ = pattern;
  }
  return folder_ + "/" + kPrinterIconFileName;
}

std::string FetchServerPicture(const WizardServices& services, PictureFolder& folder,
                               const std::string& host) {
  const std::string path = folder.PicturePath();
  // An empty path or host, or no fetch service, falls back to the default picture without touching
  // the network.
  if (path.empty() || host.empty() || !services.fetchPicture) return kDefaultPrinterPicture;
  ::unlink(path.c_str());
  struct stat st {};
  // The fetched file counts only when it is a regular file (lstat does not follow links), is
  // larger than the placeholder picture, and starts with an image signature.
  const bool usable = services.fetchPicture(host, path) && ::lstat(path.c_str(), &st) == 0 &&
                      S_ISREG(st.st_mode) && st.st_size > kPlaceholderPictureBytes &&
                      services.decodesAsImage && services.decodesAsImage(path);
  if (usable) return path;
  ::unlink(path.c_str());
  return kDefaultPrinterPicture;
}

void BuildLangModelMenu(InstallerController& c, const std::string& serverProduct,
                        const HeapString& ipAddServerProdName, LangMenu* menu) {
  *menu = LangMenu();
  bool selected = false;
  std::string firstPairLanguage;
  bool havePair = false;
  int firstModelLanguage = -1;
  // Each availableLangAndPPD entry is one menu entry. A "Language - Model" title puts the model
  // under a language item, and consecutive entries with the same language share that item. A title
  // without " - " becomes a top-level item of its own.
  for (size_t i = 0; i < c.availableLangAndPPD.size(); ++i) {
    const std::string display =
        CutAtCharacter(NativeMenuTitle(c.availableLangAndPPD[i]), kMaxMenuTitleBytes);
    const size_t dash = display.find(" - ");
    std::string model;
    int language = -1;
    int modelIndex = -1;
    if (dash != std::string::npos) {
      const std::string languageTitle = display.substr(0, dash);
      model = display.substr(dash + 3);
      // A new language item is needed when the menu is empty, the last item is a model or a
      // different language, or the last item is a plain entry that happens to have the same title.
      if (menu->items.empty() || menu->items.back().isModel ||
          menu->items.back().title != languageTitle || menu->items.back().entryIndex != -1) {
        LangMenuItem item;
        item.title = languageTitle;
        menu->items.push_back(item);
      }
      language = static_cast<int>(menu->items.size()) - 1;
      LangMenuItem modelItem;
      modelItem.title = model;
      modelItem.isModel = true;
      modelItem.entryIndex = static_cast<int>(i);
      menu->items.back().submenu.push_back(modelItem);
      modelIndex = static_cast<int>(menu->items.back().submenu.size()) - 1;
      if (!havePair) {
        havePair = true;
        firstPairLanguage = languageTitle;
        firstModelLanguage = language;
      } else if (languageTitle != firstPairLanguage && !selected && ipAddServerProdName &&
                 menu->items[static_cast<size_t>(firstModelLanguage)].submenu.front().title ==
                     *ipAddServerProdName) {
        menu->items[static_cast<size_t>(firstModelLanguage)].submenu.front().checked = true;
        menu->checkedLanguage = firstModelLanguage;
        menu->checkedModel = 0;
        selected = true;
      }
    } else {
      LangMenuItem item;
      item.title = display;
      item.entryIndex = static_cast<int>(i);
      menu->items.push_back(item);
      // Plain entries use the first product name as their model for the nickname fallback in
      // EntryProduct.
      model = c.productNames.empty() ? std::string() : c.productNames.front();
    }
    // Only the first entry whose product equals the server's product is chosen. Later matches, and
    // everything after a choice, leave the menu unchanged.
    if (selected || EntryProduct(c, i, model) != serverProduct) continue;
    selected = true;
    c.chosenPPDIndex = static_cast<int>(i);
    // A top-level entry is marked by selectedItem instead of checks.
    if (language < 0) {
      menu->selectedItem = static_cast<int>(menu->items.size()) - 1;
      continue;
    }
    LangMenuItem& languageItem = menu->items[static_cast<size_t>(language)];
    c.HitDiscChooseLangModel(languageItem.title, model);
    // chosenPPDIndex is set again after the language and model call, so the entry found here is
    // the one kept.
    c.chosenPPDIndex = static_cast<int>(i);
    // A check placed earlier by the product-name rule is cleared, so only one model stays checked.
    if (menu->checkedLanguage >= 0) {
      menu->items[static_cast<size_t>(menu->checkedLanguage)]
          .submenu[static_cast<size_t>(menu->checkedModel)]
          .checked = false;
    }
    languageItem.checked = true;
    languageItem.submenu[static_cast<size_t>(modelIndex)].checked = true;
    menu->checkedLanguage = language;
    menu->checkedModel = modelIndex;
  }
}

int numberOfRowsInTableView(InstallerController& c, SelectionTable table) {
  switch (table) {
    case SelectionTable::kDiscovered:
      return c.numRowsInTableViewDisc;
    case SelectionTable::kAddByAddress:
      return c.numRowsInTableViewIPAd;
    case SelectionTable::kOther:
      break;
  }
  c.Log("numberOfRowsInTableView: illegal  NSTableView");
  return 0;
}

std::optional<std::string> objectValueForTableColumn(InstallerController& c, SelectionTable table,
                                                     int columnCount, int column, int row) {
  // An unknown table, or a column outside both the table and 0–3, gives the text "!NotFound!". A
  // row out of range gives no value.
  if (table == SelectionTable::kOther || column < 0 || column >= columnCount || column > 3) {
    return std::string("!NotFound!");
  }
  // The discovered table has at least three columns, while the add-by-address table has fewer.
  // This count picks which of the two parallel column arrays is read.
  const bool discovered = columnCount >= 3;
  const std::vector<std::string>* array = nullptr;
  switch (column) {
    case 0:
      array = discovered ? &c.viewServerNameOne : &c.viewServerNameTwo;
      break;
    case 1:
      array = discovered ? &c.viewIPAddressOne : &c.viewIPAddressTwo;
      break;
    case 2:
      array = &c.viewDeviceName;
      break;
    default:
      array = &c.viewPrinterLanguage;
      break;
  }
  if (row < 0 || static_cast<size_t>(row) >= array->size()) return std::nullopt;
  std::string value = (*array)[static_cast<size_t>(row)];
  if (table == SelectionTable::kAddByAddress &&
      static_cast<size_t>(row) < c.viewIPAddressTwo.size()) {
    value += "  " + c.viewIPAddressTwo[static_cast<size_t>(row)];
  }
  return value;
}

bool shouldSelectRow(InstallerController& c, SelectionTable table, int row) {
  if (row < 0) return false;
  switch (table) {
    case SelectionTable::kDiscovered:
      // Discovered rows cannot be selected while a network discovery is still running.
      return !c.globals().gNetDiscoverActive &&
             static_cast<size_t>(row) < c.viewServerNameOne.size();
    case SelectionTable::kAddByAddress:
      return static_cast<size_t>(row) < c.viewServerNameTwo.size();
    case SelectionTable::kOther:
      break;
  }
  return false;
}

void tableViewSelectionDidChange(InstallerController& c, ServerSelection& s, SelectionTable table,
                                 int row) {
  if (table != SelectionTable::kDiscovered || c.globals().gNetDiscoverActive) return;
  s.chosenRow = row;
  s.nextEnabled = true;
  // The Next button is enabled here without checking that the row is in range; hitDiscNext checks
  // it before using the row.
  c.SetupButton(ControlId::kDiscvrServersNextButton, true, true, 1);
}

void hitDiscServerCell(InstallerController& c, ServerSelection& s, int row) {
  s.chosenRow = row;
  if (!c.globals().gNetDiscoverActive && row >= 0 &&
      static_cast<size_t>(row) < c.viewOriginalIndex.size()) {
    // The view row is mapped through viewOriginalIndex, because rows are not in gAllServers order.
    c.chosenPrinterIndex = c.viewOriginalIndex[static_cast<size_t>(row)];
    s.nextEnabled = true;
    c.SetupButton(ControlId::kDiscvrServersNextButton, true, true, 1);
  } else {
    s.nextEnabled = false;
    c.SetupButton(ControlId::kDiscvrServersNextButton, false, false, 0);
  }
}

void hitDiscNext(InstallerController& c, ServerSelection& s) {
  const int row = s.chosenRow;
  // A missing or out-of-range row does nothing, so Next has no effect until a valid row is chosen.
  if (row < 0 || static_cast<size_t>(row) >= c.viewServerNameOne.size()) return;
  const size_t r = static_cast<size_t>(row);
  c.serverName = c.viewServerNameOne[r];
  doChosenPrinter(c, s);

  ServerDataWindow& w = s.dataWindow;
  // The queue list comes from the discovered table for this row, replacing whatever
  // doChosenPrinter put there. "print" is preselected, or the first queue when "print" is absent.
  w.queueItems =
      r < c.viewPrinterQueues.size() ? c.viewPrinterQueues[r] : std::vector<std::string>();
  w.queueSelected = SelectPrint(w.queueItems);
  if (w.queueSelected < 0) {
    c.Log("hitDiscNext: !!! index == -1 !!!");
    w.queueSelected = w.queueItems.empty() ? -1 : 0;
  }
  c.view().SetPopUpItems(ControlId::kDiscvrServerPrinterQueue, w.queueItems);
  w.printerNameText = c.usersPrinterName.value_or("");

  const std::vector<ServerEntry>& servers = c.globals().gAllServers;
  std::string product;
  if (c.chosenPrinterIndex >= 0 && static_cast<size_t>(c.chosenPrinterIndex) < servers.size()) {
    product = servers[static_cast<size_t>(c.chosenPrinterIndex)].product.value_or("");
  }
  // No product name is passed, so only the server's product can check a model.
  BuildLangModelMenu(c, product, std::nullopt, &w.langMenu);
  s.instOpsFromNetPrinter = true;
  c.FlipWindow(WindowId::kDiscvrServersData);
}

void doChosenPrinter(InstallerController& c, ServerSelection& s) {
  InstallerGlobals& g = c.globals();
  ServerDataWindow& w = s.dataWindow;
  const int row = s.chosenRow;
  if (row < 0 || static_cast<size_t>(row) >= c.viewOriginalIndex.size()) {
    // abortingAction reports to the caller that the chosen row could not be resolved to a server
    // line.
    c.abortingAction = true;
    return;
  }
  c.chosenPrinterIndex = c.viewOriginalIndex[static_cast<size_t>(row)];
  if (c.chosenPrinterIndex < 0 ||
      static_cast<size_t>(c.chosenPrinterIndex) >= g.gAllServers.size()) {
    c.abortingAction = true;
    return;
  }
  const std::string line = g.gAllServers[static_cast<size_t>(c.chosenPrinterIndex)].line;
  const std::optional<ChosenServerLine> read = ReadChosenServerLine(line);
  if (!read) {
    c.abortingAction = true;
    return;
  }
  c.ipv4NS = read->ipv4;
  // A line without a readable name keeps the address but skips the options pane and the printer
  // name.
  if (!read->serverName) return;
  c.chosenPrinterTitle = *read->serverName;
  c.chosenQueueIndex = 0;

  // A devices value of "?" skips both the query and the picture. Only names found in
  // printerNameAndIP are queried, but the picture is still fetched from the line's address
  // otherwise.
  if (read->devices != "?") {
    w.queueItems.clear();
    w.queueSelected = -1;
    const auto known = c.printerNameAndIP.find(*read->serverName);
    std::string host = c.ipv4NS.value_or("");
    if (known != c.printerNameAndIP.end()) {
      host = known->second;
      WizardQueryAnswer answer;
      if (s.services.query) answer = s.services.query(c, host, read->devices, false);
      // A failed query, or one with no queues, aborts with the default picture before any pane is
      // updated.
      if (!answer.answered || answer.virtualPrinters.empty()) {
        c.abortingAction = true;
        w.picture = kDefaultPrinterPicture;
        return;
      }
      s.sDoChosenPrinterDevice = answer.device;
      w.queueItems = answer.virtualPrinters;
      // "print" is preselected, or the first queue when it is absent; the list is known to be
      // non-empty here.
      w.queueSelected = std::max(SelectPrint(w.queueItems), 0);
      c.chosenQueueTitle = w.queueItems[static_cast<size_t>(w.queueSelected)];
      c.theOptionsAndValues = answer.options;
      if (answer.options && !answer.options->empty()) {
        c.SetInstallableOptionsString(*answer.options);
      } else {
        c.installableOptionsString.clear();
      }
    }
    w.picture = FetchServerPicture(s.services, s.pictureFolder, host);
  }
  c.SetInstallableOptionsPane();
  c.FormPrinterName();
}

void hitDiscChooseQueue(InstallerController& c, ServerSelection& s, int index) {
  ServerDataWindow& w = s.dataWindow;
  if (index < 0 || static_cast<size_t>(index) >= w.queueItems.size()) return;
  w.queueSelected = index;
  c.chosenQueueIndex = index;
  c.chosenQueueTitle = w.queueItems[static_cast<size_t>(index)];
  c.chosenPrinterTitle = c.serverName;
  doChosenQueue(c, s);
}

void doChosenQueue(InstallerController& c, ServerSelection& s) {
  c.FormPrinterName();
  s.dataWindow.printerNameText = c.usersPrinterName.value_or("");
  s.dataWindow.printerNameSelected = !c.usersPrinterNameChanged;
}

void hitDiscPrinterName(InstallerController& c, ServerSelection& /*s*/, const std::string& text) {
  c.usersPrinterName = text;
  // Only search type 1 turns the typed text into a server. The text serves as both name and
  // address of a made line, which replaces every listed server before the three setup steps run
  // again.
  if (c.requestedSearchType != 1) return;
  InstallerGlobals& g = c.globals();
  ServerEntry entry;
  entry.line = CutAtCharacter(server_line::MadeLine(text, std::nullopt, text), kMaxTypedServerLine);
  g.gAllServers.assign(1, entry);
  if (DiscoveryRun* run = c.discovery()) {
    run->setupPrinters1();
    run->setupPrinters2();
    run->setupPrinters3();
  }
}

void hitDiscGoBackToDisc(InstallerController& c) {
  c.usersPrinterNameChanged = false;
  c.usersPrinterName.reset();
  c.FlipWindow(WindowId::kDiscvrServers);
}

std::optional<std::string> CreateButtonTitle(const std::string& preferredLanguage) {
  static const std::pair<const char*, const char*> kTitles[] = {
      {"EN", "Create"},  {"DE", "Erstellen"}, {"FR", "Créer"}, {"JA", "作成"},
      {"RU", "Создать"}, {"IT", "Crea"},      {"FI", "Luo"},   {"NL", "Maken"},
      {"SV", "Skapa"},   {"ZH-HANT", "建立"}, {"ES", "Crear"}, {"ZH-HANS", "创建"},
      {"DA", "Opret"},   {"PT-BR", "Criar"},  {"PT", "Criar"}, {"NB", "Opprett"},
      {"TR", "Oluştur"}, {"CS", "Vytvořit"},  {"KO", "생성"},  {"PL", "Utwórz"},
  };
  // The code is upper-cased and must match exactly, so "en" finds "Create" but "en-US" finds
  // nothing and gives no title.
  std::string code = preferredLanguage;
  to_upper(code);
  for (const auto& [language, title] : kTitles) {
    if (code == language) return std::string(title);
  }
  return std::nullopt;
}

std::string CutAtCharacter(const std::string& text, size_t bytes) {
  // Works the same way as Cut in the server query: a cut never splits a UTF-8 character, so the
  // result may be shorter than the given number of bytes.
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void CancelSearchImplicitly(InstallerController& c) {
  InstallerGlobals& g = c.globals();
  const auto started = std::chrono::steady_clock::now();
  bool waited = false;
  // The abort flag is raised again every 10 ms until the search reports it has stopped. It is
  // cleared afterwards so the next search is not aborted.
  while (g.sInSearch) {
    g.gAbortImplicitly = true;
    waited = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (waited) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char line[64];
    std::snprintf(line, sizeof line, "-----> %f seconds to cancel <-----", seconds);
    c.Log(line);
  }
  g.gAbortImplicitly = false;
}

void RestartDiscoveryUnlessAborted(InstallerController& c) {
  InstallerGlobals& g = c.globals();
  // A fatal abort is checked before each step, so discovery stops at the first step that set it;
  // "CFA" is logged instead.
  if (g.gFatalAbort) return c.Log("CFA");
  c.DoDiscNetworkPrintersSetup();
  if (g.gFatalAbort) return c.Log("CFA");
  c.DoDiscNetworkPrintersAction();
  if (g.gFatalAbort) return c.Log("CFA");
  c.WatchForBonjourHang();
}

void hitAddAnotherPrinter(InstallerController& c, ServerSelection& s) {
  InstallerGlobals& g = c.globals();
  // The name state is reset so the next printer's name is formed afresh rather than taken from the
  // one just installed.
  g.gDoingUpdate = false;
  c.usersPrinterNameChanged = false;
  c.usersPrinterName.reset();
  c.addingAnotherPrinter = true;
  ControlState off;
  off.state = 0;
  c.view().SetControl(ControlId::kInstallSucceededSetDefault, off);

  // The install button title follows the first preferred language, and is left unchanged when that
  // language has no title.
  if (!c.context().preferredLanguages.empty()) {
    if (std::optional<std::string> title =
            CreateButtonTitle(c.context().preferredLanguages.front())) {
      s.installButtonTitle = *title;
    }
  }

  c.view().ReloadTable(ControlId::kDiscvrServersView);
  c.SetupButton(ControlId::kDiscvrServersDiscoverButton, false, true, 1);
  c.SetupButton(ControlId::kDiscvrServersAddByIpOrNameButton, false, true, 0);
  c.SetupButton(ControlId::kDiscvrServersInstallDriverOnlyButton, false, true, 0);
  c.view().SetProgressAnimation(ControlId::kDiscvrServersBarberPole, false);
  // The progress bar is stopped and hidden before the window flips and discovery starts again.
  ControlState bar;
  bar.opacity = 0.8;
  bar.visible = false;
  c.view().SetControl(ControlId::kDiscvrServersBarberPole, bar);

  c.FlipWindow(WindowId::kDiscvrServers);
  RestartDiscoveryUnlessAborted(c);
}

}  // namespace tavro::installer

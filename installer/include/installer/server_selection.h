// The controller's side of the server and printer selection windows: the tables' data, the
// choice of a discovered server, its queues and picture, the language and model menu both
// windows build, and the restart from the success window that adds another printer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/installer_state.h"
#include "installer/options_text.h"

namespace tavro::installer {

class InstallerController;

// The picture shown when a server's own cannot be used.
inline constexpr char kDefaultPrinterPicture[] = "TavroPrinter";
// A server's picture of this many bytes or fewer is a placeholder, not a picture.
inline constexpr long kPlaceholderPictureBytes = 1023;

// What one server query answered to the selection windows.
struct WizardQueryAnswer {
  // False when the query failed (what was read before the failure stays below).
  bool answered = false;
  std::string product;  // "\"(<product>)\"" as the server sends it
  std::string locale;
  std::string device;
  std::vector<std::string> virtualPrinters;
  std::optional<std::vector<InstallableOption>> options;
};

// The network behind the selection windows; tests script it.
struct WizardServices {
  // Queries the server at `address` for `virtualPrinter` in the controller's cadmoraLocale;
  // `collectSaved` appends the server's current option values to gExistingPpdOpts.
  std::function<WizardQueryAnswer(InstallerController&, const std::string& address,
                                  const std::string& virtualPrinter, bool collectSaved)>
      query;
  // Copies the server's picture file to `localPath`; false when the fetch failed.
  std::function<bool(const std::string& host, const std::string& localPath)> fetchPicture;
  // True when the file at `path` reads as an image (the default checks a GIF, PNG or JPEG
  // header; the wizard's view passes its toolkit's decoder).
  std::function<bool(const std::string& path)> decodesAsImage;
};

// The server-communication frameworks (server_query.h) and a header check of the picture.
WizardServices DefaultWizardServices();

// A private folder (mkdtemp beneath TMPDIR or /tmp, mode 0700) for the server pictures,
// removed with its contents when the object dies. The design keeps the picture in the shared
// temporary folder, where another user could plant a link under its fixed name.
class PictureFolder {
 public:
  PictureFolder() = default;
  ~PictureFolder();
  PictureFolder(const PictureFolder&) = delete;
  PictureFolder& operator=(const PictureFolder&) = delete;
  // "<folder>/img_printer.gif", the folder made on first use; empty when it cannot be made.
  std::string PicturePath();

 private:
  std::string folder_;
};

// Fetches the server's picture into `folder` and answers what the image cell shows: the
// file's path when the fetch succeeded, the file is larger than 1023 bytes and it decodes as
// an image; kDefaultPrinterPicture otherwise (the file is then removed).
std::string FetchServerPicture(const WizardServices& services, PictureFolder& folder,
                               const std::string& host);

// What doChosenPrinter reads of a server's attribute line: the address after "x-zuv-IPv4="
// up to ")", the devices text after "(x-zuv-Devices=" up to ")" (empty when missing) and
// the name after "x-zuv-ServerName=" up to "),(" (nullopt when missing). Nullopt when the
// line has no address item or no ")" after it.
struct ChosenServerLine {
  std::string ipv4;
  std::string devices;
  std::optional<std::string> serverName;
};
std::optional<ChosenServerLine> ReadChosenServerLine(std::string_view line);

// ---- the language and model menu (toolkit-free; the view builds a wxMenu from it) ----

struct LangMenuItem {
  std::string title;
  bool checked = false;
  // A model item of a language's submenu; its action is HitDiscChooseLangModel.
  bool isModel = false;
  // The index into availableLangAndPPD of a plain or model item (-1 for a language item).
  int entryIndex = -1;
  std::vector<LangMenuItem> submenu;
};

struct LangMenu {
  std::vector<LangMenuItem> items;
  // The plain item selected in the pop-up (-1: none).
  int selectedItem = -1;
  // The model item that carries the check mark (sLastLangModelSelected): its language's
  // index in `items` and its index in that submenu, -1 when none.
  int checkedLanguage = -1;
  int checkedModel = -1;
};

// Rebuilds `menu` from controller.availableLangAndPPD and selects the first entry whose
// product (found through shtNickNames and productNames) is `serverProduct`; selecting a
// model runs HitDiscChooseLangModel and sets chosenPPDIndex. `ipAddServerProdName` is the
// add-by-address window's product text, which an early check mark compares with.
void BuildLangModelMenu(InstallerController& controller, const std::string& serverProduct,
                        const HeapString& ipAddServerProdName, LangMenu* menu);

// ---- the server data window ----

// What the server data window shows, kept as data: the view draws it.
struct ServerDataWindow {
  std::vector<std::string> queueItems;
  int queueSelected = -1;
  std::string printerNameText;
  // The name field's text is selected (a proposal the user has not typed).
  bool printerNameSelected = false;
  std::string picture = kDefaultPrinterPicture;
  LangMenu langMenu;
};

// The selection state the controller keeps besides its own members.
struct ServerSelection {
  int chosenRow = -1;
  bool instOpsFromNetPrinter = false;
  HeapString sDoChosenPrinterDevice;
  bool nextEnabled = false;
  // Titles of the install buttons of both windows (empty: the window's own).
  std::string installButtonTitle;
  ServerDataWindow dataWindow;
  PictureFolder pictureFolder;
  WizardServices services;
};

// The tables: kDiscvrServersView and kIpAddrServerTableView; any other is refused.
enum class SelectionTable { kDiscovered, kAddByAddress, kOther };
int numberOfRowsInTableView(InstallerController& controller, SelectionTable table);
// The value of a cell: column position 0 to 3 of a table with `columnCount` columns.
// Answers nullopt past the array's end and "!NotFound!" for a column the table lacks.
std::optional<std::string> objectValueForTableColumn(InstallerController& controller,
                                                     SelectionTable table, int columnCount,
                                                     int column, int row);
bool shouldSelectRow(InstallerController& controller, SelectionTable table, int row);
// The discovered table's selection changed to `row` (ignored while discovery runs).
void tableViewSelectionDidChange(InstallerController& controller, ServerSelection& selection,
                                 SelectionTable table, int row);
// A click on row `row` of the discovered table.
void hitDiscServerCell(InstallerController& controller, ServerSelection& selection, int row);
// Next: reads the chosen server and brings up the server data window.
void hitDiscNext(InstallerController& controller, ServerSelection& selection);
// Reads the chosen server's line, queries it and fills the server data window. Sets
// abortingAction when the line or the server cannot be used.
void doChosenPrinter(InstallerController& controller, ServerSelection& selection);
// The queue pop-up chose item `index`.
void hitDiscChooseQueue(InstallerController& controller, ServerSelection& selection, int index);
// Forms the printer name from the chosen queue and shows it.
void doChosenQueue(InstallerController& controller, ServerSelection& selection);
// The printer-name field's action with its text.
void hitDiscPrinterName(InstallerController& controller, ServerSelection& selection,
                        const std::string& text);
// Back to the list window.
void hitDiscGoBackToDisc(InstallerController& controller);
// The success window's "add another printer".
void hitAddAnotherPrinter(InstallerController& controller, ServerSelection& selection);

// The cancel hand-shake before leaving the list window: while a discovery pass runs
// (sInSearch) asks it to stop (gAbortImplicitly) and polls every 10 ms; logs
// "-----> %f seconds to cancel <-----" when it had to wait.
void CancelSearchImplicitly(InstallerController& controller);

// The longest prefix of `text` of at most `bytes` bytes that ends where a character
// begins, so that a cut never leaves half a UTF-8 character.
std::string CutAtCharacter(const std::string& text, size_t bytes);

// doDiscNetworkPrintersSetup, doDiscNetworkPrintersAction and watchForBonjourHang, each
// only while no fatal report came before ("CFA" is logged otherwise).
void RestartDiscoveryUnlessAborted(InstallerController& controller);

// The install buttons' title for a preferred language ("de-AT" → nothing, "DE" → "Erstellen"),
// nullopt when the language keeps the windows' own titles.
std::optional<std::string> CreateButtonTitle(const std::string& preferredLanguage);

}  // namespace tavro::installer

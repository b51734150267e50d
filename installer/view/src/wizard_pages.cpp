// The wizard's pages, sheets and about window, and the binding of every control's event to
// the controller's action.
#include <wx/activityindicator.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/simplebook.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "installer/add_printer.h"
#include "wizard_parts.h"

namespace tavro::installer {

namespace {

// The spacing given to sizer borders across every page; button rows use half of it (6) between
// neighbouring buttons, and the installing page's gauge and percentage text get double it (24).
constexpr int kBorder = 12;
// The stock picture is asked for at this side in both directions, so it comes back 96 by 96.
constexpr int kPictureSide = 96;

// Every label and cell passes through here, so the std::string it is given is read as UTF-8 and
// not in the locale's encoding.
wxString Wx(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

// The new text is a child of parent, which owns it; the caller only places it in a sizer. Its font
// is the parent's default made bold and two points larger, so a 9-point default gives an 11-point
// heading.
wxStaticText* Heading(wxWindow* parent, const std::string& text) {
  auto* heading = new wxStaticText(parent, wxID_ANY, Wx(text));
  wxFont font = heading->GetFont();
  font.SetWeight(wxFONTWEIGHT_BOLD);
  font.SetPointSize(font.GetPointSize() + 2);
  heading->SetFont(font);
  return heading;
}

// Both printer-settings pages and the about window start with this stock print icon from the art
// provider.
wxBitmap DefaultPicture() {
  return wxArtProvider::GetBitmap(wxART_PRINT, wxART_OTHER, wxSize(kPictureSide, kPictureSide));
}

}  // namespace

// A virtual report list keeps no rows of its own: the list control asks OnGetItemText for each
// cell it draws, and that asks cell_. Each entry of columns gives a column's title and width.
// Single selection means at most one row is selected at a time, which SelectedRow relies on.
// Passing header as false hides the column titles, as the drop-down of names or addresses does.
WizardTable::WizardTable(wxWindow* parent, const std::vector<std::pair<std::string, int>>& columns,
                         Cell cell, bool header, wxSize size)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, size,
                 wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL | (header ? 0 : wxLC_NO_HEADER)),
      cell_(std::move(cell)) {
  // The column's position i is the column number that cell_ later receives for it.
  for (size_t i = 0; i < columns.size(); ++i) {
    InsertColumn(static_cast<long>(i), Wx(columns[i].first), wxLIST_FORMAT_LEFT, columns[i].second);
  }
  // Only the text colour is set, so a selected row keeps the theme's selection background and
  // font.
  selectedAttr_.SetTextColour(*wxWHITE);
  // Starts with no rows; a virtual list asks only for rows below its item count, so nothing calls
  // cell_ until a count is set on it.
  SetItemCount(0);
}

// Searching from -1 starts at the first row, so this gives the index of the selected row, or -1
// when none is selected.
long WizardTable::SelectedRow() const {
  return GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

// With no cell function every cell is blank; otherwise the row and column go straight to cell_.
wxString WizardTable::OnGetItemText(long item, long column) const {
  return cell_ ? Wx(cell_(item, column)) : wxString();
}

// The list control only reads the returned attribute and does not take it over, so handing out a
// member is enough; nullptr means the default colours.
wxItemAttr* WizardTable::OnGetItemAttr(long item) const {
  // The selected row's text is white on the selection colour; the others keep the theme's.
  return GetItemState(item, wxLIST_STATE_SELECTED) ? &selectedAttr_ : nullptr;
}

// ---- construction ----

void WizardParts::Build(wxSimplebook* book) {
  // Pages go into the book in exactly this order, and AddPage records each one's position under
  // its WindowId, so the pages can be reordered here while lookups by id stay right. The menu bar
  // is made first; the sheets and the about window come after the pages.
  BuildMenuBar();
  AddPage(book, WindowId::kLicense, BuildLicensePage(book));
  AddPage(book, WindowId::kDiscvrServers, BuildDiscoveredPage(book));
  AddPage(book, WindowId::kDiscvrServersData, BuildServerDataPage(book));
  AddPage(book, WindowId::kIpAddrServer, BuildAddByAddressPage(book));
  AddPage(book, WindowId::kInstallWindowInstalling, BuildInstallingPage(book));
  AddPage(book, WindowId::kInstallSucceeded, BuildSucceededPage(book));
  // The failure page and the old-system page pass no ControlId for their text, so the text can be
  // reached only by its outlet name; the language page passes kInstallFailedNonSupportLan for its
  // text.
  AddPage(book, WindowId::kInstallWindowFailed,
          BuildMessagePage(book, "installWindowFailed", "The installation failed.",
                           "The software could not be installed.\n\nThe log on standard error "
                           "tells what went wrong. Quit the installer and try again.",
                           std::nullopt));
  AddPage(book, WindowId::kNoSupportedLan,
          BuildMessagePage(book, "NoSupportedLanWindow", "No supported language",
                           "This installer carries no printer description for any of your "
                           "preferred languages.",
                           ControlId::kInstallFailedNonSupportLan));
  AddPage(book, WindowId::kOldOS,
          BuildMessagePage(book, "oldOSWindow", "This system is too old",
                           "The printer driver needs a newer version of the operating system.",
                           std::nullopt));
  BuildSheets();
  BuildAbout();
}

// The page count is read before the page is added, so the recorded index is the new page's
// position: 0 for the first page, 1 for the second. Adding the same WindowId twice overwrites both
// maps while the book keeps both pages.
void WizardParts::AddPage(wxSimplebook* book, WindowId id, wxWindow* page) {
  pageIndex[id] = static_cast<int>(book->GetPageCount());
  pages[id] = page;
  book->AddPage(page, wxString());
}

// The button is registered under outlet and, when given, id. A click runs action through the
// frame's ForwardGuarded, never directly. With an empty action no handler is bound here: the
// caller binds its own, as Print and Save do, or the click does nothing. The handler captures
// this, so this object has to stay alive as long as the button can be clicked.
wxButton* WizardParts::Button(wxWindow* parent, const std::string& outlet, const std::string& label,
                              std::optional<ControlId> id,
                              std::function<void(InstallerController&)> action) {
  auto* button = Add(new wxButton(parent, wxID_ANY, Wx(label)), outlet, id);
  if (action) {
    button->Bind(wxEVT_BUTTON, [this, action](wxCommandEvent&) { frame_.ForwardGuarded(action); });
  }
  return button;
}

// Both menu items use the toolkit's standard ids, which the event bindings below select by.
void WizardParts::BuildMenuBar() {
  auto* menu = new wxMenu;
  menu->Append(wxID_ABOUT, "About Tavro Printer Driver Installer");
  menu->AppendSeparator();
  // The text after the tab is the item's keyboard accelerator.
  menu->Append(wxID_EXIT, "Quit Tavro Printer Driver Installer\tCtrl+Q");
  auto* bar = new wxMenuBar;
  bar->Append(menu, "Installer");
  frame_.SetMenuBar(bar);
  // About goes to the frame itself and not to the controller, so it works before any controller is
  // set.
  frame_.Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { frame_.ChooseAbout(); }, wxID_ABOUT);
  frame_.Bind(
      wxEVT_MENU,
      [this](wxCommandEvent&) {
        // Quit from the menu takes the same path as every Cancel and Quit button: the controller's
        // HitAnyQuit, through ForwardGuarded.
        frame_.ForwardGuarded([](InstallerController& c) { c.HitAnyQuit(); });
      },
      wxID_EXIT);
}

// The page is filled in later through the ids given here: the pane's text and the link's label and
// address.
wxWindow* WizardParts::BuildLicensePage(wxSimplebook* book) {
  auto* page = Add(new wxPanel(book), "licenseWindow");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(Heading(page, "Software License Agreement"), 0, wxALL, kBorder);
  // Read-only and multi-line, so the user can scroll and select the licence but not change it; the
  // rich style lets it hold long texts.
  auto* pane = Add(new wxTextCtrl(page, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                  wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2),
                   "licenseTextPane", ControlId::kLicenseTextPane);
  sizer->Add(pane, 1, wxEXPAND | wxLEFT | wxRIGHT, kBorder);
  // Starts with a single blank as both label and address, until it is filled through its id.
  auto* link = Add(new wxHyperlinkCtrl(page, wxID_ANY, " ", " "), "zuvSupportURLField",
                   ControlId::kZuvSupportURLField);
  sizer->Add(link, 0, wxLEFT | wxRIGHT | wxTOP, kBorder);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  // Print and Save pass no action, so Button binds nothing, and they call the frame directly:
  // neither goes through ForwardGuarded or the controller. The bool that SaveLicence returns is
  // dropped here.
  auto* print = Button(page, "licenseWindowPrint", "Print…", ControlId::kLicenseWindowPrint, nullptr);
  print->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { frame_.PrintLicence(); });
  buttons->Add(print, 0, wxRIGHT, kBorder / 2);
  auto* save = Button(page, "licenseWindowSave", "Save…", ControlId::kLicenseWindowSave, nullptr);
  save->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { frame_.SaveLicence(); });
  buttons->Add(save);
  // The stretch spacer pushes Cancel and Continue to the right edge while Print and Save stay at
  // the left.
  buttons->AddStretchSpacer();
  buttons->Add(Button(page, "licenseWindowCancel", "Cancel", ControlId::kLicenseWindowCancel,
                      [](InstallerController& c) { c.HitAnyQuit(); }),
               0, wxRIGHT, kBorder / 2);
  buttons->Add(Button(page, "licenseWindowContinue", "Continue", ControlId::kLicenseWindowContinue,
                      [](InstallerController& c) { c.HitLicenseContinue(); }));
  sizer->Add(buttons, 0, wxEXPAND | wxALL, kBorder);
  page->SetSizer(sizer);
  return page;
}

// The page of found print servers: its table's rows come from the controller, and its buttons
// forward to the controller's discovery actions.
wxWindow* WizardParts::BuildDiscoveredPage(wxSimplebook* book) {
  auto* page = Add(new wxPanel(book), "discvrServersWindow");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(Heading(page, "Select a print server"), 0, wxALL, kBorder);
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(Button(page, "discvrServersDiscoverButton", "Discover",
                  ControlId::kDiscvrServersDiscoverButton,
                  [](InstallerController& c) { c.HitDiscNetworkPrinters(); }),
           0, wxRIGHT, kBorder / 2);
  top->Add(Button(page, "discvrServersAddByIpOrNameButton", "Add by Name or Address",
                  ControlId::kDiscvrServersAddByIpOrNameButton,
                  [](InstallerController& c) { c.HitDiscAddByNameOrIPAddr(); }));
  top->AddStretchSpacer();
  // A gauge of range 1000, 160 wide, with its height left to the toolkit.
  auto* bar = Add(new wxGauge(page, wxID_ANY, 1000, wxDefaultPosition, wxSize(160, -1)),
                  "discvrServersBarberPole", ControlId::kDiscvrServersBarberPole);
  top->Add(bar, 0, wxALIGN_CENTER_VERTICAL);
  sizer->Add(top, 0, wxEXPAND | wxLEFT | wxRIGHT, kBorder);
  auto* table =
      Add(new WizardTable(
              page, {{"Server Name", 170}, {"IP Address", 120}, {"Device", 140}, {"Language", 90}},
              [this](long row, long column) {
                // A virtual list can draw before the frame has a controller; with none each cell
                // is empty. The 4 passed on is the column count and has to match the four columns
                // above.
                InstallerController* c = frame_.controller();
                return c ? TableCellText(*c, ControlId::kDiscvrServersView, 4, row, column)
                         : std::string();
              },
              true),
          "discvrServersView", ControlId::kDiscvrServersView);
  // Selection and other table events are bound by BindTable under this view's id, the same id the
  // cell function uses.
  BindTable(table, ControlId::kDiscvrServersView);
  sizer->Add(table, 1, wxEXPAND | wxALL, kBorder);
  // Registered under an id so that it can be reached apart from the table.
  sizer->Add(Add(new wxStaticText(page, wxID_ANY, "No print servers were found."),
                 "discvrServersNoPrintersFound", ControlId::kDiscvrServersNoPrintersFound),
             0, wxLEFT | wxRIGHT, kBorder);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(Button(page, "discvrServersInstallDriverOnlyButton", "Install Driver Only",
                      ControlId::kDiscvrServersInstallDriverOnlyButton,
                      [](InstallerController& c) { c.HitDiscInstallDrvrOnly(); }));
  buttons->AddStretchSpacer();
  buttons->Add(Button(page, "discvrServersNextButton", "Next", ControlId::kDiscvrServersNextButton,
                      [](InstallerController& c) { c.HitDiscNext(); }));
  sizer->Add(buttons, 0, wxEXPAND | wxALL, kBorder);
  page->SetSizer(sizer);
  return page;
}

// The settings page for a server picked from the found list; it shares its layout with the lower
// half of the address page.
wxWindow* WizardParts::BuildServerDataPage(wxSimplebook* book) {
  auto* page = Add(new wxPanel(book), "discvrServersDataWindow");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(Heading(page, "Printer settings"), 0, wxALL, kBorder);
  auto* body = new wxBoxSizer(wxHORIZONTAL);
  body->Add(Add(new wxStaticBitmap(page, wxID_ANY, DefaultPicture()), "discvrServerPrinterImage",
                ControlId::kDiscvrServerPicture),
            0, wxRIGHT, kBorder);
  // Two columns with gaps of 6 between rows and 12 between columns; column 1 grows, so the fields
  // stretch while the labels keep their width.
  auto* grid = new wxFlexGridSizer(2, kBorder / 2, kBorder);
  grid->AddGrowableCol(1);
  grid->Add(new wxStaticText(page, wxID_ANY, "Printer name:"), 0, wxALIGN_CENTER_VERTICAL);
  // The enter style makes the Enter key give the field a text-enter event instead of pressing the
  // dialog's default button.
  auto* name = Add(new wxTextCtrl(page, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                  wxTE_PROCESS_ENTER),
                   "discvrServerPrinterName", ControlId::kDiscvrServerPrinterName);
  BindPrinterNameField(name, ControlId::kDiscvrServerPrinterName);
  grid->Add(name, 1, wxEXPAND);
  grid->Add(new wxStaticText(page, wxID_ANY, "Print queue:"), 0, wxALIGN_CENTER_VERTICAL);
  auto* queue = Add(new wxChoice(page, wxID_ANY), "discvrServerPrinterQueue",
                    ControlId::kDiscvrServerPrinterQueue);
  BindQueuePopUp(queue, ControlId::kDiscvrServerPrinterQueue);
  grid->Add(queue, 1, wxEXPAND);
  grid->Add(new wxStaticText(page, wxID_ANY, "Language and model:"), 0, wxALIGN_CENTER_VERTICAL);
  // A button showing a blank until its label is set; BindLanguagePopUp gives it its behaviour.
  auto* lang = Add(new wxButton(page, wxID_ANY, " "), "discvrServerPrinterLang",
                   ControlId::kDiscvrServerLanguage);
  BindLanguagePopUp(lang, ControlId::kDiscvrServerLanguage);
  grid->Add(lang, 1, wxEXPAND);
  // The empty cell fills the label column, so the options button lands in the field column under
  // the other fields.
  grid->AddSpacer(0);
  // Registered by outlet only, unlike the address page's options button, which also gets
  // kIpAddrServerOptionsButton. The flag passed to ShowOptionsSheet, true here and false there,
  // tells which page opened the sheet.
  auto* options =
      Add(new wxButton(page, wxID_ANY, "Installable Options..."), "discvrServerInstOptsButton");
  options->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowOptionsSheet(true); });
  grid->Add(options, 0);
  body->Add(grid, 1, wxEXPAND);
  sizer->Add(body, 1, wxEXPAND | wxLEFT | wxRIGHT, kBorder);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  // Back and Cancel on this page get no ControlId, so they can be reached only by outlet.
  buttons->Add(Button(page, "discvrServerGoBackToDiscButton", "Back", std::nullopt,
                      [](InstallerController& c) { c.HitDiscGoBackToDisc(); }));
  buttons->AddStretchSpacer();
  buttons->Add(Button(page, "discvrServerCancelButton", "Cancel", std::nullopt,
                      [](InstallerController& c) { c.HitAnyQuit(); }),
               0, wxRIGHT, kBorder / 2);
  buttons->Add(Button(page, "discvrServerInstallButton", "Install",
                      ControlId::kDiscvrServerInstallButton,
                      [](InstallerController& c) { c.HitDiscInstall(); }));
  sizer->Add(buttons, 0, wxEXPAND | wxALL, kBorder);
  page->SetSizer(sizer);
  return page;
}

// The page for adding a server by typing its name or address. A search field with its progress
// wheel and message sits above, the printer settings below, and a drop-down of matches floats
// under the field.
wxWindow* WizardParts::BuildAddByAddressPage(wxSimplebook* book) {
  auto* page = Add(new wxPanel(book), "ipAddrServerWindow");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(Heading(page, "Add a print server by name or address"), 0, wxALL, kBorder);
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(
      Button(page, "ipAddrServerDiscoverButton", "Discover", ControlId::kIpAddrServerDiscoverButton,
             [](InstallerController& c) { c.HitIPaddrNetworkPrinters(); }),
      0, wxRIGHT, kBorder / 2);
  // It marks the page the user is on; pressing it does nothing.
  top->Add(Button(page, "ipAddrServerAddByNameOrIpButton", "Add by Name or Address",
                  ControlId::kIpAddrServerAddByNameOrIpButton, nullptr));
  sizer->Add(top, 0, wxLEFT | wxRIGHT, kBorder);

  auto* search = new wxBoxSizer(wxHORIZONTAL);
  search->Add(new wxStaticText(page, wxID_ANY, "Name or address:"), 0,
              wxALIGN_CENTER_VERTICAL | wxRIGHT, kBorder / 2);
  // Fixed 300 wide; the tab style makes Tab reach the field instead of moving the focus, and Enter
  // gives a text-enter event. Both are left to BindNameOrAddressField.
  auto* field = Add(new wxTextCtrl(page, wxID_ANY, wxString(), wxDefaultPosition, wxSize(300, -1),
                                   wxTE_PROCESS_ENTER | wxTE_PROCESS_TAB),
                    "ipAddrServerNameOrIPaddr", ControlId::kIpAddrServerNameOrAddress);
  field->SetHint("Server name or IP address");
  BindNameOrAddressField(field);
  search->Add(field, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kBorder / 2);
  // The kinds of search: this page's search by name or address, and the network search,
  // which the choice starts as the Discover button does.
  auto* searchType = Add(new wxChoice(page, wxID_ANY), "ipAddrServerSearchMenu",
                         ControlId::kIpAddrServerSearchMenu);
  searchType->Append("Name or Address");
  searchType->Append("Network");
  searchType->SetSelection(0);
  // Only index 1, Network, acts; choosing index 0 again does nothing. Picking Network resets the
  // choice and forwards HitIPaddrNetworkPrinters, the same action as the Discover button above.
  searchType->Bind(wxEVT_CHOICE, [this, searchType](wxCommandEvent& event) {
    if (event.GetSelection() != 1) return;
    searchType->SetSelection(0);  // this page searches by name or address when shown again
    frame_.ForwardGuarded([](InstallerController& c) { c.HitIPaddrNetworkPrinters(); });
  });
  search->Add(searchType, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kBorder / 2);
  // The progress wheel and the no-printers message sit in the search row, each registered under
  // its id.
  search->Add(Add(new wxActivityIndicator(page, wxID_ANY), "ipAddrServerProgressWheel",
                  ControlId::kIpAddrServerProgressWheel),
              0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kBorder / 2);
  search->Add(Add(new wxStaticText(page, wxID_ANY, "No printers found"),
                  "ipAddrServerNoPrintersFound", ControlId::kIpAddrServerNoPrintersFound),
              0, wxALIGN_CENTER_VERTICAL);
  sizer->Add(search, 0, wxALL, kBorder);

  auto* body = new wxBoxSizer(wxHORIZONTAL);
  body->Add(Add(new wxStaticBitmap(page, wxID_ANY, DefaultPicture()), "ipAddrServerPrinterImage",
                ControlId::kIpAddrServerPicture),
            0, wxRIGHT, kBorder);
  // The same two-column grid as the settings page, with column 1 growing.
  auto* grid = new wxFlexGridSizer(2, kBorder / 2, kBorder);
  grid->AddGrowableCol(1);
  grid->Add(new wxStaticText(page, wxID_ANY, "Server language:"), 0, wxALIGN_CENTER_VERTICAL);
  // The language and driver fields are read-only and registered by outlet only, with no ControlId.
  grid->Add(Add(new wxTextCtrl(page, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                               wxTE_READONLY),
                "ipAddrServerLanguage"),
            1, wxEXPAND);
  grid->Add(new wxStaticText(page, wxID_ANY, "Driver:"), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(Add(new wxTextCtrl(page, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                               wxTE_READONLY),
                "ipAddrServerDriver"),
            1, wxEXPAND);
  grid->Add(new wxStaticText(page, wxID_ANY, "Printer name:"), 0, wxALIGN_CENTER_VERTICAL);
  // Unlike the settings page's name field this one has no enter style, though both get
  // BindPrinterNameField.
  auto* name = Add(new wxTextCtrl(page, wxID_ANY), "ipAddrServerPrinterName",
                   ControlId::kIpAddrServerPrinterName);
  BindPrinterNameField(name, ControlId::kIpAddrServerPrinterName);
  grid->Add(name, 1, wxEXPAND);
  grid->Add(new wxStaticText(page, wxID_ANY, "Print queue:"), 0, wxALIGN_CENTER_VERTICAL);
  auto* queue = Add(new wxChoice(page, wxID_ANY), "ipAddrServerPrinterQueue",
                    ControlId::kIpAddrServerPrinterQueue);
  BindQueuePopUp(queue, ControlId::kIpAddrServerPrinterQueue);
  grid->Add(queue, 1, wxEXPAND);
  grid->Add(new wxStaticText(page, wxID_ANY, "Language and model:"), 0, wxALIGN_CENTER_VERTICAL);
  auto* lang = Add(new wxButton(page, wxID_ANY, " "), "ipAddrServerPrinterLang",
                   ControlId::kIpAddrServerLanguage);
  BindLanguagePopUp(lang, ControlId::kIpAddrServerLanguage);
  grid->Add(lang, 1, wxEXPAND);
  grid->AddSpacer(0);
  auto* options = Add(new wxButton(page, wxID_ANY, "Installable Options..."),
                      "ipAddrServerInstOptsButton", ControlId::kIpAddrServerOptionsButton);
  options->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowOptionsSheet(false); });
  grid->Add(options, 0);
  body->Add(grid, 1, wxEXPAND);
  sizer->Add(body, 1, wxEXPAND | wxLEFT | wxRIGHT, kBorder);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  buttons->Add(Button(page, "ipAddrServerCancelButton", "Cancel", std::nullopt,
                      [](InstallerController& c) { c.HitAnyQuit(); }),
               0, wxRIGHT, kBorder / 2);
  buttons->Add(Button(page, "ipAddrServerInstallButton", "Install",
                      ControlId::kIpAddrServerInstallButton,
                      [](InstallerController& c) { c.HitIPaddrInstall(); }));
  sizer->Add(buttons, 0, wxEXPAND | wxALL, kBorder);
  // The sizer is set before the drop-down is made, so the drop-down, though a child of the page,
  // is never laid out by it and stays where it is put.
  page->SetSizer(sizer);

  // The drop-down floats over the page under the field, outside the sizers: the frame places
  // it where the controller's frame says.
  auto* list =
      Add(new WizardTable(
              page, {{"Server", kDropDownWidth - 4}},
              [this](long row, long column) {
                // With no controller each cell is empty; 1 is the single column's count.
                InstallerController* c = frame_.controller();
                return c ? TableCellText(*c, ControlId::kIpAddrServerTableView, 1, row, column)
                         : std::string();
              },
              false, wxSize(kDropDownWidth, 19 * kMaxDropDownRows)),
          "ipAddrServerTableView", ControlId::kIpAddrServerTableView);
  // The one list is also entered as the scroll view, under both its id and its outlet, so either
  // name reaches the same control as the table's own names.
  controls[ControlId::kIpAddrServerScrollView] = list;
  outlets["ipAddrServerScrollView"] = list;
  // Bound under the table's id, which is also the id its cell function uses.
  BindTable(list, ControlId::kIpAddrServerTableView);
  // Rows as high as the controller's frame counts them (17 plus 2 of spacing), so that the
  // rows it makes room for are seen whole.
  wxFont small = list->GetFont();
  small.SetPointSize(8);
  list->SetFont(small);
  // Starts hidden; the page is shown without the drop-down until it is shown on purpose.
  list->Hide();
  return page;
}

// The installing page: a gauge and a percentage text centred between two stretch spacers, and a
// hidden button.
wxWindow* WizardParts::BuildInstallingPage(wxSimplebook* book) {
  auto* page = Add(new wxPanel(book), "installWindowInstalling");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(Heading(page, "Installing the printer driver"), 0, wxALL, kBorder);
  sizer->AddStretchSpacer();
  // Range 1000, inset from the edges by double the border.
  sizer->Add(Add(new wxGauge(page, wxID_ANY, 1000), "installerBarberPole",
                 ControlId::kInstallerBarberPole),
             0, wxEXPAND | wxLEFT | wxRIGHT, kBorder * 2);
  sizer->Add(Add(new wxStaticText(page, wxID_ANY, wxString()), "installerPercentageDone",
                 ControlId::kInstallerPercentageDone),
             0, wxALL, kBorder * 2);
  sizer->AddStretchSpacer();
  // The end of a package run clicks this button; nobody sees it.
  auto* done = Button(page, "installWindowDoneButton", "", ControlId::kInstallWindowDoneButton,
                      [](InstallerController& c) { c.HitInstallDone(); });
  // Hidden but still in the sizer; a hidden window takes no room in a box sizer, so it does not
  // shift the layout, while its click still runs HitInstallDone.
  done->Hide();
  sizer->Add(done, 0);
  page->SetSizer(sizer);
  return page;
}

// The success page has three statements, each under its own id; the check box and the two buttons
// forward to the controller.
wxWindow* WizardParts::BuildSucceededPage(wxSimplebook* book) {
  auto* page = Add(new wxPanel(book), "installSucceededWindow");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(Heading(page, "The installation was successful."), 0, wxALL, kBorder);
  auto* name = Add(new wxStaticText(page, wxID_ANY, wxString()), "installSucceededPrinterName",
                   ControlId::kInstallSucceededPrinterName);
  // Only the printer's name is bold, so it stands out from the sentence below it.
  wxFont bold = name->GetFont();
  bold.SetWeight(wxFONTWEIGHT_BOLD);
  name->SetFont(bold);
  sizer->Add(name, 0, wxLEFT | wxRIGHT, kBorder);
  sizer->Add(Add(new wxStaticText(page, wxID_ANY, "was created as a printer on this computer."),
                 "installSucceededWasCreated", ControlId::kInstallSucceededWasCreated),
             0, wxALL, kBorder);
  sizer->Add(Add(new wxStaticText(page, wxID_ANY,
                                  "A printer for this print server already exists; it was kept."),
                 "installSucceededAnExisting", ControlId::kInstallSucceededAnExisting),
             0, wxALL, kBorder);
  sizer->Add(Add(new wxStaticText(page, wxID_ANY,
                                  "Each existing printer of this product was created again."),
                 "installSucceededEachExisting", ControlId::kInstallSucceededEachExisting),
             0, wxALL, kBorder);
  auto* setDefault = Add(new wxCheckBox(page, wxID_ANY, "Make this the default printer"),
                         "installSucceededSetDefault", ControlId::kInstallSucceededSetDefault);
  // The state is taken as 1 or 0 when the box is clicked and captured by value, so the forwarded
  // action carries the state of that click even if it runs later.
  setDefault->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) {
    const int state = event.IsChecked() ? 1 : 0;
    frame_.ForwardGuarded([state](InstallerController& c) { c.HitSetDefaultPrinter(state); });
  });
  sizer->Add(setDefault, 0, wxALL, kBorder);
  sizer->AddStretchSpacer();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(Button(page, "installSucceededAddAnother", "Add Another Printer",
                      ControlId::kInstallSucceededAddAnother,
                      [](InstallerController& c) { c.HitAddAnotherPrinter(); }));
  buttons->AddStretchSpacer();
  buttons->Add(Button(page, "installSucceededFinishButton", "Finish", std::nullopt,
                      [](InstallerController& c) { c.HitFinish(); }));
  sizer->Add(buttons, 0, wxEXPAND | wxALL, kBorder);
  page->SetSizer(sizer);
  return page;
}

// All of a message page's names come from outlet: the page itself, outlet plus "Text" for its
// body, and outlet plus "Quit" for its button, so "oldOSWindow" gives "oldOSWindowText" and
// "oldOSWindowQuit". The body is wrapped at 520.
wxWindow* WizardParts::BuildMessagePage(wxSimplebook* book, const std::string& outlet,
                                        const std::string& title, const std::string& text,
                                        std::optional<ControlId> textId) {
  auto* page = Add(new wxPanel(book), outlet);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(Heading(page, title), 0, wxALL, kBorder);
  auto* body = Add(new wxStaticText(page, wxID_ANY, Wx(text)), outlet + "Text", textId);
  body->Wrap(520);
  sizer->Add(body, 0, wxALL, kBorder);
  sizer->AddStretchSpacer();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  buttons->Add(Button(page, outlet + "Quit", "Quit", std::nullopt,
                      [](InstallerController& c) { c.HitAnyQuit(); }));
  sizer->Add(buttons, 0, wxEXPAND | wxALL, kBorder);
  page->SetSizer(sizer);
  return page;
}

// A dialog owned by the frame with only a caption, so it has no close box and is put away only
// through its buttons; it is recorded in sheets under id and by outlet.
wxDialog* WizardParts::Sheet(SheetId id, const std::string& outlet, const std::string& title) {
  auto* dialog =
      Add(new wxDialog(&frame_, wxID_ANY, Wx(title), wxDefaultPosition, wxDefaultSize, wxCAPTION),
          outlet);
  sheets[id] = dialog;
  return dialog;
}

// The map is keyed by the sheet and the button's role; a second button with the same pair replaces
// the entry, though both stay bound. The action is captured by value and runs through
// ForwardGuarded.
void WizardParts::SheetButtonFor(SheetId sheet, SheetButton which, wxButton* button,
                                 std::function<void(InstallerController&)> action) {
  sheetButtons[{sheet, which}] = button;
  button->Bind(wxEVT_BUTTON, [this, action](wxCommandEvent&) { frame_.ForwardGuarded(action); });
}

// The buttons follow a stretch spacer in the order of buttons, so they sit at the right with the
// last spec rightmost. The text wraps at 380, and SetSizerAndFit sizes the dialog to what it
// holds.
void WizardParts::TextSheet(SheetId id, const std::string& outlet, const std::string& title,
                            const std::string& textOutlet, const std::string& text,
                            const std::vector<SheetButtonSpec>& buttons) {
  wxDialog* sheet = Sheet(id, outlet, title);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* body = Add(new wxStaticText(sheet, wxID_ANY, Wx(text)), textOutlet);
  body->Wrap(380);
  sizer->Add(body, 0, wxALL, kBorder);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->AddStretchSpacer();
  for (const SheetButtonSpec& spec : buttons) {
    auto* button = Add(new wxButton(sheet, wxID_ANY, Wx(spec.label)), spec.outlet);
    SheetButtonFor(id, spec.which, button, spec.action);
    row->Add(button, 0, wxLEFT, kBorder / 2);
  }
  sizer->Add(row, 0, wxEXPAND | wxALL, kBorder);
  sheet->SetSizerAndFit(sizer);
}

// Three sheets are plain text with buttons that forward to the controller; the options sheet is
// built by hand because its OK button calls EndOptionsSheet instead of a controller action.
void WizardParts::BuildSheets() {
  TextSheet(SheetId::kLicenseAgreement, "licenseAgreementSheet", "License", "licenseAgreementText",
            "To continue installing the software you must agree to the terms of the software "
            "license agreement.\n\nClick Agree to continue, or Read License to read the "
            "agreement again.",
            {{SheetButton::kReadLicense, "licenseAgreementReadLicenseButton", "Read License",
              [](InstallerController& c) { c.HitLicenseReadLicense(); }},
             {SheetButton::kAgree, "licenseAgreementAgreeButton", "Agree",
              [](InstallerController& c) { c.HitLicenseAgree(); }}});
  TextSheet(SheetId::kInstallDriverOnly, "installDriverOnlySheet", "Install Driver Only",
            "installDriverOnlyText",
            "Only the printer driver will be installed; no printer is created. You can add a "
            "printer later with this installer.",
            {{SheetButton::kCancel, "installDriverOnlyCancel", "Cancel",
              [](InstallerController& c) { c.HitInstallDrvrOnlyCncl(); }},
             {SheetButton::kContinue, "installDriverOnlyContinue", "Continue",
              [](InstallerController& c) { c.HitInstallDrvrOnlyCont(); }}});
  // The only sheet with three buttons: Cancel, Update and Continue, each with its own controller
  // action.
  TextSheet(SheetId::kRemoveOldVersion, "removeOldVersionSheet", "Older Driver Installed",
            "removeOldVersionField",
            "An older version of this printer driver is installed.\n\nUpdate replaces it and "
            "creates every printer of this product again; Continue installs beside it.",
            {{SheetButton::kCancel, "removeOldVersionCancel", "Cancel",
              [](InstallerController& c) { c.HitOldVersionCancel(); }},
             {SheetButton::kUpdate, "removeOldVersionUpdate", "Update",
              [](InstallerController& c) { c.HitOldVersionUpdate(); }},
             {SheetButton::kContinue, "removeOldVersionContinue", "Continue",
              [](InstallerController& c) { c.HitOldVersionContinue(); }}});

  wxDialog* sheet =
      Sheet(SheetId::kInstallableOptions, "installableOptionsSheet", "Installable Options");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // Fixed at 560 by 320, read-only, and not wrapped, so long lines scroll sideways instead of
  // breaking the column layout.
  auto* field = Add(new wxTextCtrl(sheet, wxID_ANY, wxString(), wxDefaultPosition, wxSize(560, 320),
                                   wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP),
                    "installableOptionsField", ControlId::kInstallableOptionsField);
  // The text lines its columns up by counting glyph columns of a fixed-width font.
  field->SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE)));
  sizer->Add(field, 1, wxEXPAND | wxALL, kBorder);
  auto* ok = Add(new wxButton(sheet, wxID_ANY, "OK"), "installableOptionsOK");
  // Entered in sheetButtons by hand instead of through SheetButtonFor, since its click goes to
  // EndOptionsSheet and not through ForwardGuarded.
  sheetButtons[{SheetId::kInstallableOptions, SheetButton::kOk}] = ok;
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndOptionsSheet(); });
  sizer->Add(ok, 0, wxALIGN_RIGHT | wxALL, kBorder);
  sheet->SetSizerAndFit(sizer);
}

// A separate window that floats over the frame and is not a sheet; its picture, heading and
// version text sit on a panel.
void WizardParts::BuildAbout() {
  auto* about =
      new wxFrame(&frame_, wxID_ANY, "About Tavro Printer Driver Installer", wxDefaultPosition,
                  wxDefaultSize, wxCAPTION | wxCLOSE_BOX | wxFRAME_FLOAT_ON_PARENT);
  Add(about, "aboutWindow");
  auto* panel = new wxPanel(about);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticBitmap(panel, wxID_ANY, DefaultPicture()), 0, wxALIGN_CENTER | wxALL,
             kBorder);
  sizer->Add(Heading(panel, "Tavro Printer Driver Installer"), 0, wxALIGN_CENTER | wxLEFT | wxRIGHT,
             kBorder);
  // Empty until the version string is set through its id.
  sizer->Add(Add(new wxStaticText(panel, wxID_ANY, wxString()), "versionString",
                 ControlId::kVersionString),
             0, wxALIGN_CENTER | wxALL, kBorder);
  panel->SetSizer(sizer);
  // The panel fills the frame through a one-item sizer; SetSizerAndFit sizes the frame, then the
  // 320 minimum width is applied and Fit runs again so the frame is at least that wide.
  auto* frameSizer = new wxBoxSizer(wxVERTICAL);
  frameSizer->Add(panel, 1, wxEXPAND);
  about->SetSizerAndFit(frameSizer);
  about->SetMinSize(wxSize(320, -1));
  about->Fit();
  // The about window is no page of the wizard: closing it only puts it away.
  about->Bind(wxEVT_CLOSE_WINDOW, [about](wxCloseEvent& event) {
    // A close that can be vetoed, such as from the close box, only hides the window so it can be
    // shown again. When the toolkit forces the close, Skip lets the default handling close it.
    if (event.CanVeto()) {
      event.Veto();
      about->Hide();
    } else {
      event.Skip();
    }
  });
  // The frame keeps the pointer; as a child of the frame, the about window is destroyed with it.
  frame_.about_ = about;
}

}  // namespace tavro::installer

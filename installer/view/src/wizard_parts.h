// The wizard frame's controls: where each page, sheet and control lives, what the controller
// last set on it, and the menus built for the language pop-ups.
#pragma once

#include <wx/listctrl.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "installer/installer_view.h"
#include "installer/server_selection.h"
#include "installer/wizard_frame.h"

class wxActivityIndicator;
class wxButton;
class wxDialog;
class wxMenu;
class wxSimplebook;
class wxStaticBitmap;
class wxTextCtrl;

namespace tavro::installer {

// A table that asks for its cells when it draws them (the controller holds the columns).
class WizardTable : public wxListCtrl {
 public:
  using Cell = std::function<std::string(long row, long column)>;
  WizardTable(wxWindow* parent, const std::vector<std::pair<std::string, int>>& columns, Cell cell,
              bool header, wxSize size = wxDefaultSize);
  // The selected row, -1 when none.
  long SelectedRow() const;

 private:
  wxString OnGetItemText(long item, long column) const override;
  wxItemAttr* OnGetItemAttr(long item) const override;
  Cell cell_;
  mutable wxItemAttr selectedAttr_;
};

// The items of a language pop-up's menu by menu id: the language's index in the model and
// the model's index in its submenu (-1 for a plain item).
struct LangPopUp {
  std::unique_ptr<wxMenu> menu;
  std::string signature;  // the model the menu was built from, to rebuild only on change
  std::map<int, std::pair<int, int>> items;
  int firstId = 0;
};

class WizardParts {
 public:
  explicit WizardParts(WizardFrame& frame) : frame_(frame) {}
  // Builds the menu bar, the pages, the sheets and the about window.
  void Build(wxSimplebook* book);

  // Registers a control under its id (when it has one) and its outlet name.
  template <typename T>
  T* Add(T* window, const std::string& outlet, std::optional<ControlId> id = std::nullopt) {
    window->SetName(outlet);
    outlets[outlet] = window;
    if (id) controls[*id] = window;
    return window;
  }

  std::map<ControlId, wxWindow*> controls;
  std::map<std::string, wxWindow*> outlets;
  std::map<WindowId, wxWindow*> pages;
  std::map<WindowId, int> pageIndex;
  std::map<SheetId, wxDialog*> sheets;
  std::map<std::pair<SheetId, SheetButton>, wxButton*> sheetButtons;
  std::map<ControlId, ControlState> states;
  std::map<ControlId, LangPopUp> langPopUps;
  // Pictures drawn, so that an unchanged one is not decoded again.
  std::map<ControlId, std::string> pictures;
  // Set while the program itself changes a table's selection: the toolkit's selection
  // events are then no user's clicks.
  bool settingSelection = false;

 private:
  void BuildMenuBar();
  wxWindow* BuildLicensePage(wxSimplebook* book);
  wxWindow* BuildDiscoveredPage(wxSimplebook* book);
  wxWindow* BuildServerDataPage(wxSimplebook* book);
  wxWindow* BuildAddByAddressPage(wxSimplebook* book);
  wxWindow* BuildInstallingPage(wxSimplebook* book);
  wxWindow* BuildSucceededPage(wxSimplebook* book);
  wxWindow* BuildMessagePage(wxSimplebook* book, const std::string& outlet,
                             const std::string& title, const std::string& text,
                             std::optional<ControlId> textId);
  struct SheetButtonSpec {
    SheetButton which;
    std::string outlet;
    std::string label;
    std::function<void(InstallerController&)> action;
  };
  // A sheet of a text and a row of buttons, each forwarding its action.
  void TextSheet(SheetId id, const std::string& outlet, const std::string& title,
                 const std::string& textOutlet, const std::string& text,
                 const std::vector<SheetButtonSpec>& buttons);
  void BuildSheets();
  void BuildAbout();
  void AddPage(wxSimplebook* book, WindowId id, wxWindow* page);
  wxButton* Button(wxWindow* parent, const std::string& outlet, const std::string& label,
                   std::optional<ControlId> id, std::function<void(InstallerController&)> action);
  wxDialog* Sheet(SheetId id, const std::string& outlet, const std::string& title);
  void SheetButtonFor(SheetId sheet, SheetButton which, wxButton* button,
                      std::function<void(InstallerController&)> action);
  void BindTable(WizardTable* table, ControlId id);
  void BindNameOrAddressField(wxTextCtrl* field);
  void BindLanguagePopUp(wxButton* button, ControlId id);
  void BindQueuePopUp(wxWindow* choice, ControlId id);
  void BindPrinterNameField(wxTextCtrl* field, ControlId id);
  void ShowOptionsSheet(bool fromDataPage);
  void EndOptionsSheet();
  void SetOptionsSheetButtons(InstallerController& c, bool enabled);

 public:
  // A click on row `row` of a table (the toolkit's selection event or a test's).
  void RowClicked(ControlId table, long row);
  // A choice in a language pop-up's menu.
  void LangMenuChosen(ControlId popUp, int menuId);
  // Draws the pages the controller keeps as data.
  void Redraw(InstallerController& c);

 private:
  void RedrawLangPopUp(InstallerController& c, ControlId popUp);
  void RedrawPicture(ControlId id, const std::string& picture);

  WizardFrame& frame_;
};

// The cell text of row `row`, column `column` of a table of `columnCount` columns: the
// controller's column value, empty past its arrays.
std::string TableCellText(InstallerController& controller, ControlId table, int columnCount,
                          long row, long column);

// The pop-up's model: the server data page's or the add-by-address page's.
LangMenu* LangMenuOf(InstallerController& controller, ControlId popUp);

// Moves the model's check mark and selection as choosing the item does: a model item takes
// the check mark (and its language's), a plain item becomes the selection and clears it.
void ChooseInLangMenu(LangMenu& menu, int language, int model);

// The title a language pop-up shows for its model: the checked model's language and model,
// else the selected item, else the first.
std::string LangPopUpTitle(const LangMenu& menu);

// The model as text, to notice a change.
std::string LangMenuSignature(const LangMenu& menu);

}  // namespace tavro::installer

// The installer wizard's window: one frame whose pages sit in a book, modal dialogs for the
// sheets, every control forwarding its event to the controller and drawing what the
// controller sets. Besides the view interface it offers what a user's hand does (click, type,
// pick a row, choose a menu item, press a sheet's button) for the tests that drive it.
#pragma once

#include <wx/frame.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/installer_controller.h"
#include "installer/installer_entry.h"
#include "installer/installer_state.h"
#include "installer/installer_view.h"

class wxDialog;
class wxMenu;
class wxSimplebook;
class wxWindow;

namespace tavro::installer {

// The buttons of the four sheets.
enum class SheetButton {
  kReadLicense,  // licence agreement: back to reading
  kAgree,        // licence agreement
  kCancel,       // driver only, remove old version
  kContinue,     // driver only, remove old version
  kUpdate,       // remove old version
  kOk,           // installable options
};

class WizardParts;

class WizardFrame : public wxFrame, public InstallerView {
 public:
  WizardFrame();
  ~WizardFrame() override;

  // The controller every control forwards to; null detaches it (events then do nothing and
  // work still posted is dropped).
  void SetController(InstallerController* controller);
  InstallerController* controller() const { return controller_; }

  // ---- the view interface ----
  void FlipWindow(WindowId previous, WindowId window) override;
  void SetControl(ControlId control, const ControlState& state) override;
  void SetText(ControlId control, const std::string& text) override;
  void SetProgress(ControlId bar, double value) override;
  void ShowSheet(SheetId sheet, WindowId on) override;
  void EndSheet(SheetId sheet, int returnCode) override;
  void PostToMain(std::function<void()> work) override;
  void Quit() override;
  void ReloadTable(ControlId table) override;
  void ScrollTableToRow(ControlId table, int row) override;
  void DeselectAllRows(ControlId table) override;
  void SetPopUpItems(ControlId popUp, const std::vector<std::string>& items) override;
  void SetProgressAnimation(ControlId bar, bool running) override;
  void Beep() override;

  // ---- what is shown ----
  // The page on screen (kNone before the first flip and after a flip to none). The about
  // window is a window of its own: aboutShown().
  WindowId page() const { return page_; }
  // The sheet shown or about to be shown (its modal loop is started from the event loop).
  std::optional<SheetId> sheet() const { return sheet_; }
  // The window of a control; null for a control the frame does not have.
  wxWindow* control(ControlId control) const;
  // The window of a control by its outlet name ("discvrServerCancelButton",
  // "licenseAgreementAgreeButton", "removeOldVersionField", ...), for the controls the
  // controller never names; null when there is none.
  wxWindow* control(const std::string& outletName) const;
  wxWindow* pageWindow(WindowId page) const;
  wxDialog* sheetWindow(SheetId sheet) const;
  wxFrame* aboutWindow() const { return about_; }
  bool aboutShown() const;
  // Everything SetControl set for `control`, merged (enabled, state and highlight included:
  // themes may not draw them).
  ControlState controlState(ControlId control) const;
  // The text of a label, field or text view; a button's label.
  std::string text(ControlId control) const;
  // The rows and cells the virtual tables draw (kDiscvrServersView, kIpAddrServerTableView).
  int tableRowCount(ControlId table) const;
  std::string tableCell(ControlId table, int row, int column) const;
  // The items of a queue pop-up and its selection.
  std::vector<std::string> popUpItems(ControlId popUp) const;
  int popUpSelection(ControlId popUp) const;
  // The menu a language pop-up (kDiscvrServerLanguage, kIpAddrServerLanguage) opens, as
  // last built from the controller's model; null when the control has none.
  wxMenu* popUpMenu(ControlId popUp) const;
  // Beeps asked for so far; true once Quit was called.
  int beeps() const { return beeps_; }
  bool quitRequested() const { return quitRequested_; }

  // ---- what a user does; each sends the toolkit's own event from the control ----
  // A button: wxEVT_BUTTON; a check box: toggles and sends wxEVT_CHECKBOX. False when the
  // control is missing, hidden or disabled (a user could not click it).
  bool Click(ControlId control);
  bool Click(const std::string& outletName);
  // Types `text` at the end of a field one character at a time, each character a text
  // event as a keystroke makes.
  bool Type(ControlId field, const std::string& text);
  // Removes the last `characters` characters as that many backspaces.
  bool Erase(ControlId field, size_t characters = 1);
  // Replaces the whole text as a paste over a selection: one text event.
  bool Paste(ControlId field, const std::string& text);
  // A key command in a field: kMoveUp, kMoveDown, kInsertNewline, kTab.
  bool Press(ControlId field, FieldCommand command);
  // Clicks row `row` of a table (selects it and sends the click).
  bool PickRow(ControlId table, int row);
  // Chooses an item of a pop-up by its title path: {"hold"} for a queue pop-up,
  // {"Deutsch"} or {"日本語", "ABC"} for a language pop-up.
  bool ChooseItem(ControlId popUp, const std::vector<std::string>& titlePath);
  // Presses a button of the open sheet `sheet`; false when that sheet is not open.
  bool PressSheetButton(SheetId sheet, SheetButton button);
  // Runs `action` once, inside the sheet's modal loop, as soon as the sheet `sheet` is on
  // screen (register it before the step that opens the sheet). Sheets are modal: a test
  // acts on them only from here.
  void WhenSheetOpens(SheetId sheet, std::function<void(WizardFrame&)> action);
  // The licence page's Print and Save: the licence text through the toolkit's printing
  // (its print dialog first), and into a file the user chooses (the save dialog asks, unless
  // chooseSaveFile answers for it: the chosen path, or "" for Cancel). Save answers true
  // when the text was written whole; a failure beeps and is logged.
  void PrintLicence();
  bool SaveLicence();
  std::function<std::string()> chooseSaveFile;
  // The application menu's About and Quit items, and the window's close box.
  void ChooseAbout();
  void ChooseQuit();
  bool CloseBox();

 private:
  friend class WizardParts;
  void ForwardGuarded(const std::function<void(InstallerController&)>& action);
  void RunSheet(SheetId sheet);
  void Redraw();

  InstallerController* controller_ = nullptr;
  std::unique_ptr<WizardParts> parts_;
  wxSimplebook* book_ = nullptr;
  wxFrame* about_ = nullptr;
  WindowId page_ = WindowId::kNone;
  std::optional<SheetId> sheet_;
  WindowId sheetOn_ = WindowId::kNone;
  std::map<SheetId, std::function<void(WizardFrame&)>> sheetActions_;
  std::shared_ptr<bool> alive_;
  int beeps_ = 0;
  bool quitRequested_ = false;
};

// The wizard as RunWizard assembles it, for the program's event loop or a test's: the frame,
// the controller with the frame as its view, and its discovery.
class Wizard {
 public:
  Wizard(InstallerGlobals& globals, InstallerContext context);
  ~Wizard();
  Wizard(const Wizard&) = delete;
  Wizard& operator=(const Wizard&) = delete;

  WizardFrame& frame() { return *frame_; }
  InstallerController& controller() { return *controller_; }
  // Shows the frame and runs the start-up. The controller's discovery is the default one
  // (DefaultDiscoverySources) unless UseDiscovery was called on it before.
  void Start();
  // True once the program was ended (the controller asked the view to quit).
  bool ended() const;

 private:
  WizardFrame* frame_ = nullptr;
  std::unique_ptr<InstallerController> controller_;
};

// The program's wizard (a WizardRunner): starts the toolkit, runs the wizard until it quits.
// Without a display it logs why and returns (the program then ends with status 0).
void RunWizard(InstallerGlobals& globals, InstallerContext context);

}  // namespace tavro::installer

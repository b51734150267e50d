// The wizard frame: the view interface the controller draws through, and the hand of a user
// (click, type, pick, choose, press) for the tests that drive it.
#include "installer/wizard_frame.h"

#include <wx/activityindicator.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/menu.h>
#include <wx/simplebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "wizard_parts.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace tavro::installer {

namespace {

// Conversions between the controller's UTF-8 strings and wxString.
wxString Wx(const std::string& text) { return wxString::FromUTF8(text.c_str()); }
std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

// Draws a control's new state now. No events are dispatched here: a close request handled
// inside a posted change would end the program in the middle of that change.
void RepaintNow(wxWindow* window) {
  // Update paints the invalidated area at once, without running the event loop.
  window->Refresh();
  window->Update();
}

// Splits a UTF-8 text into its characters.
std::vector<std::string> Characters(const std::string& text) {
  // The length of each character is taken from its lead byte: below 0x80 is 1, 0xC0 and up is 2,
  // 0xE0 and up is 3, and 0xF0 and up is 4. A stray continuation byte counts as one, and a
  // character cut short at the end keeps the bytes there are. For example, "aé" (61 C3 A9) gives
  // "a" and "é".
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    n = std::min(n, text.size() - i);
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

// The pages are built into a simplebook by the parts object. The shared flag lets posted calls
// find out whether the frame still exists.
WizardFrame::WizardFrame()
    : wxFrame(nullptr, wxID_ANY, "Tavro Printer Driver Installer", wxDefaultPosition,
              wxSize(700, 520)),
      parts_(std::make_unique<WizardParts>(*this)),
      alive_(std::make_shared<bool>(true)) {
  book_ = new wxSimplebook(this);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(book_, 1, wxEXPAND);
  SetSizer(sizer);
  parts_->Build(book_);
  SetMinSize(wxSize(640, 480));
  // Closing the wizard's window is the user's quit (windowWillClose:); the frame itself
  // lives until its owner destroys it.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
    // Without a controller, or once Quit has been asked, closing only hides the window.
    if (controller_ == nullptr || quitRequested_) {
      Hide();
      return;
    }
    // Otherwise the close is vetoed where possible, and the controller decides through
    // WindowWillClose.
    if (event.CanVeto()) event.Veto();
    ForwardGuarded([](InstallerController& c) { c.WindowWillClose(); });
  });
}

// When the frame is destroyed its shared flag goes with it, so alive.lock() in a posted call
// yields null and the call does nothing.
WizardFrame::~WizardFrame() { *alive_ = false; }

void WizardFrame::SetController(InstallerController* controller) {
  controller_ = controller;
  // Attaching a controller draws its state at once.
  if (controller_ != nullptr) Redraw();
}

// Every user action reaches the controller through Guarded and is followed by a full Redraw.
// Without a controller the action is dropped.
void WizardFrame::ForwardGuarded(const std::function<void(InstallerController&)>& action) {
  InstallerController* c = controller_;
  if (c == nullptr) return;
  c->Guarded([c, &action] { action(*c); });
  Redraw();
}

void WizardFrame::Redraw() {
  if (controller_ != nullptr) parts_->Redraw(*controller_);
}

// ---- the view interface ----

void WizardFrame::FlipWindow(WindowId previous, WindowId window) {
  // kNone hides the frame and kAbout opens the about window without changing the page. A page the
  // parts object does not know is ignored.
  if (window == WindowId::kNone) {
    page_ = WindowId::kNone;
    Hide();
    return;
  }
  if (window == WindowId::kAbout) {
    ChooseAbout();
    return;
  }
  auto it = parts_->pageIndex.find(window);
  if (it == parts_->pageIndex.end()) return;
  // A sheet belongs to its page: the page going away ends it.
  if (sheet_ && sheetOn_ != window) EndSheet(*sheet_, 0);
  book_->ChangeSelection(static_cast<size_t>(it->second));
  page_ = window;
  // The frame is centred only when it first appears.
  if (previous == WindowId::kNone && !IsShown()) Centre();
  Show();
  Raise();
  Redraw();
  // The page is laid out after Redraw because the drawn texts may have changed size.
  book_->GetPage(static_cast<size_t>(it->second))->Layout();
}

void WizardFrame::SetControl(ControlId id, const ControlState& state) {
  // Only the fields set in `state` overwrite the stored state, so the stored state gathers every
  // change made so far.
  ControlState& merged = parts_->states[id];
  if (state.visible) merged.visible = state.visible;
  if (state.enabled) merged.enabled = state.enabled;
  if (state.state) merged.state = state.state;
  if (state.highlighted) merged.highlighted = state.highlighted;
  if (state.opacity) merged.opacity = state.opacity;
  wxWindow* window = control(id);
  if (window == nullptr) return;
  // The install window's done button keeps its own visibility. For example, visible true with
  // opacity 0 hides the control.
  if ((state.visible || state.opacity) && id != ControlId::kInstallWindowDoneButton) {
    // A transparent control is as good as hidden.
    const bool shown =
        merged.visible.value_or(window->IsShown()) && merged.opacity.value_or(1.0) > 0.0;
    if (window->IsShown() != shown) window->Show(shown);
  }
  if (state.enabled && window->IsEnabled() != *state.enabled) window->Enable(*state.enabled);
  if (state.state) {
    if (auto* box = dynamic_cast<wxCheckBox*>(window)) box->SetValue(*state.state != 0);
  }
  if (state.highlighted) {
    // The highlighted button is the one Return presses.
    if (auto* button = dynamic_cast<wxButton*>(window); button && *state.highlighted) {
      button->SetDefault();
    }
  }
  // The parent is laid out again, as shown controls and their sizes may have changed.
  if (window->GetParent() != nullptr) window->GetParent()->Layout();
}

void WizardFrame::SetText(ControlId id, const std::string& text) {
  wxWindow* window = control(id);
  if (window == nullptr) return;
  if (auto* field = dynamic_cast<wxTextCtrl*>(window)) {
    // The program's own change: no text event (a user's typing sends one).
    field->ChangeValue(Wx(text));
    // A multi-line text is scrolled back to its start.
    if (field->IsMultiLine()) field->ShowPosition(0);
  } else if (auto* link = dynamic_cast<wxHyperlinkCtrl*>(window)) {
    // A link shows its URL as its label.
    link->SetURL(Wx(text));
    link->SetLabel(Wx(text));
  } else {
    window->SetLabel(Wx(text));
  }
  if (window->GetParent() != nullptr) window->GetParent()->Layout();
}

void WizardFrame::SetProgress(ControlId bar, double value) {
  auto* gauge = dynamic_cast<wxGauge*>(control(bar));
  if (gauge == nullptr) return;
  // The value is taken as a percent, clamped to 0..100 and kept in tenths: 42.37 becomes 424 and
  // -5 becomes 0. An unchanged value is not drawn again.
  const int scaled = static_cast<int>(std::lround(std::clamp(value, 0.0, 100.0) * 10.0));
  if (gauge->GetValue() == scaled) return;
  gauge->SetValue(scaled);
#ifdef __WXGTK__
  // GTK lays out the bar's filled part at its next frame and does not draw the bar again
  // then: drawn now, the bar would show the value before this one while the text shows this
  // one. The bar is laid out for its new value first, in the place it has.
  GtkWidget* widget = gauge->GetHandle();
  GtkAllocation place;
  gtk_widget_get_allocation(widget, &place);
  if (place.width > 1 && place.height > 1) gtk_widget_size_allocate(widget, &place);
#endif
  RepaintNow(gauge);
}

void WizardFrame::ShowSheet(SheetId sheet, WindowId on) {
  wxDialog* dialog = sheetWindow(sheet);
  if (dialog == nullptr) return;
  // The sheet and its page are recorded so that FlipWindow to another page, or Quit, can end it.
  sheet_ = sheet;
  sheetOn_ = on;
  if (sheet == SheetId::kInstallableOptions) {
    // Once to the far end and back, so that the view has laid out its whole text.
    if (auto* field = dynamic_cast<wxTextCtrl*>(control(ControlId::kInstallableOptionsField))) {
      field->ShowPosition(1000);
      field->ShowPosition(0);
    }
  }
  // A sheet does not block the action that began it: its modal loop starts from the event
  // loop, once that action has returned.
  std::weak_ptr<bool> alive = alive_;
  // If the frame is gone before the event loop gets here, the sheet is not run.
  CallAfter([this, alive, sheet] {
    if (alive.lock()) RunSheet(sheet);
  });
}

void WizardFrame::RunSheet(SheetId sheet) {
  if (sheet_ != sheet) return;  // ended before it could open
  wxDialog* dialog = sheetWindow(sheet);
  // A dialog that is already modal is not entered again.
  if (dialog == nullptr || dialog->IsModal()) return;
  dialog->Fit();
  dialog->CentreOnParent();
  // A test action registered by WhenSheetOpens runs once. It is posted into the modal loop and
  // waits up to 10 seconds, yielding, for the dialog to be on screen before it runs.
  auto action = sheetActions_.find(sheet);
  if (action != sheetActions_.end()) {
    std::function<void(WizardFrame&)> run = std::move(action->second);
    sheetActions_.erase(action);
    dialog->CallAfter([this, dialog, run] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!dialog->IsShownOnScreen() && std::chrono::steady_clock::now() < deadline) {
        wxYield();
        wxMilliSleep(5);
      }
      run(*this);
    });
  }
  // ShowModal returns when EndSheet calls EndModal.
  dialog->ShowModal();
}

// sheet_ is cleared only when this is the current sheet. A RunSheet still pending then finds it
// ended and returns. A modal dialog ends with the code, and a shown dialog that is not modal is
// hidden.
void WizardFrame::EndSheet(SheetId sheet, int returnCode) {
  wxDialog* dialog = sheetWindow(sheet);
  if (sheet_ == sheet) sheet_.reset();
  if (dialog == nullptr) return;
  if (dialog->IsModal()) {
    dialog->EndModal(returnCode);
  } else if (dialog->IsShown()) {
    dialog->Hide();
  }
}

void WizardFrame::PostToMain(std::function<void()> work) {
  // Work handed over on the main thread itself runs at once, as the controller's handlers
  // expect (the add-by-address list counts the rows its search step hands over); from any
  // other thread it waits for the event loop.
  if (wxThread::IsMain()) {
    InstallerController* c = controller_;
    if (c != nullptr && work) c->Guarded(work);
    return;
  }
  // Work from another thread is redrawn after it runs, since it does not pass through
  // ForwardGuarded.
  CallAfter([this, work = std::move(work)] {
    InstallerController* c = controller_;
    if (c == nullptr || !work) return;
    c->Guarded(work);
    Redraw();
  });
}

// quitRequested_ is set first, so the close handler hides the frame instead of vetoing. An open
// sheet and the about window are put away, and the main loop is left only if it is running.
void WizardFrame::Quit() {
  quitRequested_ = true;
  if (sheet_) EndSheet(*sheet_, 0);
  if (about_ != nullptr) about_->Hide();
  Hide();
  if (wxTheApp != nullptr && wxTheApp->IsMainLoopRunning()) wxTheApp->ExitMainLoop();
}

// Any table other than the discovered servers is taken as the add-by-address list. A negative row
// count from the controller counts as 0, and only the count changes before the refresh.
void WizardFrame::ReloadTable(ControlId table) {
  auto* list = dynamic_cast<WizardTable*>(control(table));
  if (list == nullptr || controller_ == nullptr) return;
  const SelectionTable which = table == ControlId::kDiscvrServersView
                                   ? SelectionTable::kDiscovered
                                   : SelectionTable::kAddByAddress;
  const int rows = std::max(0, numberOfRowsInTableView(*controller_, which));
  if (list->GetItemCount() != rows) list->SetItemCount(rows);
  list->Refresh();
}

void WizardFrame::ScrollTableToRow(ControlId table, int row) {
  auto* list = dynamic_cast<WizardTable*>(control(table));
  // A row outside the table is ignored.
  if (list != nullptr && row >= 0 && row < list->GetItemCount()) list->EnsureVisible(row);
}

void WizardFrame::DeselectAllRows(ControlId table) {
  auto* list = dynamic_cast<WizardTable*>(control(table));
  if (list == nullptr) return;
  parts_->settingSelection = true;
  // Each pass clears one selected row until none is left, with the flag up so no click events go
  // out.
  for (long row = list->SelectedRow(); row >= 0; row = list->SelectedRow()) {
    list->SetItemState(row, 0, wxLIST_STATE_SELECTED);
  }
  parts_->settingSelection = false;
  list->Refresh();
}

void WizardFrame::SetPopUpItems(ControlId popUp, const std::vector<std::string>& items) {
  auto* choice = dynamic_cast<wxChoice*>(control(popUp));
  if (choice == nullptr) return;
  // The items are replaced and the first is selected; an empty list leaves no selection.
  choice->Clear();
  for (const std::string& item : items) choice->Append(Wx(item));
  if (!items.empty()) choice->SetSelection(0);
}

void WizardFrame::SetProgressAnimation(ControlId bar, bool running) {
  if (auto* wheel = dynamic_cast<wxActivityIndicator*>(control(bar))) {
    running ? wheel->Start() : wheel->Stop();
  }
}

void WizardFrame::Beep() {
  // Every beep is counted as well as sounded.
  ++beeps_;
  wxBell();
}

// ---- what is shown ----

wxWindow* WizardFrame::control(ControlId id) const {
  // An id the parts object does not know gives null.
  auto it = parts_->controls.find(id);
  return it == parts_->controls.end() ? nullptr : it->second;
}

wxWindow* WizardFrame::control(const std::string& outletName) const {
  auto it = parts_->outlets.find(outletName);
  return it == parts_->outlets.end() ? nullptr : it->second;
}

wxWindow* WizardFrame::pageWindow(WindowId page) const {
  if (page == WindowId::kAbout) return about_;
  auto it = parts_->pages.find(page);
  return it == parts_->pages.end() ? nullptr : it->second;
}

wxDialog* WizardFrame::sheetWindow(SheetId sheet) const {
  auto it = parts_->sheets.find(sheet);
  return it == parts_->sheets.end() ? nullptr : it->second;
}

bool WizardFrame::aboutShown() const { return about_ != nullptr && about_->IsShown(); }

ControlState WizardFrame::controlState(ControlId id) const {
  auto it = parts_->states.find(id);
  // A control never set through SetControl has an empty ControlState.
  return it == parts_->states.end() ? ControlState{} : it->second;
}

std::string WizardFrame::text(ControlId id) const {
  wxWindow* window = control(id);
  if (window == nullptr) return std::string();
  if (auto* field = dynamic_cast<wxTextCtrl*>(window)) return Utf8(field->GetValue());
  // A link gives its URL, as SetText stores the text there.
  if (auto* link = dynamic_cast<wxHyperlinkCtrl*>(window)) return Utf8(link->GetURL());
  return Utf8(window->GetLabel());
}

int WizardFrame::tableRowCount(ControlId table) const {
  auto* list = dynamic_cast<WizardTable*>(control(table));
  return list == nullptr ? 0 : list->GetItemCount();
}

std::string WizardFrame::tableCell(ControlId table, int row, int column) const {
  auto* list = dynamic_cast<WizardTable*>(control(table));
  // A row outside the table gives an empty string.
  if (list == nullptr || row < 0 || row >= list->GetItemCount()) return std::string();
  return Utf8(list->GetItemText(row, column));
}

std::vector<std::string> WizardFrame::popUpItems(ControlId popUp) const {
  std::vector<std::string> items;
  if (auto* choice = dynamic_cast<wxChoice*>(control(popUp))) {
    for (unsigned i = 0; i < choice->GetCount(); ++i) items.push_back(Utf8(choice->GetString(i)));
  }
  return items;
}

int WizardFrame::popUpSelection(ControlId popUp) const {
  auto* choice = dynamic_cast<wxChoice*>(control(popUp));
  return choice == nullptr ? -1 : choice->GetSelection();
}

wxMenu* WizardFrame::popUpMenu(ControlId popUp) const {
  // The model is drawn first, so the returned menu matches the controller's current language menu.
  if (controller_ != nullptr) parts_->Redraw(*controller_);
  auto it = parts_->langPopUps.find(popUp);
  return it == parts_->langPopUps.end() ? nullptr : it->second.menu.get();
}

// ---- what a user does ----

namespace {

bool Usable(wxWindow* window) {
  // Only a control that is shown and enabled can be used by the simulated user.
  return window != nullptr && window->IsShown() && window->IsEnabled();
}

// A checkbox is toggled and then sends its event, and a button just sends its event. Any other
// kind of control returns false. The events are handled before this returns.
bool ClickWindow(wxWindow* window) {
  if (!Usable(window)) return false;
  if (auto* box = dynamic_cast<wxCheckBox*>(window)) {
    box->SetValue(!box->GetValue());
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(box->GetValue() ? 1 : 0);
    box->GetEventHandler()->ProcessEvent(event);
    return true;
  }
  if (auto* button = dynamic_cast<wxButton*>(window)) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
    return true;
  }
  return false;
}

}  // namespace

bool WizardFrame::Click(ControlId id) { return ClickWindow(control(id)); }

bool WizardFrame::Click(const std::string& outletName) { return ClickWindow(control(outletName)); }

// Each character is written at the end on its own, so each one sends a text event as typing would.
bool WizardFrame::Type(ControlId id, const std::string& text) {
  auto* field = dynamic_cast<wxTextCtrl*>(control(id));
  if (!Usable(field) || !field->IsEditable()) return false;
  field->SetFocus();
  for (const std::string& character : Characters(text)) {
    field->SetInsertionPointEnd();
    field->WriteText(Wx(character));
  }
  return true;
}

// Characters are removed from the end one at a time; an empty field stops the loop early and still
// returns true.
bool WizardFrame::Erase(ControlId id, size_t characters) {
  auto* field = dynamic_cast<wxTextCtrl*>(control(id));
  if (!Usable(field) || !field->IsEditable()) return false;
  for (size_t i = 0; i < characters; ++i) {
    const long end = field->GetLastPosition();
    if (end <= 0) break;
    field->Remove(end - 1, end);
  }
  return true;
}

bool WizardFrame::Paste(ControlId id, const std::string& text) {
  auto* field = dynamic_cast<wxTextCtrl*>(control(id));
  if (!Usable(field) || !field->IsEditable()) return false;
  field->SetFocus();
  // SetValue replaces the whole text with one text event, as a paste of everything would.
  field->SetValue(Wx(text));
  return true;
}

// Maps the command to its key and sends a key-down event to the field's handler, which
// BindNameOrAddressField turns back into the command. kOther sends nothing and returns false.
bool WizardFrame::Press(ControlId id, FieldCommand command) {
  wxWindow* field = control(id);
  if (!Usable(field)) return false;
  int key = 0;
  switch (command) {
    case FieldCommand::kMoveUp:
      key = WXK_UP;
      break;
    case FieldCommand::kMoveDown:
      key = WXK_DOWN;
      break;
    case FieldCommand::kInsertNewline:
      key = WXK_RETURN;
      break;
    case FieldCommand::kTab:
      key = WXK_TAB;
      break;
    case FieldCommand::kOther:
      return false;
  }
  wxKeyEvent event(wxEVT_KEY_DOWN);
  event.m_keyCode = key;
  event.SetEventObject(field);
  event.SetId(field->GetId());
  field->GetEventHandler()->ProcessEvent(event);
  return true;
}

// A valid row goes through RowClicked, the same path a user's selection takes.
bool WizardFrame::PickRow(ControlId table, int row) {
  auto* list = dynamic_cast<WizardTable*>(control(table));
  if (!Usable(list) || row < 0 || row >= list->GetItemCount()) return false;
  parts_->RowClicked(table, row);
  return true;
}

bool WizardFrame::ChooseItem(ControlId popUp, const std::vector<std::string>& titlePath) {
  wxWindow* window = control(popUp);
  if (!Usable(window) || titlePath.empty()) return false;
  if (auto* choice = dynamic_cast<wxChoice*>(window)) {
    // A choice takes a single title that must match exactly.
    const int index = choice->FindString(Wx(titlePath.front()), true);
    if (index == wxNOT_FOUND || titlePath.size() != 1) return false;
    choice->SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(index);
    event.SetString(choice->GetString(static_cast<unsigned>(index)));
    choice->GetEventHandler()->ProcessEvent(event);
    return true;
  }
  // A language menu follows the path of labels level by level, e.g. {"English", "ModelX"}, and the
  // last label must be a plain item. Its menu event goes to the pop-up's window, where
  // LangMenuChosen handles it.
  wxMenu* menu = popUpMenu(popUp);
  if (menu == nullptr) return false;
  wxMenuItem* found = nullptr;
  for (size_t depth = 0; depth < titlePath.size() && menu != nullptr; ++depth) {
    found = nullptr;
    for (wxMenuItem* item : menu->GetMenuItems()) {
      if (Utf8(item->GetItemLabelText()) == titlePath[depth]) {
        found = item;
        break;
      }
    }
    if (found == nullptr) return false;
    menu = found->GetSubMenu();
  }
  if (found == nullptr || found->IsSubMenu()) return false;
  wxCommandEvent event(wxEVT_MENU, found->GetId());
  event.SetEventObject(window);
  window->GetEventHandler()->ProcessEvent(event);
  return true;
}

bool WizardFrame::PressSheetButton(SheetId sheet, SheetButton which) {
  wxDialog* dialog = sheetWindow(sheet);
  auto it = parts_->sheetButtons.find({sheet, which});
  // A button is pressed only on a shown sheet, and only when it is enabled.
  if (dialog == nullptr || !dialog->IsShown() || it == parts_->sheetButtons.end()) return false;
  wxButton* button = it->second;
  if (!button->IsEnabled()) return false;
  wxCommandEvent event(wxEVT_BUTTON, button->GetId());
  event.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(event);
  return true;
}

void WizardFrame::WhenSheetOpens(SheetId sheet, std::function<void(WizardFrame&)> action) {
  // A later action for the same sheet replaces an earlier one. RunSheet takes it the next time the
  // sheet opens.
  sheetActions_[sheet] = std::move(action);
}

void WizardFrame::ChooseAbout() {
  // Shows the about window over the frame, if one has been made.
  if (about_ == nullptr) return;
  about_->CentreOnParent();
  about_->Show();
  about_->Raise();
}

void WizardFrame::ChooseQuit() {
  // The quit menu goes to the controller like any other action.
  ForwardGuarded([](InstallerController& c) { c.HitAnyQuit(); });
}

bool WizardFrame::CloseBox() {
  if (!IsShown()) return false;
  // Close(false) lets the close handler veto, so the controller decides. A hidden frame has no
  // close box and gives false.
  Close(false);
  return true;
}

}  // namespace tavro::installer

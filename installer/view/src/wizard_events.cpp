// What the wizard's controls do with their events (each forwards to the controller), and how
// the pages the controller keeps as data are drawn.
#include <wx/activityindicator.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "installer/add_printer.h"
#include "wizard_parts.h"

namespace tavro::installer {

namespace {

constexpr int kPictureSide = 96;

wxString Wx(const std::string& text) { return wxString::FromUTF8(text.c_str()); }
std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

// Maps a table's control id onto the controller's SelectionTable. Any id other than the two tables
// gives kOther.
SelectionTable Which(ControlId table) {
  if (table == ControlId::kDiscvrServersView) return SelectionTable::kDiscovered;
  if (table == ControlId::kIpAddrServerTableView) return SelectionTable::kAddByAddress;
  return SelectionTable::kOther;
}

// Shows `text` unless the field shows it already: the program's own change sends no text
// event (a user's typing would), and an unchanged field keeps its caret.
void ShowFieldText(wxWindow* window, const std::string& text) {
  auto* field = dynamic_cast<wxTextCtrl*>(window);
  // A null window or a control that is not a text field is left untouched. Comparing the UTF-8
  // text first means an equal value causes no ChangeValue at all.
  if (field != nullptr && Utf8(field->GetValue()) != text) field->ChangeValue(Wx(text));
}

// Fills a choice with `items` and selects `selected`, rebuilding the list only when the count or
// any title differs. A `selected` out of range keeps the current selection, except that an empty
// list is set to no selection. For example, items {"a","b"} with selected 5 leave whatever was
// selected before.
void SetChoiceItems(wxWindow* window, const std::vector<std::string>& items, int selected) {
  auto* choice = dynamic_cast<wxChoice*>(window);
  if (choice == nullptr) return;
  bool same = choice->GetCount() == items.size();
  for (size_t i = 0; same && i < items.size(); ++i) {
    same = Utf8(choice->GetString(static_cast<unsigned>(i))) == items[i];
  }
  // Clear also drops the current selection, which the step below restores when `selected` indexes
  // the new list.
  if (!same) {
    choice->Clear();
    for (const std::string& item : items) choice->Append(Wx(item));
  }
  if (selected >= 0 && static_cast<unsigned>(selected) < choice->GetCount()) {
    if (choice->GetSelection() != selected) choice->SetSelection(selected);
  } else if (choice->GetCount() == 0) {
    choice->SetSelection(wxNOT_FOUND);
  }
}

// Enable and Show act only when the state differs, and skip a null window, so Redraw can call them
// on every pass.
void Enable(wxWindow* window, bool enabled) {
  if (window != nullptr && window->IsEnabled() != enabled) window->Enable(enabled);
}

void Show(wxWindow* window, bool shown) {
  if (window != nullptr && window->IsShown() != shown) window->Show(shown);
}

}  // namespace

// Text of one cell of a table, asked of the controller with column before row and the table mapped
// through Which. A missing value becomes an empty string, and row and column are narrowed from
// long to int.
std::string TableCellText(InstallerController& controller, ControlId table, int columnCount,
                          long row, long column) {
  return objectValueForTableColumn(controller, Which(table), columnCount, static_cast<int>(column),
                                   static_cast<int>(row))
      .value_or(std::string());
}

// The data page's pop-up draws the selection's data-window menu and the add-by-address pop-up
// draws the add-printer window's menu. Other ids give null, which every caller checks.
LangMenu* LangMenuOf(InstallerController& controller, ControlId popUp) {
  if (popUp == ControlId::kDiscvrServerLanguage) return &controller.selection().dataWindow.langMenu;
  if (popUp == ControlId::kIpAddrServerLanguage) return &controller.addPrinterWindow().langMenu;
  return nullptr;
}

// Moves the check marks to a language and model. A language outside items, or a model outside that
// language's submenu, leaves the menu unchanged. A negative model means the language itself was
// chosen: it becomes selectedItem and nothing stays checked. For example, language 2 and model 0
// check items[2] and its first submenu entry, and set checkedLanguage 2 and checkedModel 0.
void ChooseInLangMenu(LangMenu& menu, int language, int model) {
  if (language < 0 || static_cast<size_t>(language) >= menu.items.size()) return;
  if (model >= 0 &&
      static_cast<size_t>(model) >= menu.items[static_cast<size_t>(language)].submenu.size()) {
    return;
  }
  // One check mark in the whole menu: the chosen model's and its language's.
  for (LangMenuItem& item : menu.items) {
    item.checked = false;
    for (LangMenuItem& entry : item.submenu) entry.checked = false;
  }
  LangMenuItem& item = menu.items[static_cast<size_t>(language)];
  menu.selectedItem = language;
  if (model < 0) {
    menu.checkedLanguage = -1;
    menu.checkedModel = -1;
    return;
  }
  item.checked = true;
  item.submenu[static_cast<size_t>(model)].checked = true;
  menu.checkedLanguage = language;
  menu.checkedModel = model;
}

// Button title of the pop-up. A checked language with a valid model gives "Language - Model", and
// a checked language with an out-of-range model gives its title alone. Otherwise the selected
// item's title is used, then the first item's. An empty menu gives an empty string.
std::string LangPopUpTitle(const LangMenu& menu) {
  auto valid = [&menu](int i) { return i >= 0 && static_cast<size_t>(i) < menu.items.size(); };
  if (valid(menu.checkedLanguage)) {
    const LangMenuItem& language = menu.items[static_cast<size_t>(menu.checkedLanguage)];
    if (menu.checkedModel >= 0 &&
        static_cast<size_t>(menu.checkedModel) < language.submenu.size()) {
      return language.title + " - " +
             language.submenu[static_cast<size_t>(menu.checkedModel)].title;
    }
    return language.title;
  }
  if (valid(menu.selectedItem)) return menu.items[static_cast<size_t>(menu.selectedItem)].title;
  return menu.items.empty() ? std::string() : menu.items.front().title;
}

// Fingerprint of everything the pop-up draws: the three indices, then each title marked "*" when
// checked, with models after tabs. RedrawLangPopUp rebuilds the wxMenu only when this string
// changes, e.g. "0/0/1\nEnglish*\tA\tB*".
std::string LangMenuSignature(const LangMenu& menu) {
  std::string signature = std::to_string(menu.selectedItem) + "/" +
                          std::to_string(menu.checkedLanguage) + "/" +
                          std::to_string(menu.checkedModel);
  for (const LangMenuItem& item : menu.items) {
    signature += "\n" + item.title + (item.checked ? "*" : "");
    for (const LangMenuItem& model : item.submenu) {
      signature += "\t" + model.title + (model.checked ? "*" : "");
    }
  }
  return signature;
}

// ---- events ----

void WizardParts::BindTable(WizardTable* table, ControlId id) {
  // settingSelection is raised whenever this code sets a selection itself, so that change is not
  // taken for a user's click and forwarded again.
  table->Bind(wxEVT_LIST_ITEM_SELECTED, [this, id](wxListEvent& event) {
    if (settingSelection) return;
    RowClicked(id, event.GetIndex());
  });
}

// Handles a row chosen by a user or by PickRow. A missing controller, a control that is not a
// WizardTable, or a negative row does nothing.
void WizardParts::RowClicked(ControlId id, long row) {
  InstallerController* c = frame_.controller();
  auto* table = dynamic_cast<WizardTable*>(controls[id]);
  if (c == nullptr || table == nullptr || row < 0) return;
  const int r = static_cast<int>(row);
  if (id == ControlId::kDiscvrServersView) {
    // A row the controller refuses (discovery still runs) is not selected; the click itself
    // still reaches the table's action, which then disables Next.
    const bool take = shouldSelectRow(*c, SelectionTable::kDiscovered, r);
    // The flag keeps this SetItemState from re-entering RowClicked through the selection event.
    // Rows past the item count are not touched.
    settingSelection = true;
    if (row < table->GetItemCount()) {
      table->SetItemState(row, take ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
    }
    settingSelection = false;
    // The controller learns the new selection before it hears of the click, so HitDiscServerCell
    // sees it. A refused row skips the selection change.
    frame_.ForwardGuarded([take, r](InstallerController& controller) {
      if (take) {
        tableViewSelectionDidChange(controller, controller.selection(), SelectionTable::kDiscovered,
                                    r);
      }
      controller.HitDiscServerCell(r);
    });
  } else if (id == ControlId::kIpAddrServerTableView) {
    // The add-by-address list keeps no selection of its own here; Redraw draws it from the
    // controller's listSelectedRow.
    frame_.ForwardGuarded(
        [r](InstallerController& controller) { controller.HitIPaddrTableView(r); });
  }
  table->Refresh();
}

void WizardParts::BindNameOrAddressField(wxTextCtrl* field) {
  // Every text change goes to the controller with the whole text, including each character Type
  // writes. ChangeValue from Redraw sends no such event, so drawing never loops back here.
  field->Bind(wxEVT_TEXT, [this, field](wxCommandEvent&) {
    const std::string text = Utf8(field->GetValue());
    frame_.ForwardGuarded([&text](InstallerController& c) { c.NameOrAddressTextDidChange(text); });
  });
  // Up, Down, Return and Tab become controller commands and are consumed. Any other key is skipped
  // on to the field. Press sends these same key events.
  field->Bind(wxEVT_KEY_DOWN, [this, field](wxKeyEvent& event) {
    FieldCommand command;
    switch (event.GetKeyCode()) {
      case WXK_UP:
        command = FieldCommand::kMoveUp;
        break;
      case WXK_DOWN:
        command = FieldCommand::kMoveDown;
        break;
      case WXK_RETURN:
      case WXK_NUMPAD_ENTER:
        command = FieldCommand::kInsertNewline;
        break;
      case WXK_TAB:
        command = FieldCommand::kTab;
        break;
      default:
        event.Skip();
        return;
    }
    frame_.ForwardGuarded([command](InstallerController& c) { c.NameOrAddressCommand(command); });
    // After Tab the whole text is selected, so the next typing replaces it.
    if (command == FieldCommand::kTab) field->SelectAll();
  });
  // Return is a key command of the field; the field's own action does nothing.
  field->Bind(wxEVT_TEXT_ENTER, [](wxCommandEvent&) {});
}

void WizardParts::BindPrinterNameField(wxTextCtrl* field, ControlId id) {
  // The field's id goes with the text so the controller knows which page's name changed.
  field->Bind(wxEVT_TEXT, [this, field, id](wxCommandEvent&) {
    const std::string text = Utf8(field->GetValue());
    frame_.ForwardGuarded(
        [id, &text](InstallerController& c) { c.PrinterNameTextDidChange(id, text); });
  });
  // Only the data page's name field has a Return action; the add-by-address name field forwards
  // its text alone.
  if (id == ControlId::kDiscvrServerPrinterName) {
    field->Bind(wxEVT_TEXT_ENTER, [this, field](wxCommandEvent&) {
      const std::string text = Utf8(field->GetValue());
      frame_.ForwardGuarded([&text](InstallerController& c) { c.HitDiscPrinterName(text); });
    });
  }
}

void WizardParts::BindQueuePopUp(wxWindow* window, ControlId id) {
  // The cast is unchecked: callers must pass a wxChoice.
  auto* choice = static_cast<wxChoice*>(window);
  choice->Bind(wxEVT_CHOICE, [this, id](wxCommandEvent& event) {
    const int index = event.GetSelection();
    // An event with no selected item is ignored.
    if (index < 0) return;
    frame_.ForwardGuarded([id, index](InstallerController& c) {
      // Any queue pop-up other than the data page's goes to the add-by-address handler.
      if (id == ControlId::kDiscvrServerPrinterQueue) {
        c.HitDiscChooseQueue(index);
      } else {
        c.HitIPaddrChooseQueue(index);
      }
    });
  });
}

void WizardParts::BindLanguagePopUp(wxButton* button, ControlId id) {
  // The menu is rebuilt from the controller's model before each opening and hangs just below the
  // button. An empty menu is not opened.
  button->Bind(wxEVT_BUTTON, [this, button, id](wxCommandEvent&) {
    InstallerController* c = frame_.controller();
    if (c == nullptr) return;
    RedrawLangPopUp(*c, id);
    LangPopUp& popUp = langPopUps[id];
    if (popUp.menu && popUp.menu->GetMenuItemCount() > 0) {
      button->PopupMenu(popUp.menu.get(), 0, button->GetSize().GetHeight());
    }
  });
  // Items of the pop-up menu send their events to the button that opened it, and LangMenuChosen
  // maps their ids back.
  button->Bind(wxEVT_MENU,
               [this, id](wxCommandEvent& event) { LangMenuChosen(id, event.GetId()); });
}

// Turns a menu id back into its (language, model) pair through popUp.items. The pair is checked
// again against the current model, which may have changed since the menu was built. The titles are
// copied before the controller is called.
void WizardParts::LangMenuChosen(ControlId id, int menuId) {
  InstallerController* c = frame_.controller();
  if (c == nullptr) return;
  LangPopUp& popUp = langPopUps[id];
  auto it = popUp.items.find(menuId);
  LangMenu* menu = LangMenuOf(*c, id);
  if (it == popUp.items.end() || menu == nullptr) return;
  const auto [language, model] = it->second;
  if (language < 0 || static_cast<size_t>(language) >= menu->items.size()) return;
  const LangMenuItem& item = menu->items[static_cast<size_t>(language)];
  if (model >= 0 && static_cast<size_t>(model) >= item.submenu.size()) return;
  const std::string languageTitle = item.title;
  const std::string modelTitle = model >= 0 ? item.submenu[static_cast<size_t>(model)].title : "";
  frame_.ForwardGuarded([&](InstallerController& controller) {
    if (model < 0) {
      controller.HitDiscChooseLanguage(languageTitle);
    } else {
      controller.HitDiscChooseLangModel(languageTitle, modelTitle);
    }
    // The check mark moves with the choice, as the menu item's own state would.
    if (LangMenu* m = LangMenuOf(controller, id)) ChooseInLangMenu(*m, language, model);
  });
}

// While the options sheet is up, the install and cancel buttons of the page it came from are
// disabled, and that page is read from instOpsFromNetPrinter. The add-by-address install state is
// also stored in installEnabled, because Redraw draws that button from it and would otherwise undo
// the change.
void WizardParts::SetOptionsSheetButtons(InstallerController& c, bool enabled) {
  const bool fromDataPage = c.selection().instOpsFromNetPrinter;
  c.SetupButton(
      fromDataPage ? ControlId::kDiscvrServerInstallButton : ControlId::kIpAddrServerInstallButton,
      false, enabled, 0);
  if (!fromDataPage) c.addPrinterWindow().installEnabled = enabled;
  Enable(outlets[fromDataPage ? "discvrServerCancelButton" : "ipAddrServerCancelButton"], enabled);
}

// The page's buttons are disabled before the sheet is asked for; ShowSheet only posts the sheet's
// modal loop.
void WizardParts::ShowOptionsSheet(bool fromDataPage) {
  frame_.ForwardGuarded([this, fromDataPage](InstallerController& c) {
    SetOptionsSheetButtons(c, false);
    frame_.ShowSheet(SheetId::kInstallableOptions,
                     fromDataPage ? WindowId::kDiscvrServersData : WindowId::kIpAddrServer);
  });
}

// The buttons come back before the sheet ends with return code 1.
void WizardParts::EndOptionsSheet() {
  frame_.ForwardGuarded([this](InstallerController& c) {
    SetOptionsSheetButtons(c, true);
    frame_.EndSheet(SheetId::kInstallableOptions, 1);
  });
}

// ---- drawing the data pages ----

void WizardParts::RedrawPicture(ControlId id, const std::string& picture) {
  // Nothing is done unless the picture path differs from the one last drawn for this control,
  // which `pictures` remembers.
  auto* cell = dynamic_cast<wxStaticBitmap*>(controls[id]);
  if (cell == nullptr || pictures[id] == picture) return;
  pictures[id] = picture;
  wxBitmap bitmap;
  // The default picture, an unreadable file or a failed load all fall back to the art provider's
  // print icon.
  if (picture != kDefaultPrinterPicture) {
    // wxLogNull keeps a failed load from showing an error message.
    wxLogNull quiet;
    wxImage image;
    if (image.LoadFile(Wx(picture)) && image.IsOk()) {
      // Scaled down proportionally, never up.
      const double scale = std::min(
          {1.0, double(kPictureSide) / image.GetWidth(), double(kPictureSide) / image.GetHeight()});
      if (scale < 1.0) {
        image.Rescale(std::max(1, int(image.GetWidth() * scale)),
                      std::max(1, int(image.GetHeight() * scale)), wxIMAGE_QUALITY_HIGH);
      }
      bitmap = wxBitmap(image);
    }
  }
  if (!bitmap.IsOk()) {
    bitmap = wxArtProvider::GetBitmap(wxART_PRINT, wxART_OTHER, wxSize(kPictureSide, kPictureSide));
  }
  cell->SetBitmap(bitmap);
  // The parent is laid out again because the bitmap's size may differ from the last one.
  cell->GetParent()->Layout();
}

void WizardParts::RedrawLangPopUp(InstallerController& c, ControlId id) {
  auto* button = dynamic_cast<wxButton*>(controls[id]);
  LangMenu* model = LangMenuOf(c, id);
  if (button == nullptr || model == nullptr) return;
  LangPopUp& popUp = langPopUps[id];
  const std::string signature = LangMenuSignature(*model);
  // With a menu already built and the same signature, the menu is left as it is.
  if (popUp.menu && popUp.signature == signature) return;
  popUp.signature = signature;
  popUp.items.clear();
  // One block of 200 ids is reserved per pop-up on the first build and reused by every rebuild.
  // Entries past 200 are left out.
  if (popUp.firstId == 0) popUp.firstId = wxWindow::NewControlId(200);
  int next = popUp.firstId;
  auto menu = std::make_unique<wxMenu>();
  for (size_t i = 0; i < model->items.size(); ++i) {
    const LangMenuItem& item = model->items[i];
    if (next >= popUp.firstId + 200) break;
    // A language without models is a check item itself, checked only while no language is checked
    // and it is the selected item.
    if (item.submenu.empty()) {
      const int itemId = next++;
      popUp.items[itemId] = {static_cast<int>(i), -1};
      wxMenuItem* entry = menu->AppendCheckItem(itemId, Wx(item.title));
      entry->Check(model->checkedLanguage < 0 && model->selectedItem == static_cast<int>(i));
      continue;
    }
    auto* submenu = new wxMenu;
    for (size_t m = 0; m < item.submenu.size() && next < popUp.firstId + 200; ++m) {
      const int itemId = next++;
      popUp.items[itemId] = {static_cast<int>(i), static_cast<int>(m)};
      wxMenuItem* entry = submenu->AppendCheckItem(itemId, Wx(item.submenu[m].title));
      entry->Check(item.submenu[m].checked);
    }
    // The submenu passes to the top menu here, and replacing popUp.menu below destroys the
    // previous menu.
    menu->AppendSubMenu(submenu, Wx(item.title));
  }
  popUp.menu = std::move(menu);
  button->SetLabel(Wx(LangPopUpTitle(*model)));
}

// Brings the widgets of both data pages in line with the controller's state. Each step changes
// only what differs, so this can follow every forwarded action without losing carets or
// selections.
void WizardParts::Redraw(InstallerController& c) {
  ServerSelection& s = c.selection();
  const ServerDataWindow& d = s.dataWindow;
  // The queue pop-up's items come with SetPopUpItems; only its selection is drawn here.
  if (auto* queue = dynamic_cast<wxChoice*>(controls[ControlId::kDiscvrServerPrinterQueue]);
      queue && d.queueSelected >= 0 && static_cast<unsigned>(d.queueSelected) < queue->GetCount() &&
      queue->GetSelection() != d.queueSelected) {
    queue->SetSelection(d.queueSelected);
  }
  wxWindow* dataName = controls[ControlId::kDiscvrServerPrinterName];
  if (auto* field = dynamic_cast<wxTextCtrl*>(dataName);
      field && Utf8(field->GetValue()) != d.printerNameText) {
    field->ChangeValue(Wx(d.printerNameText));
    // The whole name is selected when the controller asks for it, so typing replaces the suggested
    // name.
    if (d.printerNameSelected) field->SelectAll();
  }
  RedrawPicture(ControlId::kDiscvrServerPicture, d.picture);
  RedrawLangPopUp(c, ControlId::kDiscvrServerLanguage);

  const AddPrinterWindow& w = c.addPrinterWindow();
  ShowFieldText(controls[ControlId::kIpAddrServerNameOrAddress], w.nameOrAddressText);
  ShowFieldText(controls[ControlId::kIpAddrServerPrinterName], w.printerNameText);
  ShowFieldText(outlets["ipAddrServerLanguage"], w.languageText);
  ShowFieldText(outlets["ipAddrServerDriver"], w.driverText);
  // Unlike the data page's queue, the add-by-address queue's items are drawn here from queueItems.
  SetChoiceItems(controls[ControlId::kIpAddrServerPrinterQueue], w.queueItems, w.queueSelected);
  RedrawPicture(ControlId::kIpAddrServerPicture, w.picture);
  RedrawLangPopUp(c, ControlId::kIpAddrServerLanguage);
  Enable(controls[ControlId::kIpAddrServerPrinterName], w.printerNameEnabled);
  Enable(controls[ControlId::kIpAddrServerPrinterQueue], w.popUpsEnabled);
  Enable(controls[ControlId::kIpAddrServerLanguage], w.popUpsEnabled);
  Enable(controls[ControlId::kIpAddrServerOptionsButton], w.instOptsEnabled);
  Enable(controls[ControlId::kIpAddrServerInstallButton], w.installEnabled);
  Show(controls[ControlId::kIpAddrServerNoPrintersFound], w.noPrintersFoundShown);
  if (auto* wheel =
          dynamic_cast<wxActivityIndicator*>(controls[ControlId::kIpAddrServerProgressWheel])) {
    // The wheel is started or stopped only on a change of state.
    if (wheel->IsRunning() != w.wheelRunning) w.wheelRunning ? wheel->Start() : wheel->Stop();
  }

  // The drop-down: the controller's frame counts from the bottom (y is the list's lower
  // edge); it hangs 3 below the field's lower edge, 6 in from the field's left edge.
  if (auto* list = dynamic_cast<WizardTable*>(controls[ControlId::kIpAddrServerTableView])) {
    wxWindow* field = controls[ControlId::kIpAddrServerNameOrAddress];
    if (w.listShown && field != nullptr) {
      const wxRect at = field->GetRect();
      // For example, with field.y 100, listFrame.y 40 and height 57, the gap is 3. With
      // listFrame.x 16 and field.x 10, the list sits 6 right of the field and 3 below its lower
      // edge.
      const int gap = w.field.y - (w.listFrame.y + w.listFrame.height);
      const wxRect frame(at.x + (w.listFrame.x - w.field.x), at.GetBottom() + 1 + gap,
                         w.listFrame.width, w.listFrame.height);
      if (list->GetRect() != frame) list->SetSize(frame);
      // The flag keeps these selection changes from arriving as clicks. A listSelectedRow out of
      // range or negative clears any selected row instead.
      settingSelection = true;
      const long selected = list->SelectedRow();
      if (w.listSelectedRow >= 0 && w.listSelectedRow < list->GetItemCount()) {
        if (selected != w.listSelectedRow) {
          list->SetItemState(w.listSelectedRow, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        }
      } else if (selected >= 0) {
        list->SetItemState(selected, 0, wxLIST_STATE_SELECTED);
      }
      settingSelection = false;
      Show(list, true);
      // The list is raised so it lies above the controls it overlaps.
      list->Raise();
    } else {
      Show(list, false);
    }
  }

  // The install buttons' title after "add another printer" follows the user's language.
  const std::string installTitle = s.installButtonTitle.empty() ? "Install" : s.installButtonTitle;
  for (ControlId id :
       {ControlId::kDiscvrServerInstallButton, ControlId::kIpAddrServerInstallButton}) {
    if (auto* button = dynamic_cast<wxButton*>(controls[id]);
        button && Utf8(button->GetLabel()) != installTitle) {
      button->SetLabel(Wx(installTitle));
    }
  }
}

}  // namespace tavro::installer

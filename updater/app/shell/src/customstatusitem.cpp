/*
 * Bridges the platform status item and the task-bar icon: every click on the item reaches
 * StatusItemClicked, which pops up the menu that SetStatusItemMenu built. The menu's single
 * callback passes the chosen title to HandleMouseEvents. It compares that title with the ones
 * stored when the menu was built and processes the matching command on the task-bar icon.
 */
#include "customstatusitem.h"

#include <wx/intl.h>

#include "eventids/eventids.h"

using tavro::statusitem::StatusImage;
using tavro::statusitem::StatusMenu;

CustomStatusItem::CustomStatusItem(std::unique_ptr<tavro::statusitem::StatusItem> statusItem,
                                   wxEvtHandler* taskBarIcon)
    : _statusItem(std::move(statusItem)), _taskBarIcon(taskBarIcon) {
  _statusItem->SetHighlightMode(true);
  // No menu is attached to the item itself, so every click comes here.
  _statusItem->SetAction([this] { StatusItemClicked(); });
}

void CustomStatusItem::SetImage(StatusImage image) {
  // The size is set on the copy taken by value, so the caller's image keeps its own size.
  image.SetSize(wxSize(kImagePoints, kImagePoints));
  _statusItem->SetImage(image);
}

void CustomStatusItem::SetAlternateImage(StatusImage image) {
  image.SetSize(wxSize(kImagePoints, kImagePoints));
  _statusItem->SetAlternateImage(image);
}

void CustomStatusItem::SetStatusItemMenu() {
  GetLocalizedStringsForMenuItems();
  auto menu = std::make_unique<StatusMenu>();
  // Both items share this callback and are told apart only by title: if the two translations were
  // equal, either item would open the window.
  auto chosen = [this](const wxString& title) { HandleMouseEvents(title); };
  menu->AddItem(m_openWZMMenuItemString, chosen);
  menu->AddSeparator();
  menu->AddItem(m_exitWZMMenuItemString, chosen);
  statusItemMenu = std::move(menu);
}

void CustomStatusItem::StatusItemClicked() {
  tavro::statusitem::ActivateApplication();
  if (statusItemMenu) _statusItem->PopUpMenu(*statusItemMenu);
}

void CustomStatusItem::HandleMouseEvents(const wxString& title) {
  int id = 0;
  if (title == m_openWZMMenuItemString) {
    id = ID_OPEN_UPDATER_WINDOW;
  } else if (title == m_exitWZMMenuItemString) {
    id = ID_QUIT_APPLICATION;
  } else {
    return;
  }
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(_taskBarIcon);
  // At once, not queued: the quit sequence may delete the window before a queued event
  // would arrive. Nothing of this object is touched afterwards.
  _taskBarIcon->ProcessEvent(event);
}

void CustomStatusItem::GetLocalizedStringsForMenuItems() {
  m_openWZMMenuItemString = _("Open Tavro Driver Updater");
  m_exitWZMMenuItemString = _("Quit Tavro Driver Updater");
  if (m_openWZMMenuItemString.empty()) m_openWZMMenuItemString = wxS("Open Tavro Driver Updater");
  if (m_exitWZMMenuItemString.empty()) m_exitWZMMenuItemString = wxS("Quit Tavro Driver Updater");
}

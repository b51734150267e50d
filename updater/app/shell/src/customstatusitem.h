// The status item's owner on the updater's side: it gives the item its images at the
// status-bar size, builds the two-item menu from the catalogue, pops it up on a click and
// turns a chosen item into the menu command the task-bar icon handles.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <memory>

#include "statusitem/statusitem.h"

class CustomStatusItem {
 public:
  // The status bar's images are drawn at this size, in points.
  static constexpr int kImagePoints = 15;

  // Takes the item, turns highlight mode on and makes a click call StatusItemClicked.
  // `taskBarIcon` (not owned) receives the menu commands.
  CustomStatusItem(std::unique_ptr<tavro::statusitem::StatusItem> statusItem,
                   wxEvtHandler* taskBarIcon);
  CustomStatusItem(const CustomStatusItem&) = delete;
  CustomStatusItem& operator=(const CustomStatusItem&) = delete;

  // Give the item `image` as its image or highlighted image, drawn at 15 x 15.
  void SetImage(tavro::statusitem::StatusImage image);
  void SetAlternateImage(tavro::statusitem::StatusImage image);

  // Builds the menu: "Open Tavro Driver Updater", a separator, "Quit Tavro Driver Updater",
  // in the catalogue's language.
  void SetStatusItemMenu();
  // A click: brings the updater to the front and pops the menu up under the item (nothing
  // pops up before the menu is built).
  void StatusItemClicked();
  // A chosen menu item, by its title: the first item's title sends ID_OPEN_UPDATER_WINDOW,
  // the second's ID_QUIT_APPLICATION, as menu commands processed at once by the task-bar
  // icon; any other title does nothing.
  void HandleMouseEvents(const wxString& title);
  // The two titles from the catalogue; a missing or empty translation gives the English.
  void GetLocalizedStringsForMenuItems();

  tavro::statusitem::StatusItem* StatusItem() const { return _statusItem.get(); }
  const wxString& GetOpenTitle() const { return m_openWZMMenuItemString; }
  const wxString& GetExitTitle() const { return m_exitWZMMenuItemString; }

 private:
  std::unique_ptr<tavro::statusitem::StatusItem> _statusItem;
  wxEvtHandler* _taskBarIcon;
  std::unique_ptr<tavro::statusitem::StatusMenu> statusItemMenu;  // null until built
  wxString m_openWZMMenuItemString;
  wxString m_exitWZMMenuItemString;
};

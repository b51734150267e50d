// The updater's event identifiers: every poster and its handler name the same number
// here, so an event reaches its handler only when both agree on it.
#pragma once

#include <wx/defs.h>
#include <wx/string.h>

#include <list>
#include <map>

// UpdateCheckResult, the payload of ID_UPDATE_CHECK_COMPLETED: the check's time, a text
// nothing writes and the product list the check built. It lives with the product record
// because the catalogue and the main window share it; a handler copies it out of the event
// with GetPayload<UpdateCheckResult>(), so it never shares memory with the checker's thread.
#include "foundation/product.h"

// The payload of a row's request and of a worker's status event: string keys to integers,
// in key order. A missing key reads as 0 through operator[] of a copy.
using ZuvRequestMap = std::map<wxString, int>;
// An installation request: one map per product to install, in the order the row built them.
using ZuvRequestMapList = std::list<ZuvRequestMap>;

// The typed payloads of the updater's thread events, by identifier:
//   ID_ROW_INSTALL_REQUEST, ID_ROW_UNINSTALL_REQUEST           ZuvRequestMapList
//   ID_DOWNLOAD_COMPONENT_STARTED, ID_DOWNLOAD_COMPONENT_COMPLETED,
//   ID_INSTALL_COMPONENT_STARTED, ID_INSTALL_COMPONENT_COMPLETED ZuvRequestMap
//   ID_UPDATE_CHECK_COMPLETED                                  UpdateCheckResult

// Standard identifiers the updater binds (5006 wxID_EXIT, 5100 wxID_OK, 5101 wxID_CANCEL)
// are the toolkit's own; the updater's fixed identifiers follow. Numbers that are not
// listed (6008, 6011, 6012, 6014, 6022, 6024-6026, 6033, 6035-6037, 6040, 6061-6069) are
// assigned to nothing.
enum UpdaterEventId : int {
  ID_ROW_EXPAND_BUTTON = 6001,        // button: a main row's expand button
  ID_CANCEL_DOWNLOAD = 6002,          // button: Int product id, ExtraLong main product id
  ID_PAUSE_DOWNLOAD = 6003,           // button
  ID_RESUME_DOWNLOAD = 6004,          // button
  ID_DOWNLOAD_RETRY_TIMER = 6005,     // timer: the main window's 120000 ms retry
  ID_ICON_ANIMATION_TIMER = 6006,     // timer: the status icon's 300 ms animation
  ID_LICENSE_TEXT_URL = 6007,         // text URL
  ID_OPEN_UPDATER_WINDOW = 6009,      // menu: first item of the status menu
  ID_QUIT_APPLICATION = 6010,         // menu (and button, re-posted as menu)
  ID_PREF_SHOW_NOTIFICATIONS = 6013,  // checkbox of the preferences panel
  ID_UPDATE_SCHEDULE_TIMER = 6015,    // timer: the daily check
  ID_SHOW_NOTIFICATION = 6016,        // button: ExtraLong 1 show / 2 hide, String title:msg
  ID_APPLICATION_PRODUCT_1 = 6017,    // product button ids of the fixed application table
  ID_APPLICATION_PRODUCT_2 = 6018,
  ID_APPLICATION_PRODUCT_3 = 6019,
  ID_APPLICATION_PRODUCT_4 = 6020,
  ID_REFRESH_BUTTON = 6021,                // button: interactive update check
  ID_ROW_ACTION_BUTTON = 6023,             // button: a row's action (ExtraLong product id)
  ID_CANCEL_WAITING_DOWNLOAD = 6027,       // button: Int product id, ExtraLong main product id
  ID_CANCEL_WAITING_INSTALL = 6028,        // button: Int product id, ExtraLong main product id
  ID_ROW_DOWNLOAD_REQUEST = 6029,          // button: Int product id, ExtraLong main product id
  ID_ROW_INSTALL_REQUEST = 6030,           // thread: payload ZuvRequestMapList
  ID_ROW_UNINSTALL_REQUEST = 6031,         // thread: payload ZuvRequestMapList
  ID_TAB_UPDATES = 6032,                   // button: the product-list tab
  ID_TAB_PREFERENCES = 6034,               // button: the preferences tab
  ID_IPC_CHECK_REQUEST = 6038,             // button
  ID_ROW_RELEASE_NOTES_LINK = 6039,        // hyperlink: a row's release-notes link
  ID_DOWNLOAD_COMPONENT_STARTED = 6041,    // thread: payload ZuvRequestMap {"PKG_ID"}
  ID_INSTALL_COMPONENT_STARTED = 6042,     // thread: {"MAIN_PKG_ID", "SUB_PKG_ID", "OPERATION"}
  ID_SELF_UPDATE_PRODUCT = 6043,           // the updater's own product's button id
  ID_PREF_VERSION_TEXT = 6044,             // static text of the preferences panel
  ID_DOWNLOAD_COMPONENT_COMPLETED = 6045,  // thread: {"PKG_ID", "STATUS"}
  ID_INSTALL_COMPONENT_COMPLETED =
      6046,                         // thread: {"MAIN_PKG_ID", "SUB_PKG_ID", "OPERATION", "STATUS"}
  ID_WARNING_DIALOG_RESULT = 6047,  // button: String = the pressed label
  ID_WARNING_DIALOG_BUTTON_1 = 6048,    // button
  ID_WARNING_DIALOG_BUTTON_2 = 6049,    // button
  ID_HIDE_WINDOW = 6050,                // menu: Command+W
  ID_QUIT_AND_RESTART = 6051,           // menu
  ID_DOWNLOAD_THREAD_UPDATE = 6052,     // thread: ExtraLong product id, Int percent, String text
  ID_DOWNLOAD_THREAD_COMPLETED = 6053,  // thread: ExtraLong product id, Int result code
  ID_INSTALL_THREAD_UPDATE = 6054,      // thread: Int progress id, ExtraLong percent, String
  ID_INSTALL_THREAD_COMPLETED = 6055,   // thread: ExtraLong 0/-1/1/2, Int restart flag, String
  ID_UPDATE_CHECK_COMPLETED = 6056,     // thread: ExtraLong result, payload UpdateCheckResult
  ID_TAB_INFO = 6057,                   // button
  ID_TAB_NOTIFICATIONS = 6058,          // button
  ID_ROW_ROLLBACK_BUTTON = 6059,        // button: a row's rollback button
  ID_INSTALL_MESSAGE = 6060,            // thread: String = a text of the installer to show
};

// The first identifier that GetDynamicControlId hands out; later ones count up from it.
constexpr int ID_DYNAMIC_FIRST = 6070;

// The content of the main window's preferences tab: the notifications switch, the About
// section, and the window's in-memory copy of the preferences file.
#pragma once

#include <wx/checkbox.h>
#include <wx/event.h>
#include <wx/panel.h>

#include "foundation/wzmconstants.h"

class PreferencesPanel : public wxPanel {
 public:
  // Builds the panel hidden on `parent`, loads the preferences map from the preferences
  // file (once; later changes of the file by others are not seen) and the controls.
  explicit PreferencesPanel(wxWindow* parent);
  ~PreferencesPanel() override;

  // Replaces the map with every key=value of the preferences file; a NotifyAll other than
  // exactly "1" (missing included) becomes "0" in the map only. Writes no file.
  void InitPreferencesFromFile();
  // Builds the controls; `parent` is not used, every control belongs to the panel.
  void InitUI(wxWindow* parent);
  // A copy of the preferences map: the caller never shares the panel's own.
  ZuvStringMap GetPreferenceSettings();

  // The notifications check box (6013): flips NotifyAll ("0" -> "1", anything else -> "0")
  // in the map and in the file, whatever the box's own state, and shows the new value.
  void OnPreferenceChanged_ShowAllNotifications(wxCommandEvent& event);
  // Frames the scrolled area with a light grey rectangle at fixed coordinates.
  void OnPaint(wxPaintEvent& event);

  // Offered but bound to nothing. StartAtLogin / AutoDownload: "0" -> "1", anything else
  // (missing included) -> "0", written to the file at once.
  void OnPreferenceChanged_StartAtLogin(wxCommandEvent& event);
  void OnPreferenceChanged_DownloadAutomatically(wxCommandEvent& event);
  // zuvVorq flips in the map only ("1" -> "0", anything else -> "1") and the usage
  // tracker's switch file follows the new value.
  void OnPreferenceChanged_Analytics(wxCommandEvent& event);

  // The notifications check box, for the main window's tests and accessibility.
  wxCheckBox* GetNotificationsCheckBox() const { return showNotifications; }

 private:
  // Flips a "1"/"0" preference in the map and in the file; answers the new value.
  wxString TogglePreference(const wxString& key);

  ZuvStringMap preferences;
  wxCheckBox* showNotifications = nullptr;
  bool measureAgain = false;  // shown since the texts were last measured

  wxDECLARE_EVENT_TABLE();
};

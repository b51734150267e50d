// Preference switches as analytics values.
#include "reportingvalues.h"

namespace tavro::mainwindow {
namespace {

wxString Value(const ZuvStringMap& prefs, const char* key) {
  const auto it = prefs.find(wxString::FromUTF8(key));
  // An absent key gives an empty string. That reads as on for each switch compared with "0", and
  // as off for NotifyAll.
  return it == prefs.end() ? wxString() : it->second;
}

wxString Bool(bool value) { return value ? wxS("true") : wxS("false"); }

}  // namespace

std::vector<std::pair<wxString, wxString>> PreferenceReportingValues(const ZuvStringMap& prefs) {
  // Three switches are on unless they are stored as "0"; showAllNotifications is on only when its
  // stored value is exactly "1".
  return {
      {wxS("startAtLogin"), Bool(Value(prefs, "StartAtLogin") != wxS("0"))},
      {wxS("autoDownload"), Bool(Value(prefs, "AutoDownload") != wxS("0"))},
      {wxS("showAllNotifications"), Bool(Value(prefs, "NotifyAll") == wxS("1"))},
      {wxS("sendUsageInformation"), Bool(Value(prefs, "zuvVorq") != wxS("0"))},
  };
}

}  // namespace tavro::mainwindow

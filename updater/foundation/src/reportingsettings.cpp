// The analytics service's settings file in the application's resources folder.
#include "foundation/reportingsettings.h"

#include <vector>

#include "foundation/keyvaluefile.h"
#include "foundation/pathtext.h"
#include "platform/paths.h"

namespace tavro::reporting {

const char* const REPORTING_SETTINGS_FILE_NAME = "Reporting.settings";

// The result joins the resources folder, in the toolkit's path form, to "/" and the file name, so
// it reads like "<resources>/Reporting.settings".
wxString GetReportingSettingsFilePath() {
  return pathtext::PathFromNative(tavro::paths::ResourcesDirectory()) + wxS("/") +
         wxString::FromUTF8(REPORTING_SETTINGS_FILE_NAME);
}

// The file is read again on each call. The first line whose trimmed key equals key_ gives the
// trimmed value. A missing or unreadable file, or a key that is never found, yields fallback_.
wxString ReportingSetting::Value() const {
  std::vector<keyvalue::Line> lines;
  if (keyvalue::ReadLines(GetReportingSettingsFilePath(), lines) == keyvalue::ReadResult::Ok) {
    const wxString wanted = wxString::FromUTF8(key_);
    for (const auto& line : lines) {
      wxString key, value;
      if (keyvalue::SplitEntry(line.text, key, value) && keyvalue::TrimBoth(key) == wanted)
        return keyvalue::TrimBoth(value);
    }
  }
  return wxString::FromUTF8(fallback_);
}

// The stored value is tried first and then fallback_. Each must be 1 to 10 decimal digits with a
// value from 1 to kLongest, so "0", "-5" and "1e3" are rejected. When both fail, the result is 1.
int ReportingSetting::MillisecondsSetting() const {
  constexpr long kLongest = 24L * 86400000L;  // what a toolkit timer (an int) holds
  auto parse = [](const wxString& text, long* out) {
    return !text.empty() && text.find_first_not_of(wxS("0123456789")) == wxString::npos &&
           text.size() <= 10 && text.ToLong(out) && *out >= 1 && *out <= kLongest;
  };
  long value = 0;
  if (parse(Value(), &value)) return static_cast<int>(value);
  if (parse(wxString::FromUTF8(fallback_), &value)) return static_cast<int>(value);
  return 1;
}

}  // namespace tavro::reporting

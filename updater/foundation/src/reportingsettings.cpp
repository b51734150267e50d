#include "foundation/reportingsettings.h"

#include <vector>

#include "platform/paths.h"

#include "foundation/keyvaluefile.h"
#include "foundation/pathtext.h"

const char* const REPORTING_SETTINGS_FILE_NAME = "Reporting.settings";

wxString GetReportingSettingsFilePath() {
  return PathFromNative(tavro::paths::ResourcesDirectory()) + wxS("/") +
         wxString::FromUTF8(REPORTING_SETTINGS_FILE_NAME);
}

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

// The analytics service's settings, read at run time from the application's resources.
#pragma once

#include <wx/string.h>

// The analytics service's addresses and credential are not built into the program:
// they are read at run time from the settings file REPORTING_SETTINGS_FILE_NAME
// in the application's resources folder, lines of the form key=value where the key
// is the setting's name (for example REPORTING_AUTHORIZATION_HASH). The file is
// read at each use, so a changed file takes effect at once.
//
// Credentials read here must never reach a log line or a command line.
namespace tavro::reporting {

extern const char* const REPORTING_SETTINGS_FILE_NAME;

// The settings file's path: <resources folder>/REPORTING_SETTINGS_FILE_NAME.
wxString GetReportingSettingsFilePath();

class ReportingSetting {
 public:
  constexpr ReportingSetting(const char* key, const char* fallback)
      : key_(key), fallback_(fallback) {}
  ReportingSetting(const ReportingSetting&) = delete;
  ReportingSetting& operator=(const ReportingSetting&) = delete;

  // The value from the settings file (blanks at both ends cut); when the file or
  // the key is missing, the built-in fallback (the empty text for credentials).
  wxString Value() const;
  operator wxString() const { return Value(); }

  const char* Key() const { return key_; }

  // The value as a whole number of milliseconds from 1 to 24 days; a value
  // that is not one (empty, negative, text, too large) gives the built-in fallback, so a
  // damaged file cannot stop a timer or make it spin.
  int MillisecondsSetting() const;

 private:
  const char* key_;
  const char* fallback_;
};

}  // namespace tavro::reporting

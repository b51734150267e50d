// The analytics values of the preference switches.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "reportingvalues.h"

namespace tavro::mainwindow {
namespace {

TEST(ReportingValues, FromPreferences) {
  using Values = std::vector<std::pair<wxString, wxString>>;
  // Each preference reads "1" as true and "0" as false; any other string, or a missing key, keeps
  // that switch's default (true, true, false, true), so " 0" with its leading space still reports
  // true.
  auto values = [](const char* start, const char* autoDl, const char* notify, const char* vorq) {
    // The expected pairs compare as a vector, so the order of these four keys is part of what is
    // checked.
    return Values{{"startAtLogin", start},
                  {"autoDownload", autoDl},
                  {"showAllNotifications", notify},
                  {"sendUsageInformation", vorq}};
  };
  struct Case {
    const char* label;
    ZuvStringMap prefs;
    Values expected;
  } cases[] = {
      {"no preferences", {}, values("true", "true", "false", "true")},
      {"all 0",
       {{"StartAtLogin", "0"}, {"AutoDownload", "0"}, {"NotifyAll", "0"}, {"zuvVorq", "0"}},
       values("false", "false", "false", "false")},
      {"all 1",
       {{"StartAtLogin", "1"}, {"AutoDownload", "1"}, {"NotifyAll", "1"}, {"zuvVorq", "1"}},
       values("true", "true", "true", "true")},
      {"other values",
       {{"StartAtLogin", "no"}, {"NotifyAll", "true"}, {"zuvVorq", " 0"}},
       values("true", "true", "false", "true")},
  };
  // The case's label goes out with a failure, so it shows which table row failed.
  for (const Case& c : cases) EXPECT_EQ(PreferenceReportingValues(c.prefs), c.expected) << c.label;
}

}  // namespace
}  // namespace tavro::mainwindow

// The maker's printer drivers installed on the computer: read from the uninstaller tool's
// report and turned into the driver products of the update list.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <vector>

#include "foundation/product.h"

// The kind of drivers a CDriverInfo stands for. The inventory uses the installed printer
// drivers (2); nothing reads the value.
enum DRIVER_TYPE : int {
  DRIVER_TYPE_INSTALLED_PRINTER_DRIVERS = 2,
};

// Runs the uninstaller tool for its installed-drivers report and reads it into parallel
// lists. Lives for one inventory.
class CDriverInfo {
 public:
  explicit CDriverInfo(const DRIVER_TYPE& type);
  ~CDriverInfo();

  // Runs `<uninstaller> -s <full name> -getInstalledDriversDetails` (an argument vector,
  // no shell) and appends, for every reported driver whose plug-in bundle holds a
  // Contents/Info.plist, in the report's group order (ascending, ignoring case): its
  // models one per line, its bundle version (CFBundleVersion), its name, the maker's
  // company name and its plug-in path; `spare` gets nothing. A group whose name is not
  // one plain path component, or whose "plugins" value is not an absolute path free of
  // "..", is left out: the name later names a report file and a backup folder. No tool,
  // a tool that cannot start or prints nothing: nothing is appended. Toolkit messages are
  // suppressed for the whole call. Always answers 0.
  int GetDriverDetailsList(wxArrayString& models, wxArrayString& versions, wxArrayString& spare,
                           wxArrayString& names, wxArrayString& companies,
                           wxArrayString& pluginPaths);

  // Does nothing; answers true.
  bool GetDriverList(wxArrayString& list);

  // The "models" values of the drivers kept so far, as reported (commas kept), in the
  // order of the lists above.
  const wxArrayString& GetRawModelsList() const { return m_modelsList; }

 private:
  wxArrayString m_modelsList;  // the "models" values as reported, commas kept
  DRIVER_TYPE m_driverType;
};

// Appends one driver product (short name "KR5", workflow 3, the next dynamic button id)
// per installed driver of the maker whose version belongs to a supported driver line
// ("5.0", "5.1", "6.", "9." at its start), in report order, after whatever `products`
// holds; then hands the kept drivers' names, versions and raw model lists to
// AnalyticsPostHelper::SendAnalyticsInfoForDriversList, also when none was kept. Runs
// the uninstaller tool at every call. A null `products` still reports the drivers.
void InitializeZuvDrivers(std::vector<Product>* products);

namespace tavro::analytics {

// The plug-in path of every driver the uninstaller tool's report names, in report order, with
// the checks GetDriverDetailsList makes of names and paths but none of what is on disk: a
// driver a cut left aside is named too. Runs the tool; empty when it cannot run.
std::vector<wxString> ReportedDriverPlugins();

}  // namespace tavro::analytics

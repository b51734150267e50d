// The driver inventory: the uninstaller tool's report of installed drivers, the supported
// driver lines, the driver products and their hand-over to the analytics post helper.
#include "analytics/driverinventory.h"

#include <sys/stat.h>
#include <wx/log.h>

#include <string>
#include <vector>

#include "driverinventory_report.h"
#include "foundation/pathtext.h"
#include "foundation/systemqueries.h"
#include "foundation/versions.h"
#include "foundation/wzmutilities.h"
#include "platform/process.h"

using tavro::pathtext::PathToNative;

namespace {

// The maker's company: every driver of the report is taken to be the maker's.
const wxString kCompanyName = wxS("Corvantis");
const wxString kDriverShortName = wxS("KR5");
// The driver lines the updater has patches for, tried in this order.
const wxString kSupportedVersionPrefixes[] = {wxS("5.0"), wxS("6."), wxS("9."), wxS("5.1")};

bool IsRegularFile(const wxString& path) {
  struct stat st {};
  return ::stat(PathToNative(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The tool's installed-drivers report, or the empty text when it cannot be started. Its
// complaints on standard error are read and dropped: nothing of the inventory is shown.
std::string RunUninstallerForDrivers() {
  const std::vector<std::string> argv{PathToNative(tavro::foundation::GetUninstallerToolPath()),
                                      "-s", PathToNative(tavro::foundation::CurrentUserFullName()),
                                      "-getInstalledDriversDetails"};
  tavro::process::Options options;
  options.captureError = true;
  const tavro::process::Result result = tavro::process::Run(argv, options);
  if (!result.started) return std::string();
  return result.output;
}

bool IsSupportedDriverVersion(const wxString& version) {
  for (const wxString& prefix : kSupportedVersionPrefixes)
    if (version.StartsWith(prefix)) return true;
  return false;
}

}  // namespace

CDriverInfo::CDriverInfo(const DRIVER_TYPE& type) : m_driverType(type) {}

CDriverInfo::~CDriverInfo() = default;

int CDriverInfo::GetDriverDetailsList(wxArrayString& models, wxArrayString& versions,
                                      wxArrayString& /*spare*/, wxArrayString& names,
                                      wxArrayString& companies, wxArrayString& pluginPaths) {
  wxLogNull quiet;
  const std::string report = RunUninstallerForDrivers();
  for (const auto& entry : tavro::analytics::ReadDriverReport(report)) {
    const wxString infoPlist = entry.plugins + wxS("/Contents/Info.plist");
    if (!IsRegularFile(infoPlist)) continue;
    pluginPaths.Add(entry.plugins);
    versions.Add(GetAttributeValueFromPlist("CFBundleVersion", infoPlist));
    names.Add(entry.name);
    m_modelsList.Add(entry.models);
    wxString lines = entry.models;
    lines.Replace(wxS(","), wxS("\n"));
    models.Add(lines);
    companies.Add(kCompanyName);
  }
  return 0;
}

std::vector<wxString> tavro::analytics::ReportedDriverPlugins() {
  wxLogNull quiet;
  std::vector<wxString> plugins;
  for (const auto& entry : ReadDriverReport(RunUninstallerForDrivers()))
    plugins.push_back(entry.plugins);
  return plugins;
}

bool CDriverInfo::GetDriverList(wxArrayString& /*list*/) { return true; }

void InitializeZuvDrivers(std::vector<Product>* products) {
  CDriverInfo info(DRIVER_TYPE_INSTALLED_PRINTER_DRIVERS);
  wxArrayString models, versions, spare, names, companies, pluginPaths;
  info.GetDriverDetailsList(models, versions, spare, names, companies, pluginPaths);

  wxArrayString keptNames, keptVersions, keptNickNames;
  for (size_t i = 0; i < models.size(); ++i) {
    if (!companies[i].Contains(kCompanyName) || !IsSupportedDriverVersion(versions[i])) continue;
    keptNames.Add(names[i]);
    keptVersions.Add(versions[i]);
    // The raw model list, commas kept, is the driver's short nickname for the report.
    keptNickNames.Add(info.GetRawModelsList()[i]);

    Product p;
    p.SetDisplayName(models[i]);
    p.SetShortName(kDriverShortName);
    p.SetGUID(GetNewGUID());
    p.SetButtonId(static_cast<int>(GetDynamicControlId()));
    p.SetIsStandalone(true);
    p.SetIconPath(GetLocalImagesDir() + kDriverShortName + wxS(".png"));
    p.SetInstalledVersion(versions[i]);
    p.SetInstallationWorkflow(3);
    p.SetModelName(models[i]);
    p.SetPCFileName(names[i]);
    p.SetCompanyName(companies[i]);
    p.SetPluginPath(pluginPaths[i]);
    if (products != nullptr) products->push_back(p);
  }
  AnalyticsPostHelper::SendAnalyticsInfoForDriversList(keptNames, keptVersions, keptNickNames);
}

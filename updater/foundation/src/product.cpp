// The product record's version display strings and the last available-version text.
#include "foundation/product.h"

#include <wx/intl.h>

namespace {

wxString VersionDisplayString(const wxString& version, const wxString& patchVersion) {
  wxString text = version;
  // TRANSLATORS: the service pack level after a driver's version; the level follows
  // unspaced ("6.3 SP2").
  if (!patchVersion.empty()) text << wxS(" ") << wxGetTranslation(wxS("SP")) << patchVersion;
  return text;
}

}  // namespace

wxString AnalyticsPostHelper::DRIVER_UPDATE_VERSION;
std::mutex AnalyticsPostHelper::DRIVER_UPDATE_VERSION_LOCK;

Product::Product() = default;

Product::~Product() = default;

wxString Product::GetInstalledVersionDisplayString() const {
  return VersionDisplayString(InstalledVersion, InstalledPatchVersion);
}

wxString Product::GetAvailableVersionDisplayString() const {
  wxString text = VersionDisplayString(AvailableVersion, AvailablePatchVersion);
  {
    std::lock_guard<std::mutex> lock(AnalyticsPostHelper::DRIVER_UPDATE_VERSION_LOCK);
    AnalyticsPostHelper::DRIVER_UPDATE_VERSION = wxString(text.wc_str());
  }
  return text;
}

wxString Product::GetManageModeVersionDisplayString() const {
  return VersionDisplayString(ManageModeVersion, ManageModePatchVersion);
}

// The update checker's thread: one check, its product list, its verdict and its event.
#include "pipeline/updatechecker.h"

#include <wx/datetime.h>
#include <wx/filename.h>

#include <map>
#include <string>
#include <utility>

#include "checker_links.h"
#include "foundation/downloadlocations.h"
#include "foundation/driverbackup.h"
#include "foundation/preferences.h"
#include "foundation/systemqueries.h"
#include "foundation/userfolders.h"
#include "foundation/versions.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmlogger.h"
#include "foundation/wzmutilities.h"
#include "pipeline/worker_events.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sysinfo.h"

namespace {

// The extended-applications package's two product ids and the product master's own.
const wxString kExtendedAppsPid = wxS("10000986");
const wxString kExtendedAppsPidAlt = wxS("10000988");
const wxString kExtendedAppsKey = wxS("Tavro Extended Applications Package");

void Log(const wxString& text) { WriteLog(text, WZMLogger::WZM_LOG_INFO); }

// The name of the file an address names: the last component of its path, once its query and
// fragment are dropped. Empty where the path names no file: an address with no path at all
// ("https://host:port", whose last "/" is the scheme's), one that ends in "/" ("…/pkgs/",
// "…/pkgs/?x") and one that ends in "." or "..": a download would ask for a folder, never
// find a package, and retry without end. An address without a scheme is a path as it is.
wxString LastComponent(const wxString& address) {
  wxString path = address.BeforeFirst('#').BeforeFirst('?');
  const int scheme = path.Find(wxS("://"));
  if (scheme != wxNOT_FOUND) {
    const wxString rest = path.Mid(static_cast<size_t>(scheme) + 3);
    const int slash = rest.Find('/');
    if (slash == wxNOT_FOUND) return wxString();
    path = rest.Mid(static_cast<size_t>(slash));
  }
  const wxString name = path.AfterLast('/');
  if (name == wxS(".") || name == wxS("..")) return wxString();
  return name;
}

}  // namespace

namespace tavro::pipeline {

wxString FormatInstalledProductsReport(const std::string& output) {
  // The tool's lines are read in pieces of at most 1023 bytes, as a 1024-byte line
  // buffer reads them: a longer line arrives as several pieces, each taken as a line.
  std::map<wxString, wxString> values;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    size_t len = end == std::string::npos ? output.size() - pos : end - pos + 1;
    if (len > 1023) len = 1023;
    const std::string piece = output.substr(pos, len);
    pos += len;
    if (piece == "\n") continue;
    const size_t colon = piece.find(':');
    // A line without a name-value separator names nothing: it adds no pair.
    if (colon == std::string::npos) continue;
    wxString name = wxString::FromUTF8(piece.substr(0, colon));
    wxString value = wxString::FromUTF8(piece.substr(colon + 1));
    if (name.empty() && colon > 0) continue;  // not UTF-8
    value.Trim(true);
    values[name] = value;
  }
  wxString report;
  for (const auto& [name, value] : values) report << name.Lower() << ':' << value << ',';
  return report;
}

bool ProductListHasUpdate(const std::vector<Product>& products) {
  bool verdict = false;
  for (const Product& product : products) {
    if (product.GetShortName() == wxS("TRQX")) {
      // A newer updater ends the walk: nothing after it can take the update back.
      if (CompareVersions(product.GetAvailableVersion(), product.GetInstalledVersion()) > 0)
        return true;
      verdict = false;
      continue;
    }
    for (const Product& sub : product.SubProducts) {
      if (sub.GetShortName() != wxS("KR5") || sub.GetInstallationWorkflow() != 3) continue;
      const int cmp = CompareVersions(sub.GetAvailableVersion(), sub.GetInstalledVersion());
      verdict = cmp > 0;
      if (verdict) break;
    }
  }
  return verdict;
}

std::vector<wxString> SplitPatchTargets(const wxString& text) {
  std::vector<wxString> pieces;
  if (text.empty()) return pieces;
  wxString rest = text;
  for (;;) {
    const int at = rest.Find(';');
    if (at == wxNOT_FOUND) {
      // What follows the last ";" is a piece unless the text ended with the ";".
      if (!rest.empty()) pieces.push_back(rest.Strip(wxString::both));
      break;
    }
    pieces.push_back(rest.Left(at).Strip(wxString::both));
    rest = rest.Mid(at + 1);
  }
  return pieces;
}

}  // namespace tavro::pipeline

UpdateChecker::UpdateChecker(wxEvtHandler* icon)
    : UpdateChecker(icon, tavro::pipeline::CheckerServices{}) {}

UpdateChecker::UpdateChecker(wxEvtHandler* icon, tavro::pipeline::CheckerServices services)
    : wxThread(wxTHREAD_DETACHED),
      target_(std::make_unique<tavro::pipeline::EventTarget>(icon)),
      m_services(std::move(services)) {
  // Read once, here on the creating thread: the parser keeps notify-only entries by it.
  m_notifyAll = GetUpdatePreference(wxS("NotifyAll")) == wxS("1");
}

UpdateChecker::~UpdateChecker() = default;

wxThread::ExitCode UpdateChecker::Entry() {
  WZMLogger::InitializeLoggerSubThread(wxS("UpdateChecker"));
  CheckKlovForUpdate();
  return 0;
}

void UpdateChecker::CheckKlovForUpdate() {
  m_additionalData = GetAdditionalDataStringForKLOVRequest();
  Log(m_additionalData);
  m_result = std::make_unique<UpdateCheckResult>();

  long code = -1;
  if (GetAvailableProductsInfoFromKLOV())
    code = CompareVersionsAndGetInstallationWorkflow() ? 1 : 0;

  m_checkTimeText = wxDateTime::Now().Format(wxS("%c"));
  m_result->CheckTime = wxDateTime::Now();
  // Written after every check, a failed one too: the daily timer counts from it.
  SetUpdatePreferences(
      wxS("LastUpdateCheck"),
      wxString::Format(wxS("%ld"), static_cast<long>(m_result->CheckTime.GetTicks())));

  target_->PostPayload(ID_UPDATE_CHECK_COMPLETED, UpdateCheckResult(*m_result), code, 0);
  m_result.reset();
}

wxString UpdateChecker::GetAdditionalDataStringForKLOVRequest() {
  auto value = [this](const wxString& key) {
    return m_services.reportingValue ? m_services.reportingValue(key)
                                     : tavro::pipeline::links::ReportingDataValue(key);
  };
  wxString prefs;
  if (value(wxS("startAtLogin")) == wxS("true")) prefs << wxS("StartAtLogin,");
  if (value(wxS("autoDownload")) == wxS("true")) prefs << wxS("AutoDownload,");
  if (value(wxS("showAllNotifications")) == wxS("true")) prefs << wxS("NotifyAll,");
  if (value(wxS("sendUsageInformation")) == wxS("true")) prefs << wxS("Analytics");

  wxString data;
  data << wxS("trx_version=") << WZM_APP_VERSION << wxS("|uid=") << value(wxS("uuid"))
       << wxS("|passport_id=") << wxS("|passport_pref=") << wxS("|os_version=")
       << value(wxS("osVersion")) << wxS("|os_type=") << value(wxS("osType")) << wxS("|os_lang=")
       << value(wxS("osLocale")) << wxS("|trx_pref=") << prefs;
  return data;
}

bool UpdateChecker::GetAvailableProductsInfoFromKLOV() {
  if (!m_result) m_result = std::make_unique<UpdateCheckResult>();
  const int environment = GetCurrentEnvironment();
  wxString serviceUrl, host;
  tavro::pipeline::links::ServiceAddress(environment, serviceUrl, host);
  Log(wxS("KLOV:") + host);

  // The system's name, version and build come from the system version file, the facts
  // sw_vers would print; the service-pack version is always empty.
  const wxString osName = wxString::FromUTF8(tavro::sysinfo::ProductName());
  const wxString osVersion = wxString::FromUTF8(tavro::sysinfo::ProductVersion());
  const wxString osBuild = wxString::FromUTF8(tavro::sysinfo::BuildVersion());
  const wxString spVersion;

  Log(wxS("Checking KLOV for ProductMaster module..."));
  const int masterValue =
      DownloadProductMasterFile(serviceUrl, host, spVersion, osName, osVersion, osBuild);
  // Only 1 means downloaded and parsed: any other value, positive ones included, is a
  // failing service status, and the check fails over the installed products.
  const bool masterOk = masterValue == 1;
  bool queriesOk = true;

  if (masterOk && !m_productMasterEntries.empty()) {
    Log(wxString::Format(wxS("Got %d compatible products."),
                         static_cast<int>(m_productMasterEntries.size())));
    for (const ProductMasterNode& entry : m_productMasterEntries) {
      Log(wxS("Will check for updates for PID:") + entry.PID);
      if (entry.PID == kExtendedAppsPid || entry.PID == kExtendedAppsPidAlt) {
        Log(wxS("It is a GXB package. Will be using older logic."));
        Product container;
        RecoverAndReadInstalledDrivers(&container.SubProducts);
        const wxString installed = environment == 2 ? wxS("-4.1.0.00") : wxS("4.1.0.00");
        const long count = GetUpdateInfo(&container, entry.PID, serviceUrl, host, spVersion, osName,
                                         osVersion, osBuild, installed);
        if (count >= 1) {
          for (Product& sub : container.SubProducts) {
            // Old versions are not pruned here: the window prunes once it lists this
            // result, sparing what its running and pending work uses.
            sub.SetPkgSaveDir(GetDownloadSaveLocationForPackage(wxS("Patch_Drivers"),
                                                                sub.GetAvailableVersion(), false));
            sub.SetDownloadFileName(LastComponent(sub.GetPkgURL()));
          }
        } else {
          queriesOk = false;
        }
        Log(wxString::Format(wxS("Product:GXB, Workflow:%d"), container.GetInstallationWorkflow()));
        m_result->Products.push_back(container);
        continue;
      }

      Log(wxS("New Pid. Will treat it as a standalone product."));
      Product product;
      product.SetInstalledVersion(entry.InstalledVersion);
      const long count = GetUpdateInfo(&product, entry.PID, serviceUrl, host, spVersion, osName,
                                       osVersion, osBuild, wxS("0.0.0.0"));
      if (count >= 1) {
        product.SetPID(entry.PID);
        product.SetIsUiVisible(entry.IsUiVisible);
        product.SetHasInstallerPrerequisites(entry.HasInstallerPrerequisites);
        if (!entry.IconPath.empty()) {
          // The icon's name comes from the product master: only a plain name may become a
          // file in the assets folder.
          const wxString iconName = LastComponent(entry.IconPath);
          const wxString folder =
              tavro::foundation::IsPlainPathComponent(iconName)
                  ? GetDownloadSaveLocationForPackage(wxS("assets"), wxS("icons"), false)
                  : wxString();
          if (!folder.empty()) {
            const wxString local = folder + wxS("/") + iconName;
            if (!wxFileName::Exists(local)) DownloadURLUsingCURL(entry.IconPath, local);
            product.SetIconPath(local);
          } else {
            Log(wxS("Icon not kept: ") + entry.IconPath);
          }
        }
        product.SetSpaceRequiredForInstall(static_cast<long>(entry.InstallSpace));
        InitializeStandaloneProductInfo(&product, wxString());
        product.SetAdditionalInfoURL(wxString());
        if (!entry.IsPatch || entry.ParentProduct.empty()) {
          // An empty short name gives no folder: the download folder takes only one
          // plain name.
          product.SetPkgSaveDir(GetDownloadSaveLocationForPackage(
              product.GetShortName(), product.GetAvailableVersion(), false));
        } else {
          SetPatchDetailsForMainProduct(&product, entry.ParentProduct);
        }
      } else {
        queriesOk = false;
      }
      if (!entry.IsPatch) {
        GetApplicationVersionsAndSetWorkflowForProduct(&product);
        Log(wxString::Format(wxS("Product:%s, Workflow:%d"), product.GetShortName(),
                             product.GetInstallationWorkflow()));
        m_result->Products.push_back(product);
      }
    }
    Product updater;
    if (InitializeWZMProductInfoIfAvailable(updater)) m_result->Products.push_back(updater);
  } else {
    InitializeManageModeProducts();
  }
  return masterOk && queriesOk;
}

bool UpdateChecker::CompareVersionsAndGetInstallationWorkflow() {
  return m_result && tavro::pipeline::ProductListHasUpdate(m_result->Products);
}

int UpdateChecker::DownloadProductMasterFile(wxString serviceUrl, wxString host, wxString spVersion,
                                             wxString osName, wxString osVersion,
                                             wxString osBuild) {
  if (m_services.productMaster)
    return m_services.productMaster(serviceUrl, host, &m_productMasterEntries);
  return tavro::pipeline::links::DownloadProductMaster(serviceUrl, host, spVersion, osName,
                                                       osVersion, osBuild, m_additionalData,
                                                       m_notifyAll, &m_productMasterEntries);
}

long UpdateChecker::GetUpdateInfo(Product* product, wxString pid, wxString serviceUrl,
                                  wxString host, wxString spVersion, wxString osName,
                                  wxString osVersion, wxString osBuild, wxString installedVersion) {
  if (m_services.productQuery) return m_services.productQuery(product, pid, installedVersion);
  return tavro::pipeline::links::QueryProduct(product, pid, serviceUrl, host, spVersion, osName,
                                              osVersion, osBuild, installedVersion,
                                              m_additionalData);
}

void UpdateChecker::InitializeStandaloneProductInfo(Product* product, wxString text) {
  if (product->GetInstalledVersion().empty())
    product->SetInstalledVersion(GetInstalledVersionForProduct(product->GetShortName(), text));
  product->SetDownloadFileName(LastComponent(product->GetPkgURL()));
  product->SetButtonId(static_cast<int>(GetDynamicControlId()));
  if (product->GetDisplayName().empty()) product->SetDisplayName(product->GetTitle());
}

void UpdateChecker::SetPatchDetailsForMainProduct(Product* patchProduct, wxString parentShortName) {
  Product* main = GetProductWithShortName(parentShortName);
  if (main == nullptr) return;

  bool applicable = false;
  for (const Product& sub : main->SubProducts) {
    if (patchProduct->GetShortDescription().Contains(sub.GetShortName()) &&
        !sub.GetInstalledVersion().empty()) {
      applicable = true;
      break;
    }
  }
  if (!main->IsStandalone() && !applicable) return;

  main->SetIsPatchAvailable(true);
  main->SetAvailablePatchVersion(patchProduct->GetAvailableVersion());
  main->PatchRecord = std::make_shared<const Product>(*patchProduct);

  for (const wxString& piece :
       tavro::pipeline::SplitPatchTargets(patchProduct->GetShortDescription())) {
    for (Product& sub : main->SubProducts) {
      if (sub.GetShortName() == piece) {
        sub.SetAvailablePatchVersion(patchProduct->GetAvailableVersion());
        break;
      }
    }
  }
  main->SetInstallationWorkflow(3);
  GetApplicationVersionsAndSetWorkflowForProduct(main);
}

bool UpdateChecker::InitializeWZMProductInfoIfAvailable(Product& product) {
  wxString version, md5, url, size;
  ParseProductMasterAndGetWZMInfo(GetProductMasterFileLocation(), version, md5, url, size);
  if (version.empty() || CompareVersions(version, WZM_APP_VERSION) != 1) return false;
  // The version names the download folder: a service text that is no plain name would
  // lead the folder (and the pruning of other versions) elsewhere.
  if (!tavro::foundation::IsPlainPathComponent(version)) {
    Log(wxS("Updater version in the product master is not usable: ") + version);
    return false;
  }
  product.SetDisplayName(WZM_APP_NAME);
  product.SetTitle(WZM_APP_NAME);
  product.SetShortName(wxS("TRQX"));
  product.SetInstalledVersion(WZM_APP_VERSION);
  product.SetAvailableVersion(version);
  product.SetMd5Signature(md5);
  // An address that names no plain file ("/", "/..", no path) names no package to download:
  // the updater is listed without one, as a driver is, and no Update waits for it.
  if (tavro::foundation::IsPlainPathComponent(LastComponent(url)))
    product.SetPkgURL(url);
  else if (!url.empty())
    Log(wxS("Refused package address of the updater: its name is no plain name"));
  product.SetPkgSize(size);
  product.SetInstallationWorkflow(3);
  product.SetIconPath(wxString::FromUTF8(tavro::paths::ResourcesDirectory()) +
                      wxS("/Images/TRX.png"));
  product.SetButtonId(ID_SELF_UPDATE_PRODUCT);
  product.SetPkgSaveDir(GetDownloadSaveLocationForPackage(wxS("TRQX"), version, false));
  product.SetDownloadFileName(WZM_APP_NAME + wxS(".dmg"));
  product.SetIsUiVisible(true);
  product.SetInstallStatus(2);
  return true;
}

void UpdateChecker::RecoverAndReadInstalledDrivers(std::vector<Product>* products) {
  // Two steps, each replaced on its own: a test that lists drivers of its own still has the
  // recovery run before they are read.
  if (m_services.recoverCutDriverWork)
    m_services.recoverCutDriverWork();
  else
    tavro::pipeline::links::RecoverCutDriverWorkOfInstalledDrivers();
  if (m_services.readInstalledDrivers)
    m_services.readInstalledDrivers(products);
  else
    tavro::pipeline::links::ReadInstalledDrivers(products);
}

void UpdateChecker::InitializeManageModeProducts() {
  if (!m_result) m_result = std::make_unique<UpdateCheckResult>();
  RecoverAndReadInstalledDrivers(&m_result->Products);
  for (const wxString& key : GetAllInstalledProductKeys()) {
    if (key == kExtendedAppsKey) continue;
    std::map<wxString, wxString> info = GetAllInfoForProductFromPackageVersionPlist(key);
    Product product;
    product.SetDisplayName(key);
    product.SetInstalledVersion(info[wxS("version")]);
    product.SetInstalledPatchVersion(info[wxS("sp_version")]);
    product.SetShortName(info[wxS("short_name")]);
    product.SetInstallationWorkflow(2);
    m_result->Products.push_back(product);
  }
}

Product* UpdateChecker::GetProductWithShortName(wxString name) {
  if (!m_result) return nullptr;
  for (Product& product : m_result->Products)
    if (product.GetShortName() == name) return &product;
  return nullptr;
}

wxString UpdateChecker::GetProductMasterFileLocation() {
  return GetUserDataDirectory() + wxS("/") + wxS("ProductMaster.xml");
}

wxString UpdateChecker::GetAllInstalledProductVersionsDataForKLOVRequest() {
  // An argument vector: the user's name is one argument whatever it holds.
  const std::string tool = tavro::foundation::GetUninstallerToolPath().utf8_string();
  const std::string user = tavro::foundation::CurrentUserFullName().utf8_string();
  tavro::process::Result run = tavro::process::Run({tool, "-s", user, "-getAllInstalledProducts"});
  if (!run.started) {
    Log(wxS("Uninstaller tool could not be started."));
    return wxString();
  }
  return tavro::pipeline::FormatInstalledProductsReport(run.output);
}

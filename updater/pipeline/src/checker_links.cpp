// The update checker's links to the query, the driver inventory and the data reporter.
#include "checker_links.h"

#include "analytics/datareporter.h"
#include "analytics/driverinventory.h"
#include "foundation/driverbackup.h"
#include "foundation/pathtext.h"
#include "platform/driver_work.h"
#include "pipeline/updateservicequery.h"

namespace tavro::pipeline::links {

void ServiceAddress(int environment, wxString& serviceUrl, wxString& host) {
  ChooseServiceAddress(environment, &serviceUrl, &host);
}

int DownloadProductMaster(const wxString& serviceUrl, const wxString& host,
                          const wxString& spVersion, const wxString& osName,
                          const wxString& osVersion, const wxString& osBuild,
                          const wxString& additionalData, bool notifyAll,
                          std::vector<ProductMasterNode>* entries) {
  return DownloadProductMasterFile(serviceUrl, host, spVersion, osName, osVersion, osBuild,
                                   additionalData, notifyAll, entries);
}

long QueryProduct(Product* product, const wxString& pid, const wxString& serviceUrl,
                  const wxString& host, const wxString& spVersion, const wxString& osName,
                  const wxString& osVersion, const wxString& osBuild,
                  const wxString& installedVersion, const wxString& additionalData) {
  return GetUpdateInfo(product, pid, serviceUrl, host, spVersion, osName, osVersion, osBuild,
                       installedVersion, additionalData);
}

void RecoverCutDriverWorkOfInstalledDrivers() {
  // The report is read a second time only when the backup folder shows cut work: a mark
  // without an install's record says nothing of where the driver lies.
  if (!AnyDriverWorkWasCut()) return;
  RecoverEveryCutDriverWork(tavro::analytics::ReportedDriverPlugins());
}

void ReadInstalledDrivers(std::vector<Product>* products) {
  const size_t before = products == nullptr ? 0 : products->size();
  InitializeZuvDrivers(products);
  if (products == nullptr) return;
  // A package installer cut with no record of its own leaves the files it staged inside the
  // driver and no mark at all: they are cleared under the guard, with rights asked for only
  // when one is found.
  std::vector<wxString> plugins;
  bool staged = false;
  for (size_t i = before; i < products->size(); ++i) {
    const wxString plugin = (*products)[i].GetPluginPath();
    if (plugin.empty()) continue;
    plugins.push_back(plugin);
    staged = staged || tavro::driver_work::StagedLeftoversIn(tavro::pathtext::PathToNative(plugin));
  }
  // Marks left are the recovery's above: they are not asked about a second time.
  if (staged) RecoverEveryCutDriverWork(plugins);
}

wxString ReportingDataValue(const wxString& key) {
  return DataReporter::GetReportingDataValue(key);
}

}  // namespace tavro::pipeline::links

// The update checker's links to its neighbours: the update-service query, the driver
// inventory and the data reporter. One place, so that the checker itself names only the
// operations it needs.
#pragma once

#include <wx/string.h>

#include <vector>

#include "foundation/product.h"
#include "foundation/productmaster.h"

namespace tavro::pipeline::links {

// The service address ("http://" + host + path) and host for the environment; both empty
// for an environment without one.
void ServiceAddress(int environment, wxString& serviceUrl, wxString& host);

// The product-master step through the bundle: downloads the product master into the
// user data folder and parses it into `entries`; 1 on success, else the failure value.
int DownloadProductMaster(const wxString& serviceUrl, const wxString& host,
                          const wxString& spVersion, const wxString& osName,
                          const wxString& osVersion, const wxString& osBuild,
                          const wxString& additionalData, bool notifyAll,
                          std::vector<ProductMasterNode>* entries);

// The product query through the bundle: the number of items, else the failure value.
long QueryProduct(Product* product, const wxString& pid, const wxString& serviceUrl,
                  const wxString& host, const wxString& spVersion, const wxString& osName,
                  const wxString& osVersion, const wxString& osBuild,
                  const wxString& installedVersion, const wxString& additionalData);

// Brings whole what a cut backup, rollback or install left of each driver the uninstaller
// tool reports (RecoverCutDriverWork: only while no other program holds the driver guard,
// asking for rights only when something was cut), so that the inventory then reads each
// driver in its place at a version it has: a driver aside would show no row, a
// half-installed one a version it does not have.
void RecoverCutDriverWorkOfInstalledDrivers();

// Reads the maker's installed drivers (the inventory) and appends them to `products`; run
// after the recovery above, which this does not run.
void ReadInstalledDrivers(std::vector<Product>* products);

// A value of the data reporter; empty when it holds none.
wxString ReportingDataValue(const wxString& key);

}  // namespace tavro::pipeline::links

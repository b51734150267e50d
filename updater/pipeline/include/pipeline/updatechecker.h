// The update checker: one update check on a worker thread of its own. It asks the update
// service for the product master and for every product listed there, builds the list the
// main window shows, decides whether anything is newer than what is installed, records the
// time of the check and posts the outcome (ID_UPDATE_CHECK_COMPLETED) to its target.
#pragma once

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <functional>
#include <memory>
#include <vector>

#include "eventids/eventids.h"
#include "foundation/product.h"
#include "pipeline/workerthreads.h"
#include "foundation/productmaster.h"

namespace tavro::pipeline {

class EventTarget;

// What a check needs from the world beyond the checker. Every member left empty uses the
// real service (the update-service bundle, the driver inventory, the data reporter); tests
// put doubles in their place.
struct CheckerServices {
  // The product-master step in place of the bundle and curl: fills `entries` and answers
  // as DownloadProductMasterFile does (1 downloaded and parsed, else a failure value).
  std::function<int(const wxString& serviceUrl, const wxString& host,
                    std::vector<ProductMasterNode>* entries)>
      productMaster;
  // The product query in place of the bundle: writes the service fields into the product
  // and answers as GetUpdateInfo does (the number of items, else a failure value).
  std::function<long(Product* product, const wxString& pid, const wxString& installedVersion)>
      productQuery;
  // The recovery that brings whole what a cut backup, rollback or install left of the
  // installed drivers (with rights, when something was cut), run before they are read.
  std::function<void()> recoverCutDriverWork;
  // The installed drivers of the maker, read and appended to `products` (InitializeZuvDrivers).
  std::function<void(std::vector<Product>* products)> readInstalledDrivers;
  // A value of the data reporter (DataReporter::GetReportingDataValue).
  std::function<wxString(const wxString& key)> reportingValue;
};

}  // namespace tavro::pipeline

// One update check. Created on the heap as a detached thread: it deletes itself once
// Entry has returned, so its creator keeps no pointer after Run.
class UpdateChecker : private tavro::pipeline::WorkerThreadToken, public wxThread {
 public:
  // `icon` receives ID_UPDATE_CHECK_COMPLETED; it must outlive the thread (or be cut
  // through target()). Reads the NotifyAll preference on the creating thread.
  explicit UpdateChecker(wxEvtHandler* icon);
  UpdateChecker(wxEvtHandler* icon, tavro::pipeline::CheckerServices services);
  ~UpdateChecker() override;

  // The target of the result event; the owner may cut it (Set(nullptr)) while the check runs.
  tavro::pipeline::EventTarget& target() { return *target_; }

  // Registers the thread with the logger as "UpdateChecker", checks, returns 0.
  ExitCode Entry() override;

  // The whole check: builds the list, takes the verdict, writes LastUpdateCheck, posts
  // ID_UPDATE_CHECK_COMPLETED with the code (-1 failed, 0 nothing new, 1 updates) as its
  // long value and a copy of the result as payload.
  void CheckKlovForUpdate();

  // The installation data sent with every request:
  // "trx_version=…|uid=…|passport_id=|passport_pref=|os_version=…|os_type=…|os_lang=…|trx_pref=…".
  wxString GetAdditionalDataStringForKLOVRequest();

  // Builds the product list into the result; true when the product master was obtained
  // and every product query answered with at least one item.
  bool GetAvailableProductsInfoFromKLOV();

  // True when the product list holds something newer than what is installed.
  bool CompareVersionsAndGetInstallationWorkflow();

  // The two service queries (the bundle's RetrieveUpdateInfo); see the query module.
  int DownloadProductMasterFile(wxString serviceUrl, wxString host, wxString spVersion,
                                wxString osName, wxString osVersion, wxString osBuild);
  long GetUpdateInfo(Product* product, wxString pid, wxString serviceUrl, wxString host,
                     wxString spVersion, wxString osName, wxString osVersion, wxString osBuild,
                     wxString installedVersion);

  // Completes a standalone product: installed version, file name, button id, display name.
  void InitializeStandaloneProductInfo(Product* product, wxString text);
  // Hands a patch to the listed product whose short name is `parentShortName`; a patch
  // without such a product, or that applies to none of its drivers, is dropped.
  void SetPatchDetailsForMainProduct(Product* patchProduct, wxString parentShortName);
  // Fills the updater's own product when the product master offers a newer updater.
  bool InitializeWZMProductInfoIfAvailable(Product& product);
  // Fills the list from what is installed (drivers, then the package-version plist).
  void InitializeManageModeProducts();
  // Appends the installed drivers to `products`, once what cut work left of them is brought
  // whole (each step the service's when it names one, else the real one).
  void RecoverAndReadInstalledDrivers(std::vector<Product>* products);
  // The first top-level product of the list with this short name (case-sensitive), or null.
  Product* GetProductWithShortName(wxString name);
  // <user data folder>/ProductMaster.xml
  wxString GetProductMasterFileLocation();
  // The uninstaller's report of every installed product as "name:value," pairs in name
  // order, names in lower case. No flow of the updater calls it.
  wxString GetAllInstalledProductVersionsDataForKLOVRequest();

  // Read by tests and by the query: the entries of the last product-master step, the
  // notify-all flag, the additional data, and the result under construction (null
  // outside CheckKlovForUpdate unless a test made one with StartResult).
  std::vector<ProductMasterNode>& productMasterEntries() { return m_productMasterEntries; }
  bool notifyAll() const { return m_notifyAll; }
  const wxString& additionalData() const { return m_additionalData; }
  UpdateCheckResult* result() { return m_result.get(); }
  void StartResult() { m_result = std::make_unique<UpdateCheckResult>(); }

 private:
  std::unique_ptr<tavro::pipeline::EventTarget> target_;
  tavro::pipeline::CheckerServices m_services;
  wxString m_checkTimeText;
  std::vector<ProductMasterNode> m_productMasterEntries;
  std::unique_ptr<UpdateCheckResult> m_result;
  bool m_notifyAll = false;
  wxString m_additionalData;
};

namespace tavro::pipeline {

// The uninstaller's installed-products report as GetAllInstalledProductVersionsDataForKLOVRequest
// reads it: pieces of at most 1023 bytes up to a line feed, a piece that is only "\n" or has
// no ":" skipped, name and value split at the first ":", trailing white space cut from the
// value, a later name replacing an earlier one; "name:value," in ascending name order with
// the name in lower case.
wxString FormatInstalledProductsReport(const std::string& output);

// The verdict over a product list (CompareVersionsAndGetInstallationWorkflow's rule).
bool ProductListHasUpdate(const std::vector<Product>& products);

// Splits a patch's short description at ";" into trimmed pieces: empty pieces between two
// ";" count, a ";" at the end adds none, an empty text gives none.
std::vector<wxString> SplitPatchTargets(const wxString& text);

}  // namespace tavro::pipeline

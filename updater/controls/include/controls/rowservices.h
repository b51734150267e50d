// The services a product row asks of the rest of the updater: free space, the driver
// backup and its rollback, the installed driver's version. Tests put doubles in their place
// for a scope.
#pragma once

#include <wx/string.h>

#include <functional>

#include "foundation/product.h"

namespace tavro::controls {

struct RowServices {
  std::function<bool(Product*)> spaceForDownload;
  std::function<bool(Product*, int, wxString*)> spaceForInstallation;
  // Whether the backup of the driver with this PC file name is complete.
  std::function<bool(const wxString&)> driverBackupStatus;
  // The folder that holds the driver backups.
  std::function<wxString()> backupFolder;
  // The "CFBundleVersion" of the plist at this path, read in-process; empty when missing.
  std::function<wxString(const wxString&)> bundleVersion;
  // Restores the product's backed-up driver and tells the user the outcome.
  std::function<bool(Product*)> rollbackDriver;
  // Whether the product's driver is still the version its row was listed with (another
  // user's updater may have changed it since).
  std::function<bool(const Product&)> driverAsListed;
};

// The services rows use now: the updater's own unless a test replaced them.
const RowServices& CurrentRowServices();
// The updater's own services.
RowServices DefaultRowServices();

class ScopedRowServices {
 public:
  explicit ScopedRowServices(RowServices services);
  ~ScopedRowServices();
  ScopedRowServices(const ScopedRowServices&) = delete;
  ScopedRowServices& operator=(const ScopedRowServices&) = delete;

 private:
  RowServices previous_;
};

}  // namespace tavro::controls

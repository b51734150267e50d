/*
 * Keeps one set of row services for the whole process. Current() builds it from
 * DefaultRowServices() on first use. CurrentRowServices() reads it. ScopedRowServices puts another
 * set in place and brings the earlier one back when it goes out of scope, so nested scopes must
 * end in reverse order.
 */
#include "controls/rowservices.h"

#include "foundation/downloadlocations.h"
#include "foundation/driverbackup.h"
#include "foundation/systemqueries.h"

namespace tavro::controls {

namespace {

RowServices& Current() {
  static RowServices services = DefaultRowServices();
  return services;
}

}  // namespace

RowServices DefaultRowServices() {
  RowServices s;
  s.spaceForDownload = [](Product* p) { return CheckIfSpaceAvailableForDownload(p); };
  s.spaceForInstallation = [](Product* p, int workflow, wxString* text) {
    return CheckIfSpaceAvailableForInstallation(p, workflow, text);
  };
  s.driverBackupStatus = [](const wxString& pc) { return GetDriverBackupStatus(pc); };
  s.rollbackDriver = [](Product* p) { return rollbackCurrentMacDriver(p); };
  s.driverAsListed = [](const Product& p) { return DriverStillAsListed(p); };
  s.backupFolder = [] { return wxString::FromUTF8(GetDriverBackupDirectory()); };
  s.bundleVersion = [](const wxString& plist) {
    return GetAttributeValueFromPlist("CFBundleVersion", plist);
  };
  return s;
}

const RowServices& CurrentRowServices() { return Current(); }

// previous_ is copied before the assignment, so the destructor brings back the set that was
// current at construction.
ScopedRowServices::ScopedRowServices(RowServices services) : previous_(Current()) {
  Current() = std::move(services);
}

ScopedRowServices::~ScopedRowServices() { Current() = std::move(previous_); }

}  // namespace tavro::controls

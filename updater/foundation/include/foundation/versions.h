// Version comparison, installation workflows and the installed versions of the maker's
// applications.
#pragma once

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/product.h"
#include "foundation/wzmconstants.h"

// -1 when `a` is older than `b`, 0 when they are the same, 1 when `a` is newer. Dotted
// parts compare as numbers when both are whole numbers ("5.10" > "5.9", "001" = "1"),
// otherwise by their leading number and then as text. A text that has run out of parts
// compares as a further part "0", so "6.2" < "6.2.1" and "6.2" = "6.2.0"; the result is
// antisymmetric over every pair of texts.
int CompareVersions(const wxString& a, const wxString& b);

// Sets the workflow (1 install, 2 current, 3 update) of `p` and of its sub-products
// from the versions already stored in them.
void AnalyseAndSetWorkflowsForProduct(Product* p);
// Fills the installed, patch and manage-mode versions of `p` (of its applications too
// for the extended-applications package "GXB"), then sets the workflows.
void GetApplicationVersionsAndSetWorkflowForProduct(Product* p);
// The installed versions of the extended-applications package and its applications
// (from the uninstaller tool's report), its installed package code and patch versions.
void GetGXBApplicationVersions(Product* p);
// Sets every product's installed version from the report by short name and the package
// code into *pkgCode; the third argument is not touched.
void GetInstalledGXBApplicationVersions(std::vector<Product>* products, wxString* pkgCode,
                                        wxString* ignored);
// True when every product's installed version equals the report's version for its
// short name; false at the first difference.
bool CheckValidityOfInstalledApplicationVersions(std::vector<Product>* products);
// The two-digit installed package code ("49" to "61") decided by the first non-empty of
// the three versions; the empty text when all three are empty.
wxString GetPackageCodeBasedOnApplicationVersions(wxString kdqVersion, wxString qlmVersion,
                                                  wxString qjpVersion);
// Fills the manage-mode versions; false when there is no manage-mode resources folder.
bool GetManageModeApplicationVersions(Product* p);
// <user data folder>/resources when that folder exists (logged either way), else the
// empty text. The argument is not used.
wxString GetManageModeResourcesPathIfAvailable(wxString ignored);
// The version of `key` in <root>/OSX/macver.list, or, when that list is missing, of the
// application's flat installer package in <root>/OSX (KDQ, QLM, QJP only); else empty.
wxString GetApplicationVersionFromInstaller(wxString resourcesRoot, wxString key);
// The value of the first `name=value` line of the version list whose name (blanks at its
// end cut) starts with `key`; the empty text when there is none or no file.
wxString GetVersionFromInfoFile(wxString path, wxString key);
// GetInstalledJDFVersion(path) for the name "JDF", else the empty text.
wxString GetInstalledVersionForProduct(wxString name, wxString path);
// Windows-only facts: the empty text here.
wxString GetInstalledJDFVersion(wxString path);
wxString GetFileVersionInfoForEXE(wxString path);
// The updater never runs on a print server here: false.
bool CheckIfTavroServer();
// Appends the maker's applications KDQ, QLM and QJP as standalone products.
void InitializeZuvApplications(std::vector<Product>* products);
// <resources folder>/Images/, the folder of the product icons.
wxString GetLocalImagesDir();

namespace tavro::foundation {

// Whether the product's row offers its package for download: the one rule for what the row
// shows and for what the window starts. The record names a package (an address and a file
// name), and the product is new to the system (workflow 1) or has an update its row offers
// (workflow 3): a newer version of a product that stands alone, an update of one of the
// sub-products of one that groups them. A record the check found current, or whose query
// brought no package (the service failed for it, withdrew the update, or named a newer version
// without a package), offers none.
bool OffersDownload(const Product& product);

// <resources folder>/Tavro Software Uninstaller.app/Contents/MacOS/Tavro Software Uninstaller
wxString GetUninstallerToolPath();

// The current account's full name: the real-name field up to its first comma, as the
// toolkit's user-name function gives it.
wxString CurrentUserFullName();
// Tests stand in for the account's full name while one of these is alive.
class ScopedUserFullName {
 public:
  explicit ScopedUserFullName(wxString name);
  ~ScopedUserFullName();
  ScopedUserFullName(const ScopedUserFullName&) = delete;
  ScopedUserFullName& operator=(const ScopedUserFullName&) = delete;

 private:
  std::function<wxString()> previous_;
};

// Reads the uninstaller's installed-applications report (its standard output): lines
// are taken in pieces of at most 1023 bytes, a piece that is only a line feed or holds
// no ':' (or is not UTF-8) is skipped, and lines naming the maker's applications
// ("Dravonel", "Quillom", "Tavro Morvish" at the start) give the version after the first
// ':' (trailing white space cut) under KDQ, QLM or QJP; a later line wins.
ZuvStringMap ParseInstalledApplicationsReport(const std::string& output);

// Runs the uninstaller as `tool -s <full name> -getInstalledApps` (an argument vector:
// the name is one argument whatever it holds) and reads its report; the empty map when
// the tool is missing or cannot be started.
ZuvStringMap ReadInstalledApplicationsReport();

}  // namespace tavro::foundation

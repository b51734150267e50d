// Version comparison, the workflow rule, and where installed versions come from.
#include "foundation/versions.h"

#include <sys/stat.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <mutex>

#include "foundation/driverbackup.h"
#include "readpieces.h"
#include "foundation/keyvaluefile.h"
#include "foundation/pathtext.h"
#include "foundation/userfolders.h"
#include "foundation/wzmlogger.h"
#include "platform/paths.h"
#include "platform/process.h"

using namespace tavro::pathtext;

namespace {

// One dotted part read as the comparison needs it.
struct Part {
  // The trimmed part, compared as text only when at least one of the two parts is not wholly a
  // number.
  wxString text;
  // Stays -1 when the part has no leading number or that number is out of range, so such a part
  // ranks below any part that starts with a number of zero or more.
  long long value = -1;
  // True only when the number uses up the whole trimmed text. For example, "12" gives true, and
  // "12b" gives value 12 and false.
  bool numeric = false;
};

// Trims both ends, then reads a leading base-10 integer with wcstoll. For example, " 7 " gives {7,
// numeric}, "3rc" gives {3, not numeric} and "beta" gives {-1, not numeric}.
Part ReadPart(const wxString& raw) {
  Part p;
  p.text = raw;
  p.text.Trim(true).Trim(false);
  const wchar_t* start = p.text.wc_str();
  wchar_t* end = nullptr;
  // errno is cleared first so that the ERANGE test reflects only this conversion.
  errno = 0;
  const long long v = std::wcstoll(start, &end, 10);
  if (end == start || errno == ERANGE) return p;  // no leading number, or out of range
  p.value = v;
  p.numeric = *end == L'\0';
  return p;
}

// Turns a compare result of any size into -1, 0 or 1, the range CompareVersions promises.
int Sign(int v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// The maker's applications as each source names them.
struct AppRow {
  // Matched exactly by FindApp, and it is the key used in the installed-applications report map.
  const char* shortName;
  const char* reportPrefix;  // in the installed-applications report
  const char* listEntry;     // in macver.list
  const char* package;       // installer package in <resources>/OSX
  const char* displayName;   // in the application table
  // Only rows with a display name carry a nonzero id.
  int buttonId;
  const char* guid;  // the Windows build's product GUID; nothing here reads it
};

// A null column means that source does not list the application. InitializeZuvApplications turns
// only the rows with both a display name and a report prefix into products.
const AppRow kApps[] = {
    {"KDQ", "Dravonel", "OSX Dravonel", "KDQ5.pkg", "Tavro Dravonel", 6017,
     "{6B0F3A61-2C5D-4E8A-9A17-0000000060A1}"},
    {"QLM", "Quillom", "OSX ZUV Quillom", "Tavro Quillom.pkg", "Tavro Quillom", 6018,
     "{6B0F3A61-2C5D-4E8A-9A17-0000000060A2}"},
    {"QJP", "Tavro Morvish", "OSX Tavro Morvish", "Tavro Morvish.pkg", "Tavro Morvish", 6019,
     "{6B0F3A61-2C5D-4E8A-9A17-0000000060A3}"},
    {"PDU", nullptr, nullptr, nullptr, "Tavro Printer Delete Utility", 6020,
     "{6B0F3A61-2C5D-4E8A-9A17-0000000060A4}"},
    {"JQV", nullptr, "Tavro Software Uninstaller", nullptr, nullptr, 0, nullptr},
    {"WZM", nullptr, "Tavro Software Manager", nullptr, nullptr, 0, nullptr},
};

// Linear search by exact short name. It returns nullptr for keys that are not application names,
// such as "package_version", and callers then use the key itself.
const AppRow* FindApp(const wxString& shortName) {
  for (const auto& row : kApps)
    if (shortName == wxString::FromUTF8(row.shortName)) return &row;
  return nullptr;
}

// True only for an existing regular file. Directories, missing paths and stat failures all give
// false.
bool IsPlainFile(const wxString& path) {
  struct stat st {};
  return ::stat(PathToNative(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Callers log only OpenFailed. A missing or refused file is treated the same as an absent key.
enum class ListResult { Found, NotFound, OpenFailed };

// The version-list lookup: the first line whose name starts with the key.
ListResult LookupVersionList(const wxString& path, const wxString& key, wxString& value) {
  // Cleared up front so that every result other than Found hands back an empty value.
  value.clear();
  std::vector<tavro::keyvalue::Line> lines;
  const auto read = tavro::keyvalue::ReadLines(path, lines);
  if (read == tavro::keyvalue::ReadResult::Missing || read == tavro::keyvalue::ReadResult::Refused)
    return ListResult::NotFound;
  if (read == tavro::keyvalue::ReadResult::Unreadable) return ListResult::OpenFailed;
  // The first matching line wins, and later lines with the same name are ignored.
  for (const auto& line : lines) {
    wxString name, v;
    if (!tavro::keyvalue::SplitEntry(line.text, name, v)) continue;
    // This is a prefix match on the right-trimmed name. The key "ab" matches a line named "abc" if
    // that line comes first.
    if (tavro::keyvalue::TrimEnd(name).StartsWith(key)) {
      value = tavro::keyvalue::TrimEnd(v);
      return ListResult::Found;
    }
  }
  return ListResult::NotFound;
}

// Logged by both lookups in this file when the list file exists but cannot be read.
const wxString kOpenError = wxS("ERROR: File open error in GetApplicationVersionFromInstaller()");

// Guards g_nameOverride, which ScopedUserFullName sets and restores and which CurrentUserFullName
// reads.
std::mutex g_nameMutex;
std::function<wxString()> g_nameOverride;

// Every sub-product is overwritten, and one absent from the report gets an empty version. An
// earlier value therefore never survives a new report.
void ApplyReport(std::vector<Product>& subProducts, const ZuvStringMap& report) {
  for (auto& s : subProducts) {
    auto it = report.find(s.GetShortName());
    s.SetInstalledVersion(it == report.end() ? wxString() : it->second);
  }
}

wxString ReportValue(const ZuvStringMap& report, const char* shortName) {
  auto it = report.find(wxString::FromUTF8(shortName));
  return it == report.end() ? wxString() : it->second;
}

// Passes the KDQ, QLM and QJP report versions. GetPackageCodeBasedOnApplicationVersions decides
// which of them counts.
wxString PackageCodeOf(const ZuvStringMap& report) {
  return GetPackageCodeBasedOnApplicationVersions(
      ReportValue(report, "KDQ"), ReportValue(report, "QLM"), ReportValue(report, "QJP"));
}

}  // namespace

// Returns -1, 0 or 1. An empty text ranks below any nonempty one. Dotted parts are compared left
// to right, and a side that has run out reads "0", so "1.2" equals "1.2.0" and is below "1.2.1".
// Numbers compare by value, so "1.10" is above "1.9".
int CompareVersions(const wxString& a, const wxString& b) {
  // Also settles two empty texts as equal before the empty checks below.
  if (a == b) return 0;
  if (a.empty()) return -1;
  if (b.empty()) return 1;

  // Working copies, each shortened from the front as its parts are consumed.
  wxString A = a, B = b;
  size_t pA = A.find('.'), pB = B.find('.');
  // A text whose last part has been compared reads "0" from then on.
  bool outA = false, outB = false;
  for (;;) {
    const Part partA = ReadPart(outA                   ? wxString(wxS("0"))
                                : pA != wxString::npos ? A.substr(0, pA)
                                                       : A);
    const Part partB = ReadPart(outB                   ? wxString(wxS("0"))
                                : pB != wxString::npos ? B.substr(0, pB)
                                                       : B);
    // Values decide first. A part without a leading number has the value -1.
    if (partA.value > partB.value) return 1;
    if (partA.value < partB.value) return -1;
    // Text breaks the tie only when a part is not wholly numeric. "2a" against "2b" gives -1,
    // while "01" against "1" is equal because both are numeric with value 1.
    if (!(partA.numeric && partB.numeric)) {
      const int c = Sign(partA.text.compare(partB.text));
      if (c != 0) return c;
    }
    // A side is on its last part once no dot remains in what is left of it.
    const bool lastA = outA || pA == wxString::npos;
    const bool lastB = outB || pB == wxString::npos;
    if (lastA && lastB) return 0;
    // A trailing dot leaves nothing behind it: that text has run out too.
    if (lastA) {
      // From here on this side reads "0" against the longer text's remaining parts.
      outA = true;
    } else {
      A = A.substr(pA + 1);
      pA = A.find('.');
      // A trailing dot leaves an empty text: "1." against "1.0" goes 1=1, then reads "0" against
      // "0", and ends equal.
      if (A.empty()) outA = true;
    }
    if (lastB) {
      outB = true;
    } else {
      B = B.substr(pB + 1);
      pB = B.find('.');
      if (B.empty()) outB = true;
    }
    if (outA && outB) return 0;
  }
}

// Sets workflow 1 when nothing counts as installed, 3 when an update or newer patch is found, and
// 2 otherwise. A grouped product also passes its outcome down to each of its sub-products.
void AnalyseAndSetWorkflowsForProduct(Product* p) {
  if (p == nullptr) return;
  // For a standalone product this alone decides the new-install case.
  bool newInstall = p->GetInstalledVersion().empty();
  if (!p->IsStandalone()) {
    // Any installed sub-product means the group is not a new install, whatever its own version
    // says.
    bool anyInstalled = false;
    for (const auto& s : p->SubProducts)
      if (!s.GetInstalledVersion().empty()) anyInstalled = true;
    if (anyInstalled) {
      newInstall = false;
    } else if (!p->GetInstalledVersion().empty() && !p->GetAvailableVersion().empty() &&
               CompareVersions(p->GetAvailableVersion(), p->GetInstalledVersion()) > 0) {
      newInstall = true;
    }
  }

  bool update = false;
  if (!newInstall) {
    // An empty installed version against a nonempty available one compares as -1, so it counts as
    // an update.
    update = CompareVersions(p->GetInstalledVersion(), p->GetAvailableVersion()) < 0;
    // A group with no version of its own is updated when any installed sub-product is behind.
    if (p->GetInstalledVersion().empty() && !p->IsStandalone()) {
      for (const auto& s : p->SubProducts) {
        if (!s.GetInstalledVersion().empty() &&
            CompareVersions(s.GetInstalledVersion(), s.GetAvailableVersion()) < 0) {
          update = true;
          break;
        }
      }
    }
  }
  // An empty available patch compares as -1 or 0 against the installed one, so it never triggers
  // this.
  if (CompareVersions(p->GetAvailablePatchVersion(), p->GetInstalledPatchVersion()) > 0)
    update = true;

  if (newInstall) {
    // A new install drops any patch offer, because the install brings the current version.
    p->SetInstallationWorkflow(1);
    p->SetIsPatchAvailable(false);
    p->SetAvailablePatchVersion(wxString());
  } else {
    p->SetInstallationWorkflow(update ? 3 : 2);
  }

  // Standalone products have no sub-products to set.
  if (p->IsStandalone()) return;
  for (auto& s : p->SubProducts) {
    if (newInstall) {
      s.SetInstallationWorkflow(1);
      s.SetIsPatchAvailable(false);
      s.SetAvailablePatchVersion(wxString());
    } else if (update) {
      // Sub-products that are not installed stay at 2 during an update. Installed ones move to 3
      // when they are behind or have a patch offered.
      const bool current =
          s.GetInstalledVersion().empty() ||
          (CompareVersions(s.GetInstalledVersion(), s.GetAvailableVersion()) >= 0 &&
           s.GetAvailablePatchVersion().empty());
      s.SetInstallationWorkflow(current ? 2 : 3);
    } else {
      s.SetInstallationWorkflow(2);
    }
  }
}

// Manage-mode versions are read first. The installed versions are then cleared so that values from
// an earlier pass cannot survive a failed read. The workflow analysis runs last because it depends
// on everything set before it.
void GetApplicationVersionsAndSetWorkflowForProduct(Product* p) {
  if (p == nullptr) return;
  GetManageModeApplicationVersions(p);
  p->SetInstalledVersion(wxString());
  p->SetInstalledPatchVersion(wxString());
  // GXB takes its versions from the uninstaller tool's report and the resources folder. Every
  // other product is read from the package-version plist entry found by its display name.
  if (p->GetShortName() == wxS("GXB")) {
    GetGXBApplicationVersions(p);
  } else {
    auto entry = GetAllInfoForProductFromPackageVersionPlist(p->GetDisplayName());
    p->SetInstalledVersion(entry[wxS("version")]);
    p->SetInstalledPatchVersion(entry[wxS("sp_version")]);
  }
  AnalyseAndSetWorkflowsForProduct(p);
}

// Sub-products and the package code come from the tool's report. The product's own version comes
// from the resources folder's "package_version" when that folder exists, and its patch version
// from the plist.
void GetGXBApplicationVersions(Product* p) {
  if (p == nullptr) return;
  const ZuvStringMap report = tavro::foundation::ReadInstalledApplicationsReport();
  std::printf("\nGot installed versions using JQV.");
  std::fflush(stdout);
  ApplyReport(p->SubProducts, report);
  p->SetInstalledPkgCode(PackageCodeOf(report));

  const wxString root = GetManageModeResourcesPathIfAvailable(wxString());
  // Without a resources folder the installed version keeps whatever the caller left, which is
  // empty when called from GetApplicationVersionsAndSetWorkflowForProduct.
  if (!root.empty())
    p->SetInstalledVersion(GetApplicationVersionFromInstaller(root, wxS("package_version")));

  auto entry = GetAllInfoForProductFromPackageVersionPlist(p->GetDisplayName());
  p->SetInstalledPatchVersion(entry[wxS("sp_version")]);
  // With no installed patch, the sub-products' patch versions are left untouched.
  if (p->GetInstalledPatchVersion().empty()) return;
  const wxString apps = entry[wxS("sp_apps")];
  for (auto& s : p->SubProducts) {
    // Only installed sub-products whose short name appears anywhere in the sp_apps text get the
    // patch version.
    if (!s.GetInstalledVersion().empty() && apps.Contains(s.GetShortName()))
      s.SetInstalledPatchVersion(p->GetInstalledPatchVersion());
  }
}

// Null outputs are skipped, and the third parameter is never read.
void GetInstalledGXBApplicationVersions(std::vector<Product>* products, wxString* pkgCode,
                                        wxString* /*ignored*/) {
  const ZuvStringMap report = tavro::foundation::ReadInstalledApplicationsReport();
  std::printf("\nGot installed versions using JQV.");
  std::fflush(stdout);
  if (products != nullptr) ApplyReport(*products, report);
  if (pkgCode != nullptr) *pkgCode = PackageCodeOf(report);
}

// The report is run even for a null list. The result is true when every product's recorded
// installed version matches the report, and a missing entry counts as empty. An empty list gives
// true.
bool CheckValidityOfInstalledApplicationVersions(std::vector<Product>* products) {
  const ZuvStringMap report = tavro::foundation::ReadInstalledApplicationsReport();
  if (products == nullptr) return true;
  for (const auto& p : *products) {
    auto it = report.find(p.GetShortName());
    const wxString reported = it == report.end() ? wxString() : it->second;
    if (p.GetInstalledVersion() != reported) return false;
  }
  return true;
}

// The first nonempty version among k, q and j picks its table. Rows are tested top-down as plain
// string prefixes, not by CompareVersions, so row order matters: "6.1.1" must precede "6.1", or a
// version such as "6.1.1" would get "57" instead of "58".
wxString GetPackageCodeBasedOnApplicationVersions(wxString k, wxString q, wxString j) {
  struct Row {
    const char* prefix;
    const char* code;
  };
  static const Row kdq[] = {{"5.7.0", "61"}, {"5.6.0", "60"}, {"5.5.2", "59"}, {"5.5.1", "58"},
                            {"5.5.0", "57"}, {"5.4.1", "56"}, {"5.4.0", "55"}, {"5.3.1", "54"},
                            {"5.3.0", "53"}, {"5.2.0", "52"}, {"5.1", "51"},   {"5.0", "50"}};
  static const Row qlm[] = {{"3.7.0", "61"}, {"3.6.0", "60"}, {"3.5.1", "58"}, {"3.5.0", "57"},
                            {"3.4.1", "56"}, {"3.4.0", "55"}, {"3.3.1", "54"}, {"3.3.0", "53"},
                            {"3.1.0", "51"}, {"3.0.0", "50"}};
  static const Row qjp[] = {{"6.3", "61"}, {"6.2", "60"},   {"6.1.1", "58"}, {"6.1", "57"},
                            {"6.0", "56"}, {"5.7.1", "54"}, {"5.7.0", "50"}};
  auto decide = [](const wxString& version, const Row* rows, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (version.StartsWith(wxString::FromUTF8(rows[i].prefix)))
        return wxString::FromUTF8(rows[i].code);
    // A version that matches no row still gets a code. Only all three versions being empty yields
    // an empty code.
    return wxString(wxS("49"));
  };
  // k takes precedence even when q or j are also set.
  if (!k.empty()) return decide(k, kdq, std::size(kdq));
  if (!q.empty()) return decide(q, qlm, std::size(qlm));
  if (!j.empty()) return decide(j, qjp, std::size(qjp));
  return wxString();
}

// Returns false only when there is no resources folder. Only a GXB product gets versions: its own
// comes from "package_version", each sub-product's from its list entry, and the patch versions
// come from Updates/ver.list.
bool GetManageModeApplicationVersions(Product* p) {
  const wxString root = GetManageModeResourcesPathIfAvailable(wxString());
  if (root.empty()) return false;
  if (p == nullptr || p->GetShortName() != wxS("GXB")) return true;
  p->SetManageModeVersion(GetApplicationVersionFromInstaller(root, wxS("package_version")));
  for (auto& s : p->SubProducts)
    s.SetManageModeVersion(GetApplicationVersionFromInstaller(root, s.GetShortName()));
  const wxString list = root + wxS("/OSX/Updates/ver.list");
  // Without ver.list the manage-mode patch versions are left as they were.
  if (!IsPlainFile(list)) return true;
  p->SetManageModePatchVersion(GetVersionFromInfoFile(list, wxS("sp_version")));
  if (p->GetManageModePatchVersion().empty()) return true;
  const wxString apps = GetVersionFromInfoFile(list, wxS("sp_apps"));
  for (auto& s : p->SubProducts)
    if (apps.Contains(s.GetShortName()))
      s.SetManageModePatchVersion(p->GetManageModePatchVersion());
  return true;
}

// The folder must exist as a directory under the user data directory. Either outcome is logged,
// and the argument is never read.
wxString GetManageModeResourcesPathIfAvailable(wxString /*ignored*/) {
  const wxString path = GetUserDataDirectory() + ZUV_PATH_SEPARATOR + wxS("resources");
  if (ZuvDirExists(path)) {
    WriteLog(wxS("Manage mode package found at: ") + path, WZMLogger::WZM_LOG_INFO);
    return path;
  }
  WriteLog(wxS("Manage mode package not found: ") + path, WZMLogger::WZM_LOG_INFO);
  return wxString();
}

wxString GetApplicationVersionFromInstaller(wxString resourcesRoot, wxString key) {
  // A known short name is looked up under its listEntry name, for example "KDQ" under its OSX
  // entry. Any other key is looked up as given.
  const AppRow* row = FindApp(key);
  const wxString entry =
      row != nullptr && row->listEntry != nullptr ? wxString::FromUTF8(row->listEntry) : key;
  const wxString list = resourcesRoot + wxS("/OSX/macver.list");
  // When macver.list exists its answer is final, even an empty one. Only an unreadable file is
  // logged.
  if (ZuvPathExists(list)) {
    wxString value;
    if (LookupVersionList(list, entry, value) == ListResult::OpenFailed)
      WriteLog(kOpenError, WZMLogger::WZM_LOG_INFO);
    return value;
  }
  // Falls back to the installer package's own version, but only for rows that name a package and a
  // report prefix.
  if (row == nullptr || row->package == nullptr || row->reportPrefix == nullptr) return wxString();
  const std::string package =
      PathToNative(resourcesRoot + wxS("/OSX/") + wxString::FromUTF8(row->package));
  return GetFlatPackageVersion(package.c_str());
}

// Uses the same first-prefix-match lookup as macver.list.
wxString GetVersionFromInfoFile(wxString path, wxString key) {
  wxString value;
  if (LookupVersionList(path, key, value) == ListResult::OpenFailed)
    WriteLog(kOpenError, WZMLogger::WZM_LOG_INFO);
  return value;
}

// Only "JDF" has a lookup, and that lookup returns an empty version.
wxString GetInstalledVersionForProduct(wxString name, wxString path) {
  return name == wxS("JDF") ? GetInstalledJDFVersion(path) : wxString();
}

wxString GetInstalledJDFVersion(wxString /*path*/) { return wxString(); }
wxString GetFileVersionInfoForEXE(wxString /*path*/) { return wxString(); }
bool CheckIfTavroServer() { return false; }

// Appends to what the list already holds. Of the rows in kApps, only KDQ, QLM and QJP pass the
// filter, each as a standalone product.
void InitializeZuvApplications(std::vector<Product>* products) {
  if (products == nullptr) return;
  for (const auto& row : kApps) {
    // The delete utility has a row of its own but is not offered as a product.
    if (row.displayName == nullptr || row.reportPrefix == nullptr) continue;
    Product p;
    p.SetDisplayName(wxString::FromUTF8(row.displayName));
    p.SetShortName(wxString::FromUTF8(row.shortName));
    p.SetGUID(wxString::FromUTF8(row.guid));
    p.SetButtonId(row.buttonId);
    p.SetIsStandalone(true);
    // GetLocalImagesDir ends in a slash, so this gives for example ".../Images/KDQ.png".
    p.SetIconPath(GetLocalImagesDir() + p.GetShortName() + wxS(".png"));
    products->push_back(p);
  }
}

wxString GetLocalImagesDir() {
  return PathFromNative(tavro::paths::ResourcesDirectory()) + wxS("/Images/");
}

namespace tavro::foundation {

// A download is offered only when both the URL and the file name are known. Workflow 1 always
// offers one, workflow 3 only as described below, and workflow 2 and any other value never do.
bool OffersDownload(const Product& product) {
  if (product.GetPkgURL().empty() || product.GetDownloadFileName().empty()) return false;
  switch (product.GetInstallationWorkflow()) {
    case 1:
      return true;
    case 3:
      // What the row offers: a product that stands alone, its newer version; a product that
      // groups sub-products, their updates (the installation installs only those).
      if (product.IsStandalone())
        return CompareVersions(product.GetAvailableVersion(), product.GetInstalledVersion()) > 0;
      return std::any_of(product.SubProducts.begin(), product.SubProducts.end(),
                         [](const Product& sub) { return sub.GetInstallationWorkflow() == 3; });
    default:
      return false;
  }
}

// The executable inside the uninstaller's application bundle in the resources directory, which
// ReadInstalledApplicationsReport runs.
wxString GetUninstallerToolPath() {
  return PathFromNative(tavro::paths::ResourcesDirectory()) +
         wxS("/Tavro Software Uninstaller.app/Contents/MacOS/Tavro Software Uninstaller");
}

wxString CurrentUserFullName() {
  {
    std::lock_guard<std::mutex> lock(g_nameMutex);
    // The override is called while the lock is held. The lock is released before the system name
    // is fetched.
    if (g_nameOverride) return g_nameOverride();
  }
  return wxGetUserName();
}

// Saves the override in effect and installs one that returns the given name. The destructor puts
// the saved one back, so nested scopes unwind in reverse order.
ScopedUserFullName::ScopedUserFullName(wxString name) {
  std::lock_guard<std::mutex> lock(g_nameMutex);
  previous_ = g_nameOverride;
  g_nameOverride = [name] { return name; };
}

ScopedUserFullName::~ScopedUserFullName() {
  std::lock_guard<std::mutex> lock(g_nameMutex);
  g_nameOverride = previous_;
}

ZuvStringMap ParseInstalledApplicationsReport(const std::string& output) {
  static const struct {
    const char* prefix;
    const char* shortName;
  } kPrefixes[] = {{"Dravonel", "KDQ"}, {"Quillom", "QLM"}, {"Tavro Morvish", "QJP"}};
  // The tool's output was read with a 1024-byte line buffer: a longer line arrives in
  // pieces of 1023 bytes, each handled as a line of its own.
  ZuvStringMap versions;
  // Lines holding only a newline and lines without a colon are skipped. The name is the text
  // before the first colon.
  for (const std::string& piece : ReadPieces(output, 1023)) {
    if (piece == "\n") continue;
    const wxString line = wxString::FromUTF8(piece.data(), piece.size());
    const size_t colon = line.find(':');
    if (colon == wxString::npos) continue;
    const wxString name = line.substr(0, colon);
    wxString version = line.substr(colon + 1);
    // Only trailing whitespace is trimmed, so a space after the colon stays in the version.
    version.Trim(true);
    // The first matching prefix wins. A later line for the same short name overwrites an earlier
    // one, and names matching no prefix are dropped.
    for (const auto& p : kPrefixes) {
      if (name.StartsWith(wxString::FromUTF8(p.prefix))) {
        versions[wxString::FromUTF8(p.shortName)] = version;
        break;
      }
    }
  }
  return versions;
}

ZuvStringMap ReadInstalledApplicationsReport() {
  // The user's full name is passed after "-s", so a ScopedUserFullName changes what is queried.
  const std::vector<std::string> argv{PathToNative(GetUninstallerToolPath()), "-s",
                                      PathToNative(CurrentUserFullName()), "-getInstalledApps"};
  const tavro::process::Result result = tavro::process::Run(argv);
  // If the tool cannot start, the map is empty, and ApplyReport then marks every sub-product as
  // not installed. The exit status is not checked.
  if (!result.started) return ZuvStringMap();
  return ParseInstalledApplicationsReport(result.output);
}

}  // namespace tavro::foundation

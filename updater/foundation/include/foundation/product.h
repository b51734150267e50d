// The updater's records: a product, its package configuration, an update check's result.
#pragma once

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/string.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Installation details of one module of a package's config.xml.
struct ConfigurationAttributes {
  wxString extract_folder;
  int system_restart = 0;
  wxString description;
  wxString spare_text;
  wxString target_path;
  // The parser decides the value; until then it reads as "no progress" rather
  // than as whatever the memory held.
  int show_progress = 0;
  wxString installed_by = wxS("WZM");
  std::vector<wxString> preinstall_cmds;
  std::vector<wxString> postinstall_cmds;
  std::vector<std::pair<wxString, wxString>> executables;
  std::vector<std::pair<std::pair<wxString, wxString>, bool>> copies;
  std::vector<std::pair<wxString, wxString>> registry;
};

// The analytics post helper's class, declared with these records because
// Product::GetAvailableVersionDisplayString writes its one piece of shared state. The
// helper's operations are declared here too; the analytics module defines them.
class AnalyticsPostHelper {
 public:
  // The available-version text that GetAvailableVersionDisplayString built last; the
  // self-update report sends it. The GUI thread and the installer thread store it and
  // the GUI thread reads it, so every store and every read holds
  // DRIVER_UPDATE_VERSION_LOCK and copies the characters (a toolkit string's copy
  // shares its buffer, whose count is not thread-safe).
  static wxString DRIVER_UPDATE_VERSION;
  static std::mutex DRIVER_UPDATE_VERSION_LOCK;

  // The operations below are defined by the analytics module.

  // <user data folder>/analytics_post_helper.txt once CreateSessionFileIfDoesnotExist has
  // run, else empty. The helper's operations set and read it under one lock of their own.
  static wxString SESSION_FILE_PATH;
  // Creates the reported-drivers file empty (0666 less the umask, never through a link)
  // when it is missing, and sets SESSION_FILE_PATH.
  static void CreateSessionFileIfDoesnotExist();
  // Adds the name as the file's last line; the file is replaced whole through a
  // temporary file, so a crash keeps every name recorded before. A name holding a line
  // break is not recorded (as a line it would stand for other names).
  static void InsertIntoSessionFile(wxString driverName);
  // True when a whole line of the file equals the name (case-sensitive); false for an
  // empty or unreadable file or before the path is set.
  static bool CheckIfDriverInfoIsPostedpreviously(wxString driverName);
  // Reports, in order, every name of the list that the file does not hold yet (a name
  // twice in the list is reported twice) and records each after its report has been
  // handed to its post. The machine facts are collected anew in every case. Versions
  // and short nick names missing from shorter lists count as empty.
  static void SendAnalyticsInfoForDriversList(const wxArrayString& driverNames,
                                              const wxArrayString& driverVersions,
                                              const wxArrayString& shortNickNames);
  // Collects the machine facts and sends the self-update report; not recorded.
  static void SendAnalyticsInfoForSelfUpdate(wxString appName, wxString version);
  // The text of the last line holding "ShortNickName", from position 17 to before its
  // last character ("X" of *ShortNickName: "X"); "NotFound" without such a line or file.
  static wxString GetShortNameFromPPD(wxString ppdPath);
};

// One updatable package: a driver, an application, a patch or the updater itself.
class Product {
 public:
  Product();
  Product(const Product&) = default;
  Product& operator=(const Product&) = default;
  virtual ~Product();

  void SetTitle(wxString v) { Title = std::move(v); }
  wxString GetTitle() const { return Title; }
  void SetShortDescription(wxString v) { ShortDescription = std::move(v); }
  wxString GetShortDescription() const { return ShortDescription; }
  void SetLongDescription(wxString v) { LongDescription = std::move(v); }
  wxString GetLongDescription() const { return LongDescription; }
  void SetAdditionalInfoURL(wxString v) { AdditionalInfoURL = std::move(v); }
  wxString GetAdditionalInfoURL() const { return AdditionalInfoURL; }
  void SetActionAfterInstall(wxString v) { ActionAfterInstall = std::move(v); }
  wxString GetActionAfterInstall() const { return ActionAfterInstall; }
  void SetMd5Signature(wxString v) { Md5Signature = std::move(v); }
  wxString GetMd5Signature() const { return Package().Md5Signature; }
  void SetPkgSize(wxString v) { PkgSize = std::move(v); }
  wxString GetPkgSize() const { return Package().PkgSize; }
  void SetCmdLineParams(wxString v) { CmdLineParams = std::move(v); }
  wxString GetCmdLineParams() const { return CmdLineParams; }
  void SetPkgURL(wxString v) { PkgURL = std::move(v); }
  wxString GetPkgURL() const { return Package().PkgURL; }
  void SetConfigFileURL(wxString v) { ConfigFileURL = std::move(v); }
  wxString GetConfigFileURL() const { return Package().ConfigFileURL; }
  void SetDownloadFileName(wxString v) { DownloadFileName = std::move(v); }
  wxString GetDownloadFileName() const { return Package().DownloadFileName; }
  void SetReleaseNotesURL(wxString v) { ReleaseNotesURL = std::move(v); }
  wxString GetReleaseNotesURL() const { return Package().ReleaseNotesURL; }
  void SetIsUiVisible(bool v) { m_isUiVisible = v; }
  bool IsUiVisible() const { return m_isUiVisible; }
  void SetHasInstallerPrerequisites(bool v) { m_hasInstallerPrerequisites = v; }
  bool HasInstallerPrerequisites() const { return Package().m_hasInstallerPrerequisites; }
  void SetPID(wxString v) { PID = std::move(v); }
  wxString GetPID() const { return PID; }
  void SetGUID(wxString v) { GUID = std::move(v); }
  wxString GetGUID() const { return GUID; }
  void SetShortName(wxString v) { ShortName = std::move(v); }
  wxString GetShortName() const { return ShortName; }
  void SetDisplayName(wxString v) { DisplayName = std::move(v); }
  wxString GetDisplayName() const { return DisplayName; }
  void SetAvailableBackupVersion(wxString v) { AvailableBackupVersion = std::move(v); }
  wxString GetAvailableBackupVersion() const { return AvailableBackupVersion; }
  void SetInstalledVersion(wxString v) { InstalledVersion = std::move(v); }
  wxString GetInstalledVersion() const { return InstalledVersion; }
  void SetAvailableVersion(wxString v) { AvailableVersion = std::move(v); }
  wxString GetAvailableVersion() const { return AvailableVersion; }
  void SetManageModeVersion(wxString v) { ManageModeVersion = std::move(v); }
  wxString GetManageModeversion() const { return ManageModeVersion; }
  void SetInstalledPatchVersion(wxString v) { InstalledPatchVersion = std::move(v); }
  wxString GetInstalledPatchVersion() const { return InstalledPatchVersion; }
  void SetAvailablePatchVersion(wxString v) { AvailablePatchVersion = std::move(v); }
  wxString GetAvailablePatchVersion() const { return AvailablePatchVersion; }
  void SetManageModePatchVersion(wxString v) { ManageModePatchVersion = std::move(v); }
  wxString GetManageModePatchVersion() const { return ManageModePatchVersion; }
  void SetButtonId(int v) { ButtonId = v; }
  int GetButtonId() const { return ButtonId; }
  void SetInstallationWorkflow(int v) { InstallationWorkflow = v; }
  int GetInstallationWorkflow() const { return InstallationWorkflow; }
  void SetDownloadStatus(int v) { DownloadStatus = v; }
  int GetDownloadStatus() const { return DownloadStatus; }
  void SetInstallStatus(int v) { InstallStatus = v; }
  int GetInstallStatus() const { return InstallStatus; }
  void SetPkgSaveDir(wxString v) { PkgSaveDir = std::move(v); }
  wxString GetPkgSaveDir() const { return PkgSaveDir; }
  void SetInstalledPkgCode(wxString v) { InstalledPkgCode = std::move(v); }
  wxString GetInstalledPkgCode() const { return InstalledPkgCode; }
  void SetAvailablePkgCode(wxString v) { AvailablePkgCode = std::move(v); }
  wxString GetAvailablePkgCode() const { return AvailablePkgCode; }
  void SetMIPath(wxString v) { MIPath = std::move(v); }
  wxString GetMIPath() const { return MIPath; }
  void SetIconPath(wxString v) { IconPath = std::move(v); }
  wxString GetIconPath() const { return IconPath; }
  void SetIsStandalone(bool v) { m_isStandalone = v; }
  bool IsStandalone() const { return m_isStandalone; }
  void SetIsPatchAvailable(bool v) { m_isPatchAvailable = v; }
  bool IsPatchAvailable() const { return m_isPatchAvailable; }
  void SetNotifyForCleanInstall(bool v) { m_notifyForCleanInstall = v; }
  bool IsNotifyForCleanInstall() const { return m_notifyForCleanInstall; }
  void SetSpaceRequiredForInstall(long v) { SpaceRequiredForInstall = v; }
  long GetSpaceRequiredForInstall() const {
    return static_cast<long>(Package().SpaceRequiredForInstall);
  }
  void SetModelName(wxString v) { ModelName = std::move(v); }
  wxString GetModelName() const { return ModelName; }
  void SetPCFileName(wxString v) { PCFileName = std::move(v); }
  wxString GetPCFileName() const { return PCFileName; }
  void SetCompanyName(wxString v) { CompanyName = std::move(v); }
  wxString GetCompanyName() const { return CompanyName; }
  void SetPluginPath(wxString v) { PluginPath = std::move(v); }
  wxString GetPluginPath() const { return PluginPath; }

  // "<version> SP<patch>", or the bare version when there is no patch version.
  wxString GetInstalledVersionDisplayString() const;
  // Also stored in AnalyticsPostHelper::DRIVER_UPDATE_VERSION, under its lock.
  wxString GetAvailableVersionDisplayString() const;
  wxString GetManageModeVersionDisplayString() const;

  // Reached directly by the catalogue and the update pipeline.
  std::vector<Product> SubProducts;
  // Shared by every copy of the product and never written after it is attached.
  std::shared_ptr<const Product> PatchRecord;
  std::vector<std::pair<wxString, wxString>> PropertyPairs;
  ConfigurationAttributes Configuration;

 private:
  // The product whose package fields the patch-aware getters answer with.
  const Product& Package() const {
    return m_isPatchAvailable && PatchRecord ? *PatchRecord : *this;
  }

  wxString Title;
  wxString ShortDescription;
  wxString LongDescription;
  wxString AdditionalInfoURL;
  wxString ActionAfterInstall;
  wxString Md5Signature;
  wxString PkgSize;
  wxString CmdLineParams;
  wxString PkgURL;
  wxString ConfigFileURL;
  wxString DownloadFileName;
  wxString ReleaseNotesURL;
  bool m_isUiVisible = true;
  bool m_hasInstallerPrerequisites = false;
  wxString PID;
  wxString GUID;
  wxString ShortName;
  wxString DisplayName;
  wxString AvailableBackupVersion;
  wxString InstalledVersion;
  wxString AvailableVersion;
  wxString ManageModeVersion;
  wxString InstalledPatchVersion;
  wxString AvailablePatchVersion;
  wxString ManageModePatchVersion;
  // Every creator assigns the real id; 0 keeps copies of an unassigned product defined.
  int ButtonId = 0;
  int InstallationWorkflow = 0;
  int DownloadStatus = 0;
  int InstallStatus = 0;
  wxString PkgSaveDir;
  wxString InstalledPkgCode;
  wxString AvailablePkgCode;
  wxString MIPath;
  wxString IconPath;
  bool m_isStandalone = true;
  bool m_isPatchAvailable = false;
  bool m_notifyForCleanInstall = false;
  long long SpaceRequiredForInstall = 0;
  wxString ModelName;
  wxString PCFileName;
  wxString CompanyName;
  wxString PluginPath;
};

// The outcome of one update check, carried to the main window by the result event.
struct UpdateCheckResult {
  wxDateTime CheckTime;  // invalid until the check completes
  wxString Text;
  std::vector<Product> Products;
};

// The updater's small shared services: locale, control ids, paths and dates, images, help.
#pragma once

#include <wx/bitmap.h>
#include <wx/datetime.h>
#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/string.h>

#include <vector>

#include "foundation/product.h"

// Process-wide values of the updater's small services.
extern wxString currentWZMLocale;  // the interface locale ("en", "pt_BR", ...)
extern long ID_DYNAMIC_HIGHEST;    // the last control id handed out, -1 for none
extern bool g_isSystem64Bit;
extern bool g_isMessageDialogOpen;  // set by the message-dialog functions of the controls

// --- locale ---
void SetCurrentWZMLocale(int language);
wxString GetCurrentWZMLocale();
int GetLocaleForLanguage(wxString name);
int GetButtonWidthForCurrentLanguage();

// --- control ids and GUIDs ---
// 6070 first, then one more each call. Used by the update checker's thread alone.
long GetDynamicControlId();
wxString GetNewGUID();
void SetDynamicControlIdStartingValue(long value);

// --- paths and dates ---
wxString GetDirectoryForFile(wxString path);
// "YYYY-MM-DDTHH:MM:SS" in local time; the empty text for an invalid date.
wxString GetISO6801FormatFromDate(wxDateTime when);
wxString GetPatchExtractDirectory();
wxString GetCurrentExecutableDir();
wxString GetWZMExecutablePath();

// --- system information ---
void SetSystemArchitecture(bool is64Bit);
// The computer's domain: GetDomainNameFromHostName of its full host name.
wxString GetDomainName();
bool IsMessageDialogOpen();
bool CheckIfWZMNeedsInstallOrUninstall(std::vector<Product>* products);

// --- images held in memory (the image handlers must be registered) ---
wxImage LoadMemoryImage(unsigned char* data, int length);
wxBitmap LoadMemoryBitmap(unsigned char* data, int length);
wxBitmap LoadMemoryBitmapOfSize(unsigned char* data, int length, wxSize size);

// --- console and online help ---
wxString GetLocaleForOnlineHelp();
wxString GetOnlineHelpURL();

// --- launch agent ---
int AddScheduleTask();
int DeleteScheduleTask();

// --- operations of the Windows build: constant answers here ---
bool CheckIfSystemRestartRequired();
bool DeleteMIRebootKeyIfPresent();
bool CreateMIRebootKey();
bool CheckIfRegKeyPresentInHKLMSoftware(wxString key);
wxString GetMasterInstallerGUIDKey(wxString key);
bool CheckIfMIPresent(wxString guid);
bool WriteCurrentUserWZMRegistryKey(wxString key, wxString value);
bool DeleteCurrentUserWZMRegistryKey(wxString key);
void KillWZMSelfExtractorProcessIfRunning();
wxString GetApacheVersion(wxString path);
bool CheckIfApache64BitInstalled();
bool CheckWZMPrerequisite(wxString requiredVersion, bool allow64Bit, wxString& message);
bool CheckIfPortsAvailable(wxString ports, wxString& message);
void InstallWZM();
void UninstallWZM();
bool DeleteRunRegistryForTRX();
bool CreateRunRegistryForTRX(int mode);
bool GetTRXModulePath(wxString& path, int mode);
wxString GetSpoolDirectory();

namespace tavro::foundation {

// The maker's internal network: host names in it are reported whole.
extern const wxString WZM_INTERNAL_DOMAIN_SUFFIX;
// A host name in the internal network whole; else the text after its first ".", or the
// empty text when it has none.
wxString GetDomainNameFromHostName(const wxString& hostName);
// The help site's locale for a toolkit locale name such as "fr_FR" or "zh_TW".
wxString GetLocaleForOnlineHelpFromCanonicalName(const wxString& canonicalName);

}  // namespace tavro::foundation

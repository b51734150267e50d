// The updater's small shared services over a few process-wide values.
#include "foundation/wzmutilities.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/utils.h>

#include <cstdlib>
#include <string>

#include "foundation/pathtext.h"
#include "foundation/userfolders.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmlogger.h"
#include "platform/paths.h"
#include "platform/shell.h"

using namespace tavro::pathtext;
using tavro::foundation::GetDomainNameFromHostName;
using tavro::foundation::GetLocaleForOnlineHelpFromCanonicalName;

// Empty until SetCurrentWZMLocale runs. GetCurrentWZMLocale turns an empty value into "en" on
// first read.
wxString currentWZMLocale;
// -1 marks "not started": the first GetDynamicControlId returns 6070. After
// SetDynamicControlIdStartingValue(v), with v not -1, the next id is v+1.
long ID_DYNAMIC_HIGHEST = -1;
bool g_isSystem64Bit = false;
bool g_isMessageDialogOpen = false;

// Host names ending with this suffix are returned whole by GetDomainNameFromHostName.
const wxString tavro::foundation::WZM_INTERNAL_DOMAIN_SUFFIX = wxS(".corp.zuv.example");

namespace {

struct LanguageEntry {
  int language;
  const char* locale;
};

// In the order the languages are tested; several toolkit languages share a locale.
const LanguageEntry kLanguages[] = {
    {wxLANGUAGE_ENGLISH, "en"},
    {wxLANGUAGE_SPANISH, "es"},
    {wxLANGUAGE_SPANISH_MODERN, "es"},
    {wxLANGUAGE_ITALIAN, "it"},
    {wxLANGUAGE_JAPANESE, "ja"},
    {wxLANGUAGE_DUTCH, "nl"},
    {wxLANGUAGE_PORTUGUESE_BRAZILIAN, "pt_BR"},
    {wxLANGUAGE_CHINESE_SIMPLIFIED, "zh_CN"},
    {wxLANGUAGE_GERMAN, "de"},
    {wxLANGUAGE_FRENCH, "fr"},
    {wxLANGUAGE_CZECH, "cs"},
    {wxLANGUAGE_POLISH, "pl"},
    {wxLANGUAGE_KOREAN, "ko"},
    {wxLANGUAGE_RUSSIAN, "ru"},
    {wxLANGUAGE_TURKISH, "tr"},
    {wxLANGUAGE_CHINESE, "zh_TW"},
    {wxLANGUAGE_CHINESE_TRADITIONAL, "zh_TW"},
};

// The reverse direction, in its own order.
const LanguageEntry kLocales[] = {
    {wxLANGUAGE_ENGLISH, "en"},
    {wxLANGUAGE_SPANISH, "es"},
    {wxLANGUAGE_ITALIAN, "it"},
    {wxLANGUAGE_JAPANESE, "ja"},
    {wxLANGUAGE_DUTCH, "nl"},
    {wxLANGUAGE_PORTUGUESE_BRAZILIAN, "pt_BR"},
    {wxLANGUAGE_CHINESE_SIMPLIFIED, "zh_CN"},
    {wxLANGUAGE_GERMAN, "de"},
    {wxLANGUAGE_FRENCH, "fr"},
    {wxLANGUAGE_CZECH, "cs"},
    {wxLANGUAGE_POLISH, "pl"},
    {wxLANGUAGE_RUSSIAN, "ru"},
    {wxLANGUAGE_TURKISH, "tr"},
    {wxLANGUAGE_CHINESE_TRADITIONAL, "zh_TW"},
    {wxLANGUAGE_KOREAN, "ko"},
};

struct HelpLocale {
  const char* language;
  const char* site;
};

// Matched against the language part of a canonical name. "nb" maps to "no-no", and "pt" maps to
// "pt-br" for every region.
const HelpLocale kHelpLocales[] = {
    {"da", "da-dk"}, {"fr", "fr-fr"}, {"it", "it-it"}, {"de", "de-de"},
    {"es", "es-es"}, {"nl", "nl-nl"}, {"nb", "no-no"}, {"sv", "sv-se"},
    {"fi", "fi-fi"}, {"pl", "pl-pl"}, {"ru", "ru-ru"}, {"pt", "pt-br"},
    {"cs", "cs-cz"}, {"ja", "ja-jp"}, {"tr", "tr-tr"}, {"ko", "ko-kr"},
};

// Ends in a slash so that GetOnlineHelpURL can append the help locale directly.
const wxString kOnlineHelpBase = wxS("http://help.tavro.example/tavrodrivermac/6.2/");

// Builds "launchctl load|unload -w <quoted agent path>" and runs it through the shell. The
// std::system result is returned as is, which is the shell's wait status, not a plain exit code.
int RunLaunchctl(const char* verb) {
  const std::string command = std::string("launchctl ") + verb + " -w " +
                              tavro::shell::Quote(tavro::paths::UpdaterLaunchAgentPath());
  return std::system(command.c_str());
}

}  // namespace

// --- locale ---

void SetCurrentWZMLocale(int language) {
  // The first entry with this language wins, so both Spanish variants give "es". An unlisted
  // language falls back to "en".
  for (const auto& entry : kLanguages) {
    if (entry.language == language) {
      currentWZMLocale = wxString::FromAscii(entry.locale);
      return;
    }
  }
  currentWZMLocale = wxS("en");
}

wxString GetCurrentWZMLocale() {
  if (currentWZMLocale.empty()) currentWZMLocale = wxS("en");
  return currentWZMLocale;
}

// Exact match against kLocales, which has one entry per locale: "es" gives wxLANGUAGE_SPANISH and
// "zh_TW" gives wxLANGUAGE_CHINESE_TRADITIONAL. Anything else gives English.
int GetLocaleForLanguage(wxString name) {
  for (const auto& entry : kLocales) {
    if (name == wxString::FromAscii(entry.locale)) return entry.language;
  }
  return wxLANGUAGE_ENGLISH;
}

// Fixed pixel widths: 150 for "en", 245 for "it" and "ru", 260 for "pl", and 200 for every other
// locale.
int GetButtonWidthForCurrentLanguage() {
  const wxString locale = GetCurrentWZMLocale();
  if (locale == wxS("en")) return 150;
  if (locale == wxS("it") || locale == wxS("ru")) return 245;
  if (locale == wxS("pl")) return 260;
  return 200;
}

// --- control ids and GUIDs ---

long GetDynamicControlId() {
  // Ids rise by one on each call, starting at 6070.
  if (ID_DYNAMIC_HIGHEST == -1)
    ID_DYNAMIC_HIGHEST = 6070;
  else
    ++ID_DYNAMIC_HIGHEST;
  return ID_DYNAMIC_HIGHEST;
}

wxString GetNewGUID() { return wxString(); }

void SetDynamicControlIdStartingValue(long value) { ID_DYNAMIC_HIGHEST = value; }

// --- paths and dates ---

wxString GetDirectoryForFile(wxString path) {
  // Cuts at the last '/'. For example, "/a/b/c" gives "/a/b", while "c" and "/c" both give "".
  size_t slash = path.rfind('/');
  if (slash == wxString::npos) return wxString();
  wxString dir = path.substr(0, slash);
  // One trailing backslash left before the slash is also removed.
  if (dir.EndsWith(wxS("\\"))) dir.RemoveLast();
  return dir;
}

// An invalid date gives "". Otherwise the result is "YYYY-MM-DDTHH:MM:SS" with no zone.
wxString GetISO6801FormatFromDate(wxDateTime when) {
  if (!when.IsValid()) return wxString();
  return when.FormatISODate() + wxS("T") + when.FormatISOTime();
}

wxString GetPatchExtractDirectory() {
  const wxString dir = GetUserDataDirectory() + ZUV_PATH_SEPARATOR + wxS("PatchExtract");
  // Whether the folder could be made is not checked; the path is returned either way.
  if (!ZuvDirExists(dir)) ZuvMakeDir(dir, 0777);
  return dir;
}

wxString GetCurrentExecutableDir() {
  const wxString exe = PathFromNative(tavro::paths::ExecutablePath());
  // Cuts at the last backslash, so a path holding none gives "".
  size_t backslash = exe.rfind('\\');
  if (backslash == wxString::npos) return wxString();
  return exe.substr(0, backslash);
}

wxString GetWZMExecutablePath() {
  wxString path = PathFromNative(tavro::paths::ExecutablePath());
  // Four levels up from the executable: "/Apps/X.app/Contents/MacOS/X" becomes
  // "/Apps/X.app/Contents/MacOS", then "/Apps/X.app/Contents", then "/Apps/X.app", then "/Apps".
  for (int level = 0; level < 4; ++level) path = GetDirectoryForFile(path);
  return path;
}

// --- system information ---

void SetSystemArchitecture(bool is64Bit) { g_isSystem64Bit = is64Bit; }

wxString tavro::foundation::GetDomainNameFromHostName(const wxString& hostName) {
  if (hostName.EndsWith(WZM_INTERNAL_DOMAIN_SUFFIX)) return hostName;
  // Everything after the first dot: "mac.example.org" gives "example.org", and a name with no dot
  // gives "".
  size_t dot = hostName.find('.');
  if (dot == wxString::npos) return wxString();
  return hostName.substr(dot + 1);
}

wxString GetDomainName() {
  wxString host;
  {
    // Silences the toolkit's log messages while the host name is looked up.
    wxLogNull quiet;
    host = wxGetFullHostName();
  }
  return GetDomainNameFromHostName(host);
}

bool IsMessageDialogOpen() { return g_isMessageDialogOpen; }

// True only when some product's workflow is not 1 and the software manager application is missing.
// A null or empty list gives false.
bool CheckIfWZMNeedsInstallOrUninstall(std::vector<Product>* products) {
  if (products == nullptr) return false;
  bool needsManager = false;
  for (const auto& product : *products) {
    if (product.GetInstallationWorkflow() != 1) {
      needsManager = true;
      break;
    }
  }
  if (!needsManager) return false;
  return !ZuvDirExists(PathFromNative(tavro::paths::SoftwareManagerApplicationPath()));
}

// --- images ---

wxImage LoadMemoryImage(unsigned char* data, int length) {
  wxImage image;
  if (data == nullptr || length <= 0) return image;
  // Keeps undecodable data from raising toolkit log messages. The format is detected from the
  // bytes, and failure leaves the image not ok.
  wxLogNull quiet;
  wxMemoryInputStream stream(data, static_cast<size_t>(length));
  image.LoadFile(stream, wxBITMAP_TYPE_ANY);
  return image;
}

wxBitmap LoadMemoryBitmap(unsigned char* data, int length) {
  wxImage image = LoadMemoryImage(data, length);
  if (!image.IsOk()) return wxBitmap();
  return wxBitmap(image, wxBITMAP_SCREEN_DEPTH, 1.0);
}

wxBitmap LoadMemoryBitmapOfSize(unsigned char* data, int length, wxSize size) {
  wxImage image = LoadMemoryImage(data, length);
  // A failed decode or a size that is not positive gives an empty bitmap instead of rescaling.
  if (!image.IsOk() || size.GetWidth() <= 0 || size.GetHeight() <= 0) return wxBitmap();
  // The toolkit no longer lets a bitmap's size be set apart from its pixels.
  image.Rescale(size.GetWidth(), size.GetHeight(), wxIMAGE_QUALITY_HIGH);
  return wxBitmap(image, wxBITMAP_SCREEN_DEPTH, 1.0);
}

// --- online help ---

wxString tavro::foundation::GetLocaleForOnlineHelpFromCanonicalName(const wxString& canonicalName) {
  // Only the part before the first underscore counts, so "fr_CA" gives "fr-fr". Chinese needs its
  // region, and zh with any other region falls back to "en-us".
  const wxString language = canonicalName.BeforeFirst('_');
  if (language == wxS("zh")) {
    if (canonicalName == wxS("zh_CN")) return wxS("zh-cn");
    if (canonicalName == wxS("zh_TW")) return wxS("zh-tw");
    return wxS("en-us");
  }
  for (const auto& entry : kHelpLocales) {
    if (language == wxString::FromAscii(entry.language)) return wxString::FromAscii(entry.site);
  }
  return wxS("en-us");
}

wxString GetLocaleForOnlineHelp() {
  wxString name;
  // Uses the locale the program set, if any, and otherwise the system language's canonical name.
  if (wxLocale* locale = wxGetLocale())
    name = locale->GetCanonicalName();
  else
    name = wxLocale::GetLanguageCanonicalName(wxLocale::GetSystemLanguage());
  return GetLocaleForOnlineHelpFromCanonicalName(name);
}

wxString GetOnlineHelpURL() { return kOnlineHelpBase + GetLocaleForOnlineHelp(); }

// --- launch agent ---

int AddScheduleTask() { return RunLaunchctl("load"); }

// Same command as AddScheduleTask, with "unload".
int DeleteScheduleTask() { return RunLaunchctl("unload"); }

// --- operations of the Windows build ---

bool CheckIfSystemRestartRequired() { return false; }
// Each of these returns a fixed value without doing any work.
bool DeleteMIRebootKeyIfPresent() { return true; }
bool CreateMIRebootKey() { return true; }
bool CheckIfRegKeyPresentInHKLMSoftware(wxString) { return false; }
wxString GetMasterInstallerGUIDKey(wxString) { return wxString(); }
bool CheckIfMIPresent(wxString) { return false; }
bool WriteCurrentUserWZMRegistryKey(wxString, wxString) { return false; }
bool DeleteCurrentUserWZMRegistryKey(wxString) { return false; }
void KillWZMSelfExtractorProcessIfRunning() {}
wxString GetApacheVersion(wxString) { return wxString(); }
bool CheckIfApache64BitInstalled() { return false; }
bool CheckWZMPrerequisite(wxString, bool, wxString&) { return true; }
bool CheckIfPortsAvailable(wxString, wxString&) { return true; }
// Only writes the log line; nothing is installed.
void InstallWZM() { WriteLog(wxS("Will install WZM."), WZMLogger::WZM_LOG_INFO); }
void UninstallWZM() {}
bool DeleteRunRegistryForTRX() { return false; }
bool CreateRunRegistryForTRX(int) { return false; }
bool GetTRXModulePath(wxString&, int) { return false; }
// There is no Windows system folder here, so there is no spool folder beneath it.
wxString GetSpoolDirectory() { return wxString(); }

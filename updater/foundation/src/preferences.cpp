// The preferences file and the download records: key=value files under one lock.
#include "foundation/preferences.h"

#include <mutex>
#include <string>
#include <vector>

#include "foundation/keyvaluefile.h"
#include "foundation/pathtext.h"
#include "foundation/wzmlogger.h"
#include "platform/paths.h"

using tavro::foundation::GetPreferencesFilePath;
using tavro::foundation::GetUserConfigDirectory;
using namespace tavro::pathtext;
namespace keyvalue = tavro::keyvalue;

namespace {

std::mutex g_filesMutex;

wxString DownloadRecordPath(Product* product) {
  return product->GetPkgSaveDir() + ZUV_PATH_SEPARATOR + wxS("download.info");
}

// Sets one key; false when the file could not be opened or written.
bool SetKey(const wxString& path, const wxString& key, const wxString& line) {
  std::lock_guard<std::mutex> lock(g_filesMutex);
  std::vector<keyvalue::Line> lines;
  // A file that cannot be read, or something planted in its place, is left as it is.
  const keyvalue::ReadResult read = keyvalue::ReadLines(path, lines);
  if (read == keyvalue::ReadResult::Unreadable || read == keyvalue::ReadResult::Refused)
    return false;
  bool replaced = false;
  for (auto& l : lines) {
    // Lines without "=" belong to nobody and stay as they are.
    if (l.text.StartsWith(key) && l.text.find('=') != wxString::npos) {
      l.text = line;
      l.eol = wxS("\n");
      replaced = true;
      break;
    }
  }
  if (!replaced) lines.push_back(keyvalue::Line{line, wxS("\n")});
  return keyvalue::WriteLinesAtomically(path, lines);
}

void SetKeyOrLog(const wxString& path, const wxString& key, const wxString& value) {
  const wxString line = key + wxS("=") + value;
  if (!SetKey(path, key, line))
    WriteLog(wxS("ERROR: Failed to open file in SetUpdatePreferences(). Failed to write: ") + line,
             WZMLogger::WZM_LOG_INFO);
}

wxString GetKey(const wxString& path, const wxString& key) {
  std::vector<keyvalue::Line> lines;
  {
    std::lock_guard<std::mutex> lock(g_filesMutex);
    if (keyvalue::ReadLines(path, lines) != keyvalue::ReadResult::Ok) return wxString();
  }
  for (const auto& l : lines) {
    wxString k, v;
    if (keyvalue::SplitEntry(l.text, k, v) && keyvalue::TrimEnd(k) == key)
      return keyvalue::TrimBoth(v);
  }
  return wxString();
}

}  // namespace

wxString GetSelfUpdateFileSavePath() {
  // The folder's path without GetUserDataDirectory, which would create it.
  const std::string appName = PathToNative(tavro::foundation::ApplicationName());
  return PathFromNative(tavro::paths::UserDataDirectory(appName)) + ZUV_PATH_SEPARATOR +
         wxS("com.zuv.trqxselfupdate");
}

wxString tavro::foundation::GetPreferencesFilePath() {
  return GetUserConfigDirectory() + ZUV_PATH_SEPARATOR + wxS("com.zuv.TavroPrinterDriverUpdater");
}

void SetUpdatePreferences(wxString key, wxString value) {
  // Every Mac home has this folder; a Linux home gets it with the first setting.
  const wxString dir = GetUserConfigDirectory();
  if (!ZuvDirExists(dir)) ZuvMakeDirWithParents(dir, 0755);
  SetKeyOrLog(GetPreferencesFilePath(), key, value);
}

wxString GetUpdatePreference(wxString key) { return GetKey(GetPreferencesFilePath(), key); }

ZuvStringMap GetAllUpdatePreferences() {
  ZuvStringMap prefs;
  std::vector<keyvalue::Line> lines;
  keyvalue::ReadResult result;
  {
    std::lock_guard<std::mutex> lock(g_filesMutex);
    result = keyvalue::ReadLines(GetPreferencesFilePath(), lines);
  }
  // Something planted in the file's place counts as no file.
  if (result == keyvalue::ReadResult::Missing || result == keyvalue::ReadResult::Refused) {
    WriteLog(wxS("Preference file does not exist. Will use default preferences."),
             WZMLogger::WZM_LOG_INFO);
    prefs[wxS("AutoDownload")] = wxS("1");
    return prefs;
  }
  for (const auto& l : lines) {
    wxString k, v;
    if (keyvalue::SplitEntry(l.text, k, v)) prefs[keyvalue::TrimEnd(k)] = keyvalue::TrimEnd(v);
  }
  return prefs;
}

wxString GetDownloadPreferenceForProduct(Product* product, wxString key) {
  if (product == nullptr || product->GetPkgSaveDir().empty()) return wxString();
  return GetKey(DownloadRecordPath(product), key);
}

void SetDownloadPreferenceForProduct(Product* product, wxString key, wxString value) {
  // Without a package folder the record would land in the file system's root.
  if (product == nullptr || product->GetPkgSaveDir().empty()) {
    WriteLog(wxS("ERROR: Failed to open file in SetUpdatePreferences(). Failed to write: ") + key +
                 wxS("=") + value,
             WZMLogger::WZM_LOG_INFO);
    return;
  }
  SetKeyOrLog(DownloadRecordPath(product), key, value);
}

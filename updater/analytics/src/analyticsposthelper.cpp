// The analytics post helper: reports each installed driver once per user, and the self-update.
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "analytics/datareporter.h"
#include "foundation/keyvaluefile.h"
#include "foundation/pathtext.h"
#include "foundation/product.h"
#include "foundation/userfolders.h"
#include "foundation/wzmlogger.h"

// Empty until CreateSessionFileIfDoesnotExist sets it. While it is empty,
// CheckIfDriverInfoIsPostedpreviously answers false. It is read and written only under
// g_sessionLock.
wxString AnalyticsPostHelper::SESSION_FILE_PATH;

namespace {

// Guards SESSION_FILE_PATH and every read-modify-write of the file: two checks at once
// would otherwise each rewrite it from what they read and lose the other's names.
std::mutex g_sessionLock;

// The file in the user data folder that records one reported driver name per line.
const char kSessionFileName[] = "analytics_post_helper.txt";

void Log(const wxString& text) { WriteLog(text, WZMLogger::WZM_LOG_INFO); }

// The caller holds g_sessionLock. Copying through wc_str gives a text that shares no buffer with
// the static, so it stays valid once the lock is released.
wxString SessionPathLocked() { return wxString(AnalyticsPostHelper::SESSION_FILE_PATH.wc_str()); }

// An index past the end gives the empty text. A versions or short-names list shorter than the
// names list still yields one entry per name.
wxString At(const wxArrayString& list, size_t index) {
  return index < list.size() ? list[index] : wxString();
}

}  // namespace

// The path is set whether or not the file was made. O_EXCL makes open fail on an existing file, so
// an earlier list is never truncated, and later reads decide what to do with whatever is there.
void AnalyticsPostHelper::CreateSessionFileIfDoesnotExist() {
  const wxString path = GetUserDataDirectory() + wxS("/") + wxString::FromUTF8(kSessionFileName);
  std::lock_guard<std::mutex> lock(g_sessionLock);
  const std::string native = tavro::pathtext::PathToNative(path);
  // A planted link is neither followed nor replaced here.
  const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);
  SESSION_FILE_PATH = path;
}

void AnalyticsPostHelper::InsertIntoSessionFile(wxString driverName) {
  CreateSessionFileIfDoesnotExist();
  // A name holding a line break would become more than one line and never match a whole line in
  // CheckIfDriverInfoIsPostedpreviously. The lock is taken only after
  // CreateSessionFileIfDoesnotExist returns, because that call takes the same non-recursive mutex.
  if (driverName.find_first_of(wxS("\r\n")) != wxString::npos) {
    Log(wxS("Driver name with a line break not recorded in ") +
        wxString::FromUTF8(kSessionFileName));
    return;
  }
  std::lock_guard<std::mutex> lock(g_sessionLock);
  const wxString path = SessionPathLocked();
  std::vector<tavro::keyvalue::Line> lines;
  // Read, append and write all happen under one lock. A file that is missing reads as no lines, so
  // the first name creates the list.
  const auto read = tavro::keyvalue::ReadLines(path, lines);
  // A file that cannot be read, or something planted in its place, is left as it is.
  if (read == tavro::keyvalue::ReadResult::Unreadable ||
      read == tavro::keyvalue::ReadResult::Refused)
    return;
  lines.push_back(tavro::keyvalue::Line{wxString(driverName.wc_str()), wxS("\n")});
  if (!tavro::keyvalue::WriteLinesAtomically(path, lines)) Log(wxS("ERROR: cannot write ") + path);
}

// Only an exact whole-line match counts. An unreadable file answers false, so the driver is
// reported again.
bool AnalyticsPostHelper::CheckIfDriverInfoIsPostedpreviously(wxString driverName) {
  std::lock_guard<std::mutex> lock(g_sessionLock);
  const wxString path = SessionPathLocked();
  if (path.empty()) return false;
  std::vector<tavro::keyvalue::Line> lines;
  if (tavro::keyvalue::ReadLines(path, lines) != tavro::keyvalue::ReadResult::Ok) return false;
  for (const auto& line : lines) {
    if (line.text == driverName) return true;
  }
  return false;
}

// Every check runs before any name is recorded, so a name listed twice in driverNames is sent
// twice. Each name is recorded right after its send is attempted, also when no report file could
// be made.
void AnalyticsPostHelper::SendAnalyticsInfoForDriversList(const wxArrayString& driverNames,
                                                          const wxArrayString& driverVersions,
                                                          const wxArrayString& shortNickNames) {
  CreateSessionFileIfDoesnotExist();
  wxArrayString names, versions, shortNames;
  for (size_t i = 0; i < driverNames.size(); ++i) {
    if (CheckIfDriverInfoIsPostedpreviously(driverNames[i])) continue;
    names.push_back(driverNames[i]);
    versions.push_back(At(driverVersions, i));
    shortNames.push_back(At(shortNickNames, i));
  }
  // Runs even when every driver was already reported.
  DataReporter::InitDataReporter();
  for (size_t i = 0; i < names.size(); ++i) {
    DataReporter::SendDriverInstallationDataToServer(names[i], versions[i], shortNames[i]);
    InsertIntoSessionFile(names[i]);
  }
}

void AnalyticsPostHelper::SendAnalyticsInfoForSelfUpdate(wxString appName, wxString version) {
  Log(wxS("SendAnalyticsInfoForSelfUpdate"));
  DataReporter::InitDataReporter();
  DataReporter::SendSelfUpdateInstallationDataToServer(appName, version);
}

// Answers "NotFound" when the file cannot be read (it is capped at 16 MiB) or no line mentions
// ShortNickName. Each matching line overwrites the result, so the last one wins. For example,
// `*ShortNickName: "ABC"` has 21 characters, so substr(17, 3) gives "ABC". A line of 18 characters
// or fewer gives the empty text.
wxString AnalyticsPostHelper::GetShortNameFromPPD(wxString ppdPath) {
  Log(wxS("Searching for Short Name in PPD File"));
  Log(ppdPath);
  wxString result = wxS("NotFound");
  std::vector<tavro::keyvalue::Line> lines;
  constexpr size_t kMaxPpdBytes = 16 << 20;
  if (tavro::keyvalue::ReadLines(ppdPath, lines, kMaxPpdBytes) != tavro::keyvalue::ReadResult::Ok)
    return result;
  // Position 17 is the length of "ShortNickName" plus 4: just after `*ShortNickName: "`.
  const size_t start = wxStrlen(wxS("ShortNickName")) + 4;
  for (const auto& line : lines) {
    if (line.text.find(wxS("ShortNickName")) == wxString::npos) continue;
    const size_t length = line.text.length();
    result = length > start + 1 ? line.text.substr(start, length - 1 - start) : wxString();
    Log(result);
  }
  return result;
}

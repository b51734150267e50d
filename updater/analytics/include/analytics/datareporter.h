// The data reporter: the process-wide table of reporting values, the report documents and
// their posts to the analytics service, each on a thread of its own.
#pragma once

#include <wx/string.h>

#include <chrono>
#include <map>
#include <mutex>

#include "foundation/wzmconstants.h"

namespace tavro::analytics {

// A text that several threads may set and read: every store and every read holds its
// lock and copies the characters.
class LockedText {
 public:
  LockedText() = default;
  LockedText(const LockedText&) = delete;
  LockedText& operator=(const LockedText&) = delete;

  LockedText& operator=(const wxString& value);
  wxString Get() const;
  operator wxString() const { return Get(); }

 private:
  mutable std::mutex lock_;
  wxString value_;
};

// Ends every report post still running: their curl process groups are killed, then each
// post thread finishes (it logs and removes its file) and is joined. Called at the
// application's exit after the threads that send reports have ended, and by tests. Posts
// started afterwards run as usual.
void StopReportPosts();

// Waits until every post thread started so far has finished and joins them; false when
// some still run after `timeout` (those stay registered).
bool WaitForReportPosts(std::chrono::milliseconds timeout);

// The number of post threads started and not yet joined.
size_t RegisteredReportPosts();

}  // namespace tavro::analytics

// Reports installations to the analytics service. Static members only.
//
// data_map is behind one lock: every operation copies values in and out under it, so
// the main, update-checker and installer threads may call any of them at once.
class DataReporter {
 public:
  // The instance identifier (the preference UUID when it has 32 characters, else
  // GetSystemUUID(), then stored as the preference), the application id, then the
  // machine facts. The first call of a run also removes report files (zuv_tmp_*) that
  // an earlier run left in the user data folder.
  static void InitDataReporter();
  // Stores the machine facts. screenResolution is read only on the GUI thread of a
  // running GUI application (the toolkit's display belongs to it); other threads keep
  // the last value read there.
  static void CollectStaticData();

  static void AddReportingDataValue(wxString key, wxString value);
  // The key's value; a missing key is added with the empty text.
  static wxString GetReportingDataValue(wxString key);
  // Sets the key's value to the empty text; the key stays.
  static void RemoveReportingDataValue(wxString key);

  // Each writes its document into a new file of its own in the user data folder and
  // starts its post; a file that cannot be made is logged and nothing is sent.
  static void SendInstallationDataToServer();
  static void SendDriverInstallationDataToServer(wxString driverName, wxString driverVersion,
                                                 wxString shortNickName);
  static void SendSelfUpdateInstallationDataToServer(wxString appName, wxString version);
  // Writes the download document (zuv_tmp_download.json in the details' PKG_DIR, else in
  // the user data folder); nothing is sent.
  static void SendDownloadDataToServer(std::map<wxString, wxString> details);

  // Starts one registered post thread for the report file at `path`.
  static void SendDataToServerInBackgroundThread(wxString path);
  // The post thread's body: `copy` is the report file's path as a UTF-8 text made with
  // malloc, which the body frees. Posts the file with curl (the credential on curl's
  // standard input, never on its command line), logs the last line of the answer or
  // "ERROR:", removes the file. Returns null.
  static void* SendDataToServer(void* copy);

  static void CollectTavroData();

  // The model name of the driver the installer thread updates; the update document sends
  // it as the short nick name.
  static tavro::analytics::LockedText driverShortNameForAnalytics;

 private:
  static ZuvStringMap data_map;
  static std::mutex data_map_lock;
};

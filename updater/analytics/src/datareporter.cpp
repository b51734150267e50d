// The data reporter: reporting values, report files and their posts on registered threads.
#include "analytics/datareporter.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/thread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <system_error>
#include <memory>
#include <thread>

#include "foundation/authorization.h"
#include "foundation/pathtext.h"
#include "foundation/preferences.h"
#include "foundation/systemqueries.h"
#include "foundation/userfolders.h"
#include "foundation/wzmlogger.h"
#include "foundation/wzmutilities.h"
#include "platform/atomicfile.h"
#include "platform/process.h"
#include "report_documents.h"

// Every access holds data_map_lock. operator[] on a missing key inserts it with the empty text,
// which is why reads add keys.
ZuvStringMap DataReporter::data_map;
std::mutex DataReporter::data_map_lock;
tavro::analytics::LockedText DataReporter::driverShortNameForAnalytics;

namespace tavro::analytics {

namespace {

void Log(const wxString& text) { WriteLog(text, WZMLogger::WZM_LOG_INFO); }

// The native (UTF-8) form used for paths, the address and the proxy.
std::string Utf8(const wxString& text) { return tavro::pathtext::PathToNative(text); }

// The post threads. Each is joined: by the next post that finds it finished, by
// WaitForReportPosts or by StopReportPosts. A detached thread could still log while
// the program's exit destroys the logger.
struct Post {
  std::thread thread;
  // Shared by the thread's lambda and the list entry. It is set after the post body returns, so a
  // join of a flagged thread waits at most for the lambda's return.
  std::shared_ptr<std::atomic<bool>> done;
};
// Guards g_posts. It is held while a thread is started and registered.
std::mutex g_postsLock;
// A list, so entries can be erased while iterating and moved out whole by StopReportPosts.
std::list<Post> g_posts;
// Set while StopReportPosts runs: every running post kills its curl.
std::atomic<int> g_stopRequests{0};

// The caller holds g_postsLock. Only threads whose flag is set are joined and erased; the others
// stay registered.
void JoinFinishedLocked() {
  for (auto it = g_posts.begin(); it != g_posts.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = g_posts.erase(it);
    } else {
      ++it;
    }
  }
}

// Runs curl and answers its whole standard output. Polls so that StopReportPosts can end
// a post that waits on a service that never answers.
std::string RunCurl(const std::vector<std::string>& argv, const std::string& config) {
  // The credential configuration goes to curl's standard input.
  tavro::process::Options options;
  options.input = config;
  tavro::process::Child child;
  // No child means empty output, and LastAnswerLine turns that into the status.
  if (!child.Start(argv, options)) return std::string();
  std::string output;
  const int fd = child.outputFd();
  bool killed = false;
  // Reads until end of file or a read error. The 100 ms poll timeout lets a stop request be seen
  // within about 100 ms, even when curl prints nothing.
  while (fd >= 0) {
    // Kills once, then keeps reading until the pipe closes, so Wait below does not block on a live
    // child.
    if (!killed && g_stopRequests.load() > 0) {
      child.Stop(SIGKILL);
      killed = true;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    // An interrupted poll is retried; any other failure ends the loop.
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  child.Wait();
  // After a kill the output is dropped, so a partial answer is never logged as the status.
  return killed ? std::string() : output;
}

}  // namespace

// The copy is made before the lock is taken. Because `copy` is declared before the guard, the
// guard is released first, and then `copy` frees the old value outside the lock.
LockedText& LockedText::operator=(const wxString& value) {
  wxString copy(value.wc_str());
  std::lock_guard<std::mutex> lock(lock_);
  value_.swap(copy);
  return *this;
}

// Returns a copy made under the lock, so callers never share the stored buffer.
wxString LockedText::Get() const {
  std::lock_guard<std::mutex> lock(lock_);
  return wxString(value_.wc_str());
}

// The counter is raised before the list is taken, so every running post kills its curl. A counter
// rather than a flag keeps one of two overlapping calls from clearing the other's request. The
// joins run without the lock; posts registered meanwhile are not in the taken list and stay
// registered.
void StopReportPosts() {
  ++g_stopRequests;
  std::list<Post> posts;
  {
    std::lock_guard<std::mutex> lock(g_postsLock);
    posts.swap(g_posts);
  }
  for (auto& post : posts) post.thread.join();
  --g_stopRequests;
}

// The first pass happens before the deadline check. With a zero timeout, finished threads are
// still joined once, and the answer is true only if nothing remains. Later passes run every 20 ms.
bool WaitForReportPosts(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_postsLock);
      JoinFinishedLocked();
      if (g_posts.empty()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Counts threads that have finished but are not yet joined.
size_t RegisteredReportPosts() {
  std::lock_guard<std::mutex> lock(g_postsLock);
  return g_posts.size();
}

}  // namespace tavro::analytics

namespace {

using tavro::analytics::HeadValues;
using tavro::analytics::Log;
using tavro::analytics::Utf8;

// Logged for every report-file failure in this file, not only for the download document.
const char kFileError[] = "ERROR: File open error in DataReporter::SendDownloadDataToServer()";

// A copy that shares no buffer with the map's value.
wxString Copy(const wxString& text) { return wxString(text.wc_str()); }

// Writes the document as the only line of a new report file in the user data folder;
// the path, or the empty text (logged) when no file could be made.
wxString WriteReportFile(const wxString& label, const std::string& prefix,
                         const std::string& document) {
  const std::string folder = Utf8(GetUserDataDirectory());
  std::string path;
  // The file name starts with `prefix`, giving names of the form zuv_tmp_*, which InitDataReporter
  // removes when a run leaves them behind.
  const int fd = tavro::analytics::CreateUniqueReportFile(folder, prefix, &path);
  Log(label);
  if (fd < 0) {
    // No file exists, so the log shows the name pattern.
    Log(tavro::pathtext::PathFromNative(folder + "/" + prefix + "_*.json"));
    Log(kFileError);
    return wxString();
  }
  Log(tavro::pathtext::PathFromNative(path));
  const std::string line = document + "\n";
  const bool written = tavro::atomicfile::WriteAll(fd, line.data(), line.size());
  const bool closed = ::close(fd) == 0;
  // A short write or a failed close removes the file, so a partial document is never posted.
  if (!written || !closed) {
    ::unlink(path.c_str());
    Log(kFileError);
    return wxString();
  }
  return tavro::pathtext::PathFromNative(path);
}

// The head's values, read while the caller holds data_map's lock (missing keys are
// added, as every read of the map does).
HeadValues HeadFromMap(ZuvStringMap& map, const char* appIdKey) {
  // Copy detaches each value from the map's buffer before the caller drops the lock.
  auto value = [&](const char* key) { return Copy(map[wxString::FromUTF8(key)]); };
  HeadValues head;
  head.applicationId = value(appIdKey);
  head.uuid = value("uuid");
  head.codebase = value("tavroCodebase");
  head.productName = value("tavroProductName");
  head.oemName = value("tavroOemName");
  head.details = value("tavroDetails");
  head.osType = value("osType");
  head.osName = value("osName");
  head.osVersion = value("osVersion");
  head.osLocale = value("osLocale");
  return head;
}

}  // namespace

void DataReporter::InitDataReporter() {
  static std::once_flag leftovers;
  // call_once removes leftovers on the first call of the run, even when several threads call at
  // once.
  std::call_once(leftovers,
                 [] { tavro::analytics::RemoveLeftoverReportFiles(Utf8(GetUserDataDirectory())); });
  wxString id = GetUpdatePreference(wxS("UUID"));
  // Any other length, the empty text included, is replaced by GetSystemUUID and stored as the
  // preference.
  if (id.length() != 32) {
    id = GetSystemUUID();
    SetUpdatePreferences(wxS("UUID"), id);
  }
  Log(wxS("UUID:: ") + id);
  AddReportingDataValue(wxS("uuid"), id);
  AddReportingDataValue(wxS("appId"), WZM_APP_NAME + wxS(" ") + WZM_APP_VERSION);
  CollectStaticData();
}

// All system queries run before the lock is taken, so slow queries never hold data_map_lock. The
// stores then happen under one lock, so a reader sees either all of the new values or none.
void DataReporter::CollectStaticData() {
  wxString osName, osVersion, build, codebase;
  GetClientSystemDetails(osName, osVersion, build, codebase);
  const wxString domain = GetDomainName();
  const wxString browser = GetDefaultWebBrowserName(wxString());
  // The display belongs to the GUI thread; elsewhere the last reading stays.
  wxAppConsole* const app = wxAppConsole::GetInstance();
  // All three conditions are required before the display is touched.
  const bool guiThread = wxIsMainThread() && app != nullptr && app->IsGUI();
  const wxString screen = guiThread ? GetScreenResolution() : wxString();
  // The canonical name from our own table: a toolkit locale made here would change the
  // whole process's locale under the other threads.
  const wxString locale = tavro::analytics::CanonicalLocaleName(GetLocaleForMac());

  std::lock_guard<std::mutex> lock(data_map_lock);
  data_map[wxS("osName")] = Copy(osName);
  data_map[wxS("osVersion")] = Copy(osVersion);
  data_map[wxS("tavroCodebase")] = Copy(codebase);
  // The product and OEM names are cleared on every call.
  data_map[wxS("tavroProductName")] = wxString();
  data_map[wxS("tavroOemName")] = wxString();
  data_map[wxS("domain")] = Copy(domain);
  data_map[wxS("defaultBrowser")] = Copy(browser);
  if (guiThread) data_map[wxS("screenResolution")] = Copy(screen);
  data_map[wxS("osType")] = wxS("mac");
  data_map[wxS("osLocale")] = Copy(locale);
}

// Both copies are made outside the lock. After the swap, `v` holds the old value and frees it once
// the guard has been released.
void DataReporter::AddReportingDataValue(wxString key, wxString value) {
  wxString k = Copy(key), v = Copy(value);
  std::lock_guard<std::mutex> lock(data_map_lock);
  data_map[k].swap(v);
}

// A missing key is inserted with the empty text.
wxString DataReporter::GetReportingDataValue(wxString key) {
  wxString k = Copy(key);
  std::lock_guard<std::mutex> lock(data_map_lock);
  return Copy(data_map[k]);
}

void DataReporter::RemoveReportingDataValue(wxString key) {
  wxString k = Copy(key);
  std::lock_guard<std::mutex> lock(data_map_lock);
  data_map[k] = wxString();
}

// The head and driver values come from one locked snapshot. The document and file are made outside
// the lock, and the short name comes from its own LockedText lock. An empty path was already
// logged, and nothing is sent.
void DataReporter::SendInstallationDataToServer() {
  HeadValues head;
  wxString name, version;
  {
    std::lock_guard<std::mutex> lock(data_map_lock);
    head = HeadFromMap(data_map, "appId");
    name = Copy(data_map[wxS("driverNameUpdated")]);
    version = Copy(data_map[wxS("driverVersionUpdated")]);
  }
  const std::string document =
      tavro::analytics::BuildDriverDocument(head, name, driverShortNameForAnalytics.Get(), version);
  const wxString path = WriteReportFile(wxS("Analytics File Name"), "zuv_tmp_update", document);
  if (path.empty()) return;
  Log(wxS("SendDataToServerInBackgroundThread() Called"));
  SendDataToServerInBackgroundThread(path);
}

void DataReporter::SendDriverInstallationDataToServer(wxString driverName, wxString driverVersion,
                                                      wxString shortNickName) {
  HeadValues head;
  {
    std::lock_guard<std::mutex> lock(data_map_lock);
    // driverAppId is set and read under the same lock, so two concurrent calls each get a head
    // with their own version.
    data_map[wxS("driverAppId")] = wxS("TavroDriverInstaller ") + Copy(driverVersion);
    head = HeadFromMap(data_map, "driverAppId");
  }
  const std::string document =
      tavro::analytics::BuildDriverDocument(head, driverName, shortNickName, driverVersion);
  // The driver name becomes part of the report file's name, as DriverNameForFileName renders it.
  const std::string prefix =
      "zuv_tmp_install" + tavro::analytics::DriverNameForFileName(driverName);
  const wxString path = WriteReportFile(wxS("Analytics Install Info Name"), prefix, document);
  if (path.empty()) return;
  SendDataToServerInBackgroundThread(path);
}

void DataReporter::SendSelfUpdateInstallationDataToServer(wxString appName, wxString version) {
  HeadValues head;
  {
    std::lock_guard<std::mutex> lock(data_map_lock);
    head = HeadFromMap(data_map, "appId");
  }
  const std::string document = tavro::analytics::BuildSelfUpdateDocument(head, appName, version);
  const wxString path =
      WriteReportFile(wxS("Analytics Install Info Name"), "zuv_tmp_self_install", document);
  if (path.empty()) return;
  Log(wxS("SendDataToServerInBackgroundThread() Called"));
  SendDataToServerInBackgroundThread(path);
}

void DataReporter::SendDownloadDataToServer(std::map<wxString, wxString> details) {
  std::map<wxString, wxString> values;
  {
    std::lock_guard<std::mutex> lock(data_map_lock);
    // Only these three values are taken; missing ones are added empty to the map.
    for (const char* key : {"appId", "uuid", "domain"})
      values[wxString::FromUTF8(key)] = Copy(data_map[wxString::FromUTF8(key)]);
  }
  const std::string document = tavro::analytics::BuildDownloadDocument(values, details);
  auto dir = details.find(wxS("PKG_DIR"));
  // A PKG_DIR that is missing or empty falls back to the user data folder.
  const wxString folder =
      dir != details.end() && !dir->second.empty() ? dir->second : GetUserDataDirectory();
  const std::string path = Utf8(folder) + "/zuv_tmp_download.json";
  Log(tavro::pathtext::PathFromNative(path));
  // Never sent, so one fixed name; replaced by a rename, never written through a link.
  if (!tavro::atomicfile::ReplaceFile(path, document + "\n", 0600)) Log(kFileError);
}

// The path is passed as a malloc copy because SendDataToServer frees it; ownership moves to the
// thread. If malloc fails, nothing is posted and the report file stays where it is.
void DataReporter::SendDataToServerInBackgroundThread(wxString path) {
  Log(wxS("Sending Data To Server using Background Thread"));
  const std::string utf8 = Utf8(path);
  char* copy = static_cast<char*>(std::malloc(utf8.size() + 1));
  if (copy == nullptr) return;
  std::memcpy(copy, utf8.c_str(), utf8.size() + 1);

  auto done = std::make_shared<std::atomic<bool>>(false);
  // The lock is held across starting the thread and registering it. A concurrent StopReportPosts
  // therefore cannot take the list in between, and every started thread is joined by someone.
  // Finished threads are joined first, so they do not pile up.
  std::lock_guard<std::mutex> lock(tavro::analytics::g_postsLock);
  tavro::analytics::JoinFinishedLocked();
  tavro::analytics::Post post;
  post.done = done;
  try {
    // `done` is set only after the body returns, so JoinFinishedLocked joins only a thread that
    // has nothing left to do.
    post.thread = std::thread([copy, done] {
      SendDataToServer(copy);
      done->store(true);
    });
  } catch (const std::system_error&) {
    // No thread to post it: the report is dropped like a failed post, file and all.
    Log(wxS("ERROR: cannot start the thread that sends ") + path);
    ::unlink(copy);
    std::free(copy);
    return;
  }
  tavro::analytics::g_posts.push_back(std::move(post));
}

void* DataReporter::SendDataToServer(void* copy) {
  Log(wxS("Sending Data To Server"));
  // The path is copied before the free; a null argument gives the empty path. With an empty path
  // nothing is posted, the status stays "ERROR:", and nothing is unlinked.
  const std::string path = copy != nullptr ? static_cast<const char*>(copy) : "";
  std::free(copy);

  const wxString address = REPORTING_URL.Value();
  Log(wxS("Reporting URL:: ") + address);
  wxString user, password;
  const std::string proxy = Utf8(GetProxyServerDetails(address, user, password));
  const std::string addressUtf8 = Utf8(address);
  Log(tavro::analytics::CommandForLog(proxy, path, addressUtf8));

  wxString status = wxS("ERROR:");
  std::string config;
  if (path.empty()) {
    // Nothing to post.
  } else if (!tavro::analytics::CurlConfigForCredential(REPORTING_AUTHORIZATION_HASH.Value(),
                                                        &config)) {
    Log(wxS("ERROR: the reporting credential holds a control character; nothing is sent"));
  } else {
    const std::string output = tavro::analytics::RunCurl(
        tavro::analytics::CurlArguments(proxy, path, addressUtf8), config);
    // After StopReportPosts kills curl, the output is empty, and the status comes from that empty
    // text.
    status = tavro::analytics::LastAnswerLine(output);
  }
  Log(wxS("Reporting Status:: ") + status);
  // The file is removed whether or not the post succeeded.
  if (!path.empty()) ::unlink(path.c_str());
  Log(wxS("Removed the Analytics Json File "));
  return nullptr;
}

// Does nothing.
void DataReporter::CollectTavroData() {}

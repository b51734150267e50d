// The download worker thread: curl runs as a child in its own process group, its progress
// meter is read line by line, and what arrives is checked against the service's size and
// MD5 before it counts as downloaded.
#include "pipeline/zudownloader.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/filename.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "eventids/eventids.h"
#include "foundation/downloadlocations.h"
#include "foundation/pathtext.h"
#include "foundation/preferences.h"
#include "foundation/systemqueries.h"
#include "foundation/wzmlogger.h"
#include "foundation/wzmutilities.h"
#include "pipeline/packagecheck.h"
#include "pipeline/worker_events.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace {

constexpr int kResultCancelled = -1;
constexpr int kResultStalled = -3;
constexpr int kResultExit = -4;
constexpr int kResultPackageMismatch = -5;
constexpr int kResultNotStarted = -6;
// What the listing names cannot be downloaded (no package address, a file name that is not a
// plain name): refused before any transfer, and refused again however often it is asked.
constexpr int kResultRefused = -7;

// How long the transfer loop waits for curl's output before it looks at the abort code
// again: curl writes a meter line each second, but a request can hang before that.
constexpr int kAbortPollMs = 100;

void Log(const wxString& text) { WriteLog(text, WZMLogger::WZM_LOG_INFO); }

// The present moment, taken from the seconds count alone: wxDateTime::Now() goes through
// mktime, whose time-zone set-up several download threads would then share.
wxDateTime Now() { return wxDateTime(static_cast<time_t>(std::time(nullptr))); }

// A file's size in bytes, 0 when it cannot be read (missing included).
long long FileBytes(const wxString& path) {
  struct stat st {};
  if (::stat(tavro::pathtext::PathToNative(path).c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_size);
}

// A whole number (optional minus, digits only, in range); false for anything else.
bool ReadWholeNumber(const wxString& text, long long* value) {
  const wxString trimmed = wxString(text).Trim(true).Trim(false);
  if (trimmed.empty()) return false;
  for (std::size_t i = 0; i < trimmed.length(); ++i) {
    const wxUniChar c = trimmed[i];
    if (!(c >= '0' && c <= '9') && !(i == 0 && c == '-' && trimmed.length() > 1)) return false;
  }
  return trimmed.ToLongLong(value);
}

// The package size text in whole megabytes, -1 when it is not a whole number of bytes.
int PackageMB(const wxString& size) {
  long long bytes = 0;
  if (!ReadWholeNumber(size, &bytes) || bytes < 0) return -1;
  const long long mb = bytes / 1048576;
  return mb > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                              : static_cast<int>(mb);
}

// Sums of record values that a damaged record cannot overflow.
long long SaturatingAdd(long long a, long long b) {
  long long sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
  return sum;
}

int ClampToInt(long long value) {
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

std::string CommandText(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& arg : argv) {
    if (!text.empty()) text += ' ';
    text += tavro::shell::Quote(arg);
  }
  return text;
}

}  // namespace

ZUDownloader::ZUDownloader(wxEvtHandler* frame, Product* product)
    : wxThread(wxTHREAD_DETACHED),
      eventTarget(std::make_unique<tavro::pipeline::EventTarget>(frame)),
      product(product) {
  if (product == nullptr) return;
  // The product's download status has one owner, the thread that makes this downloader
  // (the window, which reads and writes it on its own thread). The downloader's part of it,
  // the package taken as it is or marked as downloading, is decided here, on the owner's
  // thread, and the download thread never touches it.
  const wxString fileName = product->GetDownloadFileName();
  takenAsDownloaded =
      product->GetDownloadStatus() == 4 && tavro::foundation::IsPlainPathComponent(fileName) &&
      tavro::pathtext::ZuvPathExists(product->GetPkgSaveDir() + ZUV_PATH_SEPARATOR + fileName);
  if (!takenAsDownloaded) product->SetDownloadStatus(1);
}

ZUDownloader::~ZUDownloader() {
  // The owner learns that this thread is gone only after every other event of it.
  if (downloadLock != nullptr) downloadLock->Enter();
  if (instanceSlot != nullptr) *instanceSlot = nullptr;
  eventTarget->Post(ID_DOWNLOAD_THREAD_COMPLETED, product != nullptr ? product->GetButtonId() : 0,
                    result);
  if (downloadLock != nullptr) downloadLock->Leave();
}

void ZUDownloader::SetCurrentInstanceAndCriticalSectionLocker(ZUDownloader** slot,
                                                              wxCriticalSection* lock) {
  instanceSlot = slot;
  downloadLock = lock;
}

void ZUDownloader::AbortCurrentDownload(int code) { abortCode.store(code); }

wxThread::ExitCode ZUDownloader::Entry() {
  WZMLogger::InitializeLoggerSubThread(wxS("PkgDownloader"));
  startTime = Now();
  if (product != nullptr) {
    DownloadPackageWithId(product->GetButtonId());
  } else {
    // Nothing to download is no success either.
    result = kResultNotStarted;
  }

  const int abort = abortCode.load();
  if (abort != 0) result = speedWatch.Stalled() ? kResultStalled : abort;

  if (transferRan) {
    if (result != 0 && result != kResultCancelled) {
      if (downloadLock != nullptr) downloadLock->Enter();
      SaveDownloadMetadataToFile();
      if (downloadLock != nullptr) downloadLock->Leave();
    }
  } else {
    downloadedMB = -1;
    Log(wxS("REPORTING: Skipped. The packages were already downloaded."));
  }
  return static_cast<ExitCode>(nullptr);
}

void ZUDownloader::DownloadPackageWithId(int /*id*/) {
  if (product == nullptr) return;
  const int buttonId = product->GetButtonId();
  SendComponentDownloadStartedEvent(buttonId);

  // The name comes from the update service: it may only name a file inside the folder.
  const wxString fileName = product->GetDownloadFileName();
  if (!tavro::foundation::IsPlainPathComponent(fileName)) {
    Log(wxS("Download refused: the package file name is not a plain name: ") + fileName);
    result = kResultRefused;
    SendComponentDownloadCompleteEvent(buttonId, result);
    return;
  }
  wxString path = product->GetPkgSaveDir() + ZUV_PATH_SEPARATOR + fileName;

  // Marked as downloaded and present when this downloader was made: taken as it is.
  if (takenAsDownloaded) {
    SendComponentDownloadCompleteEvent(buttonId, 0);
    return;
  }

  if (VerifyExistingPackage(path, product->GetMd5Signature(), product->GetPkgSize())) {
    SendProgressEvent(100, wxString());
    result = 0;
  } else {
    // The download folder is the window's to choose (it sets it before this thread starts,
    // on its own thread); one removed since is made again where it was.
    if (!product->GetPkgSaveDir().empty() &&
        !tavro::pathtext::ZuvDirExists(product->GetPkgSaveDir()))
      wxFileName::Mkdir(product->GetPkgSaveDir(), 0755, wxPATH_MKDIR_FULL);
    if (product->GetPkgURL().empty()) {
      Log(wxS("Download refused: the listing names no package address for ") +
          product->GetShortName());
      result = kResultRefused;
      SendComponentDownloadCompleteEvent(buttonId, result);
      return;
    }
    selectedPackages += wxS("\"") + product->GetShortName() +
                        (product->IsPatchAvailable() ? wxS("SP") : wxS("")) + wxS("\",");
    if (product->GetPkgSaveDir().empty()) {
      Log(wxS("Download failed: no download folder for ") + product->GetShortName());
      // A transfer was due: the result says it failed, and no record is written.
      transferRan = true;
      result = kResultNotStarted;
    } else {
      long long recordedStart = 0;
      if (!ReadWholeNumber(GetDownloadPreferenceForProduct(product, wxS("DldStartTime")),
                           &recordedStart)) {
        SetDownloadPreferenceForProduct(
            product, wxS("DldStartTime"),
            wxString::Format(wxS("%ld"), static_cast<long>(startTime.GetTicks())));
      }
      DownloadPackage(product->GetPkgURL(), path, product->GetPkgSize());
      // What curl delivered counts only when it is exactly the package the service named.
      if (result == 0) {
        wxString why;
        if (!tavro::pipeline::VerifyPackageFile(path, *product, &why)) {
          Log(wxS("Downloaded package rejected: ") + why);
          DeleteExistingPackageForProduct(path);
          result = kResultPackageMismatch;
        }
      }
      PauseUnlessQuitting(std::chrono::milliseconds(500));
    }
  }

  if ((abortCode.load() == 0 || result <= 0) && !product->GetConfigFileURL().empty()) {
    const wxString configPath = product->GetPkgSaveDir() + ZUV_PATH_SEPARATOR + wxS("config.xml");
    if (tavro::pathtext::ZuvPathExists(configPath)) DeleteExistingPackageForProduct(configPath);
    DownloadURLUsingCURL(product->GetConfigFileURL(), configPath);
  }

  SendComponentDownloadCompleteEvent(buttonId, result);
  PauseUnlessQuitting(std::chrono::seconds(1));
}

void ZUDownloader::PauseUnlessQuitting(std::chrono::milliseconds pause) {
  // The pauses only pace the window's display. An application that quits waits for this
  // thread a short while only, and what the thread does after its process has begun to
  // end (the toolkit's thread bookkeeping included) would run on freed state.
  if (abortCode.load() == kResultExit) return;
  std::this_thread::sleep_for(pause);
}

bool ZUDownloader::StopRequested() const { return abortCode.load() != 0 || speedWatch.Stalled(); }

void ZUDownloader::EvaluateAndPost(const std::string& line, int packageMB) {
  long percent = 0;
  const wxString text = tavro::pipeline::FormatMeterLine(line, packageMB, speedWatch, &percent);
  SendProgressEvent(percent, text);
}

void ZUDownloader::DownloadPackage(wxString url, wxString path, wxString size) {
  speedWatch = tavro::pipeline::MeterSpeedWatch();
  // A cancel or pause asked while the existing file was checked is dropped, but an
  // application that is quitting must not see a new transfer start under it.
  if (abortCode.load() != kResultExit) abortCode.store(0);
  transferRan = true;

  const long long bytesBefore = FileBytes(path);
  const int packageMB = PackageMB(size);
  totalMB = ClampToInt(static_cast<long long>(totalMB) + packageMB);

  wxString user, password;
  const wxString proxy = GetProxyServerDetails(url, user, password);

  // An argument vector: neither the address nor the path is ever read by a shell. -q
  // keeps a ~/.curlrc out, --globoff takes braces and brackets in the address as its own,
  // --proto keeps redirects to http and https, and certificates are verified.
  std::vector<std::string> argv{"curl",    "-q",          "--globoff", "-f",
                                "--proto", "=http,https", "--stderr",  "-"};
  if (!proxy.empty()) {
    argv.push_back("-x");
    argv.push_back(tavro::pathtext::PathToNative(proxy));
    Log(wxS("Proxy environment detected:: Details(Host:Port)= -x ") + proxy);
  }
  const std::string nativePath = tavro::pathtext::PathToNative(path);
  argv.insert(argv.end(), {"--output", nativePath, "--url", url.utf8_string()});
  Log(wxS("Download Command::") + wxString::FromUTF8(CommandText(argv)));

  if (abortCode.load() != 0) {
    result = abortCode.load();
    return;
  }

  // curl writes through whatever is at the path, and waits for a reader on a FIFO before its
  // first meter line, so the stall rule would never count: anything there that is neither
  // a plain file (a partial package to resume) nor a folder goes first. Removing a link
  // leaves what it points to untouched.
  struct stat st {};
  if (::lstat(nativePath.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    ::unlink(nativePath.c_str());

  tavro::process::Options options;
  options.mergeError = true;
  // A transfer that outlived a killed updater would write into the package beside the
  // next start's own download of it.
  options.endWithCaller = SIGKILL;
  tavro::process::Child child;
  if (!child.Start(argv, options)) {
    Log(wxS("Download failed: curl could not be started."));
    result = kResultNotStarted;
    return;
  }
  childPid.store(child.pid());

  tavro::pipeline::MeterLineSplitter splitter;
  std::string line;
  bool ended = false;
  bool stopped = false;
  const int fd = child.outputFd();
  while (!stopped) {
    while (!stopped && splitter.Next(&line)) {
      if (StopRequested()) {
        stopped = true;
      } else {
        EvaluateAndPost(line, packageMB);
      }
    }
    if (stopped) break;
    if (ended) {
      const std::string rest = splitter.TakeRest();
      if (StopRequested()) {
        stopped = true;
      } else if (!rest.empty()) {
        EvaluateAndPost(rest, packageMB);
      }
      break;
    }
    if (StopRequested()) {
      stopped = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kAbortPollMs);
    if (ready < 0 && errno != EINTR) {
      ended = true;
    } else if (ready > 0) {
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        splitter.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ended = true;
      }
    }
  }

  if (stopped) {
    // The whole group: nothing curl started may go on writing into the package.
    child.Stop(SIGKILL);
    const int abort = abortCode.load();
    result = abort != 0 ? abort : kResultStalled;
  }
  childPid.store(0);
  const int status = child.Wait();
  if (!stopped && abortCode.load() == 0 && !speedWatch.Stalled()) {
    result = status < 0 ? kResultNotStarted : (status >> 8) & 0xff;
  }

  downloadedMB =
      ClampToInt(static_cast<long long>(downloadedMB) + (FileBytes(path) - bytesBefore) / 1048576);

  if (result == 18 || result == 33 || result == 36) DeleteExistingPackageForProduct(path);
}

wxString ZUDownloader::GetFormattedDownloadMessage(char* line, long* percent, int packageMB) {
  return tavro::pipeline::FormatMeterLine(line != nullptr ? line : "", packageMB, speedWatch,
                                          percent);
}

bool ZUDownloader::VerifyExistingPackage(wxString path, wxString md5, wxString size) {
  return tavro::pipeline::VerifyPackageFileAgainst(path, size, md5);
}

void ZUDownloader::SaveDownloadMetadataToFile() {
  endTime = Now();
  AccumulateRecord();
  // The record lives in the package folder; without one there is nowhere to keep it.
  if (product == nullptr || product->GetPkgSaveDir().empty()) return;
  if (downloadSeconds != -1) {
    SetDownloadPreferenceForProduct(
        product, wxS("DldTime"),
        wxString::Format(wxS("%lld"), static_cast<long long>(downloadSeconds)));
  }
  if (downloadedMB != -1 && downloadSizeMB != -1) {
    SetDownloadPreferenceForProduct(product, wxS("DldSize"),
                                    wxString::Format(wxS("%d"), downloadSizeMB));
  }
}

void ZUDownloader::AccumulateRecord() {
  const bool haveRecord = product != nullptr && !product->GetPkgSaveDir().empty();
  long long seconds = startTime.IsValid() ? (endTime - startTime).GetSeconds().GetValue() : 0;
  long long recorded = 0;
  if (haveRecord &&
      ReadWholeNumber(GetDownloadPreferenceForProduct(product, wxS("DldTime")), &recorded))
    seconds = SaturatingAdd(seconds, recorded);
  downloadSeconds = static_cast<long>(seconds);
  if (downloadedMB != -1) {
    long long size = downloadedMB;
    if (haveRecord &&
        ReadWholeNumber(GetDownloadPreferenceForProduct(product, wxS("DldSize")), &recorded))
      size = SaturatingAdd(size, recorded);
    downloadSizeMB = ClampToInt(size);
  }
}

void ZUDownloader::SendComponentDownloadStartedEvent(int id) {
  ZuvRequestMap map;
  map[wxS("PKG_ID")] = id;
  eventTarget->PostPayload(ID_DOWNLOAD_COMPONENT_STARTED, map);
}

void ZUDownloader::SendComponentDownloadCompleteEvent(int id, int status) {
  ZuvRequestMap map;
  map[wxS("PKG_ID")] = id;
  map[wxS("STATUS")] = status;
  eventTarget->PostPayload(ID_DOWNLOAD_COMPONENT_COMPLETED, map);
}

void ZUDownloader::SendProgressEvent(long percent, wxString text) {
  eventTarget->Post(ID_DOWNLOAD_THREAD_UPDATE, product != nullptr ? product->GetButtonId() : 0,
                    static_cast<int>(percent), text);
}

int ZUDownloader::KillDownloadProcess() {
  const long pid = childPid.load();
  if (pid <= 0) return -1;
  return ::kill(-static_cast<pid_t>(pid), SIGKILL);
}

void ZUDownloader::DownloadDummyPackageWithId(int /*id*/) {}

void ZUDownloader::DownloadDriver(wxString /*driver*/, wxString /*from*/, wxString /*to*/) {
  SendProgressEvent(0, wxS("Driver downloading .."));
}

ZuvStringMap ZUDownloader::GetDownloadDetailsForReporting() {
  ZuvStringMap details;
  details[wxS("PKG_DIR")] = product != nullptr ? product->GetPkgSaveDir() : wxString();
  wxString selected = selectedPackages;
  if (selected.EndsWith(wxS(","))) selected.RemoveLast();
  details[wxS("selectedPkgs")] = selected;
  endTime = Now();
  if (startTime.IsValid() && startTime.GetYear() > 1970)
    details[wxS("dldStartTime")] = GetISO6801FormatFromDate(startTime);
  if (endTime.GetYear() > 1970) details[wxS("dldEndTime")] = GetISO6801FormatFromDate(endTime);
  details[wxS("dldStatusCode")] = wxString();
  AccumulateRecord();
  details[wxS("dldTotalTime")] = wxString::Format(wxS("%ld"), downloadSeconds);
  details[wxS("dldSizeTotal")] = wxString::Format(wxS("%d"), totalMB);
  details[wxS("dldSizeDone")] = wxString::Format(wxS("%d"), downloadSizeMB);
  const long long percent =
      totalMB > 0 ? static_cast<long long>(downloadSizeMB) * 100 / totalMB : 0;
  details[wxS("dldPercentComplete")] = wxString::Format(wxS("%lld"), percent);
  return details;
}

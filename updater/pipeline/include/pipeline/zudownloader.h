// The download worker: one detached thread per package, fetching it with curl and
// reporting progress and outcome to the main window as posted thread events.
#pragma once

#include <wx/datetime.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "foundation/product.h"
#include "pipeline/workerthreads.h"
#include "foundation/wzmconstants.h"
#include "pipeline/meterline.h"

namespace tavro::pipeline {
class EventTarget;
}  // namespace tavro::pipeline

// Events, in this order for one thread: 6041 (payload {"PKG_ID"}), any number of 6052
// (extra long = button id, int = percentage, string = progress text), 6045 (payload
// {"PKG_ID", "STATUS"}), and from the destructor 6053 (extra long = button id, int =
// result). Results: 0 success, -1 cancelled, -2 paused, -3 stalled, -4 application exit,
// -5 the package's size or MD5 differs from the service's (the file is deleted), -6 the
// transfer could not be started (no curl, no download folder), -7 the download was refused for
// what the listing names (no package address, a file name that is not a plain name), any
// positive value curl's exit status.
class ZUDownloader : private tavro::pipeline::WorkerThreadToken,
                     public wxThread,
                     public wxEvtHandler {
 public:
  // A detached download thread for `product` (owned by the caller, kept alive until
  // 6053 has arrived); its events go to `frame` (none when null). Made on the thread that
  // owns the product's download status: it sets the status to 1 (downloading) there, unless
  // the product is marked downloaded (4) and its package file exists, which the thread then
  // reports as done without a transfer. The thread itself never reads or writes the status.
  ZUDownloader(wxEvtHandler* frame, Product* product);
  ~ZUDownloader() override;
  ZUDownloader(const ZUDownloader&) = delete;
  ZUDownloader& operator=(const ZUDownloader&) = delete;

  // Stores the owner's slot naming this thread and its download lock. Called after
  // Create and before Run; the slot must outlive the thread. The destructor takes the
  // lock, writes null into the slot and posts 6053 under it.
  void SetCurrentInstanceAndCriticalSectionLocker(ZUDownloader** slot, wxCriticalSection* lock);

  // Asks the running transfer to stop: -1 cancel, -2 pause, -4 application exit. Any
  // thread, any time; the transfer loop ends curl's process group at its next check. A
  // cancel or pause asked before the transfer starts is dropped; an exit is kept.
  void AbortCurrentDownload(int code);

  // One whole download of the product: reuse of a complete file, else a transfer, the
  // check of what arrived, the config.xml fetch, and the 6041/6052/6045 events.
  // `id` is the product's button id and is not otherwise used.
  void DownloadPackageWithId(int id);

  // One curl transfer of `url` into `path`; `size` is the package size in bytes as text.
  // Sets the result (curl's exit status, an abort code, -3 for a stall, -6 when curl
  // cannot start) and deletes the file after curl's statuses 18, 33 and 36. The check
  // of the file against the service's size and MD5 is the caller's next step.
  void DownloadPackage(wxString url, wxString path, wxString size);

  // Evaluates one meter line of a package of `packageMB` megabytes; answers the progress
  // text and sets `*percent` (see tavro::pipeline::FormatMeterLine).
  wxString GetFormattedDownloadMessage(char* line, long* percent, int packageMB);

  // True when the file at `path` is the complete package: exactly `size` bytes and the
  // MD5 `md5` (hexadecimal, any case).
  bool VerifyExistingPackage(wxString path, wxString md5, wxString size);

  // Updates the download record (download.info: DldTime, DldSize) with this run.
  void SaveDownloadMetadataToFile();

  void SendComponentDownloadStartedEvent(int id);
  void SendComponentDownloadCompleteEvent(int id, int status);
  void SendProgressEvent(long percent, wxString text);

  // Offered for the owner, used by no flow: ends the running curl (its whole process
  // group) with signal 9 and answers kill's result (-1 when no curl runs).
  int KillDownloadProcess();
  // Does nothing.
  void DownloadDummyPackageWithId(int id);
  // Offered for the owner, used by no flow. Where the updater first ran it copied a driver
  // from that system's fixed network folder into its print spool folder; neither exists on
  // this system, so it only reports "Driver downloading .." as this thread's progress and
  // touches no file, whatever the arguments name.
  void DownloadDriver(wxString driver, wxString from, wxString to);
  // Reporting texts of this run: "PKG_DIR", "selectedPkgs", "dldStartTime",
  // "dldEndTime", "dldStatusCode" (empty), "dldTotalTime", "dldSizeTotal", "dldSizeDone",
  // "dldPercentComplete". Updates the accumulated time and size as the record save does,
  // without writing the record.
  ZuvStringMap GetDownloadDetailsForReporting();

  // The result so far (0 at construction).
  int GetResult() const { return result; }

  // The target of this thread's events; the owner may cut it (Set(nullptr)) while the
  // thread runs, for instance when its window goes away first.
  tavro::pipeline::EventTarget& target() { return *eventTarget; }

 protected:
  ExitCode Entry() override;

 private:
  bool StopRequested() const;
  // Sleeps `pause`, or not at all once the application quits (abort code -4).
  void PauseUnlessQuitting(std::chrono::milliseconds pause);
  // downloadSeconds and downloadSizeMB from this run and the record's values.
  void AccumulateRecord();
  void EvaluateAndPost(const std::string& line, int packageMB);

  std::unique_ptr<tavro::pipeline::EventTarget> eventTarget;
  ZUDownloader** instanceSlot = nullptr;
  wxCriticalSection* downloadLock = nullptr;
  std::atomic<int> abortCode{0};
  int result = 0;
  std::atomic<long> childPid{0};
  Product* product = nullptr;
  bool takenAsDownloaded = false;  // decided on the owner's thread, at construction
  tavro::pipeline::MeterSpeedWatch speedWatch;
  int downloadedMB = 0;
  bool transferRan = false;
  wxString selectedPackages;
  int totalMB = 0;
  wxDateTime startTime;
  wxDateTime endTime;
  long downloadSeconds = 0;
  int downloadSizeMB = 0;
};

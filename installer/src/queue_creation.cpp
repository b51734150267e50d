// Queue creation: the PPD the driver package installed, a private copy whose installable
// options carry the saved or the server's values, the device URI, and the three requests
// that lpadmin, cupsenable and cupsaccept would make: add the queue (enabled and accepting
// from the start), enable it, let it accept jobs. Made through libcups: starting the three
// programs cost more than the requests themselves, for every queue of an update.
#include <cups/cups.h>
#include <cups/ppd.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "installer/installer_controller.h"
#include "installer/installer_text.h"
#include "platform/driver_guard.h"
#include "platform/paths.h"
#include "platform/queue_lock.h"
#include "platform/shared_folder.h"
#include "ppd_whole.h"
#include "read_at_most.h"
#include "server_line.h"

// libcups marks its PPD calls deprecated; the installer reads PPD files, which is what they do.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tavro::installer {

namespace {

constexpr const char* kLpoptions = "/usr/bin/lpoptions";
// How a PPD's first line begins; the scheduler refuses a file whose first line does not.
constexpr const char* kPpdFirstWord = "*PPD-Adobe";

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The queue's copy of the PPD: an anonymous memory file, sealed once written and named to
// libcups by this process's own descriptor path. The bytes are in memory already: no folder,
// which may be missing, a file or full, stands between them and the queue, and nothing is
// left behind however the creation ends.
class QueueCopy {
 public:
  QueueCopy() = default;
  QueueCopy(const QueueCopy&) = delete;
  QueueCopy& operator=(const QueueCopy&) = delete;
  ~QueueCopy() {
    if (fd_ >= 0) ::close(fd_);
  }
  // False, with errno set, when the copy cannot be made.
  bool Make(const std::string& text) {
    fd_ = ::memfd_create("ppd", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd_ < 0 || !WriteAll(fd_, text)) return false;
    // Sealed: the queue is handed exactly the bytes written, whoever holds the file.
    if (::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
      return false;
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
    return true;
  }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// libcups's reading of PPD text already read: it takes only a descriptor, so the text is
// handed over through an anonymous memory file. Null when it cannot be read.
ppd_file_t* OpenPpdText(const std::string& text) {
  int fd = ::memfd_create("ppd", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  cups_file_t* file = nullptr;
  if (WriteAll(fd, text) && ::lseek(fd, 0, SEEK_SET) == 0) file = cupsFileOpenFd(fd, "r");
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  ppd_file_t* ppd = ppdOpen2(file);
  cupsFileClose(file);  // closes the descriptor too
  return ppd;
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

}  // namespace

std::string AddQueueThroughCups(const NewQueue& queue) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0,
                   "/printers/%s", queue.name.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  // Each value as one attribute, taken whole: no option text to parse or quote.
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr,
               queue.description.c_str());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr,
               queue.deviceUri.c_str());
  ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-shared", 0);
  // Enabled and accepting jobs from the request that makes it: a creation cut before the
  // requests that follow leaves a queue that prints, not one that refuses every job.
  ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
  ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
  ippDelete(cupsDoFileRequest(CUPS_HTTP_DEFAULT, request, "/admin/", queue.ppdPath.c_str()));
  if (cupsLastError() > IPP_STATUS_OK_CONFLICTING) return cupsLastErrorString();
  return std::string();
}

void StartQueueThroughCups(const std::string& queue,
                           const std::function<void(const std::string&)>& log) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0,
                   "/printers/%s", queue.c_str());
  for (const ipp_op_t op : {IPP_OP_RESUME_PRINTER, IPP_OP_CUPS_ACCEPT_JOBS}) {
    ipp_t* request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/admin/"));
    // As with the tools, a refusal does not stop the installation; it is only logged.
    if (cupsLastError() > IPP_STATUS_OK_CONFLICTING && log) {
      log("createPrinter: " + std::string(op == IPP_OP_RESUME_PRINTER ? "enabling" : "accepting") +
          " '" + queue + "' failed: " + cupsLastErrorString());
    }
  }
}

void InstallerController::FormPrinterName() {
  serverName = chosenPrinterTitle;
  bool bonjour = chosenPrinterIndex >= 0 &&
                 static_cast<size_t>(chosenPrinterIndex) < g.gAllServers.size() &&
                 (g.gAllServers[chosenPrinterIndex].soB & kFoundByBonjour) != 0;
  if (!(bonjour && chosenQueueTitle == std::string("print"))) {
    malstrcpy(&chosenPrinterTitle,
              chosenPrinterTitle.value_or("") + "_" + chosenQueueTitle.value_or(""));
  }
  if (!(usersPrinterName && usersPrinterNameChanged)) usersPrinterName = chosenPrinterTitle;
}

void InstallerController::ShowSuccessWindow(SuccessForm form) {
  auto show = [this](ControlId control, bool visible) {
    ControlState state;
    state.visible = visible;
    view_.SetControl(control, state);
  };
  switch (form) {
    case SuccessForm::kExistingQueue:
      show(ControlId::kInstallSucceededPrinterName, false);
      show(ControlId::kInstallSucceededAnExisting, true);
      show(ControlId::kInstallSucceededEachExisting, false);
      show(ControlId::kInstallSucceededWasCreated, false);
      show(ControlId::kInstallSucceededSetDefault, false);
      break;
    case SuccessForm::kEachExisting:
      show(ControlId::kInstallSucceededPrinterName, false);
      show(ControlId::kInstallSucceededAnExisting, false);
      show(ControlId::kInstallSucceededWasCreated, false);
      show(ControlId::kInstallSucceededEachExisting, true);
      show(ControlId::kInstallSucceededSetDefault, false);
      break;
    case SuccessForm::kCreated:
      view_.SetText(ControlId::kInstallSucceededPrinterName, usersPrinterName.value_or(""));
      show(ControlId::kInstallSucceededPrinterName, true);
      show(ControlId::kInstallSucceededWasCreated, true);
      show(ControlId::kInstallSucceededAnExisting, false);
      show(ControlId::kInstallSucceededEachExisting, false);
      show(ControlId::kInstallSucceededSetDefault, true);
      break;
  }
  FlipWindow(WindowId::kInstallSucceeded);
}

void InstallerController::CreatePrinter() {
  // 1-3: the PPD.
  if (chosenPPDIndex >= 0 && static_cast<size_t>(chosenPPDIndex) < availablePPDNames.size() &&
      static_cast<size_t>(chosenPPDIndex) < availablePPDLangs.size()) {
    malstrcpy(&chosenPPDLang, availablePPDLangs[chosenPPDIndex]);
    malstrcpy(&chosenPPDTitle, availablePPDNames[chosenPPDIndex]);
  }
  if ((!g.gPrinterPPD || g.gPrinterPPD->empty() || !g.gDoingUpdate) && chosenPPDLang &&
      chosenPPDTitle) {
    malstrcpy(&g.gPrinterPPD, *chosenPPDLang + "/" + *chosenPPDTitle);
  }
  if (g.gCommandLineMode) {
    if (g.gDoingUpdate) {
      // The update takes no items: a re-created queue keeps the PPD of its own language.
      if (g.ppdPathGiven && g.gPrinterPPDorig) g.gPrinterPPD = g.gPrinterPPDorig;
    } else if (g.gPrinterPPDorig) {
      g.gPrinterPPD = g.gPrinterPPDorig;
    } else {
      ReportAndAbort("createPrinter: no PPD: no 'ppdpath=' and no PPD of the user's language", 0);
      Log("CFA");
      return;
    }
  }

  // 4: the source PPD must be "<language folder>/<file>" inside the system PPD folder.
  const std::string relative = g.gPrinterPPD.value_or("");
  const size_t slash = relative.find('/');
  const std::string folderPart = relative.substr(0, slash == std::string::npos ? 0 : slash);
  const std::string filePart = slash == std::string::npos ? "" : relative.substr(slash + 1);
  const std::string ppdFolder = SystemPpdFolder();
  const std::string source = ppdFolder + "/" + relative;
  // The PPDs beneath the system PPD folder are the driver package's, which its run writes while
  // it holds the driver guard: they are read while this program holds it, so no package run
  // writes them meanwhile. Refused as the package's own run is when another program holds it:
  // a queue is never made from a PPD that a run has only begun. The read's own look at the file
  // and the check of its structure below stay for a writer outside the guard.
  bool guardBusy = false;
  std::string guardWhy;
  driver_guard::Guard guard = driver_guard::TryTake(&guardBusy, &guardWhy);
  if (!guard.held()) {
    const std::string refused =
        guardBusy ? kDriverGuardRefused : "the driver guard cannot be taken: " + guardWhy;
    AnswerCommandFailure(refused);
    ReportAndAbort("createPrinter: " + refused, guardBusy ? EBUSY : EPERM);
    Log("CFA");
    return;
  }
  bool inside =
      shared_folder::IsPlainFileName(folderPart) && shared_folder::IsPlainFileName(filePart);
  if (inside) {
    char folderReal[PATH_MAX], sourceReal[PATH_MAX];
    if (::realpath(ppdFolder.c_str(), folderReal) == nullptr ||
        ::realpath(source.c_str(), sourceReal) == nullptr) {
      // Nothing there (or nothing reachable) is no path outside the folder: it cannot be read.
      const int error = errno;
      const std::string why = std::strerror(error);
      Log("createPrinter: cannot read '" + source + "': " + why);
      AnswerCommandFailure("the PPD '" + relative + "' cannot be read: " + why);
      ReportAndAbort("createPrinter: fopen( oldPPD,\"r\") errno ", error);
      Log("CFA");
      return;
    }
    inside = std::strncmp(sourceReal, folderReal, std::strlen(folderReal)) == 0 &&
             sourceReal[std::strlen(folderReal)] == '/';
  }
  if (!inside) {
    ReportAndAbort("createPrinter: the PPD '" + relative +
                       "' is no '<language folder>/<file>' of the system PPD folder",
                   EINVAL);
    Log("CFA");
    return;
  }
  // The PPD the queue gets is a regular file of the package's size: a link, a FIFO or a file
  // past the bound counts as unreadable, as a missing one does. One byte more than the bound
  // is asked for, so that a larger file is told apart from one that fits.
  std::string ppdText;
  std::string why;
  int readError = 0;
  // Read beneath the folder just checked, not by the full path: a language folder swapped for
  // a link since the check is refused instead of read through.
  if (!ReadAtMostBeneath(ppdFolder, relative, kPpdReadLimit + 1, &ppdText, &why, ppdSettle)) {
    readError = errno;
  } else if (ppdText.size() > kPpdReadLimit) {
    readError = EFBIG;
    why = "larger than " + std::to_string(kPpdReadLimit) + " bytes";
  } else if (ppdText.rfind(kPpdFirstWord, 0) != 0) {
    // The scheduler takes a file as a PPD only when its first line begins so, and refuses
    // anything else; it is told here, where the user learns which file it was.
    readError = EINVAL;
    why = ppdText.empty() ? "empty, not a PPD" : "not a PPD: it does not begin with *PPD-Adobe";
  } else if (const std::string open = UnfinishedPpdPart(ppdText); !open.empty()) {
    // A writer that paused longer than the reader looked, at a line end or not, is still
    // seen in what it left open: that is part of a PPD, not one.
    readError = EAGAIN;
    why = "it is unfinished: " + open + " (still being written?)";
  }
  // Read: the driver is free for the next run, and this creation holds nothing while it adds
  // its queue from the bytes it has.
  guard.Release();
  if (readError != 0) {
    Log("createPrinter: cannot read '" + source + "': " + why);
    AnswerCommandFailure("the PPD '" + relative + "' cannot be read: " + why);
    ReportAndAbort("createPrinter: fopen( oldPPD,\"r\") errno ", readError);
    Log("CFA");
    return;
  }

  // The queue gets the bytes just read and checked, never the file opened again by its path:
  // what stands there by then may have grown or been swapped for a link. They go to a copy
  // in memory, with or without the saved option values.
  const std::string display = usersPrinterName.value_or("");
  std::string queueText = ppdText;
  if (g.gExistingPpdOpts) {
    // Owner of the saved values: an existing queue of this description gets its own back;
    // a new queue gets the server's current installable options.
    std::string owner;
    if (recreatedQueue_) {
      owner = *recreatedQueue_;
      Log("Using printer '" + display + "' saved options ");
    } else if (g.gExistingNames &&
               g.gExistingNames->find(":" + display + "\n") != std::string::npos) {
      owner = fixNumName(PrinterNameNoSp(display));
      Log("Using printer '" + display + "' saved options ");
    } else {
      owner = ipv4NS.value_or("");
      Log("Using server '" + owner + "' options ");
    }
    ppd_file_t* ppd = OpenPpdText(ppdText);
    ChoiceCheck isChoice = [ppd](const std::string& keyword, const std::string& value) {
      if (ppd == nullptr) return false;
      ppd_option_t* option = ppdFindOption(ppd, keyword.c_str());
      return option != nullptr && ppdFindChoice(option, value.c_str()) != nullptr;
    };
    queueText = RewritePpdOptions(ppdText, ParseSavedOptions(*g.gExistingPpdOpts), owner, display,
                                  isChoice, [this](const std::string& l) { Log(l); });
    if (ppd != nullptr) ppdClose(ppd);
  }
  QueueCopy copy;
  if (!copy.Make(queueText)) {
    ReportAndAbort("createPrinter: fopen( newPPD,\"w\") errno ", errno);
    Log("CFA");
    return;
  }
  const std::string queuePpd = copy.path();

  // 5: the server and the Bonjour form.
  bool bonjourForm = false;
  if (serverName) {
    const std::string key = std::string(server_line::kServerNameItem) + *serverName +
                            std::string(server_line::kNextItem);
    for (size_t i = 0; i < g.gAllServers.size() && i < kMaxServers; ++i) {
      const ServerEntry& entry = g.gAllServers[i];
      if (entry.line.find(key) == std::string::npos) continue;
      bonjourForm = (entry.soB & kFoundByBonjour) != 0 && chosenQueueTitle == std::string("print");
      if (bonjourForm) {
        if (entry.bonjourName) serverName = entry.bonjourName;
        if (usersPrinterName) ReplaceAll(&*usersPrinterName, "_print", "");
      }
      break;
    }
  }
  std::string uri;
  if (bonjourForm) {
    std::string escaped = serverName.value_or("");
    ReplaceAll(&escaped, " ", "%20");
    ReplaceAll(&escaped, "(", "%28");
    ReplaceAll(&escaped, ":", "%3A");
    ReplaceAll(&escaped, ")", "%29");
    serverName = escaped;
    uri = "dnssd://" + escaped + "._printer._tcp.local.";
    ReplaceAll(&uri, "_print._printer._tcp.local.", "._printer._tcp.local.");
  } else if ((g.gCommandLineMode && (g.gDoingCreate || g.gDoingInstall)) || g.gDoingUpdate) {
    uri = g.gPrinterURL.value_or("");
  } else if (ipv4NS) {
    uri = "lpd://" + *ipv4NS + "/" + chosenQueueTitle.value_or("");
  }

  // 6: description and queue name.
  const std::string description = usersPrinterName.value_or("");
  malstrcpy(&printerNameNoSp, PrinterNameNoSp(description));
  const std::string queue = recreatedQueue_ ? *recreatedQueue_ : fixNumName(*printerNameNoSp);
  if (queue.empty() || uri.empty()) {
    Log("createPrinter: no queue name or no device URI, no queue is created");
    AnswerCommandFailure("no queue name or no device URI: no queue is created");
    return;
  }
  // Held from the look at the queues to the end of the add: two installers whose printer
  // names meet in one queue name are judged one after the other, the second seeing the first
  // one's queue. Not taken, no queue is added.
  const std::string lockPath = paths::QueueLockFilePath();
  const queue_lock::Lock lock = queue_lock::Take(queueLockWait, [this, &lockPath] {
    Log("createPrinter: waiting for the queue lock '" + lockPath +
        "': another installer is adding a queue (at most " + std::to_string(queueLockWait.count()) +
        " ms)");
  });
  if (!lock.held()) {
    AnswerCommandFailure("the queue lock '" + lockPath + "' cannot be taken: " + lock.why());
    ReportAndAbort(
        "createPrinter: no queue without the queue lock '" + lockPath + "': " + lock.why(), EBUSY);
    Log("CFA");
    return;
  }
  // A scheduler that cannot be asked holds no list to judge a re-created queue by: that is
  // no queue removed or changed meanwhile, and the update failed. (A new queue's add asks
  // the scheduler itself, and fails there.)
  std::string unasked;
  const QueueAttributeTable held = ReadQueueAttributes(&unasked);
  if (recreatedQueue_ && !unasked.empty()) {
    AnswerCommandFailure("the scheduler cannot be asked for its queues: " + unasked);
    ReportAndAbort(
        "createPrinter: no queue '" + queue + "' without the scheduler's list (" + unasked + ")",
        EIO);
    Log("CFA");
    return;
  }
  const auto found = held.find(queue);
  if (recreatedQueue_) {
    // The update read its queues at its start; one removed, given another printer or other
    // option defaults since then is left as it now is, not brought back from what was read.
    bool same = found != held.end() &&
                found->second.info == std::optional<std::string>(description) &&
                found->second.deviceUri == g.gPrinterURL;
    if (same) {
      std::string saved;
      for (const SavedOption& option : ParseSavedOptions(g.gExistingPpdOpts.value_or(""))) {
        if (option.owner == queue) saved += SavedOptionLine(queue, option.keyword, option.value);
      }
      QueueDefaults now;
      const QueueDefaultsRead read =
          readQueueDefaults ? readQueueDefaults(queue, &now) : ReadQueueDefaults(queue, &now);
      // A PPD the scheduler did not hand over, or handed over unreadable, tells nothing of
      // the defaults: the queue is not known to be changed, and the update failed.
      if (read == QueueDefaultsRead::kNotFetched || read == QueueDefaultsRead::kUnreadable) {
        const std::string why = read == QueueDefaultsRead::kNotFetched
                                    ? "cannot be fetched: " + now.error
                                    : "cannot be read";
        AnswerCommandFailure("the PPD of the queue '" + queue + "' " + why);
        ReportAndAbort("createPrinter: the PPD of the queue '" + queue + "' " + why, EIO);
        Log("CFA");
        return;
      }
      same = read == QueueDefaultsRead::kRead && now.optionLines == saved;
      if (!same) {
        Log("createPrinter: the option defaults of the queue '" + queue +
            "' are no longer those the update read");
      }
    }
    if (!same) {
      Log("createPrinter: the queue '" + queue +
          "' was removed or changed since the update read it; not re-created");
      return;
    }
  } else {
    // Names of other descriptions meet in one queue name ("Bob's printer", "Bob_s printer"):
    // a new queue replaces only the queue made for its own description.
    if (found != held.end() && found->second.info != std::optional<std::string>(description)) {
      ReportAndAbort("createPrinter: the queue '" + queue + "' is the printer '" +
                         found->second.info.value_or("") + "'; not replaced by the printer '" +
                         description + "', give another printer name",
                     EEXIST);
      Log("CFA");
      return;
    }
  }
  Log("Creating printer: \n   ppd-file    '" + source + "'\n   device-uri  '" + uri +
      "'\n   info        '" + description + "'\n   destination '" + queue + "'");

  // 8: the queue added, enabled and accepting jobs.
  const NewQueue added{queue, description, uri, queuePpd};
  const std::string refused = addQueue ? addQueue(added) : AddQueueThroughCups(added);
  if (!refused.empty()) {
    AnswerCommandFailure("the scheduler refused the queue '" + queue + "': " + refused);
    ReportAndAbort("createPrinter: the scheduler refused the queue (" + refused + ")", EIO);
    Log("CFA");
    return;
  }
  if (startQueue) {
    startQueue(queue);
  } else {
    StartQueueThroughCups(queue, [this](const std::string& line) { Log(line); });
  }
  lastCreatedQueue = queue;

  // 9: the success window.
  if (g.gDoingUpdate) {
    ShowSuccessWindow(SuccessForm::kEachExisting);
  } else if (!g.gCommandLineMode) {
    ShowSuccessWindow(SuccessForm::kCreated);
  }
}

void InstallerController::HitSetDefaultPrinter(int checkboxState) {
  if (checkboxState != 1) return;
  std::string queue = fixNumName(printerNameNoSp.value_or(""));
  Log("Setting default printer to '" + queue + "' via lpoptions:");
  RunCupsTool(kLpoptions, {"-d", queue});
}

}  // namespace tavro::installer

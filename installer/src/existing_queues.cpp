// The existing queues of the installer's products: the uninstaller's report, each queue's
// description, make-and-model and device URI from libcups in one request (a tool's quoted
// text cannot carry every description: lpoptions prints an apostrophe inside its own quotes;
// and lpstat -v cost a program start for what that request already holds), every queue's
// option defaults and PPD language from libcups; and their re-creation.
#include <cups/cups.h>
#include <cups/ppd.h>
#include <strings.h>

#include <cctype>
#include <unistd.h>

#include "installer/installer_controller.h"
#include "installer/installer_text.h"
#include "platform/cups_queues.h"
#include "platform/shared_folder.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tavro::installer {

namespace {

// The lines of a text: each without its line feed, and whether it had one.
struct Line {
  std::string_view text;
  bool hasLineFeed;
};
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back({text.substr(start), false});
      break;
    }
    lines.push_back({text.substr(start, end - start), true});
    start = end + 1;
  }
  return lines;
}

// The items of a comma-separated queue list.
std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) items.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// The value of the line "<name>:<value>" of a text of such lines.
HeapString NamedLineValue(const HeapString& text, const std::string& name) {
  if (!text) return std::nullopt;
  std::string key = name + ":";
  size_t at = text->compare(0, key.size(), key) == 0 ? 0 : std::string::npos;
  if (at == std::string::npos) {
    at = text->find("\n" + key);
    if (at == std::string::npos) return std::nullopt;
    ++at;
  }
  at += key.size();
  size_t end = text->find('\n', at);
  if (end == std::string::npos) end = text->size();
  return text->substr(at, end - at);
}

bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// Fetches the queue's PPD as the scheduler serves it (/printers/<queue>.ppd) into a new
// temporary file, named in `file`, on the connection the queue list came through:
// cupsGetPPD3 first asks for the queue's address and opens a second connection to the host
// named there, for every queue.
http_status_t FetchQueuePpd(const std::string& queue, char* file, int size) {
  std::string resource = "/printers/";
  for (unsigned char c : queue) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '~') {
      resource.push_back(static_cast<char>(c));
    } else {
      resource += Format("%%%02X", c);
    }
  }
  resource += ".ppd";
  const int fd = cupsTempFd(file, size);
  if (fd < 0) return HTTP_STATUS_ERROR;
  const http_status_t status = cupsGetFd(CUPS_HTTP_DEFAULT, resource.c_str(), fd);
  ::close(fd);
  return status;
}

}  // namespace

bool QueueNameLess::operator()(const std::string& a, const std::string& b) const {
  return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

QueueAttributeTable CupsQueueAttributes(std::string* error) {
  QueueAttributeTable table;
  std::vector<cups_queues::Queue> queues;
  std::string why;
  // An unreachable scheduler holds no queue the installer could re-create.
  if (!cups_queues::ReadSchedulerQueues(&queues, &why)) {
    if (error != nullptr) *error = why;
    return table;
  }
  for (cups_queues::Queue& queue : queues) {
    table[queue.name] = {std::move(queue.info), std::move(queue.makeAndModel),
                         std::move(queue.deviceUri)};
  }
  return table;
}

QueueAttributeTable InstallerController::ReadQueueAttributes(std::string* error) {
  std::string why;
  QueueAttributeTable queues =
      readQueueAttributes ? readQueueAttributes(&why) : CupsQueueAttributes(&why);
  if (!why.empty()) Log("readExistingQueues: " + why);
  if (error != nullptr) *error = why;
  return queues;
}

void InstallerController::ReadExistingQueues() {
  // The PPD scan needs temporary files: an unusable TMPDIR is mended before it, not
  // found out only when the package runs.
  EnsureTemporaryFolder("readExistingQueues");
  GetExistingPrinters();
  if (g.gFatalAbort) return;
  GetPrinterNamesPPDsOptions();
  if (g.gFatalAbort) return;
  GetPrinterURLsAndLanguages();
}

void InstallerController::GetExistingPrinters() {
  if (PKGPhaseOneEnabled) {
    JQVcommand = JqvCommandLine(UninstallerPath(), g.gProductSought);
    Log("JQV delete command: '" + JQVcommand + "'\n\n");
  }
  process::Result report =
      RunVolumeTool(UninstallerPath(), {"-S", "\"$USER\"", "-getInstalledPrinters"});
  if (g.gFatalAbort) return;
  if (!report.started) {
    Log("getExistingPrinters: the uninstaller did not run");
    return;
  }
  g.gExistingPrinters = report.output;
  std::string shown;
  for (size_t i = 0; i < report.output.size(); ++i) {
    char c = report.output[i];
    if (c == ':') {
      shown += " (ShortNickName):\n      ";
    } else if (c == ',') {
      shown += "\n      ";
    } else if (c == '\n' && !(i > 0 && report.output[i - 1] == '\n')) {
      shown += "\n   ";
    } else {
      shown.push_back(c);
    }
  }
  Log("JQV found these printers:" + shown);
}

void InstallerController::GetPrinterNamesPPDsOptions() {
  std::string report = g.gExistingPrinters.value_or(std::string());
  report.erase(0, report.find_first_not_of('\n') == std::string::npos
                      ? report.size()
                      : report.find_first_not_of('\n'));
  if (g.gExistingPrinters) g.gExistingPrinters = report;
  g.gExistingNames = std::string("\n");
  g.gExistingPPDs = std::string("\n");
  std::string unasked;
  queuesRead_ = ReadQueueAttributes(&unasked);
  // An update re-creates the queues the scheduler holds: one that cannot be asked holds none
  // that the update could name, and the update cannot do what it is asked.
  if (g.gDoingUpdate && !unasked.empty()) {
    AnswerCommandFailure("the scheduler cannot be asked for its queues: " + unasked);
    ReportAndAbort3s("Fatal error: the scheduler cannot be asked for its queues: ", unasked, "");
    Log("CFA");
    return;
  }
  const QueueAttributeTable& queues = *queuesRead_;
  for (const Line& line : SplitLines(report)) {
    if (line.text.empty()) continue;
    size_t colon = line.text.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key(line.text.substr(0, colon));
    std::string_view list = line.text.substr(colon + 1);
    Log("Saving installable options for these printers:\n   " + std::string(list) + "\n\n");
    for (size_t k = 0; k < shtNickNames.size(); ++k) {
      // The whole short nickname: a driver "ABC" is not the driver "ABC 2".
      if (key != shtNickNames[k]) continue;
      for (const std::string& queue : SplitList(list)) {
        malstrcpy(&g.gPrinterName, queue);
        malstrcpy(&printerNameNoSp, queue);
        // The report names the queue as the scheduler does; the name the queue-name rule
        // gives is looked up only when that is unknown. A queue made elsewhere (lpadmin's
        // "press-7") keeps its name through no rule, and is still the product's queue.
        auto found = queues.find(queue);
        if (found == queues.end()) found = queues.find(fixNumName(PrinterNameNoSp(queue)));
        if (found == queues.end()) {
          Log("getPrinterNamesPPDsOptions: queue '" + queue +
              "' is not held by the scheduler, not re-created");
          continue;
        }
        HeapString description = found->second.info;
        if (!description) {
          Log("getPrinterNamesPPDsOptions: queue '" + queue +
              "' has no description; it and the rest of its list are not re-created");
          break;
        }
        HeapString makeAndModel = found->second.makeAndModel;
        if (HasLineBreak(*description) || (makeAndModel && HasLineBreak(*makeAndModel))) {
          // One line per queue: a value with a line break would forge another queue's line.
          Log("getPrinterNamesPPDsOptions: queue '" + queue +
              "' has a line break in its "
              "description or make-and-model, skipped");
          continue;
        }
        malstrcat(&g.gExistingNames, queue + ":" + *description + "\n");
        if (makeAndModel) malstrcat(&g.gExistingPPDs, queue + ":" + *makeAndModel + "\n");
      }
      break;
    }
  }
}

void InstallerController::GetPrinterURLsAndLanguages() {
  QueueAttributeTable queues;
  if (queuesRead_) {
    queues = std::move(*queuesRead_);
    queuesRead_.reset();
  } else {
    queues = ReadQueueAttributes();
  }
  // The device lines in lpstat -v's English form, one per queue in the scheduler's order.
  std::string devices;
  for (const auto& [name, queue] : queues) {
    if (!queue.deviceUri) continue;
    // One line per queue: a line break would forge another queue's line.
    if (HasLineBreak(name) || HasLineBreak(*queue.deviceUri)) {
      Log("getPrinterURLsAndLanguages: queue '" + name +
          "' has a line break in its name or device URI, skipped");
      continue;
    }
    devices += "device for " + name + ": " + *queue.deviceUri + "\n";
  }
  g.gExistingPpdOpts = std::string();
  if (devices.empty()) {
    g.gExistingURLs.reset();
    return;
  }
  g.gExistingURLs = devices;
  for (const auto& entry : queues) {
    const std::string& name = entry.first;
    QueueDefaults defaults;
    switch (ReadQueueDefaults(name, &defaults)) {
      case QueueDefaultsRead::kRaw:
        continue;  // a raw queue has no PPD
      case QueueDefaultsRead::kNotFetched:
        // Not fetched is not "no PPD": taking it for a raw queue would lose the queue's
        // defaults and leave it out of the update without a word.
        ReportAndAbort3s("Fatal error: cannot fetch the PPD of '", name, "': " + defaults.error);
        Log("CFA");
        return;
      case QueueDefaultsRead::kUnreadable:
        ReportAndAbort3s("Fatal error: missing PPD for '", name, "'");
        Log("CFA");
        return;
      case QueueDefaultsRead::kRead:
        break;
    }
    malstrcat(&g.gExistingPpdOpts, defaults.optionLines);
    malstrcat(&g.gExistingLangs, name + ":" + defaults.language + "\n");
  }
}

QueueDefaultsRead ReadQueueDefaults(const std::string& queue, QueueDefaults* out) {
  char file[1024] = "";
  const http_status_t fetched = FetchQueuePpd(queue, file, sizeof(file));
  if (fetched != HTTP_STATUS_OK) {
    if (file[0] != '\0') ::unlink(file);
    if (fetched == HTTP_STATUS_NOT_FOUND) return QueueDefaultsRead::kRaw;
    out->error = cupsLastErrorString();
    return QueueDefaultsRead::kNotFetched;
  }
  ppd_file_t* ppd = ppdOpenFile(file);
  ::unlink(file);
  if (ppd == nullptr) return QueueDefaultsRead::kUnreadable;
  ppdMarkDefaults(ppd);
  for (ppd_option_t* option = ppdFirstOption(ppd); option != nullptr; option = ppdNextOption(ppd)) {
    out->optionLines += SavedOptionLine(queue, option->keyword, option->defchoice);
  }
  ppd_attr_t* language = ppdFindAttr(ppd, "LanguageVersion", nullptr);
  out->language = language && language->value ? language->value : "";
  ppdClose(ppd);
  return QueueDefaultsRead::kRead;
}

void InstallerController::CreateProductsPrinters(const HeapString& printerName) {
  const std::string filter = printerName.value_or(std::string());
  if (!g.gExistingPrinters || g.gExistingPrinters->find(filter) == std::string::npos) {
    CreatePrinter();
    return;
  }
  if (!g.gExistingURLs) {
    ShowSuccessWindow(SuccessForm::kExistingQueue);
    return;
  }
  std::vector<Line> devices = SplitLines(*g.gExistingURLs);
  int row = devices.empty() ? -1 : LpstatLanguageRow(devices[0].text);
  if (row < 0) {
    ReportAndAbort3s("createProductsPrinters: unknown language in ", *g.gExistingURLs, "");
    return;
  }
  bool created = false;
  std::string languageFolder;
  for (const Line& line : SplitLines(*g.gExistingPrinters)) {
    if (line.text.empty()) continue;
    size_t colon = line.text.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key(line.text.substr(0, colon));
    std::string_view list = line.text.substr(colon + 1);
    for (size_t k = 0; k < shtNickNames.size() && k < productNames.size(); ++k) {
      g.gProductSought = productNames[k];
      g.gShortNickNameSought = shtNickNames[k];
      if (key != shtNickNames[k]) continue;
      for (const std::string& entry : SplitList(list)) {
        bool createdForEntry = false;
        for (const Line& device : devices) {
          DeviceLine parsed;
          if (!ParseDeviceLine(device.text, row, &parsed)) continue;
          if (parsed.queue != entry) continue;
          if (parsed.uri.rfind("/dev/null", 0) == 0 || parsed.uri.rfind("///dev/null", 0) == 0) {
            continue;
          }
          if (!filter.empty() && filter != parsed.queue) continue;
          if (!device.hasLineFeed) {
            Log("Exit 10");
            MyExitFail();
          }
          malstrcpy(&g.gPrinterName, parsed.queue);
          HeapString description = NamedLineValue(g.gExistingNames, parsed.queue);
          if (!description) {
            Log("createProductsPrinters: queue '" + parsed.queue +
                "' has no saved description, not re-created");
            break;
          }
          usersPrinterName = description;
          malstrcpy(&g.gPrinterURL, parsed.uri);
          HeapString language = NamedLineValue(g.gExistingLangs, parsed.queue);
          if (const char* folder = LanguageVersionFolder(language.value_or(""))) {
            languageFolder = folder;
          }
          HeapString makeAndModel = NamedLineValue(g.gExistingPPDs, parsed.queue);
          if (!makeAndModel || !shared_folder::IsPlainFileName(*makeAndModel) ||
              (*makeAndModel)[0] == '.') {
            // The PPD's file name comes from the queue's make-and-model: one that is no
            // plain file name would lead out of the language folder.
            Log("createProductsPrinters: queue '" + parsed.queue +
                "' has no usable "
                "make-and-model ('" +
                makeAndModel.value_or("") + "'), not re-created");
            break;
          }
          malstrcpy(&g.gPrinterPPD, languageFolder + *makeAndModel);
          // Under its own name: the name its description gives may be another queue's, or
          // none yet, and the queue would be made a second time beside itself.
          recreatedQueue_ = parsed.queue;
          {
            struct Cleared {  // also when the program's end unwinds through here
              std::optional<std::string>& queue;
              ~Cleared() { queue.reset(); }
            } cleared{recreatedQueue_};
            CreatePrinter();
          }
          if (g.gFatalAbort) {
            Log("CFA");
            return;
          }
          created = createdForEntry = true;
        }
        if (!created && !createdForEntry && !filter.empty()) {
          // The display name matched no existing queue: a new one from the current
          // selections. An update has no selections: its other queues go on.
          CreatePrinter();
          return;
        }
      }
      break;
    }
  }
  if (!created) ShowSuccessWindow(SuccessForm::kExistingQueue);
}

}  // namespace tavro::installer

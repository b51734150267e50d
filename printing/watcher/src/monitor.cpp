// The watcher object of tavrod.
#include "monitor.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/process.h"
#include "platform/shared_folder.h"
#include "platform/text_file.h"
#include "queue_rules.h"

namespace tavro::watcher {

namespace {

constexpr const char* kInstalledPrintersPlist = "/Library/Caches/com.zuv.InstalledPrinters.plist";
constexpr const char* kDelayPlist = "/Library/Caches/tavdodDelay.plist";
constexpr size_t kMaxLinkTarget = 511;  // the buffer of 512 bytes keeps its zero
// tavrobidi prints a status line or two; output beyond this is passed on, not kept.
constexpr size_t kMaxStatusOutput = 64u * 1024u;

std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

int CollectName(void* user, unsigned, cups_dest_t* dest) {
  if (dest != nullptr && dest->name != nullptr)
    static_cast<std::set<std::string>*>(user)->insert(dest->name);
  return 1;
}

}  // namespace

void LogLine(int priority, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ::syslog(priority, "%s", text);
  std::fprintf(stderr, "%s\n", text);
}

monitor::monitor(const WatcherEnvironment& env) : env_(env), ownFolder_(Resolved(env.ownFolder)) {}

void monitor::ExitIfSignalled() const {
  if (env_.signalled != nullptr && env_.signalled->load() != 0) std::_Exit(0);
}

int monitor::delayFileOverride() const { return DelayOfPlist(paths::MapPath(kDelayPlist)); }

int monitor::numberOfPrinters() {
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests(&dests);
  cupsFreeDests(count, dests);
  return count;
}

int monitor::numberOfPrintersEx() {
  setPrintQueue_.clear();
  if (!cupsEnumDests(0, 1000, nullptr, 0, CUPS_PRINTER_DISCOVERED, &CollectName, &setPrintQueue_))
    LogLine(LOG_ALERT, "issue with cupsEnumDests API.");
  return static_cast<int>(setPrintQueue_.size());
}

bool monitor::createPrinterListFile() const {
  return plist::WriteFileAtomic(paths::MapPath(kInstalledPrintersPlist), plist::Value::MakeDict());
}

bool monitor::deletePrinterListFile() const {
  const std::string path = paths::MapPath(kInstalledPrintersPlist);
  return Exists(path) && ::unlink(path.c_str()) == 0;
}

void monitor::initializeUpdate() {
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests(&dests);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(dests[i].name);
  cupsFreeDests(count, dests);
  for (const std::string& name : names)
    if (!RefreshQueue(name)) break;
}

void monitor::initializeBidiUpdate() {
  const std::set<std::string> names = setPrintQueue_;
  for (const std::string& name : names)
    if (!RefreshQueue(name)) break;
}

bool monitor::RefreshQueue(const std::string& queue) {
  ExitIfSignalled();
  char temp[1024] = "";
  time_t modified = 0;
  // The PPD call is the one that hands a local PPD over as a symbolic link, which is how
  // the queue's PPD file is found; the newer destination calls have no such answer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const http_status_t status =
      cupsGetPPD3(CUPS_HTTP_DEFAULT, queue.c_str(), &modified, temp, sizeof temp);
#pragma GCC diagnostic pop
  struct Cleanup {
    const char* path;
    ~Cleanup() {
      if (*path) ::unlink(path);
    }
  } cleanup{temp};

  ipOfPrinterWithName(queue);
  if (ipOfPrinter.size() < 2) return true;
  const int named = getQueuePPDName(temp);
  if (named == 0) return false;  // no symbolic link: the refresh stops here
  if (named < 0) return true;
  if (status != HTTP_STATUS_OK && status != HTTP_STATUS_NOT_MODIFIED) return true;
  bool fits = true;
  // The PPD is read where the link points, so that the read itself follows no link.
  if (!checkIfZUVPPD(sessionPPDPath, &fits)) return true;
  if (!fits) {
    LogLine(LOG_NOTICE, "TAVROD:skipped %s: its extension line does not fit", queue.c_str());
    return true;
  }
  if (PDEinstallPath.empty()) return true;  // no extension folder known yet
  // Only the extension folder tavrod itself lives in is ever written to or run from.
  const std::string folder = Resolved(paths::MapPath(PDEinstallPath));
  if (folder.empty() || folder != ownFolder_) {
    LogLine(LOG_NOTICE, "TAVROD:skipped %s: it names another extension folder", queue.c_str());
    return true;
  }
  if (!shared_folder::IsPlainFileName(queuePPDName)) return true;

  sessionPPDCopyPath = ownFolder_ + "/" + queuePPDName;
  ppdOpenFilePath = ownFolder_ + "/" + text_file::ReplaceAll(queuePPDName, ".ppd", ".open");
  actualBiDiFilePath = ownFolder_ + "/" + text_file::ReplaceAll(queuePPDName, ".ppd", ".bididata");
  duplicateBiDiFilePath =
      ownFolder_ + "/" + text_file::ReplaceAll(queuePPDName, ".ppd", ".dupdata");
  ::unlink(ppdOpenFilePath.c_str());
  // The temporaries a killed run left go on every run, whatever this one writes: only a
  // replacement would take them, and an unchanged answer replaces nothing.
  atomicfile::RemoveStaleTemporaries(sessionPPDCopyPath);
  atomicfile::RemoveStaleTemporaries(actualBiDiFilePath);
  copySessionPPD();
  // A data file is published only from a query that ended whole: a tavrobidi cut short
  // (asked to terminate during its query, or killed) leaves the published file as it was.
  const std::string queried = ipOfPrinter;
  if (!launchTavroBIDIProcess()) return true;
  // The query takes seconds: the queue may have been removed, or made again for another
  // server, meanwhile. Its answer is published only for the queue as it still stands.
  if (ipOfPrinterWithName(queue) != queried) {
    LogLine(LOG_NOTICE, "TAVROD:skipped %s: the queue was removed or changed during its query",
            queue.c_str());
    return true;
  }
  overwriteBiDiDataFile();
  return true;
}

std::string monitor::ipOfPrinterWithName(const std::string& queue) {
  ipOfPrinter.clear();
  // The device URI of exactly this destination, never a line of another queue.
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr);
  if (dest == nullptr) return ipOfPrinter;
  const char* uri = cupsGetOption("device-uri", dest->num_options, dest->options);
  if (uri != nullptr) ipOfPrinter = AddressOfDeviceUri(uri);
  cupsFreeDests(1, dest);
  return ipOfPrinter;
}

int monitor::getQueuePPDName(const std::string& path) {
  char target[kMaxLinkTarget + 2] = {};
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n < 0) return 0;
  if (static_cast<size_t>(n) > kMaxLinkTarget) return -1;
  sessionPPDPath.assign(target, static_cast<size_t>(n));
  const size_t slash = sessionPPDPath.rfind('/');
  queuePPDName = slash == std::string::npos ? sessionPPDPath : sessionPPDPath.substr(slash + 1);
  if (queuePPDName.find(".ppd") == std::string::npos) return 0;
  sessionQueueName = text_file::ReplaceAll(queuePPDName, ".ppd", "");
  return 1;
}

bool monitor::checkIfZUVPPD(const std::string& path, bool* fits) {
  *fits = true;
  // A queue's PPD is read as a plain file of at most the PPD bound: anything else planted in
  // its place (a link, a FIFO, a larger file) is no PPD of ours.
  std::string content;
  if (!text_file::ReadPlainFile(path, text_file::kMaxPpdBytes, &content)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return false;
  }
  bool maker = false;
  for (const std::string& line : text_file::SplitLines(content)) {
    if (line.find("Corvantis") != std::string::npos ||
        line.find("*PCFileName: \"ZU") != std::string::npos ||
        line.find("*APDialogExtension") != std::string::npos)
      maker = true;
    bool lineFits = true;
    if (auto folder = ExtensionFolderOfLine(line, &lineFits)) {
      if (folder->size() >= 2) PDEinstallPath = *folder;
    }
    if (!lineFits) *fits = false;
  }
  return maker;
}

bool monitor::ComparePPD(const std::string& a, const std::string& b) const {
  // Something that is no plain file never counts as the same PPD, so it is replaced.
  const std::optional<std::string> first = PCFileNameLine(a);
  const std::optional<std::string> second = PCFileNameLine(b);
  return first && second && *first == *second;
}

bool monitor::copySessionPPD() {
  if (Exists(sessionPPDCopyPath)) {
    if (ComparePPD(sessionPPDCopyPath, sessionPPDPath)) return false;
    if (::unlink(sessionPPDCopyPath.c_str()) != 0) return false;
  }
  std::string content;
  struct stat st;
  if (!text_file::ReadPlainFile(sessionPPDPath, text_file::kMaxPpdBytes, &content) ||
      ::lstat(sessionPPDPath.c_str(), &st) != 0)
    return false;
  // A new file renamed into place; its permission bits follow the queue's PPD, without
  // write access for anyone but the owner.
  return atomicfile::ReplaceFile(sessionPPDCopyPath, content, st.st_mode & 0755);
}

bool monitor::launchTavroBIDIProcess() {
  const std::string program = ownFolder_ + "/tavrobidi";
  if (!Exists(program)) return false;
  std::string reason;
  if (!IsTrustedProgram(program, &reason)) {
    LogLine(LOG_ALERT, "TAVROD:tavrobidi not started: %s", reason.c_str());
    return false;
  }
  process::Child child;
  process::Options options;
  options.captureOutput = true;
  if (!child.Start({program, ipOfPrinter, sessionQueueName}, options)) return false;
  // tavrobidi's output goes on to tavrod's own standard output as it comes; its status
  // lines are kept to tell whether its query ended whole.
  std::string said;
  // The limit counts from the query's start: a late wake-up of this loop takes the ticks
  // that have passed meanwhile, it does not push the later ones back.
  const auto start = std::chrono::steady_clock::now();
  QueryTicks clock(start, env_.bidiTick);
  int ticks = 0;
  bool asked = false;
  for (;;) {
    struct pollfd fds[2] = {{child.outputFd(), POLLIN, 0}, {-1, POLLIN, 0}};
    if (env_.wake != nullptr && env_.wake->valid()) fds[1].fd = env_.wake->fd();
    const int wait = static_cast<int>(clock.WaitAt(std::chrono::steady_clock::now()).count());
    const int n = ::poll(fds, 2, wait);
    if (fds[1].revents & POLLIN) ExitIfSignalled();
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
      char buffer[4096];
      const ssize_t got = ::read(child.outputFd(), buffer, sizeof buffer);
      if (got <= 0) break;  // tavrobidi has ended
      if (said.size() < kMaxStatusOutput) said.append(buffer, static_cast<size_t>(got));
      std::fwrite(buffer, 1, static_cast<size_t>(got), env_.out);
      std::fflush(env_.out);
    }
    const auto now = std::chrono::steady_clock::now();
    const int fresh = clock.TakeDue(now);
    if (fresh == 0) continue;
    ticks += fresh;
    if (ticks >= env_.bidiTermAfterTicks) {
      // Asked again at each later tick, until it has ended.
      if (!asked)
        LogLine(LOG_NOTICE, "TAVROD:tavrobidi asked to end %lld ms after its start",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count()));
      asked = true;
      child.Stop(SIGTERM);
    }
  }
  std::string rest;
  const int status = child.Wait(&rest);
  said += rest;
  std::fwrite(rest.data(), 1, rest.size(), env_.out);
  std::fflush(env_.out);
  return QueryEndedWhole(said, status);
}

bool monitor::overwriteBiDiDataFile() {
  // The marker tells the print dialog extension that the published file is being replaced.
  const int marker =
      ::open(ppdOpenFilePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (marker >= 0) ::close(marker);
  const bool published = PublishDataFile(duplicateBiDiFilePath, actualBiDiFilePath);
  ::unlink(ppdOpenFilePath.c_str());
  return published;
}

}  // namespace tavro::watcher

// The query object of tavrobidi and the program's main flow.
#include "bidi.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "bidi_query.h"
#include "platform/atomicfile.h"
#include "platform/text_file.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/reachability.h"
#include "platform/shared_folder.h"
#include "platform/sysinfo.h"
#include "serverdata/jp_module_session.h"

namespace tavro::bidi {

namespace {

// Passed through paths::MapPath before each use. It maps a printer address to the data file path
// of the queue that last fetched from it, which is what ifSameIPExists copies and AddKey records.
constexpr const char* kInstalledPrintersPlist = "/Library/Caches/com.zuv.InstalledPrinters.plist";
// BreakBonjourUrl takes the first of these found anywhere in the URI. "_ipps._tcp" does not
// contain "_ipp._tcp", so the two never both match.
constexpr const char* kBonjourServiceTypes[] = {"_printer._tcp", "_ipp._tcp", "_ipps._tcp",
                                                "_pdl-datastream._tcp"};
// A data file of another queue is at most what one query writes.
constexpr size_t kMaxCopiedDataFile = 64u * 1024u * 1024u;

// Gives the value of one hexadecimal digit in either case, or -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded to bytes; an escape without two hexadecimal digits stays as it is.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs two more characters after '%': "%41" becomes "A", while a trailing "%4" or "%zz" is
    // copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool IsNumericIPv4(const std::string& text) {
  in_addr address;
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Reads at most 4096 bytes. An unreadable cache or one that is not a plain file gives nothing,
// which ShouldWriteBonjourCache treats as no cache.
std::optional<std::string> ReadCache(const std::string& path) {
  std::string text;
  if (!text_file::ReadPlainFile(path, 4096, &text)) return std::nullopt;
  return text;
}

// Each byte becomes one wide character of the same value, with no UTF-8 decoding. PPD keywords are
// therefore passed to the module byte for byte.
std::wstring Widen(const std::string& bytes) {
  std::wstring wide;
  for (unsigned char c : bytes) wide.push_back(static_cast<wchar_t>(c));
  return wide;
}

}  // namespace

std::optional<std::string> DynamicKeywordOfLine(const std::string& line) {
  if (line.find("Dynamic") == std::string::npos) return std::nullopt;
  const size_t i = line.find(' ');
  if (i == std::string::npos) return std::nullopt;
  const size_t j = line.find(' ', i + 1);
  if (j == std::string::npos) return std::nullopt;
  // "*Dynamic *Duplex/Duplex: PickOne" has its blanks at 8 and 24, so length is 15 and the keyword
  // is "Duplex/Duplex:", with punctuation kept.
  const size_t length = j - (i + 1);    // the word after the first blank
  if (length < 2) return std::nullopt;  // no word, or only its first character
  // Starts at i + 2 to drop the word's first character, which is why one more byte than the
  // keyword is needed.
  std::string keyword = line.substr(i + 2, length - 1);
  if (keyword.size() > kMaxKeywordBytes) return std::nullopt;
  return keyword;
}

BonjourUrlParts BreakBonjourUrl(const std::string& uri) {
  BonjourUrlParts parts;
  const size_t scheme = uri.find("://");
  parts.prefix = uri.substr(0, scheme);
  // Only a URI that starts with "://" gives an empty prefix; it returns with ok false, and every
  // other input gives ok true.
  if (parts.prefix.empty()) return parts;
  // Without "://" the whole URI is the prefix. The name is then still the text before the service
  // type.
  if (scheme == std::string::npos) parts.prefix = uri;
  for (const char* type : kBonjourServiceTypes) {
    if (uri.find(type) != std::string::npos) {
      parts.service = type;
      break;
    }
  }
  std::string first = uri;
  if (!parts.service.empty()) {
    // When the service type appears without a preceding dot, first stays the whole URI, so the
    // name is everything after the scheme.
    const size_t at = uri.find("." + parts.service);
    if (at != std::string::npos) {
      first = uri.substr(0, at);
      // The second part, up to a further occurrence of the separator.
      const size_t from = at + 1 + parts.service.size();
      const size_t next = uri.find("." + parts.service, from);
      const std::string second =
          uri.substr(from, next == std::string::npos ? std::string::npos : next - from);
      // second starts with the dot that follows the service type. A second of only that dot leaves
      // the domain empty.
      if (second.size() > 1) parts.domain = second.substr(1);
    }
  }
  parts.name = PercentDecode(text_file::ReplaceAll(first, parts.prefix + "://", ""));
  parts.ok = true;
  return parts;
}

bool ShouldWriteBonjourCache(const std::optional<std::string>& cached, const std::string& address) {
  if (!IsNumericIPv4(address)) return false;
  return !cached || *cached != address;
}

// AF_UNSPEC asks for both families. The result is the last IPv4 or IPv6 entry in the resolver's
// order; entries of other families are skipped, and if none is left the answer is "".
std::string lookup_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* results = nullptr;
  const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &results);
  if (code != 0) {
    std::fprintf(stderr, "getaddrinfo failed%s\n", ::gai_strerror(code));
    return std::string();
  }
  std::string last;
  for (addrinfo* r = results; r != nullptr; r = r->ai_next) {
    char text[100] = {};
    if (r->ai_family == AF_INET)
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr, text,
                  sizeof text);
    else if (r->ai_family == AF_INET6)
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(r->ai_addr)->sin6_addr, text,
                  sizeof text);
    else
      continue;
    last = text;
  }
  ::freeaddrinfo(results);
  return last;
}

// PrinterIP_ starts as the whole URL, which for a direct printer is the address passed to the
// resolver. For a Bonjour printer, browserResolveComplete replaces it with the resolved address.
BiDi::BiDi(const BidiEnvironment& env, const std::string& url, const std::string& sessionName)
    : env_(env), pURL_(url), pSessionName_(sessionName), PrinterIP_(url) {
  // Either scheme counts anywhere in the URL, not only at its start.
  isBonjourPrinter_ =
      url.find("dnssd://") != std::string::npos || url.find("mdns://") != std::string::npos;
}

std::string BiDi::PathWithExtension(const char* extension) const {
  // Appends ".ppd" and then replaces every ".ppd" in the name. Queue "Office" gives
  // "<folder>/Office.dupdata", but a queue named "a.ppdx" also has its inner ".ppd" replaced.
  return env_.programFolder + "/" +
         text_file::ReplaceAll(pSessionName_ + ".ppd", ".ppd", extension);
}

bool BiDi::getPPDPath() {
  // The queue name becomes a file name in the program's folder and nothing else.
  if (!shared_folder::IsPlainFileName(pSessionName_)) return false;
  fullPathToPPD_ = PathWithExtension(".ppd");
  struct stat st;
  // Only existence is checked here; the plain-file rule is applied when
  // getAllPPDKeysWithDynamicFlag reads the copy.
  return ::stat(fullPathToPPD_.c_str(), &st) == 0;
}

bool BiDi::connectedToNetwork() const { return reachability::HasDefaultRoute(); }

bool BiDi::getAllPPDKeysWithDynamicFlag() {
  arrayOfDynamicPPDKeys_.clear();
  // The plain-file rule: a FIFO at the copy's path never holds the program, and a link is
  // not followed; either counts as a copy that cannot be opened.
  std::string text;
  if (!text_file::ReadPlainFile(fullPathToPPD_, text_file::kMaxPpdBytes, &text)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return false;
  }
  // An empty PPD copy stops the run like an unreadable one, but without the pause.
  if (text.empty()) return false;
  for (const std::string& line : text_file::SplitLines(text))
    if (auto keyword = DynamicKeywordOfLine(line)) arrayOfDynamicPPDKeys_.push_back(*keyword);
  // With no dynamic keyword, pList_serverPpdDefaults_ stays null and the query gets no key list,
  // but the method still returns true.
  if (!arrayOfDynamicPPDKeys_.empty()) {
    for (const std::string& keyword : arrayOfDynamicPPDKeys_) keyTexts_.push_back(Widen(keyword));
    // USEMIXEDMEDIA always follows the PPD's keywords whenever there is at least one of them.
    keyTexts_.push_back(L"USEMIXEDMEDIA");
    // keyTexts_ is complete before any pointer is taken; pushing to it afterwards could reallocate
    // and leave the pairs pointing into freed strings. The pairs ask for keys only, so their
    // values are null.
    for (std::wstring& key : keyTexts_) keyPairs_.push_back({key.data(), nullptr});
    keyList_.count = keyPairs_.size();
    keyList_.pairs = keyPairs_.data();
    pList_serverPpdDefaults_ = &keyList_;
  }
  return true;
}

bool BiDi::resolveBonjourIP() {
  // A killed run's temporary of the cache goes with every Bonjour run, whatever it finds:
  // the cache itself is replaced only when the address changes.
  atomicfile::RemoveStaleTemporaries(PathWithExtension(".bonjour"));
  if (!connectedToNetwork()) return false;
  bonjour_ = BreakBonjourUrl(PrinterIP_);
  if (env_.bonjourBackend) backend_ = env_.bonjourBackend();
  // With no backend, the fetch runs at once with the address "INVALIDIP". That address is not
  // IPv4, so the cache is left alone, and finished_ makes RunEventLoop return immediately.
  if (backend_ == nullptr) {
    // The search cannot start.
    browserResolveComplete("INVALIDIP");
    return false;
  }
  browser_ = std::make_unique<BonjourBrowser>(*backend_, bonjour_.domain, bonjour_.service,
                                              bonjour_.name, env_.resolveDeadline);
  browser_->setDelegate(this);
  browser_->start();
  // Always false; TavroBidiMain ignores the result and goes on to RunEventLoop, where the
  // browser's events arrive.
  return false;
}

void BiDi::browserResolveComplete(const std::string& address) {
  if (finished_) return;  // a second resolution's outcome comes after the fetch
  const std::string cachePath = PathWithExtension(".bonjour");
  // The cache is replaced atomically, with mode 0644, only when ShouldWriteBonjourCache allows it.
  if (ShouldWriteBonjourCache(ReadCache(cachePath), address))
    atomicfile::ReplaceFile(cachePath, address, 0644);
  PrinterIP_ = address;
  getBiDiDataAndExit();
}

void BiDi::RunEventLoop() {
  while (!finished_) {
    // Checked before every wait. A signal that wakes NextEvent is drained in the switch, and the
    // next pass ends the loop here.
    if (env_.signalled != nullptr && env_.signalled->load() != 0) return;
    if (backend_ == nullptr || browser_ == nullptr) {
      // Nothing to wait for but the end from outside.
      if (env_.wake == nullptr || !env_.wake->valid()) return;
      // Blocks with no timeout until the wake descriptor is readable.
      struct pollfd p {
        env_.wake->fd(), POLLIN, 0
      };
      ::poll(&p, 1, -1);
      env_.wake->Drain();
      continue;
    }
    bonjour::Event event;
    // A negative timeout waits without limit; env_.wake is what interrupts the wait.
    switch (backend_->NextEvent(std::chrono::milliseconds(-1), env_.wake, &event)) {
      case bonjour::WaitResult::kEvent:
        browser_->HandleEvent(event);
        break;
      case bonjour::WaitResult::kWoken:
        env_.wake->Drain();
        break;
      case bonjour::WaitResult::kTimeout:
        break;
      // A backend error ends the loop without a fetch; TavroBidiMain then prints the final line
      // through termintecalled.
      case bonjour::WaitResult::kError:
        return;
    }
  }
}

void BiDi::getBiDiDataAndExit() {
  // Set first, so that RunEventLoop stops and later resolutions are ignored even when the network
  // check below returns without a fetch.
  finished_ = true;
  if (!connectedToNetwork()) return;
  // The old data file is removed first, so that the O_EXCL create in ifSameIPExists can succeed.
  const std::string dataPath = PathWithExtension(".dupdata");
  ::unlink(dataPath.c_str());
  // Resolves PrinterIP_ once more, here for the installed-printers key. A failed lookup gives "",
  // which is then used as the key.
  const std::string address = lookup_host(PrinterIP_);
  // When another queue's data file for the same address is copied, the plist is left as it is.
  // Otherwise this queue's path is recorded under the address for the next queue of that printer.
  if (!ifSameIPExists(address, dataPath))
    AddKey(address, dataPath, paths::MapPath(kInstalledPrintersPlist));

  // A signal during resolution or the copy skips the query. queryRunning then never becomes true,
  // so the watcher thread does not end the process.
  if (env_.signalled != nullptr && env_.signalled->load() != 0) return;
  // Set just before the module call and cleared right after it. The watcher's _exit can therefore
  // only happen while the query runs.
  if (env_.queryRunning != nullptr) env_.queryRunning->store(true);
  serverdata::JPModuleSession session(env_.module);
  const long status = LoadJPModuleEx(session, dataPath.c_str(), PrinterIP_.c_str(),
                                     fullPathToPPD_.c_str(), pList_serverPpdDefaults_);
  if (env_.queryRunning != nullptr) env_.queryRunning->store(false);
  session.UnloadJPModule();
  // The status line has no newline. Its value is 0 on success, the initialization status on a
  // failed start, or 4096 when the server data query fails.
  std::fprintf(env_.out, "tavrobidi exit with %ld", status);
  std::fflush(env_.out);
}

// Copies only a file directly under programFolder whose plain name is longer than ".dupdata" and
// ends with it. It must open without following a link, be a regular file and be at most 64 MiB.
bool BiDi::ifSameIPExists(const std::string& address, const std::string& destination) const {
  plist::Value root;
  if (!plist::ReadFile(paths::MapPath(kInstalledPrintersPlist), root) ||
      root.type != plist::Type::Dict)
    return false;
  const plist::Value* source = root.Find(address);
  if (source == nullptr || source->type != plist::Type::String) return false;
  // Only another queue's data file directly in this folder is copied, never through a link.
  const std::string& path = source->bytes;
  const std::string folder = env_.programFolder + "/";
  if (path.compare(0, folder.size(), folder) != 0) return false;
  const std::string name = path.substr(folder.size());
  const std::string suffix = ".dupdata";
  if (!shared_folder::IsPlainFileName(name) || name.size() <= suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  // O_NONBLOCK keeps the open from hanging on a FIFO, which fstat then rejects as not regular.
  const int in = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) > kMaxCopiedDataFile) {
    ::close(in);
    return false;
  }
  // O_EXCL fails when the destination already exists. The result is then false, and the caller
  // records this queue in the plist.
  const int out =
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  char buffer[65536];
  ssize_t n;
  // Copies until read returns 0 or less. A failed write ends the loop with false.
  while (ok && (n = ::read(in, buffer, sizeof buffer)) > 0)
    ok = atomicfile::WriteAll(out, buffer, static_cast<size_t>(n));
  ::close(in);
  if (out >= 0) ::close(out);
  return ok;
}

// Changes only an existing plist whose root is a dictionary. The first entry with the key gets the
// new string in place, keeping the entry order; a new key is appended, and the file is rewritten
// atomically.
bool BiDi::AddKey(const std::string& key, const std::string& value,
                  const std::string& plistPath) const {
  plist::Value root;
  if (!plist::ReadFile(plistPath, root) || root.type != plist::Type::Dict) return false;
  bool replaced = false;
  for (auto& entry : root.dict) {
    if (entry.first == key) {
      entry.second = plist::Value::MakeString(value);
      replaced = true;
      break;
    }
  }
  if (!replaced) root.dict.emplace_back(key, plist::Value::MakeString(value));
  return plist::WriteFileAtomic(plistPath, root);
}

// TavroBidiMain calls this at the end of every run, after any status line. The "exit with 1" text
// appears only if queryRunning is still set.
void BiDi::termintecalled() {
  if (env_.queryRunning != nullptr && env_.queryRunning->load()) {
    env_.queryRunning->store(false);
    std::fputs("sudden exit. tavrobidi exit with 1", env_.out);
  } else {
    std::fputs("sudden exit.tavrobidi exit with 0", env_.out);
  }
  std::fflush(env_.out);
}

int TavroBidiMain(int argc, const char* const* argv, const BidiEnvironment& env) {
  const std::string release = sysinfo::KernelOsRelease();
  // The first two characters of the kernel release decide: "17.7.0" gives 17, so CADMORA_NO_SSL is
  // set to "1" and overwrites any earlier value; "9.8.0" gives 9 and leaves it unset.
  if (release.size() >= 2 && std::atoi(release.substr(0, 2).c_str()) >= 17)
    ::setenv("CADMORA_NO_SSL", "1", 1);
  if (argc == 2 && std::strcmp(argv[1], "-v") == 0) {
    std::fprintf(env.out, "%s\n", kBidiVersion);
    std::fflush(env.out);
    return 0;
  }
  // Only the address and queue arguments are length-checked; further arguments are ignored.
  for (int i = 1; i < argc && i <= 2; ++i) {
    if (std::strlen(argv[i]) > kMaxArgumentBytes) {
      std::fprintf(stderr, "tavrobidi: argument %d longer than %zu bytes; no query\n", i,
                   kMaxArgumentBytes);
      return 0;
    }
  }
  const std::string url = argc > 1 ? argv[1] : "";
  const std::string queue = argc > 2 ? argv[2] : "";
  // A missing address or queue ends the run with 0, with no query and no status line.
  if (url.empty() || queue.empty()) return 0;

  BiDi bidi(env, url, queue);
  // The order matters: the PPD copy must exist before the network is checked, and the keywords are
  // read last. Any failure skips straight to termintecalled.
  if (bidi.getPPDPath() && bidi.connectedToNetwork() && bidi.getAllPPDKeysWithDynamicFlag()) {
    if (bidi.isBonjourPrinter()) {
      bidi.resolveBonjourIP();
      bidi.RunEventLoop();
    } else {
      bidi.getBiDiDataAndExit();
    }
  }
  bidi.termintecalled();
  return 0;
}

BidiEnvironment InstalledEnvironment() {
  BidiEnvironment env;
  env.programFolder = std::filesystem::path(paths::ExecutablePath()).parent_path().string();
  // The backend is created only when resolveBonjourIP asks for it. A failure prints the reason and
  // returns null, which means no search.
  env.bonjourBackend = [] {
    std::string error;
    auto backend = bonjour::MakeAvahiBackend(&error);
    if (backend == nullptr) std::fprintf(stderr, "tavrobidi: %s\n", error.c_str());
    return backend;
  };
  return env;
}

void InstallTerminationHandling(std::atomic<int>* signalled, const bonjour::WakeUp* wake,
                                std::atomic<bool>* queryRunning, std::FILE* out) {
  // The watcher's lambda dereferences signalled and queryRunning, so both must be non-null and
  // outlive the process.
  bonjour::WakeOnTerminationSignals(signalled, wake);
  // The query cannot be interrupted on its thread; this one ends the process meanwhile.
  std::thread([signalled, queryRunning, out] {
    // Polls every 100 ms for as long as the process lives. _exit skips destructors and atexit
    // handlers, so nothing the main thread owns is cleaned up.
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (signalled->load() != 0 && queryRunning->load()) {
        std::fputs("sudden exit. tavrobidi exit with 1", out);
        std::fflush(out);
        ::_exit(0);
      }
    }
  }).detach();
}

}  // namespace tavro::bidi

// Stand-in of the maker's update-service bundle: each request goes over HTTP to the
// sample update service, which answers from the product id's catalogue file.
//
// Settings, all from the environment:
//   TAVRO_KLOV_SERVICE     base address of the service, "http://127.0.0.1:<port>[/prefix]";
//                          without it every request fails before any lookup
//   TAVRO_KLOV_TIMEOUT_MS  time-out of one request (default 30000)
//   TAVRO_KLOV_CALL_LOG    when set, one JSON line per call of either function
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pipeline/klovinterface.h"

namespace {

// Failure statuses of this stand-in; the service's own statuses pass through unchanged.
constexpr int32_t kNoSetting = -2;  // no service address configured, or no address path
constexpr int32_t kNoAnswer = -3;   // cannot connect, or no whole answer in time
constexpr int32_t kBadAnswer = -4;  // HTTP error or an answer that is not the expected JSON

// Answers handed out and not yet freed; the call log shows it so tests see leaks and
// double frees.
std::atomic<int> g_outstanding{0};
// Serialises appends from threads in this process, so two concurrent calls never interleave their
// lines in the log.
std::mutex g_logLock;

// A null argument becomes an empty string, so the argument list always has eleven entries and the
// log shows "" for it.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

void LogCall(const nlohmann::json& record) {
  const char* path = std::getenv("TAVRO_KLOV_CALL_LOG");
  if (path == nullptr || *path == '\0') return;
  // The replace handler turns invalid UTF-8 in any argument into a replacement character instead
  // of throwing, which matters because LogCall runs outside the try block of RetrieveUpdateInfo.
  const std::string line =
      record.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard<std::mutex> hold(g_logLock);
  // The path is read again on every call and opened with O_APPEND, so each line lands at the
  // current end even when another process writes the same log.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

// Keeps letters, digits and "-._~" and percent-encodes every other byte in upper-case hex, one
// escape per byte: a space becomes "%20" and "é" (0xC3 0xA9) becomes "%C3%A9".
std::string UrlEncode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The path of an "http://host[:port]/path" address: "/path", or "" when it has none.
std::string PathOf(const std::string& url) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return std::string();
  const size_t slash = url.find('/', scheme.size());
  return slash == std::string::npos ? std::string() : url.substr(slash);
}

struct Base {
  std::string host;
  std::string port;
  std::string prefix;  // path before the service address's path, no trailing "/"
};

bool ParseBase(const std::string& url, Base* out) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  std::string rest = url.substr(scheme.size());
  const size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  out->prefix = slash == std::string::npos ? std::string() : rest.substr(slash);
  while (!out->prefix.empty() && out->prefix.back() == '/') out->prefix.pop_back();
  const size_t colon = authority.rfind(':');
  out->host = authority.substr(0, colon);
  out->port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
  return !out->host.empty() && !out->port.empty();
}

// Clamped at 0 because poll with a negative time-out would wait forever; once the deadline passes,
// each poll returns at once and the loop ends.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// One GET; true with the status code and body when a whole answer came in time.
bool HttpGet(const Base& base, const std::string& target, int timeoutMs, int* code,
             std::string* body) {
  // A single deadline bounds connecting, sending and receiving together; the name lookup before it
  // is not bounded by it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port must be numeric; a named port makes the lookup fail and the call returns false.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(base.host.c_str(), base.port.c_str(), &hints, &found) != 0) return false;
  int fd = -1;
  // Each resolved address is tried in turn, and the loop stops at the first socket whose connect
  // completes.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    // Non-blocking, so connect returns EINPROGRESS and poll bounds the wait instead of the
    // kernel's own connect time-out.
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      ::close(fd);
      fd = -1;
      continue;
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // Writability only says the connect finished; SO_ERROR tells whether it succeeded.
    if (::poll(&p, 1, RemainingMs(deadline)) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return false;

  // "Connection: close" makes the server end the stream after its answer, and the reader treats
  // that end-of-stream as the sign of a whole answer.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + base.host + ":" +
                              base.port +
                              "\r\nConnection: close\r\nAccept: application/json\r\n\r\n";
  size_t sent = 0;
  while (sent < request.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, RemainingMs(deadline)) != 1) break;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the host process.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  bool ended = false;
  // Reading starts only if the whole request went out; a partial send leaves ended false, so the
  // call fails.
  while (sent == request.size()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, RemainingMs(deadline)) != 1) break;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) break;
    if (n == 0) {
      ended = true;
      break;
    }
    answer.append(buf, static_cast<size_t>(n));
    // Breaking here leaves ended false, so an oversized answer counts as no answer.
    if (answer.size() > (16u << 20)) break;  // no answer of ours is this large
  }
  ::close(fd);
  const size_t headEnd = answer.find("\r\n\r\n");
  if (!ended || headEnd == std::string::npos) return false;
  // Takes the status from a line such as "HTTP/1.1 200 OK", giving 200.
  if (std::sscanf(answer.c_str(), "HTTP/%*d.%*d %d", code) != 1) return false;
  *body = answer.substr(headEnd + 4);
  // A length header that promises more than came means the answer was cut.
  std::string head = answer.substr(0, headEnd);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The head is lower-cased to match the header in any case, and the leading CRLF anchors the
  // match to the start of a header line; 17 is the length of "\r\ncontent-length:". A longer body
  // is cut to the promised length.
  const size_t at = head.find("\r\ncontent-length:");
  if (at != std::string::npos) {
    const unsigned long long want = std::strtoull(head.c_str() + at + 17, nullptr, 10);
    if (body->size() < want) return false;
    body->resize(static_cast<size_t>(want));
  }
  return true;
}

// The copy is allocated with strdup and belongs to the caller until FreeUpdateInfo releases it;
// numbers, objects and arrays also become null.
char* Copy(const nlohmann::json& v) {
  if (!v.is_string()) return nullptr;  // null (or absent) stays a null pointer
  return ::strdup(v.get_ref<const std::string&>().c_str());
}

#ifndef KLOV_WITHOUT_FREE
// Mirrors MakeItem field by field. Only the first downloadUrlCount slots are released, which is
// exactly the number MakeItem filled.
void FreeItem(KlovUpdateItem* item) {
  if (item == nullptr) return;
  for (char* s : {item->version, item->title, item->infoUrl, item->actionAfterInstall, item->md5,
                  item->size, item->cmdLineParams})
    std::free(s);
  for (int32_t i = 0; item->downloadUrls != nullptr && i < item->downloadUrlCount; ++i)
    std::free(item->downloadUrls[i]);
  std::free(item->downloadUrls);
  std::free(item);
}
#endif

KlovUpdateItem* MakeItem(const nlohmann::json& j) {
  // calloc zeroes the item, so absent fields stay null and the URL count stays 0. An entry that is
  // not an object gives an all-null item rather than a null pointer.
  auto* item = static_cast<KlovUpdateItem*>(std::calloc(1, sizeof(KlovUpdateItem)));
  if (item == nullptr || !j.is_object()) return item;
  const auto field = [&j](const char* key) {
    const auto it = j.find(key);
    return it == j.end() ? nlohmann::json() : *it;
  };
  item->version = Copy(field("version"));
  item->title = Copy(field("title"));
  item->infoUrl = Copy(field("infoUrl"));
  // The answer's "action" and "params" keys fill actionAfterInstall and cmdLineParams.
  item->actionAfterInstall = Copy(field("action"));
  item->md5 = Copy(field("md5"));
  item->size = Copy(field("size"));
  item->cmdLineParams = Copy(field("params"));
  const nlohmann::json urls = field("urls");
  if (urls.is_array() && !urls.empty()) {
    item->downloadUrls = static_cast<char**>(std::calloc(urls.size(), sizeof(char*)));
    if (item->downloadUrls != nullptr) {
      // The count rises once per element, so it ends equal to the array's size; non-string URLs
      // leave null slots.
      for (const auto& u : urls) item->downloadUrls[item->downloadUrlCount++] = Copy(u);
    }
  }
  return item;
}

int32_t Retrieve(const std::vector<std::string>& args, KlovUpdateItem*** items, int32_t* count) {
  const char* setting = std::getenv("TAVRO_KLOV_SERVICE");
  Base base;
  // Only the path of the caller's service URL is used; host and port always come from
  // TAVRO_KLOV_SERVICE.
  const std::string servicePath = PathOf(args[2]);
  if (setting == nullptr || !ParseBase(setting, &base) || servicePath.empty()) return kNoSetting;
  // The keys follow the order in which RetrieveUpdateInfo builds args, eleven each. With prefix
  // "/svc" and path "/update" the target becomes "/svc/update?pid=…&locale=…&…".
  static const char* const kKeys[] = {"pid",    "locale",    "service", "host",      "port", "sp",
                                      "osname", "osversion", "osbuild", "installed", "data"};
  std::string target = base.prefix + servicePath + "?";
  for (size_t i = 0; i < args.size(); ++i)
    target += std::string(i ? "&" : "") + kKeys[i] + "=" + UrlEncode(args[i]);
  int timeoutMs = 30000;
  // A non-numeric or negative value makes atoi give 0 or less, which is raised to 1 ms.
  if (const char* t = std::getenv("TAVRO_KLOV_TIMEOUT_MS")) timeoutMs = std::max(1, std::atoi(t));

  int code = 0;
  std::string body;
  if (!HttpGet(base, target, timeoutMs, &code, &body)) return kNoAnswer;
  if (code != 200) return kBadAnswer;
  // Parsing without exceptions yields a discarded value for bad JSON, which fails the is_object
  // check below.
  const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (!answer.is_object() || !answer.contains("status") || !answer["status"].is_number_integer())
    return kBadAnswer;
  const int32_t status = answer["status"].get<int32_t>();
  // A non-zero service status is passed through unchanged; RetrieveUpdateInfo then hands out no
  // array.
  if (status != 0) return status;
  const auto it = answer.find("items");
  const bool hasItems = it != answer.end() && it->is_array();
  int32_t n = hasItems ? static_cast<int32_t>(it->size()) : 0;
  // An integer "count" overrides the list's length.
  if (answer.contains("count") && answer["count"].is_number_integer())
    n = answer["count"].get<int32_t>();
  *count = n;
  // A negative count or an answer without an item list hands out no array (the count as
  // the service said, so the caller sees the fault).
  if (n <= 0 || !hasItems) return 0;
  // Example: count 5 with three items hands out 3; count 2 with three items hands out only the
  // first 2.
  n = std::min<int32_t>(n, static_cast<int32_t>(it->size()));
  *count = n;
  auto** array = static_cast<KlovUpdateItem**>(std::calloc(static_cast<size_t>(n), sizeof(void*)));
  if (array == nullptr) return kBadAnswer;
  for (int32_t i = 0; i < n; ++i) array[i] = MakeItem((*it)[static_cast<size_t>(i)]);
  *items = array;
  // One outstanding answer per array handed out; FreeUpdateInfo counts it back down.
  ++g_outstanding;
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t RetrieveUpdateInfo(
    const char* productId, const char* locale, const char* serviceUrl, const char* host, int port,
    const char* spVersion, const char* osName, const char* osVersion, const char* osBuild,
    const char* installedVersion, const char* additionalData, KlovUpdateItem*** items,
    int32_t* count) {
  const std::vector<std::string> args = {
      Text(productId),      Text(locale),           Text(serviceUrl),    Text(host),
      std::to_string(port), Text(spVersion),        Text(osName),        Text(osVersion),
      Text(osBuild),        Text(installedVersion), Text(additionalData)};
  KlovUpdateItem** array = nullptr;
  int32_t n = 0;
  int32_t status = kBadAnswer;
  // The catch keeps any exception from crossing the C boundary and reports it as kBadAnswer.
  try {
    status = Retrieve(args, &array, &n);
  } catch (...) {
    status = kBadAnswer;
  }
  if (status != 0) {
    // A failure hands out nothing.
    array = nullptr;
    n = 0;
  }
  if (items != nullptr) *items = array;
  if (count != nullptr) *count = n;
  // "items" records whether an array was handed out, and "outstanding" lets a test compare
  // handed-out and freed answers after every call.
  nlohmann::json record = {{"call", "RetrieveUpdateInfo"},
                           {"args", args},
                           {"status", status},
                           {"count", n},
                           {"items", array != nullptr},
                           {"outstanding", g_outstanding.load()}};
  LogCall(record);
  return status;
}

#ifndef KLOV_WITHOUT_FREE
// count must be the count handed out with the array. A null array frees nothing and leaves the
// outstanding tally unchanged, but the call is still logged.
extern "C" __attribute__((visibility("default"))) void FreeUpdateInfo(KlovUpdateItem** items,
                                                                      int32_t count) {
  if (items != nullptr) {
    for (int32_t i = 0; i < count; ++i) FreeItem(items[i]);
    std::free(items);
    --g_outstanding;
  }
  LogCall({{"call", "FreeUpdateInfo"},
           {"count", count},
           {"items", items != nullptr},
           {"outstanding", g_outstanding.load()}});
}
#endif

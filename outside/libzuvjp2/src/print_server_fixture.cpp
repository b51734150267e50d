/*
 * Backs the simulated print servers: settings come from printservers.conf beside the library and
 * are then overridden by the environment, and a server address maps to a folder under the fixture
 * root. LoadServer needs that root; it reads server.json and lays faults.json over its "faults"
 * object. FaultFor reads only the faults LoadServer merged. Wide/UTF-8 conversions and log appends
 * round out the shared helpers.
 */
#include "printserver/print_server_fixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tavro::printserver {

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// "/x" gives "/" and a bare "lib.so" gives ".".
std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string LibraryPathOf(const void* symbol) {
  Dl_info info;
  if (::dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return std::string();
  char resolved[PATH_MAX];
  // realpath resolves links so the conf file is found beside the real library; when resolving
  // fails, the unresolved name is used.
  if (::realpath(info.dli_fname, resolved) == nullptr) return std::string(info.dli_fname);
  return std::string(resolved);
}

Settings LoadSettings(const std::string& libraryPath) {
  Settings settings;
  // cupsd clears the environment of the filters it runs; the settings file beside the
  // library (or cupsd.conf's SetEnv) reaches them all the same.
  if (!libraryPath.empty()) {
    const std::string folder = DirName(libraryPath);
    std::ifstream conf(folder + "/printservers.conf");
    std::string line;
    // Unknown keys and lines without "=" are skipped; a later line with the same key wins.
    while (std::getline(conf, line)) {
      line = Trim(line);
      if (line.empty() || line[0] == '#') continue;
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = Trim(line.substr(0, eq));
      std::string value = Trim(line.substr(eq + 1));
      // A relative value is taken from the library's folder: "fixtures=data" beside /opt/lib/x.so
      // gives "/opt/lib/data".
      if (!value.empty() && value[0] != '/') value = folder + "/" + value;
      if (key == "fixtures")
        settings.fixturesRoot = value;
      else if (key == "log")
        settings.logPath = value;
    }
  }
  // A non-empty environment variable replaces whatever the conf file gave.
  if (const char* env = std::getenv("TAVRO_PRINTSERVER_FIXTURES"); env && *env)
    settings.fixturesRoot = env;
  if (const char* env = std::getenv("TAVRO_PRINTSERVER_LOG"); env && *env) settings.logPath = env;
  return settings;
}

bool IsSafeServerName(const std::string& address) {
  // Refusing a leading "." rules out "." and "..", and refusing "/" anywhere keeps the folder one
  // level beneath the root; control characters are refused as well.
  if (address.empty() || address[0] == '.') return false;
  for (unsigned char c : address)
    if (c == '/' || c < 0x20 || c == 0x7f) return false;
  return true;
}

bool ReadFile(const std::string& path, std::string& contents) {
  // A fixture is read like any file of an outside place: never through a FIFO that would
  // block the module, never past a size no fixture reaches.
  constexpr off_t kMaxFixtureBytes = 64 * 1024 * 1024;
  // O_NONBLOCK keeps opening a FIFO from waiting for a writer; fstat then refuses anything that is
  // not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFixtureBytes) {
    ::close(fd);
    return false;
  }
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    // The limit is checked again while reading because the file can grow after fstat.
    if (n < 0 || text.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxFixtureBytes)) {
      ::close(fd);
      return false;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // contents is replaced only on success, so a failed read leaves the caller's text untouched.
  contents = std::move(text);
  return true;
}

bool LoadServer(const std::string& root, const std::string& address, Server& server) {
  if (root.empty() || !IsSafeServerName(address)) return false;
  server.folder = root + "/" + address;
  if (!IsDirectory(server.folder)) return false;
  std::string text;
  if (!ReadFile(server.folder + "/server.json", text)) return false;
  server.data = Json::parse(text, nullptr, false);
  if (server.data.is_discarded() || !server.data.is_object()) return false;
  // Without an object-valued "faults" entry the faults start as an empty object.
  server.faults = server.data.contains("faults") && server.data["faults"].is_object()
                      ? server.data["faults"]
                      : Json::object();
  // faults.json is optional and ignored when it does not parse; each of its keys replaces the
  // whole entry of that query.
  if (ReadFile(server.folder + "/faults.json", text)) {
    Json extra = Json::parse(text, nullptr, false);
    if (!extra.is_discarded() && extra.is_object())
      for (auto it = extra.begin(); it != extra.end(); ++it) server.faults[it.key()] = it.value();
  }
  return true;
}

// "fail": 3 fails with status 3, "fail": 0 fails with -1, and "fail": true fails with the default
// -1; false or any other type means no failure. Non-integer "sleepMs" or "empty" values are
// ignored.
Fault FaultFor(const Server& server, const std::string& query) {
  Fault fault;
  auto it = server.faults.find(query);
  if (it == server.faults.end() || !it->is_object()) return fault;
  const Json& knob = *it;
  if (auto f = knob.find("fail"); f != knob.end()) {
    if (f->is_number_integer()) {
      fault.fail = true;
      fault.status = f->get<long long>();
      if (fault.status == 0) fault.status = -1;  // a failure is never success
    } else if (f->is_boolean() && f->get<bool>()) {
      fault.fail = true;
    }
  }
  if (auto e = knob.find("empty"); e != knob.end() && e->is_boolean()) fault.empty = e->get<bool>();
  if (auto s = knob.find("sleepMs"); s != knob.end() && s->is_number_integer())
    fault.sleepMs = s->get<long long>();
  return fault;
}

// A bad lead or continuation byte yields one U+FFFD and advances by a single byte, so the next
// byte is tried as a lead; a sequence cut off at the end yields one U+FFFD and stops. Example:
// 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
std::wstring WideFromUtf8(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t code = 0xFFFD;
    size_t extra = 0;
    if (c < 0x80) {
      code = c;
    } else if ((c & 0xE0) == 0xC0) {
      code = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      code = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      code = c & 0x07;
      extra = 3;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (extra && i + extra >= text.size()) {
      out.push_back(0xFFFD);
      break;
    }
    bool ok = true;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      code = (code << 6) | (cc & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(code));
    i += extra + 1;
  }
  return out;
}

// Example: 0xE9 becomes 0xC3 0xA9; a value at or above 0x110000, such as a negative wchar_t after
// the cast, becomes "?".
std::string Utf8FromWide(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    uint32_t u = static_cast<uint32_t>(wc);
    if (u < 0x80)
      out.push_back(static_cast<char>(u));
    else if (u < 0x800) {
      out.push_back(char(0xC0 | (u >> 6)));
      out.push_back(char(0x80 | (u & 0x3F)));
    } else if (u < 0x10000) {
      out.push_back(char(0xE0 | (u >> 12)));
      out.push_back(char(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(char(0x80 | (u & 0x3F)));
    } else if (u < 0x110000) {
      out.push_back(char(0xF0 | (u >> 18)));
      out.push_back(char(0x80 | ((u >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(char(0x80 | (u & 0x3F)));
    } else
      out.push_back('?');
  }
  return out;
}

// Adds the newline itself and loops over partial writes and EINTR; any other write error drops the
// rest of the line.
void AppendLog(const std::string& logPath, const std::string& line) {
  if (logPath.empty()) return;
  int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace tavro::printserver

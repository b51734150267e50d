// Pipes to children, checksums, plist values, system facts, proxy, environment, placeholders.
#include "foundation/systemqueries.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/utils.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/authorization.h"
#include "foundation/driverbackup.h"
#include "foundation/pathtext.h"
#include "foundation/preferences.h"
#include "foundation/userfolders.h"
#include "foundation/versions.h"
#include "foundation/wzmlogger.h"
#include "platform/md5.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/process.h"
#include "platform/proxy.h"
#include "platform/sysinfo.h"
#include "readpieces.h"

extern char** environ;

using namespace tavro::pathtext;

namespace {

// Guards g_restart. ScopedRestartFunction sets it, and InvokeSystemRestart copies it out under
// this lock.
std::mutex g_restartMutex;
tavro::foundation::RestartFunction g_restart;

// Every descriptor from 3 up is closed on exec; what the child needs has been put on 0
// and 1 already.
void CloseOthersOnExec() {
  // Flag 4 makes close_range set close-on-exec instead of closing. Where that call fails, each
  // descriptor below the soft limit is marked one by one, capped at 65536.
  if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0) return;
  struct rlimit rl {};
  const int max = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 65536
                      ? static_cast<int>(rl.rlim_cur)
                      : 65536;
  for (int fd = 3; fd < max; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Puts `from` on `to` without close-on-exec.
void MoveTo(int from, int to) {
  // dup2 onto the same descriptor does nothing, so it would keep close-on-exec set; the flag is
  // cleared directly instead.
  if (from == to) {
    ::fcntl(to, F_SETFD, 0);
    return;
  }
  ::dup2(from, to);
  ::close(from);
}

// The executable that execvp would run for `name`; the name itself when it holds "/" or
// nothing on PATH matches (the child then fails with 127).
std::string ResolveProgram(const std::string& name) {
  // The lookup runs in the parent, because the child calls only execve. An empty PATH entry means
  // the current directory, and with no PATH set, "/usr/bin:/bin" is searched.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  // "<=" lets a trailing colon yield a last, empty entry, which is searched as ".".
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(start, colon - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = colon + 1;
  }
  return name;
}

// The shared body of zuv_popen and its argument-vector sibling.
FILE* OpenPipe(const std::string& program, const std::vector<std::string>& args, const char* mode,
               long* pid) {
  if (pid != nullptr) *pid = -1;
  if (mode == nullptr) return nullptr;
  // Mode "r" reads the child's stdout, "w" writes its stdin, and any mode containing "+" does both
  // over one socket. Any other mode returns null.
  const bool twoWay = std::strchr(mode, '+') != nullptr;
  const bool reading = twoWay || std::strcmp(mode, "r") == 0;
  if (!twoWay && !reading && std::strcmp(mode, "w") != 0) return nullptr;

  int fds[2] = {-1, -1};
  // Close-on-exec from the start: a child that another thread starts meanwhile must not
  // hold this channel open, or our reader would wait for that child's end.
  const int made =
      twoWay ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) : ::pipe2(fds, O_CLOEXEC);
  if (made != 0) return nullptr;

  // The argument vector and environment are built before fork, because allocating in the child is
  // not async-signal-safe.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char** envp = environ;

  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::setpgid(0, 0);
    if (reading) {
      ::close(fds[0]);
      // In two-way mode the one socket end serves as both stdin and stdout. Otherwise the pipe's
      // write end becomes stdout.
      if (twoWay) ::dup2(fds[1], 0);
      MoveTo(fds[1], 1);
      if (twoWay) ::fcntl(0, F_SETFD, 0);
    } else {
      ::close(fds[1]);
      // When writing, the pipe's read end becomes the child's stdin.
      MoveTo(fds[0], 0);
    }
    // This runs after the dup2 calls, so 0 and 1 stay open in the executed program.
    CloseOthersOnExec();
    ::execve(program.c_str(), argv.data(), envp);
    ::_exit(127);
  }
  if (pid != nullptr) *pid = child;
  // If fork fails, *pid holds -1 and both ends are closed.
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return nullptr;
  }
  // Also here, so that a kill of the group right after this call finds the group.
  ::setpgid(child, child);
  // The parent keeps only its own end. Closing the child's end lets a reader see end-of-file once
  // the child exits.
  FILE* stream;
  if (reading) {
    stream = ::fdopen(fds[0], twoWay ? "r+" : "r");
    ::close(fds[1]);
    if (stream == nullptr) ::close(fds[0]);
  } else {
    stream = ::fdopen(fds[1], "w");
    ::close(fds[0]);
    if (stream == nullptr) ::close(fds[1]);
  }
  return stream;
}

// Trailing whitespace is always trimmed; leading whitespace is trimmed only when bothEnds is set.
wxString FromUtf8Trimmed(const std::string& bytes, bool bothEnds) {
  wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
  text.Trim(true);
  if (bothEnds) text.Trim(false);
  return text;
}

// How the system's plist tool prints the first line of a value.
std::string FirstPrintedLine(const tavro::plist::Value& v) {
  using tavro::plist::Type;
  std::string text;
  switch (v.type) {
    case Type::String:
    case Type::Data:
    case Type::Date:
      text = v.bytes;
      break;
    case Type::Integer:
      text = std::to_string(v.integer);
      break;
    case Type::Real: {
      char buf[64];
      // "%f" prints six decimals, so 2.5 becomes "2.500000".
      std::snprintf(buf, sizeof buf, "%f", v.real);
      text = buf;
      break;
    }
    case Type::Boolean:
      text = v.boolean ? "true" : "false";
      break;
    case Type::Array:
      text = "Array {";
      break;
    case Type::Dict:
      text = "Dict {";
      break;
    case Type::None:
      break;
  }
  // Only the text before the first line feed is kept: "a\nb" gives "a".
  return text.substr(0, text.find('\n'));
}

// Only a regular file counts; a directory with the marker's name does not.
bool IsMarkerFile(const wxString& path) {
  struct stat st {};
  return ::stat(PathToNative(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The installed version a prerequisite check reads from a bundle or a plist (type PATH).
wxString BundleVersionAt(const wxString& location) {
  wxString plistPath;
  if (location.EndsWith(wxS(".app")))
    plistPath = location + wxS("/Contents/Info.plist");
  else if (location.EndsWith(wxS(".plist")))
    plistPath = location;
  if (plistPath.empty() || !ZuvPathExists(plistPath)) return wxString();
  return GetAttributeValueFromPlist("CFBundleVersion", plistPath);
}

}  // namespace

// A null command fails with *pid set to -1, as an empty argv does below. Any other command runs as
// "/bin/sh -c command".
FILE* zuv_popen(const char* command, const char* mode, long* pid) {
  if (command == nullptr) {
    if (pid != nullptr) *pid = -1;
    return nullptr;
  }
  return OpenPipe("/bin/sh", {"sh", "-c", command}, mode, pid);
}

// The stream is closed first, so a child blocked on the channel can finish. The wait is then
// retried on EINTR, and the result is the raw wait status, or -1.
int zuv_pclose(FILE* stream, int pid) {
  if (stream != nullptr) std::fclose(stream);
  int status = 0;
  while (::wait4(pid, &status, 0, nullptr) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

namespace tavro::foundation {

// argv[0] is looked up on PATH before the fork. The whole vector, argv[0] included, becomes the
// child's arguments.
FILE* zuv_popen_argv(const std::vector<std::string>& argv, const char* mode, long* pid) {
  if (argv.empty()) {
    if (pid != nullptr) *pid = -1;
    return nullptr;
  }
  return OpenPipe(ResolveProgram(argv[0]), argv, mode, pid);
}

// The function is installed for the object's lifetime and the earlier one is restored on
// destruction, so nested scopes unwind in reverse order.
ScopedRestartFunction::ScopedRestartFunction(RestartFunction function) {
  std::lock_guard<std::mutex> lock(g_restartMutex);
  previous_ = g_restart;
  g_restart = std::move(function);
}

ScopedRestartFunction::~ScopedRestartFunction() {
  std::lock_guard<std::mutex> lock(g_restartMutex);
  g_restart = previous_;
}

// key is a colon-separated path: dictionary entries are found by name and array entries by decimal
// index. For example, "Items:0:Name" walks root["Items"][0]["Name"]. Empty segments, as in "a::b",
// are skipped, and any step that is not found gives an empty result.
wxString PlistValueAsPrinted(const std::string& key, const std::string& path) {
  tavro::plist::Value root;
  if (!tavro::plist::ReadFile(path, root)) return wxString();
  const tavro::plist::Value* v = &root;
  size_t pos = 0;
  const std::string entry = ":" + key;
  while (pos < entry.size()) {
    const size_t next = entry.find(':', pos + 1);
    const std::string part =
        entry.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    pos = next == std::string::npos ? entry.size() : next;
    if (part.empty()) continue;
    if (v->type == tavro::plist::Type::Dict) {
      v = v->Find(part);
    } else if (v->type == tavro::plist::Type::Array) {
      char* end = nullptr;
      const unsigned long index = std::strtoul(part.c_str(), &end, 10);
      // A segment with non-digit text after the number, or an index past the array's end, ends the
      // walk.
      v = *end == '\0' && index < v->array.size() ? &v->array[index] : nullptr;
    } else {
      v = nullptr;
    }
    if (v == nullptr) return wxString();
  }
  std::string line = FirstPrintedLine(*v);
  // The value's buffer holds 15 bytes; the cut falls before a character that would not
  // fit whole, so the text stays valid UTF-8.
  if (line.size() > 15) {
    size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  // Only trailing whitespace is trimmed here.
  return FromUtf8Trimmed(line, false);
}

}  // namespace tavro::foundation

// The result is empty when the file cannot be hashed. Otherwise the digest is also printed to
// standard output and flushed at once.
wxString GetMD5HashForFile(wxString path) {
  const std::string native = PathToNative(path);
  const auto hash = tavro::md5::OfFile(native);
  if (!hash) return wxString();
  std::printf("\nMD5_Buffer:MD5 (%s) = %s\n", native.c_str(), hash->c_str());
  std::fflush(stdout);
  return wxString::FromUTF8(hash->c_str());
}

wxString GetMD5HashForString(wxString text) {
  // The hash is taken over the text's UTF-8 bytes.
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return wxString::FromUTF8(
      tavro::md5::OfBytes(std::string_view(utf8.data(), utf8.length())).c_str());
}

wxString GetAttributeValueFromPlist(const char* key, wxString path) {
  // A null key or a missing file gives an empty result without reading anything.
  if (key == nullptr || !ZuvPathExists(path)) return wxString();
  return tavro::foundation::PlistValueAsPrinted(key, PathToNative(path));
}

void GetClientSystemDetails(wxString& name, wxString& version, wxString& build, wxString& fourth) {
  // Only fourth is cleared. The other outputs keep their old values when sw_vers cannot start or
  // no matching line is printed.
  fourth.clear();
  const auto result = tavro::process::Run({"sw_vers"});
  if (!result.started) return;
  // Lines are read in 255-byte pieces, so the later pieces of a longer line are parsed as lines of
  // their own.
  for (const std::string& piece : tavro::foundation::ReadPieces(result.output, 255)) {
    // The line splits at every ":": the first piece is the key, the second the value.
    const size_t colon = piece.find(':');
    const std::string key = piece.substr(0, colon);
    std::string value;
    if (colon != std::string::npos) {
      // Text after a second colon is dropped: "ProductName: a:b" gives " a", which trims to "a".
      // Keys match by substring, and a later matching line overwrites an earlier one.
      const size_t next = piece.find(':', colon + 1);
      value =
          piece.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
    }
    if (key.find("ProductName") != std::string::npos)
      name = FromUtf8Trimmed(value, true);
    else if (key.find("ProductVersion") != std::string::npos)
      version = FromUtf8Trimmed(value, true);
    else if (key.find("BuildVersion") != std::string::npos)
      build = FromUtf8Trimmed(value, true);
  }
}

// Trailing whitespace is removed before hashing, and an empty id gives an empty result instead of
// a hash.
wxString GetMacAddressHash() {
  wxString id = GetSystemUUIDForMac();
  id.Trim(true);
  return id.empty() ? wxString() : GetMD5HashForString(id);
}

// For "https" addresses the HTTPS proxy is tried first, then the HTTP proxy, then an enabled PAC
// script. The result is "host:port", or empty when none applies. user and password are cleared
// here and never filled.
wxString GetProxyServerDetails(wxString address, wxString& user, wxString& password) {
  user.clear();
  password.clear();
  const auto settings = tavro::proxy::CurrentSettings();
  auto format = [](std::string host, int port) {
    // The host is capped at 511 bytes before the port is appended.
    if (host.size() > 511) host.resize(511);
    return wxString::FromUTF8(host.c_str()) + wxString::Format(wxS(":%d"), port);
  };
  if (address.StartsWith(wxS("https"))) {
    if (auto https = settings->HttpsProxy()) return format(https->host, https->port);
  }
  if (auto http = settings->HttpProxy()) return format(http->host, http->port);
  const auto pac = settings->PacEnabled();
  if (!pac) return wxString();
  const auto url = settings->PacUrl();
  // A PAC setting that is zero, or that has no URL, means no proxy.
  if (*pac == 0 || !url) return wxString();
  std::string script;
  if (!settings->FetchPacScript(*url, script)) return wxString();
  std::vector<tavro::proxy::PacProxy> answers;
  if (!settings->EvaluatePac(script, PathToNative(address), answers) || answers.empty())
    return wxString();
  // A first answer without a host is a direct connection.
  if (answers.front().host.empty()) return wxString();
  const wxString proxy = format(answers.front().host, answers.front().port);
  WriteLog(wxS("Got pac proxy:") + proxy, WZMLogger::WZM_LOG_INFO);
  return proxy;
}

// The markers are checked in the user config directory in this order, and the first one present
// decides. If none is present, the result is 0.
int GetCurrentEnvironment() {
  static const struct {
    const char* marker;
    int code;
  } kMarkers[] = {{"internal_qaklov", 1}, {"external_qaklov", 2}, {"oem_partner_qaklov", 4}};
  const wxString dir = tavro::foundation::GetUserConfigDirectory();
  for (const auto& m : kMarkers)
    if (IsMarkerFile(dir + ZUV_PATH_SEPARATOR + wxString::FromUTF8(m.marker))) return m.code;
  return 0;
}

// WZM_MANAGE_PATH becomes the manage-mode resources path. Without one, it becomes PkgBaseLocation
// + "/resources" unless CheckIfTavroServer is true, in which case it becomes empty. A missing
// PkgBaseLocation leaves WZM_BASE_PATH in the text and is logged.
wxString GetExpandedPath(wxString text) {
  if (text.Contains(wxS("WZM_MANAGE_PATH"))) {
    wxString manage = GetManageModeResourcesPathIfAvailable(wxString());
    if (manage.empty() && !CheckIfTavroServer())
      manage = GetUpdatePreference(wxS("PkgBaseLocation")) + wxS("/resources");
    text.Replace(wxS("WZM_MANAGE_PATH"), manage);
  }
  if (text.Contains(wxS("WZM_BASE_PATH"))) {
    const wxString base = GetUpdatePreference(wxS("PkgBaseLocation"));
    if (base.empty())
      WriteLog(wxS("Error::GetExpandedPath: PkgBaseLocation attribute missing from preference "
                   "file."),
               WZMLogger::WZM_LOG_INFO);
    else
      text.Replace(wxS("WZM_BASE_PATH"), base);
  }
  // WZM_DEPENDENCY_PATH is recognised by the package's commands and never replaced here.
  return text;
}

// A leading "[PERMISSION]" becomes cacls with a read grant for the translated "Everyone" name when
// the major version is below 6, and icacls otherwise. Placeholders are then expanded.
wxString ResolveConfigFileCommand(wxString command) {
  if (command.StartsWith(wxS("[PERMISSION]"))) {
    // The operating system's major version is the macOS one of the system version file.
    if (tavro::sysinfo::ProductMajorVersion() < 6) {
      command.Replace(wxS("[PERMISSION]"), wxS("cacls"));
      command +=
          wxS(" ") + wxString::Format(wxS("/E /T /G \"%s\":R"), wxGetTranslation(wxS("Everyone")));
    } else {
      command.Replace(wxS("[PERMISSION]"), wxS("icacls"));
      command += wxS(" /grant *S-1-1-0:(OI)(CI)RX /T /C");
    }
  }
  return GetExpandedPath(command);
}

wxString GetDefaultWebBrowserName(wxString /*ignored*/) { return GetDefaultBrowserNameForMac(); }

// The result reads like "1920x1080".
wxString GetScreenResolution() {
  return wxString::Format(wxS("%dx%d"), wxSystemSettings::GetMetric(wxSYS_SCREEN_X),
                          wxSystemSettings::GetMetric(wxSYS_SCREEN_Y));
}

// Unlike GetMacAddressHash, this does not trim the id before hashing.
wxString GetSystemUUID() {
  const wxString id = GetSystemUUIDForMac();
  return id.empty() ? wxString() : GetMD5HashForString(id);
}

// The installed version comes from the version list (FILE with VER_LIST_FILE), the package version
// plist (FILE ending in ".plist") or a bundle (PATH). The check fails when either version is
// empty. compareFlag "ge" or empty, "le" and "eq" compare as named, and any other flag fails. For
// example, installed 2.1 against required 2.0 with "ge" passes.
bool CheckPrerequisite(wxString type, wxString location, wxString key, wxString requiredVersion,
                       wxString compareFlag, wxString /*ignored*/) {
  wxString installed;
  if (type == wxS("FILE")) {
    if (location == wxS("VER_LIST_FILE")) {
      const wxString root = GetManageModeResourcesPathIfAvailable(wxString());
      if (!root.empty()) installed = GetApplicationVersionFromInstaller(root, key);
    } else if (location.EndsWith(wxS(".plist"))) {
      installed = GetValueForKeyInPackageVersionPlist(key, wxS("version"));
    }
  } else if (type == wxS("PATH")) {
    installed = BundleVersionAt(location);
  }
  if (installed.empty() || requiredVersion.empty()) return false;
  const int c = CompareVersions(installed, requiredVersion);
  if (compareFlag.empty() || compareFlag == wxS("ge")) return c >= 0;
  if (compareFlag == wxS("le")) return c <= 0;
  if (compareFlag == wxS("eq")) return c == 0;
  return false;
}

// A product whose version cannot be found counts as supported. Otherwise its version must be at
// least minimum and strictly below maximum, unless maximum is empty or ignoreMaximum is set. When
// pathKey is given, the path it names must exist before the version is read.
bool CheckIfProductIsSupported(wxString type, wxString location, wxString key, wxString pathKey,
                               wxString minimum, wxString maximum, bool ignoreMaximum,
                               wxString& installedOut) {
  wxString installed;
  if (type == wxS("FILE") && location.EndsWith(wxS(".plist"))) {
    bool pass = true;
    if (!pathKey.empty()) {
      const wxString path = GetValueForKeyInPackageVersionPlist(key, pathKey);
      pass = !path.empty() && ZuvPathExists(path);
    }
    if (pass) installed = GetValueForKeyInPackageVersionPlist(key, wxS("version"));
  } else if (type == wxS("PATH")) {
    installed = BundleVersionAt(location);
  }
  installedOut = installed;
  if (installed.empty()) return true;
  if (!minimum.empty() && CompareVersions(installed, minimum) < 0) return false;
  if (ignoreMaximum) return true;
  if (maximum.empty()) return true;
  return CompareVersions(installed, maximum) < 0;
}

bool IsWZMDevMode(wxString /*ignored*/) { return false; }

void InvokeSystemRestart() {
  // A system root means a test or the demo: the machine itself is never restarted.
  if (!tavro::paths::SystemRoot().empty()) return;
  // The function is copied under the lock and called outside it, so it may install or restore a
  // restart function itself without deadlock.
  tavro::foundation::RestartFunction restart;
  {
    std::lock_guard<std::mutex> lock(g_restartMutex);
    restart = g_restart;
  }
  if (restart)
    restart();
  else
    wxShutdown(wxSHUTDOWN_REBOOT);
}

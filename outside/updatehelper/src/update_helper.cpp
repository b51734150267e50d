// The update tool's steps: wait, copy beside, swap into place, start.
#include "update_helper.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/plist.h"
#include "platform/process.h"

namespace tavro::updatehelper {

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool IsOn(const std::string& v) { return v == "1" || v == "yes" || v == "true"; }

class Log {
 public:
  explicit Log(const std::string& path) {
    if (!path.empty()) file_.open(path, std::ios::app);
  }
  void Line(const std::string& text) {
    if (file_.is_open()) {
      file_ << text << "\n" << std::flush;
    } else {
      std::fprintf(stderr, "ZuvUpdateHelper: %s\n", text.c_str());
    }
  }

 private:
  std::ofstream file_;
};

// Whether the process has ended (gone, or a zombie its parent has not reaped yet).
bool HasEnded(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A lock on a folder held for the life of the object (the tool's run): the mark by which an
// updater tells this tool's hidden copy at work. Nobody waits for it, and a lock that cannot
// be had (another holds it) leaves the tool's work as it is: it only marks the folder.
class ToolLock {
 public:
  ToolLock(const std::string& folder, bool make) {
    if (make && ::mkdir(folder.c_str(), 0755) != 0) return;
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ >= 0) (void)::flock(fd_, LOCK_EX | LOCK_NB);
  }
  ~ToolLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ToolLock(const ToolLock&) = delete;
  ToolLock& operator=(const ToolLock&) = delete;

 private:
  int fd_ = -1;
};

std::string ExecutableOf(const std::string& app) {
  std::string name = app.substr(app.rfind('/') + 1);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0)
    name.resize(name.size() - 4);
  plist::Value info;
  if (plist::ReadFile(app + "/Contents/Info.plist", info) && info.type == plist::Type::Dict) {
    const plist::Value* exe = info.Find("CFBundleExecutable");
    if (exe && exe->type == plist::Type::String && !exe->bytes.empty() &&
        exe->bytes.find('/') == std::string::npos && exe->bytes != "..") {
      name = exe->bytes;
    }
  }
  return app + "/Contents/MacOS/" + name;
}

}  // namespace

Settings LoadSettings(const std::string& toolPath,
                      const std::function<const char*(const char*)>& getenv) {
  Settings s;
  auto apply = [&s](const std::string& key, const std::string& value) {
    if (key == "fail") s.fail = IsOn(value);
    if (key == "delay_ms") s.delayMs = std::atoi(value.c_str());
    if (key == "no_start") s.noStart = IsOn(value);
    if (key == "log") s.logPath = value;
    if (key == "cut_after_swap") s.cutAfterSwap = IsOn(value);
  };
  size_t slash = toolPath.rfind('/');
  if (slash != std::string::npos) {
    std::ifstream conf(toolPath.substr(0, slash) + "/updatehelper.conf");
    std::string line;
    while (std::getline(conf, line)) {
      line = Trim(line);
      size_t eq = line.find('=');
      if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
      apply(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
    }
  }
  const std::pair<const char*, const char*> vars[] = {
      {"TAVRO_UPDATEHELPER_FAIL", "fail"},
      {"TAVRO_UPDATEHELPER_DELAY_MS", "delay_ms"},
      {"TAVRO_UPDATEHELPER_NO_START", "no_start"},
      {"TAVRO_UPDATEHELPER_LOG", "log"},
      {"TAVRO_UPDATEHELPER_CUT_AFTER_SWAP", "cut_after_swap"},
  };
  for (const auto& [var, key] : vars) {
    if (const char* v = getenv(var); v && *v) apply(key, v);
  }
  if (s.delayMs < 0) s.delayMs = 0;
  return s;
}

int Run(const std::vector<std::string>& args, const Settings& settings) {
  Log log(settings.logPath);
  std::string line = "started:";
  for (const auto& a : args) line += " [" + a + "]";
  log.Line(line);
  if (args.size() != 5 || args[0] != "-update") {
    log.Line("usage: ZuvUpdateHelper -update <pid> <new app> <installed app> <old version>");
    return 2;
  }
  char* end = nullptr;
  long pid = std::strtol(args[1].c_str(), &end, 10);
  const std::string& newApp = args[2];
  const std::string& installed = args[3];
  const std::string& oldVersion = args[4];
  if (args[1].empty() || *end != '\0' || pid < 2 || newApp.empty() || installed.empty() ||
      installed[0] != '/' || installed.back() == '/') {
    log.Line("wrong arguments");
    return 2;
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!HasEnded(static_cast<pid_t>(pid)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  log.Line(HasEnded(static_cast<pid_t>(pid)) ? "process " + args[1] + " ended"
                                             : "process " + args[1] + " still runs; going on");
  if (settings.delayMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(settings.delayMs));
  if (settings.fail) {
    log.Line("failing as asked");
    return 1;
  }
  // From here on the updater has quit for this tool: a failure starts the installed copy
  // again, told that its self-update failed, so the user is not left without an updater
  // and the work it handed over is taken up again.
  auto failed = [&](const std::string& why) {
    log.Line(why);
    if (settings.noStart) return 1;
    const std::string exe = ExecutableOf(installed);
    const pid_t again =
        process::StartDetached({exe, "-selfupdate", "-oldtrqx", oldVersion, "-selfupdatefailed"});
    log.Line(again > 0 ? "started the installed " + exe + " again" : "cannot start " + exe);
    return 1;
  };
  if (!IsDir(newApp)) return failed("no new application at " + newApp);
  const size_t slash = installed.rfind('/');
  const std::string folder = slash == 0 ? "/" : installed.substr(0, slash);
  const std::string staging = folder + "/." + installed.substr(slash + 1) + ".update";
  if (!IsDir(folder)) {
    log.Line("no folder " + folder);
    return 1;
  }
  // Beside the installed one first: the rename into place then never crosses file systems.
  // The copy's folder is made and locked before anything goes into it, and the installed
  // application is locked before the swap, so that both names stay locked while this tool
  // runs: an updater started meanwhile tells a copy at work from one a cut tool left.
  process::Run({"rm", "-rf", "--", staging});
  const ToolLock copyLock(staging, /*make=*/true);
  const ToolLock installedLock(installed, /*make=*/false);
  process::Options quiet;
  quiet.captureError = true;
  process::Result copied = process::Run({"cp", "-R", "-P", "-T", "--", newApp, staging}, quiet);
  if (!copied.succeeded() || !IsDir(staging)) {
    process::Run({"rm", "-rf", "--", staging});
    return failed("copy failed: " + Trim(copied.error));
  }
  if (IsDir(installed)) {
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) != 0) {
      const std::string why = "swap failed: " + std::string(std::strerror(errno));
      process::Run({"rm", "-rf", "--", staging});
      return failed(why);
    }
    if (settings.cutAfterSwap) {
      log.Line("cut after the swap, as asked");
      ::_exit(137);
    }
    process::Run({"rm", "-rf", "--", staging});  // now the old application
  } else if (::rename(staging.c_str(), installed.c_str()) != 0) {
    log.Line("rename failed: " + std::string(std::strerror(errno)));
    process::Run({"rm", "-rf", "--", staging});
    return 1;
  }
  log.Line("replaced " + installed);
  if (settings.noStart) {
    log.Line("not starting, as asked");
    return 0;
  }
  const std::string exe = ExecutableOf(installed);
  pid_t started = process::StartDetached({exe, "-selfupdate", "-oldtrqx", oldVersion});
  log.Line(started > 0 ? "started " + exe : "cannot start " + exe);
  return started > 0 ? 0 : 1;
}

}  // namespace tavro::updatehelper

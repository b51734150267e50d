// The private cupsd harness: configuration, start, stop, queues, jobs and client programs.
#include "testsupport/private_cupsd.h"

#include <cups/cups.h>
#include <cups/ipp.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/shell.h"
#include "testsupport/file_util.h"

// RunProgram copies the variables from this list before adding its own, and Start hands it to
// cupsd unchanged.
extern char** environ;

namespace fs = std::filesystem;

namespace tavro::testing {

namespace {

// The stock cups program folder: WriteConfiguration links its subfolders into the private bin
// folder, which cups-files.conf names as ServerBin.
const char* const kStockServerBin = "/usr/lib/cups";

// Tries the four folders in this order and returns the first executable match. An empty result
// makes Start fail with "not installed" and RunClient return -1 without running anything.
std::string FindProgram(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    std::string p = std::string(dir) + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

// cupsd hands its children only what cups-files.conf names; a value with blanks
// would be cut at the first blank, so refuse it instead of passing half of it.
bool PlainValue(const std::string& v) { return v.find_first_of(" \t\r\n") == std::string::npos; }

}  // namespace

// With no arguments (cupsd's device listing run) the script exits 0. Otherwise it writes
// DEVICE_URI to job-$1.uri and the document to job-$1.ps: argument 6 if given, else standard
// input. For example, job 7 with folder /x gives /x/job-7.uri and /x/job-7.ps. The folder is
// quoted once here; $1 and $6 are left for the shell.
bool WriteKeepingBackend(const std::string& path, const std::string& folder) {
  const std::string quoted = tavro::shell::Quote(folder);
  if (!WriteFile(path,
                 "#!/bin/sh\n"
                 "[ $# -eq 0 ] && exit 0\n"
                 "printf '%s\\n' \"$DEVICE_URI\" > " +
                     quoted + "/job-$1.uri\n" + "cat ${6:+\"$6\"} > " + quoted + "/job-$1.ps\n"))
    return false;
  // cupsd runs a backend as a program, so the script must be executable; a failed write or chmod
  // returns false.
  return chmod(path.c_str(), 0755) == 0;
}

// The extra lines go between the header keywords and the PageSize group, so a caller can add
// keywords or whole option groups. A4 (595 by 842 points) is the only size, with 18-point margins:
// 18..577 across and 18..824 up.
std::string MinimalPpdText(const std::vector<std::string>& extraLines) {
  std::string ppd =
      "*PPD-Adobe: \"4.3\"\n"
      "*FormatVersion: \"4.3\"\n"
      "*FileVersion: \"1.0\"\n"
      "*LanguageVersion: English\n"
      "*LanguageEncoding: ISOLatin1\n"
      "*PCFileName: \"TAVROTST.PPD\"\n"
      "*Manufacturer: \"Tavro\"\n"
      "*Product: \"(Tavro Test)\"\n"
      "*ModelName: \"Tavro Test\"\n"
      "*ShortNickName: \"Tavro Test\"\n"
      "*NickName: \"Tavro Test\"\n"
      "*PSVersion: \"(3010.000) 0\"\n"
      "*LanguageLevel: \"3\"\n"
      "*ColorDevice: False\n"
      "*DefaultColorSpace: Gray\n"
      "*FileSystem: False\n"
      "*Throughput: \"1\"\n"
      "*LandscapeOrientation: Plus90\n"
      "*TTRasterizer: Type42\n";
  for (const auto& line : extraLines) ppd += line + "\n";
  ppd +=
      "*OpenUI *PageSize/Media Size: PickOne\n"
      "*OrderDependency: 10 AnySetup *PageSize\n"
      "*DefaultPageSize: A4\n"
      "*PageSize A4/A4: \"<</PageSize[595 842]/ImagingBBox null>>setpagedevice\"\n"
      "*CloseUI: *PageSize\n"
      "*OpenUI *PageRegion: PickOne\n"
      "*OrderDependency: 10 AnySetup *PageRegion\n"
      "*DefaultPageRegion: A4\n"
      "*PageRegion A4/A4: \"<</PageSize[595 842]/ImagingBBox null>>setpagedevice\"\n"
      "*CloseUI: *PageRegion\n"
      "*DefaultImageableArea: A4\n"
      "*ImageableArea A4/A4: \"18 18 577 824\"\n"
      "*DefaultPaperDimension: A4\n"
      "*PaperDimension A4/A4: \"595 842\"\n";
  return ppd;
}

// Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back before
// the socket is closed. The result is 0 on any failure, and Start treats 0 as "no free port".
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// Standard input is /dev/null, and standard output and error share one pipe, so the output holds
// both interleaved. extraEnv overrides any inherited variable of the same name. On empty argv or a
// failed pipe the result is left as default-constructed.
CommandResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& extraEnv) {
  CommandResult result;
  if (argv.empty()) return result;
  int pipeFds[2];
  // The child gets the write end only through dup2 onto 1 and 2, which clears close-on-exec, so
  // the original pipe descriptors don't reach the program.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;

  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Entries without '=' are dropped; the name ends at the first '='.
    if (eq != nullptr) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& [k, v] : extraEnv) env[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // A copy, because the spawn call takes non-const char pointers.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end, or read never sees end of file and the loop below would
  // wait forever.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    result.output = "cannot run " + args[0] + ": " + std::strerror(rc);
    return result;
  }
  char buf[4096];
  // Reads to end of file, retrying on EINTR; any other read error ends the loop with the output
  // read so far.
  for (;;) {
    ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal leaves exitStatus at its default.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  return result;
}

// Only stores the options; nothing is created or started until Start.
PrivateCupsd::PrivateCupsd(PrivateCupsdOptions options) : options_(std::move(options)) {}

// Stops cupsd, then removes the whole private folder unless TAVRO_KEEP_CUPSD is exactly "1";
// removal errors are ignored. base_ is empty if Start never reached mkdtemp.
PrivateCupsd::~PrivateCupsd() {
  Stop();
  if (!base_.empty()) {
    const char* keep = std::getenv("TAVRO_KEEP_CUPSD");
    if (keep == nullptr || std::strcmp(keep, "1") != 0) {
      std::error_code ec;
      fs::remove_all(base_, ec);
    }
  }
}

// port_ is 0 until Start picks one.
std::string PrivateCupsd::server() const { return "127.0.0.1:" + std::to_string(port_); }

// Matches the ErrorLog path written into cups-files.conf.
std::string PrivateCupsd::errorLog() const { return ReadFile(base_ + "/log/error_log"); }

// The copy cupsd keeps of a queue's PPD once lpadmin -P has installed it.
std::string PrivateCupsd::ppdPath(const std::string& queue) const {
  return serverRoot() + "/ppd/" + queue + ".ppd";
}

std::string PrivateCupsd::ReadQueuePpd(const std::string& queue) const {
  return ReadFile(ppdPath(queue));
}

// Needs base_ and port_ set by Start. Every failure that stops it sets error_ and returns false.
bool PrivateCupsd::WriteConfiguration() {
  std::error_code ec;
  for (const char* sub : {"conf", "conf/ppd", "conf/ssl", "state", "cache", "spool", "spool/temp",
                          "log", "bin", "bin/filter", "bin/backend"}) {
    fs::create_directories(base_ + "/" + sub, ec);
    if (ec) {
      error_ = "cannot create " + base_ + "/" + sub + ": " + ec.message();
      return false;
    }
  }
  // Filters run as options_.user and must reach the PPD, the spool file and their
  // own executables; cupsd itself checks that nothing here is writable by others.
  chmod(base_.c_str(), 0755);
  // These chmod results are ignored.
  chmod((base_ + "/conf").c_str(), 0755);
  chmod((base_ + "/conf/ppd").c_str(), 0755);
  chmod((base_ + "/bin").c_str(), 0755);
  chmod((base_ + "/bin/filter").c_str(), 0755);
  chmod((base_ + "/bin/backend").c_str(), 0755);
  chmod((base_ + "/log").c_str(), 0755);

  // Stock programs: whole folders where we add nothing, one link per file in filter/
  // and backend/ so that ours can sit beside them.
  for (const char* dir : {"cgi-bin", "daemon", "driver", "monitor", "notifier"}) {
    std::string src = std::string(kStockServerBin) + "/" + dir;
    if (fs::exists(src)) fs::create_directory_symlink(src, base_ + "/bin/" + dir, ec);
  }
  // Links each stock file one by one, again ignoring errors, so that addOwn can put test programs
  // in the same folders.
  for (const char* dir : {"filter", "backend"}) {
    std::string src = std::string(kStockServerBin) + "/" + dir;
    if (!fs::is_directory(src)) continue;
    for (const auto& entry : fs::directory_iterator(src, ec)) {
      fs::create_symlink(entry.path(),
                         base_ + "/bin/" + dir + "/" + entry.path().filename().string(), ec);
    }
  }
  // Any existing link of the same name is removed first, so a test program replaces a stock one.
  // The target is made absolute because a relative symlink target resolves from the link's own
  // folder. Stops at the first failure.
  auto addOwn = [&](const std::string& dir, const std::map<std::string, std::string>& programs) {
    for (const auto& [name, path] : programs) {
      std::string link = base_ + "/bin/" + dir + "/" + name;
      fs::remove(link, ec);
      fs::create_symlink(fs::absolute(path), link, ec);
      if (ec) {
        error_ = "cannot link " + name + ": " + ec.message();
        return false;
      }
    }
    return true;
  };
  // Backends are not linked if a filter link fails.
  if (!addOwn("filter", options_.filters) || !addOwn("backend", options_.backends)) return false;

  // Listens only on loopback at port_, with no sharing or browsing. JobRetryLimit 0 and
  // ErrorPolicy abort-job end a job at its first failing filter or backend instead of retrying, so
  // WaitForJob sees a final state. The Location and Policy blocks allow every request.
  std::ostringstream conf;
  conf << "LogLevel debug\n"
       << "MaxLogSize 0\n"
       << "Listen 127.0.0.1:" << port_ << "\n"
       << "ServerName 127.0.0.1\n"
       << "ServerAlias *\n"
       << "Browsing Off\n"
       << "BrowseLocalProtocols none\n"
       << "WebInterface No\n"
       << "DefaultShared No\n"
       << "PreserveJobHistory Yes\n"
       << "PreserveJobFiles No\n"
       << "JobRetryLimit 0\n"
       << "ErrorPolicy abort-job\n"
       << "<Location />\n  Order Deny,Allow\n</Location>\n"
       << "<Policy default>\n  <Limit All>\n    Order Deny,Allow\n  </Limit>\n</Policy>\n";

  // Every writable path lies under base_, and filters run as options_.user and options_.group;
  // only the data folders are the stock ones.
  std::ostringstream files;
  files << "FileDevice Yes\n"
        << "Printcap " << base_ << "/state/printcap\n"
        << "User " << options_.user << "\n"
        << "Group " << options_.group << "\n"
        << "SystemGroup root\n"
        << "ServerRoot " << base_ << "/conf\n"
        << "StateDir " << base_ << "/state\n"
        << "CacheDir " << base_ << "/cache\n"
        << "ServerBin " << base_ << "/bin\n"
        << "DataDir /usr/share/cups\n"
        << "DocumentRoot /usr/share/cups/doc-root\n"
        << "RequestRoot " << base_ << "/spool\n"
        << "TempDir " << base_ << "/spool/temp\n"
        << "AccessLog " << base_ << "/log/access_log\n"
        << "ErrorLog " << base_ << "/log/error_log\n"
        << "PageLog " << base_ << "/log/page_log\n"
        << "Sandboxing Relaxed\n";
  for (const auto& [name, value] : options_.env) {
    if (!PlainValue(value)) {
      error_ = "SetEnv value of " + name + " contains blanks";
      return false;
    }
    files << "SetEnv " << name << " " << value << "\n";
  }
  // The sanitizer options are always passed, so sanitized filters get the test run's settings.
  std::vector<std::string> pass = options_.passEnv;
  for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) pass.emplace_back(v);
  for (const auto& v : pass) files << "PassEnv " << v << "\n";

  // If cupsd.conf cannot be written, cups-files.conf is not tried.
  return WriteFile(base_ + "/conf/cupsd.conf", conf.str()) &&
         WriteFile(base_ + "/conf/cups-files.conf", files.str());
}

// Order: find cupsd, check the filter account, make the folder, pick a port, write the
// configuration, start, wait for an answer. A failure after mkdtemp leaves base_ set, so the
// destructor still removes the folder.
bool PrivateCupsd::Start() {
  if (running()) return true;
  std::string cupsd = FindProgram("cupsd");
  if (cupsd.empty()) {
    error_ = "cupsd is not installed";
    return false;
  }
  if (getpwnam(options_.user.c_str()) == nullptr || getgrnam(options_.group.c_str()) == nullptr) {
    error_ = "no account " + options_.user + ":" + options_.group + " for filters";
    return false;
  }
  // In TMPDIR, where the test launcher keeps what a killed test program leaves; every folder
  // above it must let the filters' account through.
  const char* tmpdir = std::getenv("TMPDIR");
  // mkdtemp replaces the XXXXXX in place; an unset or empty TMPDIR falls back to /tmp.
  std::string tmpl = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/tavro-cupsd-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  base_ = tmpl;
  port_ = FreeLoopbackPort();
  if (port_ == 0) {
    error_ = "no free port on 127.0.0.1";
    return false;
  }
  if (!WriteConfiguration()) return false;

  // -f keeps cupsd in the foreground, so pid_ is cupsd itself and waitpid can reap it.
  std::vector<std::string> args = {
      cupsd, "-f", "-c", base_ + "/conf/cupsd.conf", "-s", base_ + "/conf/cups-files.conf"};
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  std::string outLog = base_ + "/log/cupsd.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Standard error goes to the same cupsd.out file as standard output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so that Stop() can end cupsd together with any filter it runs.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes a new group whose id is cupsd's pid, which is what kill(-pid_) in Stop names.
  posix_spawnattr_setpgroup(&attr, 0);
  int rc = posix_spawn(&pid_, cupsd.c_str(), &actions, &attr, argp.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    error_ = std::string("cannot start cupsd: ") + std::strerror(rc);
    return false;
  }
  // The error gets cupsd's own output and error log appended before cupsd is stopped.
  if (!WaitUntilAnswering()) {
    error_ += "\n" + ReadFile(outLog) + errorLog();
    Stop();
    return false;
  }
  return true;
}

// Polls every 100 ms until startTimeout. A cupsd that has exited is reaped and fails the wait.
// Otherwise it connects with a 500 ms timeout and asks for the printer list; any success, or "not
// found" because no queues exist yet, counts as answering, and other errors are retried.
bool PrivateCupsd::WaitUntilAnswering() {
  auto deadline = std::chrono::steady_clock::now() + options_.startTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "cupsd ended during start-up";
      return false;
    }
    http_t* http =
        httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 500, nullptr);
    if (http != nullptr) {
      ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
      ipp_t* response = cupsDoRequest(http, request, "/");
      bool ok = response != nullptr && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING;
      bool notFound = cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
      ippDelete(response);
      httpClose(http);
      if (ok || notFound) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  error_ = "cupsd did not answer on " + server();
  return false;
}

// Sends SIGTERM to cupsd alone and polls for up to 10 s every 50 ms; ECHILD means it was already
// reaped. If cupsd is still running, its whole group, filters included, gets SIGKILL and a
// blocking wait. pid_ of -1 makes a second call, as from the destructor, do nothing.
void PrivateCupsd::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

// A name with a slash is used as given.
CommandResult PrivateCupsd::RunClient(const std::vector<std::string>& argv) const {
  // The administrator's programs (lpadmin) lie in /usr/sbin, which a user's PATH on Debian
  // does not name: a bare name is looked for where cupsd is.
  std::vector<std::string> command = argv;
  if (!command.empty() && command[0].find('/') == std::string::npos) {
    const std::string found = FindProgram(command[0]);
    if (found.empty()) return {-1, "cannot run " + command[0] + ": not installed"};
    command[0] = found;
  }
  return RunProgram(command, {{"CUPS_SERVER", server()}, {"CUPS_ENCRYPTION", "Never"}});
}

// -E enables the queue and makes it accept jobs; the extra arguments follow the fixed ones.
CommandResult PrivateCupsd::AddQueue(const std::string& queue, const std::string& ppdPath,
                                     const std::string& deviceUri,
                                     const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"lpadmin", "-h", server(),  "-p", queue,
                                   "-E",      "-v", deviceUri, "-P", ppdPath};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunClient(args);
}

// Returns the job id or -1, and fills result even on failure. Worked example: queue "q" and output
// "request id is q-12 (1 file(s))" give marker "q-", so at lands on "12" and atoi returns 12. Text
// that isn't a number there yields 0.
int PrivateCupsd::SubmitJob(const std::string& queue, const std::string& file,
                            const std::string& title, const std::vector<std::string>& options,
                            CommandResult* result) {
  std::vector<std::string> args = {"lp", "-h", server(), "-d", queue, "-t", title};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(file);
  CommandResult r = RunClient(args);
  if (result != nullptr) *result = r;
  if (r.exitStatus != 0) return -1;
  // "request id is <queue>-<id> (1 file(s))"
  std::string marker = queue + "-";
  size_t at = r.output.find("request id is " + marker);
  if (at == std::string::npos) return -1;
  at += std::strlen("request id is ") + marker.size();
  return std::atoi(r.output.c_str() + at);
}

// Asks for job-state every 100 ms until timeout. A failed connection or a missing attribute leaves
// state 0 and tries again. Returns 0 if no final state arrives in time.
int PrivateCupsd::WaitForJob(int jobId, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string uri = "ipp://127.0.0.1:" + std::to_string(port_) + "/jobs/" + std::to_string(jobId);
  while (std::chrono::steady_clock::now() < deadline) {
    http_t* http =
        httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr);
    int state = 0;
    if (http != nullptr) {
      ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                   "job-state");
      ipp_t* response = cupsDoRequest(http, request, "/");
      if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
        state = ippGetInteger(a, 0);
      ippDelete(response);
      httpClose(http);
    }
    // Canceled, aborted and completed (7, 8, 9) are the final states; pending, held and processing
    // are lower.
    if (state >= IPP_JSTATE_CANCELED) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

}  // namespace tavro::testing

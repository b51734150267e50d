// The privileged package installation: rights, the uninstaller run, the driver package run
// and the progress its output drives.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "installer/installer_controller.h"
#include "installer/installer_text.h"
#include "platform/driver_guard.h"
#include "platform/driver_work.h"
#include "platform/paths.h"
#include "platform/privilege.h"

namespace tavro::installer {

namespace {

constexpr size_t kLineLimit = 1024;
constexpr const char* kGuardRefused = kDriverGuardRefused;

// A temporary file can be made in $TMPDIR (or /tmp); it is removed at once.
bool CanMakeTemporaryFile() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavro-installer-XXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return false;
  ::unlink(pattern.c_str());
  ::close(fd);
  return true;
}

// The package a package installer's argument vector installs ("-pkg <package>").
std::string PackageOf(const std::vector<std::string>& argv) {
  auto pkg = std::find(argv.begin(), argv.end(), "-pkg");
  return pkg == argv.end() || pkg + 1 == argv.end() ? std::string() : *(pkg + 1);
}

// A package that did not install is a failure the command line's caller sees: its status,
// and on standard output the package installer's own result line, or a line in that form
// when the installer gave none.
void AnswerPackageFailure(InstallerController& controller, const process::Result& result) {
  bool answered = false;
  size_t start = 0;
  while (start < result.output.size()) {
    size_t end = result.output.find('\n', start);
    if (end == std::string::npos) end = result.output.size();
    const std::string line = result.output.substr(start, end - start);
    if (line.rfind("installer: The install failed", 0) == 0 && IsValidUtf8(line) &&
        line.size() < kLineLimit) {
      controller.AnswerCommandFailureLine(line);
      answered = true;
    }
    start = end + 1;
  }
  if (!answered && result.rawStatus == -1) {
    // Its keeper never told how it ended (killed by root, or for want of memory): the run is
    // over, and whether it installed is not known here.
    controller.AnswerCommandFailure(
        "it is not known how the package installer ended: its rights keeper did not say");
  } else if (!answered) {
    controller.AnswerCommandFailure(
        Format("the package installer ended with status %d", result.exitCode()));
  }
}

// Ctrl-C (SIGINT), SIGTERM or SIGHUP while the command line's tools run. Ending at once would
// leave the run, with the guard and root's rights, to end by itself behind the caller's back:
// instead the caller is told that the run is being stopped, the keeper is asked to stop it
// (every process of it asked to stop, ended after the grace), and the tool's call returns once
// its last process has ended; a second signal asks again and changes nothing else. The
// program then ends by the signal that came, as it would have at once.
class StopOnSignal {
 public:
  StopOnSignal(std::ostream* out, const char* command) : out_(out), command_(command) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_pipe = pipe_[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &previous_[i]);
    watcher_ = std::thread(&StopOnSignal::Watch, this);
  }
  ~StopOnSignal() {
    if (!watcher_.joinable()) return;
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    const char quit = 0;
    (void)!::write(pipe_[1], &quit, 1);
    watcher_.join();
    g_pipe = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    const int signal = Signal();
    if (signal == 0) return;
    std::cout.flush();
    std::fflush(stdout);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

  // The first signal that came, 0 while none did; once it answers one, what the watcher says
  // of it has been said.
  int Signal() {
    std::lock_guard<std::mutex> lock(mutex_);
    return signal_;
  }

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  static inline std::atomic<int> g_pipe{-1};

  static void OnSignal(int signal) {
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    const int fd = g_pipe.load();
    if (fd >= 0) (void)!::write(fd, &byte, 1);
    errno = saved;
  }

  void Watch() {
    for (;;) {
      struct pollfd ready = {pipe_[0], POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return;
      char byte;
      while (::read(pipe_[0], &byte, 1) == 1) {
        if (byte == 0) return;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (signal_ == 0) {
            signal_ = byte;
            if (out_ != nullptr) {
              *out_ << "installer: The " << command_
                    << " is being stopped: waiting for its run to end\n";
              out_->flush();
            }
          }
        }
        privilege::StopKeptRuns();
      }
    }
  }

  std::ostream* out_;
  const char* command_;
  int pipe_[2] = {-1, -1};
  std::array<struct sigaction, 3> previous_{};
  std::thread watcher_;
  std::mutex mutex_;
  int signal_ = 0;
};

// The command line's watch while its tools run, for DoInstall.
StopOnSignal* g_stopOnSignal = nullptr;

bool StopAsked() { return g_stopOnSignal != nullptr && g_stopOnSignal->Signal() != 0; }

const char* CommandName(const InstallerGlobals& g) {
  return g.gDoingUpdate ? "update" : g.gDoingRemove ? "remove" : "install";
}

}  // namespace

// ---- rights ----

Authenticator::~Authenticator() { privilege::Release(authRefAuth_); }

bool Authenticator::Authenticate(InstallerController& controller) {
  privilege::Release(authRefAuth_);
  authRefAuth_ = privilege::Acquire();
  if (authRefAuth_ == nullptr) {
    controller.Log(Format("authenticate: AuthorizationCopyRights status %d) ", -60006));
    return false;
  }
  return true;
}

// ---- progress ----

void ProgressParser::Feed(std::string_view bytes) {
  pending_.append(bytes);
  size_t start = 0;
  for (size_t end = pending_.find('\n'); end != std::string::npos;
       end = pending_.find('\n', start)) {
    HandleLine(pending_.substr(start, end - start));
    start = end + 1;
  }
  pending_.erase(0, start);
  if (pending_.size() >= kLineLimit) {
    // A line this long is no progress line; drop what came of it so far (the rest of it
    // is dropped when its line feed arrives).
    if (!skippingLongLine_ && log_) log_("Installer doInstall: !!! kcBufLen too small !!!");
    pending_.clear();
    skippingLongLine_ = true;
  }
}

void ProgressParser::HandleLine(const std::string& line) {
  if (skippingLongLine_) {
    skippingLongLine_ = false;
    return;
  }
  if (line.size() >= kLineLimit) {
    if (log_) log_("Installer doInstall: !!! kcBufLen too small !!!");
    return;
  }
  if (!IsValidUtf8(line)) return;
  if (line.find("PHASE:") != std::string::npos) return;
  if (line.find("STATUS:") != std::string::npos) return;
  size_t percent = line.find('%');
  if (percent == std::string::npos) return;
  std::string text = line.substr(percent + 1);
  if (text.empty()) return;
  size_t point = text.find('.');
  if (point != std::string::npos) text = text.substr(0, point) + "%";
  errno = 0;
  long parsed = std::strtol(text.c_str(), nullptr, 10);
  int value = parsed > 1000 ? 1000 : parsed < INT_MIN ? INT_MIN : static_cast<int>(parsed);
  if (value > 100) {
    value = 100;
    text = "100%";
  }
  if (value < 1 && log_) log_(Format("percent done bad %d", value));
  if (value > 5 && value > lastShown_) {
    if (show_) show_(value, text);
    lastShown_ = value;
  }
}

// ---- runs ----

void Installer::ReportAndAbort(InstallerController& controller, const std::string& message,
                               int code) {
  std::string systemText = code > 0 ? std::strerror(code) : "The operation couldn't be completed.";
  controller.Log(
      Format("'%s' '%s' %d", systemText.c_str(), message.c_str(), static_cast<int16_t>(code)));
  if (controller.g.gCommandLineMode) controller.EndProgram();
  controller.g.gFatalAbort = true;
}

Installer::~Installer() { Finish(); }

void Installer::Finish() {
  stop_ = true;
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void Installer::InstallDriver(InstallerController& controller, bool uninstallFirst,
                              const std::string& productName, Completed completed) {
  InstallSomething(controller, "OSX installer.pkg", uninstallFirst, productName,
                   std::move(completed));
  if (controller.g.gFatalAbort) controller.Log("CFA");
}

void Installer::InstallSomething(InstallerController& controller, const std::string& packageName,
                                 bool uninstallFirst, const std::string& productName,
                                 Completed completed) {
  const bool commandLine = controller.g.gCommandLineMode;
  if (!commandLine) {
    if (running()) {
      // One installation at a time: the window offers no second start while one runs.
      controller.Log("installSomething: an installation is already running");
      return;
    }
    ControlState bar;
    bar.visible = true;
    bar.opacity = 1.0;
    controller.view().SetControl(ControlId::kInstallerBarberPole, bar);
  }
  const std::string uninstaller = controller.UninstallerPath();
  const std::string systemInstaller = paths::MapPath("/usr/sbin/installer");
  for (const std::string& tool : {uninstaller, systemInstaller}) {
    if (::access(tool.c_str(), F_OK) != 0) {
      controller.Log("installSomething: fileExistsAtPath '" + tool +
                     "' failure, exit( EXIT_SUCCESS )");
      controller.EndProgram();
    }
  }
  controller.EnsureTemporaryFolder("installSomething");
  const std::string packagePath = controller.PackageFolder() + "/" + packageName;
  const std::vector<std::string> uninstallerArgs{"-S", "\"$USER\"", "-d", productName};
  const std::vector<std::string> packageArgs{"-allow",    "-verboseR", "-pkg",
                                             packagePath, "-target",   "/"};
  if (commandLine) {
    // The command line asks for no rights: its tools run as its caller, and change the driver
    // only where the caller may (root, or the system root's owner). Anyone else is told so
    // before anything runs, not left with a run that changed nothing.
    if (!driver_guard::OpensItself()) {
      controller.AnswerCommandFailure(
          "the driver can be changed only by root: run the command as root");
      ReportAndAbort(controller, "installSomething: the caller may not change the driver", EPERM);
      if (completed) completed(false);
      return;
    }
    // The driver is changed by the uninstaller and the package: neither runs while an
    // updater (of any user) backs it up, installs over it or rolls it back.
    driver_guard::Guard guard = driver_guard::TryTake();
    if (!guard.held()) {
      controller.AnswerCommandFailure(kGuardRefused);
      ReportAndAbort(controller, std::string("installSomething: ") + kGuardRefused, EBUSY);
      if (completed) completed(false);
      return;
    }
    // What a cut run left on the driver is finished or undone first; this run is recorded
    // until both tools are done, as every run that changes the driver is.
    driver_work::PackageRunRecord record(nullptr, packagePath);
    if (!record.refusal().empty()) {
      controller.AnswerCommandFailure(record.refusal());
      ReportAndAbort(controller, "installSomething: " + record.refusal(), EBUSY);
      if (completed) completed(false);
      return;
    }
    runRecord_ = &record;
    struct Forget {
      driver_work::PackageRunRecord*& record;
      ~Forget() { record = nullptr; }
    } forget{runRecord_};
    StopOnSignal stopOnSignal(controller.context().out, CommandName(controller.g));
    struct Unwatch {
      ~Unwatch() { g_stopOnSignal = nullptr; }
    } unwatch;
    g_stopOnSignal = &stopOnSignal;
    if (uninstallFirst) {
      sWaitForJQV_ = true;
      DoInstall(controller, uninstaller, uninstallerArgs, false);
      if (controller.g.gFatalAbort) return;
      sWaitForJQV_ = false;
    }
    if (controller.g.gDoingInstall || controller.g.gDoingUpdate) {
      DoInstall(controller, systemInstaller, packageArgs, true);
    }
    if (completed) completed(!controller.g.gFatalAbort);
    return;
  }
  // Both tools are checked before either runs: a driver must not be removed when its
  // successor could not be installed.
  if (uninstallFirst && !controller.CheckToolTrusted(uninstaller)) return;
  if (!controller.CheckToolTrusted(systemInstaller)) return;
  std::vector<std::string> uninstallerArgv;
  if (uninstallFirst) {
    uninstallerArgv.push_back(uninstaller);
    uninstallerArgv.insert(uninstallerArgv.end(), uninstallerArgs.begin(), uninstallerArgs.end());
  }
  std::vector<std::string> packageArgv{systemInstaller};
  packageArgv.insert(packageArgv.end(), packageArgs.begin(), packageArgs.end());
  if (worker_.joinable()) worker_.join();
  stop_ = false;
  workerDone_ = false;
  worker_ = std::thread(&Installer::Work, this, std::ref(controller), std::move(uninstallerArgv),
                        std::move(packageArgv), std::move(completed));
}

void Installer::Work(InstallerController& controller, std::vector<std::string> uninstallerArgv,
                     std::vector<std::string> packageArgv, Completed completed) {
  InstallerView& view = controller.view();
  // The worker touches no control: every change travels to the main thread with its value.
  auto show = [this, &view](int value, const std::string& text) {
    if (stop_) return;
    view.PostToMain([&view, value, text] {
      view.SetProgress(ControlId::kInstallerBarberPole, value);
      view.SetText(ControlId::kInstallerPercentageDone, text);
    });
  };
  Outcome outcome;
  // The start-up progress: 1 % to 5 % before the first tool starts.
  const auto pause = controller.startupStepPause;
  for (int n = 1; n <= 5 && !stop_; ++n) {
    show(n, std::to_string(n) + "%");
    const auto until = std::chrono::steady_clock::now() + pause;
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(10), until - std::chrono::steady_clock::now()));
    }
  }
  // Until a tool has started nothing on the system has changed: an ending program starts none.
  outcome.stopped = stop_;
  // Held until both tools are done (see the command line's run above); refused, neither tool
  // runs and the run ends on the failure page: the driver is another program's until it
  // lets go.
  driver_guard::Guard guard;
  if (!outcome.stopped) guard = driver_guard::TryTake();
  outcome.guardRefused = !outcome.stopped && !guard.held();
  if (outcome.guardRefused) controller.Log(std::string("installSomething: ") + kGuardRefused);
  const bool toolsMayRun = !outcome.stopped && guard.held();
  std::optional<driver_work::PackageRunRecord> record;
  if (toolsMayRun) record.emplace(authRefInst_, PackageOf(packageArgv));
  if (record) outcome.workRefused = record->refusal();
  if (outcome.workRefused.empty() && toolsMayRun && uninstallerArgv.empty())
    outcome.uninstallerStarted = true;
  if (outcome.workRefused.empty() && toolsMayRun && !uninstallerArgv.empty()) {
    sWaitForJQV_ = true;
    outcome.uninstallerStarted = privilege::Run(authRefInst_, uninstallerArgv, false).started;
    if (outcome.uninstallerStarted) sWaitForJQV_ = false;
  }
  if (toolsMayRun && outcome.uninstallerStarted) {
    // A line longer than one streamed piece arrives in pieces, each handled as a line (and
    // dropped for its length); the pieces after the first log nothing more.
    bool afterFullPiece = false;
    ProgressParser parser(show, [&controller, &afterFullPiece](const std::string& line) {
      if (!afterFullPiece) controller.Log(line);
    });
    privilege::RunResult result = privilege::RunStreamed(
        authRefInst_, packageArgv, [&parser, &afterFullPiece](const std::string& line) {
          parser.Feed(line + "\n");
          afterFullPiece = line.size() == process::kMaxStreamedLine;
        });
    outcome.packageStarted = result.started;
    outcome.packageExit = result.exitCode();
    if (result.endUnknown && record) record->Leave();
  }
  record.reset();
  // Let go before the end is told: the queue made next takes the guard to read its PPD.
  guard.Release();
  if (!stop_) {
    view.PostToMain([this, &controller, outcome, completed = std::move(completed)] {
      Conclude(controller, outcome, completed);
    });
  }
  workerDone_ = true;
}

void Installer::Conclude(InstallerController& controller, const Outcome& outcome,
                         const Completed& completed) {
  controller.Guarded([&] {
    if (outcome.stopped) return;
    bool installed = false;
    if (outcome.guardRefused) {
      ReportAndAbort(controller, std::string("installSomething: ") + kGuardRefused, EBUSY);
      controller.FlipWindow(WindowId::kInstallWindowFailed);
    } else if (!outcome.workRefused.empty()) {
      ReportAndAbort(controller, "installSomething: " + outcome.workRefused, EBUSY);
      controller.FlipWindow(WindowId::kInstallWindowFailed);
    } else if (!outcome.uninstallerStarted || !outcome.packageStarted) {
      ReportAndAbort(controller,
                     "AuthorizationExecuteWithPrivileges failure (need permission or superuser?), "
                     "OSStatus",
                     -60031);
      controller.Log("CFA");
    } else {
      installed = PackageEnded(controller, outcome.packageExit);
    }
    if (controller.g.gFatalAbort) {
      controller.Log("CFA");
      controller.Log("CFAF");
      installed = false;
    }
    if (completed) completed(installed);
  });
}

bool Installer::PackageEnded(InstallerController& controller, int exitCode) {
  // The uninstaller's status is not examined: removing a driver that is not there is no
  // failure. A package that did not install is: no queue may be made for a driver that
  // is missing.
  if (exitCode != 0) {
    ReportAndAbort(controller,
                   Format("Installer doInstall: the package installer failed, status %d", exitCode),
                   exitCode > 0 ? EIO : ENOEXEC);
    if (!controller.g.gCommandLineMode) controller.FlipWindow(WindowId::kInstallWindowFailed);
    return false;
  }
  if (!controller.g.gCommandLineMode) {
    InstallerView& view = controller.view();
    ControlState on;
    on.enabled = true;
    view.SetControl(ControlId::kInstallWindowDoneButton, on);
    if (controller.installDoneAction_) controller.installDoneAction_();
    ControlState off;
    off.enabled = false;
    view.SetControl(ControlId::kInstallWindowDoneButton, off);
  }
  sWaitForJQV_ = false;
  return true;
}

void Installer::DoInstall(InstallerController& controller, const std::string& toolPath,
                          const std::vector<std::string>& args, bool isPackage) {
  // Both tools change the driver: they run beside the rights keeper, so that every process of
  // the run keeps the guard taken above, however this program ends. A command line cut by
  // Ctrl-C or a signal ends what it started: the keeper asks the whole run to stop, and the
  // package install stops at its next step and removes its work folder.
  privilege::RunResult run;
  if (StopAsked()) {
    // Stopped before this tool started: it never does.
  } else if (::geteuid() != 0 || controller.CheckToolTrusted(toolPath)) {
    std::vector<std::string> argv{toolPath};
    argv.insert(argv.end(), args.begin(), args.end());
    run = privilege::RunAsCaller(argv, /*captureOutput=*/true, /*endWithCaller=*/true);
  }
  if (controller.g.gFatalAbort) return;
  if (StopAsked()) {
    // The run was stopped and has ended, every process of it: nothing more runs.
    controller.AnswerCommandFailure("it was stopped by a signal; its run has ended");
    ReportAndAbort(controller, "Installer doInstall: stopped by a signal", EINTR);
    return;
  }
  if (run.endUnknown) {
    // Nothing said how it ended, and a process of it still holds the guard: the driver may
    // still be changing, so nothing more is done, no end is reported and its record stays.
    if (runRecord_ != nullptr) runRecord_->Leave();
    controller.AnswerCommandFailure("it is not known whether '" + toolPath +
                                    "' ended: a process of its run is still running");
    ReportAndAbort(controller, "Installer doInstall: the end of '" + toolPath + "' is unknown",
                   EBUSY);
    return;
  }
  process::Result result;
  result.started = run.started;
  result.rawStatus = run.rawStatus;
  result.output = run.output;
  if (!result.started) {
    // A tool that could not start did nothing it was asked: the command failed, whichever
    // tool it was (the uninstaller's own failures are no failure; not running is).
    controller.Log("Installer doInstall: cannot start '" + toolPath + "'");
    controller.AnswerCommandFailure("cannot start '" + toolPath + "'");
    ReportAndAbort(controller, "Installer doInstall: cannot start " + toolPath, ENOENT);
    sWaitForJQV_ = false;
    return;
  }
  if (isPackage) {
    if (result.exitCode() != 0) AnswerPackageFailure(controller, result);
    PackageEnded(controller, result.exitCode());
    return;
  }
  sWaitForJQV_ = false;
}

// ---- the controller's entry ----

bool InstallerController::InstallCadmoraAndDriver(Installer::Completed completed) {
  if (!g.gCommandLineMode) {
    FlipWindow(WindowId::kInstallWindowInstalling);
    if (!authenticator.Authenticate(*this)) {
      Log("installCadmoraAndDriver: [authenticator authenticate] !theAuth ");
      EndProgram();
    }
    installer.SetAuthRef(authenticator.GetAuthRef());
    if (g.gFatalAbort) {
      Log("CFAF");
      return false;
    }
  }
  if (!chosenPPDTitle || chosenPPDTitle->empty()) {
    ReportAndAbort("installCadmoraAndDriver: no product: no complete PPD beside the installer", 0);
    Log("CFAF");
    return false;
  }
  installer.InstallDriver(*this, true, *chosenPPDTitle, std::move(completed));
  if (g.gFatalAbort) {
    Log("CFAF");
    return false;
  }
  return true;
}

void InstallerController::EnsureTemporaryFolder(const std::string& who) {
  if (CanMakeTemporaryFile()) return;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", runtime && *runtime ? runtime : "/tmp", 1);
  if (CanMakeTemporaryFile()) return;
  ::setenv("TMPDIR", paths::HomeDirectory().c_str(), 1);
  if (CanMakeTemporaryFile()) return;
  Log(who + ": Can't create tmp files at all, exit( EXIT_SUCCESS ) \n");
  EndProgram();
}

bool InstallerController::CheckToolTrusted(const std::string& toolPath) {
  std::string why;
  if (privilege::IsTrustedTool(toolPath, ::getuid(), &why)) return true;
  ReportAndAbort3s("Fatal error: the tool '", toolPath, "' cannot run with rights: " + why);
  return false;
}

process::Result InstallerController::RunVolumeTool(const std::string& toolPath,
                                                   const std::vector<std::string>& args) {
  if (::geteuid() == 0 && !CheckToolTrusted(toolPath)) return process::Result{};
  std::vector<std::string> argv{toolPath};
  argv.insert(argv.end(), args.begin(), args.end());
  // A command line cut by Ctrl-C or a signal ends what it started: the package install
  // stops at its next step and removes its work folder, where it would have run on alone.
  process::Options options;
  options.endWithCaller = SIGTERM;
  return process::Run(argv, options);
}

process::Result InstallerController::RunCupsTool(const std::string& toolPath,
                                                 const std::vector<std::string>& args) {
  std::vector<std::string> argv{toolPath};
  argv.insert(argv.end(), args.begin(), args.end());
  process::Options options;
  options.captureError = true;
  return process::Run(argv, options);
}

}  // namespace tavro::installer

// The privileged package installation: rights, the uninstaller run, the driver package run
// and the progress its output drives.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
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
  if (::geteuid() != 0 || controller.CheckToolTrusted(toolPath)) {
    std::vector<std::string> argv{toolPath};
    argv.insert(argv.end(), args.begin(), args.end());
    run = privilege::RunAsCaller(argv, /*captureOutput=*/true, /*endWithCaller=*/true);
  }
  if (controller.g.gFatalAbort) return;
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
    if (isPackage)
      ReportAndAbort(controller, "Installer doInstall: cannot start " + toolPath, ENOENT);
    controller.Log("Installer doInstall: cannot start '" + toolPath + "'");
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

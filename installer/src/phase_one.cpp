// Package phase one and the wizard's install flow: the marker hand-shake with the driver
// package's scripts, the background wait for their package, and the ends of an installation.
#include "installer/phase_one.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "installer/installer_controller.h"
#include "installer/server_selection.h"
#include "platform/paths.h"

namespace tavro::installer {

namespace {

// Completion is tested once every ten pauses, not on every pause; with a pollPause of 100 ms, that
// is once a second.
constexpr int kPollsPerTest = 10;

bool FileOpens(const std::string& path) {
  // O_NONBLOCK stops the open from waiting, as it would on a FIFO that has no writer. Only whether
  // the open succeeds counts, so the descriptor is closed at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Creates `marker` in TAVRO_WIZ_DIR; on failure sets the fatal-abort flag and logs "CFA"
// with the reason.
bool CreateMarker(InstallerController& c, const char* marker) {
  markers::WizardFolder folder = markers::WizardFolder::FromEnvironment();
  if (folder.Create(marker)) return true;
  c.globals().gFatalAbort = true;
  c.Log("CFA");
  c.Log("cannot create the marker '" + std::string(marker) + "' in '" + folder.path() +
        "': " + (folder.valid() ? "creation failed" : folder.error()));
  return false;
}

void SetupDriverOnlyButton(InstallerController& c) {
  c.SetupButton(ControlId::kDiscvrServersInstallDriverOnlyButton, false, true, 0);
}

}  // namespace

// A probe file counts only the first time it is seen, so foundCount_ never counts one index twice.
void PhaseOneProgress::Probe(const std::function<bool(size_t)>& present) {
  for (size_t i = 0; i < found_.size(); ++i) {
    if (found_[i] || !present(i)) continue;
    found_[i] = true;
    ++foundCount_;
  }
  if (filesPresentBefore_) {
    if (foundCount_ <= static_cast<int>(found_.size())) filesPresentBefore_ = false;
    foundCount_ = 1;
    found_.fill(false);
  }
}

// Moves the shown value 5% of the remaining distance to the target, capped at 0.4 per step. With a
// target of 1.0 and shown at 0, the first step is 0.05 and the next is 0.0475.
double PhaseOneProgress::Step() {
  double step = 0.05 * (target() - shown_);
  if (step > 0.4) step = 0.4;
  shown_ += step;
  return shown_;
}

PhaseOneWait::~PhaseOneWait() { Stop(); }

void PhaseOneWait::Start(InstallerController& controller, markers::WizardFolder folder,
                         std::function<void()> done) {
  // Joins any earlier wait first, so only one waiting thread exists. The flags are reset only
  // after that, because Stop leaves stop_ set.
  Stop();
  stop_ = false;
  finished_ = false;
  // The probe folder is read here, on the main thread, which owns the controller's state.
  std::string extension = paths::MapPath(controller.globals().sAPDialogExtension.value_or(""));
  thread_ = std::thread(&PhaseOneWait::Run, this, std::ref(controller), std::move(folder),
                        std::move(extension), std::move(done));
}

void PhaseOneWait::Stop() {
  stop_ = true;
  // The wait's own `done` may end the program (and so stop the wait): its thread cannot
  // join itself, and it ends right after `done` anyway; the next Stop or Start joins it.
  if (runner_.load() == std::this_thread::get_id()) return;
  if (thread_.joinable()) thread_.join();
  // Cleared after the join, so a later Stop made from the main thread is not mistaken for a call
  // from the runner.
  runner_ = std::thread::id();
}

void PhaseOneWait::Run(InstallerController& c, markers::WizardFolder folder, std::string extension,
                       std::function<void()> done) {
  // Recorded first, so a Stop reached from inside `done` can recognise its own thread.
  runner_ = std::this_thread::get_id();
  PhaseOneProgress progress;
  int counter = 0;
  bool firstProbe = true;
  bool complete = false;
  // When the loop ends through stop_ rather than through the marker, `done` is never posted.
  while (!complete && !stop_) {
    std::this_thread::sleep_for(pollPause);
    if (++counter == kPollsPerTest) {
      counter = 0;
      complete = folder.Exists(markers::kInstallDone);
    }
    // The first pass probes at once, so the bar has a value before the first ten pauses go by.
    // After that it probes only when the completion test runs.
    if (counter == 0 || firstProbe) {
      firstProbe = false;
      progress.Probe([&](size_t i) { return FileOpens(extension + kPhaseOneProbeFiles[i]); });
    }
    const double shown = progress.Step();
    // The value travels with its redraw: only the main thread touches the bar.
    c.view().PostToMain(
        [&c, shown] { c.view().SetProgress(ControlId::kInstallerBarberPole, shown); });
  }
  if (complete) {
    // The marker is removed once it is seen, and a failure is only logged. The negated errno is
    // written in an OSErr style.
    if (!folder.Remove(markers::kInstallDone)) {
      char line[96];
      std::snprintf(line, sizeof line, "unlink \"%s\" OSErr %d", markers::kInstallDone, -errno);
      c.Log(line);
    }
    if (done) c.view().PostToMain(std::move(done));
  }
  finished_ = true;
}

void hitDiscInstall(InstallerController& c) {
  // The chosen printer's title fills in when the user gave no name or an empty one.
  if ((!c.usersPrinterName || c.usersPrinterName->empty()) && c.chosenPrinterTitle) {
    c.usersPrinterName = c.chosenPrinterTitle;
  }
  // Adding another printer only creates printers. In phase one the install is left to the hook.
  // Otherwise the install runs directly, and "CFA" is logged if it cannot start or reports
  // failure.
  if (c.addingAnotherPrinter) {
    c.CreateProductsPrinters(c.usersPrinterName);
  } else if (c.PKGPhaseOneEnabled) {
    if (c.phaseOneAwaitInstallHook) c.phaseOneAwaitInstallHook();
  } else if (!c.InstallCadmoraAndDriver([&c](bool installed) {
               if (!installed) c.Log("CFA");
             })) {
    c.Log("CFA");
  }
}

bool phaseOneAwaitInstall(InstallerController& c, PhaseOneWait& wait) {
  InstallerGlobals& g = c.globals();
  markers::WizardFolder folder = markers::WizardFolder::FromEnvironment();
  // The command is written into the kJqvDelete marker with a trailing NUL byte.
  std::string command = c.JQVcommand;
  command.push_back('\0');
  // kInstall is attempted only after kJqvDelete is written; if the first fails, the second is
  // never created.
  if (!folder.Create(markers::kJqvDelete, command) || !folder.Create(markers::kInstall)) {
    g.gFatalAbort = true;
    c.Log("CFA");
    c.Log("phaseOneAwaitInstall: cannot write the markers in '" + folder.path() + "'" +
          (folder.valid() ? std::string() : ": " + folder.error()));
    return false;
  }
  ControlState pole;
  pole.opacity = 1.0;
  pole.visible = true;
  c.view().SetControl(ControlId::kInstallerBarberPole, pole);
  c.view().SetProgressAnimation(ControlId::kInstallerBarberPole, true);
  c.FlipWindow(WindowId::kInstallWindowInstalling);
  // A fatal flag set by this point keeps the wait from starting, even though the installing window
  // is already shown.
  if (g.gFatalAbort) return false;
  // The wait posts `done` to the main thread, so hitInstallDone runs there, inside Guarded.
  wait.Start(c, std::move(folder), [&c] { c.Guarded([&c] { hitInstallDone(c); }); });
  return true;
}

void hitInstallDone(InstallerController& c) {
  InstallerGlobals& g = c.globals();
  // An update creates printers without a user name and skips the rest, including the driver-only
  // check.
  if (g.gDoingUpdate) {
    c.CreateProductsPrinters(std::nullopt);
    return;
  }
  if (c.installDriverOnlyFlag) return;
  ControlState hidden;
  hidden.visible = false;
  hidden.enabled = false;
  c.view().SetControl(ControlId::kDiscvrServersInstallDriverOnlyButton, hidden);
  // The IPv4 server is filled from the typed address, and failing that from the server name; an
  // address already in ipv4NS is kept.
  if (!c.ipv4NS) {
    if (!c.ipAddrServersIPaddr) c.ipAddrServersIPaddr = c.serverName;
    c.ipv4NS = c.ipAddrServersIPaddr;
  }
  c.CreateProductsPrinters(c.usersPrinterName);
}

void hitDiscInstallDrvrOnly(InstallerController& c) {
  CancelSearchImplicitly(c);
  ControlState pole;
  pole.opacity = 0.8;
  pole.visible = false;
  c.view().SetProgressAnimation(ControlId::kDiscvrServersBarberPole, false);
  c.view().SetControl(ControlId::kDiscvrServersBarberPole, pole);
  c.view().ShowSheet(SheetId::kInstallDriverOnly, WindowId::kDiscvrServers);
}

void hitInstallDrvrOnlyCncl(InstallerController& c) {
  // In phase one, cancelling logs "Exit 50" before the failing exit.
  if (c.PKGPhaseOneEnabled) {
    c.Log("Exit 50");
    c.MyExitFail();
  }
  setupInstallDriverOnly(c, false);
  SetupDriverOnlyButton(c);
  c.view().EndSheet(SheetId::kInstallDriverOnly, 0);
}

void hitInstallDrvrOnlyCont(InstallerController& c) {
  if (c.PKGPhaseOneEnabled) {
    // If CreateMarker fails, it has already set the fatal flag and logged why, and the program
    // keeps running.
    if (CreateMarker(c, markers::kInstallDriverOnly)) c.EndProgram();
    return;
  }
  setupInstallDriverOnly(c, true);
  SetupDriverOnlyButton(c);
  c.view().EndSheet(SheetId::kInstallDriverOnly, 1);
  c.FlipWindow(WindowId::kInstallWindowInstalling);
  // Succeeding goes straight to the success window. Failing to start, or reporting failure, only
  // logs "CFA".
  const bool started = c.InstallCadmoraAndDriver([&c](bool installed) {
    if (installed) {
      c.FlipWindow(WindowId::kInstallSucceeded);
    } else {
      c.Log("CFA");
    }
  });
  if (!started) c.Log("CFA");
}

void setupInstallDriverOnly(InstallerController& c, bool driverOnly) {
  c.installDriverOnlyFlag = driverOnly;
  auto set = [&c](ControlId control, ControlState state) { c.view().SetControl(control, state); };
  ControlState hiddenWhenDriverOnly;
  // Driver-only hides the printer-name lines. The two "existing" lines are hidden in both modes.
  hiddenWhenDriverOnly.visible = !driverOnly;
  set(ControlId::kInstallSucceededPrinterName, hiddenWhenDriverOnly);
  set(ControlId::kInstallSucceededWasCreated, hiddenWhenDriverOnly);
  ControlState hidden;
  hidden.visible = false;
  set(ControlId::kInstallSucceededAnExisting, hidden);
  set(ControlId::kInstallSucceededEachExisting, hidden);
  ControlState button;
  // Driver-only makes the add-another and set-default buttons fully transparent and disabled.
  button.opacity = driverOnly ? 0.0 : 1.0;
  button.enabled = !driverOnly;
  set(ControlId::kInstallSucceededAddAnother, button);
  set(ControlId::kInstallSucceededSetDefault, button);
}

void hitFinish(InstallerController& c) {
  // In phase one, the program ends only after the success marker is written.
  if (c.PKGPhaseOneEnabled && !CreateMarker(c, markers::kFinishSuccess)) return;
  c.EndProgram();
}

}  // namespace tavro::installer

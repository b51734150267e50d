// Package phase one and the wizard's install flow: the Install action, the marker hand-shake
// with the driver package's scripts and the wait for their package, the end of an
// installation, the driver-only flow and Finish.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "installer/wiz_markers.h"

namespace tavro::installer {

class InstallerController;

// The files whose appearance measures the package's progress, relative to the
// print-dialog-extension folder, in the order they are probed.
inline constexpr std::array<const char*, 6> kPhaseOneProbeFiles = {
    "/tavrocupsfilter",
    "/about.png",
    "/wrln10.framework/Versions/A/wrln10",
    "/ZU731406 (KP).plugin",
    "/BM_Help/en/Output/1UpPerfectBinding.html",
    "/Help/en/Output/MacDriverHelp.htm",
};

// The wait's count of probe files and the bar's value. Files that an earlier installation
// left in place count only once a probe has seen one of them missing; from then on each file
// counts once, when it appears.
class PhaseOneProgress {
 public:
  // One probe: `present(i)` answers whether probe file i exists now (asked only for files
  // not yet counted).
  void Probe(const std::function<bool(size_t)>& present);
  // One poll's move of the bar: 5 % of the way to foundCount × 100 / 7, at most 0.4.
  // Answers the new value.
  double Step();
  int foundCount() const { return foundCount_; }
  double shown() const { return shown_; }
  double target() const { return foundCount_ * 100.0 / 7.0; }

 private:
  int foundCount_ = 1;
  std::array<bool, 6> found_{};
  bool filesPresentBefore_ = true;
  double shown_ = 0.0;
};

// The background wait for the package's completion marker. One wait at a time; the thread
// is joined by Stop() and by the destructor, so it never outlives the controller it posts to
// when the controller owns the wait.
class PhaseOneWait {
 public:
  PhaseOneWait() = default;
  ~PhaseOneWait();
  PhaseOneWait(const PhaseOneWait&) = delete;
  PhaseOneWait& operator=(const PhaseOneWait&) = delete;

  // Starts the wait over `folder`: every 100 ms a poll, once a second a test of the
  // completion marker and a probe of the progress files; the bar's value is posted to the
  // main thread with its redraw. Once the marker is there it is removed and `done` runs on
  // the main thread.
  void Start(InstallerController& controller, markers::WizardFolder folder,
             std::function<void()> done);
  // Ends a running wait without `done`; waits for its thread.
  void Stop();
  bool running() const { return thread_.joinable() && !finished_; }

  // The pause between two polls (tests shorten it).
  std::chrono::milliseconds pollPause{100};

 private:
  void Run(InstallerController& controller, markers::WizardFolder folder, std::string extension,
           std::function<void()> done);
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  // The wait's own thread, which Stop must not join.
  std::atomic<std::thread::id> runner_{};
};

// Install (hitDiscInstall:): a further queue when adding another printer, the phase-one
// hand-shake in phase one (controller.phaseOneAwaitInstallHook), else the package run
// ("CFA" logged when it was aborted).
void hitDiscInstall(InstallerController& controller);

// The phase-one hand-shake (phaseOneAwaitInstall:): writes zuv_wiz_jqv_delete (JQVcommand
// and one zero byte) and zuv_wiz_install into TAVRO_WIZ_DIR, shows the installing page and
// starts `wait`, which calls hitInstallDone on the main thread. A folder that is not private
// (a link, writable by others, missing) or a marker that cannot be made: fatal-abort flag,
// "CFA" logged, nothing written and no wait. False then.
bool phaseOneAwaitInstall(InstallerController& controller, PhaseOneWait& wait);

// The end of an installation (hitInstallDone:): the update's re-creation of every queue,
// nothing after a driver-only run, else the chosen server's queue.
void hitInstallDone(InstallerController& controller);

// Driver only: the button (waits for a running discovery, shows the sheet), the sheet's
// Cancel and Continue, and the success page's form.
void hitDiscInstallDrvrOnly(InstallerController& controller);
void hitInstallDrvrOnlyCncl(InstallerController& controller);
void hitInstallDrvrOnlyCont(InstallerController& controller);
void setupInstallDriverOnly(InstallerController& controller, bool driverOnly);

// Finish: in phase one leaves zuv_wiz_finish_success; ends the program.
void hitFinish(InstallerController& controller);

}  // namespace tavro::installer

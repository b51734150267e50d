// Package phase one: the marker hand-shake, the wait for the package and its progress, the
// driver-only flow and Finish, and marker folders that are not private.
#include "installer/phase_one.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>

#include "installer/installer_controller.h"
#include "installer_fixture.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace tavro::installer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One part of the bar in seven: a first probe that finds nothing already sets the target to one
// part, and each of the six probe files that later appears adds one more, reaching 7 × 100/7 =
// 100.
constexpr double kSeventh = 100.0 / 7.0;

TEST(PhaseOneProgress, FilesLeftInPlaceCountOnlyOnceTheyAppear) {
  // All six present throughout: the bar creeps towards 100/7 and stays there.
  PhaseOneProgress still;
  // 2000 steps are far more than the bar needs to close on its target, so the checks see where it
  // settles: within 0.01 of 100/7 and never past it, with foundCount left at 1 because files
  // already present at the first probe add nothing.
  for (int i = 0; i < 2000; ++i) {
    still.Probe([](size_t) { return true; });
    still.Step();
  }
  EXPECT_EQ(still.foundCount(), 1);
  EXPECT_NEAR(still.shown(), kSeventh, 0.01);
  EXPECT_LE(still.shown(), kSeventh);

  // None at first, then one more per probe: the target rises by 100/7 each, up to 100.
  PhaseOneProgress appearing;
  // A first probe finding none sets the target to one seventh; each later probe with one more
  // present file (present = 1 to 6) lifts it by a further seventh, so present = 6 gives 7 × 100/7
  // = 100.
  appearing.Probe([](size_t) { return false; });
  EXPECT_DOUBLE_EQ(appearing.target(), kSeventh);
  for (size_t present = 1; present <= 6; ++present) {
    appearing.Probe([present](size_t i) { return i < present; });
    EXPECT_DOUBLE_EQ(appearing.target(), (present + 1) * kSeventh);
  }
  // A further probe with every file present keeps the target at 100 rather than climbing past it.
  appearing.Probe([](size_t) { return true; });
  EXPECT_DOUBLE_EQ(appearing.target(), 100.0);
  // A step covers 5 % of the way, at most 0.4.
  EXPECT_DOUBLE_EQ(appearing.Step(), 0.4);
  PhaseOneProgress near;
  near.Probe([](size_t) { return false; });
  // From 0 towards 100/7 ≈ 14.29 the 5 % rule gives about 0.71, still above the cap, so the step
  // is again 0.4.
  EXPECT_DOUBLE_EQ(near.Step(), 0.4);
  for (int i = 0; i < 40; ++i) near.Step();
  const double before = near.shown();
  // 0.05 × gap < 0.4 holds once the gap is under 8; after 41 steps the gap is below that, so the
  // next step checks the proportional branch rather than the cap.
  ASSERT_LT(0.05 * (kSeventh - before), 0.4);
  EXPECT_NEAR(near.Step() - before, 0.05 * (kSeventh - before), 1e-12);
}

// Members are built in declaration order, so the marker folder exists, is made private (0700) and
// is named in TAVRO_WIZ_DIR before the controller is built; a folder others may write would be
// refused, as MarkerFolderThatIsNotPrivateIsRefusedAndNothingIsWritten shows.
class PhaseOneTest : public ::testing::Test {
 protected:
  PhaseOneTest()
      : controller(view, globals, bed.Context({"en-US"}, "en_US", {"installer", "PHASE_ONE"})) {
    ::chmod(markerDir.c_str(), 0700);
    controller.PKGPhaseOneEnabled = true;
    // Polls every millisecond, so tests that wait through hundreds of polls end quickly.
    wait.pollPause = std::chrono::milliseconds(1);
  }
  std::string Marker(const char* name) const { return markerDir + "/" + name; }
  // The sorted names of every entry in the marker folder, used to check what was written there.
  std::vector<std::string> MarkerNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(markerDir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::InstallerBed bed;
  tavro::testing::TempDir temp{"tavro-wiz"};
  std::string markerDir = temp.mkdir("markers");
  tavro::testing::ScopedEnv wizDir{"TAVRO_WIZ_DIR", markerDir.c_str()};
  testing::RecordingView view;
  InstallerGlobals globals;
  InstallerController controller;
  PhaseOneWait wait;  // after the controller: its thread ends first
};

// The command holds backslash escapes, spaces and quotes: the delete marker must hold it byte for
// byte followed by one zero byte, the install marker must be empty, the window must flip once to
// installing, and the wait stays running until it is stopped here.
TEST_F(PhaseOneTest, HandShakeWritesTheCommandWithItsZeroByteAndWaits) {
  controller.JQVcommand = "/vol/Tavro\\ Printer/Tavro\\ Software\\ Uninstaller -S $USER -d 'X'";
  ASSERT_TRUE(phaseOneAwaitInstall(controller, wait));
  EXPECT_EQ(tavro::testing::ReadFile(Marker(markers::kJqvDelete)),
            controller.JQVcommand + std::string(1, '\0'));
  EXPECT_EQ(tavro::testing::ReadFile(Marker(markers::kInstall)), "");
  EXPECT_THAT(view.flips, ElementsAre(WindowId::kInstallWindowInstalling));
  EXPECT_TRUE(wait.running());
  wait.Stop();
  EXPECT_FALSE(globals.gFatalAbort);
}

// A done marker present before the wait starts ends it: the callback runs once on the wait's
// thread, hence the atomic counter, and the marker is removed.
TEST_F(PhaseOneTest, DoneMarkerAlreadyThereEndsTheWaitAtTheFirstTest) {
  ASSERT_TRUE(markers::WizardFolder(markerDir).Create(markers::kInstallDone));
  std::atomic<int> done{0};
  wait.Start(controller, markers::WizardFolder(markerDir), [&] { ++done; });
  ASSERT_TRUE(tavro::testing::WaitUntil([&] { return done.load() == 1; }));
  EXPECT_FALSE(std::filesystem::exists(Marker(markers::kInstallDone)));
  // The marker is tested once every tenth poll: ten bar moves came before.
  std::lock_guard<std::mutex> lock(view.mutex);
  EXPECT_EQ(view.progress.size(), 10u);
}

// Every probe file exists before the wait starts, so none counts as appearing and the bar can only
// close on the first seventh.
TEST_F(PhaseOneTest, ProbeFilesBeneathTheDialogExtensionMoveTheBar) {
  globals.sAPDialogExtension =
      std::string("/Library/Printers/Tavro/PDEs/ZU731406/ZU731406 (KP).plugin");
  const std::string extension = bed.root + *globals.sAPDialogExtension;
  for (const char* probe : kPhaseOneProbeFiles) {
    std::filesystem::create_directories(std::filesystem::path(extension + probe).parent_path());
    ASSERT_TRUE(tavro::testing::WriteFile(extension + probe, "x"));
  }
  std::atomic<int> done{0};
  wait.Start(controller, markers::WizardFolder(markerDir), [&] { ++done; });
  // More than 400 bar moves, each at most 0.4, leave ample steps for the bar to settle near 100/7
  // before the done marker ends the wait.
  ASSERT_TRUE(tavro::testing::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(view.mutex);
    return view.progress.size() > 400;
  }));
  ASSERT_TRUE(markers::WizardFolder(markerDir).Create(markers::kInstallDone));
  ASSERT_TRUE(tavro::testing::WaitUntil([&] { return done.load() == 1; }));
  std::lock_guard<std::mutex> lock(view.mutex);
  // The last recorded move, made on the barber-pole control, is where the bar stood when the wait
  // ended.
  const double last = view.progress.back().second;
  EXPECT_EQ(view.progress.back().first, ControlId::kInstallerBarberPole);
  EXPECT_GT(last, 12.0);  // all six were there before: only 100/7 counts
  EXPECT_LE(last, kSeventh);
}

// Four folders are tried: one anyone may write, a link to the fixture's private folder (refused as
// a link even though its target is private), one that does not exist, and an empty name; each must
// make the hand-shake fail, set the fatal flag and leave the wait unstarted.
TEST_F(PhaseOneTest, MarkerFolderThatIsNotPrivateIsRefusedAndNothingIsWritten) {
  const std::string open = temp.mkdir("open");
  ::chmod(open.c_str(), 0777);
  const std::string link = temp.path() + "/link";
  std::filesystem::create_symlink(markerDir, link);
  const struct { std::string folder; } cases[] = {{open}, {link}, {temp.path() + "/missing"}, {""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    tavro::testing::ScopedEnv env("TAVRO_WIZ_DIR", c.folder.c_str());
    // Reset for each case, so each case must set the flag on its own.
    globals.gFatalAbort = false;
    EXPECT_FALSE(phaseOneAwaitInstall(controller, wait));
    EXPECT_TRUE(globals.gFatalAbort);
    EXPECT_FALSE(wait.running());
  }
  // Nothing was written in either real folder, and no window was shown.
  EXPECT_THAT(MarkerNames(), IsEmpty());
  EXPECT_TRUE(std::filesystem::is_empty(open));
  EXPECT_THAT(view.flips, IsEmpty());
  EXPECT_THAT(bed.log.str(), HasSubstr("CFA"));
}

// Each end action must write its own marker into the fixture's folder (TAVRO_WIZ_DIR is still set)
// and quit once; each case gets a fresh controller, since each action ends the one it runs on.
TEST_F(PhaseOneTest, EndsLeaveTheirMarkers) {
  const struct {
    void (*action)(InstallerController&);
    const char* marker;
  } cases[] = {
      {hitInstallDrvrOnlyCont, markers::kInstallDriverOnly},
      {hitFinish, markers::kFinishSuccess},
      {hitInstallDrvrOnlyCncl, markers::kFinishFail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    testing::RecordingView endView;
    InstallerGlobals endGlobals;
    InstallerController ending(endView, endGlobals, bed.Context());
    ending.PKGPhaseOneEnabled = true;
    ending.Guarded([&] { c.action(ending); });
    EXPECT_TRUE(ending.ended());
    EXPECT_TRUE(std::filesystem::exists(Marker(c.marker)));
    EXPECT_EQ(endView.quits, 1);
  }
  EXPECT_THAT(bed.log.str(), HasSubstr("Exit 50"));
}

// With phase one off, the driver-only success page must hide the printer name and "was created"
// texts and leave both queue buttons transparent and disabled.
TEST_F(PhaseOneTest, DriverOnlySuccessPageShowsNoQueue) {
  controller.PKGPhaseOneEnabled = false;
  setupInstallDriverOnly(controller, true);
  EXPECT_TRUE(controller.installDriverOnlyFlag);
  EXPECT_EQ(view.LastVisible(ControlId::kInstallSucceededPrinterName), false);
  EXPECT_EQ(view.LastVisible(ControlId::kInstallSucceededWasCreated), false);
  for (ControlId button :
       {ControlId::kInstallSucceededAddAnother, ControlId::kInstallSucceededSetDefault}) {
    // Searching the recorded changes from the end finds the last change of each button, the state
    // it was left in.
    const auto& last =
        *std::find_if(view.controls.rbegin(), view.controls.rend(),
                      [button](const auto& change) { return change.first == button; });
    EXPECT_EQ(last.second.opacity, 0.0);
    EXPECT_EQ(last.second.enabled, false);
  }
  // After a driver-only run the end of the installation creates no queue.
  hitInstallDone(controller);
  EXPECT_FALSE(controller.ended());
}

// In phase one a disc install calls the hook once in place of the real hand-shake, and copies the
// chosen printer title into the user's printer name.
TEST_F(PhaseOneTest, InstallInPhaseOneGoesToTheHandShake) {
  int waits = 0;
  controller.phaseOneAwaitInstallHook = [&] { ++waits; };
  controller.chosenPrinterTitle = std::string("Office_print");
  hitDiscInstall(controller);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(controller.usersPrinterName, "Office_print");
}

}  // namespace
}  // namespace tavro::installer

// The wizard's actions as the view calls them: the controller's members run the selection
// windows' and install flow's handlers over its own state, hand their beeps to the view and
// stop the wait for the package when the program ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "installer/installer_controller.h"
#include "installer/wiz_markers.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tree_snapshot.h"
#include "testsupport/wait.h"
#include "wizard_fixture.h"

namespace tavro::installer {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds on testing::WizardTest's controller, view and scripted servers, and points the
// controller's marker files at a private temporary folder.
class WizardControllerTest : public testing::WizardTest {
 protected:
  WizardControllerTest() {
    // The controller's own selection state queries through the scripted network.
    controller.selection().services = selection.services;
    // A 1 ms pause lets the package wait notice markers and stop requests quickly.
    controller.phaseOneWait().pollPause = std::chrono::milliseconds(1);
    ::chmod(markerDir.c_str(), 0700);
  }

  // The last enabled state set for `control`, if any.
  std::optional<bool> LastEnabled(ControlId control) {
    // Scans newest first, so the latest enabled state wins; entries that set no enabled state are
    // skipped.
    for (auto it = view.controls.rbegin(); it != view.controls.rend(); ++it) {
      if (it->first == control && it->second.enabled) return *it->second.enabled;
    }
    return std::nullopt;
  }
  // The marker files' names, sorted.
  std::vector<std::string> MarkerNames() const {
    std::vector<std::string> names;
    for (const auto& entry : tavro::testing::TreeSnapshot(markerDir)) names.push_back(entry.first);
    return names;
  }

  // wrapper labels the step in failure traces.
  struct Step {
    const char* wrapper;
    std::function<void()> action;
    std::function<void()> check;
  };
  // Each action runs before its check, and state carries from one step to the next, so the steps
  // depend on their order.
  void Run(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.wrapper);
      step.action();
      step.check();
    }
  }

  // Declaration order matters: markerDir is made inside temp, and wizDir sets TAVRO_WIZ_DIR to
  // markerDir for the fixture's lifetime.
  tavro::testing::TempDir temp{"tavro-wizctl"};
  std::string markerDir = temp.mkdir("markers");
  tavro::testing::ScopedEnv wizDir{"TAVRO_WIZ_DIR", markerDir.c_str()};
};

TEST_F(WizardControllerTest, ServerPagesRunOverTheControllersSelection) {
  Discover({testing::ServerLine("Office", "Tavro X", "10.0.0.7")});
  answers["10.0.0.7"] = Server("Tavro X");
  ServerSelection& s = controller.selection();
  Run({
      {"HitDiscServerCell", [&] { controller.HitDiscServerCell(0); },
       [&] {
         EXPECT_EQ(s.chosenRow, 0);
         EXPECT_EQ(LastEnabled(ControlId::kDiscvrServersNextButton), true);
       }},
      {"HitDiscNext", [&] { controller.HitDiscNext(); },
       [&] {
         EXPECT_THAT(queried, ElementsAre("10.0.0.7"));
         EXPECT_EQ(view.flips.back(), WindowId::kDiscvrServersData);
         EXPECT_EQ(s.dataWindow.printerNameText, "Office_print");
       }},
      {"HitDiscChooseQueue", [&] { controller.HitDiscChooseQueue(1); },
       [&] { EXPECT_EQ(s.dataWindow.printerNameText, "Office_hold"); }},
      {"PrinterNameTextDidChange, trailing slash",
       [&] { controller.PrinterNameTextDidChange(ControlId::kDiscvrServerPrinterName, "Mine/"); },
       [&] {
         EXPECT_EQ(view.beeps, 1);
         EXPECT_EQ(view.texts[ControlId::kDiscvrServerPrinterName], "Mine");
         EXPECT_EQ(s.dataWindow.printerNameText, "Mine");
         EXPECT_EQ(controller.usersPrinterName, std::optional<std::string>("Mine"));
         EXPECT_EQ(LastEnabled(ControlId::kDiscvrServerInstallButton), true);
       }},
      {"PrinterNameTextDidChange, emptied",
       [&] { controller.PrinterNameTextDidChange(ControlId::kDiscvrServerPrinterName, ""); },
       [&] { EXPECT_EQ(LastEnabled(ControlId::kDiscvrServerInstallButton), false); }},
      {"PrinterNameTextDidChange, 65 bytes keeps the button",
       [&] {
         controller.PrinterNameTextDidChange(ControlId::kDiscvrServerPrinterName,
                                             std::string(64, 'n'));
         controller.PrinterNameTextDidChange(ControlId::kDiscvrServerPrinterName,
                                             std::string(64, 'n') + "x");
       },
       [&] {
         EXPECT_EQ(view.beeps, 2);
         EXPECT_EQ(view.texts[ControlId::kDiscvrServerPrinterName], std::string(64, 'n'));
         EXPECT_EQ(LastEnabled(ControlId::kDiscvrServerInstallButton), true);
       }},
      {"PrinterNameTextDidChange, a field without a printer name",
       [&] { controller.PrinterNameTextDidChange(ControlId::kVersionString, "x/"); },
       [&] {
         EXPECT_EQ(view.beeps, 2);
         EXPECT_EQ(view.texts.count(ControlId::kVersionString), 0u);
       }},
      {"HitDiscGoBackToDisc", [&] { controller.HitDiscGoBackToDisc(); },
       [&] {
         EXPECT_EQ(view.flips.back(), WindowId::kDiscvrServers);
         EXPECT_FALSE(controller.usersPrinterName.has_value());
       }},
      {"HitAddAnotherPrinter",
       [&] {
         // Join waits for the new discovery before its row count is checked.
         controller.HitAddAnotherPrinter();
         controller.discovery()->Join();
       },
       [&] {
         EXPECT_TRUE(controller.addingAnotherPrinter);
         EXPECT_EQ(view.flips.back(), WindowId::kDiscvrServers);
         EXPECT_EQ(controller.numRowsInTableViewDisc, 1);
       }},
  });
  EXPECT_FALSE(controller.ended());
}

TEST_F(WizardControllerTest, AddByAddressPageRunsOverTheControllersWindow) {
  Discover({testing::ServerLine("Office", "Tavro X", "10.0.0.7")});
  answers["10.0.0.9"] = Server("Tavro X", {"hold", "print"});
  AddPrinterWindow& w = controller.addPrinterWindow();
  Run({
      {"HitDiscAddByNameOrIPAddr", [&] { controller.HitDiscAddByNameOrIPAddr(); },
       [&] { EXPECT_EQ(view.flips.back(), WindowId::kIpAddrServer); }},
      {"NameOrAddressTextDidChange, a match", [&] { controller.NameOrAddressTextDidChange("Off"); },
       [&] {
         EXPECT_TRUE(w.listShown);
         EXPECT_EQ(controller.numRowsInTableViewIPAd, 1);
         EXPECT_THAT(queried, IsEmpty());
       }},
      {"NameOrAddressCommand",
       [&] { EXPECT_TRUE(controller.NameOrAddressCommand(FieldCommand::kMoveDown)); },
       [&] { EXPECT_EQ(w.listSelectedRow, 0); }},
      {"NameOrAddressTextDidChange, an address",
       [&] { controller.NameOrAddressTextDidChange("10.0.0.9"); },
       [&] {
         EXPECT_THAT(queried, Contains("10.0.0.9"));
         EXPECT_THAT(w.queueItems, ElementsAre("hold", "print"));
         EXPECT_EQ(w.queueSelected, 1);
       }},
      {"HitIPaddrChooseQueue", [&] { controller.HitIPaddrChooseQueue(0); },
       [&] { EXPECT_EQ(w.queueSelected, 0); }},
      {"NameOrAddressTextDidChange, 65 bytes",
       [&] { controller.NameOrAddressTextDidChange(std::string(65, '1')); },
       [&] {
         EXPECT_EQ(view.beeps, w.beeps);
         EXPECT_GE(view.beeps, 1);
       }},
      {"PrinterNameTextDidChange on the add-by-address page",
       [&] { controller.PrinterNameTextDidChange(ControlId::kIpAddrServerPrinterName, "Desk#"); },
       [&] {
         EXPECT_EQ(w.printerNameText, "Desk");
         EXPECT_TRUE(w.installEnabled);
         EXPECT_EQ(view.texts[ControlId::kIpAddrServerPrinterName], "Desk");
         EXPECT_EQ(LastEnabled(ControlId::kIpAddrServerInstallButton), true);
         EXPECT_EQ(view.beeps, w.beeps);
       }},
      {"HitIPaddrNetworkPrinters",
       [&] {
         controller.HitIPaddrNetworkPrinters();
         controller.discovery()->Join();
       },
       [&] { EXPECT_EQ(view.flips.back(), WindowId::kDiscvrServers); }},
  });
  EXPECT_FALSE(controller.ended());
}

TEST_F(WizardControllerTest, ClosingTheInstallingPageStopsTheWaitAndLeavesFinishFail) {
  // With phase one on, Install writes the install marker and starts the package wait; the
  // non-empty JQVcommand adds kJqvDelete.
  controller.PKGPhaseOneEnabled = true;
  controller.JQVcommand = "uninstall -d 'X'";
  controller.HitDiscInstall();
  EXPECT_EQ(view.flips.back(), WindowId::kInstallWindowInstalling);
  EXPECT_THAT(MarkerNames(), ElementsAre(markers::kInstall, markers::kJqvDelete));
  ASSERT_TRUE(controller.phaseOneWait().running());

  // Closing the installing page stops the wait, ends the program once and writes kFinishFail.
  controller.Guarded([&] { controller.WindowWillClose(); });
  EXPECT_FALSE(controller.phaseOneWait().running());
  EXPECT_TRUE(controller.ended());
  EXPECT_EQ(view.quits, 1);
  EXPECT_THAT(MarkerNames(),
              ElementsAre(markers::kFinishFail, markers::kInstall, markers::kJqvDelete));
  // Once ended, every later action does nothing.
  controller.HitFinish();
  EXPECT_FALSE(std::filesystem::exists(markerDir + "/" + markers::kFinishSuccess));
}

TEST_F(WizardControllerTest, ProgramEndedByTheWaitsOwnReportStopsWithoutJoiningItself) {
  // kInstallDone exists before the wait starts, and the callback ends the program from the wait's
  // own thread.
  ASSERT_TRUE(markers::WizardFolder(markerDir).Create(markers::kInstallDone));
  controller.phaseOneWait().Start(controller, markers::WizardFolder(markerDir), [this] {
    controller.Guarded([this] { controller.MyExitFail(); });
  });
  // WaitUntil polls until the end is seen; Stop is then called from the test thread.
  ASSERT_TRUE(tavro::testing::WaitUntil([this] { return controller.ended(); }));
  controller.phaseOneWait().Stop();
  EXPECT_FALSE(controller.phaseOneWait().running());
  EXPECT_EQ(view.quits, 1);
}

TEST_F(WizardControllerTest, PackageMarkerFolderNotPrivateStartsNoWait) {
  ::chmod(markerDir.c_str(), 0777);
  controller.PKGPhaseOneEnabled = true;
  controller.HitDiscInstall();
  EXPECT_FALSE(controller.phaseOneWait().running());
  EXPECT_TRUE(globals.gFatalAbort);
  EXPECT_THAT(MarkerNames(), IsEmpty());
}

TEST_F(WizardControllerTest, DriverOnlyAndFinishEndTheProgramWithTheirMarkers) {
  // Each case starts with a fresh 0700 folder, view, globals and controller, so markers and quit
  // counts belong to that case alone. Finish always ends the program but writes kFinishSuccess
  // only in phase one. Cancel writes kFinishFail and ends only in phase one.
  const struct {
    const char* wrapper;
    bool phaseOne;
    std::function<void(InstallerController&)> action;
    std::vector<std::string> markers;
    bool ends;
  } cases[] = {
      {"HitFinish, phase one",
       true,
       [](InstallerController& c) { c.HitFinish(); },
       {markers::kFinishSuccess},
       true},
      {"HitFinish", false, [](InstallerController& c) { c.HitFinish(); }, {}, true},
      {"HitInstallDrvrOnlyCont, phase one",
       true,
       [](InstallerController& c) { c.HitInstallDrvrOnlyCont(); },
       {markers::kInstallDriverOnly},
       true},
      {"HitInstallDrvrOnlyCncl, phase one",
       true,
       [](InstallerController& c) { c.HitInstallDrvrOnlyCncl(); },
       {markers::kFinishFail},
       true},
      {"HitInstallDrvrOnlyCncl",
       false,
       [](InstallerController& c) { c.HitInstallDrvrOnlyCncl(); },
       {},
       false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.wrapper);
    std::filesystem::remove_all(markerDir);
    std::filesystem::create_directory(markerDir);
    ::chmod(markerDir.c_str(), 0700);
    testing::RecordingView caseView;
    InstallerGlobals caseGlobals;
    InstallerController c(caseView, caseGlobals, Context(&log));
    c.PKGPhaseOneEnabled = test.phaseOne;
    c.HitDiscInstallDrvrOnly();
    EXPECT_THAT(caseView.sheets, ElementsAre(SheetId::kInstallDriverOnly));
    test.action(c);
    EXPECT_EQ(MarkerNames(), test.markers);
    EXPECT_EQ(c.ended(), test.ends);
    EXPECT_EQ(caseView.quits, test.ends ? 1 : 0);
  }
}

TEST_F(WizardControllerTest, InstallDoneAfterDriverOnlyCreatesNoQueue) {
  // After a driver-only install, HitInstallDone sets no control and does not end the program.
  controller.installDriverOnlyFlag = true;
  controller.HitInstallDone();
  EXPECT_THAT(view.controls, IsEmpty());
  EXPECT_FALSE(controller.ended());
}

}  // namespace
}  // namespace tavro::installer

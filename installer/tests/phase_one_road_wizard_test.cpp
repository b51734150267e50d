// Phase one's road: the driver package opened as a user opens it runs its scripts, which
// start the wizard with PHASE_ONE and a private marker folder. The test's own wizard (the
// real frame and controller, under Xvfb inside the test's network) takes the program's
// place: a relay stands where the scripts start the program, hands the test its arguments
// and marker folder, and ends with the status the wizard's run gives it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "wizard_road_bed.h"

namespace tavro::installer {
namespace {

namespace fs = std::filesystem;
using tavro::testing::ReadFile;
using tavro::testing::WaitFor;
using tavro::testing::WaitUntil;
using tavro::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

static auto* const env =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxWidgetTestEnvironment);

const std::string kPackage = testing::kRoadVolume + "/OSX installer.pkg";

struct PhaseOneCase {
  const char* name;
  // The scripts' knobs.
  std::map<std::string, std::string> knobs;
  // What the user does once the discovered servers are listed (the press on row `press`);
  // answers false when a step could not be done.
  std::function<bool(WizardFrame&, int press)> user;
  int packageStatus;
  bool deleteLineRan;
  bool queueMade;
};

class PhaseOneRoad : public testing::WizardRoad,
                     public ::testing::WithParamInterface<PhaseOneCase> {
 protected:
  // Opens the package as a user does; the scripts start the relay in the program's place.
  void OpenThePackage(const std::map<std::string, std::string>& knobs) {
    relay_ = temp_.mkdir("relay");
    const std::string script = temp_.file("relay.sh");
    WriteFile(script,
              "#!/bin/sh\n"
              "d='" +
                  relay_ +
                  "'\n"
                  "printf '%s\\n' \"$TAVRO_WIZ_DIR\" \"$@\" >\"$d/started.new\"\n"
                  "mv \"$d/started.new\" \"$d/started\"\n"
                  "while [ ! -f \"$d/ended\" ]; do\n"
                  "  kill -0 " +
                  std::to_string(::getpid()) +
                  " 2>/dev/null || exit 1\n"
                  "  sleep 0.05\n"
                  "done\n"
                  "exit \"$(cat \"$d/ended\")\"\n");
    fs::permissions(script, fs::perms::owner_all);
    process::Options options;
    options.mergeError = true;
    options.environment = {"TAVRO_INSTALLER_OPENED_BY_USER=1", "TAVRO_PHASE_ONE_WIZARD=" + script};
    for (const auto& [name, value] : knobs) options.environment.push_back(name + "=" + value);
    ASSERT_TRUE(package_.Start({std::string(TAVRO_TOOLS_DIR) + "/installer", "-pkg", kPackage,
                                "-target", "/", "-verboseR"},
                               options));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(relay_ + "/started"); }));
    const std::string started = ReadFile(relay_ + "/started");
    const size_t line = started.find('\n');
    wizDir_ = started.substr(0, line);
    arguments_ = started.substr(line + 1);
  }

  // The relay ends as the program would; the package installer's end and what it printed.
  int EndThePackage(std::string* output) {
    WriteFile(relay_ + "/ended", "0");
    const int status = package_.Wait(output);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static std::string UserName() {
    if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
    const passwd* pw = ::getpwuid(::geteuid());
    return pw != nullptr ? pw->pw_name : "";
  }

  process::Child package_;
  std::string relay_, wizDir_, arguments_;
};

TEST_P(PhaseOneRoad, PackageAndWizardHandInHand) {
  const PhaseOneCase& road = GetParam();
  OpenThePackage(road.knobs);
  EXPECT_EQ(arguments_, "PHASE_ONE\n");
  struct stat folder {};
  ASSERT_EQ(::lstat(wizDir_.c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 0077, 0u);

  tavro::testing::ScopedEnv wizDir(markers::kFolderVariable, wizDir_.c_str());
  bool agreementShown = false;
  StartWizard({"Tavro Printer Driver Installer", "PHASE_ONE"});
  frame().WhenSheetOpens(SheetId::kLicenseAgreement, [&](WizardFrame& f) {
    agreementShown = true;
    f.PressSheetButton(SheetId::kLicenseAgreement, SheetButton::kAgree);
  });
  // No licence: the discovery starts at once.
  ASSERT_TRUE(WaitForPage(WindowId::kDiscvrServers)) << log_.str();
  EXPECT_TRUE(controller().agreedWithLicense);
  ASSERT_TRUE(WaitFor([&] { return !globals_.gNetDiscoverActive && RowShowing("127.0.0.11") >= 0; },
                      std::chrono::seconds(60)))
      << Cells(ControlId::kDiscvrServersView) << log_.str();
  Shot(&frame(), std::string("phase-one-") + road.name + "-servers");

  ASSERT_TRUE(road.user(frame(), RowShowing("127.0.0.11"))) << log_.str();
  ASSERT_TRUE(WaitFor([&] { return wizard_->ended(); }, std::chrono::seconds(90))) << log_.str();
  EXPECT_FALSE(agreementShown);

  std::string output;
  EXPECT_EQ(EndThePackage(&output), road.packageStatus) << output << log_.str();
  // The product as the wizard's delete line carries it, single-quoted for the shell.
  std::string product = controller().JQVcommand.substr(controller().JQVcommand.rfind(" -d ") + 4);
  ASSERT_GE(product.size(), 2u) << controller().JQVcommand;
  product = product.substr(1, product.size() - 2);
  for (size_t at = product.find("'\\''"); at != std::string::npos;
       at = product.find("'\\''", at + 1))
    product.replace(at, 4, "'");
  const std::string deleteLine = "[\"-S\",\"" + UserName() + "\",\"-d\",\"" + product + "\"]\n";
  EXPECT_EQ(UninstallerLog().find(deleteLine) != std::string::npos, road.deleteLineRan)
      << UninstallerLog();
  const std::string devices = cupsd_.RunClient({"lpstat", "-v"}).output;
  EXPECT_EQ(devices.find("device for PRESS_7: ") != std::string::npos, road.queueMade) << devices;
  if (road.queueMade) {
    EXPECT_THAT(cupsd_.ReadQueuePpd("PRESS_7"), HasSubstr("*DefaultTray: Tray3"));
  }
}

// From the discovered servers to the installing page: the press chosen, Next, Install.
bool ToInstalling(WizardFrame& f, int row, const std::string& name) {
  if (row < 0 || !f.PickRow(ControlId::kDiscvrServersView, row) ||
      !f.Click(ControlId::kDiscvrServersNextButton)) {
    return false;
  }
  if (!WaitFor(
          [&] {
            return f.page() == WindowId::kDiscvrServersData &&
                   f.control(ControlId::kDiscvrServerInstallButton)->IsEnabled();
          },
          std::chrono::seconds(60)) ||
      !f.Click(ControlId::kDiscvrServerInstallButton) ||
      !WaitFor([&] { return f.page() == WindowId::kInstallWindowInstalling; })) {
    return false;
  }
  EXPECT_FALSE(
      tavro::testing::SaveScreenshot(&f, "installer-road/phase-one-" + name + "-installing")
          .empty());
  return true;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, PhaseOneRoad,
    ::testing::Values(
        // Install, the package's progress files coming back one by one, success, Finish.
        PhaseOneCase{"install",
                     {{"TAVRO_PHASE_ONE_PROBE_STEP_MS", "400"}},
                     [](WizardFrame& f, int press) {
                       if (!ToInstalling(f, press, "install")) return false;
                       if (!WaitFor([&] { return f.page() == WindowId::kInstallSucceeded; },
                                    std::chrono::seconds(90)))
                         return false;
                       EXPECT_FALSE(tavro::testing::SaveScreenshot(
                                        &f, "installer-road/phase-one-install-success")
                                        .empty());
                       return f.Click("installSucceededFinishButton");
                     },
                     0,
                     true,
                     true},
        // The driver alone: its sheet's Continue ends the wizard.
        PhaseOneCase{"driver_only",
                     {},
                     [](WizardFrame& f, int) {
                       f.WhenSheetOpens(SheetId::kInstallDriverOnly, [](WizardFrame& sheet) {
                         EXPECT_TRUE(sheet.PressSheetButton(SheetId::kInstallDriverOnly,
                                                            SheetButton::kContinue));
                       });
                       return f.Click(ControlId::kDiscvrServersInstallDriverOnlyButton);
                     },
                     0,
                     false,
                     false},
        // The installing page closed during the wait: the package fails, the wizard ends.
        PhaseOneCase{"closed_while_waiting",
                     {{"TAVRO_PHASE_ONE_DONE_DELAY_MS", "600000"}},
                     [](WizardFrame& f, int press) {
                       return ToInstalling(f, press, "closed") && f.CloseBox();
                     },
                     1,
                     true,
                     false}),
    [](const ::testing::TestParamInfo<PhaseOneCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::installer

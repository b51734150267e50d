// Phase one's road: the driver package opened as a user opens it runs its scripts, which
// start the wizard with PHASE_ONE and a private marker folder. The test's own wizard (the
// real frame and controller, under Xvfb inside the test's network) takes the program's
// place: a relay stands where the scripts start the program, hands the test its arguments
// and marker folder, and ends with the status the wizard's run gives it. A package whose
// product name is shell text comes this road too: its delete line runs nothing of the name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/processes.h"
#include "wizard_road_bed.h"

namespace tavro::installer {
namespace {

namespace fs = std::filesystem;
using tavro::installer::testing::ClickWhenReady;
using tavro::testing::kSignBound;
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
  // A line the scripts print, telling which of the wizard's markers they acted on.
  const char* said;
  bool deleteLineRan;
  bool queueMade;
};

class PhaseOneRoadBed : public testing::WizardRoad {
 protected:
  // Opens `package` as a user does, in the folder `cwd` (the test's own when empty); the
  // scripts start the relay in the program's place. `knobs` go into the package's environment.
  void OpenThePackage(const std::map<std::string, std::string>& knobs,
                      const std::string& package = kPackage, const std::string& cwd = {}) {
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
    options.workingDirectory = cwd;
    ASSERT_TRUE(package_.Start(
        {std::string(TAVRO_TOOLS_DIR) + "/installer", "-pkg", package, "-target", "/", "-verboseR"},
        options));
    // A package installer that ended without starting the wizard never will: its words then,
    // not the bound. Its end is looked at without reaping it, which Wait does below.
    const auto packageEnded = [this] { return tavro::testing::ChildEnded(package_.pid()); };
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(relay_ + "/started") || packageEnded(); },
                          kSignBound))
        << "the package's scripts did not start the wizard";
    if (!fs::exists(relay_ + "/started")) {
      std::string output;
      package_.Wait(&output);
      FAIL() << "the package installer ended without starting the wizard:\n" << output;
    }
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

  // The uninstaller's log line of its run with `product`: its arguments as a JSON array.
  static std::string DeleteLine(const std::string& product) {
    return "[\"-S\",\"" + UserName() + "\",\"-d\",\"" + product + "\"]\n";
  }

  // The wizard as the program started with PHASE_ONE from the bundle `app` makes it: English
  // alone, the discovery the default one. (StartWizard makes the build's own bundle's.)
  process::Child package_;
  std::string relay_, wizDir_, arguments_;
};

class PhaseOneRoad : public PhaseOneRoadBed, public ::testing::WithParamInterface<PhaseOneCase> {};

// From the discovered servers to the installing page: the press chosen, Next, Install.
bool ToInstalling(WizardFrame& f, int row, const std::string& name) {
  if (row < 0 || !f.PickRow(ControlId::kDiscvrServersView, row) ||
      !ClickWhenReady(f, ControlId::kDiscvrServersNextButton)) {
    ADD_FAILURE() << "the server's row or Next";
    return false;
  }
  if (!WaitFor([&] { return f.page() == WindowId::kDiscvrServersData; }, kSignBound) ||
      !ClickWhenReady(f, ControlId::kDiscvrServerInstallButton) ||
      !WaitFor([&] { return f.page() == WindowId::kInstallWindowInstalling; }, kSignBound)) {
    ADD_FAILURE() << "to the installing page: on page " << static_cast<int>(f.page());
    return false;
  }
  EXPECT_FALSE(
      tavro::testing::SaveScreenshot(&f, "installer-road/phase-one-" + name + "-installing")
          .empty());
  return true;
}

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
  ASSERT_TRUE(WaitOnWizard(
      [&] { return !globals_.gNetDiscoverActive && RowShowing("127.0.0.11") >= 0; }, kSignBound))
      << Cells(ControlId::kDiscvrServersView) << log_.str();
  Shot(&frame(), std::string("phase-one-") + road.name + "-servers");

  ASSERT_TRUE(road.user(frame(), RowShowing("127.0.0.11"))) << log_.str();
  ASSERT_TRUE(WaitOnWizard([&] { return wizard_->ended(); }, kSignBound)) << log_.str();
  EXPECT_FALSE(agreementShown);

  std::string output;
  EXPECT_EQ(EndThePackage(&output), road.packageStatus) << output << log_.str();
  EXPECT_THAT(output, HasSubstr(road.said));
  // The product as the wizard's delete line carries it, single-quoted for the shell.
  std::string product = controller().JQVcommand.substr(controller().JQVcommand.rfind(" -d ") + 4);
  ASSERT_GE(product.size(), 2u) << controller().JQVcommand;
  product = product.substr(1, product.size() - 2);
  for (size_t at = product.find("'\\''"); at != std::string::npos;
       at = product.find("'\\''", at + 1))
    product.replace(at, 4, "'");
  EXPECT_EQ(UninstallerLog().find(DeleteLine(product)) != std::string::npos, road.deleteLineRan)
      << UninstallerLog();
  const std::string devices = cupsd_.RunClient({"lpstat", "-v"}).output;
  EXPECT_EQ(devices.find("device for PRESS_7: ") != std::string::npos, road.queueMade) << devices;
  if (road.queueMade) {
    EXPECT_THAT(cupsd_.ReadQueuePpd("PRESS_7"), HasSubstr("*DefaultTray: Tray3"));
  }
}

// A product whose name is shell text: a package of the build's driver whose English PPD (file
// name and *NickName; the delete line carries the name) holds quotes, a command substitution
// and a backquoted command, each of which would leave a file behind if a shell ran it. The
// package is opened as a user opens it, the wizard installs: the uninstaller gets the name
// as one argument, letter for letter, and nothing of the name runs.
TEST_F(PhaseOneRoadBed, ProductNameOfShellTextReachesTheUninstallerAsOneArgument) {
  const std::string canary = temp_.file("canary");
  const std::string cwd = temp_.mkdir("package-cwd");
  // Were only its blanks escaped, the quotes would pair up and leave both substitutions to
  // the shell: each would make its file.
  const std::string product = "Tavro's Press 7's $(>wiz-canary) `>$TAVRO_WIZ_CANARY` PS";
  // The volume: the build's program, the PPD folder with the one English PPD, and the driver
  // package with that PPD in its payload (the queue takes the installed one).
  const std::string volume = temp_.mkdir("volume");
  const std::string app = volume + "/" + fs::path(testing::kRoadApp).filename().string();
  fs::create_directory_symlink(testing::kRoadApp, app);
  std::string ppd = ReadFile(testing::kRoadVolume + "/English/Tavro Press 7 PS US");
  const std::string nickName = "*NickName: \"Tavro Press 7 PS US\"";
  ASSERT_NE(ppd.find(nickName), std::string::npos);
  ppd.replace(ppd.find(nickName), nickName.size(), "*NickName: \"" + product + "\"");
  fs::create_directory(volume + "/English");
  ASSERT_TRUE(WriteFile(volume + "/English/" + product, ppd));
  const std::string package = volume + "/OSX installer.pkg";
  fs::copy(kPackage, package, fs::copy_options::recursive);
  ASSERT_TRUE(WriteFile(
      package + "/Payload/Library/Printers/PPDs/Contents/Resources/en.lproj/" + product, ppd));

  OpenThePackage({{"TAVRO_WIZ_CANARY", canary}}, package, cwd);
  ASSERT_EQ(arguments_, "PHASE_ONE\n");
  tavro::testing::ScopedEnv wizDir(markers::kFolderVariable, wizDir_.c_str());
  StartWizard({"Tavro Printer Driver Installer", "PHASE_ONE"}, {"en-US"}, app);
  ASSERT_TRUE(WaitForPage(WindowId::kDiscvrServers)) << log_.str();
  ASSERT_TRUE(WaitOnWizard(
      [&] { return !globals_.gNetDiscoverActive && RowShowing("127.0.0.11") >= 0; }, kSignBound))
      << Cells(ControlId::kDiscvrServersView) << log_.str();
  ASSERT_TRUE(ToInstalling(frame(), RowShowing("127.0.0.11"), "shell-text"));
  ASSERT_TRUE(
      WaitOnWizard([&] { return frame().page() == WindowId::kInstallSucceeded; }, kSignBound))
      << log_.str();
  ASSERT_TRUE(ClickWhenReady(frame(), "installSucceededFinishButton"));
  ASSERT_TRUE(WaitOnWizard([&] { return wizard_->ended(); }, kSignBound)) << log_.str();

  std::string output;
  EXPECT_EQ(EndThePackage(&output), 0) << output << log_.str();
  EXPECT_THAT(output, HasSubstr("The install was successful."));
  EXPECT_THAT(UninstallerLog(), HasSubstr(DeleteLine(product)));
  EXPECT_FALSE(fs::exists(canary));
  EXPECT_TRUE(fs::is_empty(cwd));
  EXPECT_FALSE(fs::exists("wiz-canary"));
  // The queue has the PPD of that name.
  EXPECT_THAT(cupsd_.ReadQueuePpd("PRESS_7"), HasSubstr("*NickName: \"" + product + "\""));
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
                                    kSignBound))
                         return false;
                       EXPECT_FALSE(tavro::testing::SaveScreenshot(
                                        &f, "installer-road/phase-one-install-success")
                                        .empty());
                       return ClickWhenReady(f, "installSucceededFinishButton");
                     },
                     0,
                     // Only zuv_wiz_finish_success ends the package so.
                     "The install was successful.",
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
                       return ClickWhenReady(f, ControlId::kDiscvrServersInstallDriverOnlyButton);
                     },
                     0,
                     "the driver alone is installed",
                     false,
                     false},
        // The installing page closed during the wait: the package fails, the wizard ends.
        PhaseOneCase{"closed_while_waiting",
                     {{"TAVRO_PHASE_ONE_DONE_DELAY_MS", "600000"}},
                     [](WizardFrame& f, int press) {
                       return ToInstalling(f, press, "closed") && f.CloseBox();
                     },
                     1,
                     // zuv_wiz_finish_fail, while the wizard itself still ran.
                     "the user quit the installer before the package was done",
                     true,
                     false}),
    [](const ::testing::TestParamInfo<PhaseOneCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::installer

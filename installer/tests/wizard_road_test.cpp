// The wizard's road, driven like a user under Xvfb inside the test's own network: licence,
// the discovered sample servers, the server data page and its options sheet, the package run
// through the package installer stand-in, queues made by the private cupsd, the default
// printer, a second queue by address, and the update of an older driver.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/dialog.h>

#include <filesystem>

#include "wizard_road_bed.h"

namespace tavro::installer {
namespace {

namespace fs = std::filesystem;
using tavro::installer::testing::ClickWhenReady;
using tavro::testing::kSignBound;
using tavro::testing::ReadFile;
using tavro::testing::WaitFor;
using tavro::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

static auto* const env =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxWidgetTestEnvironment);

class WizardRoadTest : public testing::WizardRoad {
 protected:
  // Licence page, agreement sheet, Agree: the discovery lists both sample servers.
  void ThroughTheLicence() {
    ASSERT_TRUE(WaitForPage(WindowId::kLicense));
    Shot(&frame(), "licence");
    frame().WhenSheetOpens(SheetId::kLicenseAgreement, [this](WizardFrame& f) {
      Shot(f.sheetWindow(SheetId::kLicenseAgreement), "agreement-sheet");
      EXPECT_TRUE(f.PressSheetButton(SheetId::kLicenseAgreement, SheetButton::kAgree));
    });
    ASSERT_TRUE(ClickWhenReady(frame(), ControlId::kLicenseWindowContinue));
  }
};

TEST_F(WizardRoadTest, LicenceToQueueWithTheServersOptions) {
  StartWizard();
  ThroughTheLicence();
  ASSERT_TRUE(WaitForPage(WindowId::kDiscvrServers));
  ASSERT_TRUE(WaitForServers({"127.0.0.11", "127.0.0.12"}))
      << Cells(ControlId::kDiscvrServersView) << log_.str();
  Shot(&frame(), "discovered-servers");
  // The press, sought for each of its two PPDs and found both ways, is one row.
  EXPECT_EQ(frame().tableRowCount(ControlId::kDiscvrServersView), 2)
      << Cells(ControlId::kDiscvrServersView);
  const int press = RowShowing("127.0.0.11");
  ASSERT_GE(press, 0) << Cells(ControlId::kDiscvrServersView);

  ASSERT_TRUE(frame().PickRow(ControlId::kDiscvrServersView, press));
  ASSERT_TRUE(ClickWhenReady(frame(), ControlId::kDiscvrServersNextButton));
  ASSERT_TRUE(WaitForPage(WindowId::kDiscvrServersData)) << log_.str();
  // Found by Bonjour too, on its "print" queue: the server's name alone is proposed.
  ASSERT_TRUE(WaitOnWizard(
      [&] { return !frame().text(ControlId::kDiscvrServerPrinterName).empty(); }, kSignBound))
      << log_.str();
  EXPECT_EQ(frame().text(ControlId::kDiscvrServerPrinterName), "PRESS-7");
  Shot(&frame(), "server-data");

  frame().WhenSheetOpens(SheetId::kInstallableOptions, [this](WizardFrame& f) {
    EXPECT_THAT(f.text(ControlId::kInstallableOptionsField), HasSubstr("Paper tray: Tray 3"));
    Shot(f.sheetWindow(SheetId::kInstallableOptions), "options-sheet");
    EXPECT_TRUE(f.PressSheetButton(SheetId::kInstallableOptions, SheetButton::kOk));
  });
  ASSERT_TRUE(ClickWhenReady(frame(), "discvrServerInstOptsButton"));
  ASSERT_TRUE(WaitOnWizard([&] { return !frame().sheet().has_value(); }, kSignBound))
      << "the options sheet stays";

  // The user's own name: the server's values reach the queue all the same.
  ASSERT_TRUE(frame().Paste(ControlId::kDiscvrServerPrinterName, ""));
  ASSERT_TRUE(frame().Type(ControlId::kDiscvrServerPrinterName, "Lab Press"));
  ASSERT_TRUE(ClickWhenReady(frame(), ControlId::kDiscvrServerInstallButton));
  ASSERT_TRUE(WaitForPage(WindowId::kInstallSucceeded)) << log_.str();
  // The package installer stand-in installed the package beneath the system root.
  EXPECT_TRUE(fs::exists(root_ + "/private/var/db/receipts/com.zuv.driver.ZU731406.plist"))
      << log_.str();
  Shot(&frame(), "success");
  EXPECT_EQ(frame().text(ControlId::kInstallSucceededPrinterName), "Lab Press");

  EXPECT_EQ(DeviceOf("Lab_Press"), "dnssd://Tavro%20Press%207._printer._tcp.local.")
      << cupsd_.RunClient({"lpstat", "-v"}).output;
  const std::string ppd = cupsd_.ReadQueuePpd("Lab_Press");
  EXPECT_THAT(ppd, HasSubstr("*DefaultTray: Tray3"));
  EXPECT_THAT(ppd, HasSubstr("*DefaultFinisher: Booklet"));
  EXPECT_THAT(cupsd_.RunClient({"lpoptions", "-p", "Lab_Press"}).output,
              HasSubstr("printer-info='Lab Press'"));

  // The default-printer box.
  ASSERT_TRUE(ClickWhenReady(frame(), ControlId::kInstallSucceededSetDefault));
  std::string defaultShown;
  EXPECT_TRUE(WaitOnWizard(
      [&] {
        defaultShown = cupsd_.RunClient({"lpstat", "-d"}).output;
        return defaultShown.find("system default destination: Lab_Press") != std::string::npos;
      },
      kSignBound))
      << "lpstat -d: " << defaultShown;

  // Add another: back to the servers, the package not run again.
  ASSERT_TRUE(ClickWhenReady(frame(), ControlId::kInstallSucceededAddAnother));
  ASSERT_TRUE(WaitForPage(WindowId::kDiscvrServers));
  EXPECT_TRUE(controller().addingAnotherPrinter);
}

// A second queue by address after the first: Add another cancels the new search at once, so
// no discovered server matches the typed address and the server is queried as typed. The
// office server has no installable options; its product still picks its own driver.
TEST_F(WizardRoadTest, SecondQueueByAddress) {
  StartWizard();
  ThroughTheLicence();
  ASSERT_TRUE(WaitForPage(WindowId::kDiscvrServers));
  ASSERT_TRUE(WaitForServers({"127.0.0.11", "127.0.0.12"})) << log_.str();
  ASSERT_TRUE(frame().PickRow(ControlId::kDiscvrServersView, RowShowing("127.0.0.11")));
  ASSERT_TRUE(ClickWhenReady(frame(), ControlId::kDiscvrServersNextButton));
  ASSERT_TRUE(WaitForPage(WindowId::kDiscvrServersData)) << log_.str();
  ASSERT_TRUE(ClickWhenReady(frame(), ControlId::kDiscvrServerInstallButton));
  ASSERT_TRUE(WaitForPage(WindowId::kInstallSucceeded)) << log_.str();
  ASSERT_TRUE(ClickWhenReady(frame(), ControlId::kInstallSucceededAddAnother));
  ASSERT_TRUE(WaitForPage(WindowId::kDiscvrServers));
  // By address.
  ASSERT_TRUE(ClickWhenReady(frame(), ControlId::kDiscvrServersAddByIpOrNameButton));
  ASSERT_TRUE(WaitForPage(WindowId::kIpAddrServer));
  ASSERT_TRUE(frame().Type(ControlId::kIpAddrServerNameOrAddress, "127.0.0.12"));
  ASSERT_TRUE(WaitOnWizard(
      [&] { return frame().control(ControlId::kIpAddrServerInstallButton)->IsEnabled(); },
      kSignBound))
      << log_.str();
  Shot(&frame(), "add-by-address");
  // Queried as typed, the server is known by the typed text.
  const std::string second = frame().text(ControlId::kIpAddrServerPrinterName);
  EXPECT_EQ(second, "127.0.0.12_print");
  ASSERT_TRUE(ClickWhenReady(frame(), ControlId::kIpAddrServerInstallButton));
  ASSERT_TRUE(WaitOnWizard(
      [&] {
        return frame().page() == WindowId::kInstallSucceeded &&
               frame().text(ControlId::kInstallSucceededPrinterName) == second;
      },
      kSignBound))
      << log_.str();
  Shot(&frame(), "success-second");
  const std::string devices = cupsd_.RunClient({"lpstat", "-v"}).output;
  EXPECT_EQ(DeviceOf("_127_0_0_12_print"), "lpd://127.0.0.12/print") << devices;
  EXPECT_THAT(cupsd_.ReadQueuePpd("_127_0_0_12_print"),
              HasSubstr("*Product: \"(Tavro Office 2)\""));
  EXPECT_THAT(devices, HasSubstr("device for PRESS_7: dnssd://")) << devices << log_.str();
  // The package ran once: the second queue needed no second installation.
  EXPECT_EQ(ReadFile(temp_.file("uninstaller.log")).find("\"-d\""),
            ReadFile(temp_.file("uninstaller.log")).rfind("\"-d\""));
}

// An older driver with two queues: its sheet's Update runs the package and makes every queue
// of the product again with the new PPD and each queue's own saved defaults.
TEST_F(WizardRoadTest, OlderDriverUpdateRecreatesEveryQueue) {
  const std::string ppdName = "Tavro Press 7 PS US";
  std::string old = ReadFile(testing::kRoadVolume + "/English/" + ppdName);
  const std::string newVersion = "*FileVersion: \"6.3.1\"";
  ASSERT_NE(old.find(newVersion), std::string::npos);
  old.replace(old.find(newVersion), newVersion.size(), "*FileVersion: \"6.0.0\"");
  const std::string ppdFolder = root_ + "/Library/Printers/PPDs/Contents/Resources/en.lproj";
  fs::create_directories(ppdFolder);
  WriteFile(ppdFolder + "/" + ppdName, old);
  ASSERT_EQ(cupsd_
                .AddQueue("Old_Press", ppdFolder + "/" + ppdName, "lpd://127.0.0.11/print",
                          {"-D", "Old Press", "-o", "Tray=Tray3"})
                .exitStatus,
            0);
  ASSERT_EQ(cupsd_
                .AddQueue("Old_Hold", ppdFolder + "/" + ppdName, "lpd://127.0.0.11/hold",
                          {"-D", "Old Hold"})
                .exitStatus,
            0);

  // English, then German: the English PPD is chosen, so the driver sought is the press's,
  // which is installed (the German PPD, read last, is the office printer's).
  StartWizard({"Tavro Printer Driver Installer"}, {"en-US", "de-DE"});
  bool seen = false, updated = false;
  frame().WhenSheetOpens(SheetId::kRemoveOldVersion, [&](WizardFrame& f) {
    seen = true;
    Shot(f.sheetWindow(SheetId::kRemoveOldVersion), "old-driver-sheet");
    updated = f.PressSheetButton(SheetId::kRemoveOldVersion, SheetButton::kUpdate);
  });
  ASSERT_TRUE(WaitOnWizard([&] { return updated && !frame().sheet().has_value(); }, kSignBound))
      << "sheet seen " << seen << ", pressed " << updated << ", sheet "
      << (frame().sheet() ? static_cast<int>(*frame().sheet()) : -1) << "\n"
      << log_.str();
  ThroughTheLicence();
  ASSERT_TRUE(WaitForPage(WindowId::kInstallSucceeded))
      << log_.str() << "\nlangs: " << globals_.gExistingLangs.value_or("-")
      << "\nppds: " << globals_.gExistingPPDs.value_or("-")
      << "\nurls: " << globals_.gExistingURLs.value_or("-");
  Shot(&frame(), "success-update");
  EXPECT_TRUE(frame().control(ControlId::kInstallSucceededEachExisting)->IsShown());
  EXPECT_FALSE(frame().control(ControlId::kInstallSucceededWasCreated)->IsShown());
  EXPECT_FALSE(frame().control(ControlId::kInstallSucceededSetDefault)->IsShown());

  for (const std::string queue : {"Old_Press", "Old_Hold"}) {
    SCOPED_TRACE(queue);
    const std::string ppd = cupsd_.ReadQueuePpd(queue);
    EXPECT_THAT(ppd, HasSubstr(newVersion));
    EXPECT_THAT(ppd, Not(HasSubstr("6.0.0")));
  }
  EXPECT_THAT(cupsd_.ReadQueuePpd("Old_Press"), HasSubstr("*DefaultTray: Tray3"));
  EXPECT_EQ(DeviceOf("Old_Hold"), "lpd://127.0.0.11/hold");
}

// The volume reached through a folder of another user: root's wizard refuses to run its
// uninstaller with rights and gives up at its start. A wait for a later page ends then, with
// the program's words, where it would otherwise sit out its bound (here CTest's time-out).
TEST_F(WizardRoadTest, ToolRefusedEndsTheWaitWithTheProgramsWords) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a run with rights (root) judges the volume's tools";
  const std::string theirs = temp_.mkdir("theirs");
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0) << "cannot give a folder to nobody";
  fs::create_directory_symlink(testing::kRoadVolume, theirs + "/volume");
  StartWizard({"Tavro Printer Driver Installer"}, {"en-US", "de-DE"},
              theirs + "/volume/" + fs::path(testing::kRoadApp).filename().string());
  EXPECT_NONFATAL_FAILURE(
      EXPECT_FALSE(WaitForPage(WindowId::kInstallSucceeded, std::chrono::hours(1))),
      "belongs to another user");
  EXPECT_TRUE(globals_.gFatalAbort);
}

}  // namespace
}  // namespace tavro::installer

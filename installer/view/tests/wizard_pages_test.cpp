// The wizard's pages and sheets on screen, reached through the controller's own flows and
// driven by the toolkit's events: what each shows, what each control forwards, a screenshot
// of each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/font.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/mstream.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "installer/add_printer.h"
#include "platform/sysinfo.h"
#include "wizard_licence.h"
#include "testsupport/guard_holder.h"
#include "wizard_view_fixture.h"

namespace tavro::installer {
namespace {

using tavro::testing::WaitFor;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::WizardViewTest;

// Registering the environment through a namespace-scope static makes gtest take it before
// RUN_ALL_TESTS runs, so its set-up comes ahead of every test in this file; gtest owns the pointer
// from then on.
static auto* const env =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxWidgetTestEnvironment);

// Adds nothing to the shared fixture; it gives the TEST_F cases below their own suite name.
class WizardPagesTest : public WizardViewTest {};

TEST_F(WizardPagesTest, LicensePageShowsTheTextAndTheSheetLeadsToTheServers) {
  Start();
  ASSERT_TRUE(WaitForPage(WindowId::kLicense));
  // The fixture's English licence text, including its single trailing line feed, must reach the
  // pane unchanged.
  EXPECT_EQ(frame().text(ControlId::kLicenseTextPane), "English licence\n");
  EXPECT_THAT(frame().text(ControlId::kZuvSupportURLField), HasSubstr("https://"));
  EXPECT_FALSE(Shot(&frame(), "license").empty());

  // Read License ends the sheet and stays on the licence.
  frame().WhenSheetOpens(SheetId::kLicenseAgreement, [this](WizardFrame& f) {
    EXPECT_EQ(f.sheet(), SheetId::kLicenseAgreement);
    EXPECT_FALSE(
        Shot(f.sheetWindow(SheetId::kLicenseAgreement), "license-agreement-sheet").empty());
    EXPECT_TRUE(f.PressSheetButton(SheetId::kLicenseAgreement, SheetButton::kReadLicense));
  });
  // Continue opens the agreement sheet, and the handler set just above presses Read License in it,
  // so the sheet ends without an agreement.
  ASSERT_TRUE(frame().Click(ControlId::kLicenseWindowContinue));
  // The sheet closes through the event loop, so the page is checked only once no sheet is reported
  // open.
  ASSERT_TRUE(WaitFor([&] { return !frame().sheet().has_value(); }));
  EXPECT_EQ(frame().page(), WindowId::kLicense);
  // Reading the licence is not agreeing: the flag stays false and the wizard stays on the licence
  // page.
  EXPECT_FALSE(controller().agreedWithLicense);

  // A handler serves one opening of the sheet, so the second Continue needs its own, which presses
  // Agree.
  frame().WhenSheetOpens(SheetId::kLicenseAgreement, [](WizardFrame& f) {
    EXPECT_TRUE(f.PressSheetButton(SheetId::kLicenseAgreement, SheetButton::kAgree));
  });
  ASSERT_TRUE(frame().Click(ControlId::kLicenseWindowContinue));
  ASSERT_TRUE(WaitForPage(WindowId::kDiscvrServers));
  EXPECT_TRUE(controller().agreedWithLicense);
  // After Agree the sheet window still exists but is hidden, so it can still be asked whether it
  // shows.
  EXPECT_FALSE(frame().sheetWindow(SheetId::kLicenseAgreement)->IsShown());
}

// Save writes the licence text whole, byte for byte, into the file chosen (replacing what
// was there); a folder that does not exist leaves nothing behind and beeps. Print lays the
// whole text out on pages.
TEST_F(WizardPagesTest, LicencePageSavesAndPrintsTheWholeText) {
  Start();
  ASSERT_TRUE(WaitForPage(WindowId::kLicense));
  EXPECT_TRUE(frame().control(ControlId::kLicenseWindowPrint)->IsShown());
  EXPECT_TRUE(frame().control(ControlId::kLicenseWindowSave)->IsShown());
  EXPECT_FALSE(Shot(&frame(), "license-print-save").empty());

  // Multi-byte UTF-8, quotes, a CR LF pair, a tab and an empty line make any re-encoding or
  // line-ending change show in the byte comparison below.
  std::string licence = "Lizenzvertrag \xC3\xBC\xE2\x80\x94 \"terms\"\r\n\ttab\n\n";
  // Each clause is 25 to 28 bytes, so the text grows past 100,000 bytes, long enough to span many
  // printed pages.
  for (int i = 0; i < 4000; ++i) licence += "Clause " + std::to_string(i) + " of the licence. ";
  licence += "\nlast line without line feed";
  controller().licenseTextString = licence;
  tavro::testing::TempDir folder("tavro-licence");
  const std::string path = folder.file("saved licence.txt");
  // The file already holds 300,000 bytes, more than the licence, so the equality check below holds
  // only if saving replaced the old contents rather than writing over their start.
  tavro::testing::WriteFile(path, std::string(300000, 'x'));
  std::string chosen = path;
  // The hook stands in for the save dialog and returns `chosen` by reference, so later changes to
  // `chosen` steer the next saves.
  frame().chooseSaveFile = [&chosen] { return chosen; };
  ASSERT_TRUE(frame().Click(ControlId::kLicenseWindowSave));
  EXPECT_EQ(tavro::testing::ReadFile(path), licence);

  chosen = folder.file("missing/licence.txt");
  const int beeps = frame().beeps();
  // A path inside a folder that does not exist makes the save report failure and beep exactly
  // once.
  EXPECT_FALSE(frame().SaveLicence());
  EXPECT_EQ(frame().beeps(), beeps + 1);
  // The failed save must not create the missing folder on its way.
  EXPECT_FALSE(std::filesystem::exists(folder.file("missing")));
  chosen.clear();  // Cancel in the dialog
  // An empty choice acts as Cancel: nothing is written and the licence page stays.
  EXPECT_FALSE(frame().SaveLicence());
  EXPECT_EQ(frame().page(), WindowId::kLicense);

  // Printing: 6 units a character, lines of 300 units, 10 lines a page of 100.
  auto measure = [](const wxString& text) { return static_cast<int>(text.length()) * 6; };
  // At 6 units a character a 300-unit line holds 50 characters, and a page of 100 units with 10
  // units a line holds 10 lines.
  LicencePages pages = LayOutLicence(licence, 300, 100, measure, 10);
  // The 100,000-plus-byte text has to break over more than one page, or the per-page limit below
  // would go untested.
  ASSERT_GT(pages.size(), 1u);
  std::string printed;
  for (const auto& page : pages) {
    EXPECT_LE(page.size(), 10u);
    for (const wxString& line : page) {
      // No printed line may be wider than the 300 units the layout was given.
      EXPECT_LE(measure(line), 300) << line;
      printed += line.utf8_string();
    }
  }
  // Nothing but white space is left out, and nothing is added.
  auto visible = [](std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }),
               text.end());
    return text;
  };
  // Comparing with all spaces, tabs, CRs and LFs removed allows the layout to re-wrap lines while
  // still catching dropped or doubled words.
  EXPECT_EQ(visible(printed), visible(licence));
  // A word longer than a line is cut, not lost.
  LicencePages cut = LayOutLicence(std::string(120, 'w'), 300, 100, measure, 10);
  // 120 characters measure 720 units, over twice the 300-unit width, yet three lines fit on one
  // 10-line page.
  ASSERT_EQ(cut.size(), 1u);
  // The word is cut at 50 characters, the most a line holds, giving lines of 50, 50 and the
  // remaining 20.
  EXPECT_THAT(cut[0], ElementsAre(wxString(50, 'w'), wxString(50, 'w'), wxString(20, 'w')));
}

TEST_F(WizardPagesTest, DiscoveredTableDrawsTheControllersRows) {
  ToDiscoveredServers();
  // Both fixture servers are listed, one row each.
  ASSERT_EQ(frame().tableRowCount(ControlId::kDiscvrServersView), 2);
  std::vector<std::string> names = {frame().tableCell(ControlId::kDiscvrServersView, 0, 0),
                                    frame().tableCell(ControlId::kDiscvrServersView, 1, 0)};
  // The table's row order is not fixed, so the names are matched as a set.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("Office", "Studio"));
  EXPECT_THAT(frame().tableCell(ControlId::kDiscvrServersView, 0, 1), HasSubstr("127.0.0.1"));
  // The third column's text is compared exactly, including its trailing space.
  EXPECT_EQ(frame().tableCell(ControlId::kDiscvrServersView, 0, 2), "Office ");
  EXPECT_EQ(frame().tableCell(ControlId::kDiscvrServersView, 0, 3), "en");
  EXPECT_FALSE(Shot(&frame(), "discovered-servers").empty());

  // The row count is the controller's; a row past the arrays draws empty cells.
  controller().viewServerNameOne.pop_back();
  controller().viewIPAddressOne.pop_back();
  EXPECT_EQ(frame().tableRowCount(ControlId::kDiscvrServersView), 2);
  // Row 1 now lies past the shortened arrays and draws empty cells instead of failing.
  EXPECT_EQ(frame().tableCell(ControlId::kDiscvrServersView, 1, 0), "");
  EXPECT_EQ(frame().tableCell(ControlId::kDiscvrServersView, 1, 1), "");
  // Row 0 still has its entries and keeps its text.
  EXPECT_NE(frame().tableCell(ControlId::kDiscvrServersView, 0, 0), "");
}

TEST_F(WizardPagesTest, RowClickedDuringDiscoveryIsNotSelectedAndDisablesNext) {
  ToDiscoveredServers();
  // With no search running, picking row 1 selects it in the controller and makes Next both enabled
  // and highlighted as the default button.
  ASSERT_TRUE(frame().PickRow(ControlId::kDiscvrServersView, 1));
  EXPECT_EQ(controller().selection().chosenRow, 1);
  EXPECT_TRUE(frame().control(ControlId::kDiscvrServersNextButton)->IsEnabled());
  EXPECT_EQ(frame().controlState(ControlId::kDiscvrServersNextButton).highlighted, true);

  controller().globals().gNetDiscoverActive = true;  // a search runs again
  // While a search runs, a click on a row is refused, so the list control must not show row 0 as
  // selected.
  ASSERT_TRUE(frame().PickRow(ControlId::kDiscvrServersView, 0));
  auto* table = dynamic_cast<wxListCtrl*>(frame().control(ControlId::kDiscvrServersView));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetItemState(0, wxLIST_STATE_SELECTED), 0);
  // A refused pick also takes the earlier selection's Next away: the button is disabled and no
  // longer highlighted.
  EXPECT_FALSE(frame().control(ControlId::kDiscvrServersNextButton)->IsEnabled());
  EXPECT_EQ(frame().controlState(ControlId::kDiscvrServersNextButton).highlighted, false);
  // The flag is set back so the rest of the test and the fixture's teardown see no search running.
  controller().globals().gNetDiscoverActive = false;
}

TEST_F(WizardPagesTest, ServerDataPageShowsQueuesNameAndOptions) {
  // Both fixture addresses answer as the same server, so whichever row comes first leads to the
  // same data.
  answers["127.0.0.11"] = Server("Tavro Press 7", {"hold", "print"});
  answers["127.0.0.12"] = answers["127.0.0.11"];
  InstallableOption tray;
  tray.name = "Paper Tray";
  tray.values = {"Tray 3", "Tray 4"};
  // Only the second value carries flag 1, and the options text below is expected to show that
  // value, Tray 4.
  tray.flags = {0, 1};
  answers["127.0.0.11"].options = std::vector<InstallableOption>{tray};
  answers["127.0.0.12"].options = answers["127.0.0.11"].options;
  ToServerData();

  EXPECT_THAT(frame().popUpItems(ControlId::kDiscvrServerPrinterQueue),
              ElementsAre("hold", "print"));
  // The second queue, "print", is the one preselected.
  EXPECT_EQ(frame().popUpSelection(ControlId::kDiscvrServerPrinterQueue), 1);
  const std::string proposed = frame().text(ControlId::kDiscvrServerPrinterName);
  EXPECT_THAT(proposed, HasSubstr("_print"));
  // The field and the controller's copy of the proposed name must agree.
  EXPECT_EQ(proposed, controller().selection().dataWindow.printerNameText);
  EXPECT_FALSE(Shot(&frame(), "server-data").empty());

  // Queue changes propose names from the server and the queue, never both queues.
  ASSERT_TRUE(frame().ChooseItem(ControlId::kDiscvrServerPrinterQueue, {"hold"}));
  EXPECT_THAT(frame().text(ControlId::kDiscvrServerPrinterName), HasSubstr("_hold"));
  ASSERT_TRUE(frame().ChooseItem(ControlId::kDiscvrServerPrinterQueue, {"print"}));
  // Going back to "print" gives exactly the first proposal, so names are rebuilt from the server
  // and the chosen queue, not built on the last proposal.
  EXPECT_EQ(frame().text(ControlId::kDiscvrServerPrinterName), proposed);

  // The options sheet: the controller's text in the toolkit's fixed-width 10-point font.
  const std::string optionsText = controller().installableOptionsString;
  EXPECT_THAT(optionsText, HasSubstr("Paper Tray: Tray 4"));
  frame().WhenSheetOpens(SheetId::kInstallableOptions, [&](WizardFrame& f) {
    auto* field = dynamic_cast<wxTextCtrl*>(f.control(ControlId::kInstallableOptionsField));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(std::string(field->GetValue().utf8_str()), optionsText);
    EXPECT_TRUE(field->GetFont().IsFixedWidth());
    EXPECT_EQ(field->GetFont().GetPointSize(), 10);
    // While the options sheet is up, the page's Install and Cancel buttons are disabled; Cancel is
    // reached by its control name.
    EXPECT_FALSE(f.control(ControlId::kDiscvrServerInstallButton)->IsEnabled());
    EXPECT_FALSE(f.control("discvrServerCancelButton")->IsEnabled());
    EXPECT_FALSE(
        Shot(f.sheetWindow(SheetId::kInstallableOptions), "installable-options-sheet").empty());
    EXPECT_TRUE(f.PressSheetButton(SheetId::kInstallableOptions, SheetButton::kOk));
  });
  ASSERT_TRUE(frame().Click("discvrServerInstOptsButton"));
  // The sheet is closed only once it is both no longer reported and its window hidden.
  ASSERT_TRUE(WaitFor([&] {
    return !frame().sheet().has_value() &&
           !frame().sheetWindow(SheetId::kInstallableOptions)->IsShown();
  }));
  // With the sheet gone, both buttons are enabled again.
  EXPECT_TRUE(frame().control(ControlId::kDiscvrServerInstallButton)->IsEnabled());
  EXPECT_TRUE(frame().control("discvrServerCancelButton")->IsEnabled());
}

// The server's picture counts only when the toolkit decodes it; anything else (a
// placeholder, bytes that only start like a GIF) shows the default picture.
TEST_F(WizardPagesTest, ServerPictureIsShownOnlyWhenTheToolkitDecodesIt) {
  // The pixel pattern keeps the PNG from compressing small; every channel stays in 0 to 255 since
  // x XOR y is at most 63, times 4 at most 252.
  wxImage noise(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      noise.SetRGB(x, y, (x * 37 + y * 11) & 0xff, (x * y) & 0xff, (x ^ y) * 4);
  wxMemoryOutputStream out;
  ASSERT_TRUE(noise.SaveFile(out, wxBITMAP_TYPE_PNG));
  std::string png(out.GetLength(), '\0');
  out.CopyTo(png.data(), png.size());
  // With more than 1023 bytes, the 1023-byte case below is a strict prefix of the PNG and cannot
  // decode in full.
  ASSERT_GT(png.size(), 1023u);

  struct Case {
    const char* name;
    std::optional<std::string> bytes;
    bool serversOwn;
  };
  const std::vector<Case> cases = {
      {"decodable picture", png, true},
      {"GIF header then garbage", testing::GifBytes(4096), false},
      {"placeholder of 1023 bytes", png.substr(0, 1023), false},
      {"fetch failed", std::nullopt, false},
  };
  answers["127.0.0.11"] = Server("Tavro Press 7");
  answers["127.0.0.12"] = answers["127.0.0.11"];
  ToDiscoveredServers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture hands these bytes, or no bytes at all, to the next picture fetch.
    picture = c.bytes;
    // Going back to the server list each time makes Next fetch and show the picture again for
    // every case.
    controller().FlipWindow(WindowId::kDiscvrServers);
    ASSERT_TRUE(frame().PickRow(ControlId::kDiscvrServersView, 0));
    ASSERT_TRUE(frame().Click(ControlId::kDiscvrServersNextButton));
    ASSERT_TRUE(WaitForPage(WindowId::kDiscvrServersData));
    const std::string shown = controller().selection().dataWindow.picture;
    // Only the case the toolkit can decode may leave the default picture.
    EXPECT_EQ(shown != kDefaultPrinterPicture, c.serversOwn) << shown;
    auto* cell = dynamic_cast<wxStaticBitmap*>(frame().control(ControlId::kDiscvrServerPicture));
    ASSERT_NE(cell, nullptr);
    // The server's own picture is drawn at its size (64); the default one at 96.
    EXPECT_EQ(cell->GetBitmap().GetWidth(), c.serversOwn ? 64 : 96);
  }
}

TEST_F(WizardPagesTest, TypingThePrinterNameReachesTheController) {
  answers["127.0.0.11"] = Server("Tavro Press 7");
  answers["127.0.0.12"] = answers["127.0.0.11"];
  ToServerData();
  // Pasting an empty string clears the proposed name before typing begins.
  ASSERT_TRUE(frame().Paste(ControlId::kDiscvrServerPrinterName, ""));
  ASSERT_TRUE(frame().Type(ControlId::kDiscvrServerPrinterName, "Lab"));
  EXPECT_EQ(controller().usersPrinterName.value_or(""), "Lab");
  // Typing marks the name as the user's own, not a proposal.
  EXPECT_TRUE(controller().usersPrinterNameChanged);

  // A trailing "/" is refused with a beep; the field keeps what was accepted.
  const int beeps = frame().beeps();
  ASSERT_TRUE(frame().Type(ControlId::kDiscvrServerPrinterName, "/"));
  EXPECT_EQ(frame().text(ControlId::kDiscvrServerPrinterName), "Lab");
  EXPECT_EQ(frame().beeps(), beeps + 1);

  // An empty name disables Install.
  ASSERT_TRUE(frame().Paste(ControlId::kDiscvrServerPrinterName, ""));
  // With the field empty, Install cannot be pressed; one typed character enables it again.
  EXPECT_FALSE(frame().control(ControlId::kDiscvrServerInstallButton)->IsEnabled());
  ASSERT_TRUE(frame().Type(ControlId::kDiscvrServerPrinterName, "L"));
  EXPECT_TRUE(frame().control(ControlId::kDiscvrServerInstallButton)->IsEnabled());
}

TEST_F(WizardPagesTest, InstallShowsTheInstallingPageThenTheSuccessPage) {
  answers["127.0.0.11"] = Server("Tavro Press 7");
  answers["127.0.0.12"] = answers["127.0.0.11"];
  ToServerData();
  // The package runs on the installer's worker: it is held there while the page is read.
  std::atomic<bool> inPackage{false};
  std::atomic<bool> release{false};
  // The hook runs on the installer's worker and spins until `release` is set, keeping the run on
  // the installing page.
  duringPackage = [&] {
    inPackage = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  // Its destructor sets the flag on every exit, including a failed ASSERT, so the worker is never
  // left spinning when the fixture tears down.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } releaseOnExit{release};
  ASSERT_TRUE(frame().Click(ControlId::kDiscvrServerInstallButton));
  // Both conditions are needed: the worker must be inside the package and the page must already
  // show the 5% step.
  ASSERT_TRUE(WaitFor(
      [&] { return inPackage && frame().text(ControlId::kInstallerPercentageDone) == "5%"; }));
  EXPECT_EQ(frame().page(), WindowId::kInstallWindowInstalling);
  // 5 of 100 on a bar of 1000
  EXPECT_EQ(dynamic_cast<wxGauge*>(frame().control(ControlId::kInstallerBarberPole))->GetValue(),
            50);
  EXPECT_FALSE(Shot(&frame(), "installing").empty());
  release = true;
  // The Done click comes from the event loop once the run has returned.
  ASSERT_TRUE(WaitForPage(WindowId::kInstallSucceeded)) << bed.log.str();
  EXPECT_FALSE(AddedQueues().empty());
  EXPECT_TRUE(frame().control(ControlId::kInstallSucceededPrinterName)->IsShown());
  EXPECT_TRUE(frame().control(ControlId::kInstallSucceededWasCreated)->IsShown());
  EXPECT_FALSE(frame().control(ControlId::kInstallSucceededAnExisting)->IsShown());
  EXPECT_FALSE(frame().control(ControlId::kInstallSucceededEachExisting)->IsShown());
  EXPECT_EQ(frame().text(ControlId::kInstallSucceededPrinterName),
            controller().usersPrinterName.value_or("?"));
  EXPECT_FALSE(Shot(&frame(), "success-created").empty());

  // Set Default runs lpoptions with -d as its first argument.
  ASSERT_TRUE(frame().Click(ControlId::kInstallSucceededSetDefault));
  ASSERT_FALSE(tools.RunsOf("lpoptions").empty());
  EXPECT_EQ(tools.RunsOf("lpoptions").back()[1], "-d");

  // Add another printer goes back to the list with the install buttons as they were.
  ASSERT_TRUE(frame().Click(ControlId::kInstallSucceededAddAnother));
  ASSERT_TRUE(WaitForPage(WindowId::kDiscvrServers));
  // Add Another marks a further printer, and the Install button's text is back to "Install".
  EXPECT_TRUE(controller().addingAnotherPrinter);
  EXPECT_EQ(frame().text(ControlId::kDiscvrServerInstallButton), "Install");
}

TEST_F(WizardPagesTest, SuccessPageDrawsItsOtherForms) {
  ToDiscoveredServers();
  struct Form {
    const char* name;
    std::function<void()> show;
    std::vector<ControlId> shown;
    std::vector<ControlId> hidden;
  };
  const std::vector<Form> forms = {
      // An update that finds no queue of the product to create again.
      {"success-existing",
       [&] {
         // With an update in progress and no queue passed, the controller takes the success path
         // for existing queues.
         controller().globals().gDoingUpdate = true;
         controller().CreateProductsPrinters(std::nullopt);
       },
       {ControlId::kInstallSucceededAnExisting},
       {ControlId::kInstallSucceededPrinterName, ControlId::kInstallSucceededWasCreated,
        ControlId::kInstallSucceededEachExisting, ControlId::kInstallSucceededSetDefault}},
      {"success-driver-only",
       [&] {
         // The update flag is cleared so the driver-only form is not drawn as an update.
         controller().globals().gDoingUpdate = false;
         controller().FlipWindow(WindowId::kDiscvrServers);
         frame().WhenSheetOpens(SheetId::kInstallDriverOnly, [](WizardFrame& f) {
           EXPECT_TRUE(f.PressSheetButton(SheetId::kInstallDriverOnly, SheetButton::kContinue));
         });
         ASSERT_TRUE(frame().Click(ControlId::kDiscvrServersInstallDriverOnlyButton));
         ASSERT_TRUE(WaitForPage(WindowId::kInstallSucceeded));
       },
       {},
       {ControlId::kInstallSucceededPrinterName, ControlId::kInstallSucceededWasCreated,
        ControlId::kInstallSucceededAddAnother, ControlId::kInstallSucceededSetDefault}},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    // Each form is brought up through the controller's Guarded call and must end on the success
    // page.
    controller().Guarded(form.show);
    ASSERT_TRUE(WaitForPage(WindowId::kInstallSucceeded));
    // Each form is checked against its own lists of controls that must show and must be hidden.
    for (ControlId id : form.shown) EXPECT_TRUE(frame().control(id)->IsShown());
    for (ControlId id : form.hidden) EXPECT_FALSE(frame().control(id)->IsShown());
    EXPECT_FALSE(Shot(&frame(), form.name).empty());
  }
}

TEST_F(WizardPagesTest, DriverOnlySheetCancelStaysOnTheList) {
  ToDiscoveredServers();
  frame().WhenSheetOpens(SheetId::kInstallDriverOnly, [this](WizardFrame& f) {
    EXPECT_FALSE(Shot(f.sheetWindow(SheetId::kInstallDriverOnly), "driver-only-sheet").empty());
    // Cancel ends the sheet without choosing the driver-only install.
    EXPECT_TRUE(f.PressSheetButton(SheetId::kInstallDriverOnly, SheetButton::kCancel));
  });
  ASSERT_TRUE(frame().Click(ControlId::kDiscvrServersInstallDriverOnlyButton));
  ASSERT_TRUE(WaitFor([&] { return !frame().sheet().has_value(); }));
  EXPECT_EQ(frame().page(), WindowId::kDiscvrServers);
  EXPECT_FALSE(controller().installDriverOnlyFlag);
  // After Cancel no tool has run with raised rights.
  EXPECT_TRUE(rights->Runs().empty());
}

TEST_F(WizardPagesTest, OlderDriverSheetOpensOnTheLicenceOnceTheFrameIsShown) {
  // The uninstaller reports an installed driver only when asked with -getInstalledDrivers, so
  // start-up finds an older driver to offer removing.
  tools.answers["Tavro Software Uninstaller"] = [](const std::vector<std::string>& argv) {
    return testing::ToolRecorder::Output(
        argv.back() == "-getInstalledDrivers" ? "Tavro Press 7 PS\n" : "");
  };
  bool sawSheet = false;
  auto check = [&](WizardFrame& f) {
    sawSheet = true;
    EXPECT_TRUE(f.IsShownOnScreen());
    EXPECT_EQ(f.page(), WindowId::kLicense);
    // While the sheet is open the licence page's Continue is disabled.
    EXPECT_FALSE(f.control(ControlId::kLicenseWindowContinue)->IsEnabled());
    EXPECT_FALSE(
        Shot(f.sheetWindow(SheetId::kRemoveOldVersion), "remove-old-version-sheet").empty());
    EXPECT_TRUE(f.PressSheetButton(SheetId::kRemoveOldVersion, SheetButton::kContinue));
  };
  Start();
  // The start-up asked for the sheet; it opens from the event loop, so the hand is in time.
  EXPECT_EQ(frame().sheet(), SheetId::kRemoveOldVersion);
  frame().WhenSheetOpens(SheetId::kRemoveOldVersion, check);
  ASSERT_TRUE(WaitFor([&] { return sawSheet && !frame().sheet().has_value(); }));
  // After Continue in the sheet, the licence page's buttons work again and no update is recorded.
  EXPECT_TRUE(frame().control(ControlId::kLicenseWindowContinue)->IsEnabled());
  EXPECT_TRUE(frame().control(ControlId::kLicenseWindowCancel)->IsEnabled());
  EXPECT_FALSE(globals.gDoingUpdate);
}

struct EndPage {
  const char* name;
  std::vector<std::string> languages;
  std::optional<sysinfo::SystemVersion> version;
  WindowId page;
};

class WizardEndPagesTest : public WizardViewTest, public ::testing::WithParamInterface<EndPage> {};

TEST_P(WizardEndPagesTest, StartUpShowsThePageAndItsQuitEndsTheProgram) {
  const EndPage& end = GetParam();
  // The system version is overridden only when the case names one; otherwise the fixture's setting
  // stays.
  std::optional<sysinfo::ScopedSystemVersion> version;
  if (end.version) version.emplace(end.version);
  Start(end.languages);
  ASSERT_TRUE(WaitForPage(end.page));
  EXPECT_FALSE(Shot(&frame(), end.name).empty());
  // The page's Quit button is found by its window name with "Quit" appended.
  ASSERT_TRUE(
      frame().Click(std::string(frame().pageWindow(end.page)->GetName().utf8_str()) + "Quit"));
  EXPECT_TRUE(wizard->ended());
  EXPECT_TRUE(frame().quitRequested());
}

INSTANTIATE_TEST_SUITE_P(
    Pages, WizardEndPagesTest,
    ::testing::Values(
        EndPage{"no-supported-language", {"ar-EG"}, std::nullopt, WindowId::kNoSupportedLan},
        EndPage{"old-os",
                {"en-US"},
                sysinfo::SystemVersion{"Mac OS X", "10.5.8", "9L31", 10, 5},
                WindowId::kOldOS}),
    [](const ::testing::TestParamInfo<EndPage>& info) {
      // gtest allows only letters, digits and underscores in parameter names, so each hyphen is
      // replaced with an underscore.
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// An installation that cannot be done ends on the failure page with no queue: a package
// that failed, or a driver another program is changing (then no tool runs at all).
struct FailureCase {
  const char* name;
  // The exit status the fixture's package installer reports.
  int packageStatus;
  // Whether another holder has the driver guard before the wizard starts.
  bool guardHeldElsewhere;
};

class WizardFailurePageTest : public WizardViewTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WizardFailurePageTest, InstallEndsOnTheFailurePageWithoutAQueue) {
  const FailureCase& c = GetParam();
  std::optional<tavro::testing::GuardHolder> holder;
  if (c.guardHeldElsewhere) {
    holder.emplace();
    // The hold must be in place before the wizard runs, or this case would not test a driver in
    // use.
    ASSERT_TRUE(holder->held());
  }
  answers["127.0.0.11"] = Server("Tavro Press 7");
  answers["127.0.0.12"] = answers["127.0.0.11"];
  // The in-use case gives the package status 0, so only the held guard can cause the failure.
  packageStatus = c.packageStatus;
  ToServerData();
  ASSERT_TRUE(frame().Click(ControlId::kDiscvrServerInstallButton));
  ASSERT_TRUE(WaitForPage(WindowId::kInstallWindowFailed)) << bed.log.str();
  // Either way the controller records a fatal abort, and no queue is created.
  EXPECT_TRUE(controller().FatalAbort());
  EXPECT_TRUE(AddedQueues().empty());
  if (c.guardHeldElsewhere) {
    // With the guard held elsewhere, no privileged tool is run at all.
    EXPECT_TRUE(rights->Runs().empty());
  }
  EXPECT_FALSE(Shot(&frame(), c.name).empty());
}

INSTANTIATE_TEST_SUITE_P(Failures, WizardFailurePageTest,
                         ::testing::Values(FailureCase{"install-failed", 1, false},
                                           FailureCase{"install-failed-driver-in-use", 0, true}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           std::string name = info.param.name;
                           // Same hyphen-to-underscore change as for the end pages.
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

TEST_F(WizardPagesTest, AboutWindowShowsTheVersionAndClosesWithoutQuitting) {
  Start();
  ASSERT_TRUE(WaitForPage(WindowId::kLicense));
  // Choosing About opens the window through the event loop, so its showing is waited for.
  frame().ChooseAbout();
  ASSERT_TRUE(WaitFor([&] { return frame().aboutWindow()->IsShownOnScreen(); }));
  EXPECT_FALSE(frame().text(ControlId::kVersionString).empty());
  EXPECT_FALSE(Shot(frame().aboutWindow(), "about").empty());
  frame().aboutWindow()->Close();
  // Closing the About window only hides it; the wizard keeps running.
  EXPECT_FALSE(frame().aboutShown());
  EXPECT_FALSE(wizard->ended());
}

TEST_F(WizardPagesTest, ClosingThePageIsTheUsersQuit) {
  Start();
  ASSERT_TRUE(WaitForPage(WindowId::kLicense));
  EXPECT_TRUE(frame().CloseBox());
  EXPECT_TRUE(wizard->ended());
  // The close box counts as the user's quit: the wizard ends, "Exit 60" is logged and the frame is
  // hidden.
  EXPECT_THAT(bed.log.str(), HasSubstr("Exit 60"));
  EXPECT_FALSE(frame().IsShown());
}

}  // namespace
}  // namespace tavro::installer

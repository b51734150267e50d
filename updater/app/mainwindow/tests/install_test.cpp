// The main window's installation and self-update hand-off under Xvfb: rights granted and
// refused with the real installer thread, its events, and the saved work restarted.
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <filesystem>

#include "analytics/datareporter.h"
#include "foundation/preferences.h"
#include "foundation/userfolders.h"
#include "pipeline/packageinstaller.h"
#include "foundation/selfupdatefile.h"
#include "testsupport/file_util.h"
#include "testsupport/wx_gui_environment.h"
#include "window_fixture.h"

namespace tavro::mainwindow::testing {
namespace {

using tavro::testing::WaitFor;

ZuvRequestMapList Request(int main, int sub) {
  return ZuvRequestMapList{{{"MAIN_PKG_ID", main}, {"SUB_PKG_ID", sub}}};
}

void PostInstallRequest(UpdaterWindow* window, const ZuvRequestMapList& list) {
  wxThreadEvent e(wxEVT_THREAD, ID_ROW_INSTALL_REQUEST);
  e.SetPayload(list);
  window->GetEventHandler()->ProcessEvent(e);
}

TEST_F(WindowTest, InstallWithRightsGranted) {
  Deliver(1, TypicalResult(false));
  iconEvents_.notifications.clear();
  // Nothing is ready to install: the installer ends at once, and a run that installed
  // nothing is neither announced as a success (no box: one would stop the test here) nor
  // as a failure.
  PostInstallRequest(window_, Request(kKR5, kKR5));
  EXPECT_TRUE(WaitFor([this] { return w_->installer() == nullptr; }));
  Pump(300);
  EXPECT_EQ(rights_->acquired(), 1);
  EXPECT_EQ(LastIcon(), "notify");
  EXPECT_TRUE(iconEvents_.notifications.empty());
  EXPECT_TRUE(w_->refreshButton()->IsThisEnabled());
  // The analytics values were recorded before the thread ran.
  EXPECT_EQ(DataReporter::GetReportingDataValue("autoDownload"), "true");
}

TEST_F(WindowTest, InstallWithRightsRefused) {
  Deliver(1, TypicalResult(false));
  rights_->SetGranted(false);
  w_->installQueue() = {{{"MAIN_PKG_ID", kKR5}, {"SUB_PKG_ID", kKR5}}};
  iconEvents_.notifications.clear();
  PostInstallRequest(window_, Request(kKR5, kKR5));
  EXPECT_EQ(w_->installer(), nullptr);
  EXPECT_TRUE(w_->installQueue().empty());
  EXPECT_EQ(LastIcon(), "notify");
  EXPECT_TRUE(w_->statusRowShown()) << "a fresh check started";
  EXPECT_TRUE(WaitFor([this] { return w_->checker() == nullptr; }));
  Pump(200);
  // The deleted installer reports a failure, never the success message (a modal box
  // would stop the test here).
  EXPECT_EQ(std::count(iconEvents_.notifications.begin(), iconEvents_.notifications.end(),
                       "Update failed.:Click here for more details."),
            1);
}

TEST_F(WindowTest, SecondRequestWaitsAndRunsAfterTheFirst) {
  Deliver(1, TypicalResult(false));
  w_->installer() = reinterpret_cast<PackageInstaller*>(0x1);  // an installer runs
  PostInstallRequest(window_, Request(kGXB, kKDQ));
  EXPECT_EQ(w_->installQueue().size(), 1u) << "the waiting request is kept";
  EXPECT_EQ(rights_->acquired(), 0) << "no second installer";
  w_->installer() = nullptr;  // it ended
  // The first run's success box; the second run finds nothing ready to install and
  // shows none.
  wxTEST_DIALOG(
      {
        PostThread(ID_INSTALL_THREAD_COMPLETED, 0, 0);
        EXPECT_TRUE(WaitFor([this] { return w_->installer() == nullptr; }));
        Pump(300);
      },
      wxExpectModal<wxMessageDialog>(wxOK).Describe("The printer driver updated successfully."));
  EXPECT_EQ(rights_->acquired(), 1) << "one more run for the waiting request";
  EXPECT_TRUE(w_->installQueue().empty());
  // An empty request list does nothing.
  PostInstallRequest(window_, ZuvRequestMapList{});
  EXPECT_EQ(rights_->acquired(), 1);
}

// An installation that ends while a check runs: the check may have read the installed drivers
// before the installation changed them, so its result is not listed and a check runs again, as
// after a rollback made during a check. A run that installed nothing changed nothing: the result
// is listed.
TEST_F(WindowTest, ResultOfACheckThatAnInstallationOutranIsNotListed) {
  struct Case {
    const char* run;
    long end;            // the installation's end (0 success)
    const char* box;     // the box its end shows ("" none)
    bool driverChanged;  // the driver's installation reported done
    bool listed;
  };
  const Case cases[] = {
      {"succeeded", 0, "The printer driver updated successfully.", true, false},
      {"failed", -1, "", false, false},
      {"installed nothing", PackageInstaller::kNothingInstalled, "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    Deliver(1, TypicalResult(false));
    // A check runs (its thread has ended; the controller holds its result) while an
    // installation of the driver, started after the check began, runs to its end.
    UpdateChecker* const running = reinterpret_cast<UpdateChecker*>(0x1);
    w_->checker() = running;
    w_->installer() = reinterpret_cast<PackageInstaller*>(0x1);
    PostStatus(ID_INSTALL_COMPONENT_STARTED,
               {{"MAIN_PKG_ID", kKR5}, {"SUB_PKG_ID", kKR5}, {"OPERATION", 2}});
    if (c.driverChanged)
      PostStatus(ID_INSTALL_COMPONENT_COMPLETED,
                 {{"MAIN_PKG_ID", kKR5}, {"SUB_PKG_ID", kKR5}, {"OPERATION", 2}, {"STATUS", 0}});
    w_->installer() = nullptr;
    if (*c.box != '\0') {
      wxTEST_DIALOG(PostThread(ID_INSTALL_THREAD_COMPLETED, c.end, 0),
                    wxExpectModal<wxMessageDialog>(wxOK).Describe(c.box));
    } else {
      PostThread(ID_INSTALL_THREAD_COMPLETED, c.end, 0);
    }
    const wxString installedNow = w_->product(kKR5)->GetInstalledVersion();
    // The held result, read before the installation: the driver at 5.0.
    UpdateCheckResult before = TypicalResult(false);
    before.Products[0].SubProducts[0].SetInstalledVersion(wxS("5.0"));
    window_->ShowUpdateCheckResult(1, before);
    if (c.listed) {
      EXPECT_EQ(w_->product(kKR5)->GetInstalledVersion(), wxS("5.0"));
      EXPECT_EQ(w_->checker(), nullptr) << "no check runs again";
      continue;
    }
    EXPECT_EQ(w_->product(kKR5)->GetInstalledVersion(), installedNow)
        << "the result read before the installation was listed";
    EXPECT_EQ(Row(kKR5)->GetInstalledVersionText()->GetLabel().Find("5.0"), wxNOT_FOUND);
    // The check that runs again (against the fixture's failing service) is the one listed.
    EXPECT_NE(w_->checker(), nullptr) << "no check runs again";
    EXPECT_NE(w_->checker(), running);
    ASSERT_TRUE(WaitFor([this] {
      Pump(20);
      return w_->checker() == nullptr;
    }));
    EXPECT_TRUE(w_->lastCheckFailed()) << "its result is the one listed";
    window_->CloseWarningMessageWindow();
  }
}

TEST_F(WindowTest, InstallEventsUpdateTheRow) {
  Deliver(1, TypicalResult(false));
  PostStatus(ID_INSTALL_COMPONENT_STARTED,
             {{"MAIN_PKG_ID", kKR5}, {"SUB_PKG_ID", kKR5}, {"OPERATION", 2}});
  ASSERT_EQ(w_->currentInstallRow(), Row(kKR5));
  struct Case {
    long percent;
    const char* text;
    int expected;  // the row's gauge afterwards
  } cases[] = {
      {30, "", 30},        {20, "", 30},  // lower without text: dropped
      {30, "", 30},                       // equal without text: dropped
      {20, "Copying", 20},                // any text reaches the row
      {-1, "", 20},                       // text-only update
  };
  for (const Case& c : cases) {
    PostThread(ID_INSTALL_THREAD_UPDATE, c.percent, kKR5, c.text);
    EXPECT_EQ(Row(kKR5)->GetProgressStatus(), c.expected) << c.percent << " " << c.text;
  }
  // Another id has no row: nothing changes.
  PostStatus(ID_INSTALL_COMPONENT_STARTED, {{"MAIN_PKG_ID", 999}, {"SUB_PKG_ID", 999}});
  EXPECT_EQ(w_->currentInstallRow(), nullptr);
  PostThread(ID_INSTALL_THREAD_UPDATE, 90, 999, "x");
}

TEST_F(WindowTest, ComponentCompletedAfterAFailedCheck) {
  struct Case {
    const char* label;
    int checkCode;
    int id;
    int status;
    int installStatus;
    bool removed;
  } cases[] = {
      {"after a good check the product stays", 1, kKR5, 0, 2, false},
      {"after a good check a failure stays too", 1, kKR5, 1, 3, false},
      {"after a failed check it leaves the list", -1, kKR5, 0, 2, true},
      {"failed too", -1, kKR5, 1, 3, true},
      {"GXB stays", -1, kGXB, 1, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Deliver(c.checkCode, TypicalResult(false));
    window_->CloseWarningMessageWindow();
    PostStatus(ID_INSTALL_COMPONENT_STARTED, {{"MAIN_PKG_ID", c.id}, {"SUB_PKG_ID", c.id}});
    ZUVListRowPanel* row = Row(c.id);
    ASSERT_NE(row, nullptr);
    Product* product = row->GetProduct();
    PostThread(ID_INSTALL_THREAD_UPDATE, 50, c.id, "Installing");
    ASSERT_EQ(row->GetProgressStatus(), 50);
    PostStatus(
        ID_INSTALL_COMPONENT_COMPLETED,
        {{"MAIN_PKG_ID", c.id}, {"SUB_PKG_ID", c.id}, {"OPERATION", 2}, {"STATUS", c.status}});
    EXPECT_EQ(product->GetInstallStatus(), c.installStatus);
    EXPECT_EQ(Row(c.id) == nullptr, c.removed);
    EXPECT_EQ(row->IsShown(), !c.removed);
    EXPECT_EQ(w_->product(c.id) == nullptr, c.removed);
    EXPECT_EQ(w_->result().Products.front().SubProducts.size(), 4u) << "the list keeps its shape";
    EXPECT_EQ(row->GetProgressStatus(), 0) << "the progress display ended";
  }
}

TEST_F(WindowTest, InstallEndAfterSelfUpdateRemovesTheUpdaterPackage) {
  UpdateCheckResult result = TypicalResult(true);
  const std::string folder = tmp_.mkdir("trqx-package");
  tavro::testing::WriteFile(folder + "/Tavro Driver Updater.dmg", "image");
  result.Products.back().SetPkgSaveDir(wxString::FromUTF8(folder));
  Deliver(1, result);
  window_->SetWZMInvokingSource(4);
  PostThread(ID_INSTALL_THREAD_COMPLETED, -1, 0);
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(w_->invokingSource(), 0);
}

// --- the self-update hand-off ---

TEST_F(WindowTest, SavedWorkIsRestartedOnce) {
  UpdateCheckResult result = TypicalResult(false);
  Deliver(1, result);
  std::vector<int> downloadRequests;
  int installRequests = 0;
  window_->Bind(wxEVT_BUTTON, [&downloadRequests](wxCommandEvent& e) {
    if (e.GetId() == ID_ROW_DOWNLOAD_REQUEST)
      downloadRequests.push_back(static_cast<int>(e.GetExtraLong()));
    else
      e.Skip();
  });
  window_->Bind(wxEVT_THREAD, [&installRequests](wxThreadEvent& e) {
    if (e.GetId() == ID_ROW_INSTALL_REQUEST)
      ++installRequests;
    else
      e.Skip();
  });
  std::vector<int> presses;
  Row(kGXB)->Bind(wxEVT_BUTTON, [&presses](wxCommandEvent& e) {
    if (e.GetId() == ID_ROW_ACTION_BUTTON) presses.push_back(static_cast<int>(e.GetExtraLong()));
    e.Skip();
  });
  // A download saved for a sub-product's short name presses the main row's action.
  std::map<wxString, int> work{{"KDQ", 1}, {"nothing", 1}, {"KR5 PC", 7}};
  window_->StartSelectedOperationsAfterSelfUpdate(work);
  Pump(100);
  EXPECT_EQ(presses, std::vector<int>{kGXB});
  DrainDownloaders();
  Deliver(1, result);
  presses.clear();
  downloadRequests.clear();
  // Two installs of one product (its PC file name and a sub-product's short name) act once.
  Row(kGXB)->Bind(wxEVT_BUTTON, [&presses](wxCommandEvent& e) {
    if (e.GetId() == ID_ROW_ACTION_BUTTON) presses.push_back(static_cast<int>(e.GetExtraLong()));
    e.Skip();
  });
  std::map<wxString, int> installs{{"GXB PC", 2}, {"KDQ", 2}};
  window_->StartSelectedOperationsAfterSelfUpdate(installs);
  Pump(100);
  EXPECT_EQ(installRequests + static_cast<int>(downloadRequests.size()), 1)
      << "the row's action ran once";
  DrainDownloaders();
}

TEST_F(WindowTest, SelfUpdateStartAndFirstResult) {
  Deliver(1, TypicalResult(false));
  window_->DownloadWZMForSelfUpdate();  // no newer updater listed: nothing at all
  EXPECT_FALSE(w_->selfUpdateDownloading());
  EXPECT_TRUE(Row(kKR5)->IsShown());
  window_->ShowWindowAfterSelfUpdate("");
  EXPECT_EQ(w_->previousVersion(), "1.0");
  EXPECT_TRUE(window_->IsShown());
  EXPECT_TRUE(w_->statusRowShown()) << "a check started";
  // The double's check fails: the saved work is dropped.
  GetUserDataDirectory();
  ASSERT_TRUE(tavro::foundation::SaveSelfUpdateRequest(GetSelfUpdateFileSavePath(), "KR5 PC", 1,
                                                       WZM_APP_VERSION));
  EXPECT_TRUE(WaitFor([this] { return w_->checker() == nullptr; }));
  Pump(100);
  EXPECT_TRUE(w_->previousVersion().empty());
  Screenshot("after_self_update_failed_check");
}

}  // namespace
}  // namespace tavro::mainwindow::testing

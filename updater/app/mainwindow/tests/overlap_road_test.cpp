// A download that asks to start while an installation runs, with the real workers against
// the sample services and the stand-ins on the road's bed, driven by clicks under Xvfb: the
// first driver row's download fails (404) and its timed retry downloads and installs it
// while a slow installer runs; the warning is closed and the second row's Update is clicked
// during that installation. Nothing downloads until the installation has ended, the
// installer installs what it was started with only, exactly one success box comes, and each
// product ends in its right state.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analytics/datareporter.h"
#include "controls/ZUVListRowPanel.h"
#include "eventids/eventids.h"
#include "mainwindow/updaterwindow.h"
#include "platform/paths.h"
#include "platform/privilege.h"
#include "shell/warningdialog.h"
#include "shell/zutaskbaricon.h"
#include "statusitem/recordingstatusitem.h"
#include "testsupport/scoped_env.h"
#include "testsupport/wx_gui_environment.h"
// Last: it brings Xlib, whose macros would change the headers above.
#include "road_bed.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavro::mainwindow::testing::AddSettings;
using tavro::mainwindow::testing::AnswerAShownWarning;
using tavro::mainwindow::testing::ClickControl;
using tavro::mainwindow::testing::ConfirmingUser;
using tavro::mainwindow::testing::EndTheWindow;
using tavro::mainwindow::testing::ShownWarning;
using tavro::testing::kSignBound;
using tavro::testing::PumpEvents;
using tavro::testing::WaitFor;

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

class InstallOverlap : public tavro::mainwindow::testing::WindowRoad<::testing::Test> {
 protected:
  InstallOverlap() : WindowRoad("updater-install-overlap") {}

  void SetUp() override {
    ASSERT_TRUE(road_.Open()) << bed_.error();
    // A quick retry; the installer takes its time, printing its phases as it goes.
    ASSERT_TRUE(AddSettings(bed_, "DOWNLOAD_RETRY_INTERVAL_MS=2000\n"));
    const std::string installer = bed_.root() + "/usr/sbin/installer";
    fs::rename(installer, bed_.root() + "/usr/sbin/installer.real");
    ASSERT_TRUE(tavro::testing::WriteFile(
        installer,
        "#!/bin/sh\necho 'installer:PHASE:Preparing for installation'\nsleep 4\n"
        "exec \"$0.real\" \"$@\"\n"));
    fs::permissions(installer, fs::perms(0755));
    OpenWindow(&user_);
  }

  // The result is kept; the test lists it itself.
  void OnCheckResult(wxThreadEvent& e) override {
    if (window_ == nullptr) return;
    result_ = e.GetPayload<UpdateCheckResult>();
    ++delivered_;
  }

  void OnWindowEvent(wxThreadEvent& e) override {
    if (e.GetId() == ID_INSTALL_COMPONENT_STARTED) ++installsStarted_;
    if (e.GetId() == ID_DOWNLOAD_THREAD_COMPLETED) downloadThreadEnds_.push_back(e.GetExtraLong());
    if (e.GetId() == ID_DOWNLOAD_COMPONENT_STARTED) {
      downloadStarts_.push_back(e.GetPayload<ZuvRequestMap>()[wxS("PKG_ID")]);
      if (window_->IsInstallInProgress()) ++downloadsDuringInstall_;
    }
  }

  ConfirmingUser user_;
  int installsStarted_ = 0;
  std::vector<int> downloadStarts_;
  // The packages whose download thread has sent its last event, in the order handled.
  std::vector<long> downloadThreadEnds_;
  int downloadsDuringInstall_ = 0;
};

TEST_F(InstallOverlap, RetryDuringInstallEndsWithOneSuccess) {
  ASSERT_TRUE(bed_.WriteFaults("{\"" + tavro::testing::kRoadPatchPath + "\": {\"status\": 404}}"));
  window_->CheckIfUpdatesAvailable(false);
  ASSERT_TRUE(WaitFor([this] { return delivered_ > 0; }, kSignBound)) << "no check result";
  // A second driver beside the first, with the same package: its own row.
  int first = -1;
  for (Product& top : result_.Products) {
    for (size_t i = 0; i < top.SubProducts.size(); ++i) {
      if (top.SubProducts[i].GetShortName() != wxS("KR5")) continue;
      first = top.SubProducts[i].GetButtonId();
      Product second = top.SubProducts[i];
      second.SetButtonId(7101);
      second.SetShortName(wxS("KR6"));
      second.SetDisplayName(wxS("Tavro Press 8"));
      top.SubProducts.push_back(second);
      break;
    }
    if (first != -1) break;
  }
  ASSERT_NE(first, -1) << "the check listed the driver";
  window_->ShowUpdateCheckResult(1, result_);
  ASSERT_NE(window_->GetRowListItemForPackage(first), nullptr);
  ASSERT_NE(window_->GetRowListItemForPackage(7101), nullptr);
  // Each row's Update, found afresh wherever the list has laid it out by then.
  auto update = [this](int id) {
    return [this, id]() -> wxWindow* {
      ZUVListRowPanel* row = window_->GetRowListItemForPackage(id);
      return row == nullptr ? nullptr : row->GetActionButton();
    };
  };
  std::string seen;

  // Row 1's Update, confirmed: the 404 arms the retry and puts the warning up.
  ASSERT_TRUE(ClickControl(update(first), &seen)) << "row 1's Update: " << seen;
  ASSERT_TRUE(WaitFor(
      [this] { return !downloadStarts_.empty() && !window_->IsDownloadInProgress(); }, kSignBound))
      << "the first download ended: " << downloadStarts_.size() << " started";
  tavro::testing::SaveScreenArea(window_->GetScreenRect().Inflate(60), "overlap/install_0_warning");
  ASSERT_TRUE(bed_.WriteFaults("{}"));
  // The timed retry downloads and starts the (slow) installation.
  ASSERT_TRUE(WaitFor([this] { return window_->IsInstallInProgress() && installsStarted_ > 0; },
                      kSignBound))
      << "the retry's download installs: " << downloadStarts_.size() << " downloads started, "
      << installsStarted_ << " installations";
  tavro::testing::SaveScreenArea(window_->GetScreenRect(), "overlap/install_1_running");
  // A warning still up is closed with its button: the rows stay as the installation wants.
  ASSERT_TRUE(AnswerAShownWarning(&seen)) << "the warning's button: " << seen;
  // While it runs, row 2's Update is clicked (where the row lets it be): nothing starts. The
  // press handled is the sign that the click's moment has passed.
  const size_t startsBefore = downloadStarts_.size();
  ASSERT_NE(update(7101)(), nullptr) << "row 2 is listed";
  if (update(7101)()->IsEnabled()) {
    ASSERT_TRUE(ClickControl(update(7101), &seen)) << "row 2's Update: " << seen;
  }
  // A request that reaches the window all the same waits for the installation.
  wxCommandEvent request(wxEVT_BUTTON, ID_ROW_DOWNLOAD_REQUEST);
  request.SetInt(7101);
  request.SetExtraLong(7101);
  window_->GetEventHandler()->ProcessEvent(request);
  EXPECT_EQ(downloadStarts_.size(), startsBefore) << "no download starts during the install";
  EXPECT_FALSE(window_->IsDownloadInProgress());
  tavro::testing::SaveScreenArea(window_->GetScreenRect(), "overlap/install_2_second_waits");

  ASSERT_TRUE(WaitFor([this] { return !installEnds_.empty() && !window_->IsInstallInProgress(); },
                      kSignBound))
      << "the installation ends";
  // Row 2's request waited for the installation, which installed row 2's package file too:
  // no second download of it starts (a download after the installation would leave a package
  // that the next installation takes again, backing up the driver this one updated).
  PumpEvents(500);
  EXPECT_EQ(std::count(downloadStarts_.begin(), downloadStarts_.end(), 7101), 0)
      << "row 2's package file was downloaded again";
  EXPECT_FALSE(window_->IsDownloadInProgress());
  auto successes = [this] {
    return std::count(user_.texts.begin(), user_.texts.end(),
                      "The printer driver updated successfully.");
  };
  tavro::testing::SaveScreenArea(window_->GetScreenRect(), "overlap/install_3_done");

  EXPECT_FALSE(window_->IsInstallInProgress()) << "no installation after the first";
  EXPECT_EQ(installsStarted_, 1);
  EXPECT_EQ(downloadsDuringInstall_, 0);
  EXPECT_EQ(installEnds_, std::vector<long>{0}) << "one installation, a success";
  EXPECT_EQ(successes(), 1);
  Product* p1 = window_->GetRowListItemForPackage(first)->GetProduct();
  Product* p2 = window_->GetRowListItemForPackage(7101)->GetProduct();
  EXPECT_EQ(p1->GetInstallStatus(), 2);
  EXPECT_EQ(p1->GetInstalledVersion(), p1->GetAvailableVersion());
  EXPECT_EQ(p2->GetInstallStatus(), 2) << "the one patch updated the second driver too";
  EXPECT_EQ(p2->GetInstalledVersion(), p2->GetAvailableVersion());
  EXPECT_NE(p2->GetDownloadStatus(), 4) << "a package left for another installation";
  EXPECT_TRUE(window_->GetRowListItemForPackage(7101)->GetUpToDateLabel()->IsShown());
}

}  // namespace

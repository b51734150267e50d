// A failed download's timed retry across a check that lists its product anew, with the real
// workers against the sample services and the stand-ins on the road's bed, under Xvfb: a timed
// check begins while the driver's in-use question is open, the download then meets a 404 and
// the warning promises a retry, and the check's result lists the driver, whose row (showing the
// error) is built anew under a new id. The retry downloads the driver all the same, and the
// update installs it. The display and the toolkit are the test program's
// (overlap_road_test.cpp sets them up).
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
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
#include "testsupport/wait.h"
#include "testsupport/wx_gui_environment.h"
// Last: it brings Xlib, whose macros would change the headers above.
#include "road_bed.h"

namespace {

using namespace std::chrono_literals;
using tavro::mainwindow::testing::AddSettings;
using tavro::mainwindow::testing::ClickControl;
using tavro::mainwindow::testing::ConfirmingUser;
using tavro::mainwindow::testing::EndTheWindow;
using tavro::mainwindow::testing::ShownWarning;
using tavro::testing::kSignBound;
using tavro::testing::PumpEvents;
using tavro::testing::WaitFor;

class RetryAcrossCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(road_.Open()) << bed_.error();
    // The retry's timer never comes by itself while the test runs: the test gives its tick
    // once the check's result is listed.
    ASSERT_TRUE(AddSettings(bed_, "DOWNLOAD_RETRY_INTERVAL_MS=3600000\n"));
    rights_ = std::make_shared<tavro::privilege::FakeBackend>();
    rightsScope_ = std::make_unique<tavro::privilege::ScopedBackend>(rights_);
    user_.Register();
    icon_ = new ZUTaskBarIcon;
    // The status-icon controller's part: the results are held here and handed to the window
    // when the test says.
    icon_->Bind(wxEVT_THREAD, [this](wxThreadEvent& e) {
      if (e.GetId() != ID_UPDATE_CHECK_COMPLETED) return;
      held_.emplace_back(static_cast<int>(e.GetExtraLong()), e.GetPayload<UpdateCheckResult>());
    });
    window_ = new UpdaterWindow(icon_);
    window_->Bind(wxEVT_THREAD, [this](wxThreadEvent& e) {
      if (e.GetId() == ID_DOWNLOAD_COMPONENT_COMPLETED)
        downloadEnds_.push_back(e.GetPayload<ZuvRequestMap>()[wxS("STATUS")]);
      if (e.GetId() == ID_INSTALL_THREAD_COMPLETED) installEnds_.push_back(e.GetExtraLong());
      e.Skip();
    });
    window_->Show(true);
    WaitFor([this] { return window_->IsShownOnScreen(); }, kSignBound);
  }

  void TearDown() override {
    EndTheWindow(window_);
    PumpEvents(50);
    delete icon_;
    tavro::analytics::WaitForReportPosts(kSignBound);
    user_.Unregister();
    rightsScope_.reset();
  }

  // Hands the check's held result to the window, as the controller does.
  void Deliver(size_t check) {
    result_ = held_.at(check).second;
    window_->ShowUpdateCheckResult(held_.at(check).first, result_);
    PumpEvents(300);
  }

  // The driver's row in the list the last result built, and its id there.
  int DriverId() const {
    for (const Product& top : result_.Products)
      for (const Product& sub : top.SubProducts)
        if (sub.GetShortName() == wxS("KR5")) return sub.GetButtonId();
    return -1;
  }
  ZUVListRowPanel* DriverRow() { return window_->GetRowListItemForPackage(DriverId()); }

  bool DownloadsEnded(size_t count) const {
    return downloadEnds_.size() >= count && !window_->IsDownloadInProgress();
  }

  tavro::mainwindow::testing::InProcessBed road_{"updater-retry-across-check"};
  tavro::testing::UpdaterRoadBed& bed_ = road_.bed();
  std::shared_ptr<tavro::privilege::FakeBackend> rights_;
  std::unique_ptr<tavro::privilege::ScopedBackend> rightsScope_;
  tavro::statusitem::RecordingStatusBar statusBar_;
  ConfirmingUser user_;
  ZUTaskBarIcon* icon_ = nullptr;
  UpdaterWindow* window_ = nullptr;
  std::vector<std::pair<int, UpdateCheckResult>> held_;
  UpdateCheckResult result_;
  std::vector<int> downloadEnds_;
  std::vector<long> installEnds_;
};

TEST_F(RetryAcrossCheck, TheRetryDownloadsTheDriverListedAnew) {
  ASSERT_TRUE(bed_.WriteFaults("{\"" + tavro::testing::kRoadPatchPath + "\": {\"status\": 404}}"));
  window_->CheckIfUpdatesAvailable(false);
  ASSERT_TRUE(WaitFor([this] { return held_.size() == 1; }, kSignBound)) << "the first check";
  Deliver(0);
  ZUVListRowPanel* row = DriverRow();
  ASSERT_NE(row, nullptr) << "the driver is listed";
  const int firstId = DriverId();

  // The driver's Update; while its in-use question is open a timed check begins, then the
  // question is confirmed and the download starts beside the check.
  bool checkBegan = false;
  user_.whileInUseQuestion = [this, &checkBegan] {
    window_->CheckIfUpdatesAvailable(true);
    checkBegan = window_->IsUpdateCheckInProgress();
  };
  std::string seen;
  ASSERT_TRUE(ClickControl(
      [this] {
        ZUVListRowPanel* now = DriverRow();
        return now == nullptr ? nullptr : now->GetActionButton();
      },
      &seen))
      << "the driver's Update: " << seen;
  ASSERT_TRUE(WaitFor([this] { return !user_.whileInUseQuestion; }, kSignBound))
      << "no in-use question came";
  ASSERT_TRUE(checkBegan) << "the timed check began while the question was open";
  // The 404 ends the download and its warning promises the retry; the check's result comes
  // and is held until then.
  ASSERT_TRUE(WaitFor([this] { return DownloadsEnded(1) && held_.size() == 2; }, kSignBound))
      << "downloads ended: " << downloadEnds_.size() << ", results: " << held_.size();
  EXPECT_EQ(downloadEnds_, std::vector<int>{22}) << "the patch answered 404";
  ASSERT_TRUE(WaitFor([] { return ShownWarning() != nullptr; }, kSignBound)) << "no warning";
  const wxString warning = ShownWarning()->GetMessageText()->GetLabel();
  EXPECT_NE(warning.Find(wxS("Will retry")), wxNOT_FOUND) << warning;

  // The check's result lists the driver: its row, which shows the error, is built anew under
  // the new id the check gave the driver.
  Deliver(1);
  ASSERT_NE(DriverRow(), nullptr) << "the driver is listed again";
  ASSERT_NE(DriverId(), firstId) << "every check hands out new ids";
  EXPECT_EQ(window_->GetRowListItemForPackage(firstId), nullptr) << "the old row went";
  EXPECT_FALSE(window_->IsDownloadInProgress()) << "nothing downloads before the retry";

  // The fault mended, the retry's timer ticks (as the window's own timer delivers it).
  ASSERT_TRUE(bed_.WriteFaults("{}"));
  wxTimer stand(window_, ID_DOWNLOAD_RETRY_TIMER);
  wxTimerEvent tick(stand);
  window_->GetEventHandler()->ProcessEvent(tick);
  ASSERT_TRUE(window_->IsDownloadInProgress())
      << "the retry started no download of the driver, listed now under id " << DriverId()
      << " (under " << firstId << " when its download failed)";

  // It downloads the driver, which then installs; the warning goes with the retry's success.
  ASSERT_TRUE(WaitFor([this] { return DownloadsEnded(2); }, kSignBound)) << "the retry ends";
  EXPECT_EQ(downloadEnds_.back(), 0) << "the retry downloaded the patch";
  ASSERT_TRUE(WaitFor([this] { return !installEnds_.empty() && !window_->IsInstallInProgress(); },
                      kSignBound))
      << "the update installs";
  PumpEvents(500);
  tavro::testing::SaveScreenArea(window_->GetScreenRect(), "mainwindow/retry_across_check_done");
  EXPECT_EQ(installEnds_, std::vector<long>{0}) << "one installation, a success";
  EXPECT_EQ(tavro::testing::ReadFile(bed_.pluginInfo()), tavro::testing::RoadInfoPlist("6.3.1"))
      << "the patch's driver is installed";
  ASSERT_NE(DriverRow(), nullptr);
  EXPECT_TRUE(DriverRow()->GetUpToDateLabel()->IsShown());
  EXPECT_EQ(ShownWarning(), nullptr) << "the retry's warning went with its success";
}

}  // namespace

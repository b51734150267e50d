// A failed download's timed retry across a check that lists its product anew, with the real
// workers against the sample services and the stand-ins on the road's bed, under Xvfb: a timed
// check begins while the driver's in-use question is open, the download then meets a 404 and
// the warning promises a retry, and the check's result lists the driver, whose row (showing the
// error) is built anew under a new id. The retry downloads the driver all the same, and the
// update installs it. When the new row offers nothing to download (the service failed for the
// driver, withdrew the patch, or the driver was brought up to date meanwhile), the retry ends
// with the old row instead: its tick starts nothing. The display and the toolkit are the test
// program's (overlap_road_test.cpp sets them up).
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
using tavro::mainwindow::testing::AnswerAShownWarning;
using tavro::mainwindow::testing::ClickControl;
using tavro::mainwindow::testing::ConfirmingUser;
using tavro::mainwindow::testing::EndTheWindow;
using tavro::mainwindow::testing::ShownWarning;
using tavro::testing::kSignBound;
using tavro::testing::PumpEvents;
using tavro::testing::WaitFor;

class RetryAcrossCheck : public tavro::mainwindow::testing::WindowRoad<::testing::Test> {
 protected:
  RetryAcrossCheck() : WindowRoad("updater-retry-across-check") {}

  void SetUp() override {
    ASSERT_TRUE(road_.Open()) << bed_.error();
    // The retry's timer never comes by itself while the test runs: the test gives its tick
    // once the check's result is listed.
    ASSERT_TRUE(AddSettings(bed_, "DOWNLOAD_RETRY_INTERVAL_MS=3600000\n"));
    OpenWindow(&user_);
  }

  // The status-icon controller's part: the results are held here and handed to the window
  // when the test says.
  void OnCheckResult(wxThreadEvent& e) override {
    held_.emplace_back(static_cast<int>(e.GetExtraLong()), e.GetPayload<UpdateCheckResult>());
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

  // The road up to the retry's promise: the patch answers 404 and the first check lists the
  // driver; the driver's Update is clicked and, while its in-use question is open, `meanwhile`
  // runs and a timed check begins; the question confirmed, the download fails and its warning
  // (left up) promises the retry, and the check's result is held. `firstId`: the driver's id
  // in the first list.
  void FailTheDownloadWhileACheckRuns(const std::function<void()>& meanwhile, int* firstId) {
    ASSERT_TRUE(
        bed_.WriteFaults("{\"" + tavro::testing::kRoadPatchPath + "\": {\"status\": 404}}"));
    window_->CheckIfUpdatesAvailable(false);
    ASSERT_TRUE(WaitFor([this] { return held_.size() == 1; }, kSignBound)) << "the first check";
    Deliver(0);
    ZUVListRowPanel* row = DriverRow();
    ASSERT_NE(row, nullptr) << "the driver is listed";
    *firstId = DriverId();

    bool checkBegan = false;
    user_.whileInUseQuestion = [this, &checkBegan, &meanwhile] {
      meanwhile();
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
  }

  // A tick of the retry's timer, as the window's own timer delivers it.
  void RetryTick() {
    wxTimer stand(window_, ID_DOWNLOAD_RETRY_TIMER);
    wxTimerEvent tick(stand);
    window_->GetEventHandler()->ProcessEvent(tick);
  }

  ConfirmingUser user_;
  std::vector<std::pair<int, UpdateCheckResult>> held_;
};

TEST_F(RetryAcrossCheck, TheRetryDownloadsTheDriverListedAnew) {
  int firstId = -1;
  FailTheDownloadWhileACheckRuns([] {}, &firstId);
  if (HasFatalFailure()) return;

  // The check's result lists the driver: its row, which shows the error, is built anew under
  // the new id the check gave the driver.
  Deliver(1);
  ASSERT_NE(DriverRow(), nullptr) << "the driver is listed again";
  ASSERT_NE(DriverId(), firstId) << "every check hands out new ids";
  EXPECT_EQ(window_->GetRowListItemForPackage(firstId), nullptr) << "the old row went";
  EXPECT_FALSE(window_->IsDownloadInProgress()) << "nothing downloads before the retry";

  // The fault mended, the retry's timer ticks (as the window's own timer delivers it).
  ASSERT_TRUE(bed_.WriteFaults("{}"));
  RetryTick();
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

// What happens, while the in-use question is open, before the check that lists the driver
// anew: each leaves the driver's new row nothing to download.
enum class Nothing {
  ServiceFails,    // the update service answers status -7 for the driver
  PatchWithdrawn,  // the update service lists no patch for the driver any more
  DriverCurrent,   // the driver was brought to the patch's version some other way
};

struct NothingCase {
  const char* name;
  Nothing change;
  const char* installed;  // the driver's version the road ends with
};

const NothingCase kNothingCases[] = {
    {"service_fails", Nothing::ServiceFails, "6.3.0"},
    {"patch_withdrawn", Nothing::PatchWithdrawn, "6.3.0"},
    {"driver_current", Nothing::DriverCurrent, "6.3.1"},
};

// Whether the status icon animates, as it does while work runs.
struct AnimationProbe : ZUTaskBarIcon {
  static bool Animating(const ZUTaskBarIcon* icon) { return icon->*(&AnimationProbe::m_animating); }
};

class RetryToNothing : public RetryAcrossCheck, public ::testing::WithParamInterface<NothingCase> {
 protected:
  void Change(Nothing change) {
    const std::string info =
        bed_.catalogue() + "/updateinfo/" + tavro::testing::kRoadDriverPid + ".json";
    switch (change) {
      case Nothing::ServiceFails:
        ASSERT_TRUE(tavro::testing::WriteFile(info, "{\"status\": -7}\n"));
        break;
      case Nothing::PatchWithdrawn:
        ASSERT_TRUE(tavro::testing::WriteFile(info, "{\"items\": []}\n"));
        break;
      case Nothing::DriverCurrent:
        ASSERT_TRUE(
            tavro::testing::WriteFile(bed_.pluginInfo(), tavro::testing::RoadInfoPlist("6.3.1")));
        break;
    }
  }

  size_t IconImagesShown() const {
    const auto* item = statusBar_.GetLastItem();
    return item == nullptr ? 0 : item->GetShownHistory().size();
  }
};

TEST_P(RetryToNothing, TheRetryEndsWithTheRowItWasPromisedFor) {
  int firstId = -1;
  FailTheDownloadWhileACheckRuns([this] { Change(GetParam().change); }, &firstId);
  if (HasFatalFailure()) return;
  // Answered, the 404's warning goes: a warning up from here on is a new one.
  std::string seen;
  ASSERT_TRUE(AnswerAShownWarning(&seen)) << "the 404's warning: " << seen;

  // The check's result lists the driver anew, up to date and with nothing to download (a
  // check that failed for it warns of that, and its warning is answered too).
  Deliver(1);
  ASSERT_TRUE(AnswerAShownWarning(&seen)) << "the check's warning: " << seen;
  ASSERT_NE(DriverRow(), nullptr) << "the driver is listed again";
  ASSERT_NE(DriverId(), firstId) << "every check hands out new ids";
  EXPECT_TRUE(DriverRow()->GetUpToDateLabel()->IsShown()) << "the check lists the driver current";
  EXPECT_FALSE(DriverRow()->GetActionButton()->IsShown()) << "nothing is offered";

  // The patch is served again; the retry's timer ticks. The retry ended with the old row: the
  // tick starts no download, the icon stays as the check left it, the row as the check lists
  // it.
  ASSERT_TRUE(bed_.WriteFaults("{}"));
  const size_t iconImages = IconImagesShown();
  RetryTick();
  const bool started = window_->IsDownloadInProgress();
  EXPECT_FALSE(started) << "the retry followed to the row listed anew under id " << DriverId()
                        << " (" << firstId << " when its download failed), which offers nothing";
  EXPECT_FALSE(AnimationProbe::Animating(icon_)) << "the icon animates as for running work";
  EXPECT_EQ(IconImagesShown(), iconImages) << "the icon changed";
  if (started) {
    // Today's fault, shown to the end: what the download and the row came to, and the
    // installation a downloaded patch goes on to.
    ASSERT_TRUE(WaitFor([this] { return DownloadsEnded(2); }, kSignBound)) << "the retry ends";
    ADD_FAILURE() << "the retry's download ended with " << downloadEnds_.back()
                  << "; the row reads \"" << DriverRow()->GetShortStatusText()->GetLabel()
                  << "\", \"" << DriverRow()->GetDetailedStatusText()->GetLabel() << "\"";
    if (downloadEnds_.back() == 0) {
      EXPECT_TRUE(WaitFor(
          [this] { return !installEnds_.empty() && !window_->IsInstallInProgress(); }, kSignBound))
          << "the downloaded patch installs";
    }
  }
  PumpEvents(300);
  tavro::testing::SaveScreenArea(window_->GetScreenRect(),
                                 std::string("mainwindow/retry_to_nothing_") + GetParam().name);
  ZUVListRowPanel* row = DriverRow();
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->GetUpToDateLabel()->IsShown()) << "the row shows what the check listed";
  EXPECT_FALSE(row->IsShortStatusLineShown()) << "shows: " << row->GetShortStatusText()->GetLabel();
  EXPECT_FALSE(row->IsDetailedStatusLineShown())
      << "shows: " << row->GetDetailedStatusText()->GetLabel();
  EXPECT_EQ(ShownWarning(), nullptr) << "the retry warned again";
  EXPECT_TRUE(installEnds_.empty()) << "the patch was installed again";
  EXPECT_EQ(tavro::testing::ReadFile(bed_.pluginInfo()),
            tavro::testing::RoadInfoPlist(GetParam().installed));
}

INSTANTIATE_TEST_SUITE_P(NothingToDownload, RetryToNothing, ::testing::ValuesIn(kNothingCases),
                         [](const ::testing::TestParamInfo<NothingCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

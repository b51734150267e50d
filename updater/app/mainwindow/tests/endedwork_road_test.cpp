// The driver's row after its work has ended, each way it can end, with the real workers
// against the sample services and the stand-ins on the road's bed, driven by clicks under
// Xvfb: a download that fails, one cancelled, an installation that fails, the rights
// refused, the space box answered Cancel, and a timed retry that fails again. The next timed
// check lists the driver as the service and the installed driver describe it: the row offers
// Update, and the Update then updates the driver once the fault is mended.
// The display and the toolkit are the test program's (overlap_road_test.cpp sets them up).
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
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
using tavro::mainwindow::testing::AnswerAShownWarning;
using tavro::mainwindow::testing::AddSettings;
using tavro::mainwindow::testing::ClickControl;
using tavro::mainwindow::testing::EndTheWindow;
using tavro::mainwindow::testing::ShownWarning;
using tavro::testing::kSignBound;
using tavro::testing::PumpEvents;
using tavro::testing::WaitFor;

// The ways the driver row's work ends.
enum class Ending {
  DownloadFails,      // the patch answers 404
  DownloadCancelled,  // the row's cancel during a download that stalls, confirmed
  InstallFails,       // the package installer fails
  RightsRefused,      // the administrator rights are refused
  SpaceBoxCancelled,  // the catalogue names a package larger than any disk
  RetryFailsAgain,    // the timed retry meets the 404 once more
};

struct EndingCase {
  const char* name;
  Ending ending;
};

const EndingCase kEndings[] = {
    {"download_fails", Ending::DownloadFails},
    {"download_cancelled", Ending::DownloadCancelled},
    {"install_fails", Ending::InstallFails},
    {"rights_refused", Ending::RightsRefused},
    {"space_box_cancelled", Ending::SpaceBoxCancelled},
    {"retry_fails_again", Ending::RetryFailsAgain},
};

// Answers the program's boxes as a user would here: the space box with Cancel, every other
// box with its confirming button. Keeps their texts.
class AnsweringUser : public wxModalDialogHook {
 public:
  std::vector<std::string> texts;

 protected:
  int Enter(wxDialog* dialog) override {
    std::string text = dialog->GetTitle().utf8_string();
    int answer = wxID_OK;
    if (auto* message = dynamic_cast<wxMessageDialogBase*>(dialog)) {
      text = message->GetMessage().utf8_string();
      if (message->GetMessageDialogStyle() & wxYES_NO) answer = wxID_YES;
    }
    if (text.find("not enough space") != std::string::npos) answer = wxID_CANCEL;
    texts.push_back(text);
    return answer;
  }
  void Exit(wxDialog*) override {}
};

class EndedWork
    : public tavro::mainwindow::testing::WindowRoad<::testing::TestWithParam<EndingCase>> {
 protected:
  EndedWork() : WindowRoad("updater-ended-work") {}

  void SetUp() override {
    ASSERT_TRUE(road_.Open()) << bed_.error();
    OpenWindow(&user_);
  }

  std::string UpdateInfoFile() const {
    return bed_.catalogue() + "/updateinfo/" + tavro::testing::kRoadDriverPid + ".json";
  }
  std::string InstallerTool() const { return bed_.root() + "/usr/sbin/installer"; }

  // Lays the fault of `ending` in before the driver is listed.
  void Break(Ending ending) {
    switch (ending) {
      case Ending::RetryFailsAgain:
        // The retry's timer never comes by itself while the test runs: the test gives its
        // tick, so that what it looks at after the check is the listing's, however late a
        // starved machine looks. A retry keeps the time it has waited across a check, so a
        // short interval would have it tick at the listing.
        ASSERT_TRUE(AddSettings(bed_, "DOWNLOAD_RETRY_INTERVAL_MS=600000\n"));
        [[fallthrough]];
      case Ending::DownloadFails:
        ASSERT_TRUE(
            bed_.WriteFaults("{\"" + tavro::testing::kRoadPatchPath + "\": {\"status\": 404}}"));
        break;
      case Ending::DownloadCancelled:
        ASSERT_TRUE(bed_.WriteFaults("{\"" + tavro::testing::kRoadPatchPath +
                                     "\": {\"stallAfter\": 100000, \"stallMs\": 60000}}"));
        break;
      case Ending::InstallFails:
        fs::rename(InstallerTool(), InstallerTool() + ".real");
        ASSERT_TRUE(tavro::testing::WriteFile(
            InstallerTool(), "#!/bin/sh\necho 'installer: The install failed.' >&2\nexit 1\n"));
        fs::permissions(InstallerTool(), fs::perms(0755));
        break;
      case Ending::RightsRefused:
        rights_->SetGranted(false);
        break;
      case Ending::SpaceBoxCancelled:
        infoText_ = tavro::testing::ReadFile(UpdateInfoFile());
        ASSERT_TRUE(tavro::testing::WriteFile(
            UpdateInfoFile(), std::regex_replace(infoText_, std::regex("\"size\": \"[0-9]+\""),
                                                 "\"size\": \"999999999999999\"")));
        break;
    }
  }

  // Takes the fault away again.
  void Mend(Ending ending) {
    switch (ending) {
      case Ending::DownloadFails:
      case Ending::RetryFailsAgain:
      case Ending::DownloadCancelled:
        ASSERT_TRUE(bed_.WriteFaults("{}"));
        break;
      case Ending::InstallFails:
        fs::rename(InstallerTool() + ".real", InstallerTool());
        break;
      case Ending::RightsRefused:
        rights_->SetGranted(true);
        break;
      case Ending::SpaceBoxCancelled:
        ASSERT_TRUE(tavro::testing::WriteFile(UpdateInfoFile(), infoText_));
        break;
    }
  }

  // The user's part once the driver's Update has been clicked, up to the end of the work.
  void RunToTheEnd(Ending ending) {
    switch (ending) {
      case Ending::DownloadFails:
        ASSERT_TRUE(WaitFor([this] { return DownloadsEnded(1); }, kSignBound))
            << "the download fails";
        EXPECT_NE(downloadEnds_.back(), 0);
        break;
      case Ending::RetryFailsAgain: {
        ASSERT_TRUE(WaitFor([this] { return DownloadsEnded(1); }, kSignBound))
            << "the download fails";
        // The retry's tick, as the window's own timer delivers it.
        wxTimer stand(window_, ID_DOWNLOAD_RETRY_TIMER);
        wxTimerEvent tick(stand);
        window_->GetEventHandler()->ProcessEvent(tick);
        ASSERT_TRUE(WaitFor([this] { return DownloadsEnded(2); }, kSignBound)) << "the retry fails";
        EXPECT_NE(downloadEnds_.back(), 0);
        break;
      }
      case Ending::DownloadCancelled: {
        ASSERT_TRUE(WaitFor(
            [this] {
              // The transfer itself runs once its progress has reached the row: a cancel
              // asked before that is dropped by the downloader.
              ZUVListRowPanel* row = DriverRow();
              return window_->IsDownloadInProgress() && row != nullptr &&
                     row->GetRowState() == 1 && row->GetGauge()->GetValue() > 0;
            },
            kSignBound))
            << "the download runs";
        // The row's cancel, confirmed with Yes.
        wxCommandEvent cancel(wxEVT_BUTTON);
        DriverRow()->OnRowCancelButtonClicked(cancel);
        ASSERT_TRUE(WaitFor([this] { return DownloadsEnded(1); }, kSignBound))
            << "the download ends";
        EXPECT_EQ(downloadEnds_.back(), -1) << "cancelled, not failed";
        break;
      }
      case Ending::InstallFails:
        ASSERT_TRUE(WaitFor([this] { return InstallEnded(); }, kSignBound)) << "the install ends";
        EXPECT_EQ(installEnds_.back(), -1) << "a failed installation";
        break;
      case Ending::RightsRefused:
        ASSERT_TRUE(WaitFor([this] { return InstallEnded(); }, kSignBound)) << "the refusal";
        EXPECT_EQ(tavro::testing::ReadFile(bed_.pluginInfo()),
                  tavro::testing::RoadInfoPlist("6.3.0"))
            << "nothing installed";
        break;
      case Ending::SpaceBoxCancelled:
        ASSERT_TRUE(WaitFor(
            [this] {
              for (const std::string& text : user_.texts)
                if (text.find("not enough space") != std::string::npos) return true;
              return false;
            },
            kSignBound))
            << "the space box";
        EXPECT_TRUE(downloadEnds_.empty());
        break;
    }
  }

  bool DownloadsEnded(size_t count) const {
    return downloadEnds_.size() >= count && !window_->IsDownloadInProgress();
  }
  bool InstallEnded() const { return !installEnds_.empty() && !window_->IsInstallInProgress(); }

  // A check as the timer starts it, once nothing runs that stops it, its result listed.
  void TimedCheck() {
    ASSERT_TRUE(WaitFor([this] { return window_->IsOkToCheckForUpdates(); }, kSignBound))
        << "the work ends";
    const int before = delivered_;
    window_->CheckIfUpdatesAvailable(true);
    ASSERT_TRUE(WaitFor([&] { return delivered_ > before; }, kSignBound)) << "no check result";
    PumpEvents(300);
  }

  // The driver's Update, found afresh wherever the list has laid it out by then.
  wxWindow* DriverUpdate() {
    ZUVListRowPanel* row = DriverRow();
    return row == nullptr ? nullptr : row->GetActionButton();
  }
  void ClickDriverUpdate() {
    std::string seen;
    ASSERT_TRUE(ClickControl([this] { return DriverUpdate(); }, &seen))
        << "the driver's Update: " << seen;
  }

  // The driver's row in the list the last result built.
  ZUVListRowPanel* DriverRow() {
    for (const Product& top : result_.Products)
      for (const Product& sub : top.SubProducts)
        if (sub.GetShortName() == wxS("KR5"))
          return window_->GetRowListItemForPackage(sub.GetButtonId());
    return nullptr;
  }

  // A warning still up (a failed download's) is answered with its button.
  void AnswerTheWarning() {
    std::string seen;
    ASSERT_TRUE(AnswerAShownWarning(&seen)) << "the warning's button: " << seen;
  }

  // What a user sees of a row that offers the driver's update and nothing else.
  static void ExpectOffersUpdate(ZUVListRowPanel* row) {
    ASSERT_NE(row, nullptr) << "the driver is listed";
    EXPECT_EQ(row->GetRowState(), 0);
    ASSERT_TRUE(row->IsActionAreaShown());
    EXPECT_TRUE(row->GetActionButton()->IsShown());
    EXPECT_TRUE(row->GetActionButton()->IsEnabled()) << "a click reaches it";
    EXPECT_EQ(row->GetActionButton()->GetLabelText(), wxS("Update"));
    EXPECT_FALSE(row->IsShortStatusLineShown())
        << "shows: " << row->GetShortStatusText()->GetLabel();
    EXPECT_FALSE(row->IsDetailedStatusLineShown())
        << "shows: " << row->GetDetailedStatusText()->GetLabel();
    EXPECT_FALSE(row->GetProgressPanel()->IsShown());
  }

  void Screenshot(const std::string& step) {
    PumpEvents(300);
    tavro::testing::SaveScreenArea(window_->GetScreenRect(), std::string("mainwindow/ended_work_") +
                                                                 GetParam().name + "_" + step);
  }

  AnsweringUser user_;
  std::string infoText_;
};

TEST_P(EndedWork, TheNextCheckListsTheRowAnew) {
  const Ending ending = GetParam().ending;
  Break(ending);
  if (HasFatalFailure()) return;
  window_->CheckIfUpdatesAvailable(false);
  ASSERT_TRUE(WaitFor([this] { return delivered_ > 0; }, kSignBound)) << "the first check";
  PumpEvents(300);
  ZUVListRowPanel* row = DriverRow();
  ExpectOffersUpdate(row);
  if (HasFatalFailure()) return;

  // The driver's Update, the in-use question confirmed; the work ends as the fault makes it.
  ClickDriverUpdate();
  if (HasFatalFailure()) return;
  RunToTheEnd(ending);
  if (HasFatalFailure()) return;
  Screenshot("1_ended");
  AnswerTheWarning();
  if (HasFatalFailure()) return;

  // A timed check: the row shows what the result lists, whatever the work left on it. The
  // check holds the timed retry until its result is listed; one that failed before it did has
  // warned again.
  TimedCheck();
  if (HasFatalFailure()) return;
  AnswerTheWarning();
  if (HasFatalFailure()) return;
  Screenshot("2_checked");
  ExpectOffersUpdate(DriverRow());

  // Mended, and after one more timed check, the Update updates the driver.
  Mend(ending);
  if (HasFatalFailure()) return;
  TimedCheck();
  if (HasFatalFailure()) return;
  row = DriverRow();
  ExpectOffersUpdate(row);
  if (HasFatalFailure()) return;
  const size_t installsBefore = installEnds_.size();
  ClickDriverUpdate();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(
      WaitFor([&] { return installEnds_.size() > installsBefore && InstallEnded(); }, kSignBound))
      << "the update installs";
  PumpEvents(500);
  Screenshot("3_updated");
  EXPECT_EQ(installEnds_.back(), 0) << "a successful installation";
  EXPECT_EQ(tavro::testing::ReadFile(bed_.pluginInfo()), tavro::testing::RoadInfoPlist("6.3.1"))
      << "the patch's driver is installed";
  ASSERT_NE(DriverRow(), nullptr);
  EXPECT_TRUE(DriverRow()->GetUpToDateLabel()->IsShown());
}

INSTANTIATE_TEST_SUITE_P(Endings, EndedWork, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<EndingCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

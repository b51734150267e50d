// The main window at its real size (650 x 650) in every shipped language, with the updater's
// own row, the driver rows and downloads running: every control of every row ends inside
// the part of the list the window shows, read from the window's geometry, a download's speed
// stays on its figure's line, and the pictures are saved under test-screenshots/fit/ for a
// person to look at.
#include <wx/scrolwin.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

#include "foundation/wzmutilities.h"
#include "pipeline/meterline.h"
#include "pipeline/packageinstaller.h"
#include "testsupport/wx_catalogue.h"
#include "testsupport/wx_gui_environment.h"
#include "window_fixture.h"

namespace tavro::mainwindow::testing {
namespace {

using tavro::testing::WaitFor;

struct Language {
  const char* code;
  const char* update;       // the driver row's action button
  const char* downloading;  // its short status during a download
  const char* waiting;      // a row's short status while its work waits
};

const Language kLanguages[] = {
    {"en", "Update", "Downloading", "Waiting"},
    {"de", "Aktualisieren", "Wird geladen", "Wartet"},
};

// curl's meter lines early in a download, most before it knows the time left (the longest
// texts): the speed in bytes, in kilobytes and in megabytes, and the unit the row shows.
struct Meter {
  const char* line;
  int packageMB;
  const char* unit;
};

const Meter kMeters[] = {
    {" 10 10.0M   10 1024k    0     0   512k      0 --:--:--  0:00:01 --:--:--  2048", 10, "kB/s"},
    {" 20 5.0M   20 1024k    0     0   99.9k      0 --:--:--  0:00:01 --:--:--  99.9k", 5, "kB/s"},
    {" 10 10.0M   10 1024k    0     0   1536k      0 --:--:--  0:00:01 --:--:--  1536k", 10,
     "MB/s"},
    {" 10 10.0M   10 1024k    0     0   1536k      0  0:00:20  0:00:01  0:00:19  1536k", 10,
     "MB/s"},
};

// Whether the line of `label` that holds `unit` holds the speed's figure before it.
bool UnitOnItsFiguresLine(const wxString& label, const wxString& unit) {
  for (wxString line : wxSplit(label, '\n', '\0')) {
    const int at = line.Find(unit);
    if (at == wxNOT_FOUND) continue;
    wxString before = line.Left(at);
    before.Replace(wxString(wxUniChar(0x00A0)), wxS(" "));
    before.Trim(true);
    return !before.empty() && wxIsdigit(before.Last());
  }
  return false;
}

// The check's result with the longest version texts the sample services hand out: the
// updater's four-part versions and driver versions with a service pack.
UpdateCheckResult LongVersionResult() {
  UpdateCheckResult result = TypicalResult(true);
  for (Product& top : result.Products) {
    if (top.GetButtonId() == kUpdater) {
      top.SetInstalledVersion(wxS("1.2.0.003"));
      top.SetAvailableVersion(wxS("1.2.0.004"));
    }
    for (Product& sub : top.SubProducts) {
      if (sub.GetButtonId() != kKR5) continue;
      sub.SetInstalledVersion(wxS("6.3.0.1234"));
      sub.SetAvailableVersion(wxS("6.3.1.1234"));
      sub.SetAvailablePatchVersion(wxS("12"));
    }
  }
  return result;
}

// Every shown control of `row` and of its shown sub-rows: the row's own children that are
// not rows or panels holding rows.
void ShownControls(ZUVListRowPanel* row, std::vector<std::pair<ZUVListRowPanel*, wxWindow*>>* out) {
  for (wxWindow* child : row->GetChildren()) {
    if (!child->IsShown()) continue;
    if (child == row->GetSubListPanel()) {
      for (ZUVListRowPanel* sub : row->GetSubRows())
        if (sub->IsShown()) ShownControls(sub, out);
      continue;
    }
    out->push_back({row, child});
  }
}

class FitTest : public WindowTest {
 protected:
  // Shows the window with the long-version list, the main rows expanded.
  void ShowList() {
    Deliver(1, LongVersionResult());
    for (ZUVListRowPanel* row : w_->rows())
      if (row->GetRowType() == 1 && !row->IsExpanded()) {
        wxCommandEvent click(wxEVT_BUTTON, ID_ROW_EXPAND_BUTTON);
        row->GetEventHandler()->ProcessEvent(click);
      }
    window_->Show(true);
    ASSERT_TRUE(WaitFor([this] { return window_->IsShownOnScreen(); }));
    // The pointer off the window: no tooltip over the pictures.
    wxUIActionSimulator().MouseMove(1270, 1010);
    Pump(300);
  }

  // Every shown control of every row lies inside the list as the window shows it (right
  // edge included), and the list has nothing to scroll sideways for.
  void ExpectRowsInsideTheList(const std::string& when) {
    SCOPED_TRACE(when);
    wxScrolledWindow* list = w_->listScroller();
    EXPECT_EQ(window_->GetClientSize(), wxSize(650, 650));
    EXPECT_LE(list->GetVirtualSize().x, list->GetClientSize().x) << "the list scrolls sideways";
    const int listRight = list->ClientToScreen(wxPoint(0, 0)).x + list->GetClientSize().x;
    std::vector<std::pair<ZUVListRowPanel*, wxWindow*>> controls;
    for (ZUVListRowPanel* row : w_->rows())
      if (row->IsShown()) ShownControls(row, &controls);
    ASSERT_FALSE(controls.empty());
    for (const auto& [row, control] : controls) {
      const wxRect box = control->GetScreenRect();
      const wxRect rowBox = row->GetScreenRect();
      SCOPED_TRACE(row->GetProduct()->GetShortName().utf8_string() + " " +
                   control->GetClassInfo()->GetClassName() + " \"" +
                   control->GetLabel().utf8_string() + "\"");
      EXPECT_LE(box.GetRight(), listRight - 1) << "past the list's visible right edge";
      EXPECT_LE(box.GetRight(), rowBox.GetRight()) << "past its row";
      // What the control draws fits the control: no label is cut.
      if (control != row->GetDetailedStatusText() && !control->GetLabel().empty() &&
          control != row->GetProgressPanel()) {
        EXPECT_LE(control->GetTextExtent(control->GetLabel()).x, box.width);
      }
    }
    // The release-notes link and the action button do not touch.
    for (ZUVListRowPanel* row : w_->rows()) {
      std::vector<ZUVListRowPanel*> rows{row};
      rows.insert(rows.end(), row->GetSubRows().begin(), row->GetSubRows().end());
      for (ZUVListRowPanel* r : rows) {
        wxWindow* link = r->GetReleaseNotesLink();
        wxWindow* button = r->GetActionButton();
        if (!link->IsShownOnScreen() || !button->IsShownOnScreen()) continue;
        EXPECT_LT(link->GetScreenRect().GetRight() + 5, button->GetScreenRect().x)
            << r->GetProduct()->GetShortName();
      }
    }
  }
};

TEST_F(FitTest, EveryRowFitsTheListInEveryLanguageAndDuringADownload) {
  for (const Language& language : kLanguages) {
    SCOPED_TRACE(language.code);
    tavro::testing::ScopedCatalogue catalogue(
        std::string(UPDATER_APP_RESOURCES) + "/mo/" + language.code + "/trqx.mo",
        wxString::FromUTF8(language.code));
    currentWZMLocale = wxString::FromUTF8(language.code);
    // Each language gets a window of its own, built in it, as each start of the program
    // does: the rows of the previous language are not kept.
    DestroyWindow();
    CreateWindow();
    ShowList();
    EXPECT_EQ(Row(kKR5)->GetActionButton()->GetLabel().utf8_string(), language.update);
    ExpectRowsInsideTheList("list");
    EXPECT_FALSE(
        tavro::testing::SaveScreenshot(window_, std::string("fit/") + language.code + "_list")
            .empty());

    // The driver and the updater itself downloading, as the downloader reports curl's meter
    // in the language of the catalogue.
    PostStatus(ID_DOWNLOAD_COMPONENT_STARTED, {{"PKG_ID", kKR5}});
    PostStatus(ID_DOWNLOAD_COMPONENT_STARTED, {{"PKG_ID", kUpdater}});
    for (size_t i = 0; i < std::size(kMeters); ++i) {
      const Meter& meter = kMeters[i];
      SCOPED_TRACE(meter.line);
      tavro::pipeline::MeterSpeedWatch watch;
      long percent = 0;
      const wxString text =
          tavro::pipeline::FormatMeterLine(meter.line, meter.packageMB, watch, &percent);
      ASSERT_FALSE(text.empty());
      for (int id : {kKR5, kUpdater}) PostThread(ID_DOWNLOAD_THREAD_UPDATE, id, percent, text);
      Pump(300);
      for (int id : {kKR5, kUpdater}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(Row(id)->IsShortStatusLineShown());
        EXPECT_EQ(Row(id)->GetShortStatusText()->GetLabel().utf8_string(), language.downloading);
        const wxString shown = Row(id)->GetDetailedStatusText()->GetLabel();
        EXPECT_TRUE(UnitOnItsFiguresLine(shown, meter.unit)) << shown;
        EXPECT_EQ(shown.Find(wxS("KB/s")), wxNOT_FOUND) << shown;
      }
      ExpectRowsInsideTheList("downloading");
      EXPECT_FALSE(tavro::testing::SaveScreenshot(window_, std::string("fit/") + language.code +
                                                               "_download_" + std::to_string(i))
                       .empty());
    }
  }
}

// The updater's image downloaded while a driver's installation runs: the self-update waits
// for it, and the updater's row says so ("Waiting", as a row whose work waits does), not that
// it is still downloading and checking a package it has.
TEST_F(FitTest, TheUpdatersRowWaitsWhileItsHandOverWaitsInEveryLanguage) {
  for (const Language& language : kLanguages) {
    SCOPED_TRACE(language.code);
    tavro::testing::ScopedCatalogue catalogue(
        std::string(UPDATER_APP_RESOURCES) + "/mo/" + language.code + "/trqx.mo",
        wxString::FromUTF8(language.code));
    currentWZMLocale = wxString::FromUTF8(language.code);
    DestroyWindow();
    CreateWindow();
    ShowList();
    window_->DownloadWZMForSelfUpdate();
    DrainDownloaders();
    ASSERT_TRUE(w_->selfUpdateDownloading());
    // The updater's download as the downloader reports it, its image found whole; an
    // installation runs when it ends.
    w_->installer() = reinterpret_cast<PackageInstaller*>(0x1);
    PostStatus(ID_DOWNLOAD_COMPONENT_STARTED, {{"PKG_ID", kUpdater}});
    PostThread(ID_DOWNLOAD_THREAD_UPDATE, kUpdater, 100, wxString());
    PostStatus(ID_DOWNLOAD_COMPONENT_COMPLETED, {{"PKG_ID", kUpdater}, {"STATUS", 0}});
    PostThread(ID_DOWNLOAD_THREAD_COMPLETED, kUpdater, 0);
    Pump(300);
    ZUVListRowPanel* row = Row(kUpdater);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->IsShortStatusLineShown());
    EXPECT_EQ(row->GetShortStatusText()->GetLabel().utf8_string(), language.waiting);
    EXPECT_FALSE(row->IsDetailedStatusLineShown())
        << "shows: " << row->GetDetailedStatusText()->GetLabel();
    EXPECT_FALSE(row->GetActionButton()->IsShownOnScreen());
    ExpectRowsInsideTheList("waiting");
    EXPECT_FALSE(tavro::testing::SaveScreenshot(
                     window_, std::string("fit/") + language.code + "_self_update_waits")
                     .empty());
    w_->installer() = nullptr;
  }
}

}  // namespace
}  // namespace tavro::mainwindow::testing

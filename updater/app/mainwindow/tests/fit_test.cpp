// The main window at its real size (650 x 650) in every shipped language, with the updater's
// own row, the driver rows and a download running: every control of every row ends inside
// the part of the list the window shows, read from the window's geometry, and the pictures
// are saved under test-screenshots/fit/ for a person to look at.
#include <wx/scrolwin.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

#include "foundation/wzmutilities.h"
#include "testsupport/wx_catalogue.h"
#include "testsupport/wx_gui_environment.h"
#include "window_fixture.h"

namespace tavro::mainwindow::testing {
namespace {

using tavro::testing::WaitFor;

struct Language {
  const char* code;
  const char* downloadText;  // a progress report as the downloader words it
  const char* update;        // the driver row's action button
  const char* downloading;   // its short status during a download
};

const Language kLanguages[] = {
    {"en", "123.4 MB of 456 MB, approximately 0:12:34 left at 1023.9 kB/s", "Update",
     "Downloading"},
    {"de", "123.4 MB von 456 MB, noch etwa 0:12:34 bei 1023.9 kB/s", "Aktualisieren",
     "Wird geladen"},
};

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

    PostStatus(ID_DOWNLOAD_COMPONENT_STARTED, {{"PKG_ID", kKR5}});
    PostThread(ID_DOWNLOAD_THREAD_UPDATE, kKR5, 27, wxString::FromUTF8(language.downloadText));
    Pump(300);
    ASSERT_TRUE(Row(kKR5)->IsShortStatusLineShown());
    EXPECT_EQ(Row(kKR5)->GetShortStatusText()->GetLabel().utf8_string(), language.downloading);
    ExpectRowsInsideTheList("downloading");
    EXPECT_FALSE(
        tavro::testing::SaveScreenshot(window_, std::string("fit/") + language.code + "_download")
            .empty());
  }
}

}  // namespace
}  // namespace tavro::mainwindow::testing

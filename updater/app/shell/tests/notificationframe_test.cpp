// The notification popup on the X server: its size by title length and locale, its place
// near the top-right corner, real clicks on each of its parts, its close box and texts no
// layout expects.
#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/uiaction.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/wzmconstants.h"
#include "foundation/wzmutilities.h"
#include "shell/notificationframe.h"
#include "shell_gui_environment.h"
#include "testsupport/wait.h"
#include "testsupport/wx_gui_environment.h"

namespace tavro::shell::testing {
namespace {

using tavro::testing::WaitFor;

// "Update" in Japanese, repeated to `count` characters.
wxString Repeat(const wxString& piece, int count) {
  wxString out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

wxString Cjk(int count) { return Repeat(wxString::FromUTF8("\xe6\x9b\xb4"), count); }

// A main window that records what a click on the popup asks of it. Without a window manager
// the X server never minimises a window, so "minimised" is a state this double reports.
class RecordingMainWindow : public wxFrame {
 public:
  RecordingMainWindow()
      : wxFrame(nullptr, wxID_ANY, wxS("main window"), wxPoint(0, 0), wxSize(650, 650)) {}
  bool IsIconized() const override { return minimised; }
  void Restore() override {
    calls.push_back("Restore");
    minimised = false;
    wxFrame::Restore();
  }
  bool Show(bool show = true) override {
    calls.push_back(show ? "Show" : "Hide");
    return wxFrame::Show(show);
  }
  void Raise() override {
    calls.push_back("Raise");
    wxFrame::Raise();
  }

  bool minimised = false;
  std::vector<std::string> calls;
};

class NotificationFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLocale_ = currentWZMLocale;
    currentWZMLocale = wxS("en");
    main_ = new RecordingMainWindow;
    popup_ = new NotificationFrame(main_);
  }
  void TearDown() override {
    currentWZMLocale = savedLocale_;
    popup_->Hide();
    popup_->Destroy();
    main_->Hide();
    main_->Destroy();
    Pump();
  }
  // Shows the popup with these texts and waits until the X server shows it.
  void Notify(const wxString& title, const wxString& message) {
    popup_->SetDetails(title, message);
    EXPECT_TRUE(popup_->IsShown());
    ASSERT_TRUE(WaitFor([this] { return popup_->IsShownOnScreen(); }));
    Pump(100);
  }
  // Where the popup belongs: centred on its display, then moved to (2x - 5, 27).
  wxPoint ExpectedPosition() const {
    const wxRect area = wxDisplay(popup_).GetClientArea();
    const int centredX = area.x + (area.width - popup_->GetSize().x) / 2;
    return wxPoint(2 * centredX - 5, 27);
  }
  void ExpectSize(int height) {
    EXPECT_EQ(popup_->GetSize(), wxSize(320, height));
    EXPECT_EQ(popup_->GetPosition(), ExpectedPosition());
    EXPECT_EQ(popup_->GetScreenRect().GetPosition(), ExpectedPosition()) << "as the server has it";
    // The icon keeps its width and place whatever the texts: the texts never push it out.
    EXPECT_EQ(popup_->GetIcon()->GetSize().x, 50);
    EXPECT_EQ(popup_->GetIcon()->GetPosition().x, 10);
  }

  wxString savedLocale_;
  RecordingMainWindow* main_ = nullptr;
  NotificationFrame* popup_ = nullptr;
};

TEST_F(NotificationFrameTest, BuiltHiddenWithTheUpdaterIcon) {
  EXPECT_FALSE(popup_->IsShown());
  EXPECT_EQ(popup_->GetSize(), wxSize(320, 80));
  EXPECT_EQ(popup_->GetTitle(), WZM_APP_NAME);
  EXPECT_TRUE(popup_->HasFlag(wxSTAY_ON_TOP));
  EXPECT_TRUE(popup_->HasFlag(wxCLOSE_BOX));
  EXPECT_FALSE(popup_->HasFlag(wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER));
  const wxBitmap bitmap = popup_->GetIcon()->GetBitmap();
  ASSERT_TRUE(bitmap.IsOk()) << "the embedded icon decodes";
  EXPECT_EQ(bitmap.GetSize(), wxSize(48, 48));
  EXPECT_EQ(popup_->GetIcon()->GetMinSize(), wxSize(50, 55));
  EXPECT_TRUE(main_->calls.empty()) << "building the popup leaves the main window alone";
}

// Rows run in order on one popup, so each also shows that the size follows the latest title
// in both directions (a short title after a long one shrinks the popup back).
TEST_F(NotificationFrameTest, SizeAndPositionByTitleLengthAndLocale) {
  const wxString longMessage('m', 400);
  struct Case {
    const char* name;
    const char* locale;
    wxString title;
    wxString message;
    int height;
  };
  const Case table[] = {
      {"32 characters", "en", wxString('a', 32), wxS("Click here."), 90},
      {"33 characters", "en", wxString('a', 33), wxS("Click here."), 125},
      {"short after long shrinks back", "en", wxS("Updates"), wxS("Click here."), 90},
      {"the message's length does not matter", "en", wxS("Updates"), longMessage, 90},
      {"empty title", "en", wxEmptyString, wxEmptyString, 90},
      {"German, 33 characters", "de", wxString('a', 33), wxS("x"), 125},
      {"German, 32 characters", "de", wxString('a', 32), wxS("x"), 90},
      {"Brazilian Portuguese", "pt_BR", wxS("Updates"), wxS("x"), 90},
      {"simplified Chinese, 32 characters", "zh_CN", Cjk(32), wxS("x"), 90},
      {"simplified Chinese, 33 characters", "zh_CN", Cjk(33), wxS("x"), 125},
      {"Japanese, short", "ja", wxS("A"), wxS("x"), 125},
      {"Japanese, empty", "ja", wxEmptyString, wxEmptyString, 125},
      {"Polish, short", "pl", wxS("A"), wxS("x"), 125},
      {"Russian, short", "ru", wxS("A"), wxS("x"), 125},
      {"no locale set reads as English", "", wxS("A"), wxS("x"), 90},
      {"a region of Japanese is not Japanese", "ja_JP", wxS("A"), wxS("x"), 90},
      {"locale names are exact", "RU", wxS("A"), wxS("x"), 90},
      {"back to English after Russian", "en", wxS("Updates"), wxS("x"), 90},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    currentWZMLocale = c.locale;
    Notify(c.title, c.message);
    ExpectSize(c.height);
    EXPECT_EQ(popup_->GetTitleText()->GetLabelText(), c.title);
    EXPECT_EQ(popup_->GetMessageText()->GetLabelText(), c.message);
  }
  // On the 1280-pixel screen of the tests the right edge stands 5 pixels left of the
  // screen's.
  const wxRect area = wxDisplay(popup_).GetClientArea();
  ASSERT_EQ(area, wxRect(0, 0, 1280, 1024));
  EXPECT_EQ(popup_->GetRect(), wxRect(1280 - 5 - 320, 27, 320, 90));
}

// Titles no layout expects: the size follows the number of characters alone, the texts are
// shown as given and nothing of the popup moves.
TEST_F(NotificationFrameTest, HostileTextsKeepTheSizeRules) {
  struct Case {
    const char* name;
    wxString title;
    wxString message;
    int height;
  };
  const Case table[] = {
      {"both empty", wxEmptyString, wxEmptyString, 90},
      {"5000 characters, one word", wxString('W', 5000), wxString('w', 5000), 125},
      {"5000 characters with blanks", Repeat(wxS("ab "), 1667).Left(5000), wxS("x"), 125},
      {"line breaks count as characters", wxS("a\nb\nc"), wxS("\n\n\n\n"), 90},
      {"only line breaks, 40 of them", wxString('\n', 40), wxS("x"), 125},
      {"tabs and carriage returns", wxS("\t\r\t\r"), wxS("\r\n"), 90},
      {"ampersands are characters", wxS("R&D && QA &"), wxS("&Click"), 90},
      {"CJK, 5000 characters", Cjk(5000), Cjk(5000), 125},
      {"CJK, short", Cjk(5), Cjk(12), 90},
      {"right-to-left and combining marks",
       wxString::FromUTF8("\xd7\xa2\xd7\x93\xd7\x9b\xd7\x95\xd7\x9f e\xcc\x81"), wxS("x"), 90},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    Notify(c.title, c.message);
    ExpectSize(c.height);
    EXPECT_EQ(popup_->GetTitleText()->GetLabelText(), c.title);
    EXPECT_EQ(popup_->GetMessageText()->GetLabelText(), c.message);
    EXPECT_TRUE(main_->calls.empty()) << "showing the popup leaves the main window alone";
  }
}

// Real pointer clicks through the X server on every part of the popup: each hides it and
// brings the main window up, restoring it when it is minimised instead of showing it.
TEST_F(NotificationFrameTest, RealClickOnAnyPartOpensTheMainWindow) {
  enum Part { kIcon, kTitle, kMessage, kBackground };
  struct Case {
    const char* name;
    Part part;
    bool minimised;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> shown = {"Show", "Raise"};
  const std::vector<std::string> restored = {"Restore", "Raise"};
  const Case table[] = {
      {"icon, hidden window", kIcon, false, shown},
      {"title, hidden window", kTitle, false, shown},
      {"message, hidden window", kMessage, false, shown},
      {"empty background, hidden window", kBackground, false, shown},
      {"icon, minimised window", kIcon, true, restored},
      {"title, minimised window", kTitle, true, restored},
      {"message, minimised window", kMessage, true, restored},
      {"empty background, minimised window", kBackground, true, restored},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // A minimised window is a shown one the user cannot see.
    main_->Show(c.minimised);
    main_->minimised = c.minimised;
    main_->calls.clear();
    Notify(wxS("New updates are available."), wxS("Click here for more details."));

    wxUIActionSimulator sim;
    wxPoint at;
    switch (c.part) {
      case kIcon:
        at = popup_->GetIcon()->GetScreenRect().GetPosition() + wxPoint(25, 20);
        break;
      case kTitle:
        at = popup_->GetTitleText()->GetScreenRect().GetPosition() + wxPoint(10, 5);
        break;
      case kMessage:
        at = popup_->GetMessageText()->GetScreenRect().GetPosition() + wxPoint(10, 5);
        break;
      case kBackground:
        // The icon's 10-pixel left border: panel, no control.
        at = popup_->GetBackgroundPanel()->GetScreenRect().GetPosition() + wxPoint(4, 30);
        break;
    }
    sim.MouseMove(at);
    Pump(100);
    sim.MouseClick();
    ASSERT_TRUE(WaitFor([this] { return !popup_->IsShown(); }, tavro::testing::kSignBound))
        << "the click hides the popup";
    Pump(100);
    // Bringing the application to the front may raise its top window once more.
    ASSERT_GE(main_->calls.size(), c.calls.size());
    EXPECT_EQ(std::vector<std::string>(main_->calls.begin(), main_->calls.begin() + 2), c.calls);
    for (size_t i = c.calls.size(); i < main_->calls.size(); ++i)
      EXPECT_EQ(main_->calls[i], "Raise");
    EXPECT_TRUE(main_->IsShown());
    EXPECT_FALSE(main_->IsIconized());
  }
}

TEST_F(NotificationFrameTest, ClickWithoutMainWindowOnlyHidesThePopup) {
  NotificationFrame* orphan = new NotificationFrame(nullptr);
  orphan->SetDetails(wxS("Updates"), wxS("x"));
  ASSERT_TRUE(WaitFor([orphan] { return orphan->IsShownOnScreen(); }));
  ClickInside(orphan->GetTitleText());
  EXPECT_TRUE(WaitFor([orphan] { return !orphan->IsShown(); }, tavro::testing::kSignBound));
  orphan->Destroy();
  Pump();
}

// The close box only hides the popup, even a close that cannot be refused; the next
// notification shows it again with the new texts.
TEST_F(NotificationFrameTest, CloseOnlyHides) {
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced close" : "close box");
    Notify(wxString('a', 40), wxS("first"));
    popup_->Close(force);
    Pump(200);
    EXPECT_FALSE(popup_->IsShown());
    EXPECT_FALSE(popup_->IsBeingDeleted());
    EXPECT_TRUE(wxTopLevelWindows.Find(popup_) != nullptr) << "still alive";
    Notify(wxS("second"), wxS("next"));
    EXPECT_EQ(popup_->GetTitleText()->GetLabelText(), wxS("second"));
    EXPECT_EQ(popup_->GetMessageText()->GetLabelText(), wxS("next"));
    ExpectSize(90);
  }
  EXPECT_TRUE(main_->calls.empty()) << "closing does not open the main window";
}

TEST_F(NotificationFrameTest, Screenshots) {
  struct Case {
    const char* name;
    wxString title;
  };
  for (const Case& c :
       {Case{"notification_popup_short_title", wxS("New updates are available.")},
        Case{"notification_popup_long_title",
             wxS("Updates for 3 products have been downloaded and are ready to install.")}}) {
    SCOPED_TRACE(c.name);
    Notify(c.title, wxS("Click here for more details."));
    EXPECT_FALSE(Screenshot(popup_, c.name).empty());
  }
}

}  // namespace
}  // namespace tavro::shell::testing

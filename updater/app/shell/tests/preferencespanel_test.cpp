// The preferences panel: what the file gives the switch, what clicks write back, the
// handlers no control sends, and the About texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/hyperlink.h>
#include <wx/panel.h>
#include <wx/arrstr.h>
#include <wx/stattext.h>

#include <filesystem>
#include <string>

#include "eventids/eventids.h"
#include "foundation/preferences.h"
#include "foundation/wzmconstants.h"
#include "shell/preferencespanel.h"
#include "shell_gui_environment.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "testsupport/wx_gui_environment.h"

namespace tavro::shell::testing {
namespace {

using tavro::testing::ReadFile;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::WaitFor;
using tavro::testing::WriteFile;

class PreferencesPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(prefsDir());
    frame_ = NewMainFrame();
    // The main window's main panel, which fills the frame and holds the tab contents.
    mainPanel_ = new wxPanel(frame_);
    mainPanel_->SetBackgroundColour(*wxWHITE);
    frame_->Layout();
  }
  void TearDown() override {
    frame_->Hide();
    frame_->Destroy();
    Pump();
  }
  std::string prefsDir() const { return home_ + "/Library/Preferences"; }
  std::string prefsFile() const { return prefsDir() + "/com.zuv.TavroPrinterDriverUpdater"; }

  // A panel on the frame where the main window shows its preferences tab: right of the
  // 50-pixel tab strip, over the rest of the client area.
  PreferencesPanel* ShownPanel() {
    auto* panel = new PreferencesPanel(mainPanel_);
    EXPECT_FALSE(panel->IsShown()) << "the panel starts hidden";
    const wxSize client = mainPanel_->GetClientSize();
    panel->SetSize(50, 0, client.x - 50, client.y);
    panel->Show();
    panel->Layout();
    WaitFor([panel] { return panel->IsShownOnScreen(); });
    Pump(100);
    return panel;
  }

  TempDir tmp_;
  std::string home_ = tmp_.mkdir("home");
  ScopedEnv homeEnv_{"HOME", home_.c_str()};
  std::string root_ = tmp_.mkdir("root");
  ScopedEnv rootEnv_{"TAVRO_SYSTEM_ROOT", root_.c_str()};
  wxFrame* frame_ = nullptr;
  wxPanel* mainPanel_ = nullptr;
};

TEST_F(PreferencesPanelTest, FileDecidesTheSwitchAndIsNotWrittenAtStart) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no preferences file
    bool checked;
  };
  const Case table[] = {
      {"one", "AutoDownload=1\nNotifyAll=1\n", true},
      {"one with trailing blanks", "NotifyAll=1   \n", true},
      {"zero", "NotifyAll=0\n", false},
      {"yes", "NotifyAll=yes\n", false},
      {"empty", "NotifyAll=\n", false},
      {"no such line", "StartAtLogin=1\nAutoDownload=0\n", false},
      {"missing file", nullptr, false},
      {"other case of key", "notifyall=1\n", false},
      {"one followed by text", "NotifyAll=1; rm -rf /\n", false},
      {"true", "NotifyAll=TRUE\n", false},
      {"binary noise", "NotifyAll=\x01\xff\x7f\n", false},
      {"last line wins", "NotifyAll=1\nNotifyAll=0\n", false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(prefsFile());
    if (c.file != nullptr) {
      ASSERT_TRUE(WriteFile(prefsFile(), c.file));
    }
    const std::string before = ReadFile(prefsFile());

    auto* panel = new PreferencesPanel(mainPanel_);
    EXPECT_EQ(panel->GetNotificationsCheckBox()->GetValue(), c.checked);
    ZuvStringMap map = panel->GetPreferenceSettings();
    EXPECT_EQ(map[wxS("NotifyAll")], c.checked ? wxS("1") : wxS("0"));
    if (c.file == nullptr) {
      EXPECT_EQ(map[wxS("AutoDownload")], wxS("1"));
      EXPECT_FALSE(std::filesystem::exists(prefsFile())) << "nothing written without a click";
    } else {
      EXPECT_EQ(ReadFile(prefsFile()), before) << "the file is written only on a click";
    }
    panel->Destroy();
  }
}

// Real clicks on the box through the X server: each writes the flipped value, the box
// follows, the other keys stay as read.
TEST_F(PreferencesPanelTest, TwoClicksWriteZeroThenOne) {
  ASSERT_TRUE(WriteFile(prefsFile(), "AutoDownload=0\nNotifyAll=1\nStartAtLogin=1\n"));
  PreferencesPanel* panel = ShownPanel();
  wxCheckBox* box = panel->GetNotificationsCheckBox();
  ASSERT_TRUE(box->GetValue());

  struct Step {
    const char* line;
    bool checked;
  };
  for (const Step& step : {Step{"NotifyAll=0", false}, Step{"NotifyAll=1", true}}) {
    SCOPED_TRACE(step.line);
    ClickInside(box);
    EXPECT_TRUE(WaitFor([&] { return ReadFile(prefsFile()).find(step.line) != std::string::npos; },
                        tavro::testing::kSignBound))
        << ReadFile(prefsFile());
    EXPECT_EQ(box->GetValue(), step.checked);
    ZuvStringMap map = panel->GetPreferenceSettings();
    EXPECT_EQ(map[wxS("NotifyAll")], step.checked ? wxS("1") : wxS("0"));
    EXPECT_EQ(map[wxS("AutoDownload")], wxS("0"));
    EXPECT_EQ(map[wxS("StartAtLogin")], wxS("1"));
  }
  EXPECT_EQ(ReadFile(prefsFile()), "AutoDownload=0\nNotifyAll=1\nStartAtLogin=1\n")
      << "the map and the file end as they began";
}

TEST_F(PreferencesPanelTest, FirstClickWithoutFileMakesItWithTheLine) {
  PreferencesPanel* panel = ShownPanel();
  ClickInside(panel->GetNotificationsCheckBox());
  EXPECT_TRUE(
      WaitFor([&] { return ReadFile(prefsFile()) == "NotifyAll=1\n"; }, tavro::testing::kSignBound))
      << ReadFile(prefsFile());
  EXPECT_TRUE(panel->GetNotificationsCheckBox()->GetValue());
}

// The text beside the box shares its id but is no check box: clicking it changes nothing.
TEST_F(PreferencesPanelTest, ClickOnTheTextChangesNothing) {
  ASSERT_TRUE(WriteFile(prefsFile(), "NotifyAll=1\n"));
  PreferencesPanel* panel = ShownPanel();
  wxStaticText* text = nullptr;
  for (wxWindow* child : panel->GetNotificationsCheckBox()->GetParent()->GetChildren())
    if (child->GetId() == ID_PREF_SHOW_NOTIFICATIONS && dynamic_cast<wxStaticText*>(child))
      text = static_cast<wxStaticText*>(child);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetLabel(), wxS("Show notifications"));
  ClickInside(text);
  Pump(300);
  EXPECT_TRUE(panel->GetNotificationsCheckBox()->GetValue());
  EXPECT_EQ(panel->GetPreferenceSettings()[wxS("NotifyAll")], wxS("1"));
  EXPECT_EQ(ReadFile(prefsFile()), "NotifyAll=1\n");
}

// The handler flips the stored value whatever the box says, and the box is made to agree.
TEST_F(PreferencesPanelTest, HandlerKeepsBoxAndValueEqual) {
  ASSERT_TRUE(WriteFile(prefsFile(), "NotifyAll=yes\n"));
  auto* panel = new PreferencesPanel(mainPanel_);
  wxCheckBox* box = panel->GetNotificationsCheckBox();
  box->SetValue(true);  // out of step with the stored "0"
  wxCommandEvent click(wxEVT_CHECKBOX, ID_PREF_SHOW_NOTIFICATIONS);
  click.SetEventObject(box);
  box->GetEventHandler()->ProcessEvent(click);  // travels up to the panel's table
  EXPECT_EQ(ReadFile(prefsFile()), "NotifyAll=1\n");
  EXPECT_TRUE(box->GetValue());
  box->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(ReadFile(prefsFile()), "NotifyAll=0\n");
  EXPECT_FALSE(box->GetValue());
  panel->Destroy();
}

// A preferences file that cannot be written: the map and the box keep the new value.
TEST_F(PreferencesPanelTest, UnwritableFileKeepsTheNewValueInMemory) {
  std::filesystem::create_directories(prefsFile());  // a folder where the file should be
  auto* panel = new PreferencesPanel(mainPanel_);
  ASSERT_FALSE(panel->GetNotificationsCheckBox()->GetValue());
  wxCommandEvent click(wxEVT_CHECKBOX, ID_PREF_SHOW_NOTIFICATIONS);
  panel->GetNotificationsCheckBox()->GetEventHandler()->ProcessEvent(click);
  EXPECT_TRUE(panel->GetNotificationsCheckBox()->GetValue());
  EXPECT_EQ(panel->GetPreferenceSettings()[wxS("NotifyAll")], wxS("1"));
  EXPECT_TRUE(std::filesystem::is_directory(prefsFile())) << "the folder is left as it was";
  panel->Destroy();
}

TEST_F(PreferencesPanelTest, UnboundHandlersFlipTheirKeys) {
  using Handler = void (PreferencesPanel::*)(wxCommandEvent&);
  struct Case {
    const char* name;
    Handler handler;
    const char* key;
    const char* file;
    const char* wantValue;
    bool written;  // the preferences file gets the new line
  };
  const Case table[] = {
      {"start at login missing", &PreferencesPanel::OnPreferenceChanged_StartAtLogin,
       "StartAtLogin", "NotifyAll=1\n", "0", true},
      {"start at login off", &PreferencesPanel::OnPreferenceChanged_StartAtLogin, "StartAtLogin",
       "StartAtLogin=0\n", "1", true},
      {"start at login odd", &PreferencesPanel::OnPreferenceChanged_StartAtLogin, "StartAtLogin",
       "StartAtLogin=2\n", "0", true},
      {"download missing", &PreferencesPanel::OnPreferenceChanged_DownloadAutomatically,
       "AutoDownload", "NotifyAll=1\n", "0", true},
      {"download off", &PreferencesPanel::OnPreferenceChanged_DownloadAutomatically, "AutoDownload",
       "AutoDownload=0\n", "1", true},
      {"analytics missing", &PreferencesPanel::OnPreferenceChanged_Analytics, "zuvVorq",
       "NotifyAll=1\n", "1", false},
      {"analytics on", &PreferencesPanel::OnPreferenceChanged_Analytics, "zuvVorq", "zuvVorq=1\n",
       "0", false},
      {"analytics odd", &PreferencesPanel::OnPreferenceChanged_Analytics, "zuvVorq",
       "zuvVorq=yes\n", "1", false},
  };
  const std::string vorqDir = root_ + "/Library/Application Support/zuvVORQ";
  const std::string switchFile = vorqDir + "/wxWidgets.conf.json";
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFile(prefsFile(), c.file));
    std::filesystem::remove_all(vorqDir);
    std::filesystem::create_directories(vorqDir);
    auto* panel = new PreferencesPanel(mainPanel_);
    wxCommandEvent event(wxEVT_MENU, wxID_ANY);
    (panel->*c.handler)(event);
    EXPECT_EQ(panel->GetPreferenceSettings()[c.key], c.wantValue);
    const std::string line = std::string(c.key) + "=" + c.wantValue;
    EXPECT_EQ(ReadFile(prefsFile()).find(line) != std::string::npos, c.written)
        << ReadFile(prefsFile());
    if (c.handler == &PreferencesPanel::OnPreferenceChanged_Analytics) {
      const bool on = std::string(c.wantValue) == "1";
      // Switching off makes no switch file; switching on writes "enabled" true.
      EXPECT_EQ(ReadFile(switchFile).find("true") != std::string::npos, on) << ReadFile(switchFile);
    }
    panel->Destroy();
  }
}

TEST_F(PreferencesPanelTest, AboutTexts) {
  auto* panel = new PreferencesPanel(mainPanel_);
  auto* version = dynamic_cast<wxStaticText*>(panel->FindWindow(ID_PREF_VERSION_TEXT));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->GetLabel(), wxS("Version: ") + WZM_APP_VERSION);
  // The rights notice: three lines, none of them lost to a text conversion.
  bool rightsShown = false;
  for (wxWindow* child : panel->GetChildren()) {
    auto* text = dynamic_cast<wxStaticText*>(child);
    if (text == nullptr || text->GetLabel().Freq('\n') != 2) continue;
    rightsShown = true;
    for (const wxString& line : wxSplit(text->GetLabel(), '\n', '\0'))
      EXPECT_FALSE(line.empty()) << text->GetLabel();
  }
  EXPECT_TRUE(rightsShown);
  wxHyperlinkCtrl* link = nullptr;
  for (wxWindow* child : panel->GetChildren())
    if (auto* found = dynamic_cast<wxHyperlinkCtrl*>(child)) link = found;
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->GetLabel(), wxS("Help"));
  // Without a catalogue the message id itself is the address.
  EXPECT_EQ(link->GetURL(), wxS("MacURL"));
  panel->Destroy();
}

TEST_F(PreferencesPanelTest, ScreenshotAndFrame) {
  ASSERT_TRUE(WriteFile(prefsFile(), "NotifyAll=1\n"));
  PreferencesPanel* panel = ShownPanel();
  // Once shown, no text is cut: each has at least the size its font needs.
  for (wxWindow* child : panel->GetChildren()) {
    if (dynamic_cast<wxStaticText*>(child) == nullptr) continue;
    SCOPED_TRACE(child->GetLabel().utf8_string());
    EXPECT_TRUE(WaitFor([child] {
      return child->GetSize().x >= child->GetBestSize().x &&
             child->GetSize().y >= child->GetBestSize().y;
    }));
  }
  const std::string path = Screenshot(panel, "preferences_panel");
  ASSERT_FALSE(path.empty());
  wxImage shot(path);
  ASSERT_TRUE(shot.IsOk());
  // The grey frame (13, 58) 574 x 130 is whole: each of its four edges shows all along,
  // none covered by the scrolled area inside it.
  const wxColour grey(237, 237, 237);
  auto at = [&shot](int x, int y) {
    return wxColour(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y));
  };
  struct Edge {
    const char* name;
    wxPoint from, to;
  } edges[] = {
      {"left", {13, 59}, {13, 186}},
      {"right", {586, 59}, {586, 186}},
      {"top", {14, 58}, {585, 58}},
      {"bottom", {14, 187}, {585, 187}},
  };
  for (const Edge& edge : edges) {
    int missing = 0;
    for (int x = edge.from.x; x <= edge.to.x; ++x)
      for (int y = edge.from.y; y <= edge.to.y; ++y)
        if (at(x, y) != grey) ++missing;
    EXPECT_EQ(missing, 0) << "pixels missing from the " << edge.name << " edge";
  }
  // Inside the frame lies the white scrolled area.
  EXPECT_EQ(at(300, 120), COLOR_WHITE);
}

}  // namespace
}  // namespace tavro::shell::testing

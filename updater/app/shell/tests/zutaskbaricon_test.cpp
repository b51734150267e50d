// The status item's states, animation and menu through the item's double: what image
// shows after each call, the one animation timer and its rhythm, the menu's titles by
// catalogue and the commands a choice processes at once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/reportingsettings.h"
#include "platform/paths.h"
#include "statusicon_fixture.h"
#include "statusitem/recordingstatusitem.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "testsupport/wx_gui_environment.h"

namespace tavro::shell::testing {
namespace {

using tavro::statusitem::RecordingStatusBar;
using tavro::statusitem::RecordingStatusItem;

const wxString kNormal = wxS("trx_tray_icon_32_png");
const wxString kUpdates = wxS("trx_tray_icon_orange_update_32_png");
// Frame numbers count from zero, while the resource names count from one: Frame(0) is the anim1
// image.
wxString Frame(int n) { return wxString::Format(wxS("trx_tray_icon_green_anim%d_32_png"), n + 1); }

class ZUTaskBarIconTest : public ::testing::Test {
 protected:
  // The override comes before the icon is made, so any settings the icon reads come from this
  // empty temporary folder.
  void SetUp() override {
    // The interval settings come from the resources folder: none here, so the defaults.
    tavro::paths::OverrideResourcesDirectory(resources_.path());
    // The icon's constructor makes its status item through the recording bar; item_ is that item,
    // taken as the bar's last one.
    icon_ = std::make_unique<RecordingTaskBarIcon>();
    item_ = bar_.GetLastItem();
    ASSERT_NE(item_, nullptr);
  }
  void TearDown() override {
    // The icon goes first, so its item is removed while the resources override still points at the
    // temporary folder.
    icon_.reset();
    tavro::paths::OverrideResourcesDirectory("");
  }

  // Writes the settings file into the resources folder. The interval is read when an animation
  // starts, as the interval test shows by writing before each SetAnimatedIcon.
  void Settings(const std::string& text) {
    ASSERT_TRUE(tavro::testing::WriteFile(
        resources_.file(tavro::reporting::REPORTING_SETTINGS_FILE_NAME), text));
  }

  // What the item shows: the image's and the highlighted image's names.
  std::pair<wxString, wxString> Shown() const {
    return {item_->GetImage().GetName(), item_->GetAlternateImage().GetName()};
  }

  tavro::testing::TempDir resources_;
  RecordingStatusBar bar_;
  std::unique_ptr<RecordingTaskBarIcon> icon_;
  RecordingStatusItem* item_ = nullptr;
};

// The bitmap keeps its 32×32 pixels and its alpha channel but is shown at 15×15. The timer stays
// null until an animation is first started.
TEST_F(ZUTaskBarIconTest, StartsWithTheNormalImageAt15PointsInAnItemOf28) {
  EXPECT_EQ(bar_.GetItemsMade(), 1) << "one item; the toolkit's own icon stays without one";
  EXPECT_EQ(item_->GetLength(), 28);
  EXPECT_TRUE(item_->GetHighlightMode());
  EXPECT_EQ(Shown(), std::make_pair(kNormal, kNormal));
  EXPECT_EQ(item_->GetImage().GetSize(), wxSize(15, 15));
  EXPECT_EQ(item_->GetImage().GetImage().GetSize(), wxSize(32, 32));
  EXPECT_TRUE(item_->GetImage().GetImage().HasAlpha());
  EXPECT_FALSE(icon_->Animating());
  EXPECT_EQ(icon_->AnimationTimer(), nullptr) << "made on the first animation only";
}

// Each step from the state before it: the images shown afterwards and whether the
// animation runs. Ticks go through the controller's handler as they would from the timer.
TEST_F(ZUTaskBarIconTest, IconStateTable) {
  // Normal, Notify and Animate call the three setters; Tick stands for one firing of the timer.
  enum Step { Normal, Notify, Animate, Tick };
  struct Row {
    Step step;
    wxString image;  // image and highlighted image alike
    bool animating;
  } rows[] = {
      {Notify, kUpdates, false},
      {Animate, kUpdates, true},  // no change until the first tick
      {Tick, Frame(0), true},
      {Tick, Frame(1), true},
      {Animate, Frame(1), true},  // a second download: the animation runs on
      {Tick, Frame(2), true},
      {Tick, Frame(3), true},
      {Tick, Frame(0), true},
      {Normal, kNormal, false},
      {Tick, kNormal, false},  // a tick after SetNormalIcon changes nothing
      {Animate, kNormal, true},
      {Tick, Frame(2), true},  // the index went on through the ignored tick
      {Notify, kUpdates, false},
      {Tick, kUpdates, false},
      {Normal, kNormal, false},
  };
  int rowNumber = 0;
  // The four frames wrap: after Frame(3) the next tick shows Frame(0).
  for (const Row& row : rows) {
    ++rowNumber;
    switch (row.step) {
      case Normal:
        icon_->SetNormalIcon();
        break;
      case Notify:
        icon_->SetNotifyIcon();
        break;
      case Animate:
        icon_->SetAnimatedIcon();
        break;
      case Tick:
        icon_->Tick();
        break;
    }
    EXPECT_EQ(Shown(), std::make_pair(row.image, row.image)) << "row " << rowNumber;
    EXPECT_EQ(icon_->Animating(), row.animating) << "row " << rowNumber;
    // A row that animates needs a timer that exists and runs; a still row passes with no timer or
    // a stopped one.
    const wxTimer* timer = icon_->AnimationTimer();
    EXPECT_EQ(timer != nullptr && timer->IsRunning(), row.animating) << "row " << rowNumber;
  }
}

// The tick after SetNormalIcon is still counted, for ticks == 2, but neither it nor a frame set
// while still changes the shown history.
TEST_F(ZUTaskBarIconTest, ATickAfterTheAnimationStoppedShowsNothingNew) {
  icon_->SetAnimatedIcon();
  icon_->Tick();
  icon_->SetNormalIcon();
  const size_t shown = item_->GetShownHistory().size();
  icon_->Tick();
  icon_->SetAnimatedIconFrame(2);
  EXPECT_EQ(item_->GetShownHistory().size(), shown);
  EXPECT_EQ(icon_->ticks, 2);
}

// Indices below 0 and from 4 upwards leave the last valid frame on show.
TEST_F(ZUTaskBarIconTest, AFrameOutsideTheFourIsIgnored) {
  icon_->SetAnimatedIcon();
  icon_->SetAnimatedIconFrame(2);
  for (int index : {-1, 4, 1000}) {
    icon_->SetAnimatedIconFrame(index);
    EXPECT_EQ(Shown(), std::make_pair(Frame(2), Frame(2))) << index;
  }
}

TEST_F(ZUTaskBarIconTest, ASecondAnimationKeepsTheOneTimerAndItsRhythm) {
  // 150 ms is five times the 30 ms between restarts below. Restarting the timer each time would
  // reset its countdown before it could fire.
  Settings("ICON_ANIMATION_INTERVAL_MS=150\n");
  icon_->SetAnimatedIcon();
  wxTimer* timer = icon_->AnimationTimer();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->GetInterval(), 150);
  // The timer must repeat: a one-shot timer would show a single frame and stop.
  EXPECT_FALSE(timer->IsOneShot());
  // Downloads starting every 30 ms: a timer started again by each would never tick. The
  // ticks are waited for, however slowly the machine lets the loop run; the bound only ends
  // a timer that never ticks.
  const auto end = std::chrono::steady_clock::now() + tavro::testing::kSignBound;
  while (icon_->ticks < 3 && std::chrono::steady_clock::now() < end) {
    icon_->SetAnimatedIcon();
    tavro::testing::PumpEvents(30);
  }
  // The same timer object survives every repeated SetAnimatedIcon.
  EXPECT_EQ(icon_->AnimationTimer(), timer);
  EXPECT_GE(icon_->ticks, 3);
  EXPECT_TRUE(item_->GetImage().GetName().StartsWith(wxS("trx_tray_icon_green_anim")));
}

// The default is 300 ms. It is used when the file is empty, or when the value is zero, negative,
// not a number, or too large for an int.
TEST_F(ZUTaskBarIconTest, TheIntervalComesFromTheSettingsWithTheDefaultForBadValues) {
  struct Case {
    const char* settings;
    int interval;
  } cases[] = {
      {"", 300},
      {"ICON_ANIMATION_INTERVAL_MS=40\n", 40},
      {"ICON_ANIMATION_INTERVAL_MS=0\n", 300},
      {"ICON_ANIMATION_INTERVAL_MS=-300\n", 300},
      {"ICON_ANIMATION_INTERVAL_MS=fast\n", 300},
      {"ICON_ANIMATION_INTERVAL_MS=99999999999999999999\n", 300},
  };
  for (const Case& c : cases) {
    Settings(c.settings);
    // Stopping first makes the next SetAnimatedIcon a fresh start, which must pick up the case's
    // settings.
    icon_->SetNormalIcon();
    icon_->SetAnimatedIcon();
    EXPECT_EQ(icon_->AnimationTimer()->GetInterval(), c.interval) << c.settings;
  }
}

// Without a menu, a click is only counted as an activation and nothing pops up.
TEST_F(ZUTaskBarIconTest, AClickBeforeTheMenuIsBuiltOnlyActivates) {
  item_->Click();
  EXPECT_EQ(bar_.GetActivations(), 1);
  EXPECT_TRUE(item_->GetMenusPoppedUp().empty());
}

// While the menu is open, the item shows its highlighted image, which here is the updates image
// set just before.
TEST_F(ZUTaskBarIconTest, AClickActivatesAndPopsUpTheTwoItemMenuWithTheHighlightedImage) {
  icon_->SetNotifyIcon();
  icon_->CreateAndSetStatusItemMenu();
  item_->Click();
  EXPECT_EQ(bar_.GetActivations(), 1);
  ASSERT_TRUE(item_->IsMenuShown());
  EXPECT_EQ(item_->GetShownMenuTitles(), (std::vector<wxString>{wxS("Open Tavro Driver Updater"),
                                                                wxS("Quit Tavro Driver Updater")}));
  EXPECT_EQ(item_->GetShownImage().GetName(), kUpdates);
  // Dismissing the menu without a choice must send no command.
  item_->DismissMenu();
  EXPECT_TRUE(icon_->commands.empty());
}

// A choice is processed before ChooseByTitle returns: nothing waits in the event queue.
TEST_F(ZUTaskBarIconTest, AChoiceProcessesItsMenuCommandAtOnce) {
  icon_->CreateAndSetStatusItemMenu();
  struct Case {
    wxString title;
    int id;
  } cases[] = {{wxS("Open Tavro Driver Updater"), ID_OPEN_UPDATER_WINDOW},
               {wxS("Quit Tavro Driver Updater"), ID_QUIT_APPLICATION}};
  for (const Case& c : cases) {
    // Cleared each round, so every choice must produce exactly its own single command.
    icon_->commands.clear();
    item_->Click();
    ASSERT_TRUE(item_->ChooseByTitle(c.title));
    EXPECT_EQ(icon_->commands, std::vector<int>{c.id}) << c.title;
    EXPECT_FALSE(item_->IsMenuShown());
  }
  // No command was posted for later; each was handled during ChooseByTitle.
  EXPECT_FALSE(wxTheApp->HasPendingEvents());
}

// The handler destroys the icon in the middle of ChooseByTitle. The call must still return true,
// and removing the icon takes its status item off the bar.
TEST_F(ZUTaskBarIconTest, TheQuitHandlerMayDeleteTheIcon) {
  icon_->CreateAndSetStatusItemMenu();
  icon_->onCommand = [this](int) { icon_.reset(); };
  item_->Click();
  EXPECT_TRUE(item_->ChooseByTitle(wxS("Quit Tavro Driver Updater")));
  EXPECT_EQ(icon_, nullptr);
  EXPECT_TRUE(bar_.GetItems().empty());
}

class MenuTitlesTest : public ::testing::Test {
 protected:
  RecordingStatusBar bar_;
  tavro::testing::TempDir folder_;

  // The titles of the menu built while `moFile` (for `language`) is the catalogue, and
  // the commands that choosing each title processes.
  std::vector<wxString> TitlesWith(const std::string& moFile, const wxString& language,
                                   std::vector<int>* commands = nullptr) {
    // The catalogue lasts only for this call. An empty moFile loads none, which is why the check
    // below accepts that case.
    ScopedCatalogue catalogue(moFile, language);
    EXPECT_TRUE(moFile.empty() || catalogue.loaded()) << moFile;
    // A fresh icon each time, so its menu is built while this catalogue is in force.
    RecordingTaskBarIcon icon;
    icon.CreateAndSetStatusItemMenu();
    RecordingStatusItem* item = bar_.GetLastItem();
    item->Click();
    const std::vector<wxString> titles = item->GetShownMenuTitles();
    item->DismissMenu();
    // Each title is chosen in turn with its own click. Titles that are alike therefore show which
    // command ChooseByTitle finds first.
    if (commands != nullptr)
      for (const wxString& title : titles) {
        item->Click();
        item->ChooseByTitle(title);
      }
    // Copied before the icon is destroyed when the function returns.
    if (commands != nullptr) *commands = icon.commands;
    return titles;
  }

  // Builds a catalogue file from msgid and msgstr pairs in the folder and returns its path for
  // TitlesWith.
  std::string Mo(const std::string& name, std::vector<std::pair<std::string, std::string>> e) {
    const std::string path = folder_.file(name + ".mo");
    EXPECT_TRUE(tavro::testing::WriteFile(path, MoFileBytes(std::move(e))));
    return path;
  }
};

TEST_F(MenuTitlesTest, TitlesComeFromTheCatalogueAndFallBackToEnglish) {
  const std::vector<wxString> english{wxS("Open Tavro Driver Updater"),
                                      wxS("Quit Tavro Driver Updater")};
  const std::string open = "Open Tavro Driver Updater", quit = "Quit Tavro Driver Updater";
  // UTF-8 bytes followed by the product name and 200 'x' characters. The title must come back
  // whole, with no truncation.
  const std::string longCjk =
      "\xe3\x83\x89\xe3\x83\xa9\xe3\x82\xa4\xe3\x83\x90\xe3\x83\xbc\xe3\x82\xa2\xe3\x83\x83"
      "\xe3\x83\x97\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf\xe3\x83\xbc\xe3\x82\x92\xe9\x96\x8b"
      "\xe3\x81\x8f Tavro Driver Updater \xe2\x80\x94 " +
      std::string(200, 'x');
  struct Case {
    const char* what;
    std::string mo;
    wxString language;
    std::vector<wxString> titles;
  } cases[] = {
      {"no catalogue", "", wxS("de"), english},
      {"German",
       std::string(TAVRO_SHIPPED_CATALOGUES) + "/de/trqx.mo",
       wxS("de"),
       {wxString::FromUTF8("Tavro Driver Updater \xc3\xb6"
                           "ffnen"),
        wxS("Tavro Driver Updater beenden")}},
      {"English", std::string(TAVRO_SHIPPED_CATALOGUES) + "/en/trqx.mo", wxS("en_GB"), english},
      {"test catalogue without the two texts", std::string(TAVRO_TEST_CATALOGUES) + "/ja/trqx.mo",
       wxS("ja"), english},
      {"empty translations", Mo("empty", {{open, ""}, {quit, ""}}), wxS("xx"), english},
      {"long CJK text and an ampersand",
       Mo("cjk", {{open, longCjk}, {quit, "Save & Quit\tNow"}}),
       wxS("xx"),
       {wxString::FromUTF8(longCjk), wxS("Save & Quit\tNow")}},
  };
  // Every case expects Open then Quit: commands follow each item's place in the menu, whatever its
  // title.
  for (const Case& c : cases) {
    std::vector<int> commands;
    EXPECT_EQ(TitlesWith(c.mo, c.language, &commands), c.titles) << c.what;
    EXPECT_EQ(commands, (std::vector<int>{ID_OPEN_UPDATER_WINDOW, ID_QUIT_APPLICATION})) << c.what;
  }
}

// With both titles "Tavro", each choice matches the first item, so both choices give the open
// command.
TEST_F(MenuTitlesTest, TwoEqualTitlesBothOpenTheWindow) {
  // The titles are compared in order, so the first one's command wins.
  const std::string same = "Tavro";
  std::vector<int> commands;
  const std::string mo =
      Mo("same", {{"Open Tavro Driver Updater", same}, {"Quit Tavro Driver Updater", same}});
  EXPECT_EQ(TitlesWith(mo, wxS("xx"), &commands),
            (std::vector<wxString>{wxS("Tavro"), wxS("Tavro")}));
  EXPECT_EQ(commands, (std::vector<int>{ID_OPEN_UPDATER_WINDOW, ID_OPEN_UPDATER_WINDOW}));
}

TEST_F(MenuTitlesTest, ADamagedCatalogueGivesTheEnglishTitles) {
  // A valid one-entry catalogue, used as the source for the damaged variants.
  const std::string good = MoFileBytes({{"Open Tavro Driver Updater", "Offen"}});
  // (A file whose string table points past its end crashes the toolkit's reader itself,
  // before any of this code runs.)
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"header only", good.substr(0, 27)},
      {"bad magic", "\x01\x02\x03\x04" + good.substr(4)},
      {"text", "msgid \"Open Tavro Driver Updater\"\nmsgstr \"Offen\"\n"},
  };
  for (const Case& c : cases) {
    // The same path is rewritten for every case. The catalogue of one case is released at the end
    // of its iteration.
    const std::string path = folder_.file("damaged.mo");
    ASSERT_TRUE(tavro::testing::WriteFile(path, c.bytes));
    ScopedCatalogue catalogue(path, wxS("xx"));
    // Each damaged file must fail to load, and the menu then keeps its English titles.
    EXPECT_FALSE(catalogue.loaded()) << c.what;
    RecordingTaskBarIcon icon;
    icon.CreateAndSetStatusItemMenu();
    bar_.GetLastItem()->Click();
    EXPECT_EQ(
        bar_.GetLastItem()->GetShownMenuTitles(),
        (std::vector<wxString>{wxS("Open Tavro Driver Updater"), wxS("Quit Tavro Driver Updater")}))
        << c.what;
  }
}

}  // namespace
}  // namespace tavro::shell::testing

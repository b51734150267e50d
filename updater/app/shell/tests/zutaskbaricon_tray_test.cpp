// The status item in a real system tray (trayer on the test's Xvfb): one icon only, its
// three states on the screen (screenshots under shell/), and a real click whose menu
// choice reaches the task-bar icon as its command.
#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/paths.h"
#include "statusicon_fixture.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wx_gui_environment.h"
#include "testsupport/tray_host.h"

namespace tavro::shell::testing {
namespace {

using tavro::testing::TrayHost;
using tavro::testing::WaitFor;

// How many pixels of `area` on the screen are of the kind `is`.
int CountPixels(const wxRect& area, bool (*is)(int r, int g, int b)) {
  int count = 0;
  for (std::uint32_t p : tavro::testing::ReadScreenArea(area.x, area.y, area.width, area.height))
    if (is((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff)) ++count;
  return count;
}

bool Orange(int r, int g, int b) { return r > 200 && g > 100 && g < 180 && b < 80; }
bool Green(int r, int g, int b) { return g > r + 60 && g > b + 40; }
bool Dark(int r, int g, int b) { return r < 120 && g < 120 && b < 120; }

class TrayIconTest : public tavro::testing::TrayHostTest {
 protected:
  void SetUp() override {
    tavro::paths::OverrideResourcesDirectory(resources_.path());
    icon_ = std::make_unique<RecordingTaskBarIcon>();
    ASSERT_TRUE(WaitFor([] { return TrayHost::Icons().size() == 1; }))
        << "the tray did not take the status item";
    tavro::testing::PumpEvents(200);
  }
  void TearDown() override {
    icon_.reset();
    EXPECT_TRUE(WaitFor([] { return TrayHost::Icons().empty(); })) << "the item stayed";
    tavro::paths::OverrideResourcesDirectory("");
  }

  static wxRect Icon() { return TrayHost::Icons().at(0); }

  tavro::testing::TempDir resources_;
  std::unique_ptr<RecordingTaskBarIcon> icon_;
};

TEST_F(TrayIconTest, TheThreeStatesShowInTheTray) {
  // Only the status item is in the tray: the task-bar icon itself never gets an image.
  EXPECT_EQ(TrayHost::Icons().size(), 1u);
  const wxRect icon = Icon();
  EXPECT_GT(CountPixels(icon, Dark), 5);
  EXPECT_EQ(CountPixels(icon, Orange), 0);
  EXPECT_FALSE(
      tavro::testing::SaveScreenArea(TrayHost::Panel(), "shell/statusitem_normal").empty());

  icon_->SetNotifyIcon();
  EXPECT_TRUE(WaitFor([&] { return CountPixels(icon, Orange) > 40; }));
  EXPECT_FALSE(
      tavro::testing::SaveScreenArea(TrayHost::Panel(), "shell/statusitem_updates").empty());

  icon_->SetAnimatedIcon();
  icon_->Tick();
  EXPECT_TRUE(WaitFor([&] { return CountPixels(icon, Green) > 20; }));
  EXPECT_EQ(CountPixels(icon, Orange), 0);
  EXPECT_FALSE(
      tavro::testing::SaveScreenArea(TrayHost::Panel(), "shell/statusitem_animating").empty());
  EXPECT_EQ(TrayHost::Icons().size(), 1u) << "a new image is not a new icon";
}

TEST_F(TrayIconTest, ARealClickOpensTheMenuAndTheChoiceReachesTheIcon) {
  icon_->CreateAndSetStatusItemMenu();
  struct Case {
    const char* title;
    int id;
  } cases[] = {{"Quit Tavro Driver Updater", ID_QUIT_APPLICATION},
               {"Open Tavro Driver Updater", ID_OPEN_UPDATER_WINDOW}};
  for (const Case& c : cases) {
    icon_->commands.clear();
    // The menu runs in a loop of the toolkit's own; a timer chooses once it has been up a
    // moment (and has taken the keyboard).
    int ticks = 0;
    bool chose = false;
    wxTimer chooser;
    chooser.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      if (++ticks < 10 || chose) return;
      chose = true;
      wxUIActionSimulator keys;
      // The keyboard path of the tray's item: Down selects the first item, the separator is
      // skipped.
      const int downs = c.id == ID_OPEN_UPDATER_WINDOW ? 1 : 2;
      for (int i = 0; i < downs; ++i) keys.Char(WXK_DOWN);
      keys.Char(WXK_RETURN);
    });
    chooser.Start(50);
    const wxRect icon = Icon();
    wxUIActionSimulator pointer;
    pointer.MouseMove(icon.x + icon.width / 2, icon.y + icon.height / 2);
    tavro::testing::PumpEvents(100);
    pointer.MouseClick();
    EXPECT_TRUE(WaitFor([&] { return !icon_->commands.empty(); })) << c.title;
    chooser.Stop();
    EXPECT_EQ(icon_->commands, std::vector<int>{c.id}) << c.title;
  }
}

}  // namespace
}  // namespace tavro::shell::testing

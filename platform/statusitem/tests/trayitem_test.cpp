// The tray's status item on a private Xvfb with trayer as the system tray: it embeds, a
// real pointer click runs its action, and its menu answers the keyboard, also while a
// modal box is up.
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <functional>
#include <memory>
#include <vector>

#include "statusitem/statusitem.h"
#include "testsupport/wx_gui_environment.h"
#include "testsupport/tray_host.h"

// Leak checks of sanitizer builds: the toolkit's system libraries keep their caches for
// the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:g_malloc\n";
}

namespace tavro::statusitem {
namespace {

using tavro::testing::TrayHost;
using tavro::testing::WaitFor;

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxWidgetTestEnvironment);

// A `side` x `side` PNG, opaque `colour` with a clear border of one pixel.
StatusImage Image(int side, const wxColour& colour, const wxString& name) {
  wxImage image(side, side);
  image.InitAlpha();
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      image.SetRGB(x, y, colour.Red(), colour.Green(), colour.Blue());
      const bool border = x == 0 || y == 0 || x == side - 1 || y == side - 1;
      image.SetAlpha(x, y, border ? 0 : 255);
    }
  wxMemoryOutputStream out;
  image.SaveFile(out, wxBITMAP_TYPE_PNG);
  std::vector<unsigned char> bytes(out.GetSize());
  out.CopyTo(bytes.data(), bytes.size());
  StatusImage result = StatusImage::FromPng(bytes.data(), bytes.size(), name);
  result.SetSize(wxSize(15, 15));
  return result;
}

// Runs `step` from the toolkit's timer until it answers true: the tray's menu runs in a
// loop of the toolkit's own, so a test acts on it from there.
class Repeat : public wxTimer {
 public:
  explicit Repeat(std::function<bool()> step) : step_(std::move(step)) { Start(50); }
  void Notify() override {
    if (step_()) Stop();
  }

 private:
  std::function<bool()> step_;
};

class TrayItemTest : public tavro::testing::TrayHostTest {
 protected:
  void TearDown() override {
    item_.reset();
    // The toolkit's icon goes when it is idle; the next test starts with an empty tray.
    EXPECT_TRUE(WaitFor([] { return TrayHost::Icons().empty(); }));
  }

  // A new item in the tray showing a green image, once the tray holds it.
  void Embed() {
    item_ = NewStatusItem(28);
    ASSERT_TRUE(item_->SetImage(Image(32, wxColour(40, 160, 70), wxS("green"))));
    ASSERT_TRUE(WaitFor([] { return TrayHost::Icons().size() == 1; }))
        << "the tray did not take the item";
  }

  void ClickIcon() {
    const wxRect icon = TrayHost::Icons().at(0);
    wxUIActionSimulator pointer;
    pointer.MouseMove(icon.x + icon.width / 2, icon.y + icon.height / 2);
    tavro::testing::PumpEvents(100);
    pointer.MouseClick();
  }

  std::unique_ptr<StatusItem> item_;
};

TEST_F(TrayItemTest, EmbedsInTheTrayAndShowsItsImage) {
  Embed();
  const wxRect icon = TrayHost::Icons().at(0);
  tavro::testing::PumpEvents(300);
  // The image is drawn at 15 x 15 in the middle of the tray's slot: its centre is green.
  const std::vector<std::uint32_t> centre =
      tavro::testing::ReadScreenArea(icon.x + icon.width / 2, icon.y + icon.height / 2, 1, 1);
  ASSERT_EQ(centre.size(), 1u);
  EXPECT_EQ(centre[0], 0x28a046u);
  EXPECT_FALSE(tavro::testing::SaveScreenArea(TrayHost::Panel(), "statusitem/tray").empty());
  // A second item is a second icon; deleting it leaves the first.
  auto second = NewStatusItem(28);
  second->SetImage(Image(32, wxColour(240, 140, 20), wxS("orange")));
  EXPECT_TRUE(WaitFor([] { return TrayHost::Icons().size() == 2; }));
  second.reset();
  EXPECT_TRUE(WaitFor([] { return TrayHost::Icons().size() == 1; }));
}

TEST_F(TrayItemTest, AClickPopsTheMenuUpAndTheKeyboardChoosesByTitle) {
  Embed();
  std::vector<wxString> chosen;
  StatusMenu menu;
  menu.AddItem(wxS("Open"), [&](const wxString& t) { chosen.push_back(t); });
  menu.AddSeparator();
  menu.AddItem(wxS("Save & Quit\tCtrl+Q"), [&](const wxString& t) { chosen.push_back(t); });
  int clicks = 0;
  bool returned = false;
  item_->SetAction([&] {
    ++clicks;
    item_->PopUpMenu(menu);
    returned = true;
  });
  // Once the menu is up (and has taken the keyboard), choose the second item.
  int ticks = 0;
  Repeat choose([&] {
    if (!item_->IsMenuShown() || ++ticks < 10) return false;
    EXPECT_EQ(item_->GetShownMenuTitles(),
              (std::vector<wxString>{wxS("Open"), wxS("Save & Quit\tCtrl+Q")}));
    EXPECT_TRUE(item_->ChooseByTitle(wxS("Save & Quit\tCtrl+Q")));
    return true;
  });
  ClickIcon();
  ASSERT_TRUE(WaitFor([&] { return returned; })) << "the click did not run the action";
  EXPECT_EQ(clicks, 1);
  // The handler gets the title itself, not the toolkit's label made from it.
  EXPECT_EQ(chosen, std::vector<wxString>{wxS("Save & Quit\tCtrl+Q")});
  EXPECT_FALSE(item_->IsMenuShown());
}

TEST_F(TrayItemTest, EscapeClosesTheMenuWithoutAChoice) {
  Embed();
  int chosen = 0;
  StatusMenu menu;
  menu.AddItem(wxS("Open"), [&](const wxString&) { ++chosen; });
  bool returned = false;
  item_->SetAction([&] {
    item_->PopUpMenu(menu);
    returned = true;
  });
  int ticks = 0;
  Repeat dismiss([&] {
    if (!item_->IsMenuShown() || ++ticks < 10) return false;
    item_->DismissMenu();
    return true;
  });
  ClickIcon();
  ASSERT_TRUE(WaitFor([&] { return returned; }));
  EXPECT_EQ(chosen, 0);
  EXPECT_FALSE(item_->IsMenuShown());
}

TEST_F(TrayItemTest, AChoiceThatDeletesTheItemEndsTheMenuCleanly) {
  Embed();
  StatusMenu menu;
  menu.AddItem(wxS("Quit"), [&](const wxString&) { item_.reset(); });
  item_->SetAction([&] { item_->PopUpMenu(menu); });
  // On a busy machine the menu may take the keyboard only after the keys were sent; they are
  // then sent again (with one entry, more Down keys still select it).
  int ticks = 0;
  Repeat choose([&] {
    if (!item_) return true;
    if (!item_->IsMenuShown() || ++ticks < 10 || ticks % 40 != 10) return false;
    item_->ChooseByTitle(wxS("Quit"));
    return false;
  });
  ClickIcon();
  EXPECT_TRUE(WaitFor([&] { return item_ == nullptr; }));
}

// A modal box the menu is used over: how it is shown (returning its answer) and how the
// test answers it once the menu has done its work.
struct ModalBox {
  const char* name;
  std::function<int(wxWindow* parent, std::function<void()>& answer)> show;
};

const ModalBox kModalBoxes[] = {
    {"dialog",
     [](wxWindow* parent, std::function<void()>& answer) {
       wxDialog box(parent, wxID_ANY, wxS("Box"), wxDefaultPosition, wxSize(300, 150));
       box.CentreOnParent();
       answer = [&box] { box.EndModal(wxID_CANCEL); };
       return box.ShowModal();
     }},
    // The toolkit's native message box runs a modal loop of GTK's own.
    {"message_box",
     [](wxWindow* parent, std::function<void()>& answer) {
       wxMessageDialog box(parent, wxS("A question."), wxS("Box"), wxOK | wxCENTRE);
       answer = [] { wxUIActionSimulator().Char(WXK_RETURN); };
       return box.ShowModal();
     }},
};

// The menu bar of the Mac stays usable while a box is up; the tray's menu must too: a
// click brings the program to the front with the box still above the window it blocks,
// opens the menu, and the item chosen reaches its handler while the box stays open (the
// toolkit would otherwise drop a menu choice made during a box).
TEST_F(TrayItemTest, TheMenuIsUsedWhileAModalBoxIsUp) {
  Embed();
  const wxRect ownerArea(100, 200, 400, 300);
  const wxPoint middle(ownerArea.x + ownerArea.width / 2, ownerArea.y + ownerArea.height / 2);
  wxFrame owner(nullptr, wxID_ANY, wxS("Owner"), ownerArea.GetPosition(), ownerArea.GetSize());
  (new wxPanel(&owner))->SetBackgroundColour(*wxRED);
  owner.Show();
  for (const ModalBox& kind : kModalBoxes) {
    SCOPED_TRACE(kind.name);
    std::vector<wxString> chosen;
    bool boxOpenAtChoice = false;
    int boxesOpen = 0;
    StatusMenu menu;
    menu.AddItem(wxS("Open"), [&](const wxString& t) { chosen.push_back(t); });
    menu.AddSeparator();
    menu.AddItem(wxS("Quit"), [&](const wxString& t) {
      chosen.push_back(t);
      boxOpenAtChoice = boxesOpen == 1;
    });
    int clicks = 0;
    item_->SetAction([&] {
      ++clicks;
      ActivateApplication();
      item_->PopUpMenu(menu);
    });
    std::function<void()> answer;
    enum { kBoxUp, kMenuUp, kChosen, kDone } stage = kBoxUp;
    int ticks = 0;
    Repeat drive([&] {
      ++ticks;
      if (stage == kBoxUp && ticks == 10) {
        ClickIcon();
        stage = kMenuUp;
        ticks = 0;
      } else if (stage == kMenuUp && item_->IsMenuShown() && ticks >= 10) {
        tavro::testing::SaveScreenArea(wxRect(0, 0, 1280, 1024),
                                       std::string("statusitem/menu_over_") + kind.name);
        const std::vector<std::uint32_t> shown =
            tavro::testing::ReadScreenArea(middle.x, middle.y, 1, 1);
        EXPECT_TRUE(shown.size() == 1 && shown[0] != 0xff0000u)
            << "the box stays above the window it blocks";
        EXPECT_TRUE(item_->ChooseByTitle(wxS("Quit")));
        stage = kChosen;
        ticks = 0;
      } else if ((stage == kChosen && !chosen.empty() && !item_->IsMenuShown()) || ticks > 100) {
        // Answered at once when the menu never came or its choice was lost.
        answer();
        stage = kDone;
        return true;
      }
      return false;
    });
    ++boxesOpen;
    kind.show(&owner, answer);
    --boxesOpen;
    EXPECT_EQ(clicks, 1) << "the click on the icon ran the action";
    EXPECT_EQ(chosen, std::vector<wxString>{wxS("Quit")});
    EXPECT_TRUE(boxOpenAtChoice) << "the choice arrived while the box was open";
    EXPECT_FALSE(item_->IsMenuShown());
    tavro::testing::PumpEvents(300);
  }
}

}  // namespace
}  // namespace tavro::statusitem

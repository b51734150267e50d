// Mouse handling of the owner-drawn button and the bitmap control: tables of synthetic
// events, then one real click per control through the X server.
#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

#include "controls/ZUTabMenuButton.h"
#include "controls/ZUVCustomButton.h"
#include "controls/ZUVStaticBitmap.h"
#include "gui_support.h"
#include "testsupport/wait.h"
#include "testsupport/wx_gui_environment.h"

namespace tavro::controls::testing {
namespace {

using tavro::testing::WaitFor;

// Counts the button events that reach the frame, with their ids and objects.
struct ClickLog {
  std::vector<int> ids;
  std::vector<wxObject*> objects;
  void Clear() {
    ids.clear();
    objects.clear();
  }
  // Bound on the frame: button events propagate up from child controls, so one log sees every
  // control's clicks, with ids and objects kept index-aligned.
  void Attach(wxWindow* w) {
    w->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
      ids.push_back(e.GetId());
      objects.push_back(e.GetEventObject());
    });
  }
};

// The mouse steps a table can send; DragOut and DragIn are both motion with the left button held
// and differ only in where the real pointer is moved first.
enum class M { Down, Up, Enter, Leave, DClick, DragOut, DragIn };

// Synthetic events carry this time stamp; while a table runs, the real pointer's own
// crossing and motion events (the pointer is moved for real, because the bitmap control
// reads its position) are kept away from the control under test.
constexpr long kSynthetic = 424242;

class RealMouseFilter : public wxEventFilter {
 public:
  // Registers itself for its lifetime and removes itself on destruction, so a filter declared in a
  // loop body covers just that iteration.
  explicit RealMouseFilter(wxWindow* target) : target_(target) { wxEvtHandler::AddFilter(this); }
  ~RealMouseFilter() override { wxEvtHandler::RemoveFilter(this); }
  // Drops every mouse event for the target whose time stamp is not kSynthetic, so only events
  // built by Send reach it; other windows and non-mouse events pass through.
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventObject() == target_ && event.IsKindOf(wxCLASSINFO(wxMouseEvent)) &&
        event.GetTimestamp() != kSynthetic)
      return Event_Ignore;
    return Event_Skip;
  }

 private:
  wxWindow* target_;
};

class MouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = NewTestFrame();
    log_.Attach(frame_);
  }
  void TearDown() override {
    frame_->Hide();
    frame_->Destroy();
    Pump();
  }

  // Sends one synthetic event; drags also move the real pointer, which the bitmap
  // control reads at a release and while dragging.
  void Send(wxWindow* target, M m) {
    wxUIActionSimulator sim;
    const wxRect r = target->GetScreenRect();
    // The centre of the control and a point 40 px beyond its bottom-right corner, both in screen
    // coordinates, where the real pointer goes for entries and drags.
    const wxPoint inside = r.GetPosition() + wxPoint(r.width / 2, r.height / 2);
    const wxPoint outside = r.GetBottomRight() + wxPoint(40, 40);
    wxEventType type = wxEVT_NULL;
    bool leftDown = false;
    switch (m) {
      case M::Down:
        type = wxEVT_LEFT_DOWN;
        leftDown = true;
        break;
      case M::Up:
        type = wxEVT_LEFT_UP;
        break;
      case M::Enter:
        type = wxEVT_ENTER_WINDOW;
        break;
      case M::Leave:
        type = wxEVT_LEAVE_WINDOW;
        break;
      case M::DClick:
        type = wxEVT_LEFT_DCLICK;
        leftDown = true;
        break;
      case M::DragOut:
        type = wxEVT_MOTION;
        leftDown = true;
        break;
      case M::DragIn:
        type = wxEVT_MOTION;
        leftDown = true;
        break;
    }
    // The real pointer moves before the synthetic event, and 20 ms of pumping let the server's own
    // motion arrive; the filter keeps those real events away from the target.
    if (m == M::DragOut || m == M::Leave) {
      sim.MouseMove(outside);
      Pump(20);
    } else if (m == M::DragIn || m == M::Enter) {
      sim.MouseMove(inside);
      Pump(20);
    }
    wxMouseEvent event(type);
    event.SetEventObject(target);
    event.SetTimestamp(kSynthetic);
    event.m_leftDown = leftDown;
    // Processed synchronously on the target's handler, so the control's state can be checked as
    // soon as Send returns.
    target->GetEventHandler()->ProcessEvent(event);
  }

  wxFrame* frame_ = nullptr;
  ClickLog log_;
};

struct MouseCase {
  const char* name;
  bool enabled;
  std::vector<M> events;
  size_t clicks;
};

TEST_F(MouseTest, CustomButtonSequences) {
  const MouseCase cases[] = {
      {"press, release", true, {M::Down, M::Up}, 1},
      {"press, leave, release: the release still clicks", true, {M::Down, M::Leave, M::Up}, 1},
      {"press, out and back, release", true, {M::Down, M::Leave, M::Enter, M::Up}, 1},
      {"release alone clicks", true, {M::Up}, 1},
      {"double click (press, release, double, release) is two clicks",
       true,
       {M::Down, M::Up, M::DClick, M::Up},
       2},
      {"disabled", false, {M::Down, M::Up}, 0},
  };
  for (const MouseCase& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    // A fresh button per case, at (20, 20), so no pressed state carries over from the previous
    // case.
    auto* button = new ZUVCustomButton(frame_, 6023, "Go", wxSize(-1, -1));
    button->Move(20, 20);
    button->Enable(c.enabled);
    RealMouseFilter filter(button);
    for (M m : c.events) {
      Send(button, m);
      // Pressed is set by Down and cleared by both Leave and Up, even though a release after
      // leaving still clicks.
      if (m == M::Down) {
        EXPECT_TRUE(button->IsPressed());
      }
      if (m == M::Leave || m == M::Up) {
        EXPECT_FALSE(button->IsPressed());
      }
    }
    // The click is queued: the last event's click has not arrived when its handler returns.
    EXPECT_LT(log_.ids.size(), c.clicks == 0 ? 1 : c.clicks);
    Pump();
    // After the pump every expected click has arrived, each with id 6023 and the button as event
    // object.
    EXPECT_EQ(log_.ids.size(), c.clicks);
    for (size_t i = 0; i < log_.ids.size(); ++i) {
      EXPECT_EQ(log_.ids[i], 6023);
      EXPECT_EQ(log_.objects[i], button);
    }
    button->Destroy();
    Pump();
  }
}

TEST_F(MouseTest, CustomButtonTooltipFollowsThePointer) {
  auto* button = new ZUVCustomButton(frame_, 6023, "Go", wxSize(-1, -1));
  Send(button, M::Enter);
  // The tooltip is installed on entry, not when the text is set: SetTipMsg alone leaves none, the
  // next Enter adds it and Leave removes it.
  EXPECT_EQ(button->GetToolTip(), nullptr);
  button->SetTipMsg("Update to 5.2 new version");
  EXPECT_EQ(button->GetToolTip(), nullptr);  // only at the next entry
  Send(button, M::Enter);
  ASSERT_NE(button->GetToolTip(), nullptr);
  EXPECT_EQ(button->GetToolTipText(), "Update to 5.2 new version");
  Send(button, M::Leave);
  EXPECT_EQ(button->GetToolTip(), nullptr);
}

TEST_F(MouseTest, BitmapControlSequences) {
  struct BitmapCase {
    const char* name;
    bool enabled;
    std::vector<M> events;
    size_t clicks;
    int finalState;
  };
  // finalState is GetMouseState after the sequence: 1 after a release inside, 0 after a release
  // outside, and 0 for a disabled control once it is left.
  const BitmapCase cases[] = {
      {"press, release inside", true, {M::Enter, M::Down, M::Up}, 1, 1},
      {"drag out, release outside", true, {M::Enter, M::Down, M::DragOut, M::Up}, 0, 0},
      {"drag out and back, release", true, {M::Enter, M::Down, M::DragOut, M::DragIn, M::Up}, 1, 1},
      {"double click: press, release, double, release",
       true,
       {M::Enter, M::Down, M::Up, M::DClick, M::Up},
       2,
       1},
      {"disabled: no click, leaving resets", false, {M::Enter, M::Down, M::Up, M::Leave}, 0, 0},
  };
  for (const BitmapCase& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    auto* control = new ZUVStaticBitmap(frame_, 77, wxBitmap(16, 16), wxPoint(50, 50),
                                        wxSize(40, 40), wxBORDER_NONE);
    control->Enable(c.enabled);
    Pump();
    RealMouseFilter filter(control);
    for (M m : c.events) Send(control, m);
    // A drag can leave the mouse captured; releasing it here keeps the capture from outliving this
    // case's control.
    if (control->HasCapture()) control->ReleaseMouse();
    // Unlike the custom button's, the bitmap control's clicks are counted without a pump.
    EXPECT_EQ(log_.ids.size(), c.clicks);  // processed at once, not queued
    for (int id : log_.ids) EXPECT_EQ(id, 77);
    EXPECT_EQ(control->GetMouseState(), c.finalState);
    control->Destroy();
    Pump();
  }
}

TEST_F(MouseTest, BitmapStatesWithoutAlternateImagesDoNotRepaint) {
  auto* control = new ZUVStaticBitmap(frame_, 77, wxBitmap(16, 16), wxPoint(50, 50), wxSize(40, 40),
                                      wxBORDER_NONE);
  // A full repaint first, so NeedsRedraw starts false and any later true comes from a state
  // change.
  control->Refresh();
  control->Update();
  Pump();
  RealMouseFilter filter(control);
  ASSERT_FALSE(control->NeedsRedraw());
  Send(control, M::Enter);
  EXPECT_EQ(control->GetMouseState(), 1);
  Send(control, M::Down);
  EXPECT_EQ(control->GetMouseState(), 2);
  // Without hover or pressed images, entering (state 1) and pressing (state 2) change the state
  // but request no repaint.
  EXPECT_FALSE(control->NeedsRedraw());
  Send(control, M::Up);
  // With a hover image the same entry repaints.
  control->SetBitmapActive(wxBitmap(16, 16));
  control->Update();
  Pump();
  Send(control, M::Leave);
  EXPECT_TRUE(control->NeedsRedraw());
}

// One real click per control through the X server.
TEST_F(MouseTest, RealClicks) {
  auto* button = new ZUVCustomButton(frame_, 6023, "Go", wxSize(-1, -1));
  button->Move(10, 10);
  auto* picture = new ZUVStaticBitmap(frame_, 77, wxBitmap(16, 16), wxPoint(10, 80), wxSize(40, 40),
                                      wxBORDER_NONE);
  auto* tab = new ZUTabMenuButton(frame_, 6034, wxBitmap(16, 16), wxSize(-1, 40));
  tab->SetSize(10, 150, 60, 40);
  // 200 ms let the three controls be mapped and laid out before their screen rectangles are read.
  Pump(200);
  wxUIActionSimulator sim;
  struct Target {
    wxWindow* window;
    int id;
  };
  for (const Target& t :
       {Target{button, 6023}, Target{picture, 77}, Target{tab->GetInnerButton(), 6034}}) {
    SCOPED_TRACE(t.id);
    log_.Clear();
    const wxRect r = t.window->GetScreenRect();
    sim.MouseMove(r.GetPosition() + wxPoint(r.width / 2, r.height / 2));
    Pump(50);
    sim.MouseClick();
    // Real clicks go through the X server and arrive asynchronously, so the test waits for the
    // first logged event up to kSignBound.
    EXPECT_TRUE(WaitFor([this] { return !log_.ids.empty(); }, tavro::testing::kSignBound));
    ASSERT_EQ(log_.ids.size(), 1u);
    EXPECT_EQ(log_.ids[0], t.id);
    EXPECT_EQ(log_.objects[0], t.window);
  }
}

}  // namespace
}  // namespace tavro::controls::testing

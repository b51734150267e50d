// The tracker fed by the toolkit: a real frame with a button, a text control, a menu bar
// and a popup menu on a private Xvfb, the clock fixed through the tracker's seam.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "analytics/internal.h"
#include "analytics/vorq_switch.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wx_gui_environment.h"
#include "testsupport/wx_log_recorder.h"
#include "tracker_clock.h"
#include "usage_root.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavro::testing::ReadFile;
using tavro::testing::WaitFor;
using tavro::testing::WriteFile;
using ZUV::Analytic::InternalTracker;
using ZUV::Analytic::usage_element;

// Registered at namespace scope so gtest starts the toolkit's GUI environment before any test in
// this program.
auto* const kToolkit = ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

// 2018-09-06 10:11:12 UTC.
constexpr time_t kStart = 1536228672;
// Distinct ids for each control and menu item, so Find can tell the elements apart and the frame's
// id can be expected as windowId.
constexpr int kButtonId = 6023;
constexpr int kTextId = 6024;
constexpr int kFrameId = 6000;
constexpr int kRefreshId = 6001;
constexpr int kQuitId = 6002;
constexpr int kAboutId = 6003;
constexpr int kCopyId = 6101;

// The toolkit's debug assertions, recorded instead of shown in a dialog.
std::vector<wxString> g_asserts;
// Matches the toolkit's assert handler signature and keeps only the message, so assertions are
// collected in g_asserts instead of stopping the test.
void RecordAssert(const wxString&, int, const wxString&, const wxString&, const wxString& msg) {
  g_asserts.push_back(msg);
}

using LogRecorder = tavro::testing::WxLogRecorder;

// The updater-like window the tests drive.
class TestFrame : public wxFrame {
 public:
  // Builds a panel holding a button and a text control in a vertical sizer, a menu bar with a file
  // and a help menu, and a popup menu that is never attached to a window.
  explicit TestFrame(const wxString& title) : wxFrame(nullptr, kFrameId, title) {
    auto* panel = new wxPanel(this);
    button = new wxButton(panel, kButtonId, "Download");
    text = new wxTextCtrl(panel, kTextId, "");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(button, 0, wxALL, 10);
    sizer->Add(text, 0, wxALL | wxEXPAND, 10);
    panel->SetSizer(sizer);

    file = new wxMenu;
    file->Append(kRefreshId, "&Refresh\tCtrl-R");
    file->Append(kQuitId, "&Quit");
    // The file menu handles its own commands; the help menu leaves them to the frame.
    file->Bind(wxEVT_MENU, [this](wxCommandEvent& e) { menuHandled.push_back(e.GetId()); });
    help = new wxMenu;
    help->Append(kAboutId, "&About");
    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(help, "&Help");
    SetMenuBar(bar);
    // Menu commands that reach the frame are recorded here; the file menu's handler does not call
    // Skip, so file commands end in the menu and only help and popup commands arrive at the frame.
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) { frameHandled.push_back(e.GetId()); });
    // The handler counts clicks so Click can wait for them, and calls Skip so the event goes on to
    // later handlers.
    button->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
      ++clicks;
      e.Skip();
    });
    popup.Append(kCopyId, "&Copy");
    SetSize(480, 320);
    Move(40, 40);
  }

  wxButton* button = nullptr;
  wxTextCtrl* text = nullptr;
  wxMenu* file = nullptr;
  wxMenu* help = nullptr;
  // Held by value, so it is destroyed together with the frame.
  wxMenu popup;
  int clicks = 0;
  std::vector<int> menuHandled;
  std::vector<int> frameHandled;
};

// Each test starts with the recorded assert handler, the fixed clock and digit, the frame shown on
// screen, and a new tracker with its hooks installed.
class TrackerGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before anything can assert; the previous handler is kept for TearDown.
    previousAssert_ = wxSetAssertHandler(RecordAssert);
    g_asserts.clear();
    tavro::analytics::SetClockForTesting([this] { return now_; });
    // The digit is read through this, so UsageFile and the tracker agree on the digit whatever
    // digit_ holds.
    tavro::analytics::SetRandomDigitForTesting([this] { return digit_; });
    frame_ = new TestFrame("Tavro Driver Updater  - Updates");
    frame_->Show();
    // Simulated mouse input only lands once the frame is actually mapped on the screen.
    ASSERT_TRUE(WaitFor([this] { return frame_->IsShownOnScreen(); }));
    Restart();
  }
  void TearDown() override {
    // The tracker goes first, so its hooks are gone before the frame and its controls are
    // destroyed.
    tracker_.reset();
    // Destroy only schedules deletion, so the wait runs until no top-level window is left.
    if (frame_ != nullptr) frame_->Destroy();
    WaitFor([] { return wxTopLevelWindows.IsEmpty(); });
    tavro::analytics::SetClockForTesting({});
    tavro::analytics::SetRandomDigitForTesting({});
    wxSetAssertHandler(previousAssert_);
  }

  // A fresh tracker that reads the switch file, with its hooks in place, at kStart.
  void Restart() {
    // The old tracker is destroyed while now_ still holds the test's time; only then is the clock
    // reset to kStart for the new tracker.
    tracker_.reset();
    now_ = kStart;
    tracker_ = std::make_unique<InternalTracker>();
    // Without the hooks, toolkit events do not reach the tracker.
    tracker_->install_hooks();
  }
  void SwitchOn() { ASSERT_TRUE(paths_.SwitchOn()); }

  // A real mouse click on the button, through the X server.
  void Click() {
    const int before = frame_->clicks;
    const wxRect r = frame_->button->GetScreenRect();
    wxUIActionSimulator sim;
    // The pointer is moved to the button's centre first, then a 30 ms wait with an always-false
    // predicate serves as a pause before the press.
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    WaitFor([] { return false; }, std::chrono::milliseconds(30));
    sim.MouseClick();
    // Waiting until the button's handler has run ensures the tracker has also seen the click
    // before the test goes on.
    ASSERT_TRUE(WaitFor([&] { return frame_->clicks > before; })) << "the click did not arrive";
  }
  // A command event posted as a control posts it, with the control as its object.
  void Post(wxEvtHandler* target, wxEvent* event) {
    // wxQueueEvent takes ownership of the event; the CallAfter callback is queued behind it, so
    // once seen is true the posted event has been handled.
    bool seen = false;
    wxQueueEvent(target, event);
    frame_->CallAfter([&seen] { seen = true; });
    ASSERT_TRUE(WaitFor([&] { return seen; }));
  }

  // Returns the first element with this event name and element type; an id of 0 matches any id,
  // and null means nothing matched.
  const usage_element* Find(const wxString& eventName, const wxString& elementType,
                            int id = 0) const {
    for (const usage_element* e : tracker_->document()->usages) {
      if (e->eventName == eventName && e->elementType == elementType &&
          (id == 0 || e->elementId == id)) {
        return e;
      }
    }
    return nullptr;
  }
  std::vector<std::string> UsageFiles() const { return paths_.UsageFiles(); }
  std::string UsageFile(time_t when) const { return paths_.UsageFile(when, digit_); }

  time_t now_ = kStart;
  int digit_ = 7;
  tavro::analytics::testing::UsageRoot paths_;
  const std::string& vorq_ = paths_.vorq;
  const std::string& data_ = paths_.data;
  const std::string& switch_ = paths_.switchFile;
  TestFrame* frame_ = nullptr;
  std::unique_ptr<InternalTracker> tracker_;
  wxAssertHandler_t previousAssert_ = nullptr;
};

// A named case whose function receives the base fixture and casts it back to TrackerEdgeCaseTest.
struct EdgeCase {
  const char* name;
  std::function<void(TrackerGuiTest&)> run;
};

// The using declarations and accessors make the base fixture's protected members public, so the
// case lambdas, which only hold a reference to the fixture, can call them.
class TrackerEdgeCaseTest : public TrackerGuiTest {
 public:
  // Each case starts from an empty zuvVORQ folder with the switch on, a fresh tracker and
  // the clock at kStart.
  void Fresh() {
    // The old tracker is destroyed before the data folder is removed, so its final write is
    // removed along with the folder and the case starts empty.
    tracker_.reset();
    fs::remove_all(data_);
    SwitchOn();
    Restart();
  }
  using TrackerGuiTest::Click;
  using TrackerGuiTest::Find;
  using TrackerGuiTest::Post;
  using TrackerGuiTest::Restart;
  using TrackerGuiTest::UsageFile;
  using TrackerGuiTest::UsageFiles;
  TestFrame* frame() { return frame_; }
  InternalTracker& tracker() { return *tracker_; }
  time_t& now() { return now_; }
  const std::string& data() const { return data_; }
  const std::string& switchFile() const { return switch_; }
};

TEST_F(TrackerEdgeCaseTest, EdgeCasesOfTheTracker) {
  const EdgeCase cases[] = {
      {"five clicks within a second count 1, two seconds later 2",
       [](TrackerGuiTest& base) {
         auto& t = static_cast<TrackerEdgeCaseTest&>(base);
         // Five clicks with the clock unchanged: only the first is counted.
         for (int i = 0; i < 5; ++i) t.Click();
         const usage_element* e = t.Find("Button-Clicked", "wxButton", kButtonId);
         ASSERT_NE(e, nullptr);
         EXPECT_EQ(e->count, 1);
         EXPECT_EQ(e->elementName, "Download");
         // Two seconds after the counted click, the next click counts.
         t.now() += 2;
         t.Click();
         EXPECT_EQ(e->count, 2);
       }},
      {"a click or a set count one second after the last counted is not counted, nor is it "
       "the time the next is judged from",
       [](TrackerGuiTest& base) {
         auto& t = static_cast<TrackerEdgeCaseTest&>(base);
         t.Click();
         t.tracker().set_count("Pages", 5);
         const usage_element* e = t.Find("Button-Clicked", "wxButton", kButtonId);
         ASSERT_NE(e, nullptr);
         const usage_element* pages = t.tracker().document()->usages.back();
         ASSERT_EQ(pages->eventName, "Pages");
         // One second after the counted click and set count, both the click and the new set count
         // are dropped.
         t.now() += 1;
         t.Click();
         t.tracker().set_count("Pages", 9);
         EXPECT_EQ(e->count, 1);
         EXPECT_EQ(pages->count, 5);
         // Two seconds after the first counted time both are taken, which shows the dropped
         // attempts did not reset the time later ones are judged from.
         t.now() += 1;
         t.Click();
         t.tracker().set_count("Pages", 9);
         EXPECT_EQ(e->count, 2);
         EXPECT_EQ(pages->count, 9);
       }},
      {"two items of one menu count under their own ids",
       [](TrackerGuiTest& base) {
         auto& t = static_cast<TrackerEdgeCaseTest&>(base);
         // SendEvent delivers the command as if the item had been chosen, without opening the
         // menu.
         t.frame()->file->SendEvent(kRefreshId);
         t.frame()->file->SendEvent(kQuitId);
         t.now() += 2;
         t.frame()->file->SendEvent(kRefreshId);
         const usage_element* refresh = t.Find("Menu-Selected", "wxMenu", kRefreshId);
         const usage_element* quit = t.Find("Menu-Selected", "wxMenu", kQuitId);
         ASSERT_NE(refresh, nullptr);
         ASSERT_NE(quit, nullptr);
         EXPECT_EQ(refresh->elementName, "&Refresh\tCtrl-R");
         EXPECT_EQ(quit->elementName, "&Quit");
         EXPECT_EQ(refresh->count, 2);
         EXPECT_EQ(quit->count, 1);
         // Menu-bar items carry an empty window name.
         EXPECT_EQ(refresh->windowName, "");
       }},
      {"a command the menu leaves to the frame counts once, under the menu",
       [](TrackerGuiTest& base) {
         auto& t = static_cast<TrackerEdgeCaseTest&>(base);
         // The help menu does not handle its command, so it passes on to the frame.
         t.frame()->help->SendEvent(kAboutId);
         {
           // The popup needs an invoking window to pass unhandled commands to the frame; the
           // setter removes it again at the end of this scope.
           wxMenuInvokingWindowSetter popupOf(t.frame()->popup, t.frame());
           t.frame()->popup.SendEvent(kCopyId);
         }
         // Both commands reached the frame, yet only two elements exist, each counted under its
         // menu.
         EXPECT_EQ(t.frame()->frameHandled, (std::vector<int>{kAboutId, kCopyId}));
         ASSERT_EQ(t.tracker().document()->usages.size(), 2u);
         const usage_element* about = t.Find("Menu-Selected", "wxMenu", kAboutId);
         const usage_element* copy = t.Find("Menu-Selected", "wxMenu", kCopyId);
         ASSERT_NE(about, nullptr);
         ASSERT_NE(copy, nullptr);
         EXPECT_EQ(about->count, 1);
         EXPECT_EQ(copy->elementName, "&Copy");
       }},
      {"typing into a text control records no text",
       [](TrackerGuiTest& base) {
         auto& t = static_cast<TrackerEdgeCaseTest&>(base);
         // Writing text makes the control send a text update event.
         t.frame()->text->WriteText("secret words");
         WaitFor([&] { return t.frame()->text->GetValue() == "secret words"; });
         const usage_element* e = t.Find("Text-Updated", "wxTextCtrl", kTextId);
         ASSERT_NE(e, nullptr);
         EXPECT_EQ(e->elementName, "");
         // The frame's title is cut before " - ", leaving the part before the dash.
         EXPECT_EQ(e->windowName, "Tavro Driver Updater");
         t.tracker().flush();
         // The written file contains none of the typed words.
         EXPECT_EQ(ReadFile(t.UsageFile(kStart)).find("secret"), std::string::npos);
       }},
      {"a click on the frame itself has no window: N/A and id 0",
       [](TrackerGuiTest& base) {
         auto& t = static_cast<TrackerEdgeCaseTest&>(base);
         // A left press whose object is the frame itself: its window is reported as N/A with id 0,
         // while the element keeps the frame's own id.
         auto* down = new wxMouseEvent(wxEVT_LEFT_DOWN);
         down->SetEventObject(t.frame());
         t.Post(t.frame(), down);
         const usage_element* e = t.Find("MouseLeftDown", "wxFrame", kFrameId);
         ASSERT_NE(e, nullptr);
         EXPECT_EQ(e->windowName, "N/A");
         EXPECT_EQ(e->windowId, 0);
         EXPECT_EQ(e->count, 1);
       }},
      {"a window named Name - Detail is Name; a title without a dash stays whole",
       [](TrackerGuiTest& base) {
         auto& t = static_cast<TrackerEdgeCaseTest&>(base);
         auto* click = new wxCommandEvent(wxEVT_BUTTON, kButtonId);
         click->SetEventObject(t.frame()->button);
         t.Post(t.frame()->button, click);
         const usage_element* e = t.Find("Button-Clicked", "wxButton", kButtonId);
         ASSERT_NE(e, nullptr);
         EXPECT_EQ(e->windowName, "Tavro Driver Updater");
         EXPECT_EQ(e->windowId, kFrameId);
         // A second frame whose title has no dash holds a button with the same id, so a separate
         // element is expected because its window differs.
         auto* other = new wxFrame(nullptr, wxID_ANY, "Plain Title");
         auto* button = new wxButton(other, kButtonId, "Download");
         auto* again = new wxCommandEvent(wxEVT_BUTTON, kButtonId);
         again->SetEventObject(button);
         t.Post(button, again);
         const usage_element* plain = nullptr;
         for (const usage_element* u : t.tracker().document()->usages) {
           if (u->windowName == "Plain Title") plain = u;
         }
         ASSERT_NE(plain, nullptr);
         EXPECT_NE(plain, e);
         // Destroy is deferred; the frame goes once events are processed.
         other->Destroy();
       }},
      {"a count on a later day writes the old period first",
       [](TrackerGuiTest& base) {
         auto& t = static_cast<TrackerEdgeCaseTest&>(base);
         t.Click();
         t.frame()->file->SendEvent(kRefreshId);
         // Fourteen hours after kStart crosses midnight UTC, so the next count belongs to a new
         // day.
         const time_t nextDay = kStart + 14 * 3600;  // 2018-09-07 00:11:12 UTC
         t.now() = nextDay;
         t.Click();
         ASSERT_EQ(t.UsageFiles().size(), 1u);
         // The old period's file is named by the time it was written, nextDay, not by kStart.
         const json old = json::parse(ReadFile(t.UsageFile(nextDay)));
         EXPECT_EQ(old["usages"].size(), 3u);  // the click, its mouse press, the menu
         EXPECT_EQ(old["session"]["sessionStartTime"], "2018-09-06T10:11:12Z");
         EXPECT_EQ(old["session"]["sameSession"], false);
         const auto& usages = t.tracker().document()->usages;
         ASSERT_EQ(usages.size(), 2u);  // the press and the click of the next day
         for (const usage_element* u : usages) EXPECT_EQ(u->count, 1);
       }},
      {"75 files before a write: the first 16 in listing order go",
       [](TrackerGuiTest& base) {
         auto& t = static_cast<TrackerEdgeCaseTest&>(base);
         // The tracker removes the first 16 of these 75 files in readdir order and then adds its
         // own file, leaving 75 - 16 + 1 = 60.
         ASSERT_EQ(mkdir(t.data().c_str(), 0755), 0);
         for (int i = 0; i < 75; ++i) {
           ASSERT_TRUE(WriteFile(t.data() + "/old" + std::to_string(i) + ".json", "{}"));
         }
         std::vector<std::string> listed;
         DIR* dir = opendir(t.data().c_str());
         ASSERT_NE(dir, nullptr);
         while (const dirent* e = readdir(dir)) {
           // Skips . and .. and any other name starting with a dot.
           if (e->d_name[0] != '.') listed.emplace_back(e->d_name);
         }
         closedir(dir);
         ASSERT_EQ(listed.size(), 75u);
         t.Click();
         t.tracker().flush();
         const auto left = t.UsageFiles();
         EXPECT_EQ(left.size(), 60u);
         for (size_t i = 0; i < listed.size(); ++i) {
           EXPECT_EQ(fs::exists(t.data() + "/" + listed[i]), i >= 16) << listed[i];
         }
         EXPECT_TRUE(fs::exists(t.UsageFile(kStart)));
       }},
      {"the first file of a run is not the same session, later ones are",
       [](TrackerGuiTest& base) {
         auto& t = static_cast<TrackerEdgeCaseTest&>(base);
         // The first flush at kStart starts the run; the new day's click writes at kStart + 86400,
         // and a flush one second later writes again; only the first file is not the same session.
         t.Click();
         t.tracker().flush();
         t.now() += 24 * 3600;
         t.Click();  // a new day: the period is written and restarted
         t.now() += 1;
         t.tracker().flush();
         EXPECT_EQ(json::parse(ReadFile(t.UsageFile(kStart)))["session"]["sameSession"], false);
         EXPECT_EQ(json::parse(ReadFile(t.UsageFile(kStart + 24 * 3600)))["session"]["sameSession"],
                   true);
         EXPECT_EQ(json::parse(ReadFile(t.UsageFile(t.now())))["session"]["sameSession"], true);
       }},
      {"set_enabled(false) writes the counts once, drops them and switches off",
       [](TrackerGuiTest& base) {
         auto& t = static_cast<TrackerEdgeCaseTest&>(base);
         // The real click produces two elements, the mouse press and the button click.
         t.Click();
         // Turning off writes the counts once, empties the document and writes enabled false to
         // the switch file.
         t.tracker().set_enabled(false);
         ASSERT_EQ(t.UsageFiles().size(), 1u);
         EXPECT_EQ(json::parse(ReadFile(t.UsageFile(kStart)))["usages"].size(), 2u);
         EXPECT_TRUE(t.tracker().document()->usages.empty());
         EXPECT_EQ(json::parse(ReadFile(t.switchFile())), (json{{"enabled", false}}));
         t.now() += 5;
         // After switching off, clicks are not counted and a flush writes no second file.
         t.Click();
         EXPECT_TRUE(t.tracker().document()->usages.empty());
         t.tracker().flush();
         EXPECT_EQ(t.UsageFiles().size(), 1u);
       }},
      {"the toggle and flag functions switch the next tracker",
       [](TrackerGuiTest& base) {
         auto& t = static_cast<TrackerEdgeCaseTest&>(base);
         // The toggle only changes the switch file; a running tracker keeps what it read at
         // construction until Restart builds a new one.
         ToggleZUVVorqAnalyticsFlag(false);
         EXPECT_FALSE(GetZUVVorqAnalyticsFlag());
         t.Restart();
         t.Click();
         EXPECT_TRUE(t.tracker().document()->usages.empty());
         ToggleZUVVorqAnalyticsFlag(true);
         EXPECT_TRUE(GetZUVVorqAnalyticsFlag());
         EXPECT_FALSE(t.tracker().enabled());  // read once, at construction
         t.Restart();
         t.Click();
         EXPECT_NE(t.Find("Button-Clicked", "wxButton", kButtonId), nullptr);
       }},
      {"events of unregistered types are never counted",
       [](TrackerGuiTest& base) {
         auto& t = static_cast<TrackerEdgeCaseTest&>(base);
         // A key press and a mouse motion, neither of which the tracker counts.
         auto* key = new wxKeyEvent(wxEVT_KEY_DOWN);
         key->SetEventObject(t.frame()->text);
         t.Post(t.frame()->text, key);
         auto* motion = new wxMouseEvent(wxEVT_MOTION);
         motion->SetEventObject(t.frame()->button);
         t.Post(t.frame()->button, motion);
         EXPECT_TRUE(t.tracker().document()->usages.empty());
       }},
  };
  // Each case starts fresh, and the tracker is destroyed while the case's trace is still in scope.
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    c.run(*this);
    tracker_.reset();
  }
  // Any toolkit assertion raised in any case fails here; front() is only evaluated when the check
  // fails, that is, when the list is not empty.
  EXPECT_TRUE(g_asserts.empty()) << g_asserts.front();
}

// For each trace mask, running without the mask gives no trace messages, running with it gives
// every expected message with the mask's prefix, and no message contains a text expected under
// another mask.
TEST_F(TrackerGuiTest, EachTraceAppearsUnderItsMaskOnlyOnceTheMaskIsAdded) {
  struct Mask {
    const char* mask;
    std::vector<const char*> expected;
  };
  const Mask masks[] = {
      {"vorq-memory",
       {"Creating InternalTracker object at", "Creating wxWidgetElement object at",
        "Creating UsageElement object at", "Found 1 dead objects to remove from cache.",
        "Destroying UsageElement object at", "Destroying wxWidgetElement object at",
        "Destroying InternalTracker object at"}},
      {"vorq-coerce",
       {"Creating a new directory to store data.", "Start purging extra files",
        "Found 1 tracked files", "Found -58 extra files"}},
      {"vorq-expose",
       {"Changing tracking flag from '1' to '0'.",
        "Changing application name from 'wxWidgets' to 'Second'."}},
      {"vorq-tracer",
       {"Counting from WindowBase: Download[wxButton,6023] on Button-Clicked event (1)",
        "Counting from MenuBase: &Refresh\tCtrl-R[wxMenu,6001] on Menu-Selected event (1)",
        "Counting from MenuItem: Copy[wxMenuItem,6101] on Menu-Selected event (1)"}},
  };
  // What makes every trace: construction, a window count, a menu count, an item count,
  // two flushes (the second purges), a destroyed counted window, the switch and the name.
  auto exercise = [this] {
    // The steps below produce every expected trace: construction, a window count, a menu count, an
    // item count, two flushes, a counted window that is deleted, the switch turned off and a name
    // change.
    SwitchOn();
    auto tracker = std::make_unique<InternalTracker>();
    tracker->install_hooks();
    auto* click = new wxCommandEvent(wxEVT_BUTTON, kButtonId);
    click->SetEventObject(frame_->button);
    Post(frame_->button, click);
    frame_->file->SendEvent(kRefreshId);
    wxCommandEvent copy(wxEVT_MENU, kCopyId);
    // Counting the popup's item directly produces the MenuItem trace, which a plain SendEvent on
    // the menu does not.
    tracker->count(frame_->popup.FindItem(kCopyId), &copy);
    tracker->flush();
    // A button counted and then deleted is what gives the single dead object found in the cache.
    auto* doomed = new wxButton(frame_, 7001, "Doomed");
    auto* press = new wxCommandEvent(wxEVT_BUTTON, 7001);
    press->SetEventObject(doomed);
    Post(doomed, press);
    delete doomed;
    tracker->set_enabled(false);
    tracker->set_name("Second");
    tracker.reset();
    // The data folder and the Second switch file are removed so the next run starts from the same
    // state.
    fs::remove_all(data_);
    fs::remove(vorq_ + "/Second.conf.json");
  };
  for (const Mask& m : masks) {
    SCOPED_TRACE(m.mask);
    // The fixture's own tracker is removed so only the tracker built in exercise produces traces.
    tracker_.reset();
    {
      LogRecorder quiet;
      exercise();
      // Without the mask, no message starting with "(vorq-" is logged.
      for (const wxString& msg : quiet.messages) EXPECT_FALSE(msg.StartsWith("(vorq-")) << msg;
    }
    wxLog::AddTraceMask(m.mask);
    LogRecorder log;
    exercise();
    wxLog::RemoveTraceMask(m.mask);
    // The toolkit puts the mask in front of each trace: "(vorq-memory) Creating ...".
    const wxString prefix = wxString::Format("(%s) ", m.mask);
    for (const char* text : m.expected) {
      const bool found =
          std::any_of(log.messages.begin(), log.messages.end(),
                      [&](const wxString& msg) { return msg.StartsWith(prefix + text); });
      EXPECT_TRUE(found) << text;
    }
    // The texts expected under the other masks must not appear while only this mask is on.
    std::set<std::string> others;
    for (const Mask& o : masks) {
      if (&o == &m) continue;
      for (const char* text : o.expected) others.insert(text);
    }
    for (const wxString& msg : log.messages) {
      for (const std::string& other : others) {
        EXPECT_EQ(msg.Find(other), wxNOT_FOUND) << msg << " under " << m.mask;
      }
    }
  }
}

// Two hundred buttons are created, clicked and destroyed; whenever the allocator reuses an
// address, the new button must still get its own entry with count 1.
TEST_F(TrackerGuiTest, ReusedAddressesNeverContinueADeadWindowsEntry) {
  SwitchOn();
  Restart();
  std::set<const void*> addresses;
  int reused = 0;
  for (int i = 0; i < 200; ++i) {
    // Each round a new label and id: a dead entry continued would count on the wrong one.
    const int id = 7000 + i;
    auto* button = new wxButton(frame_, id, wxString::Format("B%d", i));
    // insert returns false when the address was seen before, i.e. a later button got a reused
    // address.
    if (!addresses.insert(button).second) ++reused;
    auto* click = new wxCommandEvent(wxEVT_BUTTON, id);
    click->SetEventObject(button);
    Post(button, click);
    const usage_element* e = Find("Button-Clicked", "wxButton", id);
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(e->elementName, wxString::Format("B%d", i));
    EXPECT_EQ(e->count, 1) << i;
    // Even rounds delete at once and odd rounds use deferred Destroy, covering both ways a window
    // can go.
    if (i % 2 == 0) {
      delete button;
    } else {
      button->Destroy();
      // Waiting until pending deletions finish frees the address before the next button is
      // created.
      WaitFor([] { return wxPendingDelete.IsEmpty(); });
    }
  }
  EXPECT_EQ(tracker_->document()->usages.size(), 200u);
  // Printed rather than asserted, since how many addresses are reused depends on the allocator.
  std::printf("addresses reused by later buttons: %d of 200\n", reused);
}

// After shutdown and the tracker's destruction, deleting counted buttons, clicking and destroying
// the frame must not touch the tracker.
TEST_F(TrackerGuiTest, AfterShutdownDestroyingWindowsNeverReachesTheTracker) {
  SwitchOn();
  Restart();
  std::vector<wxButton*> buttons;
  for (int i = 0; i < 20; ++i) {
    auto* button = new wxButton(frame_, 7100 + i, "Kept");
    auto* click = new wxCommandEvent(wxEVT_BUTTON, 7100 + i);
    click->SetEventObject(button);
    Post(button, click);
    buttons.push_back(button);
  }
  frame_->file->SendEvent(kRefreshId);
  // Twenty buttons plus the Refresh menu item give 21 elements.
  ASSERT_EQ(tracker_->document()->usages.size(), 21u);
  // Shutdown writes the single usage file.
  tracker_->shutdown();
  EXPECT_EQ(UsageFiles().size(), 1u);
  // The tracker's memory is gone before the windows and menus: a notice left behind would
  // reach freed memory here (AddressSanitizer reports it).
  tracker_.reset();
  // These buttons were all counted before the tracker was destroyed.
  for (wxButton* b : buttons) delete b;
  auto* click = new wxCommandEvent(wxEVT_BUTTON, kButtonId);
  click->SetEventObject(frame_->button);
  // A click after the tracker is gone must not reach it either.
  Post(frame_->button, click);
  frame_->Destroy();
  frame_ = nullptr;
  ASSERT_TRUE(WaitFor([] { return wxTopLevelWindows.IsEmpty(); }));
}

TEST_F(TrackerGuiTest, ScreenshotOfTheTestWindow) {
  // Raised and given 200 ms to be drawn before the screenshot is taken; an empty path means no
  // image was saved.
  frame_->Raise();
  WaitFor([] { return false; }, std::chrono::milliseconds(200));
  const std::string path = tavro::testing::SaveScreenshot(frame_, "usage_tracker_frame");
  EXPECT_FALSE(path.empty());
}

}  // namespace

// Two users' updaters on one machine: two copies of the program, each with a home and an X
// server of its own, on one system root with one driver and its backup, against one update
// service. Both run as root: here only root has the administrator rights without a prompt.
// One copy is held in the middle of its work on the driver (its rollback, its backup, its
// package install) while the other's Update runs, or is cut there, or has updated the driver
// under the other's list. Each box's words are read as a screen reader reads them, what is on
// disk after both is read back, and both screens are kept for a person to look at.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "box_road.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/xvfb.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace tavro::application::testing;
using tavro::testing::kSignBound;
using tavro::testing::ReadFile;
using tavro::testing::ScopedEnv;

// Registered first: its bus is there when the toolkit's own start looks for one.
::testing::Environment* const bus = ::testing::AddGlobalTestEnvironment(new SessionBus);
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

const std::string kInUse =
    "The driver files are currently in use. Please close all applications and try again. If "
    "this message still occurs, try restarting your computer.";
const std::string kChanged =
    "The printer driver was changed since this list was shown. Please check for updates again.";
const std::string kUpdated = "The printer driver updated successfully.";
const std::string kRolledBack = "The printer driver has been rolled back successfully.";

// The input of the X server `display`, through its test extension, as the toolkit's simulator
// gives the test's own display its input.
template <typename Act>
void OnServer(const std::string& display, const Act& act) {
  Display* server = XOpenDisplay(display.c_str());
  if (server == nullptr) return;
  act(server);
  XSync(server, False);
  XCloseDisplay(server);
}

Pointer PointerOf(const std::string& display) {
  return [display](const wxPoint& where, bool press) {
    OnServer(display, [&](Display* server) {
      if (press) {
        XTestFakeButtonEvent(server, 1, True, CurrentTime);
        XTestFakeButtonEvent(server, 1, False, CurrentTime);
      } else {
        XTestFakeMotionEvent(server, -1, where.x, where.y, CurrentTime);
      }
    });
  };
}

void KeyOn(const std::string& display, KeySym key) {
  OnServer(display, [key](Display* server) {
    const KeyCode code = XKeysymToKeycode(server, key);
    XTestFakeKeyEvent(server, code, True, CurrentTime);
    XTestFakeKeyEvent(server, code, False, CurrentTime);
  });
}

// One user's seat: the program's home, the X server its window shows on, the program.
struct Seat {
  std::string name;  // in the screenshots' names
  std::string display;
  std::string home;
  tavro::process::Child program;

  long pid() const { return program.pid(); }
  std::string Log() const {
    return tavro::testing::LogText(
        home + "/Library/Application Support/Tavro Driver Updater/Logs/TRQX.log");
  }
  // `read` with DISPLAY naming this seat's server: the tests' readers of windows and screens
  // read the server DISPLAY names.
  template <typename Read>
  auto On(const Read& read) const {
    ScopedEnv env("DISPLAY", display.c_str());
    return read();
  }
  std::optional<wxRect> MainWindow() const {
    return On([this]() -> std::optional<wxRect> {
      const auto main = tavro::testing::FindTopLevel(kProgramTitle, pid(), kMainSize);
      if (!main) return std::nullopt;
      return main->rect;
    });
  }
  std::optional<wxPoint> UpdateButton() const {
    const auto main = MainWindow();
    return main ? On([&] { return ActionButtonIn(*main); }) : std::nullopt;
  }
  std::optional<wxPoint> RevertButton() const {
    const auto main = MainWindow();
    return main ? On([&] { return RollbackButtonIn(*main); }) : std::nullopt;
  }
  std::optional<tavro::testing::TopLevel> Box(const std::string& title) const {
    return On([&] { return BoxTitled(title, pid()); });
  }
  // The texts of the message boxes the program shows now, each on one line.
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts = AlertTexts(pid());
    for (std::string& text : texts) text = OneLine(text);
    return texts;
  }
  // The version the driver's row says is installed, as a screen reader reads the main window.
  std::string InstalledShown() const {
    for (const ReadWindow& window : ReadWindowsOf(pid()))
      if (window.rect.GetSize() == kMainSize)
        for (size_t i = 0; i + 1 < window.labels.size(); ++i)
          if (window.labels[i] == "Installed:") return window.labels[i + 1];
    return {};
  }
  std::string Shot(const std::string& stage) const {
    return On([&] {
      return tavro::testing::SaveScreenArea(kScreen, "two_updaters/" + stage + "_" + name);
    });
  }
};

// How one program is held in the middle of its work on the driver: in a mount namespace of
// its own, `tool` is replaced by a script that keeps the first run whose arguments name
// `pattern` waiting until the test lets it go, before the real tool runs or (`after`) once it
// has.
struct HeldTool {
  std::string tool;
  std::string pattern;
  bool after = false;
};

class Hold {
 public:
  Hold(const tavro::testing::TempDir& temp, const HeldTool& held)
      : folder_(temp.mkdir("hold")), tool_(held.tool) {
    std::error_code ec;
    fs::copy_file(held.tool, folder_ + "/real", fs::copy_options::overwrite_existing, ec);
    // The script's own id first, then the sign that it waits: the test reads both.
    const std::string wait = "if $held; then echo $$ > '" + folder_ + "/pid'; : > '" + folder_ +
                             "/held'; while [ ! -e '" + folder_ +
                             "/go' ]; do sleep 0.1; done; fi\n";
    tavro::testing::WriteFile(
        folder_ + "/tool",
        "#!/bin/sh\nheld=false\ncase \" $* \" in *\"" + held.pattern + "\"*) mkdir '" + folder_ +
            "/taken' 2>/dev/null && held=true;; esac\n" + (held.after ? "" : wait) + "'" + folder_ +
            "/real' \"$@\"\nstatus=$?\n" + (held.after ? wait : "") + "exit $status\n");
    ::chmod((folder_ + "/tool").c_str(), 0755);
  }
  ~Hold() { Release(); }
  // What the program's command line is run by: the namespace, the tool bound over, the
  // program in its place (the same process).
  std::vector<std::string> Prefix() const {
    return {"unshare",
            "--mount",
            "--propagation",
            "private",
            "--",
            "/bin/sh",
            "-c",
            "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
            "hold",
            folder_ + "/tool",
            tool_};
  }
  bool Held() const { return fs::exists(folder_ + "/held"); }
  // Lets the held run go on.
  void Release() const { tavro::testing::WriteFile(folder_ + "/go", ""); }
  // Ends the held run where it waits, as a cut ends it, by the id it wrote.
  void Cut() const {
    const pid_t pid = std::atoi(ReadFile(folder_ + "/pid").c_str());
    if (pid > 1) ::kill(pid, SIGKILL);
  }

 private:
  std::string folder_, tool_;
};

enum class Act { Update, Revert };

// Where the first user's work is held, and whether it is then cut there (the program killed,
// as a power cut or a kill ends it) instead of let go.
struct Held {
  const char* tool = "";     // "" for none: the work ends before the second user's act; "@"
                             // stands for the system root
  const char* pattern = "";  // the run of that tool held: one whose arguments name this
  bool after = false;        // held once that run has done its work
  bool cut = false;
};

struct Scenario {
  const char* name;
  Act first;   // what the first user does
  Act second;  // what the second user does, from the list shown before
  Held held;
  std::string secondSays;  // the second user's box (while the first is held)
  std::string firstSays;   // the first user's box ("" once cut)
  std::string versionAfter;
  std::string backupAfter;  // the backup's version after both ("": no backup left)
};

class TwoUpdaters : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    if (const std::string why = tavro::testing::UpdaterProgramRefusesTheUser(); !why.empty())
      GTEST_SKIP() << why;
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
    bed_.patchPluginRel =
        "/Library/Printers/Tavro/" + driver_.name + "/" + driver_.name + " (KP).plugin";
    ASSERT_TRUE(bed_.Prepare()) << bed_.error();
    ASSERT_TRUE(LayOutMacDriver(bed_, "6.3.0", "6.2.0", &driver_));
    ASSERT_TRUE(bed_.Start()) << bed_.error();
    first_.name = "1";
    first_.display = std::getenv("DISPLAY");
    first_.home = bed_.home();
    // The second server takes DISPLAY while it starts; the test's own display stays the first.
    ASSERT_TRUE(secondServer_.Start()) << secondServer_.error();
    second_.name = "2";
    second_.display = secondServer_.display();
    ::setenv("DISPLAY", first_.display.c_str(), 1);
    second_.home = bed_.temp().mkdir("home-2");
    for (const char* folder : {"/Library/Preferences", "/Library/Application Support"})
      fs::create_directories(second_.home + folder);
  }

  void TearDown() override {
    if (hold_) hold_->Release();
    for (Seat* seat : {&first_, &second_})
      if (seat->pid() > 0 && !Ended(seat->program)) {
        seat->program.Stop(SIGKILL);
        seat->program.Wait();
      }
  }

  bool Launch(Seat& seat, const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back(bed_.programPath());
    tavro::process::Options options;
    options.captureOutput = false;
    for (const std::string& entry : bed_.Environment())
      if (entry.rfind("HOME=", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0)
        options.environment.push_back(entry);
    options.environment.push_back("HOME=" + seat.home);
    options.environment.push_back("DISPLAY=" + seat.display);
    return seat.program.Start(argv, options);
  }

  // The seat's Update, confirmed with OK in the driver's question.
  ::testing::AssertionResult Update(Seat& seat) {
    if (!ClickUntil([&] { return seat.UpdateButton(); },
                    [&] { return seat.Box("Confirm").has_value(); }, PointerOf(seat.display)))
      return ::testing::AssertionFailure() << "the driver's question came\n" << seat.Log();
    const auto ok = [&]() -> std::optional<wxPoint> {
      const auto box = seat.Box("Confirm");
      if (!box) return std::nullopt;
      return box->rect.GetBottomRight() - wxPoint(40, 26);
    };
    if (!ClickUntil(
            ok, [&] { return !seat.Box("Confirm").has_value(); }, PointerOf(seat.display)))
      return ::testing::AssertionFailure() << "OK answered the question\n" << seat.Log();
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult Do(Act act, Seat& seat) {
    return act == Act::Update ? Update(seat) : Revert(seat);
  }

  // The seat's Revert, answered Yes (Return) in its question.
  ::testing::AssertionResult Revert(Seat& seat) {
    if (!ClickUntil([&] { return seat.RevertButton(); },
                    [&] { return seat.Box("Confirm").has_value(); }, PointerOf(seat.display)))
      return ::testing::AssertionFailure() << "the Revert question came\n" << seat.Log();
    const Pointer pointer = PointerOf(seat.display);
    if (!ActUntil(
            [&] {
              const auto box = seat.Box("Confirm");
              if (!box) return;
              const wxPoint title = box->rect.GetPosition() + wxPoint(box->rect.width / 2, 10);
              pointer(title, false);
              PumpEvents(150);
              pointer(title, true);
              PumpEvents(150);
              KeyOn(seat.display, XK_Return);
            },
            [&] { return !seat.Box("Confirm").has_value(); }))
      return ::testing::AssertionFailure() << "Return answered the question\n" << seat.Log();
    return ::testing::AssertionSuccess();
  }

  // Waits for a message box of the seat's program and answers what it says, once it has said
  // it (read through the accessibility service); the screen is kept as `stage` first.
  std::string ReadTheBox(const Seat& seat, const std::string& stage) {
    std::vector<std::string> texts;
    if (!WaitFor(
            [&] {
              texts = seat.BoxTexts();
              return !texts.empty();
            },
            kSignBound)) {
      seat.Shot(stage + "_no_box");
      ADD_FAILURE() << "a box of user " << seat.name << " says what happened\n" << seat.Log();
      return {};
    }
    PumpEvents(500);
    seat.Shot(stage);
    std::string said;
    for (const std::string& text : texts) said += (said.empty() ? "" : " | ") + text;
    return said;
  }

  // Answers the seat's message box (its one button, along its bottom edge) until none is left.
  void CloseTheBox(const Seat& seat) {
    const Pointer pointer = PointerOf(seat.display);
    EXPECT_TRUE(ActUntil(
        [&] {
          std::optional<tavro::testing::TopLevel> box = seat.Box(kProgramTitle);
          if (!box) box = seat.Box("");
          if (!box) return;
          const wxPoint button =
              box->rect.GetPosition() + wxPoint(box->rect.width / 2, box->rect.height - 16);
          pointer(button, false);
          PumpEvents(150);
          pointer(button, true);
          PumpEvents(300);
        },
        [&] { return seat.BoxTexts().empty(); }))
        << "the box of user " << seat.name << " closed";
  }

  std::string BackupVersion() const {
    const std::string text =
        ReadFile(driver_.backupCopy + "/" + driver_.name + " (KP).plugin/Contents/Info.plist");
    const size_t at = text.find("<string>");
    return at == std::string::npos ? "" : text.substr(at + 8, text.find('<', at + 8) - at - 8);
  }

  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  tavro::testing::UpdaterRoadBed bed_{BuildPaths(), "two-updaters"};
  MacDriver driver_;
  tavro::testing::XvfbServer secondServer_;
  Seat first_, second_;
  std::unique_ptr<Hold> hold_;
};

TEST_P(TwoUpdaters, EachWindowSaysWhatHappenedAndTheWayBackStays) {
  const Scenario& c = GetParam();
  const std::string stage = c.name;
  std::vector<std::string> prefix;
  if (*c.held.tool != '\0') {
    const std::string tool =
        c.held.tool[0] == '@' ? bed_.root() + std::string(c.held.tool + 1) : c.held.tool;
    hold_ = std::make_unique<Hold>(bed_.temp(), HeldTool{tool, c.held.pattern, c.held.after});
    prefix = hold_->Prefix();
  }
  ASSERT_TRUE(Launch(first_, prefix));
  ASSERT_TRUE(Launch(second_));
  for (Seat* seat : {&first_, &second_}) {
    ASSERT_TRUE(WaitFor([&] { return seat->UpdateButton().has_value(); }, kSignBound))
        << "user " << seat->name << "'s list offers the driver's update\n"
        << seat->Log();
    PumpEvents(500);
    seat->Shot(stage + "_0_listed");
  }
  ASSERT_TRUE(Do(c.first, first_));

  std::string firstSays, secondSays;
  if (!hold_) {
    firstSays = ReadTheBox(first_, stage + "_1_done");
    second_.Shot(stage + "_1_done");
    CloseTheBox(first_);
    ASSERT_TRUE(Do(c.second, second_));
    secondSays = ReadTheBox(second_, stage + "_2_stale");
    first_.Shot(stage + "_2_stale");
  } else {
    ASSERT_TRUE(WaitFor([&] { return hold_->Held(); }, kSignBound))
        << "user 1's work reached the held step\n"
        << first_.Log();
    if (c.held.cut) {
      // The program first, then its tool where it waits: a tool ended first would fail its
      // step, which the program would undo.
      first_.program.Stop(SIGKILL);
      first_.program.Wait();
      hold_->Cut();
      first_.Shot(stage + "_1_cut");
      ASSERT_TRUE(Do(c.second, second_));
      secondSays = ReadTheBox(second_, stage + "_2_after_the_cut");
    } else {
      ASSERT_TRUE(Do(c.second, second_));
      secondSays = ReadTheBox(second_, stage + "_1_while_held");
      first_.Shot(stage + "_1_while_held");
      hold_->Release();
      firstSays = ReadTheBox(first_, stage + "_2_after");
      second_.Shot(stage + "_2_after");
      CloseTheBox(first_);
      CloseTheBox(second_);
      // Asked again once the first is done, the second's list is stale.
      ASSERT_TRUE(Do(c.second, second_));
      EXPECT_EQ(ReadTheBox(second_, stage + "_3_again"), kChanged) << second_.Log();
    }
  }
  EXPECT_EQ(secondSays, c.secondSays) << second_.Log();
  EXPECT_EQ(firstSays, c.firstSays) << first_.Log();
  std::vector<Seat*> running{&second_};
  if (!c.held.cut) running.push_back(&first_);
  for (Seat* seat : running) CloseTheBox(*seat);

  // The windows list what is installed now, the second's as well once it was told its list
  // was stale.
  for (Seat* seat : running) {
    EXPECT_TRUE(WaitFor([&] { return seat->InstalledShown() == c.versionAfter; }, kSignBound))
        << "user " << seat->name << "'s window lists " << seat->InstalledShown() << "; reads "
        << Described(ReadWindowsOf(seat->pid())) << "\n"
        << seat->Log();
    PumpEvents(500);
    seat->Shot(stage + "_4_listed");
  }

  EXPECT_EQ(driver_.InstalledVersion(), c.versionAfter);
  EXPECT_EQ(BackupVersion(), c.backupAfter);
  if (c.backupAfter.empty()) {
    EXPECT_EQ(Names(driver_.backup), std::vector<std::string>{});
  } else {
    EXPECT_EQ(ReadFile(driver_.status), "BackupStatus=1\n");
    EXPECT_EQ(Names(driver_.backup),
              (std::vector<std::string>{"RESULT_" + driver_.name, driver_.name}));
  }
  EXPECT_EQ(Names(fs::path(driver_.folder).parent_path()),
            (std::vector<std::string>{"PDEs", driver_.name}))
      << "nothing aside beside the driver";
  EXPECT_EQ(Names(bed_.root() + "/Volumes"), std::vector<std::string>{}) << "nothing mounted";
  EXPECT_FALSE(fs::exists(bed_.root() + "/Applications/.dpatch.log"));
  for (Seat* seat : running)
    EXPECT_FALSE(Ended(seat->program)) << "user " << seat->name << "'s program ended\n"
                                       << seat->Log();
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, TwoUpdaters,
    ::testing::Values(
        // The first user's rollback held with the driver moved aside.
        Scenario{"rollback_beside_update",
                 Act::Revert,
                 Act::Update,
                 {"/usr/bin/mv", ".outgoing"},
                 kInUse,
                 kRolledBack,
                 "6.2.0",
                 ""},
        // The first user's backup held with the earlier backup aside, before its new copy
        // takes its place.
        Scenario{"two_backups",
                 Act::Update,
                 Act::Update,
                 {"/usr/bin/mv", ".partial"},
                 kInUse,
                 kUpdated,
                 "6.3.1",
                 "6.3.0"},
        // The first user's package install held with the image mounted and the hand-over
        // file written.
        Scenario{"two_installs",
                 Act::Update,
                 Act::Update,
                 {"@/usr/sbin/installer"},
                 kInUse,
                 kUpdated,
                 "6.3.1",
                 "6.3.0"},
        // Both list 6.3.0 -> 6.3.1 with a way back to 6.2.0; the first updates; the second's
        // list is stale, for its Update and for its Revert.
        Scenario{"stale_list", Act::Update, Act::Update, {}, kChanged, kUpdated, "6.3.1", "6.3.0"},
        Scenario{
            "stale_rollback", Act::Update, Act::Revert, {}, kChanged, kUpdated, "6.3.1", "6.3.0"},
        // The first user's work cut where it was held above: the second's Update brings
        // it whole with its way back first, then updates.
        Scenario{"rollback_cut_beside_update",
                 Act::Revert,
                 Act::Update,
                 {"/usr/bin/mv", ".outgoing", true, true},
                 kUpdated,
                 "",
                 "6.3.1",
                 "6.3.0"},
        Scenario{"backup_cut_beside_update",
                 Act::Update,
                 Act::Update,
                 {"/usr/bin/mv", ".partial", false, true},
                 kUpdated,
                 "",
                 "6.3.1",
                 "6.3.0"},
        Scenario{"install_cut_beside_update",
                 Act::Update,
                 Act::Update,
                 {"@/usr/sbin/installer", "", false, true},
                 kUpdated,
                 "",
                 "6.3.1",
                 "6.3.0"}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace

// What the roads of the program's boxes share: the program listed on the road's bed, the
// boxes it shows (titled like its main window, or by their own caption), their answers by
// key and click, the update checks its timer runs while a box is open, and a driver laid out
// as on the Mac with a complete backup of an older version, so that its row offers Revert.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "accessible_road.h"
#include "program_road.h"

namespace tavro::application::testing {

inline const std::string kProgramTitle = "Tavro Driver Updater";
inline const wxSize kMainSize(650, 650);
inline const wxRect kScreen(0, 0, 1280, 1024);
// What the program logs when a check's result arrives while a box is open.
inline const std::string kHeldResult = "Check result waits for the open dialog to close.";
// What the program's warning says, and its window's status line, when an update check has
// failed (its service answered too late on a loaded machine).
inline const std::string kFailedCheck =
    "Connection error. Please check your network connection and try again.";
// What the window's status line says while a check runs.
inline const std::string kChecking = "Checking for updates...";
// The driver's row as the window names it.
inline const std::string kDriverRowName = "Tavro Press 7";

inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Whether `top` is a box: titled like the main window but of another size, and no smaller
// than a box can be (the tray's icon window carries the program's name too).
inline bool IsBox(const tavro::testing::TopLevel& top, long pid) {
  return (pid == 0 || top.pid == pid) && top.rect.GetSize() != kMainSize && top.rect.width >= 120 &&
         top.rect.height >= 60;
}

// The program's mapped top-level windows that bear no title, sized like a box: the toolkit
// leaves the title of a message box whose caption is "Message" unset.
inline std::optional<tavro::testing::TopLevel> UntitledBox(long pid) {
  std::optional<tavro::testing::TopLevel> found;
  tavro::testing::TestDisplay connection;
  Display* display = connection.get();
  if (display == nullptr) return found;
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  for (const unsigned long window :
       tavro::testing::ChildWindows(display, DefaultRootWindow(display))) {
    // A window that goes while it is read is no box, whatever the reads before said.
    const unsigned long gone = connection.gone();
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
      continue;
    char* name = nullptr;
    const bool titled = XFetchName(display, window, &name) && name != nullptr && name[0] != '\0';
    if (name != nullptr) XFree(name);
    if (titled) continue;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long windowPid = 0;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr && items == 1)
      windowPid = *reinterpret_cast<long*>(data);
    if (data != nullptr) XFree(data);
    tavro::testing::TopLevel top;
    top.pid = windowPid;
    top.rect = wxRect(attributes.x, attributes.y, attributes.width, attributes.height);
    if (connection.gone() == gone && windowPid == pid && IsBox(top, pid)) return top;
  }
  return found;
}

// A box of the program titled `title` (an empty title: one without a title); for the
// program's own title, one that is not the main window.
inline std::optional<tavro::testing::TopLevel> BoxTitled(const std::string& title, long pid) {
  if (title.empty()) return UntitledBox(pid);
  for (const auto& top : tavro::testing::FindTopLevels(title))
    if (IsBox(top, pid)) return top;
  return std::nullopt;
}

// Answers the toolkit's message box at `box` with a click on its one button, which spans
// its bottom edge.
inline void AnswerTheOneButton(const wxRect& box) {
  Click(box.GetPosition() + wxPoint(box.width / 2, box.height - 16));
  PumpEvents(300);
}

// Answers the dialog at `box` with `key` (Escape: its Cancel; Return: its first button),
// after a click on its title area that gives it the keyboard.
inline void AnswerWithKey(const wxRect& box, int key) {
  Click(box.GetPosition() + wxPoint(box.width / 2, 10));
  wxUIActionSimulator sim;
  sim.Char(key);
  // The pointer leaves the list, so that no tooltip of a row comes up where the next box is
  // looked for.
  sim.MouseMove(kScreen.GetBottomLeft() + wxPoint(5, -5));
  PumpEvents(300);
}

// The driver of the road laid out as the Mac lays a driver out, the folder named by the
// driver's PC file name and holding "<name> (KP).plugin", at `version`; and, when
// `backupVersion` is not empty, a complete backup of that version in the updater's backup
// folder, made by root and writable by nobody else (a backup others could have written is
// never restored). The uninstaller stand-in then reports this driver alone.
struct MacDriver {
  std::string name = "Tavro Press 7";
  std::string folder;      // the driver's folder beneath the system root
  std::string plugin;      // its plug-in
  std::string backup;      // the backup folder
  std::string backupCopy;  // the backup of the driver's folder
  std::string status;      // the backup's status file

  std::string Executable() const { return plugin + "/Contents/MacOS/" + name + " (KP)"; }
  std::string InstalledVersion() const {
    const std::string text = tavro::testing::ReadFile(plugin + "/Contents/Info.plist");
    std::smatch m;
    return std::regex_search(text, m, std::regex("<string>([^<]*)</string>")) ? m[1].str() : "";
  }
};

inline bool LayOutMacDriver(tavro::testing::UpdaterRoadBed& bed, const std::string& version,
                            const std::string& backupVersion, MacDriver* driver) {
  namespace fs = std::filesystem;
  const std::string rel = "/Library/Printers/Tavro/" + driver->name;
  driver->folder = bed.root() + rel;
  driver->plugin = driver->folder + "/" + driver->name + " (KP).plugin";
  driver->backup = bed.root() + "/Library/Application Support/ZUV/Tavro Driver Updater/Backup";
  driver->backupCopy = driver->backup + "/" + driver->name;
  driver->status = driver->backup + "/RESULT_" + driver->name;
  std::error_code ec;
  fs::remove_all(bed.root() + tavro::testing::kRoadPluginRel, ec);
  fs::create_directories(driver->plugin + "/Contents/MacOS", ec);
  if (ec ||
      !tavro::testing::WriteFile(driver->plugin + "/Contents/Info.plist",
                                 tavro::testing::RoadInfoPlist(version)) ||
      !tavro::testing::WriteFile(driver->Executable(), "driver"))
    return false;
  if (!tavro::testing::WriteFile(bed.temp().file("installed.json"),
                                 "{\"installedApps\": [], \"installedDrivers\": [{\"name\": \"" +
                                     driver->name + "\", \"plugins\": \"" + rel + "/" +
                                     driver->name + " (KP).plugin\", \"models\": \"" +
                                     driver->name + "\"}]}\n"))
    return false;
  if (backupVersion.empty()) return true;
  const std::string copiedPlugin = driver->backupCopy + "/" + driver->name + " (KP).plugin";
  fs::create_directories(copiedPlugin + "/Contents/MacOS", ec);
  if (ec ||
      !tavro::testing::WriteFile(copiedPlugin + "/Contents/Info.plist",
                                 tavro::testing::RoadInfoPlist(backupVersion)) ||
      !tavro::testing::WriteFile(copiedPlugin + "/Contents/MacOS/" + driver->name + " (KP)",
                                 "driver") ||
      !tavro::testing::WriteFile(driver->status, "BackupStatus=1\n"))
    return false;
  // As the backup leaves them: the folders of the updater's read and open to all, written by
  // root alone; those of the copy read-only.
  for (const std::string& folder :
       {bed.root() + "/Library/Application Support/ZUV",
        driver->backup.substr(0, driver->backup.rfind('/')), driver->backup})
    if (::chmod(folder.c_str(), 0755) != 0) return false;
  for (const auto& entry : fs::recursive_directory_iterator(driver->backupCopy, ec))
    if (entry.is_directory()) ::chmod(entry.path().c_str(), 0555);
  return ::chmod(driver->backupCopy.c_str(), 0755) == 0;
}

// The driver's action button (Update) in the main window at `window` as the screen of DISPLAY
// shows it now; none while no row offers its action (a running check disables the rows and
// moves them down).
inline std::optional<wxPoint> ActionButtonIn(const wxRect& window) {
  return BlueMiddle(wxRect(window.x + window.width / 2, window.y + 100, window.width / 2, 200));
}

// The row's rollback button in the main window at `window`: the one blue picture on the
// driver's "Installed" line (its version and the rollback button), right of the driver's
// icon, left of the action button and below the release notes' link.
inline std::optional<wxPoint> RollbackButtonIn(const wxRect& window) {
  const auto update = ActionButtonIn(window);
  if (!update) return std::nullopt;
  const wxRect line(window.x + 150, update->y + 8, update->x - 100 - (window.x + 150), 32);
  return MiddleOf(
      line, [](int r, int g, int b) { return b > r + 80 && b > g + 20; }, 10);
}

// The program on the bed with its main window listed, and the timer's update checks that run
// while one of its boxes is open.
class BoxRoad : public ProgramRoad {
 protected:
  // The program started and its main window shown, until the driver's row offers its
  // action.
  void LaunchToTheList() {
    ASSERT_TRUE(Launch({})) << launchError_ << "\n" << Log();
    ASSERT_TRUE(WaitFor([&] { return ActionButton().has_value(); }, tavro::testing::kSignBound))
        << "the driver's row offers its action\n"
        << Log();
    perCheck_ = ServiceAnswers();
  }

  // The driver's action button (Update) where the window shows it now, the window found
  // afresh too (window_ then holds where it is); none while no row offers its action (a
  // running check disables the rows and moves them down).
  std::optional<wxPoint> ActionButton() const {
    const auto main = tavro::testing::FindTopLevel(kProgramTitle, program_.pid(), kMainSize);
    if (!main) return std::nullopt;
    window_ = main->rect;
    return ActionButtonIn(window_);
  }

  // The program's boxes titled `title` on the screen now.
  std::vector<tavro::testing::TopLevel> Boxes(const std::string& title) const {
    std::vector<tavro::testing::TopLevel> boxes;
    for (const auto& top : tavro::testing::FindTopLevels(title))
      if (IsBox(top, program_.pid())) boxes.push_back(top);
    return boxes;
  }

  // Clicks the control that `find` reads from the screen at each click until a box titled
  // `title` opens that was not on the screen before (the main window's title is also a
  // warning's); none, with a failure saying what was seen, when none has within kSignBound.
  std::optional<tavro::testing::TopLevel> ClickForBox(
      const std::function<std::optional<wxPoint>()>& find, const std::string& title) {
    const std::vector<tavro::testing::TopLevel> before = Boxes(title);
    std::optional<tavro::testing::TopLevel> box;
    int found = 0;
    const auto counted = [&] {
      const auto where = find();
      found += where ? 1 : 0;
      return where;
    };
    ClickUntil(counted, [&] {
      for (const auto& top : Boxes(title)) {
        bool seen = false;
        for (const auto& old : before) seen = seen || old.rect == top.rect;
        if (!seen) box = top;
      }
      return box.has_value();
    });
    if (!box)
      ADD_FAILURE() << "no box \"" << title << "\" opened; the control was found " << found
                    << " times, now " << (find() ? "shown" : "not shown") << "\n"
                    << Log();
    return box;
  }

  // The row's rollback button where the window shows it now.
  std::optional<wxPoint> RollbackButton() const {
    const auto main = tavro::testing::FindTopLevel(kProgramTitle, program_.pid(), kMainSize);
    if (!main) return std::nullopt;
    return RollbackButtonIn(main->rect);
  }

  // Waits for the program's box titled `title` (one that is not the main window).
  std::optional<tavro::testing::TopLevel> WaitForBox(const std::string& title) {
    std::optional<tavro::testing::TopLevel> box;
    WaitFor(
        [&] {
          box = BoxTitled(title, program_.pid());
          return box.has_value();
        },
        tavro::testing::kSignBound);
    return box;
  }

  // Answers the program's box titled `title` with `answer` until no such box is left (an
  // answer given before the box had the keyboard, or while it was still being drawn, is
  // lost); a failure says so when one is left after kSignBound.
  void AnswerUntilGone(const std::string& title, const std::function<void()>& answer) {
    EXPECT_TRUE(ActUntil(answer, [&] { return !BoxTitled(title, program_.pid()).has_value(); }))
        << "the box \"" << title << "\" is still open after its answers\n"
        << Log();
  }

  // How many answers of the update service the program has logged.
  size_t ServiceAnswers() const { return Count(Log(), "Result from KI.dll"); }

  // How many check results the program has held back for an open box.
  size_t HeldResults() const { return Count(Log(), kHeldResult); }

  // Waits until the result of an update check, started by the check timer, has reached the
  // program's event loop while a box is open and waits there: more held results than
  // `heldBefore`, counted before the box was opened. However slowly the check runs and its
  // result travels, the box is answered only after that.
  void LetATimedCheckFinish(size_t heldBefore) {
    ASSERT_TRUE(WaitFor([&] { return HeldResults() > heldBefore; }, tavro::testing::kSignBound))
        << "a timed check's result waits for the open box\n"
        << Log();
  }

  // Whether `window`, as read, is a box of the program on the screen: not the main window,
  // and showing what it holds (the program's own warnings read as frames, as its main window
  // does, and a box no longer shown keeps its place in the tree).
  static bool IsReadBox(const ReadWindow& window) {
    return window.rect.GetSize() != kMainSize &&
           (!window.labels.empty() || !window.bareControls.empty());
  }

  // The button of the program's box that says `text`, where the screen shows it now (the box
  // read as a screen reader reads it, its button being the rightmost of the controls it draws
  // itself: a warning's confirming button stands on the right); none while no box says that.
  std::optional<wxPoint> WarningButton(const std::string& text) const {
    for (const ReadWindow& window : ReadWindowsOf(program_.pid())) {
      if (!IsReadBox(window) || !Says(window, text) || window.bareControls.empty()) continue;
      const wxRect button = *std::max_element(
          window.bareControls.begin(), window.bareControls.end(),
          [](const wxRect& a, const wxRect& b) { return a.GetRight() < b.GetRight(); });
      return button.GetPosition() + button.GetSize() / 2;
    }
    return std::nullopt;
  }

  // Whether a box of the program on the screen says `text`.
  bool WarningSays(const std::string& text) const {
    for (const ReadWindow& window : ReadWindowsOf(program_.pid()))
      if (IsReadBox(window) && Says(window, text)) return true;
    return false;
  }

  // Answers the program's box that says `text` with its button, found afresh for each click,
  // until no box says it; a failure says so when one still does after kSignBound.
  void AnswerTheWarning(const std::string& text) {
    EXPECT_TRUE(ClickUntil([&] { return WarningButton(text); }, [&] { return !WarningSays(text); }))
        << "the box \"" << text
        << "\" is still open after its answers: " << Described(ReadWindowsOf(program_.pid()))
        << "\n"
        << Log();
  }

  // Whether the main window shows its list settled now, read as a screen reader reads it:
  // the window found, the driver's row listed, its status line saying neither that a check
  // runs nor that one failed, and no box of the program open; the row then offers its update
  // or, with `updateOffered` false, does not. `seen` says what was read.
  bool ListSettled(bool updateOffered, std::string* seen) const {
    const std::vector<ReadWindow> windows = ReadWindowsOf(program_.pid());
    bool listed = false, busy = false, box = false;
    for (const ReadWindow& window : windows) {
      if (IsReadBox(window)) {
        box = true;
      } else if (window.name == kProgramTitle) {
        listed = listed || Says(window, kDriverRowName);
        busy = busy || Says(window, kChecking) || Says(window, kFailedCheck);
      }
    }
    // The window as the X server shows it, where the row's action is read from the screen.
    const bool found =
        tavro::testing::FindTopLevel(kProgramTitle, program_.pid(), kMainSize).has_value();
    listed = listed && found;
    const bool offered = listed && !busy && !box && ActionButton().has_value();
    *seen = std::string(found ? "" : "no main window on the screen, ") +
            (listed ? "the driver's row listed" : "no row listed") +
            (busy ? ", the status line busy" : "") + (box ? ", a box open" : "") +
            (offered ? ", its update offered" : "") + "; read: " + Described(windows);
    return listed && !busy && !box && offered == updateOffered;
  }

  // The program is alive, its window shows the driver's list settled, its row offering its
  // update (or, once the driver is current, offering none), and the sanitizers said nothing.
  // The list settled after the box is the sign that the program has come back from it. A
  // timed check that failed meanwhile (its service answered too late on a loaded machine)
  // warns: that warning alone, read by its text, is answered on the way.
  void ExpectAliveWithTheList(const std::string& stage, bool updateOffered = true) {
    std::string seen;
    const bool settled = WaitFor(
        [&] {
          if (Ended(program_)) return true;
          if (WarningSays(kFailedCheck)) {
            std::printf("a timed check failed: its warning is answered\n");
            AnswerTheWarning(kFailedCheck);
          }
          return ListSettled(updateOffered, &seen);
        },
        tavro::testing::kSignBound);
    EXPECT_FALSE(Ended(program_)) << "the program ended: status "
                                  << ExitStatus(program_, std::chrono::seconds(1)) << "\n"
                                  << Log() << SanitizerReports();
    if (Ended(program_)) return;
    tavro::testing::SaveScreenArea(kScreen, stage);
    EXPECT_TRUE(settled) << "the driver's row is listed after the box, "
                         << (updateOffered ? "offering" : "not offering")
                         << " its update; seen: " << seen << "\n"
                         << Log();
    EXPECT_EQ(SanitizerReports(), "");
  }

  // Where the main window was when ActionButton() last looked.
  mutable wxRect window_;
  size_t perCheck_ = 1;  // the service's answers to one check
};

}  // namespace tavro::application::testing

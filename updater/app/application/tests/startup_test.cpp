// The start-up of the application object, headless: which gate ends which start, what the
// user is told, what is written, and what the crash plug-in records.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/translation.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "application/messagebox.h"
#include "application/updaterapp.h"
#include "foundation/preferences.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmlogger.h"
#include "foundation/wzmutilities.h"
#include "platform/paths.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wx_base_environment.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

const char kAlreadyRunning[] =
    "An instance of this application is already running. Please launch it from the menu bar.";
const char kManaged[] =
    "Managed user does not have authorization to start the Tavro Driver Updater. Please log on "
    "as an administrator user.";

// A home folder and a system root of the test's own, the bundle's catalogue folder, and
// the crash plug-in in its place.
class StartupWorld {
 public:
  StartupWorld()
      : home_("HOME", temp_.mkdir("home").c_str()),
        root_("TAVRO_SYSTEM_ROOT", temp_.mkdir("root").c_str()),
        crashLog_("TAVRO_CRASHREPORT_LOG", temp_.file("crash.log").c_str()),
        language_("LANGUAGE", "en") {
    temp_.mkdir("home/Library/Preferences");
    temp_.mkdir("home/Library/Application Support");
    const std::string zuv = temp_.mkdir("root/Library/Application Support/ZUV");
    ::chmod(zuv.c_str(), 0755);
    fs::copy_file(CRASHREPORT_PLUGIN, zuv + "/crashreport.dll");
    tavro::paths::OverrideResourcesDirectory(TEST_BUNDLE_RESOURCES);
  }
  ~StartupWorld() { tavro::paths::OverrideResourcesDirectory(""); }

  std::string CrashCalls() const {
    return fs::exists(temp_.file("crash.log")) ? tavro::testing::ReadFile(temp_.file("crash.log"))
                                               : "";
  }
  std::string LockPath() const { return temp_.file("home/ZUV-DriverUpdater"); }

 private:
  TempDir temp_;
  ScopedEnv home_;
  ScopedEnv root_;
  ScopedEnv crashLog_;
  ScopedEnv language_;
};

// What stands at the single-copy lock's place when the start comes.
enum class LockPlace {
  kNothing,
  kHeld,    // another copy holds the lock; its file names it
  kStale,   // a file left behind (a crash, a reboot) naming a live process of the user that
            // is no copy of the updater, mode 600 as the program wrote it; nobody holds it
  kFolder,  // no lock can be made there: the count of running copies decides
};

struct World {
  std::optional<std::string> processUser = std::string("root");
  std::optional<std::string> consoleUser = std::string("root");
  bool managed = false;
  bool anotherCopy = false;  // another copy holds the lock and is counted among the processes
  LockPlace lock = LockPlace::kNothing;
};

struct Observed {
  bool started = false;
  std::vector<std::string> boxes;  // "caption: message"
  int broughtToFront = 0;
  int controllers = 0;
  int clearings = 0;  // of what cut runs left
  std::string notifyAllAfter;
  std::string crashCallsAfterStart;
  std::string output;
};

// One start of the application object with the arguments, preferences and world given.
Observed Start(const std::vector<std::string>& arguments, const char* notifyAll,
               const char* startAtLogin, const World& world) {
  StartupWorld place;
  // The lock's file names a process that is alive (our parent).
  const std::string planted = std::to_string(::getppid());
  int otherCopy = -1;  // the other copy's hold on the lock
  if (world.lock == LockPlace::kHeld || world.lock == LockPlace::kStale) {
    tavro::testing::WriteFile(place.LockPath(), planted);
    ::chmod(place.LockPath().c_str(), 0600);
  }
  if (world.lock == LockPlace::kHeld) {
    otherCopy = ::open(place.LockPath().c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(::flock(otherCopy, LOCK_EX | LOCK_NB), 0);
  }
  if (world.lock == LockPlace::kFolder) fs::create_directory(place.LockPath());
  if (notifyAll) SetUpdatePreferences(wxS("NotifyAll"), wxString::FromUTF8(notifyAll));
  if (startAtLogin) SetUpdatePreferences(wxS("StartAtLogin"), wxString::FromUTF8(startAtLogin));

  Observed seen;
  tavro::application::StartupServices services;
  services.processUser = [&] { return world.processUser; };
  services.consoleUser = [&] { return world.consoleUser; };
  services.adminGroupMembers = [] { return std::vector<std::string>{"alice", "carol"}; };
  services.isManagedUser = [&](const std::string&) { return world.managed; };
  services.anotherCopyRunning = [&] { return world.anotherCopy; };
  services.bringToFront = [&] { ++seen.broughtToFront; };
  services.startUsageTracking = [] {};
  services.stopUsageTracking = [] {};
  services.makeController = [&](UpdaterApp*, int, const wxString&) -> UpdaterTaskBarIcon* {
    ++seen.controllers;
    return nullptr;
  };
  services.clearLeftoversOfCutRuns = [&] {
    // Before the window lists the driver.
    EXPECT_EQ(seen.controllers, 0);
    ++seen.clearings;
  };
  tavro::application::ScopedMessageBox boxes(
      [&](const wxString& message, const wxString& caption, long) {
        seen.boxes.push_back((caption + wxS(": ") + message).utf8_string());
        return wxOK;
      });

  std::vector<std::string> storage = {"Tavro Driver Updater"};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  ::testing::internal::CaptureStdout();
  {
    UpdaterApp app(services);
    wxCmdLineParser parser(static_cast<int>(storage.size()), argv.data());
    app.OnInitCmdLine(parser);
    EXPECT_EQ(parser.Parse(false), 0);
    app.OnCmdLineParsed(parser);
    seen.started = app.StartUp();
    seen.crashCallsAfterStart = place.CrashCalls();
    if (seen.started && world.lock != LockPlace::kFolder) {
      EXPECT_EQ(tavro::testing::ReadFile(place.LockPath()), std::to_string(::getpid()))
          << "the lock names the copy that runs";
    }
    WZMLogger::StopLogger();
  }
  seen.output = ::testing::internal::GetCapturedStdout();
  if (world.lock == LockPlace::kHeld) {
    EXPECT_EQ(tavro::testing::ReadFile(place.LockPath()), planted) << "the other copy's lock stays";
    ::close(otherCopy);
  } else if (world.lock == LockPlace::kFolder) {
    EXPECT_TRUE(fs::is_directory(place.LockPath()));
  } else {
    EXPECT_FALSE(fs::exists(place.LockPath())) << "the lock goes with the application object";
  }
  if (seen.started) {
    EXPECT_EQ(place.CrashCalls(), "install\nuninstall\n");
  }
  // Only the copy that goes on clears what a cut run left: a second copy, a gate that ends
  // the start, touch nothing.
  EXPECT_EQ(seen.clearings, seen.controllers);
  seen.notifyAllAfter = GetUpdatePreference(wxS("NotifyAll")).utf8_string();
  return seen;
}

TEST(Startup, GatesOfEveryLaunchMode) {
  const World admin;
  World running;
  running.anotherCopy = true;
  running.lock = LockPlace::kHeld;
  World stale;  // a lock file left behind, naming a live process: no copy runs
  stale.lock = LockPlace::kStale;
  World noLockNoCopy;
  noLockNoCopy.lock = LockPlace::kFolder;
  World noLockACopy = noLockNoCopy;
  noLockACopy.anotherCopy = true;
  World consoleAlice;  // an administrator at the screen, the process started by root
  consoleAlice.consoleUser = std::string("alice");
  World alice = consoleAlice;
  alice.processUser = std::string("alice");
  World bob;  // not an administrator
  bob.consoleUser = std::string("bob");
  World managedBob = bob;
  managedBob.managed = true;
  World managedBobOwnProcess = managedBob;
  managedBobOwnProcess.processUser = std::string("bob");
  World nobodyAtScreen;
  nobodyAtScreen.consoleUser = std::nullopt;
  World unknownProcess;
  unknownProcess.processUser = std::nullopt;
  World lookalike;
  lookalike.consoleUser = std::string("alice ");
  World upper;
  upper.consoleUser = std::string("ALICE");

  const std::string none;
  const std::string installed = "install\n";
  const std::string inAndOut = "install\nuninstall\n";
  const std::string box0 = std::string("Tavro Driver Updater: ") + kAlreadyRunning;
  const std::string boxManaged = std::string("Message: ") + kManaged;

  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* notifyAll;     // null: never set
    const char* startAtLogin;  // null: never set
    World world;
    bool started;
    std::string box;  // empty: no message box
    int front;
    std::string notifyAllAfter;
    std::string crashCalls;  // right after StartUp returned
  } cases[] = {
      // plain start, first use: NotifyAll becomes "1"
      {"mode 0, first use", {}, nullptr, nullptr, admin, true, "", 0, "1", installed},
      {"mode 0, NotifyAll 0 kept", {}, "0", nullptr, admin, true, "", 0, "0", installed},
      {"mode 0, second copy", {}, nullptr, nullptr, running, false, box0, 1, "", inAndOut},
      {"mode 1, second copy", {"-startup"}, "1", nullptr, running, false, "", 0, "1", inAndOut},
      {"mode 2, second copy", {"-kdq"}, "1", nullptr, running, false, "", 0, "1", inAndOut},
      {"mode 3, second copy",
       {"-kdq", "-silentcheck"},
       nullptr,
       nullptr,
       running,
       false,
       "",
       0,
       "",
       inAndOut},
      {"mode 4, second copy", {"-selfupdate"}, "1", nullptr, running, false, "", 0, "1", inAndOut},
      {"mode 5, second copy",
       {"-showonupdate"},
       "1",
       nullptr,
       running,
       false,
       "",
       1,
       "1",
       inAndOut},
      // only a copy that runs stops a start: a lock file left behind does not
      {"mode 0, stale lock", {}, nullptr, nullptr, stale, true, "", 0, "1", installed},
      {"mode 1, stale lock", {"-startup"}, nullptr, nullptr, stale, true, "", 0, "1", installed},
      // where no lock can be made, the running copies are counted
      {"mode 0, no lock, none counted",
       {},
       "1",
       nullptr,
       noLockNoCopy,
       true,
       "",
       0,
       "1",
       installed},
      {"mode 0, no lock, a copy counted",
       {},
       "1",
       nullptr,
       noLockACopy,
       false,
       box0,
       1,
       "1",
       inAndOut},
      // the start-up gate (step 6): only "0" ends it, after the plug-in was installed
      {"mode 1, StartAtLogin 0", {"-startup"}, nullptr, "0", admin, false, "", 0, "", inAndOut},
      {"mode 1, StartAtLogin empty", {"-startup"}, nullptr, "", admin, true, "", 0, "1", installed},
      {"mode 1, StartAtLogin 1", {"-startup"}, nullptr, "1", admin, true, "", 0, "1", installed},
      {"mode 0, StartAtLogin 0", {}, "1", "0", admin, true, "", 0, "1", installed},
      // launch mode 5 (step 4): only NotifyAll "1" goes on, before the plug-in
      {"mode 5, NotifyAll never set",
       {"-showonupdate"},
       nullptr,
       nullptr,
       admin,
       false,
       "",
       0,
       "",
       none},
      {"mode 5, NotifyAll 0", {"-showonupdate"}, "0", nullptr, admin, false, "", 0, "0", none},
      {"mode 5, NotifyAll yes",
       {"-showonupdate"},
       "yes",
       nullptr,
       admin,
       false,
       "",
       0,
       "yes",
       none},
      {"mode 5, NotifyAll 1", {"-showonupdate"}, "1", nullptr, admin, true, "", 0, "1", installed},
      // the administrator test (step 3) judges the user at the screen
      {"mode 0, admin at screen, root process",
       {},
       "1",
       nullptr,
       consoleAlice,
       true,
       "",
       0,
       "1",
       installed},
      {"mode 5, admin at screen, other process user",
       {"-showonupdate"},
       "1",
       nullptr,
       consoleAlice,
       false,
       "",
       0,
       "1",
       none},
      {"mode 5, admin at screen is the process user",
       {"-showonupdate"},
       "1",
       nullptr,
       alice,
       true,
       "",
       0,
       "1",
       installed},
      {"mode 0, non-admin at screen", {}, "1", nullptr, bob, false, "", 0, "1", none},
      {"mode 0, managed non-admin", {}, "1", nullptr, managedBob, false, boxManaged, 0, "1", none},
      {"mode 2, managed non-admin",
       {"-kdq"},
       "1",
       nullptr,
       managedBob,
       false,
       boxManaged,
       0,
       "1",
       none},
      {"mode 5, managed non-admin: no message",
       {"-showonupdate"},
       "1",
       nullptr,
       managedBobOwnProcess,
       false,
       "",
       0,
       "1",
       none},
      {"mode 0, nobody at the screen",
       {},
       nullptr,
       nullptr,
       nobodyAtScreen,
       false,
       "",
       0,
       "",
       none},
      {"mode 0, process user unknown",
       {},
       nullptr,
       nullptr,
       unknownProcess,
       false,
       "",
       0,
       "",
       none},
      {"mode 0, name with a blank", {}, "1", nullptr, lookalike, false, "", 0, "1", none},
      {"mode 0, name in capitals", {}, "1", nullptr, upper, false, "", 0, "1", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Observed seen = Start(c.arguments, c.notifyAll, c.startAtLogin, c.world);
    EXPECT_EQ(seen.started, c.started);
    EXPECT_EQ(seen.boxes,
              c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
    EXPECT_EQ(seen.broughtToFront, c.front);
    EXPECT_EQ(seen.notifyAllAfter, c.notifyAllAfter);
    EXPECT_EQ(seen.crashCallsAfterStart, c.crashCalls);
    EXPECT_EQ(seen.controllers, c.started ? 1 : 0);
    const bool launched =
        seen.output.find("LAUNCHED: Tavro Driver Updater::1.2.0.003") != std::string::npos;
    EXPECT_EQ(launched, c.started);
    const bool firstUse = seen.output.find("Preference first time initialized to Notify updates") !=
                          std::string::npos;
    EXPECT_EQ(firstUse, c.started && c.notifyAll == nullptr);
    const bool refusedLine = seen.output.find(
                                 "The current user does not have privilege to run "
                                 "the updater!") != std::string::npos;
    EXPECT_EQ(refusedLine, c.crashCalls.empty() && !c.started &&
                               std::string(c.what).rfind("mode 5, NotifyAll", 0) != 0);
  }
}

// The self-update file found by a start that the update tool did not make. A request that
// names no hand-over never reached the tool (the user quit, or the updater's download failed,
// before it): the start is the one asked for, nothing failed, and the request goes. The work
// handed over: the tool was cut, and where is told by the version that handed over: this
// copy's own (the copy was never replaced: failed), or an older one (this is the new copy, in
// place); a newer one's is that copy's to take up, and stays for it. A file naming neither was
// written by a copy before these lines: this copy replaced it. One that is no plain file of the
// updater's is neither read nor removed (a FIFO is not waited on), and the start is the one asked
// for.
constexpr char kFifo[] = "(a FIFO)";

TEST(Startup, ASelfUpdateFileLeftBehindIsJudgedByHowFarTheSelfUpdateCameTable) {
  const std::string own = WZM_APP_VERSION.utf8_string();
  struct Case {
    std::vector<std::string> arguments;
    const char* fileText;  // nullptr: no file; "@" in it stands for the program's own version
    int launchFlag;
    std::string previousVersion;  // "@" for the program's own version
    bool failed;
    bool fileKept;
  } cases[] = {
      {{}, nullptr, 0, "", false, false},
      // A request of this copy's, never handed over: a quit or a failed download before it.
      {{}, "KR5 PC:1\nasked by @\n", 0, "", false, false},
      {{"-startup"}, "KR5 PC:1\nasked by @\n", 1, "", false, false},
      // A request another version saved and never handed over is no hand-over either.
      {{}, "KR5 PC:2\nasked by 1.2.0.001\n", 0, "", false, false},
      // Written by a copy that named no version: an earlier copy, which this one replaced.
      {{}, "KR5 PC:1\n", 4, "", false, true},
      {{"-startup"}, "{}", 4, "", false, true},
      {{"-selfupdate", "-oldtrqx", "1.0.5"}, "{}", 4, "1.0.5", false, true},
      {{"-selfupdate", "-oldtrqx", "1.0.5"}, "KR5 PC:1\nasked by @\n", 4, "1.0.5", false, true},
      // Handed over by this very copy: the tool was cut before the swap.
      {{}, "KR5 PC:1\nasked by @\nhanded over by @\n", 4, "@", true, true},
      {{"-startup"}, "KR5 PC:1\nhanded over by @\n", 4, "@", true, true},
      {{}, "handed over by @\n", 4, "@", true, true},
      // Handed over by the copy this one replaced: the tool was cut after the swap.
      {{}, "KR5 PC:1\nasked by 1.2.0.001\nhanded over by 1.2.0.001\n", 4, "1.2.0.001", false, true},
      {{"-startup"}, "KR5 PC:2\nhanded over by 1.2.0.001\n", 4, "1.2.0.001", false, true},
      // Handed over by a newer copy (this older one started after that copy's cut tool): the
      // newer copy's work, which this one neither takes up nor removes.
      {{}, "KR5 PC:1\nasked by 99.0.0.0\nhanded over by 99.0.0.0\n", 0, "", false, true},
      {{"-startup"}, "KR5 PC:2\nhanded over by 99.0.0.0\n", 1, "", false, true},
      {{}, kFifo, 0, "", false, true},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.arguments) line += a + " ";
    SCOPED_TRACE(line + (c.fileText ? c.fileText : "(no file)"));
    StartupWorld place;
    SetUpdatePreferences(wxS("NotifyAll"), wxS("1"));
    if (c.fileText != nullptr) {
      const std::string file = GetSelfUpdateFileSavePath().utf8_string();
      fs::create_directories(fs::path(file).parent_path());
      if (c.fileText == kFifo) ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      std::string text = c.fileText;
      for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@'))
        text.replace(at, 1, own);
      if (c.fileText != kFifo) tavro::testing::WriteFile(file, text);
      ASSERT_TRUE(fs::exists(file));
    }
    tavro::application::StartupServices services;
    services.processUser = [] { return std::optional<std::string>("root"); };
    services.consoleUser = [] { return std::optional<std::string>("root"); };
    services.adminGroupMembers = [] { return std::vector<std::string>{}; };
    services.isManagedUser = [](const std::string&) { return false; };
    services.anotherCopyRunning = [] { return false; };
    services.bringToFront = [] {};
    services.startUsageTracking = [] {};
    services.stopUsageTracking = [] {};
    int controllers = 0, launchFlag = -1;
    std::string previousVersion;
    bool failed = false;
    services.makeController = [&](UpdaterApp* app, int flag,
                                  const wxString& previous) -> UpdaterTaskBarIcon* {
      ++controllers;
      launchFlag = flag;
      previousVersion = previous.utf8_string();
      failed = app->SelfUpdateFailed();
      return nullptr;
    };
    std::vector<std::string> storage = {"Tavro Driver Updater"};
    storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    {
      UpdaterApp app(services);
      wxCmdLineParser parser(static_cast<int>(storage.size()), argv.data());
      app.OnInitCmdLine(parser);
      EXPECT_EQ(parser.Parse(false), 0);
      app.OnCmdLineParsed(parser);
      EXPECT_TRUE(app.StartUp());
      WZMLogger::StopLogger();
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(controllers, 1);
    EXPECT_EQ(launchFlag, c.launchFlag);
    EXPECT_EQ(previousVersion, c.previousVersion == "@" ? std::string(WZM_APP_VERSION.utf8_str())
                                                        : c.previousVersion);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(fs::exists(GetSelfUpdateFileSavePath().utf8_string()), c.fileKept);
  }
}

// The catalogue decides the language: a language with a catalogue in the bundle is kept
// even without a C library locale; any other falls back to English.
TEST(Startup, LoadLocaleKeepsOnlyLanguagesWithACatalogue) {
  struct Case {
    const char* language;
    std::string locale;
    std::string confirm;
  } cases[] = {
      {"fr", "fr", "Confirmer"},      {"fr_CA", "fr", "Confirmer"}, {"de", "en", "Confirm"},
      {"ja", "en", "Confirm"},        {"", "en", "Confirm"},        {"C", "en", "Confirm"},
      {"../../etc", "en", "Confirm"}, {"fr;rm", "en", "Confirm"},
  };
  for (const Case& c : cases) {
    StartupWorld place;
    ScopedEnv language("LANGUAGE", c.language);
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    ScopedEnv lang("LANG", nullptr);
    UpdaterApp app(tavro::application::StartupServices{});
    EXPECT_TRUE(app.LoadLocale());
    ASSERT_NE(app.GetLocale(), nullptr);
    EXPECT_EQ(GetCurrentWZMLocale().utf8_string(), c.locale) << c.language;
    EXPECT_EQ(wxGetTranslation(wxS("Confirm")).utf8_string(), c.confirm) << c.language;
  }
}

// A failed assertion of the toolkit becomes a log line; no dialog is opened.
TEST(Startup, FailedAssertionsGoToTheLog) {
  wxAssertHandler_t previous = wxSetAssertHandler(tavro::application::LogFailedAssertion);
  ::testing::internal::CaptureStdout();
  wxFAIL_MSG("the list lost a row");
  const std::string output = ::testing::internal::GetCapturedStdout();
  wxSetAssertHandler(previous);
  EXPECT_NE(output.find("Assertion failed: "), std::string::npos) << output;
  EXPECT_NE(output.find("the list lost a row"), std::string::npos) << output;
}

}  // namespace

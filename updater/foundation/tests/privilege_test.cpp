// Administrator rights and the privileged operations: argument vectors, refusals, the update
// tool's start, parental controls, single instance, language and bundle texts.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/intl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/authorization.h"
#include "foundation/wzmutilities.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/process.h"
#include "platform/processlist.h"
#include "testsupport/as_nobody.h"
#include "testsupport/fifo_watchdog.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/stderr_capture.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "testsupport/wx_base_environment.h"

namespace {

static auto* const kWx = ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

namespace priv = tavro::privilege;
using Argv = std::vector<std::string>;
using tavro::testing::ReadFile;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

// A double that records and does nothing, installed for one test.
struct RecordingRights {
  std::shared_ptr<priv::FakeBackend> fake = std::make_shared<priv::FakeBackend>();
  priv::ScopedBackend scope{fake};
  RecordingRights() {
    for (const char* tool : {"/bin/mkdir", "/bin/rm", "/bin/cp", "/bin/mv", "/bin/kill"})
      fake->SetTool(tool, priv::FakeBackend::Tool::DoNothing);
  }
};

TEST(Privilege, ArgumentVectorPerOperationTable) {
  RecordingRights rights;
  AuthorizationRef auth = nullptr;
  ASSERT_TRUE(registerAuthorizations(auth));
  const std::string blanks = "/Library/Printers/Tavro Maker/Model X (KP).plugin";
  // A folder whose parent exists: one mkdir (missing parents get runs of their own).
  tavro::testing::TempDir temp;
  const std::string folder = temp.file("Tavro Maker");
  struct Case {
    const char* what;
    std::function<bool()> call;
    Argv argv;  // the last run's
    size_t runs = 1;
  };
  const Case cases[] = {
      {"mkdir without a mode",
       [&] { return createDirWithAuthorization(auth, folder.c_str()); },
       {"/bin/mkdir", "-p", "-m", "755", "-v", folder}},
      {"mkdir with a mode",
       [&] { return createDirWithAuthorization(auth, "/x", "700"); },
       {"/bin/mkdir", "-p", "-m", "700", "-v", "/x"}},
      {"mkdir of a folder with missing parents: each level with the mode, from the top",
       [&] {
         const size_t before = rights.fake->Runs().size();
         if (!createDirWithAuthorization(auth, temp.file("a/b").c_str(), "750")) return false;
         auto runs = rights.fake->Runs();
         return runs.size() == before + 2 &&
                runs[before] == Argv{"/bin/mkdir", "-p", "-m", "750", "-v", temp.file("a")};
       },
       {"/bin/mkdir", "-p", "-m", "750", "-v", temp.file("a/b")},
       2},
      {"remove",
       [&] { return removeFileOrDirWithAuthorization(auth, blanks.c_str()); },
       {"/bin/rm", "-rf", "-v", blanks}},
      {"copy",
       [&] { return copyFileOrDirWithAuthorization(auth, blanks.c_str(), "/a b"); },
       {"/bin/cp", "-R", "-v", blanks, "/a b"}},
      {"move",
       [&] { return moveFileOrDirWithAuthorization(auth, "/a b", "/c'd"); },
       {"/bin/mv", "-v", "/a b", "/c'd"}},
      {"deleteFile",
       [&] { return deleteFile(auth, wxString::FromUTF8("/tmp/x y\xC3\xA9")); },
       {"/bin/rm", "-rf", "-v", "/tmp/x y\xC3\xA9"}},
      {"kill",
       [&] {
         KillProcessWithPid(4242, auth);
         return true;
       },
       {"/bin/kill", "4242"}},
  };
  for (const auto& c : cases) {
    size_t before = rights.fake->Runs().size();
    EXPECT_TRUE(c.call()) << c.what;
    auto runs = rights.fake->Runs();
    ASSERT_EQ(runs.size(), before + c.runs) << c.what;
    EXPECT_EQ(runs.back(), c.argv) << c.what;
  }
  unregisterAuthorizations(auth);
}

TEST(Privilege, NullHandleOrNilPathRunsNothing) {
  RecordingRights rights;
  AuthorizationRef none = nullptr;
  AuthorizationRef auth = nullptr;
  ASSERT_TRUE(registerAuthorizations(auth));
  struct Case {
    const char* what;
    std::function<bool()> call;
  };
  const Case cases[] = {
      {"mkdir null handle", [&] { return createDirWithAuthorization(none, "/x"); }},
      {"mkdir nil path", [&] { return createDirWithAuthorization(auth, nullptr); }},
      {"rm null handle", [&] { return removeFileOrDirWithAuthorization(none, "/x"); }},
      {"rm nil path", [&] { return removeFileOrDirWithAuthorization(auth, nullptr); }},
      {"cp null handle", [&] { return copyFileOrDirWithAuthorization(none, "/a", "/b"); }},
      {"cp nil source", [&] { return copyFileOrDirWithAuthorization(auth, nullptr, "/b"); }},
      {"cp nil destination", [&] { return copyFileOrDirWithAuthorization(auth, "/a", nullptr); }},
      {"mv null handle", [&] { return moveFileOrDirWithAuthorization(none, "/a", "/b"); }},
      {"mv nil source", [&] { return moveFileOrDirWithAuthorization(auth, nullptr, "/b"); }},
      {"deleteFile null handle", [&] { return deleteFile(none, wxS("/x")); }},
  };
  for (const auto& c : cases) EXPECT_FALSE(c.call()) << c.what;
  KillProcessWithPid(4242, none);
  KillProcessWithPid(0, auth);   // would reach the caller's whole group
  KillProcessWithPid(-1, auth);  // would reach every process
  KillProcessWithPid(1, auth);
  LaunchUpdateHelperUtilityWithAuth(wxS("/bin/true"), wxS("a"), wxS("b"), wxS("1"), none);
  EXPECT_TRUE(rights.fake->Runs().empty());
  unregisterAuthorizations(auth);
}

TEST(Privilege, ToolThatCannotStartWritesItsConsoleLine) {
  auto fake = std::make_shared<priv::FakeBackend>();
  priv::ScopedBackend scope(fake);
  for (const char* tool : {"/bin/mkdir", "/bin/rm", "/bin/cp", "/bin/mv"})
    fake->SetTool(tool, priv::FakeBackend::Tool::FailToStart);
  AuthorizationRef auth = nullptr;
  ASSERT_TRUE(registerAuthorizations(auth));
  struct Case {
    std::function<bool()> call;
    const char* line;
  };
  const Case cases[] = {
      {[&] { return createDirWithAuthorization(auth, "/x"); },
       "TRX removeAuthorization: Create directory authorization fails!\n"},
      {[&] { return removeFileOrDirWithAuthorization(auth, "/x"); },
       "TRX removeAuthorization: Remove authorization fails!\n"},
      {[&] { return copyFileOrDirWithAuthorization(auth, "/x", "/y"); },
       "TRX copyAuthorization: Copy authorization fails!\n"},
      {[&] { return moveFileOrDirWithAuthorization(auth, "/x", "/y"); },
       "TRX moveAuthorization: Move authorization fails!\n"},
  };
  for (const auto& c : cases) {
    tavro::testing::StderrCapture err;
    EXPECT_FALSE(c.call());
    EXPECT_EQ(err.Finish(), c.line);
  }
  unregisterAuthorizations(auth);
}

TEST(Privilege, ExitStatusReachesCallersThatAsk) {
  TempDir dir;
  auto fake = std::make_shared<priv::FakeBackend>();
  priv::ScopedBackend scope(fake);  // tools run for real
  AuthorizationRef auth = nullptr;
  ASSERT_TRUE(registerAuthorizations(auth));
  int code = -2;
  EXPECT_TRUE(copyFileOrDirWithAuthorization(auth, dir.file("missing").c_str(),
                                             dir.file("to").c_str(), &code));
  EXPECT_NE(code, 0) << "started, but the copy failed";
  WriteFile(dir.file("from"), "x");
  EXPECT_TRUE(copyFileOrDirWithAuthorization(auth, dir.file("from").c_str(), dir.file("to").c_str(),
                                             &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile(dir.file("to")), "x");
  unregisterAuthorizations(auth);
}

TEST(Privilege, UnregisteringTwiceFreesOnce) {
  auto fake = std::make_shared<priv::FakeBackend>();
  priv::ScopedBackend scope(fake);
  const int before = priv::OutstandingHandles();
  AuthorizationRef auth = nullptr;
  ASSERT_TRUE(registerAuthorizations(auth));
  EXPECT_NE(auth, nullptr);
  EXPECT_EQ(priv::OutstandingHandles(), before + 1);
  EXPECT_TRUE(unregisterAuthorizations(auth));
  EXPECT_EQ(auth, nullptr);
  EXPECT_TRUE(unregisterAuthorizations(auth));
  EXPECT_EQ(priv::OutstandingHandles(), before);
  AuthorizationRef none = nullptr;
  EXPECT_TRUE(unregisterAuthorizations(none));

  fake->SetGranted(false);
  auth = reinterpret_cast<AuthorizationRef>(0x1);  // whatever it held before
  EXPECT_FALSE(registerAuthorizations(auth));
  EXPECT_EQ(auth, nullptr);
}

TEST(Privilege, NobodyWithoutPkexecIsRefusedWithANullHandle) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming nobody needs root";
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!tavro::testing::BecomeNobody()) ::_exit(100);
    // The system's backend, on a machine without pkexec.
    priv::ScopedBackend scope(std::make_shared<priv::SystemBackend>("/nonexistent/pkexec"));
    AuthorizationRef auth = reinterpret_cast<AuthorizationRef>(0x1);
    bool granted = registerAuthorizations(auth);
    ::_exit(!granted && auth == nullptr ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot become nobody here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Privilege, KillAllStopsOnlyTheNamedApplications) {
  RecordingRights rights;
  AuthorizationRef auth = nullptr;
  ASSERT_TRUE(registerAuthorizations(auth));
  auto app = [](pid_t pid, const char* name, const char* id) {
    tavro::processlist::RunningProcess p;
    p.pid = pid;
    p.isApplication = true;
    p.name = name;
    p.bundleIdentifier = id;
    return p;
  };
  tavro::processlist::RunningProcess plain;
  plain.pid = 20;
  plain.executable = "/usr/bin/Dravonel";
  std::vector<tavro::processlist::RunningProcess> running = {
      app(11, "Dravonel", "com.zuv.dravonel"),
      app(12, "Tavro Quillom", ""),
      app(13, "Tavro Morvish", "x"),
      app(14, "Renamed", "com.zuv.TavroSoftwareUninstaller"),
      app(15, "Tavro Software Uninstaller", ""),
      app(16, "Tavro Software Uninstaller", "com.zuv.TavroSoftwareInstaller"),
      app(17, "Tavro Driver Updater", "com.zuv.Tavro-Driver-Updater"),
      app(18, "dravonel", ""),
      plain,
  };
  tavro::processlist::ScopedProcessList list([&] { return running; });
  KillAllRunningTavroApplications(auth);
  std::vector<Argv> want;
  for (const char* pid : {"11", "12", "13", "14", "15"}) want.push_back({"/bin/kill", pid});
  EXPECT_EQ(rights.fake->Runs(), want);
  unregisterAuthorizations(auth);
}

// Makes "<dir>/<name>.app" running a copy of sleep, with an Info.plist when `bundleId` is set.
std::string MakeApp(const TempDir& dir, const std::string& name, const char* bundleId) {
  std::string macos = dir.mkdir(name + ".app/Contents/MacOS");
  std::string exe = macos + "/" + name;
  std::filesystem::copy_file("/bin/sleep", exe);
  if (bundleId) {
    auto info = tavro::plist::Value::MakeDict();
    info.dict.emplace_back("CFBundleIdentifier", tavro::plist::Value::MakeString(bundleId));
    tavro::plist::WriteFileAtomic(dir.file(name + ".app/Contents/Info.plist"), info);
  }
  return exe;
}

TEST(Privilege, SingleInstanceCountsASecondUpdater) {
  // The count is of every process of this user's: an updater this user runs beside the test
  // (a session's own, another test program's as the same user) would be counted with ours.
  for (const auto& p : tavro::processlist::UserProcesses())
    if (p.isApplication &&
        (p.bundleIdentifier == "com.zuv.Tavro-Driver-Updater" || p.name == "Tavro Driver Updater"))
      GTEST_SKIP() << "an updater of this user runs beside the test (pid " << p.pid << ")";
  TempDir dir;
  std::string byId = MakeApp(dir, "X", "com.zuv.Tavro-Driver-Updater");
  std::string byName = MakeApp(dir, "Tavro Driver Updater", nullptr);
  std::string other = MakeApp(dir, "Other", "com.zuv.other");
  tavro::process::Child a, b, c;
  ASSERT_TRUE(c.Start({other, "60"}));
  ASSERT_TRUE(a.Start({byId, "60"}));
  EXPECT_FALSE(CheckIfWZMRunningOnMac()) << "one updater (normally the caller itself)";
  ASSERT_TRUE(b.Start({byName, "60"}));
  EXPECT_TRUE(CheckIfWZMRunningOnMac()) << "a second one, found by its name";
  b.Stop(SIGKILL);
  b.Wait();
  tavro::process::Child second;
  ASSERT_TRUE(second.Start({byId, "60"}));
  EXPECT_TRUE(CheckIfWZMRunningOnMac()) << "a second one with the updater's bundle id";
}

TEST(Privilege, UpdateToolStartsWithItsArguments) {
  TempDir dir;
  std::string tool = dir.file("ZuvUpdateHelper");
  std::string out = dir.file("args");
  WriteFile(tool, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + out +
                      ".tmp'\nmv '" + out + ".tmp' '" + out + "'\n");
  ::chmod(tool.c_str(), 0755);
  pid_t pid =
      LaunchUpdateHelperUtility(wxString::FromUTF8(tool), wxS("/Volumes/New/T D U.app"),
                                wxS("/Applications/Tavro Driver Updater.app"), wxS("1.2.0.003"));
  ASSERT_GT(pid, 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadFile(out), "[-update][" + std::to_string(::getpid()) +
                               "][/Volumes/New/T D U.app][/Applications/Tavro Driver "
                               "Updater.app][1.2.0.003]");
}

TEST(Privilege, UpdateToolWithRightsOnlyFromAFolderNobodyElseWrites) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  RecordingRights rights;
  TempDir dir;  // 0700 in the sticky /tmp
  auto tool = [&](const std::string& rel, mode_t mode, uid_t owner) {
    std::string path = dir.file(rel);
    std::string folder = std::filesystem::path(path).parent_path();
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    WriteFile(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), mode);
    if (::chown(path.c_str(), owner, 0) != 0) ADD_FAILURE() << "chown";
    return path;
  };
  std::string good = tool("good/ZuvUpdateHelper", 0755, 0);
  std::string foreign = tool("foreign/ZuvUpdateHelper", 0755, nobody->pw_uid);
  std::string writable = tool("writable/ZuvUpdateHelper", 0777, 0);
  std::string openFolder = tool("open/ZuvUpdateHelper", 0755, 0);
  ::chmod(dir.file("open").c_str(), 0777);
  std::string stickyFolder = tool("sticky/ZuvUpdateHelper", 0755, 0);
  ::chmod(dir.file("sticky").c_str(), 01777);
  std::string link = dir.file("link");
  std::filesystem::create_symlink(openFolder, link);
  struct Case {
    std::string path;
    bool started;
  };
  const Case cases[] = {
      {good, true},  {foreign, false},     {writable, false},         {openFolder, false},
      // Root's tool in a sticky folder others write: any of them may have linked it there.
      {link, false}, {stickyFolder, false}, {dir.file("none"), false},
  };
  AuthorizationRef auth = nullptr;
  ASSERT_TRUE(registerAuthorizations(auth));
  for (const auto& c : cases) {
    rights.fake->SetTool(c.path, priv::FakeBackend::Tool::DoNothing);
    size_t before = rights.fake->Runs().size();
    tavro::testing::StderrCapture err;
    LaunchUpdateHelperUtilityWithAuth(wxString::FromUTF8(c.path), wxS("/Volumes/N/New.app"),
                                      wxS("/Applications/Tavro Driver Updater.app"), wxS("1.0"),
                                      auth);
    std::string console = err.Finish();
    auto runs = rights.fake->Runs();
    EXPECT_EQ(runs.size(), before + (c.started ? 1 : 0)) << c.path;
    if (c.started) {
      EXPECT_EQ(runs.back(),
                (Argv{c.path, "-update", std::to_string(::getpid()), "/Volumes/N/New.app",
                      "/Applications/Tavro Driver Updater.app", "1.0"}));
    } else {
      EXPECT_NE(console.find("not starting"), std::string::npos) << c.path;
    }
  }
  unregisterAuthorizations(auth);
}

// --- parental controls ---

std::string XmlPlist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body +
         "\n</plist>\n";
}

// A binary property list with the same content, made by python3's plistlib.
void WriteBinaryPlist(const std::string& xmlPath, const std::string& binaryPath) {
  auto r = tavro::process::Run({"python3", "-c",
                                "import plistlib,sys\nd=plistlib.load(open(sys.argv[1],'rb'))\n"
                                "plistlib.dump(d,open(sys.argv[2],'wb'),fmt=plistlib.FMT_BINARY)",
                                xmlPath, binaryPath});
  ASSERT_TRUE(r.succeeded());
}

TEST(Privilege, ManagedPreferencesTable) {
  TempDir root;
  ScopedEnv env("TAVRO_SYSTEM_ROOT", root.path().c_str());
  const std::string managed = tavro::paths::ManagedPreferencesDirectory();
  const std::string complete = XmlPlist(
      "<dict><key>com.apple.Dictionary</key><dict><key>parentalControl</key><dict><key>value</key>"
      "<true/></dict></dict><key>com.apple.applicationaccess.new</key><dict>"
      "<key>familyControlsEnabled</key><dict><key>value</key><true/></dict></dict></dict>");
  const std::string off = XmlPlist(
      "<dict><key>com.apple.Dictionary</key><dict><key>parentalControl</key><dict><key>value</key>"
      "<false/></dict></dict></dict>");
  const std::string white = XmlPlist(
      "<dict><key>whiteList</key><array><dict><key>path</key><string>/Users/ann/Applications/"
      "Tavro Driver Updater.app</string></dict><dict><key>path</key><string>/Applications/Tavro "
      "Driver Updater.app</string></dict></array></dict>");
  const std::string elsewhere = XmlPlist(
      "<dict><key>whiteList</key><array><dict><key>path</key><string>/Users/ann/Applications/"
      "Tavro Driver Updater.app</string></dict></array></dict>");
  auto put = [&](const std::string& user, const std::string& file, const std::string& text) {
    std::filesystem::create_directories(managed + "/" + user);
    WriteFile(managed + "/" + user + "/" + file, text);
  };
  put("ann", "complete.plist", complete);
  put("ann", "com.apple.applicationaccess.new.plist", white);
  put("bin", "complete.plist.xml", complete);
  WriteBinaryPlist(managed + "/bin/complete.plist.xml", managed + "/bin/complete.plist");
  put("bin", "white.xml", white);
  WriteBinaryPlist(managed + "/bin/white.xml",
                   managed + "/bin/com.apple.applicationaccess.new.plist");
  put("off", "complete.plist", off);
  put("off", "com.apple.applicationaccess.new.plist", elsewhere);
  put("junk", "complete.plist", "this is no property list");
  put("junk", "com.apple.applicationaccess.new.plist", "<plist><dict>");
  std::filesystem::create_directories(managed + "/dir/complete.plist");
  std::filesystem::create_directories(managed + "/dir/com.apple.applicationaccess.new.plist");
  // A user name that climbs to a planted file must not reach it.
  put("../../planted", "complete.plist", complete);
  // A FIFO in place of the file is not waited on; a file past the reader's bound (a managed
  // one, but for a long comment) is not read at all.
  std::filesystem::create_directories(managed + "/fifo");
  const std::string fifo = managed + "/fifo/complete.plist";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string huge = complete;
  huge.insert(huge.find("<dict>") + 6, "<!--" + std::string(8u << 20, 'x') + "-->");
  put("huge", "complete.plist", huge);
  struct Case {
    const char* user;
    bool managedUser;
    bool limits;
    bool allowed;
    const char* console;  // a piece of what isManagedUser writes, "" for nothing
  };
  const Case cases[] = {
      {"ann", true, true, true, "isParentControlEnabled: 1"},
      {"bin", false, false, true, ""},  // binary: not UTF-8 text, so not managed; list read
      {"off", false, false, false, "isParentControlEnabled: 0"},
      {"junk", false, false, false, "Serialization error: "},
      {"dir", false, false, false, ""},
      {"fifo", false, false, false, ""},
      {"huge", false, false, false, ""},
      {"nobody-here", false, false, false, ""},
      {"../../planted", false, false, false, ""},
      {"a/b", false, false, false, ""},
      {"", false, false, false, ""},
      {nullptr, false, false, false, ""},
  };
  for (const auto& c : cases) {
    const char* name = c.user ? c.user : "(null)";
    tavro::testing::StderrCapture err;
    bool managedUser = false;
    EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(
        fifo, [&] { managedUser = isManagedUser(c.user); }, tavro::testing::kSignBound))
        << name;
    EXPECT_EQ(managedUser, c.managedUser) << name;
    std::string console = err.Finish();
    if (*c.console) {
      EXPECT_NE(console.find(c.console), std::string::npos) << name << ": " << console;
    } else {
      EXPECT_EQ(console.find("Serialization error"), std::string::npos) << name;
      EXPECT_EQ(console.find("isParentControlEnabled"), std::string::npos) << name;
    }
    bool limits = false;
    bool allowed = false;
    EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(
        fifo,
        [&] {
          limits = isLimitApplicationAllowed(c.user);
          allowed = isTRXAlwaysAllowed(c.user);
        },
        tavro::testing::kSignBound))
        << name;
    EXPECT_EQ(limits, c.limits) << name;
    EXPECT_EQ(allowed, c.allowed) << name;
  }
}

// --- language and bundle texts ---

TEST(Privilege, LocaleForMacTable) {
  struct Case {
    const char* lang;
    int language;
    const char* wzmLocale;
  };
  const Case cases[] = {
      {"pt_BR.UTF-8", wxLANGUAGE_PORTUGUESE_BRAZILIAN, "pt_BR"},
      {"pt_PT.UTF-8", wxLANGUAGE_PORTUGUESE_BRAZILIAN, "pt_BR"},
      {"zh_TW.UTF-8", wxLANGUAGE_CHINESE_TRADITIONAL, "zh_TW"},
      {"zh_CN.UTF-8", wxLANGUAGE_CHINESE_SIMPLIFIED, "zh_CN"},
      {"zh_HK.UTF-8", wxLANGUAGE_ENGLISH, "en"},
      {"de_CH.UTF-8", wxLANGUAGE_GERMAN, "de"},
      {"nb_NO.UTF-8", wxLANGUAGE_NORWEGIAN_BOKMAL, "en"},
      {"nn_NO", wxLANGUAGE_NORWEGIAN_BOKMAL, "en"},
      {"sv_SE", wxLANGUAGE_SWEDISH, "en"},
      {"ja_JP.UTF-8", wxLANGUAGE_JAPANESE, "ja"},
      {"C", wxLANGUAGE_ENGLISH, "en"},
      {"xx_YY", wxLANGUAGE_ENGLISH, "en"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("LANGUAGE", nullptr), b("LC_ALL", nullptr), m("LC_MESSAGES", nullptr),
        l("LANG", c.lang);
    int language = GetLocaleForMac();
    EXPECT_EQ(language, c.language) << c.lang;
    SetCurrentWZMLocale(language);
    EXPECT_EQ(GetCurrentWZMLocale(), c.wzmLocale) << c.lang;
  }
}

TEST(Privilege, BundleTextsWithFallbackFoldersTable) {
  TempDir bundle;
  auto table = [&](const std::string& folder, const std::string& text) {
    bundle.mkdir(folder);
    WriteFile(bundle.file(folder + "/Localizable.strings"), text);
  };
  table("English.lproj", "\"Hello\" = \"Hello (en)\"; \"Empty\" = \"\";");
  table("zh-Hans.lproj", "\"Hello\" = \"\xE4\xBD\xA0\xE5\xA5\xBD\";");
  table("pt-BR.lproj", "\"Hello\" = \"Ol\xC3\xA1\";");
  table("de.lproj", "\"Hello\" = \"Hallo\";");
  tavro::paths::OverrideResourcesDirectory(bundle.path());
  struct Case {
    int language;
    const char* key;
    const char* want;
  };
  const Case cases[] = {
      {wxLANGUAGE_CHINESE_SIMPLIFIED, "Hello", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {wxLANGUAGE_PORTUGUESE_BRAZILIAN, "Hello", "Ol\xC3\xA1"},
      {wxLANGUAGE_GERMAN, "Hello", "Hallo"},
      {wxLANGUAGE_GERMAN, "Untranslated", "Untranslated"},
      {wxLANGUAGE_FRENCH, "Hello", "Hello (en)"},
      {wxLANGUAGE_FRENCH, "Empty", "Empty"},
      {wxLANGUAGE_CHINESE_SIMPLIFIED, "Untranslated", "Untranslated"},
  };
  for (const auto& c : cases) {
    SetCurrentWZMLocale(c.language);
    EXPECT_EQ(GetLocalizedStringFromMacBundle(wxString::FromUTF8(c.key)).utf8_string(), c.want)
        << c.language << " " << c.key;
  }
  EXPECT_EQ(GetLocalizedStringForLanguage("de", wxS("Hello")), wxString("Hallo"));
  EXPECT_EQ(GetLocalizedStringForLanguage("de", wxS("Nope")), wxString("Nope"));
  EXPECT_EQ(GetLocalizedStringForLanguage("fr", wxS("Hello")), std::nullopt);
  EXPECT_EQ(GetLocalizedStringForLanguage("../de.lproj/..", wxS("Hello")), std::nullopt);
  EXPECT_EQ(GetLocalizedStringForLanguage(nullptr, wxS("Hello")), std::nullopt);
  tavro::paths::OverrideResourcesDirectory("");
  SetCurrentWZMLocale(wxLANGUAGE_ENGLISH);
}

TEST(Privilege, WriteContentToFileWritesInPlaceButNotThroughALink) {
  TempDir dir;
  std::string path = dir.file("marker");
  EXPECT_TRUE(writeContentToFile(wxString::FromUTF8("/Library/Printers/T\xC3\xA4vro"),
                                 wxString::FromUTF8(path)));
  EXPECT_EQ(ReadFile(path), "/Library/Printers/T\xC3\xA4vro");
  EXPECT_TRUE(writeContentToFile(wxS("x"), wxString::FromUTF8(path)));
  EXPECT_EQ(ReadFile(path), "x");
  WriteFile(dir.file("victim"), "keep");
  std::filesystem::create_symlink(dir.file("victim"), dir.file("link"));
  EXPECT_FALSE(writeContentToFile(wxS("over"), wxString::FromUTF8(dir.file("link"))));
  EXPECT_EQ(ReadFile(dir.file("victim")), "keep");
  EXPECT_FALSE(writeContentToFile(wxS("x"), wxString::FromUTF8(dir.file("none/marker"))));
}

TEST(Privilege, ExecutePermissionTable) {
  TempDir dir;
  WriteFile(dir.file("plain"), "x");
  ::chmod(dir.file("plain").c_str(), 0644);
  EXPECT_TRUE(CheckIfFileHasExecutePermission(wxS("/bin/sh")));
  EXPECT_FALSE(CheckIfFileHasExecutePermission(wxString::FromUTF8(dir.file("missing"))));
  if (::geteuid() != 0) {
    EXPECT_FALSE(CheckIfFileHasExecutePermission(wxString::FromUTF8(dir.file("plain"))));
  }
}

}  // namespace

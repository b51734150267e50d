// Package-version plist, flat package versions, resource copies, and the driver backup and
// rollback on a temporary system root with the real GNU tools behind the privilege double.
#include "foundation/driverbackup.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/downloadlocations.h"
#include "foundation/pathtext.h"
#include "foundation/preferences.h"
#include "foundation/userfolders.h"
#include "foundation/wzmlogger.h"
#include "foundation/wzmutilities.h"
#include "platform/driver_work.h"
#include "platform/paths.h"
#include "platform/privilege.h"
#include "platform/process.h"
#include "testsupport/fifo_watchdog.h"
#include "testsupport/file_util.h"
#include "testsupport/guard_holder.h"
#include "testsupport/scoped_env.h"
#include "testsupport/small_disk.h"
#include "testsupport/stderr_capture.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tree_snapshot.h"
#include "testsupport/wx_base_environment.h"

namespace {

static auto* const kWx = ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

namespace fs = std::filesystem;
namespace priv = tavro::privilege;
using tavro::testing::ReadFile;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

// A system root and a home folder of the test's own.
struct Sandbox {
  TempDir root{"tavro-root"};
  TempDir home{"tavro-home"};
  ScopedEnv rootEnv{"TAVRO_SYSTEM_ROOT", root.path().c_str()};
  ScopedEnv homeEnv{"HOME", home.path().c_str()};
};

using Tree = std::map<std::string, std::string>;
Tree Snapshot(const std::string& top) { return tavro::testing::TreeSnapshot(top); }

// A driver folder of a few files, links and folders, with `tag` in every file.
void MakeDriver(const std::string& driver, const std::string& name, const std::string& tag,
                int extraFiles = 0) {
  const std::string plugin = driver + "/" + name + " (KP).plugin";
  fs::create_directories(plugin + "/Contents/MacOS");
  fs::create_directories(plugin + "/Contents/Resources/de.lproj");
  fs::create_directories(driver + "/PDEs/Filter Bundle");
  WriteFile(plugin + "/Contents/MacOS/" + name + " (KP)", "binary " + tag);
  WriteFile(plugin + "/Contents/Info.plist", "<plist>" + tag + "</plist>");
  WriteFile(plugin + "/Contents/Resources/de.lproj/Localizable.strings", "\"a\"=\"" + tag + "\";");
  WriteFile(driver + "/PDEs/Filter Bundle/it's a file", tag);
  fs::create_symlink("Filter Bundle", driver + "/PDEs/Current");
  for (int i = 0; i < extraFiles; ++i) WriteFile(driver + "/PDEs/f" + std::to_string(i), tag);
}

std::string PluginOf(const std::string& driver, const std::string& name) {
  return driver + "/" + name + " (KP).plugin";
}

// Copies src to dst with cp -a, then drops every second file (cuts a single file to half
// its length): a copy stopped half-way.
priv::RunResult HalfCopy(const std::string& src, const std::string& dst) {
  tavro::process::Run({"cp", "-a", src, dst});
  if (fs::is_regular_file(fs::symlink_status(dst))) {
    fs::resize_file(dst, fs::file_size(dst) / 2);
  } else if (fs::is_directory(fs::symlink_status(dst))) {
    int i = 0;
    std::vector<fs::path> drop;
    for (auto& e : fs::recursive_directory_iterator(dst)) {
      if (e.is_regular_file() && (i++ % 2 == 0)) drop.push_back(e.path());
    }
    for (auto& p : drop) fs::remove(p);
  }
  priv::RunResult r;
  r.started = true;
  r.rawStatus = 1 << 8;
  return r;
}

enum class Fault { CannotStart, DoesNothing, HalfThenFails };

// The n-th run of `tool` (counted from 1) whose arguments name something holding `naming`
// suffers `fault`; every other run is real.
void FaultOnCall(priv::FakeBackend& fake, const std::string& tool, int n, Fault fault,
                 const std::string& naming = "") {
  auto count = std::make_shared<std::atomic<int>>(0);
  fake.SetHandler(tool, [=](const std::vector<std::string>& argv) {
    bool named = naming.empty();
    for (size_t i = 1; i < argv.size(); ++i) named = named || argv[i].find(naming) != std::string::npos;
    if (named && ++*count == n) {
      priv::RunResult r;
      switch (fault) {
        case Fault::CannotStart:
          return r;
        case Fault::DoesNothing:
          r.started = true;
          r.rawStatus = 0;
          return r;
        case Fault::HalfThenFails:
          return HalfCopy(argv[argv.size() - 2], argv.back());
      }
    }
    auto real = tavro::process::Run(argv);
    priv::RunResult r;
    r.started = real.started;
    r.rawStatus = real.rawStatus;
    return r;
  });
}

// --- package-version plist ---

TEST(PackageVersionPlist, EditsTable) {
  Sandbox box;
  const std::string file =
      tavro::paths::UserPreferencesDirectory() + "/com.zuv.packageversion.plist";
  EXPECT_TRUE(GetAllInstalledProductKeys().empty());
  EXPECT_EQ(GetValueForKeyInPackageVersionPlist(wxS("Driver"), wxS("version")), wxString());

  EXPECT_TRUE(AddProductInfoToPackageVersionPlist(
      wxS("Driver"),
      {{wxS("version"), wxS("6.3")}, {wxS(""), wxS("x")}, {wxS("version"), wxS("6.4")}}));
  auto entry = GetAllInfoForProductFromPackageVersionPlist(wxS("Driver"));
  EXPECT_EQ(entry, (std::map<wxString, wxString>{{wxS("version"), wxS("6.4")}}));

  EXPECT_TRUE(AddProductInfoToPackageVersionPlist(
      wxString::FromUTF8("Quill\xC3\xB6m"),
      {{wxS("sp_version"), wxS("2")}, {wxS("custom"), wxS("kept")}}));
  EXPECT_TRUE(AddProductInfoToPackageVersionPlist(wxS("Driver"), {{wxS("short_name"), wxS("D")}}));
  EXPECT_EQ(GetValueForKeyInPackageVersionPlist(wxS("Driver"), wxS("version")), wxS("6.4"));
  EXPECT_EQ(GetValueForKeyInPackageVersionPlist(wxS("Driver"), wxS("short_name")), wxS("D"));
  EXPECT_EQ(
      GetValueForKeyInPackageVersionPlist(wxString::FromUTF8("Quill\xC3\xB6m"), wxS("custom")),
      wxS("kept"));
  EXPECT_EQ(GetAllInstalledProductKeys(),
            (std::vector<wxString>{wxS("Driver"), wxString::FromUTF8("Quill\xC3\xB6m")}));

  EXPECT_TRUE(DeleteItemFromPackageVersionPlist(wxS("Nobody")));
  EXPECT_TRUE(DeleteItemFromPackageVersionPlist(wxS("Driver")));
  EXPECT_TRUE(GetAllInfoForProductFromPackageVersionPlist(wxS("Driver")).empty());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(DeleteItemFromPackageVersionPlist(wxString::FromUTF8("Quill\xC3\xB6m")));
  EXPECT_FALSE(fs::exists(file)) << "the last key goes with the file";
  EXPECT_TRUE(DeleteItemFromPackageVersionPlist(wxS("Driver")));
}

TEST(PackageVersionPlist, DamagedFilesReadAsEmptyTable) {
  Sandbox box;
  const std::string file =
      tavro::paths::UserPreferencesDirectory() + "/com.zuv.packageversion.plist";
  fs::create_directories(tavro::paths::UserPreferencesDirectory());
  const char* contents[] = {
      "not a plist",
      "<?xml version=\"1.0\"?><plist><array><string>x</string></array></plist>",
      "<?xml version=\"1.0\"?><plist><dict><key>Driver</key><string>flat</string></dict></plist>",
  };
  for (const char* content : contents) {
    WriteFile(file, content);
    EXPECT_TRUE(GetAllInfoForProductFromPackageVersionPlist(wxS("Driver")).empty()) << content;
    EXPECT_EQ(GetValueForKeyInPackageVersionPlist(wxS("Driver"), wxS("version")), wxString());
    // A writer starts afresh (or replaces the entry that is no dictionary).
    EXPECT_TRUE(AddProductInfoToPackageVersionPlist(wxS("Driver"), {{wxS("version"), wxS("1")}}));
    EXPECT_EQ(GetValueForKeyInPackageVersionPlist(wxS("Driver"), wxS("version")), wxS("1"));
  }
}

// --- flat package versions ---

TEST(FlatPackageVersion, PackagesMadeByTheTestTable) {
  TempDir dir;
  std::string path = std::string(TAVRO_TOOLS_DIR) + ":" + std::getenv("PATH");
  ScopedEnv env("PATH", path.c_str());
  auto package = [&](const std::string& name, const std::vector<std::string>& payload) {
    std::string pkg = dir.mkdir(name);
    WriteFile(pkg + "/PackageInfo", "identifier=com.zuv.driver\nversion=9\n");
    for (const auto& file : payload) {
      fs::create_directories(fs::path(pkg + "/Payload/" + file).parent_path());
      WriteFile(pkg + "/Payload/" + file, "");
    }
    return pkg;
  };
  const std::string marker = "Applications/Tavro/zuv_pkg_version/";
  std::string plain = package("Driver.pkg", {marker + "6.3.1", "Library/Printers/x"});
  std::string hostile = package("Dri\"ver $(touch pwned) 'x'.pkg", {marker + "7.0"});
  std::string none = package("NoMarker.pkg", {"Applications/Tavro/other/6.3.1"});
  std::string longName = package("Long.pkg", {marker + std::string(60, '9')});
  std::string blanks = package("Blanks.pkg", {marker + " 8.1 "});
  ASSERT_TRUE(
      tavro::process::Run({"tar", "-cf", dir.file("tarred.pkg"), "-C", plain, "."}).succeeded());
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {plain, "6.3.1"},
      {dir.file("tarred.pkg"), "6.3.1"},
      {hostile, "7.0"},
      {none, ""},
      {longName, std::string(49, '9')},
      {blanks, "8.1"},
      {dir.file("missing.pkg"), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetFlatPackageVersion(c.path.c_str()).utf8_string(), c.want) << c.path;
  }
  EXPECT_EQ(GetFlatPackageVersion(nullptr), wxString());
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir.file("pwned")));
  ScopedEnv noTools("PATH", dir.file("empty").c_str());
  EXPECT_EQ(GetFlatPackageVersion(plain.c_str()), wxString()) << "pkgutil cannot start";
}

// --- copying resources ---

void MakeSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(fd);
}

TEST(CopyResources, UncopyableItemsTable) {
  struct Case {
    const char* socketName;
    bool ok;
  };
  const Case cases[] = {{".DS_Store", true}, {"Model", false}, {nullptr, true}};
  for (const auto& c : cases) {
    TempDir dir;
    std::string src = dir.mkdir("s");
    dir.mkdir("s/sub");
    WriteFile(src + "/a", "A");
    WriteFile(src + "/sub/b", "B");
    ::chmod((src + "/a").c_str(), 0666);
    ::chmod((src + "/sub").c_str(), 0777);
    fs::create_symlink("a", src + "/link");
    if (c.socketName) MakeSocket(src + "/sub/" + c.socketName);
    std::string dst = dir.file("new parent/deeper/ZuvUpdateHelper");
    tavro::testing::StderrCapture err;
    EXPECT_EQ(CopyResourcesForMac(wxString::FromUTF8(src), wxString::FromUTF8(dst)), c.ok)
        << (c.socketName ? c.socketName : "none");
    std::string console = err.Finish();
    EXPECT_EQ(console.find("Got error while copying::") != std::string::npos, !c.ok) << console;
    if (c.ok) {
      EXPECT_EQ(ReadFile(dst + "/a"), "A");
      EXPECT_EQ(ReadFile(dst + "/sub/b"), "B");
      EXPECT_EQ(fs::read_symlink(dst + "/link"), "a");
      EXPECT_FALSE(fs::exists(dst + "/sub/.DS_Store"));
    }
    // Whatever happened, nothing of the copy is writable by group or others.
    for (auto& e : fs::recursive_directory_iterator(dst)) {
      if (e.is_symlink()) continue;
      EXPECT_EQ(
          fs::status(e.path()).permissions() & (fs::perms::group_write | fs::perms::others_write),
          fs::perms::none)
          << e.path();
    }
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("new parent").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
}

TEST(CopyResources, ExistingDestinationIsNotMergedInto) {
  TempDir dir;
  WriteFile(dir.file("src"), "new");
  WriteFile(dir.file("dst"), "old");
  EXPECT_FALSE(CopyResourcesForMac(wxString::FromUTF8(dir.file("src")),
                                   wxString::FromUTF8(dir.file("dst"))));
  EXPECT_EQ(ReadFile(dir.file("dst")), "old");
  EXPECT_FALSE(CopyResourcesForMac(wxString::FromUTF8(dir.file("missing")),
                                   wxString::FromUTF8(dir.file("other"))));
  EXPECT_FALSE(fs::exists(dir.file("other")));
}

// --- status file ---

TEST(BackupStatus, StatusFileTable) {
  Sandbox box;
  const std::string backup = GetDriverBackupDirectory();
  fs::create_directories(backup);
  struct Case {
    const char* content;
    bool complete;
  };
  const Case cases[] = {
      {"BackupStatus=1\n", true},      {"backupstatus=1", true},
      {"BACKUPSTATUS=1\r\n", true},    {"BackupStatus  =1  \n", true},
      {"x=y\nBackupStatus=1\n", true}, {"BackupStatus= 1\n", false},
      {"BackupStatus=0\n", false},     {"BackupStatus\n", false},
      {" BackupStatus=1\n", false},    {"", false},
  };
  for (const auto& c : cases) {
    WriteFile(backup + "/RESULT_Model", c.content);
    EXPECT_EQ(GetDriverBackupStatus(wxS("Model")), c.complete) << c.content;
  }
  fs::remove(backup + "/RESULT_Model");
  EXPECT_FALSE(GetDriverBackupStatus(wxS("Model")));
  fs::create_directories(backup + "/RESULT_Folder");
  EXPECT_FALSE(GetDriverBackupStatus(wxS("Folder")));
  WriteFile(box.root.file("RESULT_x"), "BackupStatus=1\n");
  for (const char* bad : {"..", "../../../..", "a/b", ""})
    EXPECT_FALSE(GetDriverBackupStatus(wxString::FromUTF8(bad))) << bad;
}

// --- cut work ---

// What a check reads before it asks where the drivers lie: each mark a cut leaves in the
// backup folder counts, whatever the driver's name holds; the complete pair and hidden names
// of no cut work do not, and neither does a backup folder that is not there.
TEST(CutWorkMarks, AnyMarkInTheBackupFolderTable) {
  Sandbox box;
  const std::string backup = GetDriverBackupDirectory();
  EXPECT_FALSE(AnyDriverWorkWasCut()) << "no backup folder";
  struct Case {
    std::vector<const char*> names;
    bool cut;
  };
  const Case cases[] = {
      {{}, false},
      {{"Model", "RESULT_Model"}, false},
      {{".DS_Store", ".Model.old", ".RESULT_Model", ".partial", ".RESULT_.new"}, false},
      {{"Model", ".Model.partial"}, true},
      {{".RESULT_Model.new"}, true},
      {{".Model.earlier"}, true},
      {{".RESULT_Model.earlier"}, true},
      {{"RESULT_Model", ".RESULT_Model.rollback"}, true},
      {{".RESULT_Model.installing"}, true},
      {{".Press 7.1.partial"}, true},           // a driver's name with dots in it
      {{".RESULT_x.partial"}, true},            // the copy of a driver named "RESULT_x"
      {{".RESULT_RESULT_x.installing"}, true},  // and its install's record
  };
  for (const Case& c : cases) {
    std::string listed;
    fs::remove_all(backup);
    fs::create_directories(backup);
    for (const char* name : c.names) {
      WriteFile(backup + "/" + name, "x");
      listed += std::string(name) + " ";
    }
    EXPECT_EQ(AnyDriverWorkWasCut(), c.cut) << listed;
  }
}

// Something planted in the status's place is no status: a FIFO is not waited on, a link to
// a device is not read, and neither is touched.
TEST(BackupStatus, PlantedThingsAreNoStatusTable) {
  Sandbox box;
  const std::string backup = GetDriverBackupDirectory();
  fs::create_directories(backup);
  const std::string status = backup + "/RESULT_Model";
  WriteFile(box.root.file("complete"), "BackupStatus=1\n");
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(status.c_str(), 0600), 0); }},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", status); }},
      {"link to a complete status", [&] { fs::create_symlink(box.root.file("complete"), status); }},
  };
  for (const Case& c : cases) {
    fs::remove(status);
    c.plant();
    bool complete = true;
    EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(
        status, [&] { complete = GetDriverBackupStatus(wxS("Model")); }))
        << c.name;
    EXPECT_FALSE(complete) << c.name;
    EXPECT_TRUE(fs::is_symlink(status) || fs::is_fifo(status)) << c.name;
  }
}

TEST(BackupStatus, WriteoutOnlyWhenAbsent) {
  Sandbox box;
  auto fake = std::make_shared<priv::FakeBackend>();
  priv::ScopedBackend scope(fake);
  AuthorizationRef auth = nullptr;
  ASSERT_TRUE(registerAuthorizations(auth));
  const std::string backup = GetDriverBackupDirectory();
  fs::create_directories(backup);
  EXPECT_TRUE(WriteoutDriverBackupStatus(wxS("Model"), auth));
  EXPECT_EQ(ReadFile(backup + "/RESULT_Model"), "BackupStatus=1\n");
  WriteFile(backup + "/RESULT_Model", "BackupStatus=0\n");
  EXPECT_FALSE(WriteoutDriverBackupStatus(wxS("Model"), auth));
  EXPECT_EQ(ReadFile(backup + "/RESULT_Model"), "BackupStatus=0\n");
  EXPECT_FALSE(WriteoutDriverBackupStatus(wxS(".."), auth));
  AuthorizationRef none = nullptr;
  EXPECT_FALSE(WriteoutDriverBackupStatus(wxS("Other"), none));
  EXPECT_FALSE(fs::exists(backup + "/RESULT_Other"));
  unregisterAuthorizations(auth);
}

// --- backup and rollback road tests ---

class DriverRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the backup belongs to root: needs root";
    driver_ = tavro::paths::PrintersDirectory() + "/Tavro Maker/Model";
    MakeDriver(driver_, "Model", "old", 20);
    product_.SetPluginPath(wxString::FromUTF8(PluginOf(driver_, "Model")));
    outstanding_ = priv::OutstandingHandles();
  }
  void TearDown() override { EXPECT_EQ(priv::OutstandingHandles(), outstanding_); }

  // A complete backup of the "old" driver, then the driver patched to "new".
  void BackUpThenPatch() {
    AuthorizationRef auth = nullptr;
    ASSERT_TRUE(registerAuthorizations(auth));
    ASSERT_TRUE(backUpCurrentMacDriver(&product_, auth));
    unregisterAuthorizations(auth);
    oldTree_ = Snapshot(driver_);
    fs::remove_all(driver_);
    MakeDriver(driver_, "Model", "new", 25);
    newTree_ = Snapshot(driver_);
  }

  std::string Backup() const { return GetDriverBackupDirectory(); }
  std::string Copy() const { return Backup() + "/Model"; }
  std::string Status() const { return Backup() + "/RESULT_Model"; }

  Sandbox box_;
  std::shared_ptr<priv::FakeBackend> fake_ = std::make_shared<priv::FakeBackend>();
  priv::ScopedBackend rights_{fake_};
  std::vector<std::pair<wxString, wxString>> messages_;
  tavro::foundation::ScopedMessageBoxHook hook_{
      [this](const wxString& m, const wxString& c) { messages_.emplace_back(m, c); }};
  Product product_;
  std::string driver_;
  Tree oldTree_, newTree_;
  int outstanding_ = 0;
};

const wxString kFailed =
    wxS("The printer driver rollback failed. Please contact technical support.");
const wxString kBroken = wxS("The printer driver package is broken. Please reinstall the driver.");

TEST_F(DriverRoad, BackupFromEveryEarlierStateTable) {
  enum class State { None, CopyWithoutStatus, Complete, EarlierComplete };
  for (State state :
       {State::None, State::CopyWithoutStatus, State::Complete, State::EarlierComplete}) {
    fs::remove_all(Backup());
    fs::create_directories(Backup());
    if (state != State::None) {
      MakeDriver(Copy(), "Model", state == State::Complete ? "old" : "earlier", 3);
      if (state != State::CopyWithoutStatus) WriteFile(Status(), "BackupStatus=1\n");
    }
    AuthorizationRef auth = nullptr;
    ASSERT_TRUE(registerAuthorizations(auth));
    EXPECT_TRUE(backUpCurrentMacDriver(&product_, auth)) << static_cast<int>(state);
    unregisterAuthorizations(auth);
    EXPECT_EQ(Snapshot(Copy()), Snapshot(driver_)) << static_cast<int>(state);
    EXPECT_EQ(ReadFile(Status()), "BackupStatus=1\n");
    EXPECT_TRUE(GetDriverBackupStatus(wxS("Model")));
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(Backup())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Model", "RESULT_Model"})) << "no leftovers";
    for (auto& e : fs::recursive_directory_iterator(Copy())) {
      if (e.is_directory() && !e.is_symlink()) {
        EXPECT_EQ(fs::status(e.path()).permissions(), static_cast<fs::perms>(0555)) << e.path();
      }
    }
    struct stat st {};
    ASSERT_EQ(::lstat(Backup().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
}

TEST_F(DriverRoad, FailedBackupKeepsTheEarlierCompleteOneTable) {
  BackUpThenPatch();  // backup holds "old", the driver is "new"
  const Tree earlier = Snapshot(Copy());
  const Tree backupFolder = Snapshot(Backup());
  struct Case {
    const char* step;
    const char* tool;
    int call;  // which run of the tool during the backup
  };
  const Case steps[] = {
      {"copy the driver", "/bin/cp", 1},
      {"write the status", "/bin/cp", 2},
      {"status aside", "/bin/mv", 1},
      {"copy aside", "/bin/mv", 2},
      {"new copy in", "/bin/mv", 3},
      {"new status in", "/bin/mv", 4},
  };
  for (const auto& step : steps) {
    for (Fault fault : {Fault::CannotStart, Fault::DoesNothing, Fault::HalfThenFails}) {
      SCOPED_TRACE(std::string(step.step) + " fault " + std::to_string(static_cast<int>(fault)));
      fake_->SetTool("/bin/cp", priv::FakeBackend::Tool::Run);
      fake_->SetTool("/bin/mv", priv::FakeBackend::Tool::Run);
      FaultOnCall(*fake_, step.tool, step.call, fault);
      AuthorizationRef auth = nullptr;
      ASSERT_TRUE(registerAuthorizations(auth));
      EXPECT_FALSE(backUpCurrentMacDriver(&product_, auth));
      unregisterAuthorizations(auth);
      EXPECT_EQ(Snapshot(Copy()), earlier);
      EXPECT_TRUE(GetDriverBackupStatus(wxS("Model")));
      EXPECT_EQ(Snapshot(Backup()), backupFolder) << "nothing new left behind";
    }
  }
  // With the faults gone the next backup replaces the earlier one.
  fake_->SetTool("/bin/cp", priv::FakeBackend::Tool::Run);
  fake_->SetTool("/bin/mv", priv::FakeBackend::Tool::Run);
  AuthorizationRef auth = nullptr;
  ASSERT_TRUE(registerAuthorizations(auth));
  EXPECT_TRUE(backUpCurrentMacDriver(&product_, auth));
  unregisterAuthorizations(auth);
  EXPECT_EQ(Snapshot(Copy()), newTree_);
  EXPECT_TRUE(GetDriverBackupStatus(wxS("Model")));

  // A backup needs rights; without a handle nothing runs.
  size_t runs = fake_->Runs().size();
  AuthorizationRef none = nullptr;
  EXPECT_FALSE(backUpCurrentMacDriver(&product_, none));
  EXPECT_FALSE(backUpCurrentMacDriver(nullptr, none));
  EXPECT_EQ(fake_->Runs().size(), runs);
}

TEST_F(DriverRoad, BackupCutHalfWayIsPutRightByTheNextOne) {
  BackUpThenPatch();
  const Tree earlier = Snapshot(Copy());
  // A run that ended between its moves: the earlier pair aside, the new copy not yet in.
  fs::rename(Copy(), Backup() + "/.Model.earlier");
  fs::rename(Status(), Backup() + "/.RESULT_Model.earlier");
  fs::create_directories(Backup() + "/.Model.partial/half");
  fake_->SetTool("/bin/cp", priv::FakeBackend::Tool::FailToStart);
  AuthorizationRef auth = nullptr;
  ASSERT_TRUE(registerAuthorizations(auth));
  EXPECT_FALSE(backUpCurrentMacDriver(&product_, auth));
  unregisterAuthorizations(auth);
  EXPECT_EQ(Snapshot(Copy()), earlier);
  EXPECT_TRUE(GetDriverBackupStatus(wxS("Model")));
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(Backup())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Model", "RESULT_Model"}));
}

// Everything is done when the success shows: the replaced driver and the spent status are
// gone, and nothing privileged runs after it, so the program may end as soon as it answers.
TEST_F(DriverRoad, RollbackPutsTheBackupInPlace) {
  BackUpThenPatch();
  ASSERT_NE(oldTree_, newTree_);
  struct AtAnswer {
    bool shown = false;
    std::vector<std::string> backupFolder;
    bool oldLeft = true;
    std::size_t runs = 0;
  } atAnswer;
  {
    tavro::foundation::ScopedMessageBoxHook answer([&](const wxString& m, const wxString& c) {
      messages_.emplace_back(m, c);
      atAnswer.shown = true;
      for (auto& e : fs::directory_iterator(Backup()))
        atAnswer.backupFolder.push_back(e.path().filename());
      atAnswer.oldLeft = fs::exists(driver_ + "_old");
      atAnswer.runs = fake_->Runs().size();
    });
    EXPECT_TRUE(rollbackCurrentMacDriver(&product_));
  }
  ASSERT_TRUE(atAnswer.shown);
  EXPECT_FALSE(atAnswer.oldLeft) << "the replaced driver is gone before the answer";
  EXPECT_EQ(atAnswer.backupFolder, std::vector<std::string>{})
      << "the backup and its status are gone before the answer";
  EXPECT_EQ(fake_->Runs().size(), atAnswer.runs) << "nothing ran after the answer";
  EXPECT_EQ(Snapshot(driver_), oldTree_);
  EXPECT_FALSE(fs::exists(Copy()));
  EXPECT_FALSE(fs::exists(Status()));
  EXPECT_FALSE(GetDriverBackupStatus(wxS("Model")));
  EXPECT_FALSE(fs::exists(driver_ + "_backup"));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].first, wxS("The printer driver has been rolled back successfully."));
  EXPECT_EQ(messages_[0].second, wxS("Tavro Driver Updater"));
}

TEST_F(DriverRoad, RollbackFaultPerStepTable) {
  struct Case {
    const char* step;
    const char* tool;
    int call;  // which run of the tool during the rollback
  };
  const Case steps[] = {
      {"status aside", "/bin/mv", 1},
      {"11: move the driver out", "/bin/mv", 2},
      {"12: move the backup into place", "/bin/mv", 3},
  };
  for (const auto& step : steps) {
    for (Fault fault : {Fault::CannotStart, Fault::DoesNothing, Fault::HalfThenFails}) {
      SCOPED_TRACE(std::string(step.step) + " fault " + std::to_string(static_cast<int>(fault)));
      fake_->SetTool("/bin/cp", priv::FakeBackend::Tool::Run);
      fake_->SetTool("/bin/mv", priv::FakeBackend::Tool::Run);
      fs::remove_all(Backup());
      fs::remove_all(driver_);
      MakeDriver(driver_, "Model", "old", 20);
      BackUpThenPatch();
      const Tree backupBefore = Snapshot(Backup());
      messages_.clear();
      FaultOnCall(*fake_, step.tool, step.call, fault);
      EXPECT_FALSE(rollbackCurrentMacDriver(&product_));
      EXPECT_EQ(Snapshot(driver_), newTree_) << "the installed driver is as before";
      EXPECT_FALSE(fs::exists(driver_ + "_backup"));
      EXPECT_FALSE(fs::exists(driver_ + "_old"));
      EXPECT_EQ(Snapshot(Backup()), backupBefore) << "the backup and its status stay";
      EXPECT_TRUE(GetDriverBackupStatus(wxS("Model")));
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0].first, kFailed);
      EXPECT_EQ(priv::OutstandingHandles(), outstanding_) << "the rights are freed";
    }
  }
}

TEST_F(DriverRoad, RollbackWhoseRemovalsFailLeavesNoCompleteStatusTable) {
  for (auto fault : {priv::FakeBackend::Tool::DoNothing, priv::FakeBackend::Tool::FailToStart}) {
    SCOPED_TRACE(static_cast<int>(fault));
    fake_->SetTool("/bin/rm", priv::FakeBackend::Tool::Run);
    fs::remove_all(Backup());
    fs::remove_all(driver_);
    MakeDriver(driver_, "Model", "old", 20);
    BackUpThenPatch();
    messages_.clear();
    fake_->SetTool("/bin/rm", fault);  // the removal of the replaced driver and of the status
    tavro::testing::StderrCapture err;
    EXPECT_TRUE(rollbackCurrentMacDriver(&product_));
    const std::string console = err.Finish();
    EXPECT_EQ(Snapshot(driver_), oldTree_);
    EXPECT_FALSE(fs::exists(Copy()));
    EXPECT_FALSE(GetDriverBackupStatus(wxS("Model"))) << "no complete status without its copy";
    // Both stay: the one removal took neither.
    EXPECT_NE(console.find("TRX Rollback: Fail to remove the current driver package!"),
              std::string::npos);
    EXPECT_NE(console.find("TRX Rollback: Fail to remove the backup package after rollback!"),
              std::string::npos);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].first, wxS("The printer driver has been rolled back successfully."));
    // What the removal left, the next backup and rollback clear.
    fake_->SetTool("/bin/rm", priv::FakeBackend::Tool::Run);
    AuthorizationRef auth = nullptr;
    ASSERT_TRUE(registerAuthorizations(auth));
    EXPECT_TRUE(backUpCurrentMacDriver(&product_, auth));
    unregisterAuthorizations(auth);
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(Backup())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Model", "RESULT_Model"}));
    EXPECT_TRUE(rollbackCurrentMacDriver(&product_));
    EXPECT_FALSE(fs::exists(driver_ + "_old"));
    EXPECT_EQ(Snapshot(driver_), oldTree_);
  }
}

// --- cut runs ---

// Runs `work` in a child process in which the n-th run of `tool` does its work and then the
// child is killed, as a power cut or a kill would stop the program right after that step.
// True when the child was stopped there (false: the work ended before that step).
bool CutAfterStep(priv::FakeBackend& fake, const std::string& tool, int n,
                  const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    auto count = std::make_shared<int>(0);
    fake.SetHandler(tool, [count, n](const std::vector<std::string>& argv) {
      tavro::process::Result real = tavro::process::Run(argv);
      if (++*count == n) ::kill(::getpid(), SIGKILL);
      priv::RunResult r;
      r.started = real.started;
      r.rawStatus = real.rawStatus;
      return r;
    });
    work();
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

struct CutStep {
  const char* step;
  const char* tool;
  int call;  // which run of the tool
};

// The backup folder's names, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A rollback cut after each of its steps, then the next start: the driver is whole and has
// its way back (the backup with its status), or the rollback is finished; nothing is left.
TEST_F(DriverRoad, RollbackCutAfterEachStepIsBroughtWholeTable) {
  const CutStep steps[] = {
      {"status aside", "/bin/mv", 1},         {"driver aside", "/bin/mv", 2},
      {"backup in place", "/bin/mv", 3},      {"removal of the replaced driver", "/bin/rm", 1},
      {"the outcome synced", "/bin/sync", 1},
  };
  for (const CutStep& step : steps) {
    // What the next start does, and what the next rollback does before it touches anything.
    for (bool byRollback : {false, true}) {
      SCOPED_TRACE(std::string(step.step) + (byRollback ? ", then a rollback" : ", then a start"));
      fs::remove_all(Backup());
      fs::remove_all(driver_);
      fs::remove_all(driver_ + "_old");
      MakeDriver(driver_, "Model", "old", 20);
      BackUpThenPatch();
      messages_.clear();
      ASSERT_TRUE(CutAfterStep(*fake_, step.tool, step.call,
                               [this] { rollbackCurrentMacDriver(&product_); }));
      fake_->SetTool(step.tool, priv::FakeBackend::Tool::Run);
      if (byRollback) {
        // The rollback brings the cut one whole first, then rolls back (if it still can).
        const bool finished = !fs::exists(Copy()) && Snapshot(driver_) == oldTree_;
        EXPECT_EQ(rollbackCurrentMacDriver(&product_), !finished);
      } else {
        // Cut after its last steps, the rollback left nothing to do.
        EXPECT_EQ(DriverWorkWasCut(product_.GetPluginPath()), std::string(step.tool) == "/bin/mv");
        EXPECT_EQ(AnyDriverWorkWasCut(), DriverWorkWasCut(product_.GetPluginPath()));
        EXPECT_TRUE(RecoverCutDriverWork(product_.GetPluginPath()));
        EXPECT_FALSE(DriverWorkWasCut(product_.GetPluginPath()));
      }
      const Tree now = Snapshot(driver_);
      if (now == newTree_) {
        // Undone: the way back is there, whole.
        EXPECT_EQ(Snapshot(Copy()), oldTree_);
        EXPECT_TRUE(GetDriverBackupStatus(wxS("Model")));
        EXPECT_EQ(Names(Backup()), (std::vector<std::string>{"Model", "RESULT_Model"}));
      } else {
        EXPECT_EQ(now, oldTree_) << "the driver is the new one or the backed-up one, whole";
        EXPECT_FALSE(GetDriverBackupStatus(wxS("Model")));
        EXPECT_EQ(Names(Backup()), std::vector<std::string>{});
      }
      EXPECT_FALSE(fs::exists(driver_ + "_old"));
      if (byRollback) {
        EXPECT_EQ(now, oldTree_) << "the rollback the user asked for is done";
      }
    }
  }
}

// A Revert's outcome is on disk before the user is told: the folders whose names it changed
// (the driver's parent, where the backup moved in, and the backup folder, where the status
// went) are synced after its last move and removal. A power cut once "rolled back
// successfully" is shown then finds neither the replaced driver back nor Revert offered.
TEST_F(DriverRoad, RevertIsSyncedBeforeItIsTold) {
  BackUpThenPatch();
  TempDir logs{"tavro-sync-log"};
  const std::string syncLog = logs.file("sync");
  // Each move and removal writes down in the sync log, before it runs, the folders whose names
  // it changes; the preloaded library writes down every sync the kernel is asked for.
  auto note = [&](const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return;
    std::ofstream(syncLog, std::ios::app)
        << "change " << st.st_dev << ":" << st.st_ino << " " << folder << "\n";
  };
  for (const std::string tool : {"/bin/mv", "/bin/rm"}) {
    fake_->SetHandler(tool, [&, tool](const std::vector<std::string>& argv) {
      std::vector<std::string> named;
      for (size_t i = 1; i < argv.size(); ++i)
        if (argv[i].empty() || argv[i][0] != '-') named.push_back(argv[i]);
      for (size_t i = 0; i < named.size(); ++i) {
        const bool intoFolder =
            tool == "/bin/mv" && i + 1 == named.size() && fs::is_directory(named[i]);
        note(intoFolder ? named[i] : fs::path(named[i]).parent_path().string());
      }
      const auto real = tavro::process::Run(argv);
      priv::RunResult r;
      r.started = real.started;
      r.rawStatus = real.rawStatus;
      return r;
    });
  }
  std::string loggedWhenTold;
  tavro::foundation::ScopedMessageBoxHook told([&](const wxString& m, const wxString&) {
    messages_.emplace_back(m, wxString());
    loggedWhenTold = ReadFile(syncLog);
  });
  {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions =
        (asan != nullptr && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
    ScopedEnv linkOrder{"ASAN_OPTIONS", asanOptions.c_str()};
    ScopedEnv preload{"LD_PRELOAD", TAVRO_SYNC_LOG_LIBRARY};
    ScopedEnv log{"TAVRO_SYNC_LOG", syncLog.c_str()};
    ASSERT_TRUE(rollbackCurrentMacDriver(&product_));
  }
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].first, wxS("The printer driver has been rolled back successfully."));
  // On disk when the user is told, as a journalling file system keeps names: a folder's names
  // as of its last sync (the folder's own, or its whole file system's). Every folder a move
  // or removal changed is synced after that change.
  struct Line {
    std::string call, dev, inode, path;
  };
  std::vector<Line> lines;
  std::istringstream in(loggedWhenTold);
  std::string call, id, path;
  while (in >> call >> id && std::getline(in >> std::ws, path)) {
    const size_t colon = id.find(':');
    lines.push_back({call, id.substr(0, colon), id.substr(colon + 1), path});
  }
  std::set<std::string> changed;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].call != "change") continue;
    changed.insert(lines[i].path);
    bool synced = false;
    for (size_t j = i + 1; j < lines.size() && !synced; ++j)
      synced = (lines[j].call == "syncfs" && lines[j].dev == lines[i].dev) ||
               (lines[j].call != "change" && lines[j].dev == lines[i].dev &&
                lines[j].inode == lines[i].inode);
    EXPECT_TRUE(synced) << lines[i].path << " changed and not synced before the user is told";
  }
  EXPECT_EQ(changed, (std::set<std::string>{fs::path(driver_).parent_path().string(), Backup()}));
  EXPECT_EQ(Snapshot(driver_), oldTree_);
}

// Another user's rollback cut with its status or its driver aside, then this user's rollback,
// its row listed with the version installed before the cut: a driver aside is no driver
// changed since the list. The cut one is brought whole, then this rollback runs.
TEST_F(DriverRoad, RollbackAfterAnotherProgramsCutOneIsNotTakenForAChangedDriverTable) {
  const CutStep steps[] = {
      {"status aside", "/bin/mv", 1},
      {"driver aside", "/bin/mv", 2},
  };
  for (const CutStep& step : steps) {
    SCOPED_TRACE(step.step);
    fs::remove_all(Backup());
    fs::remove_all(driver_);
    fs::remove_all(driver_ + "_old");
    MakeDriver(driver_, "Model", "old", 20);
    BackUpThenPatch();
    // The version the row was listed with, as the installed driver says it.
    WriteFile(PluginOf(driver_, "Model") + "/Contents/Info.plist",
              "<plist><dict><key>CFBundleVersion</key><string>2.0</string></dict></plist>");
    product_.SetInstalledVersion(wxS("2.0"));
    ASSERT_TRUE(CutAfterStep(*fake_, step.tool, step.call,
                             [this] { rollbackCurrentMacDriver(&product_); }));
    fake_->SetTool(step.tool, priv::FakeBackend::Tool::Run);
    messages_.clear();
    EXPECT_TRUE(rollbackCurrentMacDriver(&product_));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].first, wxS("The printer driver has been rolled back successfully."));
    EXPECT_EQ(Snapshot(driver_), oldTree_);
    EXPECT_FALSE(fs::exists(driver_ + "_old"));
    EXPECT_EQ(Names(Backup()), std::vector<std::string>{});
  }
  product_.SetInstalledVersion(wxString());
}

// A backup cut after each of its steps, then the next start or the next backup: the driver
// untouched, one complete backup with its status, nothing left under a hidden name.
TEST_F(DriverRoad, BackupCutAfterEachStepIsBroughtWholeTable) {
  const CutStep steps[] = {
      {"copy made", "/bin/cp", 1},       {"copy's folders sealed", "/usr/bin/find", 1},
      {"status written", "/bin/cp", 2},  {"status aside", "/bin/mv", 1},
      {"copy aside", "/bin/mv", 2},      {"new copy in", "/bin/mv", 3},
      {"new status in", "/bin/mv", 4},   {"earlier copy removed", "/bin/rm", 1},
  };
  for (const CutStep& step : steps) {
    for (bool byBackup : {false, true}) {
      SCOPED_TRACE(std::string(step.step) + (byBackup ? ", then a backup" : ", then a start"));
      fs::remove_all(Backup());
      fs::remove_all(driver_);
      MakeDriver(driver_, "Model", "old", 20);
      BackUpThenPatch();
      ASSERT_TRUE(CutAfterStep(*fake_, step.tool, step.call, [this] {
        AuthorizationRef auth = nullptr;
        if (registerAuthorizations(auth)) backUpCurrentMacDriver(&product_, auth);
      }));
      fake_->SetTool(step.tool, priv::FakeBackend::Tool::Run);
      if (byBackup) {
        AuthorizationRef auth = nullptr;
        ASSERT_TRUE(registerAuthorizations(auth));
        EXPECT_TRUE(backUpCurrentMacDriver(&product_, auth));
        unregisterAuthorizations(auth);
        EXPECT_EQ(Snapshot(Copy()), newTree_);
      } else {
        EXPECT_EQ(AnyDriverWorkWasCut(), DriverWorkWasCut(product_.GetPluginPath()));
        EXPECT_TRUE(RecoverCutDriverWork(product_.GetPluginPath()));
        const Tree copy = Snapshot(Copy());
        EXPECT_TRUE(copy == oldTree_ || copy == newTree_) << "one complete copy";
      }
      EXPECT_EQ(Snapshot(driver_), newTree_);
      EXPECT_TRUE(GetDriverBackupStatus(wxS("Model")));
      EXPECT_EQ(Names(Backup()), (std::vector<std::string>{"Model", "RESULT_Model"}));
    }
  }
}

// A rollback's put-back cut at every step, driven again until it is whole: recovery that is
// itself cut is finished by the next one.
TEST_F(DriverRoad, RecoveryCutItselfIsFinishedByTheNext) {
  BackUpThenPatch();
  ASSERT_TRUE(CutAfterStep(*fake_, "/bin/mv", 2, [this] { rollbackCurrentMacDriver(&product_); }));
  ASSERT_FALSE(fs::exists(driver_)) << "cut with the driver aside";
  // The recovery's first move (the driver back) is cut too.
  ASSERT_TRUE(CutAfterStep(*fake_, "/bin/mv", 1,
                           [this] { RecoverCutDriverWork(product_.GetPluginPath()); }));
  fake_->SetTool("/bin/mv", priv::FakeBackend::Tool::Run);
  EXPECT_TRUE(RecoverCutDriverWork(product_.GetPluginPath()));
  EXPECT_EQ(Snapshot(driver_), newTree_);
  EXPECT_EQ(Snapshot(Copy()), oldTree_);
  EXPECT_TRUE(GetDriverBackupStatus(wxS("Model")));
  EXPECT_EQ(Names(Backup()), (std::vector<std::string>{"Model", "RESULT_Model"}));
}

// --- the way back of an install ---

// A driver folder whose plug-in says it is `version`, with `tag` in every file.
void MakeVersionedDriver(const std::string& driver, const std::string& version,
                         const std::string& tag) {
  MakeDriver(driver, "Model", tag, 3);
  WriteFile(PluginOf(driver, "Model") + "/Contents/Info.plist",
            "<plist><dict><key>CFBundleVersion</key><string>" + version +
                "</string></dict></plist>");
}

// The backup holds the "earlier" driver (1.0), the "old" one (2.0) is installed, and an
// install of a newer one is about to begin.
class InstallRoad : public DriverRoad {
 protected:
  void SetUp() override {
    DriverRoad::SetUp();
    if (IsSkipped()) return;
    Lay();
  }
  void Lay() {
    fs::remove_all(Backup());
    fs::remove_all(driver_);
    fs::remove_all(driver_ + "_old");
    fs::remove_all(Receipts());
    MakeVersionedDriver(driver_, "1.0", "earlier");
    earlierTree_ = Snapshot(driver_);
    AuthorizationRef auth = nullptr;
    ASSERT_TRUE(registerAuthorizations(auth));
    ASSERT_TRUE(backUpCurrentMacDriver(&product_, auth));
    unregisterAuthorizations(auth);
    fs::remove_all(driver_);
    MakeVersionedDriver(driver_, "2.0", "old");
    oldTree_ = Snapshot(driver_);
  }
  bool Begin() {
    AuthorizationRef auth = nullptr;
    if (!registerAuthorizations(auth)) return false;
    const bool begun = BackUpDriverBeforeInstall(&product_, auth);
    unregisterAuthorizations(auth);
    return begun;
  }
  // Begin, then the record names the package about to run: com.zuv.driver.Model 3.0.
  bool BeginNamingThePackage() {
    if (!Begin()) return false;
    const std::string package = packages_.mkdir("pkg-" + std::to_string(++packageCount_));
    fs::create_directories(package + "/Payload");
    WriteFile(package + "/PackageInfo", "identifier=com.zuv.driver.Model\nversion=3.0\n");
    AuthorizationRef auth = nullptr;
    if (!registerAuthorizations(auth)) return false;
    const bool named = NameDriverInstallPackage(&product_, auth, wxString::FromUTF8(package));
    unregisterAuthorizations(auth);
    return named;
  }
  // What an installer does to the driver: the whole new version in its place.
  void InstallNew() {
    fs::remove_all(driver_);
    MakeVersionedDriver(driver_, "3.0", "new");
    newTree_ = Snapshot(driver_);
  }
  std::string Receipts() const { return tavro::paths::MapPath("/private/var/db/receipts"); }
  // The receipt the package installer writes at its very end.
  void WriteReceipt(const std::string& identifier = "com.zuv.driver.Model",
                    const std::string& version = "3.0") {
    fs::create_directories(Receipts());
    WriteFile(Receipts() + "/" + identifier + ".plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "<key>PackageIdentifier</key><string>" +
                  identifier + "</string>\n<key>PackageVersion</key><string>" + version +
                  "</string>\n</dict>\n</plist>\n");
  }
  // The way back is the earlier driver, whole, and nothing of the install is left.
  void ExpectEarlierWayBack() {
    EXPECT_EQ(Snapshot(Copy()), earlierTree_);
    EXPECT_TRUE(GetDriverBackupStatus(wxS("Model")));
    EXPECT_EQ(Names(Backup()), (std::vector<std::string>{"Model", "RESULT_Model"}));
    EXPECT_FALSE(DriverWorkWasCut(product_.GetPluginPath()));
  }
  Tree earlierTree_;
  TempDir packages_{"tavro-packages"};
  int packageCount_ = 0;
};

// The install's backup replaces the earlier one only once the install has succeeded; until
// then the earlier one stands aside beside the new one and the install's record.
TEST_F(InstallRoad, EarlierBackupStaysUntilTheInstallSucceeds) {
  ASSERT_TRUE(Begin());
  EXPECT_EQ(Snapshot(Copy()), oldTree_);
  EXPECT_EQ(Snapshot(Backup() + "/.Model.earlier"), earlierTree_);
  EXPECT_TRUE(fs::exists(Backup() + "/.RESULT_Model.earlier"));
  EXPECT_TRUE(DriverWorkWasCut(product_.GetPluginPath())) << "an install under way counts as cut";
  InstallNew();
  AuthorizationRef auth = nullptr;
  ASSERT_TRUE(registerAuthorizations(auth));
  EXPECT_TRUE(KeepDriverInstall(&product_, auth));
  unregisterAuthorizations(auth);
  EXPECT_EQ(Snapshot(driver_), newTree_);
  EXPECT_EQ(Snapshot(Copy()), oldTree_) << "the way back is the driver the install replaced";
  EXPECT_TRUE(GetDriverBackupStatus(wxS("Model")));
  EXPECT_EQ(Names(Backup()), (std::vector<std::string>{"Model", "RESULT_Model"}));
  EXPECT_FALSE(DriverWorkWasCut(product_.GetPluginPath()));
}

// An install refused after its backup (the driver untouched) or failed (the driver left in
// any state): the driver as it was, the earlier backup back as the way back.
TEST_F(InstallRoad, RefusedOrFailedInstallBringsTheEarlierBackupBackTable) {
  struct Case {
    const char* what;
    bool installerRan;
    std::function<void(const std::string& driver)> leftBy;  // what the installer left
  };
  const Case cases[] = {
      {"refused before the installer", false, [](const std::string&) {}},
      {"failed untouched", true, [](const std::string&) {}},
      {"failed half-way", true, [](const std::string& d) { WriteFile(d + "/PDEs/f0", "half"); }},
      {"failed with the driver gone", true, [](const std::string& d) { fs::remove_all(d); }},
      // A package that failed after its receipt (a later step, or the installer's own word)
      // is a failure all the same: the receipt proves nothing to the one who saw it fail.
      {"failed with a whole new version and its receipt", true,
       [this](const std::string&) {
         InstallNew();
         WriteReceipt();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lay();
    ASSERT_TRUE(BeginNamingThePackage());
    c.leftBy(driver_);
    AuthorizationRef auth = nullptr;
    ASSERT_TRUE(registerAuthorizations(auth));
    EXPECT_TRUE(UndoDriverInstall(&product_, auth, c.installerRan));
    unregisterAuthorizations(auth);
    EXPECT_EQ(Snapshot(driver_), oldTree_);
    ExpectEarlierWayBack();
    EXPECT_FALSE(fs::exists(driver_ + "_old"));
  }
}

// The install's backup cut after each of its steps, then the next start: the driver as it
// was, and the earlier backup still the way back (no install could have begun).
TEST_F(InstallRoad, BackupForTheInstallCutAfterEachStepTable) {
  const CutStep steps[] = {
      {"copy made", "/bin/cp", 1},       {"copy's folders sealed", "/usr/bin/find", 1},
      {"copy synced", "/bin/sync", 1},   {"status written", "/bin/cp", 2},
      {"status synced", "/bin/sync", 2}, {"record written", "/bin/cp", 3},
      {"record synced", "/bin/sync", 3}, {"folder synced", "/bin/sync", 4},
      {"status aside", "/bin/mv", 1},    {"copy aside", "/bin/mv", 2},
      {"new copy in", "/bin/mv", 3},     {"new status in", "/bin/mv", 4},
      {"swap synced", "/bin/sync", 5},
  };
  for (const CutStep& step : steps) {
    SCOPED_TRACE(step.step);
    Lay();
    ASSERT_TRUE(CutAfterStep(*fake_, step.tool, step.call, [this] { Begin(); }));
    fake_->SetTool(step.tool, priv::FakeBackend::Tool::Run);
    EXPECT_EQ(AnyDriverWorkWasCut(), DriverWorkWasCut(product_.GetPluginPath()));
    EXPECT_TRUE(RecoverCutDriverWork(product_.GetPluginPath()));
    EXPECT_EQ(Snapshot(driver_), oldTree_);
    ExpectEarlierWayBack();
  }
}

// A failed install's put-back, or a refused one's drop of the new backup, cut after each of
// its steps, then the next start: the driver the install was to replace, and the earlier
// backup back as the way back.
TEST_F(InstallRoad, UndoneInstallCutAfterEachStepTable) {
  struct Step {
    const char* step;
    bool installerRan;
    const char* tool;
    int call;  // which run of the tool
  };
  const Step steps[] = {
      {"status aside", true, "/bin/mv", 1},
      {"driver aside", true, "/bin/mv", 2},
      {"backup in place", true, "/bin/mv", 3},
      {"replaced driver removed", true, "/bin/rm", 1},
      {"earlier copy back", true, "/bin/mv", 4},
      {"record removed", true, "/bin/rm", 2},
      {"earlier status back", true, "/bin/mv", 5},
      {"new status dropped", false, "/bin/rm", 1},
      {"new copy dropped", false, "/bin/rm", 2},
      {"earlier copy back", false, "/bin/mv", 1},
      {"record removed", false, "/bin/rm", 3},
      {"earlier status back", false, "/bin/mv", 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.step) +
                 (step.installerRan ? " after a failure" : " after a refusal"));
    Lay();
    ASSERT_TRUE(Begin());
    if (step.installerRan) WriteFile(driver_ + "/PDEs/f0", "half");
    ASSERT_TRUE(CutAfterStep(*fake_, step.tool, step.call, [this, &step] {
      AuthorizationRef auth = nullptr;
      if (registerAuthorizations(auth)) UndoDriverInstall(&product_, auth, step.installerRan);
    }));
    fake_->SetTool(step.tool, priv::FakeBackend::Tool::Run);
    EXPECT_EQ(AnyDriverWorkWasCut(), DriverWorkWasCut(product_.GetPluginPath()));
    EXPECT_TRUE(RecoverCutDriverWork(product_.GetPluginPath()));
    EXPECT_EQ(Snapshot(driver_), oldTree_);
    ExpectEarlierWayBack();
    EXPECT_FALSE(fs::exists(driver_ + "_old"));
  }
}

// The next start after a cut install judges the driver on disk: an install of the package
// its record names that ended since (the package run by hand, another program, or this
// install cut before it cleared its record) is kept with the driver it replaced as the way
// back; anything else, another package's receipt among it, gets the driver that was there
// put back and the earlier backup as the way back.
TEST_F(InstallRoad, CutInstallJudgedByWhatIsOnDiskTable) {
  enum class Then { PutBack, Kept };
  struct Case {
    const char* what;
    std::function<void()> since;  // what happened after the cut
    Then then;
    bool packageNamed = true;  // the record names the package about to run
  };
  const Case cases[] = {
      {"installed whole by hand since",
       [this] {
         InstallNew();
         WriteReceipt();
       },
       Then::Kept},
      {"installed whole, record cleared by the installing program",
       [this] {
         InstallNew();
         fs::remove(Backup() + "/.RESULT_Model.installing");
       },
       Then::Kept},
      {"new version in place, no receipt since", [this] { InstallNew(); }, Then::PutBack},
      {"new files under the old version, a receipt since",
       [this] {
         WriteFile(driver_ + "/PDEs/f0", "half");
         WriteReceipt();
       },
       Then::PutBack},
      {"a receipt older than the record",
       [this] {
         InstallNew();
         WriteReceipt();
         const auto recorded = fs::last_write_time(Backup() + "/.RESULT_Model.installing");
         fs::last_write_time(Receipts() + "/com.zuv.driver.Model.plist",
                             recorded - std::chrono::seconds(5));
       },
       Then::PutBack},
      {"cut after its payload, then another package installed",
       [this] {
         InstallNew();
         WriteReceipt("com.zuv.printer.installer", "1.0");
       },
       Then::PutBack},
      {"cut after its payload, then this package's receipt of another version",
       [this] {
         InstallNew();
         WriteReceipt("com.zuv.driver.Model", "2.9");
       },
       Then::PutBack},
      {"a record that names no package, then a receipt",
       [this] {
         InstallNew();
         WriteReceipt();
       },
       Then::PutBack, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lay();
    ASSERT_TRUE(c.packageNamed ? BeginNamingThePackage() : Begin());
    c.since();
    EXPECT_TRUE(RecoverCutDriverWork(product_.GetPluginPath()));
    EXPECT_FALSE(DriverWorkWasCut(product_.GetPluginPath()));
    if (c.then == Then::Kept) {
      EXPECT_EQ(Snapshot(driver_), newTree_);
      EXPECT_EQ(Snapshot(Copy()), oldTree_) << "the way back is the driver it replaced";
      EXPECT_TRUE(GetDriverBackupStatus(wxS("Model")));
      EXPECT_EQ(Names(Backup()), (std::vector<std::string>{"Model", "RESULT_Model"}));
    } else {
      EXPECT_EQ(Snapshot(driver_), oldTree_);
      ExpectEarlierWayBack();
    }
  }
}

// A "<driver>_old" folder that the updater did not make is no cut work and none of its
// business: no start, backup, undo or rollback removes it or anything in it, and none of
// them is stopped by it (the driver steps aside under a name of the backup folder's own).
TEST_F(InstallRoad, ForeignOldFolderIsNeverRemovedNorInTheWayTable) {
  const std::string foreign = driver_ + "_old";
  struct Case {
    const char* what;
    std::function<void()> act;  // with the foreign folder beside the driver
    const Tree* driverAfter;
  };
  const Case cases[] = {
      {"Revert",
       [this] {
         AuthorizationRef auth = nullptr;
         ASSERT_TRUE(registerAuthorizations(auth));
         ASSERT_TRUE(backUpCurrentMacDriver(&product_, auth));
         unregisterAuthorizations(auth);
         InstallNew();
         product_.SetInstalledVersion(wxS("3.0"));  // as listed
         messages_.clear();
         EXPECT_TRUE(rollbackCurrentMacDriver(&product_));
         ASSERT_EQ(messages_.size(), 1u);
         EXPECT_EQ(messages_[0].first,
                   wxS("The printer driver has been rolled back successfully."));
         EXPECT_FALSE(GetDriverBackupStatus(wxS("Model"))) << "the backup is used up";
       },
       &oldTree_},
      {"undo of a failed install",
       [this] {
         ASSERT_TRUE(BeginNamingThePackage());
         WriteFile(driver_ + "/PDEs/f0", "half");
         AuthorizationRef auth = nullptr;
         ASSERT_TRUE(registerAuthorizations(auth));
         EXPECT_TRUE(UndoDriverInstall(&product_, auth, true));
         unregisterAuthorizations(auth);
         ExpectEarlierWayBack();
       },
       &oldTree_},
      {"the next start after a cut install",
       [this] {
         ASSERT_TRUE(BeginNamingThePackage());
         InstallNew();
         EXPECT_TRUE(RecoverCutDriverWork(product_.GetPluginPath()));
         ExpectEarlierWayBack();
       },
       &oldTree_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lay();
    product_.SetInstalledVersion(wxString());
    fs::create_directories(foreign);
    WriteFile(foreign + "/keep.txt", "someone's");
    EXPECT_FALSE(DriverWorkWasCut(product_.GetPluginPath()));
    c.act();
    EXPECT_EQ(Snapshot(driver_), *c.driverAfter);
    EXPECT_EQ(ReadFile(foreign + "/keep.txt"), "someone's");
    EXPECT_EQ(Names(foreign), std::vector<std::string>{"keep.txt"});
    EXPECT_FALSE(DriverWorkWasCut(product_.GetPluginPath()));
    fs::remove_all(foreign);
  }
  product_.SetInstalledVersion(wxString());
  // With no driver in place either, it is not taken for the driver aside.
  fs::create_directories(foreign);
  WriteFile(foreign + "/keep.txt", "someone's");
  fs::remove_all(driver_);
  EXPECT_FALSE(DriverWorkWasCut(product_.GetPluginPath()));
  EXPECT_TRUE(RecoverCutDriverWork(product_.GetPluginPath()));
  EXPECT_EQ(ReadFile(foreign + "/keep.txt"), "someone's");
  EXPECT_FALSE(fs::exists(driver_));
}

// An install that began and did not end (its record left): the backup taken before it goes
// back in the driver's place, whatever the install left of the driver, and the earlier
// backup back as the way back; an install record that stands without a complete backup is
// dropped and the driver left as it is.
TEST_F(InstallRoad, InstallThatDidNotEndGetsTheBackupBackTable) {
  struct Case {
    const char* what;
    std::function<void(const std::string& driver)> leftBy;  // what the cut install left
    bool completeBackup;
  };
  const Case cases[] = {
      {"half the files replaced",
       [](const std::string& d) { WriteFile(d + "/PDEs/f0", "half"); }, true},
      {"the driver gone", [](const std::string& d) { fs::remove_all(d); }, true},
      {"nothing touched", [](const std::string&) {}, true},
      {"a backup without its status", [](const std::string& d) { WriteFile(d + "/PDEs/f0", "x"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lay();
    ASSERT_TRUE(Begin());
    if (!c.completeBackup) fs::remove(Status());
    c.leftBy(driver_);
    const Tree left = fs::exists(driver_) ? Snapshot(driver_) : Tree{};
    EXPECT_TRUE(DriverWorkWasCut(product_.GetPluginPath()));
    RecoverCutDriverWork(product_.GetPluginPath());
    EXPECT_FALSE(DriverWorkWasCut(product_.GetPluginPath()));
    if (c.completeBackup) {
      EXPECT_EQ(Snapshot(driver_), oldTree_);
    } else {
      EXPECT_EQ(Snapshot(driver_), left) << "nothing to put back: left as it is";
    }
    ExpectEarlierWayBack();
    EXPECT_FALSE(fs::exists(driver_ + "_old"));
  }
}

// The start's recovery of every driver with marks: a cut install's driver is found from the
// plug-in its record names, though no inventory lists it (its plug-in half replaced), and the
// backup goes back with the earlier one as the way back.
TEST_F(InstallRoad, StartFindsACutInstallsDriverFromItsRecord) {
  ASSERT_TRUE(BeginNamingThePackage());
  InstallNew();
  EXPECT_TRUE(AnyDriverWorkWasCut());
  EXPECT_TRUE(RecoverEveryCutDriverWork({}));
  EXPECT_EQ(Snapshot(driver_), oldTree_);
  ExpectEarlierWayBack();
}

// The guard's holder about to change one driver (the updater's install of its row) puts
// right the cut work on every driver first: another driver's cut install is undone too.
TEST_F(InstallRoad, RecoveryUnderTheGuardCoversEveryDriver) {
  const std::string other = tavro::paths::PrintersDirectory() + "/Tavro Maker/Other";
  MakeDriver(other, "Other", "other old", 2);
  const Tree otherBefore = Snapshot(other);
  Product otherProduct;
  otherProduct.SetPluginPath(wxString::FromUTF8(PluginOf(other, "Other")));
  AuthorizationRef auth = nullptr;
  ASSERT_TRUE(registerAuthorizations(auth));
  ASSERT_TRUE(BackUpDriverBeforeInstall(&otherProduct, auth));
  WriteFile(other + "/PDEs/f0", "half of another install");
  EXPECT_TRUE(RecoverEveryCutDriverWorkUnderGuard(product_.GetPluginPath(), auth));
  unregisterAuthorizations(auth);
  EXPECT_EQ(Snapshot(other), otherBefore);
  EXPECT_FALSE(AnyDriverWorkWasCut());
  EXPECT_EQ(Snapshot(driver_), oldTree_);
}

// --- a power cut ---

// The files beneath `top` by device and inode.
std::map<std::string, std::string> FilesByInode(const std::string& top) {
  std::map<std::string, std::string> files;
  for (auto& e : fs::recursive_directory_iterator(top)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      files[std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)] = e.path();
  }
  return files;
}

// What the disk holds after a power cut at this moment, as a journalling file system with
// delayed allocation leaves it: every name made or moved is there, but a file written since
// `before` (a new inode) and never synced is empty. A sync of a whole file system, called
// on a folder, counts for every file beneath that folder (the copy it follows is written
// whole by then); any other sync for its own file. The sync log is the preloaded library's.
void PowerCut(const std::string& top, const std::map<std::string, std::string>& before,
              const std::string& syncLog) {
  std::set<std::string> synced;
  std::set<std::string> syncedFileSystemsAt;
  std::istringstream lines(ReadFile(syncLog));
  std::string call, inode, rest;
  while (lines >> call >> inode && std::getline(lines, rest)) {
    synced.insert(inode);
    if (call == "syncfs") syncedFileSystemsAt.insert(inode);
  }
  for (auto& e : fs::recursive_directory_iterator(top)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        syncedFileSystemsAt.count(std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)) == 0)
      continue;
    for (const auto& [below, path] : FilesByInode(e.path())) synced.insert(below);
  }
  for (const auto& [inode, path] : FilesByInode(top)) {
    if (before.count(inode) == 0 && synced.count(inode) == 0) fs::resize_file(path, 0);
  }
}

// Cut at the moment the installer would start, and just after the success is told: the
// next start still offers the way back to the version before the update, whole. And the
// backup of its own, cut as soon as it has answered.
TEST_F(InstallRoad, WayBackSurvivesAPowerCutTable) {
  enum class At { InstallerStarts, SuccessTold, BackupAnswered };
  struct Case {
    const char* what;
    At at;
  };
  const Case cases[] = {{"the installer starts", At::InstallerStarts},
                        {"the success is told", At::SuccessTold},
                        {"a backup of its own answered", At::BackupAnswered}};
  TempDir logs{"tavro-sync-log"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lay();
    const auto before = FilesByInode(Backup());
    const std::string syncLog = logs.file("sync-" + std::to_string(static_cast<int>(c.at)));
    {
      // Under AddressSanitizer the library preloaded into the tools is built with its runtime,
      // whose check that it comes first among a program's libraries is turned off for them.
      const char* asan = std::getenv("ASAN_OPTIONS");
      const std::string asanOptions =
          (asan != nullptr && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
      ScopedEnv linkOrder{"ASAN_OPTIONS", asanOptions.c_str()};
      ScopedEnv preload{"LD_PRELOAD", TAVRO_SYNC_LOG_LIBRARY};
      ScopedEnv log{"TAVRO_SYNC_LOG", syncLog.c_str()};
      AuthorizationRef auth = nullptr;
      ASSERT_TRUE(registerAuthorizations(auth));
      if (c.at == At::BackupAnswered) {
        ASSERT_TRUE(backUpCurrentMacDriver(&product_, auth));
      } else {
        ASSERT_TRUE(BackUpDriverBeforeInstall(&product_, auth));
        if (c.at == At::SuccessTold) {
          InstallNew();
          ASSERT_TRUE(KeepDriverInstall(&product_, auth));
        }
      }
      unregisterAuthorizations(auth);
    }
    PowerCut(Backup(), before, syncLog);
    // The next start.
    RecoverCutDriverWork(product_.GetPluginPath());
    EXPECT_FALSE(DriverWorkWasCut(product_.GetPluginPath()));
    EXPECT_TRUE(GetDriverBackupStatus(wxS("Model"))) << "Revert is offered";
    switch (c.at) {
      case At::InstallerStarts:
        EXPECT_EQ(Snapshot(driver_), oldTree_);
        EXPECT_EQ(Snapshot(Copy()), earlierTree_);
        break;
      case At::SuccessTold:
        EXPECT_EQ(Snapshot(driver_), newTree_);
        EXPECT_EQ(Snapshot(Copy()), oldTree_);
        break;
      case At::BackupAnswered:
        EXPECT_EQ(Snapshot(Copy()), oldTree_);
        break;
    }
    // The copy's file system is synced once, after the copy and before its status; each file
    // is synced before the folder that names it, and the backup folder after the new status
    // and the install's record, each written beside its name and synced there before its
    // rename.
    std::vector<std::string> order;
    std::vector<std::string> calls;
    std::istringstream lines(ReadFile(syncLog));
    std::string call, inode, path;
    while (lines >> call >> inode && std::getline(lines >> std::ws, path)) {
      order.push_back(path);
      calls.push_back(call);
    }
    auto lastAt = [&](const std::string& p) {
      auto it = std::find(order.rbegin(), order.rend(), p);
      return it == order.rend() ? -1 : static_cast<int>(order.rend() - it - 1);
    };
    const std::string partial = Backup() + "/.Model.partial";
    ASSERT_GE(lastAt(partial), 0);
    EXPECT_EQ(calls[lastAt(partial)], "syncfs");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "syncfs"), 1) << "one sync of the copy";
    auto beside = [&](const std::string& name) { return Backup() + "/." + name + ".writing"; };
    EXPECT_LT(lastAt(partial), lastAt(beside(".RESULT_Model.new")));
    for (size_t i = 0; i < order.size(); ++i) {
      if (order[i].compare(0, partial.size() + 1, partial + "/") != 0) continue;
      EXPECT_GT(lastAt(fs::path(order[i]).parent_path().string()), static_cast<int>(i)) << order[i];
    }
    EXPECT_GT(lastAt(Backup()), lastAt(beside(".RESULT_Model.new")));
    EXPECT_GE(lastAt(beside(".RESULT_Model.new")), 0);
    if (c.at != At::BackupAnswered) {
      EXPECT_GT(lastAt(Backup()), lastAt(beside(".RESULT_Model.installing")));
      EXPECT_GE(lastAt(beside(".RESULT_Model.installing")), 0);
    }
  }
}

// The driver work of a program that ends at a chosen step: the n-th privileged run whose
// arguments name `naming` is the last that does anything (a killed copy leaves its target
// made and empty); every run after it does nothing, as nothing runs once the program is gone.
class CutProgram {
 public:
  enum class Last { Whole, KilledCopy };
  CutProgram(const std::string& naming, int n, Last last) {
    for (const char* tool : {"/bin/cp", "/bin/mv", "/bin/rm", "/bin/sync", "/bin/mkdir",
                             "/bin/chown", "/bin/chmod", "/usr/bin/find"}) {
      fake_->SetHandler(tool, [=](const std::vector<std::string>& argv) {
        priv::RunResult r;
        r.started = true;
        r.rawStatus = SIGKILL;
        if (cut_) return r;
        bool named = false;
        for (size_t i = 1; i < argv.size(); ++i)
          named = named || argv[i].find(naming) != std::string::npos;
        if (named && ++count_ == n) {
          cut_ = true;
          if (last == Last::KilledCopy && argv[0] == "/bin/cp") {
            WriteFile(argv.back(), "");
            return r;
          }
        }
        auto real = tavro::process::Run(argv);
        r.started = real.started;
        r.rawStatus = cut_ ? SIGKILL : real.rawStatus;
        return r;
      });
    }
  }
  bool cut() const { return cut_; }

 private:
  std::shared_ptr<priv::FakeBackend> fake_ = std::make_shared<priv::FakeBackend>();
  priv::ScopedBackend scope_{fake_};
  bool cut_ = false;
  int count_ = 0;
};

// The installer's record of its package run (it keeps no backup) cut while it is written:
// its copy killed, or a power cut after each step of its writing. The next start neither
// spends the updater's backup over the driver nor gives it up: the driver stays as it is,
// and Revert is still offered with the backup there was.
TEST_F(InstallRoad, PackageRunRecordCutWhileWrittenSpendsNoBackupTable) {
  struct Case {
    const char* what;
    int run;  // the run naming the record after which the program ends
    CutProgram::Last last;
    bool powerCut;
  };
  const Case cases[] = {
      {"its copy killed", 1, CutProgram::Last::KilledCopy, false},
      {"a power cut after its copy", 1, CutProgram::Last::Whole, true},
      {"a power cut after its second step", 2, CutProgram::Last::Whole, true},
      {"a power cut after its third step", 3, CutProgram::Last::Whole, true},
  };
  TempDir logs{"tavro-sync-log"};
  const std::string plugin = tavro::pathtext::PathToNative(product_.GetPluginPath());
  const std::string package = packages_.mkdir("pkg");
  fs::create_directories(package + "/Payload" + plugin.substr(tavro::paths::SystemRoot().size()) +
                         "/Contents");
  WriteFile(package + "/PackageInfo", "identifier=com.zuv.driver.Model\nversion=3.0\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lay();
    const auto before = FilesByInode(Backup());
    const std::string syncLog = logs.file("sync-" + std::to_string(&c - cases));
    {
      const char* asan = std::getenv("ASAN_OPTIONS");
      const std::string asanOptions =
          (asan != nullptr && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
      ScopedEnv linkOrder{"ASAN_OPTIONS", asanOptions.c_str()};
      ScopedEnv preload{"LD_PRELOAD", TAVRO_SYNC_LOG_LIBRARY};
      ScopedEnv log{"TAVRO_SYNC_LOG", syncLog.c_str()};
      CutProgram program(".RESULT_Model.installing", c.run, c.last);
      priv::Handle rights = priv::Acquire();
      { tavro::driver_work::PackageRunRecord run(rights, package); }
      priv::Release(rights);
      ASSERT_TRUE(program.cut()) << "the program reached the step";
    }
    if (c.powerCut) PowerCut(Backup(), before, syncLog);
    // The package's run may have changed the driver; which of it is not known.
    InstallNew();
    // The next start.
    RecoverCutDriverWork(product_.GetPluginPath());
    EXPECT_EQ(Snapshot(driver_), newTree_) << "the backup was put over the driver";
    EXPECT_EQ(Snapshot(Copy()), earlierTree_);
    EXPECT_TRUE(GetDriverBackupStatus(wxS("Model"))) << "Revert is offered";
    EXPECT_FALSE(DriverWorkWasCut(product_.GetPluginPath()));
  }
}

// A record that cannot be read for what it is (empty, cut inside a line, or with a line this
// system never writes) says neither that a backup was kept nor that none was: the driver and
// the backup stay as they are, and the record is kept aside for a person.
TEST_F(InstallRoad, UnreadableRecordLeavesTheDriverAndTheBackupTable) {
  const std::string plugin = tavro::pathtext::PathToNative(product_.GetPluginPath());
  const std::string records[] = {
      "",
      "InstallStatus=begun\nPlugin=" + plugin.substr(0, 20),
      "InstallStatus=begun\nPlugin=" + plugin + "\nDriverVersion=2.0\nBackup=kept\nPhase=2\n",
      "InstallStatus=done\nPlugin=" + plugin + "\nDriverVersion=2.0\nBackup=kept\n",
      "InstallStatus=begun\nPlugin=" + plugin + "\nDriverVersion=2.0\nBackup=maybe\n",
      std::string("\0\0\0\0", 4),
  };
  for (const std::string& record : records) {
    SCOPED_TRACE(record);
    Lay();
    WriteFile(Backup() + "/.RESULT_Model.installing", record);
    InstallNew();
    RecoverCutDriverWork(product_.GetPluginPath());
    EXPECT_EQ(Snapshot(driver_), newTree_);
    EXPECT_EQ(Snapshot(Copy()), earlierTree_);
    EXPECT_TRUE(GetDriverBackupStatus(wxS("Model")));
    EXPECT_EQ(ReadFile(Backup() + "/.RESULT_Model.unread"), record);
    EXPECT_FALSE(DriverWorkWasCut(product_.GetPluginPath()));
  }
}

// An earlier updater's record ("InstallStatus=begun" and the driver's version, no package):
// an install that ended whole since (the driver no longer that version, and a receipt newer
// than the record of the version the driver has now) is kept with the backup taken before it
// as the way back; any less than that is undone as before.
TEST_F(InstallRoad, EarlierShapeOfRecordIsReadForWhatItIsTable) {
  enum class Then { PutBack, Kept };
  struct Case {
    const char* what;
    bool installed;
    const char* receiptVersion;  // "" for none
    Then then;
  };
  const Case cases[] = {
      {"installed whole, its receipt since", true, "3.0", Then::Kept},
      {"installed, a receipt of another version since", true, "9.9", Then::PutBack},
      {"installed, no receipt since", true, "", Then::PutBack},
      {"not installed, a receipt since", false, "2.0", Then::PutBack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lay();
    ASSERT_TRUE(Begin());
    WriteFile(Backup() + "/.RESULT_Model.installing", "InstallStatus=begun\nDriverVersion=2.0\n");
    if (c.installed) InstallNew();
    if (*c.receiptVersion != '\0') WriteReceipt("com.zuv.driver.Model", c.receiptVersion);
    const Tree driverNow = Snapshot(driver_);
    EXPECT_TRUE(RecoverCutDriverWork(product_.GetPluginPath()));
    if (c.then == Then::Kept) {
      EXPECT_EQ(Snapshot(driver_), driverNow);
      EXPECT_EQ(Snapshot(Copy()), oldTree_) << "the driver it replaced is the way back";
      EXPECT_EQ(Names(Backup()), (std::vector<std::string>{"Model", "RESULT_Model"}));
    } else {
      EXPECT_EQ(Snapshot(driver_), oldTree_);
      ExpectEarlierWayBack();
    }
  }
}

// A Revert cut with the driver aside. Where nothing has taken the driver's place, the next
// start brings the driver back; where another program has made a folder there since, that
// folder is not what replaced the driver: the driver aside stays (no longer removed as the
// replaced one), nothing is taken for done, and the next run is told.
TEST_F(DriverRoad, DriverAsideOfACutRevertIsRemovedOnlyWhenTheBackupReplacedItTable) {
  struct Case {
    const char* what;
    bool madeSince;  // a folder made at the driver's place since the cut
  };
  const Case cases[] = {{"nothing at its place", false}, {"a folder made at its place", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Backup());
    fs::remove_all(driver_);
    MakeDriver(driver_, "Model", "old", 20);
    BackUpThenPatch();
    fs::rename(Status(), Backup() + "/.RESULT_Model.rollback");
    fs::rename(driver_, Backup() + "/.Model.outgoing");
    if (c.madeSince) {
      fs::create_directories(driver_ + "/ZU731406");
      WriteFile(driver_ + "/ZU731406/ZU731406 (KP).plugin", "another package's");
    }
    const Tree atItsPlace = Snapshot(driver_);
    AuthorizationRef auth = nullptr;
    ASSERT_TRUE(registerAuthorizations(auth));
    const bool whole = RecoverEveryCutDriverWorkUnderGuard(product_.GetPluginPath(), auth);
    unregisterAuthorizations(auth);
    if (c.madeSince) {
      EXPECT_FALSE(whole);
      EXPECT_EQ(Snapshot(Backup() + "/.Model.outgoing"), newTree_) << "the driver was removed";
      EXPECT_EQ(Snapshot(driver_), atItsPlace);
      EXPECT_TRUE(DriverWorkWasCut(product_.GetPluginPath()));
    } else {
      EXPECT_TRUE(whole);
      EXPECT_EQ(Snapshot(driver_), newTree_);
      EXPECT_FALSE(DriverWorkWasCut(product_.GetPluginPath()));
    }
    EXPECT_EQ(Snapshot(Copy()), oldTree_);
  }
}

// The printers folder on a file system of its own: a move between the driver's folder and the
// backup folder would be a copy and a removal, which a cut leaves half at each name. Backup,
// Revert and an install's way back still work: the backup is copied into the backup folder
// and renamed there, and the Revert copies the backup beside the driver and renames it into
// its place. A Revert beside a driver whose folder others may write is refused, touching
// nothing.
TEST_F(DriverRoad, RevertAcrossFileSystemsTable) {
  const std::string printers = tavro::paths::PrintersDirectory();
  tavro::testing::SmallDisk disk(printers, "8m");
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  const std::string parent = fs::path(driver_).parent_path().string();
  MakeDriver(driver_, "Model", "old", 20);
  BackUpThenPatch();
  ASSERT_EQ(Snapshot(Copy()), oldTree_);
  EXPECT_TRUE(rollbackCurrentMacDriver(&product_));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].first, wxS("The printer driver has been rolled back successfully."));
  EXPECT_EQ(Snapshot(driver_), oldTree_);
  EXPECT_EQ(Names(Backup()), std::vector<std::string>{});
  EXPECT_EQ(Names(parent), std::vector<std::string>{"Model"}) << "nothing left beside it";
  EXPECT_FALSE(DriverWorkWasCut(product_.GetPluginPath()));

  // An install's way back: a failed install gets the backup back in the driver's place.
  AuthorizationRef auth = nullptr;
  ASSERT_TRUE(registerAuthorizations(auth));
  ASSERT_TRUE(BackUpDriverBeforeInstall(&product_, auth));
  fs::remove_all(driver_);
  MakeDriver(driver_, "Model", "half-installed", 3);
  EXPECT_TRUE(UndoDriverInstall(&product_, auth, /*installerRan=*/true));
  EXPECT_EQ(Snapshot(driver_), oldTree_);
  EXPECT_EQ(Names(parent), std::vector<std::string>{"Model"});
  EXPECT_FALSE(DriverWorkWasCut(product_.GetPluginPath()));

  // The driver's file system too full for the backup's copy: the Revert is undone whole.
  ASSERT_TRUE(backUpCurrentMacDriver(&product_, auth));
  fs::remove_all(driver_);
  MakeDriver(driver_, "Model", "new", 25);
  newTree_ = Snapshot(driver_);
  const Tree backup = Snapshot(Backup());
  ASSERT_EQ(::system(tavro::testing::FillLine(parent).c_str()), 0);
  messages_.clear();
  {
    tavro::testing::StderrCapture err;  // the copy's "No space left on device"
    EXPECT_FALSE(rollbackCurrentMacDriver(&product_));
  }
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].first, kFailed);
  fs::remove(parent + "/.filler");
  EXPECT_EQ(Snapshot(driver_), newTree_);
  EXPECT_EQ(Snapshot(Backup()), backup);
  EXPECT_EQ(Names(parent), std::vector<std::string>{"Model"});
  EXPECT_FALSE(DriverWorkWasCut(product_.GetPluginPath()));

  // A folder others may write: the driver is not set aside there.
  ::chmod(parent.c_str(), 0777);
  EXPECT_FALSE(backUpCurrentMacDriver(&product_, auth));
  unregisterAuthorizations(auth);
  messages_.clear();
  {
    tavro::testing::StderrCapture err;
    EXPECT_FALSE(rollbackCurrentMacDriver(&product_));
    EXPECT_NE(err.Finish().find("may be written by others than root"), std::string::npos);
  }
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].first, kFailed);
  ::chmod(parent.c_str(), 0755);
  EXPECT_EQ(Snapshot(driver_), newTree_);
  EXPECT_EQ(Snapshot(Backup()), backup);
  EXPECT_EQ(Names(parent), std::vector<std::string>{"Model"});
}

// A Revert across two file systems whose step fails (its tool cannot start, does nothing, or
// does half and fails) is undone whole in the same run: the driver as it was, the backup and
// its status as they were, nothing beside the driver. Where the undo itself fails with the
// status mark standing (the mark's sync and every move of it fail), the driver stays aside
// under the mark and the next start brings it back.
TEST_F(DriverRoad, RevertAcrossFileSystemsFaultPerStepTable) {
  const std::string printers = tavro::paths::PrintersDirectory();
  tavro::testing::SmallDisk disk(printers, "16m");
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  const std::string parent = fs::path(driver_).parent_path().string();
  struct Case {
    const char* step;
    const char* tool;
    int call;
  };
  const Case steps[] = {
      {"status aside", "/bin/mv", 1},
      {"driver aside", "/bin/mv", 2},
      {"copy beside the driver", "/bin/cp", 1},
      {"copy synced", "/bin/sync", 1},
      {"status marks the copy whole", "/bin/mv", 3},
      {"mark synced", "/bin/sync", 2},
      {"copy in the driver's place", "/bin/mv", 4},
  };
  auto lay = [&] {
    for (const char* tool : {"/bin/cp", "/bin/mv", "/bin/sync"})
      fake_->SetTool(tool, priv::FakeBackend::Tool::Run);
    fs::remove_all(Backup());
    fs::remove_all(parent);
    MakeDriver(driver_, "Model", "old", 20);
    BackUpThenPatch();
    messages_.clear();
  };
  for (const Case& step : steps) {
    for (Fault fault : {Fault::CannotStart, Fault::DoesNothing, Fault::HalfThenFails}) {
      if (std::string(step.tool) == "/bin/sync" && fault != Fault::CannotStart) continue;
      SCOPED_TRACE(std::string(step.step) + " fault " + std::to_string(static_cast<int>(fault)));
      lay();
      const Tree backupBefore = Snapshot(Backup());
      FaultOnCall(*fake_, step.tool, step.call, fault);
      EXPECT_FALSE(rollbackCurrentMacDriver(&product_));
      EXPECT_EQ(Snapshot(driver_), newTree_) << "the installed driver is as before";
      EXPECT_EQ(Snapshot(Backup()), backupBefore) << "the backup and its status stay";
      EXPECT_EQ(Names(parent), std::vector<std::string>{"Model"});
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0].first, kFailed);
    }
  }
  lay();
  FaultOnCall(*fake_, "/bin/sync", 2, Fault::CannotStart);
  fake_->SetHandler("/bin/mv", [](const std::vector<std::string>& argv) {
    priv::RunResult r;
    if (argv[argv.size() - 2].find(".placing") != std::string::npos) return r;
    const auto real = tavro::process::Run(argv);
    r.started = real.started;
    r.rawStatus = real.rawStatus;
    return r;
  });
  EXPECT_FALSE(rollbackCurrentMacDriver(&product_));
  EXPECT_FALSE(fs::exists(driver_)) << "the driver came back under the mark";
  for (const char* tool : {"/bin/mv", "/bin/sync"})
    fake_->SetTool(tool, priv::FakeBackend::Tool::Run);
  EXPECT_TRUE(AnyDriverWorkWasCut());
  EXPECT_TRUE(RecoverEveryCutDriverWork({product_.GetPluginPath()}));
  EXPECT_EQ(Snapshot(driver_), newTree_);
  EXPECT_EQ(Snapshot(Copy()), oldTree_);
  EXPECT_TRUE(GetDriverBackupStatus(wxS("Model")));
  EXPECT_EQ(Names(Backup()), (std::vector<std::string>{"Model", "RESULT_Model"}));
  EXPECT_EQ(Names(parent), std::vector<std::string>{"Model"});
}

// Runs `work` in a child process in which the n-th run of `tool` is cut half-way (a copy made
// half, a removal that took its first folder and half the files of its last) and the child
// killed there. True when the child was stopped there.
bool CutInsideStep(priv::FakeBackend& fake, const std::string& tool, int n,
                   const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    auto count = std::make_shared<int>(0);
    fake.SetHandler(tool, [count, n, tool](const std::vector<std::string>& argv) {
      if (++*count == n) {
        if (tool == "/bin/cp") {
          HalfCopy(argv[argv.size() - 2], argv.back());
        } else {
          std::vector<std::string> named;
          for (size_t i = 1; i < argv.size(); ++i)
            if (argv[i][0] != '-') named.push_back(argv[i]);
          if (named.size() > 1) fs::remove_all(named.front());
          int i = 0;
          std::vector<fs::path> drop;
          for (auto& e : fs::recursive_directory_iterator(named.back()))
            if (e.is_regular_file() && i++ % 2 == 0) drop.push_back(e.path());
          for (auto& f : drop) fs::remove(f);
        }
        ::kill(::getpid(), SIGKILL);
      }
      tavro::process::Result real = tavro::process::Run(argv);
      priv::RunResult r;
      r.started = real.started;
      r.rawStatus = real.rawStatus;
      return r;
    });
    work();
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A Revert across two file systems cut inside its copy, inside its removal and after each of
// its steps, then the next start (or the next Revert): the driver is whole, either the one
// before the Revert with its way back or the backup's, and nothing is removed that is not
// known to be replaced; nothing is left beside the driver or in the backup folder.
TEST_F(DriverRoad, RevertAcrossFileSystemsCutAtEachStepTable) {
  const std::string printers = tavro::paths::PrintersDirectory();
  tavro::testing::SmallDisk disk(printers, "16m");
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  const std::string parent = fs::path(driver_).parent_path().string();
  struct Step {
    const char* step;
    const char* tool;
    int call;
    bool inside;  // cut half-way through the step, not after it
  };
  const Step steps[] = {
      {"status aside", "/bin/mv", 1, false},
      {"driver aside", "/bin/mv", 2, false},
      {"inside the copy beside the driver", "/bin/cp", 1, true},
      {"copy beside the driver", "/bin/cp", 1, false},
      {"copy synced", "/bin/sync", 1, false},
      {"status marks the copy whole", "/bin/mv", 3, false},
      {"mark synced", "/bin/sync", 2, false},
      {"copy in the driver's place", "/bin/mv", 4, false},
      {"inside the removal of the aside and the backup", "/bin/rm", 1, true},
      {"removal of the aside and the backup", "/bin/rm", 1, false},
      {"removal of the mark", "/bin/rm", 2, false},
      {"the outcome synced", "/bin/sync", 3, false},
  };
  for (const Step& step : steps) {
    for (bool byRollback : {false, true}) {
      SCOPED_TRACE(std::string(step.step) + (byRollback ? ", then a rollback" : ", then a start"));
      fs::remove_all(Backup());
      fs::remove_all(parent);
      MakeDriver(driver_, "Model", "old", 20);
      BackUpThenPatch();
      messages_.clear();
      auto revert = [this] { rollbackCurrentMacDriver(&product_); };
      ASSERT_TRUE(step.inside ? CutInsideStep(*fake_, step.tool, step.call, revert)
                              : CutAfterStep(*fake_, step.tool, step.call, revert));
      fake_->SetTool(step.tool, priv::FakeBackend::Tool::Run);
      const bool marked = Names(Backup()) != std::vector<std::string>{} &&
                          Names(Backup()) != std::vector<std::string>{"Model", "RESULT_Model"};
      EXPECT_EQ(DriverWorkWasCut(product_.GetPluginPath()), marked);
      EXPECT_EQ(AnyDriverWorkWasCut(), marked) << "the start finds the cut from the backup folder";
      if (byRollback) {
        // The backup's copy in the driver's place: the recovery finishes that Revert first.
        const bool finished = Snapshot(driver_) == oldTree_;
        EXPECT_EQ(rollbackCurrentMacDriver(&product_), !finished);
      } else {
        EXPECT_TRUE(RecoverEveryCutDriverWork({product_.GetPluginPath()}));
        EXPECT_FALSE(DriverWorkWasCut(product_.GetPluginPath()));
      }
      const Tree now = Snapshot(driver_);
      if (now == newTree_) {
        EXPECT_EQ(Snapshot(Copy()), oldTree_) << "the way back is whole";
        EXPECT_TRUE(GetDriverBackupStatus(wxS("Model")));
        EXPECT_EQ(Names(Backup()), (std::vector<std::string>{"Model", "RESULT_Model"}));
      } else {
        EXPECT_EQ(now, oldTree_) << "the driver is the one before the Revert or the backup's";
        EXPECT_FALSE(GetDriverBackupStatus(wxS("Model")));
        EXPECT_EQ(Names(Backup()), std::vector<std::string>{});
      }
      EXPECT_EQ(Names(parent), std::vector<std::string>{"Model"}) << "nothing left beside it";
      if (byRollback) {
        EXPECT_EQ(now, oldTree_) << "the rollback the user asked for is done";
      }
    }
  }
}

// A failed install's put-back across two file systems cut inside its copy and after each of
// its steps, then the next start: the driver the install was to replace, and the earlier
// backup back as the way back.
TEST_F(InstallRoad, UndoneInstallAcrossFileSystemsCutAtEachStepTable) {
  const std::string printers = tavro::paths::PrintersDirectory();
  tavro::testing::SmallDisk disk(printers, "16m");
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  const std::string parent = fs::path(driver_).parent_path().string();
  struct Step {
    const char* step;
    const char* tool;
    int call;
    bool inside;
  };
  const Step steps[] = {
      {"status aside", "/bin/mv", 1, false},
      {"driver aside", "/bin/mv", 2, false},
      {"inside the copy beside the driver", "/bin/cp", 1, true},
      {"status marks the copy whole", "/bin/mv", 3, false},
      {"copy in the driver's place", "/bin/mv", 4, false},
      {"removal of the aside and the backup", "/bin/rm", 1, false},
      {"removal of the mark", "/bin/rm", 2, false},
      {"earlier copy back", "/bin/mv", 5, false},
      {"record removed", "/bin/rm", 3, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.step);
    Lay();
    ASSERT_TRUE(Begin());
    WriteFile(driver_ + "/PDEs/f0", "half");
    auto undo = [this] {
      AuthorizationRef auth = nullptr;
      if (registerAuthorizations(auth)) UndoDriverInstall(&product_, auth, true);
    };
    ASSERT_TRUE(step.inside ? CutInsideStep(*fake_, step.tool, step.call, undo)
                            : CutAfterStep(*fake_, step.tool, step.call, undo));
    fake_->SetTool(step.tool, priv::FakeBackend::Tool::Run);
    EXPECT_TRUE(AnyDriverWorkWasCut());
    EXPECT_TRUE(RecoverEveryCutDriverWork({product_.GetPluginPath()}));
    EXPECT_EQ(Snapshot(driver_), oldTree_);
    ExpectEarlierWayBack();
    EXPECT_EQ(Names(parent), std::vector<std::string>{"Model"});
  }
}

// The Revert across two file systems cut with the driver aside beside its place: a folder made
// at the driver's place since is not the backup's, whatever the copy beside it, so the driver
// aside stays; once the status marks the copy whole and the copy has left its name, what
// stands there is the backup's and the driver aside goes.
TEST_F(DriverRoad, DriverAsideAcrossFileSystemsIsRemovedOnlyWhenMarkedTable) {
  const std::string printers = tavro::paths::PrintersDirectory();
  tavro::testing::SmallDisk disk(printers, "16m");
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  const std::string parent = fs::path(driver_).parent_path().string();
  const std::string aside = parent + "/.Model.aside";
  const std::string incoming = parent + "/.Model.incoming";
  struct Case {
    const char* what;
    bool incomingLeft;  // the copy beside the driver still at its name
    bool marked;        // the status aside says the copy was whole
    bool asideStays;
  };
  const Case cases[] = {
      {"a folder made since, no mark", false, false, true},
      {"a folder made since, a copy beside it marked whole", true, true, true},
      {"the copy moved in, marked", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Backup());
    fs::remove_all(parent);
    MakeDriver(driver_, "Model", "old", 20);
    BackUpThenPatch();
    fs::rename(Status(),
               Backup() + (c.marked ? "/.RESULT_Model.placing" : "/.RESULT_Model.rollback"));
    fs::rename(driver_, aside);
    if (c.incomingLeft) {
      ASSERT_EQ(::system(("cp -R '" + Copy() + "' '" + incoming + "'").c_str()), 0);
    }
    if (c.asideStays) {
      MakeDriver(driver_, "Model", "another package's", 2);
    } else {
      ASSERT_EQ(::system(("cp -R '" + Copy() + "' '" + driver_ + "'").c_str()), 0);
    }
    const Tree atItsPlace = Snapshot(driver_);
    EXPECT_TRUE(AnyDriverWorkWasCut());
    const bool whole = RecoverEveryCutDriverWork({product_.GetPluginPath()});
    EXPECT_EQ(whole, !c.asideStays);
    EXPECT_EQ(Snapshot(driver_), atItsPlace);
    EXPECT_FALSE(fs::exists(incoming));
    if (c.asideStays) {
      EXPECT_EQ(Snapshot(aside), newTree_) << "the driver was removed";
      EXPECT_EQ(Snapshot(Copy()), oldTree_);
      EXPECT_TRUE(DriverWorkWasCut(product_.GetPluginPath()));
      EXPECT_TRUE(AnyDriverWorkWasCut()) << "the next start is told";
    } else {
      EXPECT_FALSE(fs::exists(aside));
      EXPECT_EQ(Names(Backup()), std::vector<std::string>{});
      EXPECT_FALSE(DriverWorkWasCut(product_.GetPluginPath()));
    }
  }
}

// Beside a driver whose folder others may write, the names a Revert across two file systems
// would use are someone else's: a folder planted there as the driver's aside or incoming copy
// is no cut work, is never moved into the driver's place nor removed, and stops nothing.
TEST_F(DriverRoad, NamesBesideTheDriverInAFolderOthersMayWriteAreNotOursTable) {
  const std::string printers = tavro::paths::PrintersDirectory();
  tavro::testing::SmallDisk disk(printers, "16m");
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  const std::string parent = fs::path(driver_).parent_path().string();
  for (const char* planted : {".Model.aside", ".Model.incoming"}) {
    for (bool driverThere : {true, false}) {
      SCOPED_TRACE(std::string(planted) + (driverThere ? ", the driver there" : ", no driver"));
      fs::remove_all(parent);
      if (driverThere) MakeDriver(driver_, "Model", "old", 3);
      MakeDriver(parent + "/" + planted, "Model", "a user's", 3);
      ASSERT_EQ(::chown((parent + "/" + planted).c_str(), 65534, 65534), 0);
      ::chmod(parent.c_str(), 01777);
      const Tree before = Snapshot(parent);
      EXPECT_FALSE(DriverWorkWasCut(product_.GetPluginPath()));
      EXPECT_FALSE(AnyDriverWorkWasCut());
      EXPECT_TRUE(RecoverEveryCutDriverWork({product_.GetPluginPath()}));
      RecoverCutDriverWork(product_.GetPluginPath());
      EXPECT_EQ(Snapshot(parent), before);
    }
  }
}

// A package installer cut with no record of its own (run by hand) leaves its staged files in
// the driver and no mark: the start's recovery, given the drivers it lists, removes them.
TEST_F(DriverRoad, StagedFilesWithoutAMarkGoAtTheStart) {
  const std::string contents = PluginOf(driver_, "Model") + "/Contents";
  const Tree whole = Snapshot(driver_);
  WriteFile(contents + "/.Info.plist.tavro-staged", "<plist>3.0</plist>");
  ASSERT_FALSE(AnyDriverWorkWasCut());
  EXPECT_TRUE(RecoverEveryCutDriverWork({product_.GetPluginPath()}));
  EXPECT_FALSE(fs::exists(contents + "/.Info.plist.tavro-staged"));
  EXPECT_EQ(Snapshot(driver_), whole);
}

// The hidden names an earlier updater left (its rollback cut after the status moved aside)
// are read as before: the status comes back to its copy and the rollback is offered again.
TEST_F(DriverRoad, StatusAsideFromAnEarlierRunComesBack) {
  BackUpThenPatch();
  fs::rename(Status(), Backup() + "/.RESULT_Model.rollback");
  EXPECT_FALSE(GetDriverBackupStatus(wxS("Model")));
  // The next backup would otherwise take it for a leftover and lose the way back.
  EXPECT_TRUE(RecoverCutDriverWork(product_.GetPluginPath()));
  EXPECT_TRUE(GetDriverBackupStatus(wxS("Model")));
  EXPECT_EQ(Snapshot(Copy()), oldTree_);
  EXPECT_TRUE(rollbackCurrentMacDriver(&product_));
  EXPECT_EQ(Snapshot(driver_), oldTree_);
}

// Another user's rollback under way has the status and the driver aside, as a cut one
// would: a start beside it leaves them to it, and only once that program is gone (here
// killed with the guard in its hands) does the next start bring them back.
TEST_F(DriverRoad, WorkOfAProgramHoldingTheGuardIsNotTakenForACut) {
  BackUpThenPatch();
  const auto patched = Snapshot(driver_);
  tavro::testing::GuardHolder otherProgram;
  ASSERT_TRUE(otherProgram.held());
  fs::rename(Status(), Backup() + "/.RESULT_Model.rollback");
  fs::rename(driver_, driver_ + "_old");
  EXPECT_FALSE(RecoverCutDriverWork(product_.GetPluginPath()));
  EXPECT_FALSE(fs::exists(driver_)) << "the other program's driver aside was moved back";
  EXPECT_TRUE(fs::exists(Backup() + "/.RESULT_Model.rollback"));
  otherProgram.Kill();
  EXPECT_TRUE(RecoverCutDriverWork(product_.GetPluginPath()));
  EXPECT_EQ(Snapshot(driver_), patched);
  EXPECT_TRUE(GetDriverBackupStatus(wxS("Model")));
}

// --- modes under umask 000 ---

// Every entry below `top` with its mode (links not followed).
std::map<std::string, mode_t> Modes(const std::string& top) {
  std::map<std::string, mode_t> modes;
  for (auto& e : fs::recursive_directory_iterator(top)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) == 0) modes[e.path()] = st.st_mode;
  }
  return modes;
}

TEST_F(DriverRoad, NothingMadeUnderUmask000IsWritableByOthers) {
  // Some of the updater's folders exist already (as an older updater left them), others not.
  fs::create_directories(tavro::paths::SystemApplicationSupportDirectory() + "/ZUV");
  ::chmod((tavro::paths::SystemApplicationSupportDirectory() + "/ZUV").c_str(), 0777);
  auto before = Modes(box_.root.path());
  auto homeBefore = Modes(box_.home.path());
  const mode_t oldMask = ::umask(0);
  GetUserDataDirectory();
  WZMLogger::GetLogFileDir();
  SetUpdatePreferences(wxS("NotifyAll"), wxS("1"));
  GetPatchExtractDirectory();
  GetDownloadSaveLocationForPackage(wxS("KR5"), wxS("6.3.1"), false);
  AddProductInfoToPackageVersionPlist(wxS("Tavro Driver"), {{wxS("version"), wxS("6.3")}});
  AuthorizationRef auth = nullptr;
  ASSERT_TRUE(registerAuthorizations(auth));
  EXPECT_TRUE(backUpCurrentMacDriver(&product_, auth));
  unregisterAuthorizations(auth);
  ::umask(oldMask);

  int made = 0;
  for (const auto& [top, earlier] : {std::make_pair(box_.root.path(), before),
                                     std::make_pair(box_.home.path(), homeBefore)}) {
    for (const auto& [path, mode] : Modes(top)) {
      auto was = earlier.find(path);
      const bool ours = was == earlier.end() || (was->second & 07777) != (mode & 07777);
      if (!ours || S_ISLNK(mode)) continue;
      ++made;
      EXPECT_EQ(mode & 022, 0u) << path << " is " << std::oct << (mode & 07777);
    }
  }
  EXPECT_GT(made, 10);
  // The folders named by hand, so that a missing one cannot pass for a safe one.
  const std::string support = tavro::paths::SystemApplicationSupportDirectory();
  const std::string userData = box_.home.path() + "/Library/Application Support/" +
                               tavro::pathtext::PathToNative(tavro::foundation::ApplicationName());
  for (const std::string& folder :
       {support + "/ZUV", support + "/ZUV/Tavro Driver Updater", Backup(), userData,
        userData + "/Logs", userData + "/PatchExtract", box_.home.path() + "/Library",
        box_.home.path() + "/Library/Preferences"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
  }
  struct stat st {};
  ASSERT_EQ(::stat((box_.home.path() +
                    "/Library/Preferences/com.zuv.TavroPrinterDriverUpdater").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(DriverRoad, BackupRefusesALinkAboveTheBackupFolderTable) {
  const std::string support = tavro::paths::SystemApplicationSupportDirectory();
  const std::string elsewhere = box_.root.path() + "/elsewhere";
  fs::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0777);
  for (const std::string& link : {support + "/ZUV", support + "/ZUV/Tavro Driver Updater"}) {
    SCOPED_TRACE(link);
    fs::remove_all(support + "/ZUV");
    fs::create_directories(fs::path(link).parent_path());
    fs::create_directory_symlink(elsewhere, link);
    AuthorizationRef auth = nullptr;
    ASSERT_TRUE(registerAuthorizations(auth));
    EXPECT_FALSE(backUpCurrentMacDriver(&product_, auth));
    unregisterAuthorizations(auth);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    struct stat st {};
    ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u) << "the link's target is left alone";
  }
}

TEST_F(DriverRoad, RollbackRefusalsTable) {
  BackUpThenPatch();
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<void()> undo;
    std::vector<wxString> messages;
    const char* console;
  };
  std::string held;
  std::unique_ptr<tavro::testing::GuardHolder> otherProgram;
  const Case cases[] = {
      {"status without copy",
       [&] { fs::rename(Copy(), Backup() + "/.aside"); },
       [&] { fs::rename(Backup() + "/.aside", Copy()); },
       {},
       ""},
      {"copy without status",
       [&] { fs::rename(Status(), Backup() + "/.status"); },
       [&] { fs::rename(Backup() + "/.status", Status()); },
       {kBroken},
       ""},
      {"driver folder missing",
       [&] { fs::rename(driver_, driver_ + ".away"); },
       [&] { fs::rename(driver_ + ".away", driver_); },
       {kBroken},
       ""},
      {"rights refused",
       [&] { fake_->SetGranted(false); },
       [&] { fake_->SetGranted(true); },
       {},
       "TRX Rollback: Couldn't get authorization for privilege escalating!"},
      // Another user's update (or the installer) is at work on the driver and its backup.
      {"another program holds the driver",
       [&] {
         otherProgram = std::make_unique<tavro::testing::GuardHolder>();
         ASSERT_TRUE(otherProgram->held());
       },
       [&] { otherProgram.reset(); },
       {kDriverInUseMessage},
       ""},
      // The row was listed before another user's updater changed the driver.
      {"the row lists a version no longer installed",
       [&] { product_.SetInstalledVersion(wxS("0.9")); },
       [&] { product_.SetInstalledVersion(wxString()); },
       {kDriverChangedMessage},
       ""},
  };
  for (const auto& c : cases) {
    messages_.clear();
    c.arrange();
    tavro::testing::StderrCapture err;
    EXPECT_FALSE(rollbackCurrentMacDriver(&product_)) << c.what;
    std::string console = err.Finish();
    c.undo();
    std::vector<wxString> shown;
    for (auto& m : messages_) shown.push_back(m.first);
    EXPECT_EQ(shown, c.messages) << c.what;
    if (*c.console) {
      EXPECT_NE(console.find(c.console), std::string::npos) << c.what;
    }
    EXPECT_EQ(Snapshot(driver_), newTree_) << c.what;
    EXPECT_TRUE(GetDriverBackupStatus(wxS("Model")));
  }
}

TEST_F(DriverRoad, BusyDriverIsNotReplaced) {
  BackUpThenPatch();
  const std::string exe = PluginOf(driver_, "Model") + "/Contents/MacOS/Model (KP)";
  tavro::process::Child holder;
  ASSERT_TRUE(holder.Start({"python3", "-c",
                            "import sys,time\nf=open(sys.argv[1],'rb')\nprint('ready',flush=True)\n"
                            "time.sleep(60)",
                            exe}));
  char c;
  std::string line;
  while (::read(holder.outputFd(), &c, 1) == 1 && c != '\n') line += c;
  ASSERT_EQ(line, "ready");
  const Tree backupBefore = Snapshot(Backup());
  const std::size_t runsBefore = fake_->Runs().size();
  EXPECT_FALSE(rollbackCurrentMacDriver(&product_));
  // The driver is found busy before anything is touched: no move, no removal.
  const auto runs = fake_->Runs();
  for (std::size_t i = runsBefore; i < runs.size(); ++i)
    EXPECT_TRUE(runs[i][0] != "/bin/mv" && runs[i][0] != "/bin/rm") << runs[i][0];
  EXPECT_EQ(Snapshot(Backup()), backupBefore) << "the backup and its status as they were";
  EXPECT_TRUE(GetDriverBackupStatus(wxS("Model")));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].first,
            wxS("The driver files are currently in use.  Please close all applications and try "
                "again. If this message still occurs, try restarting your computer."));
  EXPECT_EQ(Snapshot(driver_), newTree_);
  EXPECT_EQ(priv::OutstandingHandles(), outstanding_);
}

// --- hostile input ---

TEST_F(DriverRoad, HostilePluginPathsRunNothingTable) {
  BackUpThenPatch();
  const std::string printers = tavro::paths::PrintersDirectory();
  fs::create_symlink("/etc", printers + "/Linked");
  const Tree rootBefore = Snapshot(box_.root.path());
  const std::string cases[] = {
      "/etc/x (KP).plugin",
      printers + "/Tavro Maker/../../../../etc/x (KP).plugin",
      printers + "/Linked/x (KP).plugin",
      printers + "/Linked/ssl/x (KP).plugin",
      printers + "/Tavro Maker/../Model (KP).plugin",
      printers + "/Tavro Maker/./Model (KP).plugin",
      printers + "/x (KP).plugin",
      "Tavro Maker/Model/Model (KP).plugin",
      "",
  };
  size_t runs = fake_->Runs().size();
  for (const auto& plugin : cases) {
    Product hostile;
    hostile.SetPluginPath(wxString::FromUTF8(plugin));
    AuthorizationRef auth = nullptr;
    ASSERT_TRUE(registerAuthorizations(auth));
    EXPECT_FALSE(backUpCurrentMacDriver(&hostile, auth)) << plugin;
    unregisterAuthorizations(auth);
    EXPECT_FALSE(rollbackCurrentMacDriver(&hostile)) << plugin;
  }
  EXPECT_EQ(fake_->Runs().size(), runs) << "nothing ran";
  EXPECT_TRUE(messages_.empty());
  // The driver guard's lock file, made by the first take, is no change to the driver.
  Tree rootAfter = Snapshot(box_.root.path());
  rootAfter.erase("Library/Application Support/Tavro");
  rootAfter.erase("Library/Application Support/Tavro/driver.lock");
  EXPECT_EQ(rootAfter, rootBefore);
}

TEST_F(DriverRoad, PlantedBackupIsNeverRestored) {
  struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const Tree driverBefore = Snapshot(driver_);
  TempDir outside;
  WriteFile(outside.file("keep"), "outside");
  const Tree outsideBefore = Snapshot(outside.path());
  // Someone made the folder 0777 and planted a copy, a status file and a link.
  fs::create_directories(Backup());
  ::chmod(Backup().c_str(), 0777);
  MakeDriver(Copy(), "Model", "planted", 1);
  WriteFile(Status(), "BackupStatus=1\n");
  fs::create_symlink(outside.path(), Backup() + "/.Model.partial");
  for (auto& e : fs::recursive_directory_iterator(Backup())) {
    ::lchown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid);
  }
  EXPECT_FALSE(rollbackCurrentMacDriver(&product_));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].first, kFailed);
  EXPECT_EQ(Snapshot(driver_), driverBefore) << "nothing planted is restored";

  // Root's own folder holding someone else's copy is refused just the same.
  ::chmod(Backup().c_str(), 0755);
  messages_.clear();
  EXPECT_FALSE(rollbackCurrentMacDriver(&product_));
  EXPECT_EQ(Snapshot(driver_), driverBefore);

  // A backup takes the folder back and replaces what was planted.
  ::chmod(Backup().c_str(), 0777);
  ::chown(Backup().c_str(), nobody->pw_uid, nobody->pw_gid);
  AuthorizationRef auth = nullptr;
  ASSERT_TRUE(registerAuthorizations(auth));
  EXPECT_TRUE(backUpCurrentMacDriver(&product_, auth));
  unregisterAuthorizations(auth);
  struct stat st {};
  ASSERT_EQ(::lstat(Backup().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(Snapshot(Copy()), driverBefore);
  ASSERT_EQ(::lstat(Status().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Backup() + "/.Model.partial")));
  EXPECT_EQ(Snapshot(outside.path()), outsideBefore);
}

// --- Quillom ---

TEST(Quillom, CleanUpToolRunsWithYesWhenInstalled) {
  Sandbox box;
  DeleteQuillomPreferences();  // not installed: nothing happens
  const std::string macos = tavro::paths::ApplicationsDirectory() +
                            "/Tavro/Quillom/InstallerHelperUtility.app/Contents/MacOS";
  fs::create_directories(macos);
  const std::string out = box.root.file("ran");
  WriteFile(macos + "/InstallerHelperUtility",
            "#!/bin/sh\nprintf '%s|' \"$@\" > '" + out + "'\nexit 3\n");
  ::chmod((macos + "/InstallerHelperUtility").c_str(), 0755);
  DeleteQuillomPreferences();
  EXPECT_EQ(ReadFile(out), "yes|");
}

}  // namespace

// The shared driver work on a temporary system root with the real GNU tools behind the
// privilege double: the recovery of every driver with marks, the record of a package run that
// keeps no backup, and what a cut package installer staged inside the driver.
#include "platform/driver_work.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/privilege.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tree_snapshot.h"

namespace tavro::driver_work {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;
using tavro::testing::ReadFile;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

Tree Snapshot(const std::string& top) { return tavro::testing::TreeSnapshot(top); }

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A system root of the test's own with one driver "Model" beneath the printers folder, the
// rights of the privilege double (which runs the real tools), and a package that installs it.
class DriverWork : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the backup belongs to root: needs root";
    driver_ = paths::PrintersDirectory() + "/Tavro/PDEs/Model";
    plugin_ = driver_ + "/Model (KP).plugin";
    rights_ = privilege::Acquire();
    ASSERT_NE(rights_, nullptr);
  }
  void TearDown() override { privilege::Release(rights_); }

  // The driver at `version`, every file saying so.
  Tree Lay(const std::string& version) {
    fs::remove_all(driver_);
    fs::create_directories(plugin_ + "/Contents/MacOS");
    WriteFile(plugin_ + "/Contents/Info.plist", "<plist><dict><key>CFBundleVersion</key><string>" +
                                                    version + "</string></dict></plist>");
    WriteFile(plugin_ + "/Contents/MacOS/Model (KP)", "binary " + version);
    WriteFile(driver_ + "/filter", "filter " + version);
    return Snapshot(driver_);
  }
  // A package folder that installs the driver's plug-in.
  std::string Package(const std::string& version) {
    const std::string package = packages_.mkdir("pkg-" + version);
    const std::string payload = package + "/Payload/Library/Printers/Tavro/PDEs/Model";
    fs::create_directories(payload + "/Model (KP).plugin/Contents");
    WriteFile(payload + "/Model (KP).plugin/Contents/Info.plist", "<plist/>");
    WriteFile(package + "/PackageInfo",
              "identifier=com.zuv.driver.Model\nversion=" + version + "\n");
    return package;
  }
  std::string Backup() const { return BackupFolder(); }

  TempDir root_{"tavro-root"};
  ScopedEnv rootEnv_{"TAVRO_SYSTEM_ROOT", root_.path().c_str()};
  TempDir packages_{"tavro-packages"};
  std::shared_ptr<privilege::FakeBackend> fake_ = std::make_shared<privilege::FakeBackend>();
  privilege::ScopedBackend scope_{fake_};
  privilege::Handle rights_ = nullptr;
  std::string driver_, plugin_;
};

// An install cut with its earlier backup aside: a program that knows no plug-in path (the
// installer, whose package installs another driver) finds the driver from the record alone,
// puts the backup back and brings the earlier one back as the way back.
TEST_F(DriverWork, EveryDriverIsFoundFromItsRecord) {
  const Tree earlier = Lay("1.0");
  ASSERT_TRUE(TakeBackup(rights_, plugin_));
  const Tree old = Lay("2.0");
  ASSERT_TRUE(BackUpBeforeInstall(rights_, plugin_));
  ASSERT_TRUE(NameInstallPackage(rights_, plugin_, Package("3.0")));
  EXPECT_NE(ReadFile(Backup() + "/.RESULT_Model.installing").find("Plugin=" + plugin_ + "\n"),
            std::string::npos);
  Lay("3.0");  // cut after its payload
  ASSERT_TRUE(AnyWorkWasCut());
  EXPECT_TRUE(RecoverEveryCutWork(rights_, {}));
  EXPECT_EQ(Snapshot(driver_), old);
  EXPECT_EQ(Snapshot(Backup() + "/Model"), earlier);
  EXPECT_TRUE(BackupStatusComplete("Model"));
  EXPECT_EQ(Names(Backup()), (std::vector<std::string>{"Model", "RESULT_Model"}));
  EXPECT_FALSE(AnyWorkWasCut());
}

// A record whose plug-in is not a driver's beneath the printers folder is never followed:
// its marks stay for a program that knows the driver, and nothing outside is touched.
TEST_F(DriverWork, HostileRecordIsNotFollowedTable) {
  const std::string outside = root_.mkdir("elsewhere/Model");
  WriteFile(outside + "/keep", "someone's");
  fs::create_directories(paths::PrintersDirectory() + "/Tavro");
  fs::create_symlink(root_.path() + "/elsewhere", paths::PrintersDirectory() + "/Tavro/Linked");
  const std::string cases[] = {
      outside + "/Model (KP).plugin",
      paths::PrintersDirectory() + "/Tavro/../../../elsewhere/Model/Model (KP).plugin",
      paths::PrintersDirectory() + "/Tavro/Linked/Model/Model (KP).plugin",
      "relative/Model/Model (KP).plugin",
  };
  for (const std::string& plugin : cases) {
    SCOPED_TRACE(plugin);
    fs::remove_all(Backup());
    fs::create_directories(Backup());
    WriteFile(Backup() + "/.RESULT_Model.installing",
              "InstallStatus=begun\nPlugin=" + plugin + "\nBackup=none\n");
    EXPECT_FALSE(RecoverEveryCutWork(rights_, {}));
    EXPECT_TRUE(fs::exists(Backup() + "/.RESULT_Model.installing")) << "left for the updater";
    EXPECT_EQ(Names(outside), std::vector<std::string>{"keep"});
  }
}

// The record of a package run that keeps no backup: written under the guard before the
// tools, naming the package and its driver, and gone once the run is done. Left by a cut
// run, the next recovery has nothing to put back: it drops the record and leaves the driver
// as the run left it, even beside a complete backup of the updater's.
TEST_F(DriverWork, PackageRunRecordWithoutBackup) {
  const Tree earlier = Lay("1.0");
  ASSERT_TRUE(TakeBackup(rights_, plugin_));
  Lay("2.0");
  const std::string record = Backup() + "/.RESULT_Model.installing";
  {
    PackageRunRecord run(rights_, Package("3.0"));
    const std::string text = ReadFile(record);
    for (const std::string& line :
         {"Plugin=" + plugin_, std::string("Package=com.zuv.driver.Model"),
          std::string("PackageVersion=3.0"), std::string("Backup=none")})
      EXPECT_NE(text.find(line + "\n"), std::string::npos) << text;
    EXPECT_TRUE(WorkWasCut(plugin_)) << "a run under way counts as cut to every other program";
  }
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(AnyWorkWasCut());

  // Cut: the record stays, the driver half-way.
  WriteFile(record, "InstallStatus=begun\nPlugin=" + plugin_ +
                        "\nPackage=com.zuv.driver.Model\nPackageVersion=3.0\nBackup=none\n");
  WriteFile(driver_ + "/filter", "half");
  const Tree half = Snapshot(driver_);
  EXPECT_TRUE(RecoverCutWork(rights_, plugin_));
  EXPECT_EQ(Snapshot(driver_), half) << "nothing of its own to put back";
  EXPECT_EQ(Snapshot(Backup() + "/Model"), earlier) << "the updater's way back stays";
  EXPECT_EQ(Names(Backup()), (std::vector<std::string>{"Model", "RESULT_Model"}));
}

// A package whose payload names a plug-in with a line break in its path: no record is
// written for it (its path would be two lines of the record, the second of the package's
// choosing), and the run's record of the plain driver stands as usual.
TEST_F(DriverWork, PayloadPathWithALineBreakGetsNoRecord) {
  const std::string package = Package("3.0");
  const std::string hostile =
      package + "/Payload/Library/Printers/Tavro/PDEs/Evil\nBackup=kept/Evil\nBackup=kept.plugin";
  fs::create_directories(hostile);
  Lay("2.0");
  PackageRunRecord run(rights_, package);
  EXPECT_TRUE(fs::exists(Backup() + "/.RESULT_Model.installing"));
  EXPECT_EQ(Names(Backup()), (std::vector<std::string>{".RESULT_Model.installing"}));
}

// A package installer cut after staging its files: the hidden ".<name>.tavro-staged" files
// inside the driver go under the guard, before any backup can copy them; nothing else of
// that pattern does (another user's file, a link, a folder), and no link is followed.
TEST_F(DriverWork, StagedLeftoversInsideTheDriverGoTable) {
  struct Case {
    const char* what;
    std::function<void()> recover;
  };
  const Case cases[] = {
      {"recovery of that driver", [this] { EXPECT_TRUE(RecoverCutWork(rights_, plugin_)); }},
      {"recovery of every driver",
       [this] { EXPECT_TRUE(RecoverEveryCutWork(rights_, {plugin_})); }},
      {"backup", [this] { EXPECT_TRUE(TakeBackup(rights_, plugin_)); }},
  };
  const std::string elsewhere = root_.mkdir("elsewhere");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Backup());
    const Tree whole = Lay("2.0");
    const std::string contents = plugin_ + "/Contents";
    WriteFile(contents + "/.Info.plist.tavro-staged", "<plist>3.0</plist>");
    WriteFile(contents + "/MacOS/.Model (KP).tavro-staged", "binary 3.0");
    // Not the installer's: another user's file, a link, a folder, a name not of the pattern.
    WriteFile(driver_ + "/.foreign.tavro-staged", "someone's");
    ASSERT_EQ(::chown((driver_ + "/.foreign.tavro-staged").c_str(), 65534, 65534), 0);
    WriteFile(elsewhere + "/.target.tavro-staged", "outside");
    fs::create_symlink(elsewhere + "/.target.tavro-staged", driver_ + "/.link.tavro-staged");
    fs::create_directories(driver_ + "/.folder.tavro-staged");
    WriteFile(driver_ + "/.tavro-staged", "no name before the suffix");
    fs::create_symlink(elsewhere, driver_ + "/linked");
    c.recover();
    EXPECT_FALSE(fs::exists(contents + "/.Info.plist.tavro-staged"));
    EXPECT_FALSE(fs::exists(contents + "/MacOS/.Model (KP).tavro-staged"));
    EXPECT_EQ(ReadFile(driver_ + "/.foreign.tavro-staged"), "someone's");
    EXPECT_TRUE(fs::is_symlink(driver_ + "/.link.tavro-staged"));
    EXPECT_TRUE(fs::is_directory(driver_ + "/.folder.tavro-staged"));
    EXPECT_TRUE(fs::exists(driver_ + "/.tavro-staged"));
    EXPECT_EQ(ReadFile(elsewhere + "/.target.tavro-staged"), "outside");
    if (fs::exists(Backup() + "/Model")) {
      for (const auto& [name, kind] : Snapshot(Backup() + "/Model"))
        EXPECT_TRUE(name.find("Info.plist.tavro-staged") == std::string::npos &&
                    name.find("(KP).tavro-staged") == std::string::npos)
            << "the backup copied " << name;
    }
    for (const char* left :
         {"/.foreign.tavro-staged", "/.link.tavro-staged", "/.tavro-staged", "/linked"})
      fs::remove(driver_ + left);
    fs::remove(driver_ + "/.folder.tavro-staged");
    EXPECT_EQ(Snapshot(driver_), whole);
  }
}

// What an earlier updater's rollback, cut after it set the driver aside as "<driver>_old",
// left: that folder is its own only while the rollback's status stands aside and the backup
// folder holds no aside of its own; then it comes back when the driver is missing, and goes
// when the backup's copy already took the driver's place. Any other "_old" is someone's.
TEST_F(DriverWork, EarlierUpdatersDriverAsideIsRecoveredOnlyWhereItsMarkSaysTable) {
  enum class Then { BackInPlace, Removed, Untouched };
  struct Case {
    const char* what;
    bool driverInPlace;  // what stands at the driver's place
    bool copyLeft;       // the backup's copy still in the backup folder
    bool statusAside;
    Then then;
  };
  const Case cases[] = {
      {"cut with the driver aside", false, true, true, Then::BackInPlace},
      {"cut with the backup moved in", true, false, true, Then::Removed},
      {"cut with the status aside only, someone's _old beside", true, true, true, Then::Untouched},
      {"no status aside", true, true, false, Then::Untouched},
      {"no status aside, no driver", false, true, false, Then::Untouched},
  };
  const std::string old = driver_ + "_old";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Backup());
    fs::remove_all(old);
    const Tree backedUp = Lay("1.0");
    ASSERT_TRUE(TakeBackup(rights_, plugin_));
    const Tree aside = Lay("2.0");
    fs::rename(driver_, old);
    if (c.driverInPlace) {
      if (c.copyLeft) {
        Lay("2.0");
        WriteFile(old + "/keep", "someone's");
      } else {
        fs::rename(Backup() + "/Model", driver_);
      }
    }
    if (c.statusAside) fs::rename(Backup() + "/RESULT_Model", Backup() + "/.RESULT_Model.rollback");
    const Tree oldBefore = Snapshot(old);
    RecoverCutWork(rights_, plugin_);
    switch (c.then) {
      case Then::BackInPlace:
        EXPECT_EQ(Snapshot(driver_), aside);
        EXPECT_FALSE(fs::exists(old));
        EXPECT_TRUE(BackupStatusComplete("Model")) << "Revert offered again";
        break;
      case Then::Removed:
        EXPECT_EQ(Snapshot(driver_), backedUp);
        EXPECT_FALSE(fs::exists(old));
        break;
      case Then::Untouched:
        EXPECT_EQ(Snapshot(old), oldBefore);
        break;
    }
    EXPECT_FALSE(WorkWasCut(plugin_));
  }
}

}  // namespace
}  // namespace tavro::driver_work

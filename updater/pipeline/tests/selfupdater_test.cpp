// The self-updater beneath a temporary system root: the hdiutil stand-in mounts a tar image,
// the privilege double grants, refuses or fails, and a recording update tool shows how it
// was started. The quit request is the menu command the status icon receives.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/event.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventids/eventids.h"
#include "foundation/preferences.h"
#include "foundation/systemqueries.h"
#include "pipeline/selfupdater.h"
#include "platform/paths.h"
#include "platform/privilege.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "testsupport/as_nobody.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "testsupport/wx_base_environment.h"

namespace {

namespace fs = std::filesystem;
using tavro::privilege::FakeBackend;
using tavro::testing::ReadFile;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::WaitUntil;
using tavro::testing::WriteFile;

auto* const kWx = ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

const char kApp[] = "Tavro Driver Updater.app";

// Records the menu commands that reach the status icon (the quit request is one).
class StatusIcon : public wxEvtHandler {
 public:
  void QueueEvent(wxEvent* event) override {
    if (event->GetEventType() == wxEVT_MENU) ids.push_back(event->GetId());
    delete event;
  }
  std::vector<int> Quits() const { return ids; }

 private:
  std::vector<int> ids;
};

std::optional<tavro::sysinfo::SystemVersion> System(int major, int minor) {
  tavro::sysinfo::SystemVersion v;
  v.productName = "Mac OS X";
  v.productVersion = std::to_string(major) + "." + std::to_string(minor);
  v.major = major;
  v.minor = minor;
  return v;
}

// A system root, a home, a download folder and a status icon; the image is built on demand.
struct Bed {
  explicit Bed(std::string rootSuffix = "") {
    root = dir.mkdir("root" + rootSuffix);
    fs::create_directories(root + "/Volumes");
    fs::create_directories(root + "/Applications");
    downloads =
        dir.mkdir("home/Library/Application Support/Tavro Driver Updater/Downloads/TRQX/1.3");
    ::chmod(downloads.c_str(), 0755);
    resources = dir.mkdir("running/Resources");
    tavro::paths::OverrideResourcesDirectory(resources);
    product.SetShortName("TRQX");
    product.SetButtonId(6043);
    product.SetPkgSaveDir(downloads);
  }
  ~Bed() { tavro::paths::OverrideResourcesDirectory(""); }

  // An update tool that writes how it was started into `record`, and the self-update file
  // as it found it at its start into `record` + ".work".
  static std::string RecordingTool(const std::string& record) {
    return "#!/bin/sh\ncat '" + WorkFile() + "' > '" + record +
           ".work' 2>/dev/null\nprintf '[%s]' \"$@\" > '" + record + ".tmp' && mv '" + record +
           ".tmp' '" + record + "'\n";
  }
  // The self-update file of the bed's home.
  static std::string WorkFile() { return GetSelfUpdateFileSavePath().utf8_string(); }

  // The image: a tar of the volume's content, with the new application holding a recording
  // tool unless told otherwise. Size and MD5 go into the product as the service gives them.
  void MakeImage(bool withApp = true, bool withTool = true) {
    std::string volume = dir.mkdir("volume");
    if (withApp) {
      std::string res = volume + "/" + kApp + "/Contents/Resources";
      fs::create_directories(res);
      WriteFile(volume + "/" + kApp + "/Contents/version", "1.3");
      if (withTool) {
        WriteFile(res + "/ZuvUpdateHelper", RecordingTool(record));
        ::chmod((res + "/ZuvUpdateHelper").c_str(), 0755);
      }
    } else {
      WriteFile(volume + "/Something Else.txt", "no application here");
    }
    auto r = tavro::process::Run({"tar", "-cf", image(), "-C", volume, "."});
    ASSERT_TRUE(r.succeeded()) << r.output;
    fs::remove_all(volume);
    DescribeImage();
  }
  void DescribeImage() {
    product.SetPkgSize(std::to_string(fs::file_size(image())));
    product.SetMd5Signature(GetMD5HashForFile(image()));
  }

  std::string image() const { return downloads + "/Tavro Driver Updater.dmg"; }
  std::string mountPoint() const { return root + "/Volumes/zuv_WZMPackage"; }
  std::string copiedTool() const { return downloads + "/ZuvUpdateHelper"; }
  std::vector<std::string> ExpectedArgv() const {
    return {"-update", std::to_string(::getpid()), mountPoint() + "/" + kApp,
            root + "/Applications/" + kApp, "1.2.0.003"};
  }
  std::string ExpectedRecord() const {
    std::string out;
    for (const std::string& a : ExpectedArgv()) out += "[" + a + "]";
    return out;
  }

  bool Run(int invokingSource) {
    SelfUpdater updater(&icon);
    return updater.InitiateSelfUpdate(&product, invokingSource);
  }

  TempDir dir{"tavro-selfupdate"};
  std::string root, downloads, resources;
  std::string record = dir.file("tool-started");
  ScopedEnv path{"PATH", (std::string(TAVRO_TOOLS_DIR) + ":" + std::getenv("PATH")).c_str()};
  ScopedEnv rootEnv{"TAVRO_SYSTEM_ROOT", nullptr};
  ScopedEnv home{"HOME", nullptr};
  std::shared_ptr<FakeBackend> rights = std::make_shared<FakeBackend>();
  tavro::privilege::ScopedBackend backend{rights};
  tavro::sysinfo::ScopedSystemVersion system{System(10, 12)};
  Product product;
  StatusIcon icon;

  // Must run after the members above: the environment points beneath this bed.
  void Enter() {
    ::setenv("TAVRO_SYSTEM_ROOT", root.c_str(), 1);
    ::setenv("HOME", dir.file("home").c_str(), 1);
  }
};

TEST(SelfUpdater, StartsTheCopiedToolWithRightsAndQuits) {
  Bed bed;
  bed.Enter();
  bed.MakeImage();
  ASSERT_TRUE(bed.Run(0));

  // The tool went through the privilege module, from the download folder, with the vector.
  ASSERT_EQ(bed.rights->Runs().size(), 1u);
  std::vector<std::string> expected{bed.copiedTool()};
  for (const auto& a : bed.ExpectedArgv()) expected.push_back(a);
  EXPECT_EQ(bed.rights->Runs()[0], expected);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(bed.record); }));
  EXPECT_EQ(ReadFile(bed.record), bed.ExpectedRecord());
  EXPECT_EQ(bed.icon.Quits(), std::vector<int>{ID_QUIT_APPLICATION});

  // The copy: 0755, nothing writable by others. The image stays mounted for the tool.
  EXPECT_EQ(fs::status(bed.copiedTool()).permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
  EXPECT_TRUE(fs::is_directory(bed.mountPoint() + "/" + kApp));
  // The rights were freed with the self-updater.
  EXPECT_EQ(tavro::privilege::OutstandingHandles(), 0);
}

TEST(SelfUpdater, ByLaunchModeAndSystemVersionTheToolStartsWithOrWithoutRights) {
  struct Case {
    const char* what;
    int invokingSource;
    int major, minor;
    bool asksForRights;
  };
  const std::vector<Case> cases = {
      {"workstation start on 10.12", 2, 10, 12, false},
      {"workstation start on 10.9", 2, 10, 9, false},
      {"workstation start on 10.8", 2, 10, 8, true},
      {"workstation start on 11.0: minor below 9", 2, 11, 0, true},
      {"workstation start on 12.9", 2, 12, 9, false},
      {"silent workstation start (mode 3) on 10.12", 3, 10, 12, true},
      {"interactive start on 10.12", 0, 10, 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bed bed;
    bed.Enter();
    tavro::sysinfo::ScopedSystemVersion version{System(c.major, c.minor)};
    bed.MakeImage();
    ASSERT_TRUE(bed.Run(c.invokingSource));
    EXPECT_EQ(bed.rights->acquired(), c.asksForRights ? 1 : 0);
    EXPECT_EQ(bed.rights->Runs().size(), c.asksForRights ? 1u : 0u);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(bed.record); }));
    EXPECT_EQ(ReadFile(bed.record), bed.ExpectedRecord());
    EXPECT_EQ(bed.icon.Quits(), std::vector<int>{ID_QUIT_APPLICATION});
  }
}

TEST(SelfUpdater, RefusedRightsDetachTheImageAndKeepTheUpdaterRunning) {
  Bed bed;
  bed.Enter();
  bed.MakeImage();
  bed.rights->SetGranted(false);
  // The attempt went as far as it could: true, but no quit.
  EXPECT_TRUE(bed.Run(0));
  EXPECT_TRUE(bed.rights->Runs().empty());
  EXPECT_FALSE(fs::exists(bed.mountPoint()));
  EXPECT_TRUE(bed.icon.Quits().empty());
  EXPECT_FALSE(fs::exists(bed.record));
}

// Every way the tool may fail to start: no quit, the image detached, false.
TEST(SelfUpdater, AToolThatCannotStartGetsNoQuit) {
  struct Case {
    const char* what;
    std::function<void(Bed&)> arrange;
    int invokingSource;
  };
  const std::vector<Case> cases = {
      {"the privileged start fails",
       [](Bed& b) { b.rights->SetTool(b.copiedTool(), FakeBackend::Tool::FailToStart); }, 0},
      {"the download folder may be written by others",
       [](Bed& b) { ::chmod(b.downloads.c_str(), 0777); }, 0},
      {"no tool anywhere to start as the user",
       [](Bed& b) {
         b.MakeImage(/*withApp=*/true, /*withTool=*/false);
         // Neither in the new application nor in the running one.
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bed bed;
    bed.Enter();
    bed.MakeImage();
    c.arrange(bed);
    EXPECT_FALSE(bed.Run(c.invokingSource));
    EXPECT_TRUE(bed.icon.Quits().empty());
    EXPECT_FALSE(fs::exists(bed.mountPoint()));
    EXPECT_FALSE(fs::exists(bed.record));
  }
}

TEST(SelfUpdater, ArgumentsLongerThanTheToolsBufferAreRefusedNotCut) {
  // A system root deep enough that the installed application's path passes 255 bytes.
  Bed bed("/" + std::string(120, 'r') + "/" + std::string(120, 's'));
  bed.Enter();
  bed.MakeImage();
  EXPECT_FALSE(bed.Run(0));
  EXPECT_EQ(bed.rights->acquired(), 1);
  EXPECT_TRUE(bed.rights->Runs().empty());
  EXPECT_TRUE(bed.icon.Quits().empty());
  EXPECT_FALSE(fs::exists(bed.mountPoint()));
}

TEST(SelfUpdater, ImagesThatCannotBeUsedEndWithFalseAndNoQuit) {
  struct Case {
    const char* what;
    std::function<void(Bed&)> arrange;
    bool stillMounted;  // a volume without the application stays mounted
  };
  const std::vector<Case> cases = {
      {"no image in the download folder", [](Bed& b) { fs::remove(b.image()); }, false},
      {"an image changed after its download",
       [](Bed& b) { WriteFile(b.image(), ReadFile(b.image()) + "x"); }, false},
      {"an image whose size the service did not give", [](Bed& b) { b.product.SetPkgSize(""); },
       false},
      {"an image hdiutil cannot attach",
       [](Bed& b) {
         WriteFile(b.image(), "this is not a disk image");
         b.DescribeImage();
       },
       false},
      {"an image without the application", [](Bed& b) { b.MakeImage(/*withApp=*/false); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bed bed;
    bed.Enter();
    bed.MakeImage();
    c.arrange(bed);
    EXPECT_FALSE(bed.Run(0));
    EXPECT_TRUE(bed.icon.Quits().empty());
    EXPECT_TRUE(bed.rights->Runs().empty());
    EXPECT_EQ(bed.rights->acquired(), 0);
    EXPECT_EQ(fs::exists(bed.mountPoint()), c.stillMounted);
  }
}

TEST(SelfUpdater, AFolderPlantedAtTheMountPointIsNeverUsed) {
  Bed bed;
  bed.Enter();
  bed.MakeImage();
  // Someone else's folder with a tool of their own where the image would be mounted.
  std::string planted = bed.mountPoint() + "/" + kApp + "/Contents/Resources";
  fs::create_directories(planted);
  WriteFile(planted + "/ZuvUpdateHelper", Bed::RecordingTool(bed.record));
  ::chmod((planted + "/ZuvUpdateHelper").c_str(), 0755);
  EXPECT_FALSE(bed.Run(0));
  EXPECT_TRUE(bed.icon.Quits().empty());
  EXPECT_TRUE(bed.rights->Runs().empty());
  EXPECT_TRUE(fs::exists(planted + "/ZuvUpdateHelper"));
  EXPECT_FALSE(fs::exists(bed.record));
}

// Another user's volume at the fixed mount point (mounted there, or only recorded by their cut
// run) is theirs: the self-update mounts at a name of this user's own and hands the tool the
// application there, and the other user's volume stays theirs to detach.
TEST(SelfUpdater, AnotherUsersVolumeAtTheFixedNameIsPassedByTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's mount needs root to become that user";
  auto nobodys = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{std::string(TAVRO_TOOLS_DIR) + "/hdiutil"};
    argv.insert(argv.end(), args.begin(), args.end());
    return tavro::process::Run(tavro::testing::AsNobody(argv)).exitCode();
  };
  for (const bool mounted : {true, false}) {
    SCOPED_TRACE(mounted ? "their volume mounted there" : "only their record left there");
    Bed bed;
    bed.Enter();
    bed.MakeImage();
    // Every user's runs mount and record beneath the root, as on a machine.
    fs::create_directories(bed.root + "/private/var/run");
    for (const std::string& folder :
         {bed.dir.path(), bed.root, bed.root + "/private", bed.root + "/private/var"})
      ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    for (const std::string& folder : {bed.root + "/private/var/run", bed.root + "/Volumes"})
      ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const std::string theirs = bed.dir.file("theirs.dmg");
    fs::copy_file(bed.image(), theirs);
    ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
    ASSERT_EQ(nobodys({"attach", theirs, "-mountpoint", bed.mountPoint()}), 0);
    if (!mounted) {
      ASSERT_TRUE(tavro::process::Run(tavro::testing::AsNobody({"rm", "-rf", bed.mountPoint()}))
                      .succeeded());
    }

    ASSERT_TRUE(bed.Run(0));
    const std::string mine = bed.mountPoint() + ".0";
    std::string expected;
    for (std::string a : bed.ExpectedArgv()) {
      if (a == bed.mountPoint() + "/" + kApp) a = mine + "/" + kApp;
      expected += "[" + a + "]";
    }
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(bed.record); }));
    EXPECT_EQ(ReadFile(bed.record), expected);
    EXPECT_TRUE(fs::is_directory(mine + "/" + kApp));
    EXPECT_EQ(fs::is_directory(bed.mountPoint() + "/" + kApp), mounted) << "theirs as it was";
    // The restarted updater's detach takes this user's volume and leaves theirs.
    EXPECT_TRUE(SelfUpdater(nullptr).DetachOwnVolumes());
    EXPECT_FALSE(fs::exists(mine)) << "this user's volume detached";
    EXPECT_EQ(fs::is_directory(bed.mountPoint() + "/" + kApp), mounted) << "theirs still theirs";
    EXPECT_EQ(nobodys({"detach", bed.mountPoint()}), 0) << "and theirs to detach";
  }
}

TEST(SelfUpdater, WithoutAToolInTheNewApplicationTheRunningOneIsCopiedAndStarted) {
  Bed bed;
  bed.Enter();
  bed.MakeImage(/*withApp=*/true, /*withTool=*/false);
  const std::string runningRecord = bed.dir.file("running-tool-started");
  WriteFile(bed.resources + "/ZuvUpdateHelper", Bed::RecordingTool(runningRecord));
  ::chmod((bed.resources + "/ZuvUpdateHelper").c_str(), 0755);
  ASSERT_TRUE(bed.Run(0));
  ASSERT_EQ(bed.rights->Runs().size(), 1u);
  EXPECT_EQ(bed.rights->Runs()[0].front(), bed.copiedTool());
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(runningRecord); }));
  EXPECT_EQ(ReadFile(runningRecord), bed.ExpectedRecord());
  EXPECT_EQ(bed.icon.Quits(), std::vector<int>{ID_QUIT_APPLICATION});
}

TEST(SelfUpdater, AToolCopiedByAnEarlierAttemptIsDeletedFirst) {
  Bed bed;
  bed.Enter();
  WriteFile(bed.copiedTool(), "#!/bin/sh\necho old\n");
  // Even an attempt that finds no image removes the old copy.
  EXPECT_FALSE(bed.Run(0));
  EXPECT_FALSE(fs::exists(bed.copiedTool()));

  WriteFile(bed.copiedTool(), "#!/bin/sh\necho old\n");
  bed.MakeImage();
  ASSERT_TRUE(bed.Run(0));
  EXPECT_EQ(ReadFile(bed.copiedTool()), Bed::RecordingTool(bed.record));
  // The tool it started writes into the bed: it has done so before the bed goes.
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(bed.record); }));
}

// The self-update file says a hand-over from the moment the update tool starts, and never
// before: the tool finds the line there at its start; where no tool starts, the request stays
// as it was.
TEST(SelfUpdater, TheWorkIsMarkedHandedOverRightBeforeTheToolStarts) {
  const std::string request = "KR5 PC:1\nasked by 1.2.0.003\n";
  const std::string handedOver = request + "handed over by 1.2.0.003\n";
  struct Case {
    const char* what;
    int invokingSource;
    bool granted;
    bool usableImage;
    bool started;
  } cases[] = {
      {"with rights", 0, true, true, true},
      {"as the user", 2, true, true, true},
      {"the rights refused", 0, false, true, false},
      {"the image is not the package described", 0, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bed bed;
    bed.Enter();
    bed.MakeImage();
    if (!c.usableImage) bed.product.SetMd5Signature("0123456789abcdef0123456789abcdef");
    bed.rights->SetGranted(c.granted);
    fs::create_directories(fs::path(Bed::WorkFile()).parent_path());
    WriteFile(Bed::WorkFile(), request);
    bed.Run(c.invokingSource);
    EXPECT_EQ(ReadFile(Bed::WorkFile()), c.started ? handedOver : request);
    if (c.started) {
      ASSERT_TRUE(WaitUntil([&] { return fs::exists(bed.record); }));
      EXPECT_EQ(ReadFile(bed.record + ".work"), handedOver) << "what the tool found at its start";
    } else {
      EXPECT_FALSE(fs::exists(bed.record)) << "a tool ran";
    }
  }
}

TEST(SelfUpdater, ANullProductIsRefused) {
  Bed bed;
  bed.Enter();
  StatusIcon icon;
  SelfUpdater updater(&icon);
  EXPECT_FALSE(updater.InitiateSelfUpdate(nullptr, 0));
  EXPECT_TRUE(icon.Quits().empty());
}

TEST(SelfUpdater, RestoringAfterASelfUpdateLeavesTheSelfUpdateFileAlone) {
  Bed bed;
  bed.Enter();
  std::string file = bed.dir.file(
      "home/Library/Application Support/Tavro Driver Updater/"
      "com.zuv.trqxselfupdate");
  WriteFile(file, "KDQ:6071");
  SelfUpdater updater(nullptr);
  EXPECT_TRUE(updater.RestoreAppDataAfterSelfUpdate("1.0"));
  EXPECT_EQ(ReadFile(file), "KDQ:6071");
}

TEST(SelfUpdater, TheExtractedSoftwareManagerIsFoundBelowTheFirstQualifyingFolder) {
  TempDir dir;
  SelfUpdater updater(nullptr);
  const std::string extracted = dir.mkdir("extracted");
  EXPECT_EQ(updater.GetWZMPathInExtractedFolder(dir.file("missing")), wxString());
  EXPECT_EQ(updater.GetWZMPathInExtractedFolder(extracted), wxString());
  dir.mkdir("extracted/a");
  dir.mkdir("extracted/b");
  // The joined name uses backslashes, as the Windows layout it looks for does: here it
  // is one name beside the sub-folders.
  std::string joined = extracted + "\\b\\Windows_User_SW\\Tavro Software Manager";
  fs::create_directories(joined);
  EXPECT_EQ(updater.GetWZMPathInExtractedFolder(extracted), wxString(joined));
}

}  // namespace

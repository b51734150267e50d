// The start's clearing of what cut runs left, beneath a temporary system root: images
// attached through the hdiutil stand-in, the rights granted by the privilege double (which
// runs the tools for real), the driver guard taken from the root's own lock file.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/cutleftovers.h"
#include "platform/driver_guard.h"
#include "platform/privilege.h"
#include "platform/process.h"
#include "platform/update_tool_lock.h"
#include "testsupport/as_nobody.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tree_snapshot.h"
#include "testsupport/wait.h"
#include "testsupport/wx_base_environment.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

auto* const kWx = ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

// The names a cut run leaves, beneath the system root.
const std::string kRunMount = "Volumes/Tavro Printer Driver patch.k3Jd9Q";
const std::string kFixedMount = "Volumes/Tavro Printer Driver patch";
const std::string kFolderNote = "Applications/.dpatch.log";
const std::string kToolCopy = "Applications/.Tavro Driver Updater.app.update";
const std::string kInstalled = "Applications/Tavro Driver Updater.app";
// Names beside them that no run of the updater makes.
const std::string kSavedLog = "Applications/.dpatch.log.saved";
const std::string kOtherCopy = "Applications/.Other.app.update";
const std::string kLikeAMount = "Volumes/Tavro Printer Driver patchwork";
const std::string kUnattached = "Volumes/Tavro Printer Driver patch.notAnImage";

using Holds = std::vector<tavro::update_tool_lock::Lock>;

struct Bed {
  Bed() {
    fs::create_directories(root + "/Volumes");
    fs::create_directories(root + "/Applications");
    const std::string volume = dir.mkdir("volume");
    WriteFile(volume + "/Tavro_Printer_Driver_patch.pkg", "package");
    const auto r = tavro::process::Run({"tar", "-cf", image, "-C", volume, "."});
    EXPECT_TRUE(r.succeeded()) << r.output;
  }
  std::string at(const std::string& rel) const { return root + "/" + rel; }
  void Attach(const std::string& rel) const {
    const auto r = tavro::process::Run({"hdiutil", "attach", image, "-mountpoint", at(rel)});
    ASSERT_TRUE(r.succeeded()) << r.output;
    ASSERT_TRUE(fs::exists(at(rel) + "/Tavro_Printer_Driver_patch.pkg"));
  }
  // An update tool's hidden copy as a cut tool leaves it: part of an application.
  void ToolCopy(const std::string& rel) const {
    fs::create_directories(at(rel) + "/Contents/MacOS");
    WriteFile(at(rel) + "/Contents/version", "new");
  }
  // Takes the lock an update tool at work on its copy holds.
  tavro::update_tool_lock::Lock LockAsTheTool() const {
    std::string why;
    bool busy = false;
    tavro::update_tool_lock::Lock lock =
        tavro::update_tool_lock::TryTake(at(kInstalled), &why, &busy);
    EXPECT_TRUE(lock.held()) << why;
    return lock;
  }

  TempDir dir{"tavro-cutleftovers"};
  std::string root = dir.mkdir("root");
  std::string image = dir.file("patch.dmg");
  ScopedEnv rootEnv{"TAVRO_SYSTEM_ROOT", root.c_str()};
  ScopedEnv home{"HOME", dir.mkdir("home").c_str()};
  ScopedEnv path{"PATH", (std::string(TAVRO_TOOLS_DIR) + ":" + std::getenv("PATH")).c_str()};
  std::shared_ptr<tavro::privilege::FakeBackend> rights =
      std::make_shared<tavro::privilege::FakeBackend>();
  tavro::privilege::ScopedBackend backend{rights};
};

TEST(CutLeftovers, TheStartClearsOnlyWhatACutRunLeftAndNothingUnderALiveRunTable) {
  const std::vector<std::string> watched = {kRunMount, kFixedMount, kFolderNote, kToolCopy,
                                            kSavedLog, kOtherCopy,  kLikeAMount, kUnattached};
  struct Case {
    const char* name;
    std::function<void(Bed&, Holds* holds)> layOut;
    std::set<std::string> staying;  // of what was laid out, what is there after the start
    bool rightsAsked;
  } cases[] = {
      {"nothing left: no guard, no rights", [](Bed&, Holds*) {}, {}, false},
      // The driver patch's image of a run that ended, at a run's own name and at the fixed
      // name earlier versions used: detached, so that its folder goes with it.
      {"an ended run's mount", [](Bed& b, Holds*) { b.Attach(kRunMount); }, {}, false},
      {"a mount at the fixed name", [](Bed& b, Holds*) { b.Attach(kFixedMount); }, {}, false},
      // The patch's folder note its scripts read, root's in the Applications folder.
      {"the patch's folder note",
       [](Bed& b, Holds*) { WriteFile(b.at(kFolderNote), "x"); },
       {},
       true},
      // The update tool's hidden copy, cut mid-copy or after the swap, no tool at work.
      {"the update tool's copy", [](Bed& b, Holds*) { b.ToolCopy(kToolCopy); }, {}, true},
      {"everything at once",
       [](Bed& b, Holds*) {
         b.Attach(kRunMount);
         WriteFile(b.at(kFolderNote), "x");
         b.ToolCopy(kToolCopy);
       },
       {},
       true},
      // An update tool still at work on its copy: it stays the tool's.
      {"the copy of an update tool at work",
       [](Bed& b, Holds* holds) {
         b.ToolCopy(kToolCopy);
         holds->push_back(b.LockAsTheTool());
       },
       {kToolCopy},
       false},
      // A live install (the killed updater's installer and scripts hold the guard) still
      // uses its image and the patch folder note: nothing is touched, no rights asked.
      {"under a live install",
       [](Bed& b, Holds*) {
         b.Attach(kRunMount);
         WriteFile(b.at(kFolderNote), "x");
         b.ToolCopy(kToolCopy);
       },
       {kRunMount, kFolderNote, kToolCopy},
       false},
      // Names and kinds no run of the updater makes stay, whoever's they are.
      {"foreign names and kinds",
       [](Bed& b, Holds*) {
         WriteFile(b.at(kSavedLog), "kept");
         b.ToolCopy(kOtherCopy);
         fs::create_directories(b.at(kLikeAMount));
         fs::create_directories(b.at(kUnattached));
         WriteFile(b.at(kUnattached) + "/mine", "kept");
         fs::create_symlink(b.at(kSavedLog), b.at(kFolderNote));
         WriteFile(b.dir.file("elsewhere/version"), "kept");
         fs::create_directory_symlink(b.dir.file("elsewhere"), b.at(kToolCopy));
       },
       {kSavedLog, kOtherCopy, kLikeAMount, kUnattached, kFolderNote, kToolCopy},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bed bed;
    Holds holds;
    c.layOut(bed, &holds);
    if (::testing::Test::HasFatalFailure()) return;
    tavro::driver_guard::Guard liveInstall;
    if (std::string(c.name) == "under a live install") {
      liveInstall = tavro::driver_guard::TryTake();
      ASSERT_TRUE(liveInstall.held());
    }
    std::set<std::string> laidOut;
    for (const std::string& rel : watched)
      if (fs::symlink_status(bed.at(rel)).type() != fs::file_type::not_found) laidOut.insert(rel);

    const tavro::pipeline::ClearedLeftovers done = tavro::pipeline::ClearLeftoversOfCutRuns();

    std::set<std::string> staying;
    for (const std::string& rel : watched)
      if (fs::symlink_status(bed.at(rel)).type() != fs::file_type::not_found) staying.insert(rel);
    EXPECT_EQ(staying, c.staying);
    std::set<std::string> cleared;
    for (const std::string& path : done.cleared) cleared.insert(path.substr(bed.root.size() + 1));
    std::set<std::string> gone;
    for (const std::string& rel : laidOut)
      if (c.staying.count(rel) == 0) gone.insert(rel);
    EXPECT_EQ(cleared, gone) << "what the start says it cleared";
    EXPECT_EQ(bed.rights->acquired() > 0, c.rightsAsked);
    // What a planted link led to is untouched.
    if (fs::exists(bed.dir.file("elsewhere/version"))) {
      EXPECT_EQ(tavro::testing::ReadFile(bed.dir.file("elsewhere/version")), "kept");
    }
    if (fs::exists(bed.at(kUnattached) + "/mine")) {
      EXPECT_EQ(tavro::testing::ReadFile(bed.at(kUnattached) + "/mine"), "kept");
    }
    // A detached image is no longer attached: its name can be attached again.
    if (cleared.count(kRunMount) != 0) bed.Attach(kRunMount);
  }
}

}  // namespace

namespace {

// Entries that hold a program at the hold library's `variable` (matching `match`) until the
// test removes `signal`, where it goes on.
std::vector<std::string> HeldUntilReleased(const std::string& variable, const std::string& match,
                                           const std::string& signal) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {std::string("ASAN_OPTIONS=") + (asan != nullptr && *asan ? std::string(asan) + ":" : "") +
              "verify_asan_link_order=0",
          std::string("LD_PRELOAD=") + TAVRO_HOLD_CHANGE_LIBRARY, variable + "=" + match,
          "TAVRO_HOLD_UNTIL_GONE=1", "TAVRO_HOLD_CHANGE_SIGNAL=" + signal};
}

// The start's clearing and an update tool at work on a large copy, in either order: each
// leaves the other's work alone, and the tool swaps in its whole copy.
TEST(CutLeftovers, TheStartAndAnUpdateToolAtWorkTakeTurnsTable) {
  enum class First { Tool, Clearing };
  for (First first : {First::Tool, First::Clearing}) {
    SCOPED_TRACE(first == First::Tool ? "the start comes while the tool copies"
                                      : "the tool begins while the start clears a cut copy");
    Bed bed;
    fs::create_directories(bed.at(kInstalled) + "/Contents");
    WriteFile(bed.at(kInstalled) + "/Contents/version", "old");
    const std::string fresh = bed.dir.mkdir("Volumes/New/Tavro Driver Updater.app");
    fs::create_directories(fresh + "/Contents/Resources");
    for (int i = 0; i < 2000; ++i)
      WriteFile(fresh + "/Contents/Resources/file" + std::to_string(i), std::to_string(i));
    WriteFile(fresh + "/Contents/Resources.bin", std::string(1 << 20, 'n'));
    WriteFile(fresh + "/Contents/version", "new");
    const std::string signal = bed.dir.file("held");
    const std::string log = bed.dir.file("tool.log");
    tavro::process::Options tool;
    tool.captureOutput = false;
    tool.environment = {"TAVRO_UPDATEHELPER_NO_START=1", "TAVRO_UPDATEHELPER_LOG=" + log};

    tavro::pipeline::ClearedLeftovers done;
    tavro::process::Child helper;
    if (first == First::Tool) {
      for (const std::string& e :
           HeldUntilReleased("TAVRO_HOLD_WRITE", ".update/Contents/Resources.bin", signal))
        tool.environment.push_back(e);
      ASSERT_TRUE(helper.Start(
          {ZUV_UPDATE_HELPER, "-update", "999999", fresh, bed.at(kInstalled), "1.0"}, tool));
      ASSERT_TRUE(tavro::testing::WaitUntil([&] { return fs::exists(signal); }))
          << tavro::testing::ReadFile(log);
      done = tavro::pipeline::ClearLeftoversOfCutRuns();
      EXPECT_TRUE(fs::is_directory(bed.at(kToolCopy)));
      EXPECT_EQ(done.cleared, std::vector<std::string>{});
      fs::remove(signal);
    } else {
      // What a cut tool left, removed by the start's rights, held there before its last name.
      bed.ToolCopy(kToolCopy);
      WriteFile(bed.at(kToolCopy) + "/Contents/zz-last", "left");
      std::thread clearing;
      {
        std::vector<std::unique_ptr<ScopedEnv>> held;
        for (const std::string& e : HeldUntilReleased("TAVRO_HOLD_UNLINK", "zz-last", signal)) {
          const size_t eq = e.find('=');
          held.push_back(
              std::make_unique<ScopedEnv>(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str()));
        }
        clearing = std::thread([&done] { done = tavro::pipeline::ClearLeftoversOfCutRuns(); });
        ASSERT_TRUE(tavro::testing::WaitUntil([&] { return fs::exists(signal); }));
      }
      // The tool, not held itself, comes while the cut copy goes.
      tool.environment.insert(tool.environment.end(), {"LD_PRELOAD=", "TAVRO_HOLD_UNLINK="});
      ASSERT_TRUE(helper.Start(
          {ZUV_UPDATE_HELPER, "-update", "999999", fresh, bed.at(kInstalled), "1.0"}, tool));
      EXPECT_TRUE(tavro::testing::WaitUntil([&] {
        return tavro::testing::ReadFile(log).find("waiting") != std::string::npos;
      })) << tavro::testing::ReadFile(log);
      fs::remove(signal);
      clearing.join();
    }
    const int status = helper.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tavro::testing::ReadFile(log);
    EXPECT_EQ(tavro::testing::ReadFile(bed.at(kInstalled) + "/Contents/version"), "new");
    const auto in = tavro::testing::TreeSnapshot(bed.at(kInstalled));
    const auto whole = tavro::testing::TreeSnapshot(fresh);
    EXPECT_TRUE(in == whole) << "a whole copy in place: " << in.size() << " of " << whole.size()
                             << " entries";
    EXPECT_FALSE(fs::exists(bed.at(kToolCopy)));
  }
}

// A plain user can hold the copy's folder, but not the tool's lock: the start clears the copy
// a cut tool left all the same.
TEST(CutLeftovers, APlainUsersLockKeepsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "a plain user's runs need root to become nobody";
  Bed bed;
  ASSERT_EQ(::chmod(bed.dir.path().c_str(), 0755), 0);
  bed.ToolCopy(kToolCopy);
  { (void)bed.LockAsTheTool(); }  // the lock as a tool that ran before left it
  const std::string open = bed.dir.mkdir("open");
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const auto asNobody = tavro::testing::AsNobody;
  tavro::process::Options quiet;
  quiet.captureOutput = false;
  tavro::process::Child holder;
  ASSERT_TRUE(holder.Start(asNobody({"flock", "-n", bed.at(kToolCopy), "sh", "-c",
                                     "touch '" + open + "/holds'; exec sleep 600"}),
                           quiet));
  ASSERT_TRUE(tavro::testing::WaitUntil([&] { return fs::exists(open + "/holds"); }));
  const std::string lock = tavro::update_tool_lock::LockPath(bed.at(kInstalled));
  tavro::process::Options captured;
  captured.captureError = true;
  const tavro::process::Result tried =
      tavro::process::Run(asNobody({"flock", "-n", lock, "true"}), captured);
  EXPECT_NE(tried.exitCode(), 0) << "nobody could take the tool's lock";

  const tavro::pipeline::ClearedLeftovers done = tavro::pipeline::ClearLeftoversOfCutRuns();
  EXPECT_EQ(done.cleared, std::vector<std::string>{bed.at(kToolCopy)});
  EXPECT_FALSE(fs::exists(bed.at(kToolCopy)));
  holder.Stop(SIGKILL);
  holder.Wait();
}

}  // namespace

namespace {

// The Applications folder of a group (root's, group-writable, nobody's group) or of a plain
// owner (nobody's), and for comparison of root's alone. A cut tool's copy and the patch folder
// note are left there; when the start's rights come to lock the tool's lock, nobody swaps in a
// link at the lock's name to a name in a folder of root's. Where nobody may write, the start
// never acts by a name there with the rights: both stay, and nothing is made through the link.
TEST(CutLeftovers, NothingIsClearedByNameWhereAnotherMayWriteTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "a plain user's swap needs root to become nobody";
  const uid_t nobody = 65534;
  const struct {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool cleared;
  } cases[] = {
      {"a group's", 0, 0775, false},
      {"a plain owner's", nobody, 0755, false},
      {"root's alone", 0, 0755, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bed bed;
    ASSERT_EQ(::chmod(bed.dir.path().c_str(), 0755), 0);
    const std::string apps = bed.at("Applications");
    bed.ToolCopy(kToolCopy);
    WriteFile(bed.at(kFolderNote), "/Library/Printers/Tavro");
    { (void)bed.LockAsTheTool(); }  // the lock as a tool that ran before left it
    ASSERT_EQ(::chown(apps.c_str(), c.owner, nobody), 0);
    ASSERT_EQ(::chmod(apps.c_str(), c.mode), 0);
    const std::string rootsFolder = bed.dir.mkdir("roots-folder");
    ASSERT_EQ(::chmod(rootsFolder.c_str(), 0700), 0);
    const std::string lock = tavro::update_tool_lock::LockPath(bed.at(kInstalled));
    bool swapped = false;
    bed.rights->SetHandler("/usr/bin/flock", [&](const std::vector<std::string>& argv) {
      const tavro::process::Result swap = tavro::process::Run(tavro::testing::AsNobody(
          {"/bin/sh", "-c", "mv -- \"$1\" \"$1.away\" && ln -s -- \"$2/made\" \"$1\"", "sh", lock,
           rootsFolder}));
      swapped = swap.succeeded();
      const tavro::process::Result real = tavro::process::Run(argv);
      tavro::privilege::RunResult r;
      r.started = real.started;
      r.rawStatus = real.rawStatus;
      return r;
    });

    const tavro::pipeline::ClearedLeftovers done = tavro::pipeline::ClearLeftoversOfCutRuns();

    EXPECT_TRUE(fs::is_empty(rootsFolder)) << "something was made through nobody's link";
    if (c.cleared) {
      EXPECT_FALSE(swapped) << "nobody could swap in a folder of root's alone";
      EXPECT_EQ(done.cleared, (std::vector<std::string>{bed.at(kFolderNote), bed.at(kToolCopy)}));
    } else {
      EXPECT_EQ(done.cleared, std::vector<std::string>{});
      EXPECT_EQ(tavro::testing::ReadFile(bed.at(kFolderNote)), "/Library/Printers/Tavro");
      EXPECT_EQ(tavro::testing::ReadFile(bed.at(kToolCopy) + "/Contents/version"), "new");
      for (const auto& run : bed.rights->Runs())
        EXPECT_NE(run.at(0), "/usr/bin/flock") << "the lock was taken by name";
    }
  }
}

}  // namespace

// The installer's request-driven operations beneath a temporary system root and home: the
// pending queue, config.xml installations from a mounted image, the extended applications,
// uninstallations, privileged scripts and copies, package-version entries and zip
// extraction. Tools run through the privilege double; images mount through the hdiutil
// stand-in. The operations are called on the test's thread and their events recorded.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/event.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analytics/datareporter.h"
#include "eventids/eventids.h"
#include "foundation/driverbackup.h"
#include "foundation/systemqueries.h"
#include "foundation/userfolders.h"
#include "foundation/versions.h"
#include "pipeline/packageinstaller.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/privilege.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "testsupport/wx_base_environment.h"
#include "testsupport/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using tavro::privilege::FakeBackend;
using tavro::testing::ReadFile;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::WaitUntil;
using tavro::testing::WriteFile;
using Request = PackageInstaller::RequestMap;

// Registers the wx base environment with gtest at static initialisation, so wx event types are
// usable before any test runs; gtest takes ownership, and the pointer is kept only so the call
// happens.
auto* const kWx = ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

// One posted thread event, as the main window would read it.
struct Seen {
  // The event's id picks which expectation helper applies: Started, Completed or a literal update
  // event built in a test.
  int id;
  // In the update events checked here this carries the progress percent, with -1 where no percent
  // applies (the plain script output and the uninstaller's output lines).
  long extraLong;
  // In the update events checked here this carries the button id of the product being worked on,
  // for example 6081 for every update of the Dravonel install.
  int intValue;
  std::string text;
  // Filled only for component started and completed events; every other event keeps an empty map,
  // and expectations for them must use {} too.
  ZuvRequestMap map;
  // Compares all five fields, so an expected event must match id, both numbers, the text and the
  // whole request map exactly.
  bool operator==(const Seen& o) const {
    return id == o.id && extraLong == o.extraLong && intValue == o.intValue && text == o.text &&
           map == o.map;
  }
};

// Lets gtest print a mismatching event as id(extraLong,intValue,"text" key=value ...), which makes
// failed vector comparisons readable.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  os << s.id << "(" << s.extraLong << "," << s.intValue << ",\"" << s.text << "\"";
  for (const auto& [k, v] : s.map) os << " " << k.ToStdString() << "=" << v;
  return os << ")";
}

// Records the thread events (from any thread); the calls handed to the main thread are
// dropped unrun.
class Window : public wxEvtHandler {
 public:
  // Takes ownership of every queued event, as wxEvtHandler::QueueEvent does, and deletes it after
  // copying what the tests read. Only wxThreadEvent instances are recorded. The lock matters
  // because the queue test posts from a worker thread while the main thread reads.
  void QueueEvent(wxEvent* event) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (auto* thread = dynamic_cast<wxThreadEvent*>(event)) {
      Seen s{thread->GetId(),
             thread->GetExtraLong(),
             thread->GetInt(),
             thread->GetString().ToStdString(),
             {}};
      // The request-map payload is read only for these two ids; other thread events are recorded
      // with an empty map.
      if (s.id == ID_INSTALL_COMPONENT_STARTED || s.id == ID_INSTALL_COMPONENT_COMPLETED)
        s.map = thread->GetPayload<ZuvRequestMap>();
      seen.push_back(s);
    }
    delete event;
  }
  // Returns a copy of the recorded events with the given id, in arrival order, taken under the
  // lock so it is usable while a worker still posts.
  std::vector<Seen> Of(int id) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Seen> out;
    for (const Seen& s : seen)
      if (s.id == id) out.push_back(s);
    return out;
  }
  // Public so tests can inspect or clear it directly once the operation has returned on the test's
  // thread and no other thread is posting.
  std::vector<Seen> seen;
  mutable std::mutex mutex;
};

// The installer with its state open to the tests.
class Installer : public PackageInstaller {
 public:
  using PackageInstaller::authorization;
  using PackageInstaller::bundleImageMounted;
  using PackageInstaller::currentProduct;
  using PackageInstaller::errorSummary;
  using PackageInstaller::noPackageInstalled;
  using PackageInstaller::overallSuccess;
  using PackageInstaller::PackageInstaller;
  using PackageInstaller::restartRequired;
  using PackageInstaller::selectedGXBApps;
  using PackageInstaller::selectedStandaloneApps;
  using PackageInstaller::systemVersionMajor;
  using PackageInstaller::systemVersionMinor;
};

// Builds the expected start event for a request: zero numbers, empty text, and the main id, sub id
// and operation from the request (1 installs, 2 uninstalls in the requests used here).
Seen Started(int main, int sub, int op) {
  return {ID_INSTALL_COMPONENT_STARTED,
          0,
          0,
          "",
          {{"MAIN_PKG_ID", main}, {"SUB_PKG_ID", sub}, {"OPERATION", op}}};
}
// Same as Started with a STATUS entry; the tests expect 0 after success and 1 after a failed
// request.
Seen Completed(int main, int sub, int op, int status) {
  return {ID_INSTALL_COMPONENT_COMPLETED,
          0,
          0,
          "",
          {{"MAIN_PKG_ID", main}, {"SUB_PKG_ID", sub}, {"OPERATION", op}, {"STATUS", status}}};
}

// Creates the parent folders, writes the script and marks it 0755 so the privilege double or the
// shell can launch it by path.
void Executable(const std::string& path, const std::string& script) {
  fs::create_directories(fs::path(path).parent_path());
  WriteFile(path, script);
  ::chmod(path.c_str(), 0755);
}

// A system root, a home, the updater's resources, the privilege double, and an installer
// whose events a window records.
struct Bed {
  // Runs after every member below is built, so root and home already exist when exported, and the
  // ScopedEnv members for both variables are already in place. The Volumes folder is created
  // because MountsOf and the image mounts use root + "/Volumes".
  Bed() {
    ::setenv("TAVRO_SYSTEM_ROOT", root.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    fs::create_directories(root + "/Volumes");
    tavro::paths::OverrideResourcesDirectory(resources);
    // The installer keeps the addresses of window, products and queue, so these members must
    // outlive it; they are declared before it and the destructor resets it first.
    installer = std::make_unique<Installer>(&window, &products, &queue, Request{});
    installer->RegisterUser();
  }
  // Resets the installer explicitly while the window still exists, so events it posts while being
  // destroyed (the thread-completed event in the restart test) are still recorded, then drops the
  // resources override.
  ~Bed() {
    installer.reset();
    tavro::paths::OverrideResourcesDirectory("");
  }

  std::string UserData() const { return GetUserDataDirectory().ToStdString(); }

  // A download folder holding a tar image of `volume` (relative path -> content; a path
  // ending in ".sh" or inside "MacOS" is made executable) and, when given, a config.xml.
  // The product's size and MD5 describe the image.
  std::string Package(Product& product, const std::string& name,
                      const std::map<std::string, std::string>& volume,
                      const std::string& config = "") {
    // Builds the image content in a scratch folder, makes ".sh" files and anything with "MacOS" in
    // its path executable (a substring match, so "bin/one.sh" and "X.app/Contents/MacOS/X" both
    // qualify), and archives it.
    std::string folder = dir.mkdir("downloads/" + name);
    std::string content = dir.mkdir("content-" + name);
    for (const auto& [path, text] : volume) {
      fs::create_directories(fs::path(content + "/" + path).parent_path());
      WriteFile(content + "/" + path, text);
      if (path.find(".sh") != std::string::npos || path.find("MacOS") != std::string::npos)
        ::chmod((content + "/" + path).c_str(), 0755);
    }
    // The tar runs from inside the content folder with ".", so archive entries are relative to the
    // volume root, for example "./bin/one.sh".
    auto r = tavro::process::Run({"tar", "-cf", folder + "/package.dmg", "-C", content, "."});
    EXPECT_TRUE(r.succeeded()) << r.output;
    // The content folder is removed so the only copy of the files is the archive the installer has
    // to mount.
    fs::remove_all(content);
    if (!config.empty()) WriteFile(folder + "/config.xml", config);
    product.SetPkgSaveDir(folder);
    product.SetDownloadFileName("package.dmg");
    // Size and MD5 are taken from the archive as written here; a later rewrite of package.dmg, as
    // in the swapped-image cases, no longer matches them.
    product.SetPkgSize(std::to_string(fs::file_size(folder + "/package.dmg")));
    product.SetMd5Signature(GetMD5HashForFile(folder + "/package.dmg"));
    return folder;
  }

  // The path a volume of this name gets below the temporary system root.
  std::string Volume(const std::string& name) const { return root + "/Volumes/" + name; }
  // What is below "/Volumes" under the volume's name or a run's name for it ("<name>.XXXXXX").
  std::vector<std::string> MountsOf(const std::string& name) const {
    // Matches the exact name or the name followed by a dot, so for "TavroPack" both "TavroPack"
    // and "TavroPack.a1B2c3" count but "TavroPackX" does not. A missing Volumes folder gives an
    // empty list through the error code, not an exception.
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root + "/Volumes", ec)) {
      const std::string n = e.path().filename().string();
      if (n == name || n.rfind(name + ".", 0) == 0) found.push_back(e.path().string());
    }
    return found;
  }

  // The package-version entry's names and values, in the file's order.
  std::vector<std::pair<std::string, std::string>> VersionEntry(const std::string& key) const {
    // Answers an empty list both when the package-version plist under the temporary home cannot be
    // read and when the key is absent, so tests read "empty" as "no entry".
    tavro::plist::Value file;
    std::vector<std::pair<std::string, std::string>> out;
    if (!tavro::plist::ReadFile(home + "/Library/Preferences/com.zuv.packageversion.plist", file))
      return out;
    const tavro::plist::Value* entry = file.Find(key);
    if (entry == nullptr) return out;
    // Each value is taken from the node's bytes, so the comparison is on the stored text, in the
    // dictionary's iteration order.
    for (const auto& [k, v] : entry->dict) out.push_back({k, v.bytes});
    return out;
  }

  // Member order matters: dir must exist before root, home and resources call mkdir on it.
  TempDir dir{"tavro-operations"};
  std::string root = dir.mkdir("root");
  std::string home = dir.mkdir("home");
  std::string resources = dir.mkdir("app/Resources");
  // Puts the test tools folder first on PATH, so tools the installer runs by name, such as
  // hdiutil, resolve there before the system's.
  ScopedEnv path{"PATH", (std::string(TAVRO_TOOLS_DIR) + ":" + std::getenv("PATH")).c_str()};
  // Declared so both variables are scoped to the bed; the constructor body sets them to the
  // temporary root and home after these are built.
  ScopedEnv rootEnv{"TAVRO_SYSTEM_ROOT", nullptr};
  ScopedEnv homeEnv{"HOME", nullptr};
  // The privilege double shared with the scoped backend: it records the argv of each privileged
  // run (Runs) and lets tests change a tool's behaviour with SetTool or SetHandler.
  std::shared_ptr<FakeBackend> rights = std::make_shared<FakeBackend>();
  tavro::privilege::ScopedBackend backend{rights};
  // Pins the reported system version to 10.12 for the installer, built by an immediately invoked
  // lambda so the member can be initialised in place.
  tavro::sysinfo::ScopedSystemVersion system{[] {
    tavro::sysinfo::SystemVersion v;
    v.productVersion = "10.12";
    v.major = 10;
    v.minor = 12;
    return v;
  }()};
  // Window, products and queue come before installer, so they are destroyed after it even without
  // the explicit reset.
  Window window;
  std::vector<Product> products;
  PackageInstaller::RequestQueue queue;
  std::unique_ptr<Installer> installer;
};

// --- the queue and standalone packs ---

TEST(InstallerQueue, AnEmptyQueueRunsNoRequestAndDetachesAMountedImage) {
  // The image is attached by hand at the shared "zuv_UpdaterPackage" mount point, outside the
  // installer, to model one left mounted by an earlier request.
  Bed bed;
  Product gxb;
  bed.Package(gxb, "gxb", {{"Tavro Quillom.app/x", "x"}});
  auto r =
      tavro::process::Run({"hdiutil", "attach", gxb.GetPkgSaveDir().ToStdString() + "/package.dmg",
                           "-mountpoint", bed.Volume("zuv_UpdaterPackage")});
  ASSERT_TRUE(r.succeeded()) << r.output;
  // Set by hand because the installer did not mount this image itself; an empty queue must still
  // detach it and clear the flag.
  bed.installer->bundleImageMounted = true;
  bed.installer->StartInstallationOfProductsInPendingQueue();
  EXPECT_TRUE(bed.window.seen.empty());
  EXPECT_FALSE(bed.installer->bundleImageMounted);
  EXPECT_FALSE(fs::exists(bed.Volume("zuv_UpdaterPackage")));
}

// Each case uses a fresh bed, so folders and plist entries from one case cannot satisfy another.
TEST(InstallerQueue, UninstallingStandalonePacksRemovesOnlyTheKnownOnes) {
  struct Case {
    const char* shortName;
    const char* folder;  // the pack's folder in <user data>/packages, or null
    bool removed;
  };
  // Only XJB and QJL are removed; KR5 and an empty short name leave their folder and entry alone
  // even though the request still completes with status 0.
  const std::vector<Case> cases = {
      {"XJB", "Tavro Integration Pack", true},
      {"QJL", "Tavro Language Pack", true},
      {"KR5", "Tavro Integration Pack", false},
      {"", "Tavro Language Pack", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortName);
    Bed bed;
    Product pack;
    // The button id is what the request's MAIN_PKG_ID and SUB_PKG_ID are matched against.
    pack.SetButtonId(6071);
    pack.SetShortName(c.shortName);
    pack.SetDisplayName("Pack");
    bed.products.push_back(pack);
    const std::string folder = bed.UserData() + "/packages/" + c.folder;
    fs::create_directories(folder);
    WriteFile(folder + "/file", "x");
    // Writes the "Pack" entry through the shared helper, so the removal can be seen by its absence
    // afterwards.
    AddProductInfoToPackageVersionPlist("Pack", {{"version", "1.0"}});
    // Two requests: one for an unknown product first, which is dropped without events.
    bed.queue.push_back({{"MAIN_PKG_ID", 9999}, {"SUB_PKG_ID", 9999}, {"OPERATION", 2}});
    // Both requests are taken from the queue in order; the 9999 request matches no product and
    // produces no events, as the single Started below proves.
    bed.queue.push_back({{"MAIN_PKG_ID", 6071}, {"SUB_PKG_ID", 6071}, {"OPERATION", 2}});
    bed.installer->StartInstallationOfProductsInPendingQueue();

    EXPECT_TRUE(bed.queue.empty());
    ASSERT_EQ(bed.window.Of(ID_INSTALL_COMPONENT_STARTED),
              std::vector<Seen>{Started(6071, 6071, 2)});
    EXPECT_EQ(bed.window.Of(ID_INSTALL_COMPONENT_COMPLETED),
              std::vector<Seen>{Completed(6071, 6071, 2, 0)});
    // The one update carries 3 as its percent, the button id 6071 and the "Uninstalling..." text.
    EXPECT_EQ(bed.window.Of(ID_INSTALL_THREAD_UPDATE),
              (std::vector<Seen>{{ID_INSTALL_THREAD_UPDATE, 3, 6071, "Uninstalling...", {}}}));
    if (c.removed) {
      // Polled rather than checked once, since the folder may still be going when the call
      // returns.
      EXPECT_TRUE(WaitUntil([&] { return !fs::exists(folder); }));
      EXPECT_TRUE(bed.VersionEntry("Pack").empty());
    } else {
      EXPECT_TRUE(fs::exists(folder + "/file"));
      EXPECT_FALSE(bed.VersionEntry("Pack").empty());
      // For packs that are not removed, no privileged run happens at all.
      EXPECT_TRUE(bed.rights->Runs().empty());
    }
  }
}

// Exercises the owner and the worker touching the same queue; every access from this test takes
// the same critical section the installer was given.
TEST(InstallerQueue, TheQueueIsSharedWithItsOwnerUnderTheInstallLock) {
  Bed bed;
  Product pack;
  pack.SetButtonId(6071);
  pack.SetShortName("KR5");
  bed.products.push_back(pack);
  wxCriticalSection lock;
  PackageInstaller* slot = bed.installer.get();
  // Hands the installer the owner's instance slot and lock; the end of the test shows the
  // installer clears the slot when destroyed.
  bed.installer->SetCurrentInstanceAndCriticalSectionLocker(&slot, &lock);
  const Request request{{"MAIN_PKG_ID", 6071}, {"SUB_PKG_ID", 6071}, {"OPERATION", 2}};
  {
    wxCriticalSectionLocker locker(lock);
    // Three identical KR5 uninstall requests: KR5 removes nothing, but each still posts a start
    // and a completion with status 0.
    bed.queue.assign(3, request);
  }
  std::thread worker([&] { bed.installer->StartInstallationOfProductsInPendingQueue(); });
  // The owner looks at the queue, as the main window does, while the worker takes from it.
  size_t left = 3;
  // Polls the size under the lock until the worker has taken all three; if the worker never
  // emptied the queue this loop would not end.
  while (left > 0) {
    wxCriticalSectionLocker locker(lock);
    left = bed.queue.size();
  }
  worker.join();
  EXPECT_EQ(bed.window.Of(ID_INSTALL_COMPONENT_STARTED).size(), 3u);
  EXPECT_EQ(bed.window.Of(ID_INSTALL_COMPONENT_COMPLETED),
            std::vector<Seen>(3, Completed(6071, 6071, 2, 0)));
  // Destroying the installer is what writes nullptr back through the slot it was given.
  bed.installer.reset();
  EXPECT_EQ(slot, nullptr);
}

// --- installation from a config.xml ---

const char kConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<modules>
  <module name="Pack">
    <extract_folder>TavroPack</extract_folder>
    <installed_by>WZM</installed_by>
    <client>
      <preinstall><cmd>printf %s WZM_EXTRACT_FOLDER > RECORD.pre</cmd></preinstall>
      <postinstall><cmd>printf done > RECORD.post</cmd></postinstall>
      <executables>
        EXECUTABLES
      </executables>
      <copies>COPIES</copies>
      <target_path>/Library/Tavro</target_path>
      <system_restart>RESTART</system_restart>
      <registry><reg><key>k1</key><value>v1</value></reg></registry>
    </client>
  </module>
</modules>
)";

// Fills the placeholders in kConfig. The defaults run bin/one.sh with -a and then bin/two.sh with
// -b, add no copies, ask for restart value 0, and package into downloads/pack. The tamper hook
// runs after packaging and before the install request.
struct ConfigRun {
  std::string executables =
      "<execute><path>bin/one.sh</path><param>-a</param></execute>"
      "<execute><path>bin/two.sh</path><param>-b</param></execute>";
  std::string copies;
  std::string restart = "0";
  std::string folderName = "pack";
  std::function<void(Bed&, Product&)> tamper;
};

// Holds the bed by value, so everything RunConfig built lives on after it returns and the test can
// inspect it.
struct ConfigOutcome {
  Bed bed;
  // Points into bed.products, so it stays valid only while nothing more is pushed into that
  // vector.
  Product* product = nullptr;
  std::string folder;
  std::string record;
};

// Fills the config, packages the two scripts and a payload file with it, registers the product,
// applies the tamper hook and sends one install request for button 6071.
void RunConfig(ConfigOutcome& out, const ConfigRun& run) {
  Bed& bed = out.bed;
  out.record = bed.dir.file("record");
  std::string config = kConfig;
  // Replaces only the first occurrence of the key, which is why RECORD, present twice, is replaced
  // by two calls.
  auto put = [&](const std::string& key, const std::string& value) {
    config.replace(config.find(key), key.size(), value);
  };
  put("EXECUTABLES", run.executables);
  put("COPIES", run.copies);
  put("RESTART", run.restart);
  put("RECORD", out.record);
  put("RECORD", out.record);
  Product p;
  p.SetButtonId(6071);
  p.SetShortName("XJB");
  p.SetDisplayName("Tavro Integration Pack");
  p.SetAvailableVersion("2.0");
  // Workflow 3 is the value the reporting test reads back as "update".
  p.SetInstallationWorkflow(3);
  // Both scripts append "[name arg]" to this file, so its content shows which executables ran,
  // with which argument and in which order.
  const std::string log = out.record + ".order";
  out.folder = bed.Package(p, run.folderName,
                           {{"bin/one.sh", "printf '[one %s]' \"$1\" >> '" + log + "'\n"},
                            {"bin/two.sh", "printf '[two %s]' \"$1\" >> '" + log + "'\n"},
                            {"files/app.txt", "payload"}},
                           config);
  bed.products.push_back(p);
  // Taken after the push_back, so the pointer refers to the stored copy the installer will find,
  // not the local.
  out.product = &bed.products.back();
  if (run.tamper) run.tamper(bed, *out.product);
  bed.installer->StartPackageInstallation(
      {{"MAIN_PKG_ID", 6071}, {"SUB_PKG_ID", 6071}, {"OPERATION", 1}});
}

// The happy path of a config.xml install: both executables with rights, commands before and after,
// the package-version entry, progress, and cleanup of the mount and download folder.
TEST(ConfigInstallation, RunsTheExecutablesInOrderAndWritesTheVersionEntry) {
  ConfigOutcome out;
  RunConfig(out, {});
  Bed& bed = out.bed;
  EXPECT_EQ(ReadFile(out.record + ".order"), "[one -a][two -b]");
  // One privileged run per executable, each as "/bin/sh <volume>/<path> <param>".
  ASSERT_EQ(bed.rights->Runs().size(), 2u);
  // The image was mounted at a name of the run's own, below the volume's name.
  ASSERT_EQ(bed.rights->Runs()[0].size(), 3u);
  // The mount point is recovered from the first run's script path by cutting "/bin/one.sh" off its
  // end.
  const std::string first = bed.rights->Runs()[0][1];
  const std::string volume = first.substr(0, first.rfind("/bin/one.sh"));
  // The mount point starts with "<root>/Volumes/TavroPack." and is 7 characters longer than the
  // plain name: the dot plus a six-character suffix, as in "TavroPack.a1B2c3".
  EXPECT_EQ(volume.rfind(bed.Volume("TavroPack") + ".", 0), 0u) << volume;
  EXPECT_EQ(volume.size(), bed.Volume("TavroPack").size() + 7) << volume;
  EXPECT_EQ(bed.rights->Runs()[0],
            (std::vector<std::string>{"/bin/sh", volume + "/bin/one.sh", "-a"}));
  EXPECT_EQ(bed.rights->Runs()[1],
            (std::vector<std::string>{"/bin/sh", volume + "/bin/two.sh", "-b"}));
  // The folder reaches the command single-quoted, the commands before and after ran.
  EXPECT_EQ(ReadFile(out.record + ".pre"), out.folder);
  EXPECT_EQ(ReadFile(out.record + ".post"), "done");
  // Entry order is version, short_name, installed_path (the config's target_path), installedBy
  // (installed_by), then each registry key and value.
  EXPECT_EQ(bed.VersionEntry("Tavro Integration Pack"),
            (std::vector<std::pair<std::string, std::string>>{{"version", "2.0"},
                                                              {"short_name", "XJB"},
                                                              {"installed_path", "/Library/Tavro"},
                                                              {"installedBy", "WZM"},
                                                              {"k1", "v1"}}));
  EXPECT_EQ(bed.window.Of(ID_INSTALL_COMPONENT_COMPLETED),
            std::vector<Seen>{Completed(6071, 6071, 1, 0)});
  // Collects the percent of every update in arrival order; only the first and last are pinned.
  std::vector<long> percents;
  for (const Seen& s : bed.window.Of(ID_INSTALL_THREAD_UPDATE)) percents.push_back(s.extraLong);
  EXPECT_EQ(percents.front(), -1);  // "Extracting files..."
  EXPECT_EQ(percents.back(), 96);   // "PHASE_FinishInstall"
  // Neither the run's own mount nor a folder at the plain name is left below Volumes.
  EXPECT_EQ(bed.MountsOf("TavroPack"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(out.folder));
  EXPECT_TRUE(bed.installer->overallSuccess);
  // The selection list has the form "<short name>:<version>," per installed standalone product.
  EXPECT_EQ(bed.installer->selectedStandaloneApps, "XJB:2.0,");
}

// Each failure must give status 1 and no package-version entry. executablesRan tells whether the
// scripts ran before the failure: copy failures come after them, while a bad executable path, a
// changed image or a missing config.xml stop the request first.
TEST(ConfigInstallation, FailuresMarkTheRunFailedAndLeaveNoVersionEntry) {
  struct Case {
    const char* what;
    ConfigRun run;
    bool executablesRan;
  };
  std::vector<Case> cases;
  {
    ConfigRun r;
    r.copies =
        "<copy><source>missing</source><destination>/Applications/Tavro/Pack</destination>"
        "</copy>";
    cases.push_back({"a copy whose source is missing", r, true});
  }
  {
    ConfigRun r;
    // "/" names the system root itself, which CopyResources refuses with -2 (see the folder-copy
    // test).
    r.copies = "<copy><source>files</source><destination>/</destination></copy>";
    cases.push_back({"a copy onto the system root", r, true});
  }
  {
    ConfigRun r;
    // A source that climbs out of the mounted volume to the temporary home.
    r.copies =
        "<copy><source>../../home</source><destination>/Applications/Tavro/X</destination>"
        "</copy>";
    cases.push_back({"a copy from outside the volume", r, true});
  }
  {
    ConfigRun r;
    // Climbs out of the volume to reach a system binary; the request fails before either script
    // runs.
    r.executables = "<execute><path>../../../bin/true</path><param>-a</param></execute>";
    cases.push_back({"an executable outside the volume", r, false});
  }
  {
    ConfigRun r;
    r.tamper = [](Bed&, Product& p) {
      // Rewrites the archive after Package recorded its size and MD5, so verification must reject
      // it.
      WriteFile(p.GetPkgSaveDir().ToStdString() + "/package.dmg", "swapped");
    };
    cases.push_back({"an image swapped after its verification", r, false});
  }
  {
    ConfigRun r;
    r.tamper = [](Bed&, Product& p) {
      fs::remove(p.GetPkgSaveDir().ToStdString() + "/config.xml");
    };
    cases.push_back({"no config.xml", r, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigOutcome out;
    RunConfig(out, c.run);
    Bed& bed = out.bed;
    // Whether the order file exists shows if any package script ran before the failure.
    EXPECT_EQ(fs::exists(out.record + ".order"), c.executablesRan);
    EXPECT_TRUE(bed.VersionEntry("Tavro Integration Pack").empty());
    EXPECT_EQ(bed.window.Of(ID_INSTALL_COMPONENT_COMPLETED),
              std::vector<Seen>{Completed(6071, 6071, 1, 1)});
    EXPECT_FALSE(bed.installer->overallSuccess);
    // Nothing was removed with rights: the only privileged runs are the package's scripts.
    for (const auto& argv : bed.rights->Runs()) EXPECT_EQ(argv.front(), "/bin/sh");
    // The climbing copy source named the home folder, which must survive the failed request.
    EXPECT_TRUE(fs::exists(bed.home));
  }
}

// The first copy lands; the second has a missing source. The summary line names the product and
// the code -1, the same code CopyResources gives for a missing source.
TEST(ConfigInstallation, AFailedCopyIsSummarisedAndTheImageStillDetached) {
  ConfigOutcome out;
  ConfigRun run;
  run.copies =
      "<copy><source>files</source><destination>/Applications/Tavro/Pack</destination></copy>"
      "<copy><source>missing</source><destination>/Applications/Tavro/Gone</destination></copy>";
  RunConfig(out, run);
  Bed& bed = out.bed;
  EXPECT_EQ(ReadFile(bed.root + "/Applications/Tavro/Pack/app.txt"), "payload");
  EXPECT_EQ(bed.installer->errorSummary, "Tavro Integration Pack: #-1\n");
  EXPECT_EQ(bed.MountsOf("TavroPack"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(out.folder));
}

// A folder at the volume's plain name (someone else's, or another user's mount that this
// user cannot remove) is neither run from nor removed, and no longer stands in the way.
TEST(ConfigInstallation, AFolderAtTheVolumeNameIsNeitherUsedNorRemoved) {
  // The planted folder is made 0700 with a script of its own at bin/one.sh; the install must
  // neither run that script nor remove the folder.
  ConfigOutcome out;
  ConfigRun run;
  run.tamper = [](Bed& b, Product&) {
    fs::create_directories(b.Volume("TavroPack") + "/bin");
    WriteFile(b.Volume("TavroPack") + "/bin/one.sh", "echo planted > /dev/null\n");
    ::chmod(b.Volume("TavroPack").c_str(), 0700);
  };
  RunConfig(out, run);
  Bed& bed = out.bed;
  EXPECT_TRUE(bed.installer->overallSuccess);
  EXPECT_EQ(ReadFile(out.record + ".order"), "[one -a][two -b]");
  // rfind with position 0 is a prefix test; npos means no run's path lies under "<plain name>/".
  for (const auto& argv : bed.rights->Runs())
    EXPECT_EQ(argv[1].rfind(bed.Volume("TavroPack") + "/", 0), std::string::npos) << argv[1];
  EXPECT_EQ(ReadFile(bed.Volume("TavroPack") + "/bin/one.sh"), "echo planted > /dev/null\n");
  // Only the planted folder remains, so the run's own suffixed mount was still detached.
  EXPECT_EQ(bed.MountsOf("TavroPack"), std::vector<std::string>{bed.Volume("TavroPack")});
}

// The restart value from the config decides the thread-completed event's int: "2" gives 1, "1" and
// "0" give 0.
TEST(ConfigInstallation, ARequiredRestartReachesTheThreadCompletedEvent) {
  struct Case {
    const char* restart;
    int expected;
  };
  for (const Case& c : std::vector<Case>{{"2", 1}, {"1", 0}, {"0", 0}}) {
    SCOPED_TRACE(c.restart);
    ConfigOutcome out;
    ConfigRun run;
    run.restart = c.restart;
    RunConfig(out, run);
    // The thread-completed event is posted while the installer is destroyed, so it is read only
    // after the reset.
    out.bed.installer.reset();
    auto done = out.bed.window.Of(ID_INSTALL_THREAD_COMPLETED);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].intValue, c.expected);
  }
}

TEST(ConfigInstallation, TheDownloadFolderReachesCommandsAsOneQuotedWord) {
  ConfigOutcome out;
  ConfigRun run;
  // The folder name holds a single quote, a $( ) substitution and backticks; if any part reached a
  // shell unquoted, it would create files named pwned or pwned2.
  run.folderName = "it's $(touch pwned) `touch pwned2`";
  RunConfig(out, run);
  // The preinstall command wrote the whole folder path unchanged, so it arrived as one word.
  EXPECT_EQ(ReadFile(out.record + ".pre"), out.folder);
  EXPECT_FALSE(fs::exists("pwned"));
  // The files the substitutions would create are looked for in the current folder and the
  // downloads folder.
  EXPECT_FALSE(fs::exists(out.bed.dir.file("downloads/pwned")));
  EXPECT_FALSE(fs::exists("pwned2"));
}

// Runs the plain request first, then asks for the patch; with a patch its record is installed with
// the same config and download folder.
TEST(ConfigInstallation, APatchInstallsOnlyWhenThereIsOne) {
  for (bool patch : {false, true}) {
    SCOPED_TRACE(patch);
    ConfigOutcome out;
    ConfigRun run;
    // With a patch, the product gets a patch record copied from itself with no further patch, so
    // the patch install does not chain.
    run.tamper = [patch](Bed&, Product& p) {
      p.SetIsPatchAvailable(patch);
      if (patch) {
        auto record = std::make_shared<Product>(p);
        record->SetIsPatchAvailable(false);
        p.PatchRecord = record;
      }
      p.SetAvailablePatchVersion("7");
    };
    RunConfig(out, run);  // the plain request
    Bed& bed = out.bed;
    // The events of the plain run are cleared so only the patch call's effects remain.
    bed.window.seen.clear();
    const bool ranBefore = fs::exists(out.record + ".order");
    fs::remove(out.record + ".order");
    bed.installer->StartInstallationOfPatch(out.product);
    // Without a patch nothing more happens; with one its configuration is installed again
    // (the folder is gone after the first run, so this second run fails).
    EXPECT_TRUE(ranBefore);
    // Without a patch the first run's success stands; with one, the second install finds the
    // download folder already removed and fails.
    EXPECT_EQ(bed.installer->overallSuccess, !patch);
  }
}

// --- the extended-applications package ---

struct GXBBed {
  // A non-standalone product 6080 whose sub-product KDQ (6081) is installed from the shared
  // mounted image.
  Bed bed;
  Product* current = nullptr;
  std::string folder;
  // The application's executable writes its arguments here, so a missing file proves it never ran.
  std::string record = bed.dir.file("installer-args");

  GXBBed() {
    Product gxb;
    gxb.SetButtonId(6080);
    gxb.SetShortName("GXB");
    gxb.SetIsStandalone(false);
    Product kdq;
    kdq.SetButtonId(6081);
    kdq.SetShortName("KDQ");
    kdq.SetDisplayName("Dravonel");
    kdq.SetAvailableVersion("5.2");
    kdq.SetInstallationWorkflow(3);
    gxb.SubProducts.push_back(kdq);
    // The executable prints two numbered lines and two others; only "40:" and "90:" become
    // progress in the test below.
    folder = bed.Package(gxb, "gxb",
                         {{"Tavro Dravonel.app/Contents/MacOS/Tavro Dravonel",
                           "#!/bin/sh\nprintf '[%s]' \"$@\" > '" + record +
                               "'\necho '40:Copying files'\necho 'noise'\n"
                               "echo 'abc:def'\necho '90:Almost'\n"}});
    bed.products.push_back(gxb);
    current = &bed.products.back();
    // The extended-applications path works from currentProduct, so it points at the stored copy in
    // products.
    bed.installer->currentProduct = current;
  }
};

TEST(ExtendedApplications, AnApplicationInstallsFromTheMountedImage) {
  GXBBed g;
  Bed& bed = g.bed;
  bed.installer->StartPackageInstallation(
      {{"MAIN_PKG_ID", 6080}, {"SUB_PKG_ID", 6081}, {"OPERATION", 1}});
  // The application runs from the plain "zuv_UpdaterPackage" mount point, not from a suffixed one.
  const std::string exe =
      bed.Volume("zuv_UpdaterPackage") + "/Tavro Dravonel.app/Contents/MacOS/Tavro Dravonel";
  ASSERT_EQ(bed.rights->Runs().size(), 1u);
  // The application executable itself is launched with rights, with "-s -UPDATER" and no /bin/sh
  // in front.
  EXPECT_EQ(bed.rights->Runs()[0], (std::vector<std::string>{exe, "-s", "-UPDATER"}));
  EXPECT_EQ(ReadFile(g.record), "[-s][-UPDATER]");
  EXPECT_EQ(bed.window.Of(ID_INSTALL_COMPONENT_STARTED), std::vector<Seen>{Started(6080, 6081, 1)});
  EXPECT_EQ(bed.window.Of(ID_INSTALL_COMPONENT_COMPLETED),
            std::vector<Seen>{Completed(6080, 6081, 1, 0)});
  std::vector<std::pair<long, std::string>> progress;
  for (const Seen& s : bed.window.Of(ID_INSTALL_THREAD_UPDATE)) {
    EXPECT_EQ(s.intValue, 6081);
    progress.push_back({s.extraLong, s.text});
  }
  // The "noise" and "abc:def" lines produce no update; the numbered ones give 40 and 90 with the
  // text after the colon.
  EXPECT_EQ(progress,
            (std::vector<std::pair<long, std::string>>{{5, "Preparing for installation..."},
                                                       {2, "Installing Dravonel..."},
                                                       {5, "PHASE_PrepareInstall"},
                                                       {40, "Copying files"},
                                                       {90, "Almost"}}));
  // The list has the form "<short name>:<version>," for each installed sub-product.
  EXPECT_EQ(bed.installer->selectedGXBApps, "KDQ:5.2,");
  EXPECT_FALSE(bed.installer->noPackageInstalled);
  // The image stays mounted for the queue's next request; the download folder is gone.
  EXPECT_TRUE(bed.installer->bundleImageMounted);
  EXPECT_FALSE(fs::exists(g.folder));
  // The queue is empty here, so this call only detaches the image left mounted above.
  bed.installer->StartInstallationOfProductsInPendingQueue();
  EXPECT_FALSE(fs::exists(bed.Volume("zuv_UpdaterPackage")));
}

TEST(ExtendedApplications, UnusableImagesAndToolsFailTheRequest) {
  struct Case {
    const char* what;
    std::function<void(GXBBed&)> arrange;
  };
  // Each case breaks one precondition: the MD5 and size no longer match, a folder already sits at
  // the mount point, the executable fails to start with rights, or the image path is very long.
  const std::vector<Case> cases = {
      {"an image changed after its download",
       [](GXBBed& g) { WriteFile(g.folder + "/package.dmg", "swapped"); }},
      {"a folder planted at the mount point",
       [](GXBBed& g) { fs::create_directories(g.bed.Volume("zuv_UpdaterPackage") + "/x"); }},
      {"the installer cannot be started with rights",
       [](GXBBed& g) {
         g.bed.rights->SetTool(g.bed.Volume("zuv_UpdaterPackage") +
                                   "/Tavro Dravonel.app/Contents/MacOS/Tavro Dravonel",
                               FakeBackend::Tool::FailToStart);
       }},
      {"an image path too long for the attach command",
       [](GXBBed& g) {
         // Two nested folders of 250 characters each put the copied image far deeper than the
         // default download folder.
         std::string longer = g.bed.dir.mkdir(std::string(250, 'd') + "/" + std::string(250, 'e'));
         fs::copy_file(g.folder + "/package.dmg", longer + "/package.dmg");
         g.current->SetPkgSaveDir(longer);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GXBBed g;
    c.arrange(g);
    g.bed.installer->StartPackageInstallation(
        {{"MAIN_PKG_ID", 6080}, {"SUB_PKG_ID", 6081}, {"OPERATION", 1}});
    EXPECT_EQ(g.bed.window.Of(ID_INSTALL_COMPONENT_COMPLETED),
              std::vector<Seen>{Completed(6080, 6081, 1, 1)});
    // In every case the application never ran, since its argument file is absent.
    EXPECT_FALSE(fs::exists(g.record));
    EXPECT_FALSE(g.bed.installer->overallSuccess);
  }
}

// With no current product, the extended-applications call does nothing, while the same request
// through StartPackageInstallation is handled as an ordinary product install.
TEST(ExtendedApplications, WithoutACurrentProductTheRequestGoesToTheNamedProduct) {
  GXBBed g;
  g.bed.installer->currentProduct = nullptr;
  // The extended-applications path needs the current product: nothing happens there.
  g.bed.installer->StartInstallationOfGXB({{"SUB_PKG_ID", 6081}, {"OPERATION", 1}});
  EXPECT_TRUE(g.bed.window.seen.empty());
  // A request naming it goes down the product path instead (no config.xml: failure).
  g.bed.installer->StartPackageInstallation(
      {{"MAIN_PKG_ID", 6080}, {"SUB_PKG_ID", 6081}, {"OPERATION", 1}});
  EXPECT_EQ(g.bed.window.Of(ID_INSTALL_COMPONENT_STARTED),
            std::vector<Seen>{Started(6080, 6081, 1)});
  EXPECT_EQ(g.bed.window.Of(ID_INSTALL_COMPONENT_COMPLETED),
            std::vector<Seen>{Completed(6080, 6081, 1, 1)});
  // The product's download folder has no config.xml, so the request fails without any privileged
  // run.
  EXPECT_TRUE(g.bed.rights->Runs().empty());
  // The simulated installation takes the product path too.
  g.bed.window.seen.clear();
  // The simulated uninstall posts its start with SUB_PKG_ID set to the main id, 6080.
  g.bed.installer->StartDummyInstallationOfPackage(
      {{"MAIN_PKG_ID", 6080}, {"SUB_PKG_ID", 6081}, {"OPERATION", 2}});
  EXPECT_EQ(g.bed.window.Of(ID_INSTALL_COMPONENT_STARTED),
            std::vector<Seen>{Started(6080, 6080, 2)});
}

// The uninstaller is called once with "-s", the user's full name and the mapped tail; unknown
// short names, including lowercase "kdq", run nothing and post nothing.
TEST(ExtendedApplications, UninstallingRunsTheUninstallerWithTheProductName) {
  struct Case {
    const char* shortName;
    int deletePreferences;
    std::vector<std::string> tail;  // empty: nothing runs
  };
  const std::vector<Case> cases = {
      {"KDQ", 0, {"-arp", "Dravonel 5"}},
      {"QLM", 1, {"-a", "Quillom"}},
      {"QJP", 0, {"-arp", "Tavro Morvish"}},
      {"GXB", 0, {}},
      {"kdq", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortName);
    Bed bed;
    // The user name contains a quote and a semicolon; it must reach the uninstaller as a single
    // unchanged argument.
    tavro::foundation::ScopedUserFullName user("Jo O'Admin; rm -rf /");
    const std::string tool = tavro::foundation::GetUninstallerToolPath().ToStdString();
    Executable(tool, "#!/bin/sh\n");
    // The handler answers a started run with status 0 and two output lines, without running
    // anything.
    bed.rights->SetHandler(tool, [](const std::vector<std::string>&) {
      tavro::privilege::RunResult r;
      r.started = true;
      r.rawStatus = 0;
      r.output = "removing one\nremoving two\n";
      return r;
    });
    bed.installer->UninstallPackage(c.shortName, c.deletePreferences);
    if (c.tail.empty()) {
      EXPECT_TRUE(bed.rights->Runs().empty());
      EXPECT_TRUE(bed.window.seen.empty());
      continue;
    }
    std::vector<std::string> expected{tool, "-s", "Jo O'Admin; rm -rf /"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    ASSERT_EQ(bed.rights->Runs().size(), 1u);
    EXPECT_EQ(bed.rights->Runs()[0], expected);
    std::vector<long> percents;
    for (const Seen& s : bed.window.Of(ID_INSTALL_THREAD_UPDATE)) percents.push_back(s.extraLong);
    // One 5 before the run, then one -1 update for each of the two output lines.
    EXPECT_EQ(percents, (std::vector<long>{5, -1, -1}));
  }
}

// --- installer executables and scripts ---

TEST(InstallerExecutable, OutputPiecesBecomeProgressOnlyWhenANumberLeadsThem) {
  struct Case {
    std::string output;
    std::vector<std::pair<long, std::string>> progress;  // after "PHASE_PrepareInstall"
  };
  const std::vector<Case> cases = {
      {"40:Copying files\n", {{40, "Copying files"}}},
      {"40 : Copying  \n", {{40, " Copying"}}},
      {"no colon here\n", {}},
      {"abc:def\n", {}},
      {"4x:def\n-5:neg\n:empty\n", {}},
      {"10:a\n20:b:c\n", {{10, "a"}, {20, "b:c"}}},
      // A line longer than a piece is read in pieces: only the first starts with a number.
      {std::string("30:") + std::string(200, 'x') + "\n", {{30, std::string(124, 'x')}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Bed bed;
    const std::string tool = bed.dir.file("tools/installer-exe");
    Executable(tool, "#!/bin/sh\n");
    const std::string output = c.output;
    // Each case replies with its own canned output, so parsing is tested apart from running
    // anything.
    bed.rights->SetHandler(tool, [output](const std::vector<std::string>&) {
      tavro::privilege::RunResult r;
      r.started = true;
      r.rawStatus = 0;
      r.output = output;
      return r;
    });
    bed.installer->InstallPackage(tool);
    // Every successful run starts with the fixed 5 "PHASE_PrepareInstall" update, before any
    // parsed progress.
    std::vector<std::pair<long, std::string>> expected{{5, "PHASE_PrepareInstall"}};
    expected.insert(expected.end(), c.progress.begin(), c.progress.end());
    std::vector<std::pair<long, std::string>> got;
    for (const Seen& s : bed.window.Of(ID_INSTALL_THREAD_UPDATE))
      got.push_back({s.extraLong, s.text});
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(bed.installer->overallSuccess);
  }
}

// Each arrange returns the path to install from: one whose launch fails, one in a world-writable
// folder, an empty path, or a valid one after the authorization was unregistered.
TEST(InstallerExecutable, ToolsThatCannotRunWithRightsPostNothing) {
  struct Case {
    const char* what;
    std::function<std::string(Bed&)> arrange;  // answers the executable's path
  };
  const std::vector<Case> cases = {
      {"the launch fails",
       [](Bed& b) {
         std::string tool = b.dir.file("tools/exe");
         Executable(tool, "#!/bin/sh\n");
         b.rights->SetTool(tool, FakeBackend::Tool::FailToStart);
         return tool;
       }},
      {"others may replace the tool",
       [](Bed& b) {
         std::string tool = b.dir.file("open/exe");
         Executable(tool, "#!/bin/sh\n");
         ::chmod(b.dir.file("open").c_str(), 0777);
         return tool;
       }},
      {"no executable for the application", [](Bed&) { return std::string(); }},
      {"rights refused",
       [](Bed& b) {
         // Drops the installer's registered authorization, so no run with rights can be granted.
         unregisterAuthorizations(b.installer->authorization);
         std::string tool = b.dir.file("tools/exe");
         Executable(tool, "#!/bin/sh\n");
         return tool;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bed bed;
    std::string tool = c.arrange(bed);
    bed.installer->InstallPackage(tool);
    EXPECT_TRUE(bed.window.Of(ID_INSTALL_THREAD_UPDATE).empty());
    EXPECT_FALSE(bed.installer->overallSuccess);
  }
}

// A script runs as "/bin/sh script arg", and each output line posts an update with -1, -1 and no
// text.
TEST(PrivilegedScript, EachOutputPiecePostsTextlessProgressAndLongArgumentsAreRefused) {
  Bed bed;
  const std::string script = bed.dir.file("tools/script.sh");
  Executable(script, "echo one\necho two\necho three\n");
  bed.installer->RunCommandWithAuthorization(script, "arg");
  ASSERT_EQ(bed.rights->Runs().size(), 1u);
  EXPECT_EQ(bed.rights->Runs()[0], (std::vector<std::string>{"/bin/sh", script, "arg"}));
  EXPECT_EQ(bed.window.Of(ID_INSTALL_THREAD_UPDATE),
            (std::vector<Seen>(3, Seen{ID_INSTALL_THREAD_UPDATE, -1, -1, "", {}})));

  bed.window.seen.clear();
  // A 1024-character argument and a path 1024 characters beyond the script are both refused before
  // any run, so the run count stays at 1.
  bed.installer->RunCommandWithAuthorization(script, std::string(1024, 'a'));
  bed.installer->RunCommandWithAuthorization(script + std::string(1024, 'b'), "arg");
  EXPECT_EQ(bed.rights->Runs().size(), 1u);
  EXPECT_TRUE(bed.window.seen.empty());
  // Exactly at the limit still runs.
  bed.installer->RunCommandWithAuthorization(script, std::string(1023, 'a'));
  EXPECT_EQ(bed.rights->Runs().size(), 2u);
}

// --- copies, removals, package-version entries, zip ---

TEST(FolderCopy, CopiesReplaceTheirDestinationAndRefuseDangerousOnes) {
  struct Case {
    const char* what;
    std::string destination;  // below the system root unless absolute-looking on purpose
    bool copied;
    int code;
  };
  Bed bed;
  const std::string source = bed.dir.mkdir("source");
  WriteFile(source + "/new.txt", "new");
  const std::string target = bed.root + "/Applications/Tavro/Pack";
  fs::create_directories(target);
  WriteFile(target + "/old.txt", "old");
  const std::vector<Case> cases = {
      {"an existing folder is replaced", target, true, 0},
      {"the system root", bed.root, false, -2},
      {"a top-level folder", bed.root + "/Applications", false, -2},
      {"a path that climbs out", bed.root + "/Applications/Tavro/../../..", false, -2},
      {"a relative path", "Applications/Tavro/X", false, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from 99 shows the code is written on success and on refusal alike.
    int code = 99;
    EXPECT_EQ(bed.installer->CopyResources(source, c.destination, code), c.copied);
    EXPECT_EQ(code, c.code);
  }
  EXPECT_EQ(ReadFile(target + "/new.txt"), "new");
  EXPECT_FALSE(fs::exists(target + "/old.txt"));
  // Refusing the top-level destination left /Applications in place.
  EXPECT_TRUE(fs::exists(bed.root + "/Applications"));
  int code = 0;
  EXPECT_FALSE(bed.installer->CopyResources(bed.dir.file("missing"), target, code));
  EXPECT_EQ(code, -1);
  // Only the one replacement removed anything with rights.
  ASSERT_EQ(bed.rights->Runs().size(), 1u);
  EXPECT_EQ(bed.rights->Runs()[0], (std::vector<std::string>{"/bin/rm", "-fdR", target}));
}

// Writes an entry with two pairs, then checks that an empty key deletes nothing and returns false,
// while the real key deletes it.
TEST(PackageVersionEntries, AreWrittenAndDeletedByKey) {
  Bed bed;
  bed.installer->AddProductInformationToRegistry("Product", {{"version", "1.0"}, {"k", "v"}});
  EXPECT_EQ(bed.VersionEntry("Product"),
            (std::vector<std::pair<std::string, std::string>>{{"version", "1.0"}, {"k", "v"}}));
  EXPECT_FALSE(bed.installer->DeleteInstalledVersionFromRegistry(""));
  EXPECT_FALSE(bed.VersionEntry("Product").empty());
  EXPECT_TRUE(bed.installer->DeleteInstalledVersionFromRegistry("Product"));
  EXPECT_TRUE(bed.VersionEntry("Product").empty());
}

// A 1024-character path is refused before any run; with /bin/rm set to do nothing, the call still
// returns with exactly one recorded run.
TEST(PrivilegedRemoval, LongPathsAreRefusedAndNothingWaits) {
  Bed bed;
  bed.installer->RemoveFileWithAuthorization(std::string(1024, 'p'));
  EXPECT_TRUE(bed.rights->Runs().empty());
  bed.rights->SetTool("/bin/rm", FakeBackend::Tool::DoNothing);
  bed.installer->RemoveFileWithAuthorization("/some/path");
  EXPECT_EQ(bed.rights->Runs(),
            (std::vector<std::vector<std::string>>{{"/bin/rm", "-fdR", "/some/path"}}));
}

// Four entries give updates at 10, 25, 40 and 55, 15 apart, each with -1 and "Extracting Patch".
TEST(ZipFiles, ProgressEventsCarryTheExtractionText) {
  Bed bed;
  const std::string archive = bed.dir.file("patch.zip");
  WriteFile(archive, tavro::testing::BuildZip({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}));
  ASSERT_TRUE(bed.installer->ExtractZipFiles(archive, bed.dir.file("out")));
  std::vector<Seen> expected;
  for (long p : {10, 25, 40, 55})
    expected.push_back({ID_INSTALL_THREAD_UPDATE, p, -1, "Extracting Patch", {}});
  EXPECT_EQ(bed.window.Of(ID_INSTALL_THREAD_UPDATE), expected);
  EXPECT_EQ(ReadFile(bed.dir.file("out/d")), "4");

  bed.window.seen.clear();
  // An entry climbing out with "../" makes extraction fail before any update and writes nothing
  // above the output folder.
  WriteFile(archive, tavro::testing::BuildZip({{"../escape", "x"}}));
  EXPECT_FALSE(bed.installer->ExtractZipFiles(archive, bed.dir.file("out2")));
  EXPECT_TRUE(bed.window.seen.empty());
  EXPECT_FALSE(fs::exists(bed.dir.file("escape")));
}

// --- reporting values ---

TEST(ReportingBeforeInstallation, SummarisesInstalledProductsAndTheCurrentWorkflow) {
  struct Case {
    int workflow;
    const char* expected;
  };
  // Workflow 1 gives "clean_install", 3 gives "update", 2 gives an empty value. Case 2 follows
  // case 3, so its "" also shows the old value is overwritten.
  for (const Case& c : std::vector<Case>{{1, "clean_install"}, {3, "update"}, {2, ""}}) {
    SCOPED_TRACE(c.workflow);
    Bed bed;
    Product standalone;
    standalone.SetShortName("XJB");
    standalone.SetInstalledVersion("1.1");
    Product suite;
    suite.SetIsStandalone(false);
    suite.SetInstalledVersion("9");
    // QLM has no installed version and is left out of installedGXBApps, which lists only
    // "KDQ:5.0,".
    Product kdq, qlm;
    kdq.SetShortName("KDQ");
    kdq.SetInstalledVersion("5.0");
    qlm.SetShortName("QLM");
    suite.SubProducts = {kdq, qlm};
    suite.SetInstallationWorkflow(c.workflow);
    suite.SetInstalledPkgCode("55");
    bed.products = {standalone, suite};
    bed.installer->currentProduct = &bed.products[1];
    // Sets this reporting key to empty before collecting, since reporting values are kept per
    // process across cases.
    DataReporter::AddReportingDataValue("jqvInstalledVersion", "");
    bed.installer->CollectReportingDataBeforeInstallation();
    EXPECT_EQ(DataReporter::GetReportingDataValue("installedStandaloneApps"), "XJB:1.1,");
    EXPECT_EQ(DataReporter::GetReportingDataValue("installedGXBApps"), "KDQ:5.0,");
    EXPECT_EQ(DataReporter::GetReportingDataValue("installedPkgCode"), "55");
    EXPECT_EQ(DataReporter::GetReportingDataValue("installedPkgVersion"), "9");
    EXPECT_EQ(DataReporter::GetReportingDataValue("workflow"), c.expected);
  }
}

}  // namespace

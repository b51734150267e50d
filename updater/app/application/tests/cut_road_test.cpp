// The program stopped at a step of its work on the driver as a power cut or a kill stops it,
// then started again as a user starts it: on a private X server with a tray and the sample
// services, the driver laid out as on the Mac with a complete backup of an older version. The
// program is held at the step by a preloaded library (tests/support/src/hold_change.c), then it
// and everything it started are killed; the next start's window, read as a screen reader
// reads it, and the driver and its backup on disk are judged, and the screen is kept.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "box_road.h"
#include "testsupport/processes.h"
#include "testsupport/small_disk.h"
#include "testsupport/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using namespace tavro::application::testing;
using tavro::testing::kSignBound;

// Registered first: its bus is there when the toolkit's own start looks for one.
::testing::Environment* const bus = ::testing::AddGlobalTestEnvironment(new SessionBus);
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);
// Line by line: a run ended by its time-out still shows how far it came.
const int lineBuffered = std::setvbuf(stdout, nullptr, _IOLBF, 0);

const std::string kConfirm = "Confirm";
const std::string kMacPluginRel = "/Library/Printers/Tavro/Tavro Press 7/Tavro Press 7 (KP).plugin";

enum class Act { Update, Revert };
// A power cut ends the program and all it started at once; a kill of the program alone
// leaves its children to end by themselves.
enum class Cut { Everything, ProgramAlone };

struct CutCase {
  const char* name;
  Act act;
  const char* holdVariable;  // TAVRO_HOLD_WRITE, TAVRO_HOLD_RENAME or TAVRO_HOLD_UNLINK
  const char* holdAt;        // what it matches (see hold_change.c)
  Cut cut;
  // At the next start:
  const char* driver;  // the installed version
  const char* backup;  // the backup's version ("" for no backup)
  bool revertOffered;
  // The printers folder on a file system of its own, apart from the backup folder's.
  bool printersApart = false;
};

// The version a bundle description of the road holds; empty when there is none.
std::string VersionIn(const std::string& infoPlist) {
  const std::string text = tavro::testing::ReadFile(infoPlist);
  const size_t from = text.find("<string>");
  const size_t to = text.find("</string>");
  if (from == std::string::npos || to == std::string::npos || to < from) return "";
  return text.substr(from + 8, to - from - 8);
}

// The hidden names of cut work beside the driver and in the backup folder (a leftover of
// the installer's staging among them).
std::vector<std::string> LeftOfTheWork(const MacDriver& driver) {
  std::vector<std::string> left;
  std::error_code ec;
  for (const std::string& folder : {driver.backup, fs::path(driver.folder).parent_path().string()})
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename();
      if (name[0] == '.' || (name.size() > 4 && name.compare(name.size() - 4, 4, "_old") == 0))
        left.push_back(name);
    }
  for (const auto& entry : fs::recursive_directory_iterator(driver.folder, ec))
    if (entry.path().filename().string().find(".tavro-staged") != std::string::npos)
      left.push_back(entry.path().filename());
  return left;
}

// The road with the driver laid out as on the Mac, a complete backup of 6.2.0 beside the
// installed 6.3.0, and the patch built for that driver's plug-in.
class DriverWorkRoad : public BoxRoad {
 protected:
  void SetUp() override {
    if (const std::string why = tavro::testing::UpdaterProgramRefusesTheUser(); !why.empty())
      GTEST_SKIP() << why;
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
    bed_.patchPluginRel = kMacPluginRel;
    bed_.patchFiller = 3 << 20;
    ASSERT_TRUE(bed_.Prepare()) << bed_.error();
    BeforeThePatchIsBuilt();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(bed_.Start()) << bed_.error();
    ASSERT_TRUE(tray_.Start()) << tray_.error();
    ASSERT_TRUE(LayOutMacDriver(bed_, "6.3.0", "6.2.0", &driver_));
  }
  virtual void BeforeThePatchIsBuilt() {}

  // Each version as laid out: whatever happens, the driver and its backup are each one of
  // them whole.
  void KeepTheLaidOutVersions() {
    whole_ = {{"6.3.0", tavro::testing::TreeSnapshot(driver_.folder)},
              {"6.2.0", tavro::testing::TreeSnapshot(driver_.backupCopy)}};
  }

  std::string BackupVersion() const {
    return VersionIn(driver_.backupCopy + "/" + driver_.name + " (KP).plugin/Contents/Info.plist");
  }

  // The driver's row as the main window reads now, for the record.
  std::string RowText() const {
    std::string text;
    for (const ReadWindow& window : ReadWindowsOf(program_.pid()))
      if (!IsReadBox(window) && window.name == kProgramTitle)
        for (const std::string& label : window.labels) text += "\"" + OneLine(label) + "\" ";
    return text;
  }

  // Clicks the control `find` reads until the question titled `caption` comes, and answers
  // it with its first button.
  void AskAndConfirm(const std::function<std::optional<wxPoint>()>& find,
                     const std::string& caption) {
    const auto confirm = ClickForBox(find, caption);
    ASSERT_TRUE(confirm.has_value()) << "the question came";
    ASSERT_TRUE(ActUntil([&] { AnswerWithKey(confirm->rect, WXK_RETURN); },
                         [&] { return !BoxTitled(caption, program_.pid()).has_value(); }))
        << "the question is answered\n"
        << Log();
  }

  // The driver's version and its backup, whole, and nothing of any work left beside them.
  void ExpectDriverAndBackup(const std::string& version, const std::string& backup) {
    EXPECT_EQ(driver_.InstalledVersion(), version) << Log();
    if (whole_.count(version) != 0) {
      EXPECT_TRUE(tavro::testing::TreeSnapshot(driver_.folder) == whole_.at(version))
          << "the driver whole, as it was laid out";
    }
    EXPECT_EQ(BackupVersion(), backup);
    if (whole_.count(backup) != 0) {
      EXPECT_TRUE(tavro::testing::TreeSnapshot(driver_.backupCopy) == whole_.at(backup))
          << "the backup whole";
    }
    EXPECT_EQ(fs::exists(driver_.status), !backup.empty()) << "the backup's status beside it";
    EXPECT_EQ(LeftOfTheWork(driver_), std::vector<std::string>{}) << "work left half done";
  }

  // The update offered goes its whole way: 6.3.1 installed, and the way back leads to the
  // driver it replaced (`replaced`).
  void UpdateGoesItsWholeWay(const std::string& shot, const std::string& replaced,
                             const std::string& confirmCaption = kConfirm) {
    const size_t before = Count(Log(), "Install succeeded.");
    AskAndConfirm([this] { return ActionButton(); }, confirmCaption);
    if (HasFatalFailure()) return;
    const auto done = WaitForBox(kProgramTitle);
    ASSERT_TRUE(done.has_value()) << "a box ends the update\n" << Log();
    std::vector<std::string> said;
    WaitFor([&] { return !(said = AlertTexts(program_.pid())).empty(); }, kSignBound);
    std::printf("[ %s ] the update says: %s\n", shot.c_str(),
                said.empty() ? "(nothing read)" : said.front().c_str());
    tavro::testing::SaveScreenArea(kScreen, shot);
    EXPECT_EQ(Count(Log(), "Install succeeded."), before + 1) << Log();
    EXPECT_EQ(driver_.InstalledVersion(), "6.3.1");
    EXPECT_EQ(BackupVersion(), replaced) << "the way back leads to the driver the update replaced";
    EXPECT_TRUE(fs::exists(driver_.status));
    EXPECT_EQ(LeftOfTheWork(driver_), std::vector<std::string>{});
    AnswerUntilGone(kProgramTitle, [&] { AnswerTheOneButton(done->rect); });
  }

  // What a run of the driver's patch leaves outside the driver while it works: its mounted
  // image and the patch folder note its package's scripts read.
  std::vector<std::string> LeftOutsideTheDriver() const {
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(bed_.root() + "/Volumes", ec))
      if (entry.path().filename().string().rfind("Tavro Printer Driver patch", 0) == 0)
        left.push_back("Volumes/" + entry.path().filename().string());
    if (fs::exists(fs::symlink_status(bed_.root() + "/Applications/.dpatch.log")))
      left.push_back("Applications/.dpatch.log");
    return left;
  }

  MacDriver driver_;
  std::map<std::string, std::map<std::string, std::string>> whole_;
};

class CutRoad : public DriverWorkRoad, public ::testing::WithParamInterface<CutCase> {
 protected:
  void BeforeThePatchIsBuilt() override {
    if (!GetParam().printersApart) return;
    printers_ =
        std::make_unique<tavro::testing::SmallDisk>(bed_.root() + "/Library/Printers", "64m");
    if (!printers_->why().empty()) GTEST_SKIP() << printers_->why();
  }
  void TearDown() override {
    DriverWorkRoad::TearDown();
    printers_.reset();
  }

  std::unique_ptr<tavro::testing::SmallDisk> printers_;
};

TEST_P(CutRoad, NextStartFindsTheDriverWholeWithItsWayBack) {
  const CutCase& c = GetParam();
  const std::string shot = std::string("cut/") + c.name;
  const std::string signal = bed_.temp().file("held");
  KeepTheLaidOutVersions();
  launchEnvironment_ = {std::string("LD_PRELOAD=") + TAVRO_HOLD_CHANGE_LIBRARY,
                        std::string(c.holdVariable) + "=" + c.holdAt,
                        "TAVRO_HOLD_CHANGE_SIGNAL=" + signal};
  ASSERT_TRUE(Launch({})) << launchError_ << "\n" << Log();
  ASSERT_TRUE(WaitFor([&] { return ActionButton().has_value(); }, kSignBound))
      << "the driver's row offers its update\n"
      << Log();
  if (c.act == Act::Update)
    AskAndConfirm([this] { return ActionButton(); }, kConfirm);
  else
    AskAndConfirm([this] { return RollbackButton(); }, kConfirm);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitFor([&] { return fs::exists(signal); }, kSignBound))
      << "the program was held at " << c.holdAt << "\n"
      << Log();
  tavro::testing::SaveScreenArea(kScreen, shot + "_1_held");

  const std::vector<pid_t> started = tavro::testing::DescendantsOf(program_.pid());
  ASSERT_FALSE(started.empty()) << "the step held runs in a program the updater started";
  ::kill(program_.pid(), SIGKILL);
  if (c.cut == Cut::Everything)
    for (pid_t pid : started) ::kill(pid, SIGKILL);
  program_.Wait();
  // What the program started ends with it (a transfer, an install), or is ended here.
  for (pid_t pid : started) {
    EXPECT_TRUE(WaitFor([pid] { return tavro::testing::ProcessEnded(pid); }, kSignBound))
        << tavro::testing::ReadProcessFile("/proc/" + std::to_string(pid) + "/cmdline")
        << " outlived the killed program";
    if (!tavro::testing::ProcessEnded(pid)) ::kill(pid, SIGKILL);
  }
  std::string cutLeft;
  for (const std::string& name : LeftOfTheWork(driver_)) cutLeft += " \"" + name + "\"";
  for (const std::string& name : LeftOutsideTheDriver()) cutLeft += " \"" + name + "\"";
  std::printf("[ %s ] left by the cut:%s; driver %s, backup %s\n", c.name, cutLeft.c_str(),
              driver_.InstalledVersion().c_str(), BackupVersion().c_str());

  // Started again as a user starts it: no hold.
  launchEnvironment_.clear();
  ASSERT_TRUE(Launch({})) << launchError_ << "\n" << Log();
  // An update kept whole has nothing left to offer.
  const bool updateKept = std::string(c.driver) == "6.3.1";
  ExpectAliveWithTheList(shot + "_2_started_again", !updateKept);
  if (HasFailure()) return;
  PumpEvents(500);
  std::printf("[ %s ] the window reads: %s\n", c.name, RowText().c_str());
  ExpectDriverAndBackup(c.driver, c.backup);
  // The start cleared what the cut run left beside the driver: its mounted image, its
  // patch folder note.
  EXPECT_EQ(LeftOutsideTheDriver(), std::vector<std::string>{}) << Log();
  // An up-to-date row has no action button to find its Revert beside; its backup and status
  // on disk are judged above.
  if (!updateKept) EXPECT_EQ(RollbackButton().has_value(), c.revertOffered) << RowText();

  // The update offered again goes its whole way: what the cut left stands in no step's way.
  if (!updateKept) UpdateGoesItsWholeWay(shot + "_3_updated_again", c.driver);
}

// A package installer cut with no record of its own (its package run by hand) left the files
// it staged inside the driver and no mark in the backup folder: the start clears them, and
// the driver and its backup stand as they were.
TEST_F(DriverWorkRoad, StagedFilesOfARunWithoutRecordGoAtTheStart) {
  KeepTheLaidOutVersions();
  const std::string staged = driver_.plugin + "/Contents/.Info.plist.tavro-staged";
  ASSERT_TRUE(tavro::testing::WriteFile(staged, "<plist>6.3.1</plist>"));
  ASSERT_TRUE(Launch({})) << launchError_ << "\n" << Log();
  ExpectAliveWithTheList("staged/started");
  if (HasFailure()) return;
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(staged); }, kSignBound)) << Log();
  ExpectDriverAndBackup("6.3.0", "6.2.0");
}

INSTANTIATE_TEST_SUITE_P(
    Points, CutRoad,
    ::testing::Values(
        // The installer writing its staged payload beside the driver: the driver it was to
        // replace comes back, and the earlier backup with it.
        CutCase{"install_payload_copy", Act::Update, "TAVRO_HOLD_WRITE",
                "Resources.bin.tavro-staged", Cut::Everything, "6.3.0", "6.2.0", true},
        // The staged payload half in place: its Resources.bin renamed in, its version not.
        CutCase{"install_payload_in_place", Act::Update, "TAVRO_HOLD_RENAME",
                "/Contents/Resources.bin", Cut::Everything, "6.3.0", "6.2.0", true},
        // The install done (its receipt written), its record not yet cleared: kept, with the
        // driver it replaced as the way back.
        CutCase{"install_done_record_left", Act::Update, "TAVRO_HOLD_UNLINK", ".installing",
                Cut::Everything, "6.3.1", "6.3.0", true},
        // The backup's copy half made.
        CutCase{"backup_copy", Act::Update, "TAVRO_HOLD_WRITE", ".Tavro Press 7.partial/",
                Cut::Everything, "6.3.0", "6.2.0", true},
        // The backup's swap: the earlier status aside; the earlier copy aside; the new copy in.
        CutCase{"backup_status_aside", Act::Update, "TAVRO_HOLD_RENAME",
                "/.RESULT_Tavro Press 7.earlier", Cut::Everything, "6.3.0", "6.2.0", true},
        CutCase{"backup_copy_aside", Act::Update, "TAVRO_HOLD_RENAME", "/.Tavro Press 7.earlier",
                Cut::Everything, "6.3.0", "6.2.0", true},
        CutCase{"backup_new_copy_in", Act::Update, "TAVRO_HOLD_RENAME", "Backup/Tavro Press 7",
                Cut::Everything, "6.3.0", "6.2.0", true},
        // The rollback: the status aside; the driver aside; the backup's copy in.
        CutCase{"rollback_status_aside", Act::Revert, "TAVRO_HOLD_RENAME",
                "/.RESULT_Tavro Press 7.rollback", Cut::Everything, "6.3.0", "6.2.0", true},
        CutCase{"rollback_driver_aside", Act::Revert, "TAVRO_HOLD_RENAME",
                "/.Tavro Press 7.outgoing", Cut::Everything, "6.3.0", "6.2.0", true},
        CutCase{"rollback_copy_in", Act::Revert, "TAVRO_HOLD_RENAME",
                "Printers/Tavro/Tavro Press 7", Cut::Everything, "6.2.0", "", false},
        // The rollback with the printers folder on a file system of its own: the driver
        // aside beside its place; the backup's copy half copied beside it; the copy marked
        // whole; the copy in. Then the update goes its whole way there.
        CutCase{"apart_rollback_driver_aside", Act::Revert, "TAVRO_HOLD_RENAME",
                "/.Tavro Press 7.aside", Cut::Everything, "6.3.0", "6.2.0", true, true},
        CutCase{"apart_rollback_copy", Act::Revert, "TAVRO_HOLD_WRITE", "/.Tavro Press 7.incoming/",
                Cut::Everything, "6.3.0", "6.2.0", true, true},
        CutCase{"apart_rollback_copy_marked", Act::Revert, "TAVRO_HOLD_RENAME",
                "/.RESULT_Tavro Press 7.placing", Cut::Everything, "6.3.0", "6.2.0", true, true},
        CutCase{"apart_rollback_copy_in", Act::Revert, "TAVRO_HOLD_RENAME",
                "Printers/Tavro/Tavro Press 7", Cut::Everything, "6.2.0", "", false, true},
        // The update's backup copied into the backup folder from the printers' file system.
        CutCase{"apart_backup_copy", Act::Update, "TAVRO_HOLD_WRITE", ".Tavro Press 7.partial/",
                Cut::Everything, "6.3.0", "6.2.0", true, true},
        // The download: the program alone killed, its transfer ends with it.
        CutCase{"download", Act::Update, "TAVRO_HOLD_WRITE", "KR5_Patch", Cut::ProgramAlone,
                "6.3.0", "6.2.0", true}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// The system root's Library (the driver and its backup) on a small file system that is
// full at one step of the update: what the window says, what is on disk; then, space freed
// and the program started again, the update goes its whole way.
struct DiskCase {
  const char* name;
  const char* language;     // the catalogue the program speaks ("en", "de")
  const char* confirm;      // the driver's question's caption in it (as the X server holds it)
  size_t driverExtra;       // bytes the driver holds beyond its laid-out files
  int smallFiles;           // files of 100 bytes it holds besides
  size_t leaveFree;         // bytes left free before the update (0: the install fills the disk)
  const char* told;         // what the program's box says
  const char* backupAfter;  // the backup's version once the update has stopped
};

class SmallDiskRoad : public DriverWorkRoad, public ::testing::WithParamInterface<DiskCase> {
 protected:
  void BeforeThePatchIsBuilt() override {
    disk_ = std::make_unique<tavro::testing::SmallDisk>(Library(), "8m");
    if (!disk_->why().empty()) GTEST_SKIP() << disk_->why();
    // Filled once, by the package's own script while it installs.
    if (GetParam().leaveFree == 0) {
      const std::string once = bed_.temp().file("filled");
      bed_.patchPreinstall = "#!/bin/sh\n[ -e '" + once + "' ] && exit 0\n: > '" + once + "'\n" +
                             tavro::testing::FillLine(Library());
    }
  }
  void TearDown() override {
    DriverWorkRoad::TearDown();
    disk_.reset();
  }
  std::string Library() const { return bed_.root() + "/Library"; }

  std::unique_ptr<tavro::testing::SmallDisk> disk_;
};

TEST_P(SmallDiskRoad, FullDiskKeepsTheDriverAndTellsTheUser) {
  const DiskCase& c = GetParam();
  const std::string shot = std::string("disk/") + c.name;
  if (c.driverExtra > 0) {
    ASSERT_TRUE(tavro::testing::WriteFile(driver_.plugin + "/Contents/Resources.bin",
                                          std::string(c.driverExtra, 'o')));
  }
  if (c.smallFiles > 0) fs::create_directories(driver_.plugin + "/Contents/Resources");
  for (int i = 0; i < c.smallFiles; ++i) {
    ASSERT_TRUE(tavro::testing::WriteFile(
        driver_.plugin + "/Contents/Resources/item" + std::to_string(i) + ".strings",
        std::string(100, 's')));
  }
  KeepTheLaidOutVersions();
  const std::string filler = Library() + "/.filler";
  if (c.leaveFree > 0) {
    ASSERT_TRUE(tavro::process::Run({"sh", "-c", tavro::testing::FillLine(Library())}).succeeded());
    fs::resize_file(filler, fs::file_size(filler) - c.leaveFree);
  }
  ASSERT_TRUE(Launch({}, c.language)) << launchError_ << "\n" << Log();
  ASSERT_TRUE(WaitFor([&] { return ActionButton().has_value(); }, kSignBound))
      << "the driver's row offers its update\n"
      << Log();
  AskAndConfirm([this] { return ActionButton(); }, c.confirm);
  if (HasFatalFailure()) return;
  if (*c.told == '\0') {
    // No box: the row takes its Update back once the install has failed.
    ASSERT_TRUE(WaitFor([&] { return Contains(Log(), "Install failed."); }, kSignBound)) << Log();
    PumpEvents(500);
    tavro::testing::SaveScreenArea(kScreen, shot + "_1_failed");
    EXPECT_EQ(AlertTexts(program_.pid()), std::vector<std::string>{});
  } else {
    std::vector<std::string> said;
    ASSERT_TRUE(WaitFor([&] { return !(said = AlertTexts(program_.pid())).empty(); }, kSignBound))
        << "a box tells the user\n"
        << Log();
    PumpEvents(500);
    tavro::testing::SaveScreenArea(kScreen, shot + "_1_told");
    std::printf("[ %s ] the box says: %s\n", c.name, said.front().c_str());
    EXPECT_EQ(said, std::vector<std::string>{c.told});
    for (const char* title : {"", kProgramTitle.c_str()})
      if (const auto box = BoxTitled(title, program_.pid()))
        AnswerUntilGone(title, [&] { AnswerTheOneButton(box->rect); });
  }
  ExpectAliveWithTheList(shot + "_2_after");
  if (HasFailure()) return;
  std::printf("[ %s ] the window reads: %s\n", c.name, RowText().c_str());
  EXPECT_EQ(Count(Log(), "Install succeeded."), 0u);
  ExpectDriverAndBackup("6.3.0", c.backupAfter);
  // The row offers the way back that is on disk now: an update that did not happen leaves
  // the earlier backup.
  EXPECT_EQ(RollbackButton().has_value(), std::string(c.backupAfter) == "6.2.0") << RowText();
  EXPECT_FALSE(fs::exists(bed_.root() + "/private/var/db/receipts/com.zuv.driver.ZU731406.plist"))
      << "the install is recorded as done";

  // Space freed, the program started again as a user starts it.
  ASSERT_TRUE(fs::remove(filler));
  program_.Stop(SIGKILL);
  program_.Wait();
  ASSERT_TRUE(Launch({}, c.language)) << launchError_ << "\n" << Log();
  ExpectAliveWithTheList(shot + "_3_space_freed");
  if (HasFailure()) return;
  EXPECT_EQ(RollbackButton().has_value(), std::string(c.backupAfter) == "6.2.0") << RowText();
  UpdateGoesItsWholeWay(shot + "_4_updated", "6.3.0", c.confirm);
  EXPECT_TRUE(tavro::testing::TreeSnapshot(driver_.backupCopy) == whole_.at("6.3.0"))
      << "the backup is the driver the update replaced, whole";
}

const char kNoBackup[] =
    "The installed printer driver could not be backed up, so the update was not installed: it "
    "could not have been undone. Please make sure the startup disk has free space and try again.";
const char kNoBackupGerman[] =
    "Der installierte Druckertreiber konnte nicht gesichert werden, daher wurde das Update nicht "
    "installiert: Es hätte sich nicht rückgängig machen lassen. Bitte sorgen Sie für freien "
    "Speicherplatz auf dem Startvolume und versuchen Sie es erneut.";
const char kNoRoom[] =
    "There is not enough free space on the startup disk to install the printer driver update. "
    "Please free some space and try again.";
const char kNoRoomGerman[] =
    "Auf dem Startvolume ist nicht genug freier Speicherplatz, um das Druckertreiber-Update zu "
    "installieren. Bitte geben Sie Speicherplatz frei und versuchen Sie es erneut.";

INSTANTIATE_TEST_SUITE_P(
    Steps, SmallDiskRoad,
    ::testing::Values(
        // The backup's copy runs out of room: the update is not installed, the earlier
        // backup stays.
        DiskCase{"full_at_the_backup", "en", "Confirm", 2 << 20, 0, 1 << 20, kNoBackup, "6.2.0"},
        DiskCase{"full_at_the_backup_de", "de", "Best\xe4tigen", 2 << 20, 0, 1 << 20,
                 kNoBackupGerman, "6.2.0"},
        // Room for the backup, not for the staged payload beside the driver: refused before
        // the backup, the earlier one stays.
        DiskCase{"no_room_for_the_payload", "en", "Confirm", 0, 0, 1 << 20, kNoRoom, "6.2.0"},
        DiskCase{"no_room_for_the_payload_de", "de", "Best\xe4tigen", 0, 0, 1 << 20, kNoRoomGerman,
                 "6.2.0"},
        // 300 files of 100 bytes: 30 kB by their bytes, 1.2 MB in blocks. By bytes the backup
        // and the payload fit 3.6 MB; in blocks they do not.
        DiskCase{"many_small_files", "en", "Confirm", 0, 300, 3600 << 10, kNoRoom, "6.2.0"},
        // The disk fills while the package installs: the payload's copy fails, the backup
        // taken for the install is put back in the driver's place, the earlier backup kept
        // aside returns, and no box says why.
        DiskCase{"full_at_the_payload_copy", "en", "Confirm", 0, 0, 0, "", "6.2.0"}),
    [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

// The user's home full: at the start (the product list cannot be written), or while the
// patch downloads. What the window says; then, space freed, the download is offered again
// and goes its whole way.
enum class FullHome { AtTheStart, DuringTheDownload };

struct HomeCase {
  const char* name;
  const char* language;
  const char* confirm;  // the driver's question's caption in it (as the X server holds it)
  FullHome when;
  const char* told;  // what the program's box says
};

class FullHomeRoad : public DriverWorkRoad, public ::testing::WithParamInterface<HomeCase> {
 protected:
  void BeforeThePatchIsBuilt() override {
    // Room for a download (and the room the program asks for beside it) once freed.
    disk_ = std::make_unique<tavro::testing::SmallDisk>(Folder(), "64m");
    if (!disk_->why().empty()) GTEST_SKIP() << disk_->why();
  }
  void TearDown() override {
    DriverWorkRoad::TearDown();
    disk_.reset();
  }
  // The folder of the home that holds the program's files (its list, its downloads, its log).
  std::string Folder() const { return bed_.home() + "/Library/Application Support"; }

  std::unique_ptr<tavro::testing::SmallDisk> disk_;
};

TEST_P(FullHomeRoad, TheUserIsToldAndTheDownloadIsOfferedAgain) {
  const HomeCase& c = GetParam();
  const std::string shot = std::string("home/") + c.name;
  KeepTheLaidOutVersions();
  const std::string fill = tavro::testing::FillLine(Folder());
  if (c.when == FullHome::AtTheStart) {
    ASSERT_TRUE(tavro::process::Run({"sh", "-c", fill}).succeeded());
  } else {
    // The patch comes a slice at a time, so that the home fills in the middle of it.
    ASSERT_TRUE(bed_.WriteFaults("{\"" + tavro::testing::kRoadPatchPath +
                                 "\": {\"paceMs\": 500, \"chunk\": 262144}}"));
  }
  ASSERT_TRUE(Launch({}, c.language)) << launchError_ << "\n" << Log();
  if (c.when == FullHome::DuringTheDownload) {
    ASSERT_TRUE(WaitFor([&] { return ActionButton().has_value(); }, kSignBound)) << Log();
    AskAndConfirm([this] { return ActionButton(); }, c.confirm);
    if (HasFatalFailure()) return;
    const std::string package =
        bed_.supportFolder() + "/Downloads/Patch_Drivers/6.3.1/KR5_Patch.dmg";
    ASSERT_TRUE(WaitFor(
        [&] {
          std::error_code ec;
          return fs::file_size(package, ec) > 0 && !ec;
        },
        kSignBound))
        << "the download began\n"
        << Log();
    ASSERT_TRUE(tavro::process::Run({"sh", "-c", fill}).succeeded());
  }
  // The program's own warning (a frame of its own, read as the window reads).
  const bool told = WaitFor([&] { return WarningSays(c.told); }, kSignBound);
  PumpEvents(500);
  tavro::testing::SaveScreenArea(kScreen, shot + "_1_told");
  std::printf("[ %s ] the window reads: %s; the warning: %s\n", c.name, RowText().c_str(),
              Described(ReadWindowsOf(program_.pid())).c_str());
  ASSERT_TRUE(told) << "the warning says \"" << c.told << "\"\n" << Log();
  AnswerTheWarning(c.told);
  ExpectDriverAndBackup("6.3.0", "6.2.0");
  fs::remove(Folder() + "/.filler");
  if (c.when == FullHome::AtTheStart) {
    // Space freed, the program started again as a user starts it.
    program_.Stop(SIGKILL);
    program_.Wait();
    ASSERT_TRUE(Launch({}, c.language)) << launchError_ << "\n" << Log();
  }
  // The row offers its update again (after a cut download, with no restart), and it goes
  // its whole way now that there is room.
  ExpectAliveWithTheList(shot + "_2_offered_again");
  if (HasFailure()) return;
  UpdateGoesItsWholeWay(shot + "_3_updated", "6.3.0", c.confirm);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, FullHomeRoad,
    ::testing::Values(
        HomeCase{"at_the_start", "en", "Confirm", FullHome::AtTheStart,
                 "There is not enough space on the disk to check for updates. Please free some "
                 "space and try again."},
        HomeCase{"at_the_start_de", "de", "Best\xe4tigen", FullHome::AtTheStart,
                 "Auf dem Laufwerk ist nicht genügend Speicherplatz, um nach Updates zu suchen. "
                 "Bitte geben Sie Speicherplatz frei und versuchen Sie es erneut."},
        // The system's words for a transfer that cannot write its file.
        HomeCase{"during_the_download", "en", "Confirm", FullHome::DuringTheDownload,
                 "Unable to write to file. Error #23"},
        HomeCase{"during_the_download_de", "de", "Best\xe4tigen", FullHome::DuringTheDownload,
                 "Die Datei kann nicht geschrieben werden. Fehler #23"}),
    [](const ::testing::TestParamInfo<HomeCase>& info) { return std::string(info.param.name); });

}  // namespace

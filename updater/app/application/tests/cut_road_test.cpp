// The program stopped at a step of its work on the driver as a power cut or a kill stops it,
// then started again as a user starts it: on a private X server with a tray and the sample
// services, the driver laid out as on the Mac with a complete backup of an older version. The
// program is held at the step by a preloaded library (tests/support/src/hold_write.c), then it
// and everything it started are killed; the next start's window, read as a screen reader
// reads it, and the driver and its backup on disk are judged, and the screen is kept.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "box_road.h"
#include "testsupport/processes.h"
#include "testsupport/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using namespace tavro::application::testing;
using tavro::testing::kSignBound;

// Registered first: its bus is there when the toolkit's own start looks for one.
::testing::Environment* const bus = ::testing::AddGlobalTestEnvironment(new SessionBus);
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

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
  const char* holdAt;        // what it matches (see hold_write.c)
  Cut cut;
  // At the next start:
  const char* driver;  // the installed version
  const char* backup;  // the backup's version ("" for no backup)
  bool revertOffered;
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

class CutRoad : public BoxRoad, public ::testing::WithParamInterface<CutCase> {
 protected:
  // The bed's patch is built for the Mac layout's plug-in, so an install replaces that one.
  void SetUp() override {
    if (const std::string why = tavro::testing::UpdaterProgramRefusesTheUser(); !why.empty())
      GTEST_SKIP() << why;
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
    bed_.patchPluginRel = kMacPluginRel;
    bed_.patchFiller = 3 << 20;
    ASSERT_TRUE(bed_.Prepare()) << bed_.error();
    ASSERT_TRUE(bed_.Start()) << bed_.error();
    ASSERT_TRUE(tray_.Start()) << tray_.error();
  }

  // The driver's row as the main window reads now, for the record.
  std::string RowText() const {
    std::string text;
    for (const ReadWindow& window : ReadWindowsOf(program_.pid()))
      if (!IsReadBox(window) && window.name == kProgramTitle)
        for (const std::string& label : window.labels) text += "\"" + OneLine(label) + "\" ";
    return text;
  }
};

TEST_P(CutRoad, NextStartFindsTheDriverWholeWithItsWayBack) {
  const CutCase& c = GetParam();
  MacDriver driver;
  ASSERT_TRUE(LayOutMacDriver(bed_, "6.3.0", "6.2.0", &driver));
  const std::string shot = std::string("cut/") + c.name;
  const std::string signal = bed_.temp().file("held");
  // The two versions as laid out: whatever the cut, the driver and its backup are each one
  // of them whole.
  const auto laidOut = [&](const std::string& version) {
    return tavro::testing::TreeSnapshot(version == "6.3.0" ? driver.folder : driver.backupCopy);
  };
  const std::map<std::string, std::map<std::string, std::string>> whole{
      {"6.3.0", laidOut("6.3.0")}, {"6.2.0", laidOut("6.2.0")}};
  launchEnvironment_ = {std::string("LD_PRELOAD=") + TAVRO_HOLD_WRITE_LIBRARY,
                        std::string(c.holdVariable) + "=" + c.holdAt,
                        "TAVRO_HOLD_WRITE_SIGNAL=" + signal};
  ASSERT_TRUE(Launch({})) << launchError_ << "\n" << Log();
  ASSERT_TRUE(WaitFor([&] { return ActionButton().has_value(); }, kSignBound))
      << "the driver's row offers its update\n"
      << Log();
  const auto confirm =
      c.act == Act::Update
          ? ClickForBox([this] { return ActionButton(); }, kConfirm)
          : ClickForBox([this] { return RollbackButton(); }, kConfirm);
  ASSERT_TRUE(confirm.has_value()) << "the question came";
  ASSERT_TRUE(ActUntil([&] { AnswerWithKey(confirm->rect, WXK_RETURN); },
                       [&] { return !BoxTitled(kConfirm, program_.pid()).has_value(); }))
      << "the question is answered\n"
      << Log();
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
  for (const std::string& name : LeftOfTheWork(driver)) cutLeft += " \"" + name + "\"";
  std::printf("[ %s ] left by the cut:%s; driver %s, backup %s\n", c.name, cutLeft.c_str(),
              driver.InstalledVersion().c_str(),
              VersionIn(driver.backupCopy + "/" + driver.name + " (KP).plugin/Contents/Info.plist")
                  .c_str());

  // Started again as a user starts it: no hold.
  launchEnvironment_.clear();
  ASSERT_TRUE(Launch({})) << launchError_ << "\n" << Log();
  ExpectAliveWithTheList(shot + "_2_started_again");
  if (HasFailure()) return;
  PumpEvents(500);
  std::printf("[ %s ] the window reads: %s\n", c.name, RowText().c_str());
  EXPECT_EQ(driver.InstalledVersion(), c.driver) << Log();
  EXPECT_TRUE(tavro::testing::TreeSnapshot(driver.folder) == whole.at(c.driver))
      << "the driver whole, as it was laid out";
  if (*c.backup != '\0') {
    EXPECT_TRUE(tavro::testing::TreeSnapshot(driver.backupCopy) == whole.at(c.backup))
        << "the backup whole";
  }
  EXPECT_EQ(
      VersionIn(driver.backupCopy + "/" + driver.name + " (KP).plugin/Contents/Info.plist"),
      c.backup);
  EXPECT_EQ(fs::exists(driver.status), *c.backup != '\0') << "the backup's status beside it";
  EXPECT_EQ(LeftOfTheWork(driver), std::vector<std::string>{}) << "the cut work is all undone";
  EXPECT_EQ(RollbackButton().has_value(), c.revertOffered) << RowText();

  // The update offered again goes its whole way: what the cut left stands in no step's way.
  const auto again = ClickForBox([this] { return ActionButton(); }, kConfirm);
  ASSERT_TRUE(again.has_value()) << "the question came again";
  ASSERT_TRUE(ActUntil([&] { AnswerWithKey(again->rect, WXK_RETURN); },
                       [&] { return !BoxTitled(kConfirm, program_.pid()).has_value(); }))
      << "the question is answered\n"
      << Log();
  const auto done = WaitForBox(kProgramTitle);
  ASSERT_TRUE(done.has_value()) << "a box ends the update\n" << Log();
  std::vector<std::string> said;
  WaitFor([&] { return !(said = AlertTexts(program_.pid())).empty(); }, kSignBound);
  std::printf("[ %s ] the update again says: %s\n", c.name,
              said.empty() ? "(nothing read)" : said.front().c_str());
  tavro::testing::SaveScreenArea(kScreen, shot + "_3_updated_again");
  EXPECT_EQ(Count(Log(), "Install succeeded."), 1u) << Log();
  EXPECT_EQ(driver.InstalledVersion(), "6.3.1");
  EXPECT_EQ(
      VersionIn(driver.backupCopy + "/" + driver.name + " (KP).plugin/Contents/Info.plist"),
      c.driver)
      << "the way back leads to the driver the update replaced";
  EXPECT_TRUE(fs::exists(driver.status));
  EXPECT_EQ(LeftOfTheWork(driver), std::vector<std::string>{});
  AnswerUntilGone(kProgramTitle, [&] { AnswerTheOneButton(done->rect); });
}

INSTANTIATE_TEST_SUITE_P(
    Points, CutRoad,
    ::testing::Values(
        // The installer writing its staged payload beside the driver.
        CutCase{"install_payload_copy", Act::Update, "TAVRO_HOLD_WRITE",
                "Resources.bin.tavro-staged", Cut::Everything, "6.3.0", "", false},
        // The staged payload half in place: its Resources.bin renamed in, its version not.
        CutCase{"install_payload_in_place", Act::Update, "TAVRO_HOLD_RENAME",
                "/Contents/Resources.bin", Cut::Everything, "6.3.0", "", false},
        // The install done, its record not yet cleared.
        CutCase{"install_done_record_left", Act::Update, "TAVRO_HOLD_UNLINK", ".installing",
                Cut::Everything, "6.3.0", "", false},
        // The backup's copy half made.
        CutCase{"backup_copy", Act::Update, "TAVRO_HOLD_WRITE", ".Tavro Press 7.partial/",
                Cut::Everything, "6.3.0", "6.2.0", true},
        // The backup's swap: the earlier status aside; the earlier copy aside; the new copy in.
        CutCase{"backup_status_aside", Act::Update, "TAVRO_HOLD_RENAME",
                "/.RESULT_Tavro Press 7.earlier", Cut::Everything, "6.3.0", "6.2.0", true},
        CutCase{"backup_copy_aside", Act::Update, "TAVRO_HOLD_RENAME", "/.Tavro Press 7.earlier",
                Cut::Everything, "6.3.0", "6.2.0", true},
        CutCase{"backup_new_copy_in", Act::Update, "TAVRO_HOLD_RENAME", "Backup/Tavro Press 7",
                Cut::Everything, "6.3.0", "6.3.0", false},
        // The rollback: the status aside; the driver aside; the backup's copy in.
        CutCase{"rollback_status_aside", Act::Revert, "TAVRO_HOLD_RENAME",
                "/.RESULT_Tavro Press 7.rollback", Cut::Everything, "6.3.0", "6.2.0", true},
        CutCase{"rollback_driver_aside", Act::Revert, "TAVRO_HOLD_RENAME", "Tavro Press 7_old",
                Cut::Everything, "6.3.0", "6.2.0", true},
        CutCase{"rollback_copy_in", Act::Revert, "TAVRO_HOLD_RENAME",
                "Printers/Tavro/Tavro Press 7", Cut::Everything, "6.2.0", "", false},
        // The download: the program alone killed, its transfer ends with it.
        CutCase{"download", Act::Update, "TAVRO_HOLD_WRITE", "KR5_Patch", Cut::ProgramAlone,
                "6.3.0", "6.2.0", true}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

}  // namespace

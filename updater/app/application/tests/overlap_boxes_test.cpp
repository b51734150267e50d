// Update checks whose results arrive while the driver row's questions are open, on a private
// X server with a system tray and the sample services, driven by clicks and keys: the
// Confirm box of the driver's Update answered OK, and the Revert box with each answer, the
// rollback's own boxes after it included. The result waits for the last box; the row then
// acts on its own driver, and the result reaches the window once the boxes have gone. Built
// with the sanitizers, any report they make fails the test.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "box_road.h"

namespace {

using namespace tavro::application::testing;
using namespace std::chrono_literals;
using tavro::testing::kSignBound;

// Registered first: its bus is there when the toolkit's own start looks for one.
::testing::Environment* const bus = ::testing::AddGlobalTestEnvironment(new SessionBus);
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

const std::string kDelivered = "Check result delivered after the last dialog closed.";
// What the program logs at each tick of its check timer, whether it checks then or not.
const std::string kIntervalReached = "Update interval reached.";
// ... and at a tick that starts a check.
const std::string kTimedCheck = "Update interval reached. Will check for updates.";

class OverlapBoxes : public BoxRoad {
 protected:
  void SetUp() override {
    BoxRoad::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    AddSettings("UPDATE_CHECK_INTERVAL_MS=" + std::to_string(checkIntervalMs_) + "\n");
  }

  // Whatever step failed, a report of the sanitizers (a freed row touched after its box)
  // says why.
  void TearDown() override {
    EXPECT_EQ(SanitizerReports(), "");
    BoxRoad::TearDown();
  }

  // Clicks the control that `find` reads from the screen at each click until the box
  // titled `title` opens; a timed check then runs while the box is open and its result
  // waits. The screen is kept as `shot`.
  std::optional<tavro::testing::TopLevel> OpenWithACheckUnder(
      const std::function<std::optional<wxPoint>()>& find, const std::string& title,
      const std::string& shot) {
    const size_t heldBefore = HeldResults();
    // A row is disabled and moved while a check runs: the control is looked for again at
    // each click.
    const std::optional<tavro::testing::TopLevel> box = ClickForBox(find, title);
    if (!box) return box;
    LetATimedCheckFinish(heldBefore);
    if (HasFatalFailure()) return std::nullopt;
    if (!BoxTitled(title, program_.pid())) {
      ADD_FAILURE() << title << " closed by itself";
      return std::nullopt;
    }
    tavro::testing::SaveScreenArea(kScreen, shot);
    return box;
  }

  // The update checks' interval (ms): a timed check runs while a box is open, and between two
  // checks the row stays still for a whole interval (the next check comes one interval after
  // the last result), long enough for a click on a starved machine to reach it.
  int checkIntervalMs_ = 15000;
};

// The driver's Update opens the Confirm box ("cannot be updated while it is in use"); a
// timed check's result comes while it is open. OK starts the patch's download, so the
// result, handed over once the box has gone, ends its check without replacing the list the
// download reports on: the patch of that driver downloads and installs.
TEST_F(OverlapBoxes, CheckResultWhileTheConfirmBoxIsOpenThenOK) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
  LaunchToTheList();
  if (HasFatalFailure()) return;
  const size_t deliveredBefore = Count(Log(), kDelivered);
  const auto box = OpenWithACheckUnder([this] { return ActionButton(); }, "Confirm",
                                       "overlap/confirm_1_check_during_box");
  if (!box) return;
  AnswerUntilGone("Confirm", [&] { AnswerWithKey(box->rect, WXK_RETURN); });
  EXPECT_TRUE(WaitFor([&] { return Count(Log(), kDelivered) > deliveredBefore; }, kSignBound))
      << "the held result is handed over after the box\n"
      << Log();
  EXPECT_TRUE(Contains(Log(), "Check result not listed: a download or installation runs."))
      << Log();

  const std::string patchRequest = "\"path\": \"" + tavro::testing::kRoadPatchPath + "\"";
  EXPECT_TRUE(
      WaitFor([&] { return Contains(tavro::testing::ReadFile(bed_.filesLog()), patchRequest); },
              kSignBound))
      << "the driver's patch downloads\n"
      << Log();
  ASSERT_TRUE(WaitFor([&] { return Contains(Log(), "Install succeeded."); }, kSignBound))
      << "the driver's patch installs\n"
      << Log() << SanitizerReports();
  EXPECT_NE(tavro::testing::ReadFile(bed_.pluginInfo()).find("6.3.1"), std::string::npos)
      << "the driver is the patch's";
  const auto success = WaitForBox(kProgramTitle);
  ASSERT_TRUE(success.has_value()) << "The printer driver updated successfully.\n" << Log();
  tavro::testing::SaveScreenArea(kScreen, "overlap/confirm_2_installed");
  AnswerUntilGone(kProgramTitle, [&] { AnswerTheOneButton(success->rect); });
  ExpectAliveWithTheList("overlap/confirm_3_after", false);
}

// The Revert box of a driver with a backup, a timed check's result arriving while it is
// open, and each answer: Cancel keeps the driver and its backup; Revert restores the backup
// and tells so in a box of its own, or, while the driver's files are in use, says so and
// keeps both. The result waits through the rollback's box too and is listed after the last
// box; the row then offers Revert exactly while a backup is left.
struct RevertCase {
  const char* name;
  int key;                   // the Revert box's answer: Escape (Cancel), Return (Revert)
  bool driverInUse;          // the test holds the driver's executable open
  const char* outcomeBox;    // the title of the rollback's own box, "" for none (the toolkit
                             // leaves a box captioned "Message" untitled); nullptr: no box
  std::string versionAfter;  // the driver's version once the boxes have gone
  bool backupLeft;
};

class OverlapRevert : public OverlapBoxes, public ::testing::WithParamInterface<RevertCase> {
 protected:
  // The timed checks far apart, so that after the last answer the program has a good while
  // to list the held result, and the row is watched all that time, before the next check can
  // list the driver again: the next check comes one interval after the held result is
  // delivered.
  OverlapRevert() { checkIntervalMs_ = 30000; }

  // The driver's "Installed" line as the window shows it now, found afresh in one reading of
  // the window: a running check shows its status above the rows and moves them down. None
  // while no row offers its action (a check runs, or nothing is listed).
  std::optional<std::vector<std::uint32_t>> InstalledLineNow() const {
    const std::vector<std::uint32_t> pixels =
        tavro::testing::ReadScreenArea(window_.x, window_.y, window_.width, window_.height);
    if (pixels.empty()) return std::nullopt;
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * window_.width + x]; };
    // The action button, where ActionButton() looks for it.
    long sumX = 0, sumY = 0, count = 0;
    for (int y = 100; y < 300 && y < window_.height; ++y)
      for (int x = window_.width / 2; x < window_.width; ++x) {
        const std::uint32_t p = at(x, y);
        const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        if (std::abs(r - 20) <= 12 && std::abs(g - 144) <= 12 && std::abs(b - 240) <= 12) {
          sumX += x;
          sumY += y;
          ++count;
        }
      }
    if (count < 100) return std::nullopt;
    // The line as RollbackButtonIn() places it beside that button.
    const int top = static_cast<int>(sumY / count) + 8;
    const int right = static_cast<int>(sumX / count) - 100;
    if (right <= 150 || top + 32 > window_.height) return std::nullopt;
    std::vector<std::uint32_t> line;
    for (int y = top; y < top + 32; ++y)
      for (int x = 150; x < right; ++x) line.push_back(at(x, y));
    return line;
  }

  struct Look {
    std::chrono::milliseconds after;
    std::optional<std::vector<std::uint32_t>> line;
  };

  // The driver's "Installed" line, as the window shows it from now until the next timed check
  // starts: all that time the row can only show the held result, or, after a rollback, the
  // result of the check the rollback asked for (it may start before or after the watch
  // does). A look is kept only when no timed check had started by the time it was read, so
  // that none shows what that check changed.
  std::vector<Look> WatchTheInstalledLineUntilTheNextCheck() {
    std::vector<Look> looks;
    const auto checksStarted = [this] { return Count(Log(), kTimedCheck); };
    const size_t started = checksStarted();
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(checkIntervalMs_) + kSignBound;
    for (auto now = start; now - start <= limit; now = std::chrono::steady_clock::now()) {
      Look look{std::chrono::duration_cast<std::chrono::milliseconds>(now - start),
                InstalledLineNow()};
      if (checksStarted() != started) break;
      looks.push_back(std::move(look));
      std::this_thread::sleep_for(40ms);
    }
    return looks;
  }
};

TEST_P(OverlapRevert, CheckResultWhileTheRevertBoxIsOpen) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
  const RevertCase& c = GetParam();
  MacDriver driver;
  ASSERT_TRUE(LayOutMacDriver(bed_, "6.3.0", "6.2.0", &driver));
  int held = -1;
  if (c.driverInUse) {
    held = ::open(driver.Executable().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
  }
  LaunchToTheList();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitFor([&] { return RollbackButton().has_value(); }, kSignBound))
      << "the row offers Revert\n"
      << Log();
  const std::string stage = std::string("overlap/revert_") + c.name;
  const size_t deliveredBefore = Count(Log(), kDelivered);
  // "Would you like to revert to the previous version 6.2.0 of your printer driver?"
  const auto box = OpenWithACheckUnder([this] { return RollbackButton(); }, "Confirm",
                                       stage + "_1_check_during_box");
  if (!box) return;
  AnswerUntilGone("Confirm", [&] { AnswerWithKey(box->rect, c.key); });
  if (c.outcomeBox != nullptr) {
    const auto outcome = WaitForBox(c.outcomeBox);
    ASSERT_TRUE(outcome.has_value()) << "the rollback's box\n" << Log();
    // The result still waits: the rollback runs between the two boxes on the row it was
    // asked from. Judged once the check timer has ticked under the rollback's box: by then
    // a delivery queued when the Revert box closed would have been made.
    const size_t ticksBefore = Count(Log(), kIntervalReached);
    ASSERT_TRUE(WaitFor([&] { return Count(Log(), kIntervalReached) > ticksBefore; }, kSignBound))
        << "the check timer ticks under the rollback's box\n"
        << Log();
    EXPECT_EQ(Count(Log(), kDelivered), deliveredBefore) << "listed under the rollback's box";
    ASSERT_TRUE(BoxTitled(c.outcomeBox, program_.pid()).has_value())
        << "the rollback's box stays open until answered";
    tavro::testing::SaveScreenArea(kScreen, stage + "_2_outcome");
    AnswerUntilGone(c.outcomeBox, [&] { AnswerTheOneButton(outcome->rect); });
  }
  // The row from the last answer until the next check. The pointer leaves the list first: where
  // the last box's button was, a row's hover or tooltip would cover what is read of the row.
  wxUIActionSimulator().MouseMove(kScreen.GetBottomLeft() + wxPoint(5, -5));
  const std::vector<Look> looks = WatchTheInstalledLineUntilTheNextCheck();
  tavro::testing::SaveScreenArea(kScreen, stage + "_3_before_the_next_check");
  EXPECT_TRUE(WaitFor([&] { return Count(Log(), kDelivered) > deliveredBefore; }, kSignBound))
      << "the held result is handed over after the last box\n"
      << Log();
  ExpectAliveWithTheList(stage + "_4_after");
  if (held >= 0) ::close(held);
  EXPECT_EQ(driver.InstalledVersion(), c.versionAfter);
  EXPECT_EQ(std::filesystem::exists(driver.status), c.backupLeft);
  EXPECT_EQ(std::filesystem::exists(driver.backupCopy), c.backupLeft);
  EXPECT_TRUE(WaitFor(
      [&] { return !std::filesystem::exists(driver.backup + "/." + driver.name + ".outgoing"); },
      kSignBound))
      << "the replaced driver is removed";
  // A check after the boxes lists the driver as it is now.
  const size_t before = ServiceAnswers();
  EXPECT_TRUE(WaitFor([&] { return ServiceAnswers() >= before + perCheck_; }, kSignBound)) << Log();
  EXPECT_TRUE(WaitFor([&] { return RollbackButton().has_value() == c.backupLeft; }, kSignBound))
      << (c.backupLeft ? "the row still offers Revert" : "the row no longer offers Revert");
  tavro::testing::SaveScreenArea(kScreen, stage + "_5_listed");
  // Before that check the row came to show the driver as the check lists it, and showed
  // nothing else after: never the version the rollback replaced.
  // Read once the window has stopped changing: a row still being laid out or drawn is not
  // what the check lists.
  std::optional<std::vector<std::uint32_t>> listed;
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto before = InstalledLineNow();
        PumpEvents(200);
        return before.has_value() && (listed = InstalledLineNow()) == before;
      },
      kSignBound))
      << "the driver's row is listed";
  size_t first = looks.size();
  for (size_t i = looks.size(); i-- > 0 && looks[i].line == listed;) first = i;
  const auto shown = std::count_if(looks.begin(), looks.end(),
                                   [](const Look& look) { return look.line.has_value(); });
  EXPECT_LT(first, looks.size()) << "the row did not show the installed driver in the "
                                 << (looks.empty() ? 0 : looks.back().after.count())
                                 << " ms before the next check (" << looks.size() << " looks, "
                                 << shown << " with the row offering its action)\n"
                                 << Log();
  if (first < looks.size())
    std::printf("the row showed the installed driver %lld ms after the last answer\n",
                static_cast<long long>(looks[first].after.count()));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OverlapRevert,
    ::testing::Values(RevertCase{"cancel", WXK_ESCAPE, false, nullptr, "6.3.0", true},
                      RevertCase{"revert", WXK_RETURN, false, "Tavro Driver Updater", "6.2.0",
                                 false},
                      RevertCase{"revert_in_use", WXK_RETURN, true, "", "6.3.0", true}),
    [](const ::testing::TestParamInfo<RevertCase>& info) { return std::string(info.param.name); });

}  // namespace

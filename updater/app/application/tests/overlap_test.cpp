// The program's work overlapping its boxes, on a private X server with a system tray and the
// sample services, driven by clicks and keys: an update check whose result arrives while a
// box of the driver's row is open (the in-use question, the space box),
// and a timed download retry whose success closes the warning that announced it. Built with
// the sanitizers, any report they make fails the test.
#include <fstream>
#include <regex>

#include "box_road.h"

namespace {

using namespace tavro::application::testing;
using namespace std::chrono_literals;
using tavro::testing::kSignBound;

// Registered first: its bus is there when the toolkit's own start looks for one.
::testing::Environment* const bus = ::testing::AddGlobalTestEnvironment(new SessionBus);
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

// The timed checks' interval: a check runs while the box is open, and between two checks the
// row stays still for a whole interval (the next check comes one interval after the last
// result), long enough for a click on a starved machine to reach it.
const std::string kCheckInterval = "UPDATE_CHECK_INTERVAL_MS=15000\n";

// The overlap roads of the in-use question, the space box and the retry's warning.
class Overlap : public BoxRoad {
 protected:
  // Whether the box that was at `rect` is still on the screen.
  bool StillOpen(const std::string& title, const wxRect& rect) const {
    for (const auto& box : Boxes(title))
      if (box.rect == rect) return true;
    return false;
  }

  // Clicks the driver's Update, found where the row shows it at each click, until the box
  // titled `title` opens (a timed check may disable and move the row at any time).
  std::optional<tavro::testing::TopLevel> OpenBox(const std::string& title) {
    return ClickForBox([this] { return ActionButton(); }, title);
  }
};

// The driver's "cannot be updated while it is in use" question stays open while a timed
// check lists the products again; Cancel then returns into the row and the window that the
// result would have replaced.
TEST_F(Overlap, CheckResultWhileTheInUseQuestionIsOpen) {
  AddSettings(kCheckInterval);
  LaunchToTheList();
  if (HasFatalFailure()) return;
  const size_t heldBefore = HeldResults();
  const auto box = OpenBox("Confirm");
  ASSERT_TRUE(box.has_value()) << Log();
  LetATimedCheckFinish(heldBefore);
  if (HasFatalFailure()) return;
  tavro::testing::SaveScreenArea(kScreen, "overlap/inuse_1_check_during_box");
  AnswerWithKey(box->rect, WXK_ESCAPE);
  ASSERT_TRUE(WaitFor([&] { return !StillOpen("Confirm", box->rect); }, kSignBound))
      << "the in-use question is answered";
  ExpectAliveWithTheList("overlap/inuse_2_after_cancel");
  EXPECT_TRUE(Contains(Log(), "Check result delivered after the last dialog closed.")) << Log();
}

// The same with the space-shortage box: the catalogue names a package larger than any disk.
TEST_F(Overlap, CheckResultWhileTheSpaceBoxIsOpen) {
  const std::string info =
      bed_.catalogue() + "/updateinfo/" + tavro::testing::kRoadDriverPid + ".json";
  const std::string text = tavro::testing::ReadFile(info);
  ASSERT_TRUE(
      tavro::testing::WriteFile(info, std::regex_replace(text, std::regex("\"size\": \"[0-9]+\""),
                                                         "\"size\": \"999999999999999\"")));
  AddSettings(kCheckInterval);
  LaunchToTheList();
  if (HasFatalFailure()) return;
  const size_t heldBefore = HeldResults();
  const auto box = OpenBox(kProgramTitle);
  ASSERT_TRUE(box.has_value()) << "the space box\n" << Log();
  LetATimedCheckFinish(heldBefore);
  if (HasFatalFailure()) return;
  tavro::testing::SaveScreenArea(kScreen, "overlap/space_1_check_during_box");
  // The space box itself is answered, in front of whatever opened after it.
  AnswerTheOneButton(box->rect);
  ASSERT_TRUE(WaitFor([&] { return !StillOpen(kProgramTitle, box->rect); }, kSignBound))
      << "the space box is answered";
  ExpectAliveWithTheList("overlap/space_2_after_ok");
  EXPECT_TRUE(Contains(Log(), "Check result delivered after the last dialog closed.")) << Log();
}

// A 404 for the patch: the warning announces the retry; the service mends, the timed retry
// downloads and installs, and its success closes the warning.
TEST_F(Overlap, RetrySuccessClosesItsWarning) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
  AddSettings("DOWNLOAD_RETRY_INTERVAL_MS=3000\n");
  ASSERT_TRUE(bed_.WriteFaults("{\"" + tavro::testing::kRoadPatchPath + "\": {\"status\": 404}}"));
  LaunchToTheList();
  if (HasFatalFailure()) return;
  const auto box = OpenBox("Confirm");
  ASSERT_TRUE(box.has_value()) << Log();
  AnswerDefault("Confirm");
  // The warning: a box of the program's title, with the retry's text.
  std::optional<tavro::testing::TopLevel> warning;
  ASSERT_TRUE(WaitFor(
      [&] {
        warning = BoxTitled(kProgramTitle, program_.pid());
        return warning.has_value() && Contains(Log(), "Will retry in 2 minutes.");
      },
      kSignBound))
      << "the retry's warning\n"
      << Log();
  PumpEvents(500);
  tavro::testing::SaveScreenArea(kScreen, "overlap/retry_1_warning");
  const wxRect warned = warning->rect;
  ASSERT_TRUE(bed_.WriteFaults("{}"));
  ASSERT_TRUE(WaitFor([&] { return Contains(Log(), "Install succeeded."); }, kSignBound))
      << "the retried download installs\n"
      << Log();
  // What is left is the success box alone: the warning went with the retry's success.
  std::vector<tavro::testing::TopLevel> boxes;
  WaitFor(
      [&] {
        boxes = Boxes(kProgramTitle);
        return boxes.size() == 1 && boxes.front().rect != warned;
      },
      kSignBound);
  PumpEvents(500);
  tavro::testing::SaveScreenArea(kScreen, "overlap/retry_2_success");
  ASSERT_EQ(boxes.size(), 1u) << "the success box only, no warning beside it";
  EXPECT_NE(boxes.front().rect, warned) << "the box left is not the warning";
  AnswerTheOneButton(boxes.front().rect);
  EXPECT_TRUE(
      WaitFor([&] { return !BoxTitled(kProgramTitle, program_.pid()).has_value(); }, kSignBound))
      << "no box is left";
  tavro::testing::SaveScreenArea(kScreen, "overlap/retry_3_done");
  EXPECT_EQ(SanitizerReports(), "");
}

}  // namespace

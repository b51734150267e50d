// "Quit Tavro Driver Updater" chosen from the status menu while one of the program's modal
// boxes is open, on a private X server with a system tray and the sample services, driven by
// clicks and keys, in each shipped language: the menu opens over the box ("Open" shows the
// window below the box), the quit waits while the box is open and is carried out once it is
// answered; the program ends by itself with status 0 and leaves nothing behind. Built with
// the sanitizers, any report they make fails the test.
#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "box_road.h"

namespace {

using namespace tavro::application::testing;
using namespace std::chrono_literals;
using tavro::testing::kSignBound;

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

const std::string kQuitWaits = "Quit waits for the open dialog to close.";
// What the program logs at each tick of its check timer, whether it checks then or not: a
// tick after an act is the sign that the program's loop has run past it.
const std::string kIntervalReached = "Update interval reached.";

// The driver's question's caption as the X server holds a window's name (ISO 8859-1).
std::string ConfirmCaption(const std::string& language) {
  return language == "de" ? "Best\xe4tigen" : "Confirm";
}

class QuitDuringBox : public BoxRoad, public ::testing::WithParamInterface<std::string> {
 protected:
  // The check timer ticks every few seconds, boxes open or not: its log lines are the signs
  // that the program has gone on after the status menu's choices.
  void SetUp() override {
    BoxRoad::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    AddSettings("UPDATE_CHECK_INTERVAL_MS=8000\n");
  }

  // Waits until the check timer has ticked once more (or the program has ended).
  void WaitForATick(const std::string& after) {
    const size_t ticks = Count(Log(), kIntervalReached);
    ASSERT_TRUE(WaitFor([&] { return Count(Log(), kIntervalReached) > ticks || Ended(program_); },
                        kSignBound))
        << "the check timer ticked after " << after << "\n"
        << Log();
  }

  const std::string& Language() const { return GetParam(); }
  // A screenshot's name: the test's box, the stage and the language.
  std::string Shot(const std::string& stage) const {
    // The test's name without its language: "TheSuccessBoxAnsweredOk/en".
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return "overlap/quit_" + test.substr(0, test.find('/')) + "_" + stage + "_" + Language();
  }

  // The program started in the test's language, its main window showing the driver's row;
  // then the row's Update, found afresh for each click (a timed check disables and moves
  // the row), clicked until the question of the driver in use opens.
  std::optional<tavro::testing::TopLevel> LaunchAndOpenTheDriversQuestion() {
    if (!Launch({}, Language())) {
      ADD_FAILURE() << launchError_ << "\n" << Log();
      return std::nullopt;
    }
    return ClickForBox([this] { return ActionButton(); }, ConfirmCaption(Language()));
  }

  // The box's pixels once it has drawn itself: alike in two readings, and more than one
  // colour. A box just mapped shows a single colour (its background, or the blank list under
  // it) until the toolkit draws it, for as long as a starved machine makes that take; taken
  // as the box, that blank would differ from the box drawn later in nearly every pixel.
  // Empty when the box has not drawn itself within the bound.
  static std::vector<std::uint32_t> DrawnBox(const wxRect& box) {
    std::vector<std::uint32_t> pixels;
    const bool drawn = WaitFor(
        [&] {
          pixels = SettledArea(box);
          std::unordered_map<std::uint32_t, size_t> counts;
          size_t most = 0;
          for (const std::uint32_t pixel : pixels) most = std::max(most, ++counts[pixel]);
          // A drawn box's icon, text and buttons cover about a sixth of it.
          return !pixels.empty() && most < pixels.size() * 19 / 20;
        },
        kSignBound);
    return drawn ? pixels : std::vector<std::uint32_t>{};
  }

  // "Open Tavro Driver Updater" and then Quit chosen from the status menu over the open box
  // at `box`: the window opened stays below the box, which the user can still answer; the
  // program takes the quit and keeps running, the box still open.
  void ChooseOpenAndQuitOverTheBox(const wxRect& box) {
    const std::vector<std::uint32_t> before = DrawnBox(box);
    ASSERT_FALSE(before.empty()) << "the box drew itself";
    // The menu gone is the sign that the program took the choice; a tick after it, that the
    // window has been shown and the program has gone on.
    ASSERT_TRUE(ChooseFromStatusMenu(1, [] { return true; }));
    ASSERT_NO_FATAL_FAILURE(WaitForATick("Open was chosen"));
    tavro::testing::SaveScreenArea(kScreen, Shot("0_opened"));
    // A box buried under the window shows the window's blank list instead, nearly every
    // pixel changed; one still in front differs at most where its button took the focus.
    const std::vector<std::uint32_t> after = SettledArea(box);
    ASSERT_EQ(after.size(), before.size());
    size_t changed = 0;
    for (size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i] ? 1 : 0;
    EXPECT_LT(changed, after.size() / 10) << "the box stays in front of the window opened under it";
    ASSERT_TRUE(
        QuitFromStatusMenu([this] { return Contains(Log(), kQuitWaits); }, Shot("1_menu_over_box")))
        << "the status menu's Quit reached the program while the box was open\n"
        << Log();
    // Judged once the program has gone on past the quit: the timer has ticked after it.
    ASSERT_NO_FATAL_FAILURE(WaitForATick("the quit waited"));
    tavro::testing::SaveScreenArea(kScreen, Shot("2_quit_waits"));
    ASSERT_FALSE(Ended(program_)) << "the quit did not wait for the box";
  }

  // Once the box is answered the program ends by itself with status 0: its icon has left
  // the tray, no curl of it runs and the sanitizers said nothing.
  void ExpectTheQuitCarriedOut() {
    EXPECT_EQ(ExitStatus(program_, kSignBound), 0) << Log();
    EXPECT_TRUE(WaitFor([] { return tavro::testing::TrayHost::Icons().empty(); }, kSignBound))
        << "the program's icon is left in the tray";
    EXPECT_TRUE(tavro::testing::CurlsMentioning(bed_.temp().path()).empty())
        << "a curl of the program is left running";
    EXPECT_EQ(SanitizerReports(), "");
  }
};

// The driver's question ("cannot be updated while it is in use"), answered Cancel.
TEST_P(QuitDuringBox, TheDriversQuestionAnsweredCancel) {
  const auto box = LaunchAndOpenTheDriversQuestion();
  ASSERT_TRUE(box.has_value());
  ASSERT_NO_FATAL_FAILURE(ChooseOpenAndQuitOverTheBox(box->rect));
  ASSERT_TRUE(tavro::testing::FindTopLevel(ConfirmCaption(Language()), program_.pid()))
      << "the question stays open under the quit";
  // Escape is the question's Cancel: a click on its title area gives it the keyboard. Given
  // again while the question stays (a key before the box had the keyboard is lost).
  ASSERT_TRUE(ActUntil(
      [&] {
        Click(box->rect.GetPosition() + wxPoint(box->rect.width / 2, 10));
        wxUIActionSimulator().Char(WXK_ESCAPE);
      },
      [&] {
        return Ended(program_) ||
               !tavro::testing::FindTopLevel(ConfirmCaption(Language()), program_.pid());
      }))
      << "the question is answered Cancel";
  ExpectTheQuitCarriedOut();
  EXPECT_FALSE(Contains(Log(), "Driver patch download successful")) << "Cancel started nothing";
}

// The success box ("The printer driver updated successfully.") after the driver's update,
// answered OK.
TEST_P(QuitDuringBox, TheSuccessBoxAnsweredOk) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
  ASSERT_TRUE(LaunchAndOpenTheDriversQuestion().has_value());
  ASSERT_TRUE(ActUntil([&] { AnswerDefault(ConfirmCaption(Language())); },
                       [&] {
                         return Ended(program_) || !tavro::testing::FindTopLevel(
                                                       ConfirmCaption(Language()), program_.pid());
                       }))
      << "the driver's question is answered OK";
  ASSERT_TRUE(WaitFor([&] { return Contains(Log(), "Install succeeded."); }, kSignBound))
      << "the driver's update installs\n"
      << Log();
  std::optional<tavro::testing::TopLevel> box;
  ASSERT_TRUE(WaitFor(
      [&] {
        box = BoxTitled(kProgramTitle, program_.pid());
        return box.has_value();
      },
      kSignBound))
      << "the success box came\n"
      << Log();
  ASSERT_NO_FATAL_FAILURE(ChooseOpenAndQuitOverTheBox(box->rect));
  ASSERT_TRUE(BoxTitled(kProgramTitle, program_.pid()))
      << "the success box stays open under the quit";
  // Its one button spans its bottom edge; clicked again while the box stays.
  ASSERT_TRUE(ActUntil(
      [&] { Click(box->rect.GetPosition() + wxPoint(box->rect.width / 2, box->rect.height - 16)); },
      [&] { return Ended(program_) || !BoxTitled(kProgramTitle, program_.pid()); }))
      << "the success box is answered";
  ExpectTheQuitCarriedOut();
}

INSTANTIATE_TEST_SUITE_P(Languages, QuitDuringBox, ::testing::Values("en", "de"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace

// "Quit Tavro Driver Updater" chosen from the status menu while one of the program's modal
// boxes is open, on a private X server with a system tray and the sample services, driven by
// clicks and keys, in each shipped language: the menu opens over the box ("Open" shows the
// window below the box), the quit waits while the box is open and is carried out once it is
// answered; the program ends by itself with status 0 and leaves nothing behind. Built with
// the sanitizers, any report they make fails the test.
#include "box_road.h"

namespace {

using namespace tavro::application::testing;
using namespace std::chrono_literals;

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

const std::string kQuitWaits = "Quit waits for the open dialog to close.";

// The driver's question's caption as the X server holds a window's name (ISO 8859-1).
std::string ConfirmCaption(const std::string& language) {
  return language == "de" ? "Best\xe4tigen" : "Confirm";
}

class QuitDuringBox : public ProgramRoad, public ::testing::WithParamInterface<std::string> {
 protected:
  const std::string& Language() const { return GetParam(); }
  // A screenshot's name: the test's box, the stage and the language.
  std::string Shot(const std::string& stage) const {
    // The test's name without its language: "TheSuccessBoxAnsweredOk/en".
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return "overlap/quit_" + test.substr(0, test.find('/')) + "_" + stage + "_" + Language();
  }

  // The program started in the test's language, its main window showing the driver's row;
  // then a click on the row's Update opens the question of the driver in use.
  std::optional<tavro::testing::TopLevel> LaunchAndOpenTheDriversQuestion() {
    if (!Launch({}, Language())) {
      ADD_FAILURE() << launchError_ << "\n" << Log();
      return std::nullopt;
    }
    std::optional<wxPoint> button;
    if (!WaitFor(
            [&] {
              const auto main = tavro::testing::FindTopLevel(kProgramTitle, program_.pid(), kMainSize);
              if (!main) return false;
              const wxRect w = main->rect;
              button = BlueMiddle(wxRect(w.x + w.width / 2, w.y + 100, w.width / 2, 200));
              return button.has_value();
            },
            90s)) {
      ADD_FAILURE() << "the driver's row was listed\n" << Log();
      return std::nullopt;
    }
    PumpEvents(300);
    Click(*button);
    std::optional<tavro::testing::TopLevel> box;
    if (!WaitFor(
            [&] {
              box = tavro::testing::FindTopLevel(ConfirmCaption(Language()), program_.pid());
              return box.has_value();
            },
            30s))
      ADD_FAILURE() << "the driver's question came\n" << Log();
    return box;
  }

  // "Open Tavro Driver Updater" and then Quit chosen from the status menu over the open box
  // at `box`: the window opened stays below the box, which the user can still answer; the
  // program takes the quit and keeps running, the box still open.
  void ChooseOpenAndQuitOverTheBox(const wxRect& box) {
    const std::vector<std::uint32_t> before =
        tavro::testing::ReadScreenArea(box.x, box.y, box.width, box.height);
    ASSERT_TRUE(ChooseFromStatusMenu(1, [] { return true; }));
    PumpEvents(1000);
    tavro::testing::SaveScreenArea(kScreen, Shot("0_opened"));
    // A box buried under the window shows the window's blank list instead, nearly every
    // pixel changed; one still in front differs at most where its button took the focus.
    const std::vector<std::uint32_t> after =
        tavro::testing::ReadScreenArea(box.x, box.y, box.width, box.height);
    ASSERT_EQ(after.size(), before.size());
    size_t changed = 0;
    for (size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i] ? 1 : 0;
    EXPECT_LT(changed, after.size() / 10) << "the box stays in front of the window opened under it";
    ASSERT_TRUE(
        QuitFromStatusMenu([this] { return Contains(Log(), kQuitWaits); }, Shot("1_menu_over_box")))
        << "the status menu's Quit reached the program while the box was open\n"
        << Log();
    PumpEvents(1000);
    tavro::testing::SaveScreenArea(kScreen, Shot("2_quit_waits"));
    ASSERT_FALSE(Ended(program_)) << "the quit did not wait for the box";
  }

  // Once the box is answered the program ends by itself with status 0: its icon has left
  // the tray, no curl of it runs and the sanitizers said nothing.
  void ExpectTheQuitCarriedOut() {
    EXPECT_EQ(ExitStatus(program_, 60s), 0) << Log();
    EXPECT_TRUE(WaitFor([] { return tavro::testing::TrayHost::Icons().empty(); }, 10s))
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
  PumpEvents(500);
  ASSERT_NO_FATAL_FAILURE(ChooseOpenAndQuitOverTheBox(box->rect));
  ASSERT_TRUE(tavro::testing::FindTopLevel(ConfirmCaption(Language()), program_.pid()))
      << "the question stays open under the quit";
  // Escape is the question's Cancel: a click on its title area gives it the keyboard.
  Click(box->rect.GetPosition() + wxPoint(box->rect.width / 2, 10));
  wxUIActionSimulator().Char(WXK_ESCAPE);
  ExpectTheQuitCarriedOut();
  EXPECT_FALSE(Contains(Log(), "Driver patch download successful")) << "Cancel started nothing";
}

// The success box ("The printer driver updated successfully.") after the driver's update,
// answered OK.
TEST_P(QuitDuringBox, TheSuccessBoxAnsweredOk) {
  ASSERT_TRUE(LaunchAndOpenTheDriversQuestion().has_value());
  AnswerDefault(ConfirmCaption(Language()));
  ASSERT_TRUE(WaitFor([&] { return Contains(Log(), "Install succeeded."); }, 120s))
      << "the driver's update installs\n"
      << Log();
  std::optional<tavro::testing::TopLevel> box;
  ASSERT_TRUE(WaitFor(
      [&] {
        box = BoxTitled(kProgramTitle, program_.pid());
        return box.has_value();
      },
      30s))
      << "the success box came\n"
      << Log();
  PumpEvents(500);
  ASSERT_NO_FATAL_FAILURE(ChooseOpenAndQuitOverTheBox(box->rect));
  ASSERT_TRUE(BoxTitled(kProgramTitle, program_.pid())) << "the success box stays open under the quit";
  // Its one button spans its bottom edge.
  Click(box->rect.GetPosition() + wxPoint(box->rect.width / 2, box->rect.height - 16));
  ExpectTheQuitCarriedOut();
}

INSTANTIATE_TEST_SUITE_P(Languages, QuitDuringBox, ::testing::Values("en", "de"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace

// The program's work overlapping its boxes, on a private X server with a system tray and the
// sample services, driven by clicks and keys: an update check whose result arrives while a
// box of the driver's row is open (the in-use question, the space box),
// and a timed download retry whose success closes the warning that announced it. Built with
// the sanitizers, any report they make fails the test.
#include <fstream>
#include <regex>

#include "program_road.h"

namespace {

using namespace tavro::application::testing;
using namespace std::chrono_literals;

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

const std::string kTitle = "Tavro Driver Updater";
const wxSize kMainSize(650, 650);
const wxRect kScreen(0, 0, 1280, 1024);

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Whether `top` is a box: titled like the main window but of another size, and no smaller
// than a box can be (the tray's icon window carries the program's name too).
bool IsBox(const tavro::testing::TopLevel& top, long pid) {
  return (pid == 0 || top.pid == pid) && top.rect.GetSize() != kMainSize && top.rect.width >= 120 &&
         top.rect.height >= 60;
}

// A box of the program titled like its main window (the toolkit's message boxes).
std::optional<tavro::testing::TopLevel> ProgramBox(long pid) {
  for (const auto& top : tavro::testing::FindTopLevels(kTitle))
    if (IsBox(top, pid)) return top;
  return std::nullopt;
}

// Answers the toolkit's message box at `box` with a click on its one button, which spans
// its bottom edge.
void Answer(const wxRect& box) {
  Click(box.GetPosition() + wxPoint(box.width / 2, box.height - 16));
  PumpEvents(300);
}

// Answers the dialog at `box` with Escape (its Cancel button): a click on its title area to
// give it the keyboard first.
void Cancel(const wxRect& box) {
  Click(box.GetPosition() + wxPoint(box.width / 2, 10));
  wxUIActionSimulator().Char(WXK_ESCAPE);
  PumpEvents(300);
}

class Overlap : public ProgramRoad {
 protected:
  // The program started and its main window shown; the KR5 row's action button once listed.
  void LaunchToTheList() {
    ASSERT_TRUE(Launch({})) << launchError_ << "\n" << Log();
    ASSERT_TRUE(WaitFor(
        [&] {
          const auto main = tavro::testing::FindTopLevel(kTitle, program_.pid(), kMainSize);
          if (!main) return false;
          window_ = main->rect;
          button_ = BlueMiddle(wxRect(window_.x + window_.width / 2, window_.y + 100,
                                      window_.width / 2, 200));
          return button_.has_value();
        },
        90s))
        << Log();
    PumpEvents(300);
    perCheck_ = ServiceAnswers();
  }

  // Clicks the driver's Update and waits for the box titled `title` (with `size` when not
  // empty; the main window's title otherwise needs one).
  std::optional<tavro::testing::TopLevel> OpenBox(const std::string& title) {
    Click(*button_);
    std::optional<tavro::testing::TopLevel> box;
    WaitFor(
        [&] {
          box = title == kTitle ? ProgramBox(program_.pid()) : tavro::testing::FindTopLevel(title);
          return box.has_value();
        },
        30s);
    return box;
  }

  // How many answers of the update service the program has logged.
  size_t ServiceAnswers() const { return Count(Log(), "Result from KI.dll"); }

  // Waits until a further update check, started by the check timer while the box is open,
  // has got all its answers (as many as the first check's) since `before` were logged, and
  // its result has had time to reach the program's event loop.
  void LetATimedCheckFinish(size_t before) {
    ASSERT_TRUE(WaitFor([&] { return ServiceAnswers() >= before + perCheck_; }, 60s))
        << "a timed check ran while the box was open\n"
        << Log();
    PumpEvents(2000);
  }

  // The program is alive, its window shows the driver's row, and the sanitizers said nothing.
  void ExpectAliveWithTheList(const std::string& stage) {
    PumpEvents(1500);
    EXPECT_FALSE(Ended(program_)) << "the program ended: status "
                                  << ExitStatus(program_, std::chrono::seconds(1)) << "\n"
                                  << Log() << SanitizerReports();
    if (Ended(program_)) return;
    EXPECT_TRUE(WaitFor(
        [&] {
          return BlueMiddle(wxRect(window_.x + window_.width / 2, window_.y + 100,
                                   window_.width / 2, 200))
              .has_value();
        },
        20s))
        << "the driver's row is listed after the box";
    tavro::testing::SaveScreenArea(kScreen, stage);
    EXPECT_EQ(SanitizerReports(), "");
  }

  wxRect window_;
  std::optional<wxPoint> button_;
  size_t perCheck_ = 1;  // the service's answers to one check
};

// The driver's "cannot be updated while it is in use" question stays open while a timed
// check lists the products again; Cancel then returns into the row and the window that the
// result would have replaced.
TEST_F(Overlap, CheckResultWhileTheInUseQuestionIsOpen) {
  AddSettings("UPDATE_CHECK_INTERVAL_MS=1500\n");
  LaunchToTheList();
  if (HasFatalFailure()) return;
  const size_t firstCheck = ServiceAnswers();
  const auto box = OpenBox("Confirm");
  ASSERT_TRUE(box.has_value()) << Log();
  LetATimedCheckFinish(firstCheck);
  if (HasFatalFailure()) return;
  tavro::testing::SaveScreenArea(kScreen, "overlap/inuse_1_check_during_box");
  Cancel(box->rect);
  ASSERT_TRUE(WaitFor([] { return !tavro::testing::FindTopLevel("Confirm").has_value(); }, 20s));
  ExpectAliveWithTheList("overlap/inuse_2_after_cancel");
  EXPECT_TRUE(Contains(Log(), "Check result delivered after the last dialog closed.")) << Log();
}

// The same with the space-shortage box: the catalogue names a package larger than any disk.
TEST_F(Overlap, CheckResultWhileTheSpaceBoxIsOpen) {
  const std::string info =
      bed_.catalogue() + "/updateinfo/" + tavro::testing::kRoadDriverPid + ".json";
  const std::string text = tavro::testing::ReadFile(info);
  ASSERT_TRUE(tavro::testing::WriteFile(
      info, std::regex_replace(text, std::regex("\"size\": \"[0-9]+\""),
                               "\"size\": \"999999999999999\"")));
  AddSettings("UPDATE_CHECK_INTERVAL_MS=1500\n");
  LaunchToTheList();
  if (HasFatalFailure()) return;
  const size_t firstCheck = ServiceAnswers();
  const auto box = OpenBox(kTitle);
  ASSERT_TRUE(box.has_value()) << "the space box\n" << Log();
  LetATimedCheckFinish(firstCheck);
  if (HasFatalFailure()) return;
  tavro::testing::SaveScreenArea(kScreen, "overlap/space_1_check_during_box");
  Answer(box->rect);
  ASSERT_TRUE(WaitFor([&] { return !ProgramBox(program_.pid()).has_value(); }, 20s));
  ExpectAliveWithTheList("overlap/space_2_after_ok");
  EXPECT_TRUE(Contains(Log(), "Check result delivered after the last dialog closed.")) << Log();
}

// A 404 for the patch: the warning announces the retry; the service mends, the timed retry
// downloads and installs, and its success closes the warning.
TEST_F(Overlap, RetrySuccessClosesItsWarning) {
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
        warning = ProgramBox(program_.pid());
        return warning.has_value() && Contains(Log(), "Will retry in 2 minutes.");
      },
      60s))
      << "the retry's warning\n"
      << Log();
  PumpEvents(500);
  tavro::testing::SaveScreenArea(kScreen, "overlap/retry_1_warning");
  const wxRect warned = warning->rect;
  ASSERT_TRUE(bed_.WriteFaults("{}"));
  ASSERT_TRUE(WaitFor([&] { return Contains(Log(), "Install succeeded."); }, 120s))
      << "the retried download installs\n"
      << Log();
  // What is left is the success box alone: the warning went with the retry's success.
  std::vector<tavro::testing::TopLevel> boxes;
  WaitFor(
      [&] {
        boxes.clear();
        for (const auto& top : tavro::testing::FindTopLevels(kTitle))
          if (IsBox(top, program_.pid())) boxes.push_back(top);
        return boxes.size() == 1;
      },
      20s);
  PumpEvents(500);
  tavro::testing::SaveScreenArea(kScreen, "overlap/retry_2_success");
  ASSERT_EQ(boxes.size(), 1u) << "the success box only, no warning beside it";
  EXPECT_NE(boxes.front().rect, warned) << "the box left is not the warning";
  Answer(boxes.front().rect);
  EXPECT_TRUE(WaitFor([&] { return !ProgramBox(program_.pid()).has_value(); }, 20s))
      << "no box is left";
  tavro::testing::SaveScreenArea(kScreen, "overlap/retry_3_done");
  EXPECT_EQ(SanitizerReports(), "");
}

}  // namespace

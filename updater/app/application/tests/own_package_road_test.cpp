// The updater's own package and the driver's pending retry, walked on the real program as a
// user walks it, in each shipped language, against the sample services: a newer updater
// listed at an address that names no package file, the self-update's question asked while a
// failed driver download waits for its retry, and a check beside that retry. The services
// hold an answer or a transfer where an overlap must come at a fixed step; the tests judge
// what the program and the services recorded, by the service's clock where time matters.
// What each window said is printed at each stage, and each stage photographed.
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <tuple>

#include "box_road.h"
#include "service_records.h"

namespace {

using namespace tavro::application::testing;
using tavro::testing::kSignBound;
using tavro::testing::ReadFile;

::testing::Environment* const bus = ::testing::AddGlobalTestEnvironment(new SessionBus);
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

// What the program logs as it begins a download (on its main thread, in the order of its
// events), and for each failed download that arms the retry.
const std::string kDownloadBegins = "Starting download...";
const std::string kRetryArmed = "ERROR:: ";
const std::string kInstalled = "Install succeeded.";
// The lost connection's warning, by its number (the words are the language's).
const std::string kLostConnection = "#22";

class OwnRoad : public BoxRoad {
 protected:
  void TearDown() override {
    for (const char* name : {"check", "timed", "patch"}) LetGo(name);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    // A copy the update tool started is no child of the test's program object.
    for (pid_t pid : tavro::testing::ProcessesOf(bed_.programPath()))
      if (pid != program_.pid()) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
      }
    BoxRoad::TearDown();
  }

  virtual std::string Language() const = 0;

  // The driver's question's caption as the X server holds a window's name (ISO 8859-1).
  std::string DriverQuestion() const { return Language() == "de" ? "Best\xe4tigen" : "Confirm"; }

  // The file whose presence holds the services' answers named by `name` in their knobs.
  std::string HoldFile(const std::string& name) const { return bed_.catalogue() + "/hold-" + name; }
  void Hold(const std::string& name) {
    ASSERT_TRUE(tavro::testing::WriteFile(HoldFile(name), "")) << HoldFile(name);
  }
  void LetGo(const std::string& name) const { std::remove(HoldFile(name).c_str()); }

  // The bundle's setting `name` set to `value` (the program reads it at each use).
  void SetSetting(const std::string& name, const std::string& value) {
    const std::string file = bed_.installedApp() + "/Contents/Resources/Reporting.settings";
    std::istringstream lines(ReadFile(file));
    std::string text;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(name + "=", 0) != 0) text += line + "\n";
    ASSERT_TRUE(tavro::testing::WriteFile(file, text + name + "=" + value + "\n"));
  }

  // The file service's records of the patch with `field`.
  std::vector<std::string> PatchRecords(const std::string& field) const {
    return ServiceRecords(bed_.filesLog(), tavro::testing::kRoadPatchPath, field);
  }
  // The update service's clock now.
  double ServiceClock() const {
    const std::string path = "/own-clock-" + std::to_string(++clockReads_);
    return ServiceClockNow(bed_.klov()->Url(path), path, bed_.klovLog());
  }
  // Waits until the update service's clock has passed `moment`.
  ::testing::AssertionResult ServiceClockPasses(double moment) const {
    double now = 0;
    if (WaitFor([&] { return (now = ServiceClock()) > moment; }, kSignBound))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the service's clock reads " << now << ", not past " << moment;
  }
  // The update service's answers to the driver's query it held.
  size_t HeldChecks() const { return Count(ReadFile(bed_.klovLog()), "\"fault\": \"holding\""); }

  // The rows' action buttons, top to bottom (the driver's first, the updater's last), where
  // the screen shows them now.
  std::vector<wxPoint> RowButtons() const {
    const auto main = tavro::testing::FindTopLevel(kProgramTitle, program_.pid(), kMainSize);
    return main ? tavro::testing::FindActionButtons(main->rect) : std::vector<wxPoint>{};
  }
  std::optional<wxPoint> FirstRowButton() const {
    const std::vector<wxPoint> buttons = RowButtons();
    if (buttons.empty()) return std::nullopt;
    return buttons.front();
  }
  std::optional<wxPoint> LastRowButton() const {
    const std::vector<wxPoint> buttons = RowButtons();
    if (buttons.empty()) return std::nullopt;
    return buttons.back();
  }

  // The refresh button: the topmost of the controls the main window draws itself, at its
  // right (the header's picture button beside the status line).
  std::optional<wxPoint> RefreshButton() const {
    std::optional<wxRect> found;
    for (const ReadWindow& window : ReadWindowsOf(program_.pid())) {
      if (window.name != kProgramTitle || window.rect.GetSize() != kMainSize) continue;
      for (const wxRect& control : window.bareControls)
        if (control.x > window.rect.x + window.rect.width / 2 && control.width <= 64 &&
            control.height <= 64 && (!found || control.y < found->y))
          found = control;
    }
    if (!found) return std::nullopt;
    return found->GetPosition() + found->GetSize() / 2;
  }

  // Whether a window of the program says (in one of its labels) `part` now.
  bool AnyWindowSays(const std::string& part) const {
    for (const ReadWindow& window : ReadWindowsOf(program_.pid()))
      for (const std::string& label : window.labels)
        if (Contains(label, part)) return true;
    return false;
  }
  // Whether the main window lists the driver's row now.
  bool DriverRowListed() const {
    for (const ReadWindow& window : ReadWindowsOf(program_.pid()))
      if (window.name == kProgramTitle && window.rect.GetSize() == kMainSize &&
          Says(window, kDriverRowName))
        return true;
    return false;
  }

  // The name of the stage's screenshot and printed lines: test, language, stage.
  std::string Stage(const std::string& stage) const {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '_');
    return "own_package/" + test + "_" + stage;
  }
  // What each window of the program says now, printed, and the screen saved.
  void Said(const std::string& stage) {
    PumpEvents(300);
    tavro::testing::SaveScreenArea(kScreen, Stage(stage));
    std::printf("[%s] %s\n", Stage(stage).c_str(),
                Described(ReadWindowsOf(program_.pid())).c_str());
    std::fflush(stdout);
  }

  // The warning of a failed download answered with its button, until none says it.
  void AnswerTheLostConnection() {
    std::string text;
    for (const ReadWindow& window : ReadWindowsOf(program_.pid()))
      for (const std::string& label : window.labels)
        if (IsReadBox(window) && Contains(label, kLostConnection)) text = label;
    ASSERT_FALSE(text.empty()) << "no warning says " << kLostConnection << ": "
                               << Described(ReadWindowsOf(program_.pid()));
    AnswerTheWarning(text);
  }

  // The driver's Update answered OK in its question (none of the updater's comes first).
  void UpdateTheDriver(const std::string& stage) {
    const auto question = ClickForBox([&] { return FirstRowButton(); }, DriverQuestion());
    if (!question) Said(stage + "_no_driver_question");
    ASSERT_TRUE(question.has_value()) << "the driver's Update asks the driver's question";
    Said(stage);
    ASSERT_TRUE(
        ActUntil([&] { AnswerDefault(DriverQuestion()); },
                 [&] { return !tavro::testing::FindTopLevel(DriverQuestion(), program_.pid()); }))
        << "the driver's question is answered OK\n"
        << Log();
  }

  // The driver's download failed with a 404 and armed the retry; its warning shown and
  // answered.
  void DriverDownloadFails(const std::string& stage) {
    ASSERT_TRUE(
        bed_.WriteFaults("{\"" + tavro::testing::kRoadPatchPath + "\": {\"status\": 404}}"));
    ASSERT_NO_FATAL_FAILURE(UpdateTheDriver(stage + "_driver_question"));
    ASSERT_TRUE(WaitFor(
        [&] { return Contains(Log(), kRetryArmed) && AnyWindowSays(kLostConnection); }, kSignBound))
        << "the download answered 404 arms the retry and warns\n"
        << Log();
    Said(stage + "_retry_armed");
    ASSERT_NO_FATAL_FAILURE(AnswerTheLostConnection());
  }

  // Refresh clicked until its check asks the update service, which holds the answer until
  // the test lets go of "check"; `stage` then shows the window.
  void RefreshHeld(const std::string& stage) {
    const size_t held = HeldChecks();
    ASSERT_TRUE(bed_.ListDriverPatch("6.3.1", "\"holdWhile\": \"hold-check\""));
    ASSERT_NO_FATAL_FAILURE(Hold("check"));
    ASSERT_TRUE(ClickUntil([&] { return RefreshButton(); }, [&] { return HeldChecks() > held; }))
        << "Refresh asks the update service\n"
        << Log();
    Said(stage);
  }

  // The program started in the test's language, its driver's row offering the update.
  void LaunchListed() {
    ASSERT_TRUE(Launch({}, Language())) << launchError_ << "\n" << Log();
    ASSERT_TRUE(WaitFor([&] { return FirstRowButton().has_value(); }, kSignBound)) << Log();
    Said("1_listed");
  }

  mutable int clockReads_ = 0;
};

// The updater 1.2.0.004 listed at the file service's "/" or "/..": no package file is named,
// so the updater's row offers nothing, and the driver's Update keeps its own road (its
// question, its download, its installation) instead of the self-update's. The driver's row
// stays, the address is never asked for, and no warning of a lost connection comes at any
// tick of the retry timer, however many pass after the installation (judged by the service's
// clock).
class OwnPackageAt : public OwnRoad,
                     public ::testing::WithParamInterface<std::tuple<std::string, std::string>> {
 protected:
  std::string Language() const override { return std::get<0>(GetParam()); }
  std::string Address() const { return std::get<1>(GetParam()); }
};

TEST_P(OwnPackageAt, TheDriversUpdateKeepsItsOwnRoad) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
  constexpr int kRetrySeconds = 3;
  AddSettings("DOWNLOAD_RETRY_INTERVAL_MS=" + std::to_string(kRetrySeconds * 1000) +
              "\nUPDATE_CHECK_INTERVAL_MS=600000\n");
  bed_.listedUpdater = "1.2.0.004";
  bed_.listedUpdaterPath = Address();
  ASSERT_TRUE(bed_.PackUpdaterImage(bed_.installedApp())) << bed_.error();
  ASSERT_NO_FATAL_FAILURE(LaunchListed());
  EXPECT_EQ(RowButtons().size(), 1u) << "the updater's row offers an update it has no package for: "
                                     << Described(ReadWindowsOf(program_.pid()));

  ASSERT_NO_FATAL_FAILURE(UpdateTheDriver("2_driver_question"));
  std::optional<tavro::testing::TopLevel> box;
  ASSERT_TRUE(WaitFor(
      [&] {
        box = BoxTitled(kProgramTitle, program_.pid());
        return box.has_value() && Contains(Log(), kInstalled);
      },
      kSignBound))
      << "the driver's installation ends in its success box\n"
      << Log();
  Said("3_installed");
  ASSERT_TRUE(ActUntil([&] { AnswerTheOneButton(box->rect); },
                       [&] { return !BoxTitled(kProgramTitle, program_.pid()); }))
      << "the success box is answered\n"
      << Log();

  // Ticks of the retry timer, had anything armed it, come within a few intervals of the
  // service's last answer.
  const double lastAnswer = LatestOf(ServiceRecords(bed_.filesLog(), "/"));
  ASSERT_GT(lastAnswer, 0) << ReadFile(bed_.filesLog());
  ASSERT_TRUE(ServiceClockPasses(lastAnswer + 3 * kRetrySeconds + 1));
  Said("4_after_the_ticks");
  const std::string log = Log();
  EXPECT_FALSE(Contains(log, kRetryArmed)) << "a warning of a lost connection\n" << log;
  EXPECT_FALSE(AnyWindowSays(kLostConnection)) << Described(ReadWindowsOf(program_.pid()));
  EXPECT_TRUE(DriverRowListed()) << "the driver's row went: "
                                 << Described(ReadWindowsOf(program_.pid()));
  EXPECT_TRUE(RowButtons().empty())
      << "a row offers an update after the driver's: " << Described(ReadWindowsOf(program_.pid()));
  EXPECT_EQ(Count(log, kInstalled), 1u) << log;
  EXPECT_TRUE(Contains(ReadFile(bed_.pluginInfo()), "6.3.1")) << "the driver is updated";
  EXPECT_TRUE(ServiceRecords(bed_.filesLog(), Address() + "\"").empty())
      << "the address was asked for\n"
      << ReadFile(bed_.filesLog());
  EXPECT_TRUE(ServiceRecords(bed_.filesLog(), tavro::testing::kRoadUpdaterImagePath).empty())
      << "the updater's image was asked for\n"
      << ReadFile(bed_.filesLog());
  EXPECT_FALSE(Ended(program_)) << "the program ended";
  EXPECT_EQ(SanitizerReports(), "");
}

INSTANTIATE_TEST_SUITE_P(
    LanguagesAndAddresses, OwnPackageAt,
    ::testing::Combine(::testing::Values("en", "de"), ::testing::Values("/", "/..")),
    [](const ::testing::TestParamInfo<std::tuple<std::string, std::string>>& info) {
      return std::get<0>(info.param) + (std::get<1>(info.param) == "/" ? "_root" : "_parent");
    });

class RetryIn : public OwnRoad, public ::testing::WithParamInterface<std::string> {
 protected:
  std::string Language() const override { return GetParam(); }

  // A check asked with Refresh, held at the update service, then let go and listed;
  // listedBy_ then holds the service's clock.
  void CheckWithRefresh(const std::string& stage) {
    ASSERT_NO_FATAL_FAILURE(RefreshHeld(stage + "_check_held"));
    const size_t answers = ServiceAnswers();
    LetGo("check");
    ASSERT_TRUE(WaitFor([&] { return ServiceAnswers() > answers && FirstRowButton(); }, kSignBound))
        << "the check's result is listed\n"
        << Log();
    listedBy_ = ServiceClock();
    Said(stage + "_checked");
  }

  // The service's clock once the last check's result was seen listed.
  double listedBy_ = 0;
};

// The driver's download failed with a 404 and armed its retry; a check lists the newer
// updater 1.2.0.004, and the updater's Update asks the self-update's question. While it is
// open, longer than the retry's interval after both the failure and the check by the
// service's clock, the program begins no download; answered OK, the self-update goes on: the
// updater's image is downloaded, the update tool runs, and the program ends for it.
TEST_P(RetryIn, NoDriverDownloadBeginsBehindTheSelfUpdatesQuestion) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
  // The new program is started by the update tool: as the nearest reaper of orphans, the
  // test becomes its parent and can end it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  constexpr int kRetrySeconds = 20;
  AddSettings("DOWNLOAD_RETRY_INTERVAL_MS=" + std::to_string(kRetrySeconds * 1000) +
              "\nUPDATE_CHECK_INTERVAL_MS=600000\n");
  ASSERT_NO_FATAL_FAILURE(LaunchListed());
  ASSERT_NO_FATAL_FAILURE(DriverDownloadFails("2"));
  // A download that begins from here on is held at the service, never failing behind the
  // question (a failure arms the retry anew).
  ASSERT_NO_FATAL_FAILURE(Hold("patch"));
  ASSERT_TRUE(bed_.WriteFaults("{\"" + tavro::testing::kRoadPatchPath +
                               "\": {\"holdWhile\": \"hold-patch\"}}"));
  bed_.listedUpdater = "1.2.0.004";
  ASSERT_TRUE(bed_.PackUpdaterImage(NewerUpdaterBundle(bed_))) << bed_.error();
  ASSERT_NO_FATAL_FAILURE(CheckWithRefresh("3"));
  ASSERT_TRUE(WaitFor([&] { return RowButtons().size() == 2; }, kSignBound))
      << "the updater's row offers its update\n"
      << Log();

  const size_t beforeQuestion = Count(Log(), kDownloadBegins);
  const auto question = ClickForBox([&] { return LastRowButton(); }, kProgramTitle);
  ASSERT_TRUE(question.has_value()) << "the updater's Update asks its question";
  // The program is in the question's loop now: what it logs from here on came behind it.
  const size_t atQuestion = Count(Log(), kDownloadBegins);
  if (atQuestion > beforeQuestion)
    std::printf("the retry's tick came before the question opened: the case shows less\n");
  Said("4_self_update_question");
  // The retry was armed at the failure, or started again as the check's result was listed:
  // both before the service's clock read listedBy_.
  const double armed = listedBy_;
  ASSERT_GT(armed, 0);
  ASSERT_TRUE(ServiceClockPasses(armed + kRetrySeconds + 2));
  Said("5_question_past_the_retry");
  EXPECT_EQ(Count(Log(), kDownloadBegins), atQuestion)
      << "a download began behind the self-update's question\n"
      << Log();
  EXPECT_TRUE(BoxTitled(kProgramTitle, program_.pid()).has_value()) << "the question went";

  ASSERT_TRUE(ActUntil([&] { AnswerWithKey(question->rect, WXK_RETURN); },
                       [&] { return !BoxTitled(kProgramTitle, program_.pid()); }))
      << "the self-update's question is answered OK\n"
      << Log();
  Said("6_answered");
  // A driver download that did begin goes on to its end (and its installation, before the
  // hand-over).
  LetGo("patch");
  ASSERT_TRUE(WaitFor(
      [&] {
        // A driver download begun before the question installs first, its box on the way.
        if (auto box = BoxTitled(kProgramTitle, program_.pid())) AnswerTheOneButton(box->rect);
        return Contains(ReadFile(bed_.updateHelperLog()), "started:");
      },
      kSignBound))
      << "the update tool runs\n"
      << Log();
  EXPECT_EQ(ExitStatus(program_, kSignBound), 0) << "the program ends by itself for the tool";
  EXPECT_EQ(
      ServiceRecords(bed_.filesLog(), tavro::testing::kRoadUpdaterImagePath, "\"status\": 200")
          .size(),
      1u)
      << ReadFile(bed_.filesLog());
  EXPECT_EQ(SanitizerReports(), "");
}

// The driver's download failed with a 404 and armed its retry (an interval long enough that
// it does not tick before the check begins); a check runs beside it, asked with Refresh or
// begun by the check timer, held at the update service until the retry's interval has passed
// since the failure, by the service's clock: the check holds the retry, which does not tick
// meanwhile. Once the check's result is listed, the retry still comes: the patch is asked for
// again and fails again, with the same warning. The user's preference keeps a timed check
// from downloading the update itself (a click on the row that would take the retry's place).
class RetryBesideACheck
    : public OwnRoad,
      public ::testing::WithParamInterface<std::tuple<std::string, std::string>> {
 protected:
  std::string Language() const override { return std::get<0>(GetParam()); }
  std::string Kind() const { return std::get<1>(GetParam()); }
};

TEST_P(RetryBesideACheck, TheRetryComesAfterTheCheck) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
  constexpr int kRetrySeconds = 30;
  AddSettings("DOWNLOAD_RETRY_INTERVAL_MS=" + std::to_string(kRetrySeconds * 1000) +
              "\nUPDATE_CHECK_INTERVAL_MS=600000\n");
  // The query bundle waits for a held answer longer than the test holds it: the check's
  // result is the service's answer, never the bundle's own time-out.
  launchEnvironment_ = {"TAVRO_KLOV_TIMEOUT_MS=" +
                        std::to_string(std::chrono::milliseconds(2 * kSignBound).count())};
  ASSERT_TRUE(tavro::testing::WriteFile(
      bed_.home() + "/Library/Preferences/com.zuv.TavroPrinterDriverUpdater", "AutoDownload=0\n"));
  ASSERT_NO_FATAL_FAILURE(LaunchListed());
  ASSERT_NO_FATAL_FAILURE(DriverDownloadFails("2"));
  const size_t failed = PatchRecords("\"status\": 404").size();
  const double failedAt = LatestOf(PatchRecords("\"status\": 404"));
  ASSERT_GT(failedAt, 0);

  // Refresh, held at the service ("check"). For a timed check, the timer starts again with a
  // short interval as Refresh's result is listed, and its check is held in turn ("timed"):
  // the knob names the second hold before the first lets go, so no check runs unheld.
  ASSERT_NO_FATAL_FAILURE(RefreshHeld("3_refresh_held"));
  if (Kind() == "timed") {
    const size_t held = HeldChecks();
    ASSERT_NO_FATAL_FAILURE(SetSetting("UPDATE_CHECK_INTERVAL_MS", "3000"));
    ASSERT_NO_FATAL_FAILURE(Hold("timed"));
    ASSERT_TRUE(bed_.ListDriverPatch("6.3.1", "\"holdWhile\": \"hold-timed\""));
    LetGo("check");
    ASSERT_TRUE(WaitFor([&] { return HeldChecks() > held; }, kSignBound))
        << "the check timer's check asks the update service\n"
        << Log();
    EXPECT_TRUE(Contains(Log(), "Update interval reached. Will check for updates.")) << Log();
    // No timed check after this one.
    ASSERT_NO_FATAL_FAILURE(SetSetting("UPDATE_CHECK_INTERVAL_MS", "600000"));
    Said("4_timed_check_held");
  }
  // The retry's interval passes while the check is held.
  ASSERT_TRUE(ServiceClockPasses(failedAt + kRetrySeconds + 2));
  EXPECT_EQ(PatchRecords("\"status\": 404").size(), failed)
      << "the retry ticked before or during the check";
  const size_t answers = ServiceAnswers();
  LetGo("check");
  LetGo("timed");
  // The retry, due since the check was held, may come as soon as the result is listed (the
  // listing resumes it): its request says the listing came as well as the row's button does.
  ASSERT_TRUE(WaitFor(
      [&] {
        return ServiceAnswers() > answers &&
               (FirstRowButton() || PatchRecords("\"status\": 404").size() > failed);
      },
      kSignBound))
      << "the check's result is listed\n"
      << Log();
  Said("5_checked");
  ASSERT_TRUE(WaitFor([&] { return PatchRecords("\"status\": 404").size() > failed; }, kSignBound))
      << "the retry never came after the check\n"
      << Log();
  ASSERT_TRUE(WaitFor([&] { return AnyWindowSays(kLostConnection); }, kSignBound))
      << "the retry's failure warns\n"
      << Log();
  Said("6_retry_came");
  ASSERT_NO_FATAL_FAILURE(AnswerTheLostConnection());
  EXPECT_FALSE(tavro::testing::FindTopLevel(DriverQuestion(), program_.pid()).has_value())
      << "the driver's question came again in the retry's place";
  EXPECT_EQ(SanitizerReports(), "");
}

INSTANTIATE_TEST_SUITE_P(
    LanguagesAndChecks, RetryBesideACheck,
    ::testing::Combine(::testing::Values("en", "de"), ::testing::Values("refresh", "timed")),
    [](const ::testing::TestParamInfo<std::tuple<std::string, std::string>>& info) {
      return std::get<0>(info.param) + "_" + std::get<1>(info.param);
    });

INSTANTIATE_TEST_SUITE_P(Languages, RetryIn, ::testing::Values("en", "de"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace

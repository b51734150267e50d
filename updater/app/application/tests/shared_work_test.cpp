// Work that rows and roads share, walked on the real program as a user walks it, in each
// shipped language: two drivers' rows of one package file, a check that finds a newer
// version while a download or an installation uses the old one's folder, and the
// self-update whose download ends while a driver is being installed. The sample services
// hold a transfer or a check's answer, and the patch's preinstall script the installation,
// until the test lets go: the overlap comes at the same step on a starved machine as on an
// idle one, and the test judges what the program, the services and the disk recorded. What
// each window said is printed, and each stage photographed.
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <tuple>

#include "box_road.h"
#include "service_records.h"
#include "testsupport/guard_holder.h"
#include "testsupport/scoped_env.h"

namespace {

using namespace tavro::application::testing;
using tavro::testing::kSignBound;
using tavro::testing::ReadFile;

::testing::Environment* const bus = ::testing::AddGlobalTestEnvironment(new SessionBus);
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

// What the program logs for each warning of a failed download (a retry armed among them).
const std::string kDownloadWarning = "ERROR:: ";
const std::string kInstalled = "Install succeeded.";
const std::string kCheckNotListed = "Check result not listed: a download or installation runs.";
// The update service's knob that holds its answer to a check's first query while the test does.
const std::string kHoldCheck = "\"holdWhile\": \"hold-check\"";
// The check timer's interval of the tests whose timed check asks behind the driver's question.
constexpr long kFirstCheckIntervalMs = 8000;
// The second driver the one patch updates, beside the road's Press 7.
const std::string kPress9Plugin = "/Library/Printers/Tavro/PDEs/ZU731409.plugin";

// The driver's question's caption as the X server holds a window's name (ISO 8859-1).
std::string ConfirmCaption(const std::string& language) {
  return language == "de" ? "Best\xe4tigen" : "Confirm";
}

class SharedWork : public BoxRoad {
 protected:
  SharedWork() {
    // A check's answer is held at the service for as long as the test walks the road behind
    // it (the service lets go after two minutes at most): the query bundle waits longer than
    // that, so that the held answer is the service's, never the bundle's own time-out.
    launchEnvironment_ = {"TAVRO_KLOV_TIMEOUT_MS=" +
                          std::to_string(std::chrono::milliseconds(2 * kSignBound).count())};
    bed_.alsoPatched = {kPress9Plugin};
    // The installation waits in the patch's preinstall script while the test holds it; the
    // script leaves a sign that it has begun.
    bed_.patchPreinstall = "#!/bin/sh\n: > '" + bed_.temp().file("install-began") +
                           "'\nn=0\nwhile [ -e '" + bed_.temp().file("hold-install") +
                           "' ] && [ $n -lt 1200 ]; do sleep 0.1; n=$((n+1)); done\nexit 0\n";
  }

  void TearDown() override {
    // Whatever the test still held ends now, however the test ended.
    for (const char* name : {"check", "patch", "image", "install"}) LetGo(name);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    // A copy that the update tool started is no child of the test's program object.
    for (pid_t pid : tavro::testing::ProcessesOf(bed_.programPath()))
      if (pid != program_.pid()) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
      }
    BoxRoad::TearDown();
  }

  virtual const std::string& Language() const = 0;

  // A file whose presence holds an answer of the services (a plain name in the catalogue),
  // or the installation ("install").
  std::string HoldFile(const std::string& name) const {
    return name == "install" ? bed_.temp().file("hold-install")
                             : bed_.catalogue() + "/hold-" + name;
  }
  void Hold(const std::string& name) {
    ASSERT_TRUE(tavro::testing::WriteFile(HoldFile(name), "")) << HoldFile(name);
  }
  void LetGo(const std::string& name) { std::remove(HoldFile(name).c_str()); }

  // The patch's GETs the file service answered with `status` (a held transfer's record
  // comes at its end).
  size_t PatchGets(int status) const {
    return ServiceRecords(bed_.filesLog(), tavro::testing::kRoadPatchPath,
                          "\"status\": " + std::to_string(status))
        .size();
  }
  // Whether the file service holds a transfer of `path` now or did.
  bool ServiceHeld(const std::string& path) const {
    return !ServiceRecords(bed_.filesLog(), path, "\"fault\": \"holding\"").empty();
  }
  // The update service's held answers to the driver's check.
  size_t HeldChecks() const {
    return Count(ReadFile(bed_.klovLog()), "\"fault\": \"holding\"");
  }

  // The update service's clock when it received a request the test makes now; 0 when none
  // was recorded. The program's timers run on that clock: what is judged by it is what the
  // service recorded, not when the test looked.
  double ServiceClock() const {
    const std::string path = "/clock-" + std::to_string(++clockReads_);
    return ServiceClockNow(bed_.klov()->Url(path), path, bed_.klovLog());
  }
  mutable int clockReads_ = 0;

  // When the file service received the last GET of the patch it answered 404, by its clock.
  double LastPatchFailure() const {
    return LatestOf(
        ServiceRecords(bed_.filesLog(), tavro::testing::kRoadPatchPath, "\"status\": 404"));
  }

  // What the services and the program recorded of the patch, printed for a person to read.
  void Tally() const {
    const std::string log = Log();
    std::printf("[%s] patch GETs answered 404: %zu, 200: %zu; curls started: %zu; installations "
                "succeeded: %zu; update tool runs: %zu\n",
                Shot("tally").c_str(), PatchGets(404), PatchGets(200),
                Count(log, "Download Command::"), Count(log, kInstalled),
                Count(ReadFile(bed_.updateHelperLog()), "started:"));
  }

  // The name of a screenshot of `stage`: the test's name, the stage, the language.
  std::string Shot(const std::string& stage) const {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : test)
      if (c == '/') c = '_';
    return "shared/" + test + "_" + stage;
  }

  // What the program's windows say now, printed for a person to read, and the screen saved.
  void Show(const std::string& stage) {
    PumpEvents(300);
    tavro::testing::SaveScreenArea(kScreen, Shot(stage));
    std::printf("[%s] %s\n", Shot(stage).c_str(),
                Described(ReadWindowsOf(program_.pid())).c_str());
  }

  // The action buttons of the main window's rows, top to bottom, where the screen shows them.
  std::vector<wxPoint> RowButtons() const {
    const auto main = tavro::testing::FindTopLevel(kProgramTitle, program_.pid(), kMainSize);
    if (!main) return {};
    return tavro::testing::FindActionButtons(main->rect);
  }
  std::optional<wxPoint> RowButton(size_t index) const {
    const std::vector<wxPoint> buttons = RowButtons();
    if (buttons.size() <= index) return std::nullopt;
    return buttons[index];
  }
  // The lowest row's button (a row that shows a failed download offers none).
  std::optional<wxPoint> LastRowButton() const {
    const std::vector<wxPoint> buttons = RowButtons();
    if (buttons.empty()) return std::nullopt;
    return buttons.back();
  }

  // The driver's question asked by the Update that `button` finds, and answered OK once
  // `held` (run while it is open) has done its part.
  void UpdateWithOk(const std::function<std::optional<wxPoint>()>& button,
                    const std::string& stage, const std::function<void()>& held = [] {}) {
    const std::string caption = ConfirmCaption(Language());
    ASSERT_TRUE(ClickForBox(button, caption).has_value());
    held();
    if (HasFatalFailure()) return;
    Show(stage);
    AnswerTheQuestionOk();
  }

  // Answers the program's warning that contains `part` with its button until none does.
  void AnswerWarningContaining(const std::string& part) {
    const auto find = [&]() -> std::optional<wxPoint> {
      for (const ReadWindow& window : ReadWindowsOf(program_.pid())) {
        if (!IsReadBox(window) || window.bareControls.empty()) continue;
        for (const std::string& label : window.labels)
          if (Contains(label, part)) {
            const wxRect button = *std::max_element(
                window.bareControls.begin(), window.bareControls.end(),
                [](const wxRect& a, const wxRect& b) { return a.GetRight() < b.GetRight(); });
            return button.GetPosition() + button.GetSize() / 2;
          }
      }
      return std::nullopt;
    };
    EXPECT_TRUE(ClickUntil(find, [&] { return !find().has_value(); }))
        << "the warning saying \"" << part << "\" is still open\n"
        << Log();
  }

  // Waits for the success box of the installation, shows it and answers it.
  void AnswerTheSuccessBox(const std::string& stage) {
    std::optional<tavro::testing::TopLevel> box;
    ASSERT_TRUE(WaitFor(
        [&] {
          box = BoxTitled(kProgramTitle, program_.pid());
          return box.has_value() && Contains(Log(), kInstalled);
        },
        kSignBound))
        << "the installation ends in its success box\n"
        << Log();
    Show(stage);
    ASSERT_TRUE(ActUntil([&] { AnswerTheOneButton(box->rect); },
                         [&] { return !BoxTitled(kProgramTitle, program_.pid()); }))
        << "the success box is answered\n"
        << Log();
  }

  // Where the `n`th (from 0) line holding `part` stands in `log`; npos when there is none.
  static size_t NthAt(const std::string& log, const std::string& part, size_t n) {
    size_t at = log.find(part);
    for (; at != std::string::npos && n > 0; --n) at = log.find(part, at + 1);
    return at;
  }

  // What the program logs when the update service has answered a check.
  static constexpr const char* kServiceAnswered = "Result from KI.dll";

  // The driver's question opened with the check timer's next tick asking behind it, held at
  // the update service's first answer (the product master, "hold-check"); `change` then
  // changes what the services answer, which the held check reads once it is let go. Returns
  // once that check is held, the timer set far off (it reads its interval at each start: only
  // the program's own check after the work can list what the held one found). The question
  // is asked just after a check's result was listed (the timer starts again then, a whole
  // interval before its tick; the tests begin with kFirstCheckIntervalMs).
  // The answers change only once the question is open, and whether the click or the tick
  // came first is read from the program's log, where its one thread wrote both in the order
  // it took them, never from when the test saw a window: a click taken first opens the
  // question, and the tick's check is asked behind it (or in the moment before the box,
  // still under it). A check started first has disabled the rows under the click: it is let
  // go, its result (what was listed before) is listed, and the question is asked again with
  // the interval doubled for the timer's next start (that result starts it). A click the
  // program takes only after that result opens the question with no check behind it: it is
  // answered Cancel.
  void AskWithTheCheckHeld(const std::function<bool()>& change) {
    const std::string caption = ConfirmCaption(Language());
    const auto open = [&] { return tavro::testing::FindTopLevel(caption, program_.pid()); };
    // What the program logs when a row's Update is taken, and when a check starts.
    const std::string clickTaken = "MB space is available on";
    const std::string checkStarted = "Checking for updates...";
    ASSERT_TRUE(bed_.ListProductMaster(kHoldCheck)) << bed_.error();
    long interval = kFirstCheckIntervalMs;
    for (int attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 5) << "the question never came before the tick\n" << Log();
      // A check started after the last answer may have come while the test looked at the
      // list: it counts as a tick before the click.
      const std::string before = Log();
      const size_t clicks = Count(before, clickTaken);
      const size_t lastAnswer = before.rfind(kServiceAnswered);
      const size_t checks =
          lastAnswer == std::string::npos ? 0 : Count(before.substr(0, lastAnswer), checkStarted);
      heldBeforeQuestion_ = HeldChecks();
      Hold("check");
      ClickUntil([&] { return RowButton(0); },
                 [&] {
                   const std::string log = Log();
                   return Count(log, clickTaken) > clicks || Count(log, checkStarted) > checks;
                 });
      const std::string log = Log();
      const size_t clickAt = NthAt(log, clickTaken, clicks);
      const size_t checkAt = NthAt(log, checkStarted, checks);
      ASSERT_TRUE(clickAt != std::string::npos || checkAt != std::string::npos)
          << "neither the click nor a tick was taken\n"
          << log;
      if (clickAt < checkAt) {
        ASSERT_TRUE(WaitFor([&] { return open().has_value(); }, kSignBound))
            << "the click was taken before any tick, and the question opens\n"
            << Log();
        break;
      }
      interval *= 2;
      std::printf("a tick came before the click: asked again, the check timer at %ld ms\n",
                  interval);
      ASSERT_NO_FATAL_FAILURE(ChangeSetting("UPDATE_CHECK_INTERVAL_MS", std::to_string(interval)));
      LetGo("check");
      ASSERT_TRUE(WaitFor(
          [&] {
            if (const auto late = open()) {
              AnswerWithKey(late->rect, WXK_ESCAPE);
              return false;
            }
            return Log().find(kServiceAnswered, checkAt) != std::string::npos &&
                   RowButton(0).has_value();
          },
          kSignBound))
          << "the tick's check's result is listed\n"
          << Log();
    }
    ASSERT_TRUE(change()) << bed_.error();
    ASSERT_TRUE(WaitFor([&] { return HeldChecks() > heldBeforeQuestion_; }, kSignBound))
        << "a timed check asks behind the question and is held\n"
        << ReadFile(bed_.klovLog()) << Log();
    ASSERT_NO_FATAL_FAILURE(ChangeSetting("UPDATE_CHECK_INTERVAL_MS", "600000"));
  }

  // Answers the driver's question OK until it has gone.
  void AnswerTheQuestionOk() {
    const std::string caption = ConfirmCaption(Language());
    ASSERT_TRUE(ActUntil([&] { AnswerDefault(caption); },
                         [&] { return !tavro::testing::FindTopLevel(caption, program_.pid()); }))
        << "the driver's question is answered OK\n"
        << Log();
  }

  // The bundle's setting `name` given `value` in place of the one it had.
  void ChangeSetting(const std::string& name, const std::string& value) {
    const std::string settings = bed_.installedApp() + "/Contents/Resources/Reporting.settings";
    std::istringstream lines(ReadFile(settings));
    std::string kept;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(name + "=", 0) != 0) kept += line + "\n";
    ASSERT_TRUE(tavro::testing::WriteFile(settings, kept + name + "=" + value + "\n"));
  }

  // The held checks before the question was asked.
  size_t heldBeforeQuestion_ = 0;

  // The folder the patch is downloaded into, read from the program's curl command line (each
  // argument quoted).
  std::string PatchFolder() const {
    const std::string log = Log();
    const std::string option = "'--output' '";
    const size_t at = log.find(option);
    if (at == std::string::npos) return {};
    const size_t from = at + option.size();
    const std::string path = log.substr(from, log.find('\'', from) - from);
    return path.substr(0, path.rfind('/'));
  }
};

class SharedWorkIn : public SharedWork, public ::testing::WithParamInterface<std::string> {
 protected:
  const std::string& Language() const override { return GetParam(); }

  // The road up to the self-update's download beside a driver's: a check asked while the
  // driver's question was open (held at the service until then) lists the newer updater
  // 1.2.0.004 once the driver's download has failed with a 404 and armed its retry; the
  // retry's tick starts the driver's download, the self-update's OK the updater's beside it.
  // Both transfers are held at the service ("patch", "image"), and the installation
  // ("install").
  void BothDownloadsHeld() {
    // The new program is started by the update tool: as the nearest reaper of orphans, the
    // test becomes its parent and can end it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string newer = NewerUpdaterBundle(bed_);
    AddSettings("DOWNLOAD_RETRY_INTERVAL_MS=10000\nUPDATE_CHECK_INTERVAL_MS=" +
                std::to_string(kFirstCheckIntervalMs) + "\n");
    ASSERT_TRUE(bed_.WriteFaults("{\"" + tavro::testing::kRoadPatchPath + "\": {\"status\": 404}}"));
    ASSERT_TRUE(Launch({}, Language())) << launchError_ << "\n" << Log();
    ASSERT_TRUE(WaitFor([&] { return RowButton(0).has_value(); }, kSignBound)) << Log();
    Show("1_listed");

    // The next check will list the updater, and is held at its first query; no check
    // after this one: a check's start stops the retry timer.
    ASSERT_NO_FATAL_FAILURE(AskWithTheCheckHeld([&] {
      bed_.listedUpdater = "1.2.0.004";
      return bed_.PackUpdaterImage(newer);
    }));
    Show("2_driver_question_check_held");
    ASSERT_NO_FATAL_FAILURE(AnswerTheQuestionOk());
    ASSERT_TRUE(WaitFor([&] { return Contains(Log(), kDownloadWarning); }, kSignBound))
        << "the download answered 404 arms the retry\n"
        << Log();
    Show("3_retry_armed");
    AnswerWarningContaining("#22");

    ASSERT_TRUE(bed_.WriteFaults("{\"" + tavro::testing::kRoadPatchPath +
                                 "\": {\"holdWhile\": \"hold-patch\"}, \"" +
                                 tavro::testing::kRoadUpdaterImagePath +
                                 "\": {\"holdWhile\": \"hold-image\"}}"));
    Hold("patch");
    Hold("image");
    Hold("install");
    const size_t answers = ServiceAnswers();
    LetGo("check");
    ASSERT_TRUE(WaitFor([&] { return ServiceAnswers() > answers && RowButtons().size() == 2; },
                        kSignBound))
        << "the check lists the updater's row beside the driver's, before the retry's tick\n"
        << Log();
    ASSERT_FALSE(ServiceHeld(tavro::testing::kRoadPatchPath)) << "the retry ticked first";
    Show("4_updater_listed");
    // The retry's tick (it ticks on after the check) starts the driver's download.
    ASSERT_TRUE(WaitFor([&] { return ServiceHeld(tavro::testing::kRoadPatchPath); }, kSignBound))
        << "the retry's tick starts the driver's download\n"
        << Log();

    // The updater's row, the lowest: its question (no retry ticks behind it: its OK would end
    // the retry).
    std::optional<tavro::testing::TopLevel> question =
        ClickForBox([&] { return LastRowButton(); }, kProgramTitle);
    ASSERT_TRUE(question.has_value());
    Show("5_self_update_question");
    ASSERT_TRUE(ActUntil([&] { AnswerWithKey(question->rect, WXK_RETURN); },
                         [&] { return !BoxTitled(kProgramTitle, program_.pid()); }))
        << "the self-update's question is answered OK\n"
        << Log();
    ASSERT_TRUE(WaitFor([&] { return ServiceHeld(tavro::testing::kRoadUpdaterImagePath); },
                        kSignBound))
        << "the updater's download runs beside the driver's\n"
        << Log();
    Show("6_both_download");
  }
};

// Press 7 and Press 9, one patch file: Press 7's download answered 404 armed the retry; Press
// 9's Update, its question open for more than the retry's interval by the service's clock (no
// check runs meanwhile: a check's start stops the retry timer), then OK. Nothing downloads
// behind the question; the package is downloaded once and installed once, and neither row
// offers the update again. A starved program may take the retry's tick later than its
// interval: the test then shows less, and fails no sooner.
TEST_P(SharedWorkIn, TwoDriversOfOnePackageFileDownloadItOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(bed_.root() + kPress9Plugin + "/Contents", ec);
  ASSERT_TRUE(tavro::testing::WriteFile(bed_.root() + kPress9Plugin + "/Contents/Info.plist",
                                        tavro::testing::RoadInfoPlist("6.3.0")));
  ASSERT_TRUE(tavro::testing::WriteFile(
      bed_.temp().file("installed.json"),
      "{\"installedApps\": [], \"installedDrivers\": [{\"name\": \"Tavro Press 7\", \"plugins\": "
      "\"" + tavro::testing::kRoadPluginRel +
          "\", \"models\": \"Tavro Press 7\"}, {\"name\": \"Tavro Press 9\", \"plugins\": \"" +
          kPress9Plugin + "\", \"models\": \"Tavro Press 9\"}]}\n"));
  constexpr double kRetrySeconds = 8;
  AddSettings("DOWNLOAD_RETRY_INTERVAL_MS=8000\nUPDATE_CHECK_INTERVAL_MS=600000\n");
  ASSERT_TRUE(bed_.WriteFaults("{\"" + tavro::testing::kRoadPatchPath + "\": {\"status\": 404}}"));
  ASSERT_TRUE(Launch({}, Language())) << launchError_ << "\n" << Log();
  ASSERT_TRUE(WaitFor([&] { return RowButtons().size() == 2; }, kSignBound))
      << "both drivers' rows offer the update\n"
      << Log();
  Show("1_listed");

  ASSERT_NO_FATAL_FAILURE(UpdateWithOk([&] { return RowButton(0); }, "2_first_question"));
  ASSERT_TRUE(WaitFor([&] { return Contains(Log(), kDownloadWarning); }, kSignBound))
      << "the download answered 404 arms the retry\n"
      << Log();
  Show("3_retry_armed");
  AnswerWarningContaining("#22");

  // Press 9's question; the package is offered again only once it is open, so that a retry's
  // tick before it fails as the first download did. The question stays open until the
  // service's clock has passed the retry's interval after the last failed download.
  size_t failed = 0;
  ASSERT_NO_FATAL_FAILURE(UpdateWithOk([&] { return LastRowButton(); }, "4_second_question_past_the_retry", [&] {
    ASSERT_TRUE(bed_.WriteFaults("{}"));
    failed = PatchGets(404);
    EXPECT_GE(failed, 1u);
    const double lastFailure = LastPatchFailure();
    ASSERT_GT(lastFailure, 0) << ReadFile(bed_.filesLog());
    ASSERT_TRUE(WaitFor([&] { return ServiceClock() > lastFailure + kRetrySeconds + 2; },
                        kSignBound))
        << "the service's clock passes the retry's interval\n"
        << ReadFile(bed_.klovLog());
    EXPECT_EQ(Count(Log(), "Checking for updates..."), 1u) << "a check ran\n" << Log();
    EXPECT_EQ(PatchGets(200) + PatchGets(404), failed)
        << "a download ran behind the question\n"
        << ReadFile(bed_.filesLog());
  }));
  ASSERT_NO_FATAL_FAILURE(AnswerTheSuccessBox("5_installed"));
  ASSERT_TRUE(WaitFor([&] { return RowButtons().empty(); }, kSignBound))
      << "a row still offers the update\n"
      << Log();
  Show("6_both_rows_updated");
  Tally();

  const std::string log = Log();
  EXPECT_EQ(PatchGets(200), 1u) << ReadFile(bed_.filesLog());
  EXPECT_EQ(Count(log, "Download Command::"), failed + 1) << "curls started\n" << log;
  EXPECT_EQ(Count(log, kInstalled), 1u) << log;
  EXPECT_EQ(Count(log, "Install failed."), 0u) << log;
  EXPECT_TRUE(Contains(ReadFile(bed_.pluginInfo()), "6.3.1"));
  EXPECT_TRUE(Contains(ReadFile(bed_.root() + kPress9Plugin + "/Contents/Info.plist"), "6.3.1"));
  EXPECT_EQ(SanitizerReports(), "");
}

// The stage of the driver's update at which a check, asked while the driver's question was
// open and held at the service, comes back listing 6.3.2: while the download of 6.3.1 runs,
// or while its installation runs.
class CheckDuringWork : public SharedWork,
                        public ::testing::WithParamInterface<std::tuple<std::string, std::string>> {
 protected:
  const std::string& Language() const override { return std::get<0>(GetParam()); }
  const std::string& Stage() const { return std::get<1>(GetParam()); }
};

// The timed check finds 6.3.2 and the newer updater 1.2.0.004 while the download of 6.3.1,
// or its installation, uses the folder of 6.3.1: the folder stays, the result is not listed
// under the running work, the download completes and installs, and no warning of a lost
// connection comes. Once the work has ended, the check runs again (no timed check comes
// meanwhile): the driver's row offers 6.3.2 and the updater has its row.
TEST_P(CheckDuringWork, KeepsTheFolderOfTheRunningWork) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
  const std::string newer = NewerUpdaterBundle(bed_);
  AddSettings("UPDATE_CHECK_INTERVAL_MS=" + std::to_string(kFirstCheckIntervalMs) + "\n");
  ASSERT_TRUE(bed_.WriteFaults("{\"" + tavro::testing::kRoadPatchPath +
                               "\": {\"holdWhile\": \"hold-patch\"}}"));
  Hold("patch");
  Hold("install");
  ASSERT_TRUE(Launch({}, Language())) << launchError_ << "\n" << Log();
  ASSERT_TRUE(WaitFor([&] { return RowButton(0).has_value(); }, kSignBound)) << Log();
  Show("1_listed");

  ASSERT_NO_FATAL_FAILURE(AskWithTheCheckHeld([&] {
    bed_.listedUpdater = "1.2.0.004";
    return bed_.PackUpdaterImage(newer) && bed_.ListDriverPatch("6.3.2");
  }));
  Show("2_question_check_held");
  ASSERT_NO_FATAL_FAILURE(AnswerTheQuestionOk());
  ASSERT_TRUE(WaitFor([&] { return ServiceHeld(tavro::testing::kRoadPatchPath); }, kSignBound))
      << "the download runs, held at the service\n"
      << Log();
  const std::string folder = PatchFolder();
  ASSERT_FALSE(folder.empty()) << Log();
  std::printf("the patch downloads into %s\n", folder.c_str());
  if (Stage() == "install") {
    LetGo("patch");
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(bed_.temp().file("install-began")); },
                        kSignBound))
        << "the installation begins\n"
        << Log();
  }
  Show("3_" + Stage() + "_runs");

  LetGo("check");
  ASSERT_TRUE(WaitFor([&] { return Contains(Log(), kCheckNotListed); }, kSignBound))
      << "the check's result came back under the running work\n"
      << Log();
  Show("4_check_came_back");
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder << " was deleted";
  EXPECT_TRUE(std::filesystem::exists(folder + "/KR5_Patch.dmg")) << "the package is gone";

  LetGo("patch");
  LetGo("install");
  ASSERT_NO_FATAL_FAILURE(AnswerTheSuccessBox("5_installed"));
  // The check set aside runs now that the work has ended: the driver's row, 6.3.1 installed,
  // offers its update again (only 6.3.2 can be offered), the updater's row its own update.
  EXPECT_TRUE(WaitFor([&] { return RowButtons().size() == 2; }, kSignBound))
      << "after the work, the rows read: " << Described(ReadWindowsOf(program_.pid())) << "\n"
      << Log();
  Show("6_checked_again");
  Tally();
  const std::string log = Log();
  EXPECT_TRUE(Contains(log, "Check for updates: the running work has ended. Will check now."))
      << log;
  EXPECT_FALSE(Contains(log, kDownloadWarning)) << "a warning of a lost connection\n" << log;
  EXPECT_FALSE(Contains(log, "Downloaded package rejected")) << log;
  EXPECT_EQ(PatchGets(200), 1u) << ReadFile(bed_.filesLog());
  EXPECT_EQ(Count(log, kInstalled), 1u) << log;
  EXPECT_TRUE(Contains(ReadFile(bed_.pluginInfo()), "6.3.1"));
  EXPECT_EQ(SanitizerReports(), "");
}

INSTANTIATE_TEST_SUITE_P(
    LanguagesAndStages, CheckDuringWork,
    ::testing::Combine(::testing::Values("en", "de"), ::testing::Values("download", "install")),
    [](const ::testing::TestParamInfo<std::tuple<std::string, std::string>>& info) {
      return std::get<0>(info.param) + "_" + std::get<1>(info.param);
    });

// The self-update asked from the updater's row while a driver's download runs: a check
// asked while the driver's question was open (held at the service until then) lists the newer
// updater 1.2.0.004 once the driver's download has failed with a 404 and armed its retry. The
// retry's tick starts the driver's download, the self-update's OK starts the updater's
// download beside it; the driver's download ends and its installation begins, and
// the updater's download ends while that installation runs. Nothing is handed over to the
// update tool (no tool, no refused quit) until the installation has ended and updated the
// driver; then the tool runs, and the program ends by itself for it.
TEST_P(SharedWorkIn, TheSelfUpdateWaitsForTheRunningInstallation) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
  ASSERT_NO_FATAL_FAILURE(BothDownloadsHeld());

  LetGo("patch");
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(bed_.temp().file("install-began")); },
                      kSignBound))
      << "the driver's installation begins\n"
      << Log();
  LetGo("image");
  const std::string waits = "Self Update:: waits for the running download or installation to end.";
  // The program's sign that the updater's download has ended: it waits, or it has handed over.
  ASSERT_TRUE(WaitFor(
      [&] { return Contains(Log(), waits) || std::filesystem::exists(bed_.updateHelperLog()); },
      kSignBound))
      << "the updater's download ends during the installation\n"
      << Log();
  Show("7_self_update_waits");
  EXPECT_FALSE(std::filesystem::exists(bed_.updateHelperLog()))
      << "the update tool started during the installation: " << ReadFile(bed_.updateHelperLog());
  EXPECT_TRUE(Contains(Log(), waits)) << Log();

  LetGo("install");
  // The success box, where the program shows it before it quits, is answered on the way.
  ASSERT_TRUE(WaitFor(
      [&] {
        if (auto box = BoxTitled(kProgramTitle, program_.pid())) {
          Show("8_installed");
          AnswerTheOneButton(box->rect);
        }
        return Contains(ReadFile(bed_.updateHelperLog()), "started:");
      },
      kSignBound))
      << "the update tool runs once the installation has ended\n"
      << Log();
  EXPECT_EQ(ExitStatus(program_, kSignBound), 0) << "the program ends by itself for the tool";
  Tally();
  const std::string log = Log();
  const size_t installed = log.find(kInstalled);
  const size_t handedOver = log.find("Self update: Saved application data.");
  EXPECT_NE(installed, std::string::npos) << log;
  EXPECT_NE(handedOver, std::string::npos) << log;
  EXPECT_LT(installed, handedOver) << "the hand-over came before the installation's end";
  EXPECT_EQ(Count(log, kInstalled), 1u) << log;
  EXPECT_EQ(PatchGets(200), 1u) << ReadFile(bed_.filesLog());
  EXPECT_TRUE(Contains(ReadFile(bed_.pluginInfo()), "6.3.1")) << "the driver is updated";
  EXPECT_FALSE(Contains(log, "can not be closed")) << log;
  EXPECT_EQ(SanitizerReports(), "");
}

// The same road, with the driver guard held by another program: the updater's download ends
// first and waits for the driver's; the driver's installation is then refused, and its box
// says why. Nothing is handed over to the update tool while that box is open (the program
// could not quit under it); once it is answered, the tool runs and the program ends by itself
// for it.
TEST_P(SharedWorkIn, TheSelfUpdateWaitsForTheRefusedInstallationsBox) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
  ASSERT_NO_FATAL_FAILURE(BothDownloadsHeld());
  tavro::testing::ScopedEnv root("TAVRO_SYSTEM_ROOT", bed_.root().c_str());
  tavro::testing::GuardHolder holder;
  ASSERT_TRUE(holder.held()) << "the other program holds the driver guard";
  LetGo("install");

  LetGo("image");
  const std::string waits = "Self Update:: waits for the running download or installation to end.";
  ASSERT_TRUE(WaitFor([&] { return Contains(Log(), waits); }, kSignBound))
      << "the updater's download ends while the driver's runs\n"
      << Log();
  LetGo("patch");
  // The program's sign either way: the self-update waits for the box, or it was handed over.
  const std::string waitsForBox = "Self Update:: waits for the open dialog to close.";
  const std::string handedOver = "Self update: Saved application data.";
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::vector<ReadWindow> windows = ReadWindowsOf(program_.pid());
        return Contains(Log(), "Install failed.") &&
               (Contains(Log(), waitsForBox) || Contains(Log(), handedOver)) &&
               std::any_of(windows.begin(), windows.end(), IsReadBox);
      },
      kSignBound))
      << "the refused installation's box is open\n"
      << Log();
  Show("7_refused_box");
  EXPECT_FALSE(Contains(Log(), handedOver)) << "handed over under the open box\n" << Log();
  EXPECT_FALSE(std::filesystem::exists(bed_.updateHelperLog()))
      << "the update tool started under the open box: " << ReadFile(bed_.updateHelperLog());

  AnswerWarningContaining("");
  ASSERT_TRUE(WaitFor([&] { return Contains(ReadFile(bed_.updateHelperLog()), "started:"); },
                      kSignBound))
      << "the update tool runs once the box is answered\n"
      << Log();
  EXPECT_EQ(ExitStatus(program_, kSignBound), 0) << "the program ends by itself for the tool";
  Tally();
  const std::string log = Log();
  EXPECT_FALSE(Contains(log, "Quit waits for the open dialog to close.")) << log;
  EXPECT_EQ(Count(log, kInstalled), 0u) << log;
  EXPECT_TRUE(Contains(ReadFile(bed_.pluginInfo()), "6.3.0")) << "the refused driver changed";
  EXPECT_EQ(SanitizerReports(), "");
}

// The updater killed alone (a crash, a forced quit) while the package's preinstall runs: the
// installation goes on as root with the driver to itself. The next start's check recovers
// nothing beside it, and the installation, let go, finishes whole with the backup kept.
TEST_P(SharedWorkIn, AKilledUpdatersInstallationKeepsTheDriverToItself) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
  Hold("install");
  ASSERT_TRUE(Launch({}, Language())) << launchError_ << "\n" << Log();
  ASSERT_TRUE(WaitFor([&] { return RowButton(0).has_value(); }, kSignBound)) << Log();
  ASSERT_NO_FATAL_FAILURE(UpdateWithOk([&] { return RowButton(0); }, "1_question"));
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(bed_.temp().file("install-began")); },
                      kSignBound))
      << "the installation begins\n"
      << Log();
  program_.Stop(SIGKILL);
  program_.Wait();
  // The backup the installation took, with its record of the running install.
  const std::string backup =
      bed_.root() + "/Library/Application Support/ZUV/Tavro Driver Updater/Backup";
  auto names = [&backup] {
    std::set<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(backup, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      found.insert(it->path().string().substr(backup.size()));
    return found;
  };
  const std::set<std::string> backupTaken = names();
  ASSERT_FALSE(backupTaken.empty()) << "no backup was taken\n" << Log();
  ASSERT_TRUE(Launch({}, Language())) << launchError_ << "\n" << Log();
  ASSERT_TRUE(WaitFor([&] { return RowButton(0).has_value(); }, kSignBound))
      << "the next start's check lists the driver\n"
      << Log();
  Show("2_next_start_beside_the_installation");
  EXPECT_EQ(names(), backupTaken) << "the next start changed the backup beside the installation";
  LetGo("install");
  EXPECT_TRUE(WaitFor([&] { return Contains(ReadFile(bed_.pluginInfo()), "6.3.1"); }, kSignBound))
      << "the installation finishes\n"
      << Log();
  EXPECT_EQ(SanitizerReports(), "");
}

INSTANTIATE_TEST_SUITE_P(Languages, SharedWorkIn, ::testing::Values("en", "de"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace

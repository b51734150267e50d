// The updater's road as a user walks it: the real program on a private X server, against the
// sample update, file and analytics services, the hdiutil and installer stand-ins and the
// update tool, beneath a system root of the test's own. It is driven with input events at
// the places the X server shows its controls, and photographed at each stage.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "program_road.h"
#include "testsupport/as_nobody.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wx_gui_environment.h"
#include "testsupport/updater_road.h"
#include "testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using tavro::application::testing::ActUntil;
using tavro::application::testing::ClickUntil;
using tavro::application::testing::kNeedsRootForTheRights;
using tavro::testing::CurlsMentioning;
using tavro::testing::FindActionButtons;
using tavro::testing::FindTopLevel;
using tavro::testing::kSignBound;
using tavro::testing::LogText;
using tavro::testing::PumpEvents;
using tavro::testing::ReadFile;
using tavro::testing::ReadProcessFile;
using tavro::testing::SaveScreenArea;
using tavro::testing::UpdaterRoadBed;
using tavro::testing::WaitFor;
using namespace std::chrono_literals;

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

const std::string kTitle = "Tavro Driver Updater";
const wxSize kMainSize(650, 650);
const wxRect kScreen(0, 0, 1280, 1024);

tavro::testing::UpdaterRoadPaths BuildPaths() {
  return {TAVRO_UPDATER_APP, TAVRO_TOOLS_DIR, TAVRO_UPDATESERVICE_SCRIPT,
          TAVRO_ANALYTICSSERVICE_SCRIPT};
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// How often `part` occurs in `text`.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The message box a program shows with the main window's title: the same title, another
// size.
std::optional<tavro::testing::TopLevel> MessageBox(long pid) {
  for (const auto& top : tavro::testing::FindTopLevels(kTitle))
    if ((pid == 0 || top.pid == pid) && top.rect.GetSize() != kMainSize) return top;
  return std::nullopt;
}

// Return to the program's message box where the screen shows it now, the pointer over the
// box first; nothing while no box is shown.
void ReturnToTheShownBox(long pid) {
  const auto box = MessageBox(pid);
  if (!box) return;
  wxUIActionSimulator sim;
  sim.MouseMove(box->rect.GetPosition() + wxPoint(box->rect.width / 2, 12));
  PumpEvents(200);
  sim.Char(WXK_RETURN);
}

// Answers the program's message box with its default button (the pointer over the box, then
// Return), the box found where the screen shows it at each answer, until it has gone (an
// answer given before the box had the keyboard is lost); false when it stays.
bool AnswerWithReturn(long pid) {
  return ActUntil([pid] { ReturnToTheShownBox(pid); },
                  [pid] { return !MessageBox(pid).has_value(); });
}

// Answers the program's question with Return until the program's own sign of the answer
// comes: a box read as gone once (a reading of the screen that found nothing) is no sign
// that the answer was taken, and a question shown only after the first reading is answered
// too.
bool AnswerWithReturnUntil(long pid, const std::function<bool()>& answered) {
  return ActUntil([pid] { ReturnToTheShownBox(pid); }, answered);
}

// The OK button of the updater's own question box (ZUMessageDialog) of the program `pid`,
// where the screen shows the box now: the right-hand button of the row along its bottom edge,
// 10 pixels in from the right and the bottom.
std::optional<wxPoint> QuestionOkButton(long pid) {
  const auto confirm = FindTopLevel("Confirm", pid);
  if (!confirm) return std::nullopt;
  return confirm->rect.GetBottomRight() - wxPoint(40, 26);
}

// Clicks OK in the question box of the program `pid`, found afresh for each click, until the
// box has gone.
bool ConfirmWithOk(long pid) {
  return ClickUntil([pid] { return QuestionOkButton(pid); },
                    [pid] { return !FindTopLevel("Confirm", pid).has_value(); });
}

// Whether a process is gone or a zombie (a program the update tool started is no child of
// the test, so it cannot be waited for).
bool Ended(pid_t pid) {
  const std::string stat = ReadProcessFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return stat.empty() ||
         (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// Ends a program the test started or made start: SIGTERM, SIGKILL after ten seconds.
void EndProgram(pid_t pid) {
  if (pid <= 0 || Ended(pid)) return;
  ::kill(pid, SIGTERM);
  if (!WaitFor([pid] { return Ended(pid); }, kSignBound)) ::kill(pid, SIGKILL);
  WaitFor([pid] { return Ended(pid); }, kSignBound);
}

// The program's child: its exit status once ended within `timeout`, 128 + the signal when a
// signal ended it, -1 when it did not end.
int WaitForExit(tavro::process::Child& child, std::chrono::seconds timeout) {
  const pid_t pid = child.pid();
  if (!WaitFor(
          [pid] {
            siginfo_t info{};
            return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == pid;
          },
          timeout))
    return -1;
  const int status = child.Wait();
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How a child of the test ended, once it has: 128 + the signal, or the exit status; -1 while
// it runs, -2 when it is no child of the test.
int EndOfChild(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return -2;
  if (info.si_pid != pid) return -1;
  return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

// Whether a process other than `mine` runs a Tavro Driver Updater bundle's program.
bool OtherCopyRuns(pid_t mine) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string exe = fs::read_symlink(entry.path() / "exe", ec).string();
    if (!ec && entry.path().filename() != std::to_string(mine) &&
        Contains(exe, "/Tavro Driver Updater.app/Contents/MacOS/"))
      return true;
  }
  return false;
}

// The pkexec the program asks for rights where it does not run as root.
constexpr char kPkexec[] = "/usr/bin/pkexec";

// Why the program cannot be run here as a user it refuses the rights, or nothing. Run by
// root, the test runs it as nobody beside root's display (the user at the screen, an
// administrator), nobody given the bed's home; run by an administrator who is not root, as
// that user, refused as such a user always is where no pkexec is installed. Where one is,
// its administrator prompt would ask on the desktop, which no test can answer.
std::string WhyNoUserRefusedTheRights() {
  if (::geteuid() == 0 || ::access(kPkexec, X_OK) != 0) return {};
  return std::string("the program, not run as root, asks for the rights through ") + kPkexec +
         ", whose administrator prompt no test can answer; run as root, the test runs it as "
         "nobody, or where no pkexec is installed, as this user";
}

class UpdaterRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // Otherwise the program ends at once, by design.
    if (const std::string why = tavro::testing::UpdaterProgramRefusesTheUser(); !why.empty())
      GTEST_SKIP() << why;
    bed_.patchFiller = 3 << 20;
    ASSERT_TRUE(bed_.Prepare()) << bed_.error();
    // The patch comes a slice at a time, so that the row's progress can be seen.
    ASSERT_TRUE(bed_.WriteFaults("{\"" + tavro::testing::kRoadPatchPath +
                                 "\": {\"paceMs\": 250, \"chunk\": 262144}}"));
  }
  void TearDown() override {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (pid_t pid : tavro::testing::ProcessesOf(bed_.programPath())) EndProgram(pid);
    if (program_.pid() > 0) {
      EndProgram(program_.pid());
      program_.Wait();
    }
  }

  // Starts the installed program and answers its main window once shown. The program ends
  // at once, by design, while a copy of it runs for the same user anywhere on the machine
  // (another suite's, outside this suite's lock): then it is started again once that
  // copy has gone.
  wxRect LaunchAndShow() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!bed_.Launch(program_)) {
        ADD_FAILURE() << "cannot start " << bed_.programPath();
        return {};
      }
      const pid_t pid = program_.pid();
      std::optional<tavro::testing::TopLevel> main;
      int status = -1;
      WaitFor(
          [&] {
            main = FindTopLevel(kTitle, pid, kMainSize);
            if (main) return true;
            status = WaitForExit(program_, 0s);
            return status != -1;
          },
          kSignBound);
      if (main) return main->rect;
      if (!OtherCopyRuns(pid)) {
        ADD_FAILURE() << (status == -1
                              ? std::string("the main window is shown")
                              : "the program ended at start with status " + std::to_string(status) +
                                    ", though no other copy of it runs")
                      << "\n"
                      << LogText(bed_.logFile());
        return {};
      }
      // Another suite's copy was there first: this one ended or waits on it.
      if (status == -1) {
        EndProgram(pid);
        program_.Wait();
      }
      WaitFor([pid] { return !OtherCopyRuns(pid); }, kSignBound);
    }
    return MainWindow(program_.pid());
  }

  // The main window of the program `pid`, once it shows it.
  wxRect MainWindow(long pid) {
    std::optional<tavro::testing::TopLevel> main;
    EXPECT_TRUE(WaitFor(
        [&] {
          main = FindTopLevel(kTitle, pid, kMainSize);
          return main.has_value();
        },
        kSignBound))
        << "the main window is shown";
    return main ? main->rect : wxRect();
  }

  // The first row's action button (the KR5 driver's) where the program's main window shows
  // it now, the window found afresh too; none while no row is listed.
  std::optional<wxPoint> FirstActionButton() const {
    const auto main = FindTopLevel(kTitle, program_.pid(), kMainSize);
    if (!main) return std::nullopt;
    const std::vector<wxPoint> buttons = FindActionButtons(main->rect);
    if (buttons.empty()) return std::nullopt;
    return buttons.front();
  }

  // Waits for the check to list the KR5 row, saving the window then as `shot`; false, with
  // a failure and a picture of the screen, when it is not listed.
  bool WaitForTheList(const wxRect& window, const std::string& shot) {
    if (WaitFor([&] { return FirstActionButton().has_value(); }, kSignBound)) {
      SaveScreenArea(window, shot + "_listed");
      return true;
    }
    SaveScreenArea(kScreen, shot + "_not_listed");
    ADD_FAILURE() << "the KR5 row is listed in " << window.x << "," << window.y << " "
                  << window.width << "x" << window.height << "\n"
                  << LogText(bed_.logFile());
    return false;
  }

  // Clicks the first row's button until `answered` holds, the button found where the window
  // shows it at each click (a check running meanwhile disables and moves the rows).
  bool ClickTheFirstRow(const std::function<bool()>& answered) {
    return ClickUntil([this] { return FirstActionButton(); }, answered);
  }

  // Clicks the first row's button (the KR5 driver's) and answers the driver's question
  // ("Confirm") with OK.
  void DownloadTheDriver(const wxRect& window, const std::string& stage) {
    if (!WaitForTheList(window, stage)) return;
    const long pid = program_.pid();
    ASSERT_TRUE(ClickTheFirstRow([pid] { return FindTopLevel("Confirm", pid).has_value(); }))
        << "the driver's question is asked\n"
        << LogText(bed_.logFile());
    if (const auto confirm = FindTopLevel("Confirm", pid))
      SaveScreenArea(confirm->rect, stage + "_confirm");
    ASSERT_TRUE(ConfirmWithOk(pid)) << "OK answered the question\n" << LogText(bed_.logFile());
  }

  // The self-update file, where the question's answer saves the work to resume.
  std::string SelfUpdateFile() const { return bed_.supportFolder() + "/com.zuv.trqxselfupdate"; }

  // Clicks the first row (the updater's own, listed first) and answers its question with
  // Return until the self-update file holds the request: how every self-update road begins.
  void AskForItsOwnUpdate(pid_t pid) {
    ASSERT_TRUE(ClickTheFirstRow([pid] { return MessageBox(pid).has_value(); }))
        << "the updater asks for its own update first\n"
        << LogText(bed_.logFile());
    ASSERT_TRUE(AnswerWithReturnUntil(pid, [&] {
      return Contains(ReadFile(SelfUpdateFile()), ":1\n");
    })) << ReadFile(SelfUpdateFile());
  }

  UpdaterRoadBed bed_{BuildPaths()};
  tavro::process::Child program_;
};

// A plain start checks and lists; the KR5 row's Update, confirmed, downloads the patch with
// curl (progress shown) and installs it through the stand-ins with the rights granted (the
// test runs as root): the success box, the analytics report, the download record.
TEST_F(UpdaterRoad, DriverUpdateFromTheList) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
  ASSERT_TRUE(bed_.Start()) << bed_.error();
  const wxRect window = LaunchAndShow();
  ASSERT_FALSE(window.IsEmpty());
  DownloadTheDriver(window, "road/driver_1");
  if (HasFailure()) return;

  // The transfer runs in curl, a child of the program, while the row shows its progress.
  const std::string patchUrl = bed_.files()->Url(tavro::testing::kRoadPatchPath, true);
  const bool curlSeen = WaitFor([&] { return !CurlsMentioning(patchUrl).empty(); }, kSignBound);
  EXPECT_TRUE(curlSeen) << "curl fetches " << patchUrl;
  // For a person to look at: the row in the middle of the transfer.
  PumpEvents(900);
  SaveScreenArea(window, "road/driver_2_downloading");

  std::optional<tavro::testing::TopLevel> box;
  ASSERT_TRUE(WaitFor(
      [&] {
        box = MessageBox(program_.pid());
        return box.has_value();
      },
      kSignBound))
      << "a box ends the installation\n"
      << LogText(bed_.logFile());
  PumpEvents(500);
  SaveScreenArea(kScreen, "road/driver_3_installed");
  const std::string log = LogText(bed_.logFile());
  EXPECT_TRUE(Contains(log, "Install succeeded.")) << log;
  EXPECT_FALSE(Contains(log, "Install failed.")) << log;
  EXPECT_TRUE(Contains(ReadFile(bed_.pluginInfo()), "6.3.1")) << "the new driver is in place";
  EXPECT_TRUE(Contains(ReadFile(bed_.filesLog()), "\"paced\""))
      << "the patch came from the service";
  EXPECT_TRUE(fs::exists(bed_.root() + "/private/var/db/receipts/com.zuv.driver.ZU731406.plist"));

  // The download record beside the package.
  bool recorded = false;
  for (const auto& entry : fs::recursive_directory_iterator(bed_.supportFolder() + "/Downloads"))
    if (entry.path().filename() == "download.info") {
      recorded = true;
      // A transfer that succeeded records when it started (time and size are kept for
      // transfers that must go on later).
      EXPECT_TRUE(Contains(ReadFile(entry.path()), "DldStartTime=")) << ReadFile(entry.path());
    }
  EXPECT_TRUE(recorded) << "download.info written";

  // The installation's report reaches the analytics service.
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::string posts = ReadFile(bed_.analyticsLog());
        return Contains(posts, "\"POST\"") && Contains(posts, "/api/v1/analytics/driver/");
      },
      kSignBound))
      << ReadFile(bed_.analyticsLog());

  EXPECT_TRUE(AnswerWithReturn(program_.pid())) << "Return closes the box";
  SaveScreenArea(window, "road/driver_4_done");

  // The demo shows the road: it names a file for the program's log as text.
  if (const char* transcript = std::getenv("TAVRO_ROAD_TRANSCRIPT"))
    tavro::testing::WriteFile(transcript, LogText(bed_.logFile()));
}

// A user for whom no administrator rights are granted: the downloaded patch is not
// installed, the list is checked afresh, and no success is reported.
TEST_F(UpdaterRoad, InstallRightsRefused) {
  if (const std::string why = WhyNoUserRefusedTheRights(); !why.empty()) GTEST_SKIP() << why;
  if (::geteuid() == 0) {
    ASSERT_TRUE(bed_.OpenTo(65534, 65534)) << bed_.error();
  }
  ASSERT_TRUE(bed_.Start()) << bed_.error();
  const wxRect window = LaunchAndShow();
  ASSERT_FALSE(window.IsEmpty());
  DownloadTheDriver(window, "road/refused_1");
  if (HasFailure()) return;

  EXPECT_TRUE(WaitFor([&] { return Count(LogText(bed_.logFile()), "Result from KI.dll") >= 2; },
                      kSignBound))
      << "a fresh check follows the refusal\n"
      << LogText(bed_.logFile());
  EXPECT_TRUE(Contains(ReadFile(bed_.filesLog()), "\"paced\"")) << "the patch was downloaded";
  PumpEvents(500);
  SaveScreenArea(kScreen, "road/refused_2_checked_again");
  const std::string log = LogText(bed_.logFile());
  EXPECT_FALSE(Contains(log, "Install succeeded.")) << log;
  EXPECT_FALSE(MessageBox(program_.pid()).has_value()) << "no success box";
  EXPECT_TRUE(Contains(ReadFile(bed_.pluginInfo()), "6.3.0")) << "the driver is untouched";
  EXPECT_FALSE(fs::exists(bed_.root() + "/private/var/db/receipts/com.zuv.driver.ZU731406.plist"));
}

// The newer program in a copy of the bundle, packed as the updater image and offered by
// the catalogue; answers the new program's path.
std::string OfferNewerUpdater(UpdaterRoadBed& bed) {
  const std::string newer = tavro::application::testing::NewerUpdaterBundle(bed);
  const std::string program = newer + "/Contents/MacOS/Tavro Driver Updater";
  bed.listedUpdater = "1.2.0.004";
  EXPECT_TRUE(bed.Start()) << bed.error();
  EXPECT_TRUE(bed.PackUpdaterImage(newer)) << bed.error();
  return program;
}

// The rights for the update tool refused: the image is detached again, the tool never runs
// and the program goes on.
TEST_F(UpdaterRoad, SelfUpdateRightsRefused) {
  if (const std::string why = WhyNoUserRefusedTheRights(); !why.empty()) GTEST_SKIP() << why;
  if (::geteuid() == 0) {
    ASSERT_TRUE(bed_.OpenTo(65534, 65534)) << bed_.error();
  }
  OfferNewerUpdater(bed_);
  if (HasFailure()) return;
  // The check timer's ticks are what shows the program living on after the refusal.
  constexpr std::chrono::seconds kInterval{15};
  const std::string settings = bed_.installedApp() + "/Contents/Resources/Reporting.settings";
  ASSERT_TRUE(tavro::testing::WriteFile(
      settings, ReadFile(settings) + "UPDATE_CHECK_INTERVAL_MS=" +
                    std::to_string(std::chrono::milliseconds(kInterval).count()) + "\n"));
  const wxRect window = LaunchAndShow();
  ASSERT_FALSE(window.IsEmpty());
  if (!WaitForTheList(window, "road/self_refused")) return;
  const long pid = program_.pid();
  ASSERT_TRUE(ClickTheFirstRow([pid] { return MessageBox(pid).has_value(); }))
      << "the updater asks for its own update first\n"
      << LogText(bed_.logFile());
  const std::string refused = "Permission is not provided correctly for self update!";
  ASSERT_TRUE(
      AnswerWithReturnUntil(pid, [&] { return Contains(LogText(bed_.logFile()), refused); }))
      << "Return answers the question, and the rights are refused\n"
      << LogText(bed_.logFile());
  PumpEvents(500);
  SaveScreenArea(kScreen, "road/self_refused");
  EXPECT_TRUE(Contains(ReadFile(bed_.filesLog()), tavro::testing::kRoadUpdaterImagePath));
  EXPECT_FALSE(fs::exists(bed_.root() + "/Volumes/zuv_WZMPackage")) << "the image is detached";
  EXPECT_FALSE(fs::exists(bed_.updateHelperLog())) << "the update tool never ran";

  // The program goes on: its check timer ticks twice after the refusal. Two ticks lie at least
  // an interval apart (the timer only ever starts again later, at a check's result), so the
  // second comes an interval after the refusal at the earliest: well after a quit that the
  // refusal had set off for a few seconds later, which would have ended the timer with the
  // program. Read any earlier, "still running" says nothing of such a quit.
  const auto ticksSinceRefusal = [&] {
    const std::string log = LogText(bed_.logFile());
    const size_t at = log.find(refused);
    return at == std::string::npos ? 0 : Count(log.substr(at), "Update interval reached.");
  };
  EXPECT_TRUE(
      WaitFor([&] { return ticksSinceRefusal() >= 2 || Ended(pid); }, kSignBound + 2 * kInterval))
      << "two ticks of the check timer after the refusal\n"
      << LogText(bed_.logFile());
  EXPECT_FALSE(Ended(pid)) << "the program quit after the refusal, " << ticksSinceRefusal()
                           << " ticks of its check timer after it\n"
                           << LogText(bed_.logFile());
  // No second copy runs. A child the program is starting shows the program's command line
  // until it has replaced itself, for as long as a starved machine makes that take: only a
  // copy that stays fails this.
  EXPECT_TRUE(WaitFor([&] { return tavro::testing::ProcessesOf(bed_.programPath()).size() == 1; },
                      kSignBound))
      << tavro::testing::ProcessesOf(bed_.programPath()).size()
      << " processes of the program run after the refusal";
}

// With the updater 1.2.0.004 offered: the KR5 row's Update asks for the updater's update
// first; confirmed, the work to resume is saved, the image is downloaded and checked, the
// update tool replaces the installed 1.2.0.003 and starts the new one, which resumes the
// KR5 row's work in a process of its own.
TEST_F(UpdaterRoad, SelfUpdateThenResumesTheDriver) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
  // The new program is started by the update tool and left to itself: as the nearest
  // reaper of orphans, the test becomes its parent and learns how it ends.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string newerProgram = OfferNewerUpdater(bed_);
  if (HasFailure()) return;

  const wxRect window = LaunchAndShow();
  const pid_t first = program_.pid();
  ASSERT_FALSE(window.IsEmpty());
  if (!WaitForTheList(window, "road/self_1")) return;
  ASSERT_TRUE(ClickTheFirstRow([first] { return MessageBox(first).has_value(); }))
      << "the updater asks for its own update first\n"
      << LogText(bed_.logFile());
  PumpEvents(500);
  SaveScreenArea(kScreen, "road/self_2_requires_update");
  // The work to resume, the image fetched from the service, the update tool started with
  // the old program's pid, the new application and the installed one.
  const std::string selfUpdateFile = SelfUpdateFile();
  ASSERT_TRUE(
      AnswerWithReturnUntil(first, [&] { return Contains(ReadFile(selfUpdateFile), ":1\n"); }))
      << "Return answers the question, and the KR5 row's download is saved to resume: "
      << ReadFile(selfUpdateFile);
  EXPECT_TRUE(
      WaitFor([&] { return Contains(ReadFile(bed_.updateHelperLog()), "started:"); }, kSignBound))
      << "the update tool ran\n"
      << LogText(bed_.logFile());
  EXPECT_TRUE(Contains(ReadFile(bed_.filesLog()), tavro::testing::kRoadUpdaterImagePath));
  const std::string tool = ReadFile(bed_.updateHelperLog());
  EXPECT_TRUE(Contains(tool, "[-update] [" + std::to_string(first) + "] [" + bed_.root() +
                                 "/Volumes/zuv_WZMPackage/" + tavro::testing::kRoadAppName + "] [" +
                                 bed_.installedApp() + "] [1.2.0.003]"))
      << tool;

  // The old program quits for the tool, which starts the new one in its place.
  const int ended = WaitForExit(program_, kSignBound);
  // A worker still running while the toolkit tears down (the update check started with the
  // self-update) once ended it with SIGSEGV, status 139.
  EXPECT_EQ(ended, 0) << "the old program ends cleanly for the update (128 + signal when a "
                         "signal ended it, -1 when it did not end)\n"
                      << LogText(bed_.logFile());
  std::vector<pid_t> successors;
  EXPECT_TRUE(WaitFor(
      [&] {
        successors = tavro::testing::ProcessesOf(bed_.programPath());
        return !successors.empty();
      },
      kSignBound))
      << ReadFile(bed_.updateHelperLog());
  ASSERT_FALSE(successors.empty());
  const pid_t second = successors.front();
  EXPECT_NE(second, first);
  std::string arguments = ReadProcessFile("/proc/" + std::to_string(second) + "/cmdline");
  for (char& c : arguments)
    if (c == '\0') c = ' ';
  EXPECT_EQ(arguments, bed_.programPath() + " -selfupdate -oldtrqx 1.2.0.003 ");
  EXPECT_EQ(ReadFile(bed_.installedApp() + "/Contents/MacOS/Tavro Driver Updater"),
            ReadFile(newerProgram))
      << "the newer program is installed";

  // The new program runs 1.2.0.004, detaches the image, checks again and resumes the KR5
  // row's work: the driver's question is asked again.
  EXPECT_TRUE(WaitFor(
      [&] {
        return Contains(LogText(bed_.logFile()), "LAUNCHED: Tavro Driver Updater::1.2.0.004");
      },
      kSignBound));
  EXPECT_TRUE(WaitFor(
      [&] {
        return !fs::exists(bed_.root() + "/Volumes/zuv_WZMPackage/" + tavro::testing::kRoadAppName);
      },
      kSignBound))
      << "the image is detached";
  std::optional<tavro::testing::TopLevel> confirm;
  EXPECT_TRUE(WaitFor(
      [&] {
        confirm = FindTopLevel("Confirm", second);
        return confirm.has_value();
      },
      kSignBound))
      << "the KR5 row's Update is resumed\n"
      << LogText(bed_.logFile());
  const std::string log = LogText(bed_.logFile());
  const size_t relaunch = log.find("LAUNCHED: Tavro Driver Updater::1.2.0.004");
  ASSERT_NE(relaunch, std::string::npos);
  EXPECT_TRUE(Contains(log.substr(relaunch), "Result from KI.dll")) << "the new program checked";
  PumpEvents(500);
  SaveScreenArea(kScreen, "road/self_3_resumed");
  if (confirm) {
    EXPECT_TRUE(ConfirmWithOk(second)) << "OK answered the resumed question";
  }

  // The new program ran the whole road without a crash: it still runs, and it ends by the
  // test's SIGTERM, not by a signal of its own.
  EXPECT_EQ(EndOfChild(second), -1)
      << "the new program runs as a child of the test (-2: no child; else 128 + signal)";
  ::kill(second, SIGTERM);
  int last = -1;
  if (!WaitFor([&] { return (last = EndOfChild(second)) != -1; }, kSignBound))
    ::kill(second, SIGKILL);
  if (last == -2) return;
  EXPECT_EQ(last, 128 + SIGTERM) << "the new program, a child of the test, ends by SIGTERM";
  int status = 0;
  ::waitpid(second, &status, 0);
}

// Whether the updater's application is still in a volume mounted beneath `root`.
bool UpdaterImageMounted(const std::string& root) {
  std::error_code ec;
  for (const auto& volume : fs::directory_iterator(root + "/Volumes", ec))
    if (fs::exists(volume.path() / tavro::testing::kRoadAppName, ec)) return true;
  return false;
}

// The "NAME=value" entries of a process's environment that start with one of `names`, in the
// order of `names`, a line each.
std::string EnvironmentOf(pid_t pid, const std::vector<std::string>& names) {
  const std::string environ = ReadProcessFile("/proc/" + std::to_string(pid) + "/environ");
  std::string out;
  for (const std::string& name : names) {
    for (size_t at = 0; at < environ.size();) {
      size_t end = environ.find('\0', at);
      if (end == std::string::npos) end = environ.size();
      if (environ.compare(at, name.size() + 1, name + "=") == 0)
        out += environ.substr(at, end - at) + "\n";
      at = end + 1;
    }
  }
  return out;
}

// An administrator who is not root (nobody here, at root's screen) updates the updater: the
// rights come through pkexec, here the set-user-id stand-in at /usr/bin/pkexec in a mount
// namespace of the program's own (the image tools beside it, as a machine has them there),
// whose prompt takes seconds. The old program has quit long before the update tool starts;
// the tool still starts the new one as that user, in the session the old one had: its display
// (the window is shown), its home, its system root (the image is detached there) and its
// language.
class AdministratorsSelfUpdate : public UpdaterRoad,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(AdministratorsSelfUpdate, BehindASlowPromptComesBackInTheirSession) {
  const std::string language = GetParam();
  if (::geteuid() != 0)
    GTEST_SKIP() << "the pkexec stand-in is put in place, set-user-id root, in a mount namespace "
                    "only root can make";
  constexpr std::chrono::seconds kPrompt{3};
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ASSERT_TRUE(bed_.OpenTo(65534, 65534)) << bed_.error();
  const std::string newerProgram = OfferNewerUpdater(bed_);
  if (HasFailure()) return;

  tavro::testing::TempDir layer;
  const std::string upper = layer.mkdir("upper"), work = layer.mkdir("work");
  const std::string pkexec = upper + "/pkexec";
  fs::copy_file(TAVRO_ROOT_STANDIN, pkexec);
  ASSERT_EQ(::chown(pkexec.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(pkexec.c_str(), 04755), 0);
  for (const auto& tool : fs::directory_iterator(TAVRO_TOOLS_DIR))
    if (tool.is_regular_file() && ::access(tool.path().c_str(), X_OK) == 0)
      fs::create_symlink(tool.path(), upper + "/" + tool.path().filename().string());
  const std::string mount =
      "mount -t overlay tavro-pkexec -o lowerdir=/usr/bin,upperdir=\"$1\","
      "workdir=\"$2\" /usr/bin || exit 125; shift 2; exec \"$@\"";
  auto inNamespace = [&](const std::vector<std::string>& argv) {
    std::vector<std::string> all = {"unshare", "--mount", "--propagation", "private", "--",
                                    "/bin/sh", "-c",      mount,           "sh",      upper,
                                    work};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
  };
  const tavro::process::Result grants = tavro::process::Run(inNamespace(
      tavro::testing::AsNobody({"/usr/bin/pkexec", "/bin/sh", "-c", "test \"$(id -u)\" = 0"})));
  if (grants.exitCode() == 125) GTEST_SKIP() << "no overlay mount in a mount namespace here";
  ASSERT_TRUE(grants.succeeded()) << "the stand-in at /usr/bin/pkexec grants nobody root's rights";

  tavro::process::Options options;
  options.captureOutput = false;
  options.environment = bed_.Environment();
  // The session's language in place of the bed's English.
  for (std::string& entry : options.environment)
    if (entry.rfind("LANGUAGE=", 0) == 0) entry = "LANGUAGE=" + language;
  options.environment.push_back("TAVRO_STANDIN_PROMPT_MS=" +
                                std::to_string(std::chrono::milliseconds(kPrompt).count()));
  ASSERT_TRUE(program_.Start(inNamespace(tavro::testing::AsNobody({bed_.programPath()})), options));
  const pid_t first = program_.pid();
  const wxRect window = MainWindow(first);
  ASSERT_FALSE(window.IsEmpty()) << LogText(bed_.logFile());
  if (!WaitForTheList(window, "road/self_admin_" + language + "_1")) return;
  AskForItsOwnUpdate(first);
  if (HasFatalFailure()) return;
  // The old program quits once the tool is asked for, while the prompt still asks.
  EXPECT_EQ(WaitForExit(program_, kSignBound + kPrompt), 0) << LogText(bed_.logFile());
  std::vector<pid_t> successors;
  ASSERT_TRUE(WaitFor(
      [&] {
        successors = tavro::testing::ProcessesOf(bed_.programPath());
        return !successors.empty();
      },
      kSignBound + kPrompt))
      << "the new program is started\n"
      << LogText(bed_.logFile());
  const pid_t second = successors.front();
  EXPECT_NE(second, first);
  EXPECT_EQ(ReadFile(bed_.installedApp() + "/Contents/MacOS/Tavro Driver Updater"),
            ReadFile(newerProgram))
      << "the newer program is installed";
  EXPECT_TRUE(Contains(ReadProcessFile("/proc/" + std::to_string(second) + "/status"),
                       "\nUid:\t65534\t65534\t65534\t65534\n"))
      << "the new program runs as the administrator who asked";
  EXPECT_EQ(EnvironmentOf(second, {"HOME", "TAVRO_SYSTEM_ROOT", "LANGUAGE", "LD_PRELOAD"}),
            "HOME=" + bed_.home() + "\nTAVRO_SYSTEM_ROOT=" + bed_.root() +
                "\nLANGUAGE=" + language + "\n");
  // Its window, in the session's display; its work against the bed's system root.
  EXPECT_TRUE(WaitFor(
      [&] {
        return Contains(LogText(bed_.logFile()), "LAUNCHED: Tavro Driver Updater::1.2.0.004");
      },
      kSignBound))
      << LogText(bed_.logFile());
  std::optional<tavro::testing::TopLevel> shown;
  EXPECT_TRUE(WaitFor(
      [&] {
        // The driver's question, resumed, in the session's language.
        shown = FindTopLevel(language == "de" ? "Best\xe4tigen" : "Confirm", second);
        return shown.has_value();
      },
      kSignBound))
      << "the new program shows its window, with the driver's question resumed\n"
      << LogText(bed_.logFile());
  EXPECT_TRUE(WaitFor([&] { return !UpdaterImageMounted(bed_.root()); }, kSignBound))
      << "the image is detached beneath the bed's system root";
  PumpEvents(500);
  SaveScreenArea(kScreen, "road/self_admin_" + language + "_2_restarted");
  EndProgram(second);
  int status = 0;
  ::waitpid(second, &status, 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, AdministratorsSelfUpdate, ::testing::Values("en", "de"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// The update tool cut once it has put the new copy in place (before it removed the old one
// from the hidden name or started the new one): the user starts the updater again and gets
// the new copy, which takes up the work handed over without a word of a failed update, and
// clears the old copy the tool left.
TEST_F(UpdaterRoad, ASelfUpdateCutAfterTheSwapGoesOnInTheNewCopy) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
  const std::string newerProgram = OfferNewerUpdater(bed_);
  if (HasFailure()) return;
  bed_.extraEnvironment = {"TAVRO_UPDATEHELPER_CUT_AFTER_SWAP=1"};
  const wxRect window = LaunchAndShow();
  const pid_t first = program_.pid();
  ASSERT_FALSE(window.IsEmpty());
  if (!WaitForTheList(window, "road/self_cut_1")) return;
  AskForItsOwnUpdate(first);
  if (HasFatalFailure()) return;
  EXPECT_EQ(WaitForExit(program_, kSignBound), 0) << LogText(bed_.logFile());
  ASSERT_TRUE(WaitFor(
      [&] { return Contains(ReadFile(bed_.updateHelperLog()), "cut after the swap"); }, kSignBound))
      << ReadFile(bed_.updateHelperLog());
  const std::string hidden =
      bed_.root() + "/Applications/." + tavro::testing::kRoadAppName + ".update";
  ASSERT_TRUE(fs::is_directory(hidden)) << "the old copy is left at the hidden name";
  EXPECT_EQ(ReadFile(bed_.installedApp() + "/Contents/MacOS/Tavro Driver Updater"),
            ReadFile(newerProgram))
      << "the newer program is in place";
  EXPECT_TRUE(tavro::testing::ProcessesOf(bed_.programPath()).empty()) << "nothing started it";

  // Started again as a user starts it: the new copy.
  bed_.extraEnvironment.clear();
  program_.Wait();
  const wxRect again = LaunchAndShow();
  ASSERT_FALSE(again.IsEmpty());
  const pid_t second = program_.pid();
  std::optional<tavro::testing::TopLevel> confirm;
  EXPECT_TRUE(WaitFor(
      [&] {
        confirm = FindTopLevel("Confirm", second);
        return confirm.has_value();
      },
      kSignBound))
      << "the KR5 row's Update is resumed\n"
      << LogText(bed_.logFile());
  PumpEvents(500);
  SaveScreenArea(kScreen, "road/self_cut_2_resumed");
  const std::string log = LogText(bed_.logFile());
  const size_t relaunch = log.find("LAUNCHED: Tavro Driver Updater::1.2.0.004");
  ASSERT_NE(relaunch, std::string::npos) << log;
  EXPECT_TRUE(Contains(log.substr(relaunch),
                       "A self-update from 1.2.0.003 was cut after this "
                       "copy was put in place"))
      << log.substr(relaunch);
  EXPECT_FALSE(Contains(log.substr(relaunch), "A self-update did not finish"))
      << "the new copy said its update failed";
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(hidden); }, kSignBound))
      << "the old copy the tool left stays";
  EXPECT_TRUE(WaitFor(
      [&] {
        return !fs::exists(bed_.root() + "/Volumes/zuv_WZMPackage/" + tavro::testing::kRoadAppName);
      },
      kSignBound))
      << "the updater's image is detached";
  if (confirm) {
    EXPECT_TRUE(ConfirmWithOk(second)) << "OK answered the resumed question";
  }
}

// The updater's update asked for and answered OK, then the program ended before the update
// tool was started (the user quit while the image downloaded, or after its download failed):
// the work file says a request, no hand-over. Started again as a user starts it, the program
// starts as asked: no failed self-update, no driver's question of its own, the request gone.
class ARequestThatNeverReachedTheTool : public UpdaterRoad {
 protected:
  void Walk(const std::string& imageFault, const std::string& stage,
            const std::function<bool()>& beforeTheEnd) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
    OfferNewerUpdater(bed_);
    if (HasFailure()) return;
    ASSERT_TRUE(bed_.WriteFaults("{\"" + tavro::testing::kRoadUpdaterImagePath +
                                 "\": " + imageFault + "}"));
    const wxRect window = LaunchAndShow();
    const pid_t first = program_.pid();
    ASSERT_FALSE(window.IsEmpty());
    if (!WaitForTheList(window, stage + "_1")) return;
    AskForItsOwnUpdate(first);
    if (HasFatalFailure()) return;
    const std::string selfUpdateFile = SelfUpdateFile();
    ASSERT_TRUE(WaitFor(beforeTheEnd, kSignBound)) << LogText(bed_.logFile());
    PumpEvents(500);
    SaveScreenArea(kScreen, stage + "_2_before_the_end");
    const std::string saved = ReadFile(selfUpdateFile);
    EXPECT_TRUE(Contains(saved, "asked by 1.2.0.003\n")) << saved;
    EXPECT_FALSE(Contains(saved, "handed over")) << "a hand-over before the tool: " << saved;
    EXPECT_FALSE(fs::exists(bed_.updateHelperLog())) << "the update tool ran";
    EndProgram(first);
    program_.Wait();

    // Started again as a user starts it.
    const wxRect again = LaunchAndShow();
    ASSERT_FALSE(again.IsEmpty());
    const pid_t second = program_.pid();
    if (!WaitForTheList(again, stage + "_3_again")) return;
    PumpEvents(1000);
    SaveScreenArea(kScreen, stage + "_3_started_again");
    std::string log = LogText(bed_.logFile());
    const size_t relaunch = log.rfind("LAUNCHED: Tavro Driver Updater::1.2.0.003");
    ASSERT_NE(relaunch, std::string::npos) << log;
    log = log.substr(relaunch);
    EXPECT_TRUE(Contains(log,
                         "A self-update asked for by 1.2.0.003 never reached the update "
                         "tool: its request is dropped."))
        << log;
    EXPECT_FALSE(Contains(log, "A self-update did not finish")) << log;
    EXPECT_FALSE(FindTopLevel("Confirm", second).has_value()) << "the driver's question came";
    EXPECT_FALSE(MessageBox(second).has_value()) << "a box came by itself";
    EXPECT_FALSE(fs::exists(selfUpdateFile)) << ReadFile(selfUpdateFile);
  }
};

TEST_F(ARequestThatNeverReachedTheTool, QuitWhileTheUpdatersImageDownloads) {
  Walk("{\"paceMs\": 1000, \"chunk\": 1024}", "road/self_request_quit", [this] {
    return !CurlsMentioning(bed_.files()->Url(tavro::testing::kRoadUpdaterImagePath, true)).empty();
  });
}

TEST_F(ARequestThatNeverReachedTheTool, QuitAfterTheUpdatersImageFailed) {
  Walk("{\"status\": 404}", "road/self_request_failed",
       [&] { return Contains(LogText(bed_.logFile()), "Network connection was lost. Error #22"); });
}

// The updater 1.2.0.004 listed with an empty package address: its row offers nothing, and the
// KR5 row's Update goes its own way (the driver's question, the download and the installation)
// instead of asking for an update of the updater that cannot come; no work waits for a
// relaunch, and the updater's image is never asked for.
TEST_F(UpdaterRoad, AnUpdaterListedWithoutAPackageLeavesTheDriverItsWay) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
  OfferNewerUpdater(bed_);
  if (HasFailure()) return;
  const std::string master = bed_.catalogue() + "/ProductMaster.xml";
  std::string text = ReadFile(master);
  const size_t from = text.find("<url>");
  const size_t to = text.find("</url>");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << text;
  text.erase(from + 5, to - from - 5);
  ASSERT_TRUE(tavro::testing::WriteFile(master, text));

  const wxRect window = LaunchAndShow();
  ASSERT_FALSE(window.IsEmpty());
  DownloadTheDriver(window, "road/unpackaged_updater_1");
  if (HasFailure()) return;
  ASSERT_TRUE(WaitFor([&] { return MessageBox(program_.pid()).has_value(); }, kSignBound))
      << "a box ends the installation\n"
      << LogText(bed_.logFile());
  SaveScreenArea(kScreen, "road/unpackaged_updater_2_installed");
  const std::string log = LogText(bed_.logFile());
  EXPECT_TRUE(Contains(log, "Install succeeded.")) << log;
  EXPECT_TRUE(Contains(ReadFile(bed_.pluginInfo()), "6.3.1")) << "the new driver is in place";
  EXPECT_FALSE(fs::exists(SelfUpdateFile())) << "work saved for a relaunch";
  EXPECT_FALSE(Contains(ReadFile(bed_.filesLog()), tavro::testing::kRoadUpdaterImagePath))
      << "the updater's image was asked for";
  EXPECT_TRUE(AnswerWithReturn(program_.pid())) << "Return closes the box";
}

}  // namespace

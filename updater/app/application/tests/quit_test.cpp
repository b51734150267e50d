// Quitting the program from its status menu in the middle of work, on a private X server with
// a system tray and the sample services: while a download's server has gone silent for
// longer than the quit wait, and while an update check still waits for the service. Either
// way the process ends by itself with status 0; built with the sanitizers, any report they
// make would end it otherwise.
#include <sys/stat.h>

#include "program_road.h"
#include "testsupport/silent_host.h"

namespace {

using namespace tavro::application::testing;

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

class Quit : public ProgramRoad {
 protected:
  void SetUp() override {
    ProgramRoad::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // A short quit wait: the stopping downloader outlives it.
    AddSettings("QUIT_WAIT_MS=200\n");
  }

  // The first update check has asked the service for the product master.
  bool CheckHasAskedForTheProductMaster() const {
    return WaitFor(
        [this] {
          return Log().find("Checking KLOV for ProductMaster module...") != std::string::npos;
        },
        tavro::testing::kSignBound);
  }

  // Quit from the status menu while no download runs (no question comes): the program ends
  // by itself with status 0 and nothing the sanitizers report.
  void QuitWithoutAQuestion() {
    const ::testing::AssertionResult quit = QuitFromStatusMenu([this] { return Ended(program_); });
    // A quit with no answer keeps what the screen and the program showed.
    if (!quit)
      tavro::testing::SaveScreenArea(wxRect(0, 0, 1280, 1024), "application/quit_no_answer");
    ASSERT_TRUE(quit) << Log();
    EXPECT_EQ(ExitStatus(program_, tavro::testing::kSignBound), 0) << Log();
    EXPECT_EQ(SanitizerReports(), "");
  }
};

TEST_F(Quit, WhileADownloadsServerStallsPastTheQuitWait) {
  // A kilobyte a second: between two of them the server is silent for five times the quit
  // wait, yet never long enough for the downloader to take the transfer as stalled and end
  // it (ten readings of no speed), however slowly the quit goes.
  ASSERT_TRUE(bed_.WriteFaults("{\"" + tavro::testing::kRoadPatchPath +
                               "\": {\"paceMs\": 1000, \"chunk\": 1024}}"));
  ASSERT_TRUE(Launch({})) << launchError_ << "\n" << Log();
  // The driver's row, listed by the check: its action button, found where the window shows
  // it at each click, clicked until the question comes.
  const auto button = []() -> std::optional<wxPoint> {
    const auto windows = tavro::testing::FindTopLevels("Tavro Driver Updater");
    if (windows.empty()) return std::nullopt;
    const wxRect w = windows.front().rect;
    return BlueMiddle(wxRect(w.x + w.width / 2, w.y + 100, w.width / 2, 200));
  };
  const auto confirmShown = [] { return !tavro::testing::FindTopLevels("Confirm").empty(); };
  // "The Tavro Driver cannot be updated while it is in use."
  ASSERT_TRUE(ClickUntil(button, confirmShown)) << "the driver's question came\n" << Log();
  SettledArea(wxRect(0, 0, 1280, 1024));
  tavro::testing::SaveScreenArea(wxRect(0, 0, 1280, 1024), "application/quit_driver_confirm");
  // Confirmed, again while the question stays.
  ASSERT_TRUE(ActUntil([] { AnswerDefault("Confirm"); }, [&] { return !confirmShown(); }))
      << "the driver's question is answered\n"
      << Log();
  // The service logs a paced answer once it is whole: the download's curl is the sign.
  ASSERT_TRUE(WaitFor(
      [] { return !tavro::testing::CurlsMentioning(tavro::testing::kRoadPatchPath).empty(); },
      tavro::testing::kSignBound))
      << "the driver patch's download started\n"
      << Log();
  ASSERT_TRUE(WaitFor([] { return tavro::testing::FindTopLevels("Confirm").empty(); },
                      tavro::testing::kSignBound));

  // The question comes first; the answer Yes stops the download and ends the program.
  ASSERT_TRUE(QuitFromStatusMenu([] { return !tavro::testing::FindTopLevels("Confirm").empty(); }))
      << "Download is in progress. Do you want to quit?";
  // Behind the question the running download's row keeps changing, so the whole screen may
  // never settle: only the question's box is waited for.
  const auto question = tavro::testing::FindTopLevels("Confirm");
  if (!question.empty()) SettledArea(question.front().rect);
  tavro::testing::SaveScreenArea(wxRect(0, 0, 1280, 1024), "application/quit_during_download");
  ASSERT_TRUE(ActUntil([] { AnswerDefault("Confirm"); },
                       [&] { return Ended(program_) || !confirmShown(); }))
      << "the quit's question is answered Yes\n"
      << Log();
  EXPECT_EQ(ExitStatus(program_, tavro::testing::kSignBound), 0) << Log();
  EXPECT_EQ(SanitizerReports(), "");

  const std::string log = Log();
  EXPECT_NE(log.find("Pausing downloads..."), std::string::npos) << log;
  EXPECT_NE(log.find("Waiting for download threads to return..."), std::string::npos);
  EXPECT_TRUE(
      WaitFor([this] { return tavro::testing::CurlsMentioning(bed_.temp().path()).empty(); },
              tavro::testing::kSignBound))
      << "a curl of the download is left running";
}

TEST_F(Quit, WhileACheckWaitsForTheService) {
  // The update service answers the product-master question, and the program gives up on
  // it, only long after every wait of this test has ended: however slowly the quit goes,
  // the check still waits for the service meanwhile.
  const long holdMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(4 * tavro::testing::kSignBound).count();
  const std::string info = bed_.catalogue() + "/updateinfo/10000984.json";
  std::string text = tavro::testing::ReadFile(info);
  ASSERT_EQ(text.rfind("{", 0), 0u);
  ASSERT_TRUE(tavro::testing::WriteFile(
      info, "{\"delayMs\": " + std::to_string(holdMs) + ", " + text.substr(1)));
  launchEnvironment_ = {"TAVRO_KLOV_TIMEOUT_MS=" + std::to_string(2 * holdMs)};
  ASSERT_TRUE(Launch({})) << launchError_ << "\n" << Log();
  ASSERT_TRUE(CheckHasAskedForTheProductMaster()) << Log();

  // No question while only a check runs: the program ends at once.
  QuitWithoutAQuestion();
  EXPECT_EQ(tavro::testing::ReadFile(bed_.klovLog()).find("10000984"), std::string::npos)
      << "the program ended before the service answered";
}

// Quit while a check waits for the service, with a quit wait that outlasts the check: the
// program waits for its checker thread, which goes on once the service answers and ends, and
// the program then ends by its ordinary way out (not the quick end a worker past the wait
// gets) with status 0, nothing of the thread left to run under the toolkit's end.
TEST_F(Quit, WhileACheckRunsThatEndsWithinTheQuitWait) {
  const std::string settings = bed_.installedApp() + "/Contents/Resources/Reporting.settings";
  std::string text = tavro::testing::ReadFile(settings);
  const std::string shortWait = "QUIT_WAIT_MS=200\n";
  ASSERT_NE(text.find(shortWait), std::string::npos);
  const long quitWaitMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(4 * tavro::testing::kSignBound).count();
  text.replace(text.find(shortWait), shortWait.size(),
               "QUIT_WAIT_MS=" + std::to_string(quitWaitMs) + "\n");
  ASSERT_TRUE(tavro::testing::WriteFile(settings, text));
  // The service holds its answer to the product-master question while the hold file is there.
  const std::string hold = bed_.catalogue() + "/hold-quit";
  ASSERT_TRUE(tavro::testing::WriteFile(hold, ""));
  struct LetGo {
    std::string hold;
    ~LetGo() { fs::remove(hold); }
  } letGo{hold};
  const std::string info = bed_.catalogue() + "/updateinfo/10000984.json";
  std::string answer = tavro::testing::ReadFile(info);
  ASSERT_EQ(answer.rfind("{", 0), 0u);
  ASSERT_TRUE(
      tavro::testing::WriteFile(info, "{\"holdWhile\": \"hold-quit\", " + answer.substr(1)));
  launchEnvironment_ = {"TAVRO_KLOV_TIMEOUT_MS=" + std::to_string(quitWaitMs)};
  ASSERT_TRUE(Launch({})) << launchError_ << "\n" << Log();
  ASSERT_TRUE(CheckHasAskedForTheProductMaster()) << Log();
  ASSERT_TRUE(WaitFor(
      [this] {
        return tavro::testing::ReadFile(bed_.klovLog()).find("holding") != std::string::npos;
      },
      tavro::testing::kSignBound))
      << "the service holds the product master's answer\n"
      << Log();

  // The quit takes the window and the status item away and waits for the check.
  ASSERT_TRUE(QuitFromStatusMenu([this] {
    return Log().find("Waiting for worker threads to end") != std::string::npos;
  })) << Log();
  EXPECT_FALSE(Ended(program_)) << "the program ended while its check still ran\n" << Log();
  fs::remove(hold);
  EXPECT_EQ(ExitStatus(program_, tavro::testing::kSignBound), 0) << Log();
  EXPECT_EQ(SanitizerReports(), "");
  const std::string log = Log();
  // The service's answer came only after the quit: the check went on, and was waited for.
  EXPECT_NE(log.find("ProductMaster request from KLOV::"), std::string::npos)
      << "the check went on after the quit\n"
      << log;
  EXPECT_EQ(log.find("A worker thread is still running"), std::string::npos) << log;
}

// The product master's host takes the connection and never answers: the quit ends the
// fetch's curl at once, and neither curl nor its temporary file outlives the program.
TEST_F(Quit, WhileTheProductMastersHostIsSilent) {
  tavro::testing::SilentHost host;
  ASSERT_GT(host.port(), 0);
  // The fetch would give up on a silent host after its stall time (10 s), and the failed
  // check's warning would then hold the quit until it is answered: however slowly the quit
  // goes, the fetch still runs meanwhile.
  const std::string fetchMs = std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(4 * tavro::testing::kSignBound)
          .count());
  AddSettings("SIDE_FETCH_STALL_MS=" + fetchMs + "\nSIDE_FETCH_TIMEOUT_MS=" + fetchMs + "\n");
  const std::string address = host.Url("/ProductMaster.xml");
  ASSERT_TRUE(tavro::testing::WriteFile(
      bed_.catalogue() + "/updateinfo/10000984.json",
      "{\"items\": [{\"version\": \"1.0\", \"title\": \"T\", \"infoUrl\": \"\", "
      "\"action\": \"\", \"md5\": \"\", \"size\": \"\", \"params\": \"\", \"urls\": [\"" +
          address + "\"]}]}\n"));
  ASSERT_TRUE(Launch({})) << launchError_ << "\n" << Log();
  ASSERT_TRUE(WaitFor([&] { return !tavro::testing::CurlsMentioning(address).empty(); },
                      tavro::testing::kSignBound))
      << "the product master's fetch started\n"
      << Log();

  QuitWithoutAQuestion();
  EXPECT_TRUE(tavro::testing::CurlsMentioning(address).empty()) << "the fetch's curl is left";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(bed_.supportFolder(), ec))
    EXPECT_NE(entry.path().filename().string().rfind(".ProductMaster.xml.", 0), 0u)
        << "a temporary file is left: " << entry.path();
}

// A FIFO planted at the preferences file: the program starts (its item comes to the tray),
// checks, and quits, without ever waiting on it; the FIFO stays as it was.
TEST_F(Quit, AfterAStartWithAFifoAtThePreferencesFile) {
  const std::string prefs = bed_.home() + "/Library/Preferences/com.zuv.TavroPrinterDriverUpdater";
  fs::remove(prefs);
  ASSERT_EQ(::mkfifo(prefs.c_str(), 0600), 0);
  ASSERT_TRUE(Launch({})) << launchError_ << "\n" << Log();
  ASSERT_TRUE(CheckHasAskedForTheProductMaster()) << Log();
  QuitWithoutAQuestion();
  EXPECT_TRUE(fs::is_fifo(prefs));
}

}  // namespace

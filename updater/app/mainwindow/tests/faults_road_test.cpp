// The driver download on the faulty roads, under Xvfb: the row's Download, confirmed, starts
// a real downloader thread running curl against the sample update service on 127.0.0.1, whose
// faults decide how the transfer ends. What the user sees (row texts, the notification, the
// warning), the product's status, the retry and what reached the service are checked.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wx/eventfilter.h>
#include <wx/testing.h>
#include <wx/timer.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controls/ZUMessageDialog.h"
#include "pipeline/worker_events.h"
#include "platform/md5.h"
#include "testsupport/file_util.h"
#include "testsupport/sample_service.h"
#include "testsupport/scoped_env.h"
#include "testsupport/tree_snapshot.h"
#include "testsupport/wait.h"
#include "testsupport/wx_gui_environment.h"
#include "window_fixture.h"

namespace tavro::mainwindow::testing {
namespace {

namespace fs = std::filesystem;
using tavro::testing::ScopedEnv;
using tavro::testing::WaitFor;

const std::string kPackagePath = "/pkgs/KR5_Patch.dmg";
const char* const kLost = "Connection to server was lost.:Click here for more details.";

// Marks a folder immutable (or clears the mark): the one way to keep root from writing into
// it. False when the file system has no such flag.
bool SetImmutable(const std::string& dir, bool on) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// A folder nobody may write into, this process included, for the scope.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::string dir) : dir_(std::move(dir)) {
    ::chmod(dir_.c_str(), 0555);
    if (::geteuid() == 0) immutable_ = SetImmutable(dir_, true);
    const std::string probe = dir_ + "/probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
    } else {
      readOnly_ = true;
    }
  }
  ~ReadOnlyFolder() {
    if (immutable_) SetImmutable(dir_, false);
    ::chmod(dir_.c_str(), 0755);
  }
  bool readOnly() const { return readOnly_; }

 private:
  std::string dir_;
  bool immutable_ = false;
  bool readOnly_ = false;
};

class FaultRoad : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    catalogue_ = tmp_.mkdir("catalogue");
    fs::create_directories(catalogue_ + "/pkgs");
    // Three megabytes: curl's meter counts only while less than the whole has arrived.
    std::string bytes(3 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string image = catalogue_ + kPackagePath;
    ASSERT_TRUE(tavro::testing::WriteFile(image, bytes));
    service_ = std::make_unique<tavro::testing::SampleService>(
        TAVRO_UPDATESERVICE_SCRIPT, std::vector<std::string>{"--root", catalogue_}, serviceLog_);
    ASSERT_TRUE(service_->Start()) << service_->error();

    Deliver(1, TypicalResult(false));
    Product* driver = w_->product(kKR5);
    ASSERT_NE(driver, nullptr);
    driver->SetPkgURL(wxString::FromUTF8(service_->Url(kPackagePath)));
    driver->SetDownloadFileName(wxS("KR5_Patch.dmg"));
    driver->SetPkgSaveDir(wxString::FromUTF8(saveDir_));
    driver->SetPkgSize(wxString::Format(wxS("%zu"), bytes.size()));
    driver->SetMd5Signature(wxString::FromUTF8(tavro::md5::OfFile(image).value_or("")));
    iconEvents_.notifications.clear();
    window_->Bind(wxEVT_THREAD, [this](wxThreadEvent& e) {
      if (e.GetId() == ID_DOWNLOAD_THREAD_COMPLETED) ++threadEnds_;
      e.Skip();
    });
  }

  void TearDown() override {
    // A timed retry must not start a download while the fixture ends the running ones.
    if (w_ != nullptr && w_->retryTimer() != nullptr) w_->retryTimer()->Stop();
    WindowTest::TearDown();
    service_.reset();
  }

  void Fault(const std::string& json) {
    ASSERT_TRUE(tavro::testing::WriteFile(catalogue_ + "/faults.json", json));
  }

  void RetryEvery(int ms) {
    ASSERT_TRUE(tavro::testing::WriteFile(
        resources_ + "/Reporting.settings",
        "REPORTING_URL=http://127.0.0.1:9/\nREPORTING_QA_URL=http://127.0.0.1:9/\n"
        "DOWNLOAD_RETRY_INTERVAL_MS=" +
            std::to_string(ms) + "\n"));
  }

  // The driver row's Download, confirmed as the user would.
  void RequestDownload() {
    wxCommandEvent request(wxEVT_BUTTON, ID_ROW_DOWNLOAD_REQUEST);
    request.SetExtraLong(kKR5);
    wxTEST_DIALOG(window_->GetEventHandler()->ProcessEvent(request),
                  wxExpectDismissableModal<ZUMessageDialog>(wxID_OK));
  }

  // The package's download has ended in failure and no downloader runs any more.
  bool FailedAndIdle() {
    return w_->product(kKR5)->GetDownloadStatus() == 5 && !window_->IsDownloadInProgress() &&
           !w_->downloaderAlive();
  }

  // The failure as above, and the last event of `downloads` download threads handled: what
  // the window makes of the failure (a restart, a retry) it has begun by then.
  bool FailureHandled(int downloads) { return FailedAndIdle() && threadEnds_ >= downloads; }

  // GET requests for the package that reached the service.
  int PackageRequests() const { return static_cast<int>(PackageRequestTimes().size()); }

  // When each of them arrived, as the service logged it: seconds on the machine's monotonic
  // clock, the one the window's timers run on (-1 for a line without the time).
  std::vector<double> PackageRequestTimes() const {
    std::ifstream log(serviceLog_);
    std::vector<double> times;
    const std::string received = "\"received\": ";
    for (std::string line; std::getline(log, line);) {
      if (line.find("\"method\": \"GET\"") == std::string::npos ||
          line.find("\"path\": \"" + kPackagePath + "\"") == std::string::npos)
        continue;
      const size_t at = line.find(received);
      times.push_back(at == std::string::npos ? -1 : std::strtod(line.c_str() + at + received.size(), nullptr));
    }
    return times;
  }

  std::string ShortStatus() { return Row(kKR5)->GetShortStatusText()->GetLabel().utf8_string(); }
  std::string Detail() { return Row(kKR5)->GetDetailedStatusText()->GetLabel().utf8_string(); }
  bool RetryArmed() { return w_->retryTimer() != nullptr && w_->retryTimer()->IsRunning(); }
  std::string Warning() {
    return w_->warningPending() ? w_->pendingMessage().utf8_string() : std::string();
  }

  void ShowAndShoot(const std::string& name) {
    window_->Show(true);
    Screenshot("faults_" + name);
    window_->Show(false);
  }

  // curl and the window's proxy lookup read these: the road stays on loopback.
  ScopedEnv noProxy_[6] = {{"http_proxy", nullptr},  {"https_proxy", nullptr},
                           {"HTTPS_PROXY", nullptr}, {"HTTP_PROXY", nullptr},
                           {"all_proxy", nullptr},   {"ALL_PROXY", nullptr}};
  std::string catalogue_;
  std::string serviceLog_ = tmp_.file("service.log");
  std::string saveDir_ = tmp_.mkdir("downloads/KR5");
  std::unique_ptr<tavro::testing::SampleService> service_;
  // Download threads whose last event (the thread's end) the window has been given.
  int threadEnds_ = 0;
};

// The retry timer's ticks as the program meets them, with what it had done by the first: the
// moment it began to handle each failed download (the retry is armed in that handling) and the
// moment of its first tick, both taken on the monotonic clock the timers run on. Ticks are kept
// from the window until the test lets `pass` of them through, so what the window shows after a
// failure stays put however late the test looks at it.
struct RetryTicks : wxEventFilter {
  using Clock = std::chrono::steady_clock;
  std::function<wxTimer*()> timer;
  // Read at the first tick, before the window handles it.
  std::function<void()> atFirstTick;
  int pass = 0;
  int ticks = 0;
  std::vector<Clock::time_point> failures;
  Clock::time_point firstTick;
  size_t failuresAtFirstTick = 0;

  int FilterEvent(wxEvent& event) override {
    const auto now = Clock::now();
    if (event.GetEventType() == wxEVT_THREAD && event.GetId() == ID_DOWNLOAD_COMPONENT_COMPLETED &&
        static_cast<wxThreadEvent&>(event).GetPayload<ZuvRequestMap>()[wxS("STATUS")] != 0) {
      failures.push_back(now);
      return Event_Skip;
    }
    if (event.GetEventType() != wxEVT_TIMER ||
        &static_cast<wxTimerEvent&>(event).GetTimer() != timer())
      return Event_Skip;
    if (ticks++ == 0) {
      firstTick = now;
      failuresAtFirstTick = failures.size();
      atFirstTick();
    }
    if (pass == 0) return Event_Processed;
    --pass;
    return Event_Skip;
  }
  // Seconds from the first failure's handling (the retry was armed later) to the first tick.
  double FirstWait() const {
    return std::chrono::duration<double>(firstTick - failures.at(0)).count();
  }
};

// A missing package: the lost-connection path, and the retry timer's tick asks again.
TEST_F(FaultRoad, NotFoundIsAskedAgainAfterTheRetryTick) {
  RetryEvery(2000);
  Fault("{\"" + kPackagePath + "\": {\"status\": 404}}");
  RetryTicks tick;
  int requestsAtTick = -1;
  bool downloadAtTick = true;
  std::vector<std::string> notificationsAtTick;
  tick.timer = [this] { return w_->retryTimer(); };
  tick.atFirstTick = [&] {
    requestsAtTick = PackageRequests();
    downloadAtTick = window_->IsDownloadInProgress() || w_->downloaderAlive();
    notificationsAtTick = iconEvents_.notifications;
  };
  wxEvtHandler::AddFilter(&tick);
  struct Remove {
    wxEventFilter* filter;
    ~Remove() { wxEvtHandler::RemoveFilter(filter); }
  } remove{&tick};
  RequestDownload();
  ASSERT_TRUE(WaitFor([this] { return FailureHandled(1); }, tavro::testing::kSignBound));
  EXPECT_EQ(ShortStatus(), "Error");
  EXPECT_EQ(Detail(), "0 MB of 3 MB done.");
  EXPECT_EQ(Warning(), "Network connection was lost. Error #22. Will retry in 2 minutes.");
  ASSERT_TRUE(RetryArmed());
  EXPECT_EQ(w_->retryTimer()->GetInterval(), 2000);
  EXPECT_EQ(w_->retryPackage(), kKR5);
  EXPECT_TRUE(w_->refreshButton()->IsThisEnabled());
  EXPECT_EQ(LastIcon(), "notify");
  EXPECT_FALSE(fs::exists(saveDir_ + "/KR5_Patch.dmg"));

  // Up to the first tick: one request, one failure and its one notification, nothing asked
  // again at once, and no download running; and the tick came a whole interval after the
  // retry was armed.
  ASSERT_TRUE(WaitFor([&] { return tick.ticks > 0 || tick.failures.size() > 1; },
                      tavro::testing::kSignBound))
      << "the retry timer ticks";
  ASSERT_GT(tick.ticks, 0) << "a second download ended before the retry's tick";
  EXPECT_EQ(requestsAtTick, 1) << "a request before the retry's tick";
  EXPECT_EQ(tick.failuresAtFirstTick, 1u) << "a download ended before the retry's tick";
  EXPECT_FALSE(downloadAtTick) << "a download ran when the retry's tick came";
  EXPECT_EQ(notificationsAtTick, std::vector<std::string>{kLost});
  EXPECT_GE(tick.FirstWait(), 2.0) << "the retry's tick came before its interval";

  // The tick, not an immediate restart, brings the second request; it fails the same way and
  // the timer stays armed for the next.
  tick.pass = 1;
  ASSERT_TRUE(WaitFor([&] { return tick.failures.size() == 2 && FailureHandled(2); },
                      tavro::testing::kSignBound));
  EXPECT_EQ(PackageRequests(), 2);
  EXPECT_EQ(iconEvents_.notifications, (std::vector<std::string>{kLost, kLost}));
  EXPECT_TRUE(RetryArmed());
  EXPECT_EQ(w_->retryPackage(), kKR5);
  w_->retryTimer()->Stop();
  ShowAndShoot("not_found");
}

// A server that cuts every transfer short: three restarts at once, then the lost-connection
// path with its timed retry, and no part of the package left behind.
TEST_F(FaultRoad, TruncatingServerStopsRestartingAfterThree) {
  RetryEvery(2000);
  Fault("{\"" + kPackagePath + "\": {\"dropAfter\": 1000}}");
  // What had been asked of the service, and whether a download ran, when the retry timer
  // first ticked: a fifth transfer before the timer would have shown by then. The ticks are
  // kept from the window, so that what they would start stays out of the count however late
  // the test looks.
  struct AtTheTick : wxEventFilter {
    std::function<wxTimer*()> timer;
    std::function<void()> note;
    bool seen = false;
    int FilterEvent(wxEvent& event) override {
      if (event.GetEventType() != wxEVT_TIMER ||
          &static_cast<wxTimerEvent&>(event).GetTimer() != timer())
        return Event_Skip;
      if (!seen) note();
      seen = true;
      return Event_Processed;
    }
  } tick;
  int requestsAtTick = -1;
  bool downloadAtTick = true;
  tick.timer = [this] { return w_->retryTimer(); };
  tick.note = [&] {
    requestsAtTick = PackageRequests();
    downloadAtTick = window_->IsDownloadInProgress() || w_->downloaderAlive();
  };
  wxEvtHandler::AddFilter(&tick);
  struct Remove {
    wxEventFilter* filter;
    ~Remove() { wxEvtHandler::RemoveFilter(filter); }
  } remove{&tick};
  RequestDownload();
  ASSERT_TRUE(
      WaitFor([this] { return FailureHandled(4) && RetryArmed(); }, tavro::testing::kSignBound));
  EXPECT_EQ(PackageRequests(), 4) << "the first transfer and three restarts";
  EXPECT_EQ(iconEvents_.notifications, std::vector<std::string>(4, kLost));
  EXPECT_EQ(Warning(), "Network connection was lost. Error #18. Will retry in 2 minutes.");
  EXPECT_EQ(ShortStatus(), "Error");
  EXPECT_EQ(w_->retryPackage(), kKR5);
  EXPECT_FALSE(fs::exists(saveDir_ + "/KR5_Patch.dmg")) << "the partial file is deleted";
  // The action button is enabled again; the warning keeps the list disabled until it is
  // answered.
  EXPECT_TRUE(Row(kKR5)->GetActionButton()->IsThisEnabled());
  ShowAndShoot("truncated");
  ASSERT_TRUE(WaitFor([&] { return tick.seen; }, tavro::testing::kSignBound))
      << "the retry timer ticks";
  EXPECT_EQ(requestsAtTick, 4) << "no fifth transfer before the timer";
  EXPECT_FALSE(downloadAtTick) << "no download ran when the timer ticked";
}

// TLS asked of a plain-http port: the address is never rewritten to plain http, nothing is
// asked again, and the service sees no request for the package.
TEST_F(FaultRoad, TlsFailureNeverFallsBackToPlainHttp) {
  const wxString address = wxString::FromUTF8(service_->Url(kPackagePath, true));
  w_->product(kKR5)->SetPkgURL(address);
  RequestDownload();
  ASSERT_TRUE(WaitFor([this] { return FailureHandled(1); }, tavro::testing::kSignBound));
  EXPECT_EQ(PackageRequests(), 0) << tavro::testing::ReadFile(serviceLog_);
  EXPECT_EQ(w_->product(kKR5)->GetPkgURL(), address);
  EXPECT_FALSE(window_->IsDownloadInProgress()) << "no restart";
  EXPECT_EQ(threadEnds_, 1) << "one download, never started again";
  EXPECT_FALSE(RetryArmed());
  EXPECT_EQ(Warning(), "");
  EXPECT_EQ(iconEvents_.notifications, std::vector<std::string>{kLost});
  EXPECT_EQ(ShortStatus(), "Error");
  EXPECT_TRUE(Row(kKR5)->GetActionButton()->IsEnabled());
  ShowAndShoot("tls_on_plain_port");
}

// A server that goes silent mid-transfer: the meter's zero speed ends curl, and the
// download takes the lost-connection path as stalled (-3).
TEST_F(FaultRoad, StallEndsAsLostConnection) {
  Fault("{\"" + kPackagePath + "\": {\"stallAfter\": 200000, \"stallMs\": 90000}}");
  RequestDownload();
  ASSERT_TRUE(
      WaitFor([this] { return FailedAndIdle() && RetryArmed(); }, tavro::testing::kSignBound));
  EXPECT_GT(Row(kKR5)->GetGauge()->GetValue(), 0) << "the meter's progress reached the row";
  EXPECT_EQ(Warning(), "Network connection was lost. Error #-3. Will retry in 2 minutes.");
  EXPECT_EQ(iconEvents_.notifications, std::vector<std::string>{kLost});
  EXPECT_EQ(ShortStatus(), "Error");
  EXPECT_EQ(Detail(), "0 MB of 3 MB done.");
  EXPECT_EQ(PackageRequests(), 1);
  // What arrived before the silence stays for a later resume.
  const auto kept = fs::file_size(saveDir_ + "/KR5_Patch.dmg");
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, 200000u);
  ShowAndShoot("stalled");
}

// A download folder that cannot be written: curl's write error gives the error state and
// its warning, no retry, and nothing is written anywhere else.
TEST_F(FaultRoad, ReadOnlyDownloadFolderGivesTheErrorState) {
  ReadOnlyFolder folder(saveDir_);
  if (!folder.readOnly()) GTEST_SKIP() << "no folder can be made read-only here";
  // Everything but the log and the service's record of the request stays as it was.
  auto snapshot = [this] {
    auto tree = tavro::testing::TreeSnapshot(tmp_.path());
    for (auto it = tree.begin(); it != tree.end();) {
      const bool changes = it->first == "service.log" ||
                           it->first.find("/Tavro Driver Updater/Logs") != std::string::npos;
      it = changes ? tree.erase(it) : std::next(it);
    }
    return tree;
  };
  const auto before = snapshot();
  RequestDownload();
  ASSERT_TRUE(WaitFor([this] { return FailureHandled(1); }, tavro::testing::kSignBound));
  EXPECT_EQ(Warning(), "Unable to write to file. Error #23");
  EXPECT_EQ(ShortStatus(), "Error");
  EXPECT_EQ(iconEvents_.notifications, std::vector<std::string>{kLost});
  EXPECT_FALSE(RetryArmed());
  EXPECT_FALSE(window_->IsDownloadInProgress()) << "no restart";
  EXPECT_EQ(threadEnds_, 1) << "one download, never started again";
  EXPECT_EQ(snapshot(), before);
  ShowAndShoot("read_only_folder");
}

// The quit's last step: once a worker's target is cut, the window goes at once. A worker
// posting at that moment must have queued its event before the cut returned, never after
// the window is gone (ThreadSanitizer and AddressSanitizer would see the late post).
TEST(WorkerTarget, NothingArrivesAfterTheCut) {
  for (int round = 0; round < 200; ++round) {
    auto* window = new wxEvtHandler;
    tavro::pipeline::EventTarget target(window);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
      while (!stop.load()) target.Post(ID_DOWNLOAD_THREAD_UPDATE, kKR5, 1);
    });
    std::this_thread::yield();
    target.Set(nullptr);
    delete window;  // its queued events go with it
    stop.store(true);
    worker.join();
    EXPECT_FALSE(target.Post(ID_DOWNLOAD_THREAD_UPDATE, kKR5, 1));
  }
}

}  // namespace
}  // namespace tavro::mainwindow::testing

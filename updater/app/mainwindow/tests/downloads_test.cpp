// The main window's downloads under Xvfb: the downloader's end statuses through the real
// handlers, the download request with its questions, the queue and the retry.
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "analytics/datareporter.h"
#include "controls/ZUMessageDialog.h"
#include "foundation/downloadlocations.h"
#include "foundation/preferences.h"
#include "foundation/userfolders.h"
#include "pipeline/packageinstaller.h"
#include "shell/warningdialog.h"
#include "pipeline/zudownloader.h"
#include "testsupport/file_util.h"
#include "testsupport/wx_gui_environment.h"
#include "window_fixture.h"

namespace tavro::mainwindow::testing {
namespace {

// The line a saved self-update request ends with: the version that asked, this one. No line
// says a hand-over: the question's OK does not reach the update tool.
std::string AskedLine() { return "asked by " + std::string(WZM_APP_VERSION.utf8_str()) + "\n"; }

using tavro::testing::WaitFor;

class DownloadsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Install requests are recorded here instead of reaching the installer.
    // A server that accepts and never answers: a restarted download stays in its
    // transfer until the test ends it.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_, 64), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    stallUrl_ = wxString::Format("http://127.0.0.1:%d/p.dmg", ntohs(address.sin_port));
    window_->Bind(wxEVT_THREAD, [this](wxThreadEvent& e) {
      if (e.GetId() == ID_ROW_INSTALL_REQUEST)
        installRequests_.push_back(e.GetPayload<ZuvRequestMapList>());
      else
        e.Skip();
    });
  }
  // The row's Update (or Download) pressed for the product `id`, as its button posts it.
  void PressUpdate(int id) {
    wxCommandEvent press(wxEVT_BUTTON, ID_ROW_DOWNLOAD_REQUEST);
    press.SetExtraLong(id);
    window_->GetEventHandler()->ProcessEvent(press);
  }
  void TearDown() override {
    WindowTest::TearDown();
    if (listener_ >= 0) ::close(listener_);
  }
  // Makes the product's download real (a plain file name in a folder of the test) and
  // slow (the silent server).
  // Two drivers that the one patch updates listed, their downloads made real and slow (one
  // file on the silent server).
  void ListTwoDrivers();
  void Stalling(Product* p) {
    p->SetPkgURL(stallUrl_);
    p->SetDownloadFileName("p.dmg");
    p->SetPkgSaveDir(wxString::FromUTF8(downloads_));
  }
  std::vector<ZuvRequestMapList> installRequests_;
  int listener_ = -1;
  wxString stallUrl_;
};

TEST_F(DownloadsTest, EndStatusesThroughTheHandler) {
  struct Case {
    const char* label;
    int id;
    int status;
    const char* url;
    int restartsBefore;  // broken transfers already restarted at once
    int productStatus;
    const char* notification;  // "" none
    const char* warning;       // "" none (pending: the window is hidden)
    bool retryTimer, restarted, installRequested;
  } cases[] = {
      {"driver downloaded", kKR5, 0, "https://127.0.0.1:9/a", 0, 4, "", "", false, false, true},
      {"other product downloaded", kGXB, 0, "https://127.0.0.1:9/a", 0, 4,
       "Updates are ready to install.:Click here for more details.", "", false, false, false},
      {"cancelled", kKR5, -1, "https://127.0.0.1:9/a", 0, 3, "", "", false, false, false},
      {"paused", kKR5, -2, "https://127.0.0.1:9/a", 0, 2, "", "", false, false, false},
      {"stalled", kKR5, -3, "https://127.0.0.1:9/a", 0, 5,
       "Connection to server was lost.:Click here for more details.",
       "Network connection was lost. Error #-3. Will retry in 2 minutes.", true, false, false},
      {"application exit", kKR5, -4, "https://127.0.0.1:9/a", 0, 0, "", "", false, false, false},
      {"size or checksum differs", kKR5, -5, "https://127.0.0.1:9/a", 0, 5,
       "Connection to server was lost.:Click here for more details.",
       "Network connection was lost. Error #-5. Will retry in 2 minutes.", true, false, false},
      {"transfer never started", kKR5, -6, "https://127.0.0.1:9/a", 0, 5,
       "Connection to server was lost.:Click here for more details.",
       "Network connection was lost. Error #-6. Will retry in 2 minutes.", true, false, false},
      {"refused for what the listing names", kKR5, -7, "https://127.0.0.1:9/a", 0, 5, "", "", false,
       false, false},
      {"partial file (18)", kKR5, 18, "stall", 0, 1,
       "Connection to server was lost.:Click here for more details.", "", false, true, false},
      {"http error (22)", kKR5, 22, "https://127.0.0.1:9/a", 0, 5,
       "Connection to server was lost.:Click here for more details.",
       "Network connection was lost. Error #22. Will retry in 2 minutes.", true, false, false},
      {"write error (23)", kKR5, 23, "https://127.0.0.1:9/a", 0, 5,
       "Connection to server was lost.:Click here for more details.",
       "Unable to write to file. Error #23", false, false, false},
      {"range error (33) after two restarts", kKR5, 33, "stall", 2, 1,
       "Connection to server was lost.:Click here for more details.", "", false, true, false},
      {"TLS error (35) on https: no plain retry", kKR5, 35, "https://127.0.0.1:9/a", 0, 5,
       "Connection to server was lost.:Click here for more details.", "", false, false, false},
      {"TLS error (35) on http", kKR5, 35, "http://127.0.0.1:9/a", 0, 5,
       "Connection to server was lost.:Click here for more details.", "", false, false, false},
      {"aborted by callback (36) the fourth time", kKR5, 36, "https://127.0.0.1:9/a", 3, 5,
       "Connection to server was lost.:Click here for more details.",
       "Network connection was lost. Error #36. Will retry in 2 minutes.", true, false, false},
  };
  // The status arrives alone: handled at once, before a restarted downloader's own events.
  auto complete = [this](int id, int status) {
    wxThreadEvent e(wxEVT_THREAD, ID_DOWNLOAD_COMPONENT_COMPLETED);
    e.SetPayload(ZuvRequestMap{{"PKG_ID", id}, {"STATUS", status}});
    window_->GetEventHandler()->ProcessEvent(e);
    wxTheApp->ProcessPendingEvents();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Deliver(1, TypicalResult(false));
    Stalling(w_->product(c.id));
    if (std::string(c.url) != "stall") w_->product(c.id)->SetPkgURL(c.url);
    window_->Show(false);
    window_->CloseWarningMessageWindow();
    installRequests_.clear();
    for (int i = 0; i < c.restartsBefore; ++i) {
      // Earlier broken transfers of the same package, each restarted at once.
      complete(c.id, 18);
      DrainDownloaders();
    }
    iconEvents_.notifications.clear();
    w_->downloaders()[c.id] = nullptr;  // the entry of a downloader that has ended
    complete(c.id, c.status);
    if (c.installRequested) Pump(20);  // the row's install request, posted
    Product* product = w_->product(c.id);
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->GetDownloadStatus(), c.productStatus);
    if (!c.restarted) {
      EXPECT_EQ(product->GetPkgURL(), c.url) << "the address is never changed";
    }
    const std::vector<std::string> expectedNotes =
        *c.notification ? std::vector<std::string>{c.notification} : std::vector<std::string>{};
    EXPECT_EQ(iconEvents_.notifications, expectedNotes);
    EXPECT_EQ(w_->warningPending() ? w_->pendingMessage().utf8_string() : std::string(), c.warning);
    EXPECT_EQ(w_->retryTimer() != nullptr && w_->retryTimer()->IsRunning(), c.retryTimer);
    const bool running = w_->downloaders().count(c.id) && w_->downloaders()[c.id] != nullptr;
    EXPECT_EQ(running, c.restarted);
    EXPECT_EQ(installRequests_.size(), c.installRequested ? 1u : 0u);
    if (c.status == -2) {
      EXPECT_EQ(Row(c.id)->GetShortStatusText()->GetLabel(), "Paused");
    }
    if (c.status == -4) {
      EXPECT_EQ(w_->downloaders().count(c.id), 0u);
    }
    if (c.retryTimer) {
      EXPECT_EQ(w_->retryPackage(), c.id);
    }
    DrainDownloaders();
    // Each case starts with no retry pending: a pending one would tick again once the next
    // case's result is listed.
    w_->retryPackage() = -1;
    if (w_->retryTimer() != nullptr) w_->retryTimer()->Stop();
  }
}

TEST_F(DownloadsTest, DriverNeedsConfirmation) {
  Deliver(1, TypicalResult(false));
  window_->Show(true);
  WaitFor([this] { return window_->IsShownOnScreen(); });
  wxCommandEvent request(wxEVT_BUTTON, ID_ROW_DOWNLOAD_REQUEST);
  request.SetExtraLong(kKR5);
  // Declined: nothing starts, the buttons come back.
  wxTEST_DIALOG(window_->GetEventHandler()->ProcessEvent(request),
                wxExpectDismissableModal<ZUMessageDialog>(wxID_CANCEL));
  EXPECT_EQ(w_->product(kKR5)->GetDownloadStatus(), 0);
  EXPECT_TRUE(w_->downloaders().empty());
  EXPECT_TRUE(Row(kKR5)->GetActionButton()->IsEnabled());
  EXPECT_TRUE(Row(kGXB)->GetActionButton()->IsEnabled());
  // Confirmed: the download starts, its row says so, the refresh button waits.
  wxTEST_DIALOG(window_->GetEventHandler()->ProcessEvent(request),
                wxExpectDismissableModal<ZUMessageDialog>(wxID_OK));
  EXPECT_EQ(w_->product(kKR5)->GetDownloadStatus(), 1);
  EXPECT_NE(w_->downloaders()[kKR5], nullptr);
  EXPECT_FALSE(w_->refreshButton()->IsEnabled());
  EXPECT_EQ(LastIcon(), "animated");
  EXPECT_EQ(w_->downloadQueue(), std::deque<int>{kKR5});
  Screenshot("download_connecting");
  DrainDownloaders();
}

// A user who reads each box while the program goes on (`whileOpen` runs while the box
// waits), then answers it with `answer`.
class ReadingUser : public wxModalDialogHook {
 public:
  ReadingUser(std::function<void()> whileOpen, int answer)
      : whileOpen_(std::move(whileOpen)), answer_(answer) {
    Register();
  }
  int boxes = 0;

 protected:
  int Enter(wxDialog*) override {
    ++boxes;
    whileOpen_();
    return answer_;
  }
  void Exit(wxDialog*) override {}

 private:
  std::function<void()> whileOpen_;
  int answer_;
};

// A download that ends while a box of a download request waits for its answer (the retry
// timer starts downloads during a box too) is gone at once: its end takes the downloaders'
// lock, which the request does not hold across its boxes.
TEST_F(DownloadsTest, ADownloadEndsWhileARequestsBoxIsOpen) {
  struct Case {
    const char* box;
    bool withUpdater;
    int answer;
  };
  const Case cases[] = {
      {"the driver is in use", false, wxID_CANCEL},
      {"the updater needs an update first", true, wxID_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    Deliver(1, TypicalResult(c.withUpdater));
    int started = -1;
    bool ended = false;
    ReadingUser user(
        [&] {
          // Ends at once: the fixture's package name is refused before any transfer.
          started = window_->DownloadUpdate(false, kGXB);
          ended = window_->WaitForDownloadersToEnd(std::chrono::seconds(5));
        },
        c.answer);
    PressUpdate(kKR5);
    EXPECT_EQ(user.boxes, 1);
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(ended) << "the download's end waited for the box's answer";
    DrainDownloaders();
  }
}

// A tick of the retry's timer, as the window's own timer delivers it.
void RetryTick(UpdaterWindow* window) {
  wxTimer stand(window, ID_DOWNLOAD_RETRY_TIMER);
  wxTimerEvent tick(stand);
  window->GetEventHandler()->ProcessEvent(tick);
}

// Two drivers that the one patch updates: two rows, two ids, one package file.
constexpr int kPress9 = 6076;

UpdateCheckResult TwoDriversOfOnePatch() {
  UpdateCheckResult result = TypicalResult(false);
  Product second = MakeProduct(kPress9, "KR5", 3, "5.1", "5.2");
  second.SetDisplayName(wxS("Press 9"));
  second.SetPCFileName(wxS("KR5 PC 9"));
  result.Products[0].SubProducts.insert(result.Products[0].SubProducts.begin() + 1, second);
  return result;
}

void DownloadsTest::ListTwoDrivers() {
  Deliver(1, TwoDriversOfOnePatch());
  ASSERT_NE(Row(kKR5), nullptr);
  ASSERT_NE(Row(kPress9), nullptr);
  Stalling(w_->product(kKR5));
  Stalling(w_->product(kPress9));
}

// Who asks again for the package file Press 7's row downloads (or armed a retry for).
struct Asker {
  const char* row;
  int id;
};
const Asker kAskers[] = {{"the same row", kKR5}, {"the other driver's row", kPress9}};

// While a download of the driver runs (stalled on the silent server), each way of asking for it
// again, from its own row or from the row of the other driver the one patch updates, starts no
// second downloader: two would write the one package file. The other row waits for it.
TEST_F(DownloadsTest, OneDownloadOfAPackageFileAtATime) {
  struct Case {
    const char* starter;
    std::function<void(int)> start;
  };
  const Case cases[] = {
      {"the user's request, its question confirmed",
       [&](int id) {
         ReadingUser user([] {}, wxID_OK);
         PressUpdate(id);
         EXPECT_EQ(user.boxes, 1);
       }},
      {"the retry's tick",
       [&](int id) {
         w_->retryPackage() = id;
         RetryTick(window_);
       }},
      {"a resume",
       [&](int id) {
         wxCommandEvent resume(wxEVT_BUTTON, ID_RESUME_DOWNLOAD);
         resume.SetExtraLong(id);
         window_->GetEventHandler()->ProcessEvent(resume);
       }},
      {"a download that waited for an installation",
       [&](int id) {
         w_->downloadsAfterInstall() = {id};
         PostThread(ID_INSTALL_THREAD_COMPLETED, PackageInstaller::kNothingInstalled, 0);
       }},
  };
  for (const Asker& asker : kAskers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.starter) + ", from " + asker.row);
      ListTwoDrivers();
      ASSERT_EQ(window_->DownloadUpdate(false, kKR5), 0);
      ZUDownloader* const first = w_->downloaders()[kKR5];
      ASSERT_EQ(w_->liveDownloaders(kKR5), 1);
      c.start(asker.id);
      Pump();
      EXPECT_EQ(w_->liveDownloaders(kKR5) + w_->liveDownloaders(kPress9), 1)
          << "a second download of the package file started";
      EXPECT_EQ(w_->downloaders()[kKR5], first);
      if (asker.id == kPress9) {
        EXPECT_TRUE(Row(kPress9)->IsRowInWaitingOrProgressMode()) << "Press 9 waits for it";
        EXPECT_EQ(w_->product(kPress9)->GetDownloadStatus(), 0) << "nothing installs Press 9";
        EXPECT_EQ(w_->retryPackage(), -1) << "the retry outlived the download of its file";
      }
      w_->retryPackage() = -1;
      DrainDownloaders();
      if (w_->retryTimer() != nullptr) w_->retryTimer()->Stop();
    }
  }
}

// A failed download's retry and the user's own request for the same package file meet (from
// the driver's own row, or from the row of the other driver the one patch updates): the
// request ends the retry, so a tick while its in-use question is open starts nothing behind it,
// and the answer alone decides whether the one download starts.
TEST_F(DownloadsTest, TheUsersRequestEndsThePendingRetryOfItsPackageFile) {
  struct Case {
    const char* answer;
    int button;
    int downloads;
  };
  const Case cases[] = {{"confirmed", wxID_OK, 1}, {"declined", wxID_CANCEL, 0}};
  auto downloads = [this] { return w_->liveDownloaders(kKR5) + w_->liveDownloaders(kPress9); };
  for (const Asker& asker : kAskers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.answer) + ", from " + asker.row);
      ListTwoDrivers();
      // As Press 7's failed download left it: its retry armed.
      w_->retryPackage() = kKR5;
      window_->StartDownloadRetryTimer();
      int behindTheQuestion = -1;
      ReadingUser user(
          [&] {
            RetryTick(window_);
            behindTheQuestion = downloads();
          },
          c.button);
      PressUpdate(asker.id);
      Pump();
      EXPECT_EQ(user.boxes, 1);
      EXPECT_EQ(behindTheQuestion, 0)
          << "the retry's tick started the download behind the question";
      EXPECT_EQ(downloads(), c.downloads) << "downloads of the one package file";
      EXPECT_EQ(w_->liveDownloaders(asker.id), c.downloads) << "the asking row's download";
      EXPECT_EQ(w_->retryPackage(), -1) << "the retry outlived the user's request";
      EXPECT_FALSE(w_->retryTimer()->IsRunning());
      DrainDownloaders();
      w_->retryTimer()->Stop();
    }
  }
}

// The one download and its installation stand for both rows: installed, both drivers read
// updated and neither installs the patch again; a download that fails ends the waiting row's
// wait, and the row offers its update again.
TEST_F(DownloadsTest, BothRowsShowTheOneOutcome) {
  struct Case {
    const char* outcome;
    int downloadStatus;
    int installStatus;  // -1: no installation
    const char* press9Installed;
    bool press9UpToDate;
  };
  const Case cases[] = {
      {"installed", 0, 0, "5.2", true},
      {"installation failed", 0, 1, "5.1", false},
      {"download failed", 22, -1, "5.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    ListTwoDrivers();
    ASSERT_EQ(window_->DownloadUpdate(false, kKR5), 0);
    ASSERT_EQ(window_->DownloadUpdate(false, kPress9), 0);
    ASSERT_TRUE(Row(kPress9)->IsRowInWaitingOrProgressMode());
    DrainDownloaders();
    installRequests_.clear();
    PostStatus(ID_DOWNLOAD_COMPONENT_COMPLETED, {{"PKG_ID", kKR5}, {"STATUS", c.downloadStatus}});
    Pump(20);
    EXPECT_EQ(installRequests_.size(), c.installStatus >= 0 ? 1u : 0u);
    if (c.installStatus >= 0) {
      EXPECT_TRUE(Row(kPress9)->IsRowInWaitingOrProgressMode())
          << "Press 9 waits for the installation too";
      PostStatus(ID_INSTALL_COMPONENT_STARTED,
                 {{"MAIN_PKG_ID", kKR5}, {"SUB_PKG_ID", kKR5}, {"OPERATION", 1}});
      PostStatus(ID_INSTALL_COMPONENT_COMPLETED, {{"MAIN_PKG_ID", kKR5},
                                                  {"SUB_PKG_ID", kKR5},
                                                  {"STATUS", c.installStatus},
                                                  {"OPERATION", 1}});
    }
    EXPECT_FALSE(Row(kPress9)->IsRowInWaitingOrProgressMode()) << "Press 9 still waits";
    EXPECT_EQ(w_->product(kPress9)->GetInstalledVersion(), c.press9Installed);
    EXPECT_EQ(Row(kPress9)->GetUpToDateLabel()->IsShown(), c.press9UpToDate);
    EXPECT_NE(w_->product(kPress9)->GetDownloadStatus(), 4) << "an installation would take it";
    w_->retryPackage() = -1;
    if (w_->retryTimer() != nullptr) w_->retryTimer()->Stop();
    window_->CloseWarningMessageWindow();
  }
}

TEST_F(DownloadsTest, NewerUpdaterComesFirst) {
  Deliver(1, TypicalResult(true));
  ASSERT_NE(w_->selfUpdateProduct(), nullptr);
  wxCommandEvent request(wxEVT_BUTTON, ID_ROW_DOWNLOAD_REQUEST);
  request.SetExtraLong(kKR5);
  // While an installation runs: the message only.
  w_->installer() = reinterpret_cast<PackageInstaller*>(0x1);
  wxTEST_DIALOG(window_->GetEventHandler()->ProcessEvent(request),
                wxExpectModal<wxMessageDialog>(wxOK).Describe("requires an update, later"));
  w_->installer() = nullptr;
  EXPECT_FALSE(std::filesystem::exists(GetSelfUpdateFileSavePath().utf8_string()));
  EXPECT_TRUE(Row(kKR5)->GetActionButton()->IsEnabled());
  EXPECT_TRUE(w_->downloaders().empty());
  // Otherwise: the work is saved, only the updater's row stays, its download starts.
  wxTEST_DIALOG(window_->GetEventHandler()->ProcessEvent(request),
                wxExpectModal<wxMessageDialog>(wxOK).Describe("requires an update"));
  EXPECT_EQ(tavro::testing::ReadFile(GetSelfUpdateFileSavePath().utf8_string()),
            "KR5 PC:1\n" + AskedLine());
  EXPECT_TRUE(w_->selfUpdateDownloading());
  EXPECT_FALSE(Row(kKR5)->IsShown());
  EXPECT_FALSE(Row(kGXB)->IsShown());
  EXPECT_TRUE(Row(kUpdater)->IsShown());
  EXPECT_EQ(w_->product(kUpdater)->GetDownloadStatus(), 1);
  EXPECT_EQ(w_->product(kKR5)->GetDownloadStatus(), 0);
  DrainDownloaders();
  // After a self-update (launch mode 4) the driver goes its usual way.
  window_->SetWZMInvokingSource(4);
  wxTEST_DIALOG(window_->GetEventHandler()->ProcessEvent(request),
                wxExpectDismissableModal<ZUMessageDialog>(wxID_OK));
  EXPECT_EQ(w_->product(kKR5)->GetDownloadStatus(), 1);
}

// A hand-over cut before the restart left the entry of its own self-update behind.
TEST_F(DownloadsTest, AStaleSelfUpdateEntryIsNeverResumed) {
  struct Case {
    const char* label;
    int pressed;
    const char* pcFileName;  // of the pressed row's product
    const char* saved;       // the file's content after the press; nullptr: no file
  };
  const Case cases[] = {
      {"the updater's own row, which names no work", kUpdater, "", nullptr},
      {"another driver's row", kGXB, "GXB PC", "GXB PC:1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Deliver(1, TypicalResult(true));
    ASSERT_NE(w_->selfUpdateProduct(), nullptr);
    w_->product(c.pressed)->SetPCFileName(wxString::FromUTF8(c.pcFileName));
    GetUserDataDirectory();
    const std::string file = GetSelfUpdateFileSavePath().utf8_string();
    tavro::testing::WriteFile(file, "KR5 PC:1\n");
    wxCommandEvent request(wxEVT_BUTTON, ID_ROW_DOWNLOAD_REQUEST);
    request.SetExtraLong(c.pressed);
    wxTEST_DIALOG(window_->GetEventHandler()->ProcessEvent(request),
                  wxExpectModal<wxMessageDialog>(wxOK).Describe("requires an update"));
    if (c.saved == nullptr)
      EXPECT_FALSE(std::filesystem::exists(file));
    else
      EXPECT_EQ(tavro::testing::ReadFile(file), c.saved + AskedLine());
    DrainDownloaders();
    // The restarted updater resumes this self-update's work, once.
    std::map<wxString, int> work;
    EXPECT_EQ(window_->RestoreDataAfterSelfUpdate(work), c.saved != nullptr);
    EXPECT_EQ(work.count(wxS("KR5 PC")), 0u) << "the stale driver update was resumed";
    EXPECT_FALSE(std::filesystem::exists(file));
    work.clear();
    EXPECT_FALSE(window_->RestoreDataAfterSelfUpdate(work));
  }
}

TEST_F(DownloadsTest, UpdaterDownloadedHandsOver) {
  Deliver(1, TypicalResult(true));
  window_->DownloadWZMForSelfUpdate();
  DrainDownloaders();
  iconEvents_.menus.clear();
  GetUserDataDirectory();
  const std::string saved = GetSelfUpdateFileSavePath().utf8_string();
  tavro::testing::WriteFile(saved, "KR5 PC:1\n");
  // No image was downloaded: the hand-over fails, the user is told, the updater quits.
  wxTEST_DIALOG(PostThread(ID_DOWNLOAD_THREAD_COMPLETED, kUpdater, 0),
                wxExpectModal<wxMessageDialog>(wxOK).Describe(
                    "Failed to update Tavro Driver Updater.Please try again."));
  Pump();
  EXPECT_EQ(iconEvents_.menus, std::vector<int>{ID_QUIT_APPLICATION});
  EXPECT_FALSE(Row(kUpdater)->GetActionButton()->IsEnabled());
  EXPECT_EQ(GetUpdatePreference("su_zuvvorq"), "0");
  EXPECT_FALSE(std::filesystem::exists(saved)) << "the abandoned self-update's work outlived it";
  // The self-update report went to the loopback address of the settings.
  EXPECT_TRUE(tavro::analytics::WaitForReportPosts(std::chrono::seconds(20)));
  // Another package's end, or a failed one, hands nothing over.
  iconEvents_.menus.clear();
  PostThread(ID_DOWNLOAD_THREAD_COMPLETED, kKR5, 0);
  PostThread(ID_DOWNLOAD_THREAD_COMPLETED, kUpdater, 22);
  EXPECT_TRUE(iconEvents_.menus.empty());
}

TEST_F(DownloadsTest, QueueAndRunningState) {
  Deliver(1, TypicalResult(false));
  EXPECT_FALSE(window_->IsDownloadInProgress());
  w_->downloaders()[kKR5] = nullptr;
  EXPECT_FALSE(window_->IsDownloadInProgress()) << "entries of ended downloaders";
  w_->downloaders().clear();
  window_->PauseAllDownloadsOnAppExit();  // nothing runs: only its log line
  window_->AddPackageToDownloadQueueAtFront(-1);
  EXPECT_TRUE(w_->downloadQueue().empty());
  EXPECT_EQ(window_->DownloadUpdate(false, kKR5), 0);
  EXPECT_EQ(window_->DownloadUpdate(false, kGXB), 0);
  EXPECT_EQ(w_->downloadQueue(), (std::deque<int>{kGXB, kKR5}));
  EXPECT_TRUE(window_->IsDownloadInProgress());
  EXPECT_FALSE(window_->IsOkToCheckForUpdates());
  window_->AddPackageToDownloadQueueAtFront(kKR5);
  EXPECT_EQ(w_->downloadQueue(), (std::deque<int>{kKR5, kGXB}));
  DrainDownloaders();
  EXPECT_EQ(window_->DownloadUpdate(false, 999), -1) << "an id of no product starts nothing";
  EXPECT_TRUE(w_->downloaders().empty());
  // One retry timer, restarted; a new download stops it.
  window_->StartDownloadRetryTimer();
  wxTimer* timer = w_->retryTimer();
  window_->StartDownloadRetryTimer();
  EXPECT_EQ(w_->retryTimer(), timer);
  EXPECT_TRUE(timer->IsRunning());
  window_->DownloadUpdate(true, kGXB);
  EXPECT_FALSE(timer->IsRunning());
  DrainDownloaders();
}

// A download's progress text stays inside its row and inside the part of the list the
// window shows: wrapped at the width the row leaves it (at most 230 px), the row no wider
// than the list, a word too long to wrap clipped inside the text's own box.
TEST_F(DownloadsTest, ProgressTextStaysInsideTheVisibleList) {
  Deliver(1, TypicalResult(false));
  window_->Show(true);
  ASSERT_TRUE(WaitFor([this] { return window_->IsShownOnScreen(); }));
  struct TextCase {
    int row;
    const char* text;
    bool wrappable;  // every word fits the text's width
  };
  const std::string longWord(120, 'W');
  const std::string manyLines = "one\ntwo\nthree\nfour\nfive\nsix";
  const TextCase table[] = {
      {kKR5, "0 MB of 5 MB", true},
      {kKR5, "Validating existing package...", true},
      {kKR5, "Downloaded 123.4 MB of 456.7 MB at 1.2 MB/s, about five minutes left", true},
      {kKR5, longWord.c_str(), false},
      {kKR5, manyLines.c_str(), true},
      {kGXB, "Downloaded 123.4 MB of 456.7 MB at 1.2 MB/s, about five minutes left", true},
  };
  wxScrolledWindow* list = w_->listScroller();
  for (const TextCase& c : table) {
    SCOPED_TRACE(std::to_string(c.row) + " " + c.text);
    PostStatus(ID_DOWNLOAD_COMPONENT_STARTED, {{"PKG_ID", c.row}});
    PostThread(ID_DOWNLOAD_THREAD_UPDATE, c.row, 40, wxString::FromUTF8(c.text));
    Pump(100);
    ZUVListRowPanel* row = Row(c.row);
    wxStaticText* text = row->GetDetailedStatusText();
    ASSERT_TRUE(text->IsShownOnScreen());
    // Nothing of the text is lost to the wrap.
    wxString shownText = text->GetLabel();
    wxString sent = wxString::FromUTF8(c.text);
    shownText.Replace("\n", " ");
    sent.Replace("\n", " ");
    EXPECT_EQ(shownText, sent);
    // Inside its row.
    const wxRect box = text->GetRect();
    EXPECT_GE(box.x, 0);
    EXPECT_LE(box.GetRight(), row->GetClientSize().x - 1);
    EXPECT_GT(box.width, 0);
    // Every line shown: the box is as tall as the wrapped text and stays inside the row.
    EXPECT_GE(box.height,
              static_cast<int>(text->GetLabel().Freq('\n') + 1) * text->GetCharHeight());
    EXPECT_LE(box.GetBottom(), row->GetClientSize().y - 1);
    // Inside what the list shows: nothing to scroll sideways for.
    EXPECT_LE(list->GetVirtualSize().x, list->GetClientSize().x);
    const wxRect shown(list->ClientToScreen(wxPoint(0, 0)), list->GetClientSize());
    EXPECT_TRUE(shown.Contains(text->GetScreenRect())) << "the text is cut at the list's edge";
    // Each line fits the box and the 230 px wrap, unless one word alone is wider.
    if (c.wrappable) {
      const wxArrayString lines = wxSplit(text->GetLabel(), '\n', '\0');
      for (const wxString& line : lines)
        EXPECT_LE(text->GetTextExtent(line).x, std::min(box.width, 230)) << line;
    }
    if (c.row == kKR5 && c.wrappable && std::string(c.text).size() > 40)
      Screenshot("download_progress_text_wrapped");
  }
}

// The real downloader end to end: its events reach the row and the bookkeeping, and the
// thread-completed event frees the slot.
TEST_F(DownloadsTest, RealDownloaderEventsReachTheWindow) {
  Deliver(1, TypicalResult(false));
  iconEvents_.notifications.clear();
  ASSERT_EQ(window_->DownloadUpdate(false, kGXB), 0);
  // The file name is not a plain name: the downloader refuses it at once (-7). That is no
  // lost connection, and a retry would be refused the same way: the row shows the failed
  // download, and nothing more is said or tried.
  EXPECT_TRUE(
      WaitFor([this] { return !w_->downloaderAlive() && !window_->IsDownloadInProgress(); }));
  Pump(100);
  EXPECT_EQ(w_->product(kGXB)->GetDownloadStatus(), 5);
  EXPECT_EQ(Row(kGXB)->GetShortStatusText()->GetLabel(), "Error");
  EXPECT_TRUE(w_->refreshButton()->IsThisEnabled());
  EXPECT_EQ(LastIcon(), "notify");
  EXPECT_FALSE(w_->warningPending()) << w_->pendingMessage();
  EXPECT_TRUE(iconEvents_.notifications.empty());
  EXPECT_EQ(w_->retryPackage(), -1);
  EXPECT_TRUE(w_->retryTimer() == nullptr || !w_->retryTimer()->IsRunning()) << "retried";
  EXPECT_TRUE(window_->IsOkToCheckForUpdates());
}

// A listing that names no package for the driver's newer version: the row offers no Update,
// and no way of asking for the download starts one (nor retries it) — the display and the work
// follow the one rule. Each half of the package's name missing is enough.
TEST_F(DownloadsTest, NoDownloadWhereTheListingNamesNoPackage) {
  struct Case {
    const char* listing;
    std::function<void(Product&)> change;
  };
  const Case cases[] = {
      {"no package address", [](Product& p) { p.SetPkgURL(wxString()); }},
      {"no package file name", [](Product& p) { p.SetDownloadFileName(wxString()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing);
    UpdateCheckResult result = TypicalResult(false);
    c.change(result.Products[0].SubProducts[0]);
    Deliver(1, result);
    ZUVListRowPanel* row = Row(kKR5);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->GetActionButton()->IsShown())
        << "the row offers " << row->GetActionButton()->GetLabelText();
    EXPECT_FALSE(row->GetUpToDateLabel()->IsShown()) << "a newer version is no up to date";
    // Asked for anyway: by a request, a resume, the retry a failed download left.
    iconEvents_.notifications.clear();
    EXPECT_EQ(window_->DownloadUpdate(false, kKR5), -1);
    wxCommandEvent resume(wxEVT_BUTTON, ID_RESUME_DOWNLOAD);
    resume.SetExtraLong(kKR5);
    window_->GetEventHandler()->ProcessEvent(resume);
    w_->retryPackage() = kKR5;
    window_->StartDownloadRetryTimer();
    RetryTick(window_);
    Pump();
    EXPECT_EQ(w_->liveDownloaders(kKR5), 0) << "a download of no package started";
    EXPECT_FALSE(window_->IsDownloadInProgress());
    EXPECT_EQ(w_->retryPackage(), -1) << "the retry of a download that cannot be goes on";
    EXPECT_FALSE(w_->retryTimer()->IsRunning());
    EXPECT_FALSE(w_->warningPending()) << w_->pendingMessage();
    EXPECT_TRUE(iconEvents_.notifications.empty());
    EXPECT_NE(w_->product(kKR5)->GetDownloadStatus(), 5) << "reported as a failed download";
    DrainDownloaders();
  }
}

TEST_F(DownloadsTest, QuitDuringAStalledDownload) {
  Deliver(1, TypicalResult(false));
  Stalling(w_->product(kKR5));
  ASSERT_EQ(window_->DownloadUpdate(false, kKR5), 0);
  ASSERT_TRUE(WaitFor([this] { return Row(kKR5)->GetShortStatusText()->IsShown(); }));
  Pump(200);  // the transfer has started and waits on the silent server
  ASSERT_TRUE(window_->IsDownloadInProgress());
  window_->PauseAllDownloadsOnAppExit();
  EXPECT_EQ(Row(kKR5)->GetShortStatusText()->GetLabel(), "Pausing");
  EXPECT_TRUE(window_->WaitForDownloadersToEnd(std::chrono::seconds(10)));
  Pump(100);
  EXPECT_EQ(w_->downloaders().count(kKR5), 0u) << "the exit status only clears the map";
  EXPECT_EQ(w_->product(kKR5)->GetDownloadStatus(), 1);
}

// A check runs while work begins on the listed version's folder (the answer to the Update
// question came meanwhile) and finds a newer version: whether or not its result is listed,
// the folder and the package in it stay while the work uses them; the first check listed
// once nothing uses them any more removes them.
TEST_F(DownloadsTest, CheckKeepsTheDownloadFolderWorkUses) {
  struct Held {
    std::atomic<bool> asked{false};
    std::atomic<bool> release{false};
  };
  auto held = std::make_shared<Held>();
  tavro::pipeline::CheckerServices checks;
  checks.productMaster = [](const wxString&, const wxString&,
                            std::vector<ProductMasterNode>* entries) {
    ProductMasterNode entry;
    entry.PID = wxS("10000986");
    entries->push_back(entry);
    return 1;
  };
  checks.readInstalledDrivers = [](std::vector<Product>* drivers) {
    drivers->push_back(MakeProduct(kKR5, "KR5", 3, "6.3.0", ""));
  };
  checks.productQuery = [held](Product* container, const wxString&, const wxString&) {
    held->asked = true;
    // Bounded: a test that failed before the release leaves no thread waiting for good.
    for (int i = 0; i < 6000 && !held->release; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (Product& sub : container->SubProducts) {
      sub.SetAvailableVersion(wxS("6.3.2"));
      sub.SetPkgURL(wxS("https://127.0.0.1:9/KR5_Patch.dmg"));
    }
    return 1L;
  };
  checks.reportingValue = [](const wxString&) { return wxString(); };
  checkerServices_.reset();
  checkerServices_ = std::make_unique<tavro::mainwindow::ScopedCheckerServices>(checks);

  struct Case {
    const char* name;
    std::function<void(UpdaterWindowTestAccess&)> begin;  // while the check runs
    std::function<void(UpdaterWindowTestAccess&)> end;
  } const cases[] = {
      {"a download runs",
       [](UpdaterWindowTestAccess& w) {
         w.downloaders()[kKR5] = reinterpret_cast<ZUDownloader*>(0x1);
       },
       [](UpdaterWindowTestAccess& w) { w.downloaders().erase(kKR5); }},
      {"an installation runs",
       [](UpdaterWindowTestAccess& w) {
         w.installer() = reinterpret_cast<PackageInstaller*>(0x1);
       },
       [](UpdaterWindowTestAccess& w) { w.installer() = nullptr; }},
      {"the download ended and its package waits for its installation",
       [](UpdaterWindowTestAccess& w) {
         w.product(kKR5)->SetDownloadStatus(4);
         w.installQueue().push_back({{wxS("KR5"), 2}});
       },
       [](UpdaterWindowTestAccess& w) { w.installQueue().clear(); }},
      {"a paused download's part",
       [](UpdaterWindowTestAccess& w) { w.product(kKR5)->SetDownloadStatus(2); }, nullptr},
      {"a failed download's retry waits",
       [](UpdaterWindowTestAccess& w) { w.retryPackage() = kKR5; },
       [](UpdaterWindowTestAccess& w) { w.retryPackage() = -1; }},
  };
  const wxString oldFolder =
      GetDownloadSaveLocationForPackage(wxS("Patch_Drivers"), wxS("6.3.1"), false);
  const std::string package = oldFolder.utf8_string() + "/KR5_Patch.dmg";
  const std::string newFolder =
      GetDownloadSaveLocationForPackage(wxS("Patch_Drivers"), wxS("6.3.2"), false).utf8_string();
  auto check = [&] {
    window_->CheckIfUpdatesAvailable(false);
    return WaitFor([this] { return w_->checker() == nullptr; }, std::chrono::seconds(60));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(oldFolder.utf8_string());
    ASSERT_TRUE(tavro::testing::WriteFile(package, "the package"));
    UpdateCheckResult listed;
    Product drivers = MakeProduct(kDrivers, "DRV", 0, "", "");
    drivers.SetIsStandalone(false);
    Product kr5 = MakeProduct(kKR5, "KR5", 3, "6.3.0", "6.3.1");
    kr5.SetPkgSaveDir(oldFolder);
    kr5.SetDownloadFileName(wxS("KR5_Patch.dmg"));
    drivers.SubProducts.push_back(kr5);
    listed.Products.push_back(drivers);
    Deliver(1, listed);

    held->asked = false;
    held->release = false;
    window_->CheckIfUpdatesAvailable(false);
    ASSERT_TRUE(WaitFor([&] { return held->asked.load(); }, std::chrono::seconds(60)));
    c.begin(*w_);
    held->release = true;
    ASSERT_TRUE(WaitFor([this] { return w_->checker() == nullptr; }, std::chrono::seconds(60)));
    Pump();
    EXPECT_EQ(tavro::testing::ReadFile(package), "the package");
    if (c.end) c.end(*w_);

    // Nothing uses it now: the next listed check prunes it and keeps the listed version.
    ASSERT_TRUE(check());
    EXPECT_FALSE(std::filesystem::exists(oldFolder.utf8_string()));
    EXPECT_TRUE(std::filesystem::is_directory(newFolder));
    w_->retryPackage() = -1;
  }
}

// A write error (a full disk, a folder that cannot be written) arms no retry: the row gets
// its button back, and its click starts the download again.
TEST_F(DownloadsTest, WriteErrorGivesTheRowItsButtonBack) {
  Deliver(1, TypicalResult(false));
  window_->Show(true);
  Stalling(w_->product(kKR5));
  ZUVListRowPanel* row = Row(kKR5);
  ASSERT_NE(row, nullptr);
  const wxString label = row->GetActionButton()->GetLabelText();
  // The download had started: the row showed its progress in the button's place.
  PostStatus(ID_DOWNLOAD_COMPONENT_STARTED, ZuvRequestMap{{"PKG_ID", kKR5}});
  ASSERT_FALSE(row->GetActionButton()->IsShownOnScreen());
  w_->downloaders()[kKR5] = nullptr;
  wxThreadEvent e(wxEVT_THREAD, ID_DOWNLOAD_COMPONENT_COMPLETED);
  e.SetPayload(ZuvRequestMap{{"PKG_ID", kKR5}, {"STATUS", 23}});
  window_->GetEventHandler()->ProcessEvent(e);
  Pump();
  EXPECT_EQ(w_->product(kKR5)->GetDownloadStatus(), 5);
  EXPECT_FALSE(w_->retryTimer() != nullptr && w_->retryTimer()->IsRunning());
  // Once the warning is answered.
  window_->CloseWarningMessageWindow();
  Pump();
  EXPECT_TRUE(row->GetActionButton()->IsShownOnScreen()) << "no way to download again";
  EXPECT_TRUE(row->GetActionButton()->IsEnabled());
  EXPECT_EQ(row->GetActionButton()->GetLabelText(), label);
  // The row's click, as the user makes it: its in-use question answered, the download runs.
  wxCommandEvent click(wxEVT_BUTTON, row->GetActionButton()->GetId());
  click.SetEventObject(row->GetActionButton());
  row->GetActionButton()->GetEventHandler()->ProcessEvent(click);
  wxTEST_DIALOG(Pump(50), wxExpectDismissableModal<ZUMessageDialog>(wxID_OK));
  EXPECT_TRUE(WaitFor([this] { return window_->IsDownloadInProgress(); }));
  DrainDownloaders();
}

// A check that fails on a disk with no room left says so; otherwise, or when the free space
// cannot be read, it is the connection error.
TEST_F(DownloadsTest, FailedCheckOnAFullDiskSaysSo) {
  struct Case {
    const char* name;
    bool readable;
    long long freeBytes;
    const char* message;
  } const cases[] = {
      {"no room left", true, 0,
       "There is not enough space on the disk to check for updates. Please free some space and "
       "try again."},
      {"under a megabyte", true, 1048575,
       "There is not enough space on the disk to check for updates. Please free some space and "
       "try again."},
      {"room enough", true, 1048576,
       "Connection error. Please check your network connection and try again."},
      {"free space unreadable", false, 0,
       "Connection error. Please check your network connection and try again."},
  };
  window_->Show(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavro::foundation::ScopedFreeSpace disk([&c](const wxString&, wxLongLong& bytes) {
      bytes = c.freeBytes;
      return c.readable;
    });
    window_->CloseWarningMessageWindow();
    Deliver(-1, UpdateCheckResult{});
    wxString shown = w_->statusText()->GetLabel();
    shown.Replace(wxS("\n"), wxS(" "));
    EXPECT_EQ(shown.utf8_string(), c.message);
    ASSERT_NE(w_->warning(), nullptr);
    wxString warned = w_->warning()->GetMessageText()->GetLabel();
    warned.Replace(wxS("\n"), wxS(" "));
    EXPECT_EQ(warned.utf8_string(), c.message);
  }
}

// A downloader that outlives the window (the quit wait ran out) reaches neither the
// destroyed window nor freed memory: its slot, lock and product stay behind.
TEST_F(DownloadsTest, DownloaderOutlivesTheWindow) {
  Deliver(1, TypicalResult(false));
  Stalling(w_->product(kKR5));
  ASSERT_EQ(window_->DownloadUpdate(false, kKR5), 0);
  ZUDownloader* const* slot = w_->slotOf(kKR5);
  ASSERT_NE(slot, nullptr);
  ZUDownloader* thread = *slot;
  wxCriticalSection& lock = w_->downloadLock();
  Pump(200);
  EXPECT_FALSE(window_->WaitForDownloadersToEnd(std::chrono::milliseconds(100)));
  window_->CutRunningWorkers();
  window_->Destroy();
  window_ = nullptr;
  Pump(100);
  thread->AbortCurrentDownload(-4);  // alive until it sees this: its slot is still set
  EXPECT_TRUE(WaitFor(
      [slot, &lock] {
        wxCriticalSectionLocker hold(lock);
        return *slot == nullptr;
      },
      std::chrono::seconds(10)));
}


// A user who confirms every box at once; the boxes' texts are kept, in order.
class RecordingUser : public wxModalDialogHook {
 public:
  RecordingUser() { Register(); }
  std::vector<wxString> texts;

 protected:
  int Enter(wxDialog* dialog) override {
    auto* message = dynamic_cast<wxMessageDialogBase*>(dialog);
    texts.push_back(message != nullptr ? message->GetMessage() : dialog->GetTitle());
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
};

// A newer updater listed without a package (an empty address) is not required first: a
// driver's Update downloads the driver, and no work is saved for a relaunch.
TEST_F(DownloadsTest, AnUpdaterListedWithoutAPackageIsNotRequired) {
  UpdateCheckResult result = TypicalResult(true);
  result.Products.back().SetPkgURL(wxEmptyString);
  Deliver(1, result);
  ASSERT_NE(Row(kUpdater), nullptr) << "the updater is listed";
  EXPECT_EQ(w_->selfUpdateProduct(), nullptr);
  Stalling(w_->product(kKR5));
  RecordingUser user;
  std::vector<wxString>& boxes = user.texts;
  PressUpdate(kKR5);
  Pump();
  user.Unregister();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Confirm") << "the driver's in-use question";
  EXPECT_EQ(w_->liveDownloaders(kKR5), 1) << "the driver's download";
  EXPECT_FALSE(w_->selfUpdateDownloading());
  EXPECT_TRUE(Row(kKR5)->IsShown());
  EXPECT_FALSE(std::filesystem::exists(GetSelfUpdateFileSavePath().utf8_string()));
  DrainDownloaders();
}

// The updater's download asked for while another row's retry waits, and ending while a
// driver's installation runs: the retry ends with the request, the update tool starts only
// once the installation has ended (and the driver reads updated), and then it does.
TEST_F(DownloadsTest, TheSelfUpdateWaitsForTheRunningInstallation) {
  Deliver(1, TypicalResult(true));
  ASSERT_NE(w_->selfUpdateProduct(), nullptr);
  w_->retryPackage() = kKR5;
  window_->StartDownloadRetryTimer();
  RecordingUser user;
  std::vector<wxString>& boxes = user.texts;
  PressUpdate(kUpdater);
  Pump();
  ASSERT_EQ(boxes.size(), 1u) << "the updater's own question";
  EXPECT_EQ(w_->retryPackage(), -1) << "the driver's retry outlived the self-update's request";
  EXPECT_FALSE(w_->retryTimer()->IsRunning());
  ASSERT_TRUE(w_->selfUpdateDownloading());
  DrainDownloaders();

  // A driver's installation runs (as the retry's download would have started it) when the
  // updater's download ends.
  w_->installer() = reinterpret_cast<PackageInstaller*>(0x1);
  iconEvents_.menus.clear();
  boxes.clear();
  PostThread(ID_DOWNLOAD_THREAD_COMPLETED, kUpdater, 0);
  Pump(100);
  EXPECT_TRUE(boxes.empty()) << "the hand-over ran during the installation: " << boxes[0];
  EXPECT_TRUE(iconEvents_.menus.empty()) << "a quit was asked during the installation";

  // The installation ends: the driver reads updated, then the hand-over runs (here it fails,
  // no image was downloaded: the user is told and the updater quits).
  PostStatus(ID_INSTALL_COMPONENT_STARTED,
             {{"MAIN_PKG_ID", kKR5}, {"SUB_PKG_ID", kKR5}, {"OPERATION", 1}});
  PostStatus(ID_INSTALL_COMPONENT_COMPLETED,
             {{"MAIN_PKG_ID", kKR5}, {"SUB_PKG_ID", kKR5}, {"STATUS", 0}, {"OPERATION", 1}});
  EXPECT_EQ(w_->product(kKR5)->GetInstalledVersion(), "5.2");
  EXPECT_TRUE(boxes.empty()) << "the hand-over ran before the installation's end";
  w_->installer() = nullptr;
  PostThread(ID_INSTALL_THREAD_COMPLETED, 0, 0);
  Pump(100);
  user.Unregister();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "The printer driver updated successfully.");
  EXPECT_EQ(boxes[1], "Failed to update Tavro Driver Updater.Please try again.");
  EXPECT_EQ(iconEvents_.menus, std::vector<int>{ID_QUIT_APPLICATION});
}


// A user who answers each box OK once `whileOpen` has run with the box still open, as the
// box's own event loop runs what comes meanwhile. Registered before the window, it lets the
// window see each box open. Keeps each box's text and whether it opened inside another box.
class UserInsideBoxes : public wxModalDialogHook {
 public:
  std::vector<wxString> texts;
  std::vector<bool> inside;
  std::function<void()> whileOpen;

 protected:
  int Enter(wxDialog* dialog) override {
    auto* message = dynamic_cast<wxMessageDialogBase*>(dialog);
    texts.push_back(message != nullptr ? message->GetMessage() : dialog->GetTitle());
    inside.push_back(depth_ > 0);
    ++depth_;
    if (whileOpen) std::exchange(whileOpen, nullptr)();
    --depth_;
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}

 private:
  int depth_ = 0;
};

// The box open when the updater's own download ends.
struct BoxAtTheHandOver {
  const char* name;
  bool successBox;   // the installation's success box; else a box of the installer's message
  const char* text;  // what the box says
};

const BoxAtTheHandOver kBoxesAtTheHandOver[] = {
    {"installer_message", false, "The driver files are currently in use."},
    {"success_box", true, "The printer driver updated successfully."},
};

// The updater's download ends while a box is open (an installation's failure message, its
// success box): the update tool may start only once the program can quit at once, so the
// hand-over (here it fails, no image was downloaded: the user is told and the updater quits)
// comes after the box is answered, never inside it.
TEST_F(DownloadsTest, TheSelfUpdateIsHandedOverOnlyOnceNoBoxIsOpen) {
  for (const BoxAtTheHandOver& c : kBoxesAtTheHandOver) {
    SCOPED_TRACE(c.name);
    DestroyWindow();
    UserInsideBoxes user;
    user.Register();
    CreateWindow();
    Deliver(1, TypicalResult(true));
    ASSERT_NE(w_->selfUpdateProduct(), nullptr);
    PressUpdate(kUpdater);
    Pump();
    ASSERT_EQ(user.texts.size(), 1u) << "the updater's own question";
    ASSERT_TRUE(w_->selfUpdateDownloading());
    DrainDownloaders();

    user.texts.clear();
    user.inside.clear();
    iconEvents_.menus.clear();
    // Handled as the box's own loop handles it: the event, then what it posted.
    user.whileOpen = [this] {
      wxThreadEvent ended(wxEVT_THREAD, ID_DOWNLOAD_THREAD_COMPLETED);
      ended.SetExtraLong(kUpdater);
      window_->GetEventHandler()->ProcessEvent(ended);
      for (int round = 0; round < 3; ++round) wxTheApp->ProcessPendingEvents();
    };
    if (c.successBox)
      PostThread(ID_INSTALL_THREAD_COMPLETED, 0, 0);
    else
      PostThread(ID_INSTALL_MESSAGE, 0, 0, wxString::FromUTF8(c.text));
    Pump(100);
    user.Unregister();
    ASSERT_EQ(user.texts.size(), 2u);
    EXPECT_EQ(user.texts[0], wxString::FromUTF8(c.text));
    EXPECT_EQ(user.texts[1], "Failed to update Tavro Driver Updater.Please try again.");
    EXPECT_FALSE(user.inside[1]) << "the hand-over ran while the box was open";
    EXPECT_EQ(iconEvents_.menus, std::vector<int>{ID_QUIT_APPLICATION});
  }
}

// Delivers a check's result as the status-icon controller does once the last box has closed:
// from that box's end, after the caller has returned to the loop.
class ResultAfterTheLastBox : public wxModalDialogHook {
 public:
  std::function<void()> deliver;

 protected:
  int Enter(wxDialog*) override { return wxID_NONE; }
  void Exit(wxDialog*) override {
    if (deliver) wxTheApp->CallAfter(std::exchange(deliver, nullptr));
  }
};

// The updater's image downloaded while a box is open, and a check's result held until that
// box closes: the hand-over waits for the box, and once it closes goes on with the updater's
// record it downloaded, whichever the toolkit tells of the close first (it tells the hook
// registered last first). A listing before the hand-over would replace that record, and the
// hand-over would look for the image of the new one.
TEST_F(DownloadsTest, TheHandOverUnderABoxKeepsItsRecordWhicheverWatcherHearsFirst) {
  for (const bool controllerFirst : {false, true}) {
    SCOPED_TRACE(controllerFirst ? "the controller hears of the close first"
                                 : "the window hears of the close first");
    DestroyWindow();
    ResultAfterTheLastBox controller;
    // Registered last, a hook hears first.
    if (!controllerFirst) controller.Register();
    CreateWindow();
    if (controllerFirst) controller.Register();
    const wxString downloaded = wxString::FromUTF8(tmp_.mkdir(controllerFirst ? "a1" : "a2"));
    const wxString listedLater = wxString::FromUTF8(tmp_.mkdir(controllerFirst ? "b1" : "b2"));
    UpdateCheckResult first = TypicalResult(true);
    first.Products.back().SetPkgSaveDir(downloaded);
    Deliver(1, first);
    ASSERT_NE(w_->selfUpdateProduct(), nullptr);
    {
      RecordingUser user;
      PressUpdate(kUpdater);
      Pump();
      ASSERT_EQ(user.texts.size(), 1u) << "the updater's own question";
    }
    ASSERT_TRUE(w_->selfUpdateDownloading());
    DrainDownloaders();

    // A box of the program is open when the image's download ends; the check's result waits
    // for its close.
    UpdateCheckResult later = TypicalResult(true);
    later.Products.back().SetPkgSaveDir(listedLater);
    controller.deliver = [this, later] {
      w_->checker() = nullptr;
      window_->ShowUpdateCheckResult(1, later);
    };
    ::testing::internal::CaptureStdout();
    wxDialog box(window_, wxID_ANY, "A box");
    wxString whileTheBoxIsOpen;
    box.CallAfter([this, &box, &whileTheBoxIsOpen] {
      PostThread(ID_DOWNLOAD_THREAD_COMPLETED, kUpdater, 0);
      Pump();
      if (Row(kUpdater)->IsShortStatusLineShown())
        whileTheBoxIsOpen = Row(kUpdater)->GetShortStatusText()->GetLabel();
      box.EndModal(wxID_OK);
    });
    box.ShowModal();
    EXPECT_EQ(whileTheBoxIsOpen, "Waiting") << "the updater's row while its hand-over waits";
    // The hand-over runs once the box has gone (here it fails: no image was downloaded).
    RecordingUser user;
    Pump(200);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(user.texts.size(), 1u) << out;
    EXPECT_EQ(user.texts[0], "Failed to update Tavro Driver Updater.Please try again.");
    EXPECT_NE(out.find("Wrong path::" + downloaded.utf8_string() + "/"), std::string::npos)
        << "the hand-over looked for another image than the one downloaded:\n"
        << out;
    controller.Unregister();
  }
}

// The updater's update accepted while a driver's installation began behind its question
// waits for that installation; a timed check that starts while the installation's success
// box is open leaves it waiting: once the box is answered, the updater downloads.
TEST_F(DownloadsTest, ATimedCheckDuringTheSuccessBoxKeepsTheAcceptedSelfUpdate) {
  Deliver(1, TypicalResult(true));
  ASSERT_NE(w_->selfUpdateProduct(), nullptr);
  Stalling(w_->product(kUpdater));
  UserInsideBoxes user;
  user.Register();
  // The driver's installation begins while the updater's question is open.
  user.whileOpen = [this] { w_->installer() = reinterpret_cast<PackageInstaller*>(0x1); };
  PressUpdate(kUpdater);
  Pump();
  ASSERT_EQ(user.texts.size(), 1u) << "the updater's own question";
  ASSERT_TRUE(w_->selfUpdateDownloading());
  EXPECT_EQ(w_->liveDownloaders(kUpdater), 0) << "the updater downloads during the installation";

  // The installation ends; while its success box is open, the timed check starts.
  w_->installer() = nullptr;
  bool checkStarted = false;
  user.whileOpen = [this, &checkStarted] {
    window_->CheckIfUpdatesAvailable(true);
    checkStarted = window_->IsUpdateCheckInProgress();
  };
  PostThread(ID_INSTALL_THREAD_COMPLETED, 0, 0);
  Pump(100);
  user.Unregister();
  ASSERT_EQ(user.texts.size(), 2u);
  EXPECT_EQ(user.texts[1], "The printer driver updated successfully.");
  EXPECT_TRUE(checkStarted) << "the timed check began during the success box";
  EXPECT_EQ(w_->liveDownloaders(kUpdater), 1) << "the accepted self-update was dropped";
  DrainDownloaders();
}

// How a check meets a running download.
enum class CheckMeets {
  ResultArrives,    // a check begun before the download ends
  CheckAsked,       // a check asked meanwhile (as an installation refused for a changed
                    // driver asks)
  IntervalReached,  // the status item's timed check, whose next tick may be a day away
};

struct CheckBesideADownload {
  const char* name;
  CheckMeets how;
};

const CheckBesideADownload kChecksBesideADownload[] = {
    {"result_arrives", CheckMeets::ResultArrives},
    {"check_asked", CheckMeets::CheckAsked},
    {"interval_reached", CheckMeets::IntervalReached},
};

// A check's result that comes while a download runs is not listed, and a check asked while it
// runs does not start, nor does the timed one; either way, once the download has ended, the
// window checks by itself.
TEST_F(DownloadsTest, ACheckSetAsideForADownloadRunsOnceItHasEnded) {
  int checks = 0;
  icon_->Bind(wxEVT_THREAD, [&checks](wxThreadEvent& e) {
    if (e.GetId() == ID_UPDATE_CHECK_COMPLETED) ++checks;
    e.Skip();
  });
  for (const CheckBesideADownload& c : kChecksBesideADownload) {
    SCOPED_TRACE(c.name);
    Deliver(1, TypicalResult(false));
    Stalling(w_->product(kKR5));
    RecordingUser user;
    PressUpdate(kKR5);
    Pump();
    user.Unregister();
    ASSERT_EQ(w_->liveDownloaders(kKR5), 1) << "the driver downloads";
    checks = 0;
    if (c.how == CheckMeets::ResultArrives) {
      Deliver(1, TypicalResult(true));
      EXPECT_EQ(Row(kUpdater), nullptr) << "the result was listed under the running download";
    } else if (c.how == CheckMeets::CheckAsked) {
      window_->CheckIfUpdatesAvailable(false);
    } else {
      window_->CheckAtTheInterval();
    }
    EXPECT_FALSE(window_->IsUpdateCheckInProgress());

    // The download ends (paused by the user); a check runs.
    wxCommandEvent pause(wxEVT_BUTTON, ID_PAUSE_DOWNLOAD);
    pause.SetExtraLong(kKR5);
    window_->GetEventHandler()->ProcessEvent(pause);
    ASSERT_TRUE(WaitFor([&] { return checks == 1 && !window_->IsUpdateCheckInProgress(); }))
        << "no check after the download ended";
    EXPECT_EQ(w_->liveDownloaders(kKR5), 0);
    // Its result (the double's service fails) is listed with its warning, which goes.
    window_->CloseWarningMessageWindow();
    Pump();
  }
}

// Checks set aside while a download runs run as one once it has ended, as the user's check
// when any of them was the user's: a tick or an automatic check's result set aside beside the
// user's own request (a Revert's refresh) must not make it automatic, which with news and
// AutoDownload on would press a row's Update by itself. Only ticks make an automatic check.
TEST_F(DownloadsTest, ASetAsideCheckKeepsTheUsersModeTable) {
  int checks = 0;
  icon_->Bind(wxEVT_THREAD, [&checks](wxThreadEvent& e) {
    if (e.GetId() == ID_UPDATE_CHECK_COMPLETED) ++checks;
    e.Skip();
  });
  enum Request { kUsers, kTick, kAutomaticResult };
  struct Case {
    const char* name;
    std::vector<Request> requests;
    bool automatic;
  } cases[] = {
      {"the user's, then a tick", {kUsers, kTick}, false},
      {"a tick, then the user's", {kTick, kUsers}, false},
      {"the user's, then an automatic check's result", {kUsers, kAutomaticResult}, false},
      {"an automatic check's result, then the user's", {kAutomaticResult, kUsers}, false},
      {"the user's alone", {kUsers}, false},
      {"ticks and an automatic check's result", {kTick, kAutomaticResult, kTick}, true},
  };
  SetUpdatePreferences("AutoDownload", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deliver(1, TypicalResult(false));
    Stalling(w_->product(kKR5));
    RecordingUser user;
    PressUpdate(kKR5);
    Pump();
    user.Unregister();
    ASSERT_EQ(w_->liveDownloaders(kKR5), 1) << "the driver downloads";
    for (Request r : c.requests) {
      if (r == kUsers)
        window_->CheckIfUpdatesAvailable(false);
      else if (r == kTick)
        window_->CheckAtTheInterval();
      else
        Deliver(1, TypicalResult(false), true);
    }
    EXPECT_FALSE(window_->IsUpdateCheckInProgress());
    checks = 0;
    wxCommandEvent pause(wxEVT_BUTTON, ID_PAUSE_DOWNLOAD);
    pause.SetExtraLong(kKR5);
    window_->GetEventHandler()->ProcessEvent(pause);
    ASSERT_TRUE(WaitFor([&] { return checks == 1 && !window_->IsUpdateCheckInProgress(); }))
        << "no check after the download ended";
    window_->CloseWarningMessageWindow();
    Pump();
    // What the set-aside check finds, listed as its result: news, with a product to download.
    UpdateCheckResult news = TypicalResult(false);
    news.Products.push_back(MakeProduct(kGXB, "CAN", 3, "1.0", "2.0"));
    std::vector<int> pressed;
    window_->ShowUpdateCheckResult(1, news);
    for (ZUVListRowPanel* row : w_->rows())
      row->Bind(wxEVT_BUTTON, [&pressed](wxCommandEvent& e) {
        if (e.GetId() == ID_ROW_ACTION_BUTTON)
          pressed.push_back(static_cast<int>(e.GetExtraLong()));
        else
          e.Skip();
      });
    Pump(100);
    EXPECT_EQ(!pressed.empty(), c.automatic) << "a row's Update pressed by itself";
    window_->CloseWarningMessageWindow();
    DrainDownloaders();
    Pump();
  }
}

// A check asked for while a timed check runs (whose result may be read before a change) runs
// once that check's result arrives, as the user's check when any request for it was the
// user's: an installation that ends during the timed check, or an automatic request after
// the user's, must not make it automatic, which with news and AutoDownload on would press a
// row's Update by itself. Only automatic requests make an automatic check.
TEST_F(DownloadsTest, ACheckAskedAgainKeepsTheUsersModeTable) {
  // The checks' own results are held here; the test hands over the results it means.
  int arrived = 0;
  icon_->Bind(wxEVT_THREAD, [&arrived](wxThreadEvent& e) {
    if (e.GetId() == ID_UPDATE_CHECK_COMPLETED)
      ++arrived;
    else
      e.Skip();
  });
  enum Request { kUsers, kAutomatic, kInstallEnds };
  struct Case {
    const char* name;
    std::vector<Request> requests;
    bool automatic;
  } cases[] = {
      {"the user's, then an installation ends", {kUsers, kInstallEnds}, false},
      {"an installation ends, then the user's", {kInstallEnds, kUsers}, false},
      {"the user's, then an automatic request", {kUsers, kAutomatic}, false},
      {"the user's alone", {kUsers}, false},
      {"an installation ends alone", {kInstallEnds}, true},
      {"an automatic request, then an installation ends", {kAutomatic, kInstallEnds}, true},
  };
  SetUpdatePreferences("AutoDownload", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deliver(1, TypicalResult(false));
    arrived = 0;
    // The timed check.
    window_->CheckIfUpdatesAvailable(true);
    ASSERT_TRUE(window_->IsUpdateCheckInProgress());
    {
      RecordingUser user;
      for (Request r : c.requests) {
        if (r == kUsers) {
          window_->CheckIfUpdatesAvailable(false);
        } else if (r == kAutomatic) {
          window_->CheckIfUpdatesAvailable(true);
        } else {
          PostThread(ID_INSTALL_THREAD_COMPLETED, 0, 0);
          Pump(100);
        }
      }
      user.Unregister();
    }
    ASSERT_TRUE(WaitFor([&] { return arrived == 1; })) << "the timed check's result";
    // Handed over as the controller does: not listed, and the check asked again runs.
    w_->checker() = nullptr;
    window_->ShowUpdateCheckResult(1, TypicalResult(false));
    ASSERT_TRUE(window_->IsUpdateCheckInProgress()) << "the check asked again runs";
    ASSERT_TRUE(WaitFor([&] { return arrived == 2; })) << "the check asked again ends";
    w_->checker() = nullptr;
    window_->CloseWarningMessageWindow();
    Pump();
    // What it finds, listed as its result: news, with a product to download.
    UpdateCheckResult news = TypicalResult(false);
    news.Products.push_back(MakeProduct(kGXB, "CAN", 3, "1.0", "2.0"));
    std::vector<int> pressed;
    window_->ShowUpdateCheckResult(1, news);
    for (ZUVListRowPanel* row : w_->rows())
      row->Bind(wxEVT_BUTTON, [&pressed](wxCommandEvent& e) {
        if (e.GetId() == ID_ROW_ACTION_BUTTON)
          pressed.push_back(static_cast<int>(e.GetExtraLong()));
        else
          e.Skip();
      });
    Pump(100);
    EXPECT_EQ(!pressed.empty(), c.automatic) << "a row's Update pressed by itself";
    window_->CloseWarningMessageWindow();
    DrainDownloaders();
    Pump();
  }
}

// A failed download's retry while checks keep coming, each stopping the retry's timer and its
// listing starting it again, every one sooner than the retry's interval: the time already
// waited counts, so the retry downloads once the interval has passed since the failure, not
// never.
TEST_F(DownloadsTest, TheRetryComesWhileChecksKeepInterruptingIt) {
  tavro::testing::WriteFile(resources_ + "/Reporting.settings",
                            "REPORTING_URL=http://127.0.0.1:9/\n"
                            "REPORTING_QA_URL=http://127.0.0.1:9/\n"
                            "DOWNLOAD_RETRY_INTERVAL_MS=1500\n");
  // Each check lists the driver again, under its id, its package on the silent server.
  const auto listing = [this] {
    UpdateCheckResult result = TypicalResult(false);
    for (Product& sub : result.Products.front().SubProducts)
      if (sub.GetButtonId() == kKR5) Stalling(&sub);
    return result;
  };
  icon_->Bind(wxEVT_THREAD, [this, listing](wxThreadEvent& e) {
    if (e.GetId() != ID_UPDATE_CHECK_COMPLETED) return e.Skip();
    window_->ShowUpdateCheckResult(1, listing());
  });
  int downloads = 0;
  window_->Bind(wxEVT_THREAD, [&downloads](wxThreadEvent& e) {
    if (e.GetId() == ID_DOWNLOAD_COMPONENT_STARTED) ++downloads;
    e.Skip();
  });
  Deliver(1, listing());
  PostStatus(ID_DOWNLOAD_COMPONENT_COMPLETED, {{"PKG_ID", kKR5}, {"STATUS", 22}});
  ASSERT_EQ(w_->retryPackage(), kKR5) << "the failure armed a retry";
  window_->CloseWarningMessageWindow();

  int checks = 0;
  const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kSignBound;
  while (downloads == 0 && std::chrono::steady_clock::now() < deadline) {
    window_->CheckIfUpdatesAvailable(false);
    ASSERT_TRUE(WaitFor([this] { return !window_->IsUpdateCheckInProgress(); }));
    ++checks;
    // The next check comes well within the retry's interval.
    Pump(200);
  }
  EXPECT_GT(downloads, 0) << "no retry in " << checks << " checks";
  EXPECT_GT(checks, 1) << "the retry came before any check stopped it";
  DrainDownloaders();
}

// The status item's timed check with nothing else running starts a check; with a check
// running it leaves that one alone, whose result is then listed (not discarded for a check
// of its own, as one asked for by a change to the drivers would be).
TEST_F(DownloadsTest, TheIntervalsTickChecksUnlessACheckRuns) {
  int checks = 0;
  icon_->Bind(wxEVT_THREAD, [&checks](wxThreadEvent& e) {
    if (e.GetId() == ID_UPDATE_CHECK_COMPLETED) ++checks;
    e.Skip();
  });
  struct Case {
    const char* name;
    bool checkRuns;
    const char* line;
  } cases[] = {
      {"idle", false, "Update interval reached. Will check for updates."},
      {"check_runs", true,
       "Update interval reached. Will skip update check since updater is not in idle state."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deliver(1, TypicalResult(false));
    checks = 0;
    ::testing::internal::CaptureStdout();
    if (c.checkRuns) window_->CheckIfUpdatesAvailable(false);
    window_->CheckAtTheInterval();
    EXPECT_TRUE(window_->IsUpdateCheckInProgress());
    const bool ended = WaitFor([&] { return checks >= 1 && !window_->IsUpdateCheckInProgress(); });
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended) << out;
    EXPECT_EQ(checks, 1) << out;
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(out.find("Check result not listed"), std::string::npos) << out;
    window_->CloseWarningMessageWindow();
    Pump();
  }
}

// Where the driver's retry comes from while the self-update's question is open.
struct RetryBehindTheQuestion {
  const char* name;
  bool armedBefore;    // a failed download armed it before the question opened
  bool failsBehind;    // the driver's download running at the question fails while it is open
};

const RetryBehindTheQuestion kRetriesBehindTheQuestion[] = {
    {"armed_before", true, false},
    {"download_fails_behind", false, true},
    {"both", true, true},
};

// The self-update's question has only OK, which ends a driver's pending retry: the retry's
// timer is not armed while the question is open, whether the retry was pending when it
// opened or a download that was running fails behind it, so no tick starts the driver's
// download behind it for the self-update to wait for.
TEST_F(DownloadsTest, NoRetryTicksBehindTheSelfUpdateQuestion) {
  for (const RetryBehindTheQuestion& c : kRetriesBehindTheQuestion) {
    SCOPED_TRACE(c.name);
    Deliver(1, TypicalResult(true));
    ASSERT_NE(w_->selfUpdateProduct(), nullptr);
    if (c.armedBefore) {
      w_->retryPackage() = kKR5;
      window_->StartDownloadRetryTimer();
    }
    UserInsideBoxes user;
    user.Register();
    bool armed = true;
    user.whileOpen = [this, &armed, &c] {
      if (c.failsBehind) {
        // A status that asks for a retry later (the patch answered 404).
        wxThreadEvent e(wxEVT_THREAD, ID_DOWNLOAD_COMPONENT_COMPLETED);
        e.SetPayload(ZuvRequestMap{{"PKG_ID", kKR5}, {"STATUS", 22}});
        window_->GetEventHandler()->ProcessEvent(e);
      }
      armed = w_->retryTimer() != nullptr && w_->retryTimer()->IsRunning();
    };
    PressUpdate(kUpdater);
    Pump();
    user.Unregister();
    window_->CloseWarningMessageWindow();
    ASSERT_FALSE(user.texts.empty());
    EXPECT_EQ(user.texts[0].ToStdString().rfind("Tavro Driver Updater requires an update", 0), 0u)
        << "the updater's own question: " << user.texts[0];
    EXPECT_FALSE(armed) << "the retry ticks behind the self-update's question";
    EXPECT_EQ(w_->retryPackage(), -1) << "its OK ends the retry";
    DrainDownloaders();
  }
}

// What runs when the result of a check begun beside a pending retry comes.
struct RetryBesideACheck {
  const char* name;
  bool installRuns;  // the result is then not listed, and the retry waits for the installation
};

const RetryBesideACheck kRetriesBesideACheck[] = {
    {"result_listed", false},
    {"installation_runs", true},
};

// A check stops a failed download's pending retry (a tick would start a download under the
// check); once the check's result has come, the retry the row's warning promised comes all
// the same: its timer ticks again, or, while an installation runs, the download waits for its
// end.
TEST_F(DownloadsTest, ARetryStoppedByACheckComesAfterIt) {
  // The check's own result is held here; the test hands over the result it means.
  int arrived = 0;
  icon_->Bind(wxEVT_THREAD, [&arrived](wxThreadEvent& e) {
    if (e.GetId() == ID_UPDATE_CHECK_COMPLETED)
      ++arrived;
    else
      e.Skip();
  });
  for (const RetryBesideACheck& c : kRetriesBesideACheck) {
    SCOPED_TRACE(c.name);
    Deliver(1, TypicalResult(false));
    w_->retryPackage() = kKR5;
    window_->StartDownloadRetryTimer();
    arrived = 0;
    window_->CheckIfUpdatesAvailable(true);
    ASSERT_TRUE(window_->IsUpdateCheckInProgress());
    EXPECT_FALSE(w_->retryTimer()->IsRunning()) << "the retry ticks under the check";
    ASSERT_TRUE(WaitFor([&] { return arrived == 1; })) << "the check's result";
    if (c.installRuns) w_->installer() = reinterpret_cast<PackageInstaller*>(0x1);
    Deliver(1, TypicalResult(false));
    EXPECT_EQ(w_->retryPackage(), kKR5) << "the retry was dropped";
    if (c.installRuns) {
      EXPECT_EQ(w_->downloadsAfterInstall(), std::deque<int>{kKR5})
          << "the retry does not wait for the installation";
      EXPECT_FALSE(w_->retryTimer()->IsRunning());
      w_->installer() = nullptr;
      w_->downloadsAfterInstall().clear();
    } else {
      EXPECT_TRUE(w_->retryTimer()->IsRunning()) << "the promised retry never comes";
    }
    w_->retryPackage() = -1;
    w_->retryTimer()->Stop();
  }
}

}  // namespace
}  // namespace tavro::mainwindow::testing

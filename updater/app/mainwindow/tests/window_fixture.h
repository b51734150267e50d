// What the main window's GUI tests share: a window over a recording status item, a private
// home, system root and resources folder, products of a typical check, and scripted worker
// events posted through the window's real event table.
#pragma once

#include <gtest/gtest.h>
#include <wx/taskbar.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controls/ZUVListRowPanel.h"
#include "controls/rowservices.h"
#include "eventids/eventids.h"
#include "mainwindow/updaterwindow.h"
#include "platform/privilege.h"
#include "shell/zutaskbaricon.h"
#include "statusitem/recordingstatusitem.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "workerlinks.h"

// The window's members, for the tests' eyes (a friend of UpdaterWindow).
class UpdaterWindowTestAccess {
 public:
  explicit UpdaterWindowTestAccess(UpdaterWindow* w) : w_(w) {}
  std::map<int, ZUDownloader*>& downloaders() { return w_->m_downloaders; }
  std::vector<ZUVListRowPanel*>& rows() { return w_->m_productRows; }
  UpdateCheckResult& result() { return w_->m_lastCheckResult; }
  WarningMessageDialog* warning() { return w_->m_warningDialog; }
  bool warningPending() { return w_->m_warningPending; }
  wxString pendingMessage() { return w_->m_pendingWarningMessage; }
  wxTimer* retryTimer() { return w_->m_downloadRetryTimer; }
  int& retryPackage() { return w_->m_retryPackageId; }
  std::deque<int>& downloadQueue() { return w_->m_downloadQueue; }
  std::deque<int>& downloadsAfterInstall() { return w_->m_downloadsAfterInstall; }
  std::deque<std::map<wxString, int>>& installQueue() { return w_->m_installQueue; }
  wxString& previousVersion() { return w_->m_previousVersion; }
  Product* selfUpdateProduct() { return w_->m_selfUpdateProduct; }
  bool selfUpdateDownloading() { return w_->m_selfUpdateDownloading; }
  bool& automaticCheck() { return w_->m_automaticCheck; }
  bool lastCheckFailed() { return w_->m_lastCheckFailed; }
  int invokingSource() { return w_->m_invokingSource; }
  UpdateChecker*& checker() { return w_->m_updateChecker; }
  PackageInstaller*& installer() { return w_->m_packageInstaller; }
  ZUVListRowPanel*& currentInstallRow() { return w_->m_currentInstallRow; }
  wxWindow* currentPage() { return w_->m_currentPage; }
  wxWindow* updatesPage() { return w_->m_updatesPage; }
  wxWindow* preferencesPage() { return reinterpret_cast<wxWindow*>(w_->m_preferencesPanel); }
  ZUTabMenuButton* selectedTab() { return w_->m_selectedTabButton; }
  wxBitmapButton* refreshButton() { return w_->m_refreshButton; }
  wxStaticText* statusText() { return w_->m_statusText; }
  wxScrolledWindow* listScroller() { return w_->m_listScroller; }
  bool statusRowShown();
  wxPanel* mainPanel() { return w_->m_mainPanel; }
  Product* product(int id) { return w_->FindProduct(id); }
  const wxEventTable* eventTable() { return w_->GetEventTable(); }
  bool downloaderAlive();
  // Cuts the event target of every downloader alive (the checker's relay stays).
  void cutDownloaders();
  // How many downloaders of the package are alive (each holds a slot until its thread ends).
  int liveDownloaders(int packageId);
  // The instance slot of the package's live downloader, or null.
  ZUDownloader* const* slotOf(int packageId);
  // The lock the downloaders write their slots under; it outlives a window whose
  // downloaders outlive it.
  wxCriticalSection& downloadLock() { return w_->m_downloadLock; }

 private:
  UpdaterWindow* w_;
};

namespace tavro::mainwindow::testing {

// Button ids of the fixture's products.
enum : int {
  kDrivers = 6080,    // top-level container of the installed drivers
  kKR5 = 6070,        // the printer driver, an update available
  kGXB = 6071,        // the extended applications, a main row
  kKDQ = 6072,        // sub-product of GXB, update available
  kQLM = 6073,        // sub-product of GXB, new installation
  kHidden = 6074,     // a sub-product marked invisible
  kNoVersion = 6075,  // a sub-product with no version at all
  kUpdater = 6043,    // the updater itself, "TRQX"
};

// A product with the fields the window and its rows read.
Product MakeProduct(int id, const char* shortName, int workflow, const char* installed,
                    const char* available);
// The result of a typical check: the drivers container (KR5, GXB with KDQ and QLM, an
// invisible and a version-less sub-product), optionally the newer updater, and `extra`
// further top-level products without rows.
UpdateCheckResult TypicalResult(bool withUpdater, int extraTopLevel = 0);

// What the status item received: notification texts (6016 with 1) and quit requests.
struct IconEvents {
  std::vector<std::string> notifications;  // "title:message"
  std::vector<int> menus;                  // 6010, 6051
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new window over the fixture's status icon, built in the language the toolkit
  // translates into now; SetUp makes the first.
  void CreateWindow();
  // Ends the window's workers, then destroys the window.
  void DestroyWindow();
  // Posts a thread event with a payload to the window and handles it.
  void PostStatus(int eventId, ZuvRequestMap payload);
  void PostThread(int eventId, long extraLong, int intValue, const wxString& text = wxString());
  // Lets the window handle what is queued for `ms` milliseconds.
  void Pump(int ms = 50);
  // Ends every downloader the window started (their events are dropped) and waits for them.
  void DrainDownloaders();
  // The check result as the status-icon controller hands it over.
  void Deliver(int code, const UpdateCheckResult& result, bool automatic = false);
  ZUVListRowPanel* Row(int id) { return window_->GetRowListItemForPackage(id); }
  std::string Screenshot(const std::string& name);
  // The icon states the window asked for since the last ForgetIcons(), oldest first:
  // "normal" and "notify" from the images the status item showed, then "animated" while
  // the icon animates.
  std::vector<std::string> IconStates() const;
  std::string LastIcon() const;
  void ForgetIcons();

  tavro::testing::TempDir tmp_;
  std::string home_ = tmp_.mkdir("home");
  tavro::testing::ScopedEnv homeEnv_{"HOME", home_.c_str()};
  std::string root_ = tmp_.mkdir("root");
  tavro::testing::ScopedEnv rootEnv_{"TAVRO_SYSTEM_ROOT", root_.c_str()};
  std::string resources_ = tmp_.mkdir("Resources");
  std::string downloads_ = tmp_.mkdir("downloads");
  std::unique_ptr<tavro::controls::ScopedRowServices> rowServices_;
  std::unique_ptr<tavro::mainwindow::ScopedCheckerServices> checkerServices_;
  std::shared_ptr<tavro::privilege::FakeBackend> rights_;
  std::unique_ptr<tavro::privilege::ScopedBackend> rightsScope_;
  // The real status icon over a recording item; the bar outlives the icon.
  std::unique_ptr<tavro::statusitem::RecordingStatusBar> statusBar_;
  ZUTaskBarIcon* icon_ = nullptr;
  size_t iconMark_ = 0;
  IconEvents iconEvents_;
  // While set, downloader events queued before DrainDownloaders cut them are dropped.
  bool swallowDownloadEvents_ = false;
  UpdaterWindow* window_ = nullptr;
  std::unique_ptr<UpdaterWindowTestAccess> w_;
};

}  // namespace tavro::mainwindow::testing

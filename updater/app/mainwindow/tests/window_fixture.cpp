// The main window's GUI test fixture.
#include "window_fixture.h"

#include <wx/animate.h>
#include <wx/app.h>

#include <chrono>
#include <filesystem>

#include "analytics/datareporter.h"
#include "foundation/versions.h"
#include "foundation/wzmutilities.h"
#include "pipeline/worker_events.h"
#include "pipeline/workerthreads.h"
#include "pipeline/zudownloader.h"
#include "platform/paths.h"
#include "testsupport/file_util.h"
#include "testsupport/wx_gui_environment.h"

namespace {
// One display and toolkit for the whole test program.
auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxWidgetTestEnvironment);

// Registered after the toolkit, so torn down before it: a check or download thread a test
// let run on has ended before the toolkit and the program go from under it.
class WorkersEndFirst : public ::testing::Environment {
 public:
  void TearDown() override {
    // The wait is bounded at 60 s, and a thread still running is recorded as a failed expectation
    // rather than stopping the teardown.
    EXPECT_TRUE(tavro::pipeline::WaitForWorkerThreadsToEnd(std::chrono::seconds(60)))
        << "a worker thread still runs as the test program ends";
  }
};
// The pointer is kept only so the registration runs during static initialisation, after
// kEnvironment's.
auto* const kWorkersEndFirst = ::testing::AddGlobalTestEnvironment(new WorkersEndFirst);
}  // namespace

bool UpdaterWindowTestAccess::statusRowShown() { return w_->m_statusText->IsShown(); }

bool UpdaterWindowTestAccess::downloaderAlive() {
  // The slot table is read under the window's download lock. Every accessor below takes the same
  // lock.
  wxCriticalSectionLocker hold(w_->m_downloadLock);
  return w_->m_downloadSlots->AnyAlive();
}

// Counts the slots for packageId that hold a thread; 0 when none do.
int UpdaterWindowTestAccess::liveDownloaders(int packageId) {
  wxCriticalSectionLocker hold(w_->m_downloadLock);
  int alive = 0;
  for (auto& slot : w_->m_downloadSlots->slots())
    if (slot.packageId == packageId && slot.thread != nullptr) ++alive;
  return alive;
}

// Returns the address of the first matching slot's thread field rather than the thread itself, or
// null when no slot for packageId holds one.
ZUDownloader* const* UpdaterWindowTestAccess::slotOf(int packageId) {
  wxCriticalSectionLocker hold(w_->m_downloadLock);
  for (auto& slot : w_->m_downloadSlots->slots())
    if (slot.packageId == packageId && slot.thread != nullptr) return &slot.thread;
  return nullptr;
}

// Nulls the target of each live downloader. DrainDownloaders calls this before pausing them.
void UpdaterWindowTestAccess::cutDownloaders() {
  wxCriticalSectionLocker hold(w_->m_downloadLock);
  for (auto& slot : w_->m_downloadSlots->slots())
    if (slot.thread != nullptr) slot.thread->target().Set(nullptr);
}

namespace tavro::mainwindow::testing {

// Display and PC file names are derived from shortName: "KR5" gives "KR5 product" and "KR5 PC".
Product MakeProduct(int id, const char* shortName, int workflow, const char* installed,
                    const char* available) {
  Product p;
  p.SetButtonId(id);
  p.SetShortName(shortName);
  p.SetDisplayName(wxString(shortName) + wxS(" product"));
  p.SetInstallationWorkflow(workflow);
  p.SetInstalledVersion(installed);
  p.SetAvailableVersion(available);
  p.SetIconPath(GetLocalImagesDir() + wxS("KR5.png"));
  p.SetPCFileName(wxString(shortName) + wxS(" PC"));
  // A name that is not a plain file name: the downloader ends at once (-6), offline.
  p.SetDownloadFileName(wxS("../not-plain"));
  p.SetPkgURL(wxS("https://127.0.0.1:9/package.dmg"));
  p.SetPkgSize(wxS("5242880"));
  return p;
}

// Builds a non-standalone DRV holding KR5, a GXB with KDQ and QLM, a hidden HID and a versionless
// NOV. Then come extraTopLevel APP products whose ids count up from 6090 (2 gives 6090 and 6091)
// and whose versions are equal. TRQX is added last when withUpdater is set.
UpdateCheckResult TypicalResult(bool withUpdater, int extraTopLevel) {
  UpdateCheckResult result;
  Product drivers = MakeProduct(kDrivers, "DRV", 0, "", "");
  drivers.SetIsStandalone(false);
  drivers.SubProducts.push_back(MakeProduct(kKR5, "KR5", 3, "5.1", "5.2"));
  Product gxb = MakeProduct(kGXB, "GXB", 3, "4.1", "4.2");
  gxb.SetIsStandalone(false);
  gxb.SubProducts.push_back(MakeProduct(kKDQ, "KDQ", 3, "1.0", "1.1"));
  // QLM is the one sub-product with an available version but no installed one.
  gxb.SubProducts.push_back(MakeProduct(kQLM, "QLM", 1, "", "2.0"));
  drivers.SubProducts.push_back(gxb);
  Product hidden = MakeProduct(kHidden, "HID", 3, "1.0", "1.1");
  hidden.SetIsUiVisible(false);
  drivers.SubProducts.push_back(hidden);
  drivers.SubProducts.push_back(MakeProduct(kNoVersion, "NOV", 3, "", ""));
  result.Products.push_back(drivers);
  for (int i = 0; i < extraTopLevel; ++i)
    result.Products.push_back(MakeProduct(6090 + i, "APP", 0, "1.0", "1.0"));
  if (withUpdater)
    result.Products.push_back(MakeProduct(kUpdater, "TRQX", 3, "1.2.0.003", "1.2.0.004"));
  return result;
}

// Resources, services, rights, the status bar and the icon are all in place before CreateWindow,
// which runs last so the window is built on them.
void WindowTest::SetUp() {
  // Resources of our own: the bundle's images, and settings that keep every post on
  // loopback and the retry short.
  std::filesystem::copy(std::string(UPDATER_APP_RESOURCES) + "/Images", resources_ + "/Images",
                        std::filesystem::copy_options::recursive);
  tavro::testing::WriteFile(resources_ + "/Reporting.settings",
                            "REPORTING_URL=http://127.0.0.1:9/\n"
                            "REPORTING_QA_URL=http://127.0.0.1:9/\n"
                            "DOWNLOAD_RETRY_INTERVAL_MS=300000\n");
  tavro::paths::OverrideResourcesDirectory(resources_);
  currentWZMLocale = "en";

  tavro::controls::RowServices services = tavro::controls::DefaultRowServices();
  // Both space checks always pass, so no row stops for lack of space.
  services.spaceForDownload = [](Product*) { return true; };
  services.spaceForInstallation = [](Product*, int, wxString*) { return true; };
  rowServices_ = std::make_unique<tavro::controls::ScopedRowServices>(services);

  tavro::pipeline::CheckerServices checks;
  checks.productMaster = [](const wxString&, const wxString&, std::vector<ProductMasterNode>*) {
    return 0;  // the service failed: the check ends with -1, offline
  };
  checks.productQuery = [](Product*, const wxString&, const wxString&) { return 0L; };
  checks.readInstalledDrivers = [](std::vector<Product>*) {};
  // Every reporting value asked for during a check comes back empty.
  checks.reportingValue = [](const wxString&) { return wxString(); };
  checkerServices_ = std::make_unique<tavro::mainwindow::ScopedCheckerServices>(checks);

  rights_ = std::make_shared<tavro::privilege::FakeBackend>();
  rightsScope_ = std::make_unique<tavro::privilege::ScopedBackend>(rights_);

  statusBar_ = std::make_unique<tavro::statusitem::RecordingStatusBar>();
  icon_ = new ZUTaskBarIcon;
  // Taken right after the icon exists, so IconStates reports only what this test causes.
  ForgetIcons();
  icon_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
    // Only notifications whose extra long is 1 are recorded.
    if (e.GetId() == ID_SHOW_NOTIFICATION && e.GetExtraLong() == 1)
      iconEvents_.notifications.push_back(e.GetString().utf8_string());
  });
  icon_->Bind(wxEVT_MENU, [this](wxCommandEvent& e) { iconEvents_.menus.push_back(e.GetId()); });
  // As the status-icon controller does: the result goes back to the window.
  icon_->Bind(wxEVT_THREAD, [this](wxThreadEvent& e) {
    // A result that arrives after DestroyWindow has nulled window_ is dropped.
    if (e.GetId() != ID_UPDATE_CHECK_COMPLETED || window_ == nullptr) return;
    window_->ShowUpdateCheckResult(static_cast<int>(e.GetExtraLong()),
                                   e.GetPayload<UpdateCheckResult>());
  });
  CreateWindow();
}

void WindowTest::CreateWindow() {
  window_ = new UpdaterWindow(icon_);
  w_ = std::make_unique<UpdaterWindowTestAccess>(window_);
  window_->Bind(wxEVT_THREAD, [this](wxThreadEvent& e) {
    const int id = e.GetId();
    const bool download = id == ID_DOWNLOAD_COMPONENT_STARTED || id == ID_DOWNLOAD_THREAD_UPDATE ||
                          id == ID_DOWNLOAD_COMPONENT_COMPLETED ||
                          id == ID_DOWNLOAD_THREAD_COMPLETED;
    // Leaving Skip uncalled ends the event here, so while swallowDownloadEvents_ is set the
    // window's own handlers never see these four download ids.
    if (!(download && swallowDownloadEvents_)) e.Skip();
  });
}

// Downloaders are drained and the installer awaited before Destroy. The second pump lets the
// toolkit finish the deferred destruction of the top-level window.
void WindowTest::DestroyWindow() {
  if (window_ == nullptr) return;
  DrainDownloaders();
  tavro::testing::WaitFor([this] { return w_->installer() == nullptr; });
  Pump(50);
  window_->Destroy();
  window_ = nullptr;
  Pump(50);
}

void WindowTest::TearDown() {
  DestroyWindow();
  Pump(50);
  // The icon is deleted only after the window built on it has been destroyed.
  delete icon_;
  statusBar_.reset();
  tavro::analytics::StopReportPosts();
  rightsScope_.reset();
  checkerServices_.reset();
  rowServices_.reset();
  tavro::paths::OverrideResourcesDirectory("");
}

void WindowTest::PostStatus(int eventId, ZuvRequestMap payload) {
  wxThreadEvent event(wxEVT_THREAD, eventId);
  event.SetPayload(payload);
  // wxQueueEvent takes ownership of the clone. The pump has it handled before this returns, so the
  // caller can check its effect at once.
  wxQueueEvent(window_, event.Clone());
  Pump();
}

void WindowTest::PostThread(int eventId, long extraLong, int intValue, const wxString& text) {
  wxThreadEvent event(wxEVT_THREAD, eventId);
  event.SetExtraLong(extraLong);
  event.SetInt(intValue);
  event.SetString(text);
  wxQueueEvent(window_, event.Clone());
  Pump();
}

void WindowTest::Pump(int ms) { tavro::testing::PumpEvents(ms); }

void WindowTest::DrainDownloaders() {
  if (window_ == nullptr) return;
  w_->cutDownloaders();
  window_->PauseAllDownloadsOnAppExit();
  // The window's downloaders get 20 s to end; longer counts as a failed expectation.
  EXPECT_TRUE(window_->WaitForDownloadersToEnd(std::chrono::seconds(20)));
  // What they queued before the cut is swallowed; the window forgets them as their
  // completion events would have made it.
  swallowDownloadEvents_ = true;
  Pump(30);
  swallowDownloadEvents_ = false;
  // Cleared by hand because the completion events that would have removed these entries were
  // swallowed.
  w_->downloaders().clear();
}

// Clears the checker and sets the automatic flag as at a check's start, then hands the result
// straight to the window rather than through an event.
void WindowTest::Deliver(int code, const UpdateCheckResult& result, bool automatic) {
  // A check as the controller starts it, answered at once with the given result.
  w_->checker() = nullptr;
  w_->automaticCheck() = automatic;
  window_->ShowUpdateCheckResult(code, result);
}

namespace {
// Reads the icon's animation flag, which only its subclasses see.
struct AnimationProbe : ZUTaskBarIcon {
  // Naming the protected member through a derived class makes its pointer-to-member legal to form,
  // and that pointer then reads the flag from any ZUTaskBarIcon.
  static bool Animating(const ZUTaskBarIcon* icon) { return icon->*(&AnimationProbe::m_animating); }
};

const std::vector<tavro::statusitem::StatusImage>& ShownImages(
    const tavro::statusitem::RecordingStatusBar& bar) {
  // A static empty vector lets a reference be returned when the bar has no item yet.
  static const std::vector<tavro::statusitem::StatusImage> none;
  return bar.GetLastItem() != nullptr ? bar.GetLastItem()->GetShownHistory() : none;
}
}  // namespace

std::vector<std::string> WindowTest::IconStates() const {
  std::vector<std::string> states;
  const auto& shown = ShownImages(*statusBar_);
  // Starts at iconMark_, so images shown before the last ForgetIcons are skipped. The two known
  // image names map to "normal" and "notify"; any other name is kept as it stands.
  for (size_t i = iconMark_; i < shown.size(); ++i) {
    const wxString& name = shown[i].GetName();
    if (name == "trx_tray_icon_32_png")
      states.push_back("normal");
    else if (name == "trx_tray_icon_orange_update_32_png")
      states.push_back("notify");
    else
      states.push_back(name.utf8_string());
  }
  // Appended last whenever the animation flag is set, wherever the animation began among the
  // images.
  if (AnimationProbe::Animating(icon_)) states.push_back("animated");
  return states;
}

std::string WindowTest::LastIcon() const {
  const std::vector<std::string> states = IconStates();
  return states.empty() ? std::string() : states.back();
}

void WindowTest::ForgetIcons() { iconMark_ = ShownImages(*statusBar_).size(); }

std::string WindowTest::Screenshot(const std::string& name) {
  return tavro::testing::SaveScreenshot(window_, "mainwindow/" + name);
}

}  // namespace tavro::mainwindow::testing

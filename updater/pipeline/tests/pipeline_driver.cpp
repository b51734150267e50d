// pipeline_driver: the update pipeline without its window. It plays the main window's part
// (check, list, download, install, self-update), prints every event a worker posts as one
// line, and runs beneath the system root and home its caller sets up.
//
//   pipeline_driver --resources DIR [--deny-install] [--deny-selfupdate]
//                   [--swap-image FILE] [--no-selfupdate]
//
// Lines on standard output (the road test reads them):
//   EVENT <id> long=<n> int=<n> text=<text> [KEY=<n> ...]   a posted event, payload keys last
//   PRODUCT <short> id=<n> available=<v> installed=<v>      the checked list, top-level and subs
//   PRIV <argv, tab-separated>                              a run through the privilege double
//   DONE <step> <outcome>                                   the end of each step
// Administrator rights come from the privilege double: granted, the tools run for real
// (beneath the system root); the update tool is recorded, not started.
#include <wx/event.h>
#include <wx/app.h>
#include <wx/init.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analytics/datareporter.h"
#include "eventids/eventids.h"
#include "foundation/product.h"
#include "foundation/wzmconstants.h"
#include "pipeline/packageinstaller.h"
#include "pipeline/selfupdater.h"
#include "pipeline/updatechecker.h"
#include "pipeline/workerthreads.h"
#include "pipeline/zudownloader.h"
#include "platform/paths.h"
#include "platform/privilege.h"
#include "testsupport/wait.h"

namespace {

// One line per event, flushed at once: the caller reads them while the program runs.
std::string OneLine(const wxString& text) {
  std::string s = text.utf8_string();
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

class Window : public wxEvtHandler {
 public:
  Window() {
    Bind(wxEVT_THREAD, &Window::OnThread, this);
    Bind(wxEVT_MENU, &Window::OnMenu, this);
  }
  void QueueEvent(wxEvent* event) override {
    wxEvtHandler::QueueEvent(event);
    ++queued_;
  }
  // Handles what has arrived; waits (polling) until `until` has been seen or the time is up.
  bool WaitFor(int id, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // One call handles one queued event.
      for (int n = queued_.exchange(0); n > 0; --n) ProcessPendingEvents();
      if (Seen(id)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool Seen(int id) const {
    for (int s : ids_)
      if (s == id) return true;
    return false;
  }
  // Handles every event queued so far: what a step posts before it returns has been seen then.
  void HandleQueued() {
    for (int n = queued_.exchange(0); n > 0; --n) ProcessPendingEvents();
  }
  void Forget() { ids_.clear(); }

  long checkCode = -99;
  UpdateCheckResult result;
  int downloadResult = -99;
  long installResult = -99;

 private:
  void OnThread(wxThreadEvent& event) {
    const int id = event.GetId();
    std::string line =
        "EVENT " + std::to_string(id) + " long=" + std::to_string(event.GetExtraLong()) +
        " int=" + std::to_string(event.GetInt()) + " text=" + OneLine(event.GetString());
    if (id == ID_UPDATE_CHECK_COMPLETED) {
      result = event.GetPayload<UpdateCheckResult>();
      checkCode = event.GetExtraLong();
    } else if (id == ID_DOWNLOAD_COMPONENT_STARTED || id == ID_DOWNLOAD_COMPONENT_COMPLETED ||
               id == ID_INSTALL_COMPONENT_STARTED || id == ID_INSTALL_COMPONENT_COMPLETED) {
      for (const auto& [key, value] : event.GetPayload<ZuvRequestMap>())
        line += " " + key.utf8_string() + "=" + std::to_string(value);
    }
    if (id == ID_DOWNLOAD_THREAD_COMPLETED) downloadResult = event.GetInt();
    if (id == ID_INSTALL_THREAD_COMPLETED) installResult = event.GetExtraLong();
    // A line of its own even after a log line that did not end its own.
    std::printf("\n%s\n", line.c_str());
    std::fflush(stdout);
    ids_.push_back(id);
  }
  void OnMenu(wxCommandEvent& event) {
    std::printf("\nEVENT %d menu\n", event.GetId());
    std::fflush(stdout);
    ids_.push_back(event.GetId());
  }
  std::atomic<int> queued_{0};
  std::vector<int> ids_;
};

void PrintProducts(const std::vector<Product>& products) {
  for (const Product& p : products) {
    std::printf("\nPRODUCT %s id=%d available=%s installed=%s\n", OneLine(p.GetShortName()).c_str(),
                p.GetButtonId(), OneLine(p.GetAvailableVersion()).c_str(),
                OneLine(p.GetInstalledVersion()).c_str());
    for (const Product& s : p.SubProducts)
      std::printf("PRODUCT  %s id=%d available=%s installed=%s\n",
                  OneLine(s.GetShortName()).c_str(), s.GetButtonId(),
                  OneLine(s.GetAvailableVersion()).c_str(),
                  OneLine(s.GetInstalledVersion()).c_str());
  }
  std::fflush(stdout);
}

// Downloads one product as the main window does: a detached downloader with its slot and
// lock, kept until its thread-completed event. Marks the product downloaded on success.
int Download(Window& window, Product* product) {
  window.Forget();
  window.downloadResult = -99;
  static wxCriticalSection lock;
  static ZUDownloader* slot = nullptr;
  auto* downloader = new ZUDownloader(&window, product);
  if (downloader->Create() != wxTHREAD_NO_ERROR) {
    delete downloader;
    return -98;
  }
  slot = downloader;
  downloader->SetCurrentInstanceAndCriticalSectionLocker(&slot, &lock);
  if (downloader->Run() != wxTHREAD_NO_ERROR) return -97;
  if (!window.WaitFor(ID_DOWNLOAD_THREAD_COMPLETED, tavro::testing::kSignBound)) return -96;
  if (window.downloadResult == 0) product->SetDownloadStatus(4);
  return window.downloadResult;
}

// A wait for a detached thread's last event leaves the thread finishing its destructor;
// the program waits for it before the toolkit goes.
void LetThreadsEnd() {
  if (!tavro::pipeline::WaitForWorkerThreadsToEnd(tavro::testing::kSignBound))
    std::printf("\nDONE workers still running\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string resources, swapImage;
  bool denyInstall = false, denySelfUpdate = false, selfUpdate = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--resources" && i + 1 < argc) {
      resources = argv[++i];
    } else if (a == "--swap-image" && i + 1 < argc) {
      swapImage = argv[++i];
    } else if (a == "--deny-install") {
      denyInstall = true;
    } else if (a == "--deny-selfupdate") {
      denySelfUpdate = true;
    } else if (a == "--no-selfupdate") {
      selfUpdate = false;
    } else {
      std::fprintf(stderr, "pipeline_driver: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (resources.empty()) {
    std::fprintf(stderr, "pipeline_driver: --resources is required\n");
    return 2;
  }
  wxInitializer init;
  if (!init.IsOk()) return 1;
  // The updater's name names its user data folder.
  if (wxAppConsole* app = wxAppConsole::GetInstance()) app->SetAppName(WZM_APP_NAME);
  tavro::paths::OverrideResourcesDirectory(resources);
  auto rights = std::make_shared<tavro::privilege::FakeBackend>();
  // The update tool outlives the updater: recorded, never started.
  rights->SetTool(resources + "/ZuvUpdateHelper", tavro::privilege::FakeBackend::Tool::DoNothing);
  tavro::privilege::ScopedBackend scopedRights(rights);

  Window window;
  int status = 0;

  // --- check ---
  auto* checker = new UpdateChecker(&window);
  if (checker->Run() != wxTHREAD_NO_ERROR) return 1;
  if (!window.WaitFor(ID_UPDATE_CHECK_COMPLETED, tavro::testing::kSignBound)) {
    std::printf("\nDONE check timeout\n");
    return 1;
  }
  LetThreadsEnd();
  std::vector<Product>& products = window.result.Products;
  PrintProducts(products);
  std::printf("\nDONE check %ld\n", window.checkCode);
  // A failed check lists what is installed: nothing to download, and no success.
  if (window.checkCode < 0) status = 1;

  // --- download and install every driver with a newer version ---
  bool anyDriver = false;
  for (Product& main : products) {
    for (Product& sub : main.SubProducts) {
      if (sub.GetShortName() != wxS("KR5") || sub.GetInstallationWorkflow() != 3) continue;
      anyDriver = true;
      const int r = Download(window, &sub);
      LetThreadsEnd();
      std::printf("\nDONE download %d\n", r);
      if (r != 0) status = 1;
    }
  }
  if (anyDriver && status == 0 && window.checkCode >= 0) {
    if (!swapImage.empty()) {
      for (Product& main : products)
        for (Product& sub : main.SubProducts)
          if (sub.GetDownloadStatus() == 4)
            std::filesystem::copy_file(
                swapImage,
                (sub.GetPkgSaveDir() + wxS("/") + sub.GetDownloadFileName()).utf8_string(),
                std::filesystem::copy_options::overwrite_existing);
    }
    rights->SetGranted(!denyInstall);
    PackageInstaller::RequestQueue queue;
    PackageInstaller::RequestMap request;
    window.Forget();
    static wxCriticalSection installLock;
    static PackageInstaller* installerSlot = nullptr;
    auto* installer = new PackageInstaller(&window, &products, &queue, request);
    const bool granted = installer->RegisterUser();
    std::printf("\nDONE rights %s\n", granted ? "granted" : "refused");
    if (!granted) {
      // The main window deletes an installer it could not give rights; it still reports.
      delete installer;
      window.WaitFor(ID_INSTALL_THREAD_COMPLETED, tavro::testing::kSignBound);
      status = 1;
    } else if (installer->Create() != wxTHREAD_NO_ERROR) {
      delete installer;
      status = 1;
    } else {
      installerSlot = installer;
      installer->SetCurrentInstanceAndCriticalSectionLocker(&installerSlot, &installLock);
      installer->Run();
      if (!window.WaitFor(ID_INSTALL_THREAD_COMPLETED, tavro::testing::kSignBound)) status = 1;
      LetThreadsEnd();
      if (window.installResult != 0) status = 1;
    }
    std::printf("\nDONE install %ld\n", window.installResult);
  }

  // --- self-update: the updater's own product, listed last ---
  if (selfUpdate && status == 0 && !products.empty() &&
      products.back().GetButtonId() == ID_SELF_UPDATE_PRODUCT) {
    Product& updater = products.back();
    const int r = Download(window, &updater);
    LetThreadsEnd();
    std::printf("\nDONE download %d\n", r);
    if (r == 0) {
      rights->SetGranted(!denySelfUpdate);
      // The tool copied beside the image is the one started: recorded, never run.
      rights->SetTool((updater.GetPkgSaveDir() + wxS("/ZuvUpdateHelper")).utf8_string(),
                      tavro::privilege::FakeBackend::Tool::DoNothing);
      window.Forget();
      SelfUpdater selfUpdater(&window);
      // 1: the main window's own start; the tool then runs with administrator rights.
      const bool started = selfUpdater.InitiateSelfUpdate(&updater, 1);
      // The quit request is posted before the start returns, or not at all.
      window.HandleQueued();
      std::printf("\nDONE selfupdate %s %s\n", started ? "true" : "false",
                  window.Seen(ID_QUIT_APPLICATION) ? "quit" : "noquit");
      if (!started || !window.Seen(ID_QUIT_APPLICATION)) status = 1;
    } else {
      status = 1;
    }
  }

  // The analytics reports travel on threads of their own: the updater's exit waits for them.
  if (!tavro::analytics::WaitForReportPosts(tavro::testing::kSignBound))
    std::printf("\nDONE reports still running\n");
  std::printf("\n");
  for (const auto& run : rights->Runs()) {
    std::string line = "PRIV";
    for (const std::string& a : run) line += "\t" + a;
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  tavro::paths::OverrideResourcesDirectory("");
  return status;
}

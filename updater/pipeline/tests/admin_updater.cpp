// The updater's driver work as an administrator who is not root runs it, for the tests that
// run it as such a user: rights only through the pkexec given (a set-user-id stand-in) and the
// rights keeper beside it, on the system root of TAVRO_SYSTEM_ROOT.
//   admin_updater <pkexec> <keeper> <resources> install <image> <plugin>
//     installs the image's patch over the driver of <plugin> as Update does: "install=<6055's
//     long>" (0 installed, -1 failed).
//   admin_updater <pkexec> <keeper> <resources> start <image> <plugin>
//     what the next start does before Update is pressed again, then Update: "recovered=<0|1>"
//     (the check's recovery of cut work), "clearing=<found> refused=<0|1>" (the start's
//     clearing of what a cut run left), "install=<6055's long>".
//   admin_updater <pkexec> <keeper> <resources> clear <image> <plugin>
//     only the start's clearing: "found=<n> cleared=<n> refused=<0|1>".
#include <wx/event.h>
#include <wx/init.h>
#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventids/eventids.h"
#include "foundation/driverbackup.h"
#include "pipeline/cutleftovers.h"
#include "pipeline/packageinstaller.h"
#include "pipeline/workerthreads.h"
#include "platform/md5.h"
#include "platform/paths.h"
#include "platform/privilege.h"

namespace {

// The owner's end of the installer's events: the thread-completed event's long.
class Completion : public wxEvtHandler {
 public:
  void QueueEvent(wxEvent* event) override {
    if (event->GetId() == ID_INSTALL_THREAD_COMPLETED)
      if (auto* thread = dynamic_cast<wxThreadEvent*>(event)) {
        result = thread->GetExtraLong();
        done = true;
      }
    delete event;
  }
  std::atomic<bool> done{false};
  std::atomic<long> result{-1};
};

long Install(const std::string& image, const std::string& plugin) {
  const std::string folder = image.substr(0, image.rfind('/'));
  const std::optional<std::string> md5 = tavro::md5::OfFile(image);
  std::error_code ec;
  Product sub;
  sub.SetButtonId(6071);
  sub.SetDisplayName(wxS("Tavro Printer Driver patch"));
  sub.SetShortName(wxS("KR5"));
  sub.SetInstallationWorkflow(3);
  sub.SetDownloadStatus(4);
  sub.SetInstallStatus(0);
  sub.SetPkgSaveDir(wxString::FromUTF8(folder));
  sub.SetDownloadFileName(wxString::FromUTF8(image.substr(image.rfind('/') + 1)));
  sub.SetPkgSize(wxString::Format(
      wxS("%llu"), static_cast<unsigned long long>(std::filesystem::file_size(image, ec))));
  sub.SetMd5Signature(wxString::FromUTF8(md5 ? *md5 : ""));
  sub.SetInstalledVersion(wxS("6.3.1"));
  sub.SetAvailableVersion(wxS("6.3.2"));
  sub.SetModelName(wxS("ZU731406"));
  sub.SetPCFileName(wxS("Tavro"));
  sub.SetPluginPath(wxString::FromUTF8(plugin));
  Product main;
  main.SetButtonId(6070);
  main.SetDisplayName(wxS("Tavro Printer Drivers"));
  main.SetIsStandalone(false);
  main.SetInstallationWorkflow(3);
  main.SetDownloadStatus(4);
  main.SubProducts = {sub};
  std::vector<Product> products = {main};
  PackageInstaller::RequestQueue queue;
  PackageInstaller* slot = nullptr;
  wxCriticalSection lock;
  Completion owner;
  auto* installer = new PackageInstaller(&owner, &products, &queue, {});
  slot = installer;
  if (!installer->RegisterUser()) {
    delete installer;
    return owner.result;
  }
  if (installer->Create() != wxTHREAD_NO_ERROR) return -2;
  installer->SetCurrentInstanceAndCriticalSectionLocker(&slot, &lock);
  if (installer->Run() != wxTHREAD_NO_ERROR) return -2;
  // Bounded by the test that runs this program, which ends it when it has seen enough.
  while (!owner.done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  tavro::pipeline::WaitForWorkerThreadsToEnd(std::chrono::seconds(60));
  return owner.result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: admin_updater <pkexec> <keeper> <resources> install|start|clear "
                 "<image> <plugin>\n");
    return 2;
  }
  wxInitializer toolkit;
  if (!toolkit.IsOk()) return 2;
  const std::string mode = argv[4], image = argv[5], plugin = argv[6];
  tavro::paths::OverrideResourcesDirectory(argv[3]);
  tavro::privilege::ScopedBackend backend(
      std::make_shared<tavro::privilege::SystemBackend>(argv[1], argv[2]));
  if (mode == "start") {
    std::printf("recovered=%d\n", RecoverCutDriverWork(wxString::FromUTF8(plugin)) ? 1 : 0);
    const tavro::pipeline::ClearedLeftovers cleared = tavro::pipeline::ClearLeftoversOfCutRuns();
    std::printf("clearing=%zu refused=%d\n", cleared.found.size(), cleared.guardRefused ? 1 : 0);
  } else if (mode == "clear") {
    const tavro::pipeline::ClearedLeftovers cleared = tavro::pipeline::ClearLeftoversOfCutRuns();
    std::printf("found=%zu cleared=%zu refused=%d\n", cleared.found.size(), cleared.cleared.size(),
                cleared.guardRefused ? 1 : 0);
    std::fflush(stdout);
    std::_Exit(0);
  } else if (mode != "install") {
    return 2;
  }
  std::fflush(stdout);
  std::printf("install=%ld\n", Install(image, plugin));
  std::fflush(stdout);
  // The installer's thread is a detached one, as in the updater: it has ended, but nothing
  // joins it, and the toolkit's teardown would destroy a lock of its own it used without an
  // order a race detector can see. This helper has printed all it reports; it ends here.
  std::_Exit(0);
}

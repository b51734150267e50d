// The wizard's road bed: the test's main thread inside a network namespace of its own with a
// private cupsd, avahi-daemon and the presence tool announcing the sample print servers
// (127.0.0.11 by SLP and Bonjour, 127.0.0.12 by SLP), a system root with the package
// installer stand-in, and the real wizard (frame, controller, discovery) on the test
// program's Xvfb, over the installation volume the build lays out.
#pragma once

#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>
#include <wx/listctrl.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "installer/installer_entry.h"
#include "installer/wizard_frame.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "testsupport/file_util.h"
#include "testsupport/netns.h"
#include "testsupport/private_avahi.h"
#include "testsupport/private_cupsd.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "testsupport/wx_gui_environment.h"

namespace tavro::installer::testing {

using tavro::testing::NetNamespace;
using tavro::testing::PrivateAvahi;
using tavro::testing::PrivateCupsd;

// The toolkit's accessibility bridge would open libdbus before any test, and libdbus reads
// DBUS_SYSTEM_BUS_ADDRESS only once: the wizard's Bonjour browsing would then miss the
// test's own avahi-daemon. Set before the program's first toolkit start.
inline const bool kNoAccessibilityBridge = ::setenv("NO_AT_BRIDGE", "1", 1) == 0;

inline const std::string kRoadApp = TAVRO_INSTALLER_APP;
inline const std::string kRoadVolume = std::filesystem::path(kRoadApp).parent_path().string();
inline const std::string kRoadUninstaller = kRoadApp + "/Contents/MacOS/Tavro Software Uninstaller";

// Moves the calling thread into a network namespace and back. Threads and programs it starts
// meanwhile are born inside.
class ScopedNetworkNamespace {
 public:
  ScopedNetworkNamespace() = default;
  ~ScopedNetworkNamespace() { Leave(); }
  ScopedNetworkNamespace(const ScopedNetworkNamespace&) = delete;
  ScopedNetworkNamespace& operator=(const ScopedNetworkNamespace&) = delete;

  bool Enter(const std::string& nsPath) {
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = original_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
    return entered;
  }
  void Leave() {
    if (original_ < 0) return;
    if (::setns(original_, CLONE_NEWNET) != 0) ADD_FAILURE() << "cannot leave the namespace";
    ::close(original_);
    original_ = -1;
  }

 private:
  int original_ = -1;
};

class WizardRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& why : {NetNamespace::Unavailable(), PrivateAvahi::Unavailable()}) {
      if (!why.empty()) GTEST_SKIP() << why;
    }
    ASSERT_TRUE(ns_.Start()) << ns_.error();
    ASSERT_TRUE(inside_.Enter(ns_.path()));
    ASSERT_TRUE(avahi_.StartInNamespace(ns_.path())) << avahi_.error();
    ASSERT_TRUE(cupsd_.Start()) << cupsd_.error();

    root_ = temp_.mkdir("root");
    std::filesystem::create_directories(root_ + "/usr/sbin");
    std::filesystem::create_symlink(std::string(TAVRO_TOOLS_DIR) + "/installer",
                                    root_ + "/usr/sbin/installer");
    std::filesystem::create_directories(root_ + "/System/Library/CoreServices");
    tavro::testing::WriteFile(
        root_ + "/System/Library/CoreServices/SystemVersion.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "<key>ProductName</key><string>Mac OS X</string>\n"
        "<key>ProductVersion</key><string>10.15.7</string>\n"
        "<key>ProductBuildVersion</key><string>19H15</string>\n</dict>\n</plist>\n");
    const std::pair<const char*, std::string> settings[] = {
        {"CUPS_SERVER", cupsd_.server()},
        {"CUPS_ENCRYPTION", "Never"},
        {"TAVRO_SYSTEM_ROOT", root_},
        {"TAVRO_PRINTSERVER_FIXTURES", TAVRO_SAMPLE_PRINTSERVERS},
        {"DBUS_SYSTEM_BUS_ADDRESS", avahi_.busAddress()},
        {"TAVRO_UNINSTALLER_LOG", temp_.file("uninstaller.log")},
        {"LANG", "en_US.UTF-8"},
    };
    for (const auto& [name, value] : settings)
      env_.push_back(std::make_unique<tavro::testing::ScopedEnv>(name, value.c_str()));
    // The harness's own requests fixed libcups's server on this thread before the setting
    // above: the in-process calls (existing queues) go to the private cupsd too.
    cupsSetServer(cupsd_.server().c_str());
    cupsSetEncryption(HTTP_ENCRYPTION_NEVER);
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
      env_.push_back(std::make_unique<tavro::testing::ScopedEnv>(name, nullptr));

    process::Options options;
    options.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + avahi_.busAddress()};
    ASSERT_TRUE(presence_.Start({TAVRO_PRESENCE_TOOL, "--fixtures", TAVRO_SAMPLE_PRINTSERVERS,
                                 "--interface", "127.0.0.1", "--log", temp_.file("presence.log")},
                                options));
    std::string seen;
    ASSERT_TRUE(tavro::testing::WaitForLine(presence_.outputFd(), "ready", &seen,
                                            tavro::testing::kSignBound))
        << seen;
    // Announced once avahi resolves the press's publication.
    std::string browsed;
    ASSERT_TRUE(tavro::testing::WaitUntil(
        [&] {
          browsed = process::Run({"avahi-browse", "-rpt", "_printer._tcp"}, options).output;
          return browsed.find("127.0.0.11") != std::string::npos;
        },
        tavro::testing::kSignBound))
        << "avahi-browse showed: " << browsed;
  }

  void TearDown() override {
    wizard_.reset();
    if (wxTheApp != nullptr) tavro::testing::PumpEvents(20);
    if (presence_.pid() > 0) {
      presence_.Stop(SIGTERM);
      presence_.Wait();
    }
    cupsd_.Stop();
    avahi_.Stop();
    inside_.Leave();
    ns_.Stop();
  }

  // Makes the wizard of the program run with `args` and runs its start-up (the default
  // discovery: SLP, Bonjour through avahi, the frameworks' queries).
  void StartWizard(const std::vector<std::string>& args = {"Tavro Printer Driver Installer"},
                   std::vector<std::string> languages = {"en-US", "de-DE"},
                   const std::string& app = kRoadApp) {
    std::ostringstream ignored;
    ASSERT_TRUE(ParseInstallerArguments(args, &globals_, ignored));
    InstallerContext context;
    context.appBundlePath = app;
    context.arguments = args;
    // English and German by default: the volume's English folder carries the press's
    // driver, the German one the office printer's, so the discovery seeks both servers.
    context.preferredLanguages = std::move(languages);
    context.localeIdentifier = "en_US";
    context.log = &log_;
    wizard_ = std::make_unique<Wizard>(globals_, std::move(context));
    wizard_->Start();
  }

  WizardFrame& frame() { return wizard_->frame(); }
  InstallerController& controller() { return wizard_->controller(); }

  // Waits for `done` while the wizard goes on. Once it gave up (a fatal error: the failed
  // page, or no page at all) nothing a test waits for comes any more, so the wait ends then,
  // failing with the program's own words rather than at its bound.
  bool WaitOnWizard(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = tavro::testing::kSignBound) {
    tavro::testing::WaitFor([&] { return done() || globals_.gFatalAbort; }, timeout);
    if (done()) return true;
    if (globals_.gFatalAbort) ADD_FAILURE() << "the wizard gave up:\n" << WhyItGaveUp();
    return false;
  }
  bool WaitForPage(WindowId page, std::chrono::milliseconds timeout = tavro::testing::kSignBound) {
    return WaitOnWizard([&] { return frame().page() == page && frame().IsShown(); }, timeout);
  }
  // The discovery has ended with a row for each of `addresses`.
  bool WaitForServers(const std::vector<std::string>& addresses) {
    return WaitOnWizard([&] {
      if (controller().discovery() == nullptr || globals_.gNetDiscoverActive) return false;
      for (const std::string& address : addresses)
        if (RowShowing(address) < 0) return false;
      return true;
    });
  }
  // The lines of the wizard's log that tell why it gave up, or the whole log where none does.
  std::string WhyItGaveUp() const {
    std::istringstream lines(log_.str());
    std::string line, why;
    while (std::getline(lines, line)) {
      if (line.find("FATAL ERROR") != std::string::npos ||
          line.find("reportAndAbort") != std::string::npos)
        why += line + "\n";
    }
    return why.empty() ? log_.str() : why;
  }
  int Columns(ControlId table) {
    auto* list = dynamic_cast<wxListCtrl*>(frame().control(table));
    return list != nullptr ? list->GetColumnCount() : 0;
  }
  // Every cell of a table, a row a line, for failure messages.
  std::string Cells(ControlId table) {
    std::string text;
    for (int row = 0; row < frame().tableRowCount(table); ++row) {
      for (int column = 0; column < Columns(table); ++column)
        text += frame().tableCell(table, row, column) + " | ";
      text += "\n";
    }
    return text;
  }
  // The row of the discovered-servers table whose cells show `text`, or -1.
  int RowShowing(const std::string& text) {
    for (int row = 0; row < frame().tableRowCount(ControlId::kDiscvrServersView); ++row) {
      for (int column = 0; column < Columns(ControlId::kDiscvrServersView); ++column) {
        if (frame().tableCell(ControlId::kDiscvrServersView, row, column) == text) return row;
      }
    }
    return -1;
  }

  // Saves a screenshot of `window` under installer-road/<name>.png.
  void Shot(wxWindow* window, const std::string& name) {
    EXPECT_FALSE(tavro::testing::SaveScreenshot(window, "installer-road/" + name).empty()) << name;
  }

  std::string UninstallerLog() const {
    return tavro::testing::ReadFile(temp_.file("uninstaller.log"));
  }
  // The queue's device URI as lpstat shows it.
  std::string DeviceOf(const std::string& queue) {
    const std::string out = cupsd_.RunClient({"lpstat", "-v", queue}).output;
    const std::string marker = "device for " + queue + ": ";
    const size_t at = out.find(marker);
    if (at == std::string::npos) return {};
    return out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
  }

  NetNamespace ns_;
  ScopedNetworkNamespace inside_;
  PrivateAvahi avahi_;
  PrivateCupsd cupsd_;
  process::Child presence_;
  // The wizard's runs of the driver's tools go beside the rights keeper, which the program
  // finds in its bundle's Resources; the test's own folder holds none.
  struct KeeperOfTheBundle {
    KeeperOfTheBundle() { paths::OverrideResourcesDirectory(kRoadApp + "/Contents/Resources"); }
    ~KeeperOfTheBundle() { paths::OverrideResourcesDirectory(""); }
  } keeperOfTheBundle_;
  tavro::testing::TempDir temp_{"tavro-wizard-road"};
  std::string root_;
  std::vector<std::unique_ptr<tavro::testing::ScopedEnv>> env_;
  InstallerGlobals globals_;
  std::ostringstream log_;
  std::unique_ptr<Wizard> wizard_;
};

// Clicks a control of `frame`, found afresh by its id or outlet name at each try, the first time
// it is shown and enabled (a page fills and enables its buttons as its data comes). False when
// it never was within kSignBound.
template <typename Id>
bool ClickWhenReady(WizardFrame& frame, const Id& id) {
  return tavro::testing::WaitFor([&] { return frame.Click(id); }, tavro::testing::kSignBound);
}

}  // namespace tavro::installer::testing

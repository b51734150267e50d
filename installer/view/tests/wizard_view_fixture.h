// The wizard's window over a small installation volume, a scripted network (discovery lines,
// server answers, a picture) and recorded tools, under the test program's Xvfb.
#pragma once

#include <gtest/gtest.h>
#include <wx/dialog.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "installer/wizard_frame.h"
#include "installer_fixture.h"
#include "platform/privilege.h"
#include "testsupport/wx_gui_environment.h"
#include "wizard_fixture.h"

namespace tavro::installer::testing {

class WizardViewTest : public ::testing::Test {
 protected:
  WizardViewTest() {
    backend_.reset(new privilege::ScopedBackend(rights));
    rights->SetGranted(true);
    rights->SetHandler(bed.systemInstaller, [this](const std::vector<std::string>&) {
      if (duringPackage) duringPackage();
      privilege::RunResult result;
      result.started = true;
      result.rawStatus = packageStatus << 8;
      result.output = "installer:PHASE:Installing\ninstaller:%42.0\ninstaller:%100.0\n";
      return result;
    });
  }

  ~WizardViewTest() override {
    wizard.reset();
    tavro::testing::PumpEvents(20);
  }

  // Makes the wizard over the sample products and runs its start-up with the scripted
  // discovery of `lines` (found by SLP; every server answers the discovery's query).
  void Start(std::vector<std::string> languages = {"en-US"}) {
    if (addProducts) {
      bed.AddSampleProducts();
      // What the driver package installs: the queues take their PPDs from here.
      bed.AddSystemPpd("en.lproj", "Tavro Press 7 PS US", QueuePpd("Tavro Press 7 PS US"));
      bed.AddSystemPpd("en.lproj", "Tavro Press 7 PS eu", QueuePpd("Tavro Press 7 PS eu"));
      bed.AddSystemPpd("de.lproj", "Tavro Press 7 PS DE",
                       QueuePpd("Tavro Press 7 PS DE", "German"));
    }
    wizard = std::make_unique<Wizard>(globals, bed.Context(std::move(languages)));
    InstallerController& c = wizard->controller();
    c.startupStepPause = std::chrono::milliseconds(0);
    c.smoothStepPause = std::chrono::milliseconds(0);
    c.selection().services.query = [this](InstallerController&, const std::string& address,
                                          const std::string&, bool) {
      std::lock_guard<std::mutex> lock(mutex);
      queried.push_back(address);
      auto it = answers.find(address);
      return it == answers.end() ? WizardQueryAnswer{} : it->second;
    };
    c.selection().services.fetchPicture = [this](const std::string&, const std::string& path) {
      if (!picture) return false;
      tavro::testing::WriteFile(path, *picture);
      return true;
    };
    UseScriptedDiscovery(
        c, [this] { return lines; }, [this] { return discoveryQueues; });
    // The queues go to the scheduler through libcups, not through a tool: recorded here.
    c.addQueue = [this](const NewQueue& queue) {
      std::lock_guard<std::mutex> lock(mutex);
      addedQueues.push_back(queue.name);
      return std::string();
    };
    c.startQueue = [](const std::string&) {};
    wizard->Start();
  }

  // The names of the queues the wizard added, in order.
  std::vector<std::string> AddedQueues() {
    std::lock_guard<std::mutex> lock(mutex);
    return addedQueues;
  }

  // A server the windows' own query answers.
  static WizardQueryAnswer Server(const std::string& product,
                                  std::vector<std::string> queues = {"print", "hold"}) {
    WizardQueryAnswer answer;
    answer.answered = true;
    answer.product = "\"(" + product + ")\"";
    answer.locale = "en";
    answer.device = "Office ";
    answer.virtualPrinters = std::move(queues);
    return answer;
  }

  WizardFrame& frame() { return wizard->frame(); }
  InstallerController& controller() { return wizard->controller(); }

  bool WaitForPage(WindowId page) {
    return tavro::testing::WaitFor([&] { return frame().page() == page && frame().IsShown(); });
  }
  // The discovery run has ended and its work on the main thread is done.
  bool WaitForDiscovery() {
    return tavro::testing::WaitFor([&] {
      DiscoveryRun* run = controller().discovery();
      return run != nullptr && !controller().globals().gNetDiscoverActive &&
             frame().tableRowCount(ControlId::kDiscvrServersView) ==
                 static_cast<int>(controller().viewServerNameOne.size());
    });
  }
  // Licence accepted through its sheet; the discovery has listed the servers.
  void ToDiscoveredServers(std::vector<std::string> languages = {"en-US"}) {
    Start(std::move(languages));
    ASSERT_TRUE(WaitForPage(WindowId::kLicense));
    frame().WhenSheetOpens(SheetId::kLicenseAgreement, [](WizardFrame& f) {
      EXPECT_TRUE(f.PressSheetButton(SheetId::kLicenseAgreement, SheetButton::kAgree));
    });
    ASSERT_TRUE(frame().Click(ControlId::kLicenseWindowContinue));
    ASSERT_TRUE(WaitForPage(WindowId::kDiscvrServers));
    ASSERT_TRUE(WaitForDiscovery());
  }
  // The first server chosen and Next pressed.
  void ToServerData(std::vector<std::string> languages = {"en-US"}) {
    ToDiscoveredServers(std::move(languages));
    ASSERT_TRUE(frame().PickRow(ControlId::kDiscvrServersView, 0));
    ASSERT_TRUE(frame().Click(ControlId::kDiscvrServersNextButton));
    ASSERT_TRUE(WaitForPage(WindowId::kDiscvrServersData));
  }

  std::string Shot(wxWindow* window, const std::string& name) {
    return tavro::testing::SaveScreenshot(window, "installer-wizard/" + name);
  }

  InstallerBed bed;
  ToolRecorder tools;
  std::vector<std::string> addedQueues;  // under `mutex`
  std::shared_ptr<privilege::FakeBackend> rights = std::make_shared<privilege::FakeBackend>();
  InstallerGlobals globals;
  bool addProducts = true;
  int packageStatus = 0;
  std::function<void()> duringPackage;
  std::vector<std::string> lines = {ServerLine("Office", "Tavro Press 7", "127.0.0.11"),
                                    ServerLine("Studio", "Tavro Press 7", "127.0.0.12")};
  // The virtual printers every server tells the discovery.
  std::vector<std::string> discoveryQueues = {"hold", "print"};
  std::map<std::string, WizardQueryAnswer> answers;
  std::optional<std::string> picture;
  std::mutex mutex;
  std::vector<std::string> queried;
  std::unique_ptr<Wizard> wizard;

 private:
  std::unique_ptr<privilege::ScopedBackend> backend_;
};

}  // namespace tavro::installer::testing

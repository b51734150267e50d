// A small installation volume and system root for the controller's tests: the bundle with
// its tools and licences, PPD language folders beside it, and a recording view.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/installer_controller.h"
#include "installer/installer_view.h"
#include "platform/privilege.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace tavro::installer::testing {

// The identity lines of a product PPD, as the installer reads them.
inline std::vector<std::string> IdentityLines(const std::string& nickName,
                                              const std::string& product,
                                              const std::string& shortNickName,
                                              const std::string& languageVersion) {
  return {"*PPD-Adobe: \"4.3\"",
          "*FormatVersion: \"4.3\"",
          "*LanguageVersion: " + languageVersion,
          "*LanguageEncoding: ISOLatin1",
          "*PCFileName: \"ZU731406.PPD\"",
          "*Manufacturer: \"Tavro\"",
          "*Product: \"(" + product + ")\"",
          "*ModelName: \"" + nickName + "\"",
          "*NickName: \"" + nickName + "\"",
          "*ShortNickName: \"" + shortNickName + "\"",
          "*APDialogExtension: \"/Library/Printers/Tavro/PDEs/ZU731406/ZU731406 (KP).plugin\""};
}

inline std::string CarriageReturnLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r";
  return text;
}

// A product PPD as the driver package carries it: carriage-return line ends.
inline std::string ProductPpd(const std::string& nickName, const std::string& product,
                              const std::string& shortNickName,
                              const std::vector<std::string>& extra = {},
                              bool defaultPageSize = true) {
  std::vector<std::string> lines = IdentityLines(nickName, product, shortNickName, "English");
  if (defaultPageSize) lines.push_back("*DefaultPageSize: Letter");
  lines.insert(lines.end(), extra.begin(), extra.end());
  return CarriageReturnLines(lines);
}

// A PPD that libcups and cupsd accept, with the installable options Tray (Tray3, Tray4) and
// Finisher (None, Booklet) marked as the driver package marks them; carriage-return ends.
inline std::string QueuePpd(const std::string& nickName,
                            const std::string& languageVersion = "English",
                            const std::string& product = "Tavro Press 7",
                            const std::string& shortNickName = "Tavro Press 7 PS") {
  std::vector<std::string> lines = IdentityLines(nickName, product, shortNickName, languageVersion);
  std::vector<std::string> rest = {
      "*PSVersion: \"(3010.000) 0\"",
      "*LanguageLevel: \"3\"",
      "*ColorDevice: True",
      "*DefaultColorSpace: CMYK",
      "*FileSystem: False",
      "*Throughput: \"1\"",
      "*TTRasterizer: Type42",
      "*OpenGroup: InstallableOptions/Installable Options",
      "*%ZUVGroup *Tray ZUPPInstallableOptions/Installable Options",
      "*OpenUI *Tray/Paper Tray: PickOne",
      "*OrderDependency: 10 AnySetup *Tray",
      "*DefaultTray: Tray4",
      "*Tray Tray3/Tray 3: \"\"",
      "*Tray Tray4/Tray 4: \"\"",
      "*CloseUI: *Tray",
      "*%ZUVGroup *Finisher ZUPPInstallableOptions/Installable Options",
      "*OpenUI *Finisher/Finisher: PickOne",
      "*OrderDependency: 10 AnySetup *Finisher",
      "*DefaultFinisher: None",
      "*Finisher None/None: \"\"",
      "*Finisher Booklet/Booklet: \"\"",
      "*CloseUI: *Finisher",
      "*CloseGroup: InstallableOptions",
      "*OpenUI *PageSize: PickOne",
      "*OrderDependency: 10 AnySetup *PageSize",
      "*DefaultPageSize: Letter",
      "*PageSize Letter/Letter: \"<</PageSize[612 792]>>setpagedevice\"",
      "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"",
      "*CloseUI: *PageSize",
      "*OpenUI *PageRegion: PickOne",
      "*OrderDependency: 10 AnySetup *PageRegion",
      "*DefaultPageRegion: Letter",
      "*PageRegion Letter/Letter: \"<</PageSize[612 792]>>setpagedevice\"",
      "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"",
      "*CloseUI: *PageRegion",
      "*DefaultImageableArea: Letter",
      "*ImageableArea Letter/Letter: \"12 12 600 780\"",
      "*ImageableArea A4/A4: \"12 12 583 830\"",
      "*DefaultPaperDimension: Letter",
      "*PaperDimension Letter/Letter: \"612 792\"",
      "*PaperDimension A4/A4: \"595 842\"",
      "*DefaultResolution: 600dpi",
      "*DefaultFont: Courier",
      "*Font Courier: Standard \"(002.004S)\" Standard ROM",
  };
  lines.insert(lines.end(), rest.begin(), rest.end());
  return CarriageReturnLines(lines);
}

// Everything the controller sees of a run.
class RecordingView : public InstallerView {
 public:
  void FlipWindow(WindowId, WindowId window) override {
    std::lock_guard<std::mutex> lock(mutex);
    flips.push_back(window);
  }
  void SetControl(ControlId control, const ControlState& state) override {
    std::lock_guard<std::mutex> lock(mutex);
    controls.push_back({control, state});
  }
  void SetText(ControlId control, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    NoteThread();
    texts[control] = text;
    textHistory.push_back({control, text});
  }
  void SetProgress(ControlId bar, double value) override {
    std::lock_guard<std::mutex> lock(mutex);
    NoteThread();
    progress.push_back({bar, value});
  }
  void ShowSheet(SheetId sheet, WindowId) override { sheets.push_back(sheet); }
  void EndSheet(SheetId, int) override {}
  // With `queuePosts`, work handed over from another thread waits until the test runs it
  // (RunPosted) on the thread that made the view, as an event loop would run it.
  void PostToMain(std::function<void()> work) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (queuePosts && std::this_thread::get_id() != owner) {
        posted.push_back(std::move(work));
        return;
      }
    }
    work();
  }
  size_t PostedCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return posted.size();
  }
  // Runs the queued work in order, including work that it queues; answers how much ran.
  int RunPosted() {
    int ran = 0;
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (posted.empty()) return ran;
        work = std::move(posted.front());
        posted.erase(posted.begin());
      }
      if (work) work();
      ++ran;
    }
  }
  void Quit() override { ++quits; }
  void ReloadTable(ControlId table) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++reloads[table];
  }
  void ScrollTableToRow(ControlId table, int row) override {
    std::lock_guard<std::mutex> lock(mutex);
    scrolls.push_back({table, row});
  }
  void DeselectAllRows(ControlId table) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++deselects[table];
  }
  void SetPopUpItems(ControlId popUp, const std::vector<std::string>& items) override {
    std::lock_guard<std::mutex> lock(mutex);
    popUps.push_back({popUp, items});
  }
  void SetProgressAnimation(ControlId bar, bool running) override {
    std::lock_guard<std::mutex> lock(mutex);
    animations.push_back({bar, running});
  }
  void Beep() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++beeps;
  }
  // The last visibility set for `control`, if any.
  std::optional<bool> LastVisible(ControlId control) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
      if (it->first == control && it->second.visible) return *it->second.visible;
    }
    return std::nullopt;
  }

  std::mutex mutex;
  std::vector<WindowId> flips;
  std::vector<std::pair<ControlId, ControlState>> controls;
  std::map<ControlId, std::string> texts;
  std::vector<std::pair<ControlId, std::string>> textHistory;
  std::vector<std::pair<ControlId, double>> progress;
  std::vector<SheetId> sheets;
  int quits = 0;
  std::map<ControlId, int> reloads;
  std::vector<std::pair<ControlId, int>> scrolls;
  std::map<ControlId, int> deselects;
  std::vector<std::pair<ControlId, std::vector<std::string>>> popUps;
  std::vector<std::pair<ControlId, bool>> animations;
  int beeps = 0;
  bool queuePosts = false;
  std::vector<std::function<void()>> posted;
  const std::thread::id owner = std::this_thread::get_id();
  // Text and progress changes made on a thread other than the view's own (with queuePosts:
  // a worker drawing instead of posting).
  int drawnOffThread = 0;

 private:
  void NoteThread() {
    if (queuePosts && std::this_thread::get_id() != owner) ++drawnOffThread;
  }
};

// The volume: <base>/vol/Tavro Printer Driver Installer.app and language folders beside it,
// and a system root <base>/root with /usr/sbin/installer and the system PPD folder.
class InstallerBed {
 public:
  InstallerBed()
      : rootEnv_("TAVRO_SYSTEM_ROOT", (temp_.path() + "/root").c_str()),
        version_(sysinfo::SystemVersion{"Mac OS X", "10.15.7", "19H15", 10, 15}) {
    volume = temp_.mkdir("vol");
    app = volume + "/Tavro Printer Driver Installer.app";
    root = temp_.mkdir("root");
    std::filesystem::create_directories(app + "/Contents/MacOS");
    std::filesystem::create_directories(app + "/Contents/Resources/English.lproj");
    std::filesystem::create_directories(app + "/Contents/Resources/de.lproj");
    tavro::testing::WriteFile(app + "/Contents/Resources/English.lproj/License.txt",
                              "English licence\n");
    tavro::testing::WriteFile(app + "/Contents/Resources/de.lproj/License.txt",
                              "Deutsche Lizenz\n");
    uninstaller = app + "/Contents/MacOS/Tavro Software Uninstaller";
    tavro::testing::WriteFile(uninstaller, "#!/bin/sh\nexit 0\n");
    ::chmod(uninstaller.c_str(), 0755);
    std::filesystem::create_directories(root + "/usr/sbin");
    systemInstaller = root + "/usr/sbin/installer";
    tavro::testing::WriteFile(systemInstaller, "#!/bin/sh\nexit 0\n");
    ::chmod(systemInstaller.c_str(), 0755);
    ppdFolder = root + "/Library/Printers/PPDs/Contents/Resources";
    std::filesystem::create_directories(ppdFolder + "/en.lproj");
    std::filesystem::create_directories(ppdFolder + "/de.lproj");
  }

  // Puts a PPD into a language folder beside the bundle ("English", "Deutsch").
  void AddVolumePpd(const std::string& folder, const std::string& name, const std::string& text) {
    std::filesystem::create_directories(volume + "/" + folder);
    tavro::testing::WriteFile(volume + "/" + folder + "/" + name, text);
  }
  // Puts a PPD into the system PPD folder ("en.lproj", ...).
  void AddSystemPpd(const std::string& folder, const std::string& name, const std::string& text) {
    std::filesystem::create_directories(ppdFolder + "/" + folder);
    tavro::testing::WriteFile(ppdFolder + "/" + folder + "/" + name, text);
  }
  // The sample products: English "… US" and "… eu", one Deutsch PPD.
  void AddSampleProducts() {
    AddVolumePpd("English", "Tavro Press 7 PS US",
                 ProductPpd("Tavro Press 7 PS US", "Tavro Press 7", "Tavro Press 7 PS"));
    AddVolumePpd("English", "Tavro Press 7 PS eu",
                 ProductPpd("Tavro Press 7 PS eu", "Tavro Press 7", "Tavro Press 7 PS"));
    AddVolumePpd("Deutsch", "Tavro Press 7 PS DE",
                 ProductPpd("Tavro Press 7 PS DE", "Tavro Press 7", "Tavro Press 7 PS"));
  }

  InstallerContext Context(std::vector<std::string> languages = {"en-US"},
                           std::string locale = "en_US",
                           std::vector<std::string> args = {"installer"}) {
    InstallerContext context;
    context.appBundlePath = app;
    context.arguments = std::move(args);
    context.preferredLanguages = std::move(languages);
    context.localeIdentifier = std::move(locale);
    context.log = &log;
    return context;
  }

  std::string path() const { return temp_.path(); }

  std::string volume, app, root, uninstaller, systemInstaller, ppdFolder;
  std::ostringstream log;

 private:
  tavro::testing::TempDir temp_{"tavro-installer"};
  tavro::testing::ScopedEnv rootEnv_;
  sysinfo::ScopedSystemVersion version_;
};

// Records every child process the controller starts and answers from a table keyed by the
// program's base name ("lpadmin", "Tavro Software Uninstaller"). The driver's tools reach it
// through the rights double, which runs them as plain children: the system's backend runs
// them only beside a rights keeper, which the tests' folder does not hold.
class ToolRecorder {
 public:
  ToolRecorder()
      : backend_(std::make_shared<privilege::FakeBackend>()),
        hook_([this](const std::vector<std::string>& argv, const process::Options&) {
          std::lock_guard<std::mutex> lock(mutex_);
          runs.push_back(argv);
          std::string name = argv.empty() ? "" : argv[0].substr(argv[0].rfind('/') + 1);
          process::Result result;
          auto it = answers.find(name);
          if (it != answers.end() && it->second) return it->second(argv);
          result.started = true;
          result.rawStatus = 0;
          return result;
        }) {}

  using Answer = std::function<process::Result(const std::vector<std::string>&)>;
  static process::Result Output(const std::string& text, int status = 0) {
    process::Result result;
    result.started = true;
    result.rawStatus = status << 8;
    result.output = text;
    return result;
  }
  // The runs of one program, by base name.
  std::vector<std::vector<std::string>> RunsOf(const std::string& name) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& argv : runs) {
      if (!argv.empty() && argv[0].substr(argv[0].rfind('/') + 1) == name) out.push_back(argv);
    }
    return out;
  }

  std::map<std::string, Answer> answers;
  std::vector<std::vector<std::string>> runs;

 private:
  std::mutex mutex_;
  privilege::ScopedBackend backend_;
  process::ScopedRunHook hook_;
};

}  // namespace tavro::installer::testing

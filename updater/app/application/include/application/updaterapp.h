// The updater's application object: the command line, the start-up checks and the exit.
#pragma once

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/intl.h>
#include <wx/translation.h>
#include <wx/string.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/cataloguecheck.h"
#include "application/crashreportdynlib.h"
#include "application/singlecopylock.h"
#include "controls/boxlabels.h"

class UpdaterApp;
class UpdaterTaskBarIcon;

namespace tavro::application {

// What the start-up asks of the machine, replaceable so that its checks run in tests
// without a session, a second copy or a screen. DefaultStartupServices() gives the real
// ones.
struct StartupServices {
  // The process's own user name (nothing when the account is unknown).
  std::function<std::optional<std::string>()> processUser;
  // The user logged in at the screen (platform console_user); nothing when none.
  std::function<std::optional<std::string>()> consoleUser;
  // The members of the administrators' group ("sudo" here), as the group database lists
  // them.
  std::function<std::vector<std::string>()> adminGroupMembers;
  // Whether the user's managed preferences switch parental controls on.
  std::function<bool(const std::string& user)> isManagedUser;
  // Whether another copy of the updater runs (CheckIfWZMRunningOnMac).
  std::function<bool()> anotherCopyRunning;
  // Brings this process to the front (BringAppWindowToFront).
  std::function<void()> bringToFront;
  // Installs the usage tracker's toolkit hooks at start; ends the tracker at exit.
  std::function<void()> startUsageTracking;
  std::function<void()> stopUsageTracking;
  // Makes the status-icon controller at the end of a successful start; null when none
  // could be made.
  std::function<UpdaterTaskBarIcon*(UpdaterApp* app, int launchFlag,
                                    const wxString& previousVersion)>
      makeController;
  // Waits up to the limit for the worker threads (update check, downloads, installation) to
  // end; true once none runs. The real one is what SetWorkerThreadsWait installed, or, without
  // one, an answer of true at once (no workers known).
  std::function<bool(std::chrono::milliseconds limit)> waitForWorkers;
  // Clears what a cut run of the updater's own work left (its mounted image, its hand-over
  // file, the update tool's hidden copy) while no live run uses it. The real one is what
  // SetCutRunClearing installed, or, without one, nothing.
  std::function<void()> clearLeftoversOfCutRuns;
};

StartupServices DefaultStartupServices();

// The program's wait for its worker threads, used by DefaultStartupServices from then on.
// The application library knows no workers; the program that starts them installs it.
void SetWorkerThreadsWait(std::function<bool(std::chrono::milliseconds limit)> wait);

// The start's clearing of what cut runs left, used by DefaultStartupServices from then on.
// The application library knows neither the installer nor the update tool; the program that
// runs them installs it.
void SetCutRunClearing(std::function<void()> clear);

// Writes a failed toolkit assertion to the updater's log (level error); never a dialog,
// because assertions can fire in the middle of a download or an installation.
void LogFailedAssertion(const wxString& file, int line, const wxString& function,
                        const wxString& condition, const wxString& message);

// A translations loader that takes catalogues from the bundle's folder `moDirectory`
// (<dir>/<lang>/<domain>.mo or <dir>/<lang>/LC_MESSAGES/<domain>.mo), checking each with
// IsUsableCatalogue before the toolkit parses it. A damaged catalogue there is refused (the
// language then counts as without a catalogue) and never looked for elsewhere; a language
// name holding a path separator or ".." is refused. Where the bundle has no catalogue for
// the language, the toolkit's own places (the system's locale folders) are asked.
class BundleCatalogueLoader : public wxFileTranslationsLoader {
 public:
  explicit BundleCatalogueLoader(std::string moDirectory);

  wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& lang) override;
  wxArrayString GetAvailableTranslations(const wxString& domain) const override;

 private:
  std::string directory_;
};

// The program: runs UpdaterApp through the toolkit's entry routine and answers its exit
// status.
int RunUpdaterApp(int argc, char** argv);

}  // namespace tavro::application

class UpdaterApp : public wxApp {
 public:
  UpdaterApp();
  // With the services given; each one left empty is the real one.
  explicit UpdaterApp(tavro::application::StartupServices services);
  ~UpdaterApp() override;

  // The toolkit's start-up parses the command line; then StartUp().
  bool OnInit() override;
  // Removes the status item and deletes the controller; waits for the worker threads (the
  // quit wait at most); deletes the locale, uninstalls the crash plug-in, ends the usage
  // tracker and the report posts, and stops the log. A worker still running after the wait
  // would run on while the toolkit and the C library tear down what it uses: then the
  // process ends here, without that teardown, with status 0.
  int OnExit() override;
  // Installs the command-line table (tavro::application::InstallCommandLineTable).
  void OnInitCmdLine(wxCmdLineParser& parser) override;
  // Sets the launch mode and the previous version; always true.
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;

  // The start-up after the command line, in order: locale, administrator test, the launch
  // mode 5 gate, the crash plug-in, the start-up gate, the single-instance lock, the
  // running-copy test, the first-use default of NotifyAll, the image handlers, the log and
  // its "LAUNCHED: " line, the controller. False ends the program: nothing is shown but the
  // administrator message (managed user) or the already-running message (launch mode 0);
  // a crash plug-in installed on the way has been uninstalled and unloaded again.
  bool StartUp();

  // Loads the interface language: the user's preferred language when the "trqx" catalogue
  // of the bundle (Resources/mo/<lang>/trqx.mo) can be added for it, English otherwise.
  // The catalogue decides, not the C library: a language without a C locale still gets its
  // texts. Always true.
  bool LoadLocale();
  // Whether the user at the screen may run the updater: a member of the administrators'
  // group, or root. Launch mode 5 also requires the process's own user to be that user.
  // False when either user is unknown; a managed non-administrator is told so, outside
  // launch mode 5.
  bool ifUserHasAdminPrevilege();
  // The system asks the running updater to reopen: the main window comes up.
  void MacReopenApp();

  int GetLaunchFlag() const { return launchFlag; }
  const wxString& GetPreviousVersion() const { return previousVersion; }
  // Started again by the update tool, which could not replace this copy (-selfupdatefailed).
  bool SelfUpdateFailed() const { return selfUpdateFailed; }
  UpdaterTaskBarIcon* GetTaskBarIcon() const { return taskBarIcon; }
  wxLocale* GetLocale() const { return locale; }
  CrashReportDynLib& GetCrashReportDynLib() { return crashReport; }

 private:
  int launchFlag = 0;
  UpdaterTaskBarIcon* taskBarIcon = nullptr;
  wxLocale* locale = nullptr;
  // The message boxes' buttons in the interface language, from the start's first box on.
  tavro::controls::CatalogueBoxLabels boxLabels;
  // The single-copy lock "ZUV-DriverUpdater" in the home folder, held for the life of the
  // process (the toolkit's checker trusts a process id the file names, and any process of
  // the user may have that id after a reboot).
  std::unique_ptr<tavro::application::SingleCopyLock> singleInstanceChecker;
  wxString previousVersion;
  bool selfUpdateFailed = false;
  CrashReportDynLib crashReport;
  tavro::application::StartupServices services;
};

// The updater's start-up: command line, language, administrator test, gates, single copy,
// the log and the controller; and its exit.
#include "application/updaterapp.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <wx/image.h>
#include <wx/log.h>
#include <wx/translation.h>

#include "analytics/datareporter.h"
#include "analytics/internal.h"
#include "application/commandline.h"
#include "application/messagebox.h"
#include "application/updatertaskbaricon.h"
#include "foundation/authorization.h"
#include "foundation/preferences.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmlogger.h"
#include "foundation/wzmutilities.h"
#include "platform/console_user.h"
#include "platform/paths.h"

namespace tavro::application {

namespace {

std::optional<std::string> ProcessUserName() {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr)
    return std::nullopt;
  return std::string(found->pw_name);
}

// The administrators' group of this system: "sudo" stands for the Mac's "admin".
std::vector<std::string> SudoGroupMembers() {
  std::vector<std::string> members;
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> buffer(65536);
  if (::getgrnam_r("sudo", &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return members;
  for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member)
    members.emplace_back(*member);
  return members;
}

}  // namespace

StartupServices DefaultStartupServices() {
  StartupServices s;
  s.processUser = ProcessUserName;
  s.consoleUser = [] { return tavro::console_user::ConsoleUser(); };
  s.adminGroupMembers = SudoGroupMembers;
  s.isManagedUser = [](const std::string& user) { return isManagedUser(user.c_str()); };
  s.anotherCopyRunning = [] { return CheckIfWZMRunningOnMac(); };
  s.bringToFront = [] { BringAppWindowToFront(); };
  s.startUsageTracking = [] { ZUV::Analytic::InternalTracker::get().install_hooks(); };
  s.stopUsageTracking = [] { ZUV::Analytic::InternalTracker::get().shutdown(); };
  s.makeController = [](UpdaterApp* app, int launchFlag, const wxString& previousVersion) {
    return new UpdaterTaskBarIcon(app, launchFlag, previousVersion);
  };
  return s;
}

void LogFailedAssertion(const wxString& file, int line, const wxString& function,
                        const wxString& condition, const wxString& message) {
  WriteLog(wxString::Format(wxS("Assertion failed: %s(%d) in %s(): %s %s"), file, line, function,
                            condition, message),
           WZMLogger::WZM_LOG_ERROR);
}

int RunUpdaterApp(int argc, char** argv) {
  wxApp::SetInstance(new UpdaterApp);
  return wxEntry(argc, argv);
}

}  // namespace tavro::application

UpdaterApp::UpdaterApp() : UpdaterApp(tavro::application::DefaultStartupServices()) {}

UpdaterApp::UpdaterApp(tavro::application::StartupServices startupServices)
    : services(std::move(startupServices)) {
  // A service left out is the real one.
  const tavro::application::StartupServices real = tavro::application::DefaultStartupServices();
  auto fill = [](auto& service, const auto& fallback) {
    if (!service) service = fallback;
  };
  fill(services.processUser, real.processUser);
  fill(services.consoleUser, real.consoleUser);
  fill(services.adminGroupMembers, real.adminGroupMembers);
  fill(services.isManagedUser, real.isManagedUser);
  fill(services.anotherCopyRunning, real.anotherCopyRunning);
  fill(services.bringToFront, real.bringToFront);
  fill(services.startUsageTracking, real.startUsageTracking);
  fill(services.stopUsageTracking, real.stopUsageTracking);
  fill(services.makeController, real.makeController);
}

UpdaterApp::~UpdaterApp() {
  delete taskBarIcon;
  delete locale;
  // crashReport's destructor uninstalls the plug-in before it unloads it.
}

bool UpdaterApp::OnInit() {
  wxSetAssertHandler(tavro::application::LogFailedAssertion);
  if (!wxApp::OnInit()) return false;
  return StartUp();
}

void UpdaterApp::OnInitCmdLine(wxCmdLineParser& parser) {
  tavro::application::InstallCommandLineTable(parser);
}

bool UpdaterApp::OnCmdLineParsed(wxCmdLineParser& parser) {
  const tavro::application::LaunchChoice choice = tavro::application::ReadLaunchChoice(parser);
  launchFlag = choice.launchFlag;
  previousVersion = choice.previousVersion;
  return true;
}

bool UpdaterApp::StartUp() {
  using tavro::application::kLaunchAtStartup;
  using tavro::application::kLaunchPlain;
  using tavro::application::kLaunchShowOnUpdate;

  LoadLocale();
  if (!ifUserHasAdminPrevilege()) {
    WriteLog(wxS("The current user does not have privilege to run the updater!"),
             WZMLogger::WZM_LOG_INFO);
    return false;
  }
  if (launchFlag == kLaunchShowOnUpdate && GetUpdatePreference(wxS("NotifyAll")) != wxS("1"))
    return false;

  if (crashReport.Load()) crashReport.Install();
  // Every later end of the start takes the plug-in out again before the program goes.
  auto endStart = [this] {
    crashReport.Unload();
    return false;
  };

  if (launchFlag == kLaunchAtStartup && GetUpdatePreference(wxS("StartAtLogin")) == wxS("0"))
    return endStart();

  wxLog::EnableLogging(false);
  // The lock lives in the home folder as on the Mac; files there are not hidden by a flag,
  // so the Mac's hidden flag has nothing to set here.
  singleInstanceChecker = std::make_unique<wxSingleInstanceChecker>();
  singleInstanceChecker->Create(wxS("ZUV-DriverUpdater"));

  if (services.anotherCopyRunning()) {
    if (launchFlag == kLaunchShowOnUpdate) {
      services.bringToFront();
    } else if (launchFlag == kLaunchPlain) {
      services.bringToFront();
      tavro::application::ShowMessageBox(
          _("An instance of this application is already running. Please launch it from the "
            "menu bar."),
          WZM_APP_NAME, wxOK | wxCENTRE);
    }
    wxLog::EnableLogging(true);
    return endStart();
  }
  wxLog::EnableLogging(true);

  if (GetUpdatePreference(wxS("NotifyAll")).empty()) {
    SetUpdatePreferences(wxS("NotifyAll"), wxS("1"));
    WriteLog(wxS("UpdaterApp::OnInit(): -> Preference first time initialized to Notify updates"),
             WZMLogger::WZM_LOG_INFO);
  }
  // Registered once per process: a second registration only adds duplicates.
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxInitAllImageHandlers();
  WZMLogger::InitializeLogger();
  WriteLog(wxS("LAUNCHED: ") + WZM_APP_NAME + wxS("::") + WZM_APP_VERSION, WZMLogger::WZM_LOG_INFO);
  services.startUsageTracking();

  taskBarIcon = services.makeController(this, launchFlag, previousVersion);
  if (taskBarIcon != nullptr && taskBarIcon->GetWZMWindow() != nullptr)
    SetTopWindow(taskBarIcon->GetWZMWindow()->GetFrame());
  return true;
}

bool UpdaterApp::LoadLocale() {
  wxFileTranslationsLoader::AddCatalogLookupPathPrefix(
      wxString::FromUTF8(tavro::paths::ResourcesDirectory() + "/mo"));
  auto withCatalogue = [](int language, bool keepWithoutCatalogue) -> wxLocale* {
    auto* candidate = new wxLocale;
    {
      // Without a C library locale for the language Init reports failure, yet the
      // toolkit's translations are in place: the catalogue alone decides.
      wxLogNull quiet;
      candidate->Init(language, wxLOCALE_LOAD_DEFAULT);
    }
    bool added = false;
    {
      wxLogNull quiet;
      added = candidate->AddCatalog(wxS("trqx"));
    }
    if (added || keepWithoutCatalogue) return candidate;
    delete candidate;
    return nullptr;
  };
  delete locale;
  locale = nullptr;
  locale = withCatalogue(GetLocaleForMac(), false);
  if (locale == nullptr) locale = withCatalogue(wxLANGUAGE_ENGLISH, true);
  SetCurrentWZMLocale(locale->GetLanguage());
  return true;
}

bool UpdaterApp::ifUserHasAdminPrevilege() {
  const std::optional<std::string> self = services.processUser();
  if (!self) {
    WriteLog(wxS("There is no information for the current user!"), WZMLogger::WZM_LOG_INFO);
    return false;
  }
  const std::optional<std::string> console = services.consoleUser();
  if (!console || console->empty()) return false;
  if (launchFlag == tavro::application::kLaunchShowOnUpdate && *self != *console) {
    WriteLog(wxS("The current username get from APP is different from the logged-in user!"),
             WZMLogger::WZM_LOG_INFO);
    return false;
  }
  if (*console == "root") return true;
  for (const std::string& member : services.adminGroupMembers())
    if (member == *console) return true;
  if (launchFlag != tavro::application::kLaunchShowOnUpdate && services.isManagedUser(*console))
    tavro::application::ShowMessageBox(
        _("Managed user does not have authorization to start the Tavro Driver Updater. Please "
          "log on as an administrator user."),
        _("Message"), wxOK | wxCENTRE);
  return false;
}

int UpdaterApp::OnExit() {
  if (taskBarIcon != nullptr) {
    taskBarIcon->RemoveIcon();
    delete taskBarIcon;
    taskBarIcon = nullptr;
  }
  delete locale;
  locale = nullptr;
  crashReport.Uninstall();
  services.stopUsageTracking();
  tavro::analytics::StopReportPosts();
  WZMLogger::StopLogger();
  return wxApp::OnExit();
}

void UpdaterApp::MacReopenApp() {
  if (taskBarIcon != nullptr) taskBarIcon->ShowAppWindow();
}

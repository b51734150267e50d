// The updater's start-up: command line, language (with the bundle's catalogues checked before
// the toolkit reads them), administrator test, gates, single copy, the log and the
// controller; and its exit.
#include "application/updaterapp.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/translation.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "analytics/datareporter.h"
#include "analytics/internal.h"
#include "application/commandline.h"
#include "application/messagebox.h"
#include "application/updatertaskbaricon.h"
#include "foundation/authorization.h"
#include "foundation/downloadlocations.h"
#include "foundation/preferences.h"
#include "foundation/selfupdatefile.h"
#include "foundation/versions.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmlogger.h"
#include "foundation/wzmutilities.h"
#include "platform/console_user.h"
#include "platform/paths.h"
#include "platform/text_file.h"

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

std::function<bool(std::chrono::milliseconds)>& WorkerThreadsWait() {
  static std::function<bool(std::chrono::milliseconds)> wait;
  return wait;
}

std::function<void()>& CutRunClearing() {
  static std::function<void()> clear;
  return clear;
}

}  // namespace

void SetCutRunClearing(std::function<void()> clear) { CutRunClearing() = std::move(clear); }

void SetWorkerThreadsWait(std::function<bool(std::chrono::milliseconds limit)> wait) {
  WorkerThreadsWait() = std::move(wait);
}

StartupServices DefaultStartupServices() {
  StartupServices s;
  s.processUser = ProcessUserName;
  s.consoleUser = [] { return tavro::console_user::ConsoleUser(); };
  s.adminGroupMembers = [] { return tavro::console_user::AdministratorGroupMembers(); };
  s.isManagedUser = [](const std::string& user) { return isManagedUser(user.c_str()); };
  s.anotherCopyRunning = [] { return CheckIfWZMRunningOnMac(); };
  s.bringToFront = [] { BringAppWindowToFront(); };
  s.startUsageTracking = [] { ZUV::Analytic::InternalTracker::get().install_hooks(); };
  s.stopUsageTracking = [] { ZUV::Analytic::InternalTracker::get().shutdown(); };
  s.makeController = [](UpdaterApp* app, int launchFlag, const wxString& previousVersion) {
    return new UpdaterTaskBarIcon(app, launchFlag, previousVersion,
                                  app != nullptr && app->SelfUpdateFailed());
  };
  s.waitForWorkers = WorkerThreadsWait();
  if (!s.waitForWorkers) s.waitForWorkers = [](std::chrono::milliseconds) { return true; };
  s.clearLeftoversOfCutRuns = CutRunClearing();
  if (!s.clearLeftoversOfCutRuns) s.clearLeftoversOfCutRuns = [] {};
  return s;
}

void LogFailedAssertion(const wxString& file, int line, const wxString& function,
                        const wxString& condition, const wxString& message) {
  WriteLog(wxString::Format(wxS("Assertion failed: %s(%d) in %s(): %s %s"), file, line, function,
                            condition, message),
           WZMLogger::WZM_LOG_ERROR);
}

namespace {

// The whole file, when it is a plain file of at most kMaxCatalogueBytes: the bundle's
// catalogues are the program's own files, so a link or a FIFO in their place is refused.
std::optional<std::string> ReadCatalogueFile(const std::string& path) {
  std::string bytes;
  if (!tavro::text_file::ReadPlainFile(path, kMaxCatalogueBytes, &bytes)) return std::nullopt;
  return bytes;
}

// A language as a single folder name: nothing that climbs out of the catalogue folder.
bool IsPlainLanguageName(const std::string& lang) {
  return !lang.empty() && lang.find('/') == std::string::npos &&
         lang.find("..") == std::string::npos && lang.find('\0') == std::string::npos;
}

}  // namespace

BundleCatalogueLoader::BundleCatalogueLoader(std::string moDirectory)
    : directory_(std::move(moDirectory)) {}

wxMsgCatalog* BundleCatalogueLoader::LoadCatalog(const wxString& domain, const wxString& lang) {
  const std::string name = lang.utf8_string();
  const std::string file = domain.utf8_string() + ".mo";
  if (!IsPlainLanguageName(name) || !IsPlainLanguageName(domain.utf8_string())) return nullptr;
  for (const std::string& path :
       {directory_ + "/" + name + "/LC_MESSAGES/" + file, directory_ + "/" + name + "/" + file}) {
    struct stat info {};
    if (directory_.empty() || ::stat(path.c_str(), &info) != 0) continue;
    // The bundle holds this language's catalogue: it is used or refused, never replaced
    // by one from elsewhere.
    const std::optional<std::string> bytes = ReadCatalogueFile(path);
    if (!bytes || !IsUsableCatalogue(*bytes)) return nullptr;
    wxCharBuffer data(bytes->size());
    std::memcpy(data.data(), bytes->data(), bytes->size());
    return wxMsgCatalog::CreateFromData(data, domain);
  }
  return wxFileTranslationsLoader::LoadCatalog(domain, lang);
}

wxArrayString BundleCatalogueLoader::GetAvailableTranslations(const wxString& domain) const {
  wxArrayString languages = wxFileTranslationsLoader::GetAvailableTranslations(domain);
  wxDir dir;
  if (directory_.empty() || !wxDir::Exists(wxString::FromUTF8(directory_))) return languages;
  {
    wxLogNull quiet;
    if (!dir.Open(wxString::FromUTF8(directory_))) return languages;
  }
  wxString lang;
  for (bool more = dir.GetFirst(&lang, wxEmptyString, wxDIR_DIRS); more;
       more = dir.GetNext(&lang)) {
    const std::string base = directory_ + "/" + lang.utf8_string() + "/";
    for (const std::string& path : {base + "LC_MESSAGES/" + domain.utf8_string() + ".mo",
                                    base + domain.utf8_string() + ".mo"}) {
      const std::optional<std::string> bytes = ReadCatalogueFile(path);
      if (bytes && IsUsableCatalogue(*bytes)) {
        if (languages.Index(lang) == wxNOT_FOUND) languages.Add(lang);
        break;
      }
    }
  }
  return languages;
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
  fill(services.waitForWorkers, real.waitForWorkers);
  fill(services.clearLeftoversOfCutRuns, real.clearLeftoversOfCutRuns);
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
  selfUpdateFailed = choice.selfUpdateFailed;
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
  // so the Mac's hidden flag has nothing to set here. The kernel's lock on it decides
  // between two copies, also two that start at the same moment; the count of running
  // copies serves only where no lock can be made (an unwritable home).
  singleInstanceChecker = std::make_unique<tavro::application::SingleCopyLock>();
  bool anotherCopy = false;
  switch (singleInstanceChecker->Acquire(wxGetHomeDir().utf8_string() + "/ZUV-DriverUpdater")) {
    case tavro::application::SingleCopyLock::Outcome::kHeld:
      break;
    case tavro::application::SingleCopyLock::Outcome::kHeldElsewhere:
      anotherCopy = true;
      break;
    case tavro::application::SingleCopyLock::Outcome::kUnavailable:
      anotherCopy = services.anotherCopyRunning();
      break;
  }

  if (anotherCopy) {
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
  // Only the one copy of this user that runs gets here: what a cut run left is cleared
  // before the window lists the driver, and only while no live run uses it.
  services.clearLeftoversOfCutRuns();

  // The work a self-update handed over stays in its file until the start after it takes it
  // up. Found at any other start, the file tells how far a self-update came. A request that
  // names no hand-over never reached the update tool (the user quit, or the updater's
  // download failed, before it): nothing was replaced, nothing failed, and the request goes.
  // One handed over was cut (the update tool killed, the machine stopped), and this start is
  // the one after it, which takes the work up and detaches the updater's image: handed over
  // by this copy's version, the tool never put the new copy in place and the self-update
  // failed; by an older one, the tool was cut once the new copy was in place, and this is
  // that copy; by a newer one, this older copy was started after that copy's tool was cut,
  // and the work is that copy's. A file that names neither was written by a copy before these
  // lines, which is not this one: it replaced that copy.
  if (launchFlag != tavro::application::kLaunchAfterSelfUpdate &&
      wxFileExists(GetSelfUpdateFileSavePath())) {
    tavro::foundation::SelfUpdateFile saved;
    if (!tavro::foundation::ReadSelfUpdateFile(GetSelfUpdateFileSavePath(), &saved)) {
      WriteLog(wxS("The self-update file cannot be read: no self-update is taken up."),
               WZMLogger::WZM_LOG_WARNING);
    } else if (saved.handedOverBy.empty() && !saved.askedBy.empty()) {
      WriteLog(wxS("A self-update asked for by ") + saved.askedBy +
                   wxS(" never reached the update tool: its request is dropped."),
               WZMLogger::WZM_LOG_INFO);
      tavro::foundation::ClearSelfUpdateFile(GetSelfUpdateFileSavePath());
    } else if (!saved.handedOverBy.empty() &&
               CompareVersions(saved.handedOverBy, WZM_APP_VERSION) > 0) {
      // An older copy started after a newer one handed its work over (a copy kept elsewhere,
      // or put back by hand): that hand-over is the newer copy's, which takes it up when it
      // starts again. This copy was not put in place by it, and leaves its note as it is.
      WriteLog(wxS("A self-update handed over by ") + saved.handedOverBy +
                   wxS(", a newer version than this copy's ") + WZM_APP_VERSION +
                   wxS(", is left for that version."),
               WZMLogger::WZM_LOG_INFO);
    } else if (saved.handedOverBy == WZM_APP_VERSION) {
      WriteLog(wxS("A self-update did not finish: its work is taken up by this start."),
               WZMLogger::WZM_LOG_INFO);
      launchFlag = tavro::application::kLaunchAfterSelfUpdate;
      previousVersion = WZM_APP_VERSION;
      selfUpdateFailed = true;
    } else {
      WriteLog(wxS("A self-update from ") +
                   (saved.handedOverBy.empty() ? wxString(wxS("an earlier version"))
                                               : saved.handedOverBy) +
                   wxS(" was cut after this copy was put in place: its work is taken up by "
                       "this start."),
               WZMLogger::WZM_LOG_INFO);
      launchFlag = tavro::application::kLaunchAfterSelfUpdate;
      previousVersion = saved.handedOverBy;
      selfUpdateFailed = false;
    }
  }

  taskBarIcon = services.makeController(this, launchFlag, previousVersion);
  if (taskBarIcon != nullptr && taskBarIcon->GetWZMWindow() != nullptr)
    SetTopWindow(taskBarIcon->GetWZMWindow()->GetFrame());
  return true;
}

bool UpdaterApp::LoadLocale() {
  const std::string catalogues = tavro::paths::ResourcesDirectory() + "/mo";
  auto withCatalogue = [&catalogues](int language, bool keepWithoutCatalogue) -> wxLocale* {
    auto* candidate = new wxLocale;
    {
      // Without a C library locale for the language Init reports failure, yet the
      // toolkit's translations are in place: the catalogue alone decides.
      wxLogNull quiet;
      candidate->Init(language, wxLOCALE_DONT_LOAD_DEFAULT);
    }
    bool added = false;
    if (wxTranslations* translations = wxTranslations::Get()) {
      // Every catalogue, the toolkit's own included, passes the bundle's checks before the
      // toolkit reads it: a damaged file must not take the program down.
      translations->SetLoader(new tavro::application::BundleCatalogueLoader(catalogues));
      wxLogNull quiet;
      translations->AddStdCatalog();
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
  if (tavro::console_user::IsAdministrator(*console, services.adminGroupMembers())) return true;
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
  // The window is gone and every worker is cut from it, yet a worker may still run: an
  // update check started just before a self-update's quit, a download past the quit wait.
  // The toolkit's thread module deletes its locks and thread keys on the way out, and the
  // C library's exit runs static destructors: a worker running then crashes the process.
  StopSideFetches();
  const std::chrono::milliseconds quitWait(QUIT_WAIT_MS.MillisecondsSetting());
  // A wait says what it waits for: the program is still there, its window and item gone.
  if (!services.waitForWorkers(std::chrono::milliseconds(0)))
    WriteLog(wxString::Format(wxS("Waiting for worker threads to end (at most %d ms)..."),
                              static_cast<int>(quitWait.count())),
             WZMLogger::WZM_LOG_INFO);
  if (!services.waitForWorkers(quitWait)) {
    WriteLog(wxS("A worker thread is still running: the program ends without its clean-up."),
             WZMLogger::WZM_LOG_WARNING);
    crashReport.Uninstall();
    tavro::analytics::StopReportPosts();
    WZMLogger::StopLogger();
    WZMLogger::WriteOutBeforeQuickEnd();
    // The single-copy lock goes now: its owner's destructor will not run.
    singleInstanceChecker.reset();
    std::fflush(nullptr);
    ::_exit(0);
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

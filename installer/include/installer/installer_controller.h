// InstallerController: the installer's one controller, free of any toolkit. It holds the
// wizard's state and every algorithm of the start-up, the package run and the queues; the
// windows are reached only through InstallerView.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "installer/add_printer.h"
#include "installer/installer_state.h"
#include "installer/installer_view.h"
#include "installer/options_text.h"
#include "installer/phase_one.h"
#include "installer/server_selection.h"
#include "platform/driver_work.h"
#include "platform/privilege.h"
#include "platform/process.h"

namespace tavro::installer {

// The reason every command and the wizard give when another program holds the driver guard.
inline constexpr const char* kDriverGuardRefused = "another program is changing the driver";

class DiscoveryRun;
struct DiscoverySources;

// What CUPS holds of one queue: its description, its PPD's make-and-model and its device
// URI, each unset when the queue has none.
struct QueueAttributes {
  std::optional<std::string> info;
  std::optional<std::string> makeAndModel;
  std::optional<std::string> deviceUri;
};
// Every queue of the scheduler by name (CUPS names ignore case), read in one
// CUPS-Get-Printers request: neither a user's lpoptions nor printers browsed on the network
// reach it. Empty, with `error` set when given, when the scheduler cannot be asked.
struct QueueNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using QueueAttributeTable = std::map<std::string, QueueAttributes, QueueNameLess>;
QueueAttributeTable CupsQueueAttributes(std::string* error = nullptr);
// A queue to add (or replace): its name, description, device URI and the PPD file it gets.
struct NewQueue {
  std::string name;
  std::string description;
  std::string deviceUri;
  std::string ppdPath;
};
// Adds or replaces the queue, not shared, with the PPD as the request's body: the request
// lpadmin -p -D -v -P -o printer-is-shared=false makes, without starting that program.
// Answers an empty text when the scheduler took it, else its reason.
std::string AddQueueThroughCups(const NewQueue& queue);
// Enables a queue and lets it accept jobs (what cupsenable and cupsaccept do, as the same
// two requests to the scheduler, without starting two programs); failures are logged.
void StartQueueThroughCups(const std::string& queue,
                           const std::function<void(const std::string&)>& log);
// A queue's option defaults and PPD language as the scheduler serves its PPD now.
struct QueueDefaults {
  std::string optionLines;  // a saved-options line (SavedOptionLine) per option, the queue as owner
  std::string language;     // its *LanguageVersion, empty when it has none
  std::string error;        // why it was not fetched
};
enum class QueueDefaultsRead { kRead, kRaw, kNotFetched, kUnreadable };
// Fetches the queue's PPD and reads its defaults into `out`: kRaw when the queue has no PPD,
// kNotFetched (with `error`) when the scheduler did not hand it over, kUnreadable when it is
// no PPD libcups reads.
QueueDefaultsRead ReadQueueDefaults(const std::string& queue, QueueDefaults* out);
struct DiscoveryTiming;

// Where the controller runs: its bundle, its arguments, the user's languages and its log.
struct InstallerContext {
  // ".../Tavro Printer Driver Installer.app": the tools inside it, the licence texts of its
  // Resources, and beside it the PPD language folders and "OSX installer.pkg".
  std::string appBundlePath;
  // The process's arguments, argv[0] first.
  std::vector<std::string> arguments;
  // The preferred languages as macOS identifiers ("de-AT", "zh-Hans-CN"), most preferred
  // first.
  std::vector<std::string> preferredLanguages;
  // The current locale's identifier in the underscore form ("en_US", "en_GB").
  std::string localeIdentifier;
  // Where "log" lines go (standard error in the program).
  std::ostream* log = nullptr;
  // Where a command's answer goes (standard output in the program): a caller learns there
  // whether the package installed.
  std::ostream* out = nullptr;
};

// The program's context from its environment: platform/locale's preferred language, the
// bundle that holds `executablePath`.
InstallerContext ContextFromEnvironment(const std::vector<std::string>& arguments,
                                        const std::string& executablePath, std::ostream* log);

// Administrator rights (Authorization Services in the system's design).
class Authenticator {
 public:
  ~Authenticator();
  // Asks for rights; false when refused or cancelled.
  bool Authenticate(class InstallerController& controller);
  privilege::Handle GetAuthRef() const { return authRefAuth_; }

 private:
  privilege::Handle authRefAuth_ = nullptr;
};

// Feeds a package installer's "-verboseR" output and answers what the installing window
// shows: only percentage lines move the bar, and only forwards, above 5.
class ProgressParser {
 public:
  using Show = std::function<void(int value, const std::string& text)>;
  using Log = std::function<void(const std::string& line)>;
  ProgressParser(Show show, Log log) : show_(std::move(show)), log_(std::move(log)) {}
  // Takes a block of output; handles every complete line in it.
  void Feed(std::string_view bytes);
  int lastShown() const { return lastShown_; }

 private:
  void HandleLine(const std::string& line);
  Show show_;
  Log log_;
  std::string pending_;
  bool skippingLongLine_ = false;
  int lastShown_ = 0;
};

// The package runner (the uninstaller, then the driver package). On the command line the
// runs happen in the caller. In the wizard they happen on a worker of their own, so that the
// window repaints and answers while the tools run: the worker hands the bar's values and the
// run's end to the main thread (InstallerView::PostToMain) and touches no window itself.
class Installer {
 public:
  // What the caller learns once the runs are over, on the main thread: true when both ran
  // without a fatal abort (the Done button was clicked then).
  using Completed = std::function<void(bool installed)>;

  ~Installer();
  void SetAuthRef(privilege::Handle handle) { authRefInst_ = handle; }
  // installSomething with "OSX installer.pkg"; logs "CFA" after a fatal abort.
  void InstallDriver(InstallerController& controller, bool uninstallFirst,
                     const std::string& productName, Completed completed = {});
  // The whole installation. On the command line it runs here. In the wizard it answers once
  // the worker is started (or the start failed: gFatalAbort set, or the program ended); the
  // worker's end then runs `completed` on the main thread.
  void InstallSomething(InstallerController& controller, const std::string& packageName,
                        bool uninstallFirst, const std::string& productName,
                        Completed completed = {});
  // One run of one tool on the command line; `isPackage` marks the package installer, whose
  // failure is fatal.
  void DoInstall(InstallerController& controller, const std::string& toolPath,
                 const std::vector<std::string>& argv, bool isPackage);
  // The runner's own fatal report.
  void ReportAndAbort(InstallerController& controller, const std::string& message, int code);
  bool sWaitForJQV() const { return sWaitForJQV_; }

  // True while the wizard's worker runs (until it has handed its end to the main thread).
  bool running() const { return worker_.joinable() && !workerDone_; }
  // The program ends: the window hears no more of the run. A tool that already started is
  // let finish (a package cut off halfway would leave a broken driver behind; the tools run
  // with rights this program cannot take back), one not yet started never starts; then the
  // worker is waited for.
  void Finish();

 private:
  // What the worker did, handed to the main thread.
  struct Outcome {
    bool stopped = false;             // the program ended before the first tool started
    bool guardRefused = false;        // another program held the driver: no tool started
    std::string workRefused;          // cut work on the driver left as it was: no tool started
    bool uninstallerStarted = false;  // true too when there was none to run
    bool packageStarted = false;
    int packageExit = 0;
  };
  void Work(InstallerController& controller, std::vector<std::string> uninstallerArgv,
            std::vector<std::string> packageArgv, Completed completed);
  // The worker's end on the main thread: the failure reports, or the Done click.
  void Conclude(InstallerController& controller, const Outcome& outcome,
                const Completed& completed);
  // The package installer's end, in both modes: a fatal report for a failed package, else
  // (wizard) the Done click. True when the package installed.
  bool PackageEnded(InstallerController& controller, int exitCode);

  privilege::Handle authRefInst_ = nullptr;
  std::atomic<bool> sWaitForJQV_{false};
  // The command line's record of its package run, while it runs: a tool whose end is unknown
  // leaves it for whoever next holds the guard once the run is over.
  driver_work::PackageRunRecord* runRecord_ = nullptr;
  std::thread worker_;
  std::atomic<bool> workerDone_{true};
  std::atomic<bool> stop_{false};
};

class InstallerController {
 public:
  InstallerController(InstallerView& view, InstallerGlobals& globals, InstallerContext context);
  ~InstallerController();
  InstallerController(const InstallerController&) = delete;
  InstallerController& operator=(const InstallerController&) = delete;

  // ---- start-up, languages, licence ----
  // The start-up, in the wizard and on the command line (where it ends with the command).
  void AwakeFromNib();
  void CheckPkgPhaseOne();
  void FindDefaultLangLibPPDFolder();
  void SetupLanguage();
  void DoLicense();
  // Runs the command line's command (the last step of the start-up in that mode).
  void RunCommandLineCommand();
  void HitLicenseContinue();
  void HitLicenseReadLicense();
  void HitLicenseAgree();
  void HitOldVersionCancel();
  void HitOldVersionUpdate();
  void HitOldVersionContinue();
  // Language choice: the pop-up's selected title; a model item of a language's sub-menu.
  void HitDiscChooseLanguage(const std::string& selectedTitle);
  void HitDiscChooseLangModel(const std::string& languageTitle, const std::string& modelTitle);

  // ---- the discovery's entry points ----
  // The discovery and the phase-one hand-shake fill these in; until then the set-up only
  // shows the discovered-servers page and the others do nothing.
  std::function<void()> discoverySetupHook;
  std::function<void()> discoveryActionHook;
  std::function<void()> watchForBonjourHangHook;
  std::function<void()> phaseOneAwaitInstallHook;
  void DoDiscNetworkPrintersSetup();
  void DoDiscNetworkPrintersAction();
  void WatchForBonjourHang();
  // The discovered-servers window's Discover button: empties the saved-options text, then
  // the three calls above.
  void HitDiscNetworkPrinters();
  // Gives the controller its discovery run over `sources` (the program passes
  // DefaultDiscoverySources(); tests scripted ones). The three entry points above then run
  // it, unless a hook is set. The run dies (its threads joined) before the controller.
  DiscoveryRun& UseDiscovery(DiscoverySources sources);
  DiscoveryRun& UseDiscovery(DiscoverySources sources, DiscoveryTiming timing);
  // The run given by UseDiscovery, or null.
  DiscoveryRun* discovery() { return discovery_.get(); }
  // The cancel handshake before leaving the server step: a running search is asked to stop
  // and waited for (logs the seconds waited).
  void CancelDiscovery();

  // ---- the wizard's selection windows and install flow ----
  // The view's actions of the discovered-servers, server data and add-by-address pages and
  // of the install, driver-only and success steps. Each runs the handler of the same name
  // (server_selection.h, add_printer.h, phase_one.h) over the controller's own selection
  // state; the view then draws selection() and addPrinterWindow(). The beeps a handler asks
  // for reach the view's Beep().
  void HitDiscServerCell(int row);
  void HitDiscNext();
  void HitDiscChooseQueue(int index);
  void HitDiscPrinterName(const std::string& text);
  void HitDiscGoBackToDisc();
  void HitAddAnotherPrinter();
  void HitDiscAddByNameOrIPAddr();
  // The user's own change of the name-or-address field (never the program's).
  void NameOrAddressTextDidChange(const std::string& text);
  // The user's own change of a printer-name field: `field` is kDiscvrServerPrinterName or
  // kIpAddrServerPrinterName. The field is given back its accepted text (shortened or without
  // a trailing "#" or "/") and its page's install button is enabled when that is not empty.
  void PrinterNameTextDidChange(ControlId field, const std::string& text);
  // A key command of the name-or-address field; true when handled.
  bool NameOrAddressCommand(FieldCommand command);
  void HitIPaddrTableView(int row);
  void HitIPaddrChooseQueue(int index);
  void HitIPaddrInstall();
  void HitIPaddrNetworkPrinters();
  void HitDiscInstall();
  void HitInstallDone();
  void HitDiscInstallDrvrOnly();
  void HitInstallDrvrOnlyCncl();
  void HitInstallDrvrOnlyCont();
  void HitFinish();
  // The selection windows' state (main thread only).
  ServerSelection& selection() { return selection_; }
  AddPrinterWindow& addPrinterWindow() { return addPrinterWindow_; }
  PhaseOneWait& phaseOneWait() { return phaseOneWait_; }

  // ---- the installable-options text ----
  // Rebuilds installableOptionsString from the options (setInstallableOptionsString:).
  void SetInstallableOptionsString(const std::vector<InstallableOption>& options);
  // Puts installableOptionsString into the sheet's text view.
  void SetInstallableOptionsPane();

  // ---- package installation ----
  // The package installation. On the command line it runs here and answers whether it
  // completed. In the wizard it answers whether the run started: the tools then run on the
  // installer's worker, and `completed` runs on the main thread with the outcome (after the
  // Done click when the package installed).
  bool InstallCadmoraAndDriver(Installer::Completed completed = {});

  // ---- existing queues and queue creation ----
  // The temporary folder (with its fallbacks), then the three scans below.
  void ReadExistingQueues();
  // Reads every queue's attributes; CupsQueueAttributes unless a test stands in (which sets
  // `error` for a scheduler that cannot be asked). One read serves the names scan and the
  // device scan that follows it.
  std::function<QueueAttributeTable(std::string* error)> readQueueAttributes;
  // Reads a queue's defaults; ReadQueueDefaults unless a test stands in.
  std::function<QueueDefaultsRead(const std::string& queue, QueueDefaults* out)> readQueueDefaults;
  // Adds a queue; AddQueueThroughCups unless a test stands in.
  std::function<std::string(const NewQueue& queue)> addQueue;
  // Enables a new queue and lets it accept jobs; StartQueueThroughCups unless a test
  // stands in.
  std::function<void(const std::string& queue)> startQueue;
  void GetExistingPrinters();
  void GetPrinterNamesPPDsOptions();
  void GetPrinterURLsAndLanguages();
  void CreateProductsPrinters(const HeapString& printerName);
  void CreatePrinter();
  void FormPrinterName();
  void HitSetDefaultPrinter(int checkboxState);

  // ---- shared routines ----
  void FlipWindow(WindowId window);
  void SetupButton(ControlId button, bool highlighted, bool enabled, int state);
  // Moves `bar` towards `target` in steps of 0.5, 10 ms apart (callable from any thread).
  void SetDoubleValueSmooth(int caller, ControlId bar, double target);
  // The fatal reports: log, then end the program (command line: with status 1 and a failing
  // line on standard output, the report itself where none came before) or show the failure
  // page and set gFatalAbort (wizard).
  void ReportAndAbort(const std::string& message, int code);
  void ReportAndAbort3s(const std::string& a, const std::string& b, const std::string& c);
  // The command line's answer that its command failed: a line on standard output in the
  // package installer's failure form, naming the command ("installer: The create failed
  // (<reason>)"; install, update, remove likewise), and the
  // program ends with status 1 (commandFailed()). The reason is made one line of valid
  // text. The wizard answers nothing here: its failure page says it.
  void AnswerCommandFailure(const std::string& reason);
  // The same with a whole line already in that form (the package installer's own).
  void AnswerCommandFailureLine(const std::string& line);
  // True once the command answered a failure.
  bool commandFailed() const { return commandFailed_; }
  // The quit path.
  void MyExitFail();
  void HitAnyQuit();
  void WindowWillClose();

  // Where the end of a package run hands over (the Done button's action of the wizard).
  void SetInstallDoneAction(std::function<void()> action) {
    installDoneAction_ = std::move(action);
  }

  // Log line to standard error (thread-safe).
  void Log(const std::string& line);
  // True once the program was ended: every later action does nothing.
  bool ended() const { return ended_; }
  bool FatalAbort() const { return g.gFatalAbort; }

  InstallerView& view() { return view_; }
  InstallerGlobals& globals() { return g; }
  const InstallerContext& context() const { return context_; }

  // Paths derived from the bundle.
  std::string UninstallerPath() const;
  std::string PackageFolder() const;  // the folder that holds the bundle
  std::string SystemPpdFolder() const;

  // ---- state (the design's instance variables) ----
  Authenticator authenticator;
  Installer installer;
  int chosenPrinterIndex = -1;
  int chosenQueueIndex = 0;
  int defaultLanguageIndex = -1;
  int chosenPPDIndex = 0;
  int requestedSearchType = 0;
  int printerToInit = 0;
  std::atomic<bool> abortingAction{false};
  bool addingAnotherPrinter = false;
  bool installDriverOnlyFlag = false;
  HeapString ipv4NS;
  HeapString serverName;
  HeapString usersPrinterName;
  HeapString chosenPrinterTitle;
  HeapString chosenQueueTitle;
  HeapString chosenPPDLang;
  HeapString chosenPPDTitle;
  std::string defaultLibPathToPPDLang;
  std::string langFolderNameInstaller;
  std::string langFolderNameLibrary;
  HeapString printerNameNoSp;
  HeapString ipAddrServersIPaddr;
  std::vector<std::string> availableLangAndPPD;
  std::vector<std::string> availableLangAbbre;
  std::vector<std::string> availablePPDLangs;
  std::vector<std::string> availablePPDNames;
  std::vector<std::string> availablePPDPaths;
  std::vector<std::string> productsToDiscover;
  std::vector<std::string> productNames;
  std::vector<std::string> shtNickNames;
  bool usersPrinterNameChanged = false;
  bool clientLangIsEnglish = false;
  HeapString string_US;
  std::string cadmoraLocale;
  std::string JQVcommand;
  bool agreedWithLicense = false;
  bool PKGPhaseOneEnabled = false;
  HeapString licenseTextString;
  std::string installableOptionsString;
  // The installable options of the last server queried (nullopt: none reported).
  std::optional<std::vector<InstallableOption>> theOptionsAndValues;
  // The discovered-servers table's columns and its row count (main thread only).
  std::vector<int> viewOriginalIndex;
  std::vector<std::string> viewServerNameOne;
  std::vector<std::string> viewIPAddressOne;
  std::vector<std::string> viewDeviceName;
  std::vector<std::string> viewPrinterLanguage;
  std::vector<std::vector<std::string>> viewPrinterQueues;
  int numRowsInTableViewDisc = 0;
  // The add-by-address table's columns and its row count (main thread only).
  std::vector<std::string> viewServerNameTwo;
  std::vector<std::string> viewIPAddressTwo;
  std::vector<std::string> viewPrinterProdTwo;
  int numRowsInTableViewIPAd = 0;
  // Server names met by the last run and their addresses (the search thread's, until the
  // run ends).
  std::map<std::string, std::string> printerNameAndIP;
  // The text typed in the add-by-address search field.
  std::string changingServerName;
  bool olderDriverInstalled = false;
  // The pause between the five start-up steps of the installing window's bar.
  std::chrono::milliseconds startupStepPause{500};
  // The reader's pause between its looks at the system PPD it has read (read_at_most.h's
  // Settle): a writer outside the driver guard still at work is seen by the end of the looks.
  std::function<void(std::chrono::milliseconds)> ppdSettle = [](std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
  };
  // How long queue creation waits for another installer's queue lock before it refuses.
  std::chrono::milliseconds queueLockWait{30000};
  // The pause between two steps of the smooth progress setter.
  std::chrono::milliseconds smoothStepPause{10};
  // The last queue the installer created (queue name and description), for the success
  // window and the default-printer checkbox.
  std::string lastCreatedQueue;

  // Ends the program from inside a flow: unwinds to the action that the view (or the entry)
  // called, which then returns normally. Never returns.
  [[noreturn]] void EndProgram();

  // Runs one action of the view or the entry: a program end inside it stops the action and
  // marks the controller ended; nested actions pass the end outwards.
  void Guarded(const std::function<void()>& action);

 private:
  friend class Installer;
  friend class Authenticator;
  void RunPackage(const std::string& toolPath, const std::vector<std::string>& argv,
                  bool isPackage);
  bool CheckToolTrusted(const std::string& toolPath);
  // Makes sure a temporary file can be made: $TMPDIR, else the user's temporary folder,
  // else the home folder (a changed TMPDIR stays for the process and its tools); ends the
  // program when none serves. `who` names the caller in the log line.
  void EnsureTemporaryFolder(const std::string& who);
  // Runs a tool of the volume or the system root as a plain child (output read to the end,
  // then waited for). As root the run has rights, so the tool must pass the trust check
  // first; an untrusted tool is a fatal report and answers started = false.
  process::Result RunVolumeTool(const std::string& toolPath, const std::vector<std::string>& args);
  // Runs a CUPS tool (Debian's, at its own path) as a plain child.
  process::Result RunCupsTool(const std::string& toolPath, const std::vector<std::string>& args);
  bool LocaleRuleTakes(const std::string& entry) const;
  void FlipWindowNow(WindowId window);
  enum class SuccessForm { kExistingQueue, kEachExisting, kCreated };
  void ShowSuccessWindow(SuccessForm form);

  InstallerView& view_;
  InstallerGlobals& g;
  InstallerContext context_;
  WindowId prevFlippedWindow_ = WindowId::kNone;
  WindowId lastFlippedWindow_ = WindowId::kNone;
  std::function<void()> installDoneAction_;
  std::mutex logMutex_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> commandFailed_{false};
  int actionDepth_ = 0;
  std::string englishCandidateFirst_;  // first PPD with *DefaultPageSize read
  std::string englishCandidateEnglish_;
  std::string englishCandidateLocale_;
  // The queues the names scan read, kept for the device scan that follows it (one request
  // to the scheduler for both); taken by that scan.
  std::optional<QueueAttributeTable> queuesRead_;
  // The existing queue CreatePrinter re-creates, under this name, instead of a queue named
  // after the description; unset for a new queue.
  std::optional<std::string> recreatedQueue_;
  // readQueueAttributes, else CupsQueueAttributes with its failure logged; `error` (when
  // given) is set when the scheduler could not be asked, which is no list without queues.
  QueueAttributeTable ReadQueueAttributes(std::string* error = nullptr);
  // The command line's end after a fatal report: status 1, and `report` as the failing line
  // where none was answered before it. Nothing in the wizard.
  void EndFailedCommand(const std::string& report);
  // Window changes asked for on another thread are posted to this one.
  std::thread::id mainThread_ = std::this_thread::get_id();
  // Runs `handler` guarded and hands the beeps it asked for to the view.
  void GuardedWithBeeps(const std::function<void()>& handler);
  ServerSelection selection_;
  AddPrinterWindow addPrinterWindow_;
  // Its thread posts to the view and reads the globals: destroyed (joined) before them.
  PhaseOneWait phaseOneWait_;
  // Declared last: destroyed (its threads joined) before anything they use.
  std::unique_ptr<DiscoveryRun> discovery_;
};

}  // namespace tavro::installer

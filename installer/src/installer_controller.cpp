// The controller's shared routines: the window flip, buttons, the smooth progress bar, the
// fatal reports, the quit path, and the way a program end unwinds to the caller.
#include "installer/installer_controller.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "installer/discovery_run.h"
#include "installer/installer_text.h"
#include "installer/wiz_markers.h"
#include "platform/locale.h"
#include "platform/paths.h"

namespace tavro::installer {

namespace {

// Thrown by EndProgram, caught by the outermost Guarded: the design ends the process in
// the middle of a flow; here the flow unwinds to the call that the view or the entry made.
struct ProgramEnd {};

std::string Parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

InstallerContext ContextFromEnvironment(const std::vector<std::string>& arguments,
                                        const std::string& executablePath, std::ostream* log) {
  InstallerContext context;
  context.arguments = arguments;
  context.log = log;
  std::string folder = Parent(executablePath);  // .../X.app/Contents/MacOS
  std::string contents = Parent(folder);
  if (folder.size() >= 15 && folder.compare(folder.size() - 15, 15, "/Contents/MacOS") == 0) {
    context.appBundlePath = Parent(contents);
  } else {
    context.appBundlePath = folder;
  }
  std::string preferred = locale::PreferredLanguage();
  context.preferredLanguages.push_back(preferred);
  locale::LocaleParts parts = locale::SplitIdentifier(preferred);
  context.localeIdentifier = parts.language + (parts.region.empty() ? "" : "_" + parts.region);
  return context;
}

InstallerController::InstallerController(InstallerView& view, InstallerGlobals& globals,
                                         InstallerContext context)
    : view_(view), g(globals), context_(std::move(context)) {
  selection_.services = DefaultWizardServices();
  phaseOneAwaitInstallHook = [this] { phaseOneAwaitInstall(*this, phaseOneWait_); };
}

InstallerController::~InstallerController() {
  if (installer.running()) {
    Log("The wizard ends while the package installer runs: the program waits for it to finish");
  }
  // The package's worker, the discovery's and the phase-one wait's threads use everything
  // else here: they end first.
  installer.Finish();
  discovery_.reset();
  phaseOneWait_.Stop();
}

void InstallerController::EndProgram() { throw ProgramEnd{}; }

void InstallerController::Guarded(const std::function<void()>& action) {
  if (ended_) return;
  ++actionDepth_;
  try {
    action();
    --actionDepth_;
  } catch (const ProgramEnd&) {
    if (--actionDepth_ > 0) throw;
    ended_ = true;
    view_.Quit();
  }
}

void InstallerController::Log(const std::string& line) {
  if (context_.log == nullptr) return;
  std::lock_guard<std::mutex> lock(logMutex_);
  *context_.log << line << '\n';
  context_.log->flush();
}

std::string InstallerController::UninstallerPath() const {
  return context_.appBundlePath + "/Contents/MacOS/Tavro Software Uninstaller";
}

std::string InstallerController::PackageFolder() const { return Parent(context_.appBundlePath); }

std::string InstallerController::SystemPpdFolder() const {
  return paths::MapPath("/Library/Printers/PPDs/Contents/Resources");
}

// ---- window flip and buttons ----

void InstallerController::FlipWindow(WindowId window) {
  if (std::this_thread::get_id() != mainThread_) {
    // A report made on the search thread: only the main thread changes windows.
    view_.PostToMain([this, window] { FlipWindowNow(window); });
    return;
  }
  FlipWindowNow(window);
}

void InstallerController::FlipWindowNow(WindowId window) {
  if (window == lastFlippedWindow_ && window != WindowId::kNone) return;
  WindowId old = lastFlippedWindow_;
  if (window != WindowId::kNone) {
    view_.FlipWindow(old, window);
    prevFlippedWindow_ = old;
    lastFlippedWindow_ = window;
  } else {
    Log("flipWindow: -------> newWindow == nil <------- ");
    view_.FlipWindow(old, WindowId::kNone);
    lastFlippedWindow_ = WindowId::kNone;
  }
}

void InstallerController::SetupButton(ControlId button, bool highlighted, bool enabled, int state) {
  ControlState change;
  change.enabled = enabled;
  change.state = state;
  change.highlighted = highlighted;
  view_.SetControl(button, change);
}

void InstallerController::SetDoubleValueSmooth(int /*caller*/, ControlId bar, double target) {
  constexpr double kStep = 0.5;
  if (target - g.oldSmooth.load() < kStep) return;
  for (double v = g.oldSmooth.load() + kStep; v <= target; v += kStep) {
    view_.PostToMain([this, bar, v] { view_.SetProgress(bar, v); });
    g.oldSmooth = v;
    if (target > g.oldSmooth.load() + kStep) {
      std::this_thread::sleep_for(smoothStepPause);
    }
  }
}

// ---- the wizard's selection windows and install flow ----

void InstallerController::GuardedWithBeeps(const std::function<void()>& handler) {
  const int before = addPrinterWindow_.beeps;
  Guarded(handler);
  for (int i = before; i < addPrinterWindow_.beeps; ++i) view_.Beep();
}

void InstallerController::HitDiscServerCell(int row) {
  Guarded([this, row] { hitDiscServerCell(*this, selection_, row); });
}

void InstallerController::HitDiscNext() {
  Guarded([this] { hitDiscNext(*this, selection_); });
}

void InstallerController::HitDiscChooseQueue(int index) {
  Guarded([this, index] { hitDiscChooseQueue(*this, selection_, index); });
}

void InstallerController::HitDiscPrinterName(const std::string& text) {
  Guarded([this, &text] { hitDiscPrinterName(*this, selection_, text); });
}

void InstallerController::HitDiscGoBackToDisc() {
  Guarded([this] { hitDiscGoBackToDisc(*this); });
}

void InstallerController::HitAddAnotherPrinter() {
  Guarded([this] { hitAddAnotherPrinter(*this, selection_); });
}

void InstallerController::HitDiscAddByNameOrIPAddr() {
  Guarded([this] { hitDiscAddByNameOrIPAddr(*this, addPrinterWindow_); });
}

void InstallerController::NameOrAddressTextDidChange(const std::string& text) {
  GuardedWithBeeps(
      [this, &text] { nameOrAddressTextDidChange(*this, addPrinterWindow_, selection_, text); });
}

void InstallerController::PrinterNameTextDidChange(ControlId field, const std::string& text) {
  const bool addByAddress = field == ControlId::kIpAddrServerPrinterName;
  if (!addByAddress && field != ControlId::kDiscvrServerPrinterName) return;
  GuardedWithBeeps([this, field, addByAddress, &text] {
    std::string shown;
    // A refused (too long) text leaves the install button as it was.
    bool installEnabled = addByAddress && addPrinterWindow_.installEnabled;
    printerNameTextDidChange(*this, addPrinterWindow_, text, &shown, &installEnabled);
    if (addByAddress) {
      addPrinterWindow_.printerNameText = shown;
      addPrinterWindow_.installEnabled = installEnabled;
    } else {
      selection_.dataWindow.printerNameText = shown;
      selection_.dataWindow.printerNameSelected = false;
    }
    // The field already shows what was typed; only a refused part is taken back.
    if (shown != text) view_.SetText(field, shown);
    if (text.size() > kMaxTypedNameBytes) return;
    ControlState button;
    button.enabled = installEnabled;
    view_.SetControl(addByAddress ? ControlId::kIpAddrServerInstallButton
                                  : ControlId::kDiscvrServerInstallButton,
                     button);
  });
}

bool InstallerController::NameOrAddressCommand(FieldCommand command) {
  bool handled = true;
  GuardedWithBeeps([this, command, &handled] {
    handled = nameOrAddressCommand(*this, addPrinterWindow_, selection_, command);
  });
  return handled;
}

void InstallerController::HitIPaddrTableView(int row) {
  GuardedWithBeeps([this, row] { hitIPaddrTableView(*this, addPrinterWindow_, selection_, row); });
}

void InstallerController::HitIPaddrChooseQueue(int index) {
  Guarded([this, index] { hitIPaddrChooseQueue(*this, addPrinterWindow_, index); });
}

void InstallerController::HitIPaddrInstall() {
  Guarded([this] { hitIPaddrInstall(*this); });
}

void InstallerController::HitIPaddrNetworkPrinters() {
  Guarded([this] { hitIPaddrNetworkPrinters(*this); });
}

void InstallerController::HitDiscInstall() {
  Guarded([this] { hitDiscInstall(*this); });
}

void InstallerController::HitInstallDone() {
  Guarded([this] { hitInstallDone(*this); });
}

void InstallerController::HitDiscInstallDrvrOnly() {
  Guarded([this] { hitDiscInstallDrvrOnly(*this); });
}

void InstallerController::HitInstallDrvrOnlyCncl() {
  Guarded([this] { hitInstallDrvrOnlyCncl(*this); });
}

void InstallerController::HitInstallDrvrOnlyCont() {
  Guarded([this] { hitInstallDrvrOnlyCont(*this); });
}

void InstallerController::HitFinish() {
  Guarded([this] { hitFinish(*this); });
}

// ---- discovery and the installable-options text ----

DiscoveryRun& InstallerController::UseDiscovery(DiscoverySources sources) {
  return UseDiscovery(std::move(sources), DiscoveryTiming());
}

DiscoveryRun& InstallerController::UseDiscovery(DiscoverySources sources, DiscoveryTiming timing) {
  discovery_.reset();
  discovery_ = std::make_unique<DiscoveryRun>(*this, std::move(sources), std::move(timing));
  DiscoveryRun* run = discovery_.get();
  discoverySetupHook = [run] { run->Setup(); };
  discoveryActionHook = [run] { run->StartSearch(); };
  watchForBonjourHangHook = [run] { run->StartWatchdog(); };
  return *run;
}

void InstallerController::HitDiscNetworkPrinters() {
  g.gExistingPpdOpts = std::string();
  DoDiscNetworkPrintersSetup();
  DoDiscNetworkPrintersAction();
  WatchForBonjourHang();
}

void InstallerController::CancelDiscovery() {
  if (discovery_) discovery_->CancelAndWait();
}

void InstallerController::SetInstallableOptionsString(
    const std::vector<InstallableOption>& options) {
  setInstallableOptionsString(*this, options);
}

void InstallerController::SetInstallableOptionsPane() {
  view_.SetText(ControlId::kInstallableOptionsField, installableOptionsString);
}

// ---- reports and quitting ----

void InstallerController::ReportAndAbort(const std::string& message, int code) {
  Log(Format("reportAndAbort: '%s', code is %d", message.c_str(), static_cast<int16_t>(code)));
  EndFailedCommand(message);
  FlipWindow(WindowId::kInstallWindowFailed);
  g.gFatalAbort = true;
}

void InstallerController::ReportAndAbort3s(const std::string& a, const std::string& b,
                                           const std::string& c) {
  Log(a + b + c + " <--- FATAL ERROR");
  EndFailedCommand(a + b + c);
  FlipWindow(WindowId::kInstallWindowFailed);
  g.gFatalAbort = true;
}

void InstallerController::EndFailedCommand(const std::string& report) {
  if (!g.gCommandLineMode) return;
  // A command that ends on a fatal report did not do what it was asked, whatever the report's
  // place: where no clearer failing line came first, the report is the line.
  if (!commandFailed_) AnswerCommandFailure(report);
  EndProgram();
}

void InstallerController::AnswerCommandFailure(const std::string& reason) {
  // The reason may carry the scheduler's or a user's words: one line of valid text, bounded,
  // so the caller reads exactly one answer.
  constexpr size_t kReasonLimit = 512;
  std::string shown;
  for (char ch : reason.substr(0, kReasonLimit))
    shown += static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f ? ' ' : ch;
  // The bound may fall inside a character: that character goes.
  for (int cut = 0; reason.size() > kReasonLimit && cut < 3 && !IsValidUtf8(shown) &&
                    static_cast<unsigned char>(shown.back()) >= 0x80;
       ++cut) {
    shown.pop_back();
  }
  if (!IsValidUtf8(shown)) shown = "the reason is no valid text";
  // The package installer's form, naming the command that failed.
  const char* command = g.gDoingCreate   ? "create"
                        : g.gDoingUpdate ? "update"
                        : g.gDoingRemove ? "remove"
                                         : "install";
  AnswerCommandFailureLine(std::string("installer: The ") + command + " failed (" + shown + ")");
}

void InstallerController::AnswerCommandFailureLine(const std::string& line) {
  if (!g.gCommandLineMode) return;
  commandFailed_ = true;
  if (context_.out == nullptr) return;
  *context_.out << line << '\n';
  context_.out->flush();
}

void InstallerController::MyExitFail() {
  if (PKGPhaseOneEnabled) {
    markers::WizardFolder folder = markers::WizardFolder::FromEnvironment();
    if (!folder.Create(markers::kFinishFail)) {
      // The package's scripts then never learn of the cancel; the program ends anyway,
      // since staying alive would leave the user in a wizard that already gave up.
      g.gFatalAbort = true;
      Log("CFA");
      Log(Format("myExitFail: cannot create the marker '%s' in '%s'", markers::kFinishFail,
                 folder.path().c_str()));
    }
  }
  // A wait for the package must not report into a program that is ending.
  phaseOneWait_.Stop();
  EndProgram();
}

void InstallerController::HitAnyQuit() { MyExitFail(); }

void InstallerController::WindowWillClose() {
  Log("Exit 60");
  MyExitFail();
}

}  // namespace tavro::installer

// What the installer's controller asks of its windows: page flips, control states, sheets,
// progress and work handed to the main thread. The wizard draws them; the command line's
// null view draws nothing and never starts the toolkit.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavro::installer {

// The wizard's pages (windows in the system's design; pages of one frame here).
enum class WindowId {
  kNone,
  kAbout,
  kLicense,
  kDiscvrServers,
  kDiscvrServersData,
  kIpAddrServer,
  kInstallWindowInstalling,
  kInstallSucceeded,
  kInstallWindowFailed,
  kNoSupportedLan,
  kOldOS,
};

enum class SheetId {
  kLicenseAgreement,
  kInstallDriverOnly,
  kRemoveOldVersion,
  kInstallableOptions,
};

// The controls whose state the shared routines and the flows of the core set.
enum class ControlId {
  kZuvSupportURLField,
  kVersionString,
  kLicenseWindowCancel,
  kLicenseWindowContinue,
  kLicenseWindowPrint,
  kLicenseWindowSave,
  kLicenseTextPane,
  kDiscvrServersDiscoverButton,
  kDiscvrServersAddByIpOrNameButton,
  kDiscvrServersInstallDriverOnlyButton,
  kDiscvrServersNextButton,
  kDiscvrServersBarberPole,
  kIpAddrServerDiscoverButton,
  kIpAddrServerAddByNameOrIpButton,
  kIpAddrServerNoPrintersFound,
  kIpAddrServerScrollView,
  kInstallWindowDoneButton,
  kInstallerBarberPole,
  kInstallerPercentageDone,
  kInstallSucceededPrinterName,
  kInstallSucceededWasCreated,
  kInstallSucceededAnExisting,
  kInstallSucceededEachExisting,
  kInstallSucceededSetDefault,
  kInstallSucceededAddAnother,
  kInstallFailedNonSupportLan,
  kDiscvrServersNoPrintersFound,
  kDiscvrServersView,
  kDiscvrServerPrinterQueue,
  kIpAddrServerTableView,
  kInstallableOptionsField,
  // The server data page and the add-by-address page: fields, pop-ups, pictures, buttons.
  kIpAddrServerNameOrAddress,
  kDiscvrServerPrinterName,
  kIpAddrServerPrinterName,
  kIpAddrServerPrinterQueue,
  kDiscvrServerLanguage,
  kIpAddrServerLanguage,
  kDiscvrServerPicture,
  kIpAddrServerPicture,
  kDiscvrServerInstallButton,
  kIpAddrServerInstallButton,
  kIpAddrServerOptionsButton,
  kIpAddrServerProgressWheel,
  kIpAddrServerSearchMenu,
};

// A change of a control: only the fields that are set change (the order of setupButton::::
// is enabled, state, highlight).
struct ControlState {
  std::optional<bool> visible;
  std::optional<bool> enabled;
  std::optional<int> state;
  std::optional<bool> highlighted;
  std::optional<double> opacity;  // 0 (transparent) to 1
};

class InstallerView {
 public:
  virtual ~InstallerView() = default;

  // Shows `window` where `previous` was (same frame), or centred when `previous` is kNone,
  // brings it to the front and orders `previous` out. `window` kNone only orders out.
  virtual void FlipWindow(WindowId previous, WindowId window) = 0;
  virtual void SetControl(ControlId control, const ControlState& state) = 0;
  virtual void SetText(ControlId control, const std::string& text) = 0;
  // Sets a progress bar's value (0 to 100) and redraws it.
  virtual void SetProgress(ControlId bar, double value) = 0;
  virtual void ShowSheet(SheetId sheet, WindowId on) = 0;
  virtual void EndSheet(SheetId sheet, int returnCode) = 0;
  // Runs `work` on the main thread (soon, not inside this call unless this view has no loop).
  virtual void PostToMain(std::function<void()> work) = 0;
  // The program ends: leave the event loop. Called once, after the controller unwound.
  virtual void Quit() = 0;

  // Tables (kDiscvrServersView, kIpAddrServerTableView) draw the controller's columns; these
  // tell them that the columns changed, where to scroll and to drop the selection.
  virtual void ReloadTable(ControlId /*table*/) {}
  virtual void ScrollTableToRow(ControlId /*table*/, int /*row*/) {}
  virtual void DeselectAllRows(ControlId /*table*/) {}
  // Replaces the items of a pop-up menu (kDiscvrServerPrinterQueue).
  virtual void SetPopUpItems(ControlId /*popUp*/, const std::vector<std::string>& /*items*/) {}
  // Starts or stops a progress bar's animation.
  virtual void SetProgressAnimation(ControlId /*bar*/, bool /*running*/) {}
  // The system's alert sound (a refused keystroke).
  virtual void Beep() {}
};

// The command line's view: nothing is drawn; work for the main thread runs at once.
class NullView : public InstallerView {
 public:
  void FlipWindow(WindowId, WindowId) override {}
  void SetControl(ControlId, const ControlState&) override {}
  void SetText(ControlId, const std::string&) override {}
  void SetProgress(ControlId, double) override {}
  void ShowSheet(SheetId, WindowId) override {}
  void EndSheet(SheetId, int) override {}
  void PostToMain(std::function<void()> work) override {
    if (work) work();
  }
  void Quit() override {}
};

}  // namespace tavro::installer

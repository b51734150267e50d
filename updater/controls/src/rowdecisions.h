// What a product row shows and asks for, decided from plain facts about its product.
// The row gathers the facts, asks these functions and applies the answer to its
// controls, so every rule can be checked without a display.
#pragma once

#include <wx/colour.h>
#include <wx/string.h>

#include <optional>
#include <vector>

#include "eventids/eventids.h"

namespace tavro::controls {

// The row types: a standalone product's own row, a row heading sub-products, a sub-row.
enum RowType : int { kTopLevelRow = 0, kMainRow = 1, kSubRow = 2 };
// Row states: idle, in progress, waiting to download, waiting to install.
enum RowState : int {
  kRowIdle = 0,
  kRowInProgress = 1,
  kRowWaitingDownload = 3,
  kRowWaitingInstall = 4
};

// One change of the row's controls, applied in order.
enum class RowOp {
  HideInstalledLine,
  ShowInstalledLine,
  ManageModeLink,        // the release-notes link reads the manage-mode version display string
  AvailableVersionLink,  // the release-notes link reads the available version display string
  ShowReleaseNotesLine,
  HideReleaseNotesLine,
  ShowActionButton,      // ShowActionButton(kind)
  ShowActionSizer,       // ShowActionButtonSizer(true)
  HideActionSizer,       // ShowActionButtonSizer(false)
  ShowActionButtonOnly,  // the button itself shown, nothing else changed
  HideActionButton,
  ShowUpToDateLabel,
  HideUpToDateLabel,
  UpToDateDisplay,  // button hidden, "Up to Date" shown, release-notes line hidden
  HideStatusLines,
  SetActionButtonModeEmpty,  // SetActionButtonMode with an empty label
  DisableActionButton,
};

struct RowStep {
  RowOp op;
  int kind = 0;  // ShowActionButton only
  bool operator==(const RowStep& o) const { return op == o.op && kind == o.kind; }
};

struct RowDecision {
  std::vector<RowStep> steps;
  std::optional<int> rowAction;  // the new current row action; none leaves it
};

// The facts a display decision reads. The owner row is the row itself for a top-level
// row and the main row for a sub-row.
struct RowFacts {
  int rowType = kTopLevelRow;
  int workflow = 0;
  wxString installed;
  wxString available;
  wxString patch;       // the available patch version
  wxString manageMode;  // the manage-mode version
  int installStatus = 0;
  bool anySubProductUpdates = false;  // some sub-product has workflow 3
  // The row's product offers its package for download (tavro::foundation::OffersDownload,
  // the rule the window starts downloads by).
  bool offersDownload = false;
  int cmp = 0;  // CompareVersions(available, installed)
  wxString ownerInstalled;
  wxString ownerAvailable;
  bool ownerLabelIsDownload = false;  // the owner row's action button reads "Download"
};

// The look ShowActionButton(kind) gives the button; unset parts stay as they are.
struct ActionButtonLook {
  std::optional<wxString> label;
  bool setColours = false;
  wxColour background;
  wxColour text;
  wxColour border;  // wxNullColour: no border
};

// The part of a version before its last '.'; empty when it has none.
wxString VersionLine(const wxString& version);
// Whether an update stays on the installed version's line: an installed version exists
// and both share the part before the last '.' (exact comparison).
bool IsSameVersionLine(const wxString& installed, const wxString& available);

// ShowActionButton(kind) of the owner row's product versions.
ActionButtonLook DecideActionButtonLook(int kind, const wxString& ownerInstalled,
                                        const wxString& ownerAvailable);
// The first display decision of a freshly built row (RefreshRowDetails). A top-level or main
// row shows its download button ("Download", "Update") only where its product offers the
// download; one whose newer version or sub-product update names no package shows no button,
// and is not called up to date either.
RowDecision DecideFirstDisplay(const RowFacts& f);
// The display after an installation or removal (RefreshRowDetailsAfterInstallation),
// after the installed text is refreshed and the buttons enabled.
RowDecision DecideDisplayAfterInstallation(const RowFacts& f);
// The display after a download ended (ShowProgressCompleteStatus kind 0), after the
// buttons are enabled; a main row then passes the end on to its sub-rows.
RowDecision DecideDisplayAfterDownload(const RowFacts& f);
// Leaving the waiting display (CancelInstallationWaitingState) after the state, the
// buttons and the status lines were reset; a main row then handles its sub-rows.
RowDecision DecideCancelWaiting(const RowFacts& f);

// SetWaitingMode(kind, ...) of one row.
struct WaitingDecision {
  bool showWaitingText;  // the short status reads "Waiting"
  int newState;
  bool forwardToSubRows;  // a main row passes kind 4 on to its sub-row
};
WaitingDecision DecideWaiting(int rowType, int rowState, int kind, bool anySubRowBusy);

// Short and detailed status texts of an installation (kind 1) or removal (other kinds).
void InstallationInfoStrings(int kind, int workflow, const wxString& displayName,
                             wxString* shortText, wxString* detailText);

// Whether a press of the action button with this label asks for a download ("Download",
// "Update") rather than an installation.
bool IsDownloadLabel(const wxString& label);

// --- the installation request ---

struct RequestSubRow {
  int buttonId = 0;
  int workflow = 0;
  bool hasInstalled = false;
};

struct InstallRequestFacts {
  int rowType = kTopLevelRow;
  int mainProductId = 0;
  int buttonId = 0;
  int workflow = 0;
  bool patchAvailable = false;  // the row's own product
  int ownerWorkflow = 0;
  wxString ownerInstalled;
  wxString ownerAvailable;
  bool ownerPatchAvailable = false;
  std::vector<RequestSubRow> subRows;  // main rows only
};

struct InstallRequestPlan {
  ZuvRequestMapList maps;
  // Sub-rows (by index) that a main row disables and puts into waiting, in order; a
  // sub-row that both passes take appears twice.
  std::vector<size_t> waitingSubRows;
};
InstallRequestPlan BuildInstallationRequest(const InstallRequestFacts& f);

// --- the rollback button ---

// The Info.plist of the backed-up driver plug-in named by the PC file name, below the
// backup folder; nothing when the name is empty or could leave that folder ("/", "..").
std::optional<wxString> RollbackPlistPath(const wxString& backupFolder, const wxString& pcFileName);
// Whether a backup of `backupVersion` is offered against the installed display string:
// compared as text ignoring case, never as versions.
bool IsRollbackOffered(const wxString& installedDisplay, const wxString& backupVersion);

}  // namespace tavro::controls

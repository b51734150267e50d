/*
 * Turns plain facts about a row into an ordered list of control changes plus an optional new row
 * action, so each display rule is a pure function of its inputs. The four Decide…Display and
 * DecideCancelWaiting functions first branch on row type or workflow and build a RowDecision; the
 * row applies its steps in order. DecideActionButtonLook supplies the label and colours behind any
 * ShowActionButton step. The other helpers cover the waiting state, the status texts, the request
 * maps an installation sends, and the rollback backup path and offer test. None of them keeps
 * state between calls.
 */
#include "rowdecisions.h"

#include <wx/intl.h>

#include "foundation/wzmconstants.h"

namespace tavro::controls {

namespace {

// Every step other than ShowActionButton carries kind 0. RowStep::operator== compares that kind
// too, so expected steps must be built the same way.
RowStep Op(RowOp op) { return RowStep{op, 0}; }
RowStep Button(int kind) { return RowStep{RowOp::ShowActionButton, kind}; }

// A row without an installed version that shows its manage-mode version instead.
std::vector<RowStep> ManageModeSteps() {
  // Button(1) comes last: kind 1 leaves the button's label and colours as they are. The step
  // therefore only shows the sizer, enables the button and hides the Up to Date label.
  return {Op(RowOp::HideInstalledLine), Op(RowOp::ManageModeLink), Op(RowOp::ShowReleaseNotesLine),
          Button(1)};
}

// A main row keeps its button (action `withUpdates`) while a sub-product has an update,
// and otherwise reads "Up to Date" (action 1).
void ButtonOrUpToDate(const RowFacts& f, int withUpdates, RowDecision* d) {
  if (f.anySubProductUpdates) {
    d->rowAction = withUpdates;
    return;
  }
  // These are pushed after the caller's own steps, so a button that the same decision showed
  // earlier ends up hidden.
  d->steps.push_back(Op(RowOp::HideActionButton));
  d->steps.push_back(Op(RowOp::ShowUpToDateLabel));
  d->rowAction = 1;
}

}  // namespace

// BeforeLast cuts at the last '.', so '12.3.1' gives '12.3'. A version without any '.' gives an
// empty line.
wxString VersionLine(const wxString& version) { return version.BeforeLast('.'); }

bool IsSameVersionLine(const wxString& installed, const wxString& available) {
  // An empty installed version never counts as the same line. Kind 4 then reads Upgrade All, and a
  // workflow-3 request gets MAJOR_UPDATE.
  return !installed.empty() && VersionLine(installed) == VersionLine(available);
}

ActionButtonLook DecideActionButtonLook(int kind, const wxString& ownerInstalled,
                                        const wxString& ownerAvailable) {
  // Starts with no label and setColours false, so an unmatched kind changes nothing on the button.
  ActionButtonLook look;
  auto colours = [&look](const wxColour& bg, const wxColour& text, const wxColour& border) {
    look.setColours = true;
    look.background = bg;
    look.text = text;
    look.border = border;
  };
  switch (kind) {
    case 0:
      look.label = _("Download");
      colours(COLOR_BLUE, COLOR_WHITE, wxNullColour);
      break;
    case 2:
      look.label = _("Install All");
      colours(COLOR_WHITE, COLOR_BLUE, COLOR_BLUE);
      break;
    case 3:
      // With nothing installed on the owner row, kind 3 keeps the current label but still
      // recolours the button.
      if (!ownerInstalled.empty()) look.label = _("Update");
      colours(COLOR_BLUE, COLOR_WHITE, wxNullColour);
      break;
    case 4:
      // Example: owner installed '5.2.1' and available '5.2.4' gives Update All; available '5.3.0'
      // gives Upgrade All.
      look.label =
          IsSameVersionLine(ownerInstalled, ownerAvailable) ? _("Update All") : _("Upgrade All");
      colours(COLOR_BLUE, COLOR_WHITE, wxNullColour);
      break;
    default:  // 1 and unknown kinds keep label and colours
      break;
  }
  return look;
}

// Workflows other than 1, 2 and 3 return an empty decision. Workflow 2, and a workflow-3 sub-row
// that is installed or lacks a manage-mode version, leave the current row action unset in the
// decision.
RowDecision DecideFirstDisplay(const RowFacts& f) {
  RowDecision d;
  auto& s = d.steps;
  switch (f.workflow) {
    case 1:
      s.push_back(Op(RowOp::HideInstalledLine));
      d.rowAction = 3;
      // A sub-row stops here with action 3 and keeps whatever button it had. Only top-level and
      // main rows go on to choose between the Download button and no button.
      if (f.rowType == kSubRow) break;
      if (f.offersDownload) {
        s.push_back(Button(0));
      } else {
        s.push_back(Op(RowOp::HideActionButton));
        d.rowAction = 1;
      }
      break;
    case 3:
      if (f.rowType == kTopLevelRow) {
        if (f.offersDownload) {
          // An installStatus of 3 shows the button with kind 1, keeping its label and colours; any
          // other status paints it as kind 3.
          s.push_back(Button(f.installStatus == 3 ? 1 : 3));
          d.rowAction = 4;
        } else if (f.cmp > 0) {
          // A newer version without a package: nothing to offer, and not up to date.
          s = {Op(RowOp::HideReleaseNotesLine), Op(RowOp::HideActionButton)};
          d.rowAction = 1;
        } else {
          s.push_back(Op(RowOp::UpToDateDisplay));
          d.rowAction = 1;
        }
      } else if (f.rowType == kSubRow) {
        if (f.installed.empty() && !f.manageMode.empty()) {
          s = {Op(RowOp::HideInstalledLine), Op(RowOp::ManageModeLink), Button(1)};
          d.rowAction = 1;
        } else if (f.installed.empty()) {
          s.push_back(Op(RowOp::HideInstalledLine));
        } else {
          // An installed sub-row changes no control; it only takes action 2.
          d.rowAction = 2;
        }
      } else if (f.anySubProductUpdates && !f.offersDownload) {  // main row
        // Its sub-products' updates name no package: nothing to offer, and not up to date.
        s = {Op(RowOp::HideActionButton)};
        d.rowAction = 1;
      } else {
        // Kind 0 paints the Download look. ButtonOrUpToDate then either keeps it with action 2 or
        // hides it again behind Up to Date.
        s.push_back(Button(0));
        ButtonOrUpToDate(f, 2, &d);
      }
      break;
    case 2:
      if (f.installed.empty() && !f.manageMode.empty()) {
        s = ManageModeSteps();
      } else if (f.installed.empty()) {
        s = {Op(RowOp::HideInstalledLine), Op(RowOp::HideReleaseNotesLine),
             Op(RowOp::HideActionButton)};
      } else {
        // With something installed, the button sizer is shown but its button hidden.
        s = {Op(RowOp::ShowActionSizer), Op(RowOp::HideReleaseNotesLine),
             Op(RowOp::HideActionButton)};
      }
      break;
    default:
      break;
  }
  return d;
}

RowDecision DecideDisplayAfterInstallation(const RowFacts& f) {
  RowDecision d;
  auto& s = d.steps;
  if (f.rowType == kSubRow) {
    // A workflow-3 sub-row always ends with action 4 and its available version in the
    // release-notes link. Of the three endings, only the last shows the button, and that one is
    // disabled.
    if (f.workflow == 3) {
      s = {Op(RowOp::AvailableVersionLink), Op(RowOp::ShowReleaseNotesLine),
           Op(RowOp::ShowInstalledLine), Op(RowOp::ShowActionSizer)};
      // Checked before the patch case: while the owner's button reads Download, the sizer is
      // hidden whatever patch or installed version the sub-row has.
      if (f.ownerLabelIsDownload) {
        s.push_back(Op(RowOp::HideActionSizer));
      } else if (!f.patch.empty() && !f.installed.empty()) {
        s.push_back(Op(RowOp::HideActionSizer));
      } else {
        s.push_back(Button(3));
        s.push_back(Op(RowOp::DisableActionButton));
      }
      d.rowAction = 4;
    } else {
      if (f.installed.empty() && !f.manageMode.empty()) {
        s = ManageModeSteps();
      } else if (f.installed.empty()) {
        s = {Op(RowOp::HideInstalledLine), Op(RowOp::HideStatusLines)};
      } else {
        s = {Op(RowOp::ShowActionSizer), Op(RowOp::HideReleaseNotesLine),
             Op(RowOp::ShowInstalledLine), Op(RowOp::HideActionButton)};
      }
      d.rowAction = 1;
    }
  } else if (f.rowType == kMainRow) {
    switch (f.workflow) {
      case 1:
        s = {Op(RowOp::HideInstalledLine), Button(0)};
        d.rowAction = 3;
        break;
      case 3:
        // SetActionButtonModeEmpty returns the row to idle, shows the sizer and enables the
        // buttons. ButtonOrUpToDate then chooses between action 4 and Up to Date.
        s.push_back(Op(RowOp::SetActionButtonModeEmpty));
        ButtonOrUpToDate(f, 4, &d);
        break;
      case 2:
        s = {Op(RowOp::ShowActionSizer), Op(RowOp::HideActionButton)};
        d.rowAction = 1;
        break;
      default:
        break;
    }
  } else if (f.workflow == 3) {
    s.push_back(Op(RowOp::SetActionButtonModeEmpty));
    // cmp > 0 means the available version ranks above the installed one. Kind 3 then offers it
    // with action 4.
    if (f.cmp > 0) {
      s.push_back(Button(3));
      d.rowAction = 4;
    } else {
      s.push_back(Op(RowOp::UpToDateDisplay));
      d.rowAction = 1;
    }
  }
  return d;
}

RowDecision DecideDisplayAfterDownload(const RowFacts& f) {
  RowDecision d;
  auto& s = d.steps;
  if (f.rowType == kMainRow) {
    // Example: a workflow-3 main row shows kind 4 (Update All or Upgrade All) with action 4. Any
    // other workflow shows kind 2 (Install All) with action 5.
    s.push_back(Button(f.workflow == 3 ? 4 : 2));
    d.rowAction = f.workflow == 3 ? 4 : 5;
  } else if (f.rowType == kSubRow) {
    d.rowAction = 1;
    // A sub-row with nothing installed keeps its look (kind 1) with action 1. A workflow-3 sub-row
    // takes action 4 and gets the kind-3 button only when no patch version is named.
    if (f.installed.empty()) {
      s.push_back(Button(1));
    } else if (f.workflow == 3) {
      d.rowAction = 4;
      if (f.patch.empty()) s.push_back(Button(3));
    } else {
      s = {Op(RowOp::ShowActionSizer), Op(RowOp::HideActionButton)};
    }
  } else if (f.workflow != 3) {
    s.push_back(Button(2));
    d.rowAction = 5;
  }
  return d;
}

RowDecision DecideCancelWaiting(const RowFacts& f) {
  RowDecision d;
  auto& s = d.steps;
  if (f.rowType != kMainRow) {
    // An installed workflow-2 row falls back to Up to Date. Other non-main rows hide Up to Date
    // and show the button again, unless both a patch and an installed version exist.
    if (f.workflow == 2 && !f.installed.empty()) {
      s = {Op(RowOp::HideActionButton), Op(RowOp::ShowUpToDateLabel)};
    } else {
      s.push_back(Op(RowOp::HideUpToDateLabel));
      if (f.patch.empty() || f.installed.empty()) s.push_back(Op(RowOp::ShowActionButtonOnly));
    }
  } else if (f.anySubProductUpdates || f.workflow == 1) {
    s = {Op(RowOp::HideUpToDateLabel), Op(RowOp::ShowActionButtonOnly)};
  } else {
    s = {Op(RowOp::HideActionButton), Op(RowOp::ShowUpToDateLabel)};
    d.rowAction = 1;
  }
  return d;
}

WaitingDecision DecideWaiting(int rowType, int rowState, int kind, bool anySubRowBusy) {
  WaitingDecision w;
  // A main row whose sub-rows are busy keeps its current status text instead of Waiting.
  w.showWaitingText = rowType != kMainRow || !anySubRowBusy;
  // A main row that is already in progress stays kRowInProgress. Every other row takes kind as its
  // state; for example, kind 3 gives kRowWaitingDownload.
  w.newState = (rowType == kMainRow && rowState == kRowInProgress) ? kRowInProgress : kind;
  w.forwardToSubRows = rowType == kMainRow && kind == kRowWaitingInstall;
  return w;
}

void InstallationInfoStrings(int kind, int workflow, const wxString& displayName,
                             wxString* shortText, wxString* detailText) {
  // Only kind 1 is an installation, reading Updating in workflow 3 and Installing otherwise. Every
  // other kind reads Uninstalling, whatever the workflow.
  if (kind == 1 && workflow == 3) {
    *shortText = _("Updating");
    *detailText = wxString::Format(_("Updating %s"), displayName);
  } else if (kind == 1) {
    *shortText = _("Installing");
    *detailText = wxString::Format(_("Installing %s"), displayName);
  } else {
    *shortText = _("Uninstalling");
    *detailText = wxString::Format(_("Uninstalling %s"), displayName);
  }
}

bool IsDownloadLabel(const wxString& label) {
  // Compared with the translated texts, so the match holds for labels set through _() in the
  // current locale.
  return label == _("Download") || label == _("Update");
}

InstallRequestPlan BuildInstallationRequest(const InstallRequestFacts& f) {
  InstallRequestPlan plan;
  if (f.rowType == kMainRow) {
    const bool patchUpdate = f.workflow == 3 && f.patchAvailable;
    for (size_t i = 0; i < f.subRows.size(); ++i) {
      const RequestSubRow& sub = f.subRows[i];
      // First pass: one map for each sub-row that shares the main row's workflow, each flagged
      // PATCH when this is a workflow-3 patch update.
      if (sub.workflow != f.workflow) continue;
      ZuvRequestMap map{{wxS("MAIN_PKG_ID"), f.mainProductId},
                        {wxS("SUB_PKG_ID"), sub.buttonId},
                        {wxS("WORKFLOW"), sub.workflow}};
      if (patchUpdate) map[wxS("PATCH")] = 1;
      plan.maps.push_back(map);
      plan.waitingSubRows.push_back(i);
    }
    // Second pass, for a workflow-3 update without a patch: every installed sub-row is added again
    // with its own workflow. Example: sub-row 0 (workflow 3, installed) and sub-row 1 (workflow 2,
    // installed) give waitingSubRows 0, 0, 1.
    if (f.workflow == 3 && !f.patchAvailable) {
      for (size_t i = 0; i < f.subRows.size(); ++i) {
        const RequestSubRow& sub = f.subRows[i];
        if (!sub.hasInstalled) continue;
        plan.maps.push_back({{wxS("MAIN_PKG_ID"), f.mainProductId},
                             {wxS("SUB_PKG_ID"), sub.buttonId},
                             {wxS("WORKFLOW"), sub.workflow}});
        plan.waitingSubRows.push_back(i);
      }
    }
    // A main row sends only its sub-rows' maps, never one for itself.
    return plan;
  }
  ZuvRequestMap map{{wxS("MAIN_PKG_ID"), f.mainProductId},
                    {wxS("SUB_PKG_ID"), f.buttonId},
                    {wxS("WORKFLOW"), f.workflow}};
  if (f.workflow == 3) {
    // MAJOR_UPDATE is set when the owner's versions differ before their last '.', or when the
    // owner has nothing installed.
    if (!IsSameVersionLine(f.ownerInstalled, f.ownerAvailable)) map[wxS("MAJOR_UPDATE")] = 1;
    if (f.patchAvailable) map[wxS("PATCH")] = 1;
  } else if (f.workflow == 2) {
    if (f.ownerWorkflow == 3 && !f.ownerPatchAvailable) map[wxS("SHOW_WARNING_MANAGE_MODE")] = 1;
  }
  plan.maps.push_back(map);
  return plan;
}

std::optional<wxString> RollbackPlistPath(const wxString& backupFolder,
                                          const wxString& pcFileName) {
  // The name comes from the uninstaller tool's output: it must stay one folder name
  // below the backup folder.
  if (pcFileName.empty() || pcFileName.Contains(wxS("/")) || pcFileName.Contains(wxS("..")))
    return std::nullopt;
  // Example: folder '/b' and name 'X' give '/b/X/X (KP).plugin/Contents/Info.plist'. The name
  // serves both as the folder and as the plug-in's base name.
  return backupFolder + wxS("/") + pcFileName + wxS("/") + pcFileName +
         wxS(" (KP).plugin/Contents/Info.plist");
}

bool IsRollbackOffered(const wxString& installedDisplay, const wxString& backupVersion) {
  // An empty backup version is never offered. Otherwise the installed text must sort after the
  // backup text; for example, '2.1' against '2.0' offers it.
  return !backupVersion.empty() && installedDisplay.CmpNoCase(backupVersion) > 0;
}

}  // namespace tavro::controls

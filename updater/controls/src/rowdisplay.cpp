// A product row's display modes: what it shows after a check, during and after a download
// or installation, while waiting, and the decisions that choose them.
#include <wx/dcclient.h>
#include <wx/intl.h>
#include <wx/scrolwin.h>

#include <algorithm>

#include "controls/ZUVListRowPanel.h"
#include "foundation/versions.h"
#include "foundation/wzmconstants.h"
#include "rowdecisions.h"
#include "rowlook.h"

using tavro::controls::RowDecision;
using tavro::controls::RowFacts;
using tavro::controls::RowOp;

// --- display modes ---

RowFacts ZUVListRowPanel::Facts() const {
  // Reads every fact fresh from the product and the owner row. product and ownerRow must be
  // non-null here; per RowFacts, ownerRow is the row itself for a top-level row.
  RowFacts f;
  f.rowType = rowType;
  f.workflow = product->GetInstallationWorkflow();
  f.installed = product->GetInstalledVersion();
  f.available = product->GetAvailableVersion();
  f.patch = product->GetAvailablePatchVersion();
  f.manageMode = product->GetManageModeversion();
  f.installStatus = product->GetInstallStatus();
  f.anySubProductUpdates = AnySubProductUpdates();
  f.offersDownload = tavro::foundation::OffersDownload(*product);
  // The decisions read cmp only in branches for rows that are neither main rows nor sub-rows.
  f.cmp = CompareVersions(f.available, f.installed);
  f.ownerInstalled = ownerRow->product->GetInstalledVersion();
  f.ownerAvailable = ownerRow->product->GetAvailableVersion();
  // Compared with the translated text, as labels are set through _(). An owner row without a
  // button counts as not reading Download.
  f.ownerLabelIsDownload =
      ownerRow->actionButton != nullptr && ownerRow->actionButton->GetLabelText() == _("Download");
  return f;
}

void ZUVListRowPanel::Apply(const RowDecision& decision) {
  // Steps run in the decision's order, so a later step can undo an earlier one: ShowActionButton
  // followed by HideActionButton ends hidden. The row action and the layout change once, after all
  // steps have run.
  for (const auto& step : decision.steps) {
    switch (step.op) {
      case RowOp::HideInstalledLine:
        nameColumnSizer->Show(installedLine, false);
        break;
      case RowOp::ShowInstalledLine:
        nameColumnSizer->Show(installedLine, true);
        // Showing the line shows all of it; the rollback button keeps its own decision.
        rollbackButton->Show(rollbackWanted_);
        break;
      case RowOp::ManageModeLink:
        releaseNotesLink->SetLabel(product->GetManageModeVersionDisplayString());
        break;
      case RowOp::AvailableVersionLink:
        releaseNotesLink->SetLabel(product->GetAvailableVersionDisplayString());
        break;
      case RowOp::ShowReleaseNotesLine:
        nameColumnSizer->Show(releaseNotesLine, true);
        break;
      case RowOp::HideReleaseNotesLine:
        nameColumnSizer->Show(releaseNotesLine, false);
        break;
      case RowOp::ShowActionButton:
        // Besides the look, this shows the sizer, enables the button and hides Up to Date.
        ShowActionButton(step.kind);
        break;
      case RowOp::ShowActionSizer:
        ShowActionButtonSizer(true);
        break;
      case RowOp::HideActionSizer:
        ShowActionButtonSizer(false);
        break;
      case RowOp::ShowActionButtonOnly:
        actionButton->Show();
        break;
      case RowOp::HideActionButton:
        actionButton->Hide();
        break;
      case RowOp::ShowUpToDateLabel:
        upToDateLabel->Show();
        break;
      case RowOp::HideUpToDateLabel:
        upToDateLabel->Hide();
        break;
      case RowOp::UpToDateDisplay:
        actionButton->Hide();
        upToDateLabel->Show();
        nameColumnSizer->Show(releaseNotesLine, false);
        break;
      case RowOp::HideStatusLines:
        ShowStatusMsgSizers(false);
        break;
      case RowOp::SetActionButtonModeEmpty:
        SetActionButtonMode(wxEmptyString);
        break;
      case RowOp::DisableActionButton:
        actionButton->EnableAndRefresh(false);
        break;
    }
  }
  if (decision.rowAction) currentRowAction = *decision.rowAction;
  LayOut(headerSizer);
}

// Facts are gathered at call time, so calling this again redraws the row from the product's
// current state.
void ZUVListRowPanel::RefreshRowDetails() { Apply(DecideFirstDisplay(Facts())); }

void ZUVListRowPanel::RefreshRowDetailsAfterInstallation(int) {
  // The installed text and button enabling come first, so the decision's steps then decide which
  // of them stay visible.
  installedVersionText->SetLabel(product->GetInstalledVersionDisplayString());
  EnableAllActionButtons(true, false);
  Apply(DecideDisplayAfterInstallation(Facts()));
}

void ZUVListRowPanel::ShowActionButton(int kind) {
  // The sizer, the enabled state and the hidden Up to Date label are set for every kind. Only the
  // label and colours depend on kind, judged from the owner row's versions, so the sub-rows of one
  // main row read alike.
  ShowActionButtonSizer(true);
  actionButton->EnableAndRefresh(true);
  upToDateLabel->Hide();
  const tavro::controls::ActionButtonLook look = tavro::controls::DecideActionButtonLook(
      kind, ownerRow->product->GetInstalledVersion(), ownerRow->product->GetAvailableVersion());
  if (look.label) actionButton->SetLabelText(*look.label);
  if (look.setColours) actionButton->SetButtonStyles(look.background, look.text, look.border);
}

void ZUVListRowPanel::SetActionButtonMode(wxString label) {
  // Also returns the row to idle. An empty label keeps the button's text, and Layout is skipped
  // while the row is still being built.
  rowState = tavro::controls::kRowIdle;
  ShowActionButtonSizer(true);
  upToDateLabel->Hide();
  if (!label.empty()) actionButton->SetLabelText(label);
  EnableAllActionButtons(true, false);
  if (!building_) Layout();
}

void ZUVListRowPanel::SetShortStatusMsg(wxString text) { shortStatusText->SetLabel(text); }

void ZUVListRowPanel::SetShortMessageMode(wxString text) {
  ShowActionButtonSizer(false);
  ShowShortStatusMsgSizer(true);
  ShowDetailedStatusMsgSizer(false);
  shortStatusText->SetLabel(text);
  Layout();
}

void ZUVListRowPanel::SetDownloadErrorStatus() {
  // The download has ended, in failure: the row goes on showing the error, but no work of
  // its own runs or waits any more, so what the next check lists replaces it.
  rowState = tavro::controls::kRowIdle;
  shortStatusText->SetLabel(_("Error"));
}

void ZUVListRowPanel::SetProgressStatus(int value, wxString text) {
  // -1 pulses the gauge for progress of unknown size. Any other value outside 0 to 100 leaves the
  // gauge untouched.
  if (value == -1) {
    gauge->Pulse();
  } else if (value >= 0 && value <= 100) {
    gauge->SetValue(value);
  }
  // Compared with the text as last set: the shown label carries the wrap's line breaks.
  if (text.empty() || text == detailedText_) return;
  detailedText_ = text;
  // Clearing the width makes WrapDetailedText rewrap the new text even when the width has not
  // changed.
  detailedWrapWidth_ = 0;
  WrapDetailedText();
  rightColumnSizer->Layout();
}

void ZUVListRowPanel::WrapDetailedText() {
  // Not laid out yet (a hidden line has no width): the widest wrap, until it gets one.
  const int given = detailedStatusText->GetSize().x;
  const int width = given > 0 ? std::min(tavro::controls::kDetailedWrapWidth, given)
                              : tavro::controls::kDetailedWrapWidth;
  // A size event at the width of the last wrap costs nothing: the label already holds that wrap.
  if (width == detailedWrapWidth_) return;
  detailedWrapWidth_ = width;
  const wxString wrapped = tavro::controls::WrapForLabel(detailedStatusText, detailedText_, width);
  // An unchanged label also skips the height measurement below.
  if (wrapped == detailedStatusText->GetLabel()) return;
  detailedStatusText->SetLabel(wrapped);
  // Tall enough for every line the wrap made: a long report gets a taller row rather than
  // losing its last lines. Measured on the text itself, as the control's best size never
  // drops below the size it was given and cannot say when fewer lines need less room.
  int textHeight = 0;
  {
    wxClientDC dc(detailedStatusText);
    dc.SetFont(detailedStatusText->GetFont());
    wxCoord textWidth = 0;
    dc.GetMultiLineTextExtent(wrapped, &textWidth, &textHeight);
  }
  // Never below detailedMinHeight_, so a short text keeps the line's usual height. Only the height
  // of the minimum size changes; its width stays as it was.
  const int height = std::max(detailedMinHeight_, textHeight);
  const wxSize least = detailedStatusText->GetMinSize();
  if (height == least.y) return;
  detailedStatusText->SetMinSize(wxSize(least.x, height));
  // While building, or while the line is hidden, the new minimum simply waits for the next regular
  // layout.
  if (building_ || !detailedStatusText->IsShown()) return;
  // Called from a size event in the middle of a layout: the row and the list above it are
  // laid out again once this one is over.
  CallAfter([this] { RelayoutUpToList(); });
}

void ZUVListRowPanel::RelayoutUpToList() {
  // Walks up, invalidating best sizes, until it reaches the first wxScrolledWindow or the last
  // window below the top-level one. It then lays out the row and that window, and refits a
  // scrolled list so the taller row can be scrolled into view.
  wxWindow* top = this;
  for (wxWindow* w = this; w != nullptr && !w->IsTopLevel(); w = w->GetParent()) {
    w->InvalidateBestSize();
    top = w;
    // Not wxDynamicCast: wxScrolledWindow has its panel's class information, so that test
    // takes any panel (a row among them) for the list.
    if (dynamic_cast<wxScrolledWindow*>(w) != nullptr) break;
  }
  Layout();
  top->Layout();
  if (auto* list = dynamic_cast<wxScrolledWindow*>(top)) list->FitInside();
}

void ZUVListRowPanel::SetInstallProgressStatus(int productId, int value, wxString text) {
  // A top-level row shows the progress itself. A main row passes value and text to the matching
  // sub-row and keeps only the value, since empty text leaves its own detail as it is. Sub-rows do
  // nothing here.
  if (rowType == tavro::controls::kTopLevelRow) {
    SetProgressStatus(value, text);
  } else if (rowType == tavro::controls::kMainRow) {
    if (ZUVListRowPanel* sub = FindSubRow(productId)) sub->SetProgressStatus(value, text);
    SetProgressStatus(value, wxEmptyString);
  }
}

void ZUVListRowPanel::GetInstallationInfoStringsForProduct(Product* p, int kind,
                                                           wxString* shortText,
                                                           wxString* detailText) {
  tavro::controls::InstallationInfoStrings(kind, p->GetInstallationWorkflow(), p->GetDisplayName(),
                                           shortText, detailText);
}

void ZUVListRowPanel::SetProgressStartedMode(int kind, int productId) {
  rowState = tavro::controls::kRowInProgress;
  ShowActionButtonSizer(false);
  ShowShortStatusMsgSizer(true);
  ShowDetailedStatusMsgSizer(true);
  wxString shortText;
  wxString detailText;
  // Kind 0 is a download for every row type. For other kinds, a main row starts the matching
  // sub-row first, takes that sub-row's texts, and shows its own progress panel only while
  // collapsed. With no matching sub-row, its texts stay empty.
  if (kind == 0) {
    shortText = _("Downloading");
    progressPanel->Show();
  } else if (rowType == tavro::controls::kMainRow) {
    if (ZUVListRowPanel* sub = FindSubRow(productId)) {
      sub->SetProgressStartedMode(kind, productId);
      GetInstallationInfoStringsForProduct(sub->product, kind, &shortText, &detailText);
    }
    SetProgressStatus(0, detailText);
    progressPanel->Show(!expanded);
  } else {
    GetInstallationInfoStringsForProduct(product, kind, &shortText, &detailText);
    SetProgressStatus(0, _("Initializing installer..."));
    progressPanel->Show();
  }
  shortStatusText->SetLabel(shortText);
  Relayout();
  // The line was hidden: its text is wrapped at the width it has now.
  WrapDetailedText();
}

void ZUVListRowPanel::ShowProgressCompleteStatus(int kind, int productId) {
  // Fills the gauge, then hides the bar and resets it to 0 before choosing the new display.
  rowState = tavro::controls::kRowIdle;
  SetProgressStatus(100, wxEmptyString);
  ShowProgressBar(false);
  SetProgressStatus(0, wxEmptyString);
  if (kind != 0) {
    RefreshRowDetailsAfterInstallation(kind);
    if (rowType == tavro::controls::kMainRow) {
      // When the main product itself was installed, every sub-row refreshes. Otherwise the
      // finished sub-row completes first, and all sub-rows refresh only once none is busy.
      if (productId == mainProductId) {
        for (ZUVListRowPanel* sub : subRows) sub->RefreshRowDetailsAfterInstallation(kind);
      } else {
        if (ZUVListRowPanel* sub = FindSubRow(productId))
          sub->ShowProgressCompleteStatus(kind, productId);
        if (!AnySubRowBusy())
          for (ZUVListRowPanel* sub : subRows) sub->RefreshRowDetailsAfterInstallation(kind);
      }
    } else if (rowType == tavro::controls::kTopLevelRow) {
      EnableAllActionButtons(true, false);
    }
  } else {
    EnableAllActionButtons(true, false);
    // After a download, every sub-row also runs its own download display, with the same productId.
    Apply(DecideDisplayAfterDownload(Facts()));
    if (rowType == tavro::controls::kMainRow)
      for (ZUVListRowPanel* sub : subRows) sub->ShowProgressCompleteStatus(0, productId);
  }
  rightColumnSizer->Layout();
  Layout();
}

void ZUVListRowPanel::SetWaitingMode(int kind, int productId, bool flag) {
  // The decision reads rowState before it changes, so a main row already in progress keeps that
  // state. Only kind 4 on a main row is forwarded: for the main product to each sub-row with that
  // id, otherwise to the sub-row that FindSubRow returns.
  const tavro::controls::WaitingDecision w =
      tavro::controls::DecideWaiting(rowType, rowState, kind, AnySubRowBusy());
  if (w.showWaitingText) SetShortMessageMode(_("Waiting"));
  rowState = w.newState;
  if (w.forwardToSubRows) {
    if (productId == mainProductId) {
      for (ZUVListRowPanel* sub : subRows)
        if (sub->GetProductId() == productId) sub->SetWaitingMode(kind, productId, flag);
    } else if (ZUVListRowPanel* sub = FindSubRow(productId)) {
      sub->SetWaitingMode(kind, productId, flag);
    }
  }
  Layout();
}

bool ZUVListRowPanel::IsRowInWaitingOrProgressMode() {
  // A main row counts as busy only through its sub-rows, whatever its own rowState.
  if (rowType == tavro::controls::kMainRow) return AnySubRowBusy();
  return rowState != tavro::controls::kRowIdle;
}

void ZUVListRowPanel::CancelInstallationWaitingState(int productId) {
  // State, buttons and status lines are reset before DecideCancelWaiting, whose steps build on
  // that reset. Sub-rows return at the row-type check, so only a main row walks its sub-rows.
  rowState = tavro::controls::kRowIdle;
  EnableAllActionButtons(true, true);
  ShowStatusMsgSizers(false);
  Apply(tavro::controls::DecideCancelWaiting(Facts()));
  if (rowType != tavro::controls::kMainRow) return;
  for (ZUVListRowPanel* sub : subRows) {
    if (sub->GetProductId() == productId) sub->CancelInstallationWaitingState(-1);
    // A sub-row with both a patch and an installed version gets no ShowActionButtonOnly step. Here
    // its button is disabled again, even if the cancel above enabled it.
    if (!sub->product->GetAvailablePatchVersion().empty() &&
        !sub->product->GetInstalledVersion().empty())
      sub->actionButton->EnableAndRefresh(false);
  }
}

void ZUVListRowPanel::RevertChangesAfterInstallationCancelled(int productId) {
  // A main row in progress stays so, as in DecideWaiting; every other row returns to idle. The
  // button is re-enabled either way, and a main row also re-enables the sub-row of productId.
  if (!(rowType == tavro::controls::kMainRow && rowState == tavro::controls::kRowInProgress))
    rowState = tavro::controls::kRowIdle;
  actionButton->EnableAndRefresh(true);
  if (rowType == tavro::controls::kMainRow)
    if (ZUVListRowPanel* sub = FindSubRow(productId)) sub->actionButton->EnableAndRefresh(true);
}

// One row of the updater's product list: icon, names, versions, release-notes link, action
// and rollback buttons, status texts and a thin progress bar; a product with sub-products
// becomes a main row holding one sub-row per sub-product.
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <vector>

#include "controls/ZUVCustomButton.h"
#include "controls/ZUVStaticBitmap.h"
#include "foundation/product.h"

namespace tavro::controls {
struct RowDecision;
struct RowFacts;
}  // namespace tavro::controls

class ZUVListRowPanel : public wxPanel {
 public:
  ZUVListRowPanel(wxWindow* parent, wxWindow* mainWindow, Product* product, int mainProductId);
  ~ZUVListRowPanel() override;

  // --- construction and structure ---
  void InitRowUI();
  void InitWZMRowUI();
  void AddItemRowToSubList(Product* subProduct);
  void ExpandRowList();
  void OnListRowExpanded(wxCommandEvent& event);

  // --- structure, enabling, filter ---
  void ShowActionButtonSizer(bool show);
  void ShowStatusMsgSizers(bool show);
  void ShowShortStatusMsgSizer(bool show);
  void ShowDetailedStatusMsgSizer(bool show);
  void ShowProgressBar(bool show);
  void RefreshActionButtonSizer();
  void ShowRollbackButton();
  void EnableAllActionButtons(bool enable, bool withSubRows);
  void EnableRow(bool enable);
  bool ShowOnlyInstalledApps(bool filter);

  // --- accessors ---
  Product* GetProduct() const { return product; }
  // Points a top-level row (and its sub-rows, in order) at a new record of the same product,
  // taking the record's button id as its main product id: the requests the row sends carry
  // the new ids.
  void RebindProduct(Product* newProduct);
  int GetProductId() const { return product->GetButtonId(); }
  int GetCurrentAppWorkflow() const { return product->GetInstallationWorkflow(); }
  int GetCurrentRowAction() const { return currentRowAction; }
  bool IsStandalone() const { return product->IsStandalone(); }
  wxString GetProductDisplayName() const;
  int GetProgressStatus() const;

  // --- offered, called by no flow of the updater ---
  void DisableSubRowsExcludingType(int workflow);
  bool IsUpdateWarningMessageRequired();
  void EnableRemoveButton(bool) {}

  // --- actions and requests ---
  void OnRowActionButtonClicked(wxCommandEvent& event);
  void SendPackageInstallationEvent();
  void SendAutomaticInstallationEventForPackage(int productId);
  void RollbackLatestDriverPackage(wxCommandEvent& event);
  void SetRefreshButtonHandlerFromMainWindow(wxBitmapButton* refreshButton);
  void OnRowCancelButtonClicked(wxCommandEvent& event);
  void OnRemoveHyperlinkClicked(wxHyperlinkEvent& event);
  void SwitchToDownloadModeAfterPackageIsMissing();

  // --- display modes ---
  void RefreshRowDetails();
  void RefreshRowDetailsAfterInstallation(int kind);
  void ShowActionButton(int kind);
  void SetActionButtonMode(wxString label);
  void SetShortStatusMsg(wxString text);
  void SetShortMessageMode(wxString text);
  void SetDownloadErrorStatus();
  void SetProgressStatus(int value, wxString text);
  void SetInstallProgressStatus(int productId, int value, wxString text);
  void SetProgressStartedMode(int kind, int productId);
  void GetInstallationInfoStringsForProduct(Product* product, int kind, wxString* shortText,
                                            wxString* detailText);
  void ShowProgressCompleteStatus(int kind, int productId);
  void SetWaitingMode(int kind, int productId, bool flag);
  bool IsRowInWaitingOrProgressMode();
  void CancelInstallationWaitingState(int productId);
  void RevertChangesAfterInstallationCancelled(int productId);

  // --- what tests and the main window's tests look at ---
  int GetRowType() const { return rowType; }
  int GetRowState() const { return rowState; }
  bool IsExpanded() const { return expanded; }
  const std::vector<ZUVListRowPanel*>& GetSubRows() const { return subRows; }
  ZUVListRowPanel* GetOwnerRow() const { return ownerRow; }
  void SetOwnerRow(ZUVListRowPanel* owner) { ownerRow = owner; }
  ZUVCustomButton* GetActionButton() const { return actionButton; }
  wxStaticText* GetUpToDateLabel() const { return upToDateLabel; }
  wxStaticText* GetShortStatusText() const { return shortStatusText; }
  wxStaticText* GetDetailedStatusText() const { return detailedStatusText; }
  wxStaticText* GetInstalledVersionText() const { return installedVersionText; }
  wxBitmapButton* GetRollbackButton() const { return rollbackButton; }
  wxBitmapButton* GetExpandButton() const { return expandButton; }
  wxHyperlinkCtrl* GetReleaseNotesLink() const { return releaseNotesLink; }
  wxHyperlinkCtrl* GetLearnMoreLink() const { return learnMoreLink; }
  wxPanel* GetProgressPanel() const { return progressPanel; }
  wxPanel* GetSubListPanel() const { return subListPanel; }
  wxGauge* GetGauge() const { return gauge; }
  ZUVStaticBitmap* GetIcon() const { return icon; }
  // Whether a line of the name column or the right column is shown.
  bool IsInstalledLineShown() const;
  bool IsReleaseNotesLineShown() const;
  bool IsActionAreaShown() const;
  bool IsShortStatusLineShown() const;
  bool IsDetailedStatusLineShown() const;

 private:
  void RebindProduct(Product* newProduct, int newMainProductId);
  tavro::controls::RowFacts Facts() const;
  void Apply(const tavro::controls::RowDecision& decision);
  bool AnySubProductUpdates() const;
  bool AnySubRowBusy() const;
  ZUVListRowPanel* FindSubRow(int productId) const;
  void Relayout();
  // Lays out a sizer of the row, except while InitRowUI builds it: it is laid out once, whole,
  // at the end.
  void LayOut(wxSizer* sizer);
  // Wraps the detailed text at the width the row gives it, when that width or the text
  // changed.
  void WrapDetailedText();
  // Lays out the row and every window above it up to the scrolled list that holds it.
  void RelayoutUpToList();

  wxPanel* subListPanel = nullptr;
  wxPanel* progressPanel = nullptr;
  wxBoxSizer* subListSizer = nullptr;
  wxBitmapButton* expandButton = nullptr;
  wxBitmapButton* refreshButton = nullptr;
  wxWindow* parentWindow = nullptr;
  wxWindow* mainWindow = nullptr;
  wxBoxSizer* rightColumnSizer = nullptr;
  wxBoxSizer* headerSizer = nullptr;
  wxBoxSizer* actionAreaSizer = nullptr;
  wxBoxSizer* shortStatusLine = nullptr;
  wxBoxSizer* detailedStatusLine = nullptr;
  wxBoxSizer* installedLine = nullptr;
  wxBoxSizer* releaseNotesLine = nullptr;
  wxStaticText* displayNameText = nullptr;
  wxStaticText* detailedStatusText = nullptr;
  wxStaticText* upToDateLabel = nullptr;
  wxStaticText* shortStatusText = nullptr;
  wxStaticText* installedVersionText = nullptr;
  wxBitmapButton* rollbackButton = nullptr;
  ZUVCustomButton* actionButton = nullptr;
  wxHyperlinkCtrl* releaseNotesLink = nullptr;
  wxGauge* gauge = nullptr;
  ZUVStaticBitmap* icon = nullptr;
  int mainProductId = 0;
  int rowState = 0;
  bool expanded = false;
  int rowType = 0;
  int currentRowAction = 0;
  std::vector<ZUVListRowPanel*> subRows;
  Product* product = nullptr;
  ZUVListRowPanel* ownerRow = nullptr;
  // The main row's "Learn More" link (the same address as the release notes).
  wxHyperlinkCtrl* learnMoreLink = nullptr;
  wxSizer* nameColumnSizer = nullptr;
  // The detailed text as last set (the label itself carries the wrap's line breaks).
  wxString detailedText_;
  // The width the shown detailed text was wrapped at; 0 when it must be wrapped again.
  int detailedWrapWidth_ = 0;
  // The detailed text's least height (35 px, more for some locales and long names).
  int detailedMinHeight_ = 35;
  // Set while InitRowUI builds the row.
  bool building_ = false;
  // Whether ShowRollbackButton offered a rollback; showing the installed line keeps it.
  bool rollbackWanted_ = false;

  wxDECLARE_EVENT_TABLE();
};

namespace tavro::controls {

// The action button's width for the current translations: the wider of "Install All" and
// "Update All" in 14 pt bold plus 15 px, never below 120 px.
int ActionButtonWidth(wxWindow* window);
// The release-notes address of a product (the help host is a bundle setting).
wxString ReleaseNotesAddress(const Product& product);

}  // namespace tavro::controls

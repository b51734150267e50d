// A product row's construction: its controls, sizers and sub-rows, and the main row's
// expanding and collapsing.
#include "controls/ZUVListRowPanel.h"

#include <wx/intl.h>

#include <algorithm>

#include "embedded_images.h"
#include "eventids/eventids.h"
#include "foundation/versions.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmutilities.h"
#include "redraw.h"
#include "rowdecisions.h"
#include "rowlook.h"

using tavro::controls::RowFont;

namespace {

const wxString kDetailedPlaceholder =
    wxS("Detailed message goes here. This can span among multiple lines.");

wxBitmap Embedded(unsigned char* data, int length) { return LoadMemoryBitmap(data, length); }

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(ZUVListRowPanel, wxPanel)
  EVT_BUTTON(ID_ROW_EXPAND_BUTTON, ZUVListRowPanel::OnListRowExpanded)
  EVT_BUTTON(ID_ROW_ACTION_BUTTON, ZUVListRowPanel::OnRowActionButtonClicked)
  EVT_BUTTON(ID_ROW_ROLLBACK_BUTTON, ZUVListRowPanel::RollbackLatestDriverPackage)
wxEND_EVENT_TABLE();
// clang-format on

ZUVListRowPanel::ZUVListRowPanel(wxWindow* parent, wxWindow* mainWindow_, Product* product_,
                                 int mainProductId_)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE) {
  parentWindow = parent;
  mainWindow = mainWindow_;
  product = product_;
  mainProductId = mainProductId_;
  rowState = tavro::controls::kRowIdle;
  expanded = false;
  currentRowAction = 0;
  ownerRow = this;
  if (!product->IsStandalone()) {
    rowType = tavro::controls::kMainRow;
  } else if (product->GetButtonId() == mainProductId) {
    rowType = tavro::controls::kTopLevelRow;
  } else {
    rowType = tavro::controls::kSubRow;
  }
}

ZUVListRowPanel::~ZUVListRowPanel() = default;

void ZUVListRowPanel::InitRowUI() {
  // Built hidden: children of a shown row are mapped and sized one by one as they come,
  // and a list of rows is built in one go on the GUI thread.
  const bool wasShown = IsShown();
  Hide();
  building_ = true;
  // Every text of the row sets its own font; a row font that its children take at birth
  // spares each of them asking the theme for a default one on every font change and paint.
  SetFont(RowFont(13));
  const wxString locale = GetCurrentWZMLocale();
  auto* mainSizer = new wxBoxSizer(wxVERTICAL);
  headerSizer = new wxBoxSizer(wxHORIZONTAL);

  // Icon: the product's own picture, else the updater's fallback; a broken file is empty.
  wxString iconPath = product->GetIconPath();
  if (iconPath.empty() || !wxFileExists(iconPath))
    iconPath = GetLocalImagesDir() + wxS("driver_updater_download.png");
  const wxBitmap picture = tavro::controls::ProductPicture(iconPath);
  icon = new ZUVStaticBitmap(this, wxID_ANY, picture, wxDefaultPosition, wxSize(64, 64),
                             wxBORDER_NONE);

  if (rowType == tavro::controls::kSubRow) {
    SetBackgroundColour(COLOR_WHITE);
    icon->SetBackgroundColour(COLOR_WHITE);
    headerSizer->AddSpacer(40);
  } else {
    SetBackgroundColour(COLOR_MAIN_ROW_BACKGROUND);
    icon->SetBackgroundColour(COLOR_MAIN_ROW_BACKGROUND);
    if (rowType == tavro::controls::kMainRow) {
      expandButton =
          new wxBitmapButton(this, ID_ROW_EXPAND_BUTTON, Embedded(arrow_right, arrow_right_length),
                             wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
      expandButton->SetBackgroundColour(COLOR_MAIN_ROW_BACKGROUND);
      headerSizer->Add(expandButton, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM, 4);
    } else {
      headerSizer->AddSpacer(20);
    }
  }
  headerSizer->Add(icon, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 5);

  // Name column: name, release-notes line, installed line.
  auto* nameColumn = new wxBoxSizer(wxVERTICAL);
  nameColumnSizer = nameColumn;
  displayNameText = new wxStaticText(this, wxID_ANY, product->GetDisplayName());
  displayNameText->SetFont(RowFont(14));
  displayNameText->SetForegroundColour(COLOR_APP_LABEL);
  const wxString wrappedName = tavro::controls::WrapForLabel(
      displayNameText, product->GetDisplayName(), tavro::controls::kNameWrapWidth);
  if (wrappedName != displayNameText->GetLabel()) displayNameText->SetLabel(wrappedName);
  nameColumn->Add(displayNameText, 0, wxLEFT, 5);

  const wxString address = tavro::controls::ReleaseNotesAddress(*product);
  releaseNotesLine = new wxBoxSizer(wxHORIZONTAL);
  releaseNotesLine->AddSpacer(2);
  const wxString linkText =
      _("What is new in ") + product->GetAvailableVersionDisplayString() + _(" upcoming version");
  releaseNotesLink =
      new wxHyperlinkCtrl(this, ID_ROW_RELEASE_NOTES_LINK, linkText, address, wxDefaultPosition,
                          wxDefaultSize, wxHL_ALIGN_CENTRE | wxBORDER_NONE);
  releaseNotesLink->SetFont(RowFont(13, false, true));
  // As wide as the name above it at most: a long version, or a language with longer words,
  // takes a second line rather than pushing the action button past the list's edge.
  const wxString wrappedLink =
      tavro::controls::WrapForLabel(releaseNotesLink, linkText, tavro::controls::kNameWrapWidth);
  if (wrappedLink != linkText) releaseNotesLink->SetLabel(wrappedLink);
  releaseNotesLine->Add(releaseNotesLink, 0, 0, 0);
  nameColumn->Add(releaseNotesLine, 0, wxTOP | wxLEFT, 5);

  installedLine = new wxBoxSizer(wxHORIZONTAL);
  auto* installedLabel = new wxStaticText(this, wxID_ANY, _("Installed") + wxS(":"));
  installedLabel->SetFont(RowFont(13));
  installedLabel->SetForegroundColour(COLOR_STATUS_MSG);
  installedVersionText =
      new wxStaticText(this, wxID_ANY, product->GetInstalledVersionDisplayString());
  installedVersionText->SetFont(RowFont(13));
  installedVersionText->SetForegroundColour(COLOR_STATUS_MSG);
  rollbackButton = new wxBitmapButton(this, ID_ROW_ROLLBACK_BUTTON,
                                      Embedded(rollback_icon, rollback_icon_length),
                                      wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
  installedLine->Add(installedLabel, 0, 0, 0);
  installedLine->Add(installedVersionText, 0, 0, 0);
  installedLine->AddSpacer(12);
  installedLine->Add(rollbackButton, 0, 0, 0);
  rollbackButton->Hide();
  nameColumn->Add(installedLine, 0, wxTOP | wxLEFT, 5);
  ShowRollbackButton();

  if (rowType == tavro::controls::kMainRow) {
    nameColumn->Show(installedLine, false);
    nameColumn->Show(releaseNotesLine, false);
    const bool chinese = locale == wxS("zh_CN") || locale == wxS("zh_TW");
    learnMoreLink = new wxHyperlinkCtrl(this, ID_ROW_RELEASE_NOTES_LINK, _("Learn More"), address,
                                        wxDefaultPosition, chinese ? wxSize(-1, 40) : wxDefaultSize,
                                        wxHL_DEFAULT_STYLE);
    learnMoreLink->SetFont(RowFont(13, false, true));
    if (chinese) learnMoreLink->SetMinSize(wxSize(-1, 40));
    nameColumn->Add(learnMoreLink, 0, wxLEFT, 5);
  }
  headerSizer->Add(nameColumn, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 10);

  // Right column: the action area and the two status lines.
  rightColumnSizer = new wxBoxSizer(wxVERTICAL);
  const int width = tavro::controls::ActionButtonWidth(this);
  actionButton = new ZUVCustomButton(this, ID_ROW_ACTION_BUTTON, wxEmptyString, wxSize(width, 32));
  actionButton->SetFont(RowFont(14));
  actionButton->SetTipMsg(_("Update to ") + product->GetAvailableVersion() + _(" new version"));
  actionButton->SetBackgroundColour(wxColour(60, 60, 60));
  actionButton->SetForegroundColour(wxColour(250, 250, 250));

  upToDateLabel = new wxStaticText(this, wxID_ANY, _("Up to Date"), wxDefaultPosition,
                                   wxDefaultSize, wxALIGN_RIGHT);
  upToDateLabel->SetFont(RowFont(14, true));
  upToDateLabel->SetForegroundColour(COLOR_APP_LABEL);
  actionAreaSizer = new wxBoxSizer(wxVERTICAL);
  actionAreaSizer->Add(actionButton, 0, wxALIGN_RIGHT, 0);
  actionAreaSizer->Add(upToDateLabel, 0, wxALIGN_RIGHT | wxRIGHT, 10);
  rightColumnSizer->Add(actionAreaSizer, 0, wxALIGN_RIGHT | wxTOP | wxRIGHT, 10);

  shortStatusLine = new wxBoxSizer(wxHORIZONTAL);
  shortStatusText = new wxStaticText(this, wxID_ANY, _("Downloading"), wxDefaultPosition,
                                     wxDefaultSize, wxALIGN_RIGHT);
  shortStatusText->SetFont(RowFont(14));
  shortStatusText->SetForegroundColour(COLOR_APP_LABEL);
  shortStatusLine->Add(shortStatusText, 0, wxTOP | wxRIGHT, 2);
  shortStatusLine->AddSpacer(6);
  // Vertical centring has no effect in the vertical column (wx 3.2 rejects it there).
  rightColumnSizer->Add(shortStatusLine, 0, wxALIGN_RIGHT | wxTOP | wxRIGHT, 10);

  detailedStatusLine = new wxBoxSizer(wxHORIZONTAL);
  // Sized by the row alone: a new label must not resize the text to its own width, which
  // would wrap it again at that width.
  detailedStatusText = new wxStaticText(this, wxID_ANY, kDetailedPlaceholder, wxDefaultPosition,
                                        wxDefaultSize, wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
  detailedStatusText->SetFont(RowFont(12));
  const bool tallLocale = locale == wxS("ru") || locale == wxS("es") || locale == wxS("pt_BR") ||
                          locale == wxS("zh_CN");
  const bool longName = product->IsStandalone() && product->GetDisplayName().length() > 29;
  const int extra = (tallLocale || longName) ? 20 : 0;
  // Never wider than the action button it takes the place of: a row keeps its width in
  // every display mode, and the text wraps at the width the row leaves it (at most 230 px),
  // so a progress report is not cut at the list's right edge.
  detailedMinHeight_ = 35 + extra;
  detailedStatusText->SetMinSize(
      wxSize(std::min(width, tavro::controls::kDetailedWrapWidth), detailedMinHeight_));
  detailedText_ = kDetailedPlaceholder;
  detailedStatusText->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    WrapDetailedText();
    event.Skip();
  });
  detailedStatusLine->Add(detailedStatusText, 1, wxEXPAND | wxRIGHT, 10);
  rightColumnSizer->Add(detailedStatusLine, 1, wxEXPAND | wxTOP, 5);

  // Right alignment has no effect in the horizontal header; the column stretches.
  headerSizer->Add(rightColumnSizer, 1, wxALIGN_CENTER_VERTICAL | wxBOTTOM, 5);
  mainSizer->Add(headerSizer, 0, wxEXPAND, 0);

  progressPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 6), wxBORDER_NONE);
  auto* progressSizer = new wxBoxSizer(wxVERTICAL);
  gauge = new wxGauge(progressPanel, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 6),
                      wxGA_SMOOTH | wxGA_HORIZONTAL);
  progressSizer->Add(gauge, 0, wxEXPAND, 0);
  progressPanel->SetSizer(progressSizer);
  mainSizer->Add(progressPanel, 0, wxEXPAND, 0);

  if (rowType == tavro::controls::kMainRow) {
    subListPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    subListPanel->SetBackgroundColour(COLOR_MAIN_ROW_BACKGROUND);
    mainSizer->Add(subListPanel, 0, wxEXPAND, 0);
    subListSizer = new wxBoxSizer(wxVERTICAL);
    subListPanel->SetSizer(subListSizer);
    subListPanel->Hide();
  }

  if (product->GetShortName() == wxS("WZM")) InitWZMRowUI();
  ShowActionButtonSizer(false);
  ShowStatusMsgSizers(false);
  progressPanel->Hide();
  RefreshRowDetails();
  building_ = false;
  SetSizer(mainSizer);
  mainSizer->FitInside(this);
  Show(wasShown);
}

void ZUVListRowPanel::InitWZMRowUI() { nameColumnSizer->Show(installedLine, false); }

void ZUVListRowPanel::AddItemRowToSubList(Product* subProduct) {
  if (subListPanel == nullptr) return;
  auto* row = new ZUVListRowPanel(subListPanel, mainWindow, subProduct, product->GetButtonId());
  row->ownerRow = this;
  row->InitRowUI();
  subRows.push_back(row);
  subListSizer->Add(row, 0, wxEXPAND | wxALL, 1);
}

void ZUVListRowPanel::ExpandRowList() {
  if (rowType != tavro::controls::kMainRow) return;
  expanded = true;
  expandButton->SetBitmap(Embedded(arrow_down, arrow_down_length));
  subListPanel->Show();
}

void ZUVListRowPanel::OnListRowExpanded(wxCommandEvent&) {
  if (rowType != tavro::controls::kMainRow) return;
  expanded = !expanded;
  expandButton->SetBitmap(expanded ? Embedded(arrow_down, arrow_down_length)
                                   : Embedded(arrow_right, arrow_right_length));
  // While an installation runs, the sub-row in progress shows its own bar when expanded.
  if (rowState == tavro::controls::kRowInProgress && currentRowAction != 2 && currentRowAction != 3)
    progressPanel->Show(!expanded);
  subListPanel->Show(expanded);
  subListPanel->Layout();
  InvalidateBestSize();
  Layout();
  tavro::controls::RedrawAtOnce(this);
  parentWindow->Layout();
  parentWindow->FitInside();
}

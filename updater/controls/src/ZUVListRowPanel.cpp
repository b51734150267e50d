#include "controls/ZUVListRowPanel.h"

#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/textfile.h>
#include <wx/textwrapper.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "controls/ZUMessageDialog.h"
#include "controls/rowservices.h"
#include "embedded_images.h"
#include "eventids/eventids.h"
#include "foundation/versions.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmlogger.h"
#include "foundation/wzmutilities.h"
#include "platform/paths.h"
#include "redraw.h"
#include "rowdecisions.h"

using tavro::controls::RowDecision;
using tavro::controls::RowFacts;
using tavro::controls::RowOp;

wxBEGIN_EVENT_TABLE(ZUVListRowPanel, wxPanel)
    EVT_BUTTON(ID_ROW_EXPAND_BUTTON, ZUVListRowPanel::OnListRowExpanded)
        EVT_BUTTON(ID_ROW_ACTION_BUTTON, ZUVListRowPanel::OnRowActionButtonClicked)
            EVT_BUTTON(ID_ROW_ROLLBACK_BUTTON, ZUVListRowPanel::RollbackLatestDriverPackage)
                wxEND_EVENT_TABLE()

                    namespace {
  const wxString kDetailedPlaceholder =
      wxS("Detailed message goes here. This can span among multiple lines.");

  wxFont RowFont(int points, bool bold = false, bool underlined = false) {
    return wxFont(points, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                  bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL, underlined, FONT_WZM_DEFAULT);
  }

  wxBitmap Embedded(unsigned char* data, int length) { return LoadMemoryBitmap(data, length); }

  // What a file looked like when it was last read: a changed stamp means read it again.
  struct FileStamp {
    bool exists = false;
    wxLongLong modified = 0;
    wxULongLong size = 0;
    bool operator==(const FileStamp& o) const {
      return exists == o.exists && modified == o.modified && size == o.size;
    }
  };

  FileStamp StampOf(const wxString& path) {
    FileStamp stamp;
    wxLogNull quiet;
    const wxFileName name(path);
    if (!name.FileExists()) return stamp;
    stamp.exists = true;
    stamp.modified = name.GetModificationTime().GetValue();
    stamp.size = name.GetSize();
    return stamp;
  }

  wxString ReadReleaseNotesHost(const wxString& path) {
    if (wxFileExists(path)) {
      wxLogNull quiet;
      wxTextFile file;
      if (file.Open(path)) {
        for (size_t i = 0; i < file.GetLineCount(); ++i) {
          const wxString& line = file[i];
          if (wxString(line.BeforeFirst('=')).Trim().Trim(false) != wxS("RELEASE_NOTES_HOST"))
            continue;
          const wxString value = wxString(line.AfterFirst('=')).Trim().Trim(false);
          if (!value.empty()) return value;
        }
      }
    }
    return wxS("https://help.tavro.example");
  }

  // The help site's host: the "RELEASE_NOTES_HOST" line of Controls.settings in the
  // bundle's Resources folder, else the maker's public help site. Every row asks, so the
  // file is read again only when it changed (rows are built on the GUI thread only).
  wxString ReleaseNotesHost() {
    static wxString cachedPath;
    static FileStamp cachedStamp;
    static wxString cachedHost;
    const wxString path =
        wxString::FromUTF8(tavro::paths::ResourcesDirectory()) + wxS("/Controls.settings");
    const FileStamp stamp = StampOf(path);
    if (cachedHost.empty() || path != cachedPath || !(stamp == cachedStamp)) {
      cachedHost = ReadReleaseNotesHost(path);
      cachedPath = path;
      cachedStamp = stamp;
    }
    return cachedHost;
  }

  // A product's picture, decoded once per file: a list of twenty rows of one product line
  // shows one picture twenty times. A changed file is decoded again; a file that is not a
  // picture gives the empty bitmap, as decoding it each time would.
  wxBitmap ProductPicture(const wxString& path) {
    struct Entry {
      FileStamp stamp;
      wxBitmap picture;
    };
    // Never destroyed: bitmaps must not outlive the toolkit's shutdown in a static's
    // destructor.
    static auto& cache = *new std::map<wxString, Entry>;
    const FileStamp stamp = StampOf(path);
    auto found = cache.find(path);
    if (found != cache.end() && found->second.stamp == stamp) return found->second.picture;
    if (cache.size() >= 64) cache.clear();  // products come and go; keep the memory bounded
    wxBitmap picture;
    if (stamp.exists) {
      wxLogNull quiet;
      picture.LoadFile(path, wxBITMAP_TYPE_PNG);
    }
    cache[path] = Entry{stamp, picture};
    return picture;
  }

  // Collects what the toolkit's word wrapper makes of a text, lines joined by line feeds.
  class WrappedLines : public wxTextWrapper {
   public:
    wxString text;

   protected:
    void OnOutputLine(const wxString& line) override { text += line; }
    void OnNewLine() override { text += wxS('\n'); }
  };

  // `text` wrapped at `width` pixels in `label`'s font. Progress reports repeat the same few
  // texts, and measuring word by word is the costly part, so results are kept.
  wxString WrapForLabel(wxWindow * label, const wxString& text, int width) {
    static std::map<std::tuple<wxString, int, wxString>, wxString> cache;
    auto key = std::make_tuple(text, width, label->GetFont().GetNativeFontInfoDesc());
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    if (cache.size() >= 256) cache.clear();
    WrappedLines lines;
    lines.Wrap(label, text, width);
    cache.emplace(std::move(key), lines.text);
    return lines.text;
  }

  // The detailed status text is wrapped at this width at most.
  constexpr int kDetailedWrapWidth = 230;

}  // namespace

namespace tavro::controls {

int ActionButtonWidth(wxWindow* window) {
  // Asked once per row; the answer changes only with the translations.
  static std::map<std::pair<wxString, wxString>, int> widths;
  const wxString installText = _("Install All");
  const wxString updateText = _("Update All");
  auto found = widths.find({installText, updateText});
  if (found != widths.end()) return found->second;
  wxClientDC dc(window);
  dc.SetFont(RowFont(14, true));
  const int install = dc.GetTextExtent(installText).x + 15;
  const int update = dc.GetTextExtent(updateText).x + 15;
  const int width = std::max(120, std::max(install, update));
  if (widths.size() >= 16) widths.clear();
  widths[{installText, updateText}] = width;
  return width;
}

wxString ReleaseNotesAddress(const Product& product) {
  const wxString path =
      product.GetTitle().IsSameAs(wxS("Tavro Driver Updater"), false)
          ? wxS("/tavrodriver/TavroDriverUpdater_CRN.pdf")
          : wxS("/tavrodrivermac/TavroDriverUpdater_Patch_Tavro_Driver_5.1_CRN_mac.pdf");
  return ReleaseNotesHost() + path;
}

}  // namespace tavro::controls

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
  const wxBitmap picture = ProductPicture(iconPath);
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
  const wxString wrappedName = WrapForLabel(displayNameText, product->GetDisplayName(), 240);
  if (wrappedName != displayNameText->GetLabel()) displayNameText->SetLabel(wrappedName);
  nameColumn->Add(displayNameText, 0, wxLEFT, 5);

  const wxString address = tavro::controls::ReleaseNotesAddress(*product);
  releaseNotesLine = new wxBoxSizer(wxHORIZONTAL);
  releaseNotesLine->AddSpacer(2);
  releaseNotesLink = new wxHyperlinkCtrl(
      this, ID_ROW_RELEASE_NOTES_LINK,
      _("What is new in ") + product->GetAvailableVersionDisplayString() + _(" upcoming version"),
      address, wxDefaultPosition, wxDefaultSize, wxHL_ALIGN_CENTRE | wxBORDER_NONE);
  releaseNotesLink->SetFont(RowFont(13, false, true));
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
  detailedStatusText->SetMinSize(wxSize(std::min(width, kDetailedWrapWidth), detailedMinHeight_));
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

// --- structure, enabling, filter ---

void ZUVListRowPanel::ShowActionButtonSizer(bool show) {
  rightColumnSizer->Show(actionAreaSizer, show);
  if (show) {
    ShowStatusMsgSizers(false);
    progressPanel->Hide();
  }
  LayOut(headerSizer);
}

void ZUVListRowPanel::ShowStatusMsgSizers(bool show) {
  ShowShortStatusMsgSizer(show);
  ShowDetailedStatusMsgSizer(show);
  LayOut(headerSizer);
}

void ZUVListRowPanel::ShowShortStatusMsgSizer(bool show) {
  rightColumnSizer->Show(shortStatusLine, show);
}

void ZUVListRowPanel::ShowDetailedStatusMsgSizer(bool show) {
  rightColumnSizer->Show(detailedStatusLine, show);
}

void ZUVListRowPanel::ShowProgressBar(bool show) {
  progressPanel->Show(show);
  Layout();
  parentWindow->Layout();
}

void ZUVListRowPanel::RefreshActionButtonSizer() { rightColumnSizer->Layout(); }

void ZUVListRowPanel::ShowRollbackButton() {
  if (rollbackButton == nullptr) return;
  const tavro::controls::RowServices& services = tavro::controls::CurrentRowServices();
  bool show = false;
  const wxString pc = product->GetPCFileName();
  // A PC file name that is empty or could leave the backup folder names no backup: the
  // button stays hidden and no file is looked at.
  const auto plist = tavro::controls::RollbackPlistPath(services.backupFolder(), pc);
  if (plist && services.driverBackupStatus(pc) && wxFileExists(*plist)) {
    const wxString version = services.bundleVersion(*plist);
    if (tavro::controls::IsRollbackOffered(product->GetInstalledVersionDisplayString(), version)) {
      product->SetAvailableBackupVersion(version);
      rollbackButton->SetToolTip(_("Rollback to ") + version + _(" old version"));
      show = true;
    }
  }
  rollbackButton->Show(show);
  rollbackWanted_ = show;
  if (installedLine != nullptr) LayOut(installedLine);
}

void ZUVListRowPanel::EnableAllActionButtons(bool enable, bool withSubRows) {
  actionButton->EnableAndRefresh(enable);
  if (withSubRows && rowType == tavro::controls::kMainRow)
    for (ZUVListRowPanel* sub : subRows) sub->EnableAllActionButtons(enable, false);
}

void ZUVListRowPanel::EnableRow(bool enable) {
  icon->Enable(enable);
  icon->Refresh();
  Enable(enable);
  if (rowType == tavro::controls::kMainRow)
    for (ZUVListRowPanel* sub : subRows) sub->EnableRow(enable);
}

bool ZUVListRowPanel::ShowOnlyInstalledApps(bool filter) {
  if (rowType != tavro::controls::kMainRow) {
    if (!filter) {
      Show(true);
      return true;
    }
    if (product->GetInstalledVersion().empty()) {
      Show(false);
      return true;
    }
    return false;
  }
  bool any = false;
  bool all = true;
  for (ZUVListRowPanel* sub : subRows) {
    const bool changed = sub->ShowOnlyInstalledApps(filter);
    any = any || changed;
    all = all && changed;
  }
  Show(filter ? !all : true);
  return any;
}

wxString ZUVListRowPanel::GetProductDisplayName() const { return displayNameText->GetLabel(); }

int ZUVListRowPanel::GetProgressStatus() const { return gauge->GetValue(); }

bool ZUVListRowPanel::IsInstalledLineShown() const {
  return installedLine->AreAnyItemsShown() && nameColumnSizer->GetItem(installedLine)->IsShown();
}
bool ZUVListRowPanel::IsReleaseNotesLineShown() const {
  return releaseNotesLine->AreAnyItemsShown();
}
bool ZUVListRowPanel::IsActionAreaShown() const { return actionAreaSizer->AreAnyItemsShown(); }
bool ZUVListRowPanel::IsShortStatusLineShown() const { return shortStatusLine->AreAnyItemsShown(); }
bool ZUVListRowPanel::IsDetailedStatusLineShown() const {
  return detailedStatusLine->AreAnyItemsShown();
}

void ZUVListRowPanel::DisableSubRowsExcludingType(int workflow) {
  for (ZUVListRowPanel* sub : subRows)
    if (sub->product->GetInstallationWorkflow() != workflow)
      sub->actionButton->EnableAndRefresh(false);
}

bool ZUVListRowPanel::IsUpdateWarningMessageRequired() {
  if (product->IsStandalone() || AnySubRowBusy()) return false;
  int updates = 0;
  for (ZUVListRowPanel* sub : subRows) {
    const Product* p = sub->product;
    const int w = p->GetInstallationWorkflow();
    if (w == 3 || (w == 2 && !p->GetInstalledVersion().empty())) ++updates;
  }
  return updates >= 2;
}

// --- helpers ---

RowFacts ZUVListRowPanel::Facts() const {
  RowFacts f;
  f.rowType = rowType;
  f.workflow = product->GetInstallationWorkflow();
  f.installed = product->GetInstalledVersion();
  f.available = product->GetAvailableVersion();
  f.patch = product->GetAvailablePatchVersion();
  f.manageMode = product->GetManageModeversion();
  f.installStatus = product->GetInstallStatus();
  f.anySubProductUpdates = AnySubProductUpdates();
  f.cmp = CompareVersions(f.available, f.installed);
  f.ownerInstalled = ownerRow->product->GetInstalledVersion();
  f.ownerAvailable = ownerRow->product->GetAvailableVersion();
  f.ownerLabelIsDownload =
      ownerRow->actionButton != nullptr && ownerRow->actionButton->GetLabelText() == _("Download");
  return f;
}

bool ZUVListRowPanel::AnySubProductUpdates() const {
  return std::any_of(product->SubProducts.begin(), product->SubProducts.end(),
                     [](const Product& p) { return p.GetInstallationWorkflow() == 3; });
}

bool ZUVListRowPanel::AnySubRowBusy() const {
  return std::any_of(subRows.begin(), subRows.end(),
                     [](const ZUVListRowPanel* r) { return r->rowState != 0; });
}

ZUVListRowPanel* ZUVListRowPanel::FindSubRow(int productId) const {
  for (ZUVListRowPanel* sub : subRows)
    if (sub->GetProductId() == productId) return sub;
  return nullptr;
}

void ZUVListRowPanel::LayOut(wxSizer* sizer) {
  if (!building_) sizer->Layout();
}

void ZUVListRowPanel::Relayout() {
  Layout();
  if (parentWindow != nullptr) parentWindow->Layout();
}

void ZUVListRowPanel::Apply(const RowDecision& decision) {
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

// --- actions and requests ---

void ZUVListRowPanel::OnRowActionButtonClicked(wxCommandEvent& event) {
  const tavro::controls::RowServices& services = tavro::controls::CurrentRowServices();
  EnableAllActionButtons(false, false);
  event.SetExtraLong(mainProductId);
  if (tavro::controls::IsDownloadLabel(actionButton->GetLabelText())) {
    if (services.spaceForDownload(product)) {
      if (rowType == tavro::controls::kMainRow)
        for (ZUVListRowPanel* sub : subRows) sub->EnableAllActionButtons(false, false);
      event.SetId(ID_ROW_DOWNLOAD_REQUEST);
      event.SetInt(product->GetButtonId());
      wxPostEvent(mainWindow, event);
    } else {
      wxMessageBox(
          _("There is not enough space available to download the package on the Startup Disk."),
          WZM_APP_NAME, wxOK | wxCENTRE, nullptr);
      EnableAllActionButtons(true, false);
    }
    return;
  }
  wxString unused;
  if (services.spaceForInstallation(ownerRow->product, product->GetInstallationWorkflow(),
                                    &unused)) {
    SendPackageInstallationEvent();
  } else {
    wxMessageBox(_("There is not enough space available to install the selected component(s) "
                   "on the Startup Disk."),
                 WZM_APP_NAME, wxOK | wxCENTRE, nullptr);
    EnableAllActionButtons(true, false);
  }
}

void ZUVListRowPanel::SendPackageInstallationEvent() {
  tavro::controls::InstallRequestFacts f;
  f.rowType = rowType;
  f.mainProductId = mainProductId;
  f.buttonId = product->GetButtonId();
  f.workflow = product->GetInstallationWorkflow();
  f.patchAvailable = product->IsPatchAvailable();
  f.ownerWorkflow = ownerRow->product->GetInstallationWorkflow();
  f.ownerInstalled = ownerRow->product->GetInstalledVersion();
  f.ownerAvailable = ownerRow->product->GetAvailableVersion();
  f.ownerPatchAvailable = ownerRow->product->IsPatchAvailable();
  for (const ZUVListRowPanel* sub : subRows)
    f.subRows.push_back({sub->GetProductId(), sub->product->GetInstallationWorkflow(),
                         !sub->product->GetInstalledVersion().empty()});
  const tavro::controls::InstallRequestPlan plan = tavro::controls::BuildInstallationRequest(f);
  for (size_t index : plan.waitingSubRows) {
    ZUVListRowPanel* sub = subRows[index];
    sub->EnableAllActionButtons(false, false);
    sub->SetWaitingMode(tavro::controls::kRowWaitingInstall, sub->GetProductId(), false);
  }
  if (plan.maps.empty()) {
    WriteLog(wxS("SendPackageInstallationEvent(): AppsList for installation is empty."),
             WZMLogger::WZM_LOG_INFO);
    return;
  }
  wxThreadEvent request(wxEVT_THREAD, ID_ROW_INSTALL_REQUEST);
  request.SetPayload(plan.maps);
  wxQueueEvent(mainWindow, request.Clone());
}

void ZUVListRowPanel::SendAutomaticInstallationEventForPackage(int productId) {
  if (rowType != tavro::controls::kMainRow || productId == -1) {
    SendPackageInstallationEvent();
    return;
  }
  if (ZUVListRowPanel* sub = FindSubRow(productId)) sub->SendPackageInstallationEvent();
}

void ZUVListRowPanel::RollbackLatestDriverPackage(wxCommandEvent&) {
  const wxString message = _("Would you like to revert to the previous version ") +
                           product->GetAvailableBackupVersion() + _(" of your printer driver?");
  ZUMessageDialog dialog(mainWindow, message, _("Confirm"), false, wxEmptyString,
                         wxS("question_icon"), wxTRANSLATE("Revert"), wxTRANSLATE("Cancel"), false);
  if (dialog.ShowInModalState(nullptr) != wxID_OK) return;
  if (!tavro::controls::CurrentRowServices().rollbackDriver(product)) return;
  rollbackButton->Hide();
  rollbackWanted_ = false;
  if (refreshButton != nullptr) {
    wxCommandEvent click(wxEVT_BUTTON, refreshButton->GetId());
    click.SetEventObject(refreshButton);
    refreshButton->GetEventHandler()->ProcessEvent(click);
  }
}

void ZUVListRowPanel::SetRefreshButtonHandlerFromMainWindow(wxBitmapButton* button) {
  refreshButton = button;
}

void ZUVListRowPanel::OnRowCancelButtonClicked(wxCommandEvent& event) {
  event.SetInt(product->GetButtonId());
  event.SetExtraLong(mainProductId);
  if (rowState == tavro::controls::kRowInProgress) {
    event.SetId(ID_CANCEL_DOWNLOAD);
  } else if (rowState == tavro::controls::kRowWaitingDownload) {
    event.SetId(ID_CANCEL_WAITING_DOWNLOAD);
    SetActionButtonMode(wxEmptyString);
    EnableAllActionButtons(true, false);
    if (rowType == tavro::controls::kMainRow)
      for (ZUVListRowPanel* sub : subRows) sub->actionButton->EnableAndRefresh(true);
  } else if (rowState == tavro::controls::kRowWaitingInstall) {
    event.SetId(ID_CANCEL_WAITING_INSTALL);
    CancelInstallationWaitingState(-1);
    if (rowType == tavro::controls::kMainRow) {
      for (ZUVListRowPanel* sub : subRows) {
        if (!sub->IsRowInWaitingOrProgressMode()) continue;
        sub->CancelInstallationWaitingState(-1);
        wxCommandEvent copy(event);
        copy.SetInt(sub->GetProductId());
        wxPostEvent(mainWindow, copy);
      }
      return;
    }
    if (rowType == tavro::controls::kSubRow && !ownerRow->IsRowInWaitingOrProgressMode())
      ownerRow->CancelInstallationWaitingState(-1);
  }
  wxPostEvent(mainWindow, event);
}

void ZUVListRowPanel::OnRemoveHyperlinkClicked(wxHyperlinkEvent&) {
  EnableAllActionButtons(false, false);
  ZuvRequestMap map{{wxS("MAIN_PKG_ID"), mainProductId},
                    {wxS("SUB_PKG_ID"), product->GetButtonId()},
                    {wxS("DELETE_PREF"), product->GetShortName() == wxS("PDU") ? 0 : 1}};
  wxThreadEvent request(wxEVT_THREAD, ID_ROW_UNINSTALL_REQUEST);
  request.SetPayload(ZuvRequestMapList{map});
  wxQueueEvent(mainWindow, request.Clone());
}

void ZUVListRowPanel::SwitchToDownloadModeAfterPackageIsMissing() {
  EnableAllActionButtons(false, false);
  gauge->SetValue(0);
  if (rowType != tavro::controls::kSubRow) {
    actionButton->SetLabelText(_("Download"));
    actionButton->SetButtonStyles(COLOR_GREY_DARK, COLOR_WHITE, wxNullColour);
  }
  if (rowType == tavro::controls::kMainRow)
    for (ZUVListRowPanel* sub : subRows) sub->actionButton->EnableAndRefresh(false);
}

// --- display modes ---

void ZUVListRowPanel::RefreshRowDetails() { Apply(DecideFirstDisplay(Facts())); }

void ZUVListRowPanel::RefreshRowDetailsAfterInstallation(int) {
  installedVersionText->SetLabel(product->GetInstalledVersionDisplayString());
  EnableAllActionButtons(true, false);
  Apply(DecideDisplayAfterInstallation(Facts()));
}

void ZUVListRowPanel::ShowActionButton(int kind) {
  ShowActionButtonSizer(true);
  actionButton->EnableAndRefresh(true);
  upToDateLabel->Hide();
  const tavro::controls::ActionButtonLook look = tavro::controls::DecideActionButtonLook(
      kind, ownerRow->product->GetInstalledVersion(), ownerRow->product->GetAvailableVersion());
  if (look.label) actionButton->SetLabelText(*look.label);
  if (look.setColours) actionButton->SetButtonStyles(look.background, look.text, look.border);
}

void ZUVListRowPanel::SetActionButtonMode(wxString label) {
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

void ZUVListRowPanel::SetDownloadErrorStatus() { shortStatusText->SetLabel(_("Error")); }

void ZUVListRowPanel::SetProgressStatus(int value, wxString text) {
  if (value == -1) {
    gauge->Pulse();
  } else if (value >= 0 && value <= 100) {
    gauge->SetValue(value);
  }
  // Compared with the text as last set: the shown label carries the wrap's line breaks.
  if (text.empty() || text == detailedText_) return;
  detailedText_ = text;
  detailedWrapWidth_ = 0;
  WrapDetailedText();
  rightColumnSizer->Layout();
}

void ZUVListRowPanel::WrapDetailedText() {
  // Not laid out yet (a hidden line has no width): the widest wrap, until it gets one.
  const int given = detailedStatusText->GetSize().x;
  const int width = given > 0 ? std::min(kDetailedWrapWidth, given) : kDetailedWrapWidth;
  if (width == detailedWrapWidth_) return;
  detailedWrapWidth_ = width;
  const wxString wrapped = WrapForLabel(detailedStatusText, detailedText_, width);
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
  const int height = std::max(detailedMinHeight_, textHeight);
  const wxSize least = detailedStatusText->GetMinSize();
  if (height == least.y) return;
  detailedStatusText->SetMinSize(wxSize(least.x, height));
  if (building_ || !detailedStatusText->IsShown()) return;
  // Called from a size event in the middle of a layout: the row and the list above it are
  // laid out again once this one is over.
  CallAfter([this] { RelayoutUpToList(); });
}

void ZUVListRowPanel::RelayoutUpToList() {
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
  rowState = tavro::controls::kRowIdle;
  SetProgressStatus(100, wxEmptyString);
  ShowProgressBar(false);
  SetProgressStatus(0, wxEmptyString);
  if (kind != 0) {
    RefreshRowDetailsAfterInstallation(kind);
    if (rowType == tavro::controls::kMainRow) {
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
    Apply(DecideDisplayAfterDownload(Facts()));
    if (rowType == tavro::controls::kMainRow)
      for (ZUVListRowPanel* sub : subRows) sub->ShowProgressCompleteStatus(0, productId);
  }
  rightColumnSizer->Layout();
  Layout();
}

void ZUVListRowPanel::SetWaitingMode(int kind, int productId, bool flag) {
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
  if (rowType == tavro::controls::kMainRow) return AnySubRowBusy();
  return rowState != tavro::controls::kRowIdle;
}

void ZUVListRowPanel::CancelInstallationWaitingState(int productId) {
  rowState = tavro::controls::kRowIdle;
  EnableAllActionButtons(true, true);
  ShowStatusMsgSizers(false);
  Apply(tavro::controls::DecideCancelWaiting(Facts()));
  if (rowType != tavro::controls::kMainRow) return;
  for (ZUVListRowPanel* sub : subRows) {
    if (sub->GetProductId() == productId) sub->CancelInstallationWaitingState(-1);
    if (!sub->product->GetAvailablePatchVersion().empty() &&
        !sub->product->GetInstalledVersion().empty())
      sub->actionButton->EnableAndRefresh(false);
  }
}

void ZUVListRowPanel::RevertChangesAfterInstallationCancelled(int productId) {
  if (!(rowType == tavro::controls::kMainRow && rowState == tavro::controls::kRowInProgress))
    rowState = tavro::controls::kRowIdle;
  actionButton->EnableAndRefresh(true);
  if (rowType == tavro::controls::kMainRow)
    if (ZUVListRowPanel* sub = FindSubRow(productId)) sub->actionButton->EnableAndRefresh(true);
}

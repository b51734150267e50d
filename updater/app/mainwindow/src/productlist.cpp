/*
 * Turns products and rows into flat strings, so that the product list can tell by string equality
 * whether a row may be kept. A small joiner appends each field and then the 0x1f separator,
 * writing integers in decimal and booleans as "1" or "0". The three entry points feed it different
 * field sets: the identity fields, every listing field walked through the sub-products, and the
 * row's visible state walked through its sub-rows. Nested lists are always preceded by their
 * count, so strings are equal only when the same fields match in the same order and at the same
 * depth.
 */
#include "productlist.h"

#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>

#include "controls/ZUVListRowPanel.h"

namespace tavro::mainwindow {

namespace {

// Fields joined with a separator no field holds.
class Joined {
 public:
  Joined& operator<<(const wxString& text) {
    // Ending every field with the separator, the last one included, keeps the boundaries apart:
    // "a","bc" and "ab","c" give different text.
    out_ << text << wxUniChar(0x1f);
    return *this;
  }
  // int and long are widened to long long, so every integer is printed through this one format.
  Joined& operator<<(long long value) { return *this << wxString::Format(wxS("%lld"), value); }
  // Booleans get their own overload and are written as "1" or "0", never passed through the
  // integer path.
  Joined& operator<<(bool value) { return *this << wxString(value ? wxS("1") : wxS("0")); }
  Joined& operator<<(int value) { return *this << static_cast<long long>(value); }
  Joined& operator<<(long value) { return *this << static_cast<long long>(value); }
  const wxString& text() const { return out_; }

 private:
  wxString out_;
};

void AddProduct(Joined& j, const Product& p) {
  j << p.GetShortName() << p.GetDisplayName() << p.GetTitle() << p.GetIconPath()
    << p.GetInstalledVersion() << p.GetAvailableVersion() << p.GetManageModeversion()
    << p.GetInstalledPatchVersion() << p.GetAvailablePatchVersion() << p.GetManageModePatchVersion()
    << p.GetInstallationWorkflow() << p.GetDownloadStatus() << p.GetInstallStatus()
    << p.IsStandalone() << p.IsPatchAvailable() << p.IsNotifyForCleanInstall() << p.IsUiVisible()
    << p.GetPCFileName() << p.GetModelName() << p.GetPluginPath() << p.GetPkgSaveDir()
    << p.GetDownloadFileName() << p.GetPkgSize() << p.GetPkgURL() << p.GetReleaseNotesURL()
    << p.GetSpaceRequiredForInstall() << p.GetInstalledPkgCode() << p.GetAvailablePkgCode()
    << p.GetMd5Signature() << static_cast<long long>(p.SubProducts.size());
  for (const Product& sub : p.SubProducts) AddProduct(j, sub);
}

// A missing window reads the same as a hidden one: both add "0".
bool Shown(const wxWindow* window) { return window != nullptr && window->IsShown(); }

void AddLook(Joined& j, const ZUVListRowPanel& row) {
  j << row.GetRowType() << row.GetRowState() << row.IsExpanded() << row.GetCurrentRowAction()
    << row.IsShown() << row.IsInstalledLineShown() << row.IsReleaseNotesLineShown()
    << row.IsActionAreaShown() << row.IsShortStatusLineShown() << row.IsDetailedStatusLineShown()
    << Shown(row.GetProgressPanel()) << Shown(row.GetSubListPanel())
    << Shown(row.GetUpToDateLabel());
  // Optional controls add their fields only when present, so a row that gains or loses a control
  // changes its look.
  if (const ZUVCustomButton* button = row.GetActionButton())
    j << button->GetLabelText() << button->IsThisEnabled() << button->IsShown()
      << button->GetBorderColour().GetAsString() << button->GetTipMsg();
  if (const wxStaticText* text = row.GetShortStatusText()) j << text->GetLabel();
  if (const wxStaticText* text = row.GetDetailedStatusText()) j << text->GetLabel();
  if (const wxStaticText* text = row.GetInstalledVersionText()) j << text->GetLabel();
  if (const wxHyperlinkCtrl* link = row.GetReleaseNotesLink()) j << link->GetLabel();
  if (const wxGauge* gauge = row.GetGauge()) j << gauge->GetValue() << gauge->GetRange();
  // As with products, the count of sub-rows comes first and each sub-row is then added
  // recursively.
  j << static_cast<long long>(row.GetSubRows().size());
  for (const ZUVListRowPanel* sub : row.GetSubRows()) AddLook(j, *sub);
}

}  // namespace

wxString IdentityOf(const Product& product) {
  Joined j;
  // Only these four fields are joined: two products that differ elsewhere, such as in their
  // versions, still have equal identities.
  j << product.GetPID() << product.GetShortName() << product.GetPCFileName()
    << product.IsStandalone();
  return j.text();
}

wxString ListingOf(const Product& product, bool expanded) {
  Joined j;
  // The expanded flag comes first, so a single product listed open and listed closed gives two
  // different texts.
  j << expanded;
  AddProduct(j, product);
  return j.text();
}

wxString LookOf(const ZUVListRowPanel& row) {
  Joined j;
  AddLook(j, row);
  return j.text();
}

}  // namespace tavro::mainwindow

#include "foundation/product.h"

#include <wx/intl.h>

namespace {

wxString VersionDisplayString(const wxString& version, const wxString& patchVersion) {
  wxString text = version;
  if (!patchVersion.empty()) text << wxS(" ") << wxGetTranslation(wxS("SP")) << patchVersion;
  return text;
}

}  // namespace

void LockedText::Set(const wxString& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A deep copy: the text is handed to other threads.
  text_ = wxString(text.wc_str());
}

wxString LockedText::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wxString(text_.wc_str());
}

LockedText& LastAvailableVersionDisplayText() {
  static LockedText text;
  return text;
}

Product::Product() = default;

Product::~Product() = default;

wxString Product::GetInstalledVersionDisplayString() const {
  return VersionDisplayString(InstalledVersion, InstalledPatchVersion);
}

wxString Product::GetAvailableVersionDisplayString() const {
  wxString text = VersionDisplayString(AvailableVersion, AvailablePatchVersion);
  LastAvailableVersionDisplayText().Set(text);
  return text;
}

wxString Product::GetManageModeVersionDisplayString() const {
  return VersionDisplayString(ManageModeVersion, ManageModePatchVersion);
}

// How a product row looks: fonts, pictures decoded once, texts wrapped once, the
// release-notes address and the action button's width.
#include "rowlook.h"

#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/textfile.h>
#include <wx/textwrapper.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "controls/ZUVListRowPanel.h"
#include "foundation/wzmconstants.h"
#include "platform/paths.h"

namespace tavro::controls {
namespace {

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

// Collects what the toolkit's word wrapper makes of a text, lines joined by line feeds.
class WrappedLines : public wxTextWrapper {
 public:
  wxString text;

 protected:
  void OnOutputLine(const wxString& line) override { text += line; }
  void OnNewLine() override { text += wxS('\n'); }
};

}  // namespace

wxFont RowFont(int points, bool bold, bool underlined) {
  return tavro::foundation::PointFont(points, bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL,
                                      underlined);
}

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

// `text` wrapped at `width` pixels in `label`'s font. Progress reports repeat the same few
// texts, and measuring word by word is the costly part, so results are kept.
wxString WrapForLabel(wxWindow* label, const wxString& text, int width) {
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

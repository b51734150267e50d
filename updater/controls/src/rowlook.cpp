// How a product row looks: fonts, pictures decoded once, texts wrapped once, the
// release-notes address and the action button's width.
#include "rowlook.h"

#include <sys/stat.h>

#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/textwrapper.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <map>
#include <tuple>
#include <utility>

#include "controls/ZUVListRowPanel.h"
#include "foundation/wzmconstants.h"
#include "platform/paths.h"
#include "platform/text_file.h"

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

// The settings file's own entry, not what a link there leads to: a changed file, or a
// file put in its place, gives another stamp.
struct SettingsStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  off_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const SettingsStamp& o) const {
    return std::tie(exists, device, inode, mode, size, modifiedNs) ==
           std::tie(o.exists, o.device, o.inode, o.mode, o.size, o.modifiedNs);
  }
};

SettingsStamp StampOfSettings(const std::string& path) {
  SettingsStamp stamp;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.mode = st.st_mode;
  stamp.size = st.st_size;
  stamp.modifiedNs = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

// A few lines of settings; anything larger is not this file.
constexpr size_t kMaxSettingsBytes = 64 * 1024;

wxString ReadReleaseNotesHost(const std::string& path) {
  std::string bytes;
  if (tavro::text_file::ReadPlainFile(path, kMaxSettingsBytes, &bytes)) {
    for (const std::string& raw : tavro::text_file::SplitLines(bytes)) {
      const wxString line = wxString::FromUTF8(raw);
      if (wxString(line.BeforeFirst('=')).Trim().Trim(false) != wxS("RELEASE_NOTES_HOST")) continue;
      const wxString value = wxString(line.AfterFirst('=')).Trim().Trim(false);
      if (!value.empty()) return value;
    }
  }
  return wxS("https://help.tavro.example");
}

// The help site's host: the "RELEASE_NOTES_HOST" line of Controls.settings in the
// bundle's Resources folder, else the maker's public help site. Every row asks, so the
// file is read again only when it changed (rows are built on the GUI thread only).
wxString ReleaseNotesHost() {
  static std::string cachedPath;
  static SettingsStamp cachedStamp;
  static wxString cachedHost;
  const std::string path = tavro::paths::ResourcesDirectory() + "/Controls.settings";
  const SettingsStamp stamp = StampOfSettings(path);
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

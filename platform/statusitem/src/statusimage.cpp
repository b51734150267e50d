// Status images and menus: PNG data decoded once, drawn at the size the item asks for.
#include <wx/log.h>
#include <wx/mstream.h>

#include <cstring>

#include "statusitem/statusitem.h"

namespace tavro::statusitem {

namespace {

// Status images are icons: a larger one is refused before the decoder makes room for it.
constexpr unsigned long kMaxSide = 1024;

unsigned long BigEndian32(const unsigned char* p) {
  return (static_cast<unsigned long>(p[0]) << 24) | (static_cast<unsigned long>(p[1]) << 16) |
         (static_cast<unsigned long>(p[2]) << 8) | static_cast<unsigned long>(p[3]);
}

// A PNG starts with its signature and the IHDR chunk, which holds width and height.
bool LooksLikeIconPng(const unsigned char* data, size_t length) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (length < 24 || std::memcmp(data, kSignature, 8) != 0) return false;
  if (BigEndian32(data + 8) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
  const unsigned long width = BigEndian32(data + 16);
  const unsigned long height = BigEndian32(data + 20);
  return width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide;
}

}  // namespace

StatusImage StatusImage::FromPng(const unsigned char* data, size_t length, const wxString& name) {
  StatusImage result;
  if (data == nullptr || !LooksLikeIconPng(data, length)) return result;
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  // A damaged image is the caller's to report: the toolkit's own error messages would
  // reach the user as a dialog at the next idle time.
  wxLogNull quiet;
  wxMemoryInputStream stream(data, length);
  wxImage image;
  if (!image.LoadFile(stream, wxBITMAP_TYPE_PNG) || !image.IsOk()) return result;
  result.name_ = name;
  result.image_ = image;
  result.size_ = image.GetSize();
  return result;
}

wxImage StatusImage::Drawn() const {
  if (!IsOk()) return wxImage();
  if (size_ == image_.GetSize()) return image_;
  if (size_.x <= 0 || size_.y <= 0) return wxImage();
  return image_.Scale(size_.x, size_.y, wxIMAGE_QUALITY_HIGH);
}

bool StatusImage::SameAs(const StatusImage& other) const {
  if (IsOk() != other.IsOk()) return false;
  if (!IsOk()) return true;
  if (name_ != other.name_ || size_ != other.size_ || image_.GetSize() != other.image_.GetSize())
    return false;
  const size_t pixels = static_cast<size_t>(image_.GetWidth()) * image_.GetHeight();
  if (std::memcmp(image_.GetData(), other.image_.GetData(), pixels * 3) != 0) return false;
  if (image_.HasAlpha() != other.image_.HasAlpha()) return false;
  return !image_.HasAlpha() || std::memcmp(image_.GetAlpha(), other.image_.GetAlpha(), pixels) == 0;
}

void StatusMenu::AddItem(const wxString& title, Chosen chosen) {
  entries_.push_back(Entry{title, false, std::move(chosen)});
}

void StatusMenu::AddSeparator() { entries_.push_back(Entry{wxString(), true, nullptr}); }

std::vector<wxString> StatusMenu::GetTitles() const {
  std::vector<wxString> titles;
  for (const Entry& entry : entries_)
    if (!entry.separator) titles.push_back(entry.title);
  return titles;
}

}  // namespace tavro::statusitem

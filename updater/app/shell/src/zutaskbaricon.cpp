#include "shell/zutaskbaricon.h"

#include <iterator>

#include "customstatusitem.h"
#include "eventids/eventids.h"
#include "foundation/wzmconstants.h"
#include "shell_embedded_images.h"

using tavro::statusitem::StatusImage;

namespace {

// The status bar gives the item this fixed length, in points.
constexpr double kStatusItemLength = 28;

struct EmbeddedImage {
  const char* name;
  const unsigned char* data;
};

const EmbeddedImage kImages[] = {
    {"trx_tray_icon_32_png", trx_tray_icon_32_png},
    {"trx_tray_icon_orange_update_32_png", trx_tray_icon_orange_update_32_png},
    {"trx_tray_icon_green_anim1_32_png", trx_tray_icon_green_anim1_32_png},
    {"trx_tray_icon_green_anim2_32_png", trx_tray_icon_green_anim2_32_png},
    {"trx_tray_icon_green_anim3_32_png", trx_tray_icon_green_anim3_32_png},
    {"trx_tray_icon_green_anim4_32_png", trx_tray_icon_green_anim4_32_png},
};

// An image from PNG data; images of the program keep their names, which tell them apart
// in the status item's double.
StatusImage ImageFrom(const unsigned char* data, size_t length) {
  wxString name;
  for (const EmbeddedImage& image : kImages)
    if (image.data == data) name = wxString::FromUTF8(image.name);
  return StatusImage::FromPng(data, length, name);
}

StatusImage Embedded(const unsigned char* data, int length) {
  return ImageFrom(data, static_cast<size_t>(length));
}

}  // namespace

ZUTaskBarIcon::ZUTaskBarIcon() : wxTaskBarIcon(wxTBI_CUSTOM_STATUSITEM) {
  // The toolkit's own icon of this object never gets an image: the item below is the only
  // one the user sees.
  statusItem = new CustomStatusItem(tavro::statusitem::NewStatusItem(kStatusItemLength), this);
  const StatusImage normal = Embedded(trx_tray_icon_32_png, trx_tray_icon_32_png_length);
  statusItem->SetImage(normal);
  statusItem->SetAlternateImage(normal);
  InitIconFrames();
}

ZUTaskBarIcon::~ZUTaskBarIcon() {
  delete m_animationTimer;
  delete statusItem;
}

void ZUTaskBarIcon::InitIconFrames() {
  const StatusImage frames[] = {
      Embedded(trx_tray_icon_green_anim1_32_png, trx_tray_icon_green_anim1_32_png_length),
      Embedded(trx_tray_icon_green_anim2_32_png, trx_tray_icon_green_anim2_32_png_length),
      Embedded(trx_tray_icon_green_anim3_32_png, trx_tray_icon_green_anim3_32_png_length),
      Embedded(trx_tray_icon_green_anim4_32_png, trx_tray_icon_green_anim4_32_png_length),
  };
  iconFramesArray.assign(std::begin(frames), std::end(frames));
  alternateIconFramesArray.assign(std::begin(frames), std::end(frames));
}

void ZUTaskBarIcon::CreateAndSetStatusItemMenu() { statusItem->SetStatusItemMenu(); }

void ZUTaskBarIcon::SetStatusIconImage(const unsigned char* image, size_t imageLength,
                                       const unsigned char* alternateImage,
                                       size_t alternateLength) {
  StopAnimationTimer();
  statusItem->SetImage(ImageFrom(image, imageLength));
  statusItem->SetAlternateImage(ImageFrom(alternateImage, alternateLength));
}

void ZUTaskBarIcon::SetNormalIcon() {
  SetStatusIconImage(trx_tray_icon_32_png, trx_tray_icon_32_png_length, trx_tray_icon_32_png,
                     trx_tray_icon_32_png_length);
}

void ZUTaskBarIcon::SetNotifyIcon() {
  SetStatusIconImage(trx_tray_icon_orange_update_32_png, trx_tray_icon_orange_update_32_png_length,
                     trx_tray_icon_orange_update_32_png, trx_tray_icon_orange_update_32_png_length);
}

void ZUTaskBarIcon::SetAnimatedIcon() {
  if (m_animationTimer == nullptr) m_animationTimer = new wxTimer(this, ID_ICON_ANIMATION_TIMER);
  // A second download starting keeps the running animation's rhythm.
  if (!m_animationTimer->IsRunning())
    m_animationTimer->Start(ICON_ANIMATION_INTERVAL_MS.MillisecondsSetting());
  m_animating = true;
}

void ZUTaskBarIcon::SetAnimatedIconFrame(int index) {
  if (!m_animating) return;
  // The controller keeps the index in range; one outside it would read past the frames.
  if (index < 0 || static_cast<size_t>(index) >= iconFramesArray.size()) return;
  statusItem->SetImage(iconFramesArray[static_cast<size_t>(index)]);
  statusItem->SetAlternateImage(alternateIconFramesArray[static_cast<size_t>(index)]);
}

void ZUTaskBarIcon::StopAnimationTimer() {
  m_animating = false;
  if (m_animationTimer != nullptr && m_animationTimer->IsRunning()) m_animationTimer->Stop();
}

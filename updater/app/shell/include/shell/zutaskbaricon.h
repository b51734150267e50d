// The updater's status item in the menu bar (the system tray here): the normal image, the
// updates-available image and a four-frame animation while work runs, and the two-item
// menu a click opens. The controller (UpdaterTaskBarIcon) derives from it; the main window
// switches the states.
#pragma once

#include <wx/taskbar.h>
#include <wx/timer.h>

#include <vector>

#include "statusitem/statusitem.h"

class CustomStatusItem;

class ZUTaskBarIcon : public wxTaskBarIcon {
 public:
  // Puts a new status item (28 points long) in the status bar showing the normal image;
  // the menu comes later, from CreateAndSetStatusItemMenu.
  ZUTaskBarIcon();
  // Stops the animation and takes the item out of the status bar.
  ~ZUTaskBarIcon() override;

  // Loads the four animation frames (also used as the highlighted images).
  void InitIconFrames();
  // Builds the two-item menu in the catalogue's language; call once the catalogue is loaded.
  void CreateAndSetStatusItemMenu();
  // Stops the animation and shows the two PNG images as image and highlighted image; data
  // that is not a PNG image leaves the item's image as it was.
  void SetStatusIconImage(const unsigned char* image, size_t imageLength,
                          const unsigned char* alternateImage, size_t alternateLength);
  // The normal image; the updates-available image. Both stop the animation.
  void SetNormalIcon();
  void SetNotifyIcon();
  // Starts the repeating animation timer (ID_ICON_ANIMATION_TIMER, interval from the setting
  // ICON_ANIMATION_INTERVAL_MS) unless it runs already; the image changes from the first
  // tick on, through SetAnimatedIconFrame from the handler of a derived class.
  void SetAnimatedIcon();
  // Shows frame `index` (0 to 3) while the animation runs; otherwise, or for another index,
  // nothing.
  void SetAnimatedIconFrame(int index);
  // Ends the animation; the last frame stays until the next image.
  void StopAnimationTimer();

 protected:
  wxTimer* m_animationTimer = nullptr;  // id ID_ICON_ANIMATION_TIMER, made on first use
  bool m_animating = false;

 private:
  // One item per icon object rather than one per process: a second icon (tests make
  // several) would otherwise take over and release the first one's item.
  CustomStatusItem* statusItem = nullptr;  // owned
  std::vector<tavro::statusitem::StatusImage> iconFramesArray;
  std::vector<tavro::statusitem::StatusImage> alternateIconFramesArray;
};

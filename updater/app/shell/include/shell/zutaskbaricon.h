// The updater's status item in the menu bar (the system tray here): the normal image, the
// updates-available image and a four-frame animation while work runs, and the two-item
// menu a click opens. The controller (UpdaterTaskBarIcon) derives from it; the main window
// switches the states.
#pragma once

#include <wx/taskbar.h>
#include <wx/timer.h>

class ZUTaskBarIcon : public wxTaskBarIcon {
 public:
  ZUTaskBarIcon();
  ~ZUTaskBarIcon() override;

  void InitIconFrames();
  void CreateAndSetStatusItemMenu();
  void SetStatusIconImage(const unsigned char* image, size_t imageLength,
                          const unsigned char* alternateImage, size_t alternateLength);
  void SetNormalIcon();
  void SetNotifyIcon();
  void SetAnimatedIcon();
  void SetAnimatedIconFrame(int index);
  void StopAnimationTimer();

 protected:
  wxTimer* m_animationTimer = nullptr;
  bool m_animating = false;
};

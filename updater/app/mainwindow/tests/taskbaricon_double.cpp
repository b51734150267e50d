// A status item for the window's tests: it records the icon states the window asks for
// instead of drawing them in a tray.
#include "taskbaricon_double.h"

#include "shell/zutaskbaricon.h"

namespace tavro::mainwindow::testing {

IconLog& Icons() {
  static IconLog log;
  return log;
}

}  // namespace tavro::mainwindow::testing

using tavro::mainwindow::testing::Icons;

ZUTaskBarIcon::ZUTaskBarIcon() = default;
ZUTaskBarIcon::~ZUTaskBarIcon() = default;
void ZUTaskBarIcon::InitIconFrames() {}
void ZUTaskBarIcon::CreateAndSetStatusItemMenu() {}
void ZUTaskBarIcon::SetStatusIconImage(const unsigned char*, size_t, const unsigned char*, size_t) {
}
void ZUTaskBarIcon::SetNormalIcon() { Icons().states.push_back("normal"); }
void ZUTaskBarIcon::SetNotifyIcon() { Icons().states.push_back("notify"); }
void ZUTaskBarIcon::SetAnimatedIcon() { Icons().states.push_back("animated"); }
void ZUTaskBarIcon::SetAnimatedIconFrame(int) {}
void ZUTaskBarIcon::StopAnimationTimer() {}

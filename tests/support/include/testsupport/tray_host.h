// A system tray for GUI tests: trayer (an XEmbed tray host) on the test's Xvfb, started
// after the display and stopped by its process id, and what it shows: the icons embedded
// in it and its panel, read from the X server. Link X11 and tavro_xvfb.
#pragma once

// The toolkit's and GoogleTest's headers come first: Xlib's macros (None, Status, Bool)
// would change them.
#include <gtest/gtest.h>
#include <wx/gdicmn.h>
#include <wx/uiaction.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "testsupport/wait.h"
#include "testsupport/window_manager.h"
#include "testsupport/wx_gui_environment.h"
#include "testsupport/xvfb.h"

namespace tavro::testing {

class TrayHost : public x11::DisplayHelper {
 public:
  // Runs trayer on DISPLAY (start Xvfb first) along the top edge of the screen, at its
  // right end, and waits until it manages the screen's tray. False, with error() saying
  // why, when trayer is missing or did not take the tray within `timeout`.
  bool Start(std::chrono::milliseconds timeout = kSignBound) {
    return StartHelper(
        {"trayer", "--edge",        "top",  "--align",           "right", "--widthtype",
         "pixel",  "--width",       "120",  "--heighttype",      "pixel", "--height",
         "32",     "--SetDockType", "true", "--SetPartialStrut", "false", "--expand",
         "false",  "--transparent", "false"},
        "trayer", ManagesTray, timeout);
  }

  // Whether some program manages the tray of DISPLAY's default screen.
  static bool ManagesTray() {
    x11::Connection x;
    if (!x) return false;
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x.display));
    const Atom selection = XInternAtom(x.display, name.c_str(), False);
    return XGetSelectionOwner(x.display, selection) != None;
  }

  // The icons the tray holds now: where on the screen each window embedded in it lies,
  // in the X server's window order.
  static std::vector<wxRect> Icons() {
    std::vector<wxRect> icons;
    x11::Connection x;
    if (!x) return icons;
    for (const Embedded& icon : EmbeddedIcons(x)) icons.push_back(icon.rect);
    return icons;
  }

  // The tray's panel (the top-level window that holds the first icon: trayer's, or the
  // window manager's frame around it); empty without icons, and when the panel goes while it
  // is read (never a rectangle read half from a window that has gone).
  static wxRect Panel() {
    x11::Connection x;
    if (!x) return {};
    const std::vector<Embedded> icons = EmbeddedIcons(x);
    if (icons.empty()) return {};
    const unsigned long gone = x.gone();
    const Window root = DefaultRootWindow(x.display);
    Window panel = icons.front().window;
    for (Window parent = ParentOf(x.display, panel); parent != None && parent != root;
         parent = ParentOf(x.display, panel))
      panel = parent;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x.display, panel, &attributes) || attributes.map_state != IsViewable)
      return {};
    const std::optional<wxRect> rect = RectOf(x.display, panel, attributes);
    // A panel that went after its icon was read fails one of these reads.
    if (!rect || x.gone() != gone) return {};
    return *rect;
  }

  // Whether a menu is up on DISPLAY: a mapped window that the toolkit marks as a popup menu.
  // A menu that goes (destroyed or unmapped) while it is read is not up.
  static bool MenuShown() {
    x11::Connection x;
    if (!x) return false;
    const Atom typeAtom = XInternAtom(x.display, "_NET_WM_WINDOW_TYPE", False);
    const Atom popupMenu = XInternAtom(x.display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    const Atom dropdownMenu = XInternAtom(x.display, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False);
    const auto up = [&](Window window) {
      const unsigned long gone = x.gone();
      // The type first and the map state last: the answer is the menu's state at the end of
      // its reading, not at its start.
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      bool menu = false;
      if (XGetWindowProperty(x.display, window, typeAtom, 0, 16, False, XA_ATOM, &type, &format,
                             &items, &after, &data) == Success &&
          data != nullptr) {
        const Atom* types = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < items; ++i)
          menu = menu || types[i] == popupMenu || types[i] == dropdownMenu;
      }
      if (data != nullptr) XFree(data);
      if (!menu) return false;
      XWindowAttributes attributes{};
      return XGetWindowAttributes(x.display, window, &attributes) &&
             attributes.map_state == IsViewable && x.gone() == gone;
    };
    return x11::FindBelow(x.display, DefaultRootWindow(x.display), up) != None;
  }

 private:
  static Window ParentOf(Display* display, Window window) {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
    if (children != nullptr) XFree(children);
    return parent;
  }

  // Where `window` lies on the screen; none when it went before its place was read.
  static std::optional<wxRect> RectOf(Display* display, Window window,
                                      const XWindowAttributes& attributes) {
    int x = 0, y = 0;
    Window ignored = None;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &ignored))
      return std::nullopt;
    return wxRect(x, y, attributes.width, attributes.height);
  }

  // An icon: the window embedded in the tray and where it lies.
  struct Embedded {
    Window window;
    wxRect rect;
  };

  // The icons the tray holds now, read on `x`: an embedded client carries _XEMBED_INFO and
  // sits, mapped, inside the tray's window; one that waits for a tray is a top-level window
  // of its own.
  static std::vector<Embedded> EmbeddedIcons(const x11::Connection& x) {
    std::vector<Embedded> icons;
    const Atom xembedInfo = XInternAtom(x.display, "_XEMBED_INFO", False);
    const Window root = DefaultRootWindow(x.display);
    // Asked of every window: the walk never stops at one.
    x11::FindBelow(x.display, root, [&](Window window) {
      // A window that goes while it is read is no icon, whatever the reads before said.
      const unsigned long gone = x.gone();
      if (!x11::HasProperty(x.display, window, xembedInfo) || ParentOf(x.display, window) == root)
        return false;
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(x.display, window, &attributes) ||
          attributes.map_state != IsViewable)
        return false;
      const std::optional<wxRect> rect = RectOf(x.display, window, attributes);
      if (rect && x.gone() == gone) icons.push_back({window, *rect});
      return false;
    });
    return icons;
  }
};

// A fixture whose tests share one tray, started before the suite's first test (the display
// is up by then) and stopped after its last.
class TrayHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tray_ = new TrayHost;
    ASSERT_TRUE(tray_->Start()) << tray_->error();
  }
  static void TearDownTestSuite() {
    delete tray_;
    tray_ = nullptr;
  }

  static inline TrayHost* tray_ = nullptr;
};

}  // namespace tavro::testing

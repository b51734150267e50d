// The tests' reading of the tray's panel and of menus lives through a panel or a menu that goes
// while it is read, whichever request it goes after: it reads as gone, never as a place or a
// state half read from a window that has gone.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <functional>
#include <ostream>

#include "testsupport/tray_host.h"
#include "testsupport/wx_gui_environment.h"
#include "testsupport/xvfb.h"

// A rectangle in a failure's message, as a person reads one (found by GoogleTest beside wxRect).
void PrintTo(const wxRect& rect, std::ostream* out) {
  *out << "(" << rect.x << ", " << rect.y << ") " << rect.width << "x" << rect.height;
}

namespace {

using tavro::testing::TrayHost;

::testing::Environment* const kDisplay =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

// Another program on the test's display: its windows, made, unmapped and destroyed on a
// connection of its own.
class OtherProgram {
 public:
  OtherProgram() : display_(XOpenDisplay(nullptr)) {}
  ~OtherProgram() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;
  explicit operator bool() const { return display_ != nullptr; }

  // A tray's panel at `place` holding one icon (an embedded window: it carries _XEMBED_INFO),
  // both mapped.
  Window Panel(const wxRect& place) {
    const Window panel = TopLevel(place, false);
    const Window icon = XCreateSimpleWindow(display_, panel, 4, 4, 24, 24, 0, 0, 0);
    const Atom info = XInternAtom(display_, "_XEMBED_INFO", False);
    const long flags[2] = {0, 1};
    XChangeProperty(display_, icon, info, info, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(flags), 2);
    XMapWindow(display_, icon);
    XMapWindow(display_, panel);
    XSync(display_, False);
    return panel;
  }

  // A popup menu at `place`, mapped, as the toolkit marks one.
  Window Menu(const wxRect& place) {
    const Window menu = TopLevel(place, true);
    const Atom type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
    const Atom popup = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    XChangeProperty(display_, menu, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&popup), 1);
    XMapWindow(display_, menu);
    XSync(display_, False);
    return menu;
  }

  void Destroy(Window window) {
    XDestroyWindow(display_, window);
    XSync(display_, False);
  }
  void Unmap(Window window) {
    XUnmapWindow(display_, window);
    XSync(display_, False);
  }

 private:
  Window TopLevel(const wxRect& place, bool overrideRedirect) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = overrideRedirect ? True : False;
    return XCreateWindow(display_, DefaultRootWindow(display_), place.x, place.y,
                         static_cast<unsigned>(place.width), static_cast<unsigned>(place.height), 0,
                         CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect,
                         &attributes);
  }

  Display* display_;
};

// How many requests `read` makes on the tests' own connections.
int RequestsOf(const std::function<void()>& read) {
  int count = 0;
  tavro::testing::SetAfterRequestForTest([&count] { ++count; });
  read();
  tavro::testing::SetAfterRequestForTest(nullptr);
  return count;
}

// What `read` answers when `change` comes right after its `n`-th request.
template <typename Answer>
Answer ReadChangedAfter(int n, Answer (*read)(), const std::function<void()>& change) {
  int count = 0;
  tavro::testing::SetAfterRequestForTest([&] {
    if (++count == n) change();
  });
  const Answer answer = read();
  tavro::testing::SetAfterRequestForTest(nullptr);
  return answer;
}

// The panel destroyed after any one request of its reading but the last reads as no panel;
// after the last, the reading had it whole.
TEST(TrayHost, APanelThatGoesWhileItIsReadReadsAsGone) {
  OtherProgram other;
  ASSERT_TRUE(other);
  const wxRect place(1100, 0, 120, 32);
  Window panel = other.Panel(place);
  ASSERT_EQ(TrayHost::Panel(), place) << "read whole, the panel is where it was put";
  const int requests = RequestsOf([] { TrayHost::Panel(); });
  other.Destroy(panel);
  ASSERT_GT(requests, 0);
  for (int n = 1; n <= requests; ++n) {
    panel = other.Panel(place);
    bool destroyed = false;
    const wxRect read = ReadChangedAfter(n, TrayHost::Panel, [&] {
      other.Destroy(panel);
      destroyed = true;
    });
    ASSERT_TRUE(destroyed) << "request " << n << " of " << requests;
    if (n < requests) {
      EXPECT_EQ(read, wxRect()) << "the panel went after request " << n << " of " << requests;
    } else {
      EXPECT_EQ(read, place) << "the panel went after its last request";
    }
  }
}

// The same for a menu that goes (destroyed, or unmapped as a closed menu is) after any one
// request of the reading: it is not up, unless it went after the last.
TEST(TrayHost, AMenuThatGoesWhileItIsReadIsNotUp) {
  struct Case {
    const char* how;
    void (OtherProgram::*change)(Window);
    bool destroys;
  };
  for (const Case& c : {Case{"destroyed", &OtherProgram::Destroy, true},
                        Case{"unmapped", &OtherProgram::Unmap, false}}) {
    SCOPED_TRACE(c.how);
    OtherProgram other;
    ASSERT_TRUE(other);
    const wxRect place(1000, 40, 200, 60);
    Window menu = other.Menu(place);
    ASSERT_TRUE(TrayHost::MenuShown()) << "read whole, the menu is up";
    const int requests = RequestsOf([] { TrayHost::MenuShown(); });
    other.Destroy(menu);
    ASSERT_GT(requests, 0);
    for (int n = 1; n <= requests; ++n) {
      menu = other.Menu(place);
      bool changed = false;
      const bool shown = ReadChangedAfter(n, TrayHost::MenuShown, [&] {
        (other.*c.change)(menu);
        changed = true;
      });
      ASSERT_TRUE(changed) << "request " << n << " of " << requests;
      if (!c.destroys) other.Destroy(menu);
      if (n < requests) {
        EXPECT_FALSE(shown) << "the menu went after request " << n << " of " << requests;
      } else {
        EXPECT_TRUE(shown) << "the menu went after its last request";
      }
    }
  }
}

}  // namespace

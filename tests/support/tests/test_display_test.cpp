// The tests' own reading of the X server lives through a window that goes while it is read:
// the read of that window fails, the reader leaves the window out, and the test program goes
// on. Errors that are not about a gone window, and errors on connections that are not the
// tests' own (the toolkit's), still reach the handler that was there before.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/window_manager.h"
#include "testsupport/xvfb.h"

namespace {

using tavro::testing::TestDisplay;
using tavro::testing::WindowManager;

// A top-level window of `display` as a window manager leaves a managed client: titled and
// carrying WM_STATE (normal).
Window Client(Display* display, const char* title) {
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 40, 40, 0, 0, 0);
  XStoreName(display, window, title);
  const Atom wmState = XInternAtom(display, "WM_STATE", False);
  const long state[2] = {WindowManager::kNormalState, None};
  XChangeProperty(display, window, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(state), 2);
  return window;
}

// Runs in a child (the death test's): on a display of its own, another program's windows, one
// of which that program destroys right after the reader has listed them and before the reader
// reads it. Exits 0 when the reader found what is there and left the gone window out; Xlib's
// default handler would end it with status 1 at the read of the gone window.
[[noreturn]] void ReadWhileAWindowGoes() {
  tavro::testing::XvfbServer server;
  if (!server.Start()) std::_Exit(10);
  Display* other = XOpenDisplay(server.display().c_str());
  if (other == nullptr) std::_Exit(11);
  // Stacked bottom to top: the reader reads from the top down, so the window that goes is
  // read after its listing and before the window looked for.
  const Window first = Client(other, "first");
  const Window goes = Client(other, "goes");
  Client(other, "last");
  const Window alsoGoes = Client(other, "also goes");
  XSync(other, False);
  std::vector<Window> toDestroy{goes, alsoGoes};
  tavro::testing::SetAfterListingForTest([&](const std::vector<unsigned long>& listed) {
    for (Window& window : toDestroy) {
      bool isListed = false;
      for (unsigned long w : listed) isListed = isListed || w == window;
      if (window == None || !isListed) continue;
      XDestroyWindow(other, window);
      XSync(other, False);
      window = None;
      return;
    }
  });
  // The reader meets the gone window on its way to the first one.
  if (WindowManager::FindClient("first") != first) std::_Exit(12);
  // A window that goes between the listing and its reading is not found.
  if (WindowManager::FindClient("also goes") != 0) std::_Exit(13);
  tavro::testing::SetAfterListingForTest(nullptr);
  std::_Exit(0);
}

TEST(TestDisplay, AWindowThatGoesBetweenListingAndReadingIsLeftOut) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";  // a fresh process, no Xlib state
  EXPECT_EXIT(ReadWhileAWindowGoes(), ::testing::ExitedWithCode(0), "");
}

// What the handler before the tests' own saw.
std::vector<int> passedOn;
int RecordError(Display*, XErrorEvent* error) {
  passedOn.push_back(error->error_code);
  return 0;
}

// Errors that are not the tests' own to take reach the handler set before (the toolkit's for
// its display); a gone window on the tests' own connection does not.
TEST(TestDisplay, PassesOnWhatIsNotAGoneWindowOnItsOwnConnection) {
  tavro::testing::XvfbServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  const XErrorHandler original = XSetErrorHandler(RecordError);
  struct Case {
    const char* what;
    bool ours;      // on a TestDisplay, else on a connection of the toolkit's kind
    bool badAtom;   // a request about an atom that does not exist, else about a gone window
    bool passedOn;  // reaches the handler set before
  };
  for (const Case& c : {Case{"gone window, own connection", true, false, false},
                        Case{"bad atom, own connection", true, true, true},
                        Case{"gone window, another connection", false, false, true},
                        Case{"bad atom, another connection", false, true, true}}) {
    SCOPED_TRACE(c.what);
    passedOn.clear();
    TestDisplay own;
    ASSERT_TRUE(own);
    Display* another = XOpenDisplay(nullptr);
    ASSERT_NE(another, nullptr);
    Display* display = c.ours ? own.get() : another;
    const Window window =
        XCreateSimpleWindow(another, DefaultRootWindow(another), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(another, window);
    XSync(another, False);
    const unsigned long goneBefore = own.gone();
    if (c.badAtom) {
      char* name = XGetAtomName(display, 0x7ffffff0);
      if (name != nullptr) XFree(name);
    } else {
      XWindowAttributes attributes{};
      EXPECT_FALSE(XGetWindowAttributes(display, window, &attributes));
    }
    XSync(display, False);
    EXPECT_EQ(passedOn.size(), c.passedOn ? 1u : 0u);
    EXPECT_EQ(own.gone() - goneBefore, c.ours && !c.badAtom ? 1u : 0u);
    XCloseDisplay(another);
  }
  XSetErrorHandler(original);
}

}  // namespace

// A window manager for GUI tests: openbox on the test's Xvfb, started after the display and
// stopped by its process id, and what it says about the windows it manages (state, allowed
// actions, stacking, iconic or normal), read from the X server. Without a window manager
// nothing iconizes, stays on top or has a close box; these tests need one. Link X11 and
// tavro_xvfb.
#pragma once

// The toolkit's and GoogleTest's headers come first: Xlib's macros (None, Status, Bool)
// would change them.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "testsupport/program_guard.h"
#include "testsupport/wait.h"
#include "testsupport/xvfb.h"

namespace tavro::testing {

// What the desktop helpers of the test display share: an X connection for one query, the
// window tree and properties, and starting a helper program that must take the display.
namespace x11 {

// A reading connection (TestDisplay): a window that goes while it is read makes the read fail,
// never ends the test program.
struct Connection {
  TestDisplay owner;
  Display* display = owner.get();
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  explicit operator bool() const { return display != nullptr; }
  // See TestDisplay::gone().
  unsigned long gone() const { return owner.gone(); }
};

inline std::vector<Window> Children(Display* display, Window window) {
  return ChildWindows(display, window);
}

// Walks the windows below `top`, depth first, until `found` holds for one, and answers it (None
// when it holds for none). Each window's children are read as the walk reaches it, before
// `found` is asked, so a window made later below one already passed is not met.
inline Window FindBelow(Display* display, Window top, const std::function<bool(Window)>& found) {
  std::vector<Window> pending = Children(display, top);
  while (!pending.empty()) {
    const Window window = pending.back();
    pending.pop_back();
    const std::vector<Window> children = Children(display, window);
    pending.insert(pending.end(), children.begin(), children.end());
    if (found(window)) return window;
  }
  return None;
}

inline bool HasProperty(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(display, window, property, 0, 1, False, AnyPropertyType,
                                        &type, &format, &items, &after, &data) == Success &&
                     type != None;
  if (data != nullptr) XFree(data);
  return found;
}

// A helper program on the test display (a window manager, a tray), started after the display
// and stopped by its process id. It keeps the display's Xvfb up (it is a client of it) and
// would outlive a test program that ends without stopping it: it starts under the program's
// guard (GuardThisProgram), which ends it then.
class DisplayHelper {
 public:
  DisplayHelper() = default;
  ~DisplayHelper() { Stop(); }
  DisplayHelper(const DisplayHelper&) = delete;
  DisplayHelper& operator=(const DisplayHelper&) = delete;

  // Ends the program by its process id and waits for it.
  void Stop() {
    if (!child_) return;
    child_->Stop(SIGTERM);
    child_->Wait();
    child_.reset();
  }

  bool running() const { return child_ != nullptr; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  const std::string& error() const { return error_; }

 protected:
  // Runs `argv` (output to the test's own) under the program's guard and waits until
  // `ready()` holds. False, with error() naming `what`, when no guard can be had, or it cannot
  // run, ends at start or is not ready within `timeout`; the program is then stopped.
  bool StartHelper(const std::vector<std::string>& argv, const std::string& what, bool (*ready)(),
                   std::chrono::milliseconds timeout) {
    if (running()) return true;
    std::string unguarded;
    if (!GuardThisProgram(&unguarded)) {
      error_ = "no guard for " + what + ": " + unguarded;
      return false;
    }
    child_ = std::make_unique<tavro::process::Child>();
    tavro::process::Options options;
    options.captureOutput = false;
    if (!child_->Start(argv, options)) {
      child_.reset();
      error_ = "cannot run " + what;
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
      siginfo_t info{};
      const bool ended = waitid(P_PID, static_cast<id_t>(child_->pid()), &info,
                                WEXITED | WNOHANG | WNOWAIT) == 0 &&
                         info.si_pid == child_->pid();
      if (ended || std::chrono::steady_clock::now() >= deadline) {
        error_ = what + (ended ? " ended at start" : " did not take the display in time");
        Stop();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  std::unique_ptr<tavro::process::Child> child_;
  std::string error_;
};

}  // namespace x11

class WindowManager : public x11::DisplayHelper {
 public:
  // The ICCCM states of a client window (WM_STATE), -1 when it has none (withdrawn).
  static constexpr long kNormalState = 1;
  static constexpr long kIconicState = 3;

  // The bits of the Motif hints (_MOTIF_WM_HINTS) that programs set to ask for window
  // functions and decorations.
  static constexpr unsigned long kMotifResize = 0x2, kMotifMove = 0x4, kMotifMinimize = 0x8,
                                 kMotifMaximize = 0x10, kMotifClose = 0x20;
  static constexpr unsigned long kMotifDecorMinimize = 0x20, kMotifDecorMaximize = 0x40;
  struct MotifHints {
    unsigned long flags = 0, functions = 0, decorations = 0;
  };

  // Runs openbox on DISPLAY (start Xvfb first) without session management and waits until
  // it announces itself on the root window. False, with error() saying why, when openbox is
  // missing, ends at start, or did not take the screen within `timeout`.
  bool Start(std::chrono::milliseconds timeout = kSignBound) {
    return StartHelper({"openbox", "--sm-disable"}, "openbox", Manages, timeout);
  }

  // Whether a window manager of the EWMH kind manages DISPLAY: the root window names its
  // check window, and that window names itself.
  static bool Manages() {
    x11::Connection x;
    if (!x) return false;
    const Atom check = XInternAtom(x.display, "_NET_SUPPORTING_WM_CHECK", False);
    const std::vector<unsigned long> root = Longs(x.display, DefaultRootWindow(x.display), check);
    if (root.empty()) return false;
    const std::vector<unsigned long> self = Longs(x.display, root.front(), check);
    return !self.empty() && self.front() == root.front();
  }

  // The client window (the one the program made, below the manager's frame) whose title is
  // `title`; 0 when none.
  static unsigned long FindClient(const std::string& title) {
    x11::Connection x;
    if (!x) return 0;
    const Atom wmState = XInternAtom(x.display, "WM_STATE", False);
    return x11::FindBelow(x.display, DefaultRootWindow(x.display), [&](Window window) {
      const unsigned long gone = x.gone();
      return x11::HasProperty(x.display, window, wmState) && Title(x.display, window) == title &&
             x.gone() == gone;
    });
  }

  // The names of the atoms in an atom-list property of `window` (_NET_WM_STATE,
  // _NET_WM_ALLOWED_ACTIONS, ...); empty when it has none.
  static std::vector<std::string> AtomNames(unsigned long window, const char* property) {
    std::vector<std::string> names;
    x11::Connection x;
    if (!x) return names;
    for (unsigned long atom : Longs(x.display, window, XInternAtom(x.display, property, False))) {
      char* name = XGetAtomName(x.display, atom);
      if (name != nullptr) {
        names.emplace_back(name);
        XFree(name);
      }
    }
    return names;
  }

  // The managed client windows from bottom to top (_NET_CLIENT_LIST_STACKING).
  static std::vector<unsigned long> Stacking() {
    x11::Connection x;
    if (!x) return {};
    return Longs(x.display, DefaultRootWindow(x.display),
                 XInternAtom(x.display, "_NET_CLIENT_LIST_STACKING", False));
  }

  // WM_STATE of `window`: kNormalState, kIconicState, or -1 when withdrawn or unknown.
  static long State(unsigned long window) {
    x11::Connection x;
    if (!x) return -1;
    const Atom wmState = XInternAtom(x.display, "WM_STATE", False);
    const std::vector<unsigned long> state = Longs(x.display, window, wmState, wmState);
    return state.empty() ? -1 : static_cast<long>(state.front());
  }

  // The Motif hints `window` carries; all zero without them.
  static MotifHints Motif(unsigned long window) {
    MotifHints hints;
    x11::Connection x;
    if (!x) return hints;
    const Atom motif = XInternAtom(x.display, "_MOTIF_WM_HINTS", False);
    const std::vector<unsigned long> values = Longs(x.display, window, motif);
    if (values.size() >= 3) hints = {values[0], values[1], values[2]};
    return hints;
  }

  // The size of `window` as the X server has it (width, height); (0, 0) when unknown.
  static std::pair<int, int> Size(unsigned long window) {
    x11::Connection x;
    XWindowAttributes attributes{};
    if (!x || !XGetWindowAttributes(x.display, window, &attributes)) return {0, 0};
    return {attributes.width, attributes.height};
  }

  // Whether `window` is mapped and visible on the screen.
  static bool Viewable(unsigned long window) {
    x11::Connection x;
    XWindowAttributes attributes{};
    return x && XGetWindowAttributes(x.display, window, &attributes) &&
           attributes.map_state == IsViewable;
  }

  // Asks the window manager to close `window` (_NET_CLOSE_WINDOW to the root window), as
  // the user's close key or a task bar does; the manager then asks the program, when the
  // window allows closing at all.
  static bool RequestCloseThroughManager(unsigned long window) {
    // Source 2: from a pager or task bar, the user's own request.
    return SendClientMessage(window, "_NET_CLOSE_WINDOW", CurrentTime, 2, true);
  }

  // Sends `window` the close request that window managers send (WM_DELETE_WINDOW), as any
  // other program on the display may.
  static bool SendDeleteWindow(unsigned long window) {
    x11::Connection x;
    if (!x) return false;
    const long deleteWindow = static_cast<long>(XInternAtom(x.display, "WM_DELETE_WINDOW", False));
    return SendClientMessage(window, "WM_PROTOCOLS", deleteWindow, CurrentTime, false);
  }

 private:
  // A 32-bit client message of `type` about `window`, sent to the root window (for the
  // window manager) or to the window itself.
  static bool SendClientMessage(unsigned long window, const char* type, long first, long second,
                                bool toRoot) {
    x11::Connection x;
    if (!x) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x.display, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    const Window target = toRoot ? DefaultRootWindow(x.display) : window;
    const long mask = toRoot ? SubstructureRedirectMask | SubstructureNotifyMask : NoEventMask;
    const bool sent = XSendEvent(x.display, target, False, mask, &event) != 0;
    XSync(x.display, False);
    return sent;
  }

  // The 32-bit items of `property` on `window` (of type `type`, any type by default).
  static std::vector<unsigned long> Longs(Display* display, Window window, Atom property,
                                          Atom type = AnyPropertyType) {
    std::vector<unsigned long> values;
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual, &format,
                           &items, &after, &data) == Success &&
        format == 32 && data != nullptr) {
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      values.assign(longs, longs + items);
    }
    if (data != nullptr) XFree(data);
    return values;
  }

  // _NET_WM_NAME (UTF-8), else WM_NAME.
  static std::string Title(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024,
                           False, XInternAtom(display, "UTF8_STRING", False), &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr && format == 8) {
      title.assign(reinterpret_cast<const char*>(data), items);
    } else {
      char* name = nullptr;
      if (XFetchName(display, window, &name) && name != nullptr) {
        title = name;
        XFree(name);
      }
    }
    if (data != nullptr) XFree(data);
    return title;
  }
};

}  // namespace tavro::testing

// A virtual X server of the test's own, for tests that open real windows.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testsupport/wait.h"

// Xlib's connection type, without Xlib's macros in every file that includes this one.
typedef struct _XDisplay Display;

namespace tavro::testing {

// Runs `Xvfb -displayfd -screen 0 1280x1024x24 -nolisten tcp -terminate`, which takes a free
// display number itself, waits until the server answers a connection and points DISPLAY at it.
// The server is stopped by its process id (never by name) in Stop() or the destructor, and
// DISPLAY gets its old value back. A program that ends without either (std::exit, a crash, a
// kill) closes the connection this object keeps, but the server ends only when its last
// client has left: alone with it, it ends with the program; a window manager, a tray or a
// program under test still connected keeps it up. Those end with the program only under its
// guard (program_guard.h), which WxGuiEnvironment and the display helpers start; the server
// then ends with them.
class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer() { Stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // False, with error() saying why, when Xvfb is missing, did not answer within
  // `timeoutSeconds` or ended at start on every attempt.
  bool Start(int timeoutSeconds = static_cast<int>(kSignBound.count()));
  // Ends the server (SIGTERM, SIGKILL after 10 s) and waits for it.
  void Stop();

  bool running() const { return server_ != nullptr; }
  pid_t pid() const { return server_ ? server_->pid() : -1; }
  // ":N" while running.
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<tavro::process::Child> server_;
  void* connection_ = nullptr;  // the X connection (Display*) that keeps the server up
  std::string display_;
  std::string error_;
  std::string oldDisplay_;
  bool hadDisplay_ = false;
};

// A connection of the test's own to the X server of DISPLAY, for reading windows that other
// programs make and destroy whenever they like. A request about a window that has gone in the
// meantime (BadWindow, BadDrawable, or BadMatch for the image of one that went unmapped) fails
// as Xlib reports a failed request (a zero status, a null image) and is counted in gone(); it
// never ends the test program, as Xlib's default error handler would. Every other error on it,
// and every error on a connection that is not such (the toolkit's own), goes to the handler
// that was set before.
class TestDisplay {
 public:
  TestDisplay();
  ~TestDisplay();
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  // Null when the server does not answer.
  Display* get() const { return display_; }
  explicit operator bool() const { return display_ != nullptr; }
  // How many requests on this connection have failed so far because their window had gone:
  // a reader compares it before and after reading a window, and treats a window whose reading
  // met one as absent. A request with a reply has its error counted by the time it returns.
  unsigned long gone() const;

 private:
  Display* display_ = nullptr;
};

// The child windows of `window` from bottom to top, as the server has them now; empty when
// `window` has gone.
std::vector<unsigned long> ChildWindows(Display* display, unsigned long window);

// A test's way into the moment between a listing of child windows and the reading of them: it
// is called with each list ChildWindows answers, before the list is returned (none by default).
void SetAfterListingForTest(std::function<void(const std::vector<unsigned long>&)> hook);

// A test's way into the moments between the requests of the tests' own readings: while set,
// it is called after each request on every TestDisplay connection opened since it was set (a
// test that makes a window go there sees how a reader takes it). None by default; a
// connection's closing calls it no more.
void SetAfterRequestForTest(std::function<void()> hook);

// The folder where GUI tests save screenshots for a person to look at
// (<build>/test-screenshots), made when missing.
std::string ScreenshotDirectory();

// The pixels of a screen area as the X server of DISPLAY holds them now, row by row, as
// 0xRRGGBB values; empty when the area cannot be read. Screenshots read the server itself:
// the toolkit's screen context may hand back an older picture.
std::vector<std::uint32_t> ReadScreenArea(int x, int y, int width, int height);

}  // namespace tavro::testing

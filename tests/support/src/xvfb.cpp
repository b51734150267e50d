// Starting and stopping a private Xvfb for GUI tests.
#include "testsupport/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "testsupport/processes.h"

namespace tavro::testing {

namespace {

// Attempts at a server before giving up: one that ends at start (a display lock it cannot
// take, say) makes room for another.
constexpr int kAttempts = 5;

// A connection to the server at `display`, null while it does not answer.
Display* Connect(const std::string& display) { return XOpenDisplay(display.c_str()); }

bool EndsWithin(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ChildEnded(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The display number the server writes, with a newline, to `fd` once it listens on it: -1
// when the server ends, writes something else or says nothing before `deadline`.
int ReadDisplayNumber(int fd, pid_t server, std::chrono::steady_clock::time_point deadline) {
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    const int answered = ::poll(&ready, 1, 50);
    if (answered < 0 && errno != EINTR) return -1;
    if (answered > 0) {
      char buffer[16];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return -1;  // the server closed it without a number: it ended
      text.append(buffer, static_cast<size_t>(n));
      const size_t end = text.find('\n');
      if (end != std::string::npos) {
        if (end == 0 || end > 5 || text.find_first_not_of("0123456789") != end) return -1;
        return std::stoi(text.substr(0, end));
      }
      if (text.size() > 6) return -1;
    } else if (ChildEnded(server)) {
      return -1;
    }
  }
  return -1;
}

// The tests' own reading connections, each with its count of requests that met a window
// already gone. The error handler is the process's, set once; the toolkit may set its own
// over it (GDK does when it opens its display), so each new connection puts it back on top,
// keeping the toolkit's as the one it passes everything else to.
std::mutex readersLock;
std::map<Display*, unsigned long> readers;
XErrorHandler before = nullptr;
std::function<void(const std::vector<unsigned long>&)> afterListing;
std::function<void()> afterRequest;

int AfterRequest(Display*) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> hold(readersLock);
    hook = afterRequest;
  }
  if (hook) hook();
  return 0;
}

int OnXError(Display* display, XErrorEvent* error) {
  XErrorHandler next = nullptr;
  {
    std::lock_guard<std::mutex> hold(readersLock);
    const auto reader = readers.find(display);
    // What a request about a window that went gives: it names no window (BadWindow), no
    // drawable (BadDrawable), or, for the image of one that went unmapped, no match.
    const bool gone = error->error_code == BadWindow || error->error_code == BadDrawable ||
                      (error->error_code == BadMatch && error->request_code == X_GetImage);
    if (reader != readers.end() && gone) {
      ++reader->second;
      return 0;
    }
    next = before;
  }
  return next != nullptr ? next(display, error) : 0;
}

}  // namespace

TestDisplay::TestDisplay() {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return;
  std::lock_guard<std::mutex> hold(readersLock);
  readers[display_] = 0;
  const XErrorHandler previous = XSetErrorHandler(OnXError);
  if (previous != OnXError) before = previous;
  if (afterRequest) XSetAfterFunction(display_, AfterRequest);
}

TestDisplay::~TestDisplay() {
  if (display_ == nullptr) return;
  XSetAfterFunction(display_, nullptr);
  // Errors still queued on the connection reach the handler while it is ours.
  XSync(display_, False);
  {
    std::lock_guard<std::mutex> hold(readersLock);
    readers.erase(display_);
  }
  XCloseDisplay(display_);
}

unsigned long TestDisplay::gone() const {
  std::lock_guard<std::mutex> hold(readersLock);
  const auto reader = readers.find(display_);
  return reader == readers.end() ? 0 : reader->second;
}

std::vector<unsigned long> ChildWindows(Display* display, unsigned long window) {
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<unsigned long> result;
  if (XQueryTree(display, window, &root, &parent, &children, &count) && children != nullptr)
    result.assign(children, children + count);
  if (children != nullptr) XFree(children);
  std::function<void(const std::vector<unsigned long>&)> hook;
  {
    std::lock_guard<std::mutex> hold(readersLock);
    hook = afterListing;
  }
  if (hook) hook(result);
  return result;
}

void SetAfterListingForTest(std::function<void(const std::vector<unsigned long>&)> hook) {
  std::lock_guard<std::mutex> hold(readersLock);
  afterListing = std::move(hook);
}

bool XvfbServer::Start(int timeoutSeconds) {
  if (running()) return true;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto server = std::make_unique<tavro::process::Child>();
    tavro::process::Options options;
    options.captureOutput = true;
    // The server picks a display number nobody listens on and binds it in one step
    // (-displayfd), then writes it to our pipe; its own messages go nowhere. Choosing the
    // number here from the lock files could not see a server whose owner lives in another
    // process namespace, and two suites started together could pick the same one.
    // -terminate: the server ends when its last client leaves instead of starting over. The
    // connection kept below is one: with no other client (a window manager, a tray, a program
    // under test: the program's guard ends those) the server ends with its program however
    // that ends (std::exit past this object, a crash, a kill), not only through Stop().
    if (!server->Start(
            {"/bin/sh", "-c", "exec \"$0\" \"$@\" 3>&1 >/dev/null 2>&1", "Xvfb", "-displayfd", "3",
             "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-terminate"},
            options)) {
      error_ = "cannot run Xvfb";
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    const int number = ReadDisplayNumber(server->outputFd(), server->pid(), deadline);
    Display* connection = nullptr;
    const std::string display = ":" + std::to_string(number);
    if (number >= 0) {
      while (std::chrono::steady_clock::now() < deadline && !ChildEnded(server->pid()) &&
             (connection = Connect(display)) == nullptr)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (connection != nullptr) {
      // The server ends when its last client leaves: this first connection stays open until
      // Stop(), so it lives as long as this object or its program.
      connection_ = connection;
      server_ = std::move(server);
      display_ = display;
      if (const char* old = std::getenv("DISPLAY")) oldDisplay_ = old, hadDisplay_ = true;
      setenv("DISPLAY", display.c_str(), 1);
      return true;
    }
    if (!ChildEnded(server->pid())) {
      server->Stop(SIGKILL);
      server->Wait();
      error_ = "Xvfb did not answer within " + std::to_string(timeoutSeconds) + " s";
      return false;
    }
    server->Wait();
    error_ = "Xvfb ended at start " + std::to_string(kAttempts) + " times";
  }
  return false;
}

void XvfbServer::Stop() {
  if (!running()) return;
  XCloseDisplay(static_cast<Display*>(connection_));
  connection_ = nullptr;
  server_->Stop(SIGTERM);
  if (!EndsWithin(server_->pid(), std::chrono::seconds(10))) server_->Stop(SIGKILL);
  server_->Wait();
  server_.reset();
  display_.clear();
  if (hadDisplay_) {
    setenv("DISPLAY", oldDisplay_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

void SetAfterRequestForTest(std::function<void()> hook) {
  std::lock_guard<std::mutex> hold(readersLock);
  afterRequest = std::move(hook);
}

std::string ScreenshotDirectory() {
  const std::string dir = TAVRO_TEST_SCREENSHOT_DIR;
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir;
}

std::vector<std::uint32_t> ReadScreenArea(int x, int y, int width, int height) {
  std::vector<std::uint32_t> pixels;
  if (width <= 0 || height <= 0) return pixels;
  TestDisplay connection;
  Display* display = connection.get();
  if (display == nullptr) return pixels;
  XImage* shot = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (shot != nullptr) {
    pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int row = 0; row < height; ++row)
      for (int col = 0; col < width; ++col)
        pixels.push_back(static_cast<std::uint32_t>(XGetPixel(shot, col, row) & 0xffffff));
    XDestroyImage(shot);
  }
  return pixels;
}

}  // namespace tavro::testing

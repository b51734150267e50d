// Starting and stopping a private Xvfb for GUI tests.
#include "testsupport/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tavro::testing {

namespace {

constexpr int kFirstDisplay = 90;
constexpr int kLastDisplay = 250;

bool DisplayLooksTaken(int n) {
  struct stat st;
  const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
  const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
  return lstat(lock.c_str(), &st) == 0 || lstat(socket.c_str(), &st) == 0;
}

// A connection to the server at `display`, null while it does not answer.
Display* Connect(const std::string& display) { return XOpenDisplay(display.c_str()); }

// The process id in the display's lock file, which the server that owns the number writes.
pid_t LockOwner(int n) {
  std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
  long pid = -1;
  lock >> pid;
  return lock ? static_cast<pid_t>(pid) : -1;
}

// Whether the child has ended, without reaping it (its owner waits for it).
bool Ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

bool EndsWithin(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Ended(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

bool XvfbServer::Start(int timeoutSeconds) {
  if (running()) return true;
  for (int n = kFirstDisplay; n <= kLastDisplay; ++n) {
    if (DisplayLooksTaken(n)) continue;
    const std::string display = ":" + std::to_string(n);
    auto server = std::make_unique<tavro::process::Child>();
    tavro::process::Options options;
    // Its few lines of messages go to a pipe read at the end, not into the test's output.
    options.captureOutput = true;
    options.mergeError = true;
    // -terminate: the server ends when its last client leaves instead of starting over. The
    // connection kept below is one, so the server ends with its program however that ends
    // (std::exit past this object, a crash, a kill), not only through Stop().
    if (!server->Start({"Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                        "-terminate"},
                       options)) {
      error_ = "cannot run Xvfb";
      return false;
    }
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(timeoutSeconds);
    bool lost = false;
    while (std::chrono::steady_clock::now() < deadline && !Ended(server->pid())) {
      // Another program may have started a server on the same number at the same moment:
      // the display is ours only when the lock names our server. A lock that names another
      // server for a while (its owner may live in a process namespace of its own, where our
      // server cannot tell it is alive) leaves the number to it.
      const pid_t owner = LockOwner(n);
      if (owner > 0 && owner != server->pid() &&
          std::chrono::steady_clock::now() - started > std::chrono::seconds(2)) {
        lost = true;
        break;
      }
      Display* connection = owner == server->pid() ? Connect(display) : nullptr;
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
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (lost) {
      server->Stop(SIGKILL);
      server->Wait();
      continue;
    }
    if (!Ended(server->pid())) {
      server->Stop(SIGKILL);
      server->Wait();
      error_ =
          "Xvfb on " + display + " did not answer within " + std::to_string(timeoutSeconds) + " s";
      return false;
    }
    server->Wait();  // another server took the number meanwhile: try the next one
  }
  error_ = "no free display number for Xvfb";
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

std::string ScreenshotDirectory() {
  const std::string dir = TAVRO_TEST_SCREENSHOT_DIR;
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir;
}

std::vector<std::uint32_t> ReadScreenArea(int x, int y, int width, int height) {
  std::vector<std::uint32_t> pixels;
  if (width <= 0 || height <= 0) return pixels;
  Display* display = XOpenDisplay(nullptr);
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
  XCloseDisplay(display);
  return pixels;
}

}  // namespace tavro::testing

// A virtual X server of the test's own, for tests that open real windows.
#pragma once

#include <sys/types.h>

#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testsupport/wait.h"

namespace tavro::testing {

// Runs `Xvfb -displayfd -screen 0 1280x1024x24 -nolisten tcp -terminate`, which takes a free
// display number itself, waits until the server answers a connection and points DISPLAY at it.
// The server is stopped by its process id (never by name) in Stop() or the destructor, and
// DISPLAY gets its old value back; a program that ends without either (std::exit, a crash)
// closes the connection that kept the server up, and the server ends with it.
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

// The folder where GUI tests save screenshots for a person to look at
// (<build>/test-screenshots), made when missing.
std::string ScreenshotDirectory();

// The pixels of a screen area as the X server of DISPLAY holds them now, row by row, as
// 0xRRGGBB values; empty when the area cannot be read. Screenshots read the server itself:
// the toolkit's screen context may hand back an older picture.
std::vector<std::uint32_t> ReadScreenArea(int x, int y, int width, int height);

}  // namespace tavro::testing

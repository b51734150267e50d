// The toolkit with a display, on a private Xvfb, for test programs that open windows.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/program_guard.h"
#include "testsupport/xvfb.h"

namespace tavro::testing {

// Guards the program (GuardThisProgram: what it starts and its temporary folders end with it,
// however it is run and however it ends), then starts Xvfb and the toolkit's GUI before the
// program's first test and stops both after the last. Register it once per test program:
//   static auto* const env = ::testing::AddGlobalTestEnvironment(new WxGuiEnvironment);
class WxGuiEnvironment : public ::testing::Environment {
 public:
  // A program that cannot get its display ends with a failure: GoogleTest would report the
  // tests of a failed environment as skipped, and a skipped GUI test passes unseen.
  void SetUp() override {
    std::string unguarded;
    if (!GuardThisProgram(&unguarded)) Abandon("no guard: " + unguarded);
    if (!xvfb_.Start()) Abandon("Xvfb: " + xvfb_.error());
    wxApp::SetInstance(new wxApp);
    static int argc = 1;
    static char name[] = "gui-test";
    static char* argv[] = {name, nullptr};
    if (!wxEntryStart(argc, argv)) Abandon("the toolkit did not start on " + xvfb_.display());
    started_ = true;
    if (!wxTheApp->CallOnInit()) Abandon("the application did not initialise");
  }
  void TearDown() override {
    if (started_) {
      wxTheApp->OnExit();
      wxEntryCleanup();
      started_ = false;
    }
    xvfb_.Stop();
  }

 private:
  [[noreturn]] void Abandon(const std::string& why) {
    std::fprintf(stderr, "GUI test environment: %s\n", why.c_str());
    xvfb_.Stop();
    std::exit(1);
  }

  XvfbServer xvfb_;
  bool started_ = false;
};

// Lets the toolkit handle its pending events until `done` holds or the time-out passes;
// answers `done()` at the end.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
    wxYield();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    wxMilliSleep(5);
  }
}

// Handles the toolkit's pending and idle events for `ms` milliseconds (idle time is when
// the toolkit destroys windows closed earlier).
inline void PumpEvents(int ms = 50) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxTheApp->ProcessIdle();
    wxMilliSleep(5);
  } while (std::chrono::steady_clock::now() < end);
}

// Saves what the screen shows in `area` as <ScreenshotDirectory()>/<name>.png (`name` may
// hold a subfolder), for a person to look at; answers the path, empty when nothing was
// saved.
inline std::string SaveScreenArea(const wxRect& area, const std::string& name) {
  const std::vector<std::uint32_t> pixels = ReadScreenArea(area.x, area.y, area.width, area.height);
  if (pixels.empty()) return {};
  wxImage image(area.width, area.height);
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x) {
      const std::uint32_t p = pixels[static_cast<size_t>(y) * area.width + x];
      image.SetRGB(x, y, (p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
    }
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  const std::string path = ScreenshotDirectory() + "/" + name + ".png";
  wxFileName::Mkdir(wxFileName(path).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
  if (!image.SaveFile(path, wxBITMAP_TYPE_PNG)) return {};
  std::printf("screenshot: %s\n", path.c_str());
  return path;
}

// Saves what the screen shows of `window` as <ScreenshotDirectory()>/<name>.png (`name` may
// hold a subfolder) and prints the path, for a person to look at. The window is raised and
// repainted first. Answers the path, empty when nothing was saved.
inline std::string SaveScreenshot(wxWindow* window, const std::string& name) {
  if (window == nullptr) return {};
  WaitFor([window] { return window->IsShownOnScreen(); });
  window->Raise();
  window->Refresh();
  window->Update();
  PumpEvents(500);
  return SaveScreenArea(window->GetScreenRect(), name);
}

// The toolkit's assertion dialogs would stop an unattended run: with this handler each
// becomes a test failure.
inline void FailOnToolkitAssert(const wxString& file, int line, const wxString& func,
                                const wxString& cond, const wxString& msg) {
  ADD_FAILURE() << "toolkit assertion at " << file << ":" << line << " in " << func << ": " << cond
                << " " << msg;
}

// The environment of widget tests: toolkit assertions fail the test, every image format
// can be read.
class WxWidgetTestEnvironment : public WxGuiEnvironment {
 public:
  void SetUp() override {
    WxGuiEnvironment::SetUp();
    wxSetAssertHandler(FailOnToolkitAssert);
    wxInitAllImageHandlers();
  }
};

}  // namespace tavro::testing

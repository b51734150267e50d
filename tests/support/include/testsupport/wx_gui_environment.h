// The toolkit with a display, on a private Xvfb, for test programs that open windows.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "testsupport/xvfb.h"

namespace tavro::testing {

// Starts Xvfb and the toolkit's GUI before the program's first test and stops both after
// the last. Register it once per test program:
//   static auto* const env = ::testing::AddGlobalTestEnvironment(new WxGuiEnvironment);
class WxGuiEnvironment : public ::testing::Environment {
 public:
  // A program that cannot get its display ends with a failure: GoogleTest would report the
  // tests of a failed environment as skipped, and a skipped GUI test passes unseen.
  void SetUp() override {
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

// Saves what the screen shows of `window` as <ScreenshotDirectory()>/<name>.png and prints
// the path, for a person to look at. Answers the path, empty when nothing was saved.
inline std::string SaveScreenshot(wxWindow* window, const std::string& name) {
  if (window == nullptr || !window->IsShownOnScreen()) return {};
  const wxRect rect = window->GetScreenRect();
  if (rect.IsEmpty()) return {};
  wxBitmap bitmap(rect.GetWidth(), rect.GetHeight());
  {
    wxScreenDC screen;
    wxMemoryDC memory(bitmap);
    memory.Blit(0, 0, rect.GetWidth(), rect.GetHeight(), &screen, rect.GetX(), rect.GetY());
  }
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  const std::string path = ScreenshotDirectory() + "/" + name + ".png";
  if (!bitmap.SaveFile(path, wxBITMAP_TYPE_PNG)) return {};
  std::printf("screenshot: %s\n", path.c_str());
  return path;
}

}  // namespace tavro::testing

#include "gui_support.h"

#include <wx/filename.h>
#include <wx/utils.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>

#include "testsupport/wx_gui_environment.h"

namespace tavro::controls::testing {

namespace {

// The toolkit's assertion dialogs would stop an unattended run: each becomes a failure.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
  ADD_FAILURE() << "toolkit assertion at " << file << ":" << line << " in " << func << ": " << cond
                << " " << msg;
}

class ControlsEnvironment : public tavro::testing::WxGuiEnvironment {
 public:
  void SetUp() override {
    tavro::testing::WxGuiEnvironment::SetUp();
    wxSetAssertHandler(FailOnAssert);
    wxInitAllImageHandlers();
  }
};

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ControlsEnvironment);

}  // namespace

wxFrame* NewTestFrame(const wxSize& size) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, wxS("controls test"), wxPoint(0, 0), size);
  frame->SetBackgroundColour(*wxWHITE);
  frame->Show();
  tavro::testing::WaitFor([frame] { return frame->IsShownOnScreen(); });
  Pump();
  return frame;
}

wxColour PixelAt(const wxImage& image, int x, int y) {
  return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

void Screenshot(wxWindow* window, const std::string& name) {
  const std::string folder = tavro::testing::ScreenshotDirectory() + "/controls";
  wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
  tavro::testing::WaitFor([window] { return window->IsShownOnScreen(); });
  window->Raise();
  window->Refresh();
  window->Update();
  Pump(500);
  // The pixels as the X server holds them, read straight from its screen.
  const wxRect rect = window->GetScreenRect();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr || rect.IsEmpty()) return;
  XImage* shot = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, rect.width,
                           rect.height, AllPlanes, ZPixmap);
  if (shot != nullptr) {
    wxImage image(rect.width, rect.height);
    for (int y = 0; y < rect.height; ++y)
      for (int x = 0; x < rect.width; ++x) {
        const unsigned long pixel = XGetPixel(shot, x, y);
        image.SetRGB(x, y, (pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
      }
    XDestroyImage(shot);
    const std::string path = folder + "/" + name + ".png";
    if (image.SaveFile(path, wxBITMAP_TYPE_PNG)) std::printf("screenshot: %s\n", path.c_str());
  }
  XCloseDisplay(display);
}

void Pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxTheApp->ProcessIdle();  // destroys the windows of earlier tests
    wxMilliSleep(5);
  } while (std::chrono::steady_clock::now() < end);
}

}  // namespace tavro::controls::testing

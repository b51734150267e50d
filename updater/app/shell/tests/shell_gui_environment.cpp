#include "shell_gui_environment.h"

#include <gtest/gtest.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "testsupport/wx_gui_environment.h"

// Leak checks of sanitizer builds: the toolkit's system libraries keep font and bus caches
// for the life of the process (their stacks end inside the library, without frames of
// ours). Nothing of this program allocates through them directly.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n"
         "leak:g_malloc\n";
}

namespace tavro::shell::testing {

namespace {

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxWidgetTestEnvironment);

}  // namespace

wxFrame* NewMainFrame() {
  auto* frame = new wxFrame(nullptr, wxID_ANY, wxS("shell test"), wxPoint(0, 0), wxSize(650, 650));
  frame->SetBackgroundColour(*wxWHITE);
  frame->Show();
  tavro::testing::WaitFor([frame] { return frame->IsShownOnScreen(); });
  Pump();
  return frame;
}

void ClickInside(wxWindow* window) {
  const wxRect r = window->GetScreenRect();
  wxUIActionSimulator sim;
  sim.MouseMove(r.GetPosition() + wxPoint(r.width / 2, r.height / 2));
  Pump(100);
  sim.MouseClick();
  Pump(100);
}

void Pump(int ms) { tavro::testing::PumpEvents(ms); }

std::string Screenshot(wxWindow* window, const std::string& name) {
  return tavro::testing::SaveScreenshot(window, "shell/" + name);
}

}  // namespace tavro::shell::testing

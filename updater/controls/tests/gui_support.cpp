/*
 * Shared helpers for the controls' GUI tests: loading the file registers the global toolkit test
 * environment with gtest, and the helpers build a shown white frame, read pixel colours, save
 * screenshots under controls/ and pump pending events.
 */
#include "gui_support.h"

#include "testsupport/wx_gui_environment.h"

namespace tavro::controls::testing {

namespace {

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxWidgetTestEnvironment);

}  // namespace

wxFrame* NewTestFrame(const wxSize& size) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, wxS("controls test"), wxPoint(0, 0), size);
  frame->SetBackgroundColour(*wxWHITE);
  frame->Show();
  // Waits until the frame is mapped before pumping, so callers always get a frame that is already
  // on screen.
  tavro::testing::WaitFor([frame] { return frame->IsShownOnScreen(); });
  Pump();
  return frame;
}

wxColour PixelAt(const wxImage& image, int x, int y) {
  return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

void Screenshot(wxWindow* window, const std::string& name) {
  tavro::testing::SaveScreenshot(window, "controls/" + name);
}

void Pump(int ms) { tavro::testing::PumpEvents(ms); }

}  // namespace tavro::controls::testing

// What the controls' GUI tests share: the toolkit on a private Xvfb, assertions of the
// toolkit turned into test failures, pixel reading and screenshots under controls/.
#pragma once

#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <string>

namespace tavro::controls::testing {

// The frame tests put their controls in: shown, 400 x 300, white, at (0, 0).
wxFrame* NewTestFrame(const wxSize& size = wxSize(400, 300));

// Renders `render` into a fresh bitmap of `size` cleared to `ground` and answers the image.
template <typename Control>
wxImage RenderToImage(Control* control, const wxSize& size, const wxColour& ground);

// The colour of a pixel of an image (alpha not included).
wxColour PixelAt(const wxImage& image, int x, int y);

// Saves a screenshot of `window` as <build>/test-screenshots/controls/<name>.png.
void Screenshot(wxWindow* window, const std::string& name);

// Handles the toolkit's pending events for `ms` milliseconds.
void Pump(int ms = 50);

}  // namespace tavro::controls::testing

#include <wx/dcmemory.h>

template <typename Control>
wxImage tavro::controls::testing::RenderToImage(Control* control, const wxSize& size,
                                                const wxColour& ground) {
  wxBitmap bitmap(size.x, size.y, 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(ground));
    dc.Clear();
    control->render(dc);
  }
  return bitmap.ConvertToImage();
}

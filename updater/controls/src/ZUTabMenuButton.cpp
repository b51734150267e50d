/*
 * Builds the tab window around its image button and draws the selection notch on the window
 * itself, beside the button, while ShowPointer has it on; the notch is 10 px wide and so shows
 * within the 12 px margin the sizer leaves right of the button.
 */
#include "controls/ZUTabMenuButton.h"

#include <wx/dcclient.h>
#include <wx/sizer.h>

#include "foundation/wzmconstants.h"
#include "redraw.h"

wxBEGIN_EVENT_TABLE(ZUTabMenuButton, wxWindow) EVT_PAINT(ZUTabMenuButton::paintEvent)
    wxEND_EVENT_TABLE()

        ZUTabMenuButton::ZUTabMenuButton(wxWindow* parent, int id, const wxBitmap& bitmap,
                                         const wxSize& size)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, wxS("panel")) {
  showPointer = false;
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  innerButton = new wxBitmapButton(this, id, bitmap, wxDefaultPosition, size, wxBORDER_NONE,
                                   wxDefaultValidator, wxS("button"));
  // wxALIGN_CENTER beside wxEXPAND in a horizontal sizer has no effect and wx 3.2 rejects
  // the pair; the button fills the height either way.
  sizer->Add(innerButton, 1, wxEXPAND | wxLEFT | wxRIGHT, 12);
  SetSizer(sizer);
  Layout();
}

ZUTabMenuButton::~ZUTabMenuButton() = default;

void ZUTabMenuButton::SetLabel(const wxString& label) { innerButton->SetLabel(label); }

bool ZUTabMenuButton::SetBackgroundColour(const wxColour& colour) {
  wxWindow::SetBackgroundColour(colour);
  // The window's colour fills the margins around the button, so both change together; the result
  // reported is the inner button's.
  return innerButton->SetBackgroundColour(colour);
}

void ZUTabMenuButton::ShowPointer(bool show) {
  showPointer = show;
  // Refresh(true) erases the background first, so a notch switched off is wiped rather than left
  // behind.
  Refresh(true);
}

void ZUTabMenuButton::render(wxDC& dc) {
  if (!showPointer) return;
  const wxSize size = GetClientSize();
  const int w = size.x;
  const int h = size.y;
  dc.SetBrush(wxBrush(COLOR_WINDOW_BACKGROUND, wxBRUSHSTYLE_SOLID));
  dc.SetPen(*wxTRANSPARENT_PEN);
  // The tip lies 10 px in from the right edge and the 20 px base sits on the edge: a 100x40 tab
  // gives (90,20), (100,10), (100,30).
  const wxPoint corners[3] = {{w - 10, h / 2}, {w, h / 2 - 10}, {w, h / 2 + 10}};
  dc.DrawPolygon(3, corners, 0, 0, wxODDEVEN_RULE);
}

void ZUTabMenuButton::paintEvent(wxPaintEvent&) {
  wxPaintDC dc(this);
  render(dc);
}

void ZUTabMenuButton::paintNow() { tavro::controls::RedrawAtOnce(this); }

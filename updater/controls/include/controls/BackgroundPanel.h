// A panel whose background shows the decorative picture anchored at its lower-left
// corner, and the small analytics tooltip shown at the mouse pointer.
#pragma once

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/font.h>
#include <wx/frame.h>
#include <wx/panel.h>

class BackgroundPanel : public wxPanel {
 public:
  explicit BackgroundPanel(wxFrame* parent);
  ~BackgroundPanel() override;

  void OnPaint(wxPaintEvent& event);
  // Draws the picture with its top-left corner at (0, client height - picture height).
  void render(wxDC& dc);
  const wxBitmap& GetImage() const { return image; }

 private:
  wxBitmap image;

  wxDECLARE_EVENT_TABLE();
};

// Shows the tooltip with the bundle's text for "AnalyticsTooltipMsg" at the pointer
// (creating it when there is none, else only raising it), or hides and destroys it.
void showCustomToolTipForMac(bool show);
// The height the text needs when wrapped within `width` in `font`.
float getHeightForStringDrawing(const wxString& text, const wxFont& font, float width);

namespace tavro::controls {

// The tooltip popup while one is shown, else null; and the text height computed at the
// first show (0 before), kept for the rest of the process.
wxWindow* AnalyticsTooltipWindow();
int AnalyticsTooltipHeight();
// The face the tooltip asks for ("Geneva" unless a test pins another).
void SetAnalyticsTooltipFaceForTesting(const wxString& face);

}  // namespace tavro::controls

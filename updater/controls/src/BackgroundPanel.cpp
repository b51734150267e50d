#include "controls/BackgroundPanel.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/popupwin.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/tokenzr.h>

#include "embedded_images.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmutilities.h"
#include "localized.h"

wxBEGIN_EVENT_TABLE(BackgroundPanel, wxPanel) EVT_PAINT(BackgroundPanel::OnPaint)
    wxEND_EVENT_TABLE()

        BackgroundPanel::BackgroundPanel(wxFrame* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
              wxS("panel")) {
  SetBackgroundColour(COLOR_WINDOW_BACKGROUND);
  image = LoadMemoryBitmap(background, background_length);
}

BackgroundPanel::~BackgroundPanel() = default;

void BackgroundPanel::render(wxDC& dc) {
  if (!image.IsOk()) return;
  dc.DrawBitmap(image, 0, GetClientSize().y - image.GetHeight(), false);
}

void BackgroundPanel::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  render(dc);
}

namespace {

wxPopupWindow* attachedWindow = nullptr;
int windowHeight = 0;
wxString tooltipFace = wxS("Geneva");

constexpr int kTooltipWidth = 245;

}  // namespace

namespace tavro::controls {

wxWindow* AnalyticsTooltipWindow() { return attachedWindow; }
int AnalyticsTooltipHeight() { return windowHeight; }
void SetAnalyticsTooltipFaceForTesting(const wxString& face) { tooltipFace = face; }

}  // namespace tavro::controls

float getHeightForStringDrawing(const wxString& text, const wxFont& font, float width) {
  // Lays the text out as the platform's text system would: words wrapped within the
  // width (a word longer than the width stands on a line of its own), explicit line
  // breaks kept, no padding; the height is the number of lines times the line height.
  wxBitmap scratch(1, 1);
  wxMemoryDC dc(scratch);
  dc.SetFont(font);
  const int lineHeight = dc.GetCharHeight();
  int lines = 0;
  wxStringTokenizer paragraphs(text, wxS("\n"), wxTOKEN_RET_EMPTY_ALL);
  while (paragraphs.HasMoreTokens()) {
    const wxString paragraph = paragraphs.GetNextToken();
    ++lines;
    wxString line;
    wxStringTokenizer words(paragraph, wxS(" "), wxTOKEN_STRTOK);
    while (words.HasMoreTokens()) {
      const wxString word = words.GetNextToken();
      const wxString candidate = line.empty() ? word : line + wxS(" ") + word;
      if (!line.empty() && dc.GetTextExtent(candidate).x > width) {
        ++lines;
        line = word;
      } else {
        line = candidate;
      }
    }
  }
  return static_cast<float>(lines * lineHeight);
}

void showCustomToolTipForMac(bool show) {
  if (!show) {
    if (attachedWindow != nullptr) {
      attachedWindow->Hide();
      attachedWindow->Destroy();
      attachedWindow = nullptr;
    }
    return;
  }
  if (attachedWindow != nullptr) {
    attachedWindow->Raise();
    return;
  }
  const wxString text = tavro::controls::BundleString(wxS("AnalyticsTooltipMsg"));
  const wxFont font = tavro::foundation::PointFont(12, wxFONTWEIGHT_NORMAL, false, tooltipFace);
  if (windowHeight == 0)
    windowHeight = static_cast<int>(getHeightForStringDrawing(text, font, kTooltipWidth) - 3);

  // A popup of our own never takes the activation from the application's windows.
  auto* popup = new wxPopupWindow(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, wxBORDER_NONE);
  const wxColour tip = wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK);
  popup->SetBackgroundColour(*wxBLACK);  // the border shows around the text view
  // The text view: not editable, on the tooltip colour, inside the one-pixel border.
  auto* face = new wxPanel(popup, wxID_ANY, wxPoint(1, 1), wxSize(kTooltipWidth, windowHeight),
                           wxBORDER_NONE);
  face->SetBackgroundColour(tip);
  auto* view = new wxStaticText(face, wxID_ANY, text, wxPoint(0, 0),
                                wxSize(kTooltipWidth, windowHeight), wxST_NO_AUTORESIZE);
  view->SetFont(font);
  view->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
  view->Wrap(kTooltipWidth);
  view->SetSize(0, 0, kTooltipWidth, windowHeight);
  popup->SetClientSize(kTooltipWidth + 2, windowHeight + 2);
  const wxPoint pointer = wxGetMousePosition();
  popup->Move(pointer.x + 5, pointer.y);
  popup->Show();
  attachedWindow = popup;
  attachedWindow->Raise();
}

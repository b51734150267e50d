/*
 * Draws the updater's flat button from its colours, border and label, and turns a left press and
 * release into a button event for its parent. Changes the program makes (colours, label, enabling)
 * only mark the button for the next paint, while the user's own press and release are drawn at
 * once through paintPressNow. isPressed is the one drawing state the mouse handlers change and
 * render reads.
 */
#include "controls/ZUVCustomButton.h"

#include <wx/dcclient.h>
#include <wx/window.h>

#include "redraw.h"

// Two entries catch the pointer leaving: OnMouseLeftWindow runs first and skips the event, so the
// search goes on to OnMouseLeave.
wxBEGIN_EVENT_TABLE(ZUVCustomButton, wxControl) EVT_LEFT_DOWN(ZUVCustomButton::OnMouseDown)
    EVT_LEFT_UP(ZUVCustomButton::OnMouseReleased)
        EVT_LEAVE_WINDOW(ZUVCustomButton::OnMouseLeftWindow)
            EVT_ENTER_WINDOW(ZUVCustomButton::OnMouseOver)
                EVT_LEAVE_WINDOW(ZUVCustomButton::OnMouseLeave) EVT_PAINT(ZUVCustomButton::OnPaint)
                    EVT_ERASE_BACKGROUND(ZUVCustomButton::OnEraseBackground) wxEND_EVENT_TABLE()

                        ZUVCustomButton::ZUVCustomButton(wxWindow* parent, int id, wxString label,
                                                         wxSize size)
    : wxControl(parent, id, wxDefaultPosition, size, wxBORDER_NONE) {
  // With the paint background style and the empty erase handler, render covers every pixel itself
  // and the toolkit never clears the control first.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetLabelText(label);
  isPressed = false;
  borderColour = wxNullColour;
  tipMessage.clear();
  // The -1s were already passed to wxControl; here they become 120 and 35 before the least and
  // actual sizes are set, so a size of (-1, 50) gives 120x50.
  if (size.x == -1) size.x = 120;
  if (size.y == -1) size.y = 35;
  SetMinSize(size);
  SetSize(size);
  SetBackgroundColour(wxColour(44, 44, 44));
  SetForegroundColour(wxColour(253, 253, 254));
}

ZUVCustomButton::~ZUVCustomButton() = default;

void ZUVCustomButton::SetButtonStyles(wxColour background, wxColour foreground, wxColour border) {
  SetBackgroundColour(background);
  SetForegroundColour(foreground);
  borderColour = border;
  paintNow();
}

void ZUVCustomButton::EnableAndRefresh(bool enable) {
  // Enable redraws already.
  Enable(enable);
}

bool ZUVCustomButton::Enable(bool enable) {
  // The redraw happens even when the state did not change; the return value still tells whether it
  // did.
  const bool changed = wxControl::Enable(enable);
  paintNow();
  return changed;
}

bool ZUVCustomButton::Disable() {
  const bool changed = wxControl::Disable();
  paintNow();
  return changed;
}

// EscapeMnemonics doubles each ampersand and render strips them again with RemoveMnemonics, so
// "Save & Exit" is stored as "Save && Exit" and drawn as typed.
void ZUVCustomButton::SetLabelText(const wxString& text) {
  // Drawn exactly as passed: an ampersand is a character, not a mnemonic.
  wxControl::SetLabel(wxControl::EscapeMnemonics(text));
  paintNow();
}

void ZUVCustomButton::SetTipMsg(const wxString& text) { tipMessage = text; }

// A state change set by the program is drawn in the toolkit's next paint pass: forcing the
// paint at once costs a round trip to the X server per call, and a list refresh makes tens
// of them on the GUI thread. The press and release a user makes are still drawn at once.
void ZUVCustomButton::paintNow() { Refresh(); }

void ZUVCustomButton::paintPressNow() { tavro::controls::RedrawAtOnce(this); }

void ZUVCustomButton::render(wxDC& dc) {
  wxColour background = GetBackgroundColour();
  wxColour foreground = GetForegroundColour();
  wxColour border = borderColour;
  // Disabled wins over pressed: a disabled button that is held down still draws greyed, never
  // lightened.
  if (!IsEnabled()) {
    background = background.MakeDisabled(255);
    foreground = foreground.MakeDisabled(255);
    if (border.IsOk()) border = border.MakeDisabled(255);
  } else if (isPressed) {
    // A lightness above 100 brightens, so a held button shows lighter fill, text and border.
    background = background.ChangeLightness(130);
    foreground = foreground.ChangeLightness(130);
    if (border.IsOk()) border = border.ChangeLightness(130);
  }
  const wxSize size = GetClientSize();
  dc.SetBrush(wxBrush(background, wxBRUSHSTYLE_SOLID));
  if (border.IsOk()) {
    dc.SetPen(wxPen(border, 3, wxPENSTYLE_SOLID));
  } else {
    // Without a border the outline pen matches the fill, so no edge shows.
    dc.SetPen(wxPen(background, 1, wxPENSTYLE_SOLID));
  }
  dc.DrawRectangle(0, 0, size.x, size.y);
  dc.SetFont(GetFont());
  dc.SetTextForeground(foreground);
  dc.DrawLabel(wxControl::RemoveMnemonics(GetLabel()), wxRect(size), wxALIGN_CENTER, -1);
}

void ZUVCustomButton::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  render(dc);
}

void ZUVCustomButton::OnEraseBackground(wxEraseEvent&) {}

void ZUVCustomButton::SendClickEvent() {
  auto* event = new wxCommandEvent(wxEVT_BUTTON, GetId());
  event->SetEventObject(this);
  // wxQueueEvent takes ownership and delivers the event later, after the current handler returns;
  // with no parent the event is freed here.
  if (wxWindow* parent = GetParent())
    wxQueueEvent(parent, event);
  else
    delete event;
}

void ZUVCustomButton::OnMouseDown(wxMouseEvent&) {
  isPressed = true;
  paintPressNow();
}

void ZUVCustomButton::OnMouseReleased(wxMouseEvent&) {
  isPressed = false;
  paintPressNow();
  // A release on a disabled button still redraws but sends no click.
  if (IsEnabled()) SendClickEvent();
}

void ZUVCustomButton::OnMouseLeftWindow(wxMouseEvent& event) {
  // Leaving the control while it is held drops the pressed look at once.
  if (isPressed) {
    isPressed = false;
    paintPressNow();
  }
  event.Skip();
}

void ZUVCustomButton::OnMouseOver(wxMouseEvent&) {
  // The tip is attached on entry and removed on leave, and only when a message was set.
  if (!tipMessage.empty()) SetToolTip(tipMessage);
}

void ZUVCustomButton::OnMouseLeave(wxMouseEvent&) {
  if (!tipMessage.empty()) UnsetToolTip();
}

void ZUVCustomButton::OnLostFocus(wxFocusEvent& event) {
  paintNow();
  event.Skip();
}

void ZUVCustomButton::OnSysColorChange(wxSysColourChangedEvent& event) {
  paintNow();
  event.Skip();
}

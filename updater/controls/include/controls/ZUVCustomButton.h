// The updater's flat push button: a filled rectangle, an optional thick border and a
// centred label, drawn by the control itself.
#pragma once

#include <wx/control.h>
#include <wx/dc.h>
#include <wx/event.h>

class ZUVCustomButton : public wxControl {
 public:
  // A size component of -1 means the default: width 120, height 35.
  ZUVCustomButton(wxWindow* parent, int id, wxString label, wxSize size);
  ~ZUVCustomButton() override;

  virtual void OnMouseDown(wxMouseEvent& event);
  virtual void OnMouseReleased(wxMouseEvent& event);
  virtual void OnMouseLeftWindow(wxMouseEvent& event);
  virtual void OnSysColorChange(wxSysColourChangedEvent& event);
  virtual void OnPaint(wxPaintEvent& event);
  virtual void OnLostFocus(wxFocusEvent& event);
  virtual void OnMouseOver(wxMouseEvent& event);
  virtual void OnMouseLeave(wxMouseEvent& event);
  virtual void SetTipMsg(const wxString& text);
  virtual bool Disable();

  bool Enable(bool enable = true) override;
  void SetLabelText(const wxString& text) override;

  // The drawing itself: paint handler, paintNow and tests call it.
  void render(wxDC& dc);
  // Redraws the button for a changed state (in the toolkit's next paint pass).
  void paintNow();
  // Posts a button event with this button's id and object to the parent.
  void SendClickEvent();
  void SetButtonStyles(wxColour background, wxColour foreground, wxColour border);
  void EnableAndRefresh(bool enable);
  void OnEraseBackground(wxEraseEvent& event);

  bool IsPressed() const { return isPressed; }
  wxColour GetBorderColour() const { return borderColour; }
  wxString GetTipMsg() const { return tipMessage; }

 private:
  // Draws a press or release at once, so the user sees it before the click is handled.
  void paintPressNow();

  bool isPressed = false;
  wxColour borderColour;
  wxString tipMessage;

  wxDECLARE_EVENT_TABLE();
};

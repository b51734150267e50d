// One tab of the main window's tab strip: a window holding one borderless image button,
// which draws a notch of the content area's colour at its right edge while selected.
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/dc.h>
#include <wx/window.h>

class ZUTabMenuButton : public wxWindow {
 public:
  // The id and the size go to the inner button; the tab window itself takes any id.
  ZUTabMenuButton(wxWindow* parent, int id, const wxBitmap& bitmap, const wxSize& size);
  ~ZUTabMenuButton() override;

  void SetLabel(const wxString& label) override;
  bool SetBackgroundColour(const wxColour& colour) override;

  void ShowPointer(bool show);
  bool IsPointerShown() const { return showPointer; }
  // The notch, when this tab is selected; nothing otherwise.
  void render(wxDC& dc);
  void paintEvent(wxPaintEvent& event);
  void paintNow();

  wxBitmapButton* GetInnerButton() const { return innerButton; }

 private:
  wxBitmapButton* innerButton = nullptr;
  bool showPointer = false;

  wxDECLARE_EVENT_TABLE();
};

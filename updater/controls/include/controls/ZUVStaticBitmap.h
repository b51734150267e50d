// The updater's picture control: shows an image and can behave like a flat image button,
// drawing through an off-screen image of the whole control that is rebuilt only when
// something changed.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/dc.h>
#include <wx/event.h>

#include <memory>

class ZUVStaticBitmap : public wxControl {
 public:
  // Style bit 0x0004 asks for the button look (drawn face and edge).
  static constexpr long kButtonLookStyle = 0x0004;

  ZUVStaticBitmap(wxWindow* parent, int id, const wxBitmap& bitmap,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                  long style = 0, const wxString& name = wxS("staticBitmap"));
  ~ZUVStaticBitmap() override;

  virtual void AppearAsButton(bool on);
  virtual bool IsAppearingAsButton() const { return appearAsButton; }
  virtual wxBitmap GetBitmap() const { return bitmapNormal; }
  virtual wxBitmap GetBitmapActive() const { return bitmapActive; }
  virtual wxBitmap GetBitmapSelected() const { return bitmapSelected; }
  virtual wxBitmap GetBitmapToggled() const { return bitmapToggled; }
  virtual wxBitmap GetBitmapDisabled() const { return bitmapDisabled; }
  virtual void SetBitmap(const wxBitmap& bitmap);
  virtual void SetBitmapActive(const wxBitmap& bitmap);
  virtual void SetBitmapSelected(const wxBitmap& bitmap);
  virtual void SetBitmapToggled(const wxBitmap& bitmap);
  virtual void SetBitmapDisabled(const wxBitmap& bitmap);
  virtual void SetValue(bool value);
  virtual bool GetValue() const { return toggleValue; }
  virtual bool Disable();
  virtual bool EnableBitmapCentering(bool on);
  virtual bool SetSelected(bool on);
  virtual void OnSysColorChange(wxSysColourChangedEvent& event);
  virtual void OnEraseBackground(wxEraseEvent& event);
  virtual void OnMove(wxMoveEvent& event);
  virtual void OnPaint(wxPaintEvent& event);
  virtual void OnMouse(wxMouseEvent& event);
  virtual void OnLostFocus(wxFocusEvent& event);

  bool Enable(bool enable = true) override;
  bool AcceptsFocus() const override { return false; }
  bool SetBackgroundColour(const wxColour& colour) override;

  // Each channel (w * source + k * (256 - w)) >> 8 with w = int(f * 256 + 0.5), alpha kept.
  static wxBitmap CreateDisabledBitmap(const wxBitmap& source, const wxColour& colour, float f);

  // Steps 3 to 8 of the paint: the whole look into `dc` (the cache, or a test's DC).
  // The background comes from the colour rule when the control has no set colour.
  void render(wxDC& dc);
  // The cached off-screen image; null before the first paint.
  const wxBitmap* GetCachedImage() const { return cachedImage.get(); }
  int GetMouseState() const { return mouseState; }
  bool NeedsRedraw() const { return needsRedraw; }

 protected:
  wxSize DoGetBestSize() const override;

 private:
  void SendClick();
  // The colour behind the image when neither a set background nor a face covers it.
  wxColour InheritedBackground() const;

  wxBitmap bitmapNormal;
  wxBitmap bitmapActive;
  wxBitmap bitmapSelected;
  wxBitmap bitmapToggled;
  wxBitmap bitmapDisabled;
  std::unique_ptr<wxBitmap> cachedImage;
  bool hasCustomDisabled = false;
  bool hasCustomBackground = false;
  bool needsRedraw = true;
  bool toggleValue = false;
  bool appearAsButton = false;
  bool centreImage = true;
  bool selectionFrame = false;
  int mouseState = 0;

  wxDECLARE_EVENT_TABLE();
};

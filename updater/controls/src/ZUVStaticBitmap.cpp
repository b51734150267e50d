/*
 * Shows a bitmap as a control that can also take a drawn button look, and paints it through an
 * off-screen bitmap. The setters store up to five images (normal, disabled, active, selected,
 * toggled), and OnMouse keeps a mouse state of 0 outside, 1 hovering and 2 pressed, sending a
 * wxEVT_BUTTON click on release. Every change sets needsRedraw and calls Refresh. OnPaint then
 * renders into cachedImage only when that flag is set or the size changed, and copies the result
 * to the screen. Unless the caller sets one, the disabled image is a half-faded copy toward the
 * background colour, shared through a process-wide cache.
 */
#include "controls/ZUVStaticBitmap.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/settings.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

// Erasing is swallowed because each paint covers the whole client area with the cached bitmap.
wxBEGIN_EVENT_TABLE(ZUVStaticBitmap, wxControl)
    EVT_SYS_COLOUR_CHANGED(ZUVStaticBitmap::OnSysColorChange)
        EVT_ERASE_BACKGROUND(ZUVStaticBitmap::OnEraseBackground) EVT_PAINT(ZUVStaticBitmap::OnPaint)
            EVT_MOVE(ZUVStaticBitmap::OnMove) EVT_MOUSE_EVENTS(ZUVStaticBitmap::OnMouse)
                EVT_KILL_FOCUS(ZUVStaticBitmap::OnLostFocus) wxEND_EVENT_TABLE()

                    namespace {
  // Channel by channel the integer part of p * (1 - t) + q * t.
  wxColour Blend(const wxColour& p, const wxColour& q, double t) {
    // t of 0 gives p and 1 gives q, and fractions are cut off: a=255, b=0, t=0.5 gives 127.5,
    // stored as 127.
    auto ch = [t](unsigned char a, unsigned char b) {
      return static_cast<unsigned char>(static_cast<int>(a * (1.0 - t) + b * t));
    };
    return wxColour(ch(p.Red(), q.Red()), ch(p.Green(), q.Green()), ch(p.Blue(), q.Blue()));
  }

  wxColour System(wxSystemColour which) { return wxSystemSettings::GetColour(which); }

  // The half-faded picture of a bitmap on a background, made once per picture and colour:
  // every row of a list shows its product's picture, most of them one and the same, and the
  // faded copy is made again on each background change. The cache holds the source too, so
  // the shared data its key points at stays alive and cannot stand for another picture.
  wxBitmap HalfFaded(const wxBitmap& source, const wxColour& colour) {
    // An invalid source bypasses the cache, and CreateDisabledBitmap hands it back unchanged.
    if (!source.IsOk()) return ZUVStaticBitmap::CreateDisabledBitmap(source, colour, 0.5f);
    struct Entry {
      wxBitmap source;
      wxBitmap faded;
    };
    // Never destroyed: bitmaps must not outlive the toolkit's shutdown in a static's
    // destructor.
    static auto& cache = *new std::map<std::pair<const wxObjectRefData*, wxUint32>, Entry>;
    // Two wxBitmap copies that share data hit the same entry, so a list of rows with one picture
    // fades it once per background colour.
    const auto key = std::make_pair(source.GetRefData(), colour.GetRGBA());
    auto found = cache.find(key);
    if (found != cache.end()) return found->second.faded;
    // At 64 entries the whole cache is dropped rather than one entry evicted; later lookups build
    // it up again.
    if (cache.size() >= 64) cache.clear();
    const wxBitmap faded = ZUVStaticBitmap::CreateDisabledBitmap(source, colour, 0.5f);
    cache[key] = Entry{source, faded};
    return faded;
  }

}  // namespace

ZUVStaticBitmap::ZUVStaticBitmap(wxWindow* parent, int id, const wxBitmap& bitmap,
                                 const wxPoint& pos, const wxSize& size, long style,
                                 const wxString& /*name*/) {
  // The button-look bit is stripped and replaced by wxBORDER_NONE, so the custom flag never
  // reaches wxControl::Create.
  appearAsButton = (style & kButtonLookStyle) != 0;
  if (appearAsButton) style = (style & ~kButtonLookStyle) | wxBORDER_NONE;
  wxControl::Create(parent, id, pos, size, style, wxDefaultValidator, wxControlNameStr);
  // This runs after Create, because SetBitmap reads the window's background colour and calls
  // Refresh.
  SetBitmap(bitmap);
  // A -1 component of the given size falls back to DoGetBestSize.
  SetInitialSize(size);
}

ZUVStaticBitmap::~ZUVStaticBitmap() = default;

// Moves each RGB byte toward colour, keeping a share f of the source: out = (w*src + k*(256-w)) >>
// 8 with w = round(f*256). Alpha is copied as it is, and any failure to convert returns the source
// unchanged.
wxBitmap ZUVStaticBitmap::CreateDisabledBitmap(const wxBitmap& source, const wxColour& colour,
                                               float f) {
  if (!source.IsOk()) return source;
  const wxImage in = source.ConvertToImage();
  if (!in.IsOk() || in.GetData() == nullptr) return source;
  // false leaves the new data uncleared; the loop below writes every byte of it.
  wxImage out(in.GetWidth(), in.GetHeight(), false);
  if (!out.IsOk()) return source;
  f = std::clamp(f, 0.0f, 1.0f);
  // f=0.5 gives w=128, so a source byte of 200 over a black colour becomes (128*200)>>8 = 100. f=1
  // gives w=256 and keeps the source exactly, and f=0 gives the plain colour.
  const int w = static_cast<int>(f * 256.0f + 0.5f);
  const int k[3] = {colour.Red(), colour.Green(), colour.Blue()};
  const unsigned char* src = in.GetData();
  unsigned char* dst = out.GetData();
  const size_t pixels = static_cast<size_t>(in.GetWidth()) * in.GetHeight();
  // wxImage data is packed RGB, so i % 3 picks the channel of colour to blend with.
  for (size_t i = 0; i < pixels * 3; ++i)
    dst[i] = static_cast<unsigned char>((w * src[i] + k[i % 3] * (256 - w)) >> 8);
  if (in.HasAlpha()) {
    out.SetAlpha();
    std::copy(in.GetAlpha(), in.GetAlpha() + pixels, out.GetAlpha());
  }
  return wxBitmap(out);
}

void ZUVStaticBitmap::SetBitmap(const wxBitmap& bitmap) {
  bitmapNormal = bitmap;
  // A disabled image the caller supplied is kept; otherwise it is faded again from the new
  // picture.
  if (!hasCustomDisabled) bitmapDisabled = HalfFaded(bitmapNormal, GetBackgroundColour());
  InvalidateBestSize();
  needsRedraw = true;
  Refresh();
}

void ZUVStaticBitmap::SetBitmapActive(const wxBitmap& bitmap) {
  bitmapActive = bitmap;
  InvalidateBestSize();
  // Only a repaint of what is shown is needed: the hover image matters only while mouseState is 1.
  if (mouseState == 1) {
    needsRedraw = true;
    Refresh();
  }
}

void ZUVStaticBitmap::SetBitmapSelected(const wxBitmap& bitmap) {
  bitmapSelected = bitmap;
  InvalidateBestSize();
  if (mouseState == 2) {
    needsRedraw = true;
    Refresh();
  }
}

void ZUVStaticBitmap::SetBitmapToggled(const wxBitmap& bitmap) {
  bitmapToggled = bitmap;
  InvalidateBestSize();
  if (toggleValue) {
    needsRedraw = true;
    Refresh();
  }
}

void ZUVStaticBitmap::SetBitmapDisabled(const wxBitmap& bitmap) {
  // The flag never clears, so later SetBitmap, SetBackgroundColour and colour-change events stop
  // refading the disabled image.
  hasCustomDisabled = true;
  bitmapDisabled = bitmap;
  InvalidateBestSize();
  if (mouseState == 0 && !IsEnabled()) {
    needsRedraw = true;
    Refresh();
  }
}

void ZUVStaticBitmap::SetValue(bool value) {
  // Setting the same value causes no redraw.
  if (value == toggleValue) return;
  toggleValue = value;
  needsRedraw = true;
  Refresh();
}

void ZUVStaticBitmap::AppearAsButton(bool on) {
  if (on == appearAsButton) return;
  appearAsButton = on;
  // Calling SetBitmap again refades the disabled image, resets the best size and repaints with the
  // new look.
  SetBitmap(bitmapNormal);
}

bool ZUVStaticBitmap::EnableBitmapCentering(bool on) {
  centreImage = on;
  needsRedraw = true;
  Refresh();
  return centreImage;
}

bool ZUVStaticBitmap::SetSelected(bool on) {
  selectionFrame = on;
  needsRedraw = true;
  return selectionFrame;
}

bool ZUVStaticBitmap::Enable(bool enable) {
  // Returns wxControl's answer, whether the state changed; the control is redrawn either way.
  const bool changed = wxControl::Enable(enable);
  needsRedraw = true;
  Refresh();
  return changed;
}

bool ZUVStaticBitmap::Disable() { return Enable(false); }

bool ZUVStaticBitmap::SetBackgroundColour(const wxColour& colour) {
  const bool changed = wxControl::SetBackgroundColour(colour);
  // Sticky: once any call changed the colour, render paints the control's own colour instead of
  // the ancestor's.
  hasCustomBackground = hasCustomBackground || changed;
  if (!hasCustomDisabled) bitmapDisabled = HalfFaded(bitmapNormal, GetBackgroundColour());
  needsRedraw = true;
  Refresh();
  return changed;
}

// The largest width and height among the normal, disabled, active and selected images; the toggled
// one is not counted. A 64x64 normal and a 32x32 active image give 64x64, or 68x70 with the button
// look, which leaves room on each side for the 2 px and 3 px offset render uses.
wxSize ZUVStaticBitmap::DoGetBestSize() const {
  wxSize best(0, 0);
  for (const wxBitmap* b : {&bitmapNormal, &bitmapDisabled, &bitmapActive, &bitmapSelected}) {
    if (!b->IsOk()) continue;
    best.x = std::max(best.x, b->GetWidth());
    best.y = std::max(best.y, b->GetHeight());
  }
  if (appearAsButton) best += wxSize(4, 6);
  return best;
}

wxColour ZUVStaticBitmap::InheritedBackground() const {
  // GTK 3 cannot read back what is on the screen, so the control stands on the colour
  // that its nearest ancestor set, or on the system's window colour.
  for (const wxWindow* w = GetParent(); w != nullptr; w = w->GetParent()) {
    if (w->UseBackgroundColour()) return w->GetBackgroundColour();
    // The walk stops at the top-level window, so a dialog never takes its owner's colour.
    if (w->IsTopLevel()) break;
  }
  return System(wxSYS_COLOUR_WINDOW);
}

void ZUVStaticBitmap::render(wxDC& dc) {
  const wxSize size = GetClientSize();
  const int width = size.x;
  const int height = size.y;
  const wxColour background = GetBackgroundColour();

  // Step 3: which image, with or without the face, raised or sunken.
  wxBitmap image = bitmapNormal;
  // Priority is disabled, then toggled, then hover, then pressed. A state image replaces the drawn
  // face, and at rest there is never a face, so a button-look control with only a normal bitmap is
  // flat at rest and gets a face on hover and press.
  bool face = appearAsButton;
  bool sunken = toggleValue && appearAsButton;
  if (!IsEnabled()) {
    if (bitmapDisabled.IsOk()) {
      image = bitmapDisabled;
      face = false;
    }
  } else if (sunken) {
    if (bitmapToggled.IsOk()) {
      image = bitmapToggled;
      face = false;
    } else if (bitmapSelected.IsOk()) {
      image = bitmapSelected;
      face = false;
    }
  } else if (mouseState == 1) {
    if (bitmapActive.IsOk()) {
      image = bitmapActive;
      face = false;
    }
  } else if (mouseState == 2) {
    if (bitmapSelected.IsOk()) {
      image = bitmapSelected;
      face = false;
    } else if (bitmapActive.IsOk()) {
      image = bitmapActive;
      face = false;
    }
    // Pressing always counts as sunken, which picks the darker face and edge colours in step 5.
    sunken = true;
  } else {
    face = false;
  }

  // Step 4: the background of the whole area.
  const wxColour under = (hasCustomBackground || face) ? background : InheritedBackground();
  dc.SetBackground(wxBrush(under, wxBRUSHSTYLE_SOLID));
  dc.Clear();

  // Step 5: face and edge colours.
  const wxColour white(255, 255, 255);
  wxColour f1 = white, f2 = System(wxSYS_COLOUR_ACTIVEBORDER);
  wxColour light = System(wxSYS_COLOUR_BTNSHADOW), dark = System(wxSYS_COLOUR_3DDKSHADOW);
  // Toggled and sunken gets a white bottom and a dark top edge; pressed alone gets a flat shadow
  // face.
  if (sunken && toggleValue) {
    f2 = white;
    light = System(wxSYS_COLOUR_3DDKSHADOW);
    dark = System(wxSYS_COLOUR_3DLIGHT);
  } else if (sunken) {
    f1 = f2 = System(wxSYS_COLOUR_BTNSHADOW);
    light = System(wxSYS_COLOUR_3DDKSHADOW);
    dark = System(wxSYS_COLOUR_BTNFACE);
  }

  // Step 6: the face, shaded from top to bottom.
  if (face) {
    dc.SetBrush(wxBrush(f1, wxBRUSHSTYLE_SOLID));
    dc.SetPen(wxPen(background, 1));
    dc.DrawRoundedRectangle(0, 0, width, height, 4);
    for (int y = 1; y <= height - 2; ++y) {
      // Row insets follow the corner radius of 4: y=1 starts at x=3 and y=2 at x=2, the bottom two
      // rows mirror that, and every other row starts at 1.
      const int x0 = y < 3 ? 4 - y : (y > height - 4 ? y - height + 5 : 1);
      // The shade grows with the square of the height fraction: in a 32 px control, row 16 gets
      // p=0.25, so the upper half stays close to f1.
      const double p = std::pow(static_cast<double>(y) / height, 2.0);
      dc.SetPen(wxPen(Blend(f1, f2, p), 1));
      dc.DrawLine(x0, y, width - x0, y);
    }
  }

  // Step 7: the image and the selection frame.
  if (image.IsOk()) {
    // Centring truncates odd differences; otherwise the image sits at the fixed 2,3 offset
    // DoGetBestSize leaves room for.
    const int x = centreImage ? (width - image.GetWidth()) / 2 : 2;
    const int y = centreImage ? (height - image.GetHeight()) / 2 : 3;
    dc.DrawBitmap(image, x, y, true);
  }
  if (selectionFrame) {
    // The brush is restored so the frame's transparent brush does not stay selected in the memory
    // DC.
    const wxBrush previous = dc.GetBrush();
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(wxColour(120, 120, 120), 3, wxPENSTYLE_SOLID));
    dc.DrawRoundedRectangle(0, 0, width, height, 4);
    dc.SetBrush(previous);
  }

  // Step 8: the edge.
  if (face) {
    auto point = [&dc](int x, int y, const wxColour& c) {
      dc.SetPen(wxPen(c, 1));
      dc.DrawPoint(x, y);
    };
    dc.SetPen(wxPen(light, 1));
    dc.DrawLine(3, 0, width - 3, 0);
    for (int y = 1; y <= height - 2; ++y) {
      int x = 0;
      double a = 0, b = 1;
      // Top corner rows: y=1 puts the pixels at x=2 with the right one at b=0.5, and y=2 puts them
      // at x=1 with b=0.75. Middle rows are light on the left and dark on the right.
      if (y < 3) {
        x = 3 - y;
        b = 1 - (3 - y) / 4.0;
      } else if (y > height - 4) {
        x = y - height + 4;
        a = x / 4.0;
      }
      point(x, y, Blend(light, dark, a));
      point(width - x - 1, y, Blend(light, dark, b));
    }
    dc.SetPen(wxPen(dark, 1));
    dc.DrawLine(3, height - 1, width - 3, height - 1);
    const wxColour mean((light.Red() + dark.Red()) / 2, (light.Green() + dark.Green()) / 2,
                        (light.Blue() + dark.Blue()) / 2);
    // The four corner pixels are blended halfway into the background to soften the rounded
    // outline.
    point(width - 2, 1, Blend(mean, background, 0.5));
    point(1, height - 2, Blend(mean, background, 0.5));
    point(1, 1, Blend(light, background, 0.5));
    point(width - 2, height - 2, Blend(background, dark, 0.5));
  }
}

void ZUVStaticBitmap::OnPaint(wxPaintEvent&) {
  // The wxPaintDC is made before any early return, because a paint handler must create one for the
  // paint to complete.
  wxPaintDC dc(this);
  if (!IsShown()) return;
  const wxSize size = GetClientSize();
  if (size.x <= 0 || size.y <= 0) return;
  // A new bitmap's content is undefined, so replacing it forces a full render.
  if (!cachedImage || !cachedImage->IsOk() || cachedImage->GetSize() != size) {
    cachedImage = std::make_unique<wxBitmap>(size.x, size.y);
    needsRedraw = true;
  }
  if (needsRedraw) {
    wxMemoryDC memory(*cachedImage);
    render(memory);
    // The bitmap is deselected from the memory DC before it is drawn elsewhere.
    memory.SelectObject(wxNullBitmap);
    needsRedraw = false;
  }
  dc.DrawBitmap(*cachedImage, 0, 0, false);
}

void ZUVStaticBitmap::SendClick() {
  wxCommandEvent click(wxEVT_BUTTON, GetId());
  click.SetEventObject(this);
  // Handled at once by this control's handler; as a command event it then goes up to the parents,
  // such as the row's event table.
  HandleWindowEvent(click);
}

void ZUVStaticBitmap::OnMouse(wxMouseEvent& event) {
  const int before = mouseState;
  int s = mouseState;
  const wxEventType type = event.GetEventType();
  auto pointerInside = [this]() {
    const wxPoint p = ScreenToClient(wxGetMousePosition());
    const wxSize size = GetSize();
    return p.x >= 0 && p.x < size.x && p.y >= 0 && p.y < size.y;
  };
  if (IsEnabled()) {
    if (type == wxEVT_ENTER_WINDOW) {
      // Re-entering while a held press keeps the capture resumes the pressed look.
      s = (event.LeftIsDown() && HasCapture()) ? 2 : 1;
    } else if (type == wxEVT_LEAVE_WINDOW) {
      s = 0;
    } else if (type == wxEVT_LEFT_DOWN) {
      // The capture makes sure the release is seen even when it happens outside the control.
      if (!HasCapture()) CaptureMouse();
      s = 2;
    } else if (type == wxEVT_LEFT_UP) {
      if (HasCapture()) ReleaseMouse();
      // The click is sent only if the state is still 2 at release; dragging out sets 0, so
      // releasing outside sends nothing.
      if (s == 2) SendClick();
      s = pointerInside() ? 1 : 0;
    } else if (type == wxEVT_LEFT_DCLICK) {
      // A down, up, double-click, up sequence sends two clicks: one on the first up and one here.
      // The last up finds state 1 and sends none.
      SendClick();
      s = 1;
    } else if (event.LeftIsDown() && HasCapture()) {
      const bool inside = pointerInside();
      if (s != 0 && !inside)
        s = 0;
      else if (s == 0 && inside)
        s = 2;
    }
  } else if (type == wxEVT_LEAVE_WINDOW) {
    // A disabled control only resets its state when the pointer leaves.
    s = 0;
  }
  if (s != before) {
    mouseState = s;
    bool repaint = appearAsButton;
    if (!repaint) {
      // Maps a state to the image really shown: pressed without a selected image looks like hover,
      // and hover without an active image looks like rest. With only a normal bitmap, every change
      // maps to 0 and nothing repaints.
      auto visible = [this](int state) {
        if (state == 2 && !bitmapSelected.IsOk()) state = 1;
        if (state == 1 && !bitmapActive.IsOk()) state = 0;
        return state;
      };
      repaint = visible(before) != visible(s);
    }
    if (repaint) {
      needsRedraw = true;
      Refresh();
    }
  }
  // Skipped so that parents and default handling still see the mouse.
  event.Skip();
}

void ZUVStaticBitmap::OnSysColorChange(wxSysColourChangedEvent& event) {
  if (!hasCustomDisabled) bitmapDisabled = HalfFaded(bitmapNormal, GetBackgroundColour());
  needsRedraw = true;
  Refresh();
  event.Skip();
}

void ZUVStaticBitmap::OnEraseBackground(wxEraseEvent&) {}

void ZUVStaticBitmap::OnMove(wxMoveEvent& event) {
  needsRedraw = true;
  Refresh();
  event.Skip();
}

void ZUVStaticBitmap::OnLostFocus(wxFocusEvent& event) { event.Skip(); }

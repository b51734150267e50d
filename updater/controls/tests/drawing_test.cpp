// Pixels of the owner-drawn controls, drawn through render() into a memory DC.
#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <functional>
#include <memory>
#include <vector>

#include "controls/BackgroundPanel.h"
#include "controls/ZUTabMenuButton.h"
#include "controls/ZUVCustomButton.h"
#include "controls/ZUVStaticBitmap.h"
#include "embedded_images.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmutilities.h"
#include "foundation/authorization.h"
#include "gui_support.h"
#include "platform/paths.h"
#include "testsupport/xvfb.h"

namespace tavro::controls::testing {
namespace {

// Passed to every RenderToImage call as its colour argument; its odd value cannot be mistaken for
// any colour the tests expect.
const wxColour kGround(1, 2, 3);

class DrawingTest : public ::testing::Test {
 protected:
  void SetUp() override { frame_ = NewTestFrame(); }
  // A top-level window's Destroy is deferred until the event loop is idle, so Pump lets the frame
  // and the controls created on it go before the next test starts.
  void TearDown() override {
    frame_->Hide();
    frame_->Destroy();
    Pump();
  }
  wxFrame* frame_ = nullptr;
};

// --- owner-drawn button ---

TEST_F(DrawingTest, ButtonDefaultSizes) {
  auto* a = new ZUVCustomButton(frame_, 10, "A", wxSize(-1, -1));
  // -1 in a dimension takes the default, 120 wide and 35 high; the second button keeps its given
  // width of 200 while its height still falls back to 35.
  EXPECT_EQ(a->GetSize(), wxSize(120, 35));
  EXPECT_EQ(a->GetMinSize(), wxSize(120, 35));
  auto* b = new ZUVCustomButton(frame_, 11, "B", wxSize(200, -1));
  EXPECT_EQ(b->GetSize(), wxSize(200, 35));
}

TEST_F(DrawingTest, ButtonFillAndOutline) {
  auto* button = new ZUVCustomButton(frame_, 10, wxEmptyString, wxSize(-1, -1));
  const wxSize size = button->GetClientSize();
  wxImage img = RenderToImage(button, size, kGround);
  // No border colour: the outline is the background colour, no visible border.
  EXPECT_EQ(PixelAt(img, 0, 0), wxColour(44, 44, 44));
  EXPECT_EQ(PixelAt(img, 60, 17), wxColour(44, 44, 44));

  // The pixels show the first colour filling the face and the third drawing the outline: columns
  // 0, 1 and the last, and row 1, are blue, while (6, 6) inside is white.
  button->SetButtonStyles(COLOR_WHITE, COLOR_BLUE, COLOR_BLUE);
  img = RenderToImage(button, size, kGround);
  EXPECT_EQ(PixelAt(img, 0, 17), COLOR_BLUE);
  EXPECT_EQ(PixelAt(img, 1, 17), COLOR_BLUE);
  EXPECT_EQ(PixelAt(img, size.x - 1, 17), COLOR_BLUE);
  EXPECT_EQ(PixelAt(img, 60, 1), COLOR_BLUE);
  EXPECT_EQ(PixelAt(img, 6, 6), COLOR_WHITE);

  // With no border colour the outline takes the fill colour, so columns 0 and 1 turn white.
  button->SetButtonStyles(COLOR_WHITE, COLOR_BLUE, wxNullColour);
  img = RenderToImage(button, size, kGround);
  EXPECT_EQ(PixelAt(img, 0, 17), COLOR_WHITE);
  EXPECT_EQ(PixelAt(img, 1, 17), COLOR_WHITE);
}

TEST_F(DrawingTest, ButtonPressedLightensAndDisabledWins) {
  auto* button = new ZUVCustomButton(frame_, 10, wxEmptyString, wxSize(-1, -1));
  button->SetButtonStyles(COLOR_BLUE, COLOR_WHITE, COLOR_GREY_DARK);
  const wxSize size = button->GetClientSize();
  wxMouseEvent down(wxEVT_LEFT_DOWN);
  down.SetEventObject(button);
  // Sending the left-down event straight to the handler presses the button without a real pointer.
  button->GetEventHandler()->ProcessEvent(down);
  ASSERT_TRUE(button->IsPressed());
  wxImage img = RenderToImage(button, size, kGround);
  // While pressed, fill and border are each lightened by ChangeLightness(130).
  EXPECT_EQ(PixelAt(img, 60, 17), COLOR_BLUE.ChangeLightness(130));
  EXPECT_EQ(PixelAt(img, 0, 17), COLOR_GREY_DARK.ChangeLightness(130));

  // The button is still pressed here, yet both colours come from MakeDisabled(255) on the
  // unlightened colours, so the disabled look wins over the pressed one.
  button->Disable();
  img = RenderToImage(button, size, kGround);
  // MakeDisabled changes the colour it is called on, so copies are taken first.
  wxColour disabledFill = COLOR_BLUE;
  wxColour disabledBorder = COLOR_GREY_DARK;
  EXPECT_EQ(PixelAt(img, 60, 17), disabledFill.MakeDisabled(255));
  EXPECT_EQ(PixelAt(img, 0, 17), disabledBorder.MakeDisabled(255));
}

// A state the program sets reaches the screen in the toolkit's next paint pass: what the
// X server shows is what render() draws for that state.
TEST_F(DrawingTest, ButtonStateChangesReachTheScreen) {
  auto* button = new ZUVCustomButton(frame_, 10, wxEmptyString, wxSize(-1, -1));
  // Pumping before the first read lets the button be shown and painted.
  Pump(100);
  const wxSize size = button->GetClientSize();
  auto onScreen = [button](int x, int y) {
    const wxPoint at = button->ClientToScreen(wxPoint(x, y));
    const std::vector<std::uint32_t> pixel = tavro::testing::ReadScreenArea(at.x, at.y, 1, 1);
    if (pixel.empty()) return wxColour();
    // The screen pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; an empty
    // read gives an invalid wxColour, which fails the comparison.
    return wxColour((pixel[0] >> 16) & 0xff, (pixel[0] >> 8) & 0xff, pixel[0] & 0xff);
  };
  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const Change table[] = {
      {"styles", [button] { button->SetButtonStyles(*wxRED, *wxWHITE, wxNullColour); }},
      {"disabled", [button] { button->EnableAndRefresh(false); }},
      {"enabled", [button] { button->Enable(true); }},
      {"border", [button] { button->SetButtonStyles(*wxBLUE, *wxWHITE, *wxGREEN); }},
      {"disabled again", [button] { button->Disable(); }},
  };
  // Each change is applied and painted by pumping the loop. Two points, near the top-left corner
  // and at the top middle, are then compared between the screen and a fresh render, and
  // SCOPED_TRACE names the change in any failure.
  for (const Change& c : table) {
    SCOPED_TRACE(c.what);
    c.apply();
    Pump(100);
    const wxImage drawn = RenderToImage(button, size, kGround);
    for (const wxPoint& p : {wxPoint(1, 1), wxPoint(size.x / 2, 3)})
      EXPECT_EQ(onScreen(p.x, p.y), PixelAt(drawn, p.x, p.y)) << p.x << "," << p.y;
  }
}

TEST_F(DrawingTest, ButtonLabelKeepsAmpersand) {
  auto* button = new ZUVCustomButton(frame_, 10, "Save & Go", wxSize(-1, -1));
  // Both GetLabelText and RemoveMnemonics of GetLabel must give back the single ampersand, so it
  // is kept as text and not taken as a mnemonic marker.
  EXPECT_EQ(button->GetLabelText(), "Save & Go");
  EXPECT_EQ(wxControl::RemoveMnemonics(button->GetLabel()), "Save & Go");
}

// --- tab menu button ---

TEST_F(DrawingTest, TabNotchCornersForOddHeight) {
  auto* tab = new ZUTabMenuButton(frame_, 6032, wxBitmap(16, 16), wxSize(-1, 40));
  // SetSize replaces the constructor's height of 40 with the odd height 41, so halving the height
  // rounds down.
  tab->SetSize(50, 41);
  const wxSize size = tab->GetClientSize();
  ASSERT_EQ(size, wxSize(50, 41));
  const wxColour grey = COLOR_GREY_DARK;

  // With the pointer off, columns 36 to 49 show only grey on every one of the 41 rows.
  wxImage off = RenderToImage(tab, size, grey);
  for (int y = 0; y < 41; ++y)
    for (int x = 36; x < 50; ++x) ASSERT_EQ(PixelAt(off, x, y), grey) << x << "," << y;

  tab->ShowPointer(true);
  tab->ShowPointer(true);  // a second call draws the same notch
  wxImage on = RenderToImage(tab, size, grey);
  // h / 2 = 20: apex (40, 20), base from (50, 10) to (50, 30).
  EXPECT_EQ(PixelAt(on, 49, 20), COLOR_WINDOW_BACKGROUND);
  EXPECT_EQ(PixelAt(on, 49, 12), COLOR_WINDOW_BACKGROUND);
  EXPECT_EQ(PixelAt(on, 49, 28), COLOR_WINDOW_BACKGROUND);
  EXPECT_EQ(PixelAt(on, 44, 20), COLOR_WINDOW_BACKGROUND);
  // Rows 8 and 32 lie outside the base's span of rows 10 to 30, and column 38 lies left of the
  // apex at 40, so all three stay grey.
  EXPECT_EQ(PixelAt(on, 49, 8), grey);
  EXPECT_EQ(PixelAt(on, 49, 32), grey);
  EXPECT_EQ(PixelAt(on, 38, 20), grey);
  EXPECT_EQ(PixelAt(on, 44, 13), grey);  // outside the slanted edge

  tab->ShowPointer(false);
  // Hiding the pointer brings grey back at the notch's centre.
  EXPECT_EQ(PixelAt(RenderToImage(tab, size, grey), 49, 20), grey);
}

TEST_F(DrawingTest, TabBackgroundColourAnswersForTheInnerButton) {
  auto* tab = new ZUTabMenuButton(frame_, 6032, wxBitmap(16, 16), wxSize(-1, 40));
  // The tab passes its background colour and label on to its inner button: the second identical
  // SetBackgroundColour returns false, and the label lands on the button, not on the tab.
  EXPECT_TRUE(tab->SetBackgroundColour(COLOR_GREY_DARK));
  EXPECT_EQ(tab->GetBackgroundColour(), COLOR_GREY_DARK);
  EXPECT_FALSE(tab->SetBackgroundColour(COLOR_GREY_DARK));  // the button had it already
  tab->SetLabel("Updates");
  EXPECT_EQ(tab->GetInnerButton()->GetLabel(), "Updates");
  EXPECT_NE(tab->GetLabel(), "Updates");
  // The inner button carries the tab's id and is a child of the tab.
  EXPECT_EQ(tab->GetInnerButton()->GetId(), 6032);
  EXPECT_EQ(tab->GetInnerButton()->GetParent(), tab);
}

// --- bitmap control ---

wxBitmap MarkedImage() {
  // 64 x 64 green; (4, 4) red, (0, 0) yellow.
  wxImage img(64, 64);
  img.SetRGB(wxRect(0, 0, 64, 64), 0, 200, 0);
  img.SetRGB(4, 4, 255, 0, 0);
  img.SetRGB(0, 0, 255, 255, 0);
  return wxBitmap(img);
}

TEST_F(DrawingTest, BitmapOriginCentredAndCorner) {
  auto* control = new ZUVStaticBitmap(frame_, wxID_ANY, MarkedImage(), wxDefaultPosition,
                                      wxSize(56, 56), wxBORDER_NONE);
  control->SetBackgroundColour(COLOR_WHITE);
  const wxSize size = control->GetClientSize();
  ASSERT_EQ(size, wxSize(56, 56));
  // Centring the 64-pixel image in the 56-pixel control gives an origin of (56 - 64) / 2 = -4 on
  // both axes.
  wxImage img = RenderToImage(control, size, kGround);
  EXPECT_EQ(PixelAt(img, 0, 0), wxColour(255, 0, 0));  // image (4, 4) at (0, 0): origin -4
  EXPECT_EQ(PixelAt(img, 55, 55), wxColour(0, 200, 0));

  control->EnableBitmapCentering(false);
  img = RenderToImage(control, size, kGround);
  EXPECT_EQ(PixelAt(img, 2, 3), wxColour(255, 255, 0));  // image (0, 0) at (2, 3)
  // Column 1 and row 2, just outside that origin, show the set background, so nothing of the image
  // is drawn to the left of it or above it.
  EXPECT_EQ(PixelAt(img, 1, 3), COLOR_WHITE);
  EXPECT_EQ(PixelAt(img, 2, 2), COLOR_WHITE);
}

TEST_F(DrawingTest, DisabledPixelBlendsTowardsBackgroundAndKeepsAlpha) {
  wxImage src(2, 1);
  src.SetAlpha();
  src.SetRGB(0, 0, 200, 100, 0);
  src.SetAlpha(0, 0, 77);
  src.SetRGB(1, 0, 0, 0, 0);
  src.SetAlpha(1, 0, 255);
  const wxBitmap out =
      ZUVStaticBitmap::CreateDisabledBitmap(wxBitmap(src), wxColour(253, 253, 254), 0.5f);
  const wxImage img = out.ConvertToImage();
  ASSERT_TRUE(img.HasAlpha());
  // Each channel is the truncated midpoint with the background: (200 + 253) / 2 = 226.5 gives 226,
  // (100 + 253) / 2 gives 176, (0 + 254) / 2 = 127; the black pixel gives 126, 126, 127.
  EXPECT_EQ(PixelAt(img, 0, 0), wxColour(226, 176, 127));
  EXPECT_EQ(img.GetAlpha(0, 0), 77);
  EXPECT_EQ(PixelAt(img, 1, 0), wxColour(126, 126, 127));
  EXPECT_EQ(img.GetAlpha(1, 0), 255);
  // An invalid source comes back as it was.
  EXPECT_FALSE(ZUVStaticBitmap::CreateDisabledBitmap(wxNullBitmap, *wxWHITE, 0.5f).IsOk());
}

TEST_F(DrawingTest, BitmapDisabledLookUsesSynthesisedImageUnlessCustom) {
  wxImage one(4, 4);
  one.SetRGB(wxRect(0, 0, 4, 4), 200, 100, 0);
  auto* control = new ZUVStaticBitmap(frame_, wxID_ANY, wxBitmap(one), wxDefaultPosition,
                                      wxSize(4, 4), wxBORDER_NONE);
  control->SetBackgroundColour(wxColour(253, 253, 254));
  control->Disable();
  // With no custom disabled image, the control shows the same blend as above: (200, 100, 0) on
  // (253, 253, 254) gives (226, 176, 127).
  EXPECT_EQ(PixelAt(RenderToImage(control, wxSize(4, 4), kGround), 1, 1), wxColour(226, 176, 127));

  wxImage custom(4, 4);
  custom.SetRGB(wxRect(0, 0, 4, 4), 9, 9, 9);
  // After the main bitmap is set again, the background changes and a system colour change event
  // arrives, the pixel is still the custom (9, 9, 9).
  control->SetBitmapDisabled(wxBitmap(custom));
  control->SetBitmap(wxBitmap(one));
  control->SetBackgroundColour(*wxBLACK);
  wxSysColourChangedEvent change;
  control->GetEventHandler()->ProcessEvent(change);
  EXPECT_EQ(PixelAt(RenderToImage(control, wxSize(4, 4), kGround), 1, 1), wxColour(9, 9, 9));
}

// Linear mix from p at t = 0 to q at t = 1, each channel truncated towards zero, as the expected
// pixels require.
wxColour Blend(const wxColour& p, const wxColour& q, double t) {
  auto ch = [t](int a, int b) {
    return static_cast<unsigned char>(static_cast<int>(a * (1 - t) + b * t));
  };
  return wxColour(ch(p.Red(), q.Red()), ch(p.Green(), q.Green()), ch(p.Blue(), q.Blue()));
}

TEST_F(DrawingTest, ButtonLookFaceAndEdgeFollowTheFormulas) {
  const int w = 30, h = 20;
  auto* control = new ZUVStaticBitmap(frame_, wxID_ANY, wxNullBitmap, wxDefaultPosition,
                                      wxSize(w, h), ZUVStaticBitmap::kButtonLookStyle);
  ASSERT_TRUE(control->IsAppearingAsButton());
  const wxColour bg(200, 180, 160);
  control->SetBackgroundColour(bg);
  // The pointer over the control shows the raised face.
  wxMouseEvent enter(wxEVT_ENTER_WINDOW);
  control->GetEventHandler()->ProcessEvent(enter);
  // The raised face is drawn only in mouse state 1, which the enter event must set.
  ASSERT_EQ(control->GetMouseState(), 1);
  const wxImage img = RenderToImage(control, wxSize(w, h), kGround);
  const wxColour f1(255, 255, 255);
  const wxColour f2 = wxSystemSettings::GetColour(wxSYS_COLOUR_ACTIVEBORDER);
  const wxColour light = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
  const wxColour dark = wxSystemSettings::GetColour(wxSYS_COLOUR_3DDKSHADOW);
  // Face rows blend F1 towards F2 by (y / h)^2.
  for (int y : {4, 10, 15})
    EXPECT_EQ(PixelAt(img, 10, y), Blend(f1, f2, (y / 20.0) * (y / 20.0))) << y;
  // Edges: light on the top and the left, dark at the bottom and the right.
  EXPECT_EQ(PixelAt(img, 10, 0), light);
  EXPECT_EQ(PixelAt(img, 10, h - 1), dark);
  EXPECT_EQ(PixelAt(img, 0, 10), light);
  EXPECT_EQ(PixelAt(img, w - 1, 10), dark);
  EXPECT_EQ(PixelAt(img, w - 3, 1), Blend(light, dark, 0.5));  // y = 1: b = 1 - 2 / 4
  const wxColour mean((light.Red() + dark.Red()) / 2, (light.Green() + dark.Green()) / 2,
                      (light.Blue() + dark.Blue()) / 2);
  // The corner pixels are half-way mixes: top-left of light with the background, top-right of the
  // light and dark mean with the background, bottom-right of the background with dark.
  EXPECT_EQ(PixelAt(img, 1, 1), Blend(light, bg, 0.5));
  EXPECT_EQ(PixelAt(img, w - 2, 1), Blend(mean, bg, 0.5));
  EXPECT_EQ(PixelAt(img, w - 2, h - 2), Blend(bg, dark, 0.5));
}

TEST_F(DrawingTest, SelectionFrameIsGreyAndShowsAtTheNextPaint) {
  auto* control = new ZUVStaticBitmap(frame_, wxID_ANY, wxNullBitmap, wxDefaultPosition,
                                      wxSize(40, 40), wxBORDER_NONE);
  control->SetBackgroundColour(*wxWHITE);
  EXPECT_NE(PixelAt(RenderToImage(control, wxSize(40, 40), kGround), 0, 20),
            wxColour(120, 120, 120));
  // Pump and Update flush any pending paint, so NeedsRedraw starts false and its true after
  // SetSelected comes from the selection alone.
  Pump();
  control->Update();
  ASSERT_FALSE(control->NeedsRedraw());
  EXPECT_TRUE(control->SetSelected(true));
  EXPECT_TRUE(control->NeedsRedraw());
  EXPECT_EQ(PixelAt(RenderToImage(control, wxSize(40, 40), kGround), 0, 20),
            wxColour(120, 120, 120));
  // The grey frame sits on the left edge while the centre keeps the white background.
  EXPECT_EQ(PixelAt(RenderToImage(control, wxSize(40, 40), kGround), 20, 20), *wxWHITE);
}

TEST_F(DrawingTest, BitmapWithoutSetColourStandsOnTheParentsColour) {
  auto* panel = new wxPanel(frame_, wxID_ANY, wxPoint(0, 0), wxSize(100, 100));
  panel->SetBackgroundColour(COLOR_MAIN_ROW_BACKGROUND);
  auto* control = new ZUVStaticBitmap(panel, wxID_ANY, wxNullBitmap, wxPoint(0, 0), wxSize(10, 10),
                                      wxBORDER_NONE);
  EXPECT_EQ(PixelAt(RenderToImage(control, wxSize(10, 10), kGround), 5, 5),
            COLOR_MAIN_ROW_BACKGROUND);
}

TEST_F(DrawingTest, BestSizeCountsTheLargestImages) {
  auto* control = new ZUVStaticBitmap(frame_, wxID_ANY, wxBitmap(16, 16));
  control->SetBitmapDisabled(wxBitmap(20, 12));
  control->SetBitmapToggled(wxBitmap(50, 50));  // not counted
  // The best size takes the larger width and height of the main and disabled bitmaps: max(16, 20)
  // by max(16, 12).
  EXPECT_EQ(control->GetBestSize(), wxSize(20, 16));
  control->AppearAsButton(true);
  // The button look adds 4 to the width and 6 to the height: 20 + 4 = 24 and 16 + 6 = 22.
  EXPECT_EQ(control->GetBestSize(), wxSize(24, 22));
}

TEST_F(DrawingTest, CacheFollowsTheClientSize) {
  auto* control = new ZUVStaticBitmap(frame_, wxID_ANY, wxBitmap(16, 16), wxPoint(10, 10),
                                      wxSize(30, 30), wxBORDER_NONE);
  // Refresh, Update and Pump force a paint, which builds the cached image at the client size;
  // after the resize the next paint builds it again at 45 by 25.
  control->Refresh();
  control->Update();
  Pump();
  ASSERT_NE(control->GetCachedImage(), nullptr);
  EXPECT_EQ(control->GetCachedImage()->GetSize(), wxSize(30, 30));
  control->SetSize(45, 25);
  control->Refresh();
  control->Update();
  Pump();
  EXPECT_EQ(control->GetCachedImage()->GetSize(), wxSize(45, 25));
}

// --- background panel ---

TEST_F(DrawingTest, BackgroundPictureSitsAtTheLowerLeftCorner) {
  auto* panel = new BackgroundPanel(frame_);
  ASSERT_EQ(panel->GetImage().GetSize(), wxSize(288, 106));
  // The picture's dark ring passes through (264, 40).
  for (int height : {300, 100}) {
    panel->SetSize(300, height);
    const int top = height - 106;  // 194 and -6
    const wxImage img = RenderToImage(panel, wxSize(300, height), COLOR_WINDOW_BACKGROUND);
    EXPECT_EQ(PixelAt(img, 264, top + 40), wxColour(44, 44, 44)) << height;
    EXPECT_EQ(PixelAt(img, 250, top + 40), COLOR_WINDOW_BACKGROUND) << height;  // ring's hole
    // Only when the picture starts inside the panel is there a row above it to check.
    if (top > 0) {
      EXPECT_EQ(PixelAt(img, 264, top - 1), COLOR_WINDOW_BACKGROUND);
    }
  }
}

// Makes no assertions: it lays out a strip of two tabs, the first with its pointer shown, beside a
// background panel, and saves a screenshot of the frame.
TEST_F(DrawingTest, ScreenshotsOfTabStripAndBackground) {
  frame_->SetSize(360, 300);
  auto* strip = new wxPanel(frame_, wxID_ANY, wxPoint(0, 0), wxSize(50, 300));
  strip->SetBackgroundColour(COLOR_GREY_DARK);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  wxBitmap icon = LoadMemoryBitmap(driver_updater_download_png, driver_updater_download_png_length);
  auto* updates = new ZUTabMenuButton(strip, 6032, icon, wxSize(-1, 40));
  auto* prefs = new ZUTabMenuButton(strip, 6034, icon, wxSize(-1, 40));
  updates->SetBackgroundColour(COLOR_GREY_DARK);
  prefs->SetBackgroundColour(COLOR_GREY_DARK);
  sizer->Add(updates, 0, wxEXPAND | wxTOP, 20);
  sizer->Add(prefs, 0, wxEXPAND | wxTOP, 10);
  strip->SetSizer(sizer);
  strip->Layout();
  updates->ShowPointer(true);
  auto* bg = new BackgroundPanel(frame_);
  bg->SetSize(60, 0, 300, 300);
  Screenshot(frame_, "tab_strip_and_background_panel");
}

}  // namespace
}  // namespace tavro::controls::testing

// --- analytics tooltip ---

namespace tavro::controls::testing {
namespace {

class TooltipTest : public DrawingTest {
 protected:
  void SetUp() override {
    DrawingTest::SetUp();
    tavro::paths::OverrideResourcesDirectory(UPDATER_APP_RESOURCES);
    // The global locale is saved here and put back in TearDown.
    saved_ = currentWZMLocale;
    currentWZMLocale = "en";
    SetAnalyticsTooltipFaceForTesting("DejaVu Sans");
  }
  void TearDown() override {
    // TearDown undoes SetUp in reverse order, hiding the tooltip first.
    showCustomToolTipForMac(false);
    currentWZMLocale = saved_;
    tavro::paths::OverrideResourcesDirectory("");
    DrawingTest::TearDown();
  }
  wxString saved_;
};

TEST_F(TooltipTest, ShowHideShowKeepsTheFirstHeight) {
  showCustomToolTipForMac(false);  // nothing shown: nothing happens
  EXPECT_EQ(AnalyticsTooltipWindow(), nullptr);

  showCustomToolTipForMac(true);
  wxWindow* first = AnalyticsTooltipWindow();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsShown());
  const wxString text = GetLocalizedStringFromMacBundle("AnalyticsTooltipMsg");
  EXPECT_NE(text, "AnalyticsTooltipMsg");  // the bundle's English table has the entry
  // The tooltip's 12 points are drawn as 12 pixels.
  const wxFont font =
      tavro::foundation::PointFont(12, wxFONTWEIGHT_NORMAL, false, wxS("DejaVu Sans"));
  // The expected height is the text's drawing height at width 245 minus 3.
  const int height = static_cast<int>(getHeightForStringDrawing(text, font, 245) - 3);
  EXPECT_EQ(AnalyticsTooltipHeight(), height);
  EXPECT_GT(height, 0);
  Screenshot(first, "analytics_tooltip");

  showCustomToolTipForMac(true);  // only raised
  EXPECT_EQ(AnalyticsTooltipWindow(), first);
  showCustomToolTipForMac(false);
  EXPECT_EQ(AnalyticsTooltipWindow(), nullptr);

  // Another text face would measure differently; the height stays the first one.
  SetAnalyticsTooltipFaceForTesting("DejaVu Serif");
  showCustomToolTipForMac(true);
  ASSERT_NE(AnalyticsTooltipWindow(), nullptr);
  EXPECT_EQ(AnalyticsTooltipHeight(), height);
}

TEST_F(TooltipTest, TextHeightCountsWrappedLines) {
  const wxFont font(wxFontInfo(12).FaceName("DejaVu Sans"));
  const float one = getHeightForStringDrawing("word", font, 245);
  EXPECT_GT(one, 0);
  // Height grows by one line for each line feed and each wrap: two ten-letter words at width 20
  // take two lines.
  EXPECT_EQ(getHeightForStringDrawing("one\ntwo", font, 245), 2 * one);
  EXPECT_EQ(getHeightForStringDrawing(wxString('x', 10) + " " + wxString('y', 10), font, 20),
            2 * one);
  EXPECT_EQ(getHeightForStringDrawing("", font, 245), 0);  // nothing to lay out
}

}  // namespace
}  // namespace tavro::controls::testing

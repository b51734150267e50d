// Sizes the windows give in points are drawn at that many pixels (a font's pixel size needs
// the display, so these run on the test's X server): the main heading among them, made once
// on first use.
#include <gtest/gtest.h>
#include <wx/font.h>

#include "foundation/wzmconstants.h"

namespace {

TEST(PointFonts, PointSizesAreDrawnAsThatManyPixels) {
  for (int points : {9, 11, 13, 24}) {
    const wxFont font = tavro::foundation::PointFont(points);
    ASSERT_TRUE(font.IsOk()) << points;
    // The toolkit keeps a size in its own units: read back, it may be a pixel off.
    EXPECT_NEAR(font.GetPixelSize().GetHeight(), points, 1) << points;
    EXPECT_EQ(font.GetStyle(), wxFONTSTYLE_NORMAL) << points;
  }
  EXPECT_EQ(tavro::foundation::PointFont(13, wxFONTWEIGHT_BOLD).GetWeight(), wxFONTWEIGHT_BOLD);
  EXPECT_TRUE(tavro::foundation::PointFont(13, wxFONTWEIGHT_NORMAL, true).GetUnderlined());
}

// The size is found with fewer questions to the screen than the toolkit's own search, and
// the fonts are kept: each must still be the font that search gives, whatever was asked
// before it (a kept font handed out again, a size estimated from another weight or face).
TEST(PointFonts, SameFontsAsTheToolkitsPixelSearch) {
  struct Case {
    int points;
    wxFontWeight weight;
    bool underlined;
    const char* face;
  };
  const Case cases[] = {
      {14, wxFONTWEIGHT_BOLD, false, ""},         {12, wxFONTWEIGHT_LIGHT, false, ""},
      {12, wxFONTWEIGHT_NORMAL, false, ""},       {13, wxFONTWEIGHT_NORMAL, true, ""},
      {24, wxFONTWEIGHT_NORMAL, false, ""},       {9, wxFONTWEIGHT_BOLD, false, ""},
      {12, wxFONTWEIGHT_NORMAL, false, "Geneva"}, {12, wxFONTWEIGHT_NORMAL, false, "DejaVu Sans"},
      {40, wxFONTWEIGHT_BOLD, false, "DejaVu Sans"}, {1, wxFONTWEIGHT_NORMAL, false, ""},
      {14, wxFONTWEIGHT_BOLD, false, ""},  // asked again
  };
  for (const Case& c : cases) {
    const wxString face = wxString::FromUTF8(c.face);
    const wxFont ours = tavro::foundation::PointFont(c.points, c.weight, c.underlined, face);
    const wxFont toolkit(wxSize(0, c.points), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                         c.weight, c.underlined, face, wxFONTENCODING_DEFAULT);
    ASSERT_TRUE(ours.IsOk()) << c.points << " " << c.face;
    EXPECT_EQ(ours.GetPointSize(), toolkit.GetPointSize()) << c.points << " " << c.face;
    EXPECT_EQ(ours.GetNativeFontInfoDesc(), toolkit.GetNativeFontInfoDesc())
        << c.points << " " << c.face;
    EXPECT_EQ(ours.GetUnderlined(), c.underlined) << c.points << " " << c.face;
  }
}

TEST(PointFonts, MainHeadingIsMadeOnceOnUse) {
  const wxFont& font = FONT_MAIN_HEADING;
  ASSERT_TRUE(font.IsOk());
  EXPECT_EQ(font.GetPixelSize().GetHeight(), 24);
  EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_NORMAL);
  EXPECT_FALSE(font.GetUnderlined());
  EXPECT_EQ(&FONT_MAIN_HEADING.Get(), &font);
}

}  // namespace

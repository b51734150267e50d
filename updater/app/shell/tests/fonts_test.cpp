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

TEST(PointFonts, MainHeadingIsMadeOnceOnUse) {
  const wxFont& font = FONT_MAIN_HEADING;
  ASSERT_TRUE(font.IsOk());
  EXPECT_EQ(font.GetPixelSize().GetHeight(), 24);
  EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_NORMAL);
  EXPECT_FALSE(font.GetUnderlined());
  EXPECT_EQ(&FONT_MAIN_HEADING.Get(), &font);
}

}  // namespace

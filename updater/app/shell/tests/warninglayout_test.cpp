// The warning dialog's widths from measured label widths, without a display.
#include <gtest/gtest.h>

#include "warninglayout.h"

namespace tavro::shell {
namespace {

TEST(WarningWidthsTest, ButtonAndDialogWidths) {
  struct Case {
    const char* name;
    int first;
    int second;
    bool hasSecond;
    int wantButton;
    int wantDialog;
  };
  // Every row fits one rule: the button is the wider measured label plus 15, but at least 140.
  // With a second label the dialog is twice the button plus 40, but at least 400; a lone button
  // leaves it at 400. For example, 166 gives a button of 181 and a dialog of 2 × 181 + 40 = 402.
  const Case table[] = {
      {"OK alone", 22, 0, false, 140, 400},
      {"nothing measured", 0, 0, false, 140, 400},
      {"wider second of 200", 100, 200, true, 215, 470},
      {"wider first of 200", 200, 100, true, 215, 470},
      {"both at the limit", 125, 125, true, 140, 400},
      {"long single label widens only the button", 300, 0, false, 315, 400},
      {"second width ignored without a second label", 10, 500, false, 140, 400},
      {"just over the limit keeps the default width", 126, 10, true, 141, 400},
      {"two buttons of 180 need exactly the default", 165, 0, true, 180, 400},
      {"two buttons of 181 widen the dialog", 166, 0, true, 181, 402},
      {"very long labels", 2000, 1900, true, 2015, 4070},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // With hasSecond false, the second width must not count, however large it is.
    const WarningWidths w = ComputeWarningWidths(c.first, c.second, c.hasSecond);
    EXPECT_EQ(w.button, c.wantButton);
    EXPECT_EQ(w.dialog, c.wantDialog);
  }
}

}  // namespace
}  // namespace tavro::shell

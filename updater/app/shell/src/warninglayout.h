// The warning dialog's widths from its measured button labels.
#pragma once

namespace tavro::shell {

// The narrowest button and the dialog's default width (the message text's width).
constexpr int kWarningMinButtonWidth = 140;
constexpr int kWarningDefaultWidth = 400;
// The message wraps this much inside the dialog's width.
constexpr int kWarningWrapMargin = 40;

struct WarningWidths {
  int button;  // B: the width each button is created with
  int dialog;  // W: the message text's width
};

// B = the wider label + 15, at least 140. With two buttons wider than 140 the dialog grows
// to hold both (2 x B + 40), never below its default width. `secondLabelWidth` counts only
// when `hasSecond`.
WarningWidths ComputeWarningWidths(int firstLabelWidth, int secondLabelWidth, bool hasSecond);

}  // namespace tavro::shell

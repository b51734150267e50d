// The text of the installable-options sheet: the width of UTF-8 labels in columns of the
// sheet's monospaced font, the wrapping of long labels, and the two-column sheet text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::installer {

class InstallerController;

// One installable option as the server query answers it (the query's optionAndValues
// record): the option's localized label, its value labels and one flag word per value (bit 0
// set: the server's current value). A value without a flag word counts as not current.
struct InstallableOption {
  std::string name;
  std::vector<std::string> values;
  std::vector<int> flags;
};

// Layout of the sheet: labels end in column 30, values start after ": ", a split value's
// second line starts after 33 blanks.
inline constexpr int kLabelRoom = 28;
inline constexpr int kValueRoom = 49;
inline constexpr size_t kMaxSheetOptions = 1000;
inline constexpr size_t kMaxSheetValues = 1000;

// What strGlyphs learns of a text besides its rounded width.
struct GlyphMeasure {
  // The width in glyph columns plus 0.5, before the truncation that rounds it.
  double widthPlusHalf = 0.5;
  // One flag per byte: true where a character begins (a byte below 80 hexadecimal or a
  // real UTF-8 lead byte), false on its continuation bytes. A byte that cannot be part of
  // a well-formed character stands for one glyph of its own, so a wrap never joins it with
  // its neighbours.
  std::vector<bool> glyphBeg;
  // True when the text ends before its last character's continuation bytes.
  bool endsInsideGlyph = false;
};

// The width of `text` in columns of the sheet's font, rounded: a character of any length
// counts 1, except a three-byte character whose lead byte is E3 to E9 (kana, CJK
// ideographs), which counts 1.675. When the text ends inside a character, prints
// "\nstrGlyphs : CAN'T EXIT IN THE MIDDLE OF A MULTI-BYTE GLYPH! <----..." on standard
// output. `measure`, when given, receives the unrounded width and the glyph starts.
int strGlyphs(std::string_view text, GlyphMeasure* measure = nullptr);

// The wrapped form of a label wider than 28 columns: lines of at most 28 bytes, split after
// the last blank or "/" at a byte index up to 28 (the separator is dropped) or else before the
// last character that begins at or before byte 28; the first line right-aligned to column 30,
// each following line set the same way after a line feed. Answers nullopt after a fatal
// report on `controller` when a line is not UTF-8 ("... is not UTF8 (1)" for a line that
// is followed by another, "(2)" for the last); "CFAF" is logged then.
std::optional<std::string> adjustLine(InstallerController& controller, std::string_view label);

// A server's text as a log line may carry it: bytes that are not UTF-8, and control bytes,
// as \xHH, so that a hostile text can neither break the log's lines nor drive a terminal.
std::string PrintableForLog(std::string_view text);

// Rebuilds controller.installableOptionsString from the options (at most 1000 options of at
// most 1000 values each): per option its right-aligned label, ": ", the current value (split
// once at a "+" or blank when wider than 49 columns) and a blank line. An option whose value
// " (NTA)" marks it untranslated disappears, unless it is the first. A label that is not
// UTF-8 makes the fatal report ("(4)" when unwrapped), logs "CFA" and stops; the text then
// holds the options before it. Value bytes that are not UTF-8 are shown as U+FFFD, so the
// text is always UTF-8. Labels and values end at a NUL byte, as the server's texts do.
void setInstallableOptionsString(InstallerController& controller,
                                 const std::vector<InstallableOption>& options);

}  // namespace tavro::installer

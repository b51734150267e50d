// The installable-options sheet's text: glyph widths, label wrapping and the sheet text.
// Characters are walked by the length their lead byte announces, so a wrap never cuts a
// character ("€" or Hangul included) and every text built here is UTF-8.
#include "installer/options_text.h"

#include <algorithm>
#include <iostream>

#include "installer/installer_controller.h"
#include "installer/installer_text.h"

namespace tavro::installer {

namespace {

constexpr long kMilliPerColumn = 1000;
constexpr long kMilliWide = 1675;  // kana and CJK ideographs (lead bytes E3 to E9)
constexpr int kLabelColumn = kLabelRoom + 2;
constexpr int kValueIndent = 33;
constexpr std::string_view kUntranslatedEmpty = " (NTA)";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The length its lead byte announces; 1 for an ASCII byte and for a byte that cannot lead.
size_t AnnouncedLength(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 1;
}

// One glyph of a text: where it starts, its length and its width in thousandths of a column.
// A lead byte takes the continuation bytes that follow it, up to the length it announces; a
// byte that cannot lead, or a lead cut short by a byte that does not continue it, is a
// glyph of its own, so the next real character still begins a glyph.
struct Glyph {
  size_t length;
  long milli;
  bool cutByEnd;  // the text ended before the announced length
};

Glyph GlyphAt(std::string_view text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  const size_t announced = AnnouncedLength(lead);
  size_t length = 1;
  while (length < announced && at + length < text.size() &&
         IsContinuation(static_cast<unsigned char>(text[at + length]))) {
    ++length;
  }
  const bool cutByEnd = length < announced && at + length == text.size();
  const bool wide = announced == 3 && length == 3 && lead >= 0xE3 && lead <= 0xE9;
  return {length, wide ? kMilliWide : kMilliPerColumn, cutByEnd};
}

int RoundColumns(long milli) {
  return static_cast<int>((milli + kMilliPerColumn / 2) / kMilliPerColumn);
}

// A text's glyph starts and running widths, so that any piece between two glyph starts is
// measured without walking it again (a long label is wrapped many times).
struct GlyphMap {
  explicit GlyphMap(std::string_view text)
      : isStart(text.size() + 1, false), milliBefore(text.size() + 1, 0) {
    long milli = 0;
    for (size_t at = 0; at < text.size();) {
      Glyph glyph = GlyphAt(text, at);
      isStart[at] = true;
      milliBefore[at] = milli;
      milli += glyph.milli;
      at += glyph.length;
    }
    isStart[text.size()] = true;
    milliBefore[text.size()] = milli;
  }
  // Rounded width of the bytes [from, to), both glyph starts.
  int Columns(size_t from, size_t to) const {
    return RoundColumns(milliBefore[to] - milliBefore[from]);
  }

  std::vector<bool> isStart;
  std::vector<long> milliBefore;
};

// Labels and values reach us from the server's C records, which end at a NUL byte.
std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

std::string Blanks(int count) { return std::string(static_cast<size_t>(std::max(count, 0)), ' '); }

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A value as the sheet can show it: every piece that is not UTF-8 becomes U+FFFD.
std::string ValidUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t length = GlyphAt(text, at).length;
    std::string_view piece = text.substr(at, length);
    out.append(IsValidUtf8(piece) ? piece : kReplacement);
    at += length;
  }
  return out;
}

// The fatal report for a label line that is not UTF-8; `where` tells which line it was.
void ReportNotUtf8(InstallerController& controller, std::string_view line, int where) {
  std::string ending = IsAscii(line) ? "' is ASCII, not UTF8 (" : "' is not UTF8 (";
  ending += std::to_string(where) + ")";
  controller.ReportAndAbort3s("Fatal error: '", PrintableForLog(line), ending);
}

// The current value, split once before the last "+" (or else blank) at byte 49 or earlier
// when it is wider than 49 columns; the separator opens the second line.
std::string LayOutValue(const std::string& value) {
  if (strGlyphs(value) <= kValueRoom) return value;
  const size_t last = std::min<size_t>(kValueRoom, value.size() - 1);
  size_t split = 0;
  for (char separator : {'+', ' '}) {
    for (size_t at = last; at >= 1 && split == 0; --at) {
      if (value[at] == separator) split = at;
    }
    if (split != 0) break;
  }
  if (split == 0) return value;
  return value.substr(0, split) + "\n" + Blanks(kValueIndent) + value.substr(split);
}

}  // namespace

std::string PrintableForLog(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t length = GlyphAt(text, at).length;
    std::string_view piece = text.substr(at, length);
    const unsigned char first = static_cast<unsigned char>(piece[0]);
    if (IsValidUtf8(piece) && first >= 0x20 && first != 0x7F) {
      out.append(piece);
    } else {
      for (char c : piece) {
        const unsigned char byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
      }
    }
    at += length;
  }
  return out;
}

int strGlyphs(std::string_view text, GlyphMeasure* measure) {
  long milli = 0;
  bool cutByEnd = false;
  if (measure != nullptr) measure->glyphBeg.assign(text.size(), false);
  for (size_t at = 0; at < text.size();) {
    Glyph glyph = GlyphAt(text, at);
    if (measure != nullptr) measure->glyphBeg[at] = true;
    milli += glyph.milli;
    cutByEnd = glyph.cutByEnd;
    at += glyph.length;
  }
  if (cutByEnd) {
    std::cout << "\nstrGlyphs : CAN'T EXIT IN THE MIDDLE OF A MULTI-BYTE GLYPH! "
                 "<-----------------------"
              << std::flush;
  }
  if (measure != nullptr) {
    measure->widthPlusHalf =
        static_cast<double>(milli + kMilliPerColumn / 2) / static_cast<double>(kMilliPerColumn);
    measure->endsInsideGlyph = cutByEnd;
  }
  return RoundColumns(milli);
}

std::optional<std::string> adjustLine(InstallerController& controller, std::string_view label) {
  label = UpToNul(label);
  const GlyphMap map(label);
  std::string wrapped;
  size_t from = 0;
  for (;;) {
    // Split after the last blank or "/" at byte 1 to 28 of the rest; else before the last
    // glyph that starts there (byte 1 to 4 always holds one, so every round shortens it).
    const size_t rest = label.size() - from;
    const size_t last = std::min<size_t>(kLabelRoom, rest == 0 ? 0 : rest - 1);
    size_t lineEnd = label.size();
    size_t next = label.size();
    bool split = false;
    for (size_t at = last; at >= 1 && !split; --at) {
      const char c = label[from + at];
      if (c == ' ' || c == '/') {
        lineEnd = from + at;
        next = lineEnd + 1;
        split = true;
      }
    }
    for (size_t at = std::min<size_t>(kLabelRoom, rest); at >= 1 && !split; --at) {
      if (map.isStart[from + at]) {
        lineEnd = next = from + at;
        split = true;
      }
    }
    std::string_view first = label.substr(from, lineEnd - from);
    std::string firstLine = Blanks(kLabelColumn - map.Columns(from, lineEnd)) + std::string(first);
    if (!IsValidUtf8(first)) {
      ReportNotUtf8(controller, firstLine, 1);
      controller.Log("CFAF");
      return std::nullopt;
    }
    wrapped += firstLine;
    wrapped += '\n';
    const int restColumns = map.Columns(next, label.size());
    if (restColumns <= kLabelRoom) {
      std::string_view tail = label.substr(next);
      std::string lastLine = Blanks(2 + kLabelRoom - restColumns) + std::string(tail);
      if (!IsValidUtf8(tail)) {
        ReportNotUtf8(controller, lastLine, 2);
        controller.Log("CFAF");
        return std::nullopt;
      }
      return wrapped + lastLine;
    }
    from = next;
  }
}

void setInstallableOptionsString(InstallerController& controller,
                                 const std::vector<InstallableOption>& options) {
  std::string text = "\n";
  const size_t optionCount = std::min(options.size(), kMaxSheetOptions);
  for (size_t index = 0; index < optionCount; ++index) {
    const InstallableOption& option = options[index];
    const std::string_view name = UpToNul(option.name);
    const size_t optionStart = text.size();

    const int width = strGlyphs(name);
    std::string label;
    if (width <= kLabelRoom) {
      label = Blanks(kLabelColumn - width) + std::string(name);
      if (!IsValidUtf8(name)) {
        ReportNotUtf8(controller, label, 4);
        controller.Log("CFA");
        controller.installableOptionsString = text;
        return;
      }
    } else {
      std::optional<std::string> wrapped = adjustLine(controller, name);
      if (!wrapped) {
        controller.Log("CFA");
        controller.installableOptionsString = text;
        return;
      }
      label = std::move(*wrapped);
    }
    text += label;
    text += ": ";

    // An untranslated empty value takes the option off the sheet: only this option's own
    // entry goes, never an earlier option that shares its label. The first option has no
    // blank line before it and stays.
    bool removed = false;
    std::optional<std::string_view> current;
    const size_t valueCount = std::min(option.values.size(), kMaxSheetValues);
    for (size_t v = 0; v < valueCount; ++v) {
      const std::string_view value = UpToNul(option.values[v]);
      if (value == kUntranslatedEmpty) {
        removed = removed || (optionStart >= 2 && text.compare(optionStart - 2, 2, "\n\n") == 0);
      } else if (v < option.flags.size() && (option.flags[v] & 1) != 0) {
        current = value;
      }
    }
    if (removed) {
      text.resize(optionStart);
      continue;
    }
    if (current) text += LayOutValue(ValidUtf8(*current));
    text += "\n\n";
  }
  controller.installableOptionsString = text;
}

}  // namespace tavro::installer

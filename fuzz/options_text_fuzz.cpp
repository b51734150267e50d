// Fuzz target for the installable-options sheet's text. The first byte picks the routine:
// the width measure, the label wrap, or the whole sheet from options cut out of the input.
// Whatever the bytes, the sheet text is UTF-8, a wrap keeps every character whole, and only
// a label that is not UTF-8 stops the sheet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "installer/installer_controller.h"
#include "installer/installer_text.h"
#include "installer/installer_view.h"
#include "installer/options_text.h"

using namespace tavro::installer;

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

std::string UpToNul(const std::string& text) { return text.substr(0, text.find('\0')); }

void CheckMeasure(const std::string& text) {
  GlyphMeasure measure;
  const int columns = strGlyphs(text, &measure);
  if (measure.glyphBeg.size() != text.size()) std::abort();
  if (columns < 0 || static_cast<size_t>(columns) > text.size()) std::abort();
  if (static_cast<int>(measure.widthPlusHalf) != columns) std::abort();
  if (!text.empty() && !measure.glyphBeg[0]) std::abort();
  if (IsValidUtf8(text)) {
    // In well-formed text exactly the bytes that are not continuation bytes begin glyphs.
    for (size_t i = 0; i < text.size(); ++i) {
      const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
      if (measure.glyphBeg[i] == continuation) std::abort();
    }
    if (measure.endsInsideGlyph) std::abort();
  }
}

void CheckWrap(InstallerController& controller, const std::string& text) {
  const std::string label = UpToNul(text);
  if (strGlyphs(label) <= 28) return;  // only wide labels are wrapped
  std::optional<std::string> wrapped = adjustLine(controller, label);
  if (wrapped.has_value() != IsValidUtf8(label)) std::abort();
  if (!wrapped) {
    if (!controller.FatalAbort()) std::abort();
    return;
  }
  if (!IsValidUtf8(*wrapped)) std::abort();
  // Every line ends in column 30 (a line feed inside the label makes lines of its own).
  if (label.find('\n') != std::string::npos) return;
  for (const std::string& line : Split(*wrapped, '\n'))
    if (strGlyphs(line) != 30) std::abort();
}

// Options are separated by 1E, fields by 1F: the label, then the values; a value that begins
// with "*" is the current one.
void CheckSheet(InstallerController& controller, const std::string& text) {
  std::vector<InstallableOption> options;
  bool anyLabelBad = false;
  for (const std::string& record : Split(text, '\x1E')) {
    std::vector<std::string> fields = Split(record, '\x1F');
    InstallableOption option;
    option.name = fields[0];
    for (size_t i = 1; i < fields.size(); ++i) {
      option.values.push_back(fields[i]);
      option.flags.push_back(!fields[i].empty() && fields[i][0] == '*' ? 1 : 0);
    }
    if (options.size() < kMaxSheetOptions && !IsValidUtf8(UpToNul(option.name))) anyLabelBad = true;
    options.push_back(std::move(option));
  }
  setInstallableOptionsString(controller, options);
  const std::string& sheet = controller.installableOptionsString;
  if (!IsValidUtf8(sheet)) std::abort();
  if (sheet.empty() || sheet[0] != '\n') std::abort();
  if (controller.FatalAbort() != anyLabelBad) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool quiet = [] {
    std::cout.setstate(std::ios::badbit);  // the width warning would flood the output
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  NullView view;
  InstallerGlobals globals;
  InstallerController controller(view, globals, InstallerContext{});
  switch (data[0] % 3) {
    case 0:
      CheckMeasure(text);
      break;
    case 1:
      CheckWrap(controller, text);
      break;
    default:
      CheckSheet(controller, text);
      break;
  }
  return 0;
}

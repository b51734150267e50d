// Line helpers shared by the parsers and CUtil.
#include "text_lines.h"

#include <cstdio>

#include "serverdata/CUtil.h"

namespace tavro::serverdata::text {

// Each pass skips separators from pos, then takes characters up to the next separator. For
// example, "\n\na\n\nb" with "\n" gives "a" and "b". The loop stops when only separators remain or
// when the last token runs to the end.
std::vector<std::wstring> SplitTokens(const std::wstring& text, const wchar_t* separators) {
  std::vector<std::wstring> tokens;
  size_t pos = 0;
  for (;;) {
    const size_t begin = text.find_first_not_of(separators, pos);
    if (begin == std::wstring::npos) break;
    const size_t end = text.find_first_of(separators, begin);
    tokens.push_back(
        text.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin));
    if (end == std::wstring::npos) break;
    pos = end;
  }
  return tokens;
}

// Hands the lines and count to CUtil::deallocTwoDimenArray, so one LineArray must own each array.
LineArray::~LineArray() { CUtil::deallocTwoDimenArray(lines, count); }

void PrintDiagnosticLine(const char* prefix, const std::wstring& value) {
  std::string out(prefix);
  for (wchar_t c : value) {
    const uint32_t u = static_cast<uint32_t>(c);
    // Characters are encoded to UTF-8 by hand in 1 to 4 bytes, chosen by range; U+00E9 gives 0xC3
    // 0xA9. Values past U+10FFFF are written as "?".
    if (u == '\n') {
      out += "\\n";
    } else if (u == '\r') {
      out += "\\r";
    } else if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else if (u < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else if (u < 0x110000) {
      out.push_back(static_cast<char>(0xF0 | (u >> 18)));
      out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out += "?";
    }
  }
  out.push_back('\n');
  // The prefix, the text and the line feed go out in a single write.
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace tavro::serverdata::text

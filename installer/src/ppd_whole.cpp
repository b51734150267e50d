// The structure check of a PPD's text: each statement's main keyword and value, quoted values
// followed across lines, options and groups counted open and closed.
#include "ppd_whole.h"

#include <string_view>
#include <vector>

namespace tavro::installer {

namespace {

bool LineEnd(char c) { return c == '\r' || c == '\n'; }

// The name an opening or closing statement gives: its first word, without a leading '*' and
// without its translation ("*Tray/Paper Tray" gives "Tray").
std::string NameOf(std::string_view words) {
  size_t at = 0;
  while (at < words.size() && (words[at] == ' ' || words[at] == '\t')) ++at;
  if (at < words.size() && words[at] == '*') ++at;
  size_t end = at;
  while (end < words.size() && words[end] != ' ' && words[end] != '\t' && words[end] != '/' &&
         words[end] != ':' && !LineEnd(words[end]))
    ++end;
  return std::string(words.substr(at, end - at));
}

}  // namespace

std::string UnfinishedPpdPart(const std::string& text) {
  std::string openOption;
  std::vector<std::string> groups, subGroups;
  size_t at = 0;
  while (at < text.size()) {
    size_t lineEnd = at;
    while (lineEnd < text.size() && !LineEnd(text[lineEnd])) ++lineEnd;
    const std::string_view line(text.data() + at, lineEnd - at);
    size_t next = lineEnd + 1;
    if (line.size() > 1 && line[0] == '*' && line[1] != '%') {
      size_t keywordEnd = 1;
      while (keywordEnd < line.size() && line[keywordEnd] != ' ' && line[keywordEnd] != '\t' &&
             line[keywordEnd] != ':')
        ++keywordEnd;
      const std::string_view keyword = line.substr(0, keywordEnd);
      const size_t colon = line.find(':');
      std::string_view value;
      if (colon != std::string_view::npos) {
        size_t valueAt = colon + 1;
        while (valueAt < line.size() && (line[valueAt] == ' ' || line[valueAt] == '\t')) ++valueAt;
        if (valueAt < line.size() && line[valueAt] == '"') {
          // A quoted value runs to its closing quote, over as many lines as it takes.
          const size_t close = text.find('"', at + valueAt + 1);
          if (close == std::string::npos)
            return "a quoted value is cut (" + std::string(keyword) + ")";
          next = close + 1;
          while (next < text.size() && !LineEnd(text[next])) ++next;
          ++next;
        } else {
          value = line.substr(valueAt);
        }
      }
      const std::string_view options =
          line.substr(keywordEnd, colon == std::string_view::npos ? std::string_view::npos
                                                                  : colon - keywordEnd);
      if (keyword == "*OpenUI" || keyword == "*JCLOpenUI") {
        openOption = NameOf(options);
        if (openOption.empty()) openOption = "?";
      } else if (keyword == "*CloseUI" || keyword == "*JCLCloseUI") {
        openOption.clear();
      } else if (keyword == "*OpenGroup") {
        groups.push_back(NameOf(value));
      } else if (keyword == "*CloseGroup") {
        if (!groups.empty()) groups.pop_back();
      } else if (keyword == "*OpenSubGroup") {
        subGroups.push_back(NameOf(value));
      } else if (keyword == "*CloseSubGroup") {
        if (!subGroups.empty()) subGroups.pop_back();
      }
    }
    at = next;
  }
  if (!openOption.empty()) return "the option *" + openOption + " is left open (no *CloseUI)";
  if (!subGroups.empty())
    return "the subgroup " + subGroups.back() + " is left open (no *CloseSubGroup)";
  if (!groups.empty()) return "the group " + groups.back() + " is left open (no *CloseGroup)";
  return std::string();
}

}  // namespace tavro::installer

// The filter's own reading of its options argument, with the rules of
// cupsParseOptions (tests compare the two on tables and on random text).
#include "job_options.h"

namespace tavro::psfilter {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names compare without ASCII case, byte by byte otherwise, as CUPS compares them:
// as signed chars, so bytes of 0x80 and above sort before ASCII.
int CompareNames(const std::string& a, const std::string& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const signed char x = static_cast<signed char>(LowerAscii(a[i]));
    const signed char y = static_cast<signed char>(LowerAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

JobOptions::JobOptions(const char* text) {
  if (text != nullptr) {
    const std::string arg(text);
    size_t i = 0;
    size_t end = arg.size();
    // A whole argument in braces is a collection whose members are the options.
    if (end >= 2 && arg[0] == '{' && arg[end - 1] == '}') {
      i = 1;
      --end;
    }
    while (i < end && IsSpace(arg[i])) ++i;
    while (i < end) {
      const size_t nameStart = i;
      while (i < end && !IsSpace(arg[i]) && arg[i] != '=') ++i;
      if (i == nameStart) break;  // an item without a name ends the list
      std::string name = arg.substr(nameStart, i - nameStart);
      while (i < end && IsSpace(arg[i])) ++i;
      if (i >= end || arg[i] != '=') {
        const bool negated =
            name.size() >= 2 && LowerAscii(name[0]) == 'n' && LowerAscii(name[1]) == 'o';
        if (negated)
          Add(name.substr(2), "false");
        else
          Add(std::move(name), "true");
        continue;
      }
      ++i;
      std::string value;
      while (i < end && !IsSpace(arg[i])) {
        const char c = arg[i];
        if (c == ',') {
          value += c;
          ++i;
        } else if (c == '\'' || c == '"') {
          // A quoted part: the quotes go, a backslash keeps the byte behind it.
          for (++i; i < end && arg[i] != c; ++i) {
            if (arg[i] == '\\' && i + 1 < end) ++i;
            value += arg[i];
          }
          if (i < end) ++i;
        } else if (c == '{') {
          // A collection keeps its braces; white space inside it does not end it.
          for (int depth = 0; i < end; ++i) {
            char d = arg[i];
            if (d == '{') {
              ++depth;
            } else if (d == '}') {
              if (--depth == 0) {
                value += d;
                ++i;
                break;
              }
            } else if (d == '\\' && i + 1 < end) {
              d = arg[++i];
            }
            value += d;
          }
        } else {
          for (; i < end && !IsSpace(arg[i]); ++i) {
            if (arg[i] == '\\' && i + 1 < end) ++i;
            value += arg[i];
          }
        }
      }
      if (i < end) ++i;
      Add(std::move(name), std::move(value));
      while (i < end && IsSpace(arg[i])) ++i;
    }
  }
  // The records point into options_, which no longer changes.
  records_.reserve(options_.size());
  for (auto& [name, value] : options_) records_.push_back({name.data(), value.data()});
}

void JobOptions::Add(std::string name, std::string value) {
  if (name.empty()) return;
  auto at = options_.begin();
  for (; at != options_.end(); ++at) {
    const int order = CompareNames(name, at->first);
    if (order == 0) {
      at->second = std::move(value);
      return;
    }
    if (order < 0) break;
  }
  options_.emplace(at, std::move(name), std::move(value));
}

}  // namespace tavro::psfilter

// Preferred language from the POSIX locale variables; the .strings table reader.
#include "platform/locale.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/text_file.h"

namespace tavro::locale {

namespace {

// A bundle's string table is a few kilobytes; anything near this is not one.
constexpr size_t kMaxStringsBytes = 4u * 1024u * 1024u;

// Returns the value of the first variable in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG that is
// set and not empty, or an empty string when none is. LANGUAGE counts only through its first
// entry.
std::string FirstSetLocale() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string text = value;
    // LANGUAGE is a priority list "de_CH:de:en".
    if (std::string_view(name) == "LANGUAGE") text = text.substr(0, text.find(':'));
    // An empty first LANGUAGE entry, as in ":de", does not end the search; it falls through to
    // LC_ALL and the rest.
    if (!text.empty()) return text;
  }
  return {};
}

}  // namespace

// Turns a POSIX locale into a hyphenated identifier. "de_CH.UTF-8" loses its codeset and becomes
// "de-CH", and "sr_RS@latin" becomes "sr-RS". Unset, "C" and "POSIX" all give "en-US".
std::string PreferredLanguage() {
  std::string posix = FirstSetLocale();
  // When there is no '.' or '@', find_first_of gives npos and substr keeps the whole string.
  posix = posix.substr(0, posix.find_first_of(".@"));
  if (posix.empty() || posix == "C" || posix == "POSIX") return "en-US";
  // Only these exact two names gain a script subtag, so "zh_HK" becomes plain "zh-HK".
  if (posix == "zh_CN") return "zh-Hans-CN";
  if (posix == "zh_TW") return "zh-Hant-TW";
  for (char& c : posix) {
    if (c == '_') c = '-';
  }
  return posix;
}

// Splits on both '-' and '_'. "zh-Hans-CN" gives language zh, script Hans and region CN, while
// "de_CH" gives de with region CH. Only a second item of exactly four characters is taken as the
// script, and items after the region are dropped.
LocaleParts SplitIdentifier(std::string_view identifier) {
  LocaleParts parts;
  std::vector<std::string> items;
  size_t start = 0;
  // Using <= makes a trailing separator, or an empty identifier, add one empty item. The loop ends
  // once start passes the end: after the last item, start is size + 1.
  while (start <= identifier.size()) {
    size_t end = identifier.find_first_of("-_", start);
    if (end == std::string_view::npos) end = identifier.size();
    items.emplace_back(identifier.substr(start, end - start));
    start = end + 1;
  }
  if (items.empty()) return parts;
  parts.language = items[0];
  size_t next = 1;
  if (next < items.size() && items[next].size() == 4) parts.script = items[next++];
  if (next < items.size()) parts.region = items[next];
  return parts;
}

namespace {

// Decodes the table's bytes into code points.
bool Decode(std::string_view bytes, std::u32string* out, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  // UTF-16 is chosen only by a byte-order mark, FF FE for little-endian or FE FF for big-endian.
  // The mark itself is skipped by starting at byte 2. Any other text is read as UTF-8, with an
  // optional EF BB BF mark.
  if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    bool little = b[0] == 0xFF;
    if (n % 2 != 0) return fail("odd length of UTF-16 text");
    for (size_t i = 2; i < n; i += 2) {
      char32_t u = little ? (b[i] | (b[i + 1] << 8)) : ((b[i] << 8) | b[i + 1]);
      if (u >= 0xD800 && u <= 0xDBFF) {
        // A high surrogate needs two more bytes for its low half. Those are bytes i+2 and i+3, so
        // i+3 must still be inside the text.
        if (i + 3 >= n) return fail("broken UTF-16 surrogate pair");
        char32_t lo = little ? (b[i + 2] | (b[i + 3] << 8)) : ((b[i + 2] << 8) | b[i + 3]);
        if (lo < 0xDC00 || lo > 0xDFFF) return fail("broken UTF-16 surrogate pair");
        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        return fail("broken UTF-16 surrogate pair");
      }
      out->push_back(u);
    }
    return true;
  }
  size_t i = 0;
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) i = 3;
  while (i < n) {
    unsigned char c = b[i];
    // The sequence length comes from the lead byte's top bits: 110xxxxx gives 2, 1110xxxx gives 3,
    // 11110xxx gives 4. A stray continuation byte or an F8-FF lead gets 0 and fails.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) return fail("text is not UTF-8");
    char32_t u = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return fail("text is not UTF-8");
      u = (u << 6) | (b[i + k] & 0x3F);
    }
    // Indexed by length. It rejects overlong forms such as C0 80, which decodes to 0 while below
    // the two-byte minimum 0x80. The check also rejects values past U+10FFFF and encoded
    // surrogates.
    static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (u < kMin[len] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
      return fail("text is not UTF-8");
    out->push_back(u);
    i += len;
  }
  return true;
}

// Encodes one code point as 1 to 4 bytes chosen by its range. For example, U+00E9 gives C3 A9.
void AppendUtf8(char32_t u, std::string* out) {
  if (u < 0x80) {
    out->push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (u >> 6)));
    out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (u >> 12)));
    out->push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (u >> 18)));
    out->push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

// Walks decoded code points with the cursor pos_, keeping in why_ the reason for the last failure.
// It holds a reference to the text, which must outlive the parser.
class StringsParser {
 public:
  explicit StringsParser(const std::u32string& text) : t_(text) {}

  // Accepts entries of the form key = value; and also key; alone, which maps the key to itself. A
  // later duplicate key overwrites an earlier one. Text holding only space and comments yields
  // true and an empty table.
  bool Parse(std::map<std::string, std::string>* table, std::string* error) {
    while (true) {
      if (!SkipSpace()) return Fail(error);
      if (pos_ >= t_.size()) return true;
      std::string key, value;
      if (!ReadString(&key)) return Fail(error);
      if (!SkipSpace()) return Fail(error);
      if (pos_ < t_.size() && t_[pos_] == U'=') {
        ++pos_;
        if (!SkipSpace() || !ReadString(&value)) return Fail(error);
        if (!SkipSpace()) return Fail(error);
      } else {
        value = key;
      }
      // An entry such as "a" = "b" at the end of the text without ';' fails here.
      if (pos_ >= t_.size() || t_[pos_] != U';') {
        why_ = "missing ';' after an entry";
        return Fail(error);
      }
      ++pos_;
      (*table)[key] = value;
    }
  }

 private:
  // Reports the reason the failing step recorded in why_.
  bool Fail(std::string* error) {
    if (error) *error = why_.empty() ? "malformed table" : why_;
    return false;
  }

  bool SkipSpace() {
    while (pos_ < t_.size()) {
      char32_t c = t_[pos_];
      if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0xFEFF) {
        ++pos_;
      } else if (c == U'/' && pos_ + 1 < t_.size() && t_[pos_ + 1] == U'*') {
        size_t end = t_.find(U"*/", pos_ + 2);
        if (end == std::u32string::npos) {
          why_ = "unterminated comment";
          return false;
        }
        pos_ = end + 2;
      } else if (c == U'/' && pos_ + 1 < t_.size() && t_[pos_ + 1] == U'/') {
        while (pos_ < t_.size() && t_[pos_] != U'\n') ++pos_;
      } else {
        break;
      }
    }
    return true;
  }

  static bool IsWordChar(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
           c == U'_' || c == U'$' || c == U'.' || c == U'-' || c == U':' || c == U'+' || c == U'/';
  }

  static int HexValue(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
    return -1;
  }

  // Reads either an unquoted run of word characters or a quoted string with escapes, appending
  // UTF-8. An empty unquoted run is an error.
  bool ReadString(std::string* out) {
    if (pos_ >= t_.size()) {
      why_ = "unexpected end of table";
      return false;
    }
    if (t_[pos_] != U'"') {
      size_t start = pos_;
      while (pos_ < t_.size() && IsWordChar(t_[pos_])) AppendUtf8(t_[pos_++], out);
      if (pos_ == start) {
        why_ = "unexpected character";
        return false;
      }
      return true;
    }
    ++pos_;
    // A lone high surrogate, followed by anything but a low-surrogate escape, is written as
    // U+FFFD.
    char32_t pendingHigh = 0;  // a \U high surrogate waiting for its low half
    auto flushHigh = [&] {
      if (pendingHigh) AppendUtf8(0xFFFD, out);
      pendingHigh = 0;
    };
    while (pos_ < t_.size()) {
      char32_t c = t_[pos_++];
      if (c == U'"') {
        flushHigh();
        return true;
      }
      if (c != U'\\') {
        flushHigh();
        AppendUtf8(c, out);
        continue;
      }
      if (pos_ >= t_.size()) break;
      char32_t e = t_[pos_++];
      char32_t value;
      switch (e) {
        case U'n':
          value = U'\n';
          break;
        case U't':
          value = U'\t';
          break;
        case U'r':
          value = U'\r';
          break;
        case U'a':
          value = 7;
          break;
        case U'b':
          value = 8;
          break;
        case U'f':
          value = 12;
          break;
        case U'v':
          value = 11;
          break;
        case U'U':
        case U'u': {
          value = 0;
          int digits = 0;
          while (digits < 4 && pos_ < t_.size() && HexValue(t_[pos_]) >= 0) {
            value = value * 16 + HexValue(t_[pos_++]);
            ++digits;
          }
          if (digits == 0) {
            why_ = "\\U without hex digits";
            return false;
          }
          // "\UD83D\UDE00" is joined into U+1F600. A low half with no high half before it becomes
          // U+FFFD.
          if (value >= 0xD800 && value <= 0xDBFF) {
            flushHigh();
            pendingHigh = value;
            continue;
          }
          if (value >= 0xDC00 && value <= 0xDFFF) {
            if (pendingHigh) {
              AppendUtf8(0x10000 + ((pendingHigh - 0xD800) << 10) + (value - 0xDC00), out);
              pendingHigh = 0;
            } else {
              AppendUtf8(0xFFFD, out);
            }
            continue;
          }
          break;
        }
        default:
          // Takes up to three octal digits. For example, "\101" is 1*64 + 0*8 + 1 = 65, 'A'.
          if (e >= U'0' && e <= U'7') {
            value = e - U'0';
            for (int k = 0; k < 2 && pos_ < t_.size() && t_[pos_] >= U'0' && t_[pos_] <= U'7'; ++k)
              value = value * 8 + (t_[pos_++] - U'0');
          } else {
            value = e;  // \" \\ \' and anything else stand for themselves
          }
      }
      // Any pending high half is settled before an ordinary escaped character is written, so order
      // is kept.
      flushHigh();
      AppendUtf8(value, out);
    }
    // Reached when the text ends inside quotes, including right after a trailing backslash.
    why_ = "unterminated quoted string";
    return false;
  }

  const std::u32string& t_;
  size_t pos_ = 0;
  std::string why_;
};

}  // namespace

// Parses into a local map and moves it out only on success. On any failure the caller's table is
// left as it was.
bool ParseStrings(std::string_view bytes, std::map<std::string, std::string>* table,
                  std::string* error) {
  std::u32string text;
  if (!Decode(bytes, &text, error)) return false;
  std::map<std::string, std::string> parsed;
  if (!StringsParser(text).Parse(&parsed, error)) return false;
  *table = std::move(parsed);
  return true;
}

// Reads and parses the whole table on every call. It returns nullopt for a missing, oversized,
// unreadable or malformed table, or for an absent key.
std::optional<std::string> LocalizedString(const std::string& lprojDir, const std::string& key) {
  // A bundle's own table: read as a plain file, never through a link or from a FIFO.
  std::string bytes;
  if (!text_file::ReadPlainFile(lprojDir + "/Localizable.strings", kMaxStringsBytes, &bytes))
    return std::nullopt;
  std::map<std::string, std::string> table;
  if (!ParseStrings(bytes, &table)) return std::nullopt;
  auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace tavro::locale

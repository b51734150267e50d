// The installer's text rules: languages, PPD keywords, queue names, CUPS tool output, the
// saved-options text and the rewrite of a queue's PPD copy.
#include "installer/installer_text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/shell.h"

namespace tavro::installer {

// ---- growable texts ----

void malstrcpy(HeapString* p, std::string_view s) { *p = std::string(s); }

// Copies at most n bytes; an n beyond the text's length is clamped, so malstrncpy(p, "abc", 10)
// stores "abc".
void malstrncpy(HeapString* p, std::string_view s, size_t n) {
  *p = std::string(s.substr(0, std::min(n, s.size())));
}

// An unset value counts as empty, so after the call the value is always set.
void malstrcat(HeapString* p, std::string_view s) {
  std::string value = p->value_or(std::string());
  value.append(s);
  *p = std::move(value);
}

void malstrncat(HeapString* p, std::string_view s, size_t n) {
  malstrcat(p, s.substr(0, std::min(n, s.size())));
}

// Measures first with a null buffer, then prints into a buffer one byte larger to leave room for
// the terminator, and trims that byte. The second pass needs the va_copy because the first pass
// consumes args.
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  // A zero or negative size (empty output or a format error) yields an empty string.
  if (size > 0) {
    out.resize(static_cast<size_t>(size) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<size_t>(size));
  }
  va_end(again);
  return out;
}

// Follows the UTF-8 rules for lead bytes and the range of the second byte, which refuses overlong
// forms, surrogates and code points above U+10FFFF. For example "\xC3\xA9" passes, but
// "\xE0\x80\x80" fails because E0 needs a second byte of at least A0.
bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (c < 0x80) {
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Refuses a sequence cut short by the end of the text, such as a lone "\xC3" as the last byte.
    if (text.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (next < lo || next > hi) return false;
    }
    i += extra + 1;
  }
  return true;
}

// ---- languages ----

namespace {

// FindLanguage matches the first column exactly, NativeMenuTitle matches the second column, and
// the last column is the name NativeMenuTitle puts in its place. NB and NN carry the same folder
// and names.
const LanguageRow kLanguages[] = {
    {"EN", "English", "en.lproj", "en", "English"},
    {"DE", "Deutsch", "de.lproj", "de", "Deutsch"},
    {"FR", "Francais", "fr.lproj", "fr",
     "Fran\xC3\xA7"
     "ais"},
    {"JA", "Japanese", "ja.lproj", "ja", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
    {"RU", "Russian", "ru.lproj", "ru", "P\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9"},
    {"IT", "Italiano", "it.lproj", "it", "Italiano"},
    {"FI", "Suomi", "fi.lproj", "fi", "Suomi"},
    {"NL", "Nederlands", "nl.lproj", "nl", "Nederlands"},
    {"SV", "Svenska", "sv.lproj", "sv", "Svenska"},
    {"ZH-HANT", "Traditional_Chinese", "zh_TW.lproj", "zh_TW",
     "\xE7\xB9\x81\xE9\xAB\x94\xE4\xB8\xAD\xE6\x96\x87"},
    {"ES", "Espanol", "es.lproj", "es", "Espa\xC3\xB1ol"},
    {"ZH-HANS", "Simplified_Chinese", "zh_CN.lproj", "zh_CN",
     "\xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87"},
    {"DA", "Dansk", "da.lproj", "da", "Dansk"},
    {"PT", "Portuguese", "pt_BR.lproj", "pt", "Portugu\xC3\xAAs (Brasil)"},
    {"NB", "Norsk", "no.lproj", "no", "Norsk Bokm\xC3\xA5l"},
    {"NN", "Norsk", "no.lproj", "no", "Norsk Bokm\xC3\xA5l"},
    {"TR", "Turkish", "tr.lproj", "tr",
     "T\xC3\xBCrk\xC3\xA7"
     "e"},
    {"CS", "Cestina", "cs.lproj", "cs",
     "\xC4\x8C"
     "e\xC5\xA1tina"},
    {"KO", "Korean", "ko.lproj", "ko", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},
    {"PL", "Polski", "pl.lproj", "pl", "Polski"},
};

// The slot order here, not the row order of kLanguages, fixes the index that modifyDialet marks in
// its seen set.
const char* const kDialetSlotCodes[kDialetSlots] = {
    "ZH-HANT", "EN", "FR",      "PT", "DE", "JA", "RU", "IT", "FI", "NL",
    "SV",      "ES", "ZH-HANS", "DA", "NB", "NN", "TR", "CS", "KO", "PL"};

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The match is exact and case-sensitive; "PT-BR" is the only alias, and an unknown code gives
// nullptr.
const LanguageRow* FindLanguage(std::string_view code) {
  std::string_view wanted = code == "PT-BR" ? std::string_view("PT") : code;
  for (const LanguageRow& row : kLanguages) {
    if (wanted == row.code) return &row;
  }
  return nullptr;
}

// Splits at '-' or '_' and upper-cases the first part. Only "ZH" keeps a second part, so
// "zh_Hant_TW" gives "ZH-HANT", "en-US" gives "EN" and "zh" stays "ZH". The result is capped at 63
// bytes.
std::string LanguageCodeOf(std::string_view identifier) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The <= bound makes an empty identifier or a trailing separator yield an empty last part, so
  // parts is never empty when read below.
  while (start <= identifier.size()) {
    size_t end = identifier.find_first_of("-_", start);
    if (end == std::string_view::npos) end = identifier.size();
    parts.push_back(identifier.substr(start, end - start));
    start = end + 1;
  }
  std::string code = Upper(parts.empty() ? std::string_view() : parts[0]);
  if (code == "ZH") {
    if (parts.size() > 1 && parts[1].size() == 4) {
      code += "-" + Upper(parts[1]);
    } else if (parts.size() > 1 && !parts[1].empty()) {
      code += "-" + Upper(parts[1]);
    }
  }
  if (code.size() > 63) code.resize(63);
  return code;
}

// Maps a code onto one of the slots, rewrites the code to that slot's code, and returns true only
// the first time a slot is reached. It returns false for a wrong slot count, an unknown code or a
// repeat.
bool modifyDialet(std::string* code, DialetSeen* seen, int slotCount,
                  const std::function<void(const std::string&)>& log) {
  if (slotCount != kDialetSlots) {
    if (log) {
      log(Format("modifyDialet: Number of languages should be %d instead of %d", kDialetSlots,
                 slotCount));
    }
    return false;
  }
  int slot = -1;
  if (*code == "ZH-HK" || *code == "ZH-TW") {
    *code = "ZH-HANT", slot = 0;
  } else if (*code == "HE") {
    *code = "EN", slot = 1;
  } else if (*code == "WA") {
    *code = "FR", slot = 2;
  } else if (*code == "CA") {
    *code = "PT", slot = 3;
  } else {
    // The scan stops at the first hit. An exact match wins, and a two-letter slot also takes any
    // longer code that starts with it. For example "PT-BR" becomes "PT" in slot 3, while "ZH-XX"
    // matches nothing because no slot is plain "ZH".
    for (int i = 0; i < kDialetSlots && slot < 0; ++i) {
      std::string_view slotCode = kDialetSlotCodes[i];
      if (*code == slotCode) {
        slot = i;
      } else if (slotCode.size() == 2 && code->size() >= 2 && code->compare(0, 2, slotCode) == 0) {
        *code = std::string(slotCode);
        slot = i;
      }
    }
  }
  // A second code landing in a taken slot is refused, so "DE" followed by "DE-AT" gives true, then
  // false.
  if (slot < 0 || (*seen)[slot]) return false;
  (*seen)[slot] = true;
  return true;
}

// Each ASCII name is looked up by the second column of kLanguages, where the first matching row
// wins ("Norsk" finds the NB row), and every occurrence is replaced. The search resumes past the
// inserted text, so a replacement that still contains the ASCII name, as "Norsk" does, is not
// replaced again.
std::string NativeMenuTitle(std::string_view title) {
  static const char* const kAsciiNames[] = {
      "Cestina", "Espanol",    "Francais", "Japanese",           "Korean",
      "Norsk",   "Portuguese", "Russian",  "Simplified_Chinese", "Traditional_Chinese",
      "Turkish"};
  std::string out(title);
  for (const char* ascii : kAsciiNames) {
    const LanguageRow* row = nullptr;
    for (const LanguageRow& candidate : kLanguages) {
      if (std::strcmp(candidate.installerFolder, ascii) == 0) {
        row = &candidate;
        break;
      }
    }
    if (row == nullptr) continue;
    std::string from = ascii;
    std::string to = row->nativeName;
    for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
      out.replace(at, from.size(), to);
    }
  }
  return out;
}

// Needs an exact English language name and returns a folder with a trailing slash, or nullptr for
// an unknown name; "Chinese" gives the zh_CN folder.
const char* LanguageVersionFolder(std::string_view languageVersion) {
  static const struct {
    const char* version;
    const char* folder;
  } kFolders[] = {
      {"English", "en.lproj/"},       {"German", "de.lproj/"},     {"French", "fr.lproj/"},
      {"Japanese", "ja.lproj/"},      {"Russian", "ru.lproj/"},    {"Italian", "it.lproj/"},
      {"Finnish", "fi.lproj/"},       {"Dutch", "nl.lproj/"},      {"Swedish", "sv.lproj/"},
      {"Spanish", "es.lproj/"},       {"Chinese", "zh_CN.lproj/"}, {"Danish", "da.lproj/"},
      {"Portuguese", "pt_BR.lproj/"}, {"Norwegian", "no.lproj/"},  {"Turkish", "tr.lproj/"},
      {"Czech", "cs.lproj/"},         {"Korean", "ko.lproj/"},     {"Polish", "pl.lproj/"},
  };
  for (const auto& row : kFolders) {
    if (languageVersion == row.version) return row.folder;
  }
  return nullptr;
}

// ---- PPD keywords ----

namespace {

// The text after `key` up to `end` (which is not included); false when either is missing.
PpdKeywordError Between(std::string_view text, std::string_view key, std::string_view end,
                        PpdKeywordError noKey, PpdKeywordError noEnd, std::string* out) {
  size_t at = text.find(key);
  if (at == std::string_view::npos) return noKey;
  at += key.size();
  // The end is searched only after the key, and each keyword takes its first occurrence in the
  // text. For example '*ModelName: "M1"' gives "M1".
  size_t stop = text.find(end, at);
  if (stop == std::string_view::npos) return noEnd;
  *out = std::string(text.substr(at, stop - at));
  return PpdKeywordError::kNone;
}

}  // namespace

// Checks the keywords in a fixed order and stops at the first one missing, so out may be left
// partly filled when an error is returned.
PpdKeywordError ReadPpdKeywords(std::string_view text, PpdKeywords* out) {
  PpdKeywordError error;
  if ((error = Between(text, "*Product: \"(", ")\"", PpdKeywordError::kProduct,
                       PpdKeywordError::kProdEnd, &out->product)) != PpdKeywordError::kNone) {
    return error;
  }
  if ((error = Between(text, "*ModelName: \"", "\"", PpdKeywordError::kModelName,
                       PpdKeywordError::kModelEnd, &out->modelName)) != PpdKeywordError::kNone) {
    return error;
  }
  if ((error = Between(text, "*NickName: \"", "\"", PpdKeywordError::kNickName,
                       PpdKeywordError::kNickEnd, &out->nickName)) != PpdKeywordError::kNone) {
    return error;
  }
  if ((error = Between(text, "*ShortNickName: \"", "\"", PpdKeywordError::kShortNickName,
                       PpdKeywordError::kShortNickEnd, &out->shortNickName)) !=
      PpdKeywordError::kNone) {
    return error;
  }
  size_t at = text.find("*APDialogExtension: ");
  if (at == std::string_view::npos) return PpdKeywordError::kNoAPDialogExtension;
  // Steps over ": " and one more byte, taken as the opening quote, without checking what that byte
  // is.
  at += std::strlen("*APDialogExtension: ") + 1;  // the opening double quote
  if (at > text.size()) return PpdKeywordError::kNoPDEs;
  // The folder must lie on the keyword's own line: a "/PDEs/ZU" further down the file
  // names nothing of this keyword.
  size_t lineEnd = text.find_first_of("\r\n", at);
  if (lineEnd == std::string_view::npos) lineEnd = text.size();
  std::string_view line = text.substr(at, lineEnd - at);
  size_t pdes = line.find("/PDEs/ZU");
  // Six bytes must follow "/PDEs/ZU" on the same line, and the stored value runs from after the
  // quote through those six bytes. For example '"/A/PDEs/ZUabcdef.x"' keeps "/A/PDEs/ZUabcdef",
  // which is 2 + 8 + 6 = 16 bytes.
  if (pdes == std::string_view::npos || pdes + 8 + 6 > line.size()) return PpdKeywordError::kNoPDEs;
  out->apDialogExtension = std::string(line.substr(0, pdes + 8 + 6));
  // The page-size keyword is searched anywhere in the text, not only on its own line.
  out->hasDefaultPageSize = text.find("*DefaultPageSize:") != std::string_view::npos;
  return PpdKeywordError::kNone;
}

std::string PpdKeywordErrorLine(PpdKeywordError error) {
  switch (error) {
    case PpdKeywordError::kNone:
      return {};
    case PpdKeywordError::kProduct:
      return "setupLanguage: PPD has no kProduct";
    case PpdKeywordError::kProdEnd:
      return "setupLanguage: PPD has no kProdEnd";
    case PpdKeywordError::kModelName:
      return "setupLanguage: PPD has no kModelName";
    case PpdKeywordError::kModelEnd:
      return "setupLanguage: PPD has no kModelEnd";
    case PpdKeywordError::kNickName:
      return "setupLanguage: PPD has no kNickName";
    case PpdKeywordError::kNickEnd:
      return "setupLanguage: PPD has no kNickEnd";
    case PpdKeywordError::kShortNickName:
      return "setupLanguage: PPD has no kShortNickName";
    case PpdKeywordError::kShortNickEnd:
      return "setupLanguage: PPD has no kShortNickEnd";
    case PpdKeywordError::kNoAPDialogExtension:
      return "PPD has no *APDialogExtension";
    case PpdKeywordError::kNoPDEs:
      return "PPD has no /PDEs/ZU";
  }
  // Reached only for a value outside the named cases.
  return {};
}

// ---- queue names ----

void makeAscii(std::string* text) {
  for (char& c : *text) {
    // The high bit is cleared before the test. For example the bytes C3 A9 become 0x43 ('C') and
    // 0x29, which is not alphanumeric, so they give "C_".
    unsigned char b = static_cast<unsigned char>(c) & 0x7F;
    c = std::isalnum(b) ? static_cast<char>(b) : '_';
  }
}

std::string fixNumName(std::string_view name) {
  std::string out(name);
  makeAscii(&out);
  // A name starting with a digit gets a leading underscore, so "3rd floor" becomes "_3rd_floor".
  if (!out.empty() && out[0] >= '0' && out[0] <= '9') out.insert(out.begin(), '_');
  return out;
}

std::string PrinterNameNoSp(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    // Only these four characters change; for example "HP (2nd).x" becomes "HP__2nd__x".
    if (c == ' ' || c == '(' || c == ')' || c == '.') c = '_';
  }
  return out;
}

// ---- CUPS tool output ----

const std::array<LpstatForm, kLpstatFormCount>& LpstatForms() {
  // Each row pairs the text before the queue name with the text between the queue name and the
  // device URI in one translation of the device line (the English form is "device for <queue>:
  // <uri>"). An empty prefix is used where the queue name comes first. The row index is what
  // LpstatLanguageRow returns and ParseDeviceLine takes.
  static const std::array<LpstatForm, kLpstatFormCount> kForms = {{
      {"device for ", ": "},
      {"p\xC3\xA9riph\xC3\xA9rique pour ", "\xC2\xA0: "},
      {"dispositivo per ", ": "},
      {"Ger\xC3\xA4t f\xC3\xBCr ", ": "},
      {"tipo de conexi\xC3\xB3n para ", ": "},
      {"dispositivo para ", ": "},
      {"apparaat voor ", ": "},
      {"", " \xE3\x81\xAE\xE3\x83\x87\xE3\x83\x90\xE3\x82\xA4\xE3\x82\xB9: "},
      {"\xE7\x94\xA8\xE4\xBA\x8E ", " \xE7\x9A\x84\xE8\xAE\xBE"},
      {"", " \xE7\x9A\x84\xE8\xA8\xAD\xE5\x82\x99\xEF\xBC\x9A"},
      {"enhed til ", ": "},
      {"laite kohteelle ", ": "},
      {"enhet for ", ": "},
      {"enhet f\xC3\xB6r ", ": "},
      {"\xD1\x83\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB9\xD1\x81\xD1\x82\xD0\xB2\xD0\xBE "
       "\xD0\xB4\xD0\xBB\xD1\x8F ",
       ": "},
      {"", " i\xC3\xA7in ayg\xC4\xB1t: "},
      {"za\xC5\x99\xC3\xADzen\xC3\xAD pro ", ": "},
      {"urz..dzenie dla ", ": "},
      {"", "\xEC\x97\x90 \xEB\x8C\x80\xED\x95\x9C \xEC\x9E\xA5\xEB\xB9\x84: "},
      {"", " \xE3\x81\xAE\xE3\x83\x87\xE3\x83\x90\xE3\x82\xA4\xE3\x82\xB9\xEF\xBC\x9A"},
      {"", " \xE7\x9A\x84\xE8\xA3\x9D\xE7\xBD\xAE\xEF\xBC\x9A"},
      {"", "\xE3\x81\xAE\xE3\x83\x87\xE3\x83\x90\xE3\x82\xA4\xE3\x82\xB9: "},
  }};
  return kForms;
}

// Returns the first row whose prefix occurs with its separator after it, so row order decides
// between forms that share a separator. An empty prefix is found at 0, so those rows are decided
// by the separator alone; -1 means no form fits.
int LpstatLanguageRow(std::string_view firstLine) {
  const auto& forms = LpstatForms();
  for (int row = 0; row < kLpstatFormCount; ++row) {
    size_t prefix = firstLine.find(forms[row].prefix);
    if (prefix == std::string_view::npos) continue;
    size_t after = prefix + std::strlen(forms[row].prefix);
    if (firstLine.find(forms[row].separator, after) != std::string_view::npos) return row;
  }
  return -1;
}

bool ParseDeviceLine(std::string_view line, int row, DeviceLine* out) {
  if (row < 0 || row >= kLpstatFormCount) return false;
  const LpstatForm& form = LpstatForms()[row];
  std::string_view prefix = form.prefix;
  if (line.substr(0, prefix.size()) != prefix) return false;
  size_t separator = line.find(form.separator, prefix.size());
  if (separator == std::string_view::npos) return false;
  out->queue = std::string(line.substr(prefix.size(), separator - prefix.size()));
  out->uri = std::string(line.substr(separator + std::strlen(form.separator)));
  return true;
}

// ---- saved options ----

std::vector<SavedOption> ParseSavedOptions(std::string_view text) {
  // Reads lines of the form owner: 'keyword' 'value' and skips any line that does not fit. The
  // owner ends at the first ": '" and the keyword at the next "' '"; the value is the rest of the
  // line without its last quote, so the value may itself contain quotes.
  std::vector<SavedOption> options;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;  // a line is complete only with its line feed
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    size_t ownerEnd = line.find(": '");
    if (ownerEnd == std::string_view::npos) continue;
    size_t keywordStart = ownerEnd + 3;
    size_t keywordEnd = line.find("' '", keywordStart);
    if (keywordEnd == std::string_view::npos) continue;
    size_t valueStart = keywordEnd + 3;
    // The line must end with the closing quote. For example "Lab: 'K' ''" has valueStart 10 and
    // size 11, which gives an empty value.
    if (line.size() < valueStart + 1 || line.back() != '\'') continue;
    options.push_back({std::string(line.substr(0, ownerEnd)),
                       std::string(line.substr(keywordStart, keywordEnd - keywordStart)),
                       std::string(line.substr(valueStart, line.size() - 1 - valueStart))});
  }
  return options;
}

std::string SavedOptionLine(std::string_view owner, std::string_view keyword,
                            std::string_view value) {
  // Produces a line that ParseSavedOptions reads back whole, as long as the owner holds no ": '"
  // and the keyword holds no "' '".
  std::string line(owner);
  line += ": '";
  line += keyword;
  line += "' '";
  line += value;
  line += "'\n";
  return line;
}

// ---- the rewrite ----

std::string RewritePpdOptions(std::string_view ppd, const std::vector<SavedOption>& saved,
                              const std::string& owner, const std::string& displayName,
                              const ChoiceCheck& isChoice,
                              const std::function<void(const std::string&)>& log) {
  // Copies the PPD line by line. A marker line "*%ZUVGroup *<Keyword> ZUPPInstallableOptions/..."
  // arms that keyword; the next line holding "*Default<Keyword>:" has its value replaced by the
  // owner's saved value; every other line is copied unchanged.
  static constexpr std::string_view kMarker = "*%ZUVGroup *";
  static constexpr std::string_view kGroup = " ZUPPInstallableOptions/";
  std::string out;
  out.reserve(ppd.size() + 256);
  std::string armedKeyword;
  bool armed = false;
  size_t start = 0;
  while (start < ppd.size()) {
    // A line ends after its line feed or carriage return, as the PPD reader reads them.
    size_t end = ppd.find_first_of("\r\n", start);
    size_t next = end == std::string_view::npos ? ppd.size() : end + 1;
    std::string_view line = ppd.substr(start, next - start);
    start = next;
    size_t marker = line.find(kMarker);
    size_t group = line.find(kGroup);
    if (marker != std::string_view::npos && group != std::string_view::npos &&
        group > marker + kMarker.size()) {
      armedKeyword =
          std::string(line.substr(marker + kMarker.size(), group - marker - kMarker.size()));
      armed = true;
      out.append(line);
      continue;
    }
    // While nothing is armed, armedKeyword may be empty or stale, and the armed test below keeps
    // it from matching anything.
    std::string pattern = "*Default" + armedKeyword + ":";
    if (!armed || line.find(pattern) == std::string_view::npos) {
      out.append(line);
      continue;
    }
    // Only the first matching default line after a marker is considered, even when that line has
    // no ": " and is copied as it is.
    armed = false;
    size_t valueStart = line.find(": ");
    if (valueStart == std::string_view::npos) {
      out.append(line);
      continue;
    }
    valueStart += 2;
    // The value stops before the line end, so the line end is kept by the final append.
    size_t valueEnd = line.find_first_of("\r\n", valueStart);
    if (valueEnd == std::string_view::npos) valueEnd = line.size();
    std::string value(line.substr(valueStart, valueEnd - valueStart));
    // Every saved entry for this owner and keyword is tried in order, so the last accepted one
    // wins. Without an isChoice check, every entry is skipped.
    for (const SavedOption& option : saved) {
      if (option.owner != owner || option.keyword != armedKeyword) continue;
      if (!isChoice || !isChoice(option.keyword, option.value)) {
        if (log) {
          log(Format("(printer '%s' option '%s': saved value is no choice of the PPD, skipped) ",
                     displayName.c_str(), option.keyword.c_str()));
        }
        continue;
      }
      if (option.value != value) {
        value = option.value;
        if (log) {
          log(Format("Setting printer '%s' option '%s' to '%s' ", displayName.c_str(),
                     option.keyword.c_str(), option.value.c_str()));
        }
      } else if (log) {
        log(Format("(printer '%s' option '%s' '%s' is unchanged) ", displayName.c_str(),
                   option.keyword.c_str(), option.value.c_str()));
      }
    }
    out.append(line.substr(0, valueStart));
    out.append(value);
    out.append(line.substr(valueEnd));
  }
  return out;
}

// ---- the uninstaller ----

std::string JqvCommandLine(const std::string& uninstallerPath, const std::string& product) {
  // Both paths are quoted for the shell, while $USER is left bare so the shell expands it.
  return shell::Quote(uninstallerPath) + " -S $USER -d " + shell::Quote(product);
}

}  // namespace tavro::installer

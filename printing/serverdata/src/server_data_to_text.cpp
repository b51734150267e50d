#include "serverdata/server_data_to_text.h"

#include <expat.h>

#include <climits>
#include <cstdlib>
#include <new>

#include "serverdata/CBuffer.h"

namespace {

// Texts the module leaves out are written as nothing rather than followed into address 0.
inline std::wstring Text(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// Counts wider than 32 bits travel as their low 32 bits read as a signed number.
inline int32_t Low32(uint64_t count) { return static_cast<int32_t>(static_cast<uint32_t>(count)); }
inline int32_t Low32(int64_t count) { return Low32(static_cast<uint64_t>(count)); }

void AddPairLines(CBuffer& buffer, const SDMKeyValueList* list) {
  if (list->pairs == nullptr) return;
  for (uint64_t i = 0; i < list->count; ++i) {
    buffer.AddString(Text(list->pairs[i].key));
    buffer.AddString(L"=");
    buffer.AddString(Text(list->pairs[i].value));
    buffer.AddString(L"\n");
  }
}

std::wstring DefaultsText(const SDMKeyValueList* list, int32_t count) {
  CBuffer buffer;
  buffer.AddInt(count);
  buffer.AddString(L"\n");
  if (list->pairs) {
    for (uint64_t i = 0; i < list->count; ++i) {
      const SDMKeyValuePair& pair = list->pairs[i];
      buffer.AddString(Text(pair.key));
      buffer.AddString(L"\n");
      if (pair.value == nullptr || pair.value[0] == L'\0')
        buffer.AddString(L"EMPTYSTRING");
      else
        buffer.AddString(pair.value);
      buffer.AddString(L"\n");
    }
  }
  return buffer.GetStringData();
}

// The standard multibyte conversion of the current locale; a text it cannot convert (a
// byte above 0x7f in the C locale a filter runs in) is widened byte by byte instead of
// being lost.
// An attribute value of the server-data document: markup characters become references,
// and characters that XML 1.0 does not allow in a document become U+FFFD, so a path or an
// address can neither end the attribute nor make the document unreadable.
std::wstring AttributeValue(const std::wstring& text) {
  std::wstring out;
  for (const wchar_t c : text) {
    switch (c) {
      case L'&':
        out += L"&amp;";
        break;
      case L'<':
        out += L"&lt;";
        break;
      case L'>':
        out += L"&gt;";
        break;
      case L'"':
        out += L"&quot;";
        break;
      case L'\'':
        out += L"&apos;";
        break;
      // Kept as they are written: a parser would turn the raw characters into blanks.
      case L'\t':
        out += L"&#9;";
        break;
      case L'\n':
        out += L"&#10;";
        break;
      case L'\r':
        out += L"&#13;";
        break;
      default: {
        const auto code = static_cast<uint32_t>(c);
        const bool allowed = (code >= 0x20 && code <= 0xD7FF) ||
                             (code >= 0xE000 && code <= 0xFFFD) ||
                             (code >= 0x10000 && code <= 0x10FFFF);
        out += allowed ? c : L'\uFFFD';
      }
    }
  }
  return out;
}

std::wstring Widen(const char* text) {
  if (text == nullptr) return std::wstring();
  size_t needed = std::mbstowcs(nullptr, text, 0);
  if (needed == static_cast<size_t>(-1)) {
    std::wstring wide;
    for (const char* p = text; *p; ++p)
      wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    return wide;
  }
  std::wstring wide(needed, L'\0');
  std::mbstowcs(&wide[0], text, needed);
  return wide;
}

// UTF-8 of 4-byte characters; false for a character that no UTF-8 text can hold (a
// surrogate or a value beyond U+10FFFF).
bool ToUtf8(const std::wstring& text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  for (const wchar_t wc : text) {
    const auto c = static_cast<uint32_t>(wc);
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
      continue;
    }
    const int tail = c < 0x800 ? 1 : (c < 0x10000 ? 2 : 3);
    static const unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
    out->push_back(static_cast<char>(kLead[tail] | (c >> (6 * tail))));
    for (int shift = 6 * (tail - 1); shift >= 0; shift -= 6)
      out->push_back(static_cast<char>(0x80 | ((c >> shift) & 0x3F)));
  }
  return true;
}

// Whether a standard XML parser reads the text as one well-formed document. The print
// dialog extension parses the server-data document, and the part taken from the server
// ends it: a description that was cut, sits under another root or carries markup errors
// or text after its root would otherwise be stored as a document that no one can read.
bool IsWellFormedDocument(const std::wstring& text) {
  std::string bytes;
  if (!ToUtf8(text, &bytes) || bytes.size() > static_cast<size_t>(INT_MAX)) return false;
  // The header names its encoding "UTF8"; the bytes handed over are UTF-8 whatever it says.
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (parser == nullptr) throw std::bad_alloc();
  const bool whole =
      XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return whole;
}

}  // namespace

std::wstring KelvoraMastersToBuffer(const std::wstring& masters) {
  CBuffer buffer;
  buffer.AddString(masters);
  return buffer.GetStringData();
}

std::wstring TonerInfoToBuffer(SDMTonerInfoArray** toners) {
  if (toners == nullptr || *toners == nullptr) return std::wstring();
  const SDMTonerInfoArray* array = *toners;
  CBuffer buffer;
  buffer.AddInt(array->count);
  buffer.AddString(L"\n");
  if (array->entries == nullptr) return buffer.GetStringData();
  for (int32_t i = 0; i < array->count; ++i) {
    const SDMTonerInfo& toner = array->entries[i];
    buffer.AddString(Text(toner.text1));
    buffer.AddString(L"@");
    buffer.AddInt(toner.number1);
    buffer.AddString(L"@");
    buffer.AddInt(toner.number2);
    buffer.AddString(L"@");
    buffer.AddString(toner.text2 ? std::wstring(toner.text2) : std::wstring(L"NULL"));
    buffer.AddString(L"@");
    buffer.AddInt(toner.number3);
    buffer.AddString(L"@");
    buffer.AddInt(toner.number4);
    buffer.AddString(L"@");
    buffer.AddInt(toner.number5);
    buffer.AddString(L"\n");
  }
  return buffer.GetStringData();
}

std::wstring TrayInfoToBuffer(SDMTrayInfoArray** trays) {
  if (trays == nullptr || *trays == nullptr) return std::wstring();
  const SDMTrayInfoArray* array = *trays;
  CBuffer buffer;
  buffer.AddInt(array->count);
  buffer.AddString(L":");
  if (array->entries == nullptr) return buffer.GetStringData();
  for (int32_t i = 0; i < array->count; ++i) {
    const SDMTrayInfo& tray = array->entries[i];
    for (int t = 0; t < 8; ++t) {
      const bool mayBeEmpty = t >= 2 && t <= 5;
      const std::wstring text = Text(tray.texts[t]);
      if (mayBeEmpty && text.empty()) {
        buffer.AddString(L"EMPTY@");
      } else {
        buffer.AddString(text);
        buffer.AddString(L"@");
      }
    }
    buffer.AddInt(tray.number1);
    buffer.AddString(L"@");
    buffer.AddInt(tray.number2);
    buffer.AddString(L":");
  }
  return buffer.GetStringData();
}

std::wstring AllDeviceLinkProfilesToBuffer(SDMKeyValueList** profiles) {
  if (profiles == nullptr || *profiles == nullptr) return std::wstring();
  CBuffer buffer;
  buffer.AddInt(Low32((*profiles)->count));
  buffer.AddString(L"\n");
  AddPairLines(buffer, *profiles);
  return buffer.GetStringData();
}

std::wstring PreviewPagesCountToBuffer(int64_t count) {
  CBuffer buffer;
  buffer.AddInt(Low32(count));
  return buffer.GetStringData();
}

std::wstring ServerValueFromDictToBuffer(wchar_t** value) {
  CBuffer buffer;
  if (value) buffer.AddString(Text(*value));
  return buffer.GetStringData();
}

std::wstring UpdateVeltraneOptionsToBuffer(wchar_t** options) {
  CBuffer buffer;
  if (options) buffer.AddString(Text(*options));
  return buffer.GetStringData();
}

std::wstring CalibrationToBuffer(wchar_t** first, wchar_t** second) {
  CBuffer buffer;
  if (first && *first) buffer.AddString(*first);
  buffer.AddString(L"\n");
  if (second && *second) buffer.AddString(*second);
  return buffer.GetStringData();
}

std::wstring ServerDataToBuffer(wchar_t** xml, const char* ppdPath, const char* address,
                                const char* language) {
  try {
    const std::wstring ppd = AttributeValue(Widen(ppdPath));
    const std::wstring server = AttributeValue(Widen(address));
    const std::wstring locale = AttributeValue(Widen(language));
    if (xml == nullptr || *xml == nullptr) return std::wstring();
    const std::wstring description(*xml);
    const size_t device = description.find(L"<Device");
    // Without a device description there is no document worth storing.
    if (device == std::wstring::npos) return std::wstring();
    CBuffer buffer;
    buffer.AddString(
        L"<?xml version=\"1.0\" encoding=\"UTF8\"?>\n <SMDData>\n <Configuration locale=\"");
    buffer.AddString(locale);
    buffer.AddString(L"\" encoding=\"UTF8\" ppdLocation0=\"");
    buffer.AddString(ppd);
    buffer.AddString(L"\" server=\"");
    buffer.AddString(server);
    buffer.AddString(L"\" ControlScope=\"Driver\" username=\"admin\" /> \n");
    buffer.AddString(description.substr(device));
    std::wstring document = buffer.GetStringData();
    if (!IsWellFormedDocument(document)) return std::wstring();
    return document;
  } catch (const std::bad_alloc&) {
    return std::wstring();
  }
}

std::wstring ServerPresetNamesListToBuffer(wchar_t*** names, int32_t* count) {
  if (count == nullptr || *count <= 0 || names == nullptr || *names == nullptr)
    return std::wstring();
  CBuffer buffer;
  buffer.AddInt(*count);
  buffer.AddString(L"\n");
  for (int32_t i = 0; i < *count; ++i) {
    buffer.AddString(Text((*names)[i]));
    buffer.AddString(L"\n");
  }
  return buffer.GetStringData();
}

std::wstring ServerPresetDataByNameToBuffer(const std::wstring& name, SDMKeyValueList** jobValues,
                                            SDMKeyValueList** imposeValues,
                                            SDMKeyValueList** presetValues) {
  CBuffer buffer;
  buffer.AddString(name);
  buffer.AddString(L"\n");
  const struct {
    const wchar_t* section;
    SDMKeyValueList** list;
  } sections[] = {{L"JPKeyValues=", jobValues},
                  {L"ImposeKeyValues=", imposeValues},
                  {L"PresetKeyValues=", presetValues}};
  for (const auto& s : sections) {
    if (s.list == nullptr || *s.list == nullptr) continue;
    buffer.AddString(s.section);
    buffer.AddInt(Low32((*s.list)->count));
    buffer.AddString(L"\n");
    AddPairLines(buffer, *s.list);
  }
  return buffer.GetStringData();
}

std::wstring LoclHelpStringsToBuffer(wchar_t*** strings, int64_t count) {
  if (strings == nullptr || *strings == nullptr) return std::wstring();
  CBuffer buffer;
  buffer.AddInt(Low32(count));
  buffer.AddString(L"\n");
  for (int64_t i = 0; i < count; ++i) {
    buffer.AddString(Text((*strings)[i]));
    buffer.AddString(L"\n");
  }
  return buffer.GetStringData();
}

std::wstring PPDDefaultsToBuffer(SDMKeyValueList* list) {
  if (list == nullptr) return std::wstring();
  return DefaultsText(list, Low32(list->count));
}

std::wstring QueueDefaultsToBuffer(SDMKeyValueList* list) {
  if (list == nullptr) return std::wstring();
  return DefaultsText(list, Low32(list->count));
}

std::wstring serverDictValuesToBuffer(SDMKeyValueList* list, int64_t count) {
  if (list == nullptr) return std::wstring();
  return DefaultsText(list, Low32(count));
}

/*
 * Helpers for server-data text: replace-all over narrow or wide C strings, in-place tokenizing,
 * raw whole-file reads, integer parsing and marker searches in XML-like text. Blocks returned by
 * the replace functions, findLineWithKey, tockenizeWstring and readFileWithWcharContent come from
 * malloc or calloc and are released with free, or with deallocTwoDimenArray for arrays. The three
 * DMT getters share CollectDmtPairs. It cuts the UI-Modification category, then one section, out
 * of the text, walks the section line by line and adds each ZUVPPD line's key and value to the
 * caller's map.
 */
#include "serverdata/CUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "text_lines.h"

namespace {

// Copies the characters and a terminating null into one malloc block the caller frees; returns
// null when malloc fails.
template <class CharT>
CharT* HeapCopy(const std::basic_string<CharT>& text) {
  auto* block = static_cast<CharT*>(std::malloc((text.size() + 1) * sizeof(CharT)));
  if (block == nullptr) return nullptr;
  std::memcpy(block, text.data(), text.size() * sizeof(CharT));
  block[text.size()] = CharT();
  return block;
}

// Returns a malloc copy of text with every occurrence replaced. It returns null for a null
// argument, an empty search, a replacement containing the search, or a failed allocation.
template <class CharT>
CharT* ReplaceAll(const CharT* text, const CharT* search, const CharT* replacement) {
  using String = std::basic_string<CharT>;
  if (text == nullptr || search == nullptr || replacement == nullptr) return nullptr;
  const String what(search);
  const String with(replacement);
  // Both would replace for ever.
  if (what.empty() || with.find(what) != String::npos) return nullptr;
  try {
    String current(text);
    // Searching again from the start finds nothing before the last replacement's start
    // less the search length: that text did not change and held no occurrence. Starting
    // there gives the same result without rescanning the whole text each time.
    size_t from = 0;
    for (;;) {
      size_t at = current.find(what, from);
      if (at == String::npos) break;
      current.replace(at, what.size(), with);
      // Example: text "xaab", search "ab", replacement "b". The match at 2 gives "xab", and the
      // scan resumes at 1. There it finds the "ab" that the replacement formed with the "a" before
      // it, giving "xb".
      from = at >= what.size() - 1 ? at - (what.size() - 1) : 0;
    }
    return HeapCopy(current);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

using tavro::serverdata::text::PrintDiagnosticLine;

// open and close cut the section out of the category, and valueMarker opens the value within a
// line. The labels only feed PrintDiagnosticLine.
struct DmtSection {
  const wchar_t* open;
  const wchar_t* close;
  const wchar_t* valueMarker;
  const char* dataLabel;
  const char* lineLabel;
  const char* keyLabel;    // followed by the pair number
  const char* valueLabel;  // followed by the pair number
};

// Adds to pairs without clearing it and returns whether the map is non-empty afterwards. A map
// that already holds entries therefore yields true even when this section is missing.
bool CollectDmtPairs(const DmtSection& section, const std::wstring& dmtXml,
                     std::map<std::wstring, std::wstring>& pairs) {
  std::wstring category;
  if (!CUtil::GetNodeDataFromXMLData(L"<Category name=\"UI-Modification\">", L"</Category>", dmtXml,
                                     category))
    return !pairs.empty();
  PrintDiagnosticLine("DMT XML data =", category);
  std::wstring data;
  if (!CUtil::GetNodeDataFromXMLData(section.open, section.close, category, data))
    return !pairs.empty();
  PrintDiagnosticLine(section.dataLabel, data);

  // Numbers only lines that gave both a key and a value, so the labels run Key0, Key1 and so on in
  // that order.
  int32_t found = 0;
  size_t position = 0;
  std::wstring line;
  for (;;) {
    size_t next = std::wstring::npos;
    const bool got = CUtil::GetNextLineFromXMLData(position, L"\n", data, line, &next);
    PrintDiagnosticLine(section.lineLabel, line);
    // Text after the last newline is never returned, so a ZUVPPD element there is not read.
    if (!got) break;
    position = next;
    if (line.find(L"<ZUVPPD") == std::wstring::npos) continue;
    std::wstring key;
    if (!CUtil::GetKeyFromXMLData(L"key=\"", L"\"", line, key)) continue;
    char label[64];
    std::snprintf(label, sizeof label, "%s%d =", section.keyLabel, found);
    PrintDiagnosticLine(label, key);
    std::wstring value;
    if (!CUtil::GetValueFromXMLData(section.valueMarker, L"\"", line, value)) continue;
    std::snprintf(label, sizeof label, "%s%d =", section.valueLabel, found);
    PrintDiagnosticLine(label, value);
    pairs.emplace(key, value);  // the first pair for a key wins
    ++found;
  }
  return !pairs.empty();
}

}  // namespace

char* CUtil::__replace(const char* text, const char* search, const char* replacement) {
  return ReplaceAll(text, search, replacement);
}

wchar_t* CUtil::__replaceW(const wchar_t* text, const wchar_t* search, const wchar_t* replacement) {
  return ReplaceAll(text, search, replacement);
}

// Keeps the low eight bits of each character: U+00E9 stays byte 0xE9, but U+4E2D becomes 0x2D, a
// hyphen.
std::string CUtil::narrow(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) out.push_back(static_cast<char>(static_cast<uint32_t>(c) & 0xFF));
  return out;
}

// uuid_unparse_upper writes 36 uppercase characters plus a null, hence the 37-byte buffer.
std::string CUtil::GenerateRandomID() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_upper(id, text);
  return std::string(text);
}

// wcstok writes nulls into text at the separators, so the caller's buffer is cut up whether or not
// a token matches. Returns a malloc copy of the first token containing search, or null.
wchar_t* CUtil::findLineWithKey(const wchar_t* search, wchar_t* text, const wchar_t* separators) {
  if (search == nullptr || text == nullptr || separators == nullptr) return nullptr;
  wchar_t* state = nullptr;
  for (wchar_t* token = std::wcstok(text, separators, &state); token;
       token = std::wcstok(nullptr, separators, &state)) {
    if (std::wcsstr(token, search)) {
      try {
        return HeapCopy(std::wstring(token));
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
  }
  return nullptr;
}

// The first token is the count the text declares, and the tokens after it become malloc strings in
// a calloc array. Example: L"3 a b c d" with separator L" " declares 3, and seven characters
// remain, so room is min(3, 4). a, b and c are stored, and *count becomes 3.
wchar_t** CUtil::tockenizeWstring(int32_t* count, wchar_t* text, const wchar_t* separators) {
  if (count == nullptr || text == nullptr || separators == nullptr) return nullptr;
  wchar_t* state = nullptr;
  wchar_t* token = std::wcstok(text, separators, &state);
  if (token == nullptr) {
    *count = 0;
    return nullptr;
  }
  char number[1024];
  size_t n = 0;
  for (; token[n] && n < sizeof number - 1; ++n)
    number[n] = static_cast<char>(static_cast<uint32_t>(token[n]) & 0xFF);
  number[n] = '\0';
  const long parsed = std::strtol(number, nullptr, 10);
  // A count of zero, a negative count or text without leading digits returns null and leaves
  // *count unchanged.
  if (parsed <= 0) return nullptr;
  const int32_t declared = parsed > INT32_MAX ? INT32_MAX : static_cast<int32_t>(parsed);

  // The text cannot hold more tokens than half its remaining length, rounded up; a huge
  // declared count from outside data does not get a huge array.
  const size_t possible = (state ? std::wcslen(state) : 0) / 2 + 1;
  const size_t room = std::min(static_cast<size_t>(declared), possible);
  auto** array = static_cast<wchar_t**>(std::calloc(room, sizeof(wchar_t*)));
  if (array == nullptr) return nullptr;
  int32_t stored = 0;
  // The array has the room the text declared; further tokens are not stored.
  while (static_cast<size_t>(stored) < room &&
         (token = std::wcstok(nullptr, separators, &state)) != nullptr) {
    wchar_t* copy = nullptr;
    try {
      copy = HeapCopy(std::wstring(token));
    } catch (const std::bad_alloc&) {
    }
    if (copy == nullptr) {
      // Frees the copies made so far and the array itself; the caller gets null with *count
      // unchanged.
      deallocTwoDimenArray(array, stored);
      return nullptr;
    }
    array[stored++] = copy;
  }
  *count = stored;
  return array;
}

// Frees the first count entries, skipping nulls, then the array; a null array is ignored.
void CUtil::deallocTwoDimenArray(wchar_t** array, int32_t count) {
  if (array == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    if (array[i]) {
      std::free(array[i]);
      array[i] = nullptr;
    }
  }
  std::free(array);
}

void CUtil::deallocateArrayOfStrings(int32_t count, wchar_t** array) {
  deallocTwoDimenArray(array, count);
}

// Returns the raw file bytes reinterpreted as wide text, with no character conversion. It returns
// null for a symbolic link as the last path part, a non-regular file or a file above
// kMaxWideFileBytes.
wchar_t* CUtil::readFileWithWcharContent(const char* path) {
  if (path == nullptr) return nullptr;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; what opened is checked
  // before a byte is read.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uintmax_t>(st.st_size) > tavro::serverdata::kMaxWideFileBytes) {
    close(fd);
    return nullptr;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  // The four extra zero bytes end the text with a wide null even when size is not a multiple of
  // the character size.
  auto* block = static_cast<char*>(std::calloc(size + 4, 1));
  if (block == nullptr) {
    close(fd);
    return nullptr;
  }
  // A file that shrank meanwhile leaves zeros behind what was read; the end stays zero.
  size_t have = 0;
  while (have < size) {
    ssize_t n = read(fd, block + have, size - have);
    if (n < 0 && errno == EINTR) continue;
    // A read error other than an interrupt stops reading; the bytes read so far come back with the
    // rest zero.
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  close(fd);
  return reinterpret_cast<wchar_t*>(block);
}

// Allocates count buffers of size wide characters each, with contents not cleared. With count zero
// or less it returns true and leaves *array untouched. After a failure *array may be partly
// filled; deallocTwoDimenArray(*array, count) releases it.
bool CUtil::AllocMemory(wchar_t*** array, int32_t count, int32_t size) {
  if (array == nullptr) return false;
  if (count <= 0) return true;
  // Cleared, so that after a failure part-way the slots never filled read as null.
  auto** slots = static_cast<wchar_t**>(std::calloc(static_cast<size_t>(count), sizeof(wchar_t*)));
  *array = slots;
  if (slots == nullptr) return false;
  const size_t bytes = static_cast<size_t>(size > 0 ? size : 0) * sizeof(wchar_t);
  for (int32_t i = 0; i < count; ++i) {
    // A size of zero or less still gets a one-byte block, so a null slot only means failure.
    slots[i] = static_cast<wchar_t*>(std::malloc(bytes ? bytes : 1));
    if (slots[i] == nullptr) return false;
  }
  return true;
}

int32_t CUtil::wtoi(const wchar_t* text) {
  // As atoi reads the converted text: leading white space, a sign, decimal digits. Read
  // directly, so that characters the C locale cannot convert after the number do not
  // lose the number.
  if (text == nullptr) return 0;
  const wchar_t* p = text;
  while (*p == L' ' || (*p >= L'\t' && *p <= L'\r')) ++p;
  bool negative = false;
  if (*p == L'+' || *p == L'-') negative = (*p++ == L'-');
  int64_t value = 0;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    value = value * 10 + (*p - L'0');
    // The cap at 2147483648 keeps long digit strings from overflowing and still lets "-2147483648"
    // reach INT32_MIN. L"99999999999" is then cut to INT32_MAX below.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// out runs from the first open marker, marker included, to just before the first close marker.
// Example: L"<a>x</a>" gives L"<a>x". If the first close marker comes before the open marker, out
// runs to the end.
bool CUtil::GetNodeDataFromXMLData(const std::wstring& open, const std::wstring& close,
                                   const std::wstring& data, std::wstring& out) {
  if (data.empty()) return false;
  const size_t begin = data.find(open);
  const size_t end = data.find(close);
  if (begin == std::wstring::npos || end == std::wstring::npos) return false;
  out = end < begin ? data.substr(begin) : data.substr(begin, end - begin);
  return true;
}

// Takes the text between the first openMarker and the next closeMarker. Example: <ZUVPPD key="K"
// default="D"/> with key=" and a quote gives K.
bool CUtil::GetKeyFromXMLData(const std::wstring& openMarker, const std::wstring& closeMarker,
                              const std::wstring& data, std::wstring& out) {
  if (data.empty()) return false;
  const size_t marker = data.find(openMarker);
  if (marker == std::wstring::npos) return false;
  const size_t begin = marker + openMarker.size();
  const size_t end = data.find(closeMarker, begin);
  if (end == std::wstring::npos) return false;
  out = data.substr(begin, end - begin);
  return true;
}

bool CUtil::GetValueFromXMLData(const std::wstring& openMarker, const std::wstring& closeMarker,
                                const std::wstring& data, std::wstring& out) {
  return GetKeyFromXMLData(openMarker, closeMarker, data, out);
}

// out is the text from position through the next separator, separator included. Example: L"a\nb"
// from 0 gives L"a\n" and next 2. From 2 no separator follows, so the call returns false and next
// becomes npos.
bool CUtil::GetNextLineFromXMLData(size_t position, const std::wstring& separator,
                                   const std::wstring& data, std::wstring& out, size_t* next) {
  if (data.empty() || position == std::wstring::npos) return false;
  const size_t at = position <= data.size() ? data.find(separator, position) : std::wstring::npos;
  if (at == std::wstring::npos) {
    if (next) *next = std::wstring::npos;
    return false;
  }
  out = data.substr(position, at + separator.size() - position);
  if (next) *next = at + separator.size();
  return true;
}

namespace {

// The three sections of the UI-Modification category: markers and diagnostics.
// clang-format off
const DmtSection kControlSection{L"<Controls>", L"</Controls>", L"default=\"",
    "DMT Control data =", "DMT Line data =", "DMT Control Key", "DMT Control Value"};
// The locked and hidden sections take their value from the value attribute, while the control
// section takes it from default.
const DmtSection kLockedSection{L"<Lock>", L"</Lock>", L"value=\"",
    "DMT Locked data =", "DMT Locked Line data =", "DMT Locked Key", "DMT Locked Value"};
const DmtSection kHiddenSection{L"<Show>", L"</Show>", L"value=\"",
    "DMT Hidden data =", "DMT Hidden Line data =", "DMT Hidden Key", "DMT Hidden Value"};
// clang-format on

}  // namespace

bool CUtil::GetControlKeyValFromDMTXmlData(const std::wstring& dmtXml,
                                           std::map<std::wstring, std::wstring>& pairs) {
  return CollectDmtPairs(kControlSection, dmtXml, pairs);
}

bool CUtil::GetLockedKeyValFromDMTXmlData(const std::wstring& dmtXml,
                                          std::map<std::wstring, std::wstring>& pairs) {
  return CollectDmtPairs(kLockedSection, dmtXml, pairs);
}

bool CUtil::GetHiddenKeyValFromDMTXmlData(const std::wstring& dmtXml,
                                          std::map<std::wstring, std::wstring>& pairs) {
  return CollectDmtPairs(kHiddenSection, dmtXml, pairs);
}

// Text to server data: the defaults lists, single values, calibration, toner, trays,
// server information and features, and plain key/value lists.
#include "serverdata/text_to_server_data.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#include "serverdata/CUtil.h"
#include "serverdata/jp_module_interface.h"
#include "text_lines.h"

namespace tavro::serverdata {

namespace {
SDMAllocator gAllocator = nullptr;  // null: the linked module's SDMAllocMemory
}  // namespace

// Saves the allocator in force so the destructor can put it back; nested scopes therefore restore
// in reverse order, each to the one it replaced.
ScopedSDMAllocator::ScopedSDMAllocator(SDMAllocator allocator) : previous_(gAllocator) {
  gAllocator = allocator;
}

ScopedSDMAllocator::~ScopedSDMAllocator() { gAllocator = previous_; }

// Gets a block from the current allocator, or from SDMAllocMemory while none is set, and
// zero-fills it. *block stays null unless the allocator reported status 0 and gave a non-null
// pointer, so callers need only test the return value.
bool SDMAllocBlock(void* context, void** block, size_t size) {
  if (block == nullptr) return false;
  *block = nullptr;
  void* memory = nullptr;
  const int64_t status = gAllocator != nullptr ? gAllocator(context, &memory, size)
                                               : SDMAllocMemory(context, &memory, size);
  if (status != 0 || memory == nullptr) return false;
  // Zeroing means every pointer and number in a fresh struct array starts as null or 0. The
  // converters below rely on this when they stop part way, because entries not yet reached are
  // left empty.
  std::memset(memory, 0, size);
  *block = memory;
  return true;
}

}  // namespace tavro::serverdata

using tavro::serverdata::SDMAllocBlock;
using namespace tavro::serverdata::text;

namespace {

// Allocates count zeroed T in one block. The division check refuses a count whose byte size would
// overflow size_t, and *out is written even on failure, as null then.
template <class T>
bool AllocArray(void* context, T** out, size_t count) {
  void* block = nullptr;
  const bool ok =
      count <= SIZE_MAX / sizeof(T) && SDMAllocBlock(context, &block, count * sizeof(T));
  *out = static_cast<T*>(block);
  return ok;
}

// Key and value lines of a defaults text: the declared count (0 when there is no line at
// all) and the complete pairs, at most that many.
struct DefaultsPairs {
  // anyLine tells text with no lines apart from text whose count line says 0 or less.
  bool anyLine = false;
  int32_t declared = 0;
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
};

DefaultsPairs ReadDefaults(const std::wstring& text) {
  DefaultsPairs result;
  const std::vector<std::wstring> lines = SplitTokens(text, L"\n");
  if (lines.empty()) return result;
  result.anyLine = true;
  result.declared = CUtil::wtoi(lines[0].c_str());
  for (size_t i = 1;
       i + 1 < lines.size() &&
       result.pairs.size() < static_cast<size_t>(result.declared > 0 ? result.declared : 0);
       i += 2) {
    std::wstring value = lines[i + 1] == L"EMPTYSTRING" ? std::wstring() : lines[i + 1];
    result.pairs.emplace_back(lines[i], std::move(value));
  }
  return result;
}

// Copies the whole text into one allocated string. Empty text or a null out fails before *out is
// touched.
bool SingleText(const std::wstring& text, void* context, wchar_t** out) {
  if (text.empty() || out == nullptr) return false;
  *out = nullptr;
  AllocAndAssignValue(context, out, text);
  return *out != nullptr;
}

struct ItemName {
  JPSERVERINFO item;
  const wchar_t* name;
};
// Maps each server information item to the name searched for in the server's text; an item not
// listed here makes GetServerInfoToSDM fail.
const ItemName kServerInfoItems[] = {
    {JPSERVERINFO_ServerName, L"ServerName"},
    {JPSERVERINFO_ServerVersion, L"ServerVersion"},
    {JPSERVERINFO_DiskAvailable, L"DiskAvailable"},
    {JPSERVERINFO_DiskTotal, L"DiskTotal"},
    {JPSERVERINFO_MemAvailable, L"MemAvailable"},
    {JPSERVERINFO_ProductFamily, L"ProductFamily"},
    {JPSERVERINFO_ServerOS, L"ServerOS"},
    {JPSERVERINFO_PCLSupport, L"PCLSupport"},
    {JPSERVERINFO_PSSupport, L"PSSupport"},
    {JPSERVERINFO_Veltrane, L"Veltrane"},
    {JPSERVERINFO_MemSize, L"MemSize"},
};

// The first line containing `name` and its part after the first "=", when the part before
// it equals the name.
bool FeatureValue(const std::wstring& text, const std::wstring& name, std::wstring& value) {
  // Only the first line that contains the name anywhere is looked at. If that line is not exactly
  // "name=…", the search ends with false rather than trying later lines; for name "Duplex", a
  // first line "AutoDuplex=yes" gives eq 10, not 6, so false.
  if (text.empty() || name.empty()) return false;
  for (const std::wstring& line : SplitTokens(text, L"\n")) {
    if (line.find(name) == std::wstring::npos) continue;
    const size_t eq = line.find(L'=');
    if (eq == std::wstring::npos || line.compare(0, eq, name) != 0 || eq != name.size())
      return false;
    value = line.substr(eq + 1);
    return true;
  }
  return false;
}

// Fields of a line split at every "@" (empty fields kept).
std::vector<std::wstring> SplitFields(const std::wstring& line) {
  // "a@@b" gives "a", "" and "b"; a line without "@" gives one field, the whole line, so fields[0]
  // always exists.
  std::vector<std::wstring> fields;
  size_t start = 0;
  for (;;) {
    const size_t at = line.find(L'@', start);
    fields.push_back(
        line.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
    if (at == std::wstring::npos) break;
    start = at + 1;
  }
  return fields;
}

// Field after the "@" that follows the cursor, when at least one character follows that
// "@"; the cursor then moves just past it.
bool NextTrayField(const std::wstring& record, size_t& cursor, std::wstring& field) {
  // The cursor moves to just after the found "@", so repeated calls step field by field. Example
  // "T@x@@y" from cursor 0 yields "x" (cursor 2), "" (cursor 4), "y" (cursor 5), then false; a
  // trailing "@" with nothing after it also ends the walk.
  const size_t at = record.find(L'@', cursor);
  if (at == std::wstring::npos || at + 1 >= record.size()) return false;
  const size_t end = record.find(L'@', at + 1);
  field = record.substr(at + 1, end == std::wstring::npos ? std::wstring::npos : end - at - 1);
  cursor = at + 1;
  return true;
}

}  // namespace

// Allocates size()+1 wide characters and copies the text with its terminator. A null context fails
// here before any allocation, so every converter below needs a non-null context to produce
// strings.
bool AllocAndAssignValue(void* context, wchar_t** out, const std::wstring& text) {
  if (context == nullptr || out == nullptr) return false;
  void* block = nullptr;
  if (!SDMAllocBlock(context, &block, (text.size() + 1) * sizeof(wchar_t))) {
    *out = nullptr;
    return false;
  }
  auto* chars = static_cast<wchar_t*>(block);
  std::wmemcpy(chars, text.data(), text.size());
  chars[text.size()] = L'\0';
  *out = chars;
  return true;
}

bool PPDDefaultsToSDM(const std::wstring& text, void* context, SDMKeyValueList* list) {
  const DefaultsPairs read = ReadDefaults(text);
  // Text with no line at all is success with the list untouched, while a count line of 0 or less
  // is failure.
  if (!read.anyLine) return true;
  if (read.declared <= 0 || list == nullptr) return false;
  // Fills values only for keys already in the caller's list. Keys absent from the text keep their
  // value, entries with a null key are skipped, and when the text repeats a key its first pair
  // wins.
  for (uint64_t i = 0; i < list->count && list->pairs != nullptr; ++i) {
    SDMKeyValuePair& entry = list->pairs[i];
    if (entry.key == nullptr) continue;
    for (const auto& pair : read.pairs) {
      if (pair.first != entry.key) continue;
      // On failure this entry's value is set to null, while entries filled earlier keep their new
      // values.
      if (!AllocAndAssignValue(context, &entry.value, pair.second)) {
        entry.value = nullptr;
        return false;
      }
      break;
    }
  }
  return true;
}

bool QueueDefaultsToSDM(const std::wstring& text, void* context, SDMKeyValueList** header) {
  if (header == nullptr || *header == nullptr) return false;
  SDMKeyValueList* list = *header;
  const DefaultsPairs read = ReadDefaults(text);
  if (!read.anyLine) {
    list->count = 0;
    list->pairs = nullptr;
    return true;
  }
  if (read.declared <= 0) return false;
  // Count is set from the pairs read before any allocation. Because the array is zeroed, pairs not
  // reached after a failed string copy keep a null key and value.
  list->count = read.pairs.size();
  list->pairs = nullptr;
  if (read.pairs.empty()) return true;
  if (!AllocArray(context, &list->pairs, read.pairs.size())) return false;
  for (size_t i = 0; i < read.pairs.size(); ++i) {
    if (!AllocAndAssignValue(context, &list->pairs[i].key, read.pairs[i].first)) return false;
    if (!AllocAndAssignValue(context, &list->pairs[i].value, read.pairs[i].second)) return false;
  }
  return true;
}

// Both updates keep the text whole, as one string.
bool UpdateVeltraneOptionsToSDM(const std::wstring& text, void* context, wchar_t** out) {
  return SingleText(text, context, out);
}

bool UpdateKelvoraMastersToSDM(const std::wstring& text, void* context, wchar_t** out) {
  return SingleText(text, context, out);
}

// Token 0 goes to first and each later token overwrites second, so "a\nb\nc" leaves first "a" and
// second "c".
bool GetCalibrationToSDM(const std::wstring& text, void* context, int32_t /*calibrationId*/,
                         wchar_t** first, wchar_t** second) {
  if (text.empty() || first == nullptr || second == nullptr) return false;
  *first = nullptr;
  *second = nullptr;
  const std::vector<std::wstring> lines = SplitTokens(text, L"\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    wchar_t* block = nullptr;
    if (!AllocAndAssignValue(context, &block, lines[i])) continue;  // that line is skipped
    (i == 0 ? *first : *second) = block;
  }
  // The text up to the end of its first line: with no line at all, the whole text.
  size_t measured = text.size();
  // measured is the index of the first "\n" after the first non-newline character. "5\nxyz" gives
  // 1, so false; "12\n" gives 2, so true; text with no such newline measures its whole length, so
  // "5" gives false.
  const size_t begin = text.find_first_not_of(L'\n');
  if (begin != std::wstring::npos) {
    const size_t end = text.find(L'\n', begin);
    if (end != std::wstring::npos) measured = end;
  }
  return measured != 1;
}

bool GetTonerInfoToSDM(const std::wstring& text, void* context, SDMTonerInfoArray** out) {
  if (out == nullptr) return false;
  // The tokenizer is given a writable copy ending in a terminator.
  std::vector<wchar_t> copy(text.begin(), text.end());
  copy.push_back(L'\0');
  int32_t count = 0;
  wchar_t** lines = CUtil::tockenizeWstring(&count, copy.data(), L"\n");
  if (lines == nullptr) return false;
  LineArray owned{lines, count};
  // A null line or a line longer than kTonerLineLimit rejects the text before anything is
  // allocated.
  for (int32_t i = 0; i < count; ++i)
    if (lines[i] == nullptr || std::wcslen(lines[i]) > tavro::serverdata::kTonerLineLimit)
      return false;

  SDMTonerInfoArray* header = nullptr;
  if (!AllocArray(context, &header, 1)) {
    *out = nullptr;
    return false;
  }
  *out = header;
  header->entries = nullptr;
  header->count = count;
  if (count == 0) return false;
  if (!AllocArray(context, &header->entries, static_cast<size_t>(count))) {
    header->count = 0;
    return false;
  }
  // Fields split at "@": 0 is text1, 1 is number1, 2 is not read, 3 is text2 unless "NULL", and 4
  // to 6 are numbers 3 to 5, with missing numbers read as 0. Example "Black@80@x@NULL@1@2@3" gives
  // "Black", 80, a null text2, then 1, 2 and 3.
  for (int32_t i = 0; i < count; ++i) {
    SDMTonerInfo& entry = header->entries[i];
    const std::vector<std::wstring> fields = SplitFields(lines[i]);
    bool ok = AllocAndAssignValue(context, &entry.text1, fields[0]);
    entry.number1 = fields.size() > 1 ? CUtil::wtoi(fields[1].c_str()) : 0;
    entry.number2 = 100;
    if (ok && fields.size() > 3 && fields[3] != L"NULL")
      ok = AllocAndAssignValue(context, &entry.text2, fields[3]);
    entry.number3 = fields.size() > 4 ? CUtil::wtoi(fields[4].c_str()) : 0;
    entry.number4 = fields.size() > 5 ? CUtil::wtoi(fields[5].c_str()) : 0;
    entry.number5 = fields.size() > 6 ? CUtil::wtoi(fields[6].c_str()) : 0;
    // A failed copy cuts the count to the entries before this one, and the call succeeds only if
    // at least one was complete.
    if (!ok) {
      header->count = i;
      return i > 0;
    }
  }
  return true;
}

// Parts are split at ":"; part 0 is the declared count and each later part is one tray record. The
// count used is the smallest of the records present, the declared count and kTrayRecordsHeld, so
// "3:A:B" uses 2 records and "1:A:B" uses 1.
bool GetTrayInfoToSDM(const std::wstring& text, void* context, SDMTrayInfoArray** out) {
  if (out == nullptr) return false;
  const std::vector<std::wstring> parts = SplitTokens(text, L":");
  if (parts.empty()) return false;
  const int32_t declared = CUtil::wtoi(parts[0].c_str());
  if (declared <= 0) return false;
  size_t count = parts.size() - 1;
  if (count > static_cast<size_t>(declared)) count = static_cast<size_t>(declared);
  if (count > tavro::serverdata::kTrayRecordsHeld) count = tavro::serverdata::kTrayRecordsHeld;
  // One oversized record among those used rejects the whole text before allocation; records beyond
  // the count are not checked.
  for (size_t i = 1; i <= count; ++i)
    if (parts[i].size() > tavro::serverdata::kTrayRecordLimit) return false;

  SDMTrayInfoArray* header = nullptr;
  if (!AllocArray(context, &header, 1)) {
    *out = nullptr;
    return false;
  }
  *out = header;
  header->entries = nullptr;
  header->count = static_cast<int32_t>(count);
  if (count == 0) return false;
  if (!AllocArray(context, &header->entries, count)) {
    header->count = 0;
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    const std::wstring& record = parts[i + 1];
    SDMTrayInfo& entry = header->entries[i];
    // texts[0] is the record up to its first "@". Texts 1 to 7 are the following fields, "N/A"
    // once fields run out, and "EMPTY" in fields 2 to 5 becomes empty. Example "Tray1@A4@EMPTY"
    // gives "Tray1", "A4", "", then five "N/A" and number1 0.
    std::wstring texts[8];
    texts[0] = record.substr(0, record.find(L'@'));
    size_t cursor = 0;
    for (int t = 1; t < 8; ++t) {
      if (!NextTrayField(record, cursor, texts[t])) texts[t] = L"N/A";
      if (t >= 2 && t <= 5 && texts[t] == L"EMPTY") texts[t].clear();
    }
    std::wstring number;
    entry.number1 = NextTrayField(record, cursor, number) ? CUtil::wtoi(number.c_str()) : 0;
    entry.number2 = 100;
    for (int t = 0; t < 8; ++t) {
      // A failed copy cuts the count to the trays fully filled before this one; strings of this
      // tray already copied stay in the array.
      if (!AllocAndAssignValue(context, &entry.texts[t], texts[t])) {
        header->count = static_cast<int32_t>(i);
        return false;
      }
    }
  }
  return true;
}

// Lines look like "value:Name", and the first line containing the name anywhere decides. Its text
// before the first ":" is returned only when ":Name" occurs in it, so "2.1:ServerVersion" gives
// "2.1".
bool GetServerInfoToSDM(const std::wstring& text, void* context, JPSERVERINFO item, wchar_t** out) {
  if (text.empty()) return false;
  const wchar_t* name = nullptr;
  for (const ItemName& known : kServerInfoItems)
    if (known.item == item) name = known.name;
  if (name == nullptr) return false;
  for (const std::wstring& line : SplitTokens(text, L"\n")) {
    if (line.find(name) == std::wstring::npos) continue;
    if (line.find(std::wstring(L":") + name) == std::wstring::npos) return false;
    return AllocAndAssignValue(context, out, line.substr(0, line.find(L':')));
  }
  return false;
}

bool IsServerFeatureSupportedToSDM(const std::wstring& text, void* /*context*/,
                                   const std::wstring& name) {
  std::wstring value;
  // Supported only when the value after "=" is exactly "yes".
  return FeatureValue(text, name, value) && value == L"yes";
}

bool GetServerFeatureValueToSDM(const std::wstring& text, void* context, const std::wstring& name,
                                wchar_t** out) {
  std::wstring value;
  return FeatureValue(text, name, value) && AllocAndAssignValue(context, out, value);
}

bool GetAllDeviceLinkProfilesToSDM(const std::wstring& text, void* context, uint64_t /*unused*/,
                                   SDMKeyValueList** out) {
  if (text.empty() || out == nullptr) return false;
  const std::vector<std::wstring> lines = SplitTokens(text, L"\n");
  int64_t count = 0;
  if (!lines.empty()) {
    const int32_t declared = CUtil::wtoi(lines[0].c_str());
    count = declared > 0 ? declared : 0;
    if (count > static_cast<int64_t>(lines.size() - 1))
      count = static_cast<int64_t>(lines.size() - 1);
  }
  std::vector<wchar_t*> items;
  for (int64_t i = 0; i < count; ++i) {
    const std::wstring& line = lines[static_cast<size_t>(i) + 1];
    if (line.size() > tavro::serverdata::kListItemLimit) return false;
    items.push_back(const_cast<wchar_t*>(line.c_str()));
  }
  return SDMAllocKeyValueListFromKeyValueSetWChar(items.data(), context, count, out) ==
         tavro::serverdata::kSDMBuildOk;
}

// Each item is split at its first "=": the key is the text before it, or the item up to its first
// newline when there is no "=", and the value is the rest up to a newline. "Mode=Draft\n" gives
// "Mode" and "Draft"; a null item gives an empty key and value.
int64_t SDMAllocKeyValueListFromKeyValueSetWChar(wchar_t** items, void* context, int64_t count,
                                                 SDMKeyValueList** out) {
  using namespace tavro::serverdata;
  if (out == nullptr || count < 0 || (count > 0 && items == nullptr)) return kSDMBuildBadArgument;
  // Any item over kKeyValueItemLimit rejects the set before anything is allocated.
  for (int64_t i = 0; i < count; ++i)
    if (items[i] != nullptr && std::wcslen(items[i]) > kKeyValueItemLimit)
      return kSDMBuildBadArgument;
  SDMKeyValueList* list = nullptr;
  if (!AllocArray(context, &list, 1)) {
    *out = nullptr;
    return kSDMBuildNoMemory;
  }
  *out = list;
  list->count = static_cast<uint64_t>(count);
  list->pairs = nullptr;
  if (count == 0) return kSDMBuildOk;
  if (!AllocArray(context, &list->pairs, static_cast<size_t>(count))) return kSDMBuildNoMemory;
  for (int64_t i = 0; i < count; ++i) {
    const std::wstring item = items[i] != nullptr ? items[i] : L"";
    const size_t eq = item.find(L'=');
    std::wstring key = item.substr(0, eq == std::wstring::npos ? item.find(L'\n') : eq);
    std::wstring value;
    if (eq != std::wstring::npos) {
      value = item.substr(eq + 1);
      value = value.substr(0, value.find(L'\n'));
    }
    if (!AllocAndAssignValue(context, &list->pairs[i].key, key)) return kSDMBuildNoMemory;
    if (!AllocAndAssignValue(context, &list->pairs[i].value, value)) return kSDMBuildNoMemory;
  }
  return kSDMBuildOk;
}

// Reads at most count lines, stopping early at end of file, so the list can hold fewer pairs than
// asked. The newline each line keeps is cut off when the items are split.
int64_t SDMAllocKeyValueListFromKeyValueSet(std::FILE* file, void* context, int64_t count,
                                            SDMKeyValueList** out) {
  using namespace tavro::serverdata;
  if (file == nullptr || out == nullptr || count < 0) return kSDMBuildBadArgument;
  std::vector<std::wstring> lines;
  // The buffer holds the limit's characters, a newline and the terminator.
  std::vector<wchar_t> line(kKeyValueItemLimit + 2);
  while (static_cast<int64_t>(lines.size()) < count &&
         std::fgetws(line.data(), static_cast<int>(line.size()), file) != nullptr) {
    std::wstring item(line.data());
    // A line that filled the reader without reaching its end is longer than the limit.
    if (item.size() > kKeyValueItemLimit && item.back() != L'\n') return kSDMBuildBadArgument;
    lines.push_back(std::move(item));
  }
  std::vector<wchar_t*> items;
  for (std::wstring& l : lines) items.push_back(l.data());
  return SDMAllocKeyValueListFromKeyValueSetWChar(items.data(), context,
                                                  static_cast<int64_t>(items.size()), out);
}

// Prints each non-null key and value, labelled with its index; an empty list or one with null
// pairs prints nothing.
void PrintSDMKeyValueList(const SDMKeyValueList* list) {
  if (list == nullptr || list->pairs == nullptr) return;
  for (uint64_t i = 0; i < list->count; ++i) {
    char label[64];
    if (list->pairs[i].key != nullptr) {
      std::snprintf(label, sizeof label, "PrintSDMKeyValueList szKey%d =", static_cast<int>(i));
      PrintDiagnosticLine(label, list->pairs[i].key);
    }
    if (list->pairs[i].value != nullptr) {
      std::snprintf(label, sizeof label, "PrintSDMKeyValueList szValue%d =", static_cast<int>(i));
      PrintDiagnosticLine(label, list->pairs[i].value);
    }
  }
}

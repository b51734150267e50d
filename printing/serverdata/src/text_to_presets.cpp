// Text to presets, help strings, local preset texts and DMT overrides.
#include "serverdata/text_to_presets.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <vector>

#include "serverdata/CUtil.h"
#include "serverdata/text_to_server_data.h"
#include "text_lines.h"

using tavro::serverdata::SDMAllocBlock;
using namespace tavro::serverdata::text;

namespace {

// The longest help line accepted, in characters; one longer line rejects the whole text.
constexpr size_t kHelpStringLimit = 2047;

// The block is allocated with malloc and ends with a null; the caller frees it. The result is null
// when allocation fails.
wchar_t* HeapWide(const std::wstring& text) {
  auto* block = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
  if (block == nullptr) return nullptr;
  std::wmemcpy(block, text.data(), text.size());
  block[text.size()] = L'\0';
  return block;
}

// One section of a preset block.
struct PresetSection {
  explicit PresetSection(const wchar_t* m) : marker(m) {}
  const wchar_t* marker;
  bool started = false;
  int32_t declared = 0;
  std::vector<std::wstring> items;
  // A section takes lines only after its marker has been seen, and only until it holds its
  // declared count. A count of zero or less takes none.
  bool WantsItems() const {
    return started && items.size() < static_cast<size_t>(declared > 0 ? declared : 0);
  }
};

// Builds a list of the pairs of one DMT kind into *out (see GetDMTOverridesToSDM).
bool BuildDmtList(const std::map<std::wstring, std::wstring>& pairs, void* context,
                  SDMKeyValueList** out) {
  // The list and its pair array both come from the module allocator through context.
  void* block = nullptr;
  if (!SDMAllocBlock(context, &block, sizeof(SDMKeyValueList))) {
    *out = nullptr;
    return false;
  }
  auto* list = static_cast<SDMKeyValueList*>(block);
  *out = list;
  // The count is set from the map size before the pairs are allocated or filled.
  list->count = pairs.size();
  if (!SDMAllocBlock(context, &block, pairs.size() * sizeof(SDMKeyValuePair))) {
    list->pairs = nullptr;
    return false;
  }
  list->pairs = static_cast<SDMKeyValuePair*>(block);
  size_t i = 0;
  // Pairs are written in the map's key order.
  for (const auto& pair : pairs) {
    if (!AllocAndAssignValue(context, &list->pairs[i].key, pair.first)) return false;
    if (!AllocAndAssignValue(context, &list->pairs[i].value, pair.second)) return false;
    ++i;
  }
  return true;
}

}  // namespace

bool GetLoclHelpStringsToSDM(const std::wstring& text, void* context, int64_t /*unused*/,
                             wchar_t** /*unused1*/, wchar_t** /*unused2*/, wchar_t*** strings,
                             int64_t* count) {
  if (text.empty() || strings == nullptr || count == nullptr) return false;
  // Tokenizing works on a null-terminated copy, so text itself is never touched.
  std::vector<wchar_t> copy(text.begin(), text.end());
  copy.push_back(L'\0');
  int32_t read = 0;
  wchar_t** lines = CUtil::tockenizeWstring(&read, copy.data(), L"\n");
  if (lines == nullptr) return false;
  LineArray owned{lines, read};
  *count = read;
  if (read == 0) return false;
  // Every line is checked before anything is allocated, so one line over the limit leaves *strings
  // untouched.
  for (int32_t i = 0; i < read; ++i)
    if (lines[i] != nullptr && std::wcslen(lines[i]) > kHelpStringLimit) return false;
  void* block = nullptr;
  if (!SDMAllocBlock(context, &block, static_cast<size_t>(read) * sizeof(wchar_t*))) {
    *strings = nullptr;
    return false;
  }
  auto** array = static_cast<wchar_t**>(block);
  *strings = array;
  // A null line is stored as a single space.
  for (int32_t i = 0; i < read; ++i)
    if (!AllocAndAssignValue(context, &array[i], lines[i] != nullptr ? lines[i] : L" "))
      return false;
  return true;
}

bool GetLocalPresetsDataToSDM(const std::wstring& text, bool fromModule, void* context,
                              wchar_t** out) {
  if (text.empty() || out == nullptr) return false;
  // A character the current locale cannot encode fails the call. Going through the multibyte form
  // lets the six characters EFBBBF become the three UTF-8 byte-order-mark bytes before the text is
  // widened again.
  const size_t narrowSize = std::wcstombs(nullptr, text.c_str(), 0);
  if (narrowSize == static_cast<size_t>(-1)) return false;
  std::vector<char> narrow(narrowSize + 1);
  std::wcstombs(narrow.data(), text.c_str(), narrow.size());
  char* replaced = CUtil::__replace(narrow.data(), "EFBBBF", "\xEF\xBB\xBF");
  if (replaced == nullptr) return false;
  const size_t wideSize = std::mbstowcs(nullptr, replaced, 0);
  if (wideSize == static_cast<size_t>(-1)) {
    std::free(replaced);
    return false;
  }
  std::vector<wchar_t> wide(wideSize + 1);
  std::mbstowcs(wide.data(), replaced, wide.size());
  std::free(replaced);
  const size_t bytes = (wideSize + 1) * sizeof(wchar_t);
  void* block = nullptr;
  // fromModule picks the module allocator; otherwise the block comes from malloc for the caller to
  // free.
  if (fromModule) {
    if (!SDMAllocBlock(context, &block, bytes)) {
      *out = nullptr;
      return false;
    }
  } else {
    block = std::malloc(bytes);
    if (block == nullptr) return false;
  }
  std::memcpy(block, wide.data(), bytes);
  *out = static_cast<wchar_t*>(block);
  return true;
}

bool GetServerPresetNamesListToSDM(const std::wstring& text, void* /*context*/, wchar_t*** names,
                                   int32_t* count) {
  if (text.empty() || names == nullptr || count == nullptr) return false;
  const std::vector<std::wstring> lines = SplitTokens(text, L"\n");
  if (lines.empty()) return false;
  // The first line declares the count and the names follow. "3\nA\nB" gives 2 names, and "1\nA\nB"
  // gives only A.
  const int32_t declared = CUtil::wtoi(lines[0].c_str());
  *names = nullptr;
  *count = 0;
  // *names and *count are cleared first, so every failure after this point leaves them empty.
  if (declared <= 0) return false;
  size_t present = lines.size() - 1;
  if (present > static_cast<size_t>(declared)) present = static_cast<size_t>(declared);
  if (present == 0) return false;
  // One name over kListItemLimit rejects the whole list.
  for (size_t i = 1; i <= present; ++i)
    if (lines[i].size() > tavro::serverdata::kListItemLimit) return false;
  auto** array = static_cast<wchar_t**>(std::calloc(present, sizeof(wchar_t*)));
  if (array == nullptr) return false;
  for (size_t i = 0; i < present; ++i) {
    array[i] = HeapWide(lines[i + 1]);
    if (array[i] == nullptr) {
      // Frees the i names already copied; the rest of the array is still zero from calloc.
      CUtil::deallocTwoDimenArray(array, static_cast<int32_t>(i));
      return false;
    }
  }
  *names = array;
  *count = static_cast<int32_t>(present);
  return true;
}

bool GetServerPresetDataByNameToSDM(const std::wstring& text, void* context,
                                    const std::wstring& name, SDMKeyValueList** jobValues,
                                    SDMKeyValueList** imposeValues,
                                    SDMKeyValueList** presetValues) {
  if (text.empty() || jobValues == nullptr || imposeValues == nullptr || presetValues == nullptr)
    return false;
  *jobValues = *imposeValues = *presetValues = nullptr;
  const std::vector<std::wstring> lines = SplitTokens(text, L"\n");
  size_t i = 0;
  while (i < lines.size() && lines[i] != name) ++i;
  if (i == lines.size()) return false;
  ++i;  // the name line

  PresetSection sections[3] = {PresetSection(L"JPKeyValues"), PresetSection(L"ImposeKeyValues"),
                               PresetSection(L"PresetKeyValues")};
  bool anyItemBuffers = false;
  for (; i < lines.size(); ++i) {
    const std::wstring& line = lines[i];
    bool taken = false;
    // An earlier section that is still short of items takes the line as an item, even if the line
    // holds a later section's marker.
    for (PresetSection& section : sections) {
      // The count comes after the first '=': "JPKeyValues=2" followed by two item lines fills that
      // section.
      if (!section.started && line.find(section.marker) != std::wstring::npos) {
        section.started = true;
        const size_t eq = line.find(L'=');
        section.declared = eq == std::wstring::npos ? 0 : CUtil::wtoi(line.c_str() + eq + 1);
        // A section without items ends the parse unless an earlier one had some.
        if (section.declared <= 0 && !anyItemBuffers) return false;
        if (section.declared > 0) anyItemBuffers = true;
        taken = true;
        break;
      }
      if (section.WantsItems()) {
        if (line.size() > tavro::serverdata::kListItemLimit) return false;
        section.items.push_back(line);
        taken = true;
        break;
      }
    }
    if (!taken) break;  // the next preset's name line: this preset ends here
  }

  SDMKeyValueList** outputs[3] = {jobValues, imposeValues, presetValues};
  bool built = false;
  for (int s = 0; s < 3; ++s) {
    PresetSection& section = sections[s];
    // Only a section holding exactly its declared number of items is built. The result is true if
    // any one of the three lists was built.
    if (!section.started || section.declared <= 0 ||
        section.items.size() != static_cast<size_t>(section.declared))
      continue;
    std::vector<wchar_t*> items;
    // The pointers point into section.items, which stays alive until this function returns.
    for (std::wstring& item : section.items) items.push_back(item.data());
    if (SDMAllocKeyValueListFromKeyValueSetWChar(items.data(), context,
                                                 static_cast<int64_t>(items.size()),
                                                 outputs[s]) == tavro::serverdata::kSDMBuildOk)
      built = true;
  }
  return built;
}

bool GetDMTOverridesToSDM(const std::wstring& dmtXml, void* context, SDMKeyValueList** controls,
                          SDMKeyValueList** lockedKeys, SDMKeyValueList** hiddenKeys) {
  using Collector = bool (*)(const std::wstring&, std::map<std::wstring, std::wstring>&);
  const Collector collectors[3] = {&CUtil::GetControlKeyValFromDMTXmlData,
                                   &CUtil::GetLockedKeyValFromDMTXmlData,
                                   &CUtil::GetHiddenKeyValFromDMTXmlData};
  SDMKeyValueList** outputs[3] = {controls, lockedKeys, hiddenKeys};
  // A kind whose collector returns false is skipped, and its output is left as it was. A kind
  // found with a null output fails the call, even though earlier kinds were already built.
  for (int k = 0; k < 3; ++k) {
    std::map<std::wstring, std::wstring> pairs;
    if (!collectors[k](dmtXml, pairs)) continue;
    if (outputs[k] == nullptr) return false;
    if (!BuildDmtList(pairs, context, outputs[k])) return false;
  }
  return true;
}

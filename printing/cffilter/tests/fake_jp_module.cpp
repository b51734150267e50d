// The job-properties module double of the filter's unit tests.
#include "fake_jp_module.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "serverdata/jp_module_table.h"

namespace {

// The FakeServer of the live FakeJPModule. Every operation and entry point below logs to it and
// answers from it, so it must be set (the constructor does this) before the filter calls any of
// them.
FakeServer* g_server = nullptr;

// Module memory: kept until the session ends, as the real module does.
struct Arena {
  // A deque keeps its elements in place when more are pushed at either end, so pointers already
  // handed out by Text and List stay valid while later texts are added; a vector could move them
  // as it grows.
  std::deque<std::wstring> texts;
  std::deque<std::vector<SDMKeyValuePair>> pairArrays;
  std::deque<SDMKeyValueList> lists;
  SDMTonerInfo toner{};
  // The toner and tray structs and their arrays exist once per arena, so each call refills the
  // same structs and a pointer from an earlier call sees the newer values.
  SDMTonerInfoArray toners{};
  SDMTrayInfo tray{};
  SDMTrayInfoArray trays{};
  // GetLocalizedStrings clears and refills this array on each call and hands out its data(), so a
  // second call replaces what an earlier caller holds.
  std::vector<wchar_t*> helpArray;
  // Copies the text into the arena and returns a writable, null-terminated pointer to its
  // characters, which lives until the arena is deleted.
  wchar_t* Text(const std::wstring& t) {
    texts.push_back(t);
    return texts.back().data();
  }
  // Stores the key and value texts first, then a list header whose pairs point into the stored
  // array; with no items the header's count is 0.
  SDMKeyValueList* List(const std::vector<std::pair<std::wstring, std::wstring>>& items) {
    pairArrays.emplace_back();
    for (const auto& [k, v] : items) pairArrays.back().push_back({Text(k), Text(v)});
    lists.push_back({pairArrays.back().size(), pairArrays.back().data()});
    return &lists.back();
  }
};
// Each Initialize replaces this arena, and Terminate and the destructor delete it, so texts handed
// out in one session end with that session.
Arena* g_arena = nullptr;

// Called matches these recorded names by prefix.
void Log(const std::string& call) { g_server->calls.push_back(call); }

// The operations of the table, answered from the FakeServer of the current test.
struct Operations {
  // The status is checked first, so a failing xmlStatus leaves *xml untouched.
  static SDMStatus GetServerXMLData(SDMHandle, wchar_t** xml) {
    Log("GetServerXMLData");
    if (g_server->xmlStatus != SDM_OK) return g_server->xmlStatus;
    *xml = g_arena->Text(g_server->xml);
    return SDM_OK;
  }
  // A null list is refused before ppdDefaultsStatus is checked. Each requested key gets "v-" plus
  // the key as its value, so PageSize becomes v-PageSize.
  static SDMStatus GetPPDDefaults(SDMHandle, void*, SDMKeyValueList* keys) {
    Log("GetPPDDefaults");
    if (keys == nullptr) return SDM_E_INVALIDARG;
    if (g_server->ppdDefaultsStatus != SDM_OK) return g_server->ppdDefaultsStatus;
    for (uint64_t i = 0; i < keys->count; ++i)
      keys->pairs[i].value = g_arena->Text(std::wstring(L"v-") + keys->pairs[i].key);
    return SDM_OK;
  }
  // Not logged; a name missing from features and a name mapped to false both count as unsupported.
  static bool IsFeatureSupported(SDMHandle, const wchar_t* name) {
    auto it = g_server->features.find(name);
    return it != g_server->features.end() && it->second;
  }
  static void GetFeatureValue(SDMHandle, const wchar_t* name, wchar_t** value) {
    auto it = g_server->featureValues.find(name);
    *value = it == g_server->featureValues.end() ? nullptr : g_arena->Text(it->second);
  }
  // The argument is kept in lastArgument for tests to check, and the count is previewCount
  // whatever the argument says.
  static void GetPreviewPagesCount(SDMHandle, const wchar_t* argument, int64_t* count) {
    Log("GetPreviewPagesCount");
    g_server->lastArgument = argument;
    *count = g_server->previewCount;
  }
  // With hasTrays, one tray is filled: eight texts "t" except an empty one at index 2. trayStatus
  // is returned either way, so a test can pair filled data with a failing status, or return SDM_OK
  // with *trays left unset.
  static SDMStatus GetTrayInfo(SDMHandle, void*, SDMTrayInfoArray** trays) {
    Log("GetTrayInfo");
    if (g_server->hasTrays) {
      for (int i = 0; i < 8; ++i) g_arena->tray.texts[i] = g_arena->Text(i == 2 ? L"" : L"t");
      g_arena->tray.number1 = 9;
      g_arena->tray.number2 = 10;
      g_arena->trays = {&g_arena->tray, 1, 0};
      *trays = &g_arena->trays;
    }
    return g_server->trayStatus;
  }
  // Without toners this returns SDM_E_NODATA before writing the output.
  static SDMStatus GetTonerInfo(SDMHandle, void*, SDMTonerInfoArray** toners) {
    Log("GetTonerInfo");
    if (!g_server->hasToners) return SDM_E_NODATA;
    g_arena->toner = {g_arena->Text(L"K"), 80, 100, nullptr, 1, 2, 3};
    g_arena->toners = {&g_arena->toner, 1, 0};
    *toners = &g_arena->toners;
    return SDM_OK;
  }
  static SDMStatus GetKelvoraMasters(SDMHandle, wchar_t** text) {
    Log("GetKelvoraMasters");
    if (g_server->mastersStatus != SDM_OK) return g_server->mastersStatus;
    *text = g_arena->Text(g_server->masters);
    return SDM_OK;
  }
  // Without hasVeltrane the text is null; this query reports no status.
  static void GetVeltraneOptions(SDMHandle, void*, wchar_t** text) {
    Log("GetVeltraneOptions");
    *text = g_server->hasVeltrane ? g_arena->Text(g_server->veltrane) : nullptr;
  }
  static void GetServerInfoItem(SDMHandle, JPSERVERINFO item, wchar_t** text) {
    // The item number is part of the logged name, e.g. "GetServerInfoItem 3", so Called can match
    // the bare name or one item.
    Log("GetServerInfoItem " + std::to_string(static_cast<int>(item)));
    auto it = g_server->serverInfo.find(static_cast<int>(item));
    *text = it == g_server->serverInfo.end() ? nullptr : g_arena->Text(it->second);
  }
  static void GetCalibration(SDMHandle, const wchar_t* argument, wchar_t** first,
                             wchar_t** second) {
    Log("GetCalibration");
    g_server->lastArgument = argument;
    *first = g_arena->Text(L"first");
    *second = g_arena->Text(L"second");
  }
  // The key is recorded before the lookup, so a missing key still shows in lastArgument. The value
  // is copied into a buffer the caller must supply at *value.
  static SDMStatus GetServerValueFromDict(SDMHandle, void*, wchar_t** value, const wchar_t* key) {
    Log("GetServerValueFromDict");
    g_server->lastArgument = key;
    auto it = g_server->dictValues.find(key);
    if (it == g_server->dictValues.end()) return SDM_E_NODATA;
    wcsncpy(*value, it->second.c_str(), 63);
    return SDM_OK;
  }
  static SDMStatus GetPresetNames(SDMHandle, wchar_t*** names, int32_t* count, void*) {
    Log("GetPresetNames");
    // The array comes from malloc while each name is an arena text, so only the array outlives the
    // session's arena.
    auto** array =
        static_cast<wchar_t**>(std::malloc(sizeof(wchar_t*) * (g_server->presetNames.size() + 1)));
    for (size_t i = 0; i < g_server->presetNames.size(); ++i)
      array[i] = g_arena->Text(g_server->presetNames[i]);
    *names = array;
    *count = static_cast<int32_t>(g_server->presetNames.size());
    return SDM_OK;
  }
  static SDMStatus GetPresetDataByName(SDMHandle, const wchar_t* name, SDMKeyValueList** job,
                                       SDMKeyValueList** impose, SDMKeyValueList** preset) {
    Log("GetPresetDataByName");
    // The name "broken" drives the failure path. Any other name gets a job list holding Copies=2,
    // a null impose list and an empty preset list.
    if (std::wstring(name) == L"broken") return SDM_E_FAIL;
    *job = g_arena->List({{L"Copies", L"2"}});
    *impose = nullptr;
    *preset = g_arena->List({});
    return SDM_OK;
  }
  static SDMStatus GetLocalizedStrings(SDMHandle, void*, const wchar_t** contexts,
                                       const wchar_t** keys, wchar_t*** strings, int64_t* count) {
    // count is both input and output. Only a request of 12 keys, with the shown first key and an
    // empty twelfth context, is answered. count then becomes the number of helpStrings (2 by
    // default), so the filter can receive fewer strings than it asked for.
    Log("GetLocalizedStrings " + std::to_string(*count));
    if (*count != 12 || std::wstring(keys[0]) != L"XER_ZUCLEARCOAT_NONWHITEAREA_HELP" ||
        std::wstring(contexts[11]) != L"")
      return SDM_E_INVALIDARG;
    g_arena->helpArray.clear();
    for (const auto& s : g_server->helpStrings) g_arena->helpArray.push_back(g_arena->Text(s));
    *strings = g_arena->helpArray.data();
    *count = static_cast<int64_t>(g_server->helpStrings.size());
    return SDM_OK;
  }
  static void GetNonTavroCalibration(SDMHandle, wchar_t** text) {
    Log("GetNonTavroCalibration");
    *text =
        g_server->hasNonTavroCalibration ? g_arena->Text(g_server->nonTavroCalibration) : nullptr;
  }
  static SDMStatus GetDeviceLinkProfiles(SDMHandle, void*, SDMKeyValueList** list) {
    Log("GetDeviceLinkProfiles");
    if (!g_server->hasProfiles) return SDM_E_NODATA;
    *list = g_arena->List({{L"p1", L"a"}});
    return SDM_OK;
  }
  static void Entry46(SDMHandle) {}
  // The module's other queries: this server has nothing for them.
  static SDMStatus GetServerDictValues(SDMHandle, void*, SDMKeyValueList**, int64_t*) {
    return SDM_E_NODATA;
  }
  static SDMStatus GetQueueProperties(SDMHandle, SDMKeyValueList**, SDMKeyValueList**) {
    return SDM_E_NODATA;
  }
  static SDMStatus GetColorDefaults(SDMHandle, void*, SDMKeyValueList**) { return SDM_E_NODATA; }
};

// The config is recorded before any check, so even a refused start shows in lastConfig. A revision
// mismatch is reported ahead of initStatus. The table is filled from Operations' static functions,
// which ignore the handle; every session gets the address of the same static.
SDMStatus Initialize(SDMConfig* config, SDMFunctionTable* table, void*, SDMHandle* handle) {
  Log("SDMInitialize");
  g_server->lastConfig = *config;
  if (table->revision != kSDMTableRevision) return SDM_E_REVISION;
  if (g_server->initStatus != SDM_OK) return g_server->initStatus;
  delete g_arena;
  g_arena = new Arena;
  tavro::serverdata::FillSDMFunctionTable<Operations>(table);
  static int session;
  *handle = reinterpret_cast<SDMHandle>(&session);
  return SDM_OK;
}
// Counts the call and deletes the arena, ending every pointer handed out in the session.
SDMStatus Terminate(SDMHandle) {
  Log("SDMTerminate");
  ++g_server->terminated;
  delete g_arena;
  g_arena = nullptr;
  return SDM_OK;
}
// Only counts; the arena is left as it is.
SDMStatus DllEnd() {
  Log("SDMDllEnd");
  ++g_server->dllEnded;
  return SDM_OK;
}

}  // namespace

// The server goes into a global, so only one module object can answer at a time.
FakeJPModule::FakeJPModule(FakeServer& server) : server_(server) { g_server = &server; }

// Frees an arena left by a session that was never terminated, then unlinks the server.
FakeJPModule::~FakeJPModule() {
  delete g_arena;
  g_arena = nullptr;
  g_server = nullptr;
}

tavro::serverdata::JPModuleEntryPoints FakeJPModule::entryPoints() const {
  return {Initialize, Terminate, DllEnd};
}

// rfind(name, 0) == 0 is a prefix test, so "GetServerInfoItem" matches "GetServerInfoItem 3" and
// "SDM" matches all three entry-point calls.
bool FakeJPModule::Called(const std::string& name) const {
  return std::any_of(server_.calls.begin(), server_.calls.end(),
                     [&](const std::string& c) { return c.rfind(name, 0) == 0; });
}

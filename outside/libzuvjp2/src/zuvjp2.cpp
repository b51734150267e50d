// Stand-in for the maker's job-properties module libzuvjp2: the exported functions and the
// function table of the real module, answering every query from a simulated print server
// (printserver/print_server_fixture.h). Everything it returns lives in the session's memory until
// SDMTerminate; only the preset-name array is the caller's to free.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serverdata/jp_module_table.h"
#include "printserver/print_server_fixture.h"

// Marks the extern "C" entry points as exported, so the loader can find them even when the library
// is built with hidden default visibility.
#define ZUVJP2_EXPORT __attribute__((visibility("default")))

using tavro::printserver::Fault;
using tavro::printserver::Json;

// One session per successful SDMInitialize; the SDMHandle given to the caller is a pointer to it.
// Every text, list and array the table entries hand out is allocated through Allocate and recorded
// in blocks.
struct SDMSession {
  std::string address;
  std::string language;
  std::string logPath;
  tavro::printserver::Server server;
  std::vector<void*> blocks;  // released at SDMTerminate
};

namespace {

// Guards gSessions and gPool.
std::mutex gMutex;
// The live handles. Live tests membership here, so a null, already terminated or unknown pointer
// is refused before it is dereferenced.
std::set<SDMSession*> gSessions;
std::vector<void*> gPool;  // SDMAllocMemory blocks without a session, released at SDMDllEnd

// Every table entry starts here. It returns the handle itself when registered, otherwise nullptr.
SDMSession* Live(SDMHandle handle) {
  std::lock_guard<std::mutex> lock(gMutex);
  return gSessions.count(handle) ? handle : nullptr;
}

// Finds the path of this loaded library from the address of one of its own functions. LoadSettings
// reads the module's settings relative to that path.
std::string ModulePath() {
  return tavro::printserver::LibraryPathOf(reinterpret_cast<const void*>(&SDMInitialize));
}

// Prefixes each line with the process id, so lines from several processes sharing one log can be
// told apart.
void Log(const std::string& logPath, const std::string& line) {
  std::ostringstream text;
  text << "[" << ::getpid() << "] " << line;
  tavro::printserver::AppendLog(logPath, text.str());
}

// Only for log text: a null argument shows as "(null)". Key, used for lookups, maps null to an
// empty string instead.
std::string Narrow(const wchar_t* text) {
  return text ? tavro::printserver::Utf8FromWide(text) : std::string("(null)");
}

// Applies the query's knob: sleeps first, then tells whether to fail or answer empty.
Fault Enter(SDMSession* s, const char* query, const std::string& args) {
  Fault fault = tavro::printserver::FaultFor(s->server, query);
  if (fault.sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.sleepMs));
  // The line is written after the sleep, for example "GetTrayInfo() fault=empty", so its time
  // stamp in the log reflects the delay.
  Log(s->logPath, std::string(query) + "(" + args + ")" +
                      (fault.fail    ? " fault=fail"
                       : fault.empty ? " fault=empty"
                                     : ""));
  return fault;
}

// Zero-filled. A zero size is raised to 1, so a null result can only mean failure. A block is
// recorded only on success, and it is freed at SDMTerminate or SDMDllEnd.
void* Allocate(SDMSession* s, size_t size) {
  void* block = std::calloc(1, size ? size : 1);
  if (block) s->blocks.push_back(block);
  return block;
}

wchar_t* NewText(SDMSession* s, const std::wstring& text) {
  // Allocates size+1 characters, but memcpy copies only size of them. The terminator comes from
  // calloc's zeroing: "abc" gets 4 wchar_t, and the last one is 0.
  auto* block = static_cast<wchar_t*>(Allocate(s, (text.size() + 1) * sizeof(wchar_t)));
  if (block) std::memcpy(block, text.data(), text.size() * sizeof(wchar_t));
  return block;
}

wchar_t* NewText(SDMSession* s, const Json& value) {
  // A JSON null means "absent" and gives nullptr. A string gives its text. Any other value gives
  // its JSON text, for example 42 → "42" and true → "true".
  if (value.is_null()) return nullptr;
  if (value.is_string())
    return NewText(s, tavro::printserver::WideFromUtf8(value.get<std::string>()));
  return NewText(s, tavro::printserver::WideFromUtf8(value.dump()));
}

const Json* Find(const Json& object, const char* key) {
  // A non-object (array, string, null) reads as "key missing", so a section of the wrong shape
  // behaves like an absent one.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json* Section(SDMSession* s, const char* key) { return Find(s->server.data, key); }

std::string Key(const wchar_t* text) {
  return text ? tavro::printserver::Utf8FromWide(text) : std::string();
}

// A key/value list is written either as an object (order kept) or as an array of
// [key, value] pairs, in which either may be null.
SDMKeyValueList* NewList(SDMSession* s, const Json& source) {
  // First pass: counts the usable entries. For the object form the key pointer stays null, because
  // keys are taken from the iterator in the second pass.
  std::vector<std::pair<const Json*, const Json*>> items;
  static const Json null;
  if (source.is_object()) {
    for (auto it = source.begin(); it != source.end(); ++it)
      items.emplace_back(nullptr, &it.value());
  } else if (source.is_array()) {
    // Array entries that are not exactly two elements are skipped. For example,
    // [["a",1],["b"],[null,"x"]] gives count 2, and the second pair's key is nullptr.
    for (const Json& pair : source)
      if (pair.is_array() && pair.size() == 2) items.emplace_back(&pair[0], &pair[1]);
  } else {
    // Neither form, for example a string: no list at all. ListQuery turns this into SDM_E_NODATA.
    return nullptr;
  }
  auto* list = static_cast<SDMKeyValueList*>(Allocate(s, sizeof(SDMKeyValueList)));
  if (!list) return nullptr;
  list->count = items.size();
  // An empty source still yields a list, with count 0 and pairs null from the zeroed allocation.
  if (items.empty()) return list;
  list->pairs = static_cast<SDMKeyValuePair*>(Allocate(s, items.size() * sizeof(SDMKeyValuePair)));
  // When the pair array cannot be allocated, the list is reported as empty rather than as a
  // failure.
  if (!list->pairs) {
    list->count = 0;
    return list;
  }
  size_t i = 0;
  // Second pass: iterating the object again yields the same order, so index i matches the count
  // taken in the first pass.
  if (source.is_object()) {
    for (auto it = source.begin(); it != source.end(); ++it, ++i) {
      list->pairs[i].key = NewText(s, tavro::printserver::WideFromUtf8(it.key()));
      list->pairs[i].value = NewText(s, it.value());
    }
  } else {
    for (auto& item : items) {
      // In the array form the key goes through the Json overload too: a null key gives nullptr and
      // a non-string key gives its JSON text.
      list->pairs[i].key = NewText(s, *item.first);
      list->pairs[i].value = NewText(s, *item.second);
      ++i;
    }
  }
  return list;
}

// Floats, strings, null and other non-integers give the fallback, 0 unless stated.
int32_t Int(const Json& value, int32_t fallback = 0) {
  return value.is_number_integer() ? value.get<int32_t>() : fallback;
}

// Maps the enum to its key in the "info" section. A value outside the cases gives nullptr, and
// GetServerInfoItem then answers nothing.
const char* InfoName(JPSERVERINFO item) {
  switch (item) {
    case JPSERVERINFO_ServerName:
      return "ServerName";
    case JPSERVERINFO_ServerVersion:
      return "ServerVersion";
    case JPSERVERINFO_DiskAvailable:
      return "DiskAvailable";
    case JPSERVERINFO_DiskTotal:
      return "DiskTotal";
    case JPSERVERINFO_MemAvailable:
      return "MemAvailable";
    case JPSERVERINFO_ProductFamily:
      return "ProductFamily";
    case JPSERVERINFO_ServerOS:
      return "ServerOS";
    case JPSERVERINFO_PCLSupport:
      return "PCLSupport";
    case JPSERVERINFO_PSSupport:
      return "PSSupport";
    case JPSERVERINFO_Veltrane:
      return "Veltrane";
    case JPSERVERINFO_MemSize:
      return "MemSize";
  }
  return nullptr;
}

// A value chosen by argument: "byArgument" holds the special cases, "default" the rest.
const Json* ByArgument(const Json* section, const wchar_t* argument) {
  // A missing section gives null. A non-object section, such as a bare number, answers every
  // argument. For {"byArgument":{"a.pdf":3},"default":1}, argument "a.pdf" gives 3 and anything
  // else gives 1; a null argument is looked up as "".
  if (!section) return nullptr;
  if (!section->is_object()) return section;
  if (const Json* by = Find(*section, "byArgument"))
    if (const Json* hit = Find(*by, Key(argument).c_str())) return hit;
  return Find(*section, "default");
}

// The table's entries.
struct Operations {
  static SDMStatus GetServerXMLData(SDMHandle h, wchar_t** xml) {
    SDMSession* s = Live(h);
    if (!s || !xml) return SDM_E_INVALIDARG;
    Fault f = Enter(s, "GetServerXMLData", "");
    // On a forced failure the caller's pointer is left untouched. On forced empty it is cleared
    // and the call succeeds.
    if (f.fail) return f.status;
    *xml = nullptr;
    if (f.empty) return SDM_OK;
    std::string text;
    // A serverdata.xml file in the server folder takes precedence over the inline "serverXml"
    // string.
    if (!tavro::printserver::ReadFile(s->server.folder + "/serverdata.xml", text)) {
      const Json* inline_xml = Section(s, "serverXml");
      if (!inline_xml || !inline_xml->is_string()) return SDM_E_NODATA;
      text = inline_xml->get<std::string>();
    }
    *xml = NewText(s, tavro::printserver::WideFromUtf8(text));
    return *xml ? SDM_OK : SDM_E_NOMEMORY;
  }

  static SDMStatus GetPPDDefaults(SDMHandle h, void*, SDMKeyValueList* keys) {
    SDMSession* s = Live(h);
    if (!s) return SDM_E_INVALIDARG;
    // The fault is applied before the null check on keys, so a forced failure is returned even for
    // a null list.
    Fault f = Enter(s, "GetPPDDefaults", keys ? std::to_string(keys->count) + " keys" : "null");
    if (f.fail) return f.status;
    if (!keys) return SDM_E_INVALIDARG;
    // The keys list belongs to the caller; only its values are filled in place. A key absent from
    // "ppdDefaults" gets nullptr.
    if (f.empty || keys->pairs == nullptr) return SDM_OK;
    const Json* defaults = Section(s, "ppdDefaults");
    for (uint64_t i = 0; i < keys->count; ++i) {
      const Json* value = defaults ? Find(*defaults, Key(keys->pairs[i].key).c_str()) : nullptr;
      keys->pairs[i].value = value ? NewText(s, *value) : nullptr;
    }
    return SDM_OK;
  }

  static bool IsFeatureSupported(SDMHandle h, const wchar_t* name) {
    SDMSession* s = Live(h);
    if (!s || !name) return false;
    Fault f = Enter(s, "IsFeatureSupported", Narrow(name));
    // Any forced fault answers "not supported"; there is no status to report it through.
    if (f.fail || f.empty) return false;
    const Json* features = Section(s, "features");
    const Json* supported = features ? Find(*features, "supported") : nullptr;
    if (!supported || !supported->is_array()) return false;
    const std::string wanted = Key(name);
    for (const Json& item : *supported)
      if (item.is_string() && item.get<std::string>() == wanted) return true;
    return false;
  }

  static void GetFeatureValue(SDMHandle h, const wchar_t* name, wchar_t** value) {
    SDMSession* s = Live(h);
    if (!s || !value) return;
    *value = nullptr;
    // *value is cleared before the fault is applied, unlike the status queries. So on fail or
    // empty the caller sees nullptr.
    Fault f = Enter(s, "GetFeatureValue", Narrow(name));
    if (f.fail || f.empty || !name) return;
    const Json* features = Section(s, "features");
    const Json* values = features ? Find(*features, "values") : nullptr;
    if (const Json* v = values ? Find(*values, Key(name).c_str()) : nullptr)
      *value = NewText(s, *v);
  }

  static void GetPreviewPagesCount(SDMHandle h, const wchar_t* argument, int64_t* count) {
    SDMSession* s = Live(h);
    if (!s || !count) return;
    Fault f = Enter(s, "GetPreviewPagesCount", Narrow(argument));
    // A forced failure leaves *count as the caller had it. Forced empty, a missing section or a
    // non-integer value gives 0.
    if (f.fail) return;
    *count = 0;
    if (f.empty) return;
    const Json* v = ByArgument(Section(s, "previewPages"), argument);
    if (v && v->is_number_integer()) *count = v->get<int64_t>();
  }

  // An array query (trays, toners): the section of server.json is a list of rows of
  // `width` values; `fill` turns one row into one entry. Rows of another width are left out.
  template <class ArrayT, class EntryT, class Fill>
  static SDMStatus ArrayQuery(SDMHandle h, const char* query, const char* section, size_t width,
                              ArrayT** out, Fill fill) {
    SDMSession* s = Live(h);
    if (!s || !out) return SDM_E_INVALIDARG;
    Fault f = Enter(s, query, "");
    if (f.fail) return f.status;
    *out = nullptr;
    const Json* source = Section(s, section);
    // Forced empty is checked after the lookup but before the shape check, so it succeeds with a
    // null result even when the section is missing.
    if (f.empty) return SDM_OK;
    if (!source || !source->is_array()) return SDM_E_NODATA;
    auto* array = static_cast<ArrayT*>(Allocate(s, sizeof(ArrayT)));
    if (!array) return SDM_E_NOMEMORY;
    if (!source->empty()) {
      // Entries are sized for every row, but only rows of exactly `width` elements are filled.
      // With three rows, one of width 9, a width of 10 gives count 2. An empty source array gives
      // count 0 and entries null.
      array->entries = static_cast<EntryT*>(Allocate(s, source->size() * sizeof(EntryT)));
      if (!array->entries) return SDM_E_NOMEMORY;
    }
    for (const Json& row : *source)
      if (row.is_array() && row.size() == width) fill(s, row, array->entries[array->count++]);
    *out = array;
    return SDM_OK;
  }

  static SDMStatus GetTrayInfo(SDMHandle h, void*, SDMTrayInfoArray** trays) {
    // Each tray: [text1 .. text8, number1, number2].
    return ArrayQuery<SDMTrayInfoArray, SDMTrayInfo>(
        h, "GetTrayInfo", "trays", 10, trays, [](SDMSession* s, const Json& t, SDMTrayInfo& tray) {
          // Null texts become empty strings, not nullptr. Other non-strings become their JSON
          // text.
          for (int k = 0; k < 8; ++k) tray.texts[k] = NewText(s, t[k].is_null() ? Json("") : t[k]);
          tray.number1 = Int(t[8]);
          tray.number2 = Int(t[9]);
        });
  }

  static SDMStatus GetTonerInfo(SDMHandle h, void*, SDMTonerInfoArray** toners) {
    // Each toner: [text1, number1, number2, text2 or null, number3, number4, number5].
    return ArrayQuery<SDMTonerInfoArray, SDMTonerInfo>(
        h, "GetTonerInfo", "toners", 7, toners,
        [](SDMSession* s, const Json& t, SDMTonerInfo& toner) {
          toner.text1 = NewText(s, t[0].is_null() ? Json("") : t[0]);
          toner.number1 = Int(t[1]);
          toner.number2 = Int(t[2]);
          // Unlike text1, a null text2 stays nullptr.
          toner.text2 = NewText(s, t[3]);
          toner.number3 = Int(t[4]);
          toner.number4 = Int(t[5]);
          toner.number5 = Int(t[6]);
        });
  }

  // A status query that answers one text from a section of server.json.
  static SDMStatus TextQuery(SDMHandle h, const char* query, const char* section, wchar_t** text) {
    SDMSession* s = Live(h);
    if (!s || !text) return SDM_E_INVALIDARG;
    Fault f = Enter(s, query, "");
    if (f.fail) return f.status;
    *text = nullptr;
    if (f.empty) return SDM_OK;
    const Json* v = Section(s, section);
    // A present but null section counts as missing. A non-string section comes back as its JSON
    // text.
    if (!v || v->is_null()) return SDM_E_NODATA;
    *text = NewText(s, *v);
    return *text ? SDM_OK : SDM_E_NOMEMORY;
  }

  static SDMStatus GetKelvoraMasters(SDMHandle h, wchar_t** text) {
    return TextQuery(h, "GetKelvoraMasters", "kelvoraMasters", text);
  }

  static void GetVeltraneOptions(SDMHandle h, void*, wchar_t** text) {
    // The status is dropped. The caller sees only *text: untouched on a forced failure, nullptr
    // when empty or missing.
    TextQuery(h, "GetVeltraneOptions", "veltraneOptions", text);
  }

  static void GetNonTavroCalibration(SDMHandle h, wchar_t** text) {
    TextQuery(h, "GetNonTavroCalibration", "nonTavroCalibration", text);
  }

  static void GetServerInfoItem(SDMHandle h, JPSERVERINFO item, wchar_t** text) {
    SDMSession* s = Live(h);
    if (!s || !text) return;
    *text = nullptr;
    Fault f = Enter(s, "GetServerInfoItem", std::to_string(static_cast<int>(item)));
    if (f.fail || f.empty) return;
    const Json* info = Section(s, "info");
    const char* name = InfoName(item);
    // An unknown enum value or a missing "info" key both leave *text null.
    if (const Json* v = (info && name) ? Find(*info, name) : nullptr) *text = NewText(s, *v);
  }

  static void GetCalibration(SDMHandle h, const wchar_t* argument, wchar_t** first,
                             wchar_t** second) {
    SDMSession* s = Live(h);
    if (!s) return;
    // Both outputs are optional and are cleared before the fault, so any early return leaves them
    // null.
    if (first) *first = nullptr;
    if (second) *second = nullptr;
    Fault f = Enter(s, "GetCalibration", Narrow(argument));
    if (f.fail || f.empty) return;
    // [first or null, second or null]
    const Json* v = ByArgument(Section(s, "calibration"), argument);
    // The value must be a two-element array; otherwise both outputs stay null. A null element
    // gives nullptr for that side only.
    if (!v || !v->is_array() || v->size() != 2) return;
    if (first) *first = NewText(s, (*v)[0]);
    if (second) *second = NewText(s, (*v)[1]);
  }

  static SDMStatus GetServerValueFromDict(SDMHandle h, void*, wchar_t** value, const wchar_t* key) {
    SDMSession* s = Live(h);
    if (!s || !value || !key) return SDM_E_INVALIDARG;
    Fault f = Enter(s, "GetServerValueFromDict", Narrow(key));
    if (f.fail) return f.status;
    const Json* dict = Section(s, "serverDict");
    // Unlike the other queries, forced empty is reported as SDM_E_NODATA, not SDM_OK.
    const Json* v = (dict && !f.empty) ? Find(*dict, Key(key).c_str()) : nullptr;
    if (!v) return SDM_E_NODATA;
    const std::wstring text =
        tavro::printserver::WideFromUtf8(v->is_string() ? v->get<std::string>() : v->dump());
    // A non-null *value is taken as a buffer supplied by the caller and written in place. A null
    // one gets a new block from the session.
    if (*value) {
      // The caller's block holds 256 bytes: 63 characters and the zero.
      const size_t room = 256 / sizeof(wchar_t) - 1;
      // With 4-byte wchar_t, room is 63, so a 100-character value is cut to its first 63
      // characters plus the zero.
      const size_t n = text.size() < room ? text.size() : room;
      std::wmemcpy(*value, text.data(), n);
      (*value)[n] = L'\0';
    } else {
      *value = NewText(s, text);
    }
    return SDM_OK;
  }

  static void Entry46(SDMHandle h) {
    // Only applies the query's sleep and logs; the fault's result is ignored.
    if (SDMSession* s = Live(h)) Enter(s, "Entry46", "");
  }

  static SDMStatus GetPresetNames(SDMHandle h, wchar_t*** names, int32_t* count, void*) {
    SDMSession* s = Live(h);
    if (!s || !names || !count) return SDM_E_INVALIDARG;
    Fault f = Enter(s, "GetPresetNames", "");
    if (f.fail) return f.status;
    *names = nullptr;
    *count = 0;
    const Json* presets = Section(s, "presets");
    // Forced empty, or a missing, non-array or empty "presets" section, all answer SDM_OK with
    // null and 0.
    if (f.empty || !presets || !presets->is_array() || presets->empty()) return SDM_OK;
    // The array is the caller's (free()); the names in it stay the module's.
    auto** array = static_cast<wchar_t**>(std::calloc(presets->size(), sizeof(wchar_t*)));
    if (!array) return SDM_E_NOMEMORY;
    int32_t n = 0;
    // Presets without a string "name" are skipped, so count can be smaller than the array's size.
    // The names are session blocks and become invalid at SDMTerminate, even though the array
    // outlives it.
    for (const Json& p : *presets) {
      const Json* name = Find(p, "name");
      if (name && name->is_string()) array[n++] = NewText(s, *name);
    }
    *names = array;
    *count = n;
    return SDM_OK;
  }

  static SDMStatus GetPresetDataByName(SDMHandle h, const wchar_t* name, SDMKeyValueList** job,
                                       SDMKeyValueList** impose, SDMKeyValueList** preset) {
    SDMSession* s = Live(h);
    if (!s || !name) return SDM_E_INVALIDARG;
    Fault f = Enter(s, "GetPresetDataByName", Narrow(name));
    if (f.fail) return f.status;
    if (job) *job = nullptr;
    if (impose) *impose = nullptr;
    if (preset) *preset = nullptr;
    if (f.empty) return SDM_OK;
    const Json* presets = Section(s, "presets");
    if (!presets || !presets->is_array()) return SDM_E_NODATA;
    const std::string wanted = Key(name);
    // The first preset whose name matches is used. A missing sub-entry leaves its output null, and
    // a sub-entry of the wrong shape gives null through NewList. No match gives SDM_E_NODATA.
    for (const Json& p : *presets) {
      const Json* n = Find(p, "name");
      if (!n || !n->is_string() || n->get<std::string>() != wanted) continue;
      const Json* j = Find(p, "jobProperties");
      const Json* i = Find(p, "impose");
      const Json* v = Find(p, "preset");
      if (job && j) *job = NewList(s, *j);
      if (impose && i) *impose = NewList(s, *i);
      if (preset && v) *preset = NewList(s, *v);
      return SDM_OK;
    }
    return SDM_E_NODATA;
  }

  static SDMStatus GetLocalizedStrings(SDMHandle h, void*, const wchar_t** contexts,
                                       const wchar_t** keys, wchar_t*** strings, int64_t* count) {
    SDMSession* s = Live(h);
    if (!s || !keys || !strings || !count) return SDM_E_INVALIDARG;
    // *count is the number of keys on entry and the number answered on return. contexts may be
    // null, in which case every context is "".
    Fault f =
        Enter(s, "GetLocalizedStrings", std::to_string(*count) + " keys, language " + s->language);
    if (f.fail) return f.status;
    *strings = nullptr;
    const int64_t wanted = *count;
    *count = 0;
    if (f.empty) return SDM_OK;
    // The range check comes after the empty check. Out of range gives SDM_E_INVALIDARG with *count
    // already reset to 0.
    if (wanted <= 0 || wanted > 100000) return SDM_E_INVALIDARG;
    const Json* all = Section(s, "localizedStrings");
    const Json* table = all ? Find(*all, s->language.c_str()) : nullptr;
    const Json* english = all ? Find(*all, "en") : nullptr;
    auto** array =
        static_cast<wchar_t**>(Allocate(s, static_cast<size_t>(wanted) * sizeof(wchar_t*)));
    if (!array) return SDM_E_NOMEMORY;
    for (int64_t i = 0; i < wanted; ++i) {
      const std::string context = contexts ? Key(contexts[i]) : std::string();
      const std::string key = Key(keys[i]);
      const Json* text = nullptr;
      // Looks up the session language first, then English. With language "de", context "menu" and
      // key "Open", it tries de.menu.Open, then en.menu.Open, then falls back to "Open".
      for (const Json* t : {table, english}) {
        const Json* group = t ? Find(*t, context.c_str()) : nullptr;
        if ((text = group ? Find(*group, key.c_str()) : nullptr) != nullptr) break;
      }
      // A string without translation in the language or in English is answered with its key.
      array[i] = text ? NewText(s, *text) : NewText(s, tavro::printserver::WideFromUtf8(key));
    }
    *strings = array;
    *count = wanted;
    return SDM_OK;
  }

  static SDMStatus ListQuery(SDMHandle h, const char* query, const char* section,
                             SDMKeyValueList** list) {
    SDMSession* s = Live(h);
    if (!s || !list) return SDM_E_INVALIDARG;
    Fault f = Enter(s, query, "");
    if (f.fail) return f.status;
    *list = nullptr;
    if (f.empty) return SDM_OK;
    const Json* v = Section(s, section);
    if (!v || v->is_null()) return SDM_E_NODATA;
    *list = NewList(s, *v);
    // NewList yields nullptr only for a section that is neither object nor array, or on allocation
    // failure; both are reported as no data.
    return *list ? SDM_OK : SDM_E_NODATA;
  }

  static SDMStatus GetDeviceLinkProfiles(SDMHandle h, void*, SDMKeyValueList** list) {
    return ListQuery(h, "GetDeviceLinkProfiles", "deviceLinkProfiles", list);
  }

  static SDMStatus GetColorDefaults(SDMHandle h, void*, SDMKeyValueList** list) {
    return ListQuery(h, "GetColorDefaults", "colorDefaults", list);
  }

  static SDMStatus GetServerDictValues(SDMHandle h, void*, SDMKeyValueList** list, int64_t* count) {
    if (!count) return SDM_E_INVALIDARG;
    *count = 0;
    SDMStatus status = ListQuery(h, "GetServerDictValues", "serverDict", list);
    if (status == SDM_OK && *list) *count = static_cast<int64_t>((*list)->count);
    return status;
  }

  static SDMStatus GetQueueProperties(SDMHandle h, SDMKeyValueList** properties,
                                      SDMKeyValueList** lockedKeys) {
    SDMSession* s = Live(h);
    if (!s || !properties || !lockedKeys) return SDM_E_INVALIDARG;
    Fault f = Enter(s, "GetQueueProperties", "");
    if (f.fail) return f.status;
    *properties = nullptr;
    *lockedKeys = nullptr;
    if (f.empty) return SDM_OK;
    const Json* p = Section(s, "queueProperties");
    const Json* l = Section(s, "lockedKeys");
    // Either section may be missing and its output then stays null. Only when both are missing is
    // the call an error.
    if (!p && !l) return SDM_E_NODATA;
    if (p) *properties = NewList(s, *p);
    if (l) *lockedKeys = NewList(s, *l);
    return SDM_OK;
  }
};

// Clearing the vector keeps a later FreeBlocks on the same vector from freeing a block twice.
void FreeBlocks(std::vector<void*>& blocks) {
  for (void* b : blocks) std::free(b);
  blocks.clear();
}

}  // namespace

extern "C" {

ZUVJP2_EXPORT SDMStatus SDMInitialize(SDMConfig* config, SDMFunctionTable* table, void*,
                                      SDMHandle* handle) {
  // Settings are read before the arguments are checked, so even an invalid call reaches the
  // configured log.
  const tavro::printserver::Settings settings = tavro::printserver::LoadSettings(ModulePath());
  if (!config || !table || !handle) {
    Log(settings.logPath, "SDMInitialize(invalid arguments) = -3");
    return SDM_E_INVALIDARG;
  }
  // The fixed-size char fields are read up to their size, so a field filled to its end without a
  // terminating zero is still read.
  const std::string address(config->serverAddress,
                            strnlen(config->serverAddress, sizeof config->serverAddress));
  const std::string language(config->serverLanguage,
                             strnlen(config->serverLanguage, sizeof config->serverLanguage));
  const std::string args = address + ", language " + language;
  // The table's revision is checked before a session exists, so a mismatch allocates nothing.
  if (table->revision != kSDMTableRevision) {
    Log(settings.logPath, "SDMInitialize(" + args + ") = -5 (table revision " +
                              std::to_string(table->revision) + ")");
    return SDM_E_REVISION;
  }
  auto* s = new (std::nothrow) SDMSession;
  if (!s) return SDM_E_NOMEMORY;
  s->address = address;
  // An empty language falls back to "en", which is also the fallback table in GetLocalizedStrings.
  s->language = language.empty() ? "en" : language;
  if (!tavro::printserver::LoadServer(settings.fixturesRoot, address, s->server)) {
    Log(settings.logPath,
        "SDMInitialize(" + args + ") = -2 (no such server under '" + settings.fixturesRoot + "')");
    delete s;
    return SDM_E_SERVER;
  }
  s->logPath = settings.logPath;
  if (s->logPath.empty()) {
    const Json* log = Find(s->server.data, "log");
    if (log && log->is_string() && !log->get<std::string>().empty()) {
      const std::string path = log->get<std::string>();
      s->logPath = path[0] == '/' ? path : s->server.folder + "/" + path;
    }
  }
  // Run once the log path is known, so the line lands in the server's own log. A forced failure
  // discards the session before it is registered.
  Fault f = Enter(s, "SDMInitialize", args);
  if (f.fail) {
    Log(s->logPath, "SDMInitialize = " + std::to_string(f.status));
    delete s;
    return f.status;
  }

  // The table is filled only on success, then the session is registered, and only then does Live
  // accept the handle.
  tavro::serverdata::FillSDMFunctionTable<Operations>(table);
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gSessions.insert(s);
  }
  *handle = s;
  Log(s->logPath, "SDMInitialize = 0");
  return SDM_OK;
}

ZUVJP2_EXPORT SDMStatus SDMTerminate(SDMHandle handle) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Erased under the lock, so a second SDMTerminate of the same handle gets SDM_E_INVALIDARG.
    // Every text and list the session handed out is freed below; a preset-name array stays the
    // caller's.
    if (!handle || gSessions.erase(handle) == 0) return SDM_E_INVALIDARG;
  }
  Log(handle->logPath, "SDMTerminate(" + handle->address + ")");
  FreeBlocks(handle->blocks);
  delete handle;
  return SDM_OK;
}

ZUVJP2_EXPORT SDMStatus SDMDllEnd(void) {
  std::lock_guard<std::mutex> lock(gMutex);
  // Sessions a caller never terminated end here too.
  for (SDMSession* s : gSessions) {
    FreeBlocks(s->blocks);
    delete s;
  }
  gSessions.clear();
  FreeBlocks(gPool);
  return SDM_OK;
}

ZUVJP2_EXPORT SDMStatus SDMAllocMemory(void* context, void** block, size_t size) {
  if (!block) return SDM_E_INVALIDARG;
  std::lock_guard<std::mutex> lock(gMutex);
  void* memory = std::calloc(1, size ? size : 1);
  if (!memory) return SDM_E_NOMEMORY;
  // A context that is a live session ties the block to that session, freed at its SDMTerminate.
  // Any other context, null included, puts it in gPool until SDMDllEnd.
  auto it = gSessions.find(static_cast<SDMSession*>(context));
  if (it != gSessions.end())
    (*it)->blocks.push_back(memory);
  else
    gPool.push_back(memory);
  *block = memory;
  return SDM_OK;
}

}  // extern "C"

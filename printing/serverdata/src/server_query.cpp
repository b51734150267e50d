// The server queries shared by TavroCFFilter and tavrobidi.
#include "serverdata/server_query.h"

#include <cstdlib>
#include <utility>

#include "serverdata/PPDMsgHdlr.h"
#include "serverdata/server_data_to_text.h"

namespace tavro::serverdata {

namespace {
// The module copies a dictionary value into the caller's block of 256 bytes.
constexpr size_t kDictValueChars = 256 / sizeof(wchar_t);
}  // namespace

// Each entry goes to a new CPPDMsgHdlr made for that entry name, which commits the text, so this
// sink keeps nothing between entries.
void PpdMessageSink::Entry(const char* name, const std::wstring& text) {
  CPPDMsgHdlr(name).Commit(text);
}

DataFileSink::DataFileSink(CFileHdlr& writer, std::set<std::string> writtenWhenEmpty)
    : writer_(writer), writtenWhenEmpty_(std::move(writtenWhenEmpty)) {}

// An empty text is dropped unless its name was listed when the sink was made. Any other text is
// passed to fileWriteData as raw bytes: with a 4-byte wchar_t, 10 characters give 40 bytes. The
// lines that come back are appended to the writer.
void DataFileSink::Entry(const char* name, const std::wstring& text) {
  if (text.empty() && writtenWhenEmpty_.count(name) == 0) return;
  std::string lines;
  CFileHdlr::fileWriteData(name, text.data(), text.size() * sizeof(wchar_t), lines);
  writer_.AddString(lines);
}

// The module's status is returned unchanged. The entry is written whenever the module handed back
// an array, even when that status reports a failure. A missing function gives SDM_E_FAIL and
// writes nothing.
SDMStatus QueryTonerInfo(JPModuleSession& session, EntrySink& sink, const char* entry) {
  if (session.mFuncList.GetTonerInfo == nullptr) return SDM_E_FAIL;
  SDMTonerInfoArray* toners = nullptr;
  SDMStatus status = session.mFuncList.GetTonerInfo(session.mSDMHandle, nullptr, &toners);
  if (toners != nullptr) sink.Entry(entry, TonerInfoToBuffer(&toners));
  return status;
}

SDMStatus QueryTrayInfo(JPModuleSession& session, EntrySink& sink, const char* entry) {
  if (session.mFuncList.GetTrayInfo == nullptr) return SDM_E_FAIL;
  SDMTrayInfoArray* trays = nullptr;
  SDMStatus status = session.mFuncList.GetTrayInfo(session.mSDMHandle, nullptr, &trays);
  if (trays != nullptr) sink.Entry(entry, TrayInfoToBuffer(&trays));
  return status;
}

// trayStatus is set to SDM_E_FAIL before anything else, so every early return reports the tray as
// failed. The order is fixed: the XML is fetched into session.gszXMLData, and only a usable
// document lets any entry be written. Then come the toner, tray, feature, preset and help-string
// entries.
SDMStatus QueryServerData(JPModuleSession& session, EntrySink& sink,
                          const FeatureListOptions& options, SDMStatus* trayStatus) {
  *trayStatus = SDM_E_FAIL;
  if (session.mFuncList.GetServerXMLData == nullptr) return SDM_E_FAIL;
  SDMStatus status = session.mFuncList.GetServerXMLData(session.mSDMHandle, &session.gszXMLData);
  if (status != SDM_OK) return status;
  // A description that makes no well-formed document is no answer: nothing of this query is
  // stored, so what the last good answer stored stands.
  const std::wstring document = ServerDataToBuffer(&session.gszXMLData, session.szPPDFileName,
                                                   session.szIPAddress, session.gServerLanguage);
  if (document.empty()) return SDM_E_NODATA;
  sink.Entry("BidiData", document);
  sink.Entry("ServerInfo", session.GetServerInfo());

  // The toner status is dropped; only the tray status reaches the caller.
  QueryTonerInfo(session, sink, "TonerInfo");
  *trayStatus = QueryTrayInfo(session, sink, "TrayInfo");

  // GetServerFeatureListData only ever sets these to true, so they must start false.
  bool jobPreset = false;
  bool clearCoat = false;
  sink.Entry("ServerFeatureSupport",
             GetServerFeatureListData(session, jobPreset, clearCoat, options));

  if (jobPreset && session.mFuncList.GetPresetNames != nullptr) {
    wchar_t** names = nullptr;
    int32_t count = 0;
    // Presets are listed only for an OK answer that holds at least one name.
    if (session.mFuncList.GetPresetNames(session.mSDMHandle, &names, &count, nullptr) == SDM_OK &&
        count > 0 && names != nullptr) {
      sink.Entry("PresetsList", ServerPresetNamesListToBuffer(&names, &count));
      std::wstring presets;
      // Each name is asked for its data in turn. A null name or a failed answer adds nothing.
      // PresetsData joins the blocks of the presets that did answer, and it is written even when
      // it ends up empty.
      for (int32_t i = 0; i < count && session.mFuncList.GetPresetDataByName != nullptr; ++i) {
        if (names[i] == nullptr) continue;
        SDMKeyValueList* jobKeys = nullptr;
        SDMKeyValueList* imposeKeys = nullptr;
        SDMKeyValueList* presetKeys = nullptr;
        if (session.mFuncList.GetPresetDataByName(session.mSDMHandle, names[i], &jobKeys,
                                                  &imposeKeys, &presetKeys) == SDM_OK)
          presets += ServerPresetDataByNameToBuffer(names[i], &jobKeys, &imposeKeys, &presetKeys);
      }
      sink.Entry("PresetsData", presets);
    }
    // The array is the caller's; the names in it belong to the module.
    std::free(names);
  }

  // Help strings are fetched only when the server reported clear_coat/n_color.
  if (clearCoat) sink.Entry("CDIHelpStrings", session.GetCDILoclHelpStrings());
  // Once BidiData has been stored, the result is SDM_OK, whatever the later queries returned.
  return SDM_OK;
}

// keyList is the caller's list. The module fills it, and it is written as PpdDefaults only on
// SDM_OK.
SDMStatus QueryPPDDefaults(JPModuleSession& session, EntrySink& sink, SDMKeyValueList* keyList) {
  if (session.mFuncList.GetPPDDefaults == nullptr) return SDM_E_FAIL;
  SDMStatus status = session.mFuncList.GetPPDDefaults(session.mSDMHandle, nullptr, keyList);
  if (status == SDM_OK) sink.Entry("PpdDefaults", PPDDefaultsToBuffer(keyList));
  return status;
}

SDMStatus QueryServerValueFromDict(JPModuleSession& session, EntrySink& sink, const char* entry,
                                   const std::wstring& key) {
  if (session.mFuncList.GetServerValueFromDict == nullptr) return SDM_E_FAIL;
  // The pointer handed to the module starts at this zeroed 256-byte block. If the pointer is null
  // after the call, nothing is written.
  wchar_t block[kDictValueChars] = {};
  wchar_t* value = block;
  SDMStatus status =
      session.mFuncList.GetServerValueFromDict(session.mSDMHandle, nullptr, &value, key.c_str());
  if (status == SDM_OK && value != nullptr) sink.Entry(entry, ServerValueFromDictToBuffer(&value));
  return status;
}

void MarkQueryCompleted(JPModuleSession& session) {
  session.mFuncList.Entry46 = nullptr;
  session.mJPLoaded = true;
}

}  // namespace tavro::serverdata

std::wstring GetServerFeatureListData(const tavro::serverdata::JPModuleSession& session,
                                      bool& jobPreset, bool& clearCoat,
                                      const tavro::serverdata::FeatureListOptions& options) {
  // kFlag writes NAME=yes when the feature is supported. kEmbeddedFlag does the same, but only
  // when options.gaEmbedded is set. kValuedIfSupported writes NAME=value when supported, with an
  // empty value if none is given. kValuedAlways asks for the value without checking support and
  // writes only a non-null value.
  enum Kind { kFlag, kEmbeddedFlag, kValuedIfSupported, kValuedAlways };
  struct Feature {
    const wchar_t* name;
    Kind kind;
  };
  static const Feature kFeatures[] = {
      {L"CLEAR_TONER_UPGRADE_CAPABLE", kFlag},
      {L"GA1_TRAPPING", kFlag},
      {L"GA1_QUENTIX", kFlag},
      {L"GA_EMBEDDED_PLUS", kFlag},
      {L"GA_EMBEDDED", kEmbeddedFlag},
      {L"GA_FEATURE_SET", kFlag},
      {L"GA2_FEATURE_SET", kFlag},
      {L"MakeReady", kFlag},
      {L"PPD_NO_CONVERSION", kFlag},
      {L"PRODUCTION1_TABS", kFlag},
      {L"PRODUCTION1_MM_PREVIEWS", kFlag},
      {L"PrintSchedule", kFlag},
      {L"NoVDPImposeUI_ForKP1", kFlag},
      {L"PRINT_AND_DELETE", kFlag},
      {L"PROOF_PRINT_ENABLED", kFlag},
      {L"GA1_HALFTONE", kFlag},
      {L"GA2_HALFTONE", kFlag},
      {L"BlackAndWhite", kFlag},
      {L"MAXCOPIES", kValuedIfSupported},
      {L"BOOKLETVERSION", kValuedIfSupported},
      {L"DBPROVERSION", kValuedAlways},
      {L"VDPImpose", kValuedAlways},
  };
  std::wstring text;
  // Without IsFeatureSupported the text stays empty and both flags keep their values.
  if (session.mFuncList.IsFeatureSupported == nullptr) return text;
  auto supported = [&](const wchar_t* name) {
    return session.mFuncList.IsFeatureSupported(session.mSDMHandle, name);
  };
  // *out is cleared first, so a missing GetFeatureValue, or one that leaves the pointer alone,
  // reads as no value.
  auto value = [&](const wchar_t* name, wchar_t** out) {
    *out = nullptr;
    if (session.mFuncList.GetFeatureValue != nullptr)
      session.mFuncList.GetFeatureValue(session.mSDMHandle, name, out);
  };
  for (const Feature& f : kFeatures) {
    wchar_t* v = nullptr;
    switch (f.kind) {
      case kEmbeddedFlag:
        if (!options.gaEmbedded) break;
        [[fallthrough]];
      case kFlag:
        if (supported(f.name)) text += std::wstring(f.name) + L"=yes\n";
        break;
      case kValuedIfSupported:
        if (supported(f.name)) {
          value(f.name, &v);
          // For example, MAXCOPIES with value 999 gives "MAXCOPIES=999\n", and with no value it
          // gives "MAXCOPIES=\n".
          text += std::wstring(f.name) + L"=" + (v != nullptr ? v : L"") + L"\n";
        }
        break;
      case kValuedAlways:
        value(f.name, &v);
        if (v != nullptr) text += std::wstring(f.name) + L"=" + v + L"\n";
        break;
    }
  }
  // These two are checked after the table and always come last, in this order.
  if (supported(L"JOB_PRESET")) {
    text += L"JOB_PRESET=yes\n";
    jobPreset = true;
  }
  // The feature is asked for as clear_coat/n_color, but the line written is clear_coat=yes.
  if (supported(L"clear_coat/n_color")) {
    text += L"clear_coat=yes\n";
    clearCoat = true;
  }
  return text;
}

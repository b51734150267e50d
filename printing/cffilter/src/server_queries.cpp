// The server queries of TavroCFFilter, each result written to the queue's PPD as an entry.
#include "server_queries.h"

#include <cstdlib>
#include <cstring>

#include "serverdata/CUtil.h"
#include "cache_files.h"
#include "platform/shared_folder.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "serverdata/jp_module_session.h"
#include "serverdata/PPDMsgHdlr.h"
#include "query_line.h"
#include "serverdata/server_data_to_text.h"

using tavro::serverdata::JPModuleSession;

namespace {

constexpr size_t kMaxUpdateArgument = 63;
constexpr size_t kMaxCalibrationArgument = 1023;
// The module copies a dictionary value into the caller's block of 256 bytes.
constexpr size_t kDictValueChars = 256 / sizeof(wchar_t);

void CommitEntry(const char* name, const std::wstring& text) { CPPDMsgHdlr(name).Commit(text); }

// Reads the language from the shared cache folder and initializes the module.
bool LoadModule(JPModuleSession& session, const char* address, const char* ppdPath) {
  session.ReadServerLanguageFile(
      tavro::shared_folder::SharedFolder(tavro::paths::CacheFolderDirectory()));
  return session.InitializeJPModule(address, ppdPath) == SDM_OK;
}

std::wstring ArgumentAfter(const std::string& command, const char* marker, size_t maxChars) {
  std::string argument = command.substr(command.find(marker) + std::strlen(marker));
  if (argument.size() > maxChars) argument.resize(maxChars);
  return tavro::cffilter::WidenBytes(argument);
}

// Steps shared by the full query and the refresh: everything up to the help strings.
// The toner (or tray) query with its text committed under `entry`; answers the
// query's status, a failure when the module has no such query.
SDMStatus CommitTonerInfo(JPModuleSession& session, const char* entry) {
  if (session.mFuncList.GetTonerInfo == nullptr) return SDM_E_FAIL;
  SDMTonerInfoArray* toners = nullptr;
  SDMStatus status = session.mFuncList.GetTonerInfo(session.mSDMHandle, nullptr, &toners);
  if (toners != nullptr) CommitEntry(entry, TonerInfoToBuffer(&toners));
  return status;
}

SDMStatus CommitTrayInfo(JPModuleSession& session, const char* entry) {
  if (session.mFuncList.GetTrayInfo == nullptr) return SDM_E_FAIL;
  SDMTrayInfoArray* trays = nullptr;
  SDMStatus status = session.mFuncList.GetTrayInfo(session.mSDMHandle, nullptr, &trays);
  if (trays != nullptr) CommitEntry(entry, TrayInfoToBuffer(&trays));
  return status;
}

// Returns the status of the XML query (non-zero ends the query) and leaves the tray
// query's status in *trayStatus.
SDMStatus QueryServerData(JPModuleSession& session, SDMStatus* trayStatus) {
  *trayStatus = SDM_E_FAIL;
  if (session.mFuncList.GetServerXMLData == nullptr) return SDM_E_FAIL;
  SDMStatus status = session.mFuncList.GetServerXMLData(session.mSDMHandle, &session.gszXMLData);
  if (status != SDM_OK) return status;
  if (session.gszXMLData != nullptr)
    CommitEntry("BidiData", ServerDataToBuffer(&session.gszXMLData, session.szPPDFileName,
                                               session.szIPAddress, session.gServerLanguage));
  CommitEntry("ServerInfo", session.GetServerInfo());

  CommitTonerInfo(session, "TonerInfo");
  *trayStatus = CommitTrayInfo(session, "TrayInfo");

  bool jobPreset = false;
  bool clearCoat = false;
  CommitEntry("ServerFeatureSupport", GetServerFeatureListData(session, jobPreset, clearCoat));

  if (jobPreset && session.mFuncList.GetPresetNames != nullptr) {
    wchar_t** names = nullptr;
    int32_t count = 0;
    if (session.mFuncList.GetPresetNames(session.mSDMHandle, &names, &count, nullptr) == SDM_OK &&
        count > 0 && names != nullptr) {
      CommitEntry("PresetsList", ServerPresetNamesListToBuffer(&names, &count));
      std::wstring presets;
      for (int32_t i = 0; i < count && session.mFuncList.GetPresetDataByName != nullptr; ++i) {
        if (names[i] == nullptr) continue;
        SDMKeyValueList* jobKeys = nullptr;
        SDMKeyValueList* imposeKeys = nullptr;
        SDMKeyValueList* presetKeys = nullptr;
        if (session.mFuncList.GetPresetDataByName(session.mSDMHandle, names[i], &jobKeys,
                                                  &imposeKeys, &presetKeys) == SDM_OK)
          presets += ServerPresetDataByNameToBuffer(names[i], &jobKeys, &imposeKeys, &presetKeys);
      }
      CommitEntry("PresetsData", presets);
    }
    // The array is the caller's; the names in it belong to the module.
    std::free(names);
  }

  if (clearCoat) CommitEntry("CDIHelpStrings", session.GetCDILoclHelpStrings());
  return SDM_OK;
}

// PpdDefaults from the key list; returns GetPPDDefaults' status.
SDMStatus QueryPPDDefaults(JPModuleSession& session, SDMKeyValueList* keyList) {
  if (session.mFuncList.GetPPDDefaults == nullptr) return SDM_E_FAIL;
  SDMStatus status = session.mFuncList.GetPPDDefaults(session.mSDMHandle, nullptr, keyList);
  if (status == SDM_OK) CommitEntry("PpdDefaults", PPDDefaultsToBuffer(keyList));
  return status;
}

void QueryServerValueFromDict(JPModuleSession& session, const std::wstring& key) {
  if (session.mFuncList.GetServerValueFromDict == nullptr) return;
  wchar_t block[kDictValueChars] = {};
  wchar_t* value = block;
  if (session.mFuncList.GetServerValueFromDict(session.mSDMHandle, nullptr, &value, key.c_str()) ==
          SDM_OK &&
      value != nullptr)
    CommitEntry("ServerValFrmDict", ServerValueFromDictToBuffer(&value));
}

void MarkQueryCompleted(JPModuleSession& session) {
  session.mFuncList.Entry46 = nullptr;
  session.mJPLoaded = true;
}

}  // namespace

std::wstring GetServerFeatureListData(const JPModuleSession& session, bool& jobPreset,
                                      bool& clearCoat) {
  enum Kind { kFlag, kValuedIfSupported, kValuedAlways };
  struct Feature {
    const wchar_t* name;
    Kind kind;
  };
  static const Feature kFeatures[] = {
      {L"CLEAR_TONER_UPGRADE_CAPABLE", kFlag},
      {L"GA1_TRAPPING", kFlag},
      {L"GA1_QUENTIX", kFlag},
      {L"GA_EMBEDDED_PLUS", kFlag},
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
  if (session.mFuncList.IsFeatureSupported == nullptr) return text;
  auto supported = [&](const wchar_t* name) {
    return session.mFuncList.IsFeatureSupported(session.mSDMHandle, name);
  };
  auto value = [&](const wchar_t* name, wchar_t** out) {
    *out = nullptr;
    if (session.mFuncList.GetFeatureValue != nullptr)
      session.mFuncList.GetFeatureValue(session.mSDMHandle, name, out);
  };
  for (const Feature& f : kFeatures) {
    wchar_t* v = nullptr;
    switch (f.kind) {
      case kFlag:
        if (supported(f.name)) text += std::wstring(f.name) + L"=yes\n";
        break;
      case kValuedIfSupported:
        if (supported(f.name)) {
          value(f.name, &v);
          text += std::wstring(f.name) + L"=" + (v != nullptr ? v : L"") + L"\n";
        }
        break;
      case kValuedAlways:
        value(f.name, &v);
        if (v != nullptr) text += std::wstring(f.name) + L"=" + v + L"\n";
        break;
    }
  }
  if (supported(L"JOB_PRESET")) {
    text += L"JOB_PRESET=yes\n";
    jobPreset = true;
  }
  if (supported(L"clear_coat/n_color")) {
    text += L"clear_coat=yes\n";
    clearCoat = true;
  }
  return text;
}

bool LoadJPModuleEx(JPModuleSession& session, const char* /*id*/, const char* address,
                    const char* ppdPath, SDMKeyValueList* keyList) {
  if (!LoadModule(session, address, ppdPath)) return true;
  SDMStatus trayStatus = SDM_OK;
  if (QueryServerData(session, &trayStatus) != SDM_OK) return true;
  QueryPPDDefaults(session, keyList);
  QueryServerValueFromDict(session, L"SPD_MAPPING_ENABLE");
  MarkQueryCompleted(session);
  return false;
}

bool LoadJPModule(JPModuleSession& session, const char* id, const char* address,
                  const char* ppdPath, SDMKeyValueList* keyList, const char* command) {
  if (!LoadModule(session, address, ppdPath)) return true;
  const std::string cmd = command != nullptr ? command : "";
  auto contains = [&cmd](const char* marker) { return cmd.find(marker) != std::string::npos; };

  if (cmd == "UpdateKPMasters") {
    if (session.mFuncList.GetKelvoraMasters == nullptr) return true;
    wchar_t* masters = nullptr;
    SDMStatus status = session.mFuncList.GetKelvoraMasters(session.mSDMHandle, &masters);
    if (status == SDM_OK && masters != nullptr)
      CommitEntry("UpdatedKPMastersList", KelvoraMastersToBuffer(masters));
    return status != SDM_OK;
  }
  if (cmd == "UpdateTonerInfo") return CommitTonerInfo(session, "UpdatedTonerInfoFile") != SDM_OK;
  if (cmd == "UpdateTrayInfo") return CommitTrayInfo(session, "UpdatedTrayInfoFile") != SDM_OK;
  if (cmd == "UpdateDeviceLinkProfiles") {
    if (session.mFuncList.GetDeviceLinkProfiles == nullptr) return true;
    SDMKeyValueList* profiles = nullptr;
    SDMStatus status =
        session.mFuncList.GetDeviceLinkProfiles(session.mSDMHandle, nullptr, &profiles);
    if (profiles != nullptr)
      CommitEntry("DeviceLinkProfilesList", AllDeviceLinkProfilesToBuffer(&profiles));
    return status != SDM_OK;
  }
  if (contains("::UpdatePreviewCount::")) {
    std::wstring argument = ArgumentAfter(cmd, "::UpdatePreviewCount::", kMaxUpdateArgument);
    int64_t count = 0;
    if (session.mFuncList.GetPreviewPagesCount != nullptr)
      session.mFuncList.GetPreviewPagesCount(session.mSDMHandle, argument.c_str(), &count);
    CommitEntry("PagesCount", PreviewPagesCountToBuffer(count));
    return false;
  }
  if (contains("::ServerValueFromDict::")) {
    QueryServerValueFromDict(session,
                             ArgumentAfter(cmd, "::ServerValueFromDict::", kMaxUpdateArgument));
    return false;
  }
  if (contains("::UpdateVeltraneOptions::")) {
    wchar_t* options = nullptr;
    if (session.mFuncList.GetVeltraneOptions != nullptr)
      session.mFuncList.GetVeltraneOptions(session.mSDMHandle, nullptr, &options);
    if (options == nullptr) return true;
    CommitEntry("Veltrane", UpdateVeltraneOptionsToBuffer(&options));
    return false;
  }
  if (contains("::UpdateColorProfiles::")) {
    std::wstring argument = ArgumentAfter(cmd, "::UpdateColorProfiles::", kMaxCalibrationArgument);
    wchar_t* first = nullptr;
    wchar_t* second = nullptr;
    if (session.mFuncList.GetCalibration != nullptr)
      session.mFuncList.GetCalibration(session.mSDMHandle, argument.c_str(), &first, &second);
    CommitEntry("Calibration", CalibrationToBuffer(&first, &second));
    return false;
  }
  if (contains("::GetNonTavroCalibration::")) {
    wchar_t* calibration = nullptr;
    if (session.mFuncList.GetNonTavroCalibration != nullptr)
      session.mFuncList.GetNonTavroCalibration(session.mSDMHandle, &calibration);
    if (calibration == nullptr) return true;
    // The id comes from the job: it may only name a file inside the cache folder.
    std::string idText = id != nullptr ? id : "";
    if (!tavro::cffilter::IsPlainIdentifier(idText)) return true;
    tavro::shared_folder::SharedFolder folder(tavro::paths::CacheFolderDirectory());
    return !folder.ReplaceFile("NonTavroCalibrationEx" + idText + ".txt",
                               CUtil::narrow(calibration), 0777);
  }

  // Refresh.
  SDMStatus trayStatus = SDM_OK;
  if (QueryServerData(session, &trayStatus) != SDM_OK) return true;
  SDMStatus lastStatus = keyList != nullptr ? QueryPPDDefaults(session, keyList) : trayStatus;
  if (lastStatus != SDM_OK) return true;
  MarkQueryCompleted(session);
  return false;
}

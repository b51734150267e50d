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
#include "serverdata/server_query.h"

using namespace tavro::serverdata;

namespace {

// Update arguments are cut to 63 bytes, while the color-profile argument may keep up to 1023.
constexpr size_t kMaxUpdateArgument = 63;
constexpr size_t kMaxCalibrationArgument = 1023;

// Each commit uses a fresh CPPDMsgHdlr named after the entry.
void CommitEntry(const char* name, const std::wstring& text) { CPPDMsgHdlr(name).Commit(text); }

// Reads the language from the shared cache folder and initializes the module.
bool LoadModule(JPModuleSession& session, const char* address, const char* ppdPath) {
  // The language file is read from the cache folder before InitializeJPModule is called.
  session.ReadServerLanguageFile(
      tavro::shared_folder::SharedFolder(tavro::paths::CacheFolderDirectory()));
  return session.InitializeJPModule(address, ppdPath) == SDM_OK;
}

std::wstring ArgumentAfter(const std::string& command, const char* marker, size_t maxChars) {
  // Callers first check that the marker is present, so find never yields npos here. The argument
  // is cut in bytes, then widened byte by byte.
  std::string argument = command.substr(command.find(marker) + std::strlen(marker));
  if (argument.size() > maxChars) argument.resize(maxChars);
  return tavro::cffilter::WidenBytes(argument);
}

}  // namespace

// The id is not used. A failed load or server-data query returns true before the defaults and
// dictionary queries. The query is marked completed only after both ran, and their results do not
// change the return value.
bool LoadJPModuleEx(JPModuleSession& session, const char* /*id*/, const char* address,
                    const char* ppdPath, SDMKeyValueList* keyList) {
  if (!LoadModule(session, address, ppdPath)) return true;
  PpdMessageSink sink;
  SDMStatus trayStatus = SDM_OK;
  if (QueryServerData(session, sink, {}, &trayStatus) != SDM_OK) return true;
  QueryPPDDefaults(session, sink, keyList);
  QueryServerValueFromDict(session, sink, "ServerValFrmDict", L"SPD_MAPPING_ENABLE");
  MarkQueryCompleted(session);
  return false;
}

bool LoadJPModule(JPModuleSession& session, const char* id, const char* address,
                  const char* ppdPath, SDMKeyValueList* keyList, const char* command) {
  if (!LoadModule(session, address, ppdPath)) return true;
  PpdMessageSink sink;
  // A null command becomes the empty text, which matches no update and falls through to the
  // refresh.
  const std::string cmd = command != nullptr ? command : "";
  auto contains = [&cmd](const char* marker) { return cmd.find(marker) != std::string::npos; };

  // The four update words must equal the whole command. The markers below only need to occur
  // somewhere in it.
  if (cmd == "UpdateKPMasters") {
    // A module without this entry point counts as a failure.
    if (session.mFuncList.GetKelvoraMasters == nullptr) return true;
    wchar_t* masters = nullptr;
    SDMStatus status = session.mFuncList.GetKelvoraMasters(session.mSDMHandle, &masters);
    if (status == SDM_OK && masters != nullptr)
      CommitEntry("UpdatedKPMastersList", KelvoraMastersToBuffer(masters));
    // A failing status returns true with nothing committed. A success with a null list also
    // commits nothing, yet returns false.
    return status != SDM_OK;
  }
  if (cmd == "UpdateTonerInfo")
    return QueryTonerInfo(session, sink, "UpdatedTonerInfoFile") != SDM_OK;
  if (cmd == "UpdateTrayInfo") return QueryTrayInfo(session, sink, "UpdatedTrayInfoFile") != SDM_OK;
  if (cmd == "UpdateDeviceLinkProfiles") {
    if (session.mFuncList.GetDeviceLinkProfiles == nullptr) return true;
    SDMKeyValueList* profiles = nullptr;
    SDMStatus status =
        session.mFuncList.GetDeviceLinkProfiles(session.mSDMHandle, nullptr, &profiles);
    // The list is committed whenever the module handed one back, whatever its status.
    if (profiles != nullptr)
      CommitEntry("DeviceLinkProfilesList", AllDeviceLinkProfilesToBuffer(&profiles));
    return status != SDM_OK;
  }
  if (contains("::UpdatePreviewCount::")) {
    std::wstring argument = ArgumentAfter(cmd, "::UpdatePreviewCount::", kMaxUpdateArgument);
    int64_t count = 0;
    // A missing entry point leaves count at 0, and PagesCount is committed anyway. This update
    // always returns false.
    if (session.mFuncList.GetPreviewPagesCount != nullptr)
      session.mFuncList.GetPreviewPagesCount(session.mSDMHandle, argument.c_str(), &count);
    CommitEntry("PagesCount", PreviewPagesCountToBuffer(count));
    return false;
  }
  if (contains("::ServerValueFromDict::")) {
    QueryServerValueFromDict(session, sink, "ServerValFrmDict",
                             ArgumentAfter(cmd, "::ServerValueFromDict::", kMaxUpdateArgument));
    return false;
  }
  if (contains("::UpdateVeltraneOptions::")) {
    wchar_t* options = nullptr;
    if (session.mFuncList.GetVeltraneOptions != nullptr)
      session.mFuncList.GetVeltraneOptions(session.mSDMHandle, nullptr, &options);
    // Null options, whether from a missing entry point or an empty answer, are a failure.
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
    // Committed even if both pointers are still null.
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
    // The id is checked before the file name is built, so an id such as "../x" cannot name a file
    // outside the cache folder.
    if (!tavro::cffilter::IsPlainIdentifier(idText)) return true;
    tavro::shared_folder::SharedFolder folder(tavro::paths::CacheFolderDirectory());
    // A false from ReplaceFile becomes true, the failure result.
    return !folder.ReplaceFile("NonTavroCalibrationEx" + idText + ".txt",
                               CUtil::narrow(calibration), 0777);
  }

  // Refresh.
  SDMStatus trayStatus = SDM_OK;
  if (QueryServerData(session, sink, {}, &trayStatus) != SDM_OK) return true;
  // Without a key list, the tray status from the server-data query decides instead of the defaults
  // query.
  SDMStatus lastStatus = keyList != nullptr ? QueryPPDDefaults(session, sink, keyList) : trayStatus;
  if (lastStatus != SDM_OK) return true;
  MarkQueryCompleted(session);
  return false;
}

// The server queries TavroCFFilter and tavrobidi share: each result of the job-properties
// module, turned into its text form, goes to one entry sink, which writes it as "PPD:"
// messages (the filter) or as lines of a data file (tavrobidi).
#pragma once

#include <set>
#include <string>

#include "serverdata/CFileHdlr.h"
#include "serverdata/jp_module_session.h"
#include "serverdata/sdm_types.h"

namespace tavro::serverdata {

// Receives every entry a query makes, empty texts included; the sink decides what an empty
// text means for its medium.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  virtual void Entry(const char* name, const std::wstring& text) = 0;
};

// Entries as "PPD:" messages on standard error (CPPDMsgHdlr): an empty text writes nothing.
class PpdMessageSink : public EntrySink {
 public:
  void Entry(const char* name, const std::wstring& text) override;
};

// Entries as lines of a data file (CFileHdlr::fileWriteData into the writer's pending
// text, committed by the caller): an empty text writes nothing unless its name is one of
// `writtenWhenEmpty`, which then stands as its closing line alone.
class DataFileSink : public EntrySink {
 public:
  DataFileSink(CFileHdlr& writer, std::set<std::string> writtenWhenEmpty);
  void Entry(const char* name, const std::wstring& text) override;

 private:
  CFileHdlr& writer_;
  std::set<std::string> writtenWhenEmpty_;
};

struct FeatureListOptions {
  // tavrobidi also reports GA_EMBEDDED, tested right after GA_EMBEDDED_PLUS.
  bool gaEmbedded = false;
};

// The toner (or tray) query with its text handed to the sink under `entry` when an array
// came back; answers the query's status (a failure when the module has no such query).
SDMStatus QueryTonerInfo(JPModuleSession& session, EntrySink& sink, const char* entry);
SDMStatus QueryTrayInfo(JPModuleSession& session, EntrySink& sink, const char* entry);

// The entries of the full query up to the help strings, in this order: BidiData,
// ServerInfo, TonerInfo, TrayInfo, ServerFeatureSupport, PresetsList, PresetsData,
// CDIHelpStrings (the last three only for servers that support them). Returns the status
// of the server XML query, or SDM_E_NODATA when the description it gave makes no
// well-formed server-data document (non-zero: nothing was handed to the sink), and leaves
// the tray query's status in *trayStatus.
SDMStatus QueryServerData(JPModuleSession& session, EntrySink& sink,
                          const FeatureListOptions& options, SDMStatus* trayStatus);

// PpdDefaults from the key list (which may be null); returns GetPPDDefaults' status.
SDMStatus QueryPPDDefaults(JPModuleSession& session, EntrySink& sink, SDMKeyValueList* keyList);

// One value of the server's dictionary, in a 256-byte block, handed to the sink under
// `entry` when the query succeeds; returns its status.
SDMStatus QueryServerValueFromDict(JPModuleSession& session, EntrySink& sink, const char* entry,
                                   const std::wstring& key);

// Clears table entry 46 and marks the session's query completed.
void MarkQueryCompleted(JPModuleSession& session);

}  // namespace tavro::serverdata

// The server's feature lines ("name=yes", "name=value"); sets each flag only to true.
std::wstring GetServerFeatureListData(const tavro::serverdata::JPModuleSession& session,
                                      bool& jobPreset, bool& clearCoat,
                                      const tavro::serverdata::FeatureListOptions& options = {});

// TavroCFFilter's server queries: each result of the job-properties module, turned into
// text, is written to the queue's PPD as a chunked entry.
#pragma once

#include <string>

#include "serverdata/jp_module_session.h"
#include "serverdata/server_query.h"  // GetServerFeatureListData
#include "serverdata/sdm_types.h"

// Each query loads the module into the session it is given; the caller unloads it.

// Full query of Command_AllBidi. True on failure, false on success.
bool LoadJPModuleEx(tavro::serverdata::JPModuleSession& session, const char* id,
                    const char* address, const char* ppdPath, SDMKeyValueList* keyList);

// One update (by the command text) or, for any other text, a refresh. True on failure.
bool LoadJPModule(tavro::serverdata::JPModuleSession& session, const char* id, const char* address,
                  const char* ppdPath, SDMKeyValueList* keyList, const char* command);

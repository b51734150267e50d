// TavroCFFilter's server queries: each result of the job-properties module, turned into
// text, is written to the queue's PPD as a chunked entry.
#pragma once

#include <string>

#include "serverdata/SDMTypes.h"

// Full query of Command_AllBidi. True on failure, false on success. The caller unloads.
bool LoadJPModuleEx(const char* id, const char* address, const char* ppdPath,
                    SDMKeyValueList* keyList);

// One update (by the command text) or, for any other text, a refresh. True on failure.
bool LoadJPModule(const char* id, const char* address, const char* ppdPath,
                  SDMKeyValueList* keyList, const char* command);

// The server's feature lines; sets each flag only to true.
std::wstring GetServerFeatureListData(bool& jobPreset, bool& clearCoat);

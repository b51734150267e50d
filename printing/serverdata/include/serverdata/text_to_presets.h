// Reading side of the preset-name list, the preset blocks, the localized help strings,
// the local preset texts and the driver-management (DMT) overrides. The rules of
// text_to_server_data.h hold here too.
#pragma once

#include <cstdint>
#include <string>

#include "serverdata/sdm_types.h"

// String list ("count\n" and one string a line): an array of the strings present (at most
// the declared count) in *strings, their number in *count. False for an empty text, no
// string, a string longer than 2047 characters, null outputs or a failed block.
bool GetLoclHelpStringsToSDM(const std::wstring& text, void* context, int64_t unused,
                             wchar_t** unused1, wchar_t** unused2, wchar_t*** strings,
                             int64_t* count);

// The text with every "EFBBBF" replaced by the UTF-8 byte-order mark as the current locale
// decodes it, in a block of the module (fromModule) or of the general heap (freed with
// free). False for an empty text, a text the locale cannot convert, or a failed block.
bool GetLocalPresetsDataToSDM(const std::wstring& text, bool fromModule, void* context,
                              wchar_t** out);

// Name list ("count\n" and one name a line): a general-heap array of general-heap names
// (the caller frees both with free), as many as present and at most the declared count.
// False for an empty text, a count of 0 or less, no name, a name longer than 1023
// characters or no memory.
bool GetServerPresetNamesListToSDM(const std::wstring& text, void* context, wchar_t*** names,
                                   int32_t* count);

// One preset out of the joined preset blocks: the lists of the block whose name line
// equals `name`. Reading stops at the end of that block (a line that is neither a section
// line still to come nor an item a section still waits for), so a section the preset
// lacks stays null and is never taken from another preset. True when at least one list
// was built; a section with fewer items than declared builds nothing.
bool GetServerPresetDataByNameToSDM(const std::wstring& text, void* context,
                                    const std::wstring& name, SDMKeyValueList** jobValues,
                                    SDMKeyValueList** imposeValues, SDMKeyValueList** presetValues);

// The controls (with their defaults), locked keys and hidden keys of the DMT XML, each
// list in ascending key order. A kind without pairs leaves its output as it was; a kind
// with pairs and a null output address gives false.
bool GetDMTOverridesToSDM(const std::wstring& dmtXml, void* context, SDMKeyValueList** controls,
                          SDMKeyValueList** lockedKeys, SDMKeyValueList** hiddenKeys);

// Converters that turn each kind of record the job-properties module returns into the one
// wide text form the print dialog extension reads back. The forms are an exchange format
// and are produced character for character; an empty result means "nothing to store".
#pragma once

#include <cstdint>
#include <string>

#include "serverdata/sdm_types.h"

std::wstring KelvoraMastersToBuffer(const std::wstring& masters);
std::wstring TonerInfoToBuffer(SDMTonerInfoArray** toners);
std::wstring TrayInfoToBuffer(SDMTrayInfoArray** trays);
std::wstring AllDeviceLinkProfilesToBuffer(SDMKeyValueList** profiles);
std::wstring PreviewPagesCountToBuffer(int64_t count);
std::wstring ServerValueFromDictToBuffer(wchar_t** value);
std::wstring UpdateVeltraneOptionsToBuffer(wchar_t** options);
std::wstring CalibrationToBuffer(wchar_t** first, wchar_t** second);
// The server-data document: the header with the Configuration element (the language, the
// PPD path and the address as its attribute values, escaped for XML) followed by the
// server's description from its first "<Device" on; empty without one, and empty when the
// two together are not one well-formed XML document (a cut description, one under another
// root element, markup errors or text after its root), so that nothing unreadable is stored.
std::wstring ServerDataToBuffer(wchar_t** xml, const char* ppdPath, const char* address,
                                const char* language);
std::wstring ServerPresetNamesListToBuffer(wchar_t*** names, int32_t* count);
std::wstring ServerPresetDataByNameToBuffer(const std::wstring& name, SDMKeyValueList** jobValues,
                                            SDMKeyValueList** imposeValues,
                                            SDMKeyValueList** presetValues);
std::wstring LoclHelpStringsToBuffer(wchar_t*** strings, int64_t count);
std::wstring PPDDefaultsToBuffer(SDMKeyValueList* list);
std::wstring QueueDefaultsToBuffer(SDMKeyValueList* list);
std::wstring serverDictValuesToBuffer(SDMKeyValueList* list, int64_t count);

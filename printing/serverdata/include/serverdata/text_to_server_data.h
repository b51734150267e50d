// Reading side of the server-data text forms: each parser takes the wide text of one data
// entry and builds the job-properties module's records from it, every block through the
// module's allocator SDMAllocMemory with the caller's allocation context. The parsers
// never change the caller's text and never free a block they obtained: blocks obtained
// before a failure stay in the record for the module to release.
//
// Texts from outside that do not fit the forms are refused, never cut: a line longer than
// the limit stated with a parser gives false. A record's count is the number of entries
// actually filled, never a declared count that the text does not back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "serverdata/sdm_types.h"

namespace tavro::serverdata {

// How the parsers obtain a block: SDMAllocMemory of the linked module unless a test has
// put another allocator in place. Answers 0 and sets *block, or a non-zero status.
using SDMAllocator = int64_t (*)(void* context, void** block, size_t size);

// Test double: while one is alive, every block of the parsers comes from `allocator`.
class ScopedSDMAllocator {
 public:
  explicit ScopedSDMAllocator(SDMAllocator allocator);
  ~ScopedSDMAllocator();
  ScopedSDMAllocator(const ScopedSDMAllocator&) = delete;
  ScopedSDMAllocator& operator=(const ScopedSDMAllocator&) = delete;

 private:
  SDMAllocator previous_;
};

// Obtains a zeroed block of `size` bytes; false with *block null when it cannot.
bool SDMAllocBlock(void* context, void** block, size_t size);

// Line limits of the parsers (characters without the line end).
constexpr size_t kTonerLineLimit = 1023;
constexpr size_t kTrayRecordLimit = 2055;
constexpr size_t kTrayRecordsHeld = 20;
constexpr size_t kListItemLimit = 1023;
constexpr size_t kKeyValueItemLimit = 4095;

// Codes of the list builders.
constexpr int64_t kSDMBuildOk = 0;
constexpr int64_t kSDMBuildNoMemory = 4096;
constexpr int64_t kSDMBuildBadArgument = 7100;

}  // namespace tavro::serverdata

// The common step of the value parsers: a copy of `text` (with its terminating zero) in a
// new block stored in *out. False when the context or `out` is null (nothing changes), or
// when the block cannot be obtained (then *out is null).
bool AllocAndAssignValue(void* context, wchar_t** out, const std::wstring& text);

// Defaults text ("count\nkey\nvalue\n...", "EMPTYSTRING" for the empty value) into a list
// whose keys are set: each entry takes the value of the first pair with its key (the old
// value is replaced, not freed); entries without a pair keep theirs. A text without any
// line changes nothing and gives true; a count of 0 or less, or a null list, gives false.
// A value block that cannot be obtained leaves that entry's value null and gives false.
bool PPDDefaultsToSDM(const std::wstring& text, void* context, SDMKeyValueList* list);

// A new list from a defaults text, in the existing header *header: its count becomes the
// number of complete pairs (at most the declared count). A text without any line gives the
// count 0 and true; a count of 0 or less, a null header or a failed block gives false.
bool QueueDefaultsToSDM(const std::wstring& text, void* context, SDMKeyValueList** header);

// The whole text in a new block in *out (cleared first). An empty text gives false.
bool UpdateVeltraneOptionsToSDM(const std::wstring& text, void* context, wchar_t** out);
bool UpdateKelvoraMastersToSDM(const std::wstring& text, void* context, wchar_t** out);

// Calibration text: the first line into *first, every further line into *second (the last
// one stays). False for an empty text, for null outputs, and when the text up to the end
// of its first line is exactly one character long (so for "\n", which stands for two
// absent texts, and for a one-character first text).
bool GetCalibrationToSDM(const std::wstring& text, void* context, int32_t calibrationId,
                         wchar_t** first, wchar_t** second);

// Toner text ("count\n" and one "t@n@n@t2-or-NULL@n@n@n" line per toner). The array holds
// one entry per line present (at most the declared count); the second number is 100. A
// count line of 0 or less, no entry line, or a line longer than kTonerLineLimit gives
// false. A text block that cannot be obtained ends the parse: the count is then the number
// of complete entries and the result true when there is at least one.
bool GetTonerInfoToSDM(const std::wstring& text, void* context, SDMTonerInfoArray** out);

// Tray text ("count:" and "t1@..@t8@n@n:" records). The array holds the records present,
// at most the declared count and at most kTrayRecordsHeld; missing texts read "N/A",
// "EMPTY" in texts 3 to 6 reads as the empty text, the second number is 100. False for a
// count of 0 or less, no record, a record longer than kTrayRecordLimit, or a failed block
// (the count is then the number of complete entries).
bool GetTrayInfoToSDM(const std::wstring& text, void* context, SDMTrayInfoArray** out);

// The value of one item of a server-information text ("value:ItemName" lines), taken from
// the first line that names the item; false when that line lacks ":" + name, for an item
// outside the table, or an empty text.
bool GetServerInfoToSDM(const std::wstring& text, void* context, JPSERVERINFO item, wchar_t** out);

// Feature text ("name=yes" / "name=value" lines): the first line containing the name
// decides; its part before the first "=" must equal the name.
bool IsServerFeatureSupportedToSDM(const std::wstring& text, void* context,
                                   const std::wstring& name);
bool GetServerFeatureValueToSDM(const std::wstring& text, void* context, const std::wstring& name,
                                wchar_t** out);

// Key/value text ("count\nkey=value\n..."): a list of the items present (at most the
// declared count). A text of line feeds only, or a count of 0 or less, gives an empty list
// and true; an empty text or an item longer than kListItemLimit gives false.
bool GetAllDeviceLinkProfilesToSDM(const std::wstring& text, void* context, uint64_t unused,
                                   SDMKeyValueList** out);

// A list from items "key=value" (the value ends at the first line feed; an item without
// "=" is all key). Returns kSDMBuildOk, kSDMBuildNoMemory when a block cannot be obtained
// (the pointer being filled is then null), or kSDMBuildBadArgument for a null `out`, a
// negative count, or an item longer than kKeyValueItemLimit (nothing is built).
int64_t SDMAllocKeyValueListFromKeyValueSetWChar(wchar_t** items, void* context, int64_t count,
                                                 SDMKeyValueList** out);
// The same with the items read one a line from a wide-text file; a file with fewer lines
// gives a list of the lines it has.
int64_t SDMAllocKeyValueListFromKeyValueSet(std::FILE* file, void* context, int64_t count,
                                            SDMKeyValueList** out);

// Prints each pair of the list on standard error for diagnosis (line breaks in a text are
// shown as "\n", so a text cannot start a line of its own).
void PrintSDMKeyValueList(const SDMKeyValueList* list);

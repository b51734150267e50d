// String, tokenizer, wide-file and XML-text helpers of the server-data library. Static
// members only. Every returned heap block is the caller's to free with free().
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace tavro::serverdata {
// The largest file readFileWithWcharContent reads: the most one entry can carry.
constexpr size_t kMaxWideFileBytes = 16u * 1024u * 1024u;
}  // namespace tavro::serverdata

class CUtil {
 public:
  // A new heap text with every occurrence of `search` replaced, searching again from the
  // start after each replacement; null on a null argument, on a search text that could
  // never be exhausted (empty, or contained in the replacement), or without memory.
  static char* __replace(const char* text, const char* search, const char* replacement);
  static wchar_t* __replaceW(const wchar_t* text, const wchar_t* search,
                             const wchar_t* replacement);

  // One byte per character: its low 8 bits.
  static std::string narrow(const std::wstring& text);

  // Upper-case text form of a new random UUID.
  static std::string GenerateRandomID();

  // Splits `text` in place at runs of `separators` and returns a heap copy of the first
  // token containing `search`, or null.
  static wchar_t* findLineWithKey(const wchar_t* search, wchar_t* text, const wchar_t* separators);

  // The first token is the declared count; the following tokens (at most that many) are
  // copied into a heap array of that room. *count becomes the number stored (0 and null
  // when there is no token; untouched and null when the declared count is not above 0).
  static wchar_t** tockenizeWstring(int32_t* count, wchar_t* text, const wchar_t* separators);

  static void deallocTwoDimenArray(wchar_t** array, int32_t count);
  static void deallocateArrayOfStrings(int32_t count, wchar_t** array);

  // The file's bytes followed by four zero bytes, or null. Null also for a symbolic link,
  // anything but a plain file (a FIFO would block the reader for ever) and a file above
  // tavro::serverdata::kMaxWideFileBytes: the files come from places others may write to.
  static wchar_t* readFileWithWcharContent(const char* path);

  // An array of `count` pointers, each to a buffer of `size` wide characters. On failure
  // the slots not filled are null, so deallocTwoDimenArray(array, count) frees exactly
  // what was obtained.
  static bool AllocMemory(wchar_t*** array, int32_t count, int32_t size);

  // As atoi of the text.
  static int32_t wtoi(const wchar_t* text);

  static bool GetNodeDataFromXMLData(const std::wstring& open, const std::wstring& close,
                                     const std::wstring& data, std::wstring& out);
  static bool GetKeyFromXMLData(const std::wstring& openMarker, const std::wstring& closeMarker,
                                const std::wstring& data, std::wstring& out);
  static bool GetValueFromXMLData(const std::wstring& openMarker, const std::wstring& closeMarker,
                                  const std::wstring& data, std::wstring& out);
  // Position npos stands for "no position".
  static bool GetNextLineFromXMLData(size_t position, const std::wstring& separator,
                                     const std::wstring& data, std::wstring& out, size_t* next);

  static bool GetControlKeyValFromDMTXmlData(const std::wstring& dmtXml,
                                             std::map<std::wstring, std::wstring>& pairs);
  static bool GetLockedKeyValFromDMTXmlData(const std::wstring& dmtXml,
                                            std::map<std::wstring, std::wstring>& pairs);
  static bool GetHiddenKeyValFromDMTXmlData(const std::wstring& dmtXml,
                                            std::map<std::wstring, std::wstring>& pairs);
};

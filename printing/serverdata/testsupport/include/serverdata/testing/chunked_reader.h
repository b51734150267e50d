// Reading chunked entries back, as the print dialog extension does: the "PPD:" message
// lines a filter writes, the lines of a tavrobidi data file, and reassembly of one entry.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tavro::chunked {

// Every "keyword=value" item of the "PPD:" lines in `stderrText`, in order (a keyword
// seen again takes the later value, as the scheduler's PPD update does).
std::map<std::string, std::string> ParsePpdMessages(const std::string& stderrText);

// The lines of `stderrText` that begin with "PPD:", each without its line feed.
std::vector<std::string> PpdMessageLines(const std::string& stderrText);

// Looks up a piece keyword's value; false when the keyword is missing.
using PieceLookup = std::function<bool(const std::string& pieceKeyword, std::string& value)>;

// Reassembles the entry stored under `keyword` (with "ZU" for PPD entries): pieces from
// 0000 upwards until one is missing or decodes to no bytes, Base64 with or without
// padding, inflated to at most 16 MiB. false when the pieces are not a complete stream.
bool ReassembleEntry(const PieceLookup& lookup, const std::string& keyword, std::string& payload);
bool ReassembleEntry(const std::map<std::string, std::string>& items, const std::string& keyword,
                     std::string& payload);

// The lines of a tavrobidi data file ("<name><4 hex digits>: <Base64>"): every piece
// keyword with its value (the closing line's value is empty). A line of another shape
// makes the whole file unreadable: false.
bool ParseDataFile(const std::string& fileText, std::map<std::string, std::string>& items);
// The entry names of a data file in file order, each once (from its 0000 line).
std::vector<std::string> DataFileEntryNames(const std::string& fileText);
// The wide text of one entry of a data file; false when it is missing or broken.
bool ReadDataFileEntry(const std::string& fileText, const std::string& name, std::wstring& text);

// Base64 decoding that accepts missing padding; false on a character outside the alphabet.
bool DecodeBase64(const std::string& text, std::string& bytes);

// The length of the level-9 zlib stream of `payload`.
size_t CompressedSize(const std::string& payload);
// Random bytes whose level-9 stream has exactly `streamBytes` bytes (random bytes do not
// compress, so the stream length follows the payload length); empty when none is found.
std::string PayloadWithStreamOf(size_t streamBytes);

// A wide-entry payload (4 bytes per character) as wide text.
std::wstring WideFromPayload(const std::string& payload);
std::string PayloadFromWide(const std::wstring& text);

}  // namespace tavro::chunked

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

// Base64 decoding that accepts missing padding; false on a character outside the alphabet.
bool DecodeBase64(const std::string& text, std::string& bytes);

// A wide-entry payload (4 bytes per character) as wide text.
std::wstring WideFromPayload(const std::string& payload);
std::string PayloadFromWide(const std::wstring& text);

}  // namespace tavro::chunked

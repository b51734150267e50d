// The lenient reading of the usage switch file: the relaxed forms that hand-edited
// switch files carry are brought to strict JSON before the JSON library parses them.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace tavro::analytics {

// Reading stops after this many errors.
inline constexpr int kMaxTolerantErrors = 30;

// Parses `text` accepting, besides strict JSON: comments from "//" to the end of the line
// and between "/*" and "*/", the literals true, false and null in any letter case,
// closing brackets missing at the end, and a string made of adjacent quoted pieces ("ab"
// "cd" reads "abcd"). A byte-order mark at the start is skipped.
//
// Answers true with `*value` set when the text parses. Answers false, leaving `*value`
// unchanged, when anything else is wrong (an unknown word, a stray character, a wrong
// closing bracket, an unterminated string or comment, nesting deeper than 512 levels, or
// text the JSON library still refuses). `*errors` (when given) receives the number of
// errors found before reading stopped, at most kMaxTolerantErrors + 1.
bool ReadTolerantJson(std::string_view text, nlohmann::json* value, int* errors = nullptr);

}  // namespace tavro::analytics

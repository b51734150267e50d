// Line helpers the parsers and CUtil share: splitting as the wide tokenizer does, owning
// a tokenizer array, and diagnostic lines on standard error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro::serverdata::text {

// The tokens of `text` between runs of the separator characters: a run counts as one and
// empty tokens vanish, as with wcstok.
std::vector<std::wstring> SplitTokens(const std::wstring& text, const wchar_t* separators);

// Frees an array that CUtil::tockenizeWstring made, at the end of the scope.
struct LineArray {
  wchar_t** lines;
  int32_t count;
  ~LineArray();
};

// Writes `prefix`, the text in UTF-8 and a line feed to standard error. Standard error of
// a CUPS filter is a command channel to the scheduler: line breaks inside the text are
// written as the two characters \n (\r likewise), so that a text cannot start a line.
void PrintDiagnosticLine(const char* prefix, const std::wstring& value);

}  // namespace tavro::serverdata::text

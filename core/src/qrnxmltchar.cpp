// Text and file helpers named after a wide-character portability layer, exported
// for the library's callers. The comparisons are exact despite the i in their names.
#include <cstdio>
#include <cwchar>
#include <string>

#include "qrncore/qrnxmlParser.h"
#include "qrnnarrow.h"

size_t _tcslen(const wchar_t* s) { return std::wcslen(s); }
wchar_t* _tcscpy(wchar_t* d, const wchar_t* s) { return std::wcscpy(d, s); }
const wchar_t* _tcsstr(const wchar_t* h, const wchar_t* n) { return std::wcsstr(h, n); }
int _tcsicmp(const wchar_t* a, const wchar_t* b) { return std::wcscmp(a, b); }
int _tcsnicmp(const wchar_t* a, const wchar_t* b, size_t n) { return std::wcsncmp(a, b, n); }

FILE* _tfopen(const wchar_t* path, const wchar_t* mode) {
  // The whole narrow form or nothing: a path cut short could name another file.
  std::string narrow;
  if (!tavro::qrncore::ToNarrowExact(path, narrow) || narrow.empty()) return nullptr;
  // Close-on-exec: the library's callers start child processes.
  const char* m = (mode && mode[0] == L'r') ? "rbe" : "wbe";
  return std::fopen(narrow.c_str(), m);
}

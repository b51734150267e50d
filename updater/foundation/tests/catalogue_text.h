// Texts between the tests' byte strings and the catalogue's toolkit strings.
#pragma once

#include <wx/string.h>

#include <string>

namespace tavro::testing {

inline wxString W(const std::string& bytes) { return wxString::FromUTF8(bytes.c_str()); }
inline std::string N(const wxString& text) { return std::string(text.utf8_str()); }

}  // namespace tavro::testing

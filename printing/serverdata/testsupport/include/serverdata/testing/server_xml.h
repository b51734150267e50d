// The server-data document (the BidiData entry) read as the print dialog extension reads
// it: with a standard XML parser.
#pragma once

#include <map>
#include <string>

namespace tavro::serverdata::testing {

// Parses the wide text of a BidiData entry (4-byte characters) with libxml2 and gives the
// attributes of its Configuration element. False with `error` when the text is no
// well-formed document, when its root is not SMDData or when it has no Configuration.
bool ParseServerDataDocument(const std::wstring& bidiData,
                             std::map<std::string, std::string>* configuration, std::string* error);

}  // namespace tavro::serverdata::testing

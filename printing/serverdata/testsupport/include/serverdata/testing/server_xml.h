// The server-data document (the BidiData entry) read as the print dialog extension reads
// it: with a standard XML parser.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tavro::serverdata::testing {

// Parses the wide text of a BidiData entry (4-byte characters) with libxml2 and gives the
// attributes of its Configuration element. False with `error` when the text is no
// well-formed document, when its root is not SMDData or when it has no Configuration.
bool ParseServerDataDocument(const std::wstring& bidiData,
                             std::map<std::string, std::string>* configuration, std::string* error);

// A server description no well-formed document can be built from, with what is wrong.
struct BrokenDescription {
  const char* label;
  std::string text;
};

// The ways a server's description arrives broken, each made from a good description (an
// SMDData document with a "<Device " element): cut to half its bytes, under another root
// element, with a raw "&" in an attribute value, and with text after its root.
std::vector<BrokenDescription> BrokenDescriptions(const std::string& good);

}  // namespace tavro::serverdata::testing

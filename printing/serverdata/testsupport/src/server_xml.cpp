// The server-data document through libxml2.
#include "serverdata/testing/server_xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>

namespace tavro::serverdata::testing {

namespace {

// UTF-8 of the 4-byte characters.
std::string Utf8(const std::wstring& text) {
  // Encodes by code point: below 0x80 as one byte, below 0x800 as two, below 0x10000 as three,
  // else as four; 0xE9 becomes 0xC3 0xA9.
  std::string out;
  for (const wchar_t wc : text) {
    const auto c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

// Both out-parameters must be non-null, and error is written only on failure. The text is parsed
// with network access off and libxml2 messages silenced, and the root must be SMDData. Only the
// first Configuration child of the root is read, each attribute stored with entity references
// replaced. Returns true exactly when that element was found.
bool ParseServerDataDocument(const std::wstring& bidiData,
                             std::map<std::string, std::string>* configuration,
                             std::string* error) {
  configuration->clear();
  const std::string bytes = Utf8(bidiData);
  // The document names its encoding "UTF8"; the bytes are UTF-8 whatever it says.
  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "BidiData", "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) {
    const xmlError* last = xmlGetLastError();
    *error = last != nullptr && last->message != nullptr ? last->message : "not well-formed";
    return false;
  }
  bool found = false;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (root == nullptr || std::strcmp(reinterpret_cast<const char*>(root->name), "SMDData") != 0) {
    *error = "the root is not SMDData";
  } else {
    for (xmlNodePtr node = root->children; node != nullptr && !found; node = node->next) {
      if (node->type != XML_ELEMENT_NODE ||
          std::strcmp(reinterpret_cast<const char*>(node->name), "Configuration") != 0)
        continue;
      found = true;
      for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
        xmlChar* value = xmlNodeListGetString(doc, a->children, 1);
        (*configuration)[reinterpret_cast<const char*>(a->name)] =
            value != nullptr ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
      }
    }
    if (!found) *error = "no Configuration element";
  }
  xmlFreeDoc(doc);
  return found;
}

// Four variants of a good document, each broken one way and paired with a description; the
// ampersand variant differs from good only where good has a "<Device " element.
std::vector<BrokenDescription> BrokenDescriptions(const std::string& good) {
  // Replaces every occurrence and resumes the search after the inserted text, so a replacement
  // that contains what is not replaced again.
  auto replaced = [](std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
      text.replace(at, what.size(), with);
    return text;
  };
  return {
      {"cut to half its bytes", good.substr(0, good.size() / 2)},
      {"under another root element",
       replaced(replaced(good, "<SMDData", "<ServerData"), "</SMDData>", "</ServerData>")},
      {"a raw ampersand", replaced(good, "<Device ", "<Device note=\"R&D\" ")},
      {"text after its root", good + "trailing words\n"},
  };
}

}  // namespace tavro::serverdata::testing

#include "serverdata/PPDMsgHdlr.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "serverdata/chunked_data.h"

CPPDMsgHdlr::CPPDMsgHdlr(const std::string& entryName) : m_keyword("ZU" + entryName) {}

long CPPDMsgHdlr::Commit(const std::wstring& text) {
  if (text.empty()) return -1;
  const size_t bytes = text.size() * 4;
  // The payload is the characters as 4-byte units in machine order, copied out so that
  // the writer never depends on the string's storage.
  void* buffer = std::malloc(bytes);
  if (buffer == nullptr) return -1;
  static_assert(sizeof(wchar_t) == 4, "wide entries carry 4-byte characters");
  std::memcpy(buffer, text.data(), bytes);
  ppdxWriteData(m_keyword.c_str(), buffer, bytes);
  std::free(buffer);
  return static_cast<long>(m_keyword.size());
}

long CPPDMsgHdlr::Commit(const std::string& text) {
  if (text.empty()) return -1;
  ppdxWriteData(m_keyword.c_str(), text.data(), text.size());
  return static_cast<long>(m_keyword.size());
}

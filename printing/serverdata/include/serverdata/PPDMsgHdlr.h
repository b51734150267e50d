// Entry writer of TavroCFFilter: one object per entry, committed once.
#pragma once

#include <string>

class CPPDMsgHdlr {
 public:
  // Keeps the keyword "ZU" + entryName.
  explicit CPPDMsgHdlr(const std::string& entryName);

  // A wide entry: the characters as 4-byte units. An empty text writes nothing and
  // returns -1; otherwise returns the length of the keyword.
  long Commit(const std::wstring& text);
  // A narrow entry: the text's bytes as they are.
  long Commit(const std::string& text);

  const std::string& Keyword() const { return m_keyword; }

 private:
  std::string m_keyword;
};

// Text buffer in which every text form of the server data is assembled: a wide text and
// an independent narrow text, only ever appended to.
#pragma once

#include <cstdint>
#include <string>

class CBuffer {
 public:
  CBuffer() = default;

  int64_t AddString(const std::wstring& text);
  int64_t AddInt(int32_t value);
  int64_t AddFloat(float value);
  std::wstring GetStringData() const { return m_wide; }

  int64_t AddCString(const std::string& text);
  std::string GetCStrData() const { return m_narrow; }

 private:
  std::wstring m_wide;
  std::string m_narrow;
};

// Number text as a default wide output string stream writes it (shared with CFileHdlr).
std::wstring SDMFormatInt(int32_t value);
std::wstring SDMFormatFloat(float value);

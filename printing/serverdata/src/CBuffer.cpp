/*
 * CBuffer collects wide text (strings and numbers formatted with stream defaults) and narrow text
 * in two separate stores; each add answers the number of characters it appended.
 */
#include "serverdata/CBuffer.h"

#include <sstream>

std::wstring SDMFormatInt(int32_t value) {
  std::wostringstream stream;
  stream << value;
  return stream.str();
}

// Default stream precision gives six significant digits, so 1.5f gives "1.5" and 1234567.0f gives
// "1.23457e+06".
std::wstring SDMFormatFloat(float value) {
  std::wostringstream stream;
  stream << value;
  return stream.str();
}

int64_t CBuffer::AddString(const std::wstring& text) {
  m_wide += text;
  return static_cast<int64_t>(text.size());
}

int64_t CBuffer::AddInt(int32_t value) { return AddString(SDMFormatInt(value)); }

int64_t CBuffer::AddFloat(float value) { return AddString(SDMFormatFloat(value)); }

int64_t CBuffer::AddCString(const std::string& text) {
  m_narrow += text;
  return static_cast<int64_t>(text.size());
}

// Helpers of the logger tests: reading the logger's UTF-32 files and their lines.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

// The folder's path as the logger's interface takes it (the tests' folders are ASCII).
inline std::wstring WidePath(const tavro::testing::TempDir& dir) {
  return std::wstring(dir.path().begin(), dir.path().end());
}

inline bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file's 4-byte little-endian characters.
inline std::wstring ReadUtf32(const std::string& path) {
  std::string bytes = tavro::testing::ReadFile(path);
  std::wstring text;
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
    std::uint32_t u = static_cast<unsigned char>(bytes[i]) |
                      (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                      (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 2])) << 16) |
                      (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 3])) << 24);
    text.push_back(static_cast<wchar_t>(u));
  }
  return text;
}

inline std::string Utf32Bytes(const std::wstring& text) {
  std::string bytes;
  for (wchar_t c : text) {
    std::uint32_t u = static_cast<std::uint32_t>(c);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
  }
  return bytes;
}

// Lines of a log file (each ends "\r\n").
inline std::vector<std::wstring> LogLines(const std::string& path) {
  std::wstring text = ReadUtf32(path);
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(L"\r\n", start);
    if (end == std::wstring::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

inline std::vector<std::wstring> SplitFields(const std::wstring& line) {
  std::vector<std::wstring> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = line.find(L" | ", start);
    if (end == std::wstring::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, end - start));
    start = end + 3;
  }
}

// The message field of a line (the last field, without its full stop).
inline std::wstring MessageOf(const std::wstring& line) {
  std::vector<std::wstring> fields = SplitFields(line);
  std::wstring message = fields.empty() ? std::wstring() : fields.back();
  if (!message.empty() && message.back() == L'.') message.pop_back();
  return message;
}

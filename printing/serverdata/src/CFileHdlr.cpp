#include "serverdata/CFileHdlr.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/atomicfile.h"
#include "serverdata/chunked_data.h"

namespace {

// The data files are read by the print dialog extension of every user.
constexpr mode_t kDataFileMode = 0644;

template <class CharT>
std::basic_string<CharT> FormatNumber(float value) {
  std::basic_ostringstream<CharT> stream;
  stream << value;
  return stream.str();
}

template <class CharT>
std::basic_string<CharT> FormatNumber(int32_t value) {
  std::basic_ostringstream<CharT> stream;
  stream << value;
  return stream.str();
}

}  // namespace

template <class CharT>
CFileHdlrT<CharT>::CFileHdlrT(const std::string& path) {
  if (path.empty()) return;
  m_path = path;
  // Renamed into place, so a link or a FIFO planted under the name is replaced, never
  // written through or waited on.
  m_open = tavro::atomicfile::ReplaceFile(m_path, std::string_view(), kDataFileMode);
}

template <class CharT>
int64_t CFileHdlrT<CharT>::AddString(const String& text) {
  m_text += text;
  return static_cast<int64_t>(text.size());
}

template <class CharT>
int64_t CFileHdlrT<CharT>::AddInt(int32_t value) {
  return AddString(FormatNumber<CharT>(value));
}

template <class CharT>
int64_t CFileHdlrT<CharT>::AddFloat(float value) {
  return AddString(FormatNumber<CharT>(value));
}

template <class CharT>
int64_t CFileHdlrT<CharT>::Commit() {
  if (!m_open || m_text.empty()) return -1;
  const int64_t length = static_cast<int64_t>(m_text.size());
  m_committed.append(reinterpret_cast<const char*>(m_text.data()), m_text.size() * sizeof(CharT));
  // A failed replacement leaves the file of the previous commit; the text stays committed,
  // so the next commit writes it too.
  tavro::atomicfile::ReplaceFile(m_path, m_committed, kDataFileMode);
  m_text.clear();
  return length;
}

template <class CharT>
int64_t CFileHdlrT<CharT>::Discard() {
  if (m_text.empty()) return -1;
  const int64_t length = static_cast<int64_t>(m_text.size());
  m_text.clear();
  return length;
}

template <class CharT>
void CFileHdlrT<CharT>::fileWriteData(const char* name, const void* data, size_t length,
                                      std::string& output) {
  using namespace tavro::serverdata;
  if (name == nullptr || std::strlen(name) > kChunkMaxKeyword) return;
  if (data == nullptr && length != 0) return;
  if (length > kChunkMaxPayload) return;

  std::string block;
  block.reserve(kPpdMessageLineBytes);
  auto flush = [&] {
    if (block.empty()) return;
    output += block;
    std::fwrite(block.data(), 1, block.size(), stderr);
    block.clear();
  };
  auto addLine = [&](const std::string& line) {
    if (block.size() + line.size() >= kPpdMessageLineBytes - 2) flush();
    block += line;
  };
  char number[32];
  long pieces = 0;
  if (length != 0) {
    // The encoder refuses a whole entry before handing over any piece.
    pieces = EncodeChunkPieces(data, length, [&](unsigned index, const char* text, size_t size) {
      std::snprintf(number, sizeof number, "%04x", index);
      addLine(std::string(name) + number + ": " + std::string(text, size) + "\n");
    });
    if (pieces < 0) return;
  }
  std::snprintf(number, sizeof number, "%04lx", pieces);
  addLine(std::string(name) + number + ": \n");
  flush();
}

template class CFileHdlrT<char>;
template class CFileHdlrT<wchar_t>;

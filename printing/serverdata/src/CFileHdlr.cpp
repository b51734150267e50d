#include "serverdata/CFileHdlr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "serverdata/chunked_data.h"

namespace {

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
  // "wb" semantics (create or cut to zero), but never through a planted symbolic link, and
  // never waiting on a FIFO for a reader: only a plain file is written.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0666);
  if (fd < 0) return;
  struct stat st;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || (m_file = ::fdopen(fd, "wb")) == nullptr)
    ::close(fd);
}

template <class CharT>
CFileHdlrT<CharT>::~CFileHdlrT() {
  if (m_file) std::fclose(m_file);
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
  if (m_file == nullptr || m_text.empty()) return -1;
  const int64_t length = static_cast<int64_t>(m_text.size());
  std::fwrite(m_text.data(), sizeof(CharT), m_text.size(), m_file);
  std::fflush(m_file);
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

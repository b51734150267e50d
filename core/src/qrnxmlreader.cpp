// Reading a document from a file: the file's bytes, the test for wide text and
// the conversion of the bytes to the wide text that the parser reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "qrncore/qrnxmlParser.h"
#include "qrnnarrow.h"
#include "qrnxmlarena.h"
#include "qrnxmlbuilder.h"

using tavro::qrncore::MemoryRegion;
using tavro::qrncore::XmlArena;

namespace {

// Largest file parseFile reads. Its wide text costs four bytes for every byte read
// and the tree comes on top, so a larger file is refused rather than read.
const off_t kMaxDocumentBytes = off_t{1} << 30;

enum class ReadResult { kRead, kEmpty, kCannotOpen };

// The file's bytes, released when it goes out of scope.
struct Bytes {
  MemoryRegion region;
  Bytes() = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes() { region.Release(); }
  unsigned char* get() const { return static_cast<unsigned char*>(region.base); }
};

// Reads the whole file at path into bytes, followed by four zero bytes (a wide
// terminator whatever the encoding); size = the bytes read.
//
// The path comes from the caller and may name anything. Only a regular file is
// read: a FIFO or a device would block the caller or never end. The name is looked
// at first so that no device is opened at all; the file is then opened without
// blocking and checked again on its descriptor, which is what counts (the name may
// change in between). Symbolic links are followed: every check is made on what was
// opened, so a link leads to nothing that a regular file there would not, and a
// caller's own configuration may well be a link.
ReadResult readDocumentBytes(const QRNString& path, Bytes& bytes, size_t& size) {
  std::string narrow;
  if (!tavro::qrncore::ToNarrowExact(path.c_str(), narrow) || narrow.empty())
    return ReadResult::kCannotOpen;
  struct stat st;
  if (::stat(narrow.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::kCannotOpen;
  int fd;
  do {
    fd = ::open(narrow.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ReadResult::kCannotOpen;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::kCannotOpen;
  if (st.st_size == 0) return ReadResult::kEmpty;
  if (st.st_size < 0 || st.st_size > kMaxDocumentBytes) return ReadResult::kCannotOpen;

  const size_t n = static_cast<size_t>(st.st_size);
  if (!bytes.region.Acquire(n + 4)) return ReadResult::kCannotOpen;
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, bytes.get() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  // A file that shrank while it was read is not the document that was asked for.
  if (got != n) return ReadResult::kCannotOpen;
  std::memset(bytes.get() + n, 0, 4);
  size = n;
  return ReadResult::kRead;
}

// The wide text of the n bytes of a document (followed by four zero bytes),
// written into the text buffer of arena after one spare character (the parser
// compacts the texts of the tree into that buffer, see ParseDocument). Returns
// the text, or null when memory runs out; length = its characters before the
// first NUL (where the parser stops).
wchar_t* documentText(const unsigned char* buf, size_t n, XmlArena* arena, size_t& length) {
  // Enough for every form below: at most one character per byte.
  wchar_t* const room = arena->TextBuffer(n + 2);
  if (!room) return nullptr;
  wchar_t* const text = room + 1;
  length = 0;
  bool wide = true;
  auto fromUTF32 = [&](size_t from) {
    const size_t units = (n - from) / 4;
    for (size_t i = 0; i < units; ++i) {
      const unsigned char* b = buf + from + 4 * i;
      std::uint32_t u = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                        (static_cast<std::uint32_t>(b[2]) << 16) |
                        (static_cast<std::uint32_t>(b[3]) << 24);
      text[i] = static_cast<wchar_t>(u);
    }
    length = units;
  };

  if (n >= 4 && buf[0] == 0xFF && buf[1] == 0xFE && buf[2] == 0 && buf[3] == 0) {
    fromUTF32(4);
  } else if (n >= 2 && buf[0] == 0xFF && buf[1] == 0xFE) {
    // UTF-16LE, what writeToFile produces.
    const size_t units = (n - 2) / 2;
    for (size_t i = 0; i < units; ++i) {
      unsigned int u = buf[2 + 2 * i] | (buf[3 + 2 * i] << 8);
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
        unsigned int l = buf[2 + 2 * (i + 1)] | (buf[3 + 2 * (i + 1)] << 8);
        if (l >= 0xDC00 && l <= 0xDFFF) {
          text[length++] = static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
          ++i;
          continue;
        }
      }
      text[length++] = static_cast<wchar_t>(u);
    }
  } else if (n <= static_cast<size_t>(INT_MAX) && IsTextUnicode(buf, static_cast<int>(n))) {
    size_t from = 0;
    if (n >= 2 && buf[0] == 0xEF && buf[1] == 0xFF) from = 2;
    fromUTF32(from);
  } else {
    size_t from = 0;
    if (n >= 3 && buf[0] == 0xEF && buf[1] == 0xBB && buf[2] == 0xBF) from = 3;
    // Narrow text goes through the global locale, as everywhere in the library;
    // like a narrow text, it ends at its first NUL byte.
    wide = false;
    const char* narrow = reinterpret_cast<const char*>(buf + from);
    length = tavro::qrncore::WidenNarrow(narrow, std::strlen(narrow), text);
  }
  text[length] = 0;
  // Wide forms may hold a NUL character, which ends the text for the parser
  // (the narrow conversion ends at the first NUL byte).
  if (wide) length = ::wcsnlen(text, length);
  return text;
}

}  // namespace

bool IsTextUnicode(const void* buffer, int size) {
  if (!buffer || size < 4 || (size & 1)) return false;
  const int n = std::min(size / 4, 256);
  const unsigned char* b = static_cast<const unsigned char*>(buffer);
  auto unit = [b](int i) {
    return static_cast<std::uint32_t>(b[4 * i]) | (static_cast<std::uint32_t>(b[4 * i + 1]) << 8) |
           (static_cast<std::uint32_t>(b[4 * i + 2]) << 16) |
           (static_cast<std::uint32_t>(b[4 * i + 3]) << 24);
  };
  const std::uint32_t first = unit(0);
  if (first == 0xFEFF) return true;
  if (first == 0xFFFE) return false;
  int small = 0;
  bool zero = false;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t u = unit(i);
    // Four bytes of UTF-8 (or of any other narrow text) make a value that is no
    // character at all: beyond U+10FFFF, or a surrogate. Wide text has none.
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
    if (u < 256) ++small;
    if (u == 0) zero = true;
  }
  return small > n / 2 || zero;
}

QRNXMLNode QRNXMLNode::parseFile(const QRNString& path, QRNXMLResults* results) {
  if (results) {
    results->error = eQRNXMLErrorNone;
    results->nLine = 0;
    results->nColumn = 0;
  }
  Bytes bytes;
  size_t n = 0;
  switch (readDocumentBytes(path, bytes, n)) {
    case ReadResult::kRead:
      break;
    case ReadResult::kEmpty:
      if (results) results->error = eQRNXMLErrorNoQRNXML;
      return QRNXMLNode();
    case ReadResult::kCannotOpen:
      if (results) results->error = eQRNXMLErrorFileNotFound;
      return QRNXMLNode();
  }
  // The tree needs one to two bytes for every byte of a typical document, its
  // texts coming out of the wide text itself. A first block of the file's size
  // reuses the memory of its bytes, which go before the parse starts.
  XmlArena* arena = XmlArena::Create(n);
  size_t length = 0;
  wchar_t* text = arena ? documentText(bytes.get(), n, arena, length) : nullptr;
  bytes.region.Release();
  if (!text) {
    XmlArena::Destroy(arena);
    if (results) results->error = eQRNXMLErrorNoQRNXML;
    return QRNXMLNode();
  }
  return tavro::qrncore::ParseDocument(text, length, text - 1, arena, nullptr, results);
}

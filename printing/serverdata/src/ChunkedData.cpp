/*
 * Turns a payload into PPD message lines. The payload is deflated at level 9 into kChunkPieceBytes
 * areas, and each area is base64-encoded and emitted as an item " <keyword><four hex
 * digits>=<text>". A final item, numbered with the piece count and valued "", closes the entry.
 * ppdxWriteDataTo packs items into "PPD:" lines bounded by kPpdMessageLineBytes and hands each
 * finished line to the sink. ppdxWriteData's sink writes to standard error.
 */
#include "serverdata/ChunkedData.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Retries after interrupts and partial writes until all bytes are out; any other error drops the
// rest.
void WriteAllToStderr(const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nobody to tell: standard error is the only channel
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

// Three bytes become four characters, and a tail gets padding: the bytes 0x4D 0x61 give "TWE=".
// out must hold kChunkMaxPieceText plus a null.
size_t EncodeChunkPieceText(const unsigned char* in, size_t length, char* out) {
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
    out[o++] = kBase64Alphabet[(v >> 18) & 63];
    out[o++] = kBase64Alphabet[(v >> 12) & 63];
    out[o++] = kBase64Alphabet[(v >> 6) & 63];
    out[o++] = kBase64Alphabet[v & 63];
  }
  if (i < length) {
    unsigned v = unsigned(in[i]) << 16;
    if (i + 1 < length) v |= unsigned(in[i + 1]) << 8;
    out[o++] = kBase64Alphabet[(v >> 18) & 63];
    out[o++] = kBase64Alphabet[(v >> 12) & 63];
    out[o++] = (i + 1 < length) ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  // A PPD value line has room for 211 characters of piece text; the readers accept the
  // text without its padding.
  if (o > kChunkMaxPieceText) o = kChunkMaxPieceText;
  out[o] = '\0';
  return o;
}

// Returns the number of pieces handed to piece. It returns zero for empty, null or oversized data,
// or when deflateInit fails.
unsigned EncodeChunkPieces(const void* data, size_t size, const ChunkPieceFn& piece) {
  if (size == 0 || data == nullptr || size > kChunkMaxPayload) return 0;
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  int rc = deflateInit(&zs, 9);
  if (rc != Z_OK) {
    std::fprintf(stderr, "ERROR: deflate returned %d (%s)\n", rc, zs.msg ? zs.msg : zError(rc));
    return 0;
  }
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  zs.avail_in = static_cast<uInt>(size);
  unsigned index = 0;
  unsigned char buffer[kChunkPieceBytes];
  char text[kChunkMaxPieceText + 2];
  for (;;) {
    zs.next_out = buffer;
    zs.avail_out = sizeof buffer;
    rc = deflate(&zs, Z_FINISH);
    // Pieces already handed out stay counted in the result.
    if (rc < 0) {
      std::fprintf(stderr, "ERROR: deflate returned %d (%s)\n", rc, zs.msg ? zs.msg : zError(rc));
      break;
    }
    size_t produced = sizeof buffer - zs.avail_out;
    size_t textLength = EncodeChunkPieceText(buffer, produced, text);
    piece(index, text, textLength);
    ++index;
    // A partly filled area means deflate has finished the stream.
    if (produced < sizeof buffer) break;
  }
  deflateEnd(&zs);
  return index;
}

// A null keyword, null data with a non-zero size, an oversized payload or a long keyword return
// without writing anything.
void ppdxWriteDataTo(const PpdLineSink& sink, const char* keyword, const void* data,
                     size_t size) {
  if (keyword == nullptr || (data == nullptr && size != 0) || size > kChunkMaxPayload) return;
  // Keyword plus four digits must fit the PPD keyword limit of 40 characters; a longer one
  // would also not fit the fixed message line.
  const size_t keywordLength = std::strlen(keyword);
  if (keywordLength > kChunkMaxKeyword) return;

  char line[kPpdMessageLineBytes];
  size_t lineLength = 0;
  auto startLine = [&] {
    std::memcpy(line, "PPD:", 4);
    lineLength = 4;
  };
  auto addItem = [&](const char* item, size_t itemLength) {
    // The two bytes held back leave room for the newline that ends the line.
    if (lineLength + itemLength >= kPpdMessageLineBytes - 2) {
      line[lineLength++] = '\n';
      sink(line, lineLength);
      startLine();
    }
    std::memcpy(line + lineLength, item, itemLength);
    lineLength += itemLength;
  };

  startLine();
  std::string item;
  item.reserve(keywordLength + kChunkMaxPieceText + 8);
  auto formItem = [&](unsigned number, const char* value, size_t valueLength) {
    char digits[16];
    // Example: piece 26 becomes "001a".
    int n = std::snprintf(digits, sizeof digits, "%04x", number);
    item.assign(" ");
    item.append(keyword, keywordLength);
    item.append(digits, static_cast<size_t>(n));
    item.push_back('=');
    item.append(value, valueLength);
    addItem(item.data(), item.size());
  };

  unsigned pieces = EncodeChunkPieces(data, size, [&](unsigned index, const char* text, size_t length) {
    formItem(index, text, length);
  });
  // With three pieces numbered 0000 to 0002, this writes "0003" with value "". Empty data writes
  // only "0000".
  formItem(pieces, "\"\"", 2);
  line[lineLength++] = '\n';
  sink(line, lineLength);
}

void ppdxWriteData(const char* keyword, const void* data, size_t size) {
  ppdxWriteDataTo(WriteAllToStderr, keyword, data, size);
}

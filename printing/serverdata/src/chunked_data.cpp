// The chunked entry encoding and its "PPD:" message framing.
#include "serverdata/chunked_data.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tavro::serverdata {

namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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

namespace {

enum class StreamEnd { kComplete, kDeflateError, kTooLong };

// The whole zlib stream of the payload, made as the pieces are: deflate asked to finish
// into one 158-byte area after the other, until an area is not filled. Gives up as soon
// as the stream is longer than an entry may be.
StreamEnd CompressStream(const void* data, size_t size, std::vector<unsigned char>* stream) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  int rc = deflateInit(&zs, 9);
  if (rc != Z_OK) {
    std::fprintf(stderr, "ERROR: deflate returned %d (%s)\n", rc, zs.msg ? zs.msg : zError(rc));
    return StreamEnd::kDeflateError;
  }
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  zs.avail_in = static_cast<uInt>(size);
  StreamEnd end = StreamEnd::kComplete;
  for (;;) {
    if (stream->size() > kChunkMaxStreamBytes) {
      end = StreamEnd::kTooLong;
      break;
    }
    const size_t before = stream->size();
    stream->resize(before + kChunkPieceBytes);
    zs.next_out = stream->data() + before;
    zs.avail_out = kChunkPieceBytes;
    rc = deflate(&zs, Z_FINISH);
    if (rc < 0) {
      std::fprintf(stderr, "ERROR: deflate returned %d (%s)\n", rc, zs.msg ? zs.msg : zError(rc));
      stream->resize(before);
      end = StreamEnd::kDeflateError;
      break;
    }
    stream->resize(before + kChunkPieceBytes - zs.avail_out);
    if (zs.avail_out != 0) break;
  }
  deflateEnd(&zs);
  if (end == StreamEnd::kComplete && stream->size() > kChunkMaxStreamBytes)
    end = StreamEnd::kTooLong;
  return end;
}

}  // namespace

long EncodeChunkPieces(const void* data, size_t size, const ChunkPieceFn& piece) {
  if (size == 0 || data == nullptr) return 0;
  if (size > kChunkMaxPayload) return -1;
  std::vector<unsigned char> stream;
  const StreamEnd end = CompressStream(data, size, &stream);
  if (end == StreamEnd::kTooLong) return -1;
  char text[kChunkMaxPieceText + 2];
  unsigned index = 0;
  for (size_t offset = 0;; offset += kChunkPieceBytes) {
    const size_t length = std::min(kChunkPieceBytes, stream.size() - offset);
    // After a deflate error only the areas it filled completely were pieces.
    if (end == StreamEnd::kDeflateError && length < kChunkPieceBytes) break;
    piece(index++, text, EncodeChunkPieceText(stream.data() + offset, length, text));
    if (length < kChunkPieceBytes) break;
  }
  return index;
}

void ppdxWriteDataTo(const PpdLineSink& sink, const char* keyword, const void* data, size_t size) {
  if (keyword == nullptr || (data == nullptr && size != 0)) return;
  // Keyword plus four digits must fit the PPD keyword limit of 40 characters; a longer one
  // would also not fit the fixed message line.
  const size_t keywordLength = std::strlen(keyword);
  if (keywordLength > kChunkMaxKeyword) return;
  // An entry is written whole or not at all, and never without a word: the scheduler logs
  // "ERROR:" lines, so whoever sent too much can find out why nothing arrived.
  if (size > kChunkMaxPayload) {
    std::fprintf(stderr, "ERROR: %s: %zu bytes are above the limit of %zu bytes; not written\n",
                 keyword, size, kChunkMaxPayload);
    return;
  }

  char line[kPpdMessageLineBytes];
  size_t lineLength = 0;
  auto startLine = [&] {
    std::memcpy(line, "PPD:", 4);
    lineLength = 4;
  };
  auto addItem = [&](const char* item, size_t itemLength) {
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
    int n = std::snprintf(digits, sizeof digits, "%04x", number);
    item.assign(" ");
    item.append(keyword, keywordLength);
    item.append(digits, static_cast<size_t>(n));
    item.push_back('=');
    item.append(value, valueLength);
    addItem(item.data(), item.size());
  };

  long pieces = EncodeChunkPieces(data, size, [&](unsigned index, const char* text, size_t length) {
    formItem(index, text, length);
  });
  if (pieces < 0) {
    std::fprintf(stderr,
                 "ERROR: %s: %zu bytes compress to more than %u pieces of %zu bytes; not "
                 "written\n",
                 keyword, size, kChunkMaxPieceNumber, kChunkPieceBytes);
    return;
  }
  formItem(static_cast<unsigned>(pieces), "\"\"", 2);
  line[lineLength++] = '\n';
  sink(line, lineLength);
}

}  // namespace tavro::serverdata

void ppdxWriteData(const char* keyword, const void* data, size_t size) {
  tavro::serverdata::ppdxWriteDataTo(tavro::serverdata::WriteAllToStderr, keyword, data, size);
}

// Chunked entry encoding: one entry's bytes compressed into one zlib stream (level 9),
// cut into pieces of at most 158 bytes, each Base64-encoded (at most 211 characters) and
// numbered with four lower-case hexadecimal digits, ended by an empty closing piece.
// ppdxWriteData frames the pieces as "PPD:" messages for the CUPS scheduler.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tavro::serverdata {

constexpr size_t kChunkPieceBytes = 158;
constexpr size_t kChunkMaxPieceText = 211;
constexpr size_t kChunkMaxPayload = 16u * 1024u * 1024u;
constexpr size_t kPpdMessageLineBytes = 1024;
constexpr size_t kChunkMaxKeyword = 36;
// Piece numbers are four hexadecimal digits, the closing piece's number included: the
// readers look the pieces up by that fixed width and the PPD keyword limit leaves no room
// for a fifth digit. So an entry has at most 0xffff data pieces, and its compressed stream
// at most this many bytes (the last data piece is always shorter than 158 bytes).
constexpr unsigned kChunkMaxPieceNumber = 0xffff;
constexpr size_t kChunkMaxStreamBytes =
    (kChunkMaxPieceNumber - 1) * kChunkPieceBytes + kChunkPieceBytes - 1;

// Receives one piece: its number from 0 and its Base64 text (may be empty for an empty
// last data piece).
using ChunkPieceFn = std::function<void(unsigned index, const char* text, size_t length)>;

// Compresses the payload and hands every data piece to `piece`, stopping after the first
// piece shorter than 158 bytes. Returns the number of pieces handed over, which is the
// number of the closing piece; a payload of size 0 has no pieces. The whole stream is
// made before the first piece is handed over, so that an entry is refused whole, never
// cut: -1, with no piece handed over, when the payload is above 16 MiB or its stream is
// longer than kChunkMaxStreamBytes. A compression error ends the pieces after the message
// "ERROR: deflate returned %d (%s)" on standard error; the pieces made before it are
// handed over.
long EncodeChunkPieces(const void* data, size_t size, const ChunkPieceFn& piece);

// Base64 text of a piece of at most 158 bytes, cut to at most 211 characters (a full
// piece thus loses its final padding character). Writes at most 212 bytes with the zero.
size_t EncodeChunkPieceText(const unsigned char* piece, size_t length, char* out);

// Where framed message lines go: standard error in the filter, a string in tests.
using PpdLineSink = std::function<void(const char* line, size_t length)>;

// Frames one entry as "PPD:" lines (each at most 1021 characters before its line feed)
// and hands every finished line, line feed included, to `sink`. An entry that cannot be
// written whole (above 16 MiB, or a stream that needs more than four-digit piece numbers)
// gives no line at all and one "ERROR:" line on standard error that names the keyword:
// the scheduler logs it, and no reader ever sees part of an entry.
void ppdxWriteDataTo(const PpdLineSink& sink, const char* keyword, const void* data, size_t size);

}  // namespace tavro::serverdata

// Writes one entry as "PPD:" messages on standard error. The keyword is the full keyword
// ("ZU" + entry name, at most 36 characters). A missing or longer keyword, or missing data
// with a non-zero size write nothing; an entry too large to be written whole writes
// nothing but its "ERROR:" line.
void ppdxWriteData(const char* keyword, const void* data, size_t size);

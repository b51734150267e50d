// Chunked entry encoding: one entry's bytes compressed into one zlib stream (level 9),
// cut into pieces of at most 158 bytes, each Base64-encoded (at most 211 characters) and
// numbered with four lower-case hexadecimal digits, ended by an empty closing piece.
// ppdxWriteData frames the pieces as "PPD:" messages for the CUPS scheduler.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

constexpr size_t kChunkPieceBytes = 158;
constexpr size_t kChunkMaxPieceText = 211;
constexpr size_t kChunkMaxPayload = 16u * 1024u * 1024u;
constexpr size_t kPpdMessageLineBytes = 1024;
constexpr size_t kChunkMaxKeyword = 36;

// Receives one piece: its number from 0 and its Base64 text (may be empty for an empty
// last data piece).
using ChunkPieceFn = std::function<void(unsigned index, const char* text, size_t length)>;

// Compresses the payload and hands every data piece to `piece`, stopping after the first
// piece shorter than 158 bytes. A compression error ends the pieces after the message
// "ERROR: deflate returned %d (%s)" on standard error. Returns the number of pieces
// handed over, which is the number of the closing piece. A payload of size 0 (or above
// 16 MiB, which callers refuse before) has no pieces.
unsigned EncodeChunkPieces(const void* data, size_t size, const ChunkPieceFn& piece);

// Base64 text of a piece of at most 158 bytes, cut to at most 211 characters (a full
// piece thus loses its final padding character). Writes at most 212 bytes with the zero.
size_t EncodeChunkPieceText(const unsigned char* piece, size_t length, char* out);

// Where framed message lines go: standard error in the filter, a string in tests.
using PpdLineSink = std::function<void(const char* line, size_t length)>;

// Frames one entry as "PPD:" lines (each at most 1021 characters before its line feed)
// and hands every finished line, line feed included, to `sink`.
void ppdxWriteDataTo(const PpdLineSink& sink, const char* keyword, const void* data,
                     size_t size);

// Writes one entry as "PPD:" messages on standard error. The keyword is the full keyword
// ("ZU" + entry name, at most 36 characters). A missing or longer keyword, missing data
// with a non-zero size, or a payload above 16 MiB write nothing.
void ppdxWriteData(const char* keyword, const void* data, size_t size);

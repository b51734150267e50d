// Library-internal (not exported): the text helpers of the XML family:
// whitespace, exact copies, escaping for writing and entity decoding for reading.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "qrncore/qrnxmlParser.h"

namespace tavro::qrncore {

// Whitespace for the tokenizer and for trimming texts: TAB, LF, CR and SPACE.
inline bool isXMLSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r'; }

// Releases a text of the model (a malloc block); null is allowed.
inline void freeText(const wchar_t* t) { std::free(const_cast<wchar_t*>(t)); }

// A malloc copy of exactly n characters of s, terminated (stringDup takes 0 as
// "all", which an empty token must never mean); null when memory runs out.
wchar_t* dupN(const wchar_t* s, size_t n);

// Exact, case-sensitive equality; false when either text is null.
bool sameText(const wchar_t* a, const wchar_t* b);

// Length of the escaped form of s (each of & < > " ' as its entity).
size_t escapedLength(const wchar_t* s);

// Writes the escaped form of s into d, which holds escapedLength(s) characters;
// no terminator. Returns the characters written.
size_t writeEscaped(wchar_t* d, const wchar_t* s);

// Decodes the entities and character references of the n characters of s, which
// hold no terminator. Returns a malloc block, or null with state->error set to 14
// (when state is given) for a reference it does not know.
wchar_t* decodeEntities(const wchar_t* s, size_t n, QRNXML* state);

// decodeEntities into out (room for n characters; out may be s or lie before it,
// which decodes in place). Returns the characters written, without terminator, or
// kDecodeFailed with state->error set to 14 (when state is given).
const size_t kDecodeFailed = ~size_t{0};
size_t decodeEntitiesInto(const wchar_t* s, size_t n, wchar_t* out, QRNXML* state);

}  // namespace tavro::qrncore

// Library-internal (not exported): building a document from wide text into the
// memory of one document (qrnxmlarena.h). parseString and parseFile both end here.
#pragma once

#include <cstddef>

#include "qrncore/qrnxmlParser.h"
#include "qrnxmlarena.h"

namespace tavro::qrncore {

// Parses text (length characters before its terminator, which is its first NUL)
// as parseString does and returns its result. The document is built in arena,
// which the call takes over (it is destroyed when the result is empty).
// compactTo: null, or the place just before text in a buffer that belongs to arena:
// the texts of the tree are then written back into that buffer as the parse moves
// on, instead of being copied, and text becomes part of the document.
QRNXMLNode ParseDocument(const wchar_t* text, size_t length, wchar_t* compactTo, XmlArena* arena,
                         const wchar_t* tag, QRNXMLResults* results);

}  // namespace tavro::qrncore

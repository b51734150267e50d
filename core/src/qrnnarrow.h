#ifndef QRNNARROW_H
#define QRNNARROW_H

// Library-internal (not exported): narrow form of a wide path, sized for its
// real multibyte length so that non-ASCII names reach the system whole.

#include <string>

#include "qrncore/qrnstring.h"

// out = the text up to its first NUL converted through the global locale's
// codecvt facet; conversion stops at the first character it cannot convert.
void qrnToNarrow(const std::wstring& text, std::string& out);

#endif

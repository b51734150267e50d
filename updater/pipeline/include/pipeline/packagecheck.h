// Whether a downloaded package is the one the update service described: the same size
// and the same MD5 digest, checked after a transfer and again before the package is used.
#pragma once

#include <wx/string.h>

#include "foundation/product.h"

namespace tavro::pipeline {

// True when the regular file at `path` holds exactly GetPkgSize() bytes (a plain decimal
// number, surrounding blanks allowed) and its MD5 equals GetMd5Signature() (32 hexadecimal
// digits in any case, surrounding blanks allowed). A missing, empty or malformed expected
// value fails, as does a file that is missing, not a regular file, or unreadable: an
// unchecked package must never count as a good one. On failure `why` (when given) receives
// a text for the log naming what differed.
bool VerifyPackageFile(const wxString& path, const Product& product, wxString* why = nullptr);

// The same check against a size text and an MD5 text given apart from a product.
bool VerifyPackageFileAgainst(const wxString& path, const wxString& sizeText,
                              const wxString& md5Text, wxString* why = nullptr);

}  // namespace tavro::pipeline

// Case mapping, comparison and collation of QRNString.
#include <cstdint>
#include <locale>
#include <string>

#include "qrncore/qrnstring.h"

namespace {

// Fetches the facet from a fresh copy of the global locale on each call, so a locale change shows
// in the next case mapping or collation.
const std::ctype<wchar_t>& globalCtype() {
  return std::use_facet<std::ctype<wchar_t>>(std::locale());
}

// Lowering for the no-case comparison is deliberately locale-independent.
int compareNoCase(const wchar_t* a, const wchar_t* b) {
  // Null arguments compare as empty text. The loop ends at the first NUL of a or at the first
  // difference after lowering, so text after an embedded NUL is never compared. The difference is
  // taken in uint32_t and then converted to int32_t: "abc" against "ABD" gives 'c' - 'd' = -1.
  const std::ctype<wchar_t>& ct = std::use_facet<std::ctype<wchar_t>>(std::locale::classic());
  if (a == nullptr) a = L"";
  if (b == nullptr) b = L"";
  for (;; ++a, ++b) {
    const wchar_t ca = ct.tolower(*a);
    const wchar_t cb = ct.tolower(*b);
    if (ca == L'\0' || ca != cb)
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(ca) -
                                       static_cast<std::uint32_t>(cb));
  }
}

}  // namespace

// Copies na and nb characters, NULs included, lowers both copies with the global ctype and
// collates them. The result is that of b collated against a, so it is negative when b sorts first.
int qrnicoll(const wchar_t* a, unsigned long na, const wchar_t* b, unsigned long nb) {
  std::wstring ca = a != nullptr ? std::wstring(a, na) : std::wstring();
  std::wstring cb = b != nullptr ? std::wstring(b, nb) : std::wstring();
  const std::ctype<wchar_t>& ct = globalCtype();
  if (!ca.empty()) ct.tolower(&ca[0], &ca[0] + ca.size());
  if (!cb.empty()) ct.tolower(&cb[0], &cb[0] + cb.size());
  const std::collate<wchar_t>& coll = std::use_facet<std::collate<wchar_t>>(std::locale());
  return coll.compare(cb.data(), cb.data() + cb.size(), ca.data(), ca.data() + ca.size());
}

// ---------------------------------------------------------------------------
// Case and comparison

int QRNString::ToUpper(const std::locale& loc) {
  // Maps every character in place through the given locale's facet; an empty text is left alone.
  if (!empty()) std::use_facet<std::ctype<wchar_t>>(loc).toupper(data(), data() + size());
  return QRN_SUCCESS;
}

int QRNString::ToLower(const std::locale& loc) {
  if (!empty()) std::use_facet<std::ctype<wchar_t>>(loc).tolower(data(), data() + size());
  return QRN_SUCCESS;
}

int QRNString::MakeUpper() { return ToUpper(std::locale()); }
int QRNString::MakeLower() { return ToLower(std::locale()); }

// A null argument compares as empty text.
int QRNString::Compare(const wchar_t* s, int& r) const {
  r = compare(s != nullptr ? s : L"");
  return QRN_SUCCESS;
}

int QRNString::CompareNoCase(const wchar_t* s, int& r) const {
  r = compareNoCase(c_str(), s);
  return QRN_SUCCESS;
}

int QRNString::Equals(const wchar_t* s, bool& equal, bool caseSensitive) const {
  int r = 0;
  if (caseSensitive)
    Compare(s, r);
  else
    CompareNoCase(s, r);
  equal = r == 0;
  return QRN_SUCCESS;
}

// Collates other against this string, so the result is negative when other sorts first.
int QRNString::Collate(std::wstring other, int& r) const {
  const std::collate<wchar_t>& coll = std::use_facet<std::collate<wchar_t>>(std::locale());
  r = coll.compare(other.data(), other.data() + other.size(), data(), data() + size());
  return QRN_SUCCESS;
}

int QRNString::CollateNoCase(std::wstring other, int& r) const {
  r = qrnicoll(data(), size(), other.data(), other.size());
  return QRN_SUCCESS;
}

// Orders names by classic-locale lowering, so the order does not change when the global locale
// does.
int QRNStringLessNoCase::operator()(const QRNString& a, const QRNString& b, bool& result) const {
  result = compareNoCase(a.c_str(), b.c_str()) < 0;
  return QRN_SUCCESS;
}

int QRNStringEqualsNoCase::operator()(const QRNString& a, const QRNString& b, bool& result) const {
  result = compareNoCase(a.c_str(), b.c_str()) == 0;
  return QRN_SUCCESS;
}

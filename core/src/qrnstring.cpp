// QRNString: the library's wide string with its method-based interface
// (construction, concatenation, buffer access, search and editing). Its
// conversions, comparisons and formatting live in their own files.
#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <locale>

#include "qrncore/qrnstring.h"
#include "qrnnarrow.h"

namespace {

// Sizes above INT_MAX saturate instead of wrapping negative: a size of 3,000,000,000 reports
// 2147483647.
inline int clampToInt(std::size_t n) {
  return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// Fetches the facet from a fresh copy of the global locale on each call, so a locale change shows
// in the next trim.
const std::ctype<wchar_t>& globalCtype() {
  return std::use_facet<std::ctype<wchar_t>>(std::locale());
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and assignment

QRNString::QRNString(const char* text) { qrnasn(*this, text); }
// Goes through qrnasn, which widens the whole string through the global locale and stops at the
// first NUL produced or the first sequence the locale rejects.
QRNString::QRNString(const std::string& text) { qrnasn(*this, text); }
// A null pointer leaves the string empty.
QRNString::QRNString(const wchar_t* text) {
  if (text != nullptr) std::wstring::assign(text);
}
QRNString::QRNString(const std::wstring& text) : std::wstring(text) {}
// Copies exactly n characters, embedded NULs included; a null pointer leaves the string empty.
QRNString::QRNString(const wchar_t* text, unsigned long n) {
  if (text != nullptr) std::wstring::assign(text, n);
}
QRNString::QRNString(unsigned long n, wchar_t ch, const std::allocator<wchar_t>& alloc)
    : std::wstring(n, ch, alloc) {}
QRNString::QRNString(std::wstring::const_iterator first, std::wstring::const_iterator last)
    : std::wstring(first, last) {}

QRNString& QRNString::operator=(const QRNString& other) {
  if (this != &other) std::wstring::operator=(other);
  return *this;
}

QRNString& QRNString::operator=(QRNString&& other) noexcept {
  if (this != &other) std::wstring::operator=(std::move(other));
  return *this;
}

// Compares both sides as std::wstring pointers, so assigning this string's own base part to itself
// does nothing.
QRNString& QRNString::operator=(const std::wstring& other) {
  if (static_cast<const std::wstring*>(this) != &other) std::wstring::operator=(other);
  return *this;
}

// qrnasn clears first, so a null pointer leaves the string empty, not holding its old text.
QRNString& QRNString::operator=(const char* text) {
  qrnasn(*this, text);
  return *this;
}

QRNString& QRNString::operator=(const std::string& text) {
  qrnasn(*this, text);
  return *this;
}

// A null pointer clears the text instead of keeping the old value.
QRNString& QRNString::operator=(const wchar_t* text) {
  if (text == nullptr)
    clear();
  else
    std::wstring::assign(text);
  return *this;
}

QRNString& QRNString::operator=(wchar_t ch) {
  std::wstring::assign(1, ch);
  return *this;
}

// Every assign overload reports QRN_SUCCESS except the two ranged ones, which reject a start
// outside the source.
int QRNString::assign(unsigned long n, wchar_t ch) {
  std::wstring::assign(n, ch);
  return QRN_SUCCESS;
}

int QRNString::assign(const wchar_t* text, unsigned long n) {
  if (text == nullptr)
    clear();
  else
    std::wstring::assign(text, n);
  return QRN_SUCCESS;
}

int QRNString::assign(const wchar_t* text) {
  *this = text;
  return QRN_SUCCESS;
}

int QRNString::assign(const std::wstring& s) {
  std::wstring::assign(s);
  return QRN_SUCCESS;
}

int QRNString::assign(std::wstring::const_iterator first, std::wstring::const_iterator last) {
  std::wstring::assign(first, last);
  return QRN_SUCCESS;
}

// Stops at the first embedded NUL: "ab\0cd" becomes "ab". find returns npos when there is none,
// which assign treats as "to the end", so the whole text is copied.
int QRNString::assign(const QRNString& s) {
  const size_type nul = s.find(L'\0');
  std::wstring::assign(s, 0, nul);
  return QRN_SUCCESS;
}

// start must lie inside s, so start == size() is QRN_INVALID. count is clipped by substr, and the
// piece is then cut at its first NUL: "abc\0de" with start 1 and count 4 gives "bc\0d", then "bc".
int QRNString::assign(const QRNString& s, unsigned long start, unsigned long count) {
  if (start >= s.size()) return QRN_INVALID;
  std::wstring part = s.substr(start, count);
  part.resize(std::min(part.size(), part.find(L'\0')));
  std::wstring::operator=(std::move(part));
  return QRN_SUCCESS;
}

// Same bounds rule as the QRNString overload, but embedded NULs are kept.
int QRNString::assign(const std::wstring& s, unsigned long start, unsigned long count) {
  if (start >= s.size()) return QRN_INVALID;
  std::wstring::operator=(s.substr(start, count));
  return QRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Concatenation

QRNString& QRNString::operator+=(const QRNString& s) {
  // Appends the whole text, including any embedded NULs.
  append(s);
  return *this;
}

QRNString& QRNString::operator+=(const std::wstring& s) {
  append(s);
  return *this;
}

QRNString& QRNString::operator+=(wchar_t ch) {
  push_back(ch);
  return *this;
}

// A null pointer appends nothing.
QRNString& QRNString::operator+=(const wchar_t* text) {
  if (text != nullptr) append(text);
  return *this;
}

// Narrow text is widened through the global locale. Conversion stops at the first sequence the
// locale rejects or leaves incomplete, keeping the part before it.
QRNString& QRNString::operator+=(const char* text) {
  if (text != nullptr) tavro::qrncore::AppendNarrow(*this, text, std::strlen(text));
  return *this;
}

QRNString& QRNString::operator+=(const std::string& text) {
  tavro::qrncore::AppendNarrow(*this, text.data(), text.size());
  return *this;
}

// Each operator+ copies its left operand and appends the right one through the matching
// operator+=.
QRNString operator+(const QRNString& a, const QRNString& b) {
  QRNString r(a);
  r += b;
  return r;
}

QRNString operator+(const QRNString& a, const wchar_t* b) {
  QRNString r(a);
  r += b;
  return r;
}

QRNString operator+(const wchar_t* a, const QRNString& b) {
  QRNString r(a);
  r += b;
  return r;
}

QRNString operator+(const QRNString& a, wchar_t b) {
  QRNString r(a);
  r += b;
  return r;
}

// The narrow left operand is widened by the const char* constructor before b is appended.
QRNString operator+(const char* a, const QRNString& b) {
  QRNString r(a);
  r += b;
  return r;
}

// Widening b through the constructor gives the same text as appending it directly; a null b adds
// nothing.
QRNString operator+(const QRNString& a, const char* b) {
  QRNString r(a);
  r += QRNString(b);
  return r;
}

// ---------------------------------------------------------------------------
// Size and buffer

int QRNString::GetLength(int& n) const {
  n = clampToInt(size());
  return QRN_SUCCESS;
}

int QRNString::GetNumberOfBytes(int& n) const {
  // Multiplies before clamping, in size_t: 10 characters with a 4-byte wchar_t give 40.
  n = clampToInt(size() * sizeof(wchar_t));
  return QRN_SUCCESS;
}

int QRNString::GetAllocLength(int& n) {
  n = clampToInt(capacity());
  return QRN_SUCCESS;
}

int QRNString::IsEmpty(bool& e) const {
  e = empty();
  return QRN_SUCCESS;
}

int QRNString::Empty() {
  clear();
  return QRN_SUCCESS;
}

// Grows the text to n characters padded with NULs but never shrinks it; with n <= 0 it only
// returns the buffer. The pointer is valid until the next change of size, normally a ReleaseBuffer
// call.
wchar_t* QRNString::GetBuffer(int n) {
  if (n > 0 && size() < static_cast<size_type>(n)) resize(static_cast<size_type>(n), L'\0');
  return data();
}

// A negative n sets the length to the first NUL: a buffer holding "hi\0\0\0" becomes length 2, and
// a buffer with no NUL keeps its size. Any other n sets the exact length, padding with NULs.
int QRNString::ReleaseBuffer(int n) {
  if (n < 0)
    resize(std::min(size(), find(L'\0')));
  else
    resize(static_cast<size_type>(n), L'\0');
  return QRN_SUCCESS;
}

// A negative n is treated as 0, which empties the text.
wchar_t* QRNString::GetBufferSetLength(int n) {
  resize(static_cast<size_type>(std::max(n, 0)), L'\0');
  return data();
}

int QRNString::FreeExtra() {
  shrink_to_fit();
  return QRN_SUCCESS;
}

// GetAt and SetAt reject indices outside [0, size()) with QRN_INVALID and leave their output or
// the text untouched.
int QRNString::GetAt(int i, wchar_t& ch) const {
  if (i < 0 || static_cast<size_type>(i) >= size()) return QRN_INVALID;
  ch = std::wstring::operator[](static_cast<size_type>(i));
  return QRN_SUCCESS;
}

int QRNString::SetAt(int i, wchar_t ch) {
  if (i < 0 || static_cast<size_type>(i) >= size()) return QRN_INVALID;
  std::wstring::operator[](static_cast<size_type>(i)) = ch;
  return QRN_SUCCESS;
}

namespace {
// Target of an out-of-range operator[]: keeps a bad index from touching
// memory outside the text. Per thread so that writes through it never race.
thread_local wchar_t t_scratch = L'\0';
// Read-only NUL returned by the const operator[] for any index outside the text.
const wchar_t kZero = L'\0';
}  // namespace

// An index at or past the end returns the per-thread scratch, reset to NUL each time. Reads
// through it yield NUL, and writes go to the scratch, not the text.
wchar_t& QRNString::operator[](unsigned long i) {
  if (i >= size()) {
    t_scratch = L'\0';
    return t_scratch;
  }
  return std::wstring::operator[](i);
}

const wchar_t& QRNString::operator[](unsigned long i) const {
  if (i >= size()) return kZero;
  return std::wstring::operator[](i);
}

// The unsigned int index is widened and goes through the same bounds check.
wchar_t& QRNString::operator[](unsigned int i) { return (*this)[static_cast<unsigned long>(i)]; }
const wchar_t& QRNString::operator[](unsigned int i) const {
  return (*this)[static_cast<unsigned long>(i)];
}

// Negative indices are sent to the scratch before the cast to unsigned long.
wchar_t& QRNString::operator[](int i) {
  if (i < 0) {
    t_scratch = L'\0';
    return t_scratch;
  }
  return (*this)[static_cast<unsigned long>(i)];
}

const wchar_t& QRNString::operator[](int i) const {
  if (i < 0) return kZero;
  return (*this)[static_cast<unsigned long>(i)];
}

// ---------------------------------------------------------------------------
// Search and extraction

namespace {
// Maps npos to -1 and clamps larger positions to INT_MAX, so -1 always means "not found".
inline int toPos(std::wstring::size_type p) { return p == std::wstring::npos ? -1 : clampToInt(p); }
}  // namespace

int QRNString::Find(wchar_t ch, int& pos) const { return Find(ch, 0, pos); }

// A negative start searches from 0; a start past the end yields -1.
int QRNString::Find(wchar_t ch, int start, int& pos) const {
  pos = toPos(find(ch, static_cast<size_type>(std::max(start, 0))));
  return QRN_SUCCESS;
}

int QRNString::Find(const wchar_t* s, int& pos) const { return Find(s, 0, pos); }

// A null pattern reports -1 without searching.
int QRNString::Find(const wchar_t* s, int start, int& pos) const {
  pos = s == nullptr ? -1 : toPos(find(s, static_cast<size_type>(std::max(start, 0))));
  return QRN_SUCCESS;
}

int QRNString::FindOneOf(const wchar_t* set, int& pos) const {
  pos = set == nullptr ? -1 : toPos(find_first_of(set));
  return QRN_SUCCESS;
}

int QRNString::ReverseFind(wchar_t ch, int& pos) const {
  pos = toPos(rfind(ch));
  return QRN_SUCCESS;
}

// Finds the last match that begins at or before start. A null s searches for the empty string,
// which matches at min(start, size()): "abc" with start 1 gives 1.
int QRNString::ReverseFind(int& pos, const wchar_t* s, unsigned long start) const {
  pos = toPos(rfind(s != nullptr ? s : L"", start));
  return QRN_SUCCESS;
}

// A negative n gives an empty result; an n past the end gives the whole text.
int QRNString::Left(int n, QRNString& out) const {
  out = substr(0, static_cast<size_type>(std::max(n, 0)));
  return QRN_SUCCESS;
}

// count is clamped to the length so that the subtraction cannot underflow: "hello" with n = 3
// starts at 2 and gives "llo", and n = 10 gives the whole text.
int QRNString::Right(int n, QRNString& out) const {
  const size_type count = std::min(size(), static_cast<size_type>(std::max(n, 0)));
  out = substr(size() - count);
  return QRN_SUCCESS;
}

// Negative arguments become 0. first == size() is allowed and gives an empty result; first beyond
// the end is QRN_INVALID.
int QRNString::Mid(int first, int count, QRNString& out) const {
  first = std::max(first, 0);
  count = std::max(count, 0);
  if (static_cast<size_type>(first) > size()) return QRN_INVALID;
  out = substr(static_cast<size_type>(first), static_cast<size_type>(count));
  return QRN_SUCCESS;
}

// The rest is computed in long long so that a negative first cannot overflow int. With size 5,
// first 2 gives 3 characters; first 7 gives a rest of 0, and the call then fails as out of range.
int QRNString::Mid(int first, QRNString& out) const {
  const long long rest = static_cast<long long>(size()) - first;
  return Mid(first, static_cast<int>(std::min<long long>(std::max<long long>(rest, 0), INT_MAX)),
             out);
}

// Takes the leading run of characters that all belong to set; a null set gives an empty result.
int QRNString::SpanIncluding(const wchar_t* set, QRNString& out) const {
  if (set == nullptr) {
    out.clear();
    return QRN_SUCCESS;
  }
  out = substr(0, find_first_not_of(set));
  return QRN_SUCCESS;
}

// Takes the text up to the first character found in set; a null set copies the whole text.
int QRNString::SpanExcluding(const wchar_t* set, QRNString& out) const {
  if (set == nullptr) {
    out = *this;
    return QRN_SUCCESS;
  }
  out = substr(0, find_first_of(set));
  return QRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Editing

int QRNString::Insert(int i, wchar_t ch, int& newLength) {
  // Any index outside [0, size()), negative or at the end, appends instead of inserting.
  if (i >= 0 && static_cast<size_type>(i) < size())
    insert(static_cast<size_type>(i), 1, ch);
  else
    push_back(ch);
  newLength = clampToInt(size());
  return QRN_SUCCESS;
}

int QRNString::Insert(int i, const wchar_t* s, int& newLength) {
  if (s != nullptr) {
    // A copy first: s may point into this string's own text.
    const std::wstring text(s);
    if (i >= 0 && static_cast<size_type>(i) < size())
      insert(static_cast<size_type>(i), text);
    else
      append(text);
  }
  newLength = clampToInt(size());
  return QRN_SUCCESS;
}

// A negative index counts as 0, and an index at or past the end changes nothing. A negative count
// erases to the end; a count that overruns is clipped by erase.
int QRNString::Delete(int& newLength, int index, int count) {
  index = std::max(index, 0);
  if (static_cast<size_type>(index) < size()) {
    if (count < 0)
      erase(static_cast<size_type>(index));
    else
      erase(static_cast<size_type>(index), static_cast<size_type>(count));
  }
  newLength = clampToInt(size());
  return QRN_SUCCESS;
}

int QRNString::Remove(wchar_t ch, int& count) {
  // std::remove moves the kept characters forward, so the leftover tail is the number removed:
  // "banana" without 'a' becomes "bnn" with count 3.
  const auto newEnd = std::remove(begin(), end(), ch);
  count = clampToInt(static_cast<size_type>(end() - newEnd));
  erase(newEnd, end());
  return QRN_SUCCESS;
}

int QRNString::Replace(wchar_t from, wchar_t to, int& count) {
  int n = 0;
  for (wchar_t& c : static_cast<std::wstring&>(*this)) {
    if (c == from) {
      c = to;
      ++n;
    }
  }
  count = n;
  return QRN_SUCCESS;
}

// A null or empty from changes nothing and counts 0; a null to deletes each match.
int QRNString::Replace(const wchar_t* from, const wchar_t* to, int& count) {
  count = 0;
  if (from == nullptr || *from == L'\0') return QRN_SUCCESS;
  // Copies: either text may point into this string.
  const std::wstring f(from);
  const std::wstring t(to != nullptr ? to : L"");
  // A longer replacement first counts the matches, with the same non-overlapping steps as the loop
  // below, so that storage is reserved once. "aXbX" with "X" replaced by "YYY" reserves 4 + 2*2 =
  // 8.
  if (t.size() > f.size()) {
    size_type occurrences = 0;
    for (size_type p = find(f); p != npos; p = find(f, p + f.size())) ++occurrences;
    reserve(size() + occurrences * (t.size() - f.size()));
  }
  int n = 0;
  size_type p = 0;
  while (p < size()) {
    p = find(f, p);
    if (p == npos) break;
    replace(p, f.size(), t);
    ++n;
    // Resumes after the inserted text, so a replacement that contains from is not matched again:
    // each "a" in "aa" becoming "aa" gives "aaaa" with count 2.
    p += t.size();
  }
  count = n;
  return QRN_SUCCESS;
}

int QRNString::MakeReverse() {
  std::reverse(begin(), end());
  return QRN_SUCCESS;
}

// Whitespace is decided by the global locale's ctype facet, not only by ASCII.
int QRNString::TrimLeft() {
  const std::ctype<wchar_t>& ct = globalCtype();
  size_type i = 0;
  while (i < size() && ct.is(std::ctype_base::space, std::wstring::operator[](i))) ++i;
  erase(0, i);
  return QRN_SUCCESS;
}

int QRNString::TrimRight() {
  const std::ctype<wchar_t>& ct = globalCtype();
  size_type n = size();
  while (n > 0 && ct.is(std::ctype_base::space, std::wstring::operator[](n - 1))) --n;
  erase(n);
  return QRN_SUCCESS;
}

// Trimming the right end first means the erase at the front does not move trailing spaces; the
// status returned is that of TrimLeft.
int QRNString::Trim() {
  TrimRight();
  return TrimLeft();
}

int QRNString::TrimLeft(wchar_t ch) {
  // find_first_not_of returns npos when every character equals ch; min turns that into size(), so
  // the whole text is erased.
  erase(0, std::min(size(), find_first_not_of(ch)));
  return QRN_SUCCESS;
}

int QRNString::TrimLeft(const wchar_t* set) {
  // A null set leaves the text unchanged; if every character is in the set, all of them are
  // erased.
  if (set != nullptr) erase(0, std::min(size(), find_first_not_of(std::wstring(set))));
  return QRN_SUCCESS;
}

int QRNString::TrimRight(wchar_t ch) {
  const size_type last = find_last_not_of(ch);
  // npos means every character matched, so the text is erased from position 0.
  erase(last == npos ? 0 : last + 1);
  return QRN_SUCCESS;
}

int QRNString::TrimRight(const wchar_t* set) {
  if (set != nullptr) {
    const size_type last = find_last_not_of(std::wstring(set));
    erase(last == npos ? 0 : last + 1);
  }
  return QRN_SUCCESS;
}

// Trims locale whitespace at both ends, then lowercases with the global locale, and returns
// MakeLower's status.
int QRNString::Normalize() {
  TrimLeft();
  TrimRight();
  return MakeLower();
}

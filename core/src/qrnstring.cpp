#include "qrncore/qrnstring.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <locale>
#include <memory>
#include <vector>


#include "qrnnarrow.h"
#include "qrnwiden.h"
#include "qrncore/unicodeconverter.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

typedef std::codecvt<wchar_t, char, std::mbstate_t> NarrowCodecvt;

const NarrowCodecvt& narrowFacet()
{
    return std::use_facet<NarrowCodecvt>(std::locale());
}

// Whether the facet decodes UTF-8: it must turn sequences of every length
// and from both ends of their ranges into the expected characters.
bool decodesUtf8(const NarrowCodecvt& cvt)
{
    static const char probe[] = "A~\x7F\xC2\x80\xC3\xA9\xDF\xBF\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBD"
                                "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
    static const wchar_t expected[] = {L'A', L'~', 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x20AC,
                                       0xFFFD, 0x10000, 0x1F600, 0x10FFFF};
    const std::size_t probeLength = sizeof probe - 1;
    const std::size_t expectedLength = sizeof expected / sizeof expected[0];
    wchar_t out[32];
    std::mbstate_t state{};
    const char* fromNext = probe;
    wchar_t* toNext = out;
    const std::codecvt_base::result r =
        cvt.in(state, probe, probe + probeLength, fromNext, out, out + 32, toNext);
    return r == std::codecvt_base::ok && fromNext == probe + probeLength &&
           static_cast<std::size_t>(toNext - out) == expectedLength &&
           std::equal(expected, expected + expectedLength, out);
}

// The answer of decodesUtf8 for the facet of the global locale, kept per
// thread. The cached locale keeps that facet alive, so a facet at the same
// address is always the same facet.
struct Utf8LocaleCache
{
    std::locale locale{std::locale::classic()};
    const NarrowCodecvt* facet = nullptr;
    bool utf8 = false;
};
thread_local Utf8LocaleCache t_utf8Locale;

bool isUtf8Facet(const std::locale& current, const NarrowCodecvt& cvt)
{
    Utf8LocaleCache& cache = t_utf8Locale;
    if (cache.facet != &cvt) {
        cache.utf8 = decodesUtf8(cvt);
        cache.locale = current;
        cache.facet = &cvt;
    }
    return cache.utf8;
}

// Characters that well-formed UTF-8 in [s, end) decodes to: every byte that
// is not a continuation byte starts one.
std::size_t countLeadBytes(const unsigned char* s, const unsigned char* end)
{
    std::size_t count = 0;
#ifdef __SSE2__
    // Continuation bytes are 0x80..0xBF, i.e. below -64 as signed bytes.
    const __m128i limit = _mm_set1_epi8(-64);
    while (end - s >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const unsigned int cont = static_cast<unsigned int>(_mm_movemask_epi8(_mm_cmpgt_epi8(limit, v)));
        count += 16 - static_cast<std::size_t>(__builtin_popcount(cont));
        s += 16;
    }
#endif
    for (; s < end; ++s)
        count += (*s & 0xC0u) != 0x80u;
    return count;
}

// Decodes well-formed UTF-8 from [s, end) into d, which has room for
// dEnd - d characters (enough for every lead byte). Stops at a NUL byte
// (nul = true), at the end, or before the first byte that does not start a
// well-formed sequence (overlong forms, surrogates, values above U+10FFFF,
// cut sequences): the caller leaves those to the locale's own decoder.
void decodeWellFormedUtf8(const unsigned char*& s, const unsigned char* end, wchar_t*& d,
                          wchar_t* dEnd, bool& nul)
{
    nul = false;
    while (s < end) {
#ifdef __SSE2__
        if (end - s >= 16 && dEnd - d >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i zero = _mm_setzero_si128();
            // Stop the run at a high byte or at a NUL.
            const unsigned int stop = static_cast<unsigned int>(_mm_movemask_epi8(v)) |
                                      static_cast<unsigned int>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
            qrnWidenBytes16(v, d);
            const unsigned int ascii = stop == 0 ? 16u : static_cast<unsigned int>(__builtin_ctz(stop));
            s += ascii;
            d += ascii;
            if (ascii == 16)
                continue;
        }
#endif
        const unsigned int b0 = *s;
        if (b0 == 0) {
            nul = true;
            return;
        }
        if (d == dEnd)
            return;
        if (b0 < 0x80) {
            *d++ = static_cast<wchar_t>(b0);
            ++s;
            continue;
        }
        const std::ptrdiff_t left = end - s;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            if (left < 2 || (s[1] & 0xC0u) != 0x80u)
                return;
            *d++ = static_cast<wchar_t>(((b0 & 0x1Fu) << 6) | (s[1] & 0x3Fu));
            s += 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            if (left < 3 || (s[1] & 0xC0u) != 0x80u || (s[2] & 0xC0u) != 0x80u)
                return;
            const std::uint32_t u = ((b0 & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
            if (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF))
                return;
            *d++ = static_cast<wchar_t>(u);
            s += 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            if (left < 4 || (s[1] & 0xC0u) != 0x80u || (s[2] & 0xC0u) != 0x80u ||
                (s[3] & 0xC0u) != 0x80u)
                return;
            const std::uint32_t u = ((b0 & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) |
                                    ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
            if (u < 0x10000 || u > 0x10FFFF)
                return;
            *d++ = static_cast<wchar_t>(u);
            s += 4;
        } else {
            return;
        }
    }
}

// Converts len bytes of narrow text with the facet, appending the characters
// before the first NUL produced to dst. Stops silently at the first sequence
// the facet rejects or leaves incomplete, keeping what came before.
void appendThroughFacet(std::wstring& dst, const NarrowCodecvt& cvt, const char* src,
                        std::size_t len)
{
    std::vector<wchar_t> buf(len + 1, L'\0');
    std::mbstate_t state{};
    const char* fromNext = src;
    wchar_t* toNext = buf.data();
    cvt.in(state, src, src + len, fromNext, buf.data(), buf.data() + len, toNext);
    *toNext = L'\0';
    dst.append(buf.data(), std::wcslen(buf.data()));
}

// Converts len bytes of narrow text into wide characters appended to dst.
// Stops silently at the first sequence the facet rejects or leaves
// incomplete, and at the first NUL produced, keeping what came before.
void appendNarrow(std::wstring& dst, const char* src, std::size_t len)
{
    if (src == nullptr || len == 0)
        return;
    const std::locale current;
    const NarrowCodecvt& cvt = std::use_facet<NarrowCodecvt>(current);
    if (!isUtf8Facet(current, cvt)) {
        appendThroughFacet(dst, cvt, src, len);
        return;
    }
    // UTF-8 is decoded here, which is many times faster than the facet; what
    // is not well-formed goes to the facet, which decides where it stops.
    // UTF-8 keeps no state between characters, so the facet can take over at
    // any character boundary.
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
    const unsigned char* const end = s + len;
    const std::size_t old = dst.size();
    const std::size_t count = countLeadBytes(s, end);
    dst.resize(old + count);
    wchar_t* const first = &dst[0] + old;
    wchar_t* d = first;
    bool nul = false;
    decodeWellFormedUtf8(s, end, d, &dst[0] + dst.size(), nul);
    dst.resize(old + static_cast<std::size_t>(d - first));
    if (!nul && s != end)
        appendThroughFacet(dst, cvt, reinterpret_cast<const char*>(s),
                           static_cast<std::size_t>(end - s));
}

// Characters FormatV formats into on the stack before it needs the heap.
const std::size_t kFormatStackChars = 1024;

inline int clampToInt(std::size_t n)
{
    return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

const std::ctype<wchar_t>& globalCtype()
{
    return std::use_facet<std::ctype<wchar_t>>(std::locale());
}

// Lowering for the no-case comparison is deliberately locale-independent.
int compareNoCase(const wchar_t* a, const wchar_t* b)
{
    const std::ctype<wchar_t>& ct = std::use_facet<std::ctype<wchar_t>>(std::locale::classic());
    if (a == nullptr)
        a = L"";
    if (b == nullptr)
        b = L"";
    for (;; ++a, ++b) {
        const wchar_t ca = ct.tolower(*a);
        const wchar_t cb = ct.tolower(*b);
        if (ca == L'\0' || ca != cb)
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(ca) - static_cast<std::uint32_t>(cb));
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Narrow conversion

void qrnasn(std::wstring& dst, const char* src)
{
    dst.clear();
    if (src != nullptr)
        appendNarrow(dst, src, std::strlen(src));
}

void qrnasn(std::wstring& dst, const std::string& src)
{
    std::wstring tmp;
    appendNarrow(tmp, src.data(), src.size());
    dst.swap(tmp);
}

void qrnToNarrow(const std::wstring& text, std::string& out)
{
    out.clear();
    const std::size_t len = std::min(text.size(), text.find(L'\0'));
    if (len == 0)
        return;
    const NarrowCodecvt& cvt = narrowFacet();
    const std::size_t perChar = static_cast<std::size_t>(std::max(cvt.max_length(), 1));
    std::vector<char> buf(len * perChar + 1, '\0');
    std::mbstate_t state{};
    const wchar_t* fromNext = text.data();
    char* toNext = buf.data();
    cvt.out(state, text.data(), text.data() + len, fromNext, buf.data(), buf.data() + len * perChar, toNext);
    out.assign(buf.data(), static_cast<std::size_t>(toNext - buf.data()));
}

int qrnicoll(const wchar_t* a, unsigned long na, const wchar_t* b, unsigned long nb)
{
    std::wstring ca = a != nullptr ? std::wstring(a, na) : std::wstring();
    std::wstring cb = b != nullptr ? std::wstring(b, nb) : std::wstring();
    const std::ctype<wchar_t>& ct = globalCtype();
    if (!ca.empty())
        ct.tolower(&ca[0], &ca[0] + ca.size());
    if (!cb.empty())
        ct.tolower(&cb[0], &cb[0] + cb.size());
    const std::collate<wchar_t>& coll = std::use_facet<std::collate<wchar_t>>(std::locale());
    return coll.compare(cb.data(), cb.data() + cb.size(), ca.data(), ca.data() + ca.size());
}

// ---------------------------------------------------------------------------
// Construction and assignment

QRNString::QRNString(const char* text) { qrnasn(*this, text); }
QRNString::QRNString(const std::string& text) { qrnasn(*this, text); }
QRNString::QRNString(const wchar_t* text)
{
    if (text != nullptr)
        std::wstring::assign(text);
}
QRNString::QRNString(const std::wstring& text) : std::wstring(text) {}
QRNString::QRNString(const wchar_t* text, unsigned long n)
{
    if (text != nullptr)
        std::wstring::assign(text, n);
}
QRNString::QRNString(unsigned long n, wchar_t ch, const std::allocator<wchar_t>& alloc)
    : std::wstring(n, ch, alloc)
{
}
QRNString::QRNString(std::wstring::const_iterator first, std::wstring::const_iterator last)
    : std::wstring(first, last)
{
}

QRNString& QRNString::operator=(const QRNString& other)
{
    if (this != &other)
        std::wstring::operator=(other);
    return *this;
}

QRNString& QRNString::operator=(QRNString&& other) noexcept
{
    if (this != &other)
        std::wstring::operator=(std::move(other));
    return *this;
}

QRNString& QRNString::operator=(const std::wstring& other)
{
    if (static_cast<const std::wstring*>(this) != &other)
        std::wstring::operator=(other);
    return *this;
}

QRNString& QRNString::operator=(const char* text)
{
    qrnasn(*this, text);
    return *this;
}

QRNString& QRNString::operator=(const std::string& text)
{
    qrnasn(*this, text);
    return *this;
}

QRNString& QRNString::operator=(const wchar_t* text)
{
    if (text == nullptr)
        clear();
    else
        std::wstring::assign(text);
    return *this;
}

QRNString& QRNString::operator=(wchar_t ch)
{
    std::wstring::assign(1, ch);
    return *this;
}

int QRNString::assign(unsigned long n, wchar_t ch)
{
    std::wstring::assign(n, ch);
    return QRN_SUCCESS;
}

int QRNString::assign(const wchar_t* text, unsigned long n)
{
    if (text == nullptr)
        clear();
    else
        std::wstring::assign(text, n);
    return QRN_SUCCESS;
}

int QRNString::assign(const wchar_t* text)
{
    *this = text;
    return QRN_SUCCESS;
}

int QRNString::assign(const std::wstring& s)
{
    std::wstring::assign(s);
    return QRN_SUCCESS;
}

int QRNString::assign(std::wstring::const_iterator first, std::wstring::const_iterator last)
{
    std::wstring::assign(first, last);
    return QRN_SUCCESS;
}

int QRNString::assign(const QRNString& s)
{
    const size_type nul = s.find(L'\0');
    std::wstring::assign(s, 0, nul);
    return QRN_SUCCESS;
}

int QRNString::assign(const QRNString& s, unsigned long start, unsigned long count)
{
    if (start >= s.size())
        return QRN_INVALID;
    std::wstring part = s.substr(start, count);
    part.resize(std::min(part.size(), part.find(L'\0')));
    std::wstring::operator=(std::move(part));
    return QRN_SUCCESS;
}

int QRNString::assign(const std::wstring& s, unsigned long start, unsigned long count)
{
    if (start >= s.size())
        return QRN_INVALID;
    std::wstring::operator=(s.substr(start, count));
    return QRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Concatenation

QRNString& QRNString::operator+=(const QRNString& s)
{
    append(s);
    return *this;
}

QRNString& QRNString::operator+=(const std::wstring& s)
{
    append(s);
    return *this;
}

QRNString& QRNString::operator+=(wchar_t ch)
{
    push_back(ch);
    return *this;
}

QRNString& QRNString::operator+=(const wchar_t* text)
{
    if (text != nullptr)
        append(text);
    return *this;
}

QRNString& QRNString::operator+=(const char* text)
{
    if (text != nullptr)
        appendNarrow(*this, text, std::strlen(text));
    return *this;
}

QRNString& QRNString::operator+=(const std::string& text)
{
    appendNarrow(*this, text.data(), text.size());
    return *this;
}

QRNString operator+(const QRNString& a, const QRNString& b)
{
    QRNString r(a);
    r += b;
    return r;
}

QRNString operator+(const QRNString& a, const wchar_t* b)
{
    QRNString r(a);
    r += b;
    return r;
}

QRNString operator+(const wchar_t* a, const QRNString& b)
{
    QRNString r(a);
    r += b;
    return r;
}

QRNString operator+(const QRNString& a, wchar_t b)
{
    QRNString r(a);
    r += b;
    return r;
}

QRNString operator+(const char* a, const QRNString& b)
{
    QRNString r(a);
    r += b;
    return r;
}

QRNString operator+(const QRNString& a, const char* b)
{
    QRNString r(a);
    r += QRNString(b);
    return r;
}

// ---------------------------------------------------------------------------
// Size and buffer

int QRNString::GetLength(int& n) const
{
    n = clampToInt(size());
    return QRN_SUCCESS;
}

int QRNString::GetNumberOfBytes(int& n) const
{
    n = clampToInt(size() * sizeof(wchar_t));
    return QRN_SUCCESS;
}

int QRNString::GetAllocLength(int& n)
{
    n = clampToInt(capacity());
    return QRN_SUCCESS;
}

int QRNString::IsEmpty(bool& e) const
{
    e = empty();
    return QRN_SUCCESS;
}

int QRNString::Empty()
{
    clear();
    return QRN_SUCCESS;
}

wchar_t* QRNString::GetBuffer(int n)
{
    if (n > 0 && size() < static_cast<size_type>(n))
        resize(static_cast<size_type>(n), L'\0');
    return data();
}

int QRNString::ReleaseBuffer(int n)
{
    if (n < 0)
        resize(std::min(size(), find(L'\0')));
    else
        resize(static_cast<size_type>(n), L'\0');
    return QRN_SUCCESS;
}

wchar_t* QRNString::GetBufferSetLength(int n)
{
    resize(static_cast<size_type>(std::max(n, 0)), L'\0');
    return data();
}

int QRNString::FreeExtra()
{
    shrink_to_fit();
    return QRN_SUCCESS;
}

int QRNString::GetAt(int i, wchar_t& ch) const
{
    if (i < 0 || static_cast<size_type>(i) >= size())
        return QRN_INVALID;
    ch = std::wstring::operator[](static_cast<size_type>(i));
    return QRN_SUCCESS;
}

int QRNString::SetAt(int i, wchar_t ch)
{
    if (i < 0 || static_cast<size_type>(i) >= size())
        return QRN_INVALID;
    std::wstring::operator[](static_cast<size_type>(i)) = ch;
    return QRN_SUCCESS;
}

namespace {
// Target of an out-of-range operator[]: keeps a bad index from touching
// memory outside the text. Per thread so that writes through it never race.
thread_local wchar_t t_scratch = L'\0';
const wchar_t kZero = L'\0';
} // namespace

wchar_t& QRNString::operator[](unsigned long i)
{
    if (i >= size()) {
        t_scratch = L'\0';
        return t_scratch;
    }
    return std::wstring::operator[](i);
}

const wchar_t& QRNString::operator[](unsigned long i) const
{
    if (i >= size())
        return kZero;
    return std::wstring::operator[](i);
}

wchar_t& QRNString::operator[](unsigned int i) { return (*this)[static_cast<unsigned long>(i)]; }
const wchar_t& QRNString::operator[](unsigned int i) const { return (*this)[static_cast<unsigned long>(i)]; }

wchar_t& QRNString::operator[](int i)
{
    if (i < 0) {
        t_scratch = L'\0';
        return t_scratch;
    }
    return (*this)[static_cast<unsigned long>(i)];
}

const wchar_t& QRNString::operator[](int i) const
{
    if (i < 0)
        return kZero;
    return (*this)[static_cast<unsigned long>(i)];
}

// ---------------------------------------------------------------------------
// Search and extraction

namespace {
inline int toPos(std::wstring::size_type p)
{
    return p == std::wstring::npos ? -1 : clampToInt(p);
}
} // namespace

int QRNString::Find(wchar_t ch, int& pos) const
{
    return Find(ch, 0, pos);
}

int QRNString::Find(wchar_t ch, int start, int& pos) const
{
    pos = toPos(find(ch, static_cast<size_type>(std::max(start, 0))));
    return QRN_SUCCESS;
}

int QRNString::Find(const wchar_t* s, int& pos) const
{
    return Find(s, 0, pos);
}

int QRNString::Find(const wchar_t* s, int start, int& pos) const
{
    pos = s == nullptr ? -1 : toPos(find(s, static_cast<size_type>(std::max(start, 0))));
    return QRN_SUCCESS;
}

int QRNString::FindOneOf(const wchar_t* set, int& pos) const
{
    pos = set == nullptr ? -1 : toPos(find_first_of(set));
    return QRN_SUCCESS;
}

int QRNString::ReverseFind(wchar_t ch, int& pos) const
{
    pos = toPos(rfind(ch));
    return QRN_SUCCESS;
}

int QRNString::ReverseFind(int& pos, const wchar_t* s, unsigned long start) const
{
    pos = toPos(rfind(s != nullptr ? s : L"", start));
    return QRN_SUCCESS;
}

int QRNString::Left(int n, QRNString& out) const
{
    out = substr(0, static_cast<size_type>(std::max(n, 0)));
    return QRN_SUCCESS;
}

int QRNString::Right(int n, QRNString& out) const
{
    const size_type count = std::min(size(), static_cast<size_type>(std::max(n, 0)));
    out = substr(size() - count);
    return QRN_SUCCESS;
}

int QRNString::Mid(int first, int count, QRNString& out) const
{
    first = std::max(first, 0);
    count = std::max(count, 0);
    if (static_cast<size_type>(first) > size())
        return QRN_INVALID;
    out = substr(static_cast<size_type>(first), static_cast<size_type>(count));
    return QRN_SUCCESS;
}

int QRNString::Mid(int first, QRNString& out) const
{
    const long long rest = static_cast<long long>(size()) - first;
    return Mid(first, static_cast<int>(std::min<long long>(std::max<long long>(rest, 0), INT_MAX)), out);
}

int QRNString::SpanIncluding(const wchar_t* set, QRNString& out) const
{
    if (set == nullptr) {
        out.clear();
        return QRN_SUCCESS;
    }
    out = substr(0, find_first_not_of(set));
    return QRN_SUCCESS;
}

int QRNString::SpanExcluding(const wchar_t* set, QRNString& out) const
{
    if (set == nullptr) {
        out = *this;
        return QRN_SUCCESS;
    }
    out = substr(0, find_first_of(set));
    return QRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Editing

int QRNString::Insert(int i, wchar_t ch, int& newLength)
{
    if (i >= 0 && static_cast<size_type>(i) < size())
        insert(static_cast<size_type>(i), 1, ch);
    else
        push_back(ch);
    newLength = clampToInt(size());
    return QRN_SUCCESS;
}

int QRNString::Insert(int i, const wchar_t* s, int& newLength)
{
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

int QRNString::Delete(int& newLength, int index, int count)
{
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

int QRNString::Remove(wchar_t ch, int& count)
{
    const auto newEnd = std::remove(begin(), end(), ch);
    count = clampToInt(static_cast<size_type>(end() - newEnd));
    erase(newEnd, end());
    return QRN_SUCCESS;
}

int QRNString::Replace(wchar_t from, wchar_t to, int& count)
{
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

int QRNString::Replace(const wchar_t* from, const wchar_t* to, int& count)
{
    count = 0;
    if (from == nullptr || *from == L'\0')
        return QRN_SUCCESS;
    // Copies: either text may point into this string.
    const std::wstring f(from);
    const std::wstring t(to != nullptr ? to : L"");
    if (t.size() > f.size()) {
        size_type occurrences = 0;
        for (size_type p = find(f); p != npos; p = find(f, p + f.size()))
            ++occurrences;
        reserve(size() + occurrences * (t.size() - f.size()));
    }
    int n = 0;
    size_type p = 0;
    while (p < size()) {
        p = find(f, p);
        if (p == npos)
            break;
        replace(p, f.size(), t);
        ++n;
        p += t.size();
    }
    count = n;
    return QRN_SUCCESS;
}

int QRNString::MakeReverse()
{
    std::reverse(begin(), end());
    return QRN_SUCCESS;
}

int QRNString::TrimLeft()
{
    const std::ctype<wchar_t>& ct = globalCtype();
    size_type i = 0;
    while (i < size() && ct.is(std::ctype_base::space, std::wstring::operator[](i)))
        ++i;
    erase(0, i);
    return QRN_SUCCESS;
}

int QRNString::TrimRight()
{
    const std::ctype<wchar_t>& ct = globalCtype();
    size_type n = size();
    while (n > 0 && ct.is(std::ctype_base::space, std::wstring::operator[](n - 1)))
        --n;
    erase(n);
    return QRN_SUCCESS;
}

int QRNString::Trim()
{
    TrimRight();
    return TrimLeft();
}

int QRNString::TrimLeft(wchar_t ch)
{
    erase(0, std::min(size(), find_first_not_of(ch)));
    return QRN_SUCCESS;
}

int QRNString::TrimLeft(const wchar_t* set)
{
    if (set != nullptr)
        erase(0, std::min(size(), find_first_not_of(std::wstring(set))));
    return QRN_SUCCESS;
}

int QRNString::TrimRight(wchar_t ch)
{
    const size_type last = find_last_not_of(ch);
    erase(last == npos ? 0 : last + 1);
    return QRN_SUCCESS;
}

int QRNString::TrimRight(const wchar_t* set)
{
    if (set != nullptr) {
        const size_type last = find_last_not_of(std::wstring(set));
        erase(last == npos ? 0 : last + 1);
    }
    return QRN_SUCCESS;
}

int QRNString::Normalize()
{
    TrimLeft();
    TrimRight();
    return MakeLower();
}

// ---------------------------------------------------------------------------
// Case and comparison

int QRNString::ToUpper(const std::locale& loc)
{
    if (!empty())
        std::use_facet<std::ctype<wchar_t>>(loc).toupper(data(), data() + size());
    return QRN_SUCCESS;
}

int QRNString::ToLower(const std::locale& loc)
{
    if (!empty())
        std::use_facet<std::ctype<wchar_t>>(loc).tolower(data(), data() + size());
    return QRN_SUCCESS;
}

int QRNString::MakeUpper() { return ToUpper(std::locale()); }
int QRNString::MakeLower() { return ToLower(std::locale()); }

int QRNString::Compare(const wchar_t* s, int& r) const
{
    r = compare(s != nullptr ? s : L"");
    return QRN_SUCCESS;
}

int QRNString::CompareNoCase(const wchar_t* s, int& r) const
{
    r = compareNoCase(c_str(), s);
    return QRN_SUCCESS;
}

int QRNString::Equals(const wchar_t* s, bool& equal, bool caseSensitive) const
{
    int r = 0;
    if (caseSensitive)
        Compare(s, r);
    else
        CompareNoCase(s, r);
    equal = r == 0;
    return QRN_SUCCESS;
}

int QRNString::Collate(std::wstring other, int& r) const
{
    const std::collate<wchar_t>& coll = std::use_facet<std::collate<wchar_t>>(std::locale());
    r = coll.compare(other.data(), other.data() + other.size(), data(), data() + size());
    return QRN_SUCCESS;
}

int QRNString::CollateNoCase(std::wstring other, int& r) const
{
    r = qrnicoll(data(), size(), other.data(), other.size());
    return QRN_SUCCESS;
}

int QRNStringLessNoCase::operator()(const QRNString& a, const QRNString& b, bool& result) const
{
    result = compareNoCase(a.c_str(), b.c_str()) < 0;
    return QRN_SUCCESS;
}

int QRNStringEqualsNoCase::operator()(const QRNString& a, const QRNString& b, bool& result) const
{
    result = compareNoCase(a.c_str(), b.c_str()) == 0;
    return QRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Conversions

int QRNString::ConvertToMultiByte(char* dst) const
{
    if (dst == nullptr)
        return QRN_INVALID;
    dst[0] = '\0';
    const size_type len = std::min(size(), find(L'\0'));
    if (len == 0)
        return QRN_SUCCESS;
    std::mbstate_t state{};
    const wchar_t* fromNext = data();
    char* toNext = dst;
    // The caller's buffer holds length + 1 bytes: at most length bytes of text.
    narrowFacet().out(state, data(), data() + len, fromNext, dst, dst + size(), toNext);
    *toNext = '\0';
    return QRN_SUCCESS;
}

int QRNString::wideToUTF8ByteLen(const wchar_t* s, unsigned int& n)
{
    if (s == nullptr)
        return QRN_INVALID;
    n = UnicodeConverter::wideToUTF8ByteLen(s);
    return QRN_SUCCESS;
}

int QRNString::wideToUTF8(char* dst, const wchar_t* src, unsigned int size, unsigned int& n)
{
    if (src == nullptr)
        return QRN_INVALID;
    n = UnicodeConverter::wideToUTF8(dst, src, size);
    return dst == nullptr || size == 0 ? QRN_INVALID : QRN_SUCCESS;
}

int QRNString::UTF8ToWideCharLen(const char* s, unsigned int& n)
{
    if (s == nullptr)
        return QRN_INVALID;
    n = UnicodeConverter::UTF8ToWideCharLen(s);
    return QRN_SUCCESS;
}

int QRNString::UTF8ToWide(wchar_t* dst, const char* src, unsigned int size, unsigned int& n)
{
    if (src == nullptr)
        return QRN_INVALID;
    n = UnicodeConverter::UTF8ToWide(dst, src, size);
    return dst == nullptr || size == 0 ? QRN_INVALID : QRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Format conversion

QRNFormatConverter::QRNFormatConverter(const wchar_t* fmt)
    : m_format(fmt), m_count(0)
{
    if (fmt == nullptr)
        return;
    const wchar_t* p = fmt;
    while (*p != L'\0') {
        const wchar_t c = *p++;
        Emit(c);
        if (c != L'%')
            continue;
        while (*p == L' ' || *p == L'#' || *p == L'+' || *p == L'-' || *p == L'0')
            Emit(*p++);
        if (*p == L'*')
            Emit(*p++);
        else
            p = SkipDigits(p);
        if (*p == L'.') {
            Emit(*p++);
            if (*p == L'*')
                Emit(*p++);
            else
                p = SkipDigits(p);
        }
        wchar_t sizeLetter = L'\0';
        if (*p == L'l' && p[1] != L'l') {
            sizeLetter = L'l';
            ++p;
        } else if (*p == L'h') {
            sizeLetter = L'h';
            ++p;
        }
        if (*p == L'\0') {
            // The format ends inside a conversion directive: keep it as written so
            // that the converted and the untouched format never disagree.
            if (sizeLetter != L'\0')
                Emit(sizeLetter);
            break;
        }
        const wchar_t x = *p++;
        if (x == L'S' || x == L'C') {
            if (sizeLetter == L'l')
                Emit(L'l');
            InsertFmtChar(x == L'S' ? L's' : L'c');
        } else if ((x == L's' || x == L'c') && sizeLetter == L'\0') {
            InsertFmtChar(L'l');
            Emit(x);
        } else {
            if (sizeLetter != L'\0')
                Emit(sizeLetter);
            Emit(x);
        }
    }
}

QRNFormatConverter::operator const wchar_t*() const
{
    return m_format != nullptr ? m_format : m_converted.c_str();
}

const wchar_t* QRNFormatConverter::SkipDigits(const wchar_t* p)
{
    while (*p >= L'0' && *p <= L'9')
        Emit(*p++);
    return p;
}

void QRNFormatConverter::Emit(wchar_t ch)
{
    if (m_format != nullptr)
        ++m_count;
    else
        m_converted.push_back(ch);
}

void QRNFormatConverter::InsertFmtChar(wchar_t ch)
{
    if (m_format != nullptr)
        CopyAllBefore();
    m_converted.push_back(ch);
}

void QRNFormatConverter::CopyAllBefore()
{
    // Room for the rest of the format and a few inserted letters, so that the
    // copy grows only once.
    const std::size_t held = static_cast<std::size_t>(m_count);
    m_converted.reserve(held + std::wcslen(m_format + held) + 8);
    m_converted.std::wstring::assign(m_format, held);
    m_format = nullptr;
}

// ---------------------------------------------------------------------------
// Formatting

int QRNString::Format(const wchar_t* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int r = FormatV(fmt, args);
    va_end(args);
    return r;
}

int QRNString::FormatV(const wchar_t* fmt, va_list args)
{
    if (fmt == nullptr) {
        clear();
        return QRN_SUCCESS;
    }
    const std::size_t L = std::wcslen(fmt);
    const QRNFormatConverter converted(fmt);
    // Almost every text fits the stack buffer, and then the result gets an
    // allocation of its own size. The buffer is no larger than the L + 1023
    // characters the formatter may write, so a text that fits it is never one
    // that the limit would cut; anything longer, and any failure, is formatted
    // again into the full-size buffer, which decides the result as before.
    // Like the full-size path, the text ends at its first NUL (a %c of 0).
    wchar_t local[kFormatStackChars];
    va_list first;
    va_copy(first, args);
    const int fitted = std::vswprintf(local, kFormatStackChars, converted, first);
    va_end(first);
    if (fitted >= 0) {
        const wchar_t* nul = std::wmemchr(local, L'\0', static_cast<std::size_t>(fitted));
        std::wstring::assign(local, nul != nullptr ? static_cast<std::size_t>(nul - local)
                                                   : static_cast<std::size_t>(fitted));
        return QRN_SUCCESS;
    }
    std::unique_ptr<wchar_t[]> scratch(new wchar_t[L + 1024]());
    const int r = std::vswprintf(scratch.get(), L + 1023, converted, args);
    const std::size_t length = std::wcslen(scratch.get());
    // A negative result means either "too long" (the buffer then holds the
    // cut text, which we keep) or a real failure (the result is empty).
    if (r < 0 && length != L + 1022)
        clear();
    else
        std::wstring::assign(scratch.get(), length);
    return QRN_SUCCESS;
}

int QRNString::AppendFormat(const wchar_t* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int r = AppendFormatV(fmt, args);
    va_end(args);
    return r;
}

int QRNString::AppendFormatV(const wchar_t* fmt, va_list args)
{
    if (fmt == nullptr)
        return QRN_SUCCESS;
    const QRNFormatConverter converted(fmt);
    wchar_t buf[1024];
    const int r = std::vswprintf(buf, 1023, converted, args);
    if (r > 0)
        append(buf, static_cast<std::size_t>(r));
    return QRN_SUCCESS;
}

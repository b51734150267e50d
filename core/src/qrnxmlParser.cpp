#include "qrncore/qrnxmlParser.h"

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <locale>
#include <string>
#include <sys/types.h>
#include <vector>

// ---------------------------------------------------------------------------
// Tables

namespace {

struct XMLCharacterEntity
{
    const wchar_t* s;
    int l;
    wchar_t c;
};

const XMLCharacterEntity XMLEntities[] = {
    {L"&amp;", 5, L'&'},
    {L"&lt;", 4, L'<'},
    {L"&gt;", 4, L'>'},
    {L"&quot;", 6, L'"'},
    {L"&apos;", 6, L'\''},
    {nullptr, 0, 0}};

// Deeper documents are refused: every level is one frame of the recursive
// parser, and the writer and the release walk the tree the same way.
const int QRNXML_MAX_DEPTH = 1000;

// First capacities of a node's arrays while a document is being built.
const size_t ARRAY_BLOCK = 4;
const size_t ORDER_BLOCK = 4;

const wchar_t CDATA_OPEN[] = L"<![CDATA[";
const wchar_t CDATA_CLOSE[] = L"]]>";
// Close of a DOCTYPE with an internal subset; never written into the table.
const wchar_t DOCTYPE_SUBSET_CLOSE[] = L"]>";

}  // namespace

static ALLQRNXMLClearTag QRNXMLClearTags[] = {
    {L"<![CDATA[", 9, L"]]>"},
    {L"<!DOCTYPE", 9, L">"},
    {L"<PRE>", 5, L"</PRE>"},
    {L"<Script>", 8, L"</Script>"},
    {L"<!--", 4, L"-->"},
    {nullptr, 0, nullptr}};

QRNXMLNode QRNXMLNode::emptyQRNXMLNode;
QRNXMLClear QRNXMLNode::emptyQRNXMLClear = {nullptr, nullptr, nullptr};
QRNXMLAttribute QRNXMLNode::emptyQRNXMLAttribute = {nullptr, nullptr};

// ---------------------------------------------------------------------------
// Small helpers

namespace {

inline bool isXMLSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r';
}

inline void freeText(const wchar_t* t)
{
    std::free(const_cast<wchar_t*>(t));
}

// Exact-length copy (stringDup treats 0 as "all", which an empty token must
// never mean).
wchar_t* dupN(const wchar_t* s, size_t n)
{
    wchar_t* r = static_cast<wchar_t*>(std::malloc((n + 1) * sizeof(wchar_t)));
    if (!r) return nullptr;
    if (n) std::wmemcpy(r, s, n);
    r[n] = 0;
    return r;
}

inline int kindOf(std::int32_t entry) { return entry & 3; }
inline int indexOf(std::int32_t entry) { return entry >> 2; }

// Capacity of an array of count elements (count >= 1) while a parse builds
// its node: first, doubled as often as needed. Doubling rather than adding
// fixed blocks keeps an element with very many children linear to build.
inline size_t blockCapacity(size_t count, size_t first)
{
    size_t cap = first;
    while (cap < count) cap *= 2;
    return cap;
}

// Makes room for element number count (0-based) of an array. Outside a
// parse the array stays exact. While a parse builds the node (nothing else
// can reach it then) its capacity is always blockCapacity(count), so the
// decision never depends on anything but this node.
void* growArray(void* array, int count, size_t elementSize, bool blocks, size_t first)
{
    size_t want;
    const size_t c = static_cast<size_t>(count);
    if (!blocks) {
        want = c + 1;
    } else if (count == 0 || !array) {
        want = blockCapacity(c + 1, first);
    } else {
        size_t have = blockCapacity(c, first);
        if (have >= c + 1) return array;
        want = blockCapacity(c + 1, first);
    }
    return std::realloc(array, want * elementSize);
}

// Shrinks a block-grown array to count elements; an empty one is freed.
template <typename T> void trimArray(T*& array, int count, size_t first)
{
    if (!array) return;
    if (count <= 0) {
        std::free(array);
        array = nullptr;
        return;
    }
    if (blockCapacity(static_cast<size_t>(count), first) == static_cast<size_t>(count)) return;
    void* p = std::realloc(array, static_cast<size_t>(count) * sizeof(T));
    if (p) array = static_cast<T*>(p);
}

bool sameText(const wchar_t* a, const wchar_t* b)
{
    return a && b && std::wcscmp(a, b) == 0;
}

// Length of the escaped form of s.
size_t escapedLength(const wchar_t* s)
{
    size_t n = 0;
    for (; *s; ++s) {
        switch (*s) {
        case L'&': n += 5; break;
        case L'<':
        case L'>': n += 4; break;
        case L'"':
        case L'\'': n += 6; break;
        default: n += 1; break;
        }
    }
    return n;
}

// Writes the escaped form of s into d; returns the characters written.
size_t writeEscaped(wchar_t* d, const wchar_t* s)
{
    wchar_t* start = d;
    for (; *s; ++s) {
        const XMLCharacterEntity* e = nullptr;
        switch (*s) {
        case L'&': e = &XMLEntities[0]; break;
        case L'<': e = &XMLEntities[1]; break;
        case L'>': e = &XMLEntities[2]; break;
        case L'"': e = &XMLEntities[3]; break;
        case L'\'': e = &XMLEntities[4]; break;
        default: *d++ = *s; continue;
        }
        std::wmemcpy(d, e->s, e->l);
        d += e->l;
    }
    return static_cast<size_t>(d - start);
}

// Decodes the entities of the n characters of s, which hold no terminator.
// Returns a malloc block, or null with state->error set (14) for a
// reference it does not know.
wchar_t* decodeEntities(const wchar_t* s, size_t n, QRNXML* state)
{
    if (!s) return nullptr;
    // The common case: nothing to decode.
    if (!std::wmemchr(s, L'&', n)) return dupN(s, n);

    // Decoding never lengthens the text.
    wchar_t* out = static_cast<wchar_t*>(std::malloc((n + 1) * sizeof(wchar_t)));
    if (!out) return nullptr;
    size_t o = 0;
    size_t i = 0;
    while (i < n) {
        wchar_t c = s[i];
        if (c != L'&') {
            out[o++] = c;
            ++i;
            continue;
        }
        if (i + 2 < n && s[i + 1] == L'#') {
            size_t j = i + 2;
            std::uint32_t value = 0;
            bool hex = s[j] == L'x' || s[j] == L'X';
            if (hex) ++j;
            bool ok = false;
            for (; j < n; ++j) {
                wchar_t h = s[j];
                if (h == L';') {
                    ok = true;
                    break;
                }
                std::uint32_t digit;
                if (h >= L'0' && h <= L'9')
                    digit = static_cast<std::uint32_t>(h - L'0');
                else if (hex && h >= L'a' && h <= L'f')
                    digit = static_cast<std::uint32_t>(h - L'a' + 10);
                else if (hex && h >= L'A' && h <= L'F')
                    digit = static_cast<std::uint32_t>(h - L'A' + 10);
                else
                    break;
                value = value * (hex ? 16u : 10u) + digit;
            }
            if (!ok) {
                std::free(out);
                if (state) state->error = eQRNXMLErrorUnknownCharacterEntity;
                return nullptr;
            }
            out[o++] = static_cast<wchar_t>(value);
            i = j + 1;
            continue;
        }
        const XMLCharacterEntity* e = XMLEntities;
        for (; e->s; ++e) {
            if (i + static_cast<size_t>(e->l) <= n && std::wcsncmp(s + i, e->s, e->l) == 0) break;
        }
        if (!e->s) {
            std::free(out);
            if (state) state->error = eQRNXMLErrorUnknownCharacterEntity;
            return nullptr;
        }
        out[o++] = e->c;
        i += e->l;
    }
    out[o] = 0;
    return out;
}

// Full narrow form of a wide path through the global locale; false when a
// character cannot be converted (a cut path could name another file).
bool narrowPath(const wchar_t* path, std::string& out)
{
    out.clear();
    if (!path) return false;
    size_t len = std::wcslen(path);
    if (len == 0) return true;
    typedef std::codecvt<wchar_t, char, std::mbstate_t> Cvt;
    const Cvt& cvt = std::use_facet<Cvt>(std::locale());
    int maxLen = cvt.max_length();
    if (maxLen <= 0) maxLen = MB_LEN_MAX;
    std::vector<char> buf(len * static_cast<size_t>(maxLen) + 1);
    std::mbstate_t st{};
    const wchar_t* fromNext = nullptr;
    char* toNext = nullptr;
    Cvt::result r = cvt.out(st, path, path + len, fromNext, buf.data(), buf.data() + buf.size() - 1, toNext);
    if (r == Cvt::noconv) {
        // Only for identical types, which wchar_t/char never are.
        return false;
    }
    if (r != Cvt::ok || fromNext != path + len) return false;
    out.assign(buf.data(), static_cast<size_t>(toNext - buf.data()));
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Free functions

wchar_t* stringDup(const wchar_t* s, int n)
{
    if (!s) return nullptr;
    size_t len = n > 0 ? static_cast<size_t>(n) : std::wcslen(s);
    return dupN(s, len);
}

int lengthQRNXMLSTRing(const wchar_t* source)
{
    if (!source) return 0;
    return static_cast<int>(escapedLength(source));
}

wchar_t* toQRNXMLSTRing(wchar_t* dest, unsigned long /*size*/, const wchar_t* source)
{
    if (!dest) return dest;
    size_t n = source ? writeEscaped(dest, source) : 0;
    dest[n] = 0;
    return dest;
}

wchar_t* toQRNXMLSTRing(const wchar_t* source)
{
    size_t n = source ? escapedLength(source) : 0;
    wchar_t* r = static_cast<wchar_t*>(std::malloc((n + 1) * sizeof(wchar_t)));
    if (!r) return nullptr;
    return toQRNXMLSTRing(r, static_cast<unsigned long>(n + 1), source);
}

wchar_t* fromQRNXMLSTRing(const wchar_t* s, int n, QRNXML* state)
{
    if (!s) return nullptr;
    size_t len = n > 0 ? ::wcsnlen(s, static_cast<size_t>(n)) : 0;
    return decodeEntities(s, len, state);
}

int myTagCompare(const wchar_t* name, const wchar_t* text)
{
    if (!name || !text) return 1;
    size_t l = std::wcslen(name);
    if (std::wcsncmp(name, text, l) != 0) return 1;
    wchar_t c = text[l];
    if (c == 0) return 1;
    if (isXMLSpace(c) || c == L'/' || c == L'<' || c == L'=' || c == L'>') return 0;
    return 1;
}

bool IsTextUnicode(const void* buffer, int size)
{
    if (!buffer || size < 4 || (size & 1)) return false;
    int n = size / 4;
    if (n > 256) n = 256;
    const unsigned char* b = static_cast<const unsigned char*>(buffer);
    auto unit = [b](int i) {
        std::uint32_t u = static_cast<std::uint32_t>(b[4 * i]) | (static_cast<std::uint32_t>(b[4 * i + 1]) << 8) |
                          (static_cast<std::uint32_t>(b[4 * i + 2]) << 16) |
                          (static_cast<std::uint32_t>(b[4 * i + 3]) << 24);
        return static_cast<std::int32_t>(u);
    };
    std::int32_t first = unit(0);
    if (first == 0xFEFF) return true;
    if (first == 0xFFFE) return false;
    int small = 0;
    bool zero = false;
    for (int i = 0; i < n; ++i) {
        std::int32_t u = unit(i);
        if (u < 256) ++small;
        if (u == 0) zero = true;
    }
    if (small > n / 2) return true;
    return zero;
}

size_t _tcslen(const wchar_t* s) { return std::wcslen(s); }
wchar_t* _tcscpy(wchar_t* d, const wchar_t* s) { return std::wcscpy(d, s); }
const wchar_t* _tcsstr(const wchar_t* h, const wchar_t* n) { return std::wcsstr(h, n); }
int _tcsicmp(const wchar_t* a, const wchar_t* b) { return std::wcscmp(a, b); }
int _tcsnicmp(const wchar_t* a, const wchar_t* b, size_t n) { return std::wcsncmp(a, b, n); }

FILE* _tfopen(const wchar_t* path, const wchar_t* mode)
{
    std::string narrow;
    if (!narrowPath(path, narrow) || narrow.empty()) return nullptr;
    // Close-on-exec: the library's callers start child processes.
    const char* m = (mode && mode[0] == L'r') ? "rbe" : "wbe";
    return std::fopen(narrow.c_str(), m);
}

// ---------------------------------------------------------------------------
// Handles and lifetime

QRNXMLNode::QRNXMLNode(QRNXMLNodeDataTag* p) : d(p)
{
    if (d) d->ref_count++;
}

QRNXMLNode::QRNXMLNode(QRNXMLNodeDataTag* parent, const wchar_t* name, char isDecl) : d(nullptr)
{
    d = static_cast<QRNXMLNodeDataTag*>(std::malloc(sizeof(QRNXMLNodeDataTag)));
    if (!d) {
        freeText(name);
        return;
    }
    std::memset(d, 0, sizeof(*d));
    d->lpszName = name;
    d->isDeclaration = isDecl;
    d->pParent = parent;
    d->ref_count = 1;
}

QRNXMLNode::QRNXMLNode(const QRNXMLNode& other) : d(other.d)
{
    if (d) d->ref_count++;
}

QRNXMLNode& QRNXMLNode::operator=(const QRNXMLNode& other)
{
    if (this != &other && d != other.d) {
        deleteNodeContent(0);
        d = other.d;
        if (d) d->ref_count++;
    }
    return *this;
}

QRNXMLNode::~QRNXMLNode() { deleteNodeContent(0); }

QRNXMLNode QRNXMLNode::createXMLTopNode(const wchar_t* name, char isDecl)
{
    QRNXMLNode n(nullptr, stringDup(name), isDecl);
    QRNXMLNode r(n.d);
    return r;
}

void QRNXMLNode::releaseData(QRNXMLNodeDataTag* dd, char force)
{
    if (!dd) return;
    dd->ref_count--;
    if (dd->ref_count > 0 && !force) return;
    if (dd->pParent) detachFromParent(dd);
    for (int i = 0; i < dd->nChild; ++i) {
        QRNXMLNodeDataTag* c = dd->pChild[i];
        c->pParent = nullptr;
        releaseData(c, force);
    }
    std::free(dd->pChild);
    for (int i = 0; i < dd->nText; ++i) freeText(dd->pText[i]);
    std::free(dd->pText);
    for (int i = 0; i < dd->nClear; ++i) freeText(dd->pClear[i].lpszValue);
    std::free(dd->pClear);
    for (int i = 0; i < dd->nAttribute; ++i) {
        freeText(dd->pAttribute[i].lpszName);
        freeText(dd->pAttribute[i].lpszValue);
    }
    std::free(dd->pAttribute);
    std::free(dd->pOrder);
    freeText(dd->lpszName);
    std::free(dd);
}

void QRNXMLNode::deleteNodeContent(char force)
{
    // The handle gives up its reference whether or not the node dies, so
    // that a later destruction of this handle cannot release it twice.
    QRNXMLNodeDataTag* dd = d;
    d = nullptr;
    releaseData(dd, force);
}

// ---------------------------------------------------------------------------
// Order maintenance

void* QRNXMLNode::addToOrder(int* pos, int count, void* array, int elementSize, QRNXMLElementType kind)
{
    QRNXMLNodeDataTag* dd = d;
    const bool blocks = dd->memoryIncrease != 0;
    int n = dd->nChild + dd->nText + dd->nClear;
    void* o = growArray(dd->pOrder, n, sizeof(std::int32_t), blocks, ORDER_BLOCK);
    if (!o) return nullptr;
    dd->pOrder = static_cast<std::int32_t*>(o);
    void* a = growArray(array, count, static_cast<size_t>(elementSize), blocks, ARRAY_BLOCK);
    if (!a) return nullptr;

    std::int32_t* order = dd->pOrder;
    int p = *pos;
    if (p < 0 || p >= n) {
        order[n] = count * 4 + kind;
        *pos = count;
        return a;
    }
    std::memmove(order + p + 1, order + p, static_cast<size_t>(n - p) * sizeof(std::int32_t));
    int found = -1;
    for (int j = p + 1; j <= n; ++j) {
        if (kindOf(order[j]) == kind) {
            found = j;
            break;
        }
    }
    if (found < 0) {
        order[p] = count * 4 + kind;
        *pos = count;
        return a;
    }
    int k = indexOf(order[found]);
    order[p] = k * 4 + kind;
    for (int j = found; j <= n; ++j)
        if (kindOf(order[j]) == kind) order[j] += 4;
    char* bytes = static_cast<char*>(a);
    std::memmove(bytes + static_cast<size_t>(k + 1) * elementSize, bytes + static_cast<size_t>(k) * elementSize,
                 static_cast<size_t>(count - k) * elementSize);
    *pos = k;
    return a;
}

int QRNXMLNode::removeOrderElement(QRNXMLNodeDataTag* dd, QRNXMLElementType kind, int index)
{
    // The kind's count has already been lowered.
    int n = dd->nChild + dd->nText + dd->nClear + 1;
    std::int32_t* order = dd->pOrder;
    std::int32_t entry = index * 4 + kind;
    int j = 0;
    while (j < n && order[j] != entry) ++j;
    if (j >= n) return -1;
    int removedAt = j;
    std::memmove(order + j, order + j + 1, static_cast<size_t>(n - j - 1) * sizeof(std::int32_t));
    for (int i = j; i < n - 1; ++i)
        if (kindOf(order[i]) == kind) order[i] -= 4;
    if (n - 1 == 0) {
        std::free(dd->pOrder);
        dd->pOrder = nullptr;
    }
    return removedAt;
}

void QRNXMLNode::detachFromParent(QRNXMLNodeDataTag* dd)
{
    QRNXMLNodeDataTag* pa = dd->pParent;
    if (!pa) return;
    int i = 0;
    while (i < pa->nChild && pa->pChild[i] != dd) ++i;
    if (i >= pa->nChild) return;
    pa->nChild--;
    std::memmove(pa->pChild + i, pa->pChild + i + 1, static_cast<size_t>(pa->nChild - i) * sizeof(*pa->pChild));
    if (pa->nChild == 0) {
        std::free(pa->pChild);
        pa->pChild = nullptr;
    }
    removeOrderElement(pa, eNodeChild, i);
    dd->pParent = nullptr;
}

void QRNXMLNode::exactMemory(QRNXMLNodeDataTag* dd)
{
    if (!dd || !dd->memoryIncrease) return;
    trimArray(dd->pChild, dd->nChild, ARRAY_BLOCK);
    trimArray(dd->pText, dd->nText, ARRAY_BLOCK);
    trimArray(dd->pClear, dd->nClear, ARRAY_BLOCK);
    trimArray(dd->pAttribute, dd->nAttribute, ARRAY_BLOCK);
    trimArray(dd->pOrder, dd->nChild + dd->nText + dd->nClear, ORDER_BLOCK);
    dd->memoryIncrease = 0;
}

int QRNXMLNode::findPosition(int entry) const
{
    if (!d) return -1;
    int n = d->nChild + d->nText + d->nClear;
    for (int j = 0; j < n; ++j)
        if (d->pOrder[j] == entry) return j;
    return -1;
}

// ---------------------------------------------------------------------------
// Reading

bool QRNXMLNode::isEmpty() const { return d == nullptr; }
char QRNXMLNode::isDeclaration() const { return d ? d->isDeclaration : 0; }
const wchar_t* QRNXMLNode::getName() const { return d ? d->lpszName : nullptr; }
QRNXMLNode QRNXMLNode::getParentNode() const { return QRNXMLNode(d ? d->pParent : nullptr); }
int QRNXMLNode::nChildNode() const { return d ? d->nChild : 0; }
int QRNXMLNode::nText() const { return d ? d->nText : 0; }
int QRNXMLNode::nClear() const { return d ? d->nClear : 0; }
int QRNXMLNode::nAttribute() const { return d ? d->nAttribute : 0; }
int QRNXMLNode::nElement() const { return d ? d->nChild + d->nText + d->nClear + d->nAttribute : 0; }

int QRNXMLNode::nChildNode(const wchar_t* name) const
{
    if (!d || !name) return 0;
    int n = 0;
    for (int i = 0; i < d->nChild; ++i)
        if (sameText(d->pChild[i]->lpszName, name)) ++n;
    return n;
}

QRNXMLNode QRNXMLNode::getChildNode(int i) const
{
    if (!d || i < 0 || i >= d->nChild) return QRNXMLNode();
    return QRNXMLNode(d->pChild[i]);
}

QRNXMLNode QRNXMLNode::getChildNode(const wchar_t* name, int* i) const
{
    if (!d || !name) return QRNXMLNode();
    int j = i ? *i : 0;
    if (j < 0) return QRNXMLNode();
    for (; j < d->nChild; ++j) {
        if (sameText(d->pChild[j]->lpszName, name)) {
            if (i) *i = j + 1;
            return QRNXMLNode(d->pChild[j]);
        }
    }
    return QRNXMLNode();
}

QRNXMLNode QRNXMLNode::getChildNode(const wchar_t* name, int j) const
{
    if (!d || !name || j < 0) return QRNXMLNode();
    int i = 0;
    QRNXMLNode r;
    do {
        r = getChildNode(name, &i);
        if (r.isEmpty()) return r;
    } while (j-- > 0);
    return r;
}

QRNXMLNode QRNXMLNode::getChildNodeWithAttribute(const wchar_t* name, const wchar_t* attributeName,
                                                 const wchar_t* attributeValue, int* k) const
{
    if (!d || !name || !attributeName) return QRNXMLNode();
    int i = k ? *k : 0;
    if (i < 0) return QRNXMLNode();
    for (;;) {
        QRNXMLNode x = getChildNode(name, &i);
        if (x.isEmpty()) return x;
        QRNXMLNodeDataTag* c = x.d;
        bool match = false;
        for (int a = 0; a < c->nAttribute; ++a) {
            if (!sameText(c->pAttribute[a].lpszName, attributeName)) continue;
            if (!attributeValue) {
                match = true;
                break;
            }
            if (!c->pAttribute[a].lpszValue) break;
            if (std::wcscmp(c->pAttribute[a].lpszValue, attributeValue) == 0) {
                match = true;
                break;
            }
        }
        if (match) {
            if (k) *k = i;
            return x;
        }
    }
}

QRNXMLAttribute QRNXMLNode::getAttribute(int i) const
{
    if (!d || i < 0 || i >= d->nAttribute) return emptyQRNXMLAttribute;
    return d->pAttribute[i];
}

const wchar_t* QRNXMLNode::getAttributeName(int i) const
{
    if (!d || i < 0 || i >= d->nAttribute) return nullptr;
    return d->pAttribute[i].lpszName;
}

const wchar_t* QRNXMLNode::getAttributeValue(int i) const
{
    if (!d || i < 0 || i >= d->nAttribute) return nullptr;
    return d->pAttribute[i].lpszValue;
}

const wchar_t* QRNXMLNode::getAttribute(const wchar_t* name, int* j) const
{
    if (!d || !name) return nullptr;
    int i = j ? *j : 0;
    if (i < 0) return nullptr;
    for (; i < d->nAttribute; ++i) {
        if (sameText(d->pAttribute[i].lpszName, name)) {
            if (j) *j = i + 1;
            return d->pAttribute[i].lpszValue;
        }
    }
    return nullptr;
}

const wchar_t* QRNXMLNode::getAttribute(const wchar_t* name, int j) const
{
    if (!d || !name || j < 0) return nullptr;
    for (int i = 0; i < d->nAttribute; ++i) {
        if (sameText(d->pAttribute[i].lpszName, name)) {
            if (j == 0) return d->pAttribute[i].lpszValue;
            --j;
        }
    }
    return nullptr;
}

bool QRNXMLNode::isAttributeSet(const wchar_t* name) const
{
    if (!d || !name) return false;
    for (int i = 0; i < d->nAttribute; ++i)
        if (sameText(d->pAttribute[i].lpszName, name)) return true;
    return false;
}

const wchar_t* QRNXMLNode::getText(int i) const
{
    if (!d || i < 0 || i >= d->nText) return nullptr;
    return d->pText[i];
}

QRNXMLClear QRNXMLNode::getClear(int i) const
{
    if (!d || i < 0 || i >= d->nClear) return emptyQRNXMLClear;
    return d->pClear[i];
}

QRNXMLNodeContents QRNXMLNode::enumContents(int i) const
{
    QRNXMLNodeContents c;
    c.etype = eNodeNULL;
    c.attrib = emptyQRNXMLAttribute;
    c.text = nullptr;
    c.clear = emptyQRNXMLClear;
    if (!d || i < 0) return c;
    if (i < d->nAttribute) {
        c.etype = eNodeAttribute;
        c.attrib = d->pAttribute[i];
        return c;
    }
    i -= d->nAttribute;
    if (i >= d->nChild + d->nText + d->nClear) return c;
    std::int32_t e = d->pOrder[i];
    c.etype = static_cast<QRNXMLElementType>(kindOf(e));
    switch (c.etype) {
    case eNodeChild: c.child = QRNXMLNode(d->pChild[indexOf(e)]); break;
    case eNodeText: c.text = d->pText[indexOf(e)]; break;
    case eNodeClear: c.clear = d->pClear[indexOf(e)]; break;
    default: break;
    }
    return c;
}

int QRNXMLNode::indexText(const wchar_t* t) const
{
    if (!d) return -1;
    if (!t) return d->nText ? 0 : -1;
    for (int i = 0; i < d->nText; ++i)
        if (d->pText[i] == t) return i;
    return -1;
}

int QRNXMLNode::indexClear(const wchar_t* v) const
{
    if (!d) return -1;
    if (!v) return d->nClear ? 0 : -1;
    for (int i = 0; i < d->nClear; ++i)
        if (d->pClear[i].lpszValue == v) return i;
    return -1;
}

// ---------------------------------------------------------------------------
// Positions

int QRNXMLNode::positionOfText(int i) const
{
    if (!d || i < 0 || d->nText == 0) return -1;
    if (i >= d->nText) i = d->nText - 1;
    return findPosition(i * 4 + eNodeText);
}

int QRNXMLNode::positionOfText(const wchar_t* t) const { return positionOfText(indexText(t)); }

int QRNXMLNode::positionOfClear(int i) const
{
    if (!d || i < 0 || d->nClear == 0) return -1;
    if (i >= d->nClear) i = d->nClear - 1;
    return findPosition(i * 4 + eNodeClear);
}

int QRNXMLNode::positionOfClear(const wchar_t* v) const { return positionOfClear(indexClear(v)); }

int QRNXMLNode::positionOfClear(QRNXMLClear* cs) const
{
    return cs ? positionOfClear(cs->lpszValue) : positionOfClear(static_cast<const wchar_t*>(nullptr));
}

int QRNXMLNode::positionOfChildNode(int i) const
{
    if (!d || i < 0 || d->nChild == 0) return -1;
    if (i >= d->nChild) i = d->nChild - 1;
    return findPosition(i * 4 + eNodeChild);
}

int QRNXMLNode::positionOfChildNode(QRNXMLNode x) const
{
    if (!d || !x.d) return -1;
    for (int i = 0; i < d->nChild; ++i)
        if (d->pChild[i] == x.d) return findPosition(i * 4 + eNodeChild);
    return -1;
}

int QRNXMLNode::positionOfChildNode(const wchar_t* name, int count) const
{
    if (!name) return positionOfChildNode(count);
    if (!d) return -1;
    if (count < 0) count = 0;
    int last = -1;
    for (int i = 0; i < d->nChild; ++i) {
        if (!sameText(d->pChild[i]->lpszName, name)) continue;
        last = i;
        if (count-- == 0) break;
    }
    if (last < 0) return -1;
    return findPosition(last * 4 + eNodeChild);
}

// ---------------------------------------------------------------------------
// Changing

QRNXMLNode QRNXMLNode::addChild_WOSD(const wchar_t* name, char isDecl, int pos)
{
    if (!name) return QRNXMLNode();
    if (!d) {
        freeText(name);
        return QRNXMLNode();
    }
    QRNXMLNode child(d, name, isDecl);
    if (!child.d) return QRNXMLNode();
    void* a = addToOrder(&pos, d->nChild, d->pChild, sizeof(*d->pChild), eNodeChild);
    if (!a) {
        child.d->pParent = nullptr;
        return QRNXMLNode();
    }
    d->pChild = static_cast<QRNXMLNodeDataTag**>(a);
    d->pChild[pos] = child.d;
    d->nChild++;
    // The new node's first reference is the parent's; the returned handle
    // adds its own.
    QRNXMLNodeDataTag* cd = child.d;
    child.d = nullptr;
    return QRNXMLNode(cd);
}

QRNXMLNode QRNXMLNode::addChild(const wchar_t* name, char isDecl, int pos)
{
    if (!name || !d) return QRNXMLNode();
    wchar_t* copy = stringDup(name);
    if (!copy) return QRNXMLNode();
    return addChild_WOSD(copy, isDecl, pos);
}

QRNXMLNode QRNXMLNode::addChild(QRNXMLNode child, int pos)
{
    if (!child.d || !d) return child;
    QRNXMLNodeDataTag* cd = child.d;
    int n = d->nChild + d->nText + d->nClear;
    if (cd->pParent) {
        if (cd->pParent == d) {
            // Moving within this node: positions behind the old place shift
            // down when it is removed.
            int oldPos = positionOfChildNode(child);
            if (pos >= 0 && pos < n && oldPos >= 0 && oldPos < pos) --pos;
        }
        // The parent's reference moves over to this node.
        detachFromParent(cd);
    } else {
        cd->ref_count++;
    }
    void* a = addToOrder(&pos, d->nChild, d->pChild, sizeof(*d->pChild), eNodeChild);
    if (!a) {
        cd->ref_count--;
        return child;
    }
    d->pChild = static_cast<QRNXMLNodeDataTag**>(a);
    d->pChild[pos] = cd;
    d->nChild++;
    cd->pParent = d;
    return child;
}

QRNXMLAttribute* QRNXMLNode::addAttribute_WOSD(const wchar_t* name, const wchar_t* value)
{
    if (!name || !d) {
        freeText(name);
        freeText(value);
        return &emptyQRNXMLAttribute;
    }
    void* a = growArray(d->pAttribute, d->nAttribute, sizeof(QRNXMLAttribute), d->memoryIncrease != 0, ARRAY_BLOCK);
    if (!a) {
        freeText(name);
        freeText(value);
        return &emptyQRNXMLAttribute;
    }
    d->pAttribute = static_cast<QRNXMLAttribute*>(a);
    QRNXMLAttribute* at = &d->pAttribute[d->nAttribute++];
    at->lpszName = name;
    at->lpszValue = value;
    return at;
}

QRNXMLAttribute* QRNXMLNode::addAttribute(const wchar_t* name, const wchar_t* value)
{
    if (!name || !d) return &emptyQRNXMLAttribute;
    wchar_t* n = stringDup(name);
    if (!n) return &emptyQRNXMLAttribute;
    wchar_t* v = nullptr;
    if (value) {
        v = stringDup(value);
        if (!v) {
            std::free(n);
            return &emptyQRNXMLAttribute;
        }
    }
    return addAttribute_WOSD(n, v);
}

const wchar_t* QRNXMLNode::addText_WOSD(const wchar_t* text, int pos)
{
    if (!text) return nullptr;
    if (!d) {
        freeText(text);
        return nullptr;
    }
    void* a = addToOrder(&pos, d->nText, d->pText, sizeof(*d->pText), eNodeText);
    if (!a) {
        freeText(text);
        return nullptr;
    }
    d->pText = static_cast<const wchar_t**>(a);
    d->pText[pos] = text;
    d->nText++;
    return text;
}

const wchar_t* QRNXMLNode::addText(const wchar_t* text, int pos)
{
    if (!text || !d) return nullptr;
    return addText_WOSD(stringDup(text), pos);
}

QRNXMLClear* QRNXMLNode::addClear_WOSD(const wchar_t* value, const wchar_t* open, const wchar_t* close, int pos)
{
    if (!value) return &emptyQRNXMLClear;
    if (!d) {
        freeText(value);
        return &emptyQRNXMLClear;
    }
    void* a = addToOrder(&pos, d->nClear, d->pClear, sizeof(QRNXMLClear), eNodeClear);
    if (!a) {
        freeText(value);
        return &emptyQRNXMLClear;
    }
    d->pClear = static_cast<QRNXMLClear*>(a);
    QRNXMLClear* c = &d->pClear[pos];
    c->lpszValue = value;
    c->lpszOpenTag = open ? open : CDATA_OPEN;
    c->lpszCloseTag = close ? close : CDATA_CLOSE;
    d->nClear++;
    return c;
}

QRNXMLClear* QRNXMLNode::addClear(const wchar_t* value, const wchar_t* open, const wchar_t* close, int pos)
{
    if (!value || !d) return &emptyQRNXMLClear;
    wchar_t* v = stringDup(value);
    if (!v) return &emptyQRNXMLClear;
    return addClear_WOSD(v, open, close, pos);
}

const wchar_t* QRNXMLNode::updateName_WOSD(const wchar_t* name)
{
    if (!d) {
        freeText(name);
        return nullptr;
    }
    if (d->lpszName != name) {
        freeText(d->lpszName);
        d->lpszName = name;
    }
    return name;
}

const wchar_t* QRNXMLNode::updateName(const wchar_t* name)
{
    if (!d) return nullptr;
    return updateName_WOSD(stringDup(name));
}

QRNXMLAttribute* QRNXMLNode::updateAttribute_WOSD(const wchar_t* value, const wchar_t* name, int i)
{
    if (!d) {
        freeText(value);
        freeText(name);
        return &emptyQRNXMLAttribute;
    }
    if (i < 0 || i >= d->nAttribute) {
        if (name) return addAttribute_WOSD(name, value);
        freeText(value);
        return nullptr;
    }
    QRNXMLAttribute* a = &d->pAttribute[i];
    if (a->lpszValue != value) {
        freeText(a->lpszValue);
        a->lpszValue = value;
    }
    if (name && name != a->lpszName) {
        freeText(a->lpszName);
        a->lpszName = name;
    }
    return a;
}

QRNXMLAttribute* QRNXMLNode::updateAttribute(const wchar_t* value, const wchar_t* name, int i)
{
    if (!d) return &emptyQRNXMLAttribute;
    return updateAttribute_WOSD(stringDup(value), stringDup(name), i);
}

QRNXMLAttribute* QRNXMLNode::updateAttribute_WOSD(const wchar_t* value, const wchar_t* name, const wchar_t* oldName)
{
    if (!d) {
        freeText(value);
        freeText(name);
        return &emptyQRNXMLAttribute;
    }
    if (oldName) {
        for (int i = 0; i < d->nAttribute; ++i)
            if (sameText(d->pAttribute[i].lpszName, oldName)) return updateAttribute_WOSD(value, name, i);
    }
    if (!name) name = stringDup(oldName);
    return addAttribute_WOSD(name, value);
}

QRNXMLAttribute* QRNXMLNode::updateAttribute(const wchar_t* value, const wchar_t* name, const wchar_t* oldName)
{
    if (!d) return &emptyQRNXMLAttribute;
    return updateAttribute_WOSD(stringDup(value), stringDup(name), oldName);
}

QRNXMLAttribute* QRNXMLNode::updateAttribute_WOSD(QRNXMLAttribute* newA, QRNXMLAttribute* oldA)
{
    if (!newA) return &emptyQRNXMLAttribute;
    if (!oldA) return addAttribute_WOSD(newA->lpszName, newA->lpszValue);
    return updateAttribute_WOSD(newA->lpszValue, newA->lpszName, oldA->lpszName);
}

QRNXMLAttribute* QRNXMLNode::updateAttribute(QRNXMLAttribute* newA, QRNXMLAttribute* oldA)
{
    if (!newA) return &emptyQRNXMLAttribute;
    if (!oldA) return addAttribute(newA->lpszName, newA->lpszValue);
    return updateAttribute(newA->lpszValue, newA->lpszName, oldA->lpszName);
}

const wchar_t* QRNXMLNode::updateText_WOSD(const wchar_t* text, int i)
{
    if (!d) {
        freeText(text);
        return nullptr;
    }
    if (!text) return nullptr;
    if (i < 0 || i >= d->nText) return addText_WOSD(text, -1);
    if (d->pText[i] != text) {
        freeText(d->pText[i]);
        d->pText[i] = text;
    }
    return text;
}

const wchar_t* QRNXMLNode::updateText(const wchar_t* text, int i)
{
    if (!d || !text) return nullptr;
    return updateText_WOSD(stringDup(text), i);
}

const wchar_t* QRNXMLNode::updateText_WOSD(const wchar_t* newText, const wchar_t* oldText)
{
    if (!d) {
        freeText(newText);
        return nullptr;
    }
    int i = indexText(oldText);
    if (i < 0) return addText_WOSD(newText, -1);
    return updateText_WOSD(newText, i);
}

const wchar_t* QRNXMLNode::updateText(const wchar_t* newText, const wchar_t* oldText)
{
    if (!d || !newText) return nullptr;
    return updateText_WOSD(stringDup(newText), oldText);
}

QRNXMLClear* QRNXMLNode::updateClear_WOSD(const wchar_t* value, int i)
{
    if (!d) {
        freeText(value);
        return &emptyQRNXMLClear;
    }
    if (!value) return &emptyQRNXMLClear;
    if (i < 0 || i >= d->nClear) return addClear_WOSD(value, CDATA_OPEN, CDATA_CLOSE, -1);
    QRNXMLClear* c = &d->pClear[i];
    if (c->lpszValue != value) {
        freeText(c->lpszValue);
        c->lpszValue = value;
    }
    return c;
}

QRNXMLClear* QRNXMLNode::updateClear(const wchar_t* value, int i)
{
    if (!d || !value) return &emptyQRNXMLClear;
    return updateClear_WOSD(stringDup(value), i);
}

QRNXMLClear* QRNXMLNode::updateClear_WOSD(const wchar_t* newValue, const wchar_t* oldValue)
{
    if (!d) {
        freeText(newValue);
        return &emptyQRNXMLClear;
    }
    int i = indexClear(oldValue);
    if (i < 0) return addClear_WOSD(newValue, CDATA_OPEN, CDATA_CLOSE, -1);
    return updateClear_WOSD(newValue, i);
}

QRNXMLClear* QRNXMLNode::updateClear(const wchar_t* newValue, const wchar_t* oldValue)
{
    if (!d || !newValue) return &emptyQRNXMLClear;
    return updateClear_WOSD(stringDup(newValue), oldValue);
}

QRNXMLClear* QRNXMLNode::updateClear_WOSD(QRNXMLClear* newC, QRNXMLClear* oldC)
{
    if (!oldC || !newC) return nullptr;
    return updateClear_WOSD(newC->lpszValue, oldC->lpszValue);
}

QRNXMLClear* QRNXMLNode::updateClear(QRNXMLClear* newC, QRNXMLClear* oldC)
{
    if (!oldC || !newC) return nullptr;
    return updateClear(newC->lpszValue, oldC->lpszValue);
}

void QRNXMLNode::deleteAttribute(int i)
{
    if (!d || i < 0 || i >= d->nAttribute) return;
    freeText(d->pAttribute[i].lpszName);
    freeText(d->pAttribute[i].lpszValue);
    d->nAttribute--;
    std::memmove(d->pAttribute + i, d->pAttribute + i + 1,
                 static_cast<size_t>(d->nAttribute - i) * sizeof(QRNXMLAttribute));
    if (d->nAttribute == 0) {
        std::free(d->pAttribute);
        d->pAttribute = nullptr;
    }
}

void QRNXMLNode::deleteAttribute(const wchar_t* name)
{
    if (!d || !name) return;
    for (int i = 0; i < d->nAttribute; ++i) {
        if (sameText(d->pAttribute[i].lpszName, name)) {
            deleteAttribute(i);
            return;
        }
    }
}

void QRNXMLNode::deleteAttribute(QRNXMLAttribute* a)
{
    if (a) deleteAttribute(a->lpszName);
}

void QRNXMLNode::deleteText(int i)
{
    if (!d || i < 0 || i >= d->nText) return;
    freeText(d->pText[i]);
    d->nText--;
    std::memmove(d->pText + i, d->pText + i + 1, static_cast<size_t>(d->nText - i) * sizeof(*d->pText));
    if (d->nText == 0) {
        std::free(d->pText);
        d->pText = nullptr;
    }
    removeOrderElement(d, eNodeText, i);
}

void QRNXMLNode::deleteText(const wchar_t* t) { deleteText(indexText(t)); }

void QRNXMLNode::deleteClear(int i)
{
    if (!d || i < 0 || i >= d->nClear) return;
    freeText(d->pClear[i].lpszValue);
    d->nClear--;
    std::memmove(d->pClear + i, d->pClear + i + 1, static_cast<size_t>(d->nClear - i) * sizeof(QRNXMLClear));
    if (d->nClear == 0) {
        std::free(d->pClear);
        d->pClear = nullptr;
    }
    removeOrderElement(d, eNodeClear, i);
}

void QRNXMLNode::deleteClear(const wchar_t* v) { deleteClear(indexClear(v)); }

void QRNXMLNode::deleteClear(QRNXMLClear* cs)
{
    if (cs) deleteClear(indexClear(cs->lpszValue));
}

// ---------------------------------------------------------------------------
// Parser

namespace {

// Reads the next token; moves the index past it. For a clear-section start
// *row is the table row.
const wchar_t* GetNextToken(QRNXML* x, long* length, XMLTokenTypeTag* type, ALLQRNXMLClearTag** row)
{
    const wchar_t* base = x->lpXML;
    const wchar_t* p = base + x->nIndex;
    while (isXMLSpace(*p)) ++p;
    if (*p == 0) {
        x->nIndex = p - base;
        *length = 0;
        *type = eTokenError;
        return p;
    }
    wchar_t c = *p;
    switch (c) {
    case L'<': {
        // Every clear-section open text starts with '<'.
        for (ALLQRNXMLClearTag* r = QRNXMLClearTags; r->lpszOpen; ++r) {
            if (std::wcsncmp(p, r->lpszOpen, r->openTagLen) == 0) {
                x->nIndex = (p - base) + r->openTagLen;
                *row = r;
                *length = r->openTagLen;
                *type = eTokenClear;
                return p;
            }
        }
        if (p[1] == L'?') {
            *type = eTokenDeclaration;
            *length = 2;
        } else if (p[1] == L'/') {
            *type = eTokenTagEnd;
            *length = 2;
        } else {
            *type = eTokenTagStart;
            *length = 1;
        }
        x->nIndex = (p - base) + *length;
        return p;
    }
    case L'=':
        *type = eTokenEquals;
        *length = 1;
        x->nIndex = (p - base) + 1;
        return p;
    case L'>':
        *type = eTokenCloseTag;
        *length = 1;
        x->nIndex = (p - base) + 1;
        return p;
    case L'"':
    case L'\'': {
        const wchar_t* q = p + 1;
        while (*q && *q != c && *q != L'<') ++q;
        if (*q == c) {
            *type = eTokenQuotedText;
            *length = (q - p) + 1;
            x->nIndex = (q - base) + 1;
            return p;
        }
        // No closing quote before the next tag: the quote starts a text.
        break;
    }
    case L'/':
        if (p[1] == L'>') {
            *type = eTokenShortHandClose;
            *length = 2;
            x->nIndex = (p - base) + 2;
            return p;
        }
        break;
    default:
        break;
    }
    // Text token.
    const wchar_t* q = p + 1;
    for (;; ++q) {
        wchar_t t = *q;
        if (t == 0 || t == L'<' || t == L'=' || t == L'>' || (t == L'/' && q[1] == L'>')) {
            x->nIndex = q - base;
            break;
        }
        if (isXMLSpace(t)) {
            x->nIndex = (q - base) + 1;
            break;
        }
    }
    *type = eTokenText;
    *length = q - p;
    return p;
}

}  // namespace

char QRNXMLNode::maybeAddTxT(void* pa, const wchar_t* tokenStart)
{
    QRNXML* x = static_cast<QRNXML*>(pa);
    const wchar_t* s = x->lpszText;
    if (!s) return 1;
    x->lpszText = nullptr;
    const wchar_t* e = tokenStart;
    while (s < e && isXMLSpace(*s)) ++s;
    while (e > s && isXMLSpace(e[-1])) --e;
    if (s == e) return 1;
    wchar_t* t = decodeEntities(s, static_cast<size_t>(e - s), x);
    if (!t) {
        if (x->error == eQRNXMLErrorNone) x->error = eQRNXMLErrorNoQRNXML;
        return 0;
    }
    if (!addText_WOSD(t, -1)) {
        x->error = eQRNXMLErrorNoQRNXML;
        return 0;
    }
    return 1;
}

int QRNXMLNode::parseClearTag(void* pa, ALLQRNXMLClearTag* tag)
{
    QRNXML* x = static_cast<QRNXML*>(pa);
    const wchar_t* content = x->lpXML + x->nIndex;
    const wchar_t* close = tag->lpszClose;
    const wchar_t* end = nullptr;
    if (tag == &QRNXMLClearTags[1]) {
        // DOCTYPE: an internal subset ("[...]") holds '<' and ends at "]>".
        for (const wchar_t* p = content;; ++p) {
            if (*p == 0) {
                x->error = eQRNXMLErrorUnmatchedEndClearTag;
                return 0;
            }
            if (*p == L'>') {
                end = p;
                break;
            }
            if (*p == L'<') {
                end = std::wcsstr(content, DOCTYPE_SUBSET_CLOSE);
                if (!end) {
                    x->error = eQRNXMLErrorUnmatchedEndClearTag;
                    return 0;
                }
                close = DOCTYPE_SUBSET_CLOSE;
                break;
            }
        }
    } else {
        end = std::wcsstr(content, tag->lpszClose);
        if (!end) {
            x->error = eQRNXMLErrorUnmatchedEndClearTag;
            return 0;
        }
    }
    wchar_t* value = dupN(content, static_cast<size_t>(end - content));
    if (!value || addClear_WOSD(value, tag->lpszOpen, close, -1) == &emptyQRNXMLClear) {
        x->error = eQRNXMLErrorNoQRNXML;
        return 0;
    }
    x->nIndex = (end - x->lpXML) + static_cast<long>(std::wcslen(close));
    return 1;
}

int QRNXMLNode::ParseXMLElement(void* pa)
{
    QRNXML* x = static_cast<QRNXML*>(pa);
    QRNXMLNodeDataTag* dd = d;
    const bool isDecl = dd->isDeclaration != 0;
    enum { Content, AttrName, AttrEquals, AttrValue } st;
    if (x->nFirst) {
        x->nFirst = 0;
        st = Content;
    } else {
        st = AttrName;
    }
    const wchar_t* cand = nullptr;
    long candLen = 0;

    // Adds the candidate attribute name without a value.
    auto addCandidate = [&]() -> bool {
        if (isDecl && candLen > 0 && cand[candLen - 1] == L'?') --candLen;
        if (candLen <= 0) return true;
        wchar_t* n = dupN(cand, static_cast<size_t>(candLen));
        if (!n || addAttribute_WOSD(n, nullptr) == &emptyQRNXMLAttribute) {
            x->error = eQRNXMLErrorNoQRNXML;
            return false;
        }
        return true;
    };

    for (;;) {
        long len;
        XMLTokenTypeTag type;
        ALLQRNXMLClearTag* row = nullptr;
        const wchar_t* tok = GetNextToken(x, &len, &type, &row);
        if (type == eTokenError) {
            if (!isDecl && dd->pParent) {
                x->error = eQRNXMLErrorMissingEndTag;
                x->nIndexMissigEndTag = x->nIndex;
            }
            exactMemory(dd);
            return 0;
        }
        switch (st) {
        case Content:
            switch (type) {
            case eTokenTagStart:
            case eTokenDeclaration: {
                if (!maybeAddTxT(x, tok)) return 0;
                long nlen;
                XMLTokenTypeTag ntype;
                const wchar_t* name = GetNextToken(x, &nlen, &ntype, &row);
                if (ntype != eTokenText) {
                    x->error = eQRNXMLErrorMissingTagName;
                    return 0;
                }
                if (x->nDepth >= QRNXML_MAX_DEPTH) {
                    x->error = eQRNXMLErrorInvalidTag;
                    return 0;
                }
                wchar_t* nm = dupN(name, static_cast<size_t>(nlen));
                QRNXMLNode child = addChild_WOSD(nm, type == eTokenDeclaration ? 1 : 0, -1);
                if (child.isEmpty()) {
                    x->error = eQRNXMLErrorNoQRNXML;
                    return 0;
                }
                child.d->memoryIncrease = 1;
                x->nDepth++;
                int ok = child.ParseXMLElement(x);
                x->nDepth--;
                if (!ok) {
                    exactMemory(dd);
                    return 0;
                }
                if (x->cbEndTag) {
                    if (!dd->lpszName) {
                        x->error = eQRNXMLErrorUnmatchedEndTag;
                        return 0;
                    }
                    if (myTagCompare(dd->lpszName, x->lpEndTag) == 0) {
                        x->lpEndTag = nullptr;
                        x->cbEndTag = 0;
                    }
                    exactMemory(dd);
                    return 1;
                }
                break;
            }
            case eTokenTagEnd: {
                if (!maybeAddTxT(x, tok)) return 0;
                long nlen;
                XMLTokenTypeTag ntype;
                const wchar_t* name = GetNextToken(x, &nlen, &ntype, &row);
                if (ntype != eTokenText) {
                    x->error = eQRNXMLErrorMissingEndTagName;
                    return 0;
                }
                long clen;
                XMLTokenTypeTag ctype;
                GetNextToken(x, &clen, &ctype, &row);
                if (ctype != eTokenCloseTag) {
                    x->error = eQRNXMLErrorMissingEndTagName;
                    return 0;
                }
                x->lpszText = x->lpXML + x->nIndex;
                if (myTagCompare(dd->lpszName, name) != 0) {
                    x->error = eQRNXMLErrorMissingEndTag;
                    x->nIndexMissigEndTag = x->nIndex;
                    x->lpEndTag = name;
                    x->cbEndTag = nlen;
                }
                exactMemory(dd);
                return 1;
            }
            case eTokenClear:
                if (!maybeAddTxT(x, tok)) return 0;
                if (!parseClearTag(x, row)) return 0;
                x->lpszText = x->lpXML + x->nIndex;
                break;
            default:
                // Stray '=', '>', '/>' and quotes are part of the text.
                break;
            }
            break;

        case AttrName:
            switch (type) {
            case eTokenText:
                cand = tok;
                candLen = len;
                st = AttrEquals;
                break;
            case eTokenCloseTag:
                x->lpszText = x->lpXML + x->nIndex;
                st = Content;
                break;
            case eTokenShortHandClose:
                x->lpszText = x->lpXML + x->nIndex;
                exactMemory(dd);
                return 1;
            default:
                x->error = eQRNXMLErrorUnexpectedToken;
                return 0;
            }
            break;

        case AttrEquals:
            switch (type) {
            case eTokenText: {
                wchar_t* n = dupN(cand, static_cast<size_t>(candLen));
                if (!n || addAttribute_WOSD(n, nullptr) == &emptyQRNXMLAttribute) {
                    x->error = eQRNXMLErrorNoQRNXML;
                    return 0;
                }
                cand = tok;
                candLen = len;
                break;
            }
            case eTokenEquals:
                st = AttrValue;
                break;
            case eTokenCloseTag:
                x->lpszText = x->lpXML + x->nIndex;
                if (!addCandidate()) return 0;
                st = Content;
                break;
            case eTokenShortHandClose:
                x->lpszText = x->lpXML + x->nIndex;
                if (!addCandidate()) return 0;
                exactMemory(dd);
                return 1;
            default:
                x->error = eQRNXMLErrorUnexpectedToken;
                return 0;
            }
            break;

        case AttrValue:
            if (type == eTokenText || type == eTokenQuotedText) {
                const wchar_t* v = tok;
                long vlen = len;
                if (isDecl && vlen > 0 && v[vlen - 1] == L'?') --vlen;
                if (type == eTokenQuotedText) {
                    ++v;
                    vlen -= 2;
                    if (vlen < 0) vlen = 0;
                }
                wchar_t* value = decodeEntities(v, static_cast<size_t>(vlen), x);
                if (!value) {
                    if (x->error == eQRNXMLErrorNone) x->error = eQRNXMLErrorNoQRNXML;
                    return 0;
                }
                wchar_t* n = dupN(cand, static_cast<size_t>(candLen));
                if (!n || addAttribute_WOSD(n, value) == &emptyQRNXMLAttribute) {
                    if (!n) std::free(value);
                    x->error = eQRNXMLErrorNoQRNXML;
                    return 0;
                }
                st = AttrName;
            } else {
                x->error = eQRNXMLErrorUnexpectedToken;
                return 0;
            }
            break;
        }
    }
}

namespace {

void lineAndColumn(const wchar_t* text, long index, QRNXMLResults* r)
{
    long line = 1;
    long column = 1;
    for (long i = 0; i < index && text[i]; ++i) {
        if (text[i] == L'\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    r->nLine = line > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(line);
    r->nColumn = column > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(column);
}

}  // namespace

QRNXMLNode QRNXMLNode::parseString(const wchar_t* text, const wchar_t* tag, QRNXMLResults* results)
{
    if (!text) {
        if (results) {
            results->error = eQRNXMLErrorNoElements;
            results->nLine = 0;
            results->nColumn = 0;
        }
        return QRNXMLNode();
    }

    QRNXMLNode doc(nullptr, nullptr, 0);
    if (doc.isEmpty()) {
        if (results) {
            results->error = eQRNXMLErrorNoQRNXML;
            results->nLine = 0;
            results->nColumn = 0;
        }
        return QRNXMLNode();
    }
    doc.d->memoryIncrease = 1;

    QRNXML x;
    std::memset(&x, 0, sizeof(x));
    x.lpXML = text;
    x.lpszText = text;
    x.nFirst = 1;
    x.error = eQRNXMLErrorNone;
    doc.ParseXMLElement(&x);
    exactMemory(doc.d);

    QRNXMLNode result = doc;
    if (doc.d->nChild == 1 && doc.d->nAttribute == 0 && doc.d->nText == 0 && doc.d->nClear == 0) {
        result = QRNXMLNode(doc.d->pChild[0]);
    }
    doc.deleteNodeContent(0);

    if (results) {
        results->error = x.error;
        if (x.error != eQRNXMLErrorNone) {
            long at = x.error == eQRNXMLErrorMissingEndTag ? x.nIndexMissigEndTag : x.nIndex;
            lineAndColumn(text, at, results);
        }
    }
    if (x.error > eQRNXMLErrorMissingEndTag) return QRNXMLNode();

    if (tag && *tag && !sameText(result.getName(), tag)) {
        QRNXMLNode where = result;
        QRNXMLNode found;
        int i = 0;
        while (i < where.nChildNode()) {
            QRNXMLNode c = where.getChildNode(i);
            if (sameText(c.getName(), tag)) {
                found = c;
                break;
            }
            if (c.isDeclaration()) {
                where = c;
                i = 0;
                continue;
            }
            ++i;
        }
        if (found.isEmpty()) {
            if (results) {
                results->error = eQRNXMLErrorFirstTagNotFound;
                results->nLine = 0;
                results->nColumn = 0;
            }
            return QRNXMLNode();
        }
        result = found;
    }
    return result;
}

QRNXMLNode QRNXMLNode::parseFile(const QRNString& path, QRNXMLResults* results)
{
    if (results) {
        results->error = eQRNXMLErrorNone;
        results->nLine = 0;
        results->nColumn = 0;
    }
    auto fail = [results](QRNXMLError e) {
        if (results) results->error = e;
        return QRNXMLNode();
    };

    FILE* f = _tfopen(path.c_str(), L"rb");
    if (!f) return fail(eQRNXMLErrorFileNotFound);
    off_t size = -1;
    if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
    if (size == 0) {
        std::fclose(f);
        return fail(eQRNXMLErrorNoQRNXML);
    }
    // A size that cannot be read (or held) means the file cannot be read.
    if (size < 0 || static_cast<unsigned long long>(size) > SIZE_MAX / 2 || fseeko(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return fail(eQRNXMLErrorFileNotFound);
    }
    size_t n = static_cast<size_t>(size);
    // Room for a wide terminator whatever the encoding.
    unsigned char* buf = static_cast<unsigned char*>(std::malloc(n + 4));
    if (!buf) {
        std::fclose(f);
        return fail(eQRNXMLErrorFileNotFound);
    }
    size_t got = std::fread(buf, 1, n, f);
    std::fclose(f);
    if (got != n) {
        std::free(buf);
        return fail(eQRNXMLErrorFileNotFound);
    }
    std::memset(buf + n, 0, 4);

    std::wstring text;
    auto fromUTF32 = [&](size_t from) {
        size_t units = (n - from) / 4;
        text.resize(units);
        for (size_t i = 0; i < units; ++i) {
            const unsigned char* b = buf + from + 4 * i;
            std::uint32_t u = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                              (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
            text[i] = static_cast<wchar_t>(u);
        }
    };

    if (n >= 4 && buf[0] == 0xFF && buf[1] == 0xFE && buf[2] == 0 && buf[3] == 0) {
        fromUTF32(4);
    } else if (n >= 2 && buf[0] == 0xFF && buf[1] == 0xFE) {
        // UTF-16LE, what writeToFile produces.
        size_t units = (n - 2) / 2;
        text.reserve(units);
        for (size_t i = 0; i < units; ++i) {
            unsigned int u = buf[2 + 2 * i] | (buf[3 + 2 * i] << 8);
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
                unsigned int l = buf[2 + 2 * (i + 1)] | (buf[3 + 2 * (i + 1)] << 8);
                if (l >= 0xDC00 && l <= 0xDFFF) {
                    text.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00)));
                    ++i;
                    continue;
                }
            }
            text.push_back(static_cast<wchar_t>(u));
        }
    } else if (n <= static_cast<size_t>(INT_MAX) && IsTextUnicode(buf, static_cast<int>(n))) {
        size_t from = 0;
        if (n >= 2 && buf[0] == 0xEF && buf[1] == 0xFF) from = 2;
        fromUTF32(from);
    } else {
        size_t from = 0;
        if (n >= 3 && buf[0] == 0xEF && buf[1] == 0xBB && buf[2] == 0xBF) from = 3;
        // Narrow text goes through the global locale, as everywhere in the
        // library.
        qrnasn(text, reinterpret_cast<const char*>(buf + from));
    }
    std::free(buf);
    return parseString(text.c_str(), nullptr, results);
}

// ---------------------------------------------------------------------------
// Writer

namespace {

struct Writer
{
    wchar_t* out;   // null: count only
    size_t n;

    void put(wchar_t c)
    {
        if (out) out[n] = c;
        ++n;
    }
    void puts(const wchar_t* s)
    {
        if (!s) return;
        size_t l = std::wcslen(s);
        if (out) std::wmemcpy(out + n, s, l);
        n += l;
    }
    void tabs(int k)
    {
        for (int i = 0; i < k; ++i) put(L'\t');
    }
    void escaped(const wchar_t* s)
    {
        if (out)
            n += writeEscaped(out + n, s);
        else
            n += escapedLength(s);
    }
};

void writeNode(const QRNXMLNode::QRNXMLNodeDataTag* dd, Writer& w, int f)
{
    const bool hasContent = dd->nChild + dd->nText + dd->nClear > 0;
    int cd = f;
    if (dd->lpszName) {
        if (f >= 0) w.tabs(f);
        w.put(L'<');
        if (dd->isDeclaration) w.put(L'?');
        w.puts(dd->lpszName);
        for (int i = 0; i < dd->nAttribute; ++i) {
            const QRNXMLAttribute& a = dd->pAttribute[i];
            if (!a.lpszName || !a.lpszName[0]) continue;
            w.put(L' ');
            w.puts(a.lpszName);
            if (a.lpszValue) {
                w.put(L'=');
                w.put(L'"');
                w.escaped(a.lpszValue);
                w.put(L'"');
            }
        }
        if (dd->isDeclaration) {
            w.put(L'?');
            w.put(L'>');
        } else if (hasContent) {
            w.put(L'>');
        } else {
            w.put(L'/');
            w.put(L'>');
        }
        if (f >= 0) w.put(L'\n');
        if (f >= 0 && !dd->isDeclaration) cd = f + 1;
    }

    const int n = dd->nChild + dd->nText + dd->nClear;
    for (int j = 0; j < n; ++j) {
        std::int32_t e = dd->pOrder[j];
        switch (kindOf(e)) {
        case eNodeChild: writeNode(dd->pChild[indexOf(e)], w, cd); break;
        case eNodeText: {
            const wchar_t* t = dd->pText[indexOf(e)];
            if (!t || !t[0]) break;
            if (cd >= 0) w.tabs(cd);
            w.escaped(t);
            if (cd >= 0) w.put(L'\n');
            break;
        }
        case eNodeClear: {
            const QRNXMLClear& c = dd->pClear[indexOf(e)];
            if (cd >= 0 && c.lpszOpenTag && c.lpszOpenTag[0]) w.tabs(cd);
            w.puts(c.lpszOpenTag);
            w.puts(c.lpszValue);
            w.puts(c.lpszCloseTag);
            if (cd >= 0) w.put(L'\n');
            break;
        }
        default: break;
        }
    }

    if (dd->lpszName && !dd->isDeclaration && hasContent) {
        if (f >= 0) w.tabs(f);
        w.put(L'<');
        w.put(L'/');
        w.puts(dd->lpszName);
        w.put(L'>');
        if (f >= 0) w.put(L'\n');
    }
}

}  // namespace

int QRNXMLNode::CreateQRNXMLSTRingR(QRNXMLNodeDataTag* node, wchar_t* buffer, unsigned long /*size*/, int nFormat)
{
    if (!node) return 0;
    Writer w{buffer, 0};
    writeNode(node, w, nFormat < 0 ? -1 : nFormat);
    return w.n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(w.n);
}

wchar_t* QRNXMLNode::createQRNXMLSTRing(int nFormat, int* length) const
{
    if (length) *length = 0;
    if (!d) return nullptr;
    const int f = nFormat ? 0 : -1;
    Writer counter{nullptr, 0};
    writeNode(d, counter, f);
    wchar_t* buf = static_cast<wchar_t*>(std::malloc((counter.n + 1) * sizeof(wchar_t)));
    if (!buf) return nullptr;
    Writer w{buf, 0};
    writeNode(d, w, f);
    buf[w.n] = 0;
    if (length) *length = w.n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(w.n);
    return buf;
}

QRNXMLError QRNXMLNode::writeToFile(const wchar_t* path, const char* /*encoding*/, char nFormat) const
{
    wchar_t* text = nullptr;
    size_t length = 0;
    if (d) {
        const int f = nFormat ? 0 : -1;
        Writer counter{nullptr, 0};
        writeNode(d, counter, f);
        text = static_cast<wchar_t*>(std::malloc((counter.n + 1) * sizeof(wchar_t)));
        if (!text) return eQRNXMLErrorCannotWriteFile;
        Writer w{text, 0};
        writeNode(d, w, f);
        text[w.n] = 0;
        length = w.n;
    }

    FILE* fp = _tfopen(path, L"wb");
    if (!fp) {
        std::free(text);
        return eQRNXMLErrorCannotOpenWriteFile;
    }
    bool ok = true;
    std::vector<unsigned char> chunk;
    chunk.reserve(1 << 16);
    auto flush = [&]() {
        if (!chunk.empty() && std::fwrite(chunk.data(), 1, chunk.size(), fp) != chunk.size()) ok = false;
        chunk.clear();
    };
    auto unit = [&](unsigned int u) {
        chunk.push_back(static_cast<unsigned char>(u & 0xFF));
        chunk.push_back(static_cast<unsigned char>((u >> 8) & 0xFF));
        if (chunk.size() >= (1 << 16) - 4) flush();
    };
    auto ch = [&](wchar_t c) {
        std::uint32_t v = static_cast<std::uint32_t>(c);
        if (v <= 0xFFFF) {
            unit(v);
        } else if (v <= 0x10FFFF) {
            v -= 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(0xFFFD);   // not representable in UTF-16
        }
    };

    chunk.push_back(0xFF);
    chunk.push_back(0xFE);
    if (!isDeclaration()) {
        for (const wchar_t* p = L"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n"; *p; ++p) ch(*p);
    }
    for (size_t i = 0; i < length; ++i) ch(text[i]);
    flush();
    std::free(text);
    if (std::fclose(fp) != 0) ok = false;
    return ok ? eQRNXMLErrorNone : eQRNXMLErrorCannotWriteFile;
}

const wchar_t* QRNXMLNode::getError(QRNXMLError e)
{
    switch (static_cast<int>(e)) {
    case 0: return L"No error";
    case 1: return L"Warning: Unmatched end tag";
    case 2: return L"Error: No QRNXML data";
    case 3: return L"Error: First token not start tag";
    case 4: return L"Error: Missing start tag name";
    case 5: return L"Error: Missing end tag name";
    case 6: return L"Error: Unmatched quote";
    case 7: return L"Error: Unmatched end tag";
    case 8: return L"Error: Unmatched clear tag end";
    case 9: return L"Error: Unexpected token found";
    case 10: return L"Error: Invalid tag found";
    case 11: return L"Error: No elements found";
    case 12: return L"Error: File not found";
    case 13: return L"Error: First Tag not found";
    case 14: return L"Error: Unknown character entity";
    case 15: return L"Error: unable to convert between UNICODE and MultiByte chars";
    case 16: return L"Error: unable to open file for writing";
    case 17: return L"Error: cannot write into file";
    case 18: return L"Warning: Base64-string length is not a multiple of 4";
    case 19: return L"Error: Base64-string contains an illegal character";
    case 20: return L"Warning: Base64-string is truncated";
    case 21: return L"Error: Base64 decode output buffer is too small";
    default: return L"Unknown";
    }
}

ALLQRNXMLClearTag* QRNXMLNode::getClearTagTable() { return QRNXMLClearTags; }

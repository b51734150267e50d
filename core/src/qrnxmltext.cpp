// XML text: exact copies, escaping of the five special characters and decoding
// of entities and character references.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "qrncore/qrnxmlParser.h"
#include "qrnxmltext.h"

namespace {

// One of the five predefined entities: its text with ampersand and semicolon, its length in wide
// characters, and the character it stands for.
struct XMLCharacterEntity {
  const wchar_t* s;
  int l;
  wchar_t c;
};

// writeEscaped picks entries by their position here, and the null entry ends the search in
// decodeEntitiesInto.
const XMLCharacterEntity XMLEntities[] = {{L"&amp;", 5, L'&'},   {L"&lt;", 4, L'<'},
                                          {L"&gt;", 4, L'>'},    {L"&quot;", 6, L'"'},
                                          {L"&apos;", 6, L'\''}, {nullptr, 0, 0}};

}  // namespace

namespace tavro::qrncore {

// The copy is malloc'ed with a terminator after n characters and is the caller's to free; s is not
// read when n is 0.
wchar_t* dupN(const wchar_t* s, size_t n) {
  wchar_t* r = static_cast<wchar_t*>(std::malloc((n + 1) * sizeof(wchar_t)));
  if (!r) return nullptr;
  if (n) std::wmemcpy(r, s, n);
  r[n] = 0;
  return r;
}

// A null text equals nothing, not even another null.
bool sameText(const wchar_t* a, const wchar_t* b) { return a && b && std::wcscmp(a, b) == 0; }

// The length writeEscaped produces, without terminator; each case adds the length of the entity
// for that character, so L"a<b" gives 1 + 4 + 1 = 6.
size_t escapedLength(const wchar_t* s) {
  size_t n = 0;
  for (; *s; ++s) {
    switch (*s) {
      case L'&':
        n += 5;
        break;
      case L'<':
      case L'>':
        n += 4;
        break;
      case L'"':
      case L'\'':
        n += 6;
        break;
      default:
        n += 1;
        break;
    }
  }
  return n;
}

// Writes no terminator; d needs room for escapedLength(s) characters.
size_t writeEscaped(wchar_t* d, const wchar_t* s) {
  wchar_t* start = d;
  for (; *s; ++s) {
    const XMLCharacterEntity* e = nullptr;
    switch (*s) {
      case L'&':
        e = &XMLEntities[0];
        break;
      case L'<':
        e = &XMLEntities[1];
        break;
      case L'>':
        e = &XMLEntities[2];
        break;
      case L'"':
        e = &XMLEntities[3];
        break;
      case L'\'':
        e = &XMLEntities[4];
        break;
      default:
        *d++ = *s;
        continue;
    }
    std::wmemcpy(d, e->s, e->l);
    d += e->l;
  }
  return static_cast<size_t>(d - start);
}

// Returns the decoded length, or kDecodeFailed after setting state's error for an unknown entity
// or for a numeric reference that meets a non-digit or the end before its semicolon.
size_t decodeEntitiesInto(const wchar_t* s, size_t n, wchar_t* out, QRNXML* state) {
  // out may be s itself or lie before it: every character is read before the
  // place it is written to is reached, as decoding never lengthens the text.
  size_t o = 0;
  size_t i = 0;
  while (i < n) {
    const wchar_t* amp = std::wmemchr(s + i, L'&', n - i);
    const size_t run = amp ? static_cast<size_t>(amp - (s + i)) : n - i;
    // Moving is skipped while out is s itself and nothing has been decoded yet.
    if (out + o != s + i) std::wmemmove(out + o, s + i, run);
    o += run;
    i += run;
    if (i >= n) break;
    // A numeric reference needs at least one character after "&#"; "&#x41;" decodes as hex to 0x41
    // and "&#65;" as decimal to 65.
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
        if (state) state->error = eQRNXMLErrorUnknownCharacterEntity;
        return kDecodeFailed;
      }
      out[o++] = static_cast<wchar_t>(value);
      i = j + 1;
      continue;
    }
    // Named entities are matched against the table up to its null entry; the length check keeps
    // the comparison inside the n characters.
    const XMLCharacterEntity* e = XMLEntities;
    for (; e->s; ++e) {
      if (i + static_cast<size_t>(e->l) <= n && std::wcsncmp(s + i, e->s, e->l) == 0) break;
    }
    if (!e->s) {
      if (state) state->error = eQRNXMLErrorUnknownCharacterEntity;
      return kDecodeFailed;
    }
    out[o++] = e->c;
    i += e->l;
  }
  return o;
}

// The result is malloc'ed, and null on null input, failed allocation or a bad entity.
wchar_t* decodeEntities(const wchar_t* s, size_t n, QRNXML* state) {
  if (!s) return nullptr;
  // The common case: nothing to decode.
  if (!std::wmemchr(s, L'&', n)) return dupN(s, n);
  // Decoding never lengthens the text.
  wchar_t* out = static_cast<wchar_t*>(std::malloc((n + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  const size_t o = decodeEntitiesInto(s, n, out, state);
  if (o == kDecodeFailed) {
    std::free(out);
    return nullptr;
  }
  out[o] = 0;
  return out;
}

}  // namespace tavro::qrncore

using namespace tavro::qrncore;

// An n of zero or less copies the whole string up to its terminator.
wchar_t* stringDup(const wchar_t* s, int n) {
  if (!s) return nullptr;
  size_t len = n > 0 ? static_cast<size_t>(n) : std::wcslen(s);
  return dupN(s, len);
}

int lengthQRNXMLSTRing(const wchar_t* source) {
  if (!source) return 0;
  return static_cast<int>(escapedLength(source));
}

// The size is not used: dest must hold escapedLength(source) + 1 characters. A null source yields
// an empty string.
wchar_t* toQRNXMLSTRing(wchar_t* dest, unsigned long /*size*/, const wchar_t* source) {
  if (!dest) return dest;
  size_t n = source ? writeEscaped(dest, source) : 0;
  dest[n] = 0;
  return dest;
}

// Allocates exactly the escaped length plus the terminator; the caller frees the result.
wchar_t* toQRNXMLSTRing(const wchar_t* source) {
  size_t n = source ? escapedLength(source) : 0;
  wchar_t* r = static_cast<wchar_t*>(std::malloc((n + 1) * sizeof(wchar_t)));
  if (!r) return nullptr;
  return toQRNXMLSTRing(r, static_cast<unsigned long>(n + 1), source);
}

// Decodes at most n characters, stopping at an earlier NUL; an n of zero or less gives an empty
// string, unlike stringDup.
wchar_t* fromQRNXMLSTRing(const wchar_t* s, int n, QRNXML* state) {
  if (!s) return nullptr;
  size_t len = n > 0 ? ::wcsnlen(s, static_cast<size_t>(n)) : 0;
  return decodeEntities(s, len, state);
}

// Returns 0 when text starts with name followed by whitespace, '/', '<', '=' or '>', so "a>"
// matches name "a" but "ab" and "a" alone do not; null input gives 1.
int myTagCompare(const wchar_t* name, const wchar_t* text) {
  if (!name || !text) return 1;
  size_t l = std::wcslen(name);
  if (std::wcsncmp(name, text, l) != 0) return 1;
  wchar_t c = text[l];
  if (c == 0) return 1;
  if (isXMLSpace(c) || c == L'/' || c == L'<' || c == L'=' || c == L'>') return 0;
  return 1;
}

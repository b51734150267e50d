// Formatting of QRNString: the format conversion from the library's
// convention to the POSIX wide-printf one, and Format / AppendFormat.
#include <cstdarg>
#include <cstddef>
#include <cwchar>
#include <memory>

#include "qrncore/qrnstring.h"

namespace {

// Characters FormatV formats into on the stack before it needs the heap.
const std::size_t kFormatStackChars = 1024;

}  // namespace

// ---------------------------------------------------------------------------
// Format conversion

QRNFormatConverter::QRNFormatConverter(const wchar_t* fmt) : m_format(fmt), m_count(0) {
  if (fmt == nullptr) return;
  const wchar_t* p = fmt;
  while (*p != L'\0') {
    const wchar_t c = *p++;
    Emit(c);
    if (c != L'%') continue;
    while (*p == L' ' || *p == L'#' || *p == L'+' || *p == L'-' || *p == L'0') Emit(*p++);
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
    // A format that ends inside a specification ends the scan: a size letter
    // taken there was never emitted, so a converted format drops it (an
    // untouched format is handed over whole anyway).
    if (*p == L'\0') break;
    const wchar_t x = *p++;
    if (x == L'S' || x == L'C') {
      if (sizeLetter == L'l') Emit(L'l');
      InsertFmtChar(x == L'S' ? L's' : L'c');
    } else if ((x == L's' || x == L'c') && sizeLetter == L'\0') {
      InsertFmtChar(L'l');
      Emit(x);
    } else {
      if (sizeLetter != L'\0') Emit(sizeLetter);
      Emit(x);
    }
  }
}

QRNFormatConverter::operator const wchar_t*() const {
  return m_format != nullptr ? m_format : m_converted.c_str();
}

const wchar_t* QRNFormatConverter::SkipDigits(const wchar_t* p) {
  while (*p >= L'0' && *p <= L'9') Emit(*p++);
  return p;
}

void QRNFormatConverter::Emit(wchar_t ch) {
  if (m_format != nullptr)
    ++m_count;
  else
    m_converted.push_back(ch);
}

void QRNFormatConverter::InsertFmtChar(wchar_t ch) {
  if (m_format != nullptr) CopyAllBefore();
  m_converted.push_back(ch);
}

void QRNFormatConverter::CopyAllBefore() {
  // Room for the rest of the format and a few inserted letters, so that the
  // copy grows only once.
  const std::size_t held = static_cast<std::size_t>(m_count);
  m_converted.reserve(held + std::wcslen(m_format + held) + 8);
  m_converted.std::wstring::assign(m_format, held);
  m_format = nullptr;
}
// ---------------------------------------------------------------------------
// Formatting

int QRNString::Format(const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int r = FormatV(fmt, args);
  va_end(args);
  return r;
}

int QRNString::FormatV(const wchar_t* fmt, va_list args) {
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

int QRNString::AppendFormat(const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int r = AppendFormatV(fmt, args);
  va_end(args);
  return r;
}

int QRNString::AppendFormatV(const wchar_t* fmt, va_list args) {
  if (fmt == nullptr) return QRN_SUCCESS;
  const QRNFormatConverter converted(fmt);
  wchar_t buf[1024];
  const int r = std::vswprintf(buf, 1023, converted, args);
  if (r > 0) append(buf, static_cast<std::size_t>(r));
  return QRN_SUCCESS;
}

#pragma once

#include <cstdarg>
#include <cstdint>
#include <locale>
#include <memory>
#include <string>

#include "qrncore/qrnexport.h"
#include "qrncore/qrnresult.h"

// The core library's text type: std::wstring plus a method interface in
// which members return a status (63 success, 64 invalid request) and hand
// their result back through a reference out-parameter. Narrow (char) text is
// converted through the global C++ locale's codecvt facet; the library never
// sets a locale, the host program does.
class QRNCORE_API QRNString : public std::wstring {
 public:
  QRNString() = default;
  QRNString(const QRNString&) = default;
  QRNString(QRNString&&) noexcept = default;
  QRNString(const char* text);
  QRNString(const std::string& text);
  QRNString(const wchar_t* text);
  QRNString(const std::wstring& text);
  QRNString(const wchar_t* text, unsigned long n);
  QRNString(unsigned long n, wchar_t ch,
            const std::allocator<wchar_t>& alloc = std::allocator<wchar_t>());
  QRNString(std::wstring::const_iterator first, std::wstring::const_iterator last);
  ~QRNString() = default;

  QRNString& operator=(const QRNString& other);
  QRNString& operator=(QRNString&& other) noexcept;
  QRNString& operator=(const std::wstring& other);
  QRNString& operator=(const char* text);
  QRNString& operator=(const std::string& text);
  QRNString& operator=(const wchar_t* text);
  QRNString& operator=(wchar_t ch);

  int assign(unsigned long n, wchar_t ch);
  int assign(const wchar_t* text, unsigned long n);
  int assign(const wchar_t* text);
  int assign(const std::wstring& s);
  int assign(std::wstring::const_iterator first, std::wstring::const_iterator last);
  int assign(const QRNString& s);  // up to the first NUL of s
  int assign(const QRNString& s, unsigned long start, unsigned long count);
  int assign(const std::wstring& s, unsigned long start, unsigned long count);

  QRNString& operator+=(const QRNString& s);
  QRNString& operator+=(const std::wstring& s);
  QRNString& operator+=(wchar_t ch);
  QRNString& operator+=(const wchar_t* text);
  QRNString& operator+=(const char* text);
  QRNString& operator+=(const std::string& text);

  // Size and buffer.
  int GetLength(int& n) const;
  int GetNumberOfBytes(int& n) const;
  int GetAllocLength(int& n);
  int IsEmpty(bool& e) const;
  int Empty();
  wchar_t* GetBuffer(int n);
  int ReleaseBuffer(int n);
  wchar_t* GetBufferSetLength(int n);
  int FreeExtra();
  int GetAt(int i, wchar_t& ch) const;
  int SetAt(int i, wchar_t ch);
  // The index must be below the length; a bad index never touches memory
  // outside the text (it yields a scratch NUL character instead).
  wchar_t& operator[](unsigned int i);
  const wchar_t& operator[](unsigned int i) const;
  wchar_t& operator[](int i);
  const wchar_t& operator[](int i) const;
  wchar_t& operator[](unsigned long i);
  const wchar_t& operator[](unsigned long i) const;
  operator wchar_t const*() const { return c_str(); }

  // Search and extraction. A position of -1 means "not found".
  int Find(wchar_t ch, int& pos) const;
  int Find(wchar_t ch, int start, int& pos) const;
  int Find(const wchar_t* s, int& pos) const;
  int Find(const wchar_t* s, int start, int& pos) const;
  int FindOneOf(const wchar_t* set, int& pos) const;
  int ReverseFind(wchar_t ch, int& pos) const;
  int ReverseFind(int& pos, const wchar_t* s, unsigned long start) const;
  int Left(int n, QRNString& out) const;
  int Right(int n, QRNString& out) const;
  int Mid(int first, int count, QRNString& out) const;
  int Mid(int first, QRNString& out) const;
  int SpanIncluding(const wchar_t* set, QRNString& out) const;
  int SpanExcluding(const wchar_t* set, QRNString& out) const;

  // Editing.
  int Insert(int i, wchar_t ch, int& newLength);
  int Insert(int i, const wchar_t* s, int& newLength);
  int Delete(int& newLength, int index, int count);
  int Remove(wchar_t ch, int& count);
  int Replace(wchar_t from, wchar_t to, int& count);
  int Replace(const wchar_t* from, const wchar_t* to, int& count);
  int MakeReverse();
  int TrimLeft();
  int TrimRight();
  int Trim();
  int TrimLeft(wchar_t ch);
  int TrimLeft(const wchar_t* set);
  int TrimRight(wchar_t ch);
  int TrimRight(const wchar_t* set);
  int Normalize();

  // Case and comparison.
  int ToUpper(const std::locale& loc);
  int ToLower(const std::locale& loc);
  int MakeUpper();
  int MakeLower();
  int Compare(const wchar_t* s, int& r) const;
  int CompareNoCase(const wchar_t* s, int& r) const;
  int Equals(const wchar_t* s, bool& equal, bool caseSensitive) const;
  int Collate(std::wstring other, int& r) const;
  int CollateNoCase(std::wstring other, int& r) const;

  // Conversions. ConvertToMultiByte: dst must hold length + 1 bytes.
  int ConvertToMultiByte(char* dst) const;
  static int wideToUTF8ByteLen(const wchar_t* s, unsigned int& n);
  static int wideToUTF8(char* dst, const wchar_t* src, unsigned int size, unsigned int& n);
  static int UTF8ToWideCharLen(const char* s, unsigned int& n);
  static int UTF8ToWide(wchar_t* dst, const char* src, unsigned int size, unsigned int& n);

  // Formatting: %s and %c take wide arguments, %S and %C narrow ones.
  int Format(const wchar_t* fmt, ...);
  int FormatV(const wchar_t* fmt, va_list args);
  int AppendFormat(const wchar_t* fmt, ...);
  int AppendFormatV(const wchar_t* fmt, va_list args);
};

QRNCORE_API QRNString operator+(const QRNString& a, const QRNString& b);
QRNCORE_API QRNString operator+(const QRNString& a, const wchar_t* b);
QRNCORE_API QRNString operator+(const wchar_t* a, const QRNString& b);
QRNCORE_API QRNString operator+(const QRNString& a, wchar_t b);
QRNCORE_API QRNString operator+(const char* a, const QRNString& b);
QRNCORE_API QRNString operator+(const QRNString& a, const char* b);

// dst = narrow conversion of src through the global locale.
QRNCORE_API void qrnasn(std::wstring& dst, const std::string& src);
QRNCORE_API void qrnasn(std::wstring& dst, const char* src);

// Global-locale collation of b's lowered copy against a's lowered copy.
QRNCORE_API int qrnicoll(const wchar_t* a, unsigned long na, const wchar_t* b, unsigned long nb);

// Rewrites a format written for "%s/%c take wide arguments" into the POSIX
// wide-printf convention. A format that needs no change is not copied.
class QRNCORE_API QRNFormatConverter {
 public:
  explicit QRNFormatConverter(const wchar_t* fmt);

  // The format to hand to the formatter.
  operator const wchar_t*() const;

 private:
  const wchar_t* SkipDigits(const wchar_t* p);
  void InsertFmtChar(wchar_t ch);
  void CopyAllBefore();
  void Emit(wchar_t ch);

  QRNString m_converted;
  const wchar_t* m_format;
  std::int32_t m_count;
};

class QRNCORE_API QRNStringLessNoCase {
 public:
  int operator()(const QRNString& a, const QRNString& b, bool& result) const;
};

class QRNCORE_API QRNStringEqualsNoCase {
 public:
  int operator()(const QRNString& a, const QRNString& b, bool& result) const;
};

template <typename CharT>
class QRNToUpper {
 public:
  explicit QRNToUpper(const std::locale& loc) : m_loc(loc) {}
  CharT operator()(CharT ch) const { return std::use_facet<std::ctype<CharT>>(m_loc).toupper(ch); }

 private:
  std::locale m_loc;
};

template <typename CharT>
class QRNToLower {
 public:
  explicit QRNToLower(const std::locale& loc) : m_loc(loc) {}
  CharT operator()(CharT ch) const { return std::use_facet<std::ctype<CharT>>(m_loc).tolower(ch); }

 private:
  std::locale m_loc;
};

template <typename CharT>
struct NotSpace {
  bool operator()(CharT ch) const {
    return !std::use_facet<std::ctype<CharT>>(std::locale()).is(std::ctype_base::space, ch);
  }
};

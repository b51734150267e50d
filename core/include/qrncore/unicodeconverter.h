#pragma once

#include <ostream>
#include <string>

#include "qrncore/qrnexport.h"

// Conversions between wide text (32-bit wchar_t) and UTF-8. All lengths
// count the terminating zero.
class QRNCORE_API UnicodeConverter {
 public:
  // Bytes of the UTF-8 form including the zero byte; 0 for null, 1 for "".
  static unsigned int wideToUTF8ByteLen(const wchar_t* text);
  // Writes at most destSize bytes (zero included), never splitting a
  // character; returns bytes written including the zero. Null text: 0.
  // Null dest or destSize 0: writes nothing, returns wideToUTF8ByteLen(text).
  static unsigned int wideToUTF8(char* dest, const wchar_t* text, unsigned int destSize);
  // Wide characters of the decoded form including the zero; 0 for null.
  static unsigned int UTF8ToWideCharLen(const char* text);
  // Writes at most destSize characters (zero included); returns the count
  // written including the zero. Null text: 0. Null dest or destSize 0:
  // writes nothing, returns UTF8ToWideCharLen(text).
  static unsigned int UTF8ToWide(wchar_t* dest, const char* text, unsigned int destSize);
};

// 8-bit stream on the process's standard output buffer; wide text is written
// by converting it with wideToUTF8 and inserting the bytes.
class QRNCORE_API utOutputStream : public std::ostream {
 public:
  utOutputStream();
  ~utOutputStream() override;

  // out = UTF-8 form of text (empty for null); returns 0.
  static int wideToUTF8(const wchar_t* text, std::string& out);
};

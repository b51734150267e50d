// The byte-pattern searcher behind every search of the filter.
#pragma once

#include <cstddef>

namespace tavro::psfilter {

// Byte-pattern searcher used by every search of the filter. The skip table lets
// a scan of a 128 KiB buffer look at only a fraction of its bytes.
class BoyerMoore {
 public:
  BoyerMoore(const char* pattern, short length, const void* data, long dataLength);
  virtual ~BoyerMoore();

  virtual void SetSearchString(const char* pattern, short length);
  virtual void SetSearchString(const unsigned char* lengthPrefixed);
  virtual void GetSearchString(char* out);
  virtual void SetSearchData(const void* data, long length);
  virtual long Search();
  virtual long Search(long offset, const char* pattern, short length);
  virtual long Search(long offset, const unsigned char* lengthPrefixed);
  virtual void SetCaseSensitve(bool sensitive);
  virtual bool GetCaseSensitive();
  virtual short GetSearchStringLength();
  virtual void PrepareSearchData();
  virtual void CleanupSearchData();
  virtual void BuildSkipTable();

  const char* Pattern() const { return reinterpret_cast<const char*>(pattern_); }
  // The pattern byte that is least likely in PostScript text: data without it holds
  // no match. Meaningless for an empty pattern.
  unsigned char RarestByte() const { return pattern_[anchor_]; }

  // Searches `data` of `length` bytes in one call; the filter's loops use this.
  long SearchIn(const void* data, long length) {
    SetSearchData(data, length);
    return Search();
  }

 private:
  unsigned char skip_[256];
  unsigned char pattern_[256];
  short patternLength_ = 0;
  const unsigned char* data_ = nullptr;
  long dataLength_ = 0;
  long startOffset_ = 0;
  const unsigned char* current_ = nullptr;
  bool foldCase_ = false;
  // The pattern byte that is least likely in PostScript text; the exact-case
  // search looks for it with memchr and falls back to the skip table when it
  // turns out to be common in the data.
  short anchor_ = 0;
  long SkipTableSearch(long r) const;
};

// First occurrence of `pattern` that begins and ends within the first n bytes of
// `text`; the search stops at a NUL byte of the text. An empty pattern matches at
// the start. Returns the index or -1.
long strnstr(const char* text, const char* pattern, long n);
long strnstr(const char* text, const char* pattern, long patternLength, long n);

}  // namespace tavro::psfilter

#include "boyer_moore.h"

#include <cctype>
#include <cstring>

namespace tavro::psfilter {

namespace {
inline unsigned char Fold(unsigned char c, bool fold) {
  return fold ? static_cast<unsigned char>(std::tolower(c)) : c;
}
}  // namespace

static int Commonness(unsigned char c);

BoyerMoore::BoyerMoore(const char* pattern, short length, const void* data, long dataLength) {
  std::memset(skip_, 0, sizeof skip_);
  std::memset(pattern_, 0, sizeof pattern_);
  SetSearchString(pattern, length);
  if (data != nullptr) SetSearchData(data, dataLength);
}

BoyerMoore::~BoyerMoore() = default;

void BoyerMoore::SetSearchString(const char* pattern, short length) {
  // A pattern that does not fit the searcher is dropped rather than cut short:
  // a shorter pattern would match text it was never meant to.
  if (pattern == nullptr || length < 0 || length > 255) length = 0;
  patternLength_ = length;
  if (length > 0) std::memcpy(pattern_, pattern, static_cast<size_t>(length));
  pattern_[length] = 0;
  BuildSkipTable();
}

void BoyerMoore::SetSearchString(const unsigned char* lengthPrefixed) {
  if (lengthPrefixed == nullptr) return SetSearchString(nullptr, 0);
  SetSearchString(reinterpret_cast<const char*>(lengthPrefixed + 1), lengthPrefixed[0]);
}

void BoyerMoore::GetSearchString(char* out) {
  // Length-prefixed, the form SetSearchString(unsigned char*) takes.
  out[0] = static_cast<char>(patternLength_);
  std::memcpy(out + 1, pattern_, static_cast<size_t>(patternLength_));
}

void BoyerMoore::SetSearchData(const void* data, long length) {
  data_ = static_cast<const unsigned char*>(data);
  dataLength_ = data_ ? length : 0;
  startOffset_ = 0;
}

void BoyerMoore::PrepareSearchData() { current_ = data_ ? data_ + startOffset_ : nullptr; }

void BoyerMoore::CleanupSearchData() {}

void BoyerMoore::SetCaseSensitve(bool sensitive) {
  foldCase_ = !sensitive;
  BuildSkipTable();
}

bool BoyerMoore::GetCaseSensitive() { return !foldCase_; }

short BoyerMoore::GetSearchStringLength() { return patternLength_; }

void BoyerMoore::BuildSkipTable() {
  const int n = patternLength_;
  anchor_ = 0;
  for (int j = 0; j < n; ++j)
    if (Commonness(pattern_[j]) < Commonness(pattern_[anchor_])) anchor_ = static_cast<short>(j);
  const unsigned char fill = static_cast<unsigned char>(n);
  std::memset(skip_, fill, sizeof skip_);
  for (int j = 0; j < n; ++j) {
    skip_[Fold(pattern_[j], foldCase_)] = static_cast<unsigned char>(n - 1 - j);
    if (foldCase_) skip_[std::toupper(pattern_[j])] = static_cast<unsigned char>(n - 1 - j);
  }
}

// How common a byte is in PostScript programs: letters, digits and blanks are
// everywhere, DSC markers such as '%' or '*' are rare inside page descriptions.
static int Commonness(unsigned char c) {
  if (c == ' ' || c == '\n' || c == '\r' || c == '\t') return 9;
  if (c >= 'a' && c <= 'z') return 8;
  if (c >= '0' && c <= '9') return 7;
  if (c >= 'A' && c <= 'Z') return 6;
  if (c == '/' || c == '(' || c == ')' || c == '.' || c == '-' || c == '{' || c == '}' ||
      c == '[' || c == ']' || c == '<' || c == '>' || c == ':')
    return 5;
  if (c < 0x20 || c >= 0x80) return 3;
  if (c == '%') return 2;  // starts every DSC line
  return 1;                // '*', '!', '@', ...
}

// The search of the skip table: r is the candidate end index of the first
// window to try. Returns the match index or -1.
long BoyerMoore::SkipTableSearch(long r) const {
  const long n = patternLength_;
  const long length = dataLength_ - startOffset_;
  const unsigned char* d = current_;
  const unsigned char* p = pattern_;
  const unsigned char last = p[n - 1];
  if (r >= length) return -1;
  for (;;) {
    unsigned char c = d[r];
    while (c != last) {
      r += skip_[c];
      if (r >= length) return -1;
      c = d[r];
    }
    long i = n - 1, k = r;
    while (i > 0 && p[i - 1] == d[k - 1]) {
      --i;
      --k;
    }
    if (i == 0) return k;
    long shift = skip_[d[k - 1]];
    long guard = n - (i - 1);
    k = k - 1 + (shift > guard ? shift : guard);
    r = k > r ? k : r + 1;
    if (r >= length) return -1;
  }
}

long BoyerMoore::Search() {
  PrepareSearchData();
  const long n = patternLength_;
  const long length = dataLength_ - startOffset_;
  if (n <= 0 || current_ == nullptr || length < n) return -1;
  const unsigned char* d = current_;
  const unsigned char* p = pattern_;
  if (!foldCase_) {
    // Candidates come from memchr on the rare anchor byte. Data in which the
    // anchor is common goes back to the skip table, so a search never costs
    // much more than the table's.
    const long a = anchor_;
    const unsigned char anchorByte = p[a];
    long pos = a;  // index of the anchor in the first possible window
    long misses = 0;
    while (pos <= length - n + a) {
      const void* hit =
          std::memchr(d + pos, anchorByte, static_cast<size_t>(length - n + a + 1 - pos));
      if (hit == nullptr) return -1;
      long at = static_cast<const unsigned char*>(hit) - d;
      long start = at - a;
      // The last byte first: it rejects most candidates without a call.
      if (d[start + n - 1] == p[n - 1] && std::memcmp(d + start, p, static_cast<size_t>(n)) == 0) {
        CleanupSearchData();
        return start;
      }
      pos = at + 1;
      if (++misses > 8 + (pos >> 4)) {
        long r = SkipTableSearch(start + n);
        if (r >= 0) CleanupSearchData();
        return r;
      }
    }
    return -1;
  }
  long r = n - 1;
  long i = n - 1;
  for (;;) {
    if (Fold(p[i], true) == Fold(d[r], true)) {
      if (i == 0) {
        CleanupSearchData();
        return r;
      }
      --r;
      --i;
      continue;
    }
    long shift = skip_[Fold(d[r], true)];
    long guard = n - i;
    r += shift > guard ? shift : guard;
    i = n - 1;
    if (r >= length) return -1;
  }
}

long BoyerMoore::Search(long offset, const char* pattern, short length) {
  if (pattern != nullptr) SetSearchString(pattern, length);
  startOffset_ = offset < 0 ? 0 : (offset > dataLength_ ? dataLength_ : offset);
  return Search();
}

long BoyerMoore::Search(long offset, const unsigned char* lengthPrefixed) {
  if (lengthPrefixed != nullptr) SetSearchString(lengthPrefixed);
  startOffset_ = offset < 0 ? 0 : (offset > dataLength_ ? dataLength_ : offset);
  return Search();
}

long strnstr(const char* text, const char* pattern, long patternLength, long n) {
  if (patternLength <= 0) return 0;
  if (text == nullptr || n <= 0) return -1;
  const void* nul = std::memchr(text, 0, static_cast<size_t>(n));
  long limit = nul ? static_cast<const char*>(nul) - text : n;
  if (limit < patternLength) return -1;
  const void* hit =
      memmem(text, static_cast<size_t>(limit), pattern, static_cast<size_t>(patternLength));
  return hit ? static_cast<const char*>(hit) - text : -1;
}

long strnstr(const char* text, const char* pattern, long n) {
  return strnstr(text, pattern, static_cast<long>(std::strlen(pattern)), n);
}

}  // namespace tavro::psfilter

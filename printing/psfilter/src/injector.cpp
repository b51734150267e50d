#include "injector.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "filter_state.h"

namespace tavro::psfilter {

namespace {

constexpr const char* kScannerPatterns[kScannerCount] = {
    "%!PS-Adobe",
    "%!PS-Adobe-1.0 Resource-",
    "%!PS-Adobe-2.0 Resource-",
    "%!PS-Adobe-3.0 Resource-",
    "%%BeginProlog",
    "%%EndProlog",
    "%%BeginSetup",
    "%%EndSetup",
    "%%EndComments",
    "%%BeginDefaults",
    "%%EndDefaults",
    "%%Page:",
    "%%Title:",
    "%%For:",
    "%%EOF",
    "\nep\nend\n",
    "\nep\nend\n",
    "%%BeginFeature: *PageSize",
    "%%BeginFeature: *PageRegion",
};

constexpr int kPageScanner = 11;
constexpr int kFirstEpEndScanner = 15;

constexpr char kBeginFeatureStr[] = "%%BeginFeature:";
constexpr char kEndFeatureStr[] = "%%EndFeature";
constexpr char kBeginDocumentStr[] = "%%BeginDocument";
constexpr char kEndDocumentStr[] = "%%EndDocument";

// A comment line that has not fully arrived is held back for the next buffer, so
// that texts placed behind it do not split it. Longer "lines" are not DSC lines.
constexpr long kLongestHeldLine = 4096;

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool IsWhiteSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

template <size_t N>
constexpr long Len(const char (&)[N]) {
  return static_cast<long>(N - 1);
}

// Index of the next occurrence at or after `from`, or -1.
long FindFrom(BoyerMoore& searcher, FilterIOBuffer& buffer, long from) {
  long size = buffer.GetBufferSize();
  if (from < 0) from = 0;
  if (from >= size) return -1;
  long r = searcher.SearchIn(buffer.GetBufferPtr() + from, size - from);
  return r < 0 ? -1 : r + from;
}

}  // namespace

void SetupScanners(FilterState& state) {
  for (int i = 0; i < kScannerCount; ++i)
    state.gScanners[i] = std::make_unique<BoyerMoore>(
        kScannerPatterns[i], static_cast<short>(std::strlen(kScannerPatterns[i])), nullptr, 0);
}

void ReleaseScanners(FilterState& state) {
  for (auto& s : state.gScanners) s.reset();
}

bool ScannerForCode(int code, int* scanner, bool* after) {
  struct Entry {
    int code;
    int scanner;
    bool after;
  };
  static const Entry kTable[] = {
      {1, 0, true},    {10, 4, false},   {11, 4, true},    {20, 5, false},   {21, 5, true},
      {30, 8, false},  {31, 8, true},    {40, 9, false},   {41, 9, true},    {50, 10, false},
      {51, 10, true},  {60, 14, false},  {61, 14, true},   {70, 7, false},   {71, 7, true},
      {72, 17, true},  {73, 18, true},   {80, 6, false},   {81, 6, true},    {100, 11, false},
      {101, 11, true}, {102, 15, false}, {103, 16, false}, {104, 1, true},   {105, 2, true},
      {106, 3, true},  {501, 12, false}, {502, 12, true},  {503, 13, false}, {504, 13, true},
  };
  for (const Entry& e : kTable)
    if (e.code == code) {
      *scanner = e.scanner;
      *after = e.after;
      return true;
    }
  return false;
}

InjectorData::InjectorData(FilterState& state)
    : beginFeature(kBeginFeatureStr, Len(kBeginFeatureStr), nullptr, 0),
      endFeature(kEndFeatureStr, Len(kEndFeatureStr), nullptr, 0),
      state_(state),
      beginDocument_(kBeginDocumentStr, Len(kBeginDocumentStr), nullptr, 0),
      endDocument_(kEndDocumentStr, Len(kEndDocumentStr), nullptr, 0) {}

InjectorData::~InjectorData() = default;

void InjectorData::BuildSearchRecordList(int code, long index, const InsertionList& list) {
  if (code == -9) {
    std::string pattern = (index >= 0 && static_cast<size_t>(index) < list.size() &&
                           list[static_cast<size_t>(index)].kind == InsertionItem::Kind::Bytes)
                              ? list[static_cast<size_t>(index)].bytes
                              : std::string();
    if (pattern.empty() || IsWhiteSpace(static_cast<unsigned char>(pattern.back()))) {
      state_.Log("Delete String (len=%zu)'%s'", pattern.size(), pattern.c_str());
    } else {
      // The blank keeps "*Duplex" from matching "*DuplexMode" as well.
      pattern.push_back(' ');
      state_.Log("Delete String (whitespace) (len=%zu)'%s'", pattern.size(), pattern.c_str());
    }
    if (pattern.size() > 255) {
      state_.Log("Delete String too long for the searcher, ignored (len=%zu)", pattern.size());
      return;
    }
    deletionList.push_back(std::make_unique<BoyerMoore>(
        pattern.data(), static_cast<short>(pattern.size()), nullptr, 0));
    return;
  }
  int scanner = 0;
  bool after = false;
  if (!ScannerForCode(code, &scanner, &after)) return;
  SearchRecord* rec = nullptr;
  for (auto& r : records)
    if (r.scannerIndex == scanner) rec = &r;
  if (rec == nullptr) {
    SearchRecord r;
    r.scannerIndex = scanner;
    r.scanner = state_.gScanners[scanner].get();
    r.pattern = r.scanner->Pattern();
    r.patternLength = r.scanner->GetSearchStringLength();
    records.push_back(std::move(r));
    rec = &records.back();
  }
  rec->indices.push_back(after ? -index : index);
}

void InjectorData::UpdateExclusionZone(FilterIOBuffer& buffer) {
  const auto& ranges = buffer.Exclusions();
  for (long at = FindFrom(beginDocument_, buffer, 0); at >= 0;
       at = FindFrom(beginDocument_, buffer, at + Len(kBeginDocumentStr))) {
    // A begin that stayed in the buffer from the last cycle is known already.
    bool known = false;
    for (const auto& r : ranges)
      if (r->begin == at) known = true;
    if (!known) buffer.AddExclusionBegin(at);
  }
  if (!buffer.HaveExclusions()) return;
  for (long at = FindFrom(endDocument_, buffer, 0); at >= 0;
       at = FindFrom(endDocument_, buffer, at + Len(kEndDocumentStr))) {
    bool known = false;
    for (const auto& r : ranges)
      if (r->closed && r->end == at) known = true;
    if (!known) buffer.AddExclusionEnd(at);
  }
}

void InjectorData::ProcessDeletionSites(FilterIOBuffer& buffer) {
  for (auto& searcher : deletionList) {
    const long len = searcher->GetSearchStringLength();
    if (len <= 0) continue;
    long from = 0;
    long resumed = 0;
    for (;;) {
      long k = FindFrom(*searcher, buffer, from);
      if (k < 0) break;
      if (buffer.IsInExclusionZone(k)) {
        from = resumed = k + len;
        continue;
      }
      // The block is the one whose "%%BeginFeature:" line holds this occurrence:
      // the last begin that ends at or before it, at most 20 bytes back.
      long windowStart = std::max({k - 20, resumed, 0L});
      long b = -1;
      for (long at = windowStart; at < k;) {
        long hit = beginFeature.SearchIn(buffer.GetBufferPtr() + at, k - at);
        if (hit < 0) break;
        b = at + hit;
        at = b + 1;
      }
      if (b < 0) {
        state_.Log("ProcessDeletionSites. ERROR. Unable to find BeginFeature! beginLoc = %ld", -1L);
        from = resumed = k + len;
        continue;
      }
      long f = FindFrom(endFeature, buffer, b);
      if (f >= 0) {
        buffer.DeleteRange(b, f + Len(kEndFeatureStr));
        state_.Log("Deleted feature block (%ld bytes)", f + Len(kEndFeatureStr) - b);
      } else {
        long size = buffer.GetBufferSize();
        long reserve = std::max(16 + size - k, size - b);
        if (reserve <= buffer.GetCapacity() / 2) {
          buffer.SetMinimumReserve(std::max(buffer.GetMinimumReserve(), reserve));
          state_.Log("Found BeginFeature without EndFeature, reserving some buffer (%ld bytes)",
                     reserve);
        } else {
          // Holding more would leave no room to read the block's end: pass it on.
          state_.Log("Feature block larger than the buffer, left in place (%ld bytes)", reserve);
        }
      }
      break;  // at most one block per pattern and cycle
    }
  }
}

void InjectorData::FindCommentSites(FilterIOBuffer& buffer, const std::vector<size_t>& which) {
  // Every DSC comment begins with '%', so one pass over the buffer's '%' bytes
  // finds the sites of all these records; a pass per record would read the whole
  // buffer once for each record whose comment is not in it.
  std::vector<long>& resume = scratchResume_;
  resume.assign(which.size(), 0);
  size_t open = which.size();
  const char* base = buffer.GetBufferPtr();
  const long size = buffer.GetBufferSize();
  for (long at = 0; open > 0 && at < size;) {
    const void* hit = std::memchr(base + at, '%', static_cast<size_t>(size - at));
    if (hit == nullptr) break;
    const long s = static_cast<const char*>(hit) - base;
    for (size_t k = 0; k < which.size(); ++k) {
      SearchRecord& rec = records[which[k]];
      if (rec.position >= 0 || s < resume[k]) continue;
      const long len = rec.patternLength;
      const char* pattern = rec.pattern;
      // The second and third bytes tell most comments apart ("%%P" against "%%B"
      // or "%!P") without a call.
      if (s + len > size || (len > 1 && base[s + 1] != pattern[1]) ||
          (len > 2 && base[s + 2] != pattern[2]) ||
          std::memcmp(base + s, pattern, static_cast<size_t>(len)) != 0)
        continue;
      if (buffer.IsInExclusionZone(s - 1)) {
        resume[k] = s + len;  // an excluded comment: look on behind it
        continue;
      }
      rec.position = s;
      --open;
    }
    at = s + 1;
  }
}

bool InjectorData::ScanRecords(FilterIOBuffer& buffer, const std::vector<bool>* only) {
  std::vector<size_t>& comments = scratchComments_;
  comments.clear();
  for (size_t i = 0; i < records.size(); ++i) {
    SearchRecord& rec = records[i];
    if (only != nullptr && !(*only)[i]) continue;
    // Positions always come from this scan of the current buffer.
    rec.position = -1;
    const long len = rec.patternLength;
    if (len > 0 && rec.pattern[0] == '%') {
      comments.push_back(i);
      continue;
    }
    for (long s = FindFrom(*rec.scanner, buffer, 0); s >= 0;
         s = FindFrom(*rec.scanner, buffer, s + len)) {
      if (!buffer.IsInExclusionZone(s - 1)) {
        rec.position = s;
        break;
      }
    }
  }
  if (!comments.empty()) FindCommentSites(buffer, comments);
  bool anySite = false;
  for (const SearchRecord& rec : records)
    if (rec.position >= 0) anySite = true;
  if (!anySite) return true;
  // Ordered by position; records that share a site keep the scanners' order.
  // An insertion sort: at most 19 records, mostly in order already, and no
  // allocation as a library sort of movable records would make.
  auto before = [](const SearchRecord& a, const SearchRecord& b) {
    return a.position != b.position ? a.position < b.position : a.scannerIndex < b.scannerIndex;
  };
  for (size_t i = 1; i < records.size(); ++i) {
    if (!before(records[i], records[i - 1])) continue;
    SearchRecord moving = std::move(records[i]);
    size_t j = i;
    for (; j > 0 && before(moving, records[j - 1]); --j) records[j] = std::move(records[j - 1]);
    records[j] = std::move(moving);
  }
  return false;
}

bool InjectorData::ScanForInjectionSites(FilterIOBuffer& buffer) {
  return ScanRecords(buffer, nullptr);
}

void InjectorData::EmitText(FilterIOBuffer& buffer, const std::string& text) {
  // Every text this function treats specially begins with "%%ZU1", "%%ZU2",
  // "%%ZU3", "%%ZUT", "%%ZUS" or "%%O"; the others go out at once.
  const bool special =
      text.size() >= 5 && text[0] == '%' && text[1] == '%' &&
      (text[2] == 'O' ||
       (text[2] == 'Z' && text[3] == 'U' &&
        (text[4] == '1' || text[4] == '2' || text[4] == '3' || text[4] == 'T' || text[4] == 'S')));
  if (!special) {
    buffer.WriteInjectionData(text.data(), static_cast<long>(text.size()));
    return;
  }
  if (StartsWith(text, "%%ZU1Resource: ") || StartsWith(text, "%%ZU2Resource: ") ||
      StartsWith(text, "%%ZU3Resource: ")) {
    state_.sPreventZUTitle = true;
    return;
  }
  if (state_.sPreventZUTitle &&
      (StartsWith(text, "%%ZUTitle: ") || StartsWith(text, "%%ZUSourceOS: ")))
    return;
  if (StartsWith(text, "%%Orientation: ") && state_.gPMOrientation != -1) {
    static const char kLandscape[] = "%%Orientation: Landscape\n";
    static const char kPortrait[] = "%%Orientation: Portrait\n";
    const bool sideways = state_.gNumberUp == 2 || state_.gNumberUp == 6;
    const bool landscape = sideways ? state_.gPMOrientation == 1 : state_.gPMOrientation == 2;
    state_.Log("gNumberUp %d, orientation %s", state_.gNumberUp,
               landscape ? "Landscape" : "Portrait");
    if (landscape)
      buffer.WriteInjectionData(kLandscape, Len(kLandscape));
    else
      buffer.WriteInjectionData(kPortrait, Len(kPortrait));
    return;
  }
  buffer.WriteInjectionData(text.data(), static_cast<long>(text.size()));
}

void InjectorData::InjectNewData(FilterIOBuffer& buffer, const InsertionList& list, FILE* input) {
  state_.Log("gDidInjectLandscape = false");
  auto textAt = [&list](long index) -> const std::string* {
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
    const InsertionItem& item = list[static_cast<size_t>(index)];
    return item.kind == InsertionItem::Kind::Bytes ? &item.bytes : nullptr;
  };
  const bool moreInput = input != nullptr && !std::feof(input) && !std::ferror(input);
  auto repeats = [](const SearchRecord& rec) {
    return rec.scannerIndex == kPageScanner || rec.scannerIndex == kFirstEpEndScanner;
  };

  // One site at a time, in buffer order: a comment that repeats (every "%%Page:")
  // is looked for again behind each site before any later site is written, so no
  // page between two other sites goes without its texts.
  for (;;) {
    size_t r = 0;
    while (r < records.size() && records[r].position < 0) ++r;
    if (r == records.size()) return;
    // Records whose comments start at the same byte share the site: all their
    // texts go in, in record order.
    const long site = records[r].position;
    size_t g = r + 1;
    while (g < records.size() && records[g].position == site) ++g;

    long patternLength = 0;
    bool hasAfter = false;
    for (size_t k = r; k < g; ++k) {
      patternLength = std::max<long>(patternLength, records[k].patternLength);
      for (long idx : records[k].indices) hasAfter = hasAfter || idx < 0;
    }
    if (hasAfter && moreInput) {
      // The comment's line has not fully arrived: keep it for the next buffer
      // rather than put the texts into the middle of the line.
      const long tail = buffer.GetBufferSize() - site;
      if (buffer.FindNextLineStart(site + patternLength) < 0 && tail <= kLongestHeldLine) {
        buffer.SetMinimumReserve(std::max(buffer.GetMinimumReserve(), tail));
        return;
      }
    }

    long w = site;
    buffer.WriteBuffer(site);
    for (size_t k = r; k < g; ++k)
      for (long idx : records[k].indices)
        if (idx >= 0)
          if (const std::string* t = textAt(idx)) EmitText(buffer, *t);
    buffer.WriteBuffer(patternLength);
    w += patternLength;
    bool first = true;
    for (size_t k = r; k < g; ++k)
      for (long idx : records[k].indices) {
        if (idx >= 0) continue;
        if (first) {
          first = false;
          long ls = buffer.FindNextLineStart(0);
          if (ls >= 0) {
            buffer.WriteBuffer(ls);
            w += ls;
          }
        }
        if (const std::string* t = textAt(-idx)) EmitText(buffer, *t);
      }

    // The used records are done, except those that repeat; later sites move
    // with the written bytes, and sites that were written with this one are used.
    std::vector<SearchRecord>& next = scratchRecords_;
    std::vector<bool>& rescan = scratchRescan_;
    next.clear();
    rescan.clear();
    for (size_t k = 0; k < records.size(); ++k) {
      SearchRecord& rec = records[k];
      const bool used = (k >= r && k < g) || (rec.position >= 0 && rec.position - w < 0);
      if (!used) {
        if (rec.position >= 0) rec.position -= w;
        next.push_back(std::move(rec));
        rescan.push_back(false);
      } else if (repeats(rec)) {
        next.push_back(std::move(rec));
        rescan.push_back(true);
      }
    }
    records.swap(next);
    if (ScanRecords(buffer, &rescan)) return;
  }
}

namespace {

struct Fixup {
  const char* name;
  const char* search;
  long searchLength;
  const char* replacement;
  long replacementLength;
};

#define TAVRO_FIXUP(name, s, r) \
  { name, s, Len(s), r, Len(r) }

constexpr char kCurPagDevStr1[] =
    "\n1 -1 scale 0 currentpagedevice/PageSize get 1 get neg translate\nuserdict/ESPwl{}bind "
    "put\n%%Page:";
constexpr char kCurPagDevRep1[] =
    "\n1 -1 scale 0 userdict/origSizeH known { userdict/origSizeH }{ currentpagedevice/PageSize "
    "get 1 } "
    "ifelse get neg translate\nuserdict/ESPwl{}bind put\n%%Page:";
constexpr char kCurPagDevStr2[] =
    "\nshowpage\n1 -1 scale 0 currentpagedevice/PageSize get 1 get neg translate\n\n%%Page:";
constexpr char kCurPagDevRep2[] =
    "\nshowpage\n1 -1 scale 0 userdict/origSizeH known { userdict/origSizeH }{ "
    "currentpagedevice/PageSize "
    "get 1 } ifelse get neg translate\n\n%%Page:";
constexpr char kCurPagDevStr2b[] =
    "\n1 -1 scale 0 currentpagedevice/PageSize get 1 get neg translate\n%%Page:";
constexpr char kCurPagDevRep2b[] =
    "\n1 -1 scale 0 userdict/origSizeH known { userdict/origSizeH }{ currentpagedevice/PageSize "
    "get 1 } "
    "ifelse get neg translate\n%%Page:";
constexpr char kCurPagDevStr3[] =
    "\nshowpage\n1 -1 scale 0 currentpagedevice/PageSize get 1 get neg translate\n\nuserdict "
    "/ESPsave get "
    "restore\n%%Page:";
constexpr char kCurPagDevRep3[] =
    "\nshowpage\n1 -1 scale 0 userdict/origSizeH known { userdict/origSizeH }{ "
    "currentpagedevice/PageSize "
    "get 1 } ifelse get neg translate\n\nuserdict /ESPsave get restore\n%%Page:";
constexpr char kCurPagDevStr4[] =
    "%%EndPageSetup\n1 -1 scale 0 currentpagedevice/PageSize get 1  get neg translate\npgsv\n";
constexpr char kCurPagDevRep4[] =
    "\n%%EndPageSetup\n1 -1 scale 0 userdict/origSizeH known { userdict/origSizeH }{ "
    "currentpagedevice/PageSize get 1 } ifelse get neg translate\npgsv\n";
constexpr char kCurPagDevStr5[] =
    "%%EndPageSetup\n1 -1 scale 0 currentpagedevice/PageSize get 0  get neg translate\npgsv\n";
constexpr char kCurPagDevRep5[] =
    "\n%%EndPageSetup\n1 -1 scale 0 userdict/origSizeW known { userdict/origSizeW }{ "
    "currentpagedevice/PageSize get 0 } ifelse get neg translate\npgsv\n";

static_assert(sizeof kCurPagDevStr1 - 1 == 97 && sizeof kCurPagDevRep1 - 1 == 155);
static_assert(sizeof kCurPagDevStr2 - 1 == 82 && sizeof kCurPagDevRep2 - 1 == 140);
static_assert(sizeof kCurPagDevStr2b - 1 == 72 && sizeof kCurPagDevRep2b - 1 == 130);
static_assert(sizeof kCurPagDevStr3 - 1 == 112 && sizeof kCurPagDevRep3 - 1 == 170);
static_assert(sizeof kCurPagDevStr4 - 1 == 85 && sizeof kCurPagDevRep4 - 1 == 143);
static_assert(sizeof kCurPagDevStr5 - 1 == 85 && sizeof kCurPagDevRep5 - 1 == 143);

const Fixup kFixups[] = {
    TAVRO_FIXUP("kCurPagDevStr1", kCurPagDevStr1, kCurPagDevRep1),
    TAVRO_FIXUP("kCurPagDevStr2", kCurPagDevStr2, kCurPagDevRep2),
    TAVRO_FIXUP("kCurPagDevStr2b", kCurPagDevStr2b, kCurPagDevRep2b),
    TAVRO_FIXUP("kCurPagDevStr3", kCurPagDevStr3, kCurPagDevRep3),
    TAVRO_FIXUP("kCurPagDevStr4", kCurPagDevStr4, kCurPagDevRep4),
    TAVRO_FIXUP("kCurPagDevStr5", kCurPagDevStr5, kCurPagDevRep5),
};

// First occurrence of `pattern` at or after `from`, anywhere in the buffer.
long FindBytes(FilterIOBuffer& buffer, const char* pattern, long from = 0) {
  long size = buffer.GetBufferSize();
  long n = static_cast<long>(std::strlen(pattern));
  if (from < 0) from = 0;
  if (size - from < n) return -1;
  const char* base = buffer.GetBufferPtr();
  const void* hit =
      memmem(base + from, static_cast<size_t>(size - from), pattern, static_cast<size_t>(n));
  return hit ? static_cast<const char*>(hit) - base : -1;
}

}  // namespace

void ApplyPageSetupFixups(FilterState& state, FilterIOBuffer& buffer) {
  // strnstr semantics (the search ends at a NUL byte) with the skip-table
  // searcher, built once.
  static BoyerMoore* const searchers[] = {
#define TAVRO_FIXUP_SEARCHER(i) \
  new BoyerMoore(kFixups[i].search, static_cast<short>(kFixups[i].searchLength), nullptr, 0)
      TAVRO_FIXUP_SEARCHER(0), TAVRO_FIXUP_SEARCHER(1), TAVRO_FIXUP_SEARCHER(2),
      TAVRO_FIXUP_SEARCHER(3), TAVRO_FIXUP_SEARCHER(4), TAVRO_FIXUP_SEARCHER(5),
#undef TAVRO_FIXUP_SEARCHER
  };
  // Every sequence holds this text; most buffers have none of it, and then one
  // search settles all six.
  static const char kCommonPart[] = "currentpagedevice/PageSize get ";
  static BoyerMoore* const common = new BoyerMoore(kCommonPart, Len(kCommonPart), nullptr, 0);
  if (common->SearchIn(buffer.GetBufferPtr(), buffer.GetBufferSize()) < 0) return;
  for (size_t f = 0; f < sizeof kFixups / sizeof kFixups[0]; ++f) {
    const Fixup& fx = kFixups[f];
    long from = 0;
    for (;;) {
      const long size = buffer.GetBufferSize();
      if (from >= size) break;
      const char* base = buffer.GetBufferPtr();
      const void* nul = std::memchr(base + from, 0, static_cast<size_t>(size - from));
      const long limit = nul ? static_cast<const char*>(nul) - base : size;
      long at = searchers[f]->SearchIn(base + from, limit - from);
      if (at < 0) break;
      at += from;
      buffer.DeleteRange(at, at + fx.searchLength);
      buffer.ExpandRange(at, fx.replacementLength, fx.replacement);
      state.Log("applied %s", fx.name);
      // Nothing before this point can match any more: resume where a match could
      // still overlap the new text.
      from = std::max(0L, at - fx.searchLength + 1);
    }
  }
}

void ApplyViewingOrientationRule(FilterState& state, FilterIOBuffer& buffer) {
  state.Log("lookForViewOri");
  static const char kViewOriStart[] = "\n%%BeginDefaults\n%%ViewingOrientation: ";
  static const char kEndDefaults[] = "\n%%EndDefaults\n";
  static const char kLandscapeLine[] = "\n%%Orientation: Landscape\n";
  static const char kViewOriOriStr[] = "\n%%BeginDefaults\n%%EndDefaults\n";
  static_assert(sizeof kViewOriOriStr - 1 == 31);

  const long v = FindBytes(buffer, kViewOriStart);
  long e = -1, l = -1;
  if (v >= 0) {
    long candidate = FindBytes(buffer, kEndDefaults, v);
    if (candidate >= 0 && candidate + Len(kEndDefaults) <= v + 80) e = candidate;
    l = FindBytes(buffer, kLandscapeLine);
  }

  bool appTest = false;
  if (FindBytes(buffer, "%%Creator:\n%%For:\n") >= 0 && state.sPtrACROBAT) {
    appTest = true;
  } else if (FindBytes(buffer, "%%Creator: Adobe Acrobat 9") >= 0) {
    appTest = true;
  } else {
    long c = FindBytes(buffer, "%%Creator: Adobe");
    if (c >= 0) {
      long after = c + 16;
      long next = FindBytes(buffer, "%%", after);
      long end = next >= 0 ? next : buffer.GetBufferSize();
      const char* base = buffer.GetBufferPtr();
      appTest = end - after >= 3 &&
                memmem(base + after, static_cast<size_t>(end - after), "CS5", 3) != nullptr;
    }
  }
  if (!state.gDidInjectLandscape) appTest = false;

  const uint16_t probe = 1;
  unsigned char firstByte = 0;
  std::memcpy(&firstByte, &probe, 1);
  const bool littleEndian = firstByte == 1;

  if (v >= 0 && e >= 0 && appTest &&
      (l >= 0 || state.gPMOrientation == -1 || state.gPMOrientation == 2) && littleEndian) {
    buffer.DeleteRange(v, e + Len(kEndDefaults));
    buffer.ExpandRange(v, Len(kViewOriOriStr), kViewOriOriStr);
    state.Log("applied kViewOriOriStr");
  } else {
    state.Log("did not apply kViewOriOriStr");
  }
}

}  // namespace tavro::psfilter

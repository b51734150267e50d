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
// A byte of every page-setup sequence, rarer in page descriptions than the rest.
constexpr unsigned char kPageSetupMark = '/';
constexpr int kFirstEpEndScanner = 15;

constexpr char kBeginFeatureStr[] = "%%BeginFeature:";
constexpr char kEndFeatureStr[] = "%%EndFeature";
constexpr char kBeginDocumentStr[] = "%%BeginDocument";
constexpr char kEndDocumentStr[] = "%%EndDocument";

// A comment line that has not fully arrived is held back for the next buffer, so
// that texts placed behind it do not split it. A longer one is written on as it
// comes, and its texts wait for its end (InjectorData::owed_).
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

bool RepeatsAtEverySite(const SearchRecord& rec) {
  return rec.scannerIndex == kPageScanner || rec.scannerIndex == kFirstEpEndScanner;
}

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
      state_(state) {
  beginDocumentId_ = index_.Add(kBeginDocumentStr, Len(kBeginDocumentStr));
  endDocumentId_ = index_.Add(kEndDocumentStr, Len(kEndDocumentStr));
  index_.Watch(kPageSetupMark);
}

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
    if (!pattern.empty()) index_.Watch(deletionList.back()->RarestByte());
    return;
  }
  int scanner = 0;
  bool after = false;
  if (!ScannerForCode(code, &scanner, &after)) return;
  SearchRecord& rec = records_[scanner];
  if (!rec.alive) {
    rec.alive = true;
    rec.scannerIndex = scanner;
    rec.scanner = state_.gScanners[scanner].get();
    rec.pattern = rec.scanner->Pattern();
    rec.patternLength = rec.scanner->GetSearchStringLength();
    rec.indexId = index_.Add(rec.pattern, rec.patternLength);
    live_.insert(std::upper_bound(live_.begin(), live_.end(), scanner), scanner);
  }
  rec.indices.push_back(after ? -index : index);
  rec.hasAfter = rec.hasAfter || after;
}

void InjectorData::EnsureIndex(FilterIOBuffer& buffer) {
  if (indexValid_ && indexEdit_ == buffer.EditCount()) return;
  index_.Scan(buffer.GetBufferPtr(), buffer.GetBufferSize());
  indexValid_ = true;
  indexEdit_ = buffer.EditCount();
  indexConsumed_ = buffer.Consumed();
  for (SearchRecord& rec : records_) rec.cursor = 0;
}

bool InjectorData::MayHold(FilterIOBuffer& buffer, unsigned char byte) {
  EnsureIndex(buffer);
  return index_.MayHold(byte);
}

void InjectorData::UpdateExclusionZone(FilterIOBuffer& buffer) {
  EnsureIndex(buffer);
  const long base = IndexBase(buffer);
  // A begin or end that stayed in the buffer from the last cycle is known already:
  // the known ones are looked up, not compared with every range in turn.
  std::vector<long> knownBegins, knownEnds;
  for (const auto& r : buffer.Exclusions()) {
    if (r->begin >= 0) knownBegins.push_back(r->begin);
    if (r->closed) knownEnds.push_back(r->end);
  }
  std::sort(knownBegins.begin(), knownBegins.end());
  std::sort(knownEnds.begin(), knownEnds.end());
  auto known = [](const std::vector<long>& sorted, long at) {
    return std::binary_search(sorted.begin(), sorted.end(), at);
  };
  // Begins and ends in the order they stand: an end takes the latest open range that
  // begins before it, and the begins behind it cannot be that one, so they need not
  // be there yet (nor be passed over by every end in front of them). Each search goes
  // on behind the occurrence it found.
  const std::vector<long>& begins = index_.Occurrences(beginDocumentId_);
  const std::vector<long>& ends = index_.Occurrences(endDocumentId_);
  size_t b = 0, e = 0;
  long beginFrom = base, endFrom = base;
  for (;;) {
    while (b < begins.size() && begins[b] < beginFrom) ++b;
    while (e < ends.size() && ends[e] < endFrom) ++e;
    const bool haveBegin = b < begins.size(), haveEnd = e < ends.size();
    if (!haveBegin && !haveEnd) break;
    if (haveBegin && (!haveEnd || begins[b] < ends[e])) {
      const long at = begins[b] - base;
      if (!known(knownBegins, at)) buffer.AddExclusionBegin(at);
      beginFrom = begins[b] + Len(kBeginDocumentStr);
    } else {
      const long at = ends[e] - base;
      if (buffer.HaveExclusions() && !known(knownEnds, at)) buffer.AddExclusionEnd(at);
      endFrom = ends[e] + Len(kEndDocumentStr);
    }
  }
}

void InjectorData::ProcessDeletionSites(FilterIOBuffer& buffer) {
  for (auto& searcher : deletionList) {
    const long len = searcher->GetSearchStringLength();
    if (len <= 0 || !MayHold(buffer, searcher->RarestByte())) continue;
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
        if (reserve <= buffer.GetCapacity() / 2 && buffer.HoldTail(reserve)) {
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

long InjectorData::FindSiteFrom(SearchRecord& rec, FilterIOBuffer& buffer) {
  // The first occurrence whose comment does not lie in an embedded document; behind
  // one that does, the search goes on behind its pattern.
  if (rec.indexId < 0) {
    for (long s = FindFrom(*rec.scanner, buffer, 0); s >= 0;
         s = FindFrom(*rec.scanner, buffer, s + rec.patternLength))
      if (!buffer.IsInExclusionZone(s - 1)) return s;
    return -1;
  }
  EnsureIndex(buffer);
  const long base = IndexBase(buffer);
  const std::vector<long>& found = index_.Occurrences(rec.indexId);
  size_t c = rec.cursor;
  while (c < found.size() && found[c] < base) ++c;
  rec.cursor = c;  // occurrences already written out are never looked at again
  long from = base;
  for (; c < found.size(); ++c) {
    if (found[c] < from) continue;
    const long s = found[c] - base;
    if (!buffer.IsInExclusionZone(s - 1)) return s;
    from = found[c] + rec.patternLength;
  }
  return -1;
}

void InjectorData::RetireRecord(SearchRecord& rec) {
  rec.alive = false;
  if (rec.indexId >= 0) index_.SetActive(rec.indexId, false);
  live_.erase(std::find(live_.begin(), live_.end(), rec.scannerIndex));
}

bool InjectorData::ScanForInjectionSites(FilterIOBuffer& buffer) {
  bool anySite = false;
  for (int k : live_) {
    SearchRecord& rec = records_[k];
    rec.position = FindSite(rec, buffer);
    anySite = anySite || rec.position >= 0;
  }
  return !anySite && owed_.empty();
}

namespace {
// Every text that OutputOf treats specially begins with "%%ZU1", "%%ZU2", "%%ZU3",
// "%%ZUT", "%%ZUS" or "%%O"; the others go out as they are.
bool IsSpecialText(const std::string& text) {
  return text.size() >= 5 && text[0] == '%' && text[1] == '%' &&
         (text[2] == 'O' || (text[2] == 'Z' && text[3] == 'U' &&
                             (text[4] == '1' || text[4] == '2' || text[4] == '3' ||
                              text[4] == 'T' || text[4] == 'S')));
}
}  // namespace

void InjectorData::ResolveTexts(const InsertionList& list) {
  if (resolvedFor_ == &list && resolvedSize_ == list.size()) return;
  resolvedFor_ = &list;
  resolvedSize_ = list.size();
  for (SearchRecord& rec : records_) {
    rec.texts.clear();
    for (long idx : rec.indices) {
      const long at = idx < 0 ? -idx : idx;
      const std::string* bytes = nullptr;
      if (at >= 0 && static_cast<size_t>(at) < list.size() &&
          list[static_cast<size_t>(at)].kind == InsertionItem::Kind::Bytes)
        bytes = &list[static_cast<size_t>(at)].bytes;
      rec.texts.push_back({bytes, idx < 0, bytes != nullptr && IsSpecialText(*bytes)});
    }
    rec.plainTexts = true;
    rec.textsBefore.clear();
    rec.textsAfter.clear();
    for (const SearchRecord::Text& t : rec.texts) {
      if (t.bytes == nullptr) continue;
      rec.plainTexts = rec.plainTexts && !t.special;
      (t.after ? rec.textsAfter : rec.textsBefore) += *t.bytes;
    }
  }
}

std::string_view InjectorData::OutputOf(const SearchRecord::Text& t) {
  if (t.bytes == nullptr) return {};
  const std::string& text = *t.bytes;
  if (!t.special) return text;
  if (StartsWith(text, "%%ZU1Resource: ") || StartsWith(text, "%%ZU2Resource: ") ||
      StartsWith(text, "%%ZU3Resource: ")) {
    state_.sPreventZUTitle = true;
    return {};
  }
  if (state_.sPreventZUTitle &&
      (StartsWith(text, "%%ZUTitle: ") || StartsWith(text, "%%ZUSourceOS: ")))
    return {};
  if (StartsWith(text, "%%Orientation: ") && state_.gPMOrientation != -1) {
    static const char kLandscape[] = "%%Orientation: Landscape\n";
    static const char kPortrait[] = "%%Orientation: Portrait\n";
    const bool sideways = state_.gNumberUp == 2 || state_.gNumberUp == 6;
    const bool landscape = sideways ? state_.gPMOrientation == 1 : state_.gPMOrientation == 2;
    state_.Log("gNumberUp %d, orientation %s", state_.gNumberUp,
               landscape ? "Landscape" : "Portrait");
    return landscape ? std::string_view(kLandscape, Len(kLandscape))
                     : std::string_view(kPortrait, Len(kPortrait));
  }
  return text;
}

bool InjectorData::WritePageBatch(FilterIOBuffer& buffer, SearchRecord& rec) {
  if (!rec.plainTexts || rec.indexId < 0 || !indexValid_ || indexEdit_ != buffer.EditCount() ||
      buffer.HaveExclusions())
    return false;
  const std::vector<long>& found = index_.Occurrences(rec.indexId);
  if (rec.cursor >= found.size() || found[rec.cursor] - IndexBase(buffer) != rec.position ||
      buffer.WriteAroundSites(found.data() + rec.cursor, found.size() - rec.cursor, indexConsumed_,
                              rec.patternLength, rec.hasAfter, rec.textsBefore,
                              rec.textsAfter) == 0)
    return false;
  rec.position = FindSite(rec, buffer);
  return true;
}

template <typename Emit>
void InjectorData::InjectRepeating(FilterIOBuffer& buffer, SearchRecord& rec, bool moreInput,
                                   const Emit& emit) {
  const long patternLength = rec.patternLength;
  for (long site = rec.position; site >= 0; site = rec.position) {
    // Many short pages: as many as can go in one batch.
    if (WritePageBatch(buffer, rec)) continue;
    const long lineEnd = rec.hasAfter ? buffer.FindNextLineStart(site + patternLength) : -1;
    const bool lineOpen = rec.hasAfter && lineEnd < 0;
    if (lineOpen && moreInput) {
      const long tail = buffer.GetBufferSize() - site;
      if (tail <= kLongestHeldLine && buffer.HoldTail(tail)) return;
    }
    if (rec.plainTexts && !lineOpen) {
      // Texts that go out as they are: the page's bytes and texts in one write.
      buffer.WriteAround(site, rec.textsBefore, rec.hasAfter ? lineEnd : site + patternLength,
                         rec.textsAfter);
      rec.position = FindSite(rec, buffer);
      continue;
    }
    buffer.WriteBuffer(site);
    for (const SearchRecord::Text& t : rec.texts)
      if (!t.after) emit(t);
    buffer.WriteBuffer(patternLength);
    if (lineOpen) {
      for (const SearchRecord::Text& t : rec.texts)
        if (t.after) owed_.push_back(t);
      rec.position = FindSite(rec, buffer);
      return;
    }
    if (rec.hasAfter) {
      buffer.WriteBuffer(lineEnd - site - patternLength);
      for (const SearchRecord::Text& t : rec.texts)
        if (t.after) emit(t);
    }
    rec.position = FindSite(rec, buffer);
  }
}

bool InjectorData::SettleOwed(FilterIOBuffer& buffer, bool moreInput) {
  long end = buffer.FindNextLineStart(0);
  // Occurrences within the line were part of it, as they are in a line short enough
  // to be written whole: a comment that repeats is looked for again behind the line,
  // the others are used up. Sites behind the line move with the written bytes.
  auto passLine = [&](long lineEnd) {
    for (size_t i = 0; i < live_.size();) {
      SearchRecord& rec = records_[live_[i]];
      ++i;
      if (rec.position < 0) continue;
      if (lineEnd >= 0 && rec.position >= lineEnd) {
        rec.position -= lineEnd;
      } else if (RepeatsAtEverySite(rec)) {
        rec.position = lineEnd >= 0 ? -2 : -1;
      } else {
        RetireRecord(rec);
        --i;
      }
    }
  };
  if (end < 0 && moreInput) {
    // The whole buffer belongs to the line.
    passLine(-1);
    return false;
  }
  const bool jobEndsInLine = end < 0;
  if (jobEndsInLine) end = buffer.GetBufferSize();
  buffer.WriteBuffer(end);
  passLine(end);
  for (int k : live_)
    if (records_[k].position == -2) records_[k].position = FindSite(records_[k], buffer);
  // A job that ends within the line gets the texts on a line of their own, as a
  // comment's line is never cut; when none of them puts anything out, the job's
  // last bytes stay as they came.
  bool lineEndDue = jobEndsInLine;
  for (const SearchRecord::Text& t : owed_) {
    const std::string_view bytes = OutputOf(t);
    if (bytes.empty()) continue;
    if (lineEndDue) buffer.WriteInjectionData("\n", 1);
    lineEndDue = false;
    buffer.WriteInjectionData(bytes.data(), static_cast<long>(bytes.size()));
  }
  owed_.clear();
  return true;
}

void InjectorData::InjectNewData(FilterIOBuffer& buffer, const InsertionList& list, FILE* input) {
  state_.Log("gDidInjectLandscape = false");
  ResolveTexts(list);
  auto emit = [&](const SearchRecord::Text& t) {
    const std::string_view bytes = OutputOf(t);
    if (!bytes.empty()) buffer.WriteInjectionData(bytes.data(), static_cast<long>(bytes.size()));
  };
  const bool moreInput = input != nullptr && !std::feof(input) && !std::ferror(input);
  auto repeats = [](const SearchRecord& rec) { return RepeatsAtEverySite(rec); };

  // One site at a time, in buffer order: a comment that repeats (every "%%Page:")
  // is looked for again behind each site before any later site is written, so no
  // page between two other sites goes without its texts.
  SearchRecord* group[kScannerCount];
  for (;;) {
    // While the owed line goes on, the rest of the buffer belongs to it: no site in
    // it counts (the next cycle's scan looks afresh).
    if (!owed_.empty() && !SettleOwed(buffer, moreInput)) return;
    long site = -1;
    int withSite = 0;
    SearchRecord* only = nullptr;
    for (int k : live_) {
      const long p = records_[k].position;
      if (p < 0) continue;
      ++withSite;
      only = &records_[k];
      if (site < 0 || p < site) site = p;
    }
    if (site < 0) return;
    if (withSite == 1 && repeats(*only)) {
      // The usual state once the job's header is written: only the page comment is
      // left in this buffer. The loop below is the general one for a single record.
      InjectRepeating(buffer, *only, moreInput, emit);
      if (owed_.empty()) return;
      continue;
    }
    // Records whose comments start at the same byte share the site: all their
    // texts go in, in scanner order.
    size_t members = 0;
    long patternLength = 0;
    bool hasAfter = false;
    for (int k : live_) {
      SearchRecord& rec = records_[k];
      if (rec.position != site) continue;
      group[members++] = &rec;
      patternLength = std::max(patternLength, rec.patternLength);
      hasAfter = hasAfter || rec.hasAfter;
    }
    // Where the comment's line ends (from behind the longest pattern of the site).
    const long lineEnd = hasAfter ? buffer.FindNextLineStart(site + patternLength) : -1;
    const bool lineOpen = hasAfter && lineEnd < 0;
    if (lineOpen && moreInput) {
      // The comment's line has not fully arrived: keep it for the next buffer
      // rather than put the texts into the middle of the line. A longer one goes
      // on, and its texts are owed to its end.
      const long tail = buffer.GetBufferSize() - site;
      if (tail <= kLongestHeldLine && buffer.HoldTail(tail)) return;
    }

    long w = site;
    buffer.WriteBuffer(site);
    for (size_t m = 0; m < members; ++m)
      for (const SearchRecord::Text& t : group[m]->texts)
        if (!t.after) emit(t);
    buffer.WriteBuffer(patternLength);
    w += patternLength;
    if (hasAfter) {
      if (!lineOpen) {
        const long ls = lineEnd - w;  // the same line start, seen from the new buffer start
        buffer.WriteBuffer(ls);
        w += ls;
      }
      for (size_t m = 0; m < members; ++m)
        for (const SearchRecord::Text& t : group[m]->texts)
          if (t.after) {
            if (lineOpen)
              owed_.push_back(t);
            else
              emit(t);
          }
    }

    // The records whose sites were written are done, except those that repeat and
    // are looked for again; the sites of the others move with the written bytes.
    bool again = false;
    for (size_t i = 0; i < live_.size();) {
      SearchRecord& rec = records_[live_[i]];
      ++i;
      if (rec.position < 0) continue;
      if (rec.position >= w) {
        rec.position -= w;
      } else if (repeats(rec)) {
        rec.position = -2;  // looked for again below, once every other site has moved
        again = true;
      } else {
        RetireRecord(rec);
        --i;
      }
    }
    if (again)
      for (int k : live_)
        if (records_[k].position == -2) records_[k].position = FindSite(records_[k], buffer);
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

void ApplyPageSetupFixups(FilterState& state, FilterIOBuffer& buffer, InjectorData& injector) {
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
  static constexpr char kCommonPart[] = "currentpagedevice/PageSize get ";
  static BoyerMoore* const common = new BoyerMoore(kCommonPart, Len(kCommonPart), nullptr, 0);
  static_assert(kCommonPart[17] == kPageSetupMark);
  if (!injector.MayHold(buffer, kPageSetupMark)) return;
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

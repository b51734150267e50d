// The injection and deletion engine: the DSC scanners, the search records of the
// insertion list, feature-block deletion and the page-setup fix-ups.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "boyer_moore.h"
#include "comment_index.h"
#include "filter_io_buffer.h"
#include "filter_state.h"
#include "insertions.h"

namespace tavro::psfilter {

// Creates and releases the run's 19 DSC scanners (FilterState::gScanners).
void SetupScanners(FilterState& state);
void ReleaseScanners(FilterState& state);

// Scanner and placement of an insertion code; false for codes the engine ignores.
bool ScannerForCode(int code, int* scanner, bool* after);

// One DSC comment the engine waits for and the texts that go with it: indices
// into the insertion list, negative for texts that go behind the comment's line.
struct SearchRecord {
  bool alive = false;  // registered and not used up
  long position = -1;  // index of its site in the buffer, -1 for none
  int scannerIndex = 0;
  BoyerMoore* scanner = nullptr;
  // The scanner's pattern, read once: the per-site loops ask for it often.
  const char* pattern = nullptr;
  long patternLength = 0;
  std::vector<long> indices;
  // The texts of `indices` in the insertion list, resolved once per list.
  struct Text {
    const std::string* bytes;  // null: the item holds no text
    bool after;
    bool special;  // OutputOf may treat it differently from its bytes
  };
  std::vector<Text> texts;
  bool hasAfter = false;  // some text goes behind the comment's line
  // No text is special: then the texts before and behind the comment are each
  // one run of bytes, joined once per list.
  bool plainTexts = false;
  std::string textsBefore;
  std::string textsAfter;
  int indexId = -1;   // its pattern in the comment index; -1: searched with the scanner
  size_t cursor = 0;  // its first occurrence in the index not yet written out
};

// Whether the record's comment takes its texts at every occurrence (each "%%Page:",
// each first "\nep\nend\n") rather than at the first only.
bool RepeatsAtEverySite(const SearchRecord& rec);

class InjectorData {
 public:
  // The engine of one run: it reads the run's scanners, options and flags from `state`
  // and logs there; `state` must outlive it.
  explicit InjectorData(FilterState& state);
  virtual ~InjectorData();

  // Registers the text at `index` of `list` under its code (a deletion pattern for
  // -9); codes the engine does not know are ignored.
  void BuildSearchRecordList(int code, long index, const InsertionList& list);
  // Marks the embedded documents ("%%BeginDocument" .. "%%EndDocument") of the buffer.
  void UpdateExclusionZone(FilterIOBuffer& buffer);
  // Deletes, for each deletion pattern, the first feature block outside the
  // embedded documents that holds it.
  void ProcessDeletionSites(FilterIOBuffer& buffer);
  // False only when the buffer's content holds no `byte`, as the comment scan of
  // that content saw; a byte the scan was not asked to note gives true.
  bool MayHold(FilterIOBuffer& buffer, unsigned char byte);
  // Finds each record's first site in the buffer; true when there is nothing to
  // inject: no site, and no texts waiting for the end of a comment's line.
  bool ScanForInjectionSites(FilterIOBuffer& buffer);
  // Writes the buffer up to and through each site in order, with the site's texts.
  // `list` is the one the records were registered from, unchanged since.
  void InjectNewData(FilterIOBuffer& buffer, const InsertionList& list, FILE* input);

  std::vector<std::unique_ptr<BoyerMoore>> deletionList;
  BoyerMoore beginFeature;
  BoyerMoore endFeature;

 private:
  // The records by scanner: a site's texts go in in scanner order, and records that
  // share a site are taken together.
  SearchRecord records_[kScannerCount];
  // The scanners of the records still alive, ascending: the per-site loops walk
  // these few instead of all nineteen.
  std::vector<int> live_;
  void RetireRecord(SearchRecord& rec);
  // InjectNewData while a repeating record's site is the only one in the buffer.
  // Returns when the buffer holds no more site, or when texts are owed (below).
  template <typename Emit>
  void InjectRepeating(FilterIOBuffer& buffer, SearchRecord& rec, bool moreInput, const Emit& emit);
  // The texts that go behind a comment whose line has not ended in the buffer and
  // is too long to hold back: they go out at the line's end, in a later buffer, or
  // on a line of their own when the job ends first. Nothing else is written into
  // that line: comments within it are not sites.
  std::vector<SearchRecord::Text> owed_;
  // Writes the job's bytes through the owed line's end and then the owed texts.
  // False while the line goes on beyond the buffer and more input follows.
  bool SettleOwed(FilterIOBuffer& buffer, bool moreInput);
  // InjectRepeating's fast road: the sites of `rec` ahead, as many as the buffer
  // takes in one batch. False: nothing written.
  bool WritePageBatch(FilterIOBuffer& buffer, SearchRecord& rec);
  void ResolveTexts(const InsertionList& list);
  const InsertionList* resolvedFor_ = nullptr;
  size_t resolvedSize_ = 0;
  void EnsureIndex(FilterIOBuffer& buffer);
  long IndexBase(const FilterIOBuffer& buffer) const { return buffer.Consumed() - indexConsumed_; }
  long FindSite(SearchRecord& rec, FilterIOBuffer& buffer) {
    // The next occurrence in the index, when it lies outside every embedded document
    // (the common case, settled here); FindSiteFrom the buffer start otherwise.
    if (rec.indexId >= 0 && indexValid_ && indexEdit_ == buffer.EditCount() &&
        !buffer.HaveExclusions()) {
      const std::vector<long>& found = index_.Occurrences(rec.indexId);
      const long base = IndexBase(buffer);
      size_t c = rec.cursor;
      while (c < found.size() && found[c] < base) ++c;
      rec.cursor = c;
      return c < found.size() ? found[c] - base : -1;
    }
    return FindSiteFrom(rec, buffer);
  }
  long FindSiteFrom(SearchRecord& rec, FilterIOBuffer& buffer);
  // The bytes `t` puts into the job after the rules for special texts; empty when it
  // puts none. The rules take effect as they are applied (a resource marker starts
  // the title suppression), so each text is asked once, as it goes out.
  std::string_view OutputOf(const SearchRecord::Text& t);
  FilterState& state_;
  // Every comment pattern's occurrences in the buffer, from one pass per change of
  // the buffer's content (a fill, a deletion, a replacement).
  CommentIndex index_;
  int beginDocumentId_ = -1;
  int endDocumentId_ = -1;
  bool indexValid_ = false;
  unsigned long indexEdit_ = 0;
  long indexConsumed_ = 0;
};

// The six CUPS page-setup sequences, replaced wherever they stand in the buffer.
// `injector` tells when the buffer cannot hold any of them.
void ApplyPageSetupFixups(FilterState& state, FilterIOBuffer& buffer, InjectorData& injector);

// First buffer only: drops a viewing-orientation default that would rotate the
// pages a second time.
void ApplyViewingOrientationRule(FilterState& state, FilterIOBuffer& buffer);

}  // namespace tavro::psfilter

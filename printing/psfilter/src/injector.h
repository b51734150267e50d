// The injection and deletion engine: the DSC scanners, the search records of the
// insertion list, feature-block deletion and the page-setup fix-ups.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "boyer_moore.h"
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
  long position = -1;
  int scannerIndex = 0;
  BoyerMoore* scanner = nullptr;
  // The scanner's pattern, read once: the per-site loops ask for it often.
  const char* pattern = nullptr;
  long patternLength = 0;
  std::vector<long> indices;
};

class InjectorData {
 public:
  // The engine of one run: it reads the run's scanners, options and flags from `state`
  // and logs there; `state` must outlive it.
  explicit InjectorData(FilterState& state);
  virtual ~InjectorData();

  void BuildSearchRecordList(int code, long index, const InsertionList& list);
  void UpdateExclusionZone(FilterIOBuffer& buffer);
  void ProcessDeletionSites(FilterIOBuffer& buffer);
  bool ScanForInjectionSites(FilterIOBuffer& buffer);
  void InjectNewData(FilterIOBuffer& buffer, const InsertionList& list, FILE* input);

  int recordCount() const { return static_cast<int>(records.size()); }

  std::vector<SearchRecord> records;
  std::vector<std::unique_ptr<BoyerMoore>> deletionList;
  BoyerMoore beginFeature;
  BoyerMoore endFeature;

 private:
  bool ScanRecords(FilterIOBuffer& buffer, const std::vector<bool>* only);
  void FindCommentSites(FilterIOBuffer& buffer, const std::vector<size_t>& which);
  void EmitText(FilterIOBuffer& buffer, const std::string& text);
  FilterState& state_;
  std::vector<SearchRecord> scratchRecords_;
  std::vector<bool> scratchRescan_;
  std::vector<size_t> scratchComments_;
  std::vector<long> scratchResume_;
  BoyerMoore beginDocument_;
  BoyerMoore endDocument_;
};

// The six CUPS page-setup sequences, replaced wherever they stand in the buffer.
void ApplyPageSetupFixups(FilterState& state, FilterIOBuffer& buffer);

// First buffer only: drops a viewing-orientation default that would rotate the
// pages a second time.
void ApplyViewingOrientationRule(FilterState& state, FilterIOBuffer& buffer);

}  // namespace tavro::psfilter

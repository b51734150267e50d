// The state of one filter run: what the job's options and the insertion list set,
// the diagnostic files and the DSC scanners. One object per run, handed to each step.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "boyer_moore.h"
#include "platform/shared_folder.h"

namespace tavro::psfilter {

constexpr int kScannerCount = 19;

class FilterState {
 public:
  FilterState();
  // Closes the diagnostic files that are still open.
  ~FilterState();
  FilterState(const FilterState&) = delete;
  FilterState& operator=(const FilterState&) = delete;

  // The shared cache folder, opened on first use without following a link and checked
  // (see SharedFolder). When it is missing or fails the checks the answer is not valid(),
  // and then nothing is read from or written into it for the rest of the run.
  shared_folder::SharedFolder& CacheFolder();

  // One line of the diagnostic log, when it is open; nothing otherwise.
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The run state under the names the filter's design gives it.
  int gNumberUp = 1;        // pages per sheet ("number-up")
  int gPMOrientation = -1;  // -1 not given, 1 portrait, 2 landscape
  bool gDidInjectLandscape = false;
  bool sPtrACROBAT = false;  // some insertion text says the job comes from Acrobat
  bool gStatusLog = false;   // the diagnostic log is open
  FILE* gLogStream = nullptr;
  FILE* gFileCapture = nullptr;       // output copy, or the output file the dialog named
  FILE* gInputFileCapture = nullptr;  // input copy
  std::unique_ptr<BoyerMoore> gScanners[kScannerCount];
  bool sPreventZUTitle = false;  // a resource header was seen: no title comments

 private:
  std::optional<shared_folder::SharedFolder> cacheFolder_;
};

// The diagnostic files: used only when they already exist (nothing is created), each
// opened through its folder's descriptor and refused when it is a link, has a second
// link or is not a regular file. An opened file is emptied and gets mode 0666.
void OpenDebuggingFiles(FilterState& state);
// Closes the input and output copies and the log, and turns logging off.
void CloseDebuggingFiles(FilterState& state);

// Kernel major number above 10 (Mac OS X 10.7 and later).
bool isLionOrAbove();

// A stream for writing `name` in `folder` from its start (SharedFolder::OpenForRewrite),
// with mode `mode` set through the descriptor; null when the folder refuses the name or
// the stream cannot be made.
FILE* RewriteStream(const shared_folder::SharedFolder& folder, const std::string& name,
                    shared_folder::SharedFolder::IfMissing ifMissing, mode_t mode);

}  // namespace tavro::psfilter

// Reading what package installers print while they work. Two forms: the system package
// installer's "-verboseR" lines (phases and a failure line) and the progress pieces of an
// application's own installer executable ("<percent>:<message>").
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <functional>
#include <string>

namespace tavro::pipeline {

// Follows the system installer's output as it arrives in pieces of any size. Each whole
// line is examined once, however the pieces cut it: a line holding the installer's failure
// text marks the run failed; one holding a phase text reports that phase's progress
// (30 "PHASE_PrepareInstall", 40 "PHASE_WriteFiles", 50 "PHASE_RunScripts"), each phase
// at most once per line and in that order. A line that never ends is examined in bounded
// slices, so hostile output costs bounded memory.
class InstallerOutputScanner {
 public:
  using Progress = std::function<void(long percent, const wxString& messageId)>;

  explicit InstallerOutputScanner(Progress progress);

  void Feed(const char* data, size_t size);
  // Examines a last line without a line end.
  void Finish();
  bool failed() const { return failed_; }

  // Beyond this many bytes without a line end the pending text is examined and cut.
  static constexpr size_t kMaxPendingLine = 64 * 1024;

 private:
  void Examine(const std::string& text);
  void EndLine();

  Progress progress_;
  std::string pending_;
  bool failed_ = false;
  // Phases already reported for the line being read.
  bool prepared_ = false, wrote_ = false, ran_ = false;
};

// One piece of an installer executable's output: trailing white space removed, it holds a
// colon, and the text before the first colon (trailing white space removed) is a decimal
// number of at most nine digits. Then `percent` gets that number and `message` the text
// after the colon without trailing white space (decoded as UTF-8). False otherwise.
bool ParseExecutableProgressPiece(const std::string& piece, long* percent, wxString* message);

}  // namespace tavro::pipeline

// Reading package installers' output; see pipeline/installeroutput.h.
#include "pipeline/installeroutput.h"

#include <wx/intl.h>

#include <utility>

namespace tavro::pipeline {

namespace {

const char kInstallFailed[] = "installer: The install failed";
const char kUpgradeFailed[] = "installer: The upgrade failed";
const char kPreparing[] = "Preparing for installation";
const char kWriting[] = "Writing files";
const char kRunning[] = "Running package scripts";

// Longest text looked for, less one: a slice cut from an endless line keeps this much so
// that a text spanning the cut is still found in the next slice.
constexpr size_t kOverlap = sizeof(kUpgradeFailed) - 2;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string TrimEnd(std::string text) {
  while (!text.empty() && IsBlank(text.back())) text.pop_back();
  return text;
}

}  // namespace

InstallerOutputScanner::InstallerOutputScanner(Progress progress)
    : progress_(std::move(progress)) {}

void InstallerOutputScanner::Feed(const char* data, size_t size) {
  if (data == nullptr) return;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      EndLine();
      continue;
    }
    pending_.push_back(data[i]);
    if (pending_.size() >= kMaxPendingLine) {
      Examine(pending_);
      pending_.erase(0, pending_.size() - kOverlap);
    }
  }
}

void InstallerOutputScanner::Finish() {
  if (!pending_.empty()) EndLine();
}

void InstallerOutputScanner::EndLine() {
  Examine(pending_);
  pending_.clear();
  prepared_ = wrote_ = ran_ = false;
}

void InstallerOutputScanner::Examine(const std::string& text) {
  if (text.find(kInstallFailed) != std::string::npos ||
      text.find(kUpgradeFailed) != std::string::npos) {
    failed_ = true;
  }
  // The phases go out as message ids, marked for the catalogue: the installer translates
  // each text as it posts it.
  if (!prepared_ && text.find(kPreparing) != std::string::npos) {
    prepared_ = true;
    if (progress_) progress_(30, wxTRANSLATE("PHASE_PrepareInstall"));
  }
  if (!wrote_ && text.find(kWriting) != std::string::npos) {
    wrote_ = true;
    if (progress_) progress_(40, wxTRANSLATE("PHASE_WriteFiles"));
  }
  if (!ran_ && text.find(kRunning) != std::string::npos) {
    ran_ = true;
    if (progress_) progress_(50, wxTRANSLATE("PHASE_RunScripts"));
  }
}

bool ParseExecutableProgressPiece(const std::string& piece, long* percent, wxString* message) {
  // A piece is text up to its first NUL, as the tool's C string ends there: bytes after it
  // would otherwise shield the line end from the trimming.
  const std::string text = TrimEnd(piece.substr(0, piece.find('\0')));
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string number = TrimEnd(text.substr(0, colon));
  if (number.empty() || number.size() > 9) return false;
  long value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (percent) *percent = value;
  if (message) *message = wxString::FromUTF8(TrimEnd(text.substr(colon + 1)));
  return true;
}

}  // namespace tavro::pipeline

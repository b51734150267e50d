// What the main window does when a downloader reports a package's end (its status code):
// the product's new download status, the restart, the messages and the retry timer. A
// plain decision, so that every status is tested without a display.
#pragma once

#include <wx/string.h>

namespace tavro::mainwindow {

// Immediate restarts after a broken transfer (curl's 18, 33, 36) allowed in a row for one
// package; the next one takes the lost-connection path with its timed retry.
constexpr int kMaxImmediateRestarts = 3;

enum class DownloadStep {
  ExitOnly,    // -4: the application quits; nothing but the map changes
  Completed,   // 0: downloaded
  Cancelled,   // -1
  Paused,      // -2
  RestartNow,  // 18, 33, 36 within the restart budget: delete the part, start again
  WriteError,  // 23: warning, error state
  RetryLater,  // the lost-connection path: warning, error state, retry timer
  ErrorOnly,   // 35 (no fallback to plain http): notification and error state only
  Refused,     // -7 (what the listing names cannot be downloaded): the error state only
};

struct DownloadOutcome {
  DownloadStep step = DownloadStep::ExitOnly;
  int productStatus = -1;  // the product's new download status; -1 leaves it
  // 0 only: the driver ("KR5") goes on to its installation; any other product gets the
  // "Updates are ready to install." notification.
  bool installAfter = false;
  bool notifyReady = false;
  // "Connection to server was lost." / "Click here for more details."
  bool notifyLost = false;
  // The warning's message, translated (empty: no warning).
  wxString warning;
  bool deletePartialFile = false;
  bool startRetryTimer = false;
};

// The decision for `status` (the 6045 payload's "STATUS") of a product with `shortName`,
// after `restartsInARow` immediate restarts of the same package.
DownloadOutcome DecideDownloadOutcome(int status, const wxString& shortName, int restartsInARow);

}  // namespace tavro::mainwindow

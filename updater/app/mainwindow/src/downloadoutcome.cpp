// The main window's table of download outcomes.
#include "downloadoutcome.h"

#include <wx/intl.h>

namespace tavro::mainwindow {

DownloadOutcome DecideDownloadOutcome(int status, const wxString& shortName, int restartsInARow) {
  DownloadOutcome out;
  switch (status) {
    case -4:
      out.step = DownloadStep::ExitOnly;
      return out;
    case 0:
      out.step = DownloadStep::Completed;
      out.productStatus = 4;
      out.installAfter = shortName == wxS("KR5");
      out.notifyReady = !out.installAfter;
      return out;
    case -1:
      out.step = DownloadStep::Cancelled;
      out.productStatus = 3;
      out.deletePartialFile = true;
      return out;
    case -2:
      out.step = DownloadStep::Paused;
      out.productStatus = 2;
      return out;
    case -7:
      // Refused for what the listing names (no package address, a file name that is not a
      // plain name): no connection was lost, and the same listing is refused again at every
      // retry. The download has failed; that is all there is to say.
      out.step = DownloadStep::Refused;
      out.productStatus = 5;
      return out;
    default:
      break;
  }
  out.productStatus = 5;
  out.notifyLost = true;
  const bool brokenTransfer = status == 18 || status == 33 || status == 36;
  if (brokenTransfer && restartsInARow < kMaxImmediateRestarts) {
    out.step = DownloadStep::RestartNow;
    out.deletePartialFile = true;
    return out;
  }
  if (status == 35) {
    // A TLS failure is never answered by asking again without TLS.
    out.step = DownloadStep::ErrorOnly;
    return out;
  }
  if (status == 23) {
    out.step = DownloadStep::WriteError;
    out.warning = wxGetTranslation(wxS("Unable to write to file. Error #23"));
    return out;
  }
  out.step = DownloadStep::RetryLater;
  out.deletePartialFile = brokenTransfer;
  out.startRetryTimer = true;
  out.warning = wxString::Format(
      wxGetTranslation(wxS("Network connection was lost. Error %s. Will retry in %s minutes.")),
      wxString::Format(wxS("#%d"), status), wxS("2"));
  return out;
}

}  // namespace tavro::mainwindow

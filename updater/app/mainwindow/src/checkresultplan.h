// What the main window makes of an update check's result: which product is the updater's
// own, which one an automatic download would take, whether there is news, and what the
// window tells the user. A plain decision, tested without a display.
#pragma once

#include <wx/string.h>

#include <vector>

#include "foundation/product.h"

namespace tavro::mainwindow {

struct ProductScan {
  int selfUpdateIndex = -1;  // the top-level product "TRQX" (the last one, when several)
  int candidateIndex = -1;   // the last top-level product that is not the updater
  bool news = false;         // some product offers an update (or a clean install it notifies)
};

// Scans the top-level products of a result in order.
ProductScan ScanProducts(const std::vector<Product>& products);

struct CheckFacts {
  int code = 0;                     // -1 failed, 0 nothing new, 1 updates
  bool automatic = false;           // the check was started unseen
  wxString autoDownloadPreference;  // "AutoDownload" as stored (empty when absent)
  bool hasSelfUpdateProduct = false;
  bool hasCandidate = false;
  int candidateWorkflow = 0;
  bool news = false;
  bool previousVersionSet = false;  // the first result after a self-update
  bool listHasRows = false;
};

struct CheckPlan {
  bool failed = false;
  // The status row: hidden, or the connection error in it (no animation).
  bool hideStatusRow = false;
  bool showConnectionError = false;
  bool notifyLost = false;       // "Connection to server was lost."
  bool warnError = false;        // the "Error" warning
  bool tryRestore = false;       // read the saved work; when it holds some, start it and stop
  bool tryAutoDownload = false;  // press the candidate's row when its action is a download
  bool notifyNews = false;       // "New updates are available."
  bool notifyIcon = false;       // the icon: updates-available (else normal)
};

CheckPlan PlanCheckResult(const CheckFacts& facts);

}  // namespace tavro::mainwindow

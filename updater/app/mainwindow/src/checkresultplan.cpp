// The main window's handling of check results, as decisions.
#include "checkresultplan.h"

namespace tavro::mainwindow {

ProductScan ScanProducts(const std::vector<Product>& products) {
  ProductScan scan;
  for (size_t i = 0; i < products.size(); ++i) {
    const Product& p = products[i];
    // Every product is one or the other, so for [A, TRQX, B] selfUpdateIndex is 1 and
    // candidateIndex is 2.
    if (p.GetShortName() == wxS("TRQX"))
      scan.selfUpdateIndex = static_cast<int>(i);
    else
      scan.candidateIndex = static_cast<int>(i);
    // Workflow 3 always counts as news; workflow 1 counts only when the product asks to be
    // notified of a clean install.
    if (p.GetInstallationWorkflow() == 3 ||
        (p.IsNotifyForCleanInstall() && p.GetInstallationWorkflow() == 1))
      scan.news = true;
  }
  return scan;
}

CheckPlan PlanCheckResult(const CheckFacts& facts) {
  CheckPlan plan;
  // Both a failure (-1) and updates (1) light the icon, and so does news even when the code is 0.
  plan.notifyIcon = facts.code != 0 || facts.news;
  if (facts.code == -1) {
    plan.failed = true;
    plan.hideStatusRow = facts.listHasRows;
    // With rows in the list the status row is hidden and the list stays; an empty list shows the
    // connection error instead.
    plan.showConnectionError = !facts.listHasRows;
    plan.notifyLost = !facts.automatic;
    plan.warnError = true;
    return plan;
  }
  plan.hideStatusRow = true;
  plan.tryRestore = facts.previousVersionSet;
  plan.tryAutoDownload = facts.code == 1 && facts.automatic && !facts.hasSelfUpdateProduct &&
                         facts.hasCandidate && facts.candidateWorkflow == 3 &&
                         facts.autoDownloadPreference != wxS("0");
  plan.notifyNews = facts.news;
  return plan;
}

}  // namespace tavro::mainwindow

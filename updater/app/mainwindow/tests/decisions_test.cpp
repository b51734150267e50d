// The main window's plain decisions: what a download's end status does, and what a check
// result leads to.
#include <gtest/gtest.h>

#include "checkresultplan.h"
#include "downloadoutcome.h"

namespace tavro::mainwindow {
namespace {

// Each row gives an end status, a short name and the immediate restarts already made, and checks
// every field DecideDownloadOutcome returns. Only status 0 with exactly "KR5" installs right
// after; "GXB" and lowercase "kr5" only notify that the file is ready. Statuses 18, 33 and 36
// restart at once below three restarts (0, 2, 1) and take the timed retry from three on (3, 7),
// still deleting the partial file.
TEST(DownloadOutcome, EveryStatus) {
  using S = DownloadStep;
  struct Case {
    int status;
    const char* shortName;
    int restarts;
    S step;
    // -1 is expected only for ExitOnly (status -4); the failed rows expect 5, the pause 2, the
    // cancel 3 and the completed downloads 4.
    int productStatus;
    bool installAfter, notifyReady, notifyLost, deletePart, retry;
    const char* warning;
  } cases[] = {
      {0, "KR5", 0, S::Completed, 4, true, false, false, false, false, ""},
      {0, "GXB", 0, S::Completed, 4, false, true, false, false, false, ""},
      {0, "kr5", 0, S::Completed, 4, false, true, false, false, false, ""},
      {-1, "KR5", 0, S::Cancelled, 3, false, false, false, true, false, ""},
      {-2, "KR5", 0, S::Paused, 2, false, false, false, false, false, ""},
      {-3, "KR5", 0, S::RetryLater, 5, false, false, true, false, true,
       "Network connection was lost. Error #-3. Will retry in 2 minutes."},
      {-4, "KR5", 0, S::ExitOnly, -1, false, false, false, false, false, ""},
      {-5, "KR5", 0, S::RetryLater, 5, false, false, true, false, true,
       "Network connection was lost. Error #-5. Will retry in 2 minutes."},
      {-6, "KR5", 0, S::RetryLater, 5, false, false, true, false, true,
       "Network connection was lost. Error #-6. Will retry in 2 minutes."},
      // Refused for what the listing names: no lost connection, no retry, the error state.
      {-7, "KR5", 0, S::Refused, 5, false, false, false, false, false, ""},
      {18, "KR5", 0, S::RestartNow, 5, false, false, true, true, false, ""},
      {33, "KR5", 2, S::RestartNow, 5, false, false, true, true, false, ""},
      {36, "KR5", 1, S::RestartNow, 5, false, false, true, true, false, ""},
      // The fourth broken transfer in a row takes the timed retry.
      {18, "KR5", 3, S::RetryLater, 5, false, false, true, true, true,
       "Network connection was lost. Error #18. Will retry in 2 minutes."},
      {36, "KR5", 7, S::RetryLater, 5, false, false, true, true, true,
       "Network connection was lost. Error #36. Will retry in 2 minutes."},
      {22, "KR5", 0, S::RetryLater, 5, false, false, true, false, true,
       "Network connection was lost. Error #22. Will retry in 2 minutes."},
      {23, "KR5", 0, S::WriteError, 5, false, false, true, false, false,
       "Unable to write to file. Error #23"},
      // No second try over plain http: the error state and the notification only.
      {35, "KR5", 0, S::ErrorOnly, 5, false, false, true, false, false, ""},
  };
  for (const Case& c : cases) {
    // Statuses repeat across rows, so each failure is labelled with status, short name and restart
    // count.
    SCOPED_TRACE(testing::Message()
                 << "status " << c.status << " " << c.shortName << " after " << c.restarts);
    // Only the broken-transfer statuses 18, 33 and 36 pass a restart count other than 0.
    const DownloadOutcome o = DecideDownloadOutcome(c.status, c.shortName, c.restarts);
    EXPECT_EQ(o.step, c.step);
    EXPECT_EQ(o.productStatus, c.productStatus);
    EXPECT_EQ(o.installAfter, c.installAfter);
    EXPECT_EQ(o.notifyReady, c.notifyReady);
    EXPECT_EQ(o.notifyLost, c.notifyLost);
    EXPECT_EQ(o.deletePartialFile, c.deletePart);
    EXPECT_EQ(o.startRetryTimer, c.retry);
    EXPECT_EQ(o.warning, wxString::FromUTF8(c.warning));
  }
}

// Sets only the three fields the scan cases vary; everything else keeps Product's defaults.
Product Make(const char* shortName, int workflow, bool notifyClean = false) {
  Product p;
  p.SetShortName(shortName);
  p.SetInstallationWorkflow(workflow);
  p.SetNotifyForCleanInstall(notifyClean);
  return p;
}

// Indexes are -1 when nothing matches. The updater is found only by exact "TRQX" ("trqx" is an
// ordinary product), and the candidate is the last product that is not the updater: A, TRQX, B
// gives 2. News comes from any workflow 3 product, the updater included, or from workflow 1 with
// the clean-install flag; the flag or workflow 1 alone gives none.
TEST(CheckResult, ScanFindsUpdaterCandidateAndNews) {
  struct Case {
    const char* label;
    std::vector<Product> products;
    int self, candidate;
    bool news;
  } cases[] = {
      {"empty", {}, -1, -1, false},
      {"driver with update", {Make("KR5", 3)}, -1, 0, true},
      {"updater last is not the candidate", {Make("KR5", 0), Make("TRQX", 3)}, 1, 0, true},
      {"last non-updater wins", {Make("A", 0), Make("TRQX", 0), Make("B", 0)}, 1, 2, false},
      {"clean install notifies only with workflow 1", {Make("A", 1, true)}, -1, 0, true},
      {"clean install flag without workflow 1", {Make("A", 2, true)}, -1, 0, false},
      {"workflow 1 without the flag", {Make("A", 1)}, -1, 0, false},
      {"updater name is case-sensitive", {Make("trqx", 0)}, -1, 0, false},
  };
  for (const Case& c : cases) {
    const ProductScan s = ScanProducts(c.products);
    EXPECT_EQ(s.selfUpdateIndex, c.self) << c.label;
    EXPECT_EQ(s.candidateIndex, c.candidate) << c.label;
    EXPECT_EQ(s.news, c.news) << c.label;
  }
}

// The helper fixes a candidate at workflow 3; code -1 is a failed check, 0 nothing new and 1
// updates.
TEST(CheckResult, Plans) {
  auto facts = [](int code, bool automatic, const char* pref, bool self, bool prev, bool rows,
                  bool news) {
    CheckFacts f;
    f.code = code;
    f.automatic = automatic;
    // Raw preference text, so the cases can tell an absent value ("") from "0", "1" and "00".
    f.autoDownloadPreference = wxString::FromUTF8(pref);
    f.hasSelfUpdateProduct = self;
    f.hasCandidate = true;
    f.candidateWorkflow = 3;
    f.previousVersionSet = prev;
    f.listHasRows = rows;
    f.news = news;
    return f;
  };
  // After a failure the status row hides and the lost-connection notification goes out when the
  // list has rows; with no rows the connection error line shows instead. Auto-download needs an
  // automatic check with updates and no newer updater listed, and only "0" turns it off: "", "1"
  // and "00" keep it on. Restore is tried only on a result that did not fail, once a previous
  // version is set.
  struct Case {
    const char* label;
    CheckFacts f;
    bool failed, hideStatus, connectionLine, notifyLost, warn, restore, autoDl, notifyNews, icon;
  } cases[] = {
      {"failed, user check, rows", facts(-1, false, "", false, false, true, false), true, true,
       false, true, true, false, false, false, true},
      {"failed, automatic, no rows", facts(-1, true, "", false, false, false, false), true, false,
       true, false, true, false, false, false, true},
      {"failed after a self-update restores nothing",
       facts(-1, false, "1", false, true, true, true), true, true, false, true, true, false, false,
       false, true},
      {"nothing new", facts(0, false, "", false, false, true, false), false, true, false, false,
       false, false, false, false, false},
      {"nothing new, empty list", facts(0, true, "", false, false, false, false), false, true,
       false, false, false, false, false, false, false},
      {"updates, user check", facts(1, false, "", false, false, true, true), false, true, false,
       false, false, false, false, true, true},
      {"updates, automatic, AutoDownload absent", facts(1, true, "", false, false, true, true),
       false, true, false, false, false, false, true, true, true},
      {"updates, automatic, AutoDownload 1", facts(1, true, "1", false, false, true, true), false,
       true, false, false, false, false, true, true, true},
      {"updates, automatic, AutoDownload 0", facts(1, true, "0", false, false, true, true), false,
       true, false, false, false, false, false, true, true},
      {"updates, automatic, AutoDownload ' 0'", facts(1, true, "00", false, false, true, true),
       false, true, false, false, false, false, true, true, true},
      {"updates, automatic, newer updater listed", facts(1, true, "", true, false, true, true),
       false, true, false, false, false, false, false, true, true},
      {"first result after a self-update", facts(1, false, "", false, true, true, true), false,
       true, false, false, false, true, false, true, true},
      {"code 0 with news still shows the notify icon",
       facts(0, false, "", false, false, true, true), false, true, false, false, false, false,
       false, true, true},
  };
  for (const Case& c : cases) {
    const CheckPlan p = PlanCheckResult(c.f);
    SCOPED_TRACE(c.label);
    EXPECT_EQ(p.failed, c.failed);
    EXPECT_EQ(p.hideStatusRow, c.hideStatus);
    EXPECT_EQ(p.showConnectionError, c.connectionLine);
    EXPECT_EQ(p.notifyLost, c.notifyLost);
    EXPECT_EQ(p.warnError, c.warn);
    EXPECT_EQ(p.tryRestore, c.restore);
    EXPECT_EQ(p.tryAutoDownload, c.autoDl);
    EXPECT_EQ(p.notifyNews, c.notifyNews);
    // The notify icon follows failure or news, not the code: code 0 with news still sets it.
    EXPECT_EQ(p.notifyIcon, c.icon);
  }
  // The candidate must exist and offer an update.
  CheckFacts f = facts(1, true, "", false, false, true, true);
  // Workflow 1 counts as offering no update, so the automatic check that downloaded in the table
  // now does not.
  f.candidateWorkflow = 1;
  EXPECT_FALSE(PlanCheckResult(f).tryAutoDownload);
  f.candidateWorkflow = 3;
  f.hasCandidate = false;
  EXPECT_FALSE(PlanCheckResult(f).tryAutoDownload);
}

}  // namespace
}  // namespace tavro::mainwindow

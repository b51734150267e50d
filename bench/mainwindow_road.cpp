// bench_mainwindow's road: check, list, the KR5 row's Download confirmed, its download and
// install through the stand-ins, with the real workers against the sample services.
#include <wx/frame.h>

#include <algorithm>

#include "analytics/datareporter.h"
#include "controls/ZUVListRowPanel.h"
#include "eventids/eventids.h"
#include "foundation/product.h"
#include "foundation/wzmconstants.h"
#include "mainwindow/updaterwindow.h"
#include "mainwindow_bench.h"
#include "platform/paths.h"
#include "shell/zutaskbaricon.h"
#include "testsupport/scoped_env.h"
// Last: it brings Xlib, whose macros would change the headers above.
#include "testsupport/updater_road.h"

namespace tavro::bench::mainwindow {

RoadRound::RoadRound() = default;

// Makes the bed from the build's paths, then needs Prepare to succeed and, only when services is
// true, Start too. On either failure it returns false and error() gives the bed's reason. bed_ is
// set before any failure, so bed() and error() can use it after any Open.
bool RoadRound::Open(bool services) {
  bed_ = std::make_unique<tavro::testing::UpdaterRoadBed>(
      tavro::testing::UpdaterRoadPaths{TAVRO_UPDATER_APP, TAVRO_TOOLS_DIR,
                                       TAVRO_UPDATESERVICE_SCRIPT, TAVRO_ANALYTICSSERVICE_SCRIPT},
      "bench-road");
  if (!bed_->Prepare() || (services && !bed_->Start())) return false;
  // Each entry is split at its first '=', so "A=b=c" sets A to "b=c". The ScopedEnv holders stay
  // in env_ for the round's whole life.
  for (const std::string& entry : bed_->Environment()) {
    const size_t eq = entry.find('=');
    env_.push_back(std::make_unique<tavro::testing::ScopedEnv>(entry.substr(0, eq).c_str(),
                                                               entry.substr(eq + 1).c_str()));
  }
  // Resources are then read from the installed app's bundle, not from the build tree.
  tavro::paths::OverrideResourcesDirectory(bed_->installedApp() + "/Contents/Resources");
  return true;
}

RoadRound::~RoadRound() {
  // The override is cleared before the environment holders are destroyed.
  tavro::paths::OverrideResourcesDirectory("");
  env_.clear();
}

const tavro::testing::UpdaterRoadBed& RoadRound::bed() const { return *bed_; }

// Before Open there is no bed, so this gives an empty string.
std::string RoadRound::error() const { return bed_ ? bed_->error() : std::string(); }

// The installed driver's version as its Info.plist says.
std::string InstalledDriverVersion(const tavro::testing::UpdaterRoadBed& bed) {
  const std::string plist = tavro::testing::ReadFile(bed.pluginInfo());
  // The key must be followed straight by "<string>", with no whitespace between them.
  const size_t key = plist.find("CFBundleVersion</key><string>");
  if (key == std::string::npos) return {};
  // Adding 8, the length of "<string>", gives the start of the value. In
  // "CFBundleVersion</key><string>6.3.1</string>" it reads up to the next '<' and gives "6.3.1". A
  // missing key gives an empty string.
  const size_t from = plist.find("<string>", key) + 8;
  return plist.substr(from, plist.find('<', from) - from);
}


// Must equal one of the dialog texts in user.texts exactly.
constexpr const char* kSuccessText = "The printer driver updated successfully.";

RoadRun RunRoad(GapProbe& probe, ConfirmingUser& user) {
  RoadRun run;
  RoadRound round;
  if (!round.Open(true)) {
    run.failure = "the road's bed: " + round.error();
    return run;
  }
  // Resets the state left by an earlier run: the collected texts, the waits TakeWaits drains, and
  // the last rights answer.
  user.texts.clear();
  TakeWaits();
  g_lastRightsAnswer = Clock::time_point{};

  // The status item and what the status-icon controller does with the check result.
  auto* icon = new ZUTaskBarIcon;
  UpdaterWindow* window = nullptr;
  bool delivered = false;
  // The -99 values mean that nothing has arrived yet.
  long checkCode = -99;
  UpdateCheckResult result;
  icon->Bind(wxEVT_THREAD, [&](wxThreadEvent& e) {
    // The window pointer is set only after this binding, so a result that arrives before the
    // window exists is ignored.
    if (e.GetId() != ID_UPDATE_CHECK_COMPLETED || window == nullptr) return;
    checkCode = e.GetExtraLong();
    result = e.GetPayload<UpdateCheckResult>();
    const Clock::time_point start = Clock::now();
    const double cpuStart = ThreadCpuMs();
    // Times this one call, both wall clock and thread CPU, to see how long showing the result
    // holds the loop.
    window->ShowUpdateCheckResult(static_cast<int>(checkCode), result);
    run.checkResultCpuMs = ThreadCpuMs() - cpuStart;
    run.checkResultMs = Ms(Clock::now() - start);
    delivered = true;
  });
  window = new UpdaterWindow(icon);
  int downloadEnd = -99;
  long installEnd = -99;
  std::vector<Mark> marks;
  window->Bind(wxEVT_THREAD, [&](wxThreadEvent& e) {
    if (e.GetId() == ID_DOWNLOAD_THREAD_COMPLETED) downloadEnd = e.GetInt();
    if (e.GetId() == ID_DOWNLOAD_COMPONENT_COMPLETED) marks.push_back({Clock::now(), "downloaded"});
    if (e.GetId() == ID_INSTALL_COMPONENT_STARTED) marks.push_back({Clock::now(), "installing"});
    if (e.GetId() == ID_INSTALL_THREAD_COMPLETED) {
      installEnd = e.GetExtraLong();
      marks.push_back({Clock::now(), "install ended"});
    }
    // Skip lets the window's own handlers still see each event.
    e.Skip();
  });
  window->Show(true);
  RunLoopUntil([window] { return window->IsShownOnScreen(); }, std::chrono::seconds(10));
  // A short settle after the window is shown, so drawing it does not count in the measured span.
  RunLoopFor(std::chrono::milliseconds(300));

  // Returning false lets each step end the road in one line as return fail(...).
  auto fail = [&run](const std::string& why) {
    run.failure = why;
    return false;
  };
  probe.Start();
  const Clock::time_point start = Clock::now();
  marks.push_back({start, "checking"});
  // As the controller does at a plain start.
  window->CheckIfUpdatesAvailable(false);
  // Runs at once; everything inside it falls within the probe's span.
  const bool roadDone = [&] {
    // Needs both the delivered result and the window no longer checking.
    if (!RunLoopUntil([&] { return delivered && !window->IsUpdateCheckInProgress(); },
                      std::chrono::seconds(120)))
      return fail("no check result within 120 s");
    marks.push_back({Clock::now(), "listed"});
    int kr5 = -1;
    // Only sub-products are searched, and the last KR5 found wins. Its button id names the row.
    for (const Product& top : result.Products)
      for (const Product& sub : top.SubProducts)
        if (sub.GetShortName() == wxS("KR5")) kr5 = sub.GetButtonId();
    if (checkCode < 0 || kr5 < 0 || window->GetRowListItemForPackage(kr5) == nullptr)
      return fail("the check (code " + std::to_string(checkCode) + ") listed no KR5 row");
    // The row's Download, as the row posts it; the user confirms.
    marks.push_back({Clock::now(), "downloading"});
    // The event is posted, not sent, so the window handles it inside the following RunLoopUntil.
    wxCommandEvent request(wxEVT_BUTTON, ID_ROW_DOWNLOAD_REQUEST);
    request.SetInt(kr5);
    request.SetExtraLong(kr5);
    window->GetEventHandler()->AddPendingEvent(request);
    // A failed download ends the road; a good one leads to the install and its end.
    if (!RunLoopUntil([&] { return installEnd != -99 || (downloadEnd != -99 && downloadEnd != 0); },
                      std::chrono::seconds(240)))
      return fail("the download and install did not end within 240 s");
    // When the install ended but no download end came, downloadEnd is still -99 and this fails.
    if (downloadEnd != 0) return fail("the download ended with " + std::to_string(downloadEnd));
    if (installEnd != 0) return fail("the install ended with " + std::to_string(installEnd));
    if (std::find(user.texts.begin(), user.texts.end(), kSuccessText) == user.texts.end())
      return fail("no \"" + std::string(kSuccessText) + "\"");
    if (!RunLoopUntil([&] { return !window->IsInstallInProgress(); }, std::chrono::seconds(30)))
      return fail("the installer thread did not end");
    // What the window does just after, then the quit as the controller makes it.
    RunLoopFor(std::chrono::milliseconds(200));
    marks.push_back({Clock::now(), "quitting"});
    // Only a download still running needs the quit path. Its wait is bounded by the QUIT_WAIT_MS
    // setting and recorded as kQuitWait.
    if (window->IsDownloadInProgress()) {
      const Clock::time_point quitStart = Clock::now();
      window->PauseAllDownloadsOnAppExit();
      window->WaitForDownloadersToEnd(
          std::chrono::milliseconds(QUIT_WAIT_MS.MillisecondsSetting()));
      RecordWait({kQuitWait, quitStart, Clock::now(), true});
    }
    return true;
  }();
  // TakeWaits drains the waits recorded during the span into the analysis.
  probe.Stop();
  run.gaps = Analyse(probe.ticks(), probe.cpu(), g_handled, TakeWaits(), marks);
  run.dialogs = user.texts;

  // Out of the span: every worker ends before the window goes.
  window->PauseAllDownloadsOnAppExit();
  window->WaitForDownloadersToEnd(std::chrono::seconds(20));
  RunLoopUntil([window] { return !window->IsInstallInProgress(); }, std::chrono::seconds(60));
  window->CutRunningWorkers();
  delete window;
  window = nullptr;
  RunLoopFor(std::chrono::milliseconds(50));
  delete icon;
  // Waits for the posts before the log is read below.
  const bool reported = tavro::analytics::WaitForReportPosts(std::chrono::seconds(60));
  // A failed road has already set run.failure.
  if (!roadDone) return run;
  if (InstalledDriverVersion(round.bed()) != "6.3.1") {
    fail("the driver was not updated (its Info.plist says \"" +
         InstalledDriverVersion(round.bed()) + "\")");
    return run;
  }
  if (!reported ||
      tavro::testing::ReadFile(round.bed().analyticsLog()).find("/api/v1/analytics/driver/") ==
          std::string::npos) {
    fail("no analytics report reached the service");
    return run;
  }
  run.ok = true;
  return run;
}

// The same analysis over an idle loop gives a baseline with no marks.
Gaps RunIdle(GapProbe& probe, double spanMs) {
  TakeWaits();
  probe.Start();
  RunLoopFor(std::chrono::milliseconds(static_cast<long>(spanMs)));
  probe.Stop();
  return Analyse(probe.ticks(), probe.cpu(), g_handled, TakeWaits(), {});
}

}  // namespace tavro::bench::mainwindow

// bench_mainwindow's deliveries: a check result (6056) of N products, as the checker posts
// it to the status item, reaching a laid-out list of the same N rows.
#include <wx/frame.h>

#include <cstdio>

#include "controls/ZUVListRowPanel.h"
#include "eventids/eventids.h"
#include "foundation/product.h"
#include "foundation/versions.h"
#include "mainwindow/updaterwindow.h"
#include "mainwindow_bench.h"
#include "shell/zutaskbaricon.h"

namespace tavro::bench::mainwindow {

namespace {

Product ListedProduct(int id, const std::string& shortName) {
  Product p;
  p.SetButtonId(id);
  p.SetShortName(shortName);
  p.SetDisplayName(wxString::FromUTF8(shortName) + wxS(" product"));
  p.SetInstallationWorkflow(3);
  p.SetInstalledVersion(wxS("1.0"));
  p.SetAvailableVersion(wxS("1.1"));
  p.SetIconPath(GetLocalImagesDir() + wxS("KR5.png"));
  p.SetPCFileName(wxString::FromUTF8(shortName) + wxS(" PC"));
  return p;
}

UpdateCheckResult ListOf(int rows) {
  UpdateCheckResult result;
  Product container = ListedProduct(6080, "DRV");
  container.SetIsStandalone(false);
  container.SetInstalledVersion(wxEmptyString);
  container.SetAvailableVersion(wxEmptyString);
  for (int i = 0; i < rows; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "P%02d", i);
    container.SubProducts.push_back(ListedProduct(6100 + i, name));
  }
  result.Products.push_back(container);
  return result;
}


}  // namespace

DeliveryFigures DeliverToRows(GapProbe& probe, int rows, int pairs, bool corruptPeer) {
  DeliveryFigures f;
  RoadRound round;
  if (!round.Open(false)) {
    f.failure = "the bed: " + round.error();
    return f;
  }
  auto* icon = new ZUTaskBarIcon;
  UpdaterWindow* window = new UpdaterWindow(icon);
  const UpdateCheckResult listed = ListOf(rows);
  bool handled = false;
  double handlingMs = 0, handlingCpuMs = 0;
  icon->Bind(wxEVT_THREAD, [&](wxThreadEvent& e) {
    if (e.GetId() != ID_UPDATE_CHECK_COMPLETED) return;
    const Clock::time_point start = Clock::now();
    const double cpuStart = ThreadCpuMs();
    window->ShowUpdateCheckResult(static_cast<int>(e.GetExtraLong()),
                                  e.GetPayload<UpdateCheckResult>());
    handlingCpuMs = ThreadCpuMs() - cpuStart;
    handlingMs = Ms(Clock::now() - start);
    handled = true;
  });
  // The checker's delivery: a thread event with the result, queued to the status item.
  auto deliver = [&] {
    handled = false;
    wxThreadEvent event(wxEVT_THREAD, ID_UPDATE_CHECK_COMPLETED);
    event.SetExtraLong(1);
    event.SetPayload(listed);
    wxQueueEvent(icon, event.Clone());
    return RunLoopUntil([&] { return handled; }, std::chrono::seconds(30));
  };
  auto listShown = [&] {
    for (int i = 0; i < rows; ++i) {
      ZUVListRowPanel* row = window->GetRowListItemForPackage(6100 + i);
      if (row == nullptr || !row->IsShown()) return false;
    }
    return true;
  };
  window->Show(true);
  RunLoopUntil([window] { return window->IsShownOnScreen(); }, std::chrono::seconds(10));
  // The list laid out once before the timed deliveries.
  if (!deliver() || !listShown()) f.failure = "the first result did not list " + std::to_string(rows) + " rows";
  RunLoopFor(std::chrono::milliseconds(300));
  if (!f.failure.empty()) pairs = 0;

  const auto settle = std::chrono::milliseconds(100);
  double lastSpanMs = 300;
  double longestSeen = -1;
  auto ours = [&]() -> double {
    TakeWaits();
    probe.Start();
    RunLoopFor(settle);
    const bool done = deliver();
    RunLoopFor(settle);
    probe.Stop();
    const Gaps g = Analyse(probe.ticks(), probe.cpu(), g_handled, TakeWaits(), {});
    lastSpanMs = g.spanMs;
    if (!done || !listShown()) f.failure = "a delivered result did not list " + std::to_string(rows) + " rows";
    f.perDeliveryMs.push_back(handlingMs);
    f.perDeliveryCpuMs.push_back(handlingCpuMs);
    if (g.longestMs > longestSeen) {
      longestSeen = g.longestMs;
      f.longestCause = g.worst.empty() ? std::string() : g.worst.front().cause;
    }
    return g.longestMs;
  };
  auto peer = [&]() -> double {
    Gaps g = RunIdle(probe, lastSpanMs);
    if (corruptPeer) g = Analyse({}, {}, {}, {}, {});
    if (!CoversSpan(g, lastSpanMs)) f.peerFailure = "the idle probe did not tick through its span";
    return g.longestMs;
  };
  f.gaps = bench::Alternate(pairs, ours, peer);

  window->CutRunningWorkers();
  delete window;
  RunLoopFor(std::chrono::milliseconds(50));
  delete icon;
  return f;
}

}  // namespace tavro::bench::mainwindow

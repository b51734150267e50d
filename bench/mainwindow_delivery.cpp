// bench_mainwindow's deliveries: the check result (6056) of a real update check of N installed
// drivers (the checker against the sample services, the drivers through the uninstaller
// stand-in), reaching the laid-out list of the same N drivers. As in the program, every check
// brings fresh records with new button ids; once, one driver's installed version changes.
// Then whole check cycles, unprobed: from the check's start until the loop has nothing left
// to do and the X server has the frame.
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "controls/ZUVListRowPanel.h"
#include "eventids/eventids.h"
#include "foundation/product.h"
#include "mainwindow/updaterwindow.h"
#include "mainwindow_bench.h"
#include "shell/zutaskbaricon.h"
// Last: it brings Xlib, whose macros would change the headers above.
#include "testsupport/updater_road.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tavro::bench::mainwindow {

namespace {

std::string DriverName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "Tavro Press %03d", i);
  return name;
}

// The Info.plist of driver `i` beneath the bed's root.
std::string DriverInfo(const tavro::testing::UpdaterRoadBed& bed, int i) {
  char rel[64];
  std::snprintf(rel, sizeof rel, "/Library/Printers/Tavro/PDEs/ZU%03d.plugin", i);
  return bed.root() + rel + "/Contents/Info.plist";
}

// `rows` drivers at 6.3.0 installed on the bed, as the uninstaller stand-in reports them.
bool InstallDrivers(const tavro::testing::UpdaterRoadBed& bed, int rows) {
  std::string drivers;
  for (int i = 0; i < rows; ++i) {
    const std::string info = DriverInfo(bed, i);
    std::error_code ec;
    std::filesystem::create_directories(info.substr(0, info.rfind('/')), ec);
    if (ec || !tavro::testing::WriteFile(info, tavro::testing::RoadInfoPlist("6.3.0")))
      return false;
    const std::string plugins =
        info.substr(bed.root().size(), info.rfind("/Contents") - bed.root().size());
    drivers += std::string(i == 0 ? "" : ", ") + "{\"name\": \"" + DriverName(i) +
               "\", \"plugins\": \"" + plugins + "\", \"models\": \"" + DriverName(i) + "\"}";
  }
  return tavro::testing::WriteFile(
      bed.temp().file("installed.json"),
      "{\"installedApps\": [], \"installedDrivers\": [" + drivers + "]}\n");
}

// Once the X server has processed everything the toolkit sent it (a round trip on the
// toolkit's own connection), one pixel of the window is read back from the screen: the
// frame is then on the server. False when it cannot be read.
bool FrameOnServer(const wxWindow& window) {
  Display* display = wxGetX11Display();
  if (display == nullptr) return false;
  XSync(display, False);
  const wxPoint at = window.GetScreenPosition();
  XImage* pixel = XGetImage(display, DefaultRootWindow(display), std::max(at.x, 0),
                            std::max(at.y, 0), 1, 1, AllPlanes, ZPixmap);
  if (pixel == nullptr) return false;
  XDestroyImage(pixel);
  return true;
}

}  // namespace

DeliveryFigures DeliverToRows(GapProbe& probe, int rows, int pairs, int cycles,
                              bool corruptPeer) {
  DeliveryFigures f;
  RoadRound round;
  if (!round.Open(true)) {
    f.failure = "the bed: " + round.error();
    return f;
  }
  if (!InstallDrivers(round.bed(), rows)) {
    f.failure = "the bed: cannot install " + std::to_string(rows) + " drivers";
    return f;
  }
  auto* icon = new ZUTaskBarIcon;
  UpdaterWindow* window = new UpdaterWindow(icon);
  bool handled = false;
  double handlingMs = 0, handlingCpuMs = 0;
  std::vector<int> listedIds;
  std::set<int> earlierIds;
  Clock::time_point resultAt{};
  icon->Bind(wxEVT_THREAD, [&](wxThreadEvent& e) {
    if (e.GetId() != ID_UPDATE_CHECK_COMPLETED) return;
    resultAt = Clock::now();
    // As the status-icon controller hands it over.
    const UpdateCheckResult result = e.GetPayload<UpdateCheckResult>();
    listedIds.clear();
    for (const Product& top : result.Products)
      for (const Product& sub : top.SubProducts) listedIds.push_back(sub.GetButtonId());
    const Clock::time_point start = Clock::now();
    const double cpuStart = ThreadCpuMs();
    window->ShowUpdateCheckResult(static_cast<int>(e.GetExtraLong()), result);
    handlingCpuMs = ThreadCpuMs() - cpuStart;
    handlingMs = Ms(Clock::now() - start);
    handled = true;
  });
  // A check as the refresh button starts it: the checker thread posts its result to the
  // status item. The start is timed too: at its start the window lays out its status row and
  // disables every row, on the GUI thread.
  double startMs = 0, startCpuMs = 0;
  auto deliver = [&] {
    handled = false;
    const Clock::time_point start = Clock::now();
    const double cpuStart = ThreadCpuMs();
    window->CheckIfUpdatesAvailable(false);
    startCpuMs = ThreadCpuMs() - cpuStart;
    startMs = Ms(Clock::now() - start);
    return RunLoopUntil([&] { return handled; }, std::chrono::seconds(120));
  };
  // Every driver listed under the ids of this check, none under an earlier check's.
  auto listShown = [&] {
    if (listedIds.size() != static_cast<size_t>(rows)) return false;
    for (int id : listedIds) {
      ZUVListRowPanel* row = window->GetRowListItemForPackage(id);
      if (row == nullptr || !row->IsShown() || earlierIds.count(id) != 0) return false;
    }
    earlierIds.insert(listedIds.begin(), listedIds.end());
    return true;
  };
  window->Show(true);
  RunLoopUntil([window] { return window->IsShownOnScreen(); }, std::chrono::seconds(10));
  // The list laid out once before the timed deliveries.
  if (!deliver() || !listShown())
    f.failure = "the first check did not list " + std::to_string(rows) + " drivers";
  RunLoopFor(std::chrono::milliseconds(300));
  if (!f.failure.empty()) pairs = 0;

  const auto settle = std::chrono::milliseconds(100);
  double lastSpanMs = 300;
  double longestSeen = -1;
  int delivery = 0;
  auto ours = [&]() -> double {
    // Halfway, one driver is found downgraded: its row changes, the others stay as they are.
    const bool change = delivery++ == pairs / 2;
    if (change && !tavro::testing::WriteFile(DriverInfo(round.bed(), rows / 2),
                                             tavro::testing::RoadInfoPlist("6.2.0")))
      f.failure = "cannot change a driver";
    TakeWaits();
    probe.Start();
    RunLoopFor(settle);
    const bool done = deliver();
    RunLoopFor(settle);
    probe.Stop();
    const Gaps g = Analyse(probe.ticks(), probe.cpu(), g_handled, TakeWaits(), {});
    lastSpanMs = g.spanMs;
    if (!done || !listShown())
      f.failure = "a check did not list " + std::to_string(rows) + " drivers under new ids";
    if (change) {
      f.changedMs = handlingMs;
      f.changedCpuMs = handlingCpuMs;
      f.changedStartMs = startMs;
      f.changedStartCpuMs = startCpuMs;
    } else {
      f.perDeliveryMs.push_back(handlingMs);
      f.perDeliveryCpuMs.push_back(handlingCpuMs);
      f.startMs.push_back(startMs);
      f.startCpuMs.push_back(startCpuMs);
    }
    f.spanCpu.ours.push_back(g.cpuMs);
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
    f.spanCpu.peer.push_back(g.cpuMs);
    return g.longestMs;
  };
  f.gaps = bench::Alternate(pairs, ours, peer);
  f.loadAtEnd = bench::LoadNow();
  for (size_t i = 0; i < f.spanCpu.ours.size() && i < f.spanCpu.peer.size(); ++i)
    f.spanCpu.ratio.push_back(f.spanCpu.peer[i] / f.spanCpu.ours[i]);

  // Whole check cycles as the window pays for them: no probe ticks, and the loop blocks
  // while nothing comes, as the program's does (its idle time runs only when the toolkit
  // asks for it). The cycle ends once the result is listed and nothing more came for
  // kQuietMs: the toolkit's layout and painting are done by then, the theme's state
  // transitions of the re-enabled rows too (frames every ~17 ms for about half a second
  // after the result). Then the frame is read back from the X server. The quiet wait
  // itself is not counted in the wall-clock figures and costs the thread no processor time.
  constexpr int kQuietMs = 100;
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  RunLoopFor(std::chrono::milliseconds(300));
  for (int c = 0; c < cycles && f.failure.empty(); ++c) {
    handled = false;
    const Clock::time_point start = Clock::now();
    const double cpuStart = ThreadCpuMs();
    window->CheckIfUpdatesAvailable(false);
    Clock::time_point lastWork = Clock::now();
    const Clock::time_point deadline = start + std::chrono::seconds(120);
    bool quiet = false;
    while (!quiet && Clock::now() < deadline) {
      // -1: the time-out passed with nothing to do. Outside a running toolkit loop a
      // dispatch answers 0, not 1, so anything else counts as work.
      if (loop->DispatchTimeout(handled ? kQuietMs : 1000) != -1)
        lastWork = Clock::now();
      else
        quiet = handled;
    }
    const Clock::time_point syncStart = Clock::now();
    const bool frame = quiet && FrameOnServer(*window);
    const Clock::time_point frameAt = lastWork + (Clock::now() - syncStart);
    const double cpuMs = ThreadCpuMs() - cpuStart;
    if (!quiet || !frame || !listShown()) {
      f.failure = "a check cycle did not end with " + std::to_string(rows) +
                  " drivers listed under new ids and its frame read back" +
                  (quiet ? "" : " (the loop never went quiet after the result)");
      break;
    }
    f.cycleCpuMs.push_back(cpuMs);
    f.cycleResultToFrameMs.push_back(Ms(frameAt - resultAt));
    f.cycleStartToFrameMs.push_back(Ms(frameAt - start));
  }

  window->CutRunningWorkers();
  delete window;
  RunLoopFor(std::chrono::milliseconds(50));
  delete icon;
  return f;
}

}  // namespace tavro::bench::mainwindow

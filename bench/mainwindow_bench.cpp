// How long the updater's main window keeps the GUI thread from its other work: a 10 ms
// timer on the GUI thread records the gaps between its ticks during the road (check, list,
// the KR5 row's Download confirmed, its download and install through the stand-ins) with the
// real workers against the sample services, and during real update checks of 20 and of 200
// installed drivers whose results (6056, new button ids each time, once with one driver
// changed) reach the laid-out list of those drivers; beside each, in the same run, the same
// timer on an idle event loop. The waits the window is meant to make on the GUI thread are
// taken out of the figure and listed with their lengths. Targets: the longest gap of the road
// at most 100 ms in every round, and a check result of 200 drivers at most 100 ms of
// GUI-thread time.
//
//   bench_mainwindow [--rounds N] [--quick] [--corrupt-peer]
//
// Ends with status 1 when the road fails (its bed, no check result, no KR5 row, the download
// or the install fails, the driver not updated, no analytics report, a list without its
// rows), 3 when a probe's ticks do not cover its span, 2 without a display.

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include <algorithm>
#include <cstdio>

#include "analytics/datareporter.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmlogger.h"
#include "mainwindow_bench.h"
#include "platform/privilege.h"
#include "statusitem/recordingstatusitem.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/xvfb.h"

using namespace tavro::bench::mainwindow;
namespace bench = tavro::bench;

namespace {

// The list sizes a check result is delivered to.
constexpr int kListSizes[] = {20, 200};

// The machine's load (1, 5 and 15 minutes), which stretches every gap.
std::string LoadAverage() {
  std::string text = tavro::testing::ReadFile("/proc/loadavg");
  const size_t cut = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
  return (cut == std::string::npos ? text : text.substr(0, cut)) + "\n";
}

void PrintWaits(const std::vector<Wait>& waits) {
  if (waits.empty()) {
    std::printf("    no wait on the GUI thread\n");
    return;
  }
  for (const Wait& w : waits)
    std::printf("    %-44s %8.1f ms  %s\n", w.what.c_str(), Ms(w.end - w.start),
                w.excluded ? "excluded" : "counted in the gaps");
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::ParseOptions(argc, argv, 5);
  const int roads = options.quick ? 1 : options.rounds;
  const int deliveries = options.quick ? 3 : 7 * options.rounds;

  tavro::testing::XvfbServer xvfb;
  if (!xvfb.Start()) {
    std::fprintf(stderr, "%s: no X server: %s\n", kBench, xvfb.error().c_str());
    return 2;
  }
  int status = 0;
  std::string mismatch;
  {
    // The updater's own log goes to a home of the benchmark's; each round has its own.
    tavro::testing::TempDir logHome("bench-mainwindow-home");
    tavro::testing::ScopedEnv home("HOME", logHome.path().c_str());
    wxApp::SetInstance(new TimingApp);
    int wxArgc = 1;
    char name[] = "bench_mainwindow";
    char* wxArgv[] = {name, nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) return 2;
    wxTheApp->CallOnInit();
    wxTheApp->SetAppName(WZM_APP_NAME);
    wxInitAllImageHandlers();
    WZMLogger::InitializeLogger();
    {
      wxGUIEventLoop loop;
      wxEventLoopActivator active(&loop);
      auto rights = std::make_shared<TimedRights>();
      tavro::privilege::ScopedBackend rightsScope(rights);
      tavro::statusitem::RecordingStatusBar statusBar;
      ConfirmingUser user;
      user.Register();
      GapProbe probe;

      std::vector<RoadRun> runs;
      std::vector<Gaps> idles;
      double lastRoadMs = 5000;
      auto ours = [&]() -> double {
        if (status != 0) return 1;
        runs.push_back(RunRoad(probe, user));
        const RoadRun& r = runs.back();
        if (!r.ok) {
          std::printf("ROAD FAILED: %s\n", r.failure.c_str());
          status = 1;
          return 1;
        }
        if (r.gaps.ticks < 10) mismatch = "the road's probe did not tick through its span";
        lastRoadMs = r.gaps.spanMs;
        return r.gaps.longestMs;
      };
      auto peer = [&]() -> double {
        if (status != 0) return 1;
        Gaps g = RunIdle(probe, lastRoadMs);
        if (options.corruptPeer) g = Analyse({}, {}, {}, {}, {});
        if (!CoversSpan(g, lastRoadMs))
          mismatch = "the idle probe did not tick through its " + std::to_string(lastRoadMs) +
                     " ms span (" + std::to_string(g.ticks) + " ticks)";
        idles.push_back(g);
        return g.longestMs;
      };
      std::printf("%s: %d road(s) beside an idle loop of the same length, then %d deliveries\n",
                  kBench, roads, deliveries);
      std::printf(
          "probe: a %d ms wxTimer on the GUI thread; peer: the same timer on an idle "
          "event loop; load average at the start: %s",
          kTickMs, LoadAverage().c_str());
      std::fflush(stdout);
      const bench::Paired road = bench::Alternate(roads, ours, peer);

      std::vector<std::pair<int, DeliveryFigures>> deliveryRuns;
      for (int rows : kListSizes) {
        if (status != 0 || !mismatch.empty()) break;
        deliveryRuns.emplace_back(rows,
                                  DeliverToRows(probe, rows, deliveries, options.corruptPeer));
        const DeliveryFigures& delivery = deliveryRuns.back().second;
        if (!delivery.failure.empty()) {
          std::printf("ROAD FAILED: %s\n", delivery.failure.c_str());
          status = 1;
        }
        if (mismatch.empty()) mismatch = delivery.peerFailure;
      }
      user.Unregister();
      tavro::analytics::StopReportPosts();

      if (status == 0 && mismatch.empty()) {
        std::printf("\n--- the road: check, list, KR5 download confirmed, install ---\n");
        std::vector<double> roadP99, idleP99, roadSpan, checkMs, checkCpuMs;
        for (size_t i = 0; i < runs.size(); ++i) {
          const RoadRun& r = runs[i];
          roadP99.push_back(r.gaps.p99Ms);
          roadSpan.push_back(r.gaps.spanMs / 1000);
          checkMs.push_back(r.checkResultMs);
          checkCpuMs.push_back(r.checkResultCpuMs);
          std::printf(
              "  round %zu: %.1f s, %zu ticks; longest gap %.1f ms, p99 %.1f ms; idle loop "
              "longest %.1f ms, p99 %.1f ms\n",
              i + 1, r.gaps.spanMs / 1000, r.gaps.ticks, r.gaps.longestMs, r.gaps.p99Ms,
              idles[i].longestMs, idles[i].p99Ms);
          std::printf("    check result handled in %.1f ms (%.1f ms of GUI-thread CPU)\n",
                      r.checkResultMs, r.checkResultCpuMs);
          for (const Gap& gap : r.gaps.worst)
            std::printf("    gap %7.1f ms (%5.1f ms of GUI-thread CPU) ending at %5.2f s: %s\n",
                        gap.ms, gap.cpuMs, gap.atS, gap.cause.c_str());
          PrintWaits(r.gaps.waits);
          for (const std::string& text : r.dialogs)
            std::printf("    dialog confirmed: %s\n", text.c_str());
        }
        for (const Gaps& g : idles) idleP99.push_back(g.p99Ms);
        bool quitWaited = false;
        for (const RoadRun& r : runs)
          for (const Wait& w : r.gaps.waits) quitWaited = quitWaited || w.what == kQuitWait;
        std::printf(
            "  not on this road: the self-updater's mount and copy (no newer updater "
            "listed), package-deletion retries (no failed download)%s\n",
            quitWaited ? "" : ", the quit wait (no download running at the quit)");
        bench::Report(kBench, "road, longest GUI gap", "ms", road.ours, road.peer, road.ratio,
                      "idle loop, 10 ms wxTimer");
        std::vector<double> p99Ratio;
        for (size_t i = 0; i < roadP99.size(); ++i) p99Ratio.push_back(idleP99[i] / roadP99[i]);
        bench::Report(kBench, "road, p99 GUI gap", "ms", roadP99, idleP99, p99Ratio,
                      "idle loop, 10 ms wxTimer");
        std::vector<double> roadCpu, idleCpu, cpuRatio;
        for (size_t i = 0; i < runs.size(); ++i) {
          roadCpu.push_back(runs[i].gaps.busiestCpuMs);
          idleCpu.push_back(idles[i].busiestCpuMs);
          cpuRatio.push_back(idleCpu.back() / roadCpu.back());
        }
        // What the machine's load does not stretch: the GUI thread's own work in one stretch.
        bench::Report(kBench, "road, most GUI-thread CPU between two ticks", "ms", roadCpu, idleCpu,
                      cpuRatio, "idle loop, 10 ms wxTimer");
        const bench::Spread check = bench::SpreadOf(checkMs), span = bench::SpreadOf(roadSpan);
        const bench::Spread checkCpu = bench::SpreadOf(checkCpuMs);
        std::printf(
            "  check result handled in %.1f ms (%.1f..%.1f), of it GUI-thread CPU %.1f ms "
            "(%.1f..%.1f); road %.1f s (%.1f..%.1f)\n",
            check.median, check.min, check.max, checkCpu.median, checkCpu.min, checkCpu.max,
            span.median, span.min, span.max);
        const bench::Spread longest = bench::SpreadOf(road.ours);
        std::printf(
            "  target: longest gap at most %.0f ms, waits excluded: %s (worst round %.1f "
            "ms)\n",
            kTargetMs, longest.max <= kTargetMs ? "met" : "MISSED", longest.max);
        // Against the target as its peer: above 1, the target is met with room to spare.
        std::printf(
            "RESULT|%s|road, longest GUI gap against the target|ms|%.3f|%.0f|%.3f|%.3f|%.3f|"
            "target\n",
            kBench, longest.median, kTargetMs, kTargetMs / longest.median, kTargetMs / longest.max,
            kTargetMs / longest.min);

        for (const auto& [rows, delivery] : deliveryRuns) {
          const std::string what = "6056 to " + std::to_string(rows) + " rows";
          std::printf("\n--- 6056 (the check result) to a laid-out list of %d rows ---\n", rows);
          bench::Report(kBench, what + ", longest GUI gap", "ms", delivery.gaps.ours,
                        delivery.gaps.peer, delivery.gaps.ratio, "idle loop, 10 ms wxTimer");
          const bench::Spread per = bench::SpreadOf(delivery.perDeliveryMs);
          std::printf(
              "  the window's handling per delivery: %.1f ms (%.1f..%.1f, %zu deliveries); "
              "longest gap %s\n",
              per.median, per.min, per.max, delivery.perDeliveryMs.size(),
              delivery.longestCause.c_str());
          const bench::Spread perCpu = bench::SpreadOf(delivery.perDeliveryCpuMs);
          std::printf("  of it the GUI thread's processor time: %.1f ms (%.1f..%.1f)\n",
                      perCpu.median, perCpu.min, perCpu.max);
          std::printf(
              "  the result with one driver changed: %.1f ms, of it GUI-thread CPU %.1f ms\n",
              delivery.changedMs, delivery.changedCpuMs);
          std::printf("RESULT|%s|%s, time per delivery|ms|%.3f|-|-|-|-|no peer: the window's "
                      "handling\n",
                      kBench, what.c_str(), per.median);
          std::printf("RESULT|%s|%s, GUI-thread CPU per delivery|ms|%.3f|-|-|-|-|no peer: the "
                      "window's handling\n",
                      kBench, what.c_str(), perCpu.median);
          if (rows == kListSizes[1]) {
            const double worstCpu = std::max(perCpu.max, delivery.changedCpuMs);
            std::printf(
                "  target: a check result of %d drivers at most %.0f ms of GUI-thread "
                "time: %s (worst %.1f ms)\n",
                rows, kTargetMs, worstCpu <= kTargetMs ? "met" : "MISSED", worstCpu);
          }
        }
        std::printf("load average at the end: %s", LoadAverage().c_str());
      }
    }
    WZMLogger::StopLogger();
    wxTheApp->OnExit();
    wxEntryCleanup();
  }
  xvfb.Stop();
  if (status != 0) return status;
  if (!mismatch.empty()) bench::Mismatch(kBench, mismatch);
  return 0;
}

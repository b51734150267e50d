// How long the updater's main window keeps the GUI thread from its other work: a 10 ms
// timer on the GUI thread records the gaps between its ticks during the road (check, list,
// the KR5 row's Download confirmed, its download and install through the stand-ins) with the
// real workers against the sample services, and during real update checks of 20, 60 and 200
// installed drivers whose results (6056, new button ids each time, once with one driver
// changed) reach the laid-out list of those drivers; beside each, in the same run, the same
// timer on an idle event loop. The waits the window is meant to make on the GUI thread are
// taken out of the figure and listed with their lengths. Targets: the longest gap of the road
// at most 100 ms in every round, and a check result of 200 drivers at most 100 ms of
// GUI-thread time; each check's start (the status row laid out, every row disabled) is timed
// beside its result, and their sum is held to the same bound. Whole check cycles, unprobed
// on a loop that blocks while nothing comes, give what a check costs the GUI thread from its
// start until its layout and drawing are done and the X server has the frame; at 200
// drivers that is held to 100 ms of GUI-thread time per check too.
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
#include "bench_guard.h"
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
constexpr int kListSizes[] = {20, 60, 200};
// The list size the targets are named for.
constexpr int kTargetRows = 200;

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
  bench::GuardBenchmark(kBench);
  const bench::Options options = bench::ParseOptions(argc, argv, 5);
  const int roads = options.quick ? 1 : options.rounds;
  const int deliveries = options.quick ? 3 : 7 * options.rounds;
  const int cycles = options.quick ? 2 : 3 * options.rounds;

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
      const double roadLoad = bench::LoadNow();

      std::vector<std::pair<int, DeliveryFigures>> deliveryRuns;
      for (int rows : kListSizes) {
        if (status != 0 || !mismatch.empty()) break;
        deliveryRuns.emplace_back(rows,
                                  DeliverToRows(probe, rows, deliveries, cycles, options.corruptPeer));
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
        // The rows are printed after every part has run: each carries its own part's load.
        bench::RowLoad() = roadLoad;
        const bench::Spread longest = bench::SpreadOf(road.ours);
        bench::Report(kBench, "road, longest GUI gap", "ms", road.ours, road.peer, road.ratio,
                      "idle loop, 10 ms wxTimer",
                      bench::Verdict("at most 100 ms in every round (quiet machine)",
                                     longest.max <= kTargetMs,
                                     bench::Figure("worst round %.1f ms", longest.max)));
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

        for (const auto& [rows, delivery] : deliveryRuns) {
          bench::RowLoad() = delivery.loadAtEnd;
          const std::string what = "6056 to " + std::to_string(rows) + " rows";
          std::printf("\n--- 6056 (the check result) to a laid-out list of %d rows ---\n", rows);
          bench::Report(kBench, what + ", longest GUI gap", "ms", delivery.gaps.ours,
                        delivery.gaps.peer, delivery.gaps.ratio, "idle loop, 10 ms wxTimer");
          // What the GUI thread does for a check from its start to its drawn list, beside what
          // it does on an idle loop in as long a span.
          bench::Report(kBench, what + ", GUI-thread CPU over the check's span", "ms",
                        delivery.spanCpu.ours, delivery.spanCpu.peer, delivery.spanCpu.ratio,
                        "idle loop, 10 ms wxTimer");
          const bench::Spread per = bench::SpreadOf(delivery.perDeliveryMs);
          const bench::Spread perCpu = bench::SpreadOf(delivery.perDeliveryCpuMs);
          const bench::Spread start = bench::SpreadOf(delivery.startMs);
          const bench::Spread startCpu = bench::SpreadOf(delivery.startCpuMs);
          std::vector<double> wholeCpu;  // start and result of the same check
          for (size_t i = 0; i < delivery.startCpuMs.size() && i < delivery.perDeliveryCpuMs.size();
               ++i)
            wholeCpu.push_back(delivery.startCpuMs[i] + delivery.perDeliveryCpuMs[i]);
          const bench::Spread whole = bench::SpreadOf(wholeCpu);
          const double changedWholeCpu = delivery.changedStartCpuMs + delivery.changedCpuMs;
          std::printf(
              "  the window's handling per delivery: %.1f ms (%.1f..%.1f, %zu deliveries); "
              "longest gap %s\n",
              per.median, per.min, per.max, delivery.perDeliveryMs.size(),
              delivery.longestCause.c_str());
          std::printf("  of it the GUI thread's processor time: %.1f ms (%.1f..%.1f)\n",
                      perCpu.median, perCpu.min, perCpu.max);
          std::printf("  the check's start: %.1f ms (%.1f..%.1f), GUI-thread CPU %.1f ms\n",
                      start.median, start.min, start.max, startCpu.median);
          std::printf(
              "  the result with one driver changed: %.1f ms, of it GUI-thread CPU %.1f ms; its "
              "start %.1f ms, CPU %.1f ms\n",
              delivery.changedMs, delivery.changedCpuMs, delivery.changedStartMs,
              delivery.changedStartCpuMs);
          // No peer does the window's work; these rows give its figure, and at the list size
          // the target names, the target and its verdict on the worst check.
          const bool targeted = rows == kTargetRows;
          const std::string noPeer = "no peer: the window's own handling";
          auto range = [](const bench::Spread& s) {
            return bench::Figure("%.1f", s.min) + ".." + bench::Figure("%.1f", s.max) + " ms";
          };
          bench::PrintRow(kBench, what + ", result: time per delivery", "ms",
                          bench::Figure("%.3f", per.median), "", "", noPeer + ", " + range(per));
          bench::PrintRow(
              kBench, what + ", result: GUI-thread CPU per delivery", "ms",
              bench::Figure("%.3f", perCpu.median), "", "", noPeer + ", " + range(perCpu),
              targeted ? bench::Verdict("result at most 100 ms of GUI-thread CPU, every check",
                                        perCpu.max <= kTargetMs,
                                        bench::Figure("worst %.1f ms", perCpu.max))
                       : bench::Target{});
          bench::PrintRow(kBench, what + ", result with one driver changed: GUI-thread CPU", "ms",
                          bench::Figure("%.3f", delivery.changedCpuMs), "", "",
                          noPeer + ", " + bench::Figure("%.1f ms wall-clock", delivery.changedMs),
                          targeted ? bench::Verdict("result at most 100 ms of GUI-thread CPU",
                                                    delivery.changedCpuMs <= kTargetMs,
                                                    bench::Figure("%.1f ms", delivery.changedCpuMs))
                                   : bench::Target{});
          bench::PrintRow(kBench, what + ", check start: time per check", "ms",
                          bench::Figure("%.3f", start.median), "", "",
                          noPeer + ", " + range(start));
          bench::PrintRow(kBench, what + ", check start: GUI-thread CPU per check", "ms",
                          bench::Figure("%.3f", startCpu.median), "", "",
                          noPeer + ", " + range(startCpu));
          const double worstWhole = std::max(whole.max, changedWholeCpu);
          bench::PrintRow(
              kBench, what + ", start + result: GUI-thread CPU per check", "ms",
              bench::Figure("%.3f", whole.median), "", "",
              noPeer + ", " + range(whole) +
                  bench::Figure(", with one driver changed %.1f ms", changedWholeCpu),
              targeted ? bench::Verdict("start + result at most 100 ms of GUI-thread CPU, every "
                                        "check",
                                        worstWhole <= kTargetMs,
                                        bench::Figure("worst %.1f ms", worstWhole))
                       : bench::Target{});
          // The whole cycle, unprobed, on a loop that blocks while nothing comes: what a check
          // costs the window, its layout and drawing included, until the frame is on the
          // X server.
          const bench::Spread cycleCpu = bench::SpreadOf(delivery.cycleCpuMs);
          const bench::Spread toFrame = bench::SpreadOf(delivery.cycleResultToFrameMs);
          const bench::Spread startToFrame = bench::SpreadOf(delivery.cycleStartToFrameMs);
          std::printf(
              "  whole check cycles (%zu, unprobed, the loop blocking while nothing comes): "
              "GUI-thread CPU %.1f ms (%.1f..%.1f); the result to its frame on the X server "
              "%.1f ms (%.1f..%.1f); the start to that frame %.1f ms (%.1f..%.1f)\n",
              delivery.cycleCpuMs.size(), cycleCpu.median, cycleCpu.min, cycleCpu.max,
              toFrame.median, toFrame.min, toFrame.max, startToFrame.median, startToFrame.min,
              startToFrame.max);
          const std::string cycleNoPeer =
              "no peer: the window's own cost, layout and drawing included";
          bench::PrintRow(kBench, what + ", check cycle to the frame: GUI-thread CPU per check",
                          "ms", bench::Figure("%.3f", cycleCpu.median), "", "",
                          cycleNoPeer + ", " + range(cycleCpu),
                          targeted ? bench::Verdict("at most 100 ms of GUI-thread CPU per check",
                                                    cycleCpu.median <= kTargetMs,
                                                    bench::Figure("median %.1f ms",
                                                                  cycleCpu.median))
                                   : bench::Target{});
          bench::PrintRow(kBench, what + ", check cycle: result to its frame on the X server",
                          "ms", bench::Figure("%.3f", toFrame.median), "", "",
                          cycleNoPeer + ", " + range(toFrame));
        }
        bench::RowLoad() = -1;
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

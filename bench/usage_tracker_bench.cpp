// Usage tracker: what its event filter adds to every event of a real button, beside the
// same events with no filter, in turns (with filter, without, with, ...) in one run.
//
// Cases: a cached element (the click of a button already counted), an unregistered event
// type, and tracking switched off. Target: under 100 ns added per event in each case.
// It also times the first count of an element when the document already holds 1,000.
#include <wx/app.h>
#include <wx/tglbtn.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "analytics/internal.h"
#include "bench_compare.h"
#include "bench_guard.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/xvfb.h"

namespace {

using ZUV::Analytic::InternalTracker;
namespace bench = tavro::bench;

constexpr const char* kBench = "usage_tracker_bench";

struct Scene {
  wxFrame* frame = nullptr;
  wxButton* button = nullptr;
  long handled = 0;
};

// Sends `events` copies of `proto` through the button's own dispatch; answers seconds.
double Send(Scene& scene, const wxEvent& proto, long events) {
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < events; ++i) {
    // A fresh event each time: the toolkit offers an event to its filters once only.
    std::unique_ptr<wxEvent> event(proto.Clone());
    scene.button->ProcessWindowEvent(*event);
  }
  return bench::Seconds(start);
}

std::vector<double> PerEventNs(const std::vector<double>& seconds, long events) {
  std::vector<double> out;
  for (double s : seconds) out.push_back(s * 1e9 / static_cast<double>(events));
  return out;
}

// One case: `withFilter` sets up a tracker for a round (not timed) and tears it down.
void RunCase(const char* what, Scene& scene, const wxEvent& proto, long events, int rounds,
             bool switchOn, const std::string& switchFile, bool corruptPeer) {
  tavro::testing::WriteFile(switchFile,
                            switchOn ? "{\"enabled\":true}\n" : "{\"enabled\":false}\n");
  long handledWith = 0, handledWithout = 0;
  const auto with = [&] {
    auto tracker = std::make_unique<InternalTracker>();
    tracker->install_hooks();
    Send(scene, proto, 1);  // the element enters the cache before the timing
    const long before = scene.handled;
    const double s = Send(scene, proto, events);
    handledWith = scene.handled - before;
    if (switchOn && proto.GetEventType() == wxEVT_BUTTON && tracker->document()->usages.empty()) {
      bench::Mismatch(kBench, "the tracker counted nothing");
    }
    tracker->shutdown();
    return s;
  };
  const auto without = [&] {
    const long before = scene.handled;
    const double s = Send(scene, proto, events);
    handledWithout = scene.handled - before;
    if (corruptPeer) --handledWithout;
    return s;
  };
  const bench::Paired p = bench::Alternate(rounds, with, without);
  bench::Expect(handledWith == handledWithout, kBench,
                std::string(what) + ": the handler saw a different number of events");
  const std::vector<double> ours = PerEventNs(p.ours, events);
  const std::vector<double> peer = PerEventNs(p.peer, events);
  std::vector<double> added;
  for (size_t i = 0; i < ours.size(); ++i) added.push_back(ours[i] - peer[i]);
  const bench::Spread a = bench::SpreadOf(added);
  std::printf("  %-42s added %.1f ns/event (%.1f..%.1f over %zu pairs)\n", what, a.median, a.min,
              a.max, added.size());
  // The ratio here is "without / with": below 1 is the filter's cost; the target is on the
  // time it adds per event (with less without, per pair).
  bench::Report(kBench, what, "ns/event", ours, peer, p.ratio, "no filter",
                bench::Verdict("under 100 ns added per event", a.median < 100,
                               bench::Figure("%.1f ns added", a.median)));
}

// The first count of a new button's click when 1,000 elements are already in the document
// (a scan of the usages and the texts gathered), against the first click of as many other
// new buttons with no filter; the side that goes first changes each round.
void FirstCountAmongThousand(wxFrame* frame, int rounds, bool quick) {
  const int newButtons = quick ? 20 : 200;
  std::vector<double> withNs, withoutNs, ratio;
  for (int r = 0; r < rounds; ++r) {
    auto tracker = std::make_unique<InternalTracker>();
    for (int i = 0; i < 1000; ++i) tracker->count(wxString::Format("action %d", i));
    std::vector<wxButton*> tracked, untracked;
    for (int i = 0; i < newButtons; ++i) {
      tracked.push_back(new wxButton(frame, 9000 + i, wxString::Format("New %d", i)));
      untracked.push_back(new wxButton(frame, 9500 + i, wxString::Format("Other %d", i)));
    }
    auto time = [&](const std::vector<wxButton*>& buttons) {
      const auto start = std::chrono::steady_clock::now();
      for (wxButton* b : buttons) {
        wxCommandEvent click(wxEVT_BUTTON, b->GetId());
        click.SetEventObject(b);
        b->ProcessWindowEvent(click);
      }
      return bench::Seconds(start) * 1e9 / newButtons;
    };
    double with = 0, without = 0;
    if (r % 2 == 1) without = time(untracked);
    tracker->install_hooks();
    with = time(tracked);
    if (tracker->document()->usages.size() != 1000u + static_cast<size_t>(newButtons)) {
      bench::Mismatch(kBench, "the new buttons were not counted");
    }
    tracker->shutdown();
    if (r % 2 == 0) without = time(untracked);
    withNs.push_back(with);
    withoutNs.push_back(without);
    ratio.push_back(without / with);
    for (wxButton* b : tracked) delete b;
    for (wxButton* b : untracked) delete b;
  }
  bench::Report(kBench, "first count among 1,000 elements", "ns/event", withNs, withoutNs, ratio,
                "no filter");
  std::vector<double> added;
  for (size_t i = 0; i < withNs.size(); ++i) added.push_back(withNs[i] - withoutNs[i]);
  const bench::Spread a = bench::SpreadOf(added);
  std::printf("  %-42s added %.1f ns/event (%.1f..%.1f over %zu rounds)\n",
              "first count among 1,000 elements", a.median, a.min, a.max, added.size());
}

}  // namespace

int main(int argc, char** argv) {
  bench::GuardBenchmark(kBench);
  const bench::Options options = bench::ParseOptions(argc, argv, 11);
  const long events = options.quick ? 10000 : 1000000;

  tavro::testing::XvfbServer xvfb;
  if (!xvfb.Start()) {
    std::fprintf(stderr, "usage_tracker_bench: %s\n", xvfb.error().c_str());
    return 2;
  }
  tavro::testing::TempDir root("usage-bench");
  tavro::testing::ScopedEnv env("TAVRO_SYSTEM_ROOT", root.path().c_str());
  const std::string vorq = root.mkdir("Library/Application Support/zuvVORQ");
  const std::string switchFile = vorq + "/wxWidgets.conf.json";

  wxApp::SetInstance(new wxApp);
  int wxArgc = 1;
  char name[] = "usage_tracker_bench";
  char* wxArgv[] = {name, nullptr};
  if (!wxEntryStart(wxArgc, wxArgv)) return 2;
  wxTheApp->CallOnInit();
  {
    Scene scene;
    scene.frame = new wxFrame(nullptr, wxID_ANY, "Tavro Driver Updater - Bench");
    scene.button = new wxButton(scene.frame, 6023, "Download");
    scene.frame->Show();
    scene.button->Bind(wxEVT_BUTTON, [&scene](wxCommandEvent&) { ++scene.handled; });
    scene.button->Bind(wxEVT_TOGGLEBUTTON, [&scene](wxCommandEvent&) { ++scene.handled; });

    std::printf("%ld events per run, %d pairs (with filter, without) per case\n", events,
                options.rounds);
    wxCommandEvent click(wxEVT_BUTTON, 6023);
    click.SetEventObject(scene.button);
    wxCommandEvent toggle(wxEVT_TOGGLEBUTTON, 6023);  // not among the counted types
    toggle.SetEventObject(scene.button);
    RunCase("cached element", scene, click, events, options.rounds, true, switchFile,
            options.corruptPeer);
    RunCase("unregistered type", scene, toggle, events, options.rounds, true, switchFile,
            options.corruptPeer);
    RunCase("tracking off", scene, click, events, options.rounds, false, switchFile,
            options.corruptPeer);
    tavro::testing::WriteFile(switchFile, "{\"enabled\":true}\n");
    FirstCountAmongThousand(scene.frame, options.rounds, options.quick);
    scene.frame->Destroy();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  xvfb.Stop();
  return 0;
}

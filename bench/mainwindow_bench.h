// What the parts of bench_mainwindow share: the GUI-thread probe (a 10 ms timer whose gaps
// are measured, every event handler timed while it runs), the waits the window is meant to
// make, the event loop helpers, the confirming user, the road and the check-result
// deliveries. mainwindow_probe.cpp holds the probe, mainwindow_road.cpp the road,
// mainwindow_delivery.cpp the deliveries to a laid-out list, mainwindow_bench.cpp the run
// and its report.
#pragma once

#include <wx/app.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_compare.h"
#include "platform/privilege.h"

namespace tavro::testing {
class UpdaterRoadBed;
class ScopedEnv;
}  // namespace tavro::testing

namespace tavro::bench::mainwindow {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kBench = "bench_mainwindow";
inline constexpr int kTickMs = 10;
inline constexpr double kTargetMs = 100;
inline constexpr const char* kQuitWait = "quit wait for the downloaders";

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The calling thread's processor time so far, in ms: what the GUI thread's own work costs,
// whatever the machine's load does to the wall-clock gaps.
double ThreadCpuMs();

// --- the waits the window makes on the GUI thread, recorded with their times ---

struct Wait {
  std::string what;
  Clock::time_point start, end;
  bool excluded;  // a wait the window is meant to make: taken out of the gaps
};

// When the GUI thread last had its administrator rights answered (the installer's
// request); the window then pauses a second before it raises itself.
extern Clock::time_point g_lastRightsAnswer;

void RecordWait(Wait wait);
std::vector<Wait> TakeWaits();

// The rights double of the road that notes when the GUI thread's request was answered.
class TimedRights : public tavro::privilege::FakeBackend {
 public:
  bool Acquire() override {
    const bool granted = FakeBackend::Acquire();
    if (wxThread::IsMain()) g_lastRightsAnswer = Clock::now();
    return granted;
  }
};

// --- the GUI-thread probe ---

// One event handler that ran on the GUI thread, with its nesting depth (a handler that
// yields runs others inside it).
struct Handled {
  Clock::time_point start, end;
  wxEventType type;
  int id;
  int depth;
  std::string handler;  // the class of the object that handled it
  double cpuMs;         // the GUI thread's processor time in it
};

inline constexpr int kProbeTimerId = wxID_HIGHEST + 917;
extern bool g_timingHandlers;
extern int g_handlerDepth;
extern std::vector<Handled> g_handled;

std::string ClassName(const wxEvtHandler& handler);

// The application object: every event handler the toolkit calls is timed while a probe
// runs, so that a long gap can be put down to the handler that held the thread.
class TimingApp : public wxApp {
 public:
  void CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor,
                        wxEvent& event) const override {
    if (!g_timingHandlers || !wxThread::IsMain()) {
      wxApp::CallEventHandler(handler, functor, event);
      return;
    }
    const int depth = g_handlerDepth++;
    const wxEventType type = event.GetEventType();
    const int id = event.GetId();
    const Clock::time_point start = Clock::now();
    const double cpuStart = ThreadCpuMs();
    struct Depth {
      ~Depth() { --g_handlerDepth; }
    } leave;
    wxApp::CallEventHandler(handler, functor, event);
    const Clock::time_point end = Clock::now();
    if (end - start >= std::chrono::milliseconds(2) &&
        !(type == wxEVT_TIMER && id == kProbeTimerId))
      g_handled.push_back(
          {start, end, type, id, depth, ClassName(*handler), ThreadCpuMs() - cpuStart});
  }
};

// A 10 ms timer on the GUI thread; every tick's time is kept.
class GapProbe : public wxEvtHandler {
 public:
  GapProbe() : timer_(this, kProbeTimerId) {
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); }, kProbeTimerId);
  }
  ~GapProbe() override { timer_.Stop(); }
  void Start() {
    ticks_.clear();
    cpu_.clear();
    g_handled.clear();
    g_timingHandlers = true;
    Tick();
    timer_.Start(kTickMs, wxTIMER_CONTINUOUS);
  }
  // The span ends now: that moment closes the last gap.
  void Stop() {
    timer_.Stop();
    Tick();
    g_timingHandlers = false;
  }
  const std::vector<Clock::time_point>& ticks() const { return ticks_; }
  // The GUI thread's processor time at each tick (ms).
  const std::vector<double>& cpu() const { return cpu_; }

 private:
  wxTimer timer_;
  void Tick() {
    ticks_.push_back(Clock::now());
    cpu_.push_back(ThreadCpuMs());
  }
  std::vector<Clock::time_point> ticks_;
  std::vector<double> cpu_;
};

// A moment of the road, to say where a gap fell.
struct Mark {
  Clock::time_point at;
  std::string what;
};

struct Gap {
  double ms = 0;     // after the excluded waits
  double cpuMs = 0;  // the GUI thread's processor time in it
  double atS = 0;    // where it ended, seconds into the span
  std::string cause;
};

// The gaps of one probed span, the waits taken out of them.
struct Gaps {
  double longestMs = 0;  // the longest gap after the excluded waits
  double p99Ms = 0;
  double spanMs = 0;
  // The most processor time the GUI thread spent between two ticks: the window's own cost
  // in one stretch, which the machine's load does not lengthen (the X server's share and
  // time spent waiting are not in it).
  double busiestCpuMs = 0;
  double cpuMs = 0;  // the GUI thread's processor time over the whole span
  size_t ticks = 0;
  std::vector<Gap> worst;  // the three longest, longest first
  std::vector<Wait> waits;
};

Gaps Analyse(const std::vector<Clock::time_point>& ticks, const std::vector<double>& cpu,
             const std::vector<Handled>& handled, std::vector<Wait> waits,
             const std::vector<Mark>& marks);
// Whether the probe ticked through its whole span: a probe that stopped ticking would show
// no gap at all.
bool CoversSpan(const Gaps& g, double expectedSpanMs);

// Runs the GUI thread's event loop (toolkit events, then the events queued by the workers,
// idle time when nothing came) until `done` holds or the time-out passes; answers done().
bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
void RunLoopFor(std::chrono::milliseconds span);

// Answers every modal dialog at once, as a user who confirms, without showing it: the
// texts are kept in order.
class ConfirmingUser : public wxModalDialogHook {
 public:
  std::vector<std::string> texts;

 protected:
  int Enter(wxDialog* dialog) override {
    int answer = wxID_OK;
    std::string text = dialog->GetTitle().utf8_string();
    if (auto* message = dynamic_cast<wxMessageDialogBase*>(dialog)) {
      text = message->GetMessage().utf8_string();
      if (message->GetMessageDialogStyle() & wxYES_NO) answer = wxID_YES;
    }
    texts.push_back(text);
    return answer;
  }
  void Exit(wxDialog*) override {}
};

// One round's bed (a fresh system root and home with the driver 6.3.0 and the updater
// installed, the services and the catalogue with the driver's patch), and this process's
// environment and resources pointing at it while the round lives.
class RoadRound {
 public:
  RoadRound();
  ~RoadRound();
  // `services`: start the services and write the catalogue too. False with error().
  bool Open(bool services);
  const tavro::testing::UpdaterRoadBed& bed() const;
  std::string error() const;

 private:
  std::unique_ptr<tavro::testing::UpdaterRoadBed> bed_;
  std::vector<std::unique_ptr<tavro::testing::ScopedEnv>> env_;
};

struct RoadRun {
  bool ok = false;
  std::string failure;
  Gaps gaps;
  double checkResultMs = 0;          // the window's handling of the check result
  double checkResultCpuMs = 0;       // the GUI thread's processor time in it
  std::vector<std::string> dialogs;  // the texts of the dialogs the user confirmed
};

// The road, probed; every worker has ended when it returns.
RoadRun RunRoad(GapProbe& probe, ConfirmingUser& user);
// The probe on an idle event loop for `spanMs`.
Gaps RunIdle(GapProbe& probe, double spanMs);

struct DeliveryFigures {
  bench::Paired gaps;                    // longest gap: delivery, idle
  std::vector<double> perDeliveryMs;     // the window's handling of each unchanged result
  std::vector<double> perDeliveryCpuMs;  // the GUI thread's processor time in it
  double changedMs = 0;                  // the same for the result with one driver changed
  double changedCpuMs = 0;
  // The check's start on the GUI thread (what the refresh button runs: the status row laid
  // out, every row disabled, the checker started), for the same checks.
  std::vector<double> startMs, startCpuMs;
  double changedStartMs = 0, changedStartCpuMs = 0;
  // The GUI thread's processor time over each probed span (the check's start, its result and
  // whatever they left to draw), beside the idle loop's over a span of the same length.
  bench::Paired spanCpu;
  // Whole check cycles, without the probe, on a loop that blocks while nothing comes (as the
  // program's does): the GUI thread's processor time from the check's start until its loop
  // has nothing left to do and the X server has the frame (a pixel of the window read back),
  // and the wall-clock time from the result's arrival (6056 handled) to that frame.
  std::vector<double> cycleCpuMs, cycleResultToFrameMs, cycleStartToFrameMs;
  double loadAtEnd = -1;    // the 1-minute load average when the last delivery was listed
  std::string failure;      // a delivery that left the list wrong
  std::string peerFailure;  // an idle probe that did not tick through its span
  std::string longestCause;
};

// `pairs` update checks of `rows` installed drivers (the real checker against the sample
// services), each result (6056) delivered to the laid-out list of the same drivers, beside
// the idle probe; halfway one driver's installed version changes. Then `cycles` whole check
// cycles of unchanged results, unprobed.
DeliveryFigures DeliverToRows(GapProbe& probe, int rows, int pairs, int cycles, bool corruptPeer);

}  // namespace tavro::bench::mainwindow

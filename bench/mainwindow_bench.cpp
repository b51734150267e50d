// How long the updater's main window keeps the GUI thread from its other work: a 10 ms
// timer on the GUI thread records the gaps between its ticks during the road (check, list,
// the KR5 row's Download confirmed, its download and install through the stand-ins) with the
// real workers against the sample services, and during a check result (6056) delivered to a
// laid-out list of 20 rows; beside each, in the same run, the same timer on an idle event
// loop. The waits the window is meant to make on the GUI thread are taken out of the figure
// and listed with their lengths. Target: the longest gap of the road at most 100 ms.
//
//   bench_mainwindow [--rounds N] [--quick] [--corrupt-peer]
//
// Ends with status 1 when the road fails (its bed, no check result, no KR5 row, the download
// or the install fails, the driver not updated, no analytics report, a list without its 20
// rows), 3 when a probe's ticks do not cover its span, 2 without a display.

#include <cxxabi.h>
#include <time.h>
#include <dlfcn.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analytics/datareporter.h"
#include "bench_compare.h"
#include "controls/ZUVListRowPanel.h"
#include "eventids/eventids.h"
#include "foundation/product.h"
#include "foundation/versions.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmlogger.h"
#include "mainwindow/updaterwindow.h"
#include "platform/paths.h"
#include "platform/privilege.h"
#include "shell/zutaskbaricon.h"
#include "statusitem/recordingstatusitem.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/xvfb.h"
// Last: it brings Xlib, whose macros would change the headers above.
#include "testsupport/updater_road.h"

namespace {

namespace bench = tavro::bench;
using Clock = std::chrono::steady_clock;

constexpr const char* kBench = "bench_mainwindow";
constexpr int kTickMs = 10;
constexpr double kTargetMs = 100;
constexpr const char* kQuitWait = "quit wait for the downloaders";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The calling thread's processor time so far, in ms: what the GUI thread's own work costs,
// whatever the machine's load does to the wall-clock gaps.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// --- the waits the window makes on the GUI thread, recorded with their times ---

struct Wait {
  std::string what;
  Clock::time_point start, end;
  bool excluded;  // a wait the window is meant to make: taken out of the gaps
};

std::mutex g_waitsMutex;
std::vector<Wait> g_waits;
// When the GUI thread last had its administrator rights answered (the installer's
// request); the window then pauses a second before it raises itself.
Clock::time_point g_lastRightsAnswer{};

void RecordWait(Wait wait) {
  std::lock_guard<std::mutex> hold(g_waitsMutex);
  g_waits.push_back(std::move(wait));
}

std::vector<Wait> TakeWaits() {
  std::lock_guard<std::mutex> hold(g_waitsMutex);
  std::vector<Wait> out;
  out.swap(g_waits);
  return out;
}

// The rights double of the road that notes when the GUI thread's request was answered.
class TimedRights : public tavro::privilege::FakeBackend {
 public:
  bool Acquire() override {
    const bool granted = FakeBackend::Acquire();
    if (wxThread::IsMain()) g_lastRightsAnswer = Clock::now();
    return granted;
  }
};

}  // namespace

// The toolkit's sleep, seen from this program: every call on the GUI thread is timed and
// then forwarded to the toolkit's own function, so nothing changes for the caller. A sleep
// that follows a rights answer at once is the window's pause after the rights request;
// any other sleep on the GUI thread is listed and stays in the gaps.
void wxMilliSleep(unsigned long milliseconds) {
  using Sleep = void (*)(unsigned long);
  static const Sleep toolkit = reinterpret_cast<Sleep>(dlsym(RTLD_NEXT, "_Z12wxMilliSleepm"));
  const bool gui = wxThread::IsMain();
  const Clock::time_point start = Clock::now();
  if (toolkit != nullptr)
    toolkit(milliseconds);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  if (!gui) return;
  const Clock::time_point end = Clock::now();
  const bool afterRights = g_lastRightsAnswer != Clock::time_point{} &&
                           start >= g_lastRightsAnswer &&
                           start - g_lastRightsAnswer < std::chrono::milliseconds(200);
  RecordWait({afterRights ? "pause after the rights request"
                          : "wxMilliSleep(" + std::to_string(milliseconds) + ") on the GUI thread",
              start, end, afterRights});
}

namespace {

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

constexpr int kProbeTimerId = wxID_HIGHEST + 917;
bool g_timingHandlers = false;
int g_handlerDepth = 0;
std::vector<Handled> g_handled;

std::string ClassName(const wxEvtHandler& handler) {
  int status = 0;
  const char* mangled = typeid(handler).name();
  char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = status == 0 && name != nullptr ? name : mangled;
  std::free(name);
  return out;
}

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

std::string EventName(wxEventType type, int id) {
  struct Known {
    wxEventType type;
    const char* name;
  };
  const Known known[] = {
      {wxEVT_THREAD, "thread event"}, {wxEVT_BUTTON, "button event"},
      {wxEVT_MENU, "menu event"},     {wxEVT_TIMER, "timer event"},
      {wxEVT_PAINT, "paint event"},   {wxEVT_ERASE_BACKGROUND, "erase event"},
      {wxEVT_SIZE, "size event"},     {wxEVT_ASYNC_METHOD_CALL, "deferred call"},
      {wxEVT_IDLE, "idle event"},     {wxEVT_SHOW, "show event"},
  };
  for (const Known& k : known)
    if (k.type == type) return std::string(k.name) + " " + std::to_string(id);
  return "event of type " + std::to_string(type) + ", id " + std::to_string(id);
}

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
  size_t ticks = 0;
  std::vector<Gap> worst;  // the three longest, longest first
  std::vector<Wait> waits;
};

// What held the GUI thread from `from` to `to`: the handler that overlaps the gap most
// (the innermost of equals), and the road's stage.
std::string CauseOf(Clock::time_point from, Clock::time_point to,
                    const std::vector<Handled>& handled, const std::vector<Mark>& marks) {
  const Handled* best = nullptr;
  Clock::duration bestOverlap{};
  for (const Handled& h : handled) {
    const Clock::duration overlap = std::min(h.end, to) - std::max(h.start, from);
    if (overlap <= Clock::duration{}) continue;
    if (best == nullptr || overlap > bestOverlap ||
        (overlap == bestOverlap && h.depth > best->depth)) {
      best = &h;
      bestOverlap = overlap;
    }
  }
  std::string cause;
  if (best != nullptr) {
    char text[128];
    std::snprintf(text, sizeof text, " (ran %.1f ms, %.1f ms of them in this gap; %.1f ms of CPU)",
                  Ms(best->end - best->start), Ms(bestOverlap), best->cpuMs);
    cause = best->handler + "'s handler of " + EventName(best->type, best->id) + text;
    if (Ms(bestOverlap) < 0.5 * Ms(to - from))
      cause =
          "mostly outside event handlers (the toolkit's layout and drawing, or the thread "
          "not scheduled); the longest handler in it: " +
          cause;
  } else {
    cause = "outside every event handler (the toolkit's loop or the benchmark's own call)";
  }
  std::string stage;
  for (const Mark& m : marks)
    if (m.at <= from) stage = m.what;
  if (!stage.empty()) cause += "; stage: " + stage;
  return cause;
}

Gaps Analyse(const std::vector<Clock::time_point>& ticks, const std::vector<double>& cpu,
             const std::vector<Handled>& handled, std::vector<Wait> waits,
             const std::vector<Mark>& marks) {
  Gaps g;
  g.waits = std::move(waits);
  if (ticks.size() < 2) return g;
  g.spanMs = Ms(ticks.back() - ticks.front());
  g.ticks = ticks.size() - 2;                   // the start and the stop are not ticks
  std::vector<std::pair<double, size_t>> gaps;  // length, index of the tick ending it
  for (size_t i = 1; i < ticks.size(); ++i) {
    double gap = Ms(ticks[i] - ticks[i - 1]);
    for (const Wait& w : g.waits) {
      if (!w.excluded) continue;
      const Clock::time_point from = std::max(w.start, ticks[i - 1]);
      const Clock::time_point to = std::min(w.end, ticks[i]);
      if (to > from) gap -= Ms(to - from);
    }
    gaps.push_back({gap, i});
    if (cpu.size() == ticks.size()) g.busiestCpuMs = std::max(g.busiestCpuMs, cpu[i] - cpu[i - 1]);
  }
  std::sort(gaps.begin(), gaps.end(), std::greater<>());
  g.longestMs = gaps.front().first;
  const size_t rank = static_cast<size_t>(std::ceil(0.01 * static_cast<double>(gaps.size())));
  g.p99Ms = gaps[std::min(gaps.size() - 1, rank == 0 ? 0 : rank - 1)].first;
  for (size_t k = 0; k < gaps.size() && k < 3; ++k) {
    const size_t i = gaps[k].second;
    const double cpuMs = cpu.size() == ticks.size() ? cpu[i] - cpu[i - 1] : 0;
    g.worst.push_back({gaps[k].first, cpuMs, Ms(ticks[i] - ticks.front()) / 1000,
                       CauseOf(ticks[i - 1], ticks[i], handled, marks)});
  }
  return g;
}

// Whether the probe ticked through its whole span: a probe that stopped ticking would show
// no gap at all.
bool CoversSpan(const Gaps& g, double expectedSpanMs) {
  return g.ticks >= 2 && g.spanMs >= 0.5 * expectedSpanMs;
}

// --- the event loop ---

// Runs the GUI thread's event loop (toolkit events, then the events queued by the workers,
// idle time when nothing came) until `done` holds or the time-out passes; answers done().
bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    const int dispatched = loop->DispatchTimeout(5);
    if (wxTheApp != nullptr) {
      wxTheApp->ProcessPendingEvents();
      if (dispatched < 0) wxTheApp->ProcessIdle();
    }
  }
  return true;
}

void RunLoopFor(std::chrono::milliseconds span) {
  const Clock::time_point end = Clock::now() + span;
  RunLoopUntil([end] { return Clock::now() >= end; }, span + std::chrono::seconds(1));
}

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

// --- the road ---

// One round's bed (a fresh system root and home with the driver 6.3.0 and the updater
// installed, the services and the catalogue with the driver's patch), and this process's
// environment and resources pointing at it while the round lives.
class RoadRound {
 public:
  // `services`: start the services and write the catalogue too. False with error().
  bool Open(bool services) {
    bed_ = std::make_unique<tavro::testing::UpdaterRoadBed>(
        tavro::testing::UpdaterRoadPaths{TAVRO_UPDATER_APP, TAVRO_TOOLS_DIR,
                                         TAVRO_UPDATESERVICE_SCRIPT, TAVRO_ANALYTICSSERVICE_SCRIPT},
        "bench-road");
    if (!bed_->Prepare() || (services && !bed_->Start())) return false;
    for (const std::string& entry : bed_->Environment()) {
      const size_t eq = entry.find('=');
      env_.push_back(std::make_unique<tavro::testing::ScopedEnv>(entry.substr(0, eq).c_str(),
                                                                 entry.substr(eq + 1).c_str()));
    }
    tavro::paths::OverrideResourcesDirectory(bed_->installedApp() + "/Contents/Resources");
    return true;
  }
  ~RoadRound() {
    tavro::paths::OverrideResourcesDirectory("");
    env_.clear();
  }
  const tavro::testing::UpdaterRoadBed& bed() const { return *bed_; }
  std::string error() const { return bed_ ? bed_->error() : std::string(); }

 private:
  std::unique_ptr<tavro::testing::UpdaterRoadBed> bed_;
  std::vector<std::unique_ptr<tavro::testing::ScopedEnv>> env_;
};

// The installed driver's version as its Info.plist says.
std::string InstalledDriverVersion(const tavro::testing::UpdaterRoadBed& bed) {
  const std::string plist = tavro::testing::ReadFile(bed.pluginInfo());
  const size_t key = plist.find("CFBundleVersion</key><string>");
  if (key == std::string::npos) return {};
  const size_t from = plist.find("<string>", key) + 8;
  return plist.substr(from, plist.find('<', from) - from);
}

struct RoadRun {
  bool ok = false;
  std::string failure;
  Gaps gaps;
  double checkResultMs = 0;          // the window's handling of the check result
  std::vector<std::string> dialogs;  // the texts of the dialogs the user confirmed
};

constexpr const char* kSuccessText = "The printer driver updated successfully.";

RoadRun RunRoad(GapProbe& probe, ConfirmingUser& user) {
  RoadRun run;
  RoadRound round;
  if (!round.Open(true)) {
    run.failure = "the road's bed: " + round.error();
    return run;
  }
  user.texts.clear();
  TakeWaits();
  g_lastRightsAnswer = Clock::time_point{};

  // The status item and what the status-icon controller does with the check result.
  auto* icon = new ZUTaskBarIcon;
  UpdaterWindow* window = nullptr;
  bool delivered = false;
  long checkCode = -99;
  UpdateCheckResult result;
  icon->Bind(wxEVT_THREAD, [&](wxThreadEvent& e) {
    if (e.GetId() != ID_UPDATE_CHECK_COMPLETED || window == nullptr) return;
    checkCode = e.GetExtraLong();
    result = e.GetPayload<UpdateCheckResult>();
    const Clock::time_point start = Clock::now();
    window->ShowUpdateCheckResult(static_cast<int>(checkCode), result);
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
    e.Skip();
  });
  window->Show(true);
  RunLoopUntil([window] { return window->IsShownOnScreen(); }, std::chrono::seconds(10));
  RunLoopFor(std::chrono::milliseconds(300));

  auto fail = [&run](const std::string& why) {
    run.failure = why;
    return false;
  };
  probe.Start();
  const Clock::time_point start = Clock::now();
  marks.push_back({start, "checking"});
  // As the controller does at a plain start.
  window->CheckIfUpdatesAvailable(false);
  const bool roadDone = [&] {
    if (!RunLoopUntil([&] { return delivered && !window->IsUpdateCheckInProgress(); },
                      std::chrono::seconds(120)))
      return fail("no check result within 120 s");
    marks.push_back({Clock::now(), "listed"});
    int kr5 = -1;
    for (const Product& top : result.Products)
      for (const Product& sub : top.SubProducts)
        if (sub.GetShortName() == wxS("KR5")) kr5 = sub.GetButtonId();
    if (checkCode < 0 || kr5 < 0 || window->GetRowListItemForPackage(kr5) == nullptr)
      return fail("the check (code " + std::to_string(checkCode) + ") listed no KR5 row");
    // The row's Download, as the row posts it; the user confirms.
    marks.push_back({Clock::now(), "downloading"});
    wxCommandEvent request(wxEVT_BUTTON, ID_ROW_DOWNLOAD_REQUEST);
    request.SetInt(kr5);
    request.SetExtraLong(kr5);
    window->GetEventHandler()->AddPendingEvent(request);
    // A failed download ends the road; a good one leads to the install and its end.
    if (!RunLoopUntil([&] { return installEnd != -99 || (downloadEnd != -99 && downloadEnd != 0); },
                      std::chrono::seconds(240)))
      return fail("the download and install did not end within 240 s");
    if (downloadEnd != 0) return fail("the download ended with " + std::to_string(downloadEnd));
    if (installEnd != 0) return fail("the install ended with " + std::to_string(installEnd));
    if (std::find(user.texts.begin(), user.texts.end(), kSuccessText) == user.texts.end())
      return fail("no \"" + std::string(kSuccessText) + "\"");
    if (!RunLoopUntil([&] { return !window->IsInstallInProgress(); }, std::chrono::seconds(30)))
      return fail("the installer thread did not end");
    // What the window does just after, then the quit as the controller makes it.
    RunLoopFor(std::chrono::milliseconds(200));
    marks.push_back({Clock::now(), "quitting"});
    if (window->IsDownloadInProgress()) {
      const Clock::time_point quitStart = Clock::now();
      window->PauseAllDownloadsOnAppExit();
      window->WaitForDownloadersToEnd(
          std::chrono::milliseconds(QUIT_WAIT_MS.MillisecondsSetting()));
      RecordWait({kQuitWait, quitStart, Clock::now(), true});
    }
    return true;
  }();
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
  const bool reported = tavro::analytics::WaitForReportPosts(std::chrono::seconds(60));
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

Gaps RunIdle(GapProbe& probe, double spanMs) {
  TakeWaits();
  probe.Start();
  RunLoopFor(std::chrono::milliseconds(static_cast<long>(spanMs)));
  probe.Stop();
  return Analyse(probe.ticks(), probe.cpu(), g_handled, TakeWaits(), {});
}

// --- the check result to a laid-out list of 20 rows ---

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

UpdateCheckResult TwentyRows() {
  UpdateCheckResult result;
  Product container = ListedProduct(6080, "DRV");
  container.SetIsStandalone(false);
  container.SetInstalledVersion(wxEmptyString);
  container.SetAvailableVersion(wxEmptyString);
  for (int i = 0; i < 20; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "P%02d", i);
    container.SubProducts.push_back(ListedProduct(6100 + i, name));
  }
  result.Products.push_back(container);
  return result;
}

struct DeliveryFigures {
  bench::Paired gaps;                    // longest gap: delivery, idle
  std::vector<double> perDeliveryMs;     // the window's handling of each result
  std::vector<double> perDeliveryCpuMs;  // the GUI thread's processor time in it
  std::string failure;                   // a delivery that left the list wrong
  std::string peerFailure;               // an idle probe that did not tick through its span
  std::string longestCause;
};

DeliveryFigures DeliverToTwentyRows(GapProbe& probe, int pairs, bool corruptPeer) {
  DeliveryFigures f;
  RoadRound round;
  if (!round.Open(false)) {
    f.failure = "the bed: " + round.error();
    return f;
  }
  auto* icon = new ZUTaskBarIcon;
  UpdaterWindow* window = new UpdaterWindow(icon);
  const UpdateCheckResult twenty = TwentyRows();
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
    event.SetPayload(twenty);
    wxQueueEvent(icon, event.Clone());
    return RunLoopUntil([&] { return handled; }, std::chrono::seconds(30));
  };
  auto listShown = [&] {
    for (int i = 0; i < 20; ++i) {
      ZUVListRowPanel* row = window->GetRowListItemForPackage(6100 + i);
      if (row == nullptr || !row->IsShown()) return false;
    }
    return true;
  };
  window->Show(true);
  RunLoopUntil([window] { return window->IsShownOnScreen(); }, std::chrono::seconds(10));
  // The list laid out once before the timed deliveries.
  if (!deliver() || !listShown()) f.failure = "the first result did not list 20 rows";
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
    if (!done || !listShown()) f.failure = "a delivered result did not list 20 rows";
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

      DeliveryFigures delivery;
      if (status == 0 && mismatch.empty())
        delivery = DeliverToTwentyRows(probe, deliveries, options.corruptPeer);
      if (status == 0 && !delivery.failure.empty()) {
        std::printf("ROAD FAILED: %s\n", delivery.failure.c_str());
        status = 1;
      }
      if (mismatch.empty()) mismatch = delivery.peerFailure;
      user.Unregister();
      tavro::analytics::StopReportPosts();

      if (status == 0 && mismatch.empty()) {
        std::printf("\n--- the road: check, list, KR5 download confirmed, install ---\n");
        std::vector<double> roadP99, idleP99, roadSpan, checkMs;
        for (size_t i = 0; i < runs.size(); ++i) {
          const RoadRun& r = runs[i];
          roadP99.push_back(r.gaps.p99Ms);
          roadSpan.push_back(r.gaps.spanMs / 1000);
          checkMs.push_back(r.checkResultMs);
          std::printf(
              "  round %zu: %.1f s, %zu ticks; longest gap %.1f ms, p99 %.1f ms; idle loop "
              "longest %.1f ms, p99 %.1f ms\n",
              i + 1, r.gaps.spanMs / 1000, r.gaps.ticks, r.gaps.longestMs, r.gaps.p99Ms,
              idles[i].longestMs, idles[i].p99Ms);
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
        std::printf("  check result handled in %.1f ms (%.1f..%.1f); road %.1f s (%.1f..%.1f)\n",
                    check.median, check.min, check.max, span.median, span.min, span.max);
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

        std::printf("\n--- 6056 (the check result) to a laid-out list of 20 rows ---\n");
        bench::Report(kBench, "6056 to 20 rows, longest GUI gap", "ms", delivery.gaps.ours,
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
            "RESULT|%s|6056 to 20 rows, time per delivery|ms|%.3f|-|-|-|-|no peer: the "
            "window's handling\n",
            kBench, per.median);
        std::printf(
            "RESULT|%s|6056 to 20 rows, GUI-thread CPU per delivery|ms|%.3f|-|-|-|-|no peer: "
            "the window's handling\n",
            kBench, perCpu.median);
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

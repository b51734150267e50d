// bench_mainwindow's probe: the waits, the toolkit's sleep timed on its way through, the
// analysis of a span's gaps and the event loop helpers.
#include <cxxabi.h>
#include <dlfcn.h>
#include <time.h>
#include <wx/evtloop.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "mainwindow_bench.h"

namespace tavro::bench::mainwindow {

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::mutex g_waitsMutex;
std::vector<Wait> g_waits;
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
  g.ticks = ticks.size() - 2;  // the start and the stop are not ticks
  if (cpu.size() == ticks.size()) g.cpuMs = cpu.back() - cpu.front();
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

}  // namespace tavro::bench::mainwindow

using tavro::bench::mainwindow::Clock;
using tavro::bench::mainwindow::g_lastRightsAnswer;
using tavro::bench::mainwindow::RecordWait;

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

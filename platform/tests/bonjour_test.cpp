/*
 * Tests the service-discovery layer against a scripted FakeBackend. WakeUp lets another thread or
 * a signal handler end a backend's NextEvent wait. FakeBackend replays scripted browse and resolve
 * events in order and records each call as text. BlockingBrowser runs a search loop on the calling
 * thread and hands each event to one callback as flags, a service or null, and an error code.
 * Resolve may be called from inside that callback, and Stop may be called from the callback or
 * from another thread.
 */
#include "platform/bonjour.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

using namespace tavro::bonjour;
using std::chrono::milliseconds;

// Builds a scripted "found" event for an IPP service in domain "local"; `more` becomes the event's
// moreComing.
Event Found(const std::string& name, bool more) {
  return FakeBackend::Found({name, "_ipp._tcp", "local", 1, 0}, more);
}

TEST(Bonjour, WakeUpIsSeenByTheEventWait) {
  WakeUp wake;
  ASSERT_TRUE(wake.valid());
  FakeBackend backend;
  Event e;
  // Nothing is signalled, so a 10 ms wait ends in kTimeout; after Signal even an unlimited wait
  // (-1) returns kWoken, and Drain consumes the signal once.
  EXPECT_EQ(backend.NextEvent(milliseconds(10), &wake, &e), WaitResult::kTimeout);
  wake.Signal();
  EXPECT_EQ(backend.NextEvent(milliseconds(-1), &wake, &e), WaitResult::kWoken);
  EXPECT_TRUE(wake.Drain());
  EXPECT_FALSE(wake.Drain());
}

// Global because a signal handler receives only the signal number.
WakeUp* gWake = nullptr;
void OnSignal(int) { gWake->Signal(); }

TEST(Bonjour, ASignalHandlerWakesAWaitWithoutLimit) {
  WakeUp wake;
  gWake = &wake;
  struct sigaction action {
  }, old{};
  action.sa_handler = OnSignal;
  // The previous action is kept so it can be restored once the test ends.
  sigaction(SIGUSR1, &action, &old);
  FakeBackend backend;
  // The 50 ms delay lets the main thread already be blocked in its unlimited wait when SIGUSR1
  // arrives.
  std::thread sender([] {
    std::this_thread::sleep_for(milliseconds(50));
    ::raise(SIGUSR1);
  });
  Event e;
  EXPECT_EQ(backend.NextEvent(milliseconds(-1), &wake, &e), WaitResult::kWoken);
  sender.join();
  sigaction(SIGUSR1, &old, nullptr);
}

TEST(Bonjour, FakeDeliversTheScriptInOrder) {
  FakeBackend backend;
  // Browsing yields A with more coming, then B as the last of the batch; resolving B answers IPv6
  // before IPv4.
  backend.ScriptBrowse({Found("A", true), Found("B", false)});
  backend.ScriptResolve("B", {FakeBackend::Resolved({{false, "fe80::1"}, {true, "127.0.0.11"}})});
  ASSERT_TRUE(backend.Browse("_ipp._tcp", ""));
  Event e;
  ASSERT_EQ(backend.NextEvent(milliseconds(0), nullptr, &e), WaitResult::kEvent);
  EXPECT_EQ(e.service.name, "A");
  EXPECT_TRUE(e.moreComing);
  ASSERT_EQ(backend.NextEvent(milliseconds(0), nullptr, &e), WaitResult::kEvent);
  EXPECT_FALSE(e.moreComing);
  backend.StopBrowse();
  // `e` still holds B from the last browse event, so this resolves B.
  ASSERT_TRUE(backend.Resolve(e.service, milliseconds(2000)));
  ASSERT_EQ(backend.NextEvent(milliseconds(0), nullptr, &e), WaitResult::kEvent);
  EXPECT_EQ(e.kind, EventKind::kResolved);
  EXPECT_EQ(e.service.name, "B");
  ASSERT_EQ(e.addresses.size(), 2u);
  EXPECT_FALSE(e.addresses[0].ipv4) << "addresses keep the resolver's order";
  // An empty domain is recorded as '' and the deadline in milliseconds.
  EXPECT_EQ(backend.calls(),
            (std::vector<std::string>{"browse _ipp._tcp in ''", "stop", "resolve B 2000ms"}));
}

// No answer is scripted for "Slow": a 50 ms wait times out, and an unlimited one ends in
// kResolveFailed no earlier than the 200 ms deadline.
TEST(Bonjour, FakeResolutionWithoutAnswerFailsAtItsDeadline) {
  FakeBackend backend;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(backend.Resolve(Found("Slow", false).service, milliseconds(200)));
  Event e;
  EXPECT_EQ(backend.NextEvent(milliseconds(50), nullptr, &e), WaitResult::kTimeout);
  ASSERT_EQ(backend.NextEvent(milliseconds(-1), nullptr, &e), WaitResult::kEvent);
  EXPECT_EQ(e.kind, EventKind::kResolveFailed);
  EXPECT_EQ(e.service.name, "Slow");
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(200));
}

// Skipped where a daemon answers; otherwise the refusal's text must mention avahi.
TEST(Bonjour, AvahiBackendWithoutADaemonIsRefusedWithAReason) {
  std::string error;
  auto backend = MakeAvahiBackend(&error);
  if (backend != nullptr) GTEST_SKIP() << "an avahi-daemon answers on this machine";
  EXPECT_NE(error.find("avahi"), std::string::npos) << error;
}

// What one callback saw.
struct Seen {
  // kFlagMoreComing and kFlagRemove bits as passed to the callback.
  unsigned flags;
  std::string name;
  int error;
  bool operator==(const Seen& o) const {
    return flags == o.flags && name == o.name && error == o.error;
  }
};

TEST(BlockingBrowser, CallbacksCarryTheSystemsFlagsOnTheSearchingThread) {
  FakeBackend backend;
  Event removed = FakeBackend::Removed({"A", "_ipp._tcp", "local", 1, 0}, false);
  Event broke;
  broke.kind = EventKind::kBrowseFailed;
  // A browse failure is delivered with a null service, flags 0 and kErrorSearchFailed, and the
  // search goes on to C.
  backend.ScriptBrowse({Found("A", true), Found("B", false), removed, broke, Found("C", false)});
  std::vector<Seen> seen;
  const auto searcher = std::this_thread::get_id();
  BlockingBrowser* self = nullptr;
  BlockingBrowser browser(backend, [&](unsigned flags, const ServiceId* service, int error) {
    EXPECT_EQ(std::this_thread::get_id(), searcher);
    seen.push_back({flags, service ? service->name : "-", error});
    if (service && service->name == "C") self->Stop();
  });
  // Set after construction because the callback needs the browser to call Stop.
  self = &browser;
  ASSERT_TRUE(browser.Search("_printer._tcp.", ""));
  EXPECT_EQ(seen, (std::vector<Seen>{{kFlagMoreComing, "A", 0},
                                     {0, "B", 0},
                                     {kFlagRemove, "A", 0},
                                     {0, "-", kErrorSearchFailed},
                                     {0, "C", 0}}));
  EXPECT_EQ(backend.calls().back(), "stop");
  EXPECT_FALSE(backend.browsing());
}

TEST(BlockingBrowser, ResolveInsideTheCallbackKeepsLaterAnnouncementsForAfterIt) {
  FakeBackend backend;
  backend.ScriptBrowse({Found("A", true), Found("B", false)});
  // The explicit length 13 keeps the trailing NUL byte in the TXT data.
  backend.ScriptResolve("A", {FakeBackend::Resolved({{false, "fe80::2"}, {true, "127.0.0.11"}},
                                                    std::string("\x0bproduct=(P)\0", 13))});
  std::vector<std::string> order;
  Resolution got;
  BlockingBrowser* self = nullptr;
  BlockingBrowser browser(backend, [&](unsigned flags, const ServiceId* service, int) {
    order.push_back(service->name);
    if (service->name == "A") {
      EXPECT_TRUE(self->Resolve(*service, milliseconds(1000), &got));
      // B's announcement arrived during the wait and is still to come.
      EXPECT_FALSE(self->Resolve({"Gone", "_ipp._tcp", "local", 1, 0}, milliseconds(30), nullptr))
          << "no answer before the deadline";
      order.push_back("resolved A");
    }
    // Stops after the event that ends a batch, i.e. after B.
    if (!(flags & kFlagMoreComing)) self->Stop();
  });
  self = &browser;
  ASSERT_TRUE(browser.Search("_printer._tcp.", ""));
  EXPECT_EQ(order, (std::vector<std::string>{"A", "resolved A", "B"}));
  EXPECT_EQ(got.txt, std::string("\x0bproduct=(P)\0", 13)) << "TXT bytes unchanged";
  EXPECT_EQ(FirstIpv4(got.addresses), std::optional<std::string>("127.0.0.11"));
}

TEST(BlockingBrowser, StopFromAnotherThreadEndsAWaitWithoutEvents) {
  FakeBackend backend;
  BlockingBrowser browser(backend, [](unsigned, const ServiceId*, int) {});
  std::atomic<bool> returned{false};
  std::thread searcher([&] {
    EXPECT_TRUE(browser.Search("_printer._tcp.", ""));
    returned = true;
  });
  std::this_thread::sleep_for(milliseconds(50));
  // With nothing scripted, Search is still blocked after 50 ms; only Stop from this thread ends
  // it.
  EXPECT_FALSE(returned.load());
  browser.Stop();
  searcher.join();
  EXPECT_TRUE(browser.stopRequested());
}

TEST(BlockingBrowser, StopBeforeTheSearchEndsItAtOnceAndFailedStartsAnswerFalse) {
  FakeBackend backend;
  BlockingBrowser early(backend, [](unsigned, const ServiceId*, int) { ADD_FAILURE(); });
  backend.ScriptBrowse({Found("A", false)});
  // Stop before Search makes Search return true at once without any callback, although A is
  // scripted.
  early.Stop();
  EXPECT_TRUE(early.Search("_printer._tcp.", ""));

  FakeBackend refusing;
  // FailBrowse makes Browse refuse, so Search answers false without any callback.
  refusing.FailBrowse();
  BlockingBrowser failed(refusing, [](unsigned, const ServiceId*, int) { ADD_FAILURE(); });
  EXPECT_FALSE(failed.Search("_printer._tcp.", ""));
}

TEST(BlockingBrowser, FirstIpv4SkipsIpv6AndMayFindNone) {
  EXPECT_EQ(FirstIpv4({}), std::nullopt);
  EXPECT_EQ(FirstIpv4({{false, "::1"}}), std::nullopt);
  // The first IPv4 entry in list order wins; IPv6 entries are skipped.
  EXPECT_EQ(FirstIpv4({{false, "::1"}, {true, "10.0.0.1"}, {true, "10.0.0.2"}}),
            std::optional<std::string>("10.0.0.1"));
}

}  // namespace

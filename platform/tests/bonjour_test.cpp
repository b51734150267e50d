#include "platform/bonjour.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

using namespace tavro::bonjour;
using std::chrono::milliseconds;

Event Found(const std::string& name, bool more) {
  Event e;
  e.kind = EventKind::kFound;
  e.service = {name, "_ipp._tcp", "local", 1, 0};
  e.moreComing = more;
  return e;
}

TEST(Bonjour, WakeUpIsSeenByTheEventWait) {
  WakeUp wake;
  ASSERT_TRUE(wake.valid());
  FakeBackend backend;
  Event e;
  EXPECT_EQ(backend.NextEvent(milliseconds(10), &wake, &e), WaitResult::kTimeout);
  wake.Signal();
  EXPECT_EQ(backend.NextEvent(milliseconds(-1), &wake, &e), WaitResult::kWoken);
  EXPECT_TRUE(wake.Drain());
  EXPECT_FALSE(wake.Drain());
}

WakeUp* gWake = nullptr;
void OnSignal(int) { gWake->Signal(); }

TEST(Bonjour, ASignalHandlerWakesAWaitWithoutLimit) {
  WakeUp wake;
  gWake = &wake;
  struct sigaction action {
  }, old{};
  action.sa_handler = OnSignal;
  sigaction(SIGUSR1, &action, &old);
  FakeBackend backend;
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
  backend.ScriptBrowse({Found("A", true), Found("B", false)});
  Event resolved;
  resolved.kind = EventKind::kResolved;
  resolved.addresses = {{false, "fe80::1"}, {true, "127.0.0.11"}};
  backend.ScriptResolve("B", {resolved});
  ASSERT_TRUE(backend.Browse("_ipp._tcp", ""));
  Event e;
  ASSERT_EQ(backend.NextEvent(milliseconds(0), nullptr, &e), WaitResult::kEvent);
  EXPECT_EQ(e.service.name, "A");
  EXPECT_TRUE(e.moreComing);
  ASSERT_EQ(backend.NextEvent(milliseconds(0), nullptr, &e), WaitResult::kEvent);
  EXPECT_FALSE(e.moreComing);
  backend.StopBrowse();
  ASSERT_TRUE(backend.Resolve(e.service, milliseconds(2000)));
  ASSERT_EQ(backend.NextEvent(milliseconds(0), nullptr, &e), WaitResult::kEvent);
  EXPECT_EQ(e.kind, EventKind::kResolved);
  EXPECT_EQ(e.service.name, "B");
  ASSERT_EQ(e.addresses.size(), 2u);
  EXPECT_FALSE(e.addresses[0].ipv4) << "addresses keep the resolver's order";
  EXPECT_EQ(backend.calls(),
            (std::vector<std::string>{"browse _ipp._tcp in ''", "stop", "resolve B 2000ms"}));
}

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

TEST(Bonjour, AvahiBackendWithoutADaemonIsRefusedWithAReason) {
  std::string error;
  auto backend = MakeAvahiBackend(&error);
  if (backend != nullptr) GTEST_SKIP() << "an avahi-daemon answers on this machine";
  EXPECT_NE(error.find("avahi"), std::string::npos) << error;
}

}  // namespace

// The Bonjour pass against a real avahi-daemon, in a network namespace of the test's own:
// two servers of the product sought publish "_printer._tcp" with adminurl/product TXT
// records, one at 127.0.0.11 (also found by SLP) and one at 127.0.0.1 (Bonjour only),
// beside a printer of another maker. libdbus keeps the first system-bus address a process
// uses, so each test needs a process of its own (as CTest runs them).
#include <gtest/gtest.h>

#include <csignal>

#include "installer/bonjour_discovery.h"
#include "platform/process.h"
#include "testsupport/private_avahi.h"
#include "testsupport/scoped_env.h"

namespace {

using namespace tavro;
using namespace tavro::installer;

// One avahi-publish of the test's own on the private daemon's bus, ended by its process id.
class Publisher {
 public:
  Publisher(const std::string& bus, std::vector<std::string> argv) {
    process::Options options;
    options.captureOutput = false;
    options.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus};
    argv.insert(argv.begin(), "avahi-publish");
    started_ = child_.Start(argv, options);
  }
  ~Publisher() {
    if (child_.pid() > 0) {
      child_.Stop(SIGTERM);
      child_.Wait();
    }
  }
  bool started() const { return started_; }

 private:
  process::Child child_;
  bool started_ = false;
};

// Waits until a one-shot browse of the bus resolves every text of `wanted`.
bool Browsable(const std::string& bus, const std::vector<std::string>& wanted, std::string* last) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    process::Options options;
    options.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus};
    const process::Result r =
        process::Run({"avahi-browse", "-t", "-r", "-p", "_printer._tcp"}, options);
    bool all = true;
    for (const std::string& w : wanted) all = all && r.output.find(w) != std::string::npos;
    *last = r.output;
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

TEST(BonjourDiscoveryAvahi, BonjourOnlyServerIsAddedAndTheSlpServerMarked) {
  if (std::string reason = tavro::testing::PrivateAvahi::Unavailable(); !reason.empty())
    GTEST_SKIP() << reason;
  tavro::testing::AvahiPublication foreign;
  foreign.hostName = "tavro-b.local";
  foreign.address = "127.0.0.11";
  foreign.serviceName = "Foreign Laser";
  foreign.serviceType = "_printer._tcp";
  tavro::testing::PrivateAvahi avahi;
  ASSERT_TRUE(avahi.Start(foreign)) << avahi.error();
  const std::string bus = avahi.busAddress();
  Publisher hostA(bus, {"-f", "-a", "-R", "tavro-a.local", "127.0.0.1"});
  Publisher serviceA(bus, {"-f", "-s", "-H", "tavro-a.local", "Tavro A", "_printer._tcp", "515",
                           "adminurl=http://tavro-a.local./", "product=(Tavro X)"});
  Publisher serviceB(bus, {"-f", "-s", "-H", "tavro-b.local", "Tavro B", "_printer._tcp", "515",
                           "product=(Tavro X)", "note=second floor"});
  ASSERT_TRUE(hostA.started() && serviceA.started() && serviceB.started());
  std::string browsed;
  ASSERT_TRUE(Browsable(
      bus, {"tavro-a.local;127.0.0.1;515", "tavro-b.local;127.0.0.11;515", "127.0.0.11;631"},
      &browsed))
      << browsed << avahi.log();

  tavro::testing::ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str());
  InstallerGlobals g;
  g.gProductSought = "Tavro X";
  const std::string slpLine =
      "(x-zuv-SystemVersion=9),(x-zuv-ServerName=TAVRO-B),(x-zuv-ProductName=\"(Tavro X)\"),"
      "(x-zuv-IPv4=127.0.0.11),(x-zuv-Devices=print),S";
  ServerEntry slp;
  slp.line = slpLine;
  slp.soB = kFoundBySlp;
  slp.product = "Tavro X";
  g.gAllServers.push_back(slp);

  std::vector<std::string> log;
  BonjourHooks hooks;
  hooks.log = [&log](const std::string& line) { log.push_back(line); };
  BonjourDiscoverer bonjour(g, hooks);
  const auto start = std::chrono::steady_clock::now();
  bonjour.discoverBonjour();
  std::string all;
  for (const std::string& line : log) all += line + "\n";
  // The pass ended by itself, at the last announcement of the daemon's first answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << all;

  ASSERT_EQ(g.gAllServers.size(), 2u) << all;
  EXPECT_EQ(g.gAllServers[0].line, slpLine) << "the SLP line stays as it was";
  EXPECT_EQ(g.gAllServers[0].soB, kFoundBySlp | kFoundByBonjour);
  EXPECT_EQ(g.gAllServers[0].bonjourName, "Tavro B");
  EXPECT_EQ(g.gAllServers[1].line, BonjourServerLine("tavro-a", "Tavro X", "127.0.0.1")) << all;
  EXPECT_EQ(g.gAllServers[1].soB, kFoundByBonjour);
  EXPECT_EQ(g.gAllServers[1].bonjourName, "Tavro A");
  EXPECT_EQ(bonjour.sNumServersBon, 1);
  EXPECT_EQ(bonjour.sNumServersBonTotal, 2) << all;
  EXPECT_NE(all.find("Non-Tavro ignored: 'Foreign Laser._printer._tcp.local.'"), std::string::npos)
      << all;
}

// The watchdog's stop reaches a search that waits on the daemon.
TEST(BonjourDiscoveryAvahi, StopFromAnotherThreadEndsASearchOnTheDaemon) {
  if (std::string reason = tavro::testing::PrivateAvahi::Unavailable(); !reason.empty())
    GTEST_SKIP() << reason;
  tavro::testing::AvahiPublication other;  // only an _ipp._tcp service: the browse stays silent
  tavro::testing::PrivateAvahi avahi;
  ASSERT_TRUE(avahi.Start(other)) << avahi.error();
  tavro::testing::ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", avahi.busAddress().c_str());
  InstallerGlobals g;
  g.gProductSought = "Tavro X";
  std::vector<std::string> log;
  BonjourHooks hooks;
  hooks.log = [&log](const std::string& line) { log.push_back(line); };
  BonjourDiscoverer bonjour(g, hooks);
  std::atomic<bool> returned{false};
  std::thread search([&] {
    bonjour.discoverBonjour();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(returned.load()) << ::testing::PrintToString(log);
  g.gAbortNetActivity = true;
  bonjour.StopSearch();
  search.join();
  EXPECT_TRUE(g.gAllServers.empty());
}

}  // namespace

namespace {

// A server that appears after the daemon's first (empty) answer is a burst of its own: its
// announcement ends the search.
TEST(BonjourDiscoveryAvahi, ServerAppearingLaterIsABurstOfItsOwn) {
  if (std::string reason = tavro::testing::PrivateAvahi::Unavailable(); !reason.empty())
    GTEST_SKIP() << reason;
  tavro::testing::AvahiPublication other;  // press-seven.local at 127.0.0.11, _ipp._tcp only
  tavro::testing::PrivateAvahi avahi;
  ASSERT_TRUE(avahi.Start(other)) << avahi.error();
  const std::string bus = avahi.busAddress();
  tavro::testing::ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str());
  InstallerGlobals g;
  g.gProductSought = "Tavro X";
  BonjourDiscoverer bonjour(g, BonjourHooks());
  std::atomic<bool> returned{false};
  std::thread search([&] {
    bonjour.discoverBonjour();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_FALSE(returned.load());
  Publisher late(bus, {"-f", "-s", "-H", "press-seven.local", "Late Tavro", "_printer._tcp", "515",
                       "product=(Tavro X)"});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!returned.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool endedByItself = returned.load();
  if (!endedByItself) {
    g.gAbortNetActivity = true;
    bonjour.StopSearch();
  }
  search.join();
  EXPECT_TRUE(endedByItself);
  ASSERT_EQ(g.gAllServers.size(), 1u);
  EXPECT_EQ(g.gAllServers[0].line, BonjourServerLine("Late Tavro", "Tavro X", "127.0.0.11"));
}

}  // namespace

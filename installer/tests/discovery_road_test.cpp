// The road of one discovery: the presence tool announces the sample print servers inside a
// network namespace of the test's own, and the probe (the real SLP pass, Bonjour pass and
// framework queries) lists them with what their queries answered.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testsupport/netns.h"
#include "testsupport/private_avahi.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

using tavro::testing::NetNamespace;
using tavro::testing::PrivateAvahi;
using ::testing::HasSubstr;

// What the probe prints after a discovery in `ns` of the sample print servers, which the
// presence tool announces: 127.0.0.11 by SLP and Bonjour, 127.0.0.12 by SLP only. Bonjour
// is heard only where `busAddress` names the bus of an avahi-daemon in the namespace.
std::string ProbeTheAnnouncedServers(const NetNamespace& ns, const std::string& busAddress) {
  tavro::testing::TempDir dir("tavro-discovery-road");
  tavro::process::Options options;
  options.environment = {std::string("TAVRO_PRINTSERVER_FIXTURES=") + TAVRO_SAMPLE_PRINTSERVERS};
  std::vector<std::string> presenceArgv = {
      TAVRO_PRESENCE_TOOL, "--fixtures", TAVRO_SAMPLE_PRINTSERVERS,   "--interface",
      "127.0.0.1",         "--log",      dir.path() + "/presence.log"};
  if (busAddress.empty()) {
    presenceArgv.push_back("--no-avahi");
  } else {
    options.environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + busAddress);
  }
  tavro::process::Child presence;
  if (!presence.Start(ns.Command(presenceArgv), options)) return "presence did not start";
  std::string seen;
  if (!tavro::testing::WaitForLine(presence.outputFd(), "ready", &seen))
    return "presence not ready: " + seen;
  if (!busAddress.empty()) {
    // The publication is there once avahi-browse resolves it.
    tavro::testing::WaitUntil([&] {
      return tavro::process::Run(ns.Command({"avahi-browse", "-rpt", "_printer._tcp"}), options)
                 .output.find("127.0.0.11") != std::string::npos;
    });
  }
  const tavro::process::Result probe =
      tavro::process::Run(ns.Command({TAVRO_DISCOVERY_PROBE, "--product", "Tavro Press 7",
                                      "--product", "Tavro Office 2"}),
                          options);
  presence.Stop(SIGTERM);
  presence.Wait();
  return probe.started ? probe.output : "the probe did not start";
}

// Both servers with their locale, device, virtual printers and options text, and the saved
// options of 127.0.0.11.
void ExpectBothServers(const std::string& out) {
  EXPECT_THAT(out, HasSubstr("server: OFFICE-2\naddress: 127.0.0.12\nlocale: de_DE\n"));
  EXPECT_THAT(out, HasSubstr("server: PRESS-7\naddress: 127.0.0.11\nlocale: en_US\n"
                             "device: Tavro Press 7 \nvirtual printers: print hold direct\n"));
  EXPECT_THAT(out, HasSubstr("virtual printers: print hold\nfound by: SLP\n"));
  EXPECT_THAT(out, HasSubstr("\n" + std::string(22, ' ') + "Paper tray: Tray 3\n"));
  EXPECT_THAT(out, HasSubstr("rows: 2\n"));
  ASSERT_THAT(out, HasSubstr("saved options:\n"));
  EXPECT_THAT(out.substr(out.find("saved options:\n")), HasSubstr("127.0.0.11: 'Tray' 'Tray3'\n"));
}

// Without an avahi-daemon the Bonjour pass cannot start and says so; SLP alone finds both.
TEST(DiscoveryRoadTest, SlpAloneListsBothServers) {
  if (std::string why = NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  NetNamespace ns;
  ASSERT_TRUE(ns.Start()) << ns.error();
  const std::string out = ProbeTheAnnouncedServers(ns, "");
  ExpectBothServers(out);
  EXPECT_THAT(out, HasSubstr("print hold direct\nfound by: SLP\n"));
}

// With avahi: 127.0.0.11, heard by SLP and Bonjour, is one entry with both marks.
TEST(DiscoveryRoadTest, SlpAndBonjourListEachServerOnce) {
  for (const std::string& why : {NetNamespace::Unavailable(), PrivateAvahi::Unavailable()}) {
    if (!why.empty()) GTEST_SKIP() << why;
  }
  NetNamespace ns;
  ASSERT_TRUE(ns.Start()) << ns.error();
  PrivateAvahi avahi;
  ASSERT_TRUE(avahi.StartInNamespace(ns.path())) << avahi.error();
  const std::string out = ProbeTheAnnouncedServers(ns, avahi.busAddress());
  ExpectBothServers(out);
  EXPECT_THAT(out, HasSubstr("print hold direct\nfound by: SLP Bonjour\n"));
}

}  // namespace

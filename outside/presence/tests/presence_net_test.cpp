// The presence tool for the sample servers inside a network namespace of the test's own,
// with a private avahi-daemon in the same namespace: what avahi-browse resolves and what
// an SLP search on the real port and group finds.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/slp.h"
#include "testsupport/netns.h"
#include "testsupport/private_avahi.h"

namespace {

namespace slp = tavro::slp;
using tavro::testing::NetNamespace;
using tavro::testing::PrivateAvahi;

slp::SLPBoolean Collect(slp::SLPHandle, const char* url, unsigned short, slp::SLPError,
                        void* cookie) {
  if (url != nullptr) static_cast<std::vector<std::string>*>(cookie)->push_back(url);
  return slp::SLP_TRUE;
}

TEST(PresenceInNamespace, AnnouncesBySlpAndBonjour) {
  for (const std::string& why : {NetNamespace::Unavailable(), PrivateAvahi::Unavailable()})
    if (!why.empty()) GTEST_SKIP() << why;
  NetNamespace ns;
  ASSERT_TRUE(ns.Start()) << ns.error();
  PrivateAvahi avahi;
  ASSERT_TRUE(avahi.StartInNamespace(ns.path())) << avahi.error();

  tavro::process::Child presence;
  tavro::process::Options o;
  o.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + avahi.busAddress()};
  ASSERT_TRUE(presence.Start(
      ns.Command({TAVRO_PRESENCE_TOOL, "--fixtures", TAVRO_SAMPLE_PRINTSERVERS}), o));

  std::string browse;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    tavro::process::Options b;
    b.environment = o.environment;
    browse = tavro::process::Run({"avahi-browse", "-rpt", "_printer._tcp"}, b).output;
    if (browse.find("127.0.0.11") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // avahi-browse escapes the blanks of the name and names the type by its description.
  EXPECT_NE(browse.find(";Tavro\\032Press\\0327;UNIX Printer;local;press-7.local;127.0.0.11;515;"),
            std::string::npos)
      << browse;
  EXPECT_NE(browse.find("\"product=(Tavro Press 7)\""), std::string::npos) << browse;
  EXPECT_NE(browse.find("\"adminurl=http://press-7.local./\""), std::string::npos) << browse;
  EXPECT_EQ(browse.find("127.0.0.12"), std::string::npos) << "127.0.0.12 announces by SLP only";

  std::vector<std::string> urls;
  ASSERT_TRUE(ns.Run([&] {
    slp::SLPResetPropertiesForTesting();
    // Two rounds of a second each, the maximum wait letting both run: the tool has room to
    // answer however starved the machine is.
    slp::SLPPropertySet("net.slp.multicastTimeouts", "1000,1000");
    slp::SLPPropertySet("net.slp.multicastMaximumWait", "2000");
    slp::SLPHandle h;
    ASSERT_EQ(slp::SLPOpen("en", slp::SLP_FALSE, &h), slp::SLP_OK);
    EXPECT_EQ(slp::SLPFindSrvs(h, "service:printer.zuv", nullptr, nullptr, Collect, &urls),
              slp::SLP_OK);
    slp::SLPClose(h);
    slp::SLPResetPropertiesForTesting();
  }));
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(urls, (std::vector<std::string>{"service:printer.zuv://127.0.0.11",
                                            "service:printer.zuv://127.0.0.12"}));
  presence.Stop(SIGTERM);
  EXPECT_EQ(presence.Wait(), 0);
}

}  // namespace

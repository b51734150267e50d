// tavrobidi and the avahi backend against an avahi-daemon of the test's own, which
// publishes the printer "Press Seven" for 127.0.0.11 on a private loopback.
#include <gtest/gtest.h>

#include <filesystem>

#include "bidi_test_support.h"
#include "platform/bonjour.h"
#include "testsupport/file_util.h"
#include "testsupport/private_avahi.h"
#include "testsupport/stderr_capture.h"

namespace {

using tavro::bidi::testing::BidiFixture;
using tavro::testing::ReadFile;
using tavro::testing::WriteFile;

// One daemon for the whole suite: libdbus reads the system bus address once per process.
class AvahiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // When no private daemon can run, nothing is started and each test skips in SetUp instead of
    // failing.
    if (!tavro::testing::PrivateAvahi::Unavailable().empty()) return;
    avahi_ = new tavro::testing::PrivateAvahi();
    // The start result is kept so every test can assert it with the daemon's error text.
    started_ = avahi_->Start();
    // Pointing DBUS_SYSTEM_BUS_ADDRESS at the private bus makes the avahi clients in this process
    // talk to the test daemon.
    bus_ = new tavro::testing::ScopedEnv("DBUS_SYSTEM_BUS_ADDRESS", avahi_->busAddress().c_str());
  }
  static void TearDownTestSuite() {
    // Restores the bus variable before the daemon goes away, the reverse of the setup order.
    delete bus_;
    delete avahi_;
    bus_ = nullptr;
    avahi_ = nullptr;
  }
  void SetUp() override {
    if (std::string reason = tavro::testing::PrivateAvahi::Unavailable(); !reason.empty())
      GTEST_SKIP() << "no private avahi-daemon: " << reason;
    ASSERT_TRUE(started_) << avahi_->error();
  }

  inline static tavro::testing::PrivateAvahi* avahi_ = nullptr;
  inline static tavro::testing::ScopedEnv* bus_ = nullptr;
  inline static bool started_ = false;
};

TEST_F(AvahiTest, BackendBrowsesAndResolvesThePublishedPrinter) {
  std::string error;
  std::unique_ptr<tavro::bonjour::Backend> backend = tavro::bonjour::MakeAvahiBackend(&error);
  ASSERT_NE(backend, nullptr) << error;
  tavro::bonjour::Event event;
  bool found = false;
  ASSERT_TRUE(backend->Browse("_ipp._tcp", ""));
  // The loop stops on the first match, so event still holds that kFound event and its service is
  // what gets resolved below; a timeout or other wait result ends the loop with found false.
  while (!found && backend->NextEvent(std::chrono::milliseconds(5000), nullptr, &event) ==
                       tavro::bonjour::WaitResult::kEvent) {
    if (event.kind == tavro::bonjour::EventKind::kFound && event.service.name == "Press Seven")
      found = true;
  }
  // Browsing is stopped first, so the single NextEvent below is expected to be the resolution.
  backend->StopBrowse();
  ASSERT_TRUE(found);
  ASSERT_TRUE(backend->Resolve(event.service, std::chrono::milliseconds(2000)));
  ASSERT_EQ(backend->NextEvent(std::chrono::milliseconds(5000), nullptr, &event),
            tavro::bonjour::WaitResult::kEvent);
  ASSERT_EQ(event.kind, tavro::bonjour::EventKind::kResolved);
  ASSERT_FALSE(event.addresses.empty());
  EXPECT_TRUE(event.addresses[0].ipv4);
  EXPECT_EQ(event.addresses[0].text, "127.0.0.11");
}

TEST_F(AvahiTest, BonjourQueueGetsThePrintersDataAndItsCache) {
  struct Case {
    const char* label;
    const char* uri;
    const char* cacheBefore;
    const char* cacheAfter;
    bool data;
  } cases[] = {
      // The address tavrod hands over for the device URI
      // dnssd://Press%20Seven._ipp._tcp.local./?uuid=1.
      {"published name", "dnssd://Press%20Seven._ipp._tcp.local.", nullptr, "127.0.0.11", true},
      {"unknown name leaves the cache", "dnssd://Nobody%20Here._ipp._tcp.local.", "10.9.8.7",
       "10.9.8.7", false},
  };
  for (const Case& c : cases) {
    BidiFixture f;
    // The installed backend replaces the fixture's, so the lookup goes to the private daemon.
    f.env().bonjourBackend = tavro::bidi::InstalledEnvironment().bonjourBackend;
    ASSERT_TRUE(WriteFile(f.file("Office.ppd"), tavro::bidi::testing::OfficePpd()));
    // A nullptr cacheBefore leaves no cache file, so the first case checks that the cache is
    // created with the resolved address.
    if (c.cacheBefore != nullptr) {
      ASSERT_TRUE(WriteFile(f.file("Office.bonjour"), c.cacheBefore));
    }
    std::string output;
    {
      // Keeps stderr out of the test log; the program's stdout comes back as output and is added
      // to failure messages.
      tavro::testing::StderrCapture quiet;
      output = f.Run({c.uri, "Office"});
    }
    EXPECT_EQ(ReadFile(f.file("Office.bonjour")), c.cacheAfter) << c.label << " " << output;
    std::map<std::string, std::wstring> e;
    ASSERT_TRUE(tavro::bidi::testing::DecodeDataFile(ReadFile(f.file("Office.dupdata")), e));
    // With a resolved address the BidiData entry names it as the server; for the unknown name no
    // entry is written and the earlier cache stays as it was.
    if (c.data) {
      EXPECT_NE(e["BidiData"].find(L"server=\"127.0.0.11\""), std::wstring::npos) << c.label;
    } else {
      EXPECT_TRUE(e.empty()) << c.label;
    }
  }
}

}  // namespace

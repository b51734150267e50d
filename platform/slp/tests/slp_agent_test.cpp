// The user agent against scripted responders on loopback: the "multicast" address and the
// port are pointed at a responder of the test, so no namespace is needed.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/slp.h"
#include "presence/slp_responder.h"
#include "slp_internal.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

namespace slp = tavro::slp;
using tavro::presence::Answer;
using tavro::presence::Received;
using tavro::presence::ResponderOptions;
using tavro::presence::SlpResponder;

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (!list.empty() && start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    out.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

std::string PrList(const Received& r) { return tavro::presence::PrListOf(r.message); }

bool Listed(const Received& r, const std::string& address) {
  return tavro::presence::InPrList(r.message, address);
}

bool IsAgentDiscovery(const Received& r) {
  auto* s = std::get_if<slp::SrvRqst>(&r.message.body);
  return s != nullptr && s->serviceType == "service:directory-agent";
}

// Every test starts from the defaults, with requests going to its own responder on
// 127.0.0.1 and no search for directory agents unless it asks for one.
class SlpAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    slp::SLPResetPropertiesForTesting();
    slp::SLPPropertySet("tavro.slp.multicastAddress", "127.0.0.1");
    slp::SLPPropertySet("net.slp.activeDADetection", "false");
  }
  void TearDown() override {
    responder_.Stop();
    slp::SLPResetPropertiesForTesting();
  }

  // The responder's one thread may lag far behind on a starved machine: a round in which it
  // must answer lasts a second at least, and a test that counts requests sets a maximum wait
  // far beyond its rounds, so the clock cuts none of them.
  void Serve(SlpResponder::Handler handler) {
    ResponderOptions o;
    o.port = 0;
    o.group = "";
    ASSERT_TRUE(responder_.Start(o, std::move(handler))) << responder_.error();
    slp::SLPPropertySet("net.slp.port", std::to_string(responder_.port()).c_str());
  }

  // What the responder has heard, once it has read every datagram sent to it before this
  // call: its thread may lag far behind a search that has already returned.
  std::vector<Received> Requests(bool withAgentDiscovery = false) {
    HearEverythingSent();
    std::vector<Received> out;
    for (const Received& r : responder_.received())
      if (r.parsed && (withAgentDiscovery || !IsAgentDiscovery(r))) out.push_back(r);
    return out;
  }

  // A datagram that is no SLP message, sent to the responder's one socket now, is read after
  // everything sent before it: once it is heard, so is all that came before.
  void HearEverythingSent() {
    if (responder_.port() == 0) return;
    const auto marks = [this] {
      size_t count = 0;
      for (const Received& r : responder_.received()) count += r.parsed ? 0 : 1;
      return count;
    };
    const size_t before = marks();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(responder_.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char mark[] = "not an SLP message";
    const bool sent =
        fd >= 0 && ::sendto(fd, mark, sizeof mark, 0, reinterpret_cast<sockaddr*>(&to),
                            sizeof to) == static_cast<ssize_t>(sizeof mark);
    if (fd >= 0) ::close(fd);
    if (!sent ||
        !tavro::testing::WaitUntil([&] { return marks() > before; }, tavro::testing::kSignBound))
      ADD_FAILURE() << "the responder did not hear a datagram sent to it";
  }

  tavro::testing::TempDir root_{"tavro-slp-root"};
  tavro::testing::ScopedEnv rootEnv_{"TAVRO_SYSTEM_ROOT", root_.path().c_str()};
  SlpResponder responder_;
};

// Service agents at each of `addresses` answer a service request with their URL unless
// the PRList names them.
SlpResponder::Handler Agents(std::vector<std::string> addresses) {
  return [addresses](const Received& r) {
    std::vector<Answer> out;
    if (!std::holds_alternative<slp::SrvRqst>(r.message.body) || IsAgentDiscovery(r)) return out;
    for (const std::string& a : addresses) {
      if (Listed(r, a)) continue;
      slp::SrvRply reply;
      reply.urls.push_back({0, 300, "service:printer.zuv://" + a, {}});
      out.push_back({a, tavro::presence::ReplyBytes(r.message, reply)});
    }
    return out;
  };
}

struct Found {
  std::vector<std::string> urls;
  std::vector<int> codes;
  int stopAfter = -1;  // answer SLP_FALSE after this many URLs
};

slp::SLPBoolean CollectUrl(slp::SLPHandle, const char* url, unsigned short, slp::SLPError err,
                           void* cookie) {
  auto* f = static_cast<Found*>(cookie);
  f->codes.push_back(err);
  if (url != nullptr) f->urls.push_back(url);
  if (f->stopAfter >= 0 && static_cast<int>(f->urls.size()) >= f->stopAfter) return slp::SLP_FALSE;
  return slp::SLP_TRUE;
}

slp::SLPBoolean CollectAttrs(slp::SLPHandle, const char* attrs, slp::SLPError err, void* cookie) {
  auto* f = static_cast<Found*>(cookie);
  f->codes.push_back(err);
  if (attrs != nullptr) f->urls.push_back(attrs);
  return slp::SLP_TRUE;
}

slp::SLPError FindSrvs(Found* found, const char* mode = nullptr, slp::SLPHandle handle = nullptr) {
  slp::SLPHandle h = handle;
  if (h == nullptr) {
    EXPECT_EQ(slp::SLPOpen("en", slp::SLP_FALSE, &h), slp::SLP_OK);
  }
  const slp::SLPError rc =
      slp::SLPFindSrvs(h, "service:printer.zuv", nullptr, nullptr, CollectUrl, found, mode);
  if (handle == nullptr) slp::SLPClose(h);
  return rc;
}

// --- properties ---

TEST_F(SlpAgent, PropertiesComeFromDefaultsThenSlpConfThenTheProcess) {
  tavro::testing::WriteFile(root_.mkdir("etc") + "/slp.conf",
                            "# comment\n; comment\n"
                            "net.slp.MTU = 900\n"
                            "  net.slp.useScopes=office , lab  \n"
                            "no equals sign here\n"
                            "=value without a name\n"
                            "net.slp.locale = de\r\n");
  slp::SLPResetPropertiesForTesting();
  EXPECT_STREQ(slp::SLPGetProperty("net.slp.MTU"), "900");
  EXPECT_STREQ(slp::SLPGetProperty("net.slp.useScopes"), "office , lab");
  EXPECT_STREQ(slp::SLPGetProperty("net.slp.locale"), "de");
  EXPECT_STREQ(slp::SLPGetProperty("net.slp.multicastMaximumWait"), "1000");  // untouched
  EXPECT_EQ(slp::SLPGetProperty("net.slp.noSuchProperty"), nullptr);
  EXPECT_EQ(slp::SLPGetProperty(nullptr), nullptr);

  // A value read earlier stays readable after the process changes it.
  const char* before = slp::SLPGetProperty("net.slp.multicastTimeouts");
  slp::SLPPropertySet("net.slp.multicastTimeouts", "1,1,10,100,1000");
  EXPECT_STREQ(before, "250,375,500,750,1000,1500");
  EXPECT_STREQ(slp::SLPGetProperty("net.slp.multicastTimeouts"), "1,1,10,100,1000");
  slp::SLPPropertySet("net.slp.MTU", nullptr);
  EXPECT_STREQ(slp::SLPGetProperty("net.slp.MTU"), "");
  EXPECT_EQ(tavro::slp::internal::IntProperty("net.slp.MTU", 1400), 1400);
}

TEST_F(SlpAgent, AnUnreadableSlpConfLeavesTheDefaults) {
  const std::string etc = root_.mkdir("etc");
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a folder", [&] { ::mkdir((etc + "/slp.conf").c_str(), 0755); }},
      {"a FIFO", [&] { ::mkfifo((etc + "/slp.conf").c_str(), 0644); }},
      {"a link",
       [&] {
         tavro::testing::WriteFile(root_.file("other.conf"), "net.slp.MTU = 1\n");
         ::symlink(root_.file("other.conf").c_str(), (etc + "/slp.conf").c_str());
       }},
      {"past the size limit",
       [&] {
         tavro::testing::WriteFile(etc + "/slp.conf",
                                   "net.slp.MTU = 1\n" + std::string(300000, '#'));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::rmdir((etc + "/slp.conf").c_str());
    ::unlink((etc + "/slp.conf").c_str());
    c.make();
    slp::SLPResetPropertiesForTesting();
    EXPECT_STREQ(slp::SLPGetProperty("net.slp.MTU"), "1400");
  }
}

// --- multicast convergence ---

TEST_F(SlpAgent, ConvergenceKeepsTheXidAndGrowsThePrList) {
  // The second request lists those who answered the first: its round gives them a second.
  slp::SLPPropertySet("net.slp.multicastTimeouts", "1000,300,300");
  slp::SLPPropertySet("net.slp.multicastMaximumWait", "60000");
  Serve(Agents({"127.0.0.11", "127.0.0.12", "127.0.0.13"}));
  Found found;
  EXPECT_EQ(FindSrvs(&found), slp::SLP_OK);
  std::vector<std::string> urls = found.urls;
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(urls, (std::vector<std::string>{"service:printer.zuv://127.0.0.11",
                                            "service:printer.zuv://127.0.0.12",
                                            "service:printer.zuv://127.0.0.13"}));
  EXPECT_EQ(found.codes.back(), slp::SLP_LAST_CALL);

  const std::vector<Received> requests = Requests();
  ASSERT_EQ(requests.size(), 3u);  // one per time-out
  for (const Received& r : requests) {
    EXPECT_EQ(r.message.header.xid, requests[0].message.header.xid);
    EXPECT_TRUE(r.message.header.requestMulticast);
    EXPECT_EQ(std::get<slp::SrvRqst>(r.message.body).scopes, "default");
    EXPECT_EQ(r.message.header.language, "en");
  }
  EXPECT_EQ(PrList(requests[0]), "");
  std::vector<std::string> listed = Split(PrList(requests[1]));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"127.0.0.11", "127.0.0.12", "127.0.0.13"}));
  EXPECT_EQ(PrList(requests[2]), PrList(requests[1]));
}

TEST_F(SlpAgent, ConvergenceStopsTable) {
  std::vector<std::string> many;
  for (int i = 20; i < 60; ++i) many.push_back("127.0.0." + std::to_string(i));
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> properties;
    std::vector<std::string> agents;
    int stopAfter;
    size_t wantUrls;
    // The requests the agent sent: the rounds are cut by the clock, and a starved machine may
    // fit fewer of them into a maximum wait, never more.
    size_t fewestRequests;
    size_t mostRequests;
    bool lastCall;
  };
  // Where a row's responder must answer before the rounds run out, the first round gives it a
  // second: its thread may lag far behind on a starved machine, and an answer in any round
  // counts. Such a round fills the default maximum wait (1 s), so each row sets its own: far
  // beyond its rounds wherever the row stops for another reason, so the clock cuts no round.
  const Case cases[] = {
      {"the time-outs run out",
       {{"net.slp.multicastTimeouts", "1000,20,20,20"}, {"net.slp.multicastMaximumWait", "60000"}},
       {"127.0.0.11"},
       -1,
       1,
       4,
       4,
       true},
      // Rounds start at 0 and at 1,000, 1,100 and 1,200 ms at the earliest: a 5th never
      // starts before the maximum wait has passed.
      {"the maximum wait passes",
       {{"net.slp.multicastTimeouts", "1000,100,100,100,100"},
        {"net.slp.multicastMaximumWait", "1250"}},
       {"127.0.0.11"},
       -1,
       1,
       1,
       4,
       true},
      {"the callback says stop",
       {{"net.slp.multicastTimeouts", "1000,300,300"}, {"net.slp.multicastMaximumWait", "60000"}},
       {"127.0.0.11", "127.0.0.12"},
       1,
       1,
       1,
       1,
       false},
      {"maxResults reached",
       {{"net.slp.multicastTimeouts", "1000,300,300"},
        {"net.slp.multicastMaximumWait", "60000"},
        {"net.slp.maxResults", "2"}},
       {"127.0.0.11", "127.0.0.12", "127.0.0.13"},
       -1,
       2,
       1,
       1,
       true},
      // 40 responders make a PRList of about 440 bytes: the request would pass the MTU.
      {"the PRList would pass the MTU",
       {{"net.slp.multicastTimeouts", "1000,300,300"},
        {"net.slp.multicastMaximumWait", "60000"},
        {"net.slp.MTU", "300"}},
       many,
       -1,
       40,
       1,
       1,
       true},
      {"no responder",
       {{"net.slp.multicastTimeouts", "10,10"}, {"net.slp.multicastMaximumWait", "60000"}},
       {},
       -1,
       0,
       2,
       2,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const auto& p : c.properties) slp::SLPPropertySet(p.first, p.second);
    Serve(Agents(c.agents));
    Found found;
    found.stopAfter = c.stopAfter;
    EXPECT_EQ(FindSrvs(&found), slp::SLP_OK);
    EXPECT_EQ(found.urls.size(), c.wantUrls);
    EXPECT_EQ(!found.codes.empty() && found.codes.back() == slp::SLP_LAST_CALL, c.lastCall);
    // A request already sent may still be answered late; count what the agent sent.
    const size_t requests = Requests().size();
    EXPECT_GE(requests, c.fewestRequests);
    EXPECT_LE(requests, c.mostRequests);
    TearDown();
  }
}

TEST_F(SlpAgent, RepliesThatAnswerSomethingElseAreDropped) {
  slp::SLPPropertySet("net.slp.multicastTimeouts", "1000");
  Serve([](const Received& r) {
    std::vector<Answer> out;
    auto good = [&](const std::string& url, uint16_t xid) {
      slp::SrvRply reply;
      reply.urls.push_back({0, 300, url, {}});
      slp::Message request = r.message;
      request.header.xid = xid;
      return tavro::presence::ReplyBytes(request, reply);
    };
    const uint16_t xid = r.message.header.xid;
    out.push_back({"127.0.0.21", good("service:printer.zuv://wrong-xid", xid + 1)});
    std::string longer = good("service:printer.zuv://length-past-datagram", xid);
    longer[4] = static_cast<char>(longer[4] + 1);
    out.push_back({"127.0.0.22", longer});
    std::string cut = good("service:printer.zuv://url-length-past-end", xid);
    cut[24] = static_cast<char>(0x7f);  // the URL's length, low byte
    out.push_back({"127.0.0.23", cut});
    slp::AttrRply attr;
    attr.attributes = "(x=1)";
    out.push_back({"127.0.0.24", tavro::presence::ReplyBytes(r.message, attr)});
    out.push_back({"127.0.0.25", good(std::string("service:printer.zuv://nul\0inside", 32), xid)});
    slp::SrvRply failed;
    failed.errorCode = 4;
    out.push_back({"127.0.0.26", tavro::presence::ReplyBytes(r.message, failed)});
    out.push_back({"127.0.0.27", good("service:printer.zuv://the-good-one", xid)});
    return out;
  });
  Found found;
  EXPECT_EQ(FindSrvs(&found), slp::SLP_OK);
  EXPECT_EQ(found.urls, std::vector<std::string>{"service:printer.zuv://the-good-one"});
}

TEST_F(SlpAgent, AttributeRepliesReachTheCallbackOnePerResponder) {
  slp::SLPPropertySet("net.slp.multicastTimeouts", "1000,300");
  slp::SLPPropertySet("net.slp.multicastMaximumWait", "60000");
  Serve([](const Received& r) {
    std::vector<Answer> out;
    auto* rqst = std::get_if<slp::AttrRqst>(&r.message.body);
    if (rqst == nullptr || rqst->url != "service:printer.zuv://127.0.0.11") return out;
    for (const char* a : {"127.0.0.11", "127.0.0.12"}) {
      if (Listed(r, a)) continue;
      slp::AttrRply reply;
      reply.attributes = std::string("(x-zuv-IPv4=") + a + ")";
      out.push_back({a, tavro::presence::ReplyBytes(r.message, reply)});
      out.push_back(
          {a, tavro::presence::ReplyBytes(r.message, reply)});  // the same responder twice
    }
    return out;
  });
  slp::SLPHandle h;
  ASSERT_EQ(slp::SLPOpen(nullptr, slp::SLP_FALSE, &h), slp::SLP_OK);
  Found found;
  EXPECT_EQ(slp::SLPFindAttrs(h, "service:printer.zuv://127.0.0.11", nullptr, nullptr, CollectAttrs,
                              &found),
            slp::SLP_OK);
  slp::SLPClose(h);
  std::sort(found.urls.begin(), found.urls.end());
  EXPECT_EQ(found.urls,
            (std::vector<std::string>{"(x-zuv-IPv4=127.0.0.11)", "(x-zuv-IPv4=127.0.0.12)"}));
  const std::vector<Received> requests = Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(std::get<slp::AttrRqst>(requests[0].message.body).tags, "");
  EXPECT_EQ(requests[0].message.header.language, "en");  // net.slp.locale
}

// --- directory agents ---

// A directory agent at 127.0.0.9 that holds no printer, beside a service agent.
SlpResponder::Handler AgentWithoutPrinters(bool withUrl) {
  SlpResponder::Handler sa = Agents({"127.0.0.11"});
  return [sa, withUrl](const Received& r) {
    std::vector<Answer> out;
    if (IsAgentDiscovery(r)) {
      if (Listed(r, "127.0.0.9")) return out;
      slp::DAAdvert advert;
      advert.bootTimestamp = 12345;
      if (withUrl) advert.url = "service:directory-agent://127.0.0.9";
      advert.scopes = "DEFAULT";
      out.push_back({"127.0.0.9", tavro::presence::ReplyBytes(r.message, advert)});
      return out;
    }
    if (r.to == "127.0.0.9") {
      out.push_back({"127.0.0.9", tavro::presence::ReplyBytes(r.message, slp::SrvRply())});
      return out;
    }
    return sa(r);
  };
}

TEST_F(SlpAgent, AKnownDirectoryAgentIsAskedByUnicastAndIgnoreDAsSkipsIt) {
  for (bool withUrl : {true, false}) {
    SCOPED_TRACE(withUrl ? "advert with URL" : "advert without URL (its sender counts)");
    SetUp();
    slp::SLPPropertySet("net.slp.activeDADetection", "true");
    slp::SLPPropertySet("net.slp.DADiscoveryTimeouts", "1000,200");
    slp::SLPPropertySet("net.slp.DADiscoveryMaximumWait", "60000");
    slp::SLPPropertySet("net.slp.multicastTimeouts", "1000");
    Serve(AgentWithoutPrinters(withUrl));
    slp::SLPHandle h;
    ASSERT_EQ(slp::SLPOpen("en", slp::SLP_FALSE, &h), slp::SLP_OK);

    Found viaAgent;
    EXPECT_EQ(FindSrvs(&viaAgent, nullptr, h), slp::SLP_OK);
    EXPECT_TRUE(viaAgent.urls.empty());
    // A second request of the same handle does not look for agents again.
    Found again;
    EXPECT_EQ(FindSrvs(&again, nullptr, h), slp::SLP_OK);
    Found multicast;
    EXPECT_EQ(FindSrvs(&multicast, slp::kIgnoreDAs, h), slp::SLP_OK);
    EXPECT_EQ(multicast.urls, std::vector<std::string>{"service:printer.zuv://127.0.0.11"});
    slp::SLPClose(h);

    std::vector<std::string> seen;
    for (const Received& r : Requests(true))
      seen.push_back(IsAgentDiscovery(r) ? "discovery" : r.to);
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"discovery", "127.0.0.9", "127.0.0.1"}));
    for (const Received& r : Requests())
      EXPECT_EQ(r.message.header.requestMulticast, r.to == "127.0.0.1");
    TearDown();
  }
}

TEST_F(SlpAgent, ConfiguredDirectoryAgentNeedsNoDiscovery) {
  slp::SLPPropertySet("net.slp.DAAddresses", "127.0.0.9");
  slp::SLPPropertySet("net.slp.activeDADetection", "true");
  // One round as long as the maximum wait: the agent's answer ends it, however late a starved
  // machine lets it come, so the request is never sent again.
  slp::SLPPropertySet("net.slp.unicastTimeouts", "5000");
  Serve(AgentWithoutPrinters(true));
  Found found;
  EXPECT_EQ(FindSrvs(&found), slp::SLP_OK);
  EXPECT_TRUE(found.urls.empty());
  const std::vector<Received> requests = Requests(true);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].to, "127.0.0.9");
}

// --- failures ---

TEST_F(SlpAgent, FailuresTable) {
  slp::SLPHandle h;
  ASSERT_EQ(slp::SLPOpen("en", slp::SLP_FALSE, &h), slp::SLP_OK);
  Found f;
  EXPECT_EQ(slp::SLPFindSrvs(nullptr, "x", nullptr, nullptr, CollectUrl, &f),
            slp::SLP_PARAMETER_BAD);
  EXPECT_EQ(slp::SLPFindSrvs(h, nullptr, nullptr, nullptr, CollectUrl, &f), slp::SLP_PARAMETER_BAD);
  EXPECT_EQ(slp::SLPFindAttrs(h, "x", nullptr, nullptr, nullptr, &f), slp::SLP_PARAMETER_BAD);
  EXPECT_EQ(slp::SLPAssociateIP(h, "not-an-address"), slp::SLP_PARAMETER_BAD);
  slp::SLPHandle async = nullptr;
  EXPECT_EQ(slp::SLPOpen("en", slp::SLP_TRUE, &async), slp::SLP_NOT_IMPLEMENTED);
  EXPECT_EQ(async, nullptr);
  EXPECT_TRUE(f.codes.empty());

  // Named interfaces that do not exist: nothing goes out on another one.
  slp::SLPPropertySet("net.slp.interfaces", "no-such-if0");
  EXPECT_EQ(slp::SLPFindSrvs(h, "service:printer.zuv", nullptr, nullptr, CollectUrl, &f),
            slp::SLP_NETWORK_INIT_FAILED);
  EXPECT_EQ(f.codes, std::vector<int>{slp::SLP_NETWORK_INIT_FAILED});
  slp::SLPPropertySet("net.slp.interfaces", "");

  // A request that cannot fit the MTU even without responders.
  slp::SLPPropertySet("net.slp.MTU", "64");
  f = Found();
  EXPECT_EQ(slp::SLPFindSrvs(h, std::string(100, 'x').c_str(), nullptr, nullptr, CollectUrl, &f),
            slp::SLP_BUFFER_OVERFLOW);
  slp::SLPPropertySet("net.slp.MTU", "1400");

  // A unicast peer that never answers.
  Serve([](const Received&) { return std::vector<Answer>(); });
  slp::SLPPropertySet("net.slp.unicastTimeouts", "20,20");
  ASSERT_EQ(slp::SLPAssociateIP(h, "127.0.0.1"), slp::SLP_OK);
  f = Found();
  EXPECT_EQ(slp::SLPFindAttrs(h, "service:printer.zuv://127.0.0.1", nullptr, nullptr, CollectAttrs,
                              &f, slp::kIgnoreDAs),
            slp::SLP_NETWORK_TIMED_OUT);
  EXPECT_EQ(f.codes, std::vector<int>{slp::SLP_NETWORK_TIMED_OUT});
  EXPECT_EQ(Requests().size(), 2u);  // sent by unicast, also with ignoreDAs
  for (const Received& r : Requests()) EXPECT_FALSE(r.message.header.requestMulticast);
  slp::SLPClose(h);
}

}  // namespace

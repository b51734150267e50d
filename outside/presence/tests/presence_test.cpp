// The presence tool's fixtures and answers, without a network: the handler is called
// with the requests a responder would hear.
#include "presence/presence.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace {

namespace slp = tavro::slp;
using namespace tavro::presence;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

// Loads the shipped sample fixtures: two servers in address order, the first both SLP and Bonjour,
// with attributes built from its items, and the second SLP only.
TEST(Presence, SampleServersAnnounceThemselves) {
  std::vector<std::string> problems;
  const std::vector<PresenceServer> servers = LoadPresence(TAVRO_SAMPLE_PRINTSERVERS, &problems);
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].address, "127.0.0.11");
  EXPECT_TRUE(servers[0].slp && servers[0].bonjour);
  EXPECT_EQ(servers[0].hostName, "press-7");
  EXPECT_EQ(servers[0].product, "Tavro Press 7");
  EXPECT_EQ(servers[0].attributes,
            "(x-zuv-SystemVersion=5.1),(x-zuv-ServerName=PRESS-7),"
            "(x-zuv-ProductName=\"(Tavro Press 7)\"),(x-zuv-ServerVersion=2.1.0),"
            "(x-zuv-Devices=print),(x-zuv-SerialNumber=P7-0011),(x-zuv-IPv4=127.0.0.11),"
            "(x-zuv-IPv6=?),(x-zuv-MAC=02:00:00:00:00:11)");
  EXPECT_EQ(servers[1].address, "127.0.0.12");
  EXPECT_TRUE(servers[1].slp);
  EXPECT_FALSE(servers[1].bonjour);
}

TEST(Presence, HostileFixturesAreLeftOut) {
  TempDir root("tavro-presence");
  struct Case {
    const char* folder;
    const char* json;
    bool problem;
  };
  const Case cases[] = {
      {"127.0.0.21", R"x({"product": "P", "presence": {"slp": true, "attributes": "(a=1)"}})x",
       false},
      {"127.0.0.22", R"({"product": "P"})", false},             // no presence: silent
      {"127.0.0.23", R"({"presence": "yes"})", true},           // wrong shape
      {"127.0.0.24", R"({"presence": {)", true},                // does not parse
      {"press.local", R"({"presence": {"slp": true}})", true},  // not an address
      {"..", R"({"presence": {"slp": true}})", false},          // never a server
  };
  for (const Case& c : cases) {
    // ".." is not created; readdir lists it anyway, and the loader must refuse it.
    if (std::string(c.folder) == "..") continue;
    WriteFile(root.mkdir(c.folder) + "/server.json", c.json);
  }
  std::vector<std::string> problems;
  const std::vector<PresenceServer> servers = LoadPresence(root.path(), &problems);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].attributes, "(a=1)");  // the list as the fixture wants it sent
  // The fixture has neither serverName nor hostName, so the name falls back to the folder's
  // address.
  EXPECT_EQ(servers[0].serverName, "127.0.0.21");
  EXPECT_EQ(problems.size(), 3u);
  problems.clear();
  // A missing root yields no servers and exactly one problem.
  EXPECT_TRUE(LoadPresence(root.file("missing"), &problems).empty());
  EXPECT_EQ(problems.size(), 1u);
}

Received Request(slp::Body body, bool multicast, const std::string& to, uint16_t xid = 7) {
  Received r;
  r.parsed = true;
  r.from = "127.0.0.1";
  r.to = to;
  r.message.header.xid = xid;
  r.message.header.language = "en";
  r.message.header.requestMulticast = multicast;
  r.message.body = std::move(body);
  return r;
}

slp::SrvRqst Search(const std::string& type, const std::string& prList = "",
                    const std::string& scopes = "DEFAULT") {
  slp::SrvRqst r;
  r.serviceType = type;
  r.prList = prList;
  r.scopes = scopes;
  return r;
}

// The lowercase "default" scope here, against "DEFAULT" in Search, checks that scope matching
// ignores case.
slp::AttrRqst Attrs(const std::string& url) {
  slp::AttrRqst r;
  r.url = url;
  r.scopes = "default";
  return r;
}

TEST(Presence, AnswersTable) {
  std::vector<PresenceServer> servers(3);
  for (int i = 0; i < 3; ++i) {
    servers[i].address = "127.0.0." + std::to_string(11 + i);
    servers[i].slp = i != 2;  // the third is a Bonjour-only server
    servers[i].attributes = "(n=" + std::to_string(i) + ")";
  }
  const auto handler = MakeHandler(servers, "127.0.0.9");
  const std::string group = "239.255.255.253";
  struct Case {
    const char* name;
    Received request;
    std::vector<std::string> from;  // who answers
    slp::Function function;
  };
  // Each expected list follows the handler's answer order, which is server table order; the
  // function is what every reply in the case must parse as.
  const Case cases[] = {
      {"multicast search",
       Request(Search("service:printer.zuv"), true, group),
       {"127.0.0.11", "127.0.0.12"},
       slp::Function::SrvRply},
      {"abstract type, any case",
       Request(Search("SERVICE:PRINTER"), true, group),
       {"127.0.0.11", "127.0.0.12"},
       slp::Function::SrvRply},
      {"previous responders keep quiet",
       Request(Search("service:printer.zuv", "127.0.0.11,127.0.0.1"), true, group),
       {"127.0.0.12"},
       slp::Function::SrvRply},
      {"another scope",
       Request(Search("service:printer.zuv", "", "office"), true, group),
       {},
       slp::Function::SrvRply},
      {"another type",
       Request(Search("service:printer.other"), true, group),
       {},
       slp::Function::SrvRply},
      {"unicast to one server",
       Request(Search("service:printer.zuv"), false, "127.0.0.12"),
       {"127.0.0.12"},
       slp::Function::SrvRply},
      {"agent discovery",
       Request(Search("service:directory-agent"), true, group),
       {"127.0.0.9"},
       slp::Function::DAAdvert},
      {"agent discovery, agent listed",
       Request(Search("service:directory-agent", "127.0.0.9"), true, group),
       {},
       slp::Function::DAAdvert},
      {"the agent holds nothing",
       Request(Search("service:printer.zuv"), false, "127.0.0.9"),
       {"127.0.0.9"},
       slp::Function::SrvRply},
      {"attributes of one URL",
       Request(Attrs("service:printer.zuv://127.0.0.12"), true, group),
       {"127.0.0.12"},
       slp::Function::AttrRply},
      {"attributes of a Bonjour-only server",
       Request(Attrs("service:printer.zuv://127.0.0.13"), true, group),
       {},
       slp::Function::AttrRply},
      {"attributes asked of the agent",
       Request(Attrs("service:printer.zuv://127.0.0.12"), false, "127.0.0.9"),
       {"127.0.0.9"},
       slp::Function::AttrRply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Answer> answers = handler(c.request);
    std::vector<std::string> from;
    for (const Answer& a : answers) {
      from.push_back(a.fromAddress);
      slp::Message m;
      // ParseReply checks each answer for XID 7 and the expected function.
      ASSERT_EQ(slp::ParseReply(a.bytes, 7, c.function, &m), slp::Error::None);
      // The agent's SrvRply holds no URL, so only server replies are checked for their single URL.
      if (auto* reply = std::get_if<slp::SrvRply>(&m.body); reply && a.fromAddress != "127.0.0.9") {
        ASSERT_EQ(reply->urls.size(), 1u);
        EXPECT_EQ(reply->urls[0].url, "service:printer.zuv://" + a.fromAddress);
      }
      if (auto* reply = std::get_if<slp::AttrRply>(&m.body);
          reply && a.fromAddress == "127.0.0.12") {
        EXPECT_EQ(reply->attributes, "(n=1)");
      }
      if (auto* advert = std::get_if<slp::DAAdvert>(&m.body)) {
        EXPECT_EQ(advert->url, "service:directory-agent://127.0.0.9");
      }
    }
    EXPECT_EQ(from, c.from);
  }
  // A default Received is unparsed, so it gets no answer.
  Received garbage;
  EXPECT_TRUE(handler(garbage).empty());
}

// Each case is refused before any socket is opened: a port out of range, a port that is not
// digits, a flag missing its value, an unknown flag, and an agent that is not IPv4. Each returns 2
// with a message on err.
TEST(Presence, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"--port", "65536", "--fixtures", "/nonexistent"}, 2},
      {{"--port", "-1"}, 2},
      {{"--fixtures"}, 2},
      {{"--unknown"}, 2},
      {{"--fixtures", "/x", "--da", "press.local"}, 2},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(RunPresence(c.args, out, err), c.status);
    EXPECT_FALSE(err.str().empty());
  }
}

}  // namespace

// slptool, its callbacks and the SLP pass: scripted tools for the pass's logic, and the
// real user agent against a scripted responder on loopback for the replies as they come.
#include "installer/slp_discovery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "installer/installer_state.h"
#include "presence/slp_responder.h"

namespace {

namespace slp = tavro::slp;
using namespace tavro::installer;
using tavro::presence::Answer;
using tavro::presence::Received;
using tavro::presence::SlpResponder;

// One call of the pass's addEntry as the recorder saw it: the reply line it listed, the flag it
// set and the product it was seeking.
struct Entry {
  std::string line;
  uint8_t flag;
  std::string product;
};

// One pass with everything it does recorded.
struct Recorder {
  // Every line the pass logged, in order; Logged searches these.
  std::vector<std::string> log;
  // Filled by nothing in Recorder itself; slptool's console output goes to the fixture's console_
  // instead.
  std::vector<std::string> console;
  // Every position the pass moved the bar to, in order, so a test can compare the whole path of
  // the bar.
  std::vector<double> bar;
  std::vector<Entry> entries;
  // Counts calls of noteNetworkActivity.
  int activity = 0;

  // Builds a pass whose every callback writes into this recorder, so the recorder must outlive the
  // pass. cancelled always answers false, so only a test that replaces it sees a cancel.
  SlpPass Pass(const std::string& sought) {
    SlpPass p;
    p.productSought = sought;
    // The bar runs from 0 to 40, which gives the bar tests their numbers: the SLP half is 20, and
    // a fifth of it is 4.
    p.start = 0;
    p.end = 40;
    p.moveBar = [this](double v) { bar.push_back(v); };
    p.log = [this](const std::string& l) { log.push_back(l); };
    p.noteNetworkActivity = [this] { ++activity; };
    p.cancelled = [] { return false; };
    p.addEntry = [this](std::string line, uint8_t flag, const std::string& product) {
      entries.push_back({line, flag, product});
    };
    return p;
  }
  // Matches a fragment anywhere in any logged line, so a test can look for a message without
  // knowing the text around it.
  bool Logged(const std::string& text) const {
    for (const std::string& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// The search's one round: it gives the responder's thread a second, since that thread may lag
// far behind on a starved machine.
constexpr const char* kSearchRound = "1000";

// Each test speaks real SLP to a responder on loopback, and the SLP properties are process-wide.
// That is why SetUp and TearDown reset them, and why the table tests call both again for every
// case.
class SlpDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sends multicast to loopback, where the responder listens, and turns directory-agent
    // detection off unless a test turns it back on.
    slp::SLPResetPropertiesForTesting();
    slp::SLPPropertySet("tavro.slp.multicastAddress", "127.0.0.1");
    slp::SLPPropertySet("net.slp.activeDADetection", "false");
    // Captures slptool's console lines in console_ so tests can compare them exactly; TearDown
    // puts stdout back.
    slptoolConsole = [this](const std::string& line) { console_.push_back(line); };
  }
  void TearDown() override {
    // Reached once per case inside the tables and once more by the framework, so Stop runs on a
    // responder that is already stopped.
    responder_.Stop();
    slp::SLPResetPropertiesForTesting();
    slptoolConsole = [](const std::string& line) { std::fputs(line.c_str(), stdout); };
  }
  // Starts the responder on a port the system picks, then points the user agent's net.slp.port at
  // it. Call it after SetUp, because SetUp's reset would wipe the port. A failed ASSERT here ends
  // only Serve, not the test.
  void Serve(SlpResponder::Handler handler) {
    tavro::presence::ResponderOptions o;
    o.port = 0;
    o.group = "";
    ASSERT_TRUE(responder_.Start(o, std::move(handler))) << responder_.error();
    slp::SLPPropertySet("net.slp.port", std::to_string(responder_.port()).c_str());
  }
  std::vector<std::string> console_;
  SlpResponder responder_;
};

bool Listed(const Received& r, const std::string& a) {
  return tavro::presence::InPrList(r.message, a);
}

// A server at 127.0.0.11 whose attribute reply is `reply` (the datagram's bytes made by
// `bytes` from a well-formed reply).
SlpResponder::Handler Server(std::string attributes,
                             std::function<std::string(std::string)> bytes = nullptr) {
  // Datagrams that did not parse get no answer. A service request gets one URL at 127.0.0.11. An
  // attribute request gets `attributes`, passed through `bytes` when a test wants a malformed
  // datagram.
  return [=](const Received& r) {
    std::vector<Answer> out;
    if (!r.parsed || Listed(r, "127.0.0.11")) return out;
    if (std::holds_alternative<slp::SrvRqst>(r.message.body)) {
      slp::SrvRply reply;
      reply.urls.push_back({0, 300, "service:printer.zuv://127.0.0.11", {}});
      out.push_back({"127.0.0.11", tavro::presence::ReplyBytes(r.message, reply)});
    } else if (std::holds_alternative<slp::AttrRqst>(r.message.body)) {
      slp::AttrRply reply;
      reply.attributes = attributes;
      std::string b = tavro::presence::ReplyBytes(r.message, reply);
      out.push_back({"127.0.0.11", bytes ? bytes(b) : b});
    }
    return out;
  };
}

// Each case runs a full pass against one server and checks what was added. Where the datagram is
// well formed, it also checks what ReadSlpReply makes of the same line and which messages the pass
// logged.
TEST_F(SlpDiscovery, RepliesTable) {
  struct Case {
    const char* name;
    std::string attributes;
    std::function<std::string(std::string)> bytes;
    const char* sought;
    bool added;
    const char* product;
    const char* address;
  };
  const std::string item7 = "(x-zuv-IPv4=10.0.0.7),(x-zuv-IPv6=?)";
  // The cases draw three distinctions. A missing IPv4 item is still added, with an empty address,
  // while an IPv4 item lacking its ")" is not added. A matching product with a server name that is
  // not UTF-8 is dropped. The last two cases damage the datagram, so nothing arrives and nothing
  // is read.
  const Case cases[] = {
      {"parentheses in the product", "(x-zuv-ProductName=\"(Tavro X (KP))\")," + item7, nullptr,
       "Tavro X (KP)", true, "Tavro X (KP)", "10.0.0.7"},
      {"a product is compared whole", "(x-zuv-ProductName=\"(Tavro X (KP))\")," + item7, nullptr,
       "Tavro X", false, "Tavro X (KP)", "10.0.0.7"},
      {"plain product", "(x-zuv-ServerName=A),(x-zuv-ProductName=\"(Tavro X)\")," + item7, nullptr,
       "Tavro X", true, "Tavro X", "10.0.0.7"},
      {"the comparison is exact", "(x-zuv-ProductName=\"(Tavro X)\")," + item7, nullptr, "Tavro x",
       false, "Tavro X", "10.0.0.7"},
      {"no )\" after the product", "(x-zuv-ProductName=\"(Tavro X),(x-zuv-IPv4=10.0.0.7)", nullptr,
       "Tavro X", false, "", "10.0.0.7"},
      {"product not in quotes", "(x-zuv-ProductName=Tavro X)," + item7, nullptr, "Tavro X", false,
       "", "10.0.0.7"},
      {"no IPv4 item: added without address", "(x-zuv-ProductName=\"(Tavro X)\"),(x-zuv-MAC=?)",
       nullptr, "Tavro X", true, "Tavro X", ""},
      {"IPv4 item without )", "(x-zuv-ProductName=\"(Tavro X)\"),(x-zuv-IPv4=10.0.0.7", nullptr,
       "Tavro X", false, "Tavro X", ""},
      {"server name that is not UTF-8",
       "(x-zuv-ServerName=b65\xFF\xFE),(x-zuv-ProductName=\"(Tavro X)\")," + item7, nullptr,
       "Tavro X", false, "Tavro X", "10.0.0.7"},
      {"no product item", "(x-zuv-ServerName=A)," + item7, nullptr, "Tavro X", false, "",
       "10.0.0.7"},
      {"attribute length past the datagram", "(x-zuv-ProductName=\"(Tavro X)\")," + item7,
       [](std::string b) {
         // the list's length, low byte
         return b.replace(19, 1, 1, static_cast<char>(b[19] + 40));
       },
       "Tavro X", false, "", ""},
      {"message length past the datagram", "(x-zuv-ProductName=\"(Tavro X)\")," + item7,
       [](std::string b) { return b.substr(0, b.size() - 3); }, "Tavro X", false, "", ""},
  };
  // SetUp runs again per case so that properties and the responder start fresh. The search round
  // must be set after that reset, and Serve must come after it too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    slp::SLPPropertySet("net.slp.multicastTimeouts", kSearchRound);
    Serve(Server(c.attributes, c.bytes));
    Recorder rec;
    // discoverSLP returns the count of entries it added, so it must agree with the recorder.
    const int added = discoverSLP(rec.Pass(c.sought));
    EXPECT_EQ(added, c.added ? 1 : 0);
    ASSERT_EQ(rec.entries.size(), c.added ? 1u : 0u);
    if (c.added) {
      // The pass lists the reply's attribute text with ",S" appended.
      EXPECT_EQ(rec.entries[0].line, c.attributes + ",S");
      EXPECT_EQ(rec.entries[0].flag, kFoundBySlp);
      // The recorded product is the sought one; since comparison is exact and whole, it also
      // equals the product in the reply.
      EXPECT_EQ(rec.entries[0].product, c.sought);
    }
    // What the pass read of the reply, where one arrived.
    if (!c.bytes) {
      // Reads the same ",S" line the pass would have read. Example: "no )\" after the product"
      // gives product "" but address 10.0.0.7.
      const SlpReplyItems items = ReadSlpReply(c.attributes + ",S");
      EXPECT_EQ(items.product, c.product);
      EXPECT_EQ(items.address, c.address);
      // The missing-IPv4 message appears exactly when the reply has no "x-zuv-IPv4=" text at all;
      // an IPv4 item that is present but unclosed does not log it.
      EXPECT_EQ(rec.Logged("No IPv4 key returned by #0"),
                c.attributes.find("x-zuv-IPv4=") == std::string::npos);
      EXPECT_EQ(rec.Logged("<--- HIT"), c.added);
      // Only the case with the \xFF byte logs the UTF-8 refusal, and that case is not added
      // although its product matches.
      EXPECT_EQ(rec.Logged("is not UTF-8 text, ignored"),
                c.attributes.find('\xFF') != std::string::npos);
    }
    // Stops this case's responder before the next case's SetUp and Serve start a new one.
    TearDown();
  }
}

// Directory agents are looked for once per session, not once per request: a pass over
// three servers without a directory agent sends one DA discovery inside a session and one
// per request without it. The servers listed are the same either way.
TEST_F(SlpDiscovery, ASessionLooksForDirectoryAgentsOnce) {
  // The same three-server pass runs twice, with and without an SlptoolSession, and counts the
  // directory-agent searches the responder receives.
  for (const bool inSession : {true, false}) {
    SCOPED_TRACE(inSession ? "in a session" : "without a session");
    SetUp();
    // SetUp turned detection off; this test needs it on.
    slp::SLPPropertySet("net.slp.activeDADetection", "true");
    // One short round that no agent answers; the maximum wait lies far beyond it, so a starved
    // thread that starts the round late still sends it.
    slp::SLPPropertySet("net.slp.DADiscoveryTimeouts", "30");
    slp::SLPPropertySet("net.slp.DADiscoveryMaximumWait", "60000");
    slp::SLPPropertySet("net.slp.multicastTimeouts", kSearchRound);
    // The handler runs on the responder's thread while the test reads the set afterwards, so both
    // sides take this lock.
    std::mutex mutex;
    // Keyed by XID: retransmissions of one search keep their XID, so the set counts searches, not
    // datagrams.
    std::set<uint16_t> agentSearches;
    Serve([&](const Received& r) {
      std::vector<Answer> out;
      if (!r.parsed) return out;
      if (const auto* rqst = std::get_if<slp::SrvRqst>(&r.message.body)) {
        // Directory-agent searches are recorded and never answered, so no agent is ever found.
        if (rqst->serviceType == "service:directory-agent") {
          std::lock_guard<std::mutex> lock(mutex);
          agentSearches.insert(r.message.header.xid);
          return out;
        }
        if (Listed(r, "127.0.0.11")) return out;
        slp::SrvRply reply;
        for (const char* host : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
          reply.urls.push_back({0, 300, std::string("service:printer.zuv://") + host, {}});
        out.push_back({"127.0.0.11", tavro::presence::ReplyBytes(r.message, reply)});
      } else if (const auto* attrs = std::get_if<slp::AttrRqst>(&r.message.body)) {
        if (Listed(r, "127.0.0.11")) return out;
        slp::AttrRply reply;
        reply.attributes = "(x-zuv-ProductName=\"(Tavro X)\"),(x-zuv-IPv4=" +
                           attrs->url.substr(attrs->url.rfind('/') + 1) + "),(x-zuv-MAC=?)";
        out.push_back({"127.0.0.11", tavro::presence::ReplyBytes(r.message, reply)});
      }
      return out;
    });
    Recorder rec;
    {
      // The session exists only in the first run, and the braces end it before the searches are
      // counted.
      std::optional<SlptoolSession> session;
      if (inSession) session.emplace();
      EXPECT_EQ(discoverSLP(rec.Pass("Tavro X")), 3);
    }
    ASSERT_EQ(rec.entries.size(), 3u);
    EXPECT_NE(rec.entries[2].line.find("10.0.0.3"), std::string::npos);
    std::lock_guard<std::mutex> lock(mutex);
    // With the session, there is one search for the whole pass. Without it, there is one for the
    // service search plus one for each of the three attribute requests: 1 + 3 = 4.
    EXPECT_EQ(agentSearches.size(), inSession ? 1u : 4u);
    TearDown();
  }
}

TEST_F(SlpDiscovery, TwoRepliesToOneAttributeRequestKeepTheFirst) {
  // Every attribute request gets two replies from different addresses. Both are built from the
  // same request, so they carry its XID; the pass must keep only the first.
  Serve([](const Received& r) {
    std::vector<Answer> out;
    if (std::holds_alternative<slp::SrvRqst>(r.message.body)) {
      if (Listed(r, "127.0.0.11")) return out;
      slp::SrvRply reply;
      reply.urls.push_back({0, 300, "service:printer.zuv://127.0.0.11", {}});
      out.push_back({"127.0.0.11", tavro::presence::ReplyBytes(r.message, reply)});
      return out;
    }
    for (const char* a : {"127.0.0.11", "127.0.0.12"}) {
      slp::AttrRply reply;
      reply.attributes = std::string("(x-zuv-ProductName=\"(Tavro X)\"),(x-zuv-IPv4=") + a + ")";
      out.push_back({a, tavro::presence::ReplyBytes(r.message, reply)});
    }
    return out;
  });
  // Set after Serve; the pass then rewrites the timeouts, as the checks below show.
  slp::SLPPropertySet("net.slp.multicastTimeouts", kSearchRound);
  Recorder rec;
  EXPECT_EQ(discoverSLP(rec.Pass("Tavro X")), 1);
  ASSERT_EQ(rec.entries.size(), 1u);
  EXPECT_EQ(rec.entries[0].line, "(x-zuv-ProductName=\"(Tavro X)\"),(x-zuv-IPv4=127.0.0.11),S");
  EXPECT_EQ(sFindAttrs, nullptr);  // the pass took the reply over
  // After the pass every later request waits 1, 1, 10, 100 and 1000 ms within 1000 ms.
  EXPECT_STREQ(slp::SLPGetProperty("net.slp.multicastTimeouts"), "1,1,10,100,1000");
  EXPECT_STREQ(slp::SLPGetProperty("net.slp.multicastMaximumWait"), "1000");
}

// --- the pass with a scripted tool ---

struct ScriptedTool {
  // Each call's arguments, with a null argument written "(null)" so a test can compare with plain
  // strings.
  std::vector<std::vector<std::string>> calls;
  // firstSearch answers the plain three-argument findsrvs. secondSearch answers the five-argument
  // one that carries "ignoreDAs".
  std::vector<std::string> firstSearch, secondSearch;
  std::string attributes;
  // Room for three URLs plus a null that ends the list; names[3] is never written, so it stays
  // null.
  char* names[4] = {nullptr};
  char* attrs = nullptr;

  // Stands in for slptool: it records the call, then returns a null-ended list of URLs for
  // findsrvs or a one-slot attribute list for anything else.
  char** operator()(int argc, const char* const* argv) {
    std::vector<std::string> call;
    for (int i = 0; i < argc; ++i) call.push_back(argv[i] != nullptr ? argv[i] : "(null)");
    calls.push_back(call);
    if (call[1] == "findsrvs") {
      const std::vector<std::string>& urls = argc == 5 ? secondSearch : firstSearch;
      // Frees the previous call's strings before replacing them, so the tool owns every URL it
      // returned. URLs past the third are ignored.
      for (size_t i = 0; i < 3; ++i) {
        std::free(names[i]);
        names[i] = i < urls.size() ? ::strdup(urls[i].c_str()) : nullptr;
      }
      return names;
    }
    // A fresh copy on each call; an empty attributes string answers null.
    attrs = attributes.empty() ? nullptr : ::strdup(attributes.c_str());
    return &attrs;
  }
  ~ScriptedTool() {
    for (char* n : names) std::free(n);
  }
};

// An empty first search makes the pass treat the server as a directory agent and search again with
// ignoreDAs. It then sends one attribute request per URL, and both get the same matching reply, so
// both are added.
TEST_F(SlpDiscovery, AnAgentWithoutPrintersLeadsToIgnoreDAsSearches) {
  ScriptedTool tool;
  tool.secondSearch = {"service:printer.zuv://10.0.0.7", "service:printer.zuv://10.0.0.8"};
  tool.attributes = "(x-zuv-ProductName=\"(Tavro X)\"),(x-zuv-IPv4=10.0.0.7)";
  Recorder rec;
  SlpPass pass = rec.Pass("Tavro X");
  // std::ref keeps the calls in this tool; a std::function would otherwise copy it, and the test
  // would read an empty record.
  pass.tool = std::ref(tool);
  EXPECT_EQ(discoverSLP(pass), 2);
  const std::vector<std::vector<std::string>> want = {
      {"slptool", "findsrvs", "service:printer.zuv"},
      {"slptool", "findsrvs", "service:printer.zuv", "(null)", "ignoreDAs"},
      {"slptool", "findattrs", "service:printer.zuv://10.0.0.7", "(null)", "ignoreDAs"},
      {"slptool", "findattrs", "service:printer.zuv://10.0.0.8", "(null)", "ignoreDAs"},
  };
  EXPECT_EQ(tool.calls, want);
  EXPECT_TRUE(rec.Logged("Server was an SLP DA, search again for Tavros… "));
  EXPECT_TRUE(rec.Logged("Got SLP attributes for a total of 2 matching Tavros"));
  // The bar: p1 = 4 (a fifth of the SLP half), then one step per URL towards 20.
  EXPECT_EQ(rec.bar, (std::vector<double>{4, 4, 12}));
}

TEST_F(SlpDiscovery, CancelDuringTheServiceSearchMakesNoAttributeRequest) {
  ScriptedTool tool;
  tool.firstSearch = {"service:printer.zuv://10.0.0.7"};
  Recorder rec;
  SlpPass pass = rec.Pass("Tavro X");
  pass.tool = std::ref(tool);
  // Cancelled from the start, the pass still runs the service search but stops before any
  // attribute request, and adds nothing.
  pass.cancelled = [] { return true; };
  EXPECT_EQ(discoverSLP(pass), 0);
  ASSERT_EQ(tool.calls.size(), 1u);
  EXPECT_EQ(tool.calls[0][1], "findsrvs");
}

// --- slptool and its callbacks ---

TEST_F(SlpDiscovery, SlptoolRefusesWhatItDoesNotIssue) {
  // Each argv here must make slptool return null rather than run a request.
  struct Case {
    const char* name;
    std::vector<const char*> argv;
  };
  const Case cases[] = {
      {"nothing", {"slptool"}},
      {"no parameter", {"slptool", "findsrvs"}},
      {"null parameter", {"slptool", "findsrvs", nullptr}},
      {"other command", {"slptool", "register", "service:x://y"}},
      {"four parameters", {"slptool", "findattrs", "a", "b", "c", "d"}},
      {"unknown option", {"slptool", "-x", "1", "findsrvs", "service:printer.zuv"}},
      {"option without value", {"slptool", "-l", nullptr, "findsrvs", "service:printer.zuv"}},
      {"option at the end", {"slptool", "-s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(slptool(static_cast<int>(c.argv.size()), c.argv.data()), nullptr);
  }
  // Also holds with argc 0 and a null argv.
  EXPECT_EQ(slptool(0, nullptr), nullptr);
}

// "-l" and "--scopes" must reach the wire: the first datagram the responder got carries the
// language in its header and the scopes in the service request.
TEST_F(SlpDiscovery, SlptoolPassesLanguageAndScopes) {
  Serve(Server("(a=1)"));
  slp::SLPPropertySet("net.slp.multicastTimeouts", kSearchRound);
  const char* const argv[] = {
      "slptool", "-l", "de", "--scopes", "office", "findsrvs", "service:printer.zuv"};
  char** list = slptool(7, argv);
  ASSERT_NE(list, nullptr);
  // The Server handler offers exactly one URL, so exactly one name is kept.
  EXPECT_EQ(sNumServerNames, 1);
  const std::vector<Received> got = responder_.received();
  // Directory-agent detection is off, so the first datagram received is the service request
  // itself.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].message.header.language, "de");
  EXPECT_EQ(std::get<slp::SrvRqst>(got[0].message.body).scopes, "office");
}

TEST_F(SlpDiscovery, SrvUrlCallbackKeepsAThousand) {
  const char* const none[] = {"slptool", "findsrvs", "service:none"};
  // No responder runs in this test, so one 1 ms round is enough to end the empty search quickly.
  slp::SLPPropertySet("net.slp.multicastTimeouts", "1");
  slptool(3, none);  // starts a new, empty list
  ASSERT_EQ(sNumServerNames, 0);
  // Feeds 1001 URLs to the callback directly. It answers SLP_TRUE to each, so the search would go
  // on, but it keeps only 1000.
  for (int i = 0; i < 1001; ++i) {
    const std::string url =
        "service:printer.zuv://10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    EXPECT_EQ(mySrvUrlCallback(nullptr, url.c_str(), 0, slp::SLP_OK, nullptr), slp::SLP_TRUE);
  }
  EXPECT_EQ(mySrvUrlCallback(nullptr, nullptr, 0, slp::SLP_LAST_CALL, nullptr), slp::SLP_TRUE);
  EXPECT_EQ(sNumServerNames, 1000);
  EXPECT_EQ(sServerNames[1000], nullptr);
  EXPECT_STREQ(sServerNames[999], "service:printer.zuv://10.0.3.231");
  EXPECT_EQ(console_, std::vector<std::string>{"mySrvUrlCallback too many servers \n"});
  // Starting another search frees the kept names and empties the list.
  slptool(3, none);  // frees them
  EXPECT_EQ(sServerNames[0], nullptr);
}

TEST_F(SlpDiscovery, AttrCallbackTable) {
  // The slot may hold text from an earlier test, so it is emptied first.
  std::free(sFindAttrs);
  sFindAttrs = nullptr;
  struct Case {
    const char* attributes;
    slp::SLPError error;
    slp::SLPBoolean want;
    const char* slot;
    const char* console;
  };
  // The cases run in order and share the slot. A last call and a time-out leave it empty. The
  // first attributes fill it and stop the search (SLP_FALSE). The same text again is a duplicate:
  // the search goes on and the slot is unchanged. Different text replaces what was never
  // retrieved, and that text is printed.
  const Case cases[] = {
      {nullptr, slp::SLP_LAST_CALL, slp::SLP_TRUE, nullptr, nullptr},
      {nullptr, slp::SLP_NETWORK_TIMED_OUT, slp::SLP_TRUE, nullptr,
       "myAttrCallback: errcode -19 \n"},
      {"(a=1)", slp::SLP_OK, slp::SLP_FALSE, "(a=1)", nullptr},
      {"(a=1)", slp::SLP_OK, slp::SLP_TRUE, "(a=1)", "myAttrCallback: duplicate \n"},
      {"(b=2)", slp::SLP_OK, slp::SLP_FALSE, "(b=2)",
       "myAttrCallback: previous response not retrieved: \n'(a=1)' \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes != nullptr ? c.attributes : "null");
    console_.clear();
    EXPECT_EQ(myAttrCallback(nullptr, c.attributes, c.error, nullptr), c.want);
    if (c.slot == nullptr) {
      EXPECT_EQ(sFindAttrs, nullptr);
    } else {
      EXPECT_STREQ(sFindAttrs, c.slot);
    }
    // Each case checks only the console lines it produced itself, since the list is cleared before
    // each call.
    EXPECT_EQ(console_,
              c.console ? std::vector<std::string>{c.console} : std::vector<std::string>{});
  }
  // Frees the last case's text so later tests start with an empty slot.
  std::free(sFindAttrs);
  sFindAttrs = nullptr;
}

}  // namespace

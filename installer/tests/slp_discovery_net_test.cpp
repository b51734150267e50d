// The SLP pass on the real port and group, inside a network namespace of the test's own,
// against the presence tool (which logs every request it hears).
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "installer/installer_state.h"
#include "installer/slp_discovery.h"
#include "platform/process.h"
#include "testsupport/file_util.h"
#include "testsupport/netns.h"
#include "testsupport/temp_dir.h"

namespace {

namespace slp = tavro::slp;
using namespace tavro::installer;
using tavro::testing::NetNamespace;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

void Server(const TempDir& root, const std::string& address, const std::string& product) {
  WriteFile(root.mkdir(address) + "/server.json",
            "{\"product\": \"" + product +
                "\", \"presence\": {\"slp\": true, \"serverName\": \"srv-" + address +
                "\", \"items\": {\"x-zuv-SerialNumber\": \"SN-" + address + "\"}}}\n");
}

struct Entry {
  std::string line;
  uint8_t flag;
};

class SlpInNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(ns_.Start()) << ns_.error();
    Server(root_, "127.0.0.11", "Tavro X (KP)");
    Server(root_, "127.0.0.12", "Tavro X (KP)");
    Server(root_, "127.0.0.13", "Tavro Office 2");
  }
  void TearDown() override {
    if (presence_.pid() > 0) {
      presence_.Stop(SIGTERM);
      presence_.Wait();
    }
    slp::SLPResetPropertiesForTesting();
  }

  void StartPresence(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {TAVRO_PRESENCE_TOOL, "--fixtures", root_.path(), "--no-avahi",
                                     "--interface",       "127.0.0.1",  "--log",      log_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_TRUE(presence_.Start(ns_.Command(argv)));
    std::string seen;
    ASSERT_TRUE(tavro::testing::WaitForLine(presence_.outputFd(), "ready", &seen)) << seen;
  }

  // One pass inside the namespace, on the real port and group.
  std::vector<Entry> Pass(const std::string& sought, std::vector<std::string>* log = nullptr) {
    std::vector<Entry> entries;
    EXPECT_TRUE(ns_.Run([&] {
      SlpPass pass;
      pass.productSought = sought;
      pass.end = 40;
      pass.addEntry = [&](std::string line, uint8_t flag, const std::string&) {
        entries.push_back({line, flag});
      };
      if (log != nullptr) pass.log = [log](const std::string& l) { log->push_back(l); };
      discoverSLP(pass);
    }));
    return entries;
  }

  std::vector<nlohmann::json> Heard() {
    std::vector<nlohmann::json> out;
    std::istringstream in(tavro::testing::ReadFile(log_));
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  NetNamespace ns_;
  TempDir root_{"tavro-presence"};
  TempDir work_{"tavro-slp-net"};
  std::string log_ = work_.file("received.jsonl");
  tavro::process::Child presence_;
};

TEST_F(SlpInNamespace, SeveralRespondersOneXidAGrowingPrListAndTheRetransmissions) {
  slp::SLPResetPropertiesForTesting();
  slp::SLPPropertySet("net.slp.interfaces", "127.0.0.1");
  StartPresence();

  const std::vector<Entry> first = Pass("Tavro X (KP)");
  ASSERT_EQ(first.size(), 2u);
  std::vector<std::string> lines = {first[0].line, first[1].line};
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines[0],
            "(x-zuv-SystemVersion=?),(x-zuv-ServerName=srv-127.0.0.11),"
            "(x-zuv-ProductName=\"(Tavro X (KP))\"),(x-zuv-ServerVersion=?),(x-zuv-Devices=print),"
            "(x-zuv-SerialNumber=SN-127.0.0.11),(x-zuv-IPv4=127.0.0.11),(x-zuv-IPv6=?),"
            "(x-zuv-MAC=?),S");
  EXPECT_EQ(first[0].flag, kFoundBySlp);
  // The second run's service search already uses the time-outs the first pass set.
  const std::vector<Entry> second = Pass("Tavro X (KP)");
  EXPECT_EQ(second.size(), 2u);

  // Requests of the service type, grouped by XID in the order heard.
  std::vector<std::pair<int, std::vector<nlohmann::json>>> searches;
  for (const nlohmann::json& j : Heard()) {
    if (j["function"] != "SrvRqst" || j["serviceType"] != "service:printer.zuv") continue;
    EXPECT_EQ(j["to"], "239.255.255.253");
    EXPECT_EQ(j["multicast"], true);
    if (searches.empty() || searches.back().first != j["xid"].get<int>())
      searches.push_back({j["xid"].get<int>(), {}});
    searches.back().second.push_back(j);
  }
  ASSERT_EQ(searches.size(), 2u);
  for (const auto& search : searches) {
    const std::vector<nlohmann::json>& rounds = search.second;
    ASSERT_GE(rounds.size(), 2u);
    EXPECT_EQ(rounds[0]["prList"], "");
    const std::string later = rounds.back()["prList"];
    EXPECT_NE(later.find("127.0.0.11"), std::string::npos) << later;
    EXPECT_NE(later.find("127.0.0.12"), std::string::npos) << later;
    EXPECT_NE(later.find("127.0.0.13"), std::string::npos) << later;
  }
  // First search: 250, 375 within 1000 ms -> sent at 0, 250, 625. Second: 1, 1, 10, 100,
  // 1000 within 1000 ms -> sent at 0, 1, 2, 12, 112. Offsets from the first send, as the
  // presence tool heard them (a late wake-up of either side shifts one send, not the rest:
  // the first heard late brings the others a little closer to it; the upper bound leaves room
  // for a loaded machine).
  const std::vector<std::vector<double>> offsets = {{0, 250, 625}, {0, 1, 2, 12, 112}};
  for (size_t s = 0; s < 2; ++s) {
    const std::vector<nlohmann::json>& rounds = searches[s].second;
    ASSERT_EQ(rounds.size(), offsets[s].size()) << "search " << s;
    const double first = rounds[0]["ms"].get<double>();
    for (size_t i = 1; i < rounds.size(); ++i) {
      const double offset = rounds[i]["ms"].get<double>() - first;
      EXPECT_GE(offset, offsets[s][i] - 25) << "search " << s << " send " << i;
      EXPECT_LT(offset, offsets[s][i] + 150) << "search " << s << " send " << i;
      // Each retransmission follows the one before.
      EXPECT_GE(rounds[i]["ms"].get<double>(), rounds[i - 1]["ms"].get<double>());
    }
  }
}

TEST_F(SlpInNamespace, ADirectoryAgentWithoutPrintersLeadsToIgnoreDAsSearches) {
  slp::SLPResetPropertiesForTesting();
  slp::SLPPropertySet("net.slp.interfaces", "127.0.0.1");
  StartPresence({"--da", "127.0.0.9"});
  std::vector<std::string> log;
  const std::vector<Entry> entries = Pass("Tavro Office 2", &log);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].line.find("(x-zuv-IPv4=127.0.0.13)"), std::string::npos);
  EXPECT_NE(std::find(log.begin(), log.end(), "Server was an SLP DA, search again for Tavros… "),
            log.end());

  int toAgent = 0, attrRequests = 0;
  for (const nlohmann::json& j : Heard()) {
    if (j["to"] == "127.0.0.9") {
      ++toAgent;
      EXPECT_EQ(j["function"], "SrvRqst");  // the first search only
      EXPECT_EQ(j["multicast"], false);
    }
    if (j["function"] == "AttrRqst") {
      ++attrRequests;
      EXPECT_EQ(j["to"], "239.255.255.253");  // "ignoreDAs": multicast
    }
  }
  EXPECT_GE(toAgent, 1);
  EXPECT_GE(attrRequests, 3);
}

TEST_F(SlpInNamespace, TheProductIsComparedExactly) {
  slp::SLPResetPropertiesForTesting();
  StartPresence();
  struct Case {
    const char* sought;
    size_t found;
  };
  const Case cases[] = {{"Tavro x (kp)", 0}, {"Tavro X", 0}, {"Tavro Office 2", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sought);
    const std::vector<Entry> entries = Pass(c.sought);
    EXPECT_EQ(entries.size(), c.found);
  }
}

}  // namespace

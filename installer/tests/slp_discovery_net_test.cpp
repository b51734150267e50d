// The SLP pass on the real port and group, inside a network namespace of the test's own,
// against the presence tool (which logs every request it hears).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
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
#include "testsupport/wait.h"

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

// How long the calling thread has run or waited for a processor since it started, as the
// kernel counts it (ms); negative where the kernel does not say.
double ThreadRunOrWaitMs() {
  std::ifstream in("/proc/thread-self/schedstat");
  unsigned long long run = 0, wait = 0;
  if (!(in >> run >> wait)) return -1;
  return static_cast<double>(run + wait) / 1e6;
}

// One request as the presence tool heard it: its arrival, the PRList it carried, and which
// responder answered it when (each answer's time is when its send had returned, so it was
// waiting for the agent by then).
struct HeardRequest {
  double ms = 0;
  std::string prList;
  std::vector<std::pair<std::string, double>> answers;
};

std::set<std::string> ListOf(const std::string& prList) {
  std::set<std::string> out;
  std::istringstream in(prList);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.insert(item);
  return out;
}

// Checks one multicast exchange (the requests of one XID, in order) against the agent's rule:
// round k is sent its time-out after round k-1 was, no round starts once the maximum wait
// has passed, and each round's PRList names the responders whose answers the agent has read.
// Only a lower bound can be had from the clock alone; every bound above it adds `lateMs`, the
// time the agent's thread ran or waited for a processor during the exchange, which is all the
// time a loaded machine can have kept it from sending a round or reading an answer when due.
void ExpectTheSchedule(const std::vector<HeardRequest>& rounds, const std::vector<double>& timeouts,
                       double maxWait, double lateMs) {
  // What the agent's own code and the kernel's timers add to each round: the wait is rounded
  // up to a millisecond, plus a timer's slack.
  const double kSlackMs = 10;
  const double late = lateMs + kSlackMs;
  // The rounds the schedule starts before the maximum wait; each later one would start later.
  std::vector<double> scheduled = {0};
  for (double t : timeouts) {
    if (scheduled.back() + t >= maxWait) break;
    scheduled.push_back(scheduled.back() + t);
  }
  // Each round starts after the whole time-out of the one before, so one that was not sent
  // was due so near the maximum wait that the agent's lateness put it past.
  ASSERT_LE(rounds.size(), scheduled.size());
  for (size_t k = rounds.size(); k < scheduled.size(); ++k)
    EXPECT_GE(scheduled[k] + late, maxWait)
        << "round " << k << " was due at " << scheduled[k] << " ms and not sent (the agent was "
        << lateMs << " ms late at most)";
  ASSERT_GE(rounds.size(), 1u);
  EXPECT_EQ(rounds[0].prList, "");
  std::map<std::string, double> answered;  // responder -> its first answer's time
  for (size_t k = 1; k < rounds.size(); ++k) {
    SCOPED_TRACE("round " + std::to_string(k));
    const double gap = rounds[k].ms - rounds[k - 1].ms;
    const double offset = rounds[k].ms - rounds[0].ms;
    EXPECT_GE(gap, timeouts[k - 1] - 1);
    EXPECT_LE(offset, scheduled[k] + late) << "the agent was " << lateMs << " ms late at most";

    for (const auto& a : rounds[k - 1].answers) answered.emplace(a.first, a.second);
    const std::set<std::string> list = ListOf(rounds[k].prList);
    const std::set<std::string> before = ListOf(rounds[k - 1].prList);
    EXPECT_TRUE(std::includes(list.begin(), list.end(), before.begin(), before.end()))
        << rounds[k - 1].prList << " -> " << rounds[k].prList;
    for (const std::string& named : list)
      EXPECT_TRUE(answered.count(named)) << named << " is listed before it answered";
    for (const auto& a : answered) {
      if (a.second + late < rounds[k - 1].ms + timeouts[k - 1]) {
        EXPECT_TRUE(list.count(a.first))
            << a.first << " answered " << rounds[k - 1].ms + timeouts[k - 1] - a.second
            << " ms before the round's end and is not listed";
      }
    }
  }
}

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
      pass.tool = [this](int argc, const char* const* argv) {
        const double before = ThreadRunOrWaitMs();
        char** answer = slptool(argc, argv);
        const double after = ThreadRunOrWaitMs();
        ToolCall call{argv[1], {}, before < 0 || after < 0 ? 1e9 : after - before};
        if (call.command == "findsrvs")
          call.urls.assign(sServerNames, sServerNames + sNumServerNames);
        calls_.push_back(call);
        return answer;
      };
      pass.addEntry = [&](std::string line, uint8_t flag, const std::string&) {
        entries.push_back({line, flag});
      };
      if (log != nullptr) pass.log = [log](const std::string& l) { log->push_back(l); };
      discoverSLP(pass);
    }));
    return entries;
  }

  // The requests the presence tool heard, once it has logged all it heard before this call.
  // It logs a request once it has answered it, so a pass that ended on an answer can return
  // before that line is written: a datagram that is no SLP message, sent now, is logged after
  // everything that came before it.
  std::vector<nlohmann::json> Heard() {
    auto lines = [this] {
      std::vector<nlohmann::json> all;
      std::istringstream in(tavro::testing::ReadFile(log_));
      std::string line;
      while (std::getline(in, line)) all.push_back(nlohmann::json::parse(line));
      return all;
    };
    auto marks = [](const std::vector<nlohmann::json>& all) {
      return std::count_if(all.begin(), all.end(),
                           [](const nlohmann::json& j) { return j["function"].is_null(); });
    };
    const auto before = marks(lines());
    EXPECT_TRUE(ns_.Run([] {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(427);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::sendto(fd, "mark", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      ::close(fd);
    }));
    EXPECT_TRUE(tavro::testing::WaitUntil([&] { return marks(lines()) > before; },
                                          tavro::testing::kSignBound))
        << "the presence tool did not log a datagram sent to it";
    std::vector<nlohmann::json> out;
    for (const nlohmann::json& j : lines())
      if (!j["function"].is_null()) out.push_back(j);
    return out;
  }

  // Each request the passes made of the SLP tool: for a service search, the URLs it found;
  // and how long its thread ran or waited for a processor meanwhile.
  struct ToolCall {
    std::string command;
    std::vector<std::string> urls;
    double lateMs;
  };
  std::vector<ToolCall> calls_;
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
  std::vector<double> lateMs;
  for (const ToolCall& call : calls_)
    if (call.command == "findsrvs") lateMs.push_back(call.lateMs);
  ASSERT_EQ(lateMs.size(), 2u);

  // Requests of the service type, grouped by XID in the order heard.
  std::vector<std::pair<int, std::vector<HeardRequest>>> searches;
  for (const nlohmann::json& j : Heard()) {
    if (j["function"] != "SrvRqst" || j["serviceType"] != "service:printer.zuv") continue;
    EXPECT_EQ(j["to"], "239.255.255.253");
    EXPECT_EQ(j["multicast"], true);
    if (searches.empty() || searches.back().first != j["xid"].get<int>())
      searches.push_back({j["xid"].get<int>(), {}});
    HeardRequest h;
    h.ms = j["ms"].get<double>();
    h.prList = j["prList"].get<std::string>();
    for (const nlohmann::json& a : j["answered"])
      h.answers.emplace_back(a["from"].get<std::string>(), a["ms"].get<double>());
    searches.back().second.push_back(h);
  }
  ASSERT_EQ(searches.size(), 2u);
  // The first search: the default time-outs within the default maximum wait (sent at 0, 250
  // and 625 ms); the second: the ones the first pass set (sent at 0, 1, 2, 12 and 112 ms).
  const std::vector<std::vector<double>> timeouts = {{250, 375, 500, 750, 1000, 1500},
                                                     {1, 1, 10, 100, 1000}};
  for (size_t s = 0; s < 2; ++s) {
    SCOPED_TRACE("search " + std::to_string(s));
    ExpectTheSchedule(searches[s].second, timeouts[s], 1000, lateMs[s]);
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

  int toAgent = 0;
  std::set<std::string> attributesAsked;
  std::string heard;
  for (const nlohmann::json& j : Heard()) {
    heard += "\n" + j.dump();
    if (j["to"] == "127.0.0.9") {
      ++toAgent;
      EXPECT_EQ(j["function"], "SrvRqst");  // the first search only
      EXPECT_EQ(j["multicast"], false);
    }
    if (j["function"] == "AttrRqst") {
      attributesAsked.insert(j["url"].get<std::string>());
      EXPECT_EQ(j["to"], "239.255.255.253");  // "ignoreDAs": multicast
    }
  }
  EXPECT_GE(toAgent, 1) << heard;
  // The attributes of every URL the multicast search found are asked for, by multicast (how
  // many rounds each takes depends on how soon its answer comes).
  std::vector<std::string> urls;
  for (const ToolCall& call : calls_)
    if (call.command == "findsrvs") urls = call.urls;
  EXPECT_FALSE(urls.empty());
  for (const std::string& url : urls) EXPECT_TRUE(attributesAsked.count(url)) << url << heard;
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

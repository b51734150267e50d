// The discovery run with scripted sources and an injected clock: the server table, its
// readers and sort, the three phases, the watchdog, the cancel handshake, the name-or-address
// filter, and the threads' hand-over to the main thread.
#include "installer/discovery_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/bonjour_discovery.h"
#include "installer/installer_controller.h"
#include "installer_fixture.h"
#include "testsupport/wait.h"

namespace tavro::installer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RecordingView;

std::string SlpLine(const std::string& name, const std::string& product, const std::string& ip) {
  return "(x-zuv-SystemVersion=3.1),(x-zuv-ServerName=" + name + "),(x-zuv-ProductName=\"(" +
         product + ")\"),(x-zuv-ServerVersion=2.0),(x-zuv-Devices=print),(x-zuv-SerialNumber=7)," +
         "(x-zuv-IPv4=" + ip + "),(x-zuv-IPv6=?),(x-zuv-MAC=00:11),S";
}

// One Bonjour answer as MarkOrAdd takes it: host and address build the line of a new entry, and
// serviceName becomes the entry's bonjourName.
struct BonjourService {
  std::string host;
  std::string address;
  std::string serviceName;
};

// What the network answers in a scripted run, per product sought, and each server's query.
// `silentBonjour` makes the Bonjour pass wait for its stop, as a browse that never hears the
// last announcement of a burst.
struct Script {
  // Lines the SLP pass returns, keyed by the product name being sought (gProductSought). A line
  // for another product may be listed here; the pass drops it.
  std::map<std::string, std::vector<std::string>> slp;
  std::map<std::string, std::vector<BonjourService>> bonjour;
  // Query answer per address. An address missing here gets a default ServerQueryAnswer, which the
  // run handles as a server that returns no data (see "A-no-data" below).
  std::map<std::string, ServerQueryAnswer> answers;
  bool silentBonjour = false;
};

// The defaults give the device "Office " with its trailing blank and the queues print and hold;
// the view tables show these texts unchanged.
ServerQueryAnswer Answer(const std::string& locale, const std::string& device = "Office ",
                         std::vector<std::string> queues = {"print", "hold"}) {
  ServerQueryAnswer answer;
  answer.locale = locale;
  answer.device = device;
  answer.virtualPrinters = std::move(queues);
  return answer;
}

// Scripted sources over a Script; records the products sought and the queried addresses.
class FakeNetwork {
 public:
  explicit FakeNetwork(Script script) : script_(std::move(script)) {}

  // The four callbacks capture `this`, so the FakeNetwork must outlive every run that uses them.
  // For this reason the fixture keeps its networks in unique_ptrs, and the thread test declares
  // `stuck` outside the controller's scope.
  DiscoverySources Sources() {
    DiscoverySources sources;
    // Records the product under the mutex, then reports each scripted line as network activity
    // before reading it, as a real reply would be reported.
    sources.slpPass = [this](InstallerController& c) {
      InstallerGlobals& g = c.globals();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        sought.push_back(g.gProductSought);
      }
      for (const std::string& line : script_.slp[g.gProductSought]) {
        NoteNetworkActivity(g);
        std::string product;
        // A line whose product cannot be read, or names another product, is skipped, like
        // "Other"/"Tavro Y" in the merge test.
        if (ReadServerProduct(line, &product) != LineRead::kOk || product != g.gProductSought) {
          continue;
        }
        // AddServerEntry returns false when the line joined an entry with the same address or the
        // table was full, so only new entries count. With 1001 lines the count stops at 1000.
        if (AddServerEntry(c, ServerEntry{line, kFoundBySlp, std::nullopt, g.gProductSought})) {
          ++g.sNumServersSLP;
        }
      }
    };
    // With silentBonjour the pass blocks after its services until stopBonjour sets stop_. It then
    // clears stop_, so a later pass on the same FakeNetwork blocks again.
    sources.bonjourPass = [this](InstallerController& c) {
      InstallerGlobals& g = c.globals();
      for (const BonjourService& service : script_.bonjour[g.gProductSought]) {
        NoteNetworkActivity(g);
        MarkOrAdd(c, service);
      }
      if (script_.silentBonjour) {
        std::unique_lock<std::mutex> lock(mutex_);
        stopped_.wait(lock, [this] { return stop_; });
        stop_ = false;
      }
    };
    // Counts the call under the same mutex before waking the pass. `stops` lets the timeout test
    // check that Bonjour was stopped once.
    sources.stopBonjour = [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      ++stops;
      stopped_.notify_all();
    };
    // queryHook runs before the lock is taken, so a hook that waits, as in the cancel test, holds
    // no mutex that other callbacks need. Addresses are then recorded in call order.
    sources.query = [this](InstallerController&, const std::string& address) {
      if (queryHook) queryHook(address);
      std::lock_guard<std::mutex> lock(mutex_);
      queried.push_back(address);
      auto it = script_.answers.find(address);
      return it == script_.answers.end() ? ServerQueryAnswer{} : it->second;
    };
    return sources;
  }

  // The Bonjour pass's table rule: the entry with the same address is marked, else a line
  // of its own is added.
  static void MarkOrAdd(InstallerController& c, const BonjourService& service) {
    // Works on the live table. The fake Bonjour pass calls it from the discovery thread, as the
    // real pass would.
    InstallerGlobals& g = c.globals();
    for (ServerEntry& entry : g.gAllServers) {
      if (entry.line.find("(x-zuv-IPv4=" + service.address + ")") != std::string::npos) {
        entry.soB |= kFoundByBonjour;
        entry.bonjourName = service.serviceName;
        return;
      }
    }
    // Unmatched services get a synthetic line from BonjourServerLine. Only a newly added entry
    // counts in sNumServersBon.
    if (AddServerEntry(
            c, ServerEntry{BonjourServerLine(service.host, g.gProductSought, service.address),
                           kFoundByBonjour, service.serviceName, g.gProductSought})) {
      ++g.sNumServersBon;
    }
  }

  // Optional; called with the address on the thread that runs the query, before anything is
  // recorded.
  std::function<void(const std::string&)> queryHook;
  // Products in the order the SLP pass was entered, one per iteration of the product loop.
  std::vector<std::string> sought;
  std::vector<std::string> queried;
  int stops = 0;

 private:
  Script script_;
  // Guards sought, queried, stops and stop_. The pass threads and the test thread all touch these.
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
};

// A clock that only the watchdog's pauses move: a pause of p moves it by p and lets the
// other threads run for a millisecond. Time stands still until the search has reached its
// Bonjour half (or ended), so that a loaded machine cannot make the silence fall on the SLP
// half.
struct FakeClock {
  // Starts at 1000 so that the tests read elapsed time as the difference from 1000. It is atomic
  // because the watchdog thread writes it while globals.netClock reads it from other threads.
  std::atomic<double> seconds{1000.0};
  DiscoveryTiming Timing(InstallerGlobals& g) {
    DiscoveryTiming timing;
    timing.sleep = [this, &g](std::chrono::milliseconds pause) {
      while (!g.gAbortNetActEnable && g.gNetDiscoverActive) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // A load and a store rather than one atomic step. Only this sleep writes the clock, so no
      // update is lost.
      seconds = seconds + std::chrono::duration<double>(pause).count();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // Cancel waits poll every millisecond, so CancelDiscovery returns soon after the run answers.
    timing.cancelPoll = std::chrono::milliseconds(1);
    return timing;
  }
};

class DiscoveryRunTest : public ::testing::Test {
 protected:
  // A zero smoothStepPause keeps progress steps from waiting. The single product "Tavro X" is what
  // the scripts key on, and netClock makes every timeout measure fake time.
  DiscoveryRunTest() {
    controller.smoothStepPause = std::chrono::milliseconds(0);
    controller.productsToDiscover = {"ZU731406 (KP)"};
    controller.productNames = {"Tavro X"};
    globals.netClock = [this] { return clock.seconds.load(); };
  }
  // Static because the controller member's initializer calls it. The controller is declared last,
  // so view, globals, log and clock already exist when it is built, since members initialize in
  // declaration order.
  static InstallerContext ContextLoggingTo(std::ostream* log) {
    InstallerContext context;
    context.arguments = {"installer"};
    context.log = log;
    return context;
  }

  // One whole search as the wizard starts it, waited for.
  FakeNetwork& Search(Script script) {
    // Each search gets a fresh FakeNetwork. Earlier ones stay alive, and networks.back() is always
    // the latest.
    networks.push_back(std::make_unique<FakeNetwork>(std::move(script)));
    FakeNetwork& network = *networks.back();
    // Sources and timing must be installed before HitDiscNetworkPrinters starts the run. Join then
    // waits for its threads, so the tables the test reads are final.
    controller.UseDiscovery(network.Sources(), clock.Timing(globals));
    controller.HitDiscNetworkPrinters();
    controller.discovery()->Join();
    return network;
  }
  std::string Log() const { return log.str(); }

  RecordingView view;
  InstallerGlobals globals;
  std::ostringstream log;
  FakeClock clock;
  std::vector<std::unique_ptr<FakeNetwork>> networks;
  InstallerController controller{view, globals, ContextLoggingTo(&log)};
};

// ---- readers and sort key ----

TEST(DiscoveryLineTest, ReadersTakeFieldsByTextSearch) {
  // Each read is checked for its status. The value is compared only on kOk, so an output left
  // "untouched" after a failed read is never asserted.
  struct Case {
    const char* name;
    std::string line;
    LineRead nameRead;
    std::string serverName;
    LineRead addressRead;
    std::string address;
    LineRead productRead;
    std::string product;
    LineRead devices;
  };
  const LineRead ok = LineRead::kOk, noTag = LineRead::kNoTag, noEnd = LineRead::kNoEnd;
  const Case cases[] = {
      {"slp line", SlpLine("Office", "Tavro X", "10.0.0.7"), ok, "Office", ok, "10.0.0.7", ok,
       "Tavro X", ok},
      {"bonjour line", BonjourServerLine("host", "P", "127.0.0.1"), ok, "host", ok, "127.0.0.1", ok,
       "P", ok},
      {"product with parentheses", SlpLine("A", "Tavro X (KP)", "1.2.3.4"), ok, "A", ok, "1.2.3.4",
       ok, "Tavro X (KP)", ok},
      {"address is the last item", "(x-zuv-ServerName=A),(x-zuv-IPv4=1.2.3.4),S", ok, "A", noEnd,
       "", noTag, "", noTag},
      {"no tags at all", "(a=b),S", noTag, "", noTag, "", noTag, "", noTag},
      {"empty", "", noTag, "", noTag, "", noTag, "", noTag},
      {"name without end", "(x-zuv-ServerName=A", noEnd, "", noTag, "", noTag, "", noTag},
      {"product without )\")", "(x-zuv-ProductName=\"(Tavro X),(x-zuv-Devices=print", noTag, "",
       noTag, "", noEnd, "", noEnd},
      {"empty values", "(x-zuv-ServerName=),(x-zuv-IPv4=),(x-zuv-Devices=)", ok, "", ok, "", noTag,
       "", ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset outputs make any write on a failed read visible, should a case ever check one.
    std::string name = "untouched", address = "untouched", product = "untouched";
    EXPECT_EQ(ReadServerName(c.line, &name), c.nameRead);
    if (c.nameRead == ok) {
      EXPECT_EQ(name, c.serverName);
    }
    EXPECT_EQ(ReadServerAddress(c.line, &address), c.addressRead);
    if (c.addressRead == ok) {
      EXPECT_EQ(address, c.address);
    }
    EXPECT_EQ(ReadServerProduct(c.line, &product), c.productRead);
    if (c.productRead == ok) {
      EXPECT_EQ(product, c.product);
    }
    // ReadDevicesItem reports only whether the item is there and ends, never its value.
    EXPECT_EQ(ReadDevicesItem(c.line), c.devices);
  }
}

TEST(DiscoveryLineTest, SortKeyIgnoresCaseAndPutsNamelessLinesFirst) {
  struct Case {
    const char* name;
    std::string a, b;
    int order;
  };
  const Case cases[] = {
      {"case is ignored", SlpLine("beta", "P", "1"), SlpLine("Alpha", "P", "2"), 1},
      {"same name, rest decides", SlpLine("Office", "P", "10.0.0.2"),
       SlpLine("OFFICE", "P", "10.0.0.1"), 1},
      {"identical", SlpLine("A", "P", "1"), SlpLine("A", "P", "1"), 0},
      {"a line without a name sorts with the empty key", "(x-zuv-IPv4=9.9.9.9),S",
       SlpLine("A", "P", "1"), -1},
      {"two nameless lines are equal", "(x-zuv-IPv4=9.9.9.9),S", "(junk)", 0},
      {"the tag in any case counts", "(X-Zuv-ServerName=b),S", "(x-zuv-servername=A),S", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both argument orders are checked, so strcmpQs must return exactly -1, 0 or 1 and be
    // antisymmetric.
    EXPECT_EQ(strcmpQs(c.a, c.b), c.order);
    EXPECT_EQ(strcmpQs(c.b, c.a), -c.order);
  }
  // to_upper raises only ASCII letters; the other bytes and '{' stay as they are.
  std::string text = "aZ\xC3\xA9z{";
  EXPECT_EQ(to_upper(text), "AZ\xC3\xA9Z{");
  // The key starts at the server-name tag without its "(" and runs upper-cased to the end of the
  // line. A line without the tag therefore gets the empty key and sorts first.
  EXPECT_EQ(SortKey("(x-zuv-ServerName=a),S"), "X-ZUV-SERVERNAME=A),S");
}

TEST(DiscoveryTableTest, SortCarriesTheCompanionsAlong) {
  InstallerGlobals g;
  // A fixed seed makes the 1000 shuffled entries the same on every run.
  std::mt19937 random(7);
  for (int i = 0; i < 1000; ++i) {
    // Few distinct names, so that many keys are equal (the partition's worst case).
    const std::string name = "srv" + std::to_string(random() % 13);
    // soB and bonjourName are both derived from i, which is also the line's address. After the
    // sort, each entry can be checked against its own line.
    ServerEntry entry{SlpLine(name, "P", std::to_string(i)), static_cast<uint8_t>(i % 3 + 1),
                      std::to_string(i), name};
    g.gAllServers.push_back(entry);
  }
  // The bounds are inclusive: 0..999 for 1000 entries, and 0..1 for the pair below.
  sortQs(g, 0, 999);
  for (size_t i = 0; i < g.gAllServers.size(); ++i) {
    const ServerEntry& e = g.gAllServers[i];
    if (i > 0) {
      EXPECT_LE(strcmpQs(g.gAllServers[i - 1].line, e.line), 0) << i;
    }
    // Each entry's companions still belong to its line.
    std::string address;
    ASSERT_EQ(ReadServerAddress(e.line, &address), LineRead::kOk);
    EXPECT_EQ(e.bonjourName, address);
    EXPECT_EQ(e.soB, std::stoi(address) % 3 + 1);
  }

  // The smallest range: two entries in reverse case-insensitive order must be swapped.
  InstallerGlobals two;
  two.gAllServers = {{SlpLine("beta", "P", "1"), 1, {}, {}},
                     {SlpLine("Alpha", "P", "2"), 1, {}, {}}};
  sortQs(two, 0, 1);
  std::string first;
  ReadServerName(two.gAllServers[0].line, &first);
  EXPECT_EQ(first, "Alpha");
}

// A second find of an address joins the entry already there; another address is an entry
// of its own, also one that only contains the first (127.0.0.1 in 127.0.0.11).
TEST(DiscoveryTableTest, ASecondFindOfAnAddressJoinsItsEntry) {
  const std::string slp = SlpLine("PRESS-7", "Tavro X", "127.0.0.11");
  // The same text as `slp`, standing for a second SLP reply from the same server.
  const std::string slpAgain = SlpLine("PRESS-7", "Tavro X", "127.0.0.11");
  const std::string bonjour = BonjourServerLine("press7", "Tavro X", "127.0.0.11");
  const ServerEntry bySlp{slp, kFoundBySlp, std::nullopt, "Tavro X"};
  const ServerEntry byBoth{slp, kFoundBySlp | kFoundByBonjour, "Press 7", "Tavro X"};
  const ServerEntry byBonjour{bonjour, kFoundByBonjour, "Press 7", "Tavro X"};
  struct Case {
    const char* name;
    ServerEntry existing;
    ServerEntry found;
    bool added;
    std::vector<ServerEntry> table;
  };
  // In "SLP after Bonjour" the SLP line replaces the Bonjour line, while the service name is kept
  // and both marks are set. An empty address never counts as equal, so "A" and "B" each keep an
  // entry.
  const Case cases[] = {
      {"SLP again", bySlp, {slpAgain, kFoundBySlp, std::nullopt, "Tavro X"}, false, {bySlp}},
      {"SLP again after Bonjour",
       byBoth,
       {slpAgain, kFoundBySlp, std::nullopt, "Tavro X"},
       false,
       {byBoth}},
      {"Bonjour after SLP", bySlp, byBonjour, false, {byBoth}},
      {"SLP after Bonjour takes the SLP line", byBonjour, bySlp, false, {byBoth}},
      {"Bonjour naming no product keeps the one known",
       bySlp,
       {bonjour, kFoundByBonjour, "Press 7", std::nullopt},
       false,
       {byBoth}},
      {"another address",
       bySlp,
       {SlpLine("LOBBY", "Tavro X", "127.0.0.1"), kFoundBySlp, {}, {}},
       true,
       {bySlp, {SlpLine("LOBBY", "Tavro X", "127.0.0.1"), kFoundBySlp, {}, {}}}},
      {"no address is never merged",
       {SlpLine("A", "Tavro X", ""), kFoundBySlp, {}, {}},
       {SlpLine("B", "Tavro X", ""), kFoundBySlp, {}, {}},
       true,
       {{SlpLine("A", "Tavro X", ""), kFoundBySlp, {}, {}},
        {SlpLine("B", "Tavro X", ""), kFoundBySlp, {}, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingView view;
    InstallerGlobals g;
    std::ostringstream log;
    // Aggregate-built context; only the arguments and the log matter here.
    InstallerController controller{view, g, InstallerContext{"", {"installer"}, {}, "", &log}};
    g.gAllServers = {c.existing};
    // true only when the found entry was appended. Every merge returns false and leaves one entry.
    EXPECT_EQ(AddServerEntry(controller, c.found), c.added);
    ASSERT_EQ(g.gAllServers.size(), c.table.size());
    for (size_t i = 0; i < c.table.size(); ++i) {
      EXPECT_EQ(g.gAllServers[i].line, c.table[i].line) << i;
      EXPECT_EQ(g.gAllServers[i].soB, c.table[i].soB) << i;
      EXPECT_EQ(g.gAllServers[i].bonjourName, c.table[i].bonjourName) << i;
      EXPECT_EQ(g.gAllServers[i].product, c.table[i].product) << i;
    }
  }
}

// ---- whole runs ----

TEST_F(DiscoveryRunTest, SlpAndBonjourServersAreMergedByAddressAndListedSorted) {
  Script script;
  // The "Tavro Y" line is dropped by the pass's product filter and never reaches the table.
  script.slp["Tavro X"] = {SlpLine("office-2", "Tavro X", "127.0.0.11"),
                           SlpLine("Other", "Tavro Y", "127.0.0.13")};
  script.bonjour["Tavro X"] = {{"Lobby", "127.0.0.1", "Lobby Printer"},
                               {"office-2.local", "127.0.0.11", "Office Two"}};
  script.answers["127.0.0.11"] = Answer("de", "Office ", {"print", "hold", "direct"});
  script.answers["127.0.0.1"] = Answer("en", "Lobby ", {"print"});
  Search(script);

  // 127.0.0.1 is not merged into 127.0.0.11's entry: the address must be equal.
  ASSERT_EQ(globals.gAllServers.size(), 2u);
  // After the case-insensitive sort "Lobby" comes before "office-2", so the Bonjour-only entry is
  // index 0.
  const ServerEntry& lobby = globals.gAllServers[0];
  const ServerEntry& office = globals.gAllServers[1];
  EXPECT_EQ(lobby.soB, kFoundByBonjour);
  EXPECT_EQ(lobby.line, BonjourServerLine("Lobby", "Tavro X", "127.0.0.1"));
  EXPECT_EQ(lobby.bonjourName, "Lobby Printer");
  EXPECT_EQ(office.soB, kFoundBySlp | kFoundByBonjour);
  EXPECT_EQ(office.line, SlpLine("office-2", "Tavro X", "127.0.0.11"));
  EXPECT_EQ(office.bonjourName, "Office Two");
  EXPECT_EQ(office.product, "Tavro X");
  // The merged office entry counts once, for SLP. Bonjour counts only the Lobby entry it added.
  EXPECT_EQ(globals.sNumServersSLP.load(), 1);
  EXPECT_EQ(globals.sNumServersBon.load(), 1);

  EXPECT_THAT(controller.viewServerNameOne, ElementsAre("Lobby", "office-2"));
  EXPECT_THAT(controller.viewIPAddressOne, ElementsAre("127.0.0.1", "127.0.0.11"));
  EXPECT_THAT(controller.viewDeviceName, ElementsAre("Lobby ", "Office "));
  EXPECT_THAT(controller.viewPrinterLanguage, ElementsAre("en", "de"));
  // viewOriginalIndex maps each row back to its gAllServers index; here nothing is skipped, so it
  // is 0, 1.
  EXPECT_THAT(controller.viewOriginalIndex, ElementsAre(0, 1));
  EXPECT_THAT(controller.viewPrinterQueues[1], ElementsAre("print", "hold", "direct"));
  EXPECT_EQ(controller.numRowsInTableViewDisc, 2);
  EXPECT_EQ(controller.chosenPrinterIndex, 0);
  EXPECT_EQ(view.LastVisible(ControlId::kDiscvrServersNoPrintersFound), false);
  EXPECT_EQ(view.LastVisible(ControlId::kDiscvrServersBarberPole), false);
  EXPECT_FALSE(globals.gNetDiscoverActive);
  EXPECT_FALSE(globals.sInSearch);

  // The bar went up to 100 without ever moving back, then was reset to 0 once hidden.
  double last = 0;
  // Zero values are skipped because the reset after hiding writes 0. Every other value must not
  // fall, and the last must be 100.
  for (const auto& [bar, value] : view.progress) {
    if (value == 0.0) continue;
    EXPECT_GE(value, last);
    last = value;
  }
  EXPECT_EQ(last, 100.0);
  EXPECT_EQ(view.progress.back().second, 0.0);
  EXPECT_THAT(Log(), HasSubstr("Getting Cadmora attributes for 2 matching Tavros… "));
  EXPECT_THAT(Log(), HasSubstr("Cadmora attributes of 2 Tavros have been retrieved. "));
  // Checks the process environment: the run sets CADMORA_NO_SSL to "1".
  EXPECT_EQ(std::getenv("CADMORA_NO_SSL"), std::string("1"));
}

TEST_F(DiscoveryRunTest, EmptySearchShowsTheNoPrintersTextAndForgetsTheLastSearch) {
  Script found;
  found.slp["Tavro X"] = {SlpLine("Office", "Tavro X", "10.0.0.7")};
  found.answers["10.0.0.7"] = Answer("en");
  Search(found);
  ASSERT_EQ(controller.numRowsInTableViewDisc, 1);

  // A search that finds nothing empties the table and the row arrays left by the previous search.
  // It also shows the no-printers text instead of the old rows.
  Search(Script());
  EXPECT_TRUE(globals.gAllServers.empty());
  EXPECT_TRUE(controller.viewServerNameOne.empty());
  EXPECT_EQ(controller.numRowsInTableViewDisc, 0);
  EXPECT_EQ(view.LastVisible(ControlId::kDiscvrServersNoPrintersFound), true);
}

TEST_F(DiscoveryRunTest, ServersWithoutDataAndBrokenLinesAreSkipped) {
  Script script;
  // Six lines, each failing at a different step: A has no answer, B a partial one, then a nameless
  // line, one without IPv4, one without devices, and one whose name carries a newline and an
  // escape sequence.
  script.slp["Tavro X"] = {
      SlpLine("A-no-data", "Tavro X", "10.0.0.1"),
      SlpLine("B-after-locale", "Tavro X", "10.0.0.2"),
      "(x-zuv-ProductName=\"(Tavro X)\"),(x-zuv-IPv4=10.0.0.3),(x-zuv-Devices=print),S",
      "(x-zuv-ServerName=C-no-ip),(x-zuv-ProductName=\"(Tavro X)\"),(x-zuv-Devices=print),S",
      "(x-zuv-ServerName=D-no-devices),(x-zuv-ProductName=\"(Tavro X)\"),(x-zuv-IPv4=10.0.0.4),S",
      "(x-zuv-ServerName=E-bad\n\x1b[31m),(x-zuv-ProductName=\"(Tavro X)\"),(x-zuv-IPv4=10.0.0.5),"
      "(x-zuv-Devices=print),S",
  };
  // A query that failed after the locale: listed with what was read.
  script.answers["10.0.0.2"] = Answer("fr", "", {});
  Search(script);

  EXPECT_THAT(controller.viewServerNameOne, ElementsAre("B-after-locale"));
  EXPECT_THAT(controller.viewPrinterQueues, ElementsAre(std::vector<std::string>{}));
  EXPECT_EQ(controller.numRowsInTableViewDisc, 1);
  EXPECT_EQ(controller.discovery()->sNumPrintersAbandoned(), 2);  // A and E
  const std::string logText = Log();
  EXPECT_THAT(logText, HasSubstr("   Tavro 'A-no-data' '10.0.0.1' returns no Cadmora data, Tavro "
                                 "ignored"));
  EXPECT_THAT(logText, HasSubstr("Wizard: setupPrinters2 problem 6, skip this one "));
  EXPECT_THAT(logText, HasSubstr("   No IPv4 key, skipping this Tavro !!!!!!!!!!"));
  // The hostile name reaches the log escaped: no forged line, no terminal control.
  EXPECT_THAT(logText, HasSubstr("E-bad\\x0A\\x1B[31m"));
  EXPECT_THAT(logText, Not(HasSubstr("\x1b[31m")));
  // Only the entries that reached the query were asked.
  EXPECT_THAT(networks.back()->queried, ElementsAre("10.0.0.1", "10.0.0.2", "10.0.0.5"));
  // The indexes follow the sorted table: the nameless line is 0, A is 1 and B is 2.
  EXPECT_FALSE(globals.sServerLocale[0].has_value());  // the nameless line
  EXPECT_FALSE(globals.sServerLocale[1].has_value());  // A: no data
  EXPECT_EQ(globals.sServerLocale[2], "fr");
}

TEST_F(DiscoveryRunTest, TheTableStopsAtOneThousandServers) {
  Script script;
  // Names srv10000..srv11000 have equal width, so the sort keeps their order. The addresses
  // 10.1.i/256.i%256 are all distinct, so nothing merges, and the 1001st line (srv11000) is the
  // one dropped.
  for (int i = 0; i < 1001; ++i) {
    script.slp["Tavro X"].push_back(
        SlpLine("srv" + std::to_string(10000 + i), "Tavro X",
                "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256)));
  }
  Search(script);
  EXPECT_EQ(globals.gAllServers.size(), kMaxServers);
  EXPECT_EQ(globals.sNumServersSLP.load(), 1000);
  EXPECT_EQ(controller.discovery()->sNumPrintersFound(), 1000);
  EXPECT_THAT(Log(), HasSubstr("The server table is full (1000 servers), dropped: "
                               "'(x-zuv-SystemVersion=3.1),(x-zuv-ServerName=srv11000)"));
  EXPECT_EQ(networks.back()->queried.size(), 1000u);
}

TEST_F(DiscoveryRunTest, ALineWithoutServerNameSortsFirstAndIsSkipped) {
  const std::string nameless =
      "(x-zuv-ProductName=\"(Tavro X)\"),(x-zuv-Devices=print),(x-zuv-IPv4=10.0.0.9),S";
  Script script;
  script.slp["Tavro X"] = {SlpLine("zeta", "Tavro X", "10.0.0.1"), nameless,
                           SlpLine("Alpha", "Tavro X", "10.0.0.2")};
  script.answers["10.0.0.1"] = Answer("en");
  script.answers["10.0.0.2"] = Answer("en");
  Search(script);
  ASSERT_EQ(globals.gAllServers.size(), 3u);
  EXPECT_EQ(globals.gAllServers[0].line, nameless);
  EXPECT_THAT(controller.viewServerNameOne, ElementsAre("Alpha", "zeta"));
  // The nameless line sits at index 0 but gets no row, so the rows map to entries 1 and 2.
  EXPECT_THAT(controller.viewOriginalIndex, ElementsAre(1, 2));
  EXPECT_THAT(Log(), HasSubstr("Wizard: setupPrinters2 problem 6, skip this one "));
}

TEST_F(DiscoveryRunTest, SilentBonjourEndsTheProductLoopAfterTenSeconds) {
  // Two products, but the silent Bonjour pass of the first keeps the loop there until the watchdog
  // acts.
  controller.productsToDiscover = {"A.ppd", "B.ppd"};
  controller.productNames = {"Tavro A", "Tavro B"};
  Script script;
  script.slp["Tavro A"] = {SlpLine("Office", "Tavro A", "10.0.0.7")};
  script.answers["10.0.0.7"] = Answer("en");
  script.silentBonjour = true;
  FakeNetwork& network = Search(script);

  // After the timeout the second product is never sought, and the run still lists what the first
  // found.
  EXPECT_THAT(network.sought, ElementsAre("Tavro A"));
  EXPECT_EQ(network.stops, 1);
  EXPECT_TRUE(globals.gNetTimeoutOccurred);
  // A timeout is not recorded as a user abort.
  EXPECT_FALSE(globals.gAbortNetActivity);
  EXPECT_THAT(Log(), HasSubstr("SLP or Bonjour timeout occurred <---"));
  EXPECT_THAT(Log(), HasSubstr("watchForBonjourHang: abort was requested "));
  // The run lists what it found.
  EXPECT_THAT(controller.viewServerNameOne, ElementsAre("Office"));
  // About ten seconds of silence, measured by the watchdog's one-second periods.
  EXPECT_GE(clock.seconds.load(), 1000.0 + 10.0);
  // The window allows for the watchdog's whole one-second periods and the clock's extra steps: at
  // least 10 and at most 12.2 fake seconds.
  EXPECT_LE(clock.seconds.load(), 1000.0 + 12.2);
}

// Two PPDs of one product: the product is sought twice, and its server, found both ways, is
// one row, queried once, whose entry carries the Bonjour find.
TEST_F(DiscoveryRunTest, AServerFoundByTwoSearchesOfItsProductIsOneRow) {
  // Two PPD names map to one product name, so the product loop seeks "Tavro X" twice.
  controller.productsToDiscover = {"Tavro X PS US", "Tavro X PS eu"};
  controller.productNames = {"Tavro X", "Tavro X"};
  Script script;
  script.slp["Tavro X"] = {SlpLine("PRESS-7", "Tavro X", "127.0.0.11")};
  script.bonjour["Tavro X"] = {{"press7", "127.0.0.11", "Tavro Press 7"}};
  script.answers["127.0.0.11"] = Answer("en");
  FakeNetwork& network = Search(script);
  EXPECT_THAT(network.sought, ElementsAre("Tavro X", "Tavro X"));
  ASSERT_EQ(globals.gAllServers.size(), 1u);
  EXPECT_EQ(globals.gAllServers[0].soB, kFoundBySlp | kFoundByBonjour);
  EXPECT_EQ(globals.gAllServers[0].bonjourName, "Tavro Press 7");
  EXPECT_THAT(controller.viewServerNameOne, ElementsAre("PRESS-7"));
  EXPECT_EQ(controller.numRowsInTableViewDisc, 1);
  // Queries run per table entry after the searches, so the merged server is asked once.
  EXPECT_THAT(network.queried, ElementsAre("127.0.0.11"));
}

TEST_F(DiscoveryRunTest, ProductsAreSoughtInOrderCutAt127Bytes) {
  const std::string longName(200, 'p');
  controller.productsToDiscover = {"A.ppd", "B.ppd"};
  controller.productNames = {"Tavro A", longName};
  FakeNetwork& network = Search(Script());
  // The second name of 200 bytes is sought as its first 127.
  EXPECT_THAT(network.sought, ElementsAre("Tavro A", std::string(127, 'p')));
}

TEST_F(DiscoveryRunTest, CancelDuringAQueryFinishesItAndSkipsTheRest) {
  Script script;
  for (int i = 0; i < 5; ++i) {
    const std::string ip = "10.0.0." + std::to_string(i);
    script.slp["Tavro X"].push_back(SlpLine("s" + std::to_string(i), "Tavro X", ip));
    script.answers[ip] = Answer("en");
  }
  // Built by hand instead of with Search, because the test must act while the run is in its
  // queries.
  networks.push_back(std::make_unique<FakeNetwork>(script));
  FakeNetwork& network = *networks.back();
  std::atomic<bool> inQuery{false};
  // Marks that a query has begun, then holds it until the cancel sets gAbortImplicitly, so the
  // cancel always lands inside the first query.
  network.queryHook = [&](const std::string&) {
    inQuery = true;
    // The query in progress waits for the cancel, then finishes.
    tavro::testing::WaitUntil([&] { return globals.gAbortImplicitly.load(); });
  };
  // A sentinel: phase 3 would overwrite it, so keeping -7 shows phase 3 did not run.
  controller.chosenPrinterIndex = -7;
  controller.UseDiscovery(network.Sources(), clock.Timing(globals));
  controller.HitDiscNetworkPrinters();
  ASSERT_TRUE(tavro::testing::WaitUntil([&] { return inQuery.load(); }));
  // CancelDiscovery returns only after the handshake. By then sInSearch and gAbortImplicitly are
  // both clear again.
  controller.CancelDiscovery();
  EXPECT_FALSE(globals.sInSearch);
  EXPECT_FALSE(globals.gAbortImplicitly);
  controller.discovery()->Join();

  // The query in progress finishes and its server is listed; the other four are never asked.
  EXPECT_THAT(network.queried, ElementsAre("10.0.0.0"));
  EXPECT_THAT(controller.viewServerNameOne, ElementsAre("s0"));
  EXPECT_EQ(controller.chosenPrinterIndex, -7);  // phase 3 did not run
  EXPECT_TRUE(view.popUps.empty());
  EXPECT_THAT(Log(), HasSubstr(" seconds to cancel <-----"));
}

TEST_F(DiscoveryRunTest, NameOrAddressFilterUsesWhatTheLastSearchLearnt) {
  Script script;
  script.slp["Tavro X"] = {SlpLine("OFFICE-1", "Tavro X", "192.168.1.5"),
                           SlpLine("lab", "Tavro X", "10.0.0.8"),
                           SlpLine("dead", "Tavro X", "10.0.0.9")};
  script.answers["192.168.1.5"] = Answer("en", "Office ", {"print"});
  script.answers["10.0.0.8"] = Answer("de", "Lab ", {"print", "hold"});
  FakeNetwork& network = Search(script);
  // Query count after the search, to show below that filtering asks no server.
  const size_t queries = network.queried.size();

  struct Case {
    const char* typed;
    std::vector<std::string> names;
  };
  // Matching covers name and address and ignores case. "dead" is never matched because it returned
  // no data. "1" matches both listed servers, in table order.
  const Case cases[] = {
      {"10.0.0", {"lab"}},  // "dead" returned no data in the search
      {"offi", {"OFFICE-1"}},
      {"1", {"lab", "OFFICE-1"}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Each filter call appends to the "Two" arrays, so they are cleared before every case.
    controller.viewServerNameTwo.clear();
    controller.viewIPAddressTwo.clear();
    controller.viewPrinterProdTwo.clear();
    controller.requestedSearchType = 1;
    controller.changingServerName = c.typed;
    EXPECT_TRUE(controller.discovery()->setupPrinters2());
    EXPECT_EQ(controller.viewServerNameTwo, c.names);
    for (const std::string& product : controller.viewPrinterProdTwo) EXPECT_EQ(product, "Tavro X");
  }
  EXPECT_EQ(network.queried.size(), queries);  // the filter asks no server
  // Empty filter text is refused and logged as problem 3.
  controller.changingServerName.clear();
  controller.discovery()->setupPrinters2();
  EXPECT_THAT(Log(), HasSubstr("Wizard: setupPrinters2 problem 3, skip this one "));
}

TEST_F(DiscoveryRunTest, OptionsTextIsBuiltAndKeptPerServer) {
  Script script;
  script.slp["Tavro X"] = {SlpLine("Office", "Tavro X", "10.0.0.7")};
  ServerQueryAnswer answer = Answer("en");
  // One option, Tray, with values Tray3 and Tray4 flagged 1 and 0. Only the value flagged 1
  // appears in the text.
  answer.options = std::vector<InstallableOption>{{"Tray", {"Tray3", "Tray4"}, {1, 0}}};
  script.answers["10.0.0.7"] = answer;
  Search(script);
  // The same text is expected in three places: the controller's string, the per-server copy at
  // index 0, and the pane's field after SetInstallableOptionsPane.
  const std::string expected = "\n" + std::string(26, ' ') + "Tray: Tray3\n\n";
  EXPECT_EQ(controller.installableOptionsString, expected);
  EXPECT_EQ(globals.sServerInstOp[0], expected);
  ASSERT_TRUE(controller.theOptionsAndValues.has_value());
  controller.SetInstallableOptionsPane();
  EXPECT_EQ(view.texts[ControlId::kInstallableOptionsField], expected);
}

TEST_F(DiscoveryRunTest, ALabelThatIsNotUtf8EndsTheRunWithTheFatalReport) {
  Script script;
  script.slp["Tavro X"] = {SlpLine("A", "Tavro X", "10.0.0.1"),
                           SlpLine("B", "Tavro X", "10.0.0.2")};
  ServerQueryAnswer answer = Answer("en");
  // The label's byte 0xFF is not valid UTF-8, which ends the run during the first server's answer.
  answer.options = std::vector<InstallableOption>{{"Tr\xFFy", {"x"}, {1}}};
  script.answers["10.0.0.1"] = answer;
  script.answers["10.0.0.2"] = Answer("en");
  FakeNetwork& network = Search(script);
  EXPECT_TRUE(globals.gFatalAbort);
  EXPECT_THAT(network.queried, ElementsAre("10.0.0.1"));
  // The log shows the label escaped, after the 26-blank indent the options text uses.
  EXPECT_THAT(Log(), HasSubstr("Fatal error: '" + std::string(26, ' ') +
                               "Tr\\xFFy' is not UTF8 (4) <--- FATAL ERROR"));
  EXPECT_THAT(Log(), HasSubstr("CFA\nCFAF\nCFAF\nCFA\n"));
  EXPECT_THAT(view.flips, ::testing::Contains(WindowId::kInstallWindowFailed));
  // Even the fatal end clears both search flags.
  EXPECT_FALSE(globals.gNetDiscoverActive);
  EXPECT_FALSE(globals.sInSearch);
}

TEST_F(DiscoveryRunTest, ButtonsAndSetupWhileASearchRuns) {
  Script script;
  // The silent Bonjour pass keeps the first run searching, so the second start lands while
  // Searching() is true.
  script.silentBonjour = true;
  networks.push_back(std::make_unique<FakeNetwork>(script));
  controller.UseDiscovery(networks.back()->Sources(), clock.Timing(globals));
  controller.HitDiscNetworkPrinters();
  ASSERT_TRUE(controller.discovery()->Searching());
  view.flips.clear();
  // A second start while the first runs: the page comes back, no second task starts.
  controller.DoDiscNetworkPrintersSetup();
  controller.DoDiscNetworkPrintersAction();
  EXPECT_THAT(Log(), HasSubstr("doDiscNetworkPrintersAction: a search is already running"));
  controller.discovery()->Join();
  // Only one product pass ran, so no second task was started.
  EXPECT_EQ(networks.back()->sought.size(), 1u);
  // Discover is disabled during the search and enabled after it; Next stays disabled.
  std::vector<bool> discover;
  // view.controls keeps every change in order. The Discover button must go disabled and then
  // enabled, and every recorded Next state must be disabled.
  for (const auto& [control, state] : view.controls) {
    if (control == ControlId::kDiscvrServersDiscoverButton) discover.push_back(*state.enabled);
    if (control == ControlId::kDiscvrServersNextButton) {
      EXPECT_FALSE(*state.enabled);
    }
  }
  EXPECT_THAT(discover, ElementsAre(false, true));
}

// ---- threads: a view whose main thread runs posted work from a queue ----

class QueueView : public RecordingView {
 public:
  // Queues the work instead of running it, so window work runs only when the test thread calls
  // Pump, as on a real main loop.
  void PostToMain(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(queueMutex);
    queue.push_back(std::move(work));
  }
  // Runs what was posted so far, on the calling (main) thread.
  void Pump() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> lock(queueMutex);
      now.swap(queue);
    }
    for (auto& work : now) work();
  }
  std::mutex queueMutex;
  std::deque<std::function<void()>> queue;
};

TEST(DiscoveryThreadsTest, WindowWorkRunsOnTheMainThreadAndThreadsEndWithTheController) {
  QueueView view;
  InstallerGlobals globals;
  std::ostringstream log;
  InstallerContext context;
  context.log = &log;
  Script script;
  for (int i = 0; i < 20; ++i) {
    const std::string ip = "10.0.1." + std::to_string(i);
    script.slp["Tavro X"].push_back(SlpLine("s" + std::to_string(i), "Tavro X", ip));
    script.bonjour["Tavro X"].push_back({"s" + std::to_string(i), ip, "svc" + std::to_string(i)});
    script.answers[ip] = Answer("en");
  }
  // Twenty servers, each found by both SLP and Bonjour at the same address.
  FakeNetwork network(script);
  Script silent;
  silent.silentBonjour = true;
  FakeNetwork stuck(silent);  // outlives the controller, whose run uses it
  {
    InstallerController controller(view, globals, context);
    controller.smoothStepPause = std::chrono::milliseconds(0);
    controller.productsToDiscover = {"p"};
    controller.productNames = {"Tavro X"};
    DiscoveryTiming timing;
    // No FakeClock here: real time with a 5 ms watchdog period.
    timing.watchdogPeriod = std::chrono::milliseconds(5);
    controller.UseDiscovery(network.Sources(), timing);
    controller.HitDiscNetworkPrinters();
    // The main loop: rows arrive only through posted work.
    ASSERT_TRUE(tavro::testing::WaitUntil([&] {
      view.Pump();
      return !controller.discovery()->Searching();
    }));
    controller.discovery()->Join();
    // Join first, then one more Pump for work posted as the run ended.
    view.Pump();
    EXPECT_EQ(controller.numRowsInTableViewDisc, 20);
    EXPECT_EQ(controller.viewServerNameOne.size(), 20u);
    // Entry 5 stands for any entry: each server's two finds merged into one.
    EXPECT_EQ(globals.gAllServers[5].soB, kFoundBySlp | kFoundByBonjour);

    // A search blocked in a silent Bonjour pass when the controller dies: the threads end.
    timing.watchdogPeriod = std::chrono::milliseconds(1000);
    controller.UseDiscovery(stuck.Sources(), timing);
    controller.HitDiscNetworkPrinters();
    // Waits until the run has reached its Bonjour half, so the controller dies with a pass blocked
    // in `stuck`. Its destructor must end the threads.
    ASSERT_TRUE(tavro::testing::WaitUntil([&] { return globals.gAbortNetActEnable.load(); }));
  }
  // Work the dead run had posted does nothing now.
  view.Pump();
  EXPECT_FALSE(globals.gNetDiscoverActive);
}

}  // namespace
}  // namespace tavro::installer

// The Bonjour pass against the scripted backend: what it adds to or marks in the server
// table for each kind of announcement, what it refuses from hostile TXT records, and how
// it stops.
#include "installer/bonjour_discovery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "installer/discovery_run.h"
#include "testsupport/wait.h"

namespace {

using namespace tavro::installer;
using namespace tavro::bonjour;
using std::chrono::milliseconds;

// A TXT record in its DNS form: each string behind its length byte.
std::string Txt(const std::vector<std::string>& strings) {
  // Each string is preceded by one byte that holds its length, so {"ab"} becomes "\x02ab".
  std::string bytes;
  for (const std::string& s : strings) bytes += static_cast<char>(s.size()) + s;
  return bytes;
}

ServiceId Printer(const std::string& name) { return {name, "_printer._tcp", "local", 1, 0}; }
// `more` true means another announcement follows in the same burst. The pass ends the search after
// the announcement where it is false.
Event Found(const std::string& name, bool more) { return FakeBackend::Found(Printer(name), more); }
Event Removed(const std::string& name, bool more) {
  return FakeBackend::Removed(Printer(name), more);
}
// The arguments are reordered: FakeBackend::Resolved takes the addresses first and the TXT bytes
// second.
Event Resolved(const std::string& txt, std::vector<Address> addresses) {
  return FakeBackend::Resolved(std::move(addresses), txt);
}

// The flag is true for IPv4 addresses, as the IPv6 cases below pass false with "fe80::1".
Event At(const std::string& ipv4, const std::string& txt) { return Resolved(txt, {{true, ipv4}}); }

// ReadBonjourTxt reads this record as host "office-srv" and product "Tavro X".
const std::string kOfficeTxt = Txt({"adminurl=http://office-srv.local./", "product=(Tavro X)"});
const std::string kSlpLine =
    "(x-zuv-SystemVersion=9),(x-zuv-ServerName=office-srv),(x-zuv-ProductName=\"(Tavro X)\"),"
    "(x-zuv-Devices=print),(x-zuv-IPv4=10.0.0.7),(x-zuv-MAC=1),S";

// Hands the pass a backend that the test keeps, so that its calls can be read afterwards.
class BorrowedBackend : public Backend {
 public:
  // The pass owns whatever makeBackend returns and may destroy it. Forwarding to a FakeBackend
  // that Pass keeps lets the calls and browsing state be read after the pass.
  explicit BorrowedBackend(Backend& inner) : inner_(inner) {}
  bool Browse(const std::string& t, const std::string& d) override { return inner_.Browse(t, d); }
  void StopBrowse() override { inner_.StopBrowse(); }
  bool Resolve(const ServiceId& s, milliseconds d) override { return inner_.Resolve(s, d); }
  WaitResult NextEvent(milliseconds t, const WakeUp* w, Event* e) override {
    return inner_.NextEvent(t, w, e);
  }

 private:
  Backend& inner_;
};

// The 50 ms resolve timeout makes unanswered resolves end quickly, and it shows up in the fake's
// call log as "resolve A 50ms".
struct Pass {
  InstallerGlobals g;
  FakeBackend fake;
  std::vector<std::string> log;
  std::vector<double> progress;
  std::atomic<int> activity{0};
  std::unique_ptr<BonjourDiscoverer> bonjour;

  Pass() {
    g.gProductSought = "Tavro X";
    BonjourHooks hooks;
    // The hooks capture `this`, so a Pass must stay where it is built; its atomic member already
    // makes it non-copyable.
    hooks.makeBackend = [this](std::string*) { return std::make_unique<BorrowedBackend>(fake); };
    hooks.log = [this](const std::string& line) { log.push_back(line); };
    hooks.noteNetworkActivity = [this] { ++activity; };
    hooks.moveProgress = [this](double v) { progress.push_back(v); };
    hooks.resolveTimeout = milliseconds(50);
    bonjour = std::make_unique<BonjourDiscoverer>(g, hooks);
  }
  void AddSlp(const std::string& line) {
    ServerEntry e;
    e.line = line;
    // The entry is built as SLP would have made it: flagged kFoundBySlp and carrying the sought
    // product.
    e.soB = kFoundBySlp;
    e.product = g.gProductSought;
    g.gAllServers.push_back(e);
  }
  // The text may appear anywhere in a single line. An empty text matches as soon as any line was
  // logged, which the cases with "" rely on.
  bool Logged(const std::string& text) const {
    for (const std::string& line : log)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::string AllLog() const {
    std::string all;
    for (const std::string& line : log) all += line + "\n";
    return all;
  }
};

// The product is taken from the first "(" to its matching ")" with nesting, and an unclosed one is
// flagged. The host comes only from an http adminurl ending in ".local.", and is returned without
// that suffix. A NUL byte anywhere ends the reading, so keys behind it are not seen.
TEST(BonjourTxt, ReadsHostAndProductAsTextSearch) {
  struct Case {
    const char* label;
    std::string txt;
    std::optional<std::string> host;
    std::optional<std::string> product;
    bool unclosed;
  };
  const std::vector<Case> cases = {
      {"both keys", kOfficeTxt, "office-srv", "Tavro X", false},
      {"one nested pair", Txt({"product=(Tavro X (KP))"}), std::nullopt, "Tavro X (KP)", false},
      {"a ( after the first )", Txt({"product=(Tavro X) (v2)"}), std::nullopt, "Tavro X", false},
      {"no closing )", Txt({"product=(Tavro X"}), std::nullopt, std::nullopt, true},
      {"nested pair left open", Txt({"product=(Tavro (KP"}), std::nullopt, std::nullopt, true},
      {"no product key", Txt({"product=Tavro X"}), std::nullopt, std::nullopt, false},
      {"host without .local.", Txt({"adminurl=http://10.0.0.7/", "product=(P)"}), std::nullopt, "P",
       false},
      {"https admin url is no host", Txt({"adminurl=https://a.local./", "product=(P)"}),
       std::nullopt, "P", false},
      {"text ends at a NUL",
       std::string("\x0cproduct=(P)\0", 13) + Txt({"adminurl=http://h.local."}), std::nullopt, "P",
       false},
      {"key behind a NUL unseen", std::string("\x01\0", 2) + Txt({"product=(P)"}), std::nullopt,
       std::nullopt, false},
      {"empty record", std::string(1, '\0'), std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const BonjourTxt txt = ReadBonjourTxt(c.txt);
    EXPECT_EQ(txt.host, c.host) << c.label;
    EXPECT_EQ(txt.product, c.product) << c.label;
    EXPECT_EQ(txt.productUnclosed, c.unclosed) << c.label;
  }
}

// A value is refused if it holds "),(", "=" or a control byte, since any of these could end an
// item or start a new one in a server line. Non-ASCII UTF-8 text is accepted.
TEST(BonjourTxt, LineValuesThatCouldForgeItemsAreRefused) {
  EXPECT_TRUE(SafeLineValue("office-srv"));
  EXPECT_TRUE(SafeLineValue("Tavro X (KP)"));
  EXPECT_TRUE(SafeLineValue("Büro Süd"));
  EXPECT_FALSE(SafeLineValue("a),(x-zuv-IPv4"));
  EXPECT_FALSE(SafeLineValue("x-zuv-IPv4=10.0.0.9"));
  EXPECT_FALSE(SafeLineValue("line\nfeed"));
  EXPECT_FALSE(SafeLineValue(std::string("tab\there")));
  EXPECT_FALSE(SafeLineValue("del\x7f"));
}

// A trailing dot on the type or domain gives the same key, so both spellings name one service.
TEST(BonjourDiscovery, KeyIsNameTypeAndDomainAsAbsoluteNames) {
  Pass p;
  EXPECT_EQ(p.bonjour->MyCreateDictionaryKey({"Office", "_printer._tcp", "local", 1, 0}),
            "Office._printer._tcp.local.");
  EXPECT_EQ(p.bonjour->MyCreateDictionaryKey({"Office", "_printer._tcp.", "local.", 1, 0}),
            "Office._printer._tcp.local.");
}

// One row: the announcements and resolutions of a pass, the table before it, and what the
// table holds afterwards.
struct Expected {
  std::string line;
  // soB 1 is an SLP entry, 2 an entry Bonjour added, and 3 an SLP entry that Bonjour also found.
  uint8_t soB;
  std::optional<std::string> bonjourName;
};
struct PassCase {
  const char* label;
  std::string sought;
  std::vector<std::string> slpLines;
  std::vector<Event> browse;
  // Each resolution is scripted for its service name in the listed order, and `added` is compared
  // with sNumServersBon.
  std::vector<std::pair<std::string, Event>> resolutions;
  std::vector<Expected> table;
  int added;
  std::string logged;
};

TEST(BonjourDiscovery, PassCases) {
  const std::string longHost(900, 'h');
  const std::vector<PassCase> cases = {
      {"new server with admin host",
       "Tavro X",
       {},
       {Found("Office", false)},
       {{"Office", At("10.0.0.7", kOfficeTxt)}},
       {{BonjourServerLine("office-srv", "Tavro X", "10.0.0.7"), 2, "Office"}},
       1,
       "Bonjour found #0, 'Tavro X' at '10.0.0.7' <--- HIT"},
      {"same server found by SLP is only marked",
       "Tavro X",
       {kSlpLine},
       {Found("Office", false)},
       {{"Office", At("10.0.0.7", kOfficeTxt)}},
       {{kSlpLine, 3, "Office"}},
       0,
       "<--- HIT"},
      {"an address that only begins the SLP entry's address is another server",
       "Tavro X",
       {"(x-zuv-ServerName=b),(x-zuv-IPv4=127.0.0.11),(x-zuv-Devices=print),S"},
       {Found("A", false)},
       {{"A", At("127.0.0.1", Txt({"adminurl=http://a.local./", "product=(Tavro X)"}))}},
       {{"(x-zuv-ServerName=b),(x-zuv-IPv4=127.0.0.11),(x-zuv-Devices=print),S", 1, std::nullopt},
        {BonjourServerLine("a", "Tavro X", "127.0.0.1"), 2, "A"}},
       1,
       ""},
      {"an SLP entry whose address the query loop cannot read takes no merge",
       "Tavro X",
       {"(x-zuv-ServerName=b),(x-zuv-Devices=print),(x-zuv-IPv4=10.0.0.7),S"},
       {Found("Office", false)},
       {{"Office", At("10.0.0.7", kOfficeTxt)}},
       {{"(x-zuv-ServerName=b),(x-zuv-Devices=print),(x-zuv-IPv4=10.0.0.7),S", 1, std::nullopt},
        {BonjourServerLine("office-srv", "Tavro X", "10.0.0.7"), 2, "Office"}},
       1,
       ""},
      {"no adminurl: the service name names the server",
       "Tavro X",
       {},
       {Found("Press Seven", false)},
       {{"Press Seven", At("10.0.0.8", Txt({"product=(Tavro X)"}))}},
       {{BonjourServerLine("Press Seven", "Tavro X", "10.0.0.8"), 2, "Press Seven"}},
       1,
       ""},
      {"nested product",
       "Tavro X (KP)",
       {},
       {Found("K", false)},
       {{"K", At("10.0.0.9", Txt({"product=(Tavro X (KP))"}))}},
       {{BonjourServerLine("K", "Tavro X (KP)", "10.0.0.9"), 2, "K"}},
       1,
       ""},
      {"the comparison is exact",
       "Tavro X",
       {},
       {Found("Office", false)},
       {{"Office", At("10.0.0.7", Txt({"product=(Tavro x)"}))}},
       {},
       0,
       "Bonjour found #0, 'Tavro x' at '10.0.0.7'"},
      {"another maker's printer as the last of a burst",
       "Tavro X",
       {},
       {Found("Other", false)},
       {{"Other", At("10.0.0.5", Txt({"note=Queue", "ty=Laser"}))}},
       {},
       0,
       "Non-Tavro ignored: 'Other._printer._tcp.local.'"},
      {"a burst of two: both handled, in order",
       "Tavro X",
       {},
       {Found("A", true), Found("B", false)},
       {{"A", At("10.0.0.1", Txt({"product=(Tavro X)"}))},
        {"B", At("10.0.0.2", Txt({"product=(Tavro X)"}))}},
       {{BonjourServerLine("A", "Tavro X", "10.0.0.1"), 2, "A"},
        {BonjourServerLine("B", "Tavro X", "10.0.0.2"), 2, "B"}},
       2,
       "Bonjour found #1, 'Tavro X' at '10.0.0.2' <--- HIT"},
      {"a removal leaves the listed server",
       "Tavro X",
       {},
       {Found("A", true), Removed("A", true), Found("B", false)},
       {{"A", At("10.0.0.1", Txt({"product=(Tavro X)"}))},
        {"B", At("10.0.0.2", Txt({"product=(Other)"}))}},
       {{BonjourServerLine("A", "Tavro X", "10.0.0.1"), 2, "A"}},
       1,
       ""},
      {"no answer within the deadline", "Tavro X", {}, {Found("Slow", false)}, {}, {}, 0, ""},
      {"no addresses",
       "Tavro X",
       {},
       {Found("Bare", false)},
       {{"Bare", Resolved(Txt({"product=(Tavro X)"}), {})}},
       {},
       0,
       "Empty CFNetServiceGetAddressing ignored: 'Bare._printer._tcp.local.'"},
      {"first IPv4 address of several",
       "Tavro X",
       {},
       {Found("Dual", false)},
       {{"Dual", Resolved(Txt({"product=(Tavro X)"}),
                          {{false, "fe80::1"}, {true, "10.0.0.3"}, {true, "10.0.0.4"}})}},
       {{BonjourServerLine("Dual", "Tavro X", "10.0.0.3"), 2, "Dual"}},
       1,
       ""},
      {"IPv6 only",
       "Tavro X",
       {},
       {Found("Six", false)},
       {{"Six", Resolved(Txt({"product=(Tavro X)"}), {{false, "fe80::1"}})}},
       {},
       0,
       "No IPv4 address"},
      // Hostile records: nothing forged, nothing added, a log line says why.
      {"host that closes its item",
       "Tavro X",
       {},
       {Found("H", false)},
       {{"H", At("10.0.0.7",
                 Txt({"adminurl=http://x),(x-zuv-IPv4=1.2.3.4.local./", "product=(Tavro X)"}))}},
       {},
       0,
       "holds '),(', '=' or a control byte, skipped"},
      {"host carrying an item of its own",
       "Tavro X",
       {},
       {Found("H", false)},
       {{"H",
         At("10.0.0.7", Txt({"adminurl=http://x-zuv-IPv4=1.2.3.4.local./", "product=(Tavro X)"}))}},
       {},
       0,
       "skipped"},
      {"host reaching over the next length byte",
       "Tavro X",
       {},
       {Found("H", false)},
       {{"H", At("10.0.0.7", Txt({"adminurl=http://srv/", "product=(Tavro X)", "x.local."}))}},
       {},
       0,
       "\\x"},
      {"service name with = as the server name",
       "Tavro X",
       {},
       {Found("a x-zuv-IPv4=1.2.3.4", false)},
       {{"a x-zuv-IPv4=1.2.3.4", At("10.0.0.7", Txt({"product=(Tavro X)"}))}},
       {},
       0,
       "skipped"},
      {"admin host that is not UTF-8",
       "Tavro X",
       {},
       {Found("H", false)},
       {{"H", At("10.0.0.7", Txt({"adminurl=http://b65\xFF\xFE.local./", "product=(Tavro X)"}))}},
       {},
       0,
       "is not UTF-8 text, skipped"},
      {"service name that is not UTF-8 merged into an SLP entry",
       "Tavro X",
       {kSlpLine},
       {Found("Caf\xE9", false)},
       {{"Caf\xE9", At("10.0.0.7", Txt({"product=(Tavro X)"}))}},
       {{kSlpLine, 1, std::nullopt}},
       0,
       "is not UTF-8 text, skipped"},
      {"product without its )",
       "Tavro X",
       {},
       {Found("U", false)},
       {{"U", At("10.0.0.7", Txt({"product=(Tavro X"}))}},
       {},
       0,
       "has no closing ')'"},
      {"line past 1023 bytes",
       "Tavro X",
       {},
       {Found("L", false)},
       {{"L", At("10.0.0.7", Txt({"adminurl=http://" + std::string(200, 'h'), std::string(250, 'h'),
                                  std::string(250, 'h'), std::string(240, 'h') + ".local./",
                                  "product=(Tavro X)"}))}},
       {},
       0,
       "longer than 1023 bytes"},
      {"address text that is no address",
       "Tavro X",
       {},
       {Found("A", false)},
       {{"A", At("1.2.3.4),(x", Txt({"product=(Tavro X)"}))}},
       {},
       0,
       "No IPv4 address"},
  };
  for (const PassCase& c : cases) {
    // Each case gets a fresh Pass, so tables, logs and scripts do not carry over.
    Pass p;
    p.g.gProductSought = c.sought;
    for (const std::string& line : c.slpLines) p.AddSlp(line);
    p.fake.ScriptBrowse(c.browse);
    for (const auto& [name, event] : c.resolutions) p.fake.ScriptResolve(name, {event});
    p.bonjour->discoverBonjour();

    // On failure the whole log is printed, since it says why an entry was or was not made.
    ASSERT_EQ(p.g.gAllServers.size(), c.table.size()) << c.label << "\n" << p.AllLog();
    for (size_t i = 0; i < c.table.size(); ++i) {
      const ServerEntry& e = p.g.gAllServers[i];
      EXPECT_EQ(e.line, c.table[i].line) << c.label;
      EXPECT_EQ(e.soB, c.table[i].soB) << c.label;
      EXPECT_EQ(e.bonjourName, c.table[i].bonjourName) << c.label;
      EXPECT_EQ(e.product, c.sought) << c.label;
      // No entry line is longer than kMaxBonjourLine, for hostile records as much as for ordinary
      // ones.
      EXPECT_LE(e.line.size(), kMaxBonjourLine) << c.label;
    }
    EXPECT_EQ(p.bonjour->sNumServersBon, c.added) << c.label;
    EXPECT_TRUE(p.Logged(c.logged)) << c.label << ": no '" << c.logged << "' in\n" << p.AllLog();
    // Every pass ends with the search stopped by its burst's last announcement.
    ASSERT_FALSE(p.fake.calls().empty());
    EXPECT_EQ(p.fake.calls().back(), "stop") << c.label;
    EXPECT_FALSE(p.fake.browsing()) << c.label;
    // The expected text keeps the spelling the code logs, so it must match letter for letter.
    EXPECT_TRUE(p.Logged("Bonjour search finsihed, found " + std::to_string(c.added) +
                         " additional matching Tavro servers not found by SLP. "))
        << c.label;
    for (const std::string& line : p.log)
      for (unsigned char ch : line) EXPECT_GE(ch, 0x20) << c.label << ": raw control byte logged";
  }
}

TEST(BonjourDiscovery, BurstResolvesInOrderAndCountsEveryCall) {
  Pass p;
  p.fake.ScriptBrowse({Found("A", true), Found("B", false)});
  p.fake.ScriptResolve("A", {At("10.0.0.1", Txt({"product=(Tavro X)"}))});
  p.fake.ScriptResolve("B", {At("10.0.0.2", Txt({"product=(Tavro X)"}))});
  // Progress moves by a tenth of what remains up to the end value: 40 + (80 - 40) / 10 = 44, then
  // 44 + (80 - 44) / 10 = 47.6.
  p.bonjour->gDiscValueStart = 40;
  p.bonjour->gDiscValueEnd = 80;
  p.bonjour->discoverBonjour();
  // The browse asks for "_printer._tcp." in the default domain, resolves in announcement order,
  // and stops after the last one.
  EXPECT_EQ(p.fake.calls(), (std::vector<std::string>{"browse _printer._tcp. in ''",
                                                      "resolve A 50ms", "resolve B 50ms", "stop"}));
  // One tenth of the remaining share per announcement.
  ASSERT_EQ(p.progress.size(), 2u);
  EXPECT_DOUBLE_EQ(p.progress[0], 44);
  EXPECT_DOUBLE_EQ(p.progress[1], 47.6);
  EXPECT_EQ(p.activity.load(), 2);
  EXPECT_EQ(p.bonjour->sNumServersBonTotal, 2);
  // The first line must match exactly, with its ellipsis and trailing space.
  EXPECT_EQ(p.log.front(), "Searching for Tavro servers 'Tavro X' via Bonjour… ");
  EXPECT_TRUE(p.Logged("Bonjour searched ")) << p.AllLog();
}

TEST(BonjourDiscovery, RemovalsCountDownTheServiceRecord) {
  Pass p;
  // The same key announced twice, then removed once: its record stays with count 1.
  p.fake.ScriptBrowse({Found("A", true), Found("A", true), Removed("A", true), Found("Z", false)});
  p.fake.ScriptResolve("A", {At("10.0.0.1", Txt({"product=(Tavro X)"}))});
  p.fake.ScriptResolve("A", {At("10.0.0.1", Txt({"product=(Tavro X)"}))});
  p.fake.ScriptResolve("Z", {At("10.0.0.9", Txt({"x=y"}))});
  p.bonjour->discoverBonjour();
  ASSERT_EQ(p.bonjour->gServiceDictionary.count("A._printer._tcp.local."), 1u);
  EXPECT_EQ(p.bonjour->gServiceDictionary["A._printer._tcp.local."].count, 1);
  // The second announcement of the same server merged into its own entry.
  ASSERT_EQ(p.g.gAllServers.size(), 1u);
  // The second resolution of A merges into A's own entry, which stays kFoundByBonjour alone rather
  // than gaining the SLP flag.
  EXPECT_EQ(p.g.gAllServers[0].soB, kFoundByBonjour);
}

TEST(BonjourDiscovery, CancelFlagStopsAtTheFirstAnnouncement) {
  Pass p;
  // With the flag set before the pass, the first announcement stops the search and nothing is
  // resolved.
  p.g.gAbortImplicitly = true;
  p.fake.ScriptBrowse({Found("A", true), Found("B", false)});
  p.bonjour->discoverBonjour();
  EXPECT_EQ(p.fake.calls(), (std::vector<std::string>{"browse _printer._tcp. in ''", "stop"}));
  EXPECT_TRUE(p.g.gAllServers.empty());
}

TEST(BonjourDiscovery, SearchThatCannotStartEndsThePassWithItsClosingLines) {
  Pass p;
  // A browse that fails to start still ends with the pass's closing log lines.
  p.fake.FailBrowse();
  p.bonjour->discoverBonjour();
  EXPECT_TRUE(p.Logged("Bonjour searched ")) << p.AllLog();
  EXPECT_TRUE(p.Logged("Bonjour search finsihed, found 0")) << p.AllLog();

  InstallerGlobals g;
  std::vector<std::string> log;
  BonjourHooks hooks;
  // A missing backend gives exactly four log lines, the second carrying the error the hook
  // reported.
  hooks.makeBackend = [](std::string* error) -> std::unique_ptr<Backend> {
    *error = "avahi-daemon not reachable";
    return nullptr;
  };
  hooks.log = [&log](const std::string& line) { log.push_back(line); };
  BonjourDiscoverer noDaemon(g, hooks);
  noDaemon.discoverBonjour();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_NE(log[1].find("avahi-daemon not reachable"), std::string::npos);
}

// The table already holds kMaxServers entries, so the new server is refused with "Server table
// full" and is not counted.
TEST(BonjourDiscovery, TableHoldsNoEntryPastOneThousand) {
  Pass p;
  for (size_t i = 0; i < kMaxServers; ++i)
    p.AddSlp("(x-zuv-ServerName=s" + std::to_string(i) + "),(x-zuv-IPv4=10.1.0.1),S");
  p.fake.ScriptBrowse({Found("New", false)});
  p.fake.ScriptResolve("New", {At("10.9.9.9", Txt({"product=(Tavro X)"}))});
  p.bonjour->discoverBonjour();
  EXPECT_EQ(p.g.gAllServers.size(), kMaxServers);
  EXPECT_EQ(p.bonjour->sNumServersBon, 0);
  EXPECT_TRUE(p.Logged("Server table full")) << p.AllLog();
}

TEST(BonjourDiscovery, EntriesGoThroughTheRunsAddHook) {
  InstallerGlobals g;
  g.gProductSought = "Tavro X";
  FakeBackend fake;
  fake.ScriptBrowse({Found("New", false)});
  fake.ScriptResolve("New", {At("10.9.9.9", Txt({"product=(Tavro X)"}))});
  std::vector<ServerEntry> offered;
  BonjourHooks hooks;
  hooks.makeBackend = [&fake](std::string*) { return std::make_unique<BorrowedBackend>(fake); };
  // With addEntry set, entries go to the hook instead of gAllServers. A false return drops the
  // entry, and the dropped entry is not counted.
  hooks.addEntry = [&offered](ServerEntry entry) {
    offered.push_back(std::move(entry));
    return false;  // the run's table is full
  };
  BonjourDiscoverer bonjour(g, hooks);
  bonjour.discoverBonjour();
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].line, BonjourServerLine("New", "Tavro X", "10.9.9.9"));
  EXPECT_EQ(offered[0].soB, kFoundByBonjour);
  EXPECT_EQ(offered[0].bonjourName, "New");
  EXPECT_EQ(offered[0].product, "Tavro X");
  EXPECT_EQ(bonjour.sNumServersBon, 0) << "a dropped entry is not counted";
  EXPECT_TRUE(g.gAllServers.empty());
}

// The watchdog's abort: a pass on a silent network blocks until another thread stops it.
TEST(BonjourDiscovery, WatchdogStopsASilentSearchFromAnotherThread) {
  // No browse is scripted, so no announcement ever comes and the pass would wait for good. Setting
  // the abort flag and calling StopSearch ends it within the 5-second bound.
  Pass p;
  std::atomic<bool> returned{false};
  std::thread search([&] {
    p.bonjour->discoverBonjour();
    returned = true;
  });
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(returned.load()) << "a silent network leaves the search running";
  p.g.gAbortNetActivity = true;
  p.bonjour->StopSearch();
  EXPECT_TRUE(tavro::testing::WaitUntil([&] { return returned.load(); }, std::chrono::seconds(5)));
  search.join();
  EXPECT_EQ(p.fake.calls().back(), "stop");
}

TEST(BonjourDiscovery, AbortBeforeTheBrowserExistsStillEndsThePass) {
  Pass p;
  p.g.gAbortNetActivity = true;
  // StopSearch with no browser does nothing by itself. The flag set beforehand makes the later
  // pass stop right after its browse starts.
  p.bonjour->StopSearch();  // nothing to stop yet
  p.fake.ScriptBrowse({});
  p.bonjour->discoverBonjour();  // returns at once instead of hanging
  EXPECT_EQ(p.fake.calls(), (std::vector<std::string>{"browse _printer._tcp. in ''", "stop"}));
}

// Stops racing the pass from another thread at random moments: the pass always returns
// and StopSearch never touches a browser that has gone.
TEST(BonjourDiscovery, StopsRacingManyPasses) {
  // The watchdog keeps stopping until the pass has returned, and is joined before the iteration
  // ends and `p`, which it uses, is destroyed.
  for (int round = 0; round < 50; ++round) {
    Pass p;
    p.fake.ScriptBrowse({Found("A", true)});
    p.fake.ScriptResolve("A", {At("10.0.0.1", Txt({"product=(Tavro X)"}))});
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
      while (!done.load()) {
        p.g.gAbortNetActivity = true;
        p.bonjour->StopSearch();
        std::this_thread::yield();
      }
    });
    p.bonjour->discoverBonjour();
    done = true;
    watchdog.join();
  }
}

// The line made for a server Bonjour found carries SLP's items in SLP's order, so every reader
// of a line finds its name, address and product.
TEST(MadeServerLines, CarrySlpsItemsInItsOrder) {
  // Items Bonjour cannot know are "?", the product is wrapped in quotes and parentheses, and the
  // line ends in "B" where SLP lines end in "S". The readers still return the name with its
  // parentheses, the address, and the product unwrapped.
  const std::string bonjour = BonjourServerLine("Office (2)", "Tavro X (KP)", "10.0.0.7");
  EXPECT_EQ(bonjour,
            "(x-zuv-SystemVersion=?),(x-zuv-ServerName=Office (2)),(x-zuv-ProductName=\"(Tavro X "
            "(KP))\"),(x-zuv-ServerVersion=?),(x-zuv-Devices=print),(x-zuv-SerialNumber=?),"
            "(x-zuv-IPv4=10.0.0.7),(x-zuv-IPv6=?),(x-zuv-MAC=?),B");
  std::string name, address, product;
  EXPECT_EQ(ReadServerName(bonjour, &name), LineRead::kOk);
  EXPECT_EQ(name, "Office (2)");
  EXPECT_EQ(ReadServerAddress(bonjour, &address), LineRead::kOk);
  EXPECT_EQ(address, "10.0.0.7");
  EXPECT_EQ(ReadServerProduct(bonjour, &product), LineRead::kOk);
  EXPECT_EQ(product, "Tavro X (KP)");
}

}  // namespace

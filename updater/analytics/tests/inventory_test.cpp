// Driver inventory: the installed-drivers report reader's tables, and the road from the
// real uninstaller stand-in through plug-in bundles beneath a temporary system root to
// the driver products and the analytics post helper's file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/log.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analytics/datareporter.h"
#include "analytics/driverinventory.h"
#include "driverinventory_report.h"
#include "foundation/userfolders.h"
#include "foundation/versions.h"
#include "platform/paths.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tree_snapshot.h"
#include "testsupport/wx_base_environment.h"

namespace {

// gtest takes ownership of the environment; keeping the returned pointer in a namespace-scope
// constant makes the registration run during static initialization, before any test starts.
auto* const kToolkit = ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

namespace fs = std::filesystem;
using tavro::testing::ReadFile;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::TreeSnapshot;
using tavro::testing::WriteFile;

// The explicit length lets the conversion keep every byte of the UTF-8 input instead of stopping
// at the first NUL.
wxString W(const std::string& s) { return wxString::FromUTF8(s.data(), s.size()); }
// Turns wx text back into UTF-8 bytes so expectations can be plain std::string literals; for
// example, the Latin-1 report "[\xe9t\xe9]" comes back as "\xc3\xa9t\xc3\xa9".
std::string N(const wxString& s) {
  const wxScopedCharBuffer b = s.utf8_str();
  return std::string(b.data(), b.length());
}

// A literal's bytes, NULs included.
template <size_t n>
std::string Bytes(const char (&literal)[n]) {
  // n counts the NUL that the compiler appends, so dropping one byte keeps every NUL written
  // inside the literal; Bytes("a\0b") gives 3 bytes, where the const char* constructor would give
  // 1.
  return std::string(literal, n - 1);
}

// getline adds no empty element for a trailing newline, so "A\nB\n" gives two lines and "" gives
// none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts the toolkit's own consistency checks that fire while it is set: the reader must
// never hand the toolkit text that trips them.
std::atomic<int> g_toolkitChecks{0};
// RAII guard: constructing it zeroes the shared counter and installs a handler that only counts. A
// second live guard would reset the same global count.
class CountToolkitChecks {
 public:
  CountToolkitChecks() {
    g_toolkitChecks = 0;
    // wxSetAssertHandler returns the handler it replaces; it is kept so the destructor can put it
    // back.
    previous_ = wxSetAssertHandler([](const wxString&, int, const wxString&, const wxString&,
                                      const wxString&) { ++g_toolkitChecks; });
  }
  ~CountToolkitChecks() { wxSetAssertHandler(previous_); }

 private:
  wxAssertHandler_t previous_ = nullptr;
};

// --- the report reader ---

TEST(DriverReport, ReaderTable) {
  // Entries are flattened to "name|plugins|models" strings, so one EXPECT_EQ checks both the
  // contents and the order the reader returns.
  struct Case {
    const char* what;
    std::string report;
    std::vector<std::string> expected;  // "name|plugins|models" per entry, in order
  };
  // The NUL case traces this way: x first gets /p from the line cut at the NUL. The header cut to
  // "[n" is malformed, so plugins=/n still belongs to x and, being later, wins. In the blanks
  // case, leading blanks are stripped but trailing ones kept ("/p  "), and a lone \r ends a line,
  // so models=A is read after the comment.
  const Case cases[] = {
      {"one group",
       "[Tavro Press 7]\nplugins=/L/P.plugin\nmodels=A,B\nother=x\n",
       {"Tavro Press 7|/L/P.plugin|A,B"}},
      {"groups ascending ignoring case",
       "[b-driver]\nplugins=/b\n[A-driver]\nplugins=/a\n[C]\nplugins=/c\n",
       {"A-driver|/a|", "b-driver|/b|", "C|/c|"}},
      {"spellings differing in case are one group; later value wins; keys ignore case",
       "[Drv]\nplugins=/one\nmodels=M\n[other]\nplugins=/o\n[DRV]\nPLUGINS=/two\n",
       {"Drv|/two|M", "other|/o|"}},
      {"a missing key reads empty; without plugins there is no entry",
       "[nomodels]\nplugins=/p\n[noplugins]\nmodels=m\n",
       {"nomodels|/p|"}},
      {"hostile names give nothing, not even to the plain group they resolve to",
       "[x]\nplugins=/x\nmodels=mine\n[../x]\nplugins=/evil\nmodels=theirs\n[a/b]\nplugins=/q\n"
       "[a]\nplugins=/a\n[..]\nplugins=/r\n[.]\nplugins=/s\n[]\nplugins=/t\n[c\\/d]\n"
       "plugins=/u\n[/abs]\nplugins=/v\n[x/..]\nplugins=/w\n",
       {"a|/a|", "x|/x|mine"}},
      {"plug-in paths are absolute and free of ..",
       "[rel]\nplugins=Library/P\n[up]\nplugins=/Library/../etc\n[upend]\nplugins=/L/..\n"
       "[dotdot]\nplugins=..\n[dotdotname]\nplugins=/L/..P/x\n[dot]\nplugins=/L/./P\n",
       {"dot|/L/./P|", "dotdotname|/L/..P/x|"}},
      {"values are taken literally, no environment expansion",
       "[x]\nplugins=/p\nmodels=$HOME,${PATH},$(touch y)\n",
       {"x|/p|$HOME,${PATH},$(touch y)"}},
      {"comments, blank lines, blanks before values and every line end",
       "; c\n# c\n\n[x]\r\n  plugins = /p  \r\n# plugins=/no\rmodels=A\r",
       {"x|/p  |A"}},
      {"malformed lines are ignored",
       "plugins=/root\n[x\n[x]\n=empty\nplugins\nplugins=/p\n[y]] junk\nplugins=/y\n[z\\",
       {"x|/p|", "y|/y|"}},
      {"escaped header characters",
       "[w\\]z]\nplugins=/w\n[back\\\\slash]\nplugins=/b\n",
       {"back\\slash|/b|", "w]z|/w|"}},
      {"quoted values", "[x]\nplugins=\"/with space \"\nmodels=\"A,B\"\n", {"x|/with space |A,B"}},
      {"UTF-8 with a byte-order mark",
       "\xef\xbb\xbf[caf\xc3\xa9]\nplugins=/p\xc3\xa9\n",
       {"caf\xc3\xa9|/p\xc3\xa9|"}},
      {"not UTF-8: Latin-1", "[\xe9t\xe9]\nplugins=/q\n", {"\xc3\xa9t\xc3\xa9|/q|"}},
      {"UTF-16 with a byte-order mark",
       Bytes("\xff\xfe[\0u\0]\0\n\0p\0l\0u\0g\0i\0n\0s\0=\0/\0p\0\n\0"),
       {"u|/p|"}},
      {"a NUL ends its line", Bytes("[x]\nplugins=/p\0/../etc\n[n\0ul]\nplugins=/n\n"), {"x|/n|"}},
      {"no groups", "plugins=/p\nmodels=m\n", {}},
      {"nothing", "", {}},
  };
  // Suppresses any log messages the reader triggers on the odd encodings for the whole loop;
  // assertions are counted separately.
  wxLogNull quiet;
  for (const auto& c : cases) {
    // A fresh guard per case, so each case's check count starts at zero and a failure is reported
    // with that case's c.what.
    CountToolkitChecks checks;
    std::vector<std::string> got;
    for (const auto& e : tavro::analytics::ReadDriverReport(c.report))
      got.push_back(N(e.name) + "|" + N(e.plugins) + "|" + N(e.models));
    EXPECT_EQ(got, c.expected) << c.what;
    // A non-zero count means the reader handed wx text that tripped an internal check, even if its
    // result matched.
    EXPECT_EQ(g_toolkitChecks.load(), 0) << c.what;
  }
}

// --- the road through the real uninstaller ---

struct Driver {
  // The group header the tool reports; when the driver is kept it becomes the product's PC file
  // name.
  std::string name;
  std::string plugin;  // the macOS path the tool reports; mapped beneath the root by it
  std::string models;
  std::optional<std::string> version;  // no bundle at all when absent; "" no version key
};

// Each test gets its own home, system root, resources folder and working folder, with environment
// variables pointing the inventory and the tool's fixture there. Members initialize in declaration
// order, so the TempDirs exist before the folders made inside them.
class InventoryRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The app name matches the last part of dataDir(), where the tests expect the helper's session
    // file.
    wxAppConsole::GetInstance()->SetAppName(wxS("Tavro Driver Updater"));
    // The real tool in a resources folder of the test's own, beside reporting settings
    // that send every post to a port where nothing listens.
    fs::create_directory_symlink(
        std::string(UPDATER_APP_RESOURCES) + "/Tavro Software Uninstaller.app",
        resources_ + "/Tavro Software Uninstaller.app");
    // Both the normal and the QA URL use the refused port, so whichever one the reporter picks,
    // each post fails at once.
    const std::string url =
        "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/api/v1/analytics/driver/";
    ASSERT_TRUE(WriteFile(resources_ + "/Reporting.settings",
                          "REPORTING_URL=" + url + "\nREPORTING_QA_URL=" + url +
                              "\nREPORTING_AUTHORIZATION_HASH=Basic aW52ZW50b3J5OnRlc3Q=\n"));
    // Set after the symlink and the settings exist, so the inventory finds both there; TearDown
    // clears it with "".
    tavro::paths::OverrideResourcesDirectory(resources_);
    // The old folder is saved for TearDown. Running in cwd_ means a relative plug-in path, or a
    // name run by a shell, would leave files that the tests can see.
    ASSERT_NE(::getcwd(oldCwd_, sizeof oldCwd_), nullptr);
    ASSERT_EQ(::chdir(cwd_.c_str()), 0);
  }

  void TearDown() override {
    // Posts still running are stopped first, while the resources override they were set up under
    // is still in place.
    tavro::analytics::StopReportPosts();
    tavro::paths::OverrideResourcesDirectory("");
    EXPECT_EQ(::chdir(oldCwd_), 0);
    // portHolder_ stays -1 unless ClosedPort ran. Closing it only here keeps the port bound for
    // the whole test, so nothing else can start listening on it.
    if (portHolder_ >= 0) ::close(portHolder_);
  }

  // A loopback port bound for the whole test and never listened on: connections to it
  // are refused at once.
  int ClosedPort() {
    // Port zero, left by a{}, lets the kernel pick a free loopback port, which getsockname then
    // reads; with no listen() call, connections to it are refused. If socket or bind fails, a
    // fixed port is returned instead.
    portHolder_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (portHolder_ < 0 || ::bind(portHolder_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      return 9;
    socklen_t len = sizeof a;
    ::getsockname(portHolder_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }

  // Writes the tool's fixture and the drivers' bundles beneath the system root.
  void Install(const std::vector<Driver>& drivers, const nlohmann::json& faults = nullptr) {
    // The JSON is what the tool reads through TAVRO_UNINSTALLER_FIXTURE; the bundles go to the
    // mapped path, which the expectations write as root_ plus the reported path.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& d : drivers) {
      list.push_back({{"name", d.name}, {"plugins", d.plugin}, {"models", d.models}});
      // Such a driver is still listed by the tool but has no bundle on disk, as with "Gone".
      if (!d.version) continue;
      const std::string contents = tavro::paths::MapPath(d.plugin) + "/Contents";
      fs::create_directories(contents);
      // An empty version selects the fixture without a version key; any other version fills the
      // placeholder in the regular fixture.
      std::string plist =
          ReadFile(d.version->empty() ? std::string(INVENTORY_FIXTURES) + "/NoVersion.plist"
                                      : std::string(INVENTORY_FIXTURES) + "/Info.plist");
      const size_t at = plist.find("@BUNDLE_VERSION@");
      // 16 is the length of "@BUNDLE_VERSION@"; only the first occurrence is replaced.
      if (at != std::string::npos) plist.replace(at, 16, *d.version);
      ASSERT_TRUE(WriteFile(contents + "/Info.plist", plist));
    }
    nlohmann::json fixture = {{"installedDrivers", list}};
    // Faults are keyed by the option name that calls.log shows the inventory passing; with nullptr
    // no faults key is written.
    if (!faults.is_null()) fixture["faults"] = {{"getInstalledDriversDetails", faults}};
    // Each Install rewrites the fixture, replacing the earlier driver list, while bundles made
    // before stay on disk.
    ASSERT_TRUE(WriteFile(aux_.file("drivers.json"), fixture.dump()));
  }

  // The inventory as the update checker runs it: on a thread of its own. Then waits for
  // the reports it handed on to finish against the closed port.
  void RunInventory(std::vector<Product>& products) {
    // The join makes every write to products finish before the test reads it. The wait then lets
    // the posts handed off end against the refused port, so none carry into the next step or into
    // TearDown.
    std::thread checker([&products] { InitializeZuvDrivers(&products); });
    checker.join();
    EXPECT_TRUE(tavro::analytics::WaitForReportPosts(std::chrono::seconds(60)));
  }

  std::string dataDir() const {
    return home_ + "/Library/Application Support/Tavro Driver Updater";
  }
  std::string sessionFile() const { return dataDir() + "/analytics_post_helper.txt"; }
  // The tool appends one JSON array of its arguments per call.
  std::string toolCalls() const { return ReadFile(aux_.file("calls.log")); }

  TempDir tmp_;  // everything the inventory may touch: home, system root, resources, cwd
  TempDir aux_;  // the tool's fixture and call log
  std::string home_ = tmp_.mkdir("home");
  std::string root_ = tmp_.mkdir("root");
  std::string resources_ = tmp_.mkdir("resources");
  std::string cwd_ = tmp_.mkdir("cwd");
  // Members are destroyed in reverse order, so these variables are restored before the temp
  // folders are removed.
  ScopedEnv homeEnv_{"HOME", home_.c_str()};
  ScopedEnv rootEnv_{"TAVRO_SYSTEM_ROOT", root_.c_str()};
  ScopedEnv fixtureEnv_{"TAVRO_UNINSTALLER_FIXTURE", aux_.file("drivers.json").c_str()};
  ScopedEnv logEnv_{"TAVRO_UNINSTALLER_LOG", aux_.file("calls.log").c_str()};
  // Posts go to the closed loopback port, never through a proxy.
  ScopedEnv proxy1_{"https_proxy", nullptr}, proxy2_{"HTTPS_PROXY", nullptr},
      proxy3_{"http_proxy", nullptr}, proxy4_{"HTTP_PROXY", nullptr}, proxy5_{"ALL_PROXY", nullptr},
      proxy6_{"all_proxy", nullptr};
  int portHolder_ = -1;
  // If the current path does not fit, getcwd returns null and the assertion in SetUp stops the
  // test.
  char oldCwd_[4096] = {};
};

// The trailing slash lets file names be appended directly; expectations join this path to root_.
const char kPdes[] = "/Library/Printers/Tavro/PDEs/";

TEST_F(InventoryRoad, ProductsInGroupOrderWithConsecutiveIdsAndHandOver) {
  // Gone has no bundle and Old's "7.0" fails the version filter (as VersionFilterTable also
  // shows), leaving A-driver and b-driver, sorted regardless of case.
  Install({{"b-driver", std::string(kPdes) + "B.plugin", "Tavro B 1", "6.3.1"},
           {"A-driver", std::string(kPdes) + "A.plugin", "A,B,C", "5.10.2"},
           {"Gone", std::string(kPdes) + "Gone.plugin", "G", std::nullopt},
           {"Old", std::string(kPdes) + "Old.plugin", "O", "7.0"}});
  // A full name that a shell would take apart and run.
  const char kName[] = "x'y \"z\" $(touch p)";
  // The quotes and $(...) check that the name reaches the tool as one argv element; cwd_ staying
  // empty shows the command substitution never ran.
  tavro::foundation::ScopedUserFullName name(W(kName));

  // Starting with one product shows the inventory appends rather than replaces.
  std::vector<Product> products(1);
  products[0].SetShortName(wxS("KDQ"));
  RunInventory(products);

  ASSERT_EQ(products.size(), 3u) << "appended after what the list held";
  EXPECT_EQ(products[0].GetShortName(), wxS("KDQ"));
  const Product& a = products[1];
  const Product& b = products[2];
  EXPECT_EQ(a.GetPCFileName(), wxS("A-driver")) << "A-driver comes before b-driver";
  EXPECT_EQ(b.GetPCFileName(), wxS("b-driver"));
  // Commas become newlines for both the display and model names: "A,B,C" gives "A\nB\nC".
  EXPECT_EQ(a.GetDisplayName(), wxS("A\nB\nC"));
  EXPECT_EQ(a.GetModelName(), wxS("A\nB\nC"));
  EXPECT_EQ(b.GetDisplayName(), wxS("Tavro B 1")) << "a list without a comma stays as it is";
  EXPECT_EQ(a.GetInstalledVersion(), wxS("5.10.2"));
  EXPECT_EQ(b.GetInstalledVersion(), wxS("6.3.1"));
  EXPECT_EQ(a.GetPluginPath(), W(root_ + kPdes + "A.plugin"));
  // Ids follow list order; the first is only bounded from below.
  EXPECT_EQ(b.GetButtonId(), a.GetButtonId() + 1);
  EXPECT_GE(a.GetButtonId(), 6070);
  // Fields that are the same for every inventoried product.
  for (const Product* p : {&a, &b}) {
    EXPECT_EQ(p->GetShortName(), wxS("KR5"));
    EXPECT_EQ(p->GetGUID(), wxS(""));
    EXPECT_TRUE(p->IsStandalone());
    EXPECT_EQ(p->GetIconPath(), GetLocalImagesDir() + wxS("KR5.png"));
    EXPECT_TRUE(p->GetIconPath().EndsWith(wxS("/Images/KR5.png")));
    EXPECT_EQ(p->GetInstallationWorkflow(), 3);
    EXPECT_EQ(p->GetCompanyName(), wxS("Corvantis"));
  }

  // One line per kept driver, in product order; Gone and Old are absent.
  EXPECT_EQ(ReadFile(sessionFile()), "A-driver\nb-driver\n") << "the kept drivers, in order";
  // The inner quotes appear escaped because calls.log is JSON.
  EXPECT_EQ(toolCalls(), "[\"-s\",\"x'y \\\"z\\\" $(touch p)\",\"-getInstalledDriversDetails\"]\n")
      << "the name reaches the tool as one argument";
  EXPECT_TRUE(fs::is_empty(cwd_)) << "nothing ran the name";

  // Every call runs the tool again and takes new ids; the drivers are already reported.
  const int lastId = b.GetButtonId();  // `a` and `b` do not outlive the list's growth
  // The second run calls the tool again (a second log line) and continues the ids from lastId,
  // while the session file keeps the same two drivers.
  RunInventory(products);
  ASSERT_EQ(products.size(), 5u);
  EXPECT_EQ(products[3].GetPCFileName(), wxS("A-driver"));
  EXPECT_EQ(products[3].GetButtonId(), lastId + 1);
  EXPECT_EQ(products[4].GetButtonId(), lastId + 2);
  EXPECT_EQ(ReadFile(sessionFile()), "A-driver\nb-driver\n");
  EXPECT_EQ(Lines(toolCalls()).size(), 2u);
}

// Pairs in the table that show the filter: "6" is dropped while "6." is kept, and "5.2.0" is
// dropped while "5.10.2" is kept.
TEST_F(InventoryRoad, VersionFilterTable) {
  // The bundle's Info.plist: the fixture with this version, or one of these stand-ins.
  const std::string kNoKey = "", kJunk = "<junk>", kFolder = "<folder>";
  struct Case {
    std::string version;
    bool kept;
  };
  const Case cases[] = {
      {"5.10.2", true}, {"5.2.0", false}, {"7.0", false},   {"10.0", false}, {"6", false},
      {"9.0", true},    {"6.3.1", true},  {"5.0", true},    {"5.1", true},   {"5.01", true},
      {kNoKey, false},  {"V5.0", false},  {" 6.1", false},  {"9", false},    {"59.1", false},
      {"6.", true},     {kJunk, false},   {kFolder, false},
  };
  std::vector<Driver> drivers;
  std::vector<std::string> expectedNames;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Two-digit padding makes drv-02 sort before drv-10, so the reader's group order equals the
    // case order that expectedNames relies on.
    const std::string name = "drv-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    drivers.push_back({name, std::string(kPdes) + name + ".plugin", "M", cases[i].version});
    if (cases[i].kept) expectedNames.push_back(name);
  }
  Install(drivers);
  // Install wrote a plist for every case; the junk and folder cases are overwritten here, because
  // their markers were filled in as if they were version text.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string plist = tavro::paths::MapPath(drivers[i].plugin) + "/Contents/Info.plist";
    if (cases[i].version == kJunk) {
      // The bundle exists, but its Info.plist bytes are not a readable plist.
      ASSERT_TRUE(WriteFile(plist, Bytes("bplist00\xff\0\x01<dict>")));
    }
    if (cases[i].version == kFolder) {
      fs::remove(plist);
      // A folder in place of the file, with a child named after the version key.
      fs::create_directories(plist + "/CFBundleVersion");
    }
  }

  // Starting empty makes product indices line up with expectedNames.
  std::vector<Product> products;
  RunInventory(products);
  std::vector<std::string> names;
  for (const auto& p : products) names.push_back(N(p.GetPCFileName()));
  ASSERT_EQ(names, expectedNames);
  // i walks the cases and k only the kept products; versions come back verbatim, so "5.01" and
  // "6." are unchanged.
  for (size_t i = 0, k = 0; i < std::size(cases); ++i) {
    if (!cases[i].kept) continue;
    EXPECT_EQ(N(products[k++].GetInstalledVersion()), cases[i].version);
  }
  EXPECT_EQ(Lines(ReadFile(sessionFile())), expectedNames) << "only kept drivers are handed on";
}

TEST_F(InventoryRoad, HostileNamesAndPathsGiveNoProductAndNoFileOutsideTheDataFolder) {
  const std::vector<Driver> plain = {
      {"Tavro Press 7", std::string(kPdes) + "ZU7.plugin", "Tavro Press 7", "6.2"}};
  // A first run makes what every run keeps (the data folder, the preferences that the
  // reporter stores its identifier in, the reported-drivers file).
  Install(plain);
  std::vector<Product> products;
  RunInventory(products);
  ASSERT_EQ(products.size(), 1u);

  std::vector<Driver> hostile = plain;
  // Each name would leave the data folder if used as a file or folder name. All of them share one
  // existing bundle, so only the name can keep them out; "../../../../tmp/zz" aims at /tmp/zz,
  // which is checked at the end.
  for (const char* name : {"../x", "a/b", "..", ".", "x/../../escape", "../../../../tmp/zz"})
    hostile.push_back({name, std::string(kPdes) + "H.plugin", "Evil", "6.1"});
  // Because SetUp changed into cwd_, the relative path resolves there; updir climbs out of the
  // root through "..".
  hostile.push_back({"relative", "Library/Printers/R.plugin", "Evil", "6.1"});
  hostile.push_back({"updir", "/Library/Printers/../../../outside.plugin", "Evil", "6.1"});
  // Every bundle exists (the relative one beneath the working folder), so only the name
  // or the path keeps a driver out.
  Install(hostile);
  ASSERT_TRUE(fs::exists(cwd_ + "/Library/Printers/R.plugin/Contents/Info.plist"));
  // Taken after Install, so only what the inventory itself changes can show up.
  const auto before = TreeSnapshot(tmp_.path());
  const auto dataBefore = TreeSnapshot(dataDir());

  products.clear();
  RunInventory(products);

  ASSERT_EQ(products.size(), 1u) << "only the plain driver";
  EXPECT_EQ(products[0].GetPCFileName(), wxS("Tavro Press 7"));
  EXPECT_EQ(ReadFile(sessionFile()), "Tavro Press 7\n");

  // Outside the user data folder nothing changed; inside it no folder appeared.
  const std::string dataRel = fs::relative(dataDir(), tmp_.path()).string();
  // Drops every entry under the data folder. The "/"-terminated prefix keeps a sibling whose name
  // merely starts the same, so only files where nothing may change remain.
  auto outside = [&dataRel](std::map<std::string, std::string> tree) {
    for (auto it = tree.begin(); it != tree.end();)
      it = it->first.rfind(dataRel + "/", 0) == 0 ? tree.erase(it) : std::next(it);
    return tree;
  };
  EXPECT_EQ(outside(TreeSnapshot(tmp_.path())), outside(before));
  for (const auto& [path, kind] : TreeSnapshot(dataDir())) {
    // A "d" entry is a folder; files inside the data folder may change, but no folder may appear.
    EXPECT_TRUE(kind != "d" || dataBefore.count(path) == 1) << "new folder " << path;
  }
  // The spot where "../x" would land beside the data folder.
  EXPECT_FALSE(fs::exists(fs::path(dataDir()).parent_path() / "x"));
  EXPECT_FALSE(fs::exists("/tmp/zz"));
}

TEST_F(InventoryRoad, ToolFaultsGiveNoDriversButTheHelperStillRuns) {
  const Driver kept{"Tavro Press 7", std::string(kPdes) + "ZU7.plugin", "P7", "6.2"};
  struct Case {
    const char* what;
    std::vector<Driver> drivers;
    nlohmann::json faults;
    std::string fixtureText;  // replaces the fixture when not empty
    bool noTool;
  };
  // Each case ends with the list still holding its one product and the helper's file present but
  // empty.
  const Case cases[] = {
      {"the tool fails", {kept}, {{"fail", 3}}, "", false},
      {"the tool prints nothing", {kept}, {{"empty", true}}, "", false},
      {"the tool cannot read its fixture", {kept}, nullptr, "not json", false},
      {"no bundle for any driver",
       {{"Gone", std::string(kPdes) + "Gone.plugin", "G", std::nullopt}},
       nullptr,
       "",
       false},
      {"no tool", {kept}, nullptr, "", true},
  };
  for (const auto& c : cases) {
    // Removed first, so the check below proves this case's run recreated the file.
    fs::remove(sessionFile());
    Install(c.drivers, c.faults);
    if (!c.fixtureText.empty()) {
      // Written after Install, so the tool's fixture is not valid JSON.
      ASSERT_TRUE(WriteFile(aux_.file("drivers.json"), c.fixtureText));
    }
    // An empty folder holds neither the tool nor the reporting settings; the override is restored
    // at the end of each case.
    if (c.noTool) tavro::paths::OverrideResourcesDirectory(tmp_.mkdir("no-tool"));

    std::vector<Product> products(1);
    RunInventory(products);
    EXPECT_EQ(products.size(), 1u) << c.what;
    EXPECT_TRUE(fs::is_regular_file(sessionFile())) << c.what << ": the helper ran";
    EXPECT_EQ(ReadFile(sessionFile()), "") << c.what;
    tavro::paths::OverrideResourcesDirectory(resources_);
  }
}

TEST_F(InventoryRoad, DetailsListsAreParallelAndOnlyAppended) {
  // Solo's "7.0" is kept here and Gone is missing: this call reads the bundles without the version
  // filter.
  Install({{"Solo", std::string(kPdes) + "S.plugin", "Only", "7.0"},
           {"A-driver", std::string(kPdes) + "A.plugin", "A,B,C", "5.10.2"},
           {"Gone", std::string(kPdes) + "Gone.plugin", "G", std::nullopt}});
  wxArrayString models, versions, spare, names, companies, paths;
  // Each list starts with "old" to show the call appends and clears nothing.
  for (wxArrayString* list : {&models, &versions, &spare, &names, &companies, &paths})
    list->Add(wxS("old"));

  CDriverInfo info(DRIVER_TYPE_INSTALLED_PRINTER_DRIVERS);
  EXPECT_EQ(info.GetDriverDetailsList(models, versions, spare, names, companies, paths), 0);

  auto texts = [](const wxArrayString& list) {
    std::vector<std::string> v;
    for (const auto& s : list) v.push_back(N(s));
    return v;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(texts(models), (V{"old", "A\nB\nC", "Only"}));
  EXPECT_EQ(texts(versions), (V{"old", "5.10.2", "7.0"})) << "no version filter here";
  // This list receives no entries.
  EXPECT_EQ(texts(spare), (V{"old"}));
  EXPECT_EQ(texts(names), (V{"old", "A-driver", "Solo"}));
  EXPECT_EQ(texts(companies), (V{"old", "Corvantis", "Corvantis"}));
  EXPECT_EQ(texts(paths), (V{"old", root_ + kPdes + "A.plugin", root_ + kPdes + "S.plugin"}));
  // The raw list keeps the comma form that the other lists show with newlines.
  EXPECT_EQ(texts(info.GetRawModelsList()), (V{"A,B,C", "Only"})) << "the short nicknames";
  wxArrayString unused;
  // The call succeeds but adds nothing for this driver type.
  EXPECT_TRUE(info.GetDriverList(unused));
  EXPECT_TRUE(unused.empty());
}

}  // namespace

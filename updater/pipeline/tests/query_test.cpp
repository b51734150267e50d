// The update-service query against the KlovInterface bundle and the sample update
// service on 127.0.0.1: item choice, the bundle's faults, hostile service texts, and the
// product-master step with its download.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/userfolders.h"
#include "foundation/versions.h"
#include "pipeline/updateservicequery.h"
#include "platform/paths.h"
#include "testsupport/file_util.h"
#include "testsupport/processes.h"
#include "testsupport/sample_service.h"
#include "testsupport/scoped_env.h"
#include "testsupport/silent_host.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tree_snapshot.h"
#include "testsupport/wx_base_environment.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tavro::pipeline::ChooseNewestItem;
using tavro::pipeline::ChooseServiceAddress;
using tavro::pipeline::DownloadProductMasterFile;
using tavro::pipeline::GetUpdateInfo;
using tavro::pipeline::IsPlainPathComponent;
using tavro::pipeline::KlovBundle;
using tavro::pipeline::UpdateItem;
using tavro::testing::ReadFile;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

// gtest runs this environment's set-up before any test and owns the object afterwards. The
// variable only makes the registration run during static initialisation.
auto* const kWx = ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

// --- choices made without the service ---

TEST(ServiceAddress, FollowsTheEnvironment) {
  // Environments 0, 1, 2 and 4 are known; 3, -1 and 8 are not. `testHost` is true where the host
  // differs from environment 0's host.
  struct Case {
    int environment;
    bool known;
    const char* path;  // of the address, after the host
    bool testHost;
  } const cases[] = {
      {0, true, "/des/morvell.asmx", false},
      {1, true, "/ides/morvell.asmx", true},
      {2, true, "/zuvdes/morvell.asmx", true},
      {4, true, "/des/morvell.asmx", true},
      {3, false, "", false},
      {-1, false, "", false},
      {8, false, "", false},
  };
  // Environment 0's host is taken once, as the production host that every other case is compared
  // against.
  wxString production;
  {
    wxString url;
    ChooseServiceAddress(0, &url, &production);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    // Both outputs are pre-filled, so an unknown environment has to clear them, not just leave
    // them as they were.
    wxString url = wxS("left over"), host = wxS("left over");
    EXPECT_EQ(ChooseServiceAddress(c.environment, &url, &host), c.known);
    if (!c.known) {
      EXPECT_TRUE(url.empty());
      EXPECT_TRUE(host.empty());
      continue;
    }
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(url, wxS("http://") + host + wxString::FromUTF8(c.path));
    // Environment 4 keeps the production path /des/morvell.asmx, so only its host tells it apart
    // from environment 0.
    EXPECT_EQ(host != production, c.testHost);
  }
}

// A plain component has 1 to 255 characters, with no slash and no control character (tab, line
// feed, 0x01 and 0x7f are all refused). It is also neither "." nor "..". A leading minus and inner
// spaces are allowed.
TEST(PlainPathComponent, RefusesWhatCouldLeaveTheFolder) {
  struct Case {
    std::string text;
    bool plain;
  } const cases[] = {
      {"1.2.0.003", true},
      {"-5.0.1", true},
      {"TavroDriver 1.10.dmg", true},
      {std::string(255, 'a'), true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/etc", false},
      {"1.0/", false},
      {std::string(256, 'a'), false},
      {"1.0\n", false},
      {std::string("1\x01") + "0", false},
      {"x\x7f", false},
      {"tab\there", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsPlainPathComponent(wxString::FromUTF8(c.text.c_str())), c.plain);
  }
}

// A nullptr version gives an item with hasVersion false, standing for a null version from the
// service.
std::vector<UpdateItem> ItemsWithVersions(const std::vector<const char*>& versions) {
  std::vector<UpdateItem> items;
  for (const char* v : versions) {
    UpdateItem item;
    item.hasVersion = v != nullptr;
    if (v) item.version = wxString::FromUTF8(v);
    items.push_back(item);
  }
  return items;
}

TEST(ItemChoice, NewestByNumberPartByPart) {
  struct Case {
    const char* name;
    std::vector<const char*> versions;
    bool ignoreSign;
    int chosen;
  } const cases[] = {
      {"1.10 is above 1.2 and 1.0", {"1.0", "1.2", "1.10"}, true, 2},
      {"order does not matter", {"1.10", "1.0", "1.2"}, true, 0},
      {"leading minus ignored", {"4.9", "-5.0.1", "5.0"}, true, 1},
      {"leading minus kept", {"4.9", "-5.0.1"}, false, 0},
      {"null versions skipped", {nullptr, "1.0", nullptr}, true, 1},
      {"only null versions", {nullptr, nullptr}, true, -1},
      {"an equal version is not chosen", {"2.0", "2.0.0", "2"}, true, 0},
      {"nothing above 0.0.0.0", {"0.0.0.0", "0", "-0.0"}, true, -1},
      {"no items", {}, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseNewestItem(ItemsWithVersions(c.versions), c.ignoreSign), c.chosen);
  }
}

// --- against the bundle and the service ---

// The fields the query writes, for comparing a product before and after.
std::vector<wxString> ServiceFields(const Product& p) {
  // These are the nine fields a query writes. Comparing the lists before and after shows whether
  // anything was written or cleared.
  return {p.GetAvailableVersion(),
          p.GetTitle(),
          p.GetAdditionalInfoURL(),
          p.GetConfigFileURL(),
          p.GetActionAfterInstall(),
          p.GetMd5Signature(),
          p.GetPkgSize(),
          p.GetCmdLineParams(),
          p.GetPkgURL()};
}

// Every service field holds an old, non-empty value, so both an overwrite and a clearing show up
// in ServiceFields.
Product ProductWithOldData() {
  Product p;
  p.SetAvailableVersion(wxS("0.9"));
  p.SetTitle(wxS("old title"));
  p.SetAdditionalInfoURL(wxS("http://old/info"));
  p.SetConfigFileURL(wxS("http://old/config.xml"));
  p.SetActionAfterInstall(wxS("old action"));
  p.SetMd5Signature(wxS("00"));
  p.SetPkgSize(wxS("1"));
  p.SetCmdLineParams(wxS("-old"));
  p.SetPkgURL(wxS("http://old/pkg-0.9.dmg"));
  return p;
}

// Only the first of the two urls is expected to land in the package address. The md5 mixes letter
// cases and is expected back unchanged.
const json kGoodItem = {{"version", "2.0"},
                        {"title", "Tavro Driver"},
                        {"infoUrl", "http://127.0.0.1/info/config.xml"},
                        {"action", "restart"},
                        {"md5", "0123456789abcdef0123456789ABCDEF"},
                        {"size", "4096"},
                        {"params", "-quiet"},
                        {"urls", {"http://127.0.0.1/pkgs/driver-2.0.dmg", "http://mirror/x.dmg"}}};

// The fixture members set the environment: HOME unset, a bundle call log, no time-out, and no
// proxies for 127.0.0.1. Tests that need a home set HOME themselves.
class QueryTest : public ::testing::Test {
 public:  // the table of spoiled bundles reaches into the fixture
  void SetUp() override {
    home_ = tmp_.mkdir("home");
    resources_ = tmp_.mkdir("Resources");
    catalogue_ = tmp_.mkdir("catalogue");
    fs::create_directories(catalogue_ + "/updateinfo");
    // The sound bundle is installed before the resources override, so each test starts from a
    // bundle that passes every check.
    InstallBundle(KLOV_BUNDLE_FILE);
    // The query loads the bundle from the program's resources folder: this test's own.
    tavro::paths::OverrideResourcesDirectory(resources_);
    // The sample service serves the catalogue folder and logs each request to service.log, which
    // tests read back.
    service_ = std::make_unique<tavro::testing::SampleService>(
        UPDATESERVICE_SCRIPT, std::vector<std::string>{"--root", catalogue_},
        tmp_.file("service.log"));
    ASSERT_TRUE(service_->Start()) << service_->error();
    // The bundle reaches this base through TAVRO_KLOV_SERVICE. The request path still comes from
    // the service address given to the query, as the log check near the end of the first query
    // test shows.
    base_ = service_->Url("");
    serviceSetting_ = std::make_unique<ScopedEnv>("TAVRO_KLOV_SERVICE", base_.c_str());
  }

  void TearDown() override { tavro::paths::OverrideResourcesDirectory(""); }

  // The bundle file at its place in the resources folder, as the build would put it.
  void InstallBundle(const std::string& source) {
    const std::string dir = resources_ + "/KlovInterface.bundle/Contents/MacOS";
    fs::create_directories(dir);
    // Overwriting lets a spoiled bundle replace the sound one in place.
    fs::copy_file(source, dir + "/KlovInterface", fs::copy_options::overwrite_existing);
    ::chmod((dir + "/KlovInterface").c_str(), 0755);
  }
  std::string BundleFile() const {
    return resources_ + "/KlovInterface.bundle/Contents/MacOS/KlovInterface";
  }

  // The service answers a product id from updateinfo/<pid>.json. Besides items, an entry can carry
  // fault keys such as status, count, noItems, failFirst, failStatus and delayMs.
  void Offer(const std::string& pid, const json& entry) {
    ASSERT_TRUE(WriteFile(catalogue_ + "/updateinfo/" + pid + ".json", entry.dump()));
  }

  // One record per call of the bundle's functions.
  std::vector<json> Calls() const {
    // The bundle appends one JSON object per call. A missing log reads as no calls.
    std::vector<json> calls;
    std::ifstream in(callLogPath_);
    std::string line;
    while (std::getline(in, line)) calls.push_back(json::parse(line));
    return calls;
  }
  int CountCalls(const char* name) const {
    int n = 0;
    // The comparison is a bool, so each matching call adds 1.
    for (const json& c : Calls()) n += c["call"] == name;
    return n;
  }
  // Every answer the bundle handed out was released again, and only once.
  void ExpectAllReleased() const {
    // There must be at least one call, and the last record must show 0 outstanding. Each retrieval
    // that handed out items must be matched by exactly one release that had items.
    const auto calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back()["outstanding"], 0);
    int handedOut = 0, released = 0;
    for (const json& c : calls) {
      if (c["call"] == "RetrieveUpdateInfo" && c["items"] == true) ++handedOut;
      if (c["call"] == "FreeUpdateInfo" && c["items"] == true) ++released;
    }
    EXPECT_EQ(handedOut, released);
  }

  // The OS and request arguments are fixed and the installed version defaults to 0.0.0.0. The
  // result is the number of items the service returned, or a negative code on failure.
  long Query(Product* product, const wxString& pid, KlovBundle* bundle,
             const wxString& installed = wxS("0.0.0.0")) {
    return GetUpdateInfo(product, pid, wxS("http://klov.tavro.example/des/morvell.asmx"),
                         wxS("klov.tavro.example"), wxString(), wxS("Mac OS X"), wxS("10.15.7"),
                         wxS("19H2"), installed, wxS("trx_version=1.2.0.003|uid=u-1|trx_pref="),
                         bundle);
  }

  TempDir tmp_{"tavro-query"};
  std::string home_, resources_, catalogue_, base_;
  // This uses tmp_, which must stay declared above it, since members are built in declaration
  // order.
  std::string callLogPath_ = tmp_.file("calls.log");
  ScopedEnv homeEnv_{"HOME", nullptr};
  ScopedEnv callLog_{"TAVRO_KLOV_CALL_LOG", callLogPath_.c_str()};
  ScopedEnv timeout_{"TAVRO_KLOV_TIMEOUT_MS", nullptr};
  // Requests to the local sample service must not be sent through a proxy picked up from the
  // environment.
  ScopedEnv noProxy_{"NO_PROXY", "127.0.0.1,localhost"};
  ScopedEnv httpProxy_{"http_proxy", nullptr};
  ScopedEnv httpsProxy_{"https_proxy", nullptr};
  std::unique_ptr<tavro::testing::SampleService> service_;
  std::unique_ptr<ScopedEnv> serviceSetting_;
  // This bundle pauses 20 ms between attempts instead of one second, which keeps the retrying
  // failure cases quick.
  KlovBundle fast_{std::chrono::milliseconds(20)};
};

// Of three items, 1.10 is the greatest, so the "not this one" title at 1.2 never lands. The result
// 3 is the item count.
TEST_F(QueryTest, NewestItemGoesToEverySubProductWithTheRequestAsGiven) {
  ScopedEnv home("HOME", home_.c_str());
  json older = kGoodItem, newest = kGoodItem, middle = kGoodItem;
  older["version"] = "1.0";
  newest["version"] = "1.10";
  newest["urls"] = {"http://127.0.0.1/pkgs/driver-1.10.dmg"};
  middle["version"] = "1.2";
  middle["title"] = "not this one";
  Offer("10000986", {{"items", {older, newest, middle}}});

  Product container;
  for (const char* name : {"KR5", "KR6", "KR7"}) {
    Product sub;
    sub.SetShortName(wxString::FromUTF8(name));
    container.SubProducts.push_back(sub);
  }
  EXPECT_EQ(Query(&container, wxS("10000986"), &fast_, wxS("4.1.0.00")), 3);

  for (const Product& sub : container.SubProducts) {
    SCOPED_TRACE(sub.GetShortName().ToStdString());
    EXPECT_EQ(sub.GetAvailableVersion(), wxS("1.10"));
    EXPECT_EQ(sub.GetTitle(), wxS("Tavro Driver"));
    EXPECT_EQ(sub.GetAdditionalInfoURL(), wxS("http://127.0.0.1/info/config.xml"));
    // The item's info URL fills both the additional-info field and the config-file field.
    EXPECT_EQ(sub.GetConfigFileURL(), wxS("http://127.0.0.1/info/config.xml"));
    EXPECT_EQ(sub.GetActionAfterInstall(), wxS("restart"));
    EXPECT_EQ(sub.GetMd5Signature(), wxS("0123456789abcdef0123456789ABCDEF"));
    EXPECT_EQ(sub.GetPkgSize(), wxS("4096"));
    EXPECT_EQ(sub.GetCmdLineParams(), wxS("-quiet"));
    EXPECT_EQ(sub.GetPkgURL(), wxS("http://127.0.0.1/pkgs/driver-1.10.dmg"));
  }
  // The container itself keeps its defaults when it has sub-products.
  EXPECT_TRUE(container.GetAvailableVersion().empty());
  EXPECT_TRUE(container.GetPkgURL().empty());

  const auto calls = Calls();
  // There is exactly one retrieval and one release, and the release is given the item count 3.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["call"], "RetrieveUpdateInfo");
  // The arguments go in this order: product id, locale, address, host, port, an empty text, OS
  // name, OS version, build, installed version, request text. The port is the text "80" although
  // the address names none.
  EXPECT_EQ(calls[0]["args"],
            json({"10000986", "en_US", "http://klov.tavro.example/des/morvell.asmx",
                  "klov.tavro.example", "80", "", "Mac OS X", "10.15.7", "19H2", "4.1.0.00",
                  "trx_version=1.2.0.003|uid=u-1|trx_pref="}));
  EXPECT_EQ(calls[1]["call"], "FreeUpdateInfo");
  EXPECT_EQ(calls[1]["count"], 3);
  ExpectAllReleased();

  // The service was asked on the service address's path with every argument.
  const std::string log = ReadFile(tmp_.file("service.log"));
  EXPECT_NE(log.find("/des/morvell.asmx?pid=10000986&locale=en_US"), std::string::npos) << log;
  EXPECT_NE(log.find("installed=4.1.0.00"), std::string::npos) << log;
}

// -5.0.1 wins over 5.0 because the sign is ignored when comparing, yet the stored version keeps
// its minus.
TEST_F(QueryTest, ProductWithoutSubProductsTakesTheDataAndTheSign) {
  json signedItem = kGoodItem, lower = kGoodItem;
  signedItem["version"] = "-5.0.1";
  signedItem["urls"] = json::array();
  lower["version"] = "5.0";
  Offer("20001", {{"items", {lower, signedItem}}});

  Product product = ProductWithOldData();
  EXPECT_EQ(Query(&product, wxS("20001"), &fast_), 2);
  EXPECT_EQ(product.GetAvailableVersion(), wxS("-5.0.1"));
  EXPECT_EQ(product.GetTitle(), wxS("Tavro Driver"));
  // The chosen item names no address: the package address stays.
  EXPECT_EQ(product.GetPkgURL(), wxS("http://old/pkg-0.9.dmg"));
  ExpectAllReleased();
}

// Null texts overwrite the old values with empty strings; they do not leave them standing.
TEST_F(QueryTest, NullTextsOfTheChosenItemReadEmpty) {
  json bare = {{"version", "3.0"},   {"title", nullptr},
               {"infoUrl", nullptr}, {"action", nullptr},
               {"md5", nullptr},     {"size", nullptr},
               {"params", nullptr},  {"urls", {"http://127.0.0.1/pkgs/p.dmg"}}};
  Offer("20001", {{"items", {bare}}});
  Product product = ProductWithOldData();
  EXPECT_EQ(Query(&product, wxS("20001"), &fast_), 1);
  EXPECT_EQ(ServiceFields(product), (std::vector<wxString>{wxS("3.0"), "", "", "", "", "", "", "",
                                                           wxS("http://127.0.0.1/pkgs/p.dmg")}));
}

// The result is still the item count when no item qualifies; the product's fields stay as they
// were.
TEST_F(QueryTest, AnswerWithoutAUsableItemWritesNothing) {
  struct Case {
    const char* name;
    json items;
    long result;
  } const cases[] = {
      {"no items", json::array(), 0},
      {"null versions", {{{"version", nullptr}, {"title", "x"}}}, 1},
      {"nothing above 0.0.0.0",
       {{{"version", "0.0.0.0"}, {"urls", {"http://h/a.dmg"}}}, {{"version", "-0"}}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Offer("20001", {{"items", c.items}});
    Product product = ProductWithOldData();
    EXPECT_EQ(Query(&product, wxS("20001"), &fast_), c.result);
    EXPECT_EQ(ServiceFields(product), ServiceFields(ProductWithOldData()));
  }
  ExpectAllReleased();
}

// Any failure makes two retrievals and a first-try success makes one. A failing status is returned
// as it is, while a positive status, a count of -1 or a count without items give -1. A time-out
// gives -3 and an unknown product -4.
TEST_F(QueryTest, FaultKnobsOfTheBundle) {
  struct Case {
    const char* name;
    json entry;  // null: the product has no catalogue file
    const char* timeoutMs;
    long result;
    int attempts;
    bool written;
  } const cases[] = {
      {"failing status", {{"status", -7}, {"items", {kGoodItem}}}, nullptr, -7, 2, false},
      // A positive status is a failure too, never a number of items.
      {"positive status", {{"status", 5}, {"items", {kGoodItem}}}, nullptr, -1, 2, false},
      {"count -1", {{"count", -1}, {"items", {kGoodItem}}}, nullptr, -1, 2, false},
      {"a count but no items", {{"noItems", true}, {"items", {kGoodItem}}}, nullptr, -1, 2, false},
      {"first attempt fails", {{"failFirst", 1}, {"items", {kGoodItem}}}, nullptr, 1, 2, true},
      {"both attempts fail",
       {{"failFirst", 2}, {"failStatus", -9}, {"items", {kGoodItem}}},
       nullptr,
       -9,
       2,
       false},
      {"delay within the time-out", {{"delayMs", 200}, {"items", {kGoodItem}}}, "5000", 1, 1, true},
      {"delay beyond the time-out",
       {{"delayMs", 1500}, {"items", {kGoodItem}}},
       "300",
       -3,
       2,
       false},
      {"unknown product", nullptr, nullptr, -4, 2, false},
  };
  int product = 30000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A product id of its own per case: the service counts attempts per id.
    const std::string pid = std::to_string(++product);
    if (!c.entry.is_null()) Offer(pid, c.entry);
    // A nullptr unsets the time-out, so the bundle's own default applies.
    ScopedEnv timeout("TAVRO_KLOV_TIMEOUT_MS", c.timeoutMs);
    // Each case starts a fresh call log, so CountCalls sees only its own attempts.
    fs::remove(callLogPath_);

    Product p = ProductWithOldData();
    EXPECT_EQ(Query(&p, wxString::FromUTF8(pid.c_str()), &fast_), c.result);
    EXPECT_EQ(CountCalls("RetrieveUpdateInfo"), c.attempts);
    if (c.written) {
      EXPECT_EQ(p.GetAvailableVersion(), wxS("2.0"));
      EXPECT_EQ(p.GetPkgURL(), wxS("http://127.0.0.1/pkgs/driver-2.0.dmg"));
    } else {
      EXPECT_EQ(ServiceFields(p), ServiceFields(ProductWithOldData()));
    }
    ExpectAllReleased();
  }
}

// A bundle built without a pause uses the updater's real one-second wait. The run must take at
// least one second and stay under ten.
TEST_F(QueryTest, RetryWaitsOneSecondAndUsesTheSecondAnswer) {
  Offer("20001", {{"failFirst", 1}, {"items", {kGoodItem}}});
  KlovBundle realPause;  // the updater's one second
  Product p;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Query(&p, wxS("20001"), &realPause), 1);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(p.GetAvailableVersion(), wxS("2.0"));
  const auto calls = Calls();
  ASSERT_GE(calls.size(), 2u);
  // The first record shows a failing status, so the written version came from the second answer.
  EXPECT_NE(calls.front()["status"], 0);
}

TEST_F(QueryTest, WithoutAUsableServiceSettingNothingIsLookedUp) {
  Offer("20001", {{"items", {kGoodItem}}});
  // base_ starts with the four letters "http", so this keeps the rest of the address under an ftp
  // scheme.
  const std::string ftp = "ftp" + base_.substr(4);
  const char* const settings[] = {nullptr, "", "http://", ftp.c_str(), "127.0.0.1"};
  // Settings that are unset, empty, a bare scheme, another scheme or without a scheme all fail.
  // The bundle is still called twice but never hands out items, and the service log never sees the
  // query path.
  for (const char* setting : settings) {
    SCOPED_TRACE(setting ? setting : "(unset)");
    ScopedEnv service("TAVRO_KLOV_SERVICE", setting);
    fs::remove(callLogPath_);
    Product p = ProductWithOldData();
    EXPECT_LT(Query(&p, wxS("20001"), &fast_), 0);
    EXPECT_EQ(ServiceFields(p), ServiceFields(ProductWithOldData()));
    EXPECT_EQ(CountCalls("RetrieveUpdateInfo"), 2);
    for (const json& c : Calls()) EXPECT_EQ(c["items"], false);
  }
  EXPECT_EQ(ReadFile(tmp_.file("service.log")).find("morvell"), std::string::npos);
}

TEST_F(QueryTest, HostileProductIdsReachNoOtherCatalogueFile) {
  Offer("20001", {{"items", {kGoodItem}}});
  // secret.json sits one folder above updateinfo, where a climbing product id would land.
  ASSERT_TRUE(WriteFile(catalogue_ + "/secret.json", json({{"items", {kGoodItem}}}).dump()));
  // Each of these ids either climbs, carries a slash, a line feed or a space, or is empty, so the
  // query fails before any catalogue file is read.
  for (const char* pid : {"../secret", "20001/../20001", "..", "", "20001\n", "a b", "%2e%2e"}) {
    SCOPED_TRACE(pid);
    Product p = ProductWithOldData();
    EXPECT_LT(Query(&p, wxString::FromUTF8(pid), &fast_), 0);
    EXPECT_EQ(ServiceFields(p), ServiceFields(ProductWithOldData()));
  }
}

// Every spoiled bundle makes both the query and the product-master step return -1, with no
// retrieval call and without sleeping the bundle's pause.
TEST_F(QueryTest, UntrustedOrIncompleteBundleIsNotCalled) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer.
    void (*spoil)(QueryTest&);
  } const cases[] = {
      {"missing", [](QueryTest& t) { fs::remove(t.BundleFile()); }},
      {"without FreeUpdateInfo", [](QueryTest& t) { t.InstallBundle(KLOV_WITHOUT_FREE_FILE); }},
      {"bundle writable by others", [](QueryTest& t) { ::chmod(t.BundleFile().c_str(), 0777); }},
      {"folder writable by others",
       [](QueryTest& t) {
         ::chmod((t.resources_ + "/KlovInterface.bundle/Contents").c_str(), 0777);
       }},
      {"a folder in its place",
       [](QueryTest& t) {
         fs::remove(t.BundleFile());
         fs::create_directory(t.BundleFile());
       }},
      {"not a library", [](QueryTest& t) { WriteFile(t.BundleFile(), "#!/bin/sh\n"); }},
      {"a link to the real one",
       [](QueryTest& t) {
         fs::remove(t.BundleFile());
         // Even a link that points at the sound bundle is refused.
         fs::create_symlink(KLOV_BUNDLE_FILE, t.BundleFile());
       }},
  };
  Offer("20001", {{"items", {kGoodItem}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh resources folder with a sound bundle, then spoiled.
    fs::remove_all(resources_);
    fs::create_directories(resources_);
    InstallBundle(KLOV_BUNDLE_FILE);
    c.spoil(*this);
    fs::remove(callLogPath_);

    // A pause far longer than any refusal takes, however loaded the machine: a refusal that
    // slept it shows by the time alone.
    const auto pause = std::chrono::seconds(30);
    KlovBundle bundle(pause);
    Product p = ProductWithOldData();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Query(&p, wxS("20001"), &bundle), -1);
    std::vector<ProductMasterNode> entries;
    EXPECT_EQ(
        DownloadProductMasterFile(wxS("http://h/des/morvell.asmx"), wxS("h"), wxString(), wxS("n"),
                                  wxS("v"), wxS("b"), wxString(), false, &entries, &bundle),
        -1);
    // This is fatal, so one slept pause ends the test instead of being repeated for every
    // remaining case.
    ASSERT_LT(std::chrono::steady_clock::now() - start, pause) << "a refusal slept the pause";
    EXPECT_EQ(ServiceFields(p), ServiceFields(ProductWithOldData()));
    EXPECT_EQ(CountCalls("RetrieveUpdateInfo"), 0);
  }
}

TEST_F(QueryTest, HostileVersionsFailTheQueryAndWriteNothing) {
  struct Case {
    const char* name;
    std::string version;
  } const cases[] = {
      {"version climbs out", "9.0/../../x"},
      {"version is a path", "9/a"},
      {"version with a line feed", "9.0\n"},
      {"version with a control character", "9.0\x01"},
      {"version too long", "9." + std::string(300, '1')},
  };
  ScopedEnv home("HOME", home_.c_str());
  // HOME points into the temp folder, so the snapshot shows any file the query creates under the
  // user's folders.
  const auto before = tavro::testing::TreeSnapshot(tmp_.path() + "/home");
  int pid = 40000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json item = kGoodItem;
    item["version"] = c.version;
    const std::string id = std::to_string(++pid);
    Offer(id, {{"items", {item}}});
    Product container;
    container.SubProducts.push_back(ProductWithOldData());
    container.SubProducts.push_back(ProductWithOldData());
    // One hostile version fails the whole query with -1, and no sub-product is written.
    EXPECT_EQ(Query(&container, wxString::FromUTF8(id.c_str()), &fast_), -1);
    for (const Product& sub : container.SubProducts)
      EXPECT_EQ(ServiceFields(sub), ServiceFields(ProductWithOldData()));
  }
  EXPECT_EQ(tavro::testing::TreeSnapshot(tmp_.path() + "/home"), before);
  ExpectAllReleased();
}

// The answer arrived whole; only its package cannot become a file here. The query succeeds
// and the product reads as listed without a package, so no download of it is offered and
// the check is not taken for a lost connection.
TEST_F(QueryTest, UnusablePackageNamesListTheVersionWithoutAPackage) {
  struct Case {
    const char* name;
    std::string url;
  } const cases[] = {
      {"address ends in /", "http://h/p/"},
      {"address ends in /..", "http://h/p/.."},
      {"address ends in /.", "http://h/p/."},
      {"address is only a host and /", "http://h/"},
      {"address is empty", ""},
      {"package name with control character", "http://h/p/a\x1b[2J.dmg"},
      {"package name with a line feed", "http://h/p/a.dmg\nx"},
      {"package name too long", "http://h/p/" + std::string(300, 'x') + ".dmg"},
  };
  ScopedEnv home("HOME", home_.c_str());
  const auto before = tavro::testing::TreeSnapshot(tmp_.path() + "/home");
  int pid = 41000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json item = kGoodItem;
    item["urls"] = {c.url, "http://mirror/x.dmg"};
    const std::string id = std::to_string(++pid);
    Offer(id, {{"items", {item}}});
    Product container;
    container.SubProducts.push_back(ProductWithOldData());
    container.SubProducts.push_back(ProductWithOldData());
    // The answer still counts as one item, and the version and MD5 are written.
    EXPECT_EQ(Query(&container, wxString::FromUTF8(id.c_str()), &fast_), 1);
    for (Product& sub : container.SubProducts) {
      EXPECT_EQ(sub.GetAvailableVersion(), wxS("2.0"));
      EXPECT_EQ(sub.GetMd5Signature(), wxS("0123456789abcdef0123456789ABCDEF"));
      // Neither the refused address nor the one the product held before stands.
      EXPECT_EQ(sub.GetPkgURL(), wxS(""));
      // With the address cleared, the file name taken from it is empty. An older installed version
      // and workflow 3 still do not make the product offer a download.
      sub.SetDownloadFileName(sub.GetPkgURL().AfterLast('/'));
      sub.SetInstalledVersion(wxS("1.0"));
      sub.SetInstallationWorkflow(3);
      EXPECT_FALSE(tavro::foundation::OffersDownload(sub));
    }
  }
  EXPECT_EQ(tavro::testing::TreeSnapshot(tmp_.path() + "/home"), before);
  ExpectAllReleased();
}

TEST_F(QueryTest, OwnBundleComesFromTheResourcesFolder) {
  Offer("20001", {{"items", {kGoodItem}}});
  Product p;
  // With no bundle given, the query loads one from the overridden resources folder.
  EXPECT_EQ(Query(&p, wxS("20001"), nullptr), 1);
  EXPECT_EQ(p.GetAvailableVersion(), wxS("2.0"));
}

// --- the product-master step ---

class ProductMasterStepTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    // The good folder holds a copy of the fixture file; the broken one holds a truncated XML text.
    fs::create_directories(catalogue_ + "/pm/good");
    fs::create_directories(catalogue_ + "/pm/broken");
    fs::copy_file(std::string(QUERY_FIXTURES) + "/ProductMaster.xml",
                  catalogue_ + "/pm/good/ProductMaster.xml");
    WriteFile(catalogue_ + "/pm/broken/ProductMaster.xml", "<products><product");
  }
  std::string Address(const std::string& path) const { return service_->Url(path); }

  int Step(bool notifyAll, std::vector<ProductMasterNode>* entries) {
    return DownloadProductMasterFile(wxS("http://klov.tavro.example/des/morvell.asmx"),
                                     wxS("klov.tavro.example"), wxString(), wxS("Mac OS X"),
                                     wxS("10.15.7"), wxS("19H2"), wxS("trx_version=1.2.0.003"),
                                     notifyAll, entries, &fast_);
  }
  // The master file lives in the user data directory, which follows the HOME the test sets.
  std::string MasterFile() const {
    return GetUserDataDirectory().ToStdString() + "/ProductMaster.xml";
  }
};

// The 1.10 item points at the good file and the others at the broken one. Only notifyAll adds
// 20002 to the parsed ids.
TEST_F(ProductMasterStepTest, DownloadsTheNewestAddressAndParsesIt) {
  ScopedEnv home("HOME", home_.c_str());
  Offer("10000984",
        {{"items",
          {{{"version", "1.0"}, {"urls", {Address("/pm/broken/ProductMaster.xml")}}},
           {{"version", "1.10"}, {"urls", {Address("/pm/good/ProductMaster.xml")}}},
           {{"version", "1.2"}, {"urls", {Address("/pm/broken/ProductMaster.xml")}}}}}});
  for (bool notifyAll : {false, true}) {
    SCOPED_TRACE(notifyAll);
    std::vector<ProductMasterNode> entries;
    ASSERT_EQ(Step(notifyAll, &entries), 1);
    std::vector<wxString> pids;
    for (const auto& e : entries) pids.push_back(e.PID);
    std::vector<wxString> want{wxS("10000986"), wxS("20001")};
    if (notifyAll) want.push_back(wxS("20002"));
    EXPECT_EQ(pids, want);
  }
  // The file saved in the user data folder matches the fixture byte for byte.
  EXPECT_EQ(ReadFile(MasterFile()), ReadFile(std::string(QUERY_FIXTURES) + "/ProductMaster.xml"));
  const auto calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0]["args"][0], "10000984");
  // The step asks for product 10000984 with installed version 0.0.0.0.
  EXPECT_EQ(calls[0]["args"][9], "0.0.0.0");
  ExpectAllReleased();
}

// A product master host that takes the connection and never answers: the step fails within
// the side fetch's limit, with no file, no temporary file and no curl left.
TEST_F(ProductMasterStepTest, SilentHostFailsWithinItsLimit) {
  ScopedEnv home("HOME", home_.c_str());
  // The stall limit of 60 s is longer than the overall 2 s limit, so the 2 s limit must end the
  // fetch well inside the 10 s the test allows.
  ASSERT_TRUE(WriteFile(resources_ + "/Reporting.settings",
                        "SIDE_FETCH_STALL_MS=60000\nSIDE_FETCH_TIMEOUT_MS=2000\n"));
  tavro::testing::SilentHost host;
  ASSERT_GT(host.port(), 0);
  const std::string address = host.Url("/pm/ProductMaster.xml");
  Offer("10000984", {{"items", {{{"version", "1.0"}, {"urls", {address}}}}}});
  std::vector<ProductMasterNode> entries;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Step(false, &entries), -1);
  EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(entries.empty());
  // No name containing ProductMaster.xml is left behind, temporary files included.
  for (const auto& e : fs::directory_iterator(GetUserDataDirectory().ToStdString()))
    EXPECT_EQ(e.path().filename().string().find("ProductMaster.xml"), std::string::npos)
        << e.path();
  // No running process may still carry the host's address on its command line.
  for (const auto& p : tavro::testing::ProcessCommandLines())
    EXPECT_EQ(p.arguments.find(address), std::string::npos);
}

TEST_F(ProductMasterStepTest, FailuresAndTheStaleFile) {
  ScopedEnv home("HOME", home_.c_str());
  const std::string good = Address("/pm/good/ProductMaster.xml");
  struct Case {
    const char* name;
    json entry;
    int result;
    // The stale file is removed once the step reaches the download, even if the download or parse
    // then fails. Failures before that point keep it.
    bool staleDeleted;  // the step reached the download
  } const cases[] = {
      {"no items", {{"items", json::array()}}, -1, false},
      {"no address at all", {{"items", {{{"version", "2.0"}}}}}, -1, false},
      {"newer item without address keeps the earlier one",
       {{"items", {{{"version", "1.0"}, {"urls", {good}}}, {{"version", "2.0"}}}}},
       1,
       true},
      {"address not found",
       {{"items", {{{"version", "1.0"}, {"urls", {Address("/pm/none.xml")}}}}}},
       -1,
       true},
      {"file does not parse",
       {{"items", {{{"version", "1.0"}, {"urls", {Address("/pm/broken/ProductMaster.xml")}}}}}},
       -1,
       true},
      {"failing status", {{"status", -7}}, -7, false},
      {"positive status",
       {{"status", 3}, {"items", {{{"version", "1.0"}, {"urls", {good}}}}}},
       -1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Offer("10000984", c.entry);
    ASSERT_TRUE(WriteFile(MasterFile(), "stale"));
    std::vector<ProductMasterNode> entries;
    EXPECT_EQ(Step(false, &entries), c.result);
    const bool stale = fs::exists(MasterFile()) && ReadFile(MasterFile()) == "stale";
    EXPECT_EQ(stale, !c.staleDeleted);
  }
  ExpectAllReleased();
}

}  // namespace

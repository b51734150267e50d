// DownloadURLUsingCURL against the sample update service on 127.0.0.1, over HTTP and HTTPS.
#include <gtest/gtest.h>
#include <wx/app.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "foundation/downloadlocations.h"
#include "platform/md5.h"
#include "platform/paths.h"
#include "catalogue_text.h"
#include "testsupport/file_util.h"
#include "testsupport/processes.h"
#include "testsupport/sample_service.h"
#include "testsupport/scoped_env.h"
#include "testsupport/silent_host.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "testsupport/wx_base_environment.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::ReadFile;
using tavro::testing::SampleService;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

using tavro::testing::W;

// One catalogue and two services on it, plain and TLS, for the whole suite.
class CurlDownload : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new TempDir("tavro-catalogue");
    catalogue_ = tmp_->mkdir("catalogue");
    fs::create_directories(catalogue_ + "/pkgs");
    package_.assign(300000, '\0');
    for (size_t i = 0; i < package_.size(); ++i) package_[i] = static_cast<char>(i * 131 + 7);
    for (const char* name : {"ok.dmg", "missing-by-fault.dmg", "dropped.dmg", "big.dmg",
                             "changed.dmg", "ProductMaster.xml", "moved.dmg", "moved-empty.dmg",
                             "no-content.dmg", "partial.dmg", "im-used.dmg"})
      WriteFile(catalogue_ + "/pkgs/" + name, package_);
    WriteFile(catalogue_ + "/pkgs/empty.dmg", "");
    // What a pattern would make of "g{a,b}[1-2].dmg": other files than the one named.
    WriteFile(catalogue_ + "/pkgs/g{a,b}[1-2].dmg", "literal name");
    for (const char* name : {"ga1.dmg", "ga2.dmg", "gb1.dmg", "gb2.dmg"})
      WriteFile(catalogue_ + "/pkgs/" + name, "pattern");
    WriteFile(catalogue_ + "/faults.json",
              "{\"/pkgs/missing-by-fault.dmg\": {\"status\": 404},"
              " \"/pkgs/dropped.dmg\": {\"dropAfter\": 1000},"
              " \"/pkgs/big.dmg\": {\"wrongSize\": true},"
              " \"/pkgs/changed.dmg\": {\"wrongChecksum\": true},"
              " \"/pkgs/moved.dmg\": {\"status\": 302, \"location\": \"/pkgs/ok.dmg\"},"
              " \"/pkgs/moved-empty.dmg\": {\"status\": 301, \"location\": \"/pkgs/ok.dmg\","
              " \"emptyBody\": true},"
              " \"/pkgs/no-content.dmg\": {\"status\": 204, \"emptyBody\": true},"
              " \"/pkgs/partial.dmg\": {\"partial\": 1000},"
              " \"/pkgs/im-used.dmg\": {\"status\": 226}}");
    ASSERT_TRUE(tavro::testing::MakeTestCertificate(tmp_->mkdir("cert"), cert_));
    plain_ = new SampleService(TAVRO_UPDATESERVICE_SCRIPT, {"--root", catalogue_},
                               tmp_->file("plain.log"));
    tls_ = new SampleService(TAVRO_UPDATESERVICE_SCRIPT,
                             {"--root", catalogue_, "--tls", cert_.certFile, cert_.keyFile},
                             tmp_->file("tls.log"));
    ASSERT_TRUE(plain_->Start()) << plain_->error();
    ASSERT_TRUE(tls_->Start()) << tls_->error();
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete tls_;
    delete tmp_;
  }
  void SetUp() override {
    wxAppConsole::GetInstance()->SetAppName(wxS("Tavro Driver Updater"));
    ASSERT_TRUE(plain_ && tls_ && plain_->port() > 0 && tls_->port() > 0);
  }

  std::string Url(const std::string& path) const {
    return (GetParam() ? tls_ : plain_)->Url(path, GetParam());
  }
  // Only the output file remains in the folder: no temporary transfer is left behind.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  static TempDir* tmp_;
  static std::string catalogue_, package_;
  static tavro::testing::TestCertificate cert_;
  static SampleService* plain_;
  static SampleService* tls_;

  TempDir work_;
  std::string out_ = work_.mkdir("out dir 'quoted'");
  ScopedEnv home_{"HOME", work_.mkdir("home").c_str()};
  // The test's proxies would otherwise carry the requests elsewhere.
  ScopedEnv p1_{"http_proxy", nullptr}, p2_{"https_proxy", nullptr}, p3_{"HTTP_PROXY", nullptr},
      p4_{"HTTPS_PROXY", nullptr}, p5_{"ALL_PROXY", nullptr}, p6_{"all_proxy", nullptr};
  ScopedEnv ca_{"CURL_CA_BUNDLE", cert_.caFile.c_str()};
};

TempDir* CurlDownload::tmp_ = nullptr;
std::string CurlDownload::catalogue_, CurlDownload::package_;
tavro::testing::TestCertificate CurlDownload::cert_;
SampleService* CurlDownload::plain_ = nullptr;
SampleService* CurlDownload::tls_ = nullptr;

TEST_P(CurlDownload, FaultTable) {
  struct Case {
    const char* path;
    bool older;        // an older file is there before the download
    const char* want;  // "file": the catalogue's bytes, "older": the old file stays,
                       // "none": no file, "size"/"md5": a file that differs so
  };
  const Case cases[] = {
      {"/pkgs/ok.dmg", false, "file"},
      {"/pkgs/ok.dmg", true, "file"},
      {"/pkgs/not-there.dmg", false, "none"},
      {"/pkgs/missing-by-fault.dmg", true, "older"},
      {"/pkgs/dropped.dmg", false, "none"},
      {"/pkgs/dropped.dmg", true, "older"},
      {"/pkgs/big.dmg", false, "size"},
      {"/pkgs/changed.dmg", false, "md5"},
      // An answer that is not a 200 with a body is no file: a redirect is not followed, and
      // neither its page nor nothing replaces what was there.
      {"/pkgs/moved.dmg", true, "older"},
      {"/pkgs/moved.dmg", false, "none"},
      {"/pkgs/moved-empty.dmg", true, "older"},
      {"/pkgs/no-content.dmg", true, "older"},
      {"/pkgs/empty.dmg", true, "older"},
      // A part of the file (206) unasked for: the fetch asks for no range, so a part is
      // never the whole file, and an icon taken so would stay cut short for good.
      {"/pkgs/partial.dmg", true, "older"},
      {"/pkgs/partial.dmg", false, "none"},
      // 226 IM Used: the body is a delta on some earlier copy, which curl never asks for;
      // it is not the file, however whole it looks.
      {"/pkgs/im-used.dmg", true, "older"},
      {"/pkgs/im-used.dmg", false, "none"},
  };
  const std::string catalogueMd5 = tavro::md5::OfBytes(package_);
  for (const auto& c : cases) {
    const std::string file = out_ + "/package \"1\".dmg";
    fs::remove(file);
    if (c.older) {
      ASSERT_TRUE(WriteFile(file, "older"));
    }
    EXPECT_FALSE(DownloadURLUsingCURL(W(Url(c.path)), W(file))) << "always false";
    const std::string want = c.want;
    const std::string got = ReadFile(file);
    if (want == "file") {
      EXPECT_EQ(got, package_) << c.path;
    } else if (want == "older") {
      EXPECT_EQ(got, "older") << c.path;
    } else if (want == "none") {
      EXPECT_FALSE(fs::exists(file)) << c.path;
    } else if (want == "size") {
      EXPECT_NE(got.size(), package_.size()) << c.path;
    } else if (want == "md5") {
      EXPECT_EQ(got.size(), package_.size()) << c.path;
      EXPECT_NE(tavro::md5::OfFile(file).value_or(""), catalogueMd5) << c.path;
    }
    const auto entries = Entries();
    EXPECT_LE(entries.size(), 1u) << c.path << ": a temporary file was left";
  }
}

TEST_P(CurlDownload, RefusedAddressesGiveNoFile) {
  const std::string secret = work_.file("secret");
  ASSERT_TRUE(WriteFile(secret, "secret"));
  for (const std::string& address : {"file://" + secret, std::string("ftp://127.0.0.1:1/x"),
                                     std::string("http://127.0.0.1:1/x"), std::string("")}) {
    const std::string file = out_ + "/out";
    EXPECT_FALSE(DownloadURLUsingCURL(W(address), W(file)));
    EXPECT_FALSE(fs::exists(file)) << address;
  }
  EXPECT_TRUE(Entries().empty());
}

// Braces and brackets in an address are the address's own: exactly that file comes.
TEST_P(CurlDownload, AddressWithBracesAndBracketsIsTakenLiterally) {
  const std::string file = out_ + "/literal";
  DownloadURLUsingCURL(W(Url("/pkgs/g{a,b}[1-2].dmg")), W(file));
  EXPECT_EQ(ReadFile(file), "literal name");
  EXPECT_EQ(Entries(), std::vector<std::string>{"literal"});
}

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, CurlDownload, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

TEST_F(CurlDownload, UntrustedCertificateGivesNoFile) {
  const std::string file = out_ + "/ProductMaster.xml";
  {
    ScopedEnv noCa("CURL_CA_BUNDLE", nullptr);
    ScopedEnv noSslFile("SSL_CERT_FILE", nullptr);
    DownloadURLUsingCURL(W(tls_->Url("/pkgs/ProductMaster.xml", true)), W(file));
    EXPECT_FALSE(fs::exists(file)) << "a certificate nobody vouches for is refused";
  }
  DownloadURLUsingCURL(W(tls_->Url("/pkgs/ProductMaster.xml", true)), W(file));
  EXPECT_EQ(ReadFile(file), package_) << "the test's authority through CURL_CA_BUNDLE";
}

// The side fetch's limits as settings of a resources folder of the test's own.
class SideFetchLimits {
 public:
  SideFetchLimits(const std::string& resources, int connectMs, int stallMs, int totalMs) {
    WriteFile(resources + "/Reporting.settings",
              "SIDE_FETCH_CONNECT_TIMEOUT_MS=" + std::to_string(connectMs) +
                  "\nSIDE_FETCH_STALL_MS=" + std::to_string(stallMs) +
                  "\nSIDE_FETCH_TIMEOUT_MS=" + std::to_string(totalMs) + "\n");
    tavro::paths::OverrideResourcesDirectory(resources);
  }
  ~SideFetchLimits() { tavro::paths::OverrideResourcesDirectory(""); }
};

// The curl processes whose command line names `text`.
size_t CurlsNaming(const std::string& text) {
  size_t count = 0;
  for (const auto& p : tavro::testing::ProcessCommandLines()) {
    if (p.arguments.rfind("curl", 0) == 0 && p.arguments.find(text) != std::string::npos) ++count;
  }
  return count;
}

// A host that takes the connection and never answers: the fetch ends with no file at the
// limit that is short (2 s or 1 s), not at the other one (60 s), and neither curl nor its
// temporary file stays. Half the long limit tells the two apart however slowly a loaded
// machine starts curl and runs it.
TEST_F(CurlDownload, SilentHostEndsAtTheLimit) {
  using namespace std::chrono;
  struct Case {
    const char* what;
    int stallMs, totalMs;
  };
  const Case cases[] = {
      {"the whole fetch's limit", 60000, 2000},
      {"no byte for the stall time", 1000, 60000},
  };
  const milliseconds atMost = 30000ms;
  tavro::testing::SilentHost host;
  ASSERT_GT(host.port(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SideFetchLimits limits(work_.mkdir(std::string("resources ") + c.what), 30000, c.stallMs,
                           c.totalMs);
    const std::string file = out_ + "/ProductMaster.xml";
    const auto start = steady_clock::now();
    DownloadURLUsingCURL(W(host.Url("/pkgs/ProductMaster.xml")), W(file));
    const auto took = duration_cast<milliseconds>(steady_clock::now() - start);
    EXPECT_LE(took, atMost) << "the fetch ended at the long limit";
    EXPECT_GE(took, 800ms) << "the host took the connection and kept the fetch waiting";
    EXPECT_TRUE(Entries().empty()) << "no file, no temporary file";
    EXPECT_EQ(CurlsNaming(std::to_string(host.port())), 0u);
  }
}

// The quit ends a fetch that waits on a silent host at once, and no later fetch starts.
TEST_F(CurlDownload, StopSideFetchesEndsEveryFetchAtOnce) {
  using namespace std::chrono;
  SideFetchLimits limits(work_.mkdir("resources"), 60000, 60000, 60000);
  tavro::testing::SilentHost host;
  ASSERT_GT(host.port(), 0);
  const std::string port = std::to_string(host.port());
  std::vector<std::thread> fetches;
  for (const char* name : {"/ProductMaster.xml", "/icon.png", "/config.xml"}) {
    fetches.emplace_back([&, name] { DownloadURLUsingCURL(W(host.Url(name)), W(out_ + name)); });
  }
  ASSERT_TRUE(tavro::testing::WaitUntil([&] { return CurlsNaming(port) == 3; }));
  const auto stop = steady_clock::now();
  StopSideFetches();
  for (auto& f : fetches) f.join();
  // Fetches left to end by themselves would take their 60 s limits: half of that tells the
  // two apart however slowly a loaded machine runs.
  EXPECT_LE(duration_cast<milliseconds>(steady_clock::now() - stop), 30000ms);
  EXPECT_EQ(CurlsNaming(port), 0u);
  EXPECT_TRUE(Entries().empty());

  const std::string file = out_ + "/after";
  DownloadURLUsingCURL(W(plain_->Url("/pkgs/ok.dmg")), W(file));
  EXPECT_TRUE(Entries().empty()) << "no fetch starts after the quit";
}

}  // namespace

namespace {
::testing::Environment* const kWx =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);
}  // namespace

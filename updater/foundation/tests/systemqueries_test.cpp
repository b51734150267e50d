// Pipes to children, checksums, plist values, system facts, proxy, environment markers,
// placeholders, prerequisites and the restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "foundation/driverbackup.h"
#include "foundation/preferences.h"
#include "foundation/systemqueries.h"
#include "platform/paths.h"
#include "platform/proxy.h"
#include "platform/sysinfo.h"
#include "catalogue_text.h"
#include "testsupport/file_util.h"
#include "testsupport/processes.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

using tavro::testing::W;

// Reads the stream to its end, failing (rather than hanging) when it takes longer.
bool ReadToEnd(FILE* stream, std::string& out, int timeoutMs = 10000) {
  const int fd = fileno(stream);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  for (;;) {
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now())
                                          .count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) return false;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool WaitUntilGone(pid_t pid, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!tavro::testing::ProcessEnded(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(ZuvPopen, ModeTable) {
  TempDir tmp;
  const std::string marker = tmp.file("started");
  const std::string command = "touch '" + marker + "'; echo out";
  for (const char* mode : {"rw", "wr", "", "x", "rr", "ww"}) {
    long pid = 12345;
    EXPECT_EQ(zuv_popen(command.c_str(), mode, &pid), nullptr) << mode;
    EXPECT_EQ(pid, -1) << mode;
  }
  EXPECT_EQ(zuv_popen(command.c_str(), nullptr, nullptr), nullptr);
  EXPECT_FALSE(fs::exists(marker)) << "no mode above started anything";

  struct Case {
    const char* command;
    int status;
    const char* output;
  };
  const Case cases[] = {
      {"echo hello", 0, "hello\n"},
      {"printf 'a\\nb'; exit 3", 3 * 256, "a\nb"},
      {"exit 255", 255 * 256, ""},
      {"no-such-command-here 2>/dev/null", 127 * 256, ""},
  };
  for (const auto& c : cases) {
    long pid = -1;
    FILE* stream = zuv_popen(c.command, "r", &pid);
    ASSERT_NE(stream, nullptr) << c.command;
    EXPECT_GT(pid, 0);
    EXPECT_EQ(::getpgid(static_cast<pid_t>(pid)), pid) << "its own process group";
    std::string out;
    ASSERT_TRUE(ReadToEnd(stream, out)) << c.command;
    EXPECT_EQ(out, c.output) << c.command;
    EXPECT_EQ(zuv_pclose(stream, static_cast<int>(pid)), c.status) << c.command;
  }
}

TEST(ZuvPopen, WriteAndTwoWayStreams) {
  TempDir tmp;
  long pid = -1;
  FILE* in = zuv_popen(("cat > '" + tmp.file("got") + "'").c_str(), "w", &pid);
  ASSERT_NE(in, nullptr);
  std::fputs("to the child\n", in);
  EXPECT_EQ(zuv_pclose(in, static_cast<int>(pid)), 0);
  EXPECT_EQ(tavro::testing::ReadFile(tmp.file("got")), "to the child\n");

  FILE* both = zuv_popen("read x; echo \"got $x\"", "r+", &pid);
  ASSERT_NE(both, nullptr);
  std::fputs("ping\n", both);
  std::fflush(both);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, both), nullptr);
  EXPECT_STREQ(line, "got ping\n");
  EXPECT_EQ(zuv_pclose(both, static_cast<int>(pid)), 0);
}

// Children that another thread starts meanwhile must not hold our pipe open.
TEST(ZuvPopen, ShortReaderEndsWhileLongChildrenRunOnAnotherThread) {
  std::atomic<bool> done{false};
  std::mutex m;
  std::vector<std::pair<FILE*, long>> longChildren;
  std::thread starter([&] {
    while (!done && longChildren.size() < 40) {
      long pid = -1;
      FILE* s = zuv_popen("sleep 60", "r", &pid);
      if (s != nullptr) {
        std::lock_guard<std::mutex> lock(m);
        longChildren.emplace_back(s, pid);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int i = 0; i < 30; ++i) {
    long pid = -1;
    FILE* s = zuv_popen("echo short", "r", &pid);
    ASSERT_NE(s, nullptr);
    std::string out;
    EXPECT_TRUE(ReadToEnd(s, out, 5000)) << "round " << i << ": a long child holds the pipe";
    EXPECT_EQ(out, "short\n");
    EXPECT_EQ(zuv_pclose(s, static_cast<int>(pid)), 0);
  }
  // The "w" direction: the child's input reaches end of file when we close our end.
  long pid = -1;
  FILE* in = zuv_popen("cat >/dev/null", "w", &pid);
  ASSERT_NE(in, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::fclose(in);
  EXPECT_TRUE(WaitUntilGone(static_cast<pid_t>(pid), 5000)) << "cat still waits for input";
  zuv_pclose(nullptr, static_cast<int>(pid));

  done = true;
  starter.join();
  for (auto& [s, p] : longChildren) {
    EXPECT_FALSE(tavro::testing::ProcessEnded(static_cast<pid_t>(p)))
        << "the long children ran throughout";
    ::kill(-static_cast<pid_t>(p), SIGKILL);
    zuv_pclose(s, static_cast<int>(p));
  }
}

TEST(ZuvPopen, GroupStopEndsTheShellAndWhatItStarted) {
  long pid = -1;
  FILE* s = zuv_popen("sleep 60 & echo $!; wait", "r", &pid);
  ASSERT_NE(s, nullptr);
  char line[32] = {};
  ASSERT_NE(std::fgets(line, sizeof line, s), nullptr);
  const pid_t sleeper = std::atoi(line);
  ASSERT_GT(sleeper, 0);
  EXPECT_EQ(::getpgid(sleeper), pid) << "the sleep is in the shell's group";
  ASSERT_EQ(::kill(-static_cast<pid_t>(pid), SIGTERM), 0);
  const int status = zuv_pclose(s, static_cast<int>(pid));
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(WaitUntilGone(sleeper)) << "the sleep outlived the stop";
}

TEST(ZuvPopen, ArgumentVectorSibling) {
  TempDir tmp;
  const std::string hostile = "x'y \"z\" $(touch " + tmp.file("p") + ") `id` ; rm -rf /";
  long pid = -1;
  FILE* s = tavro::foundation::zuv_popen_argv({"printf", "%s", hostile}, "r", &pid);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(::getpgid(static_cast<pid_t>(pid)), pid);
  std::string out;
  ASSERT_TRUE(ReadToEnd(s, out));
  EXPECT_EQ(out, hostile);
  EXPECT_EQ(zuv_pclose(s, static_cast<int>(pid)), 0);
  EXPECT_FALSE(fs::exists(tmp.file("p")));

  s = tavro::foundation::zuv_popen_argv({"no-such-program-here"}, "r", &pid);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(zuv_pclose(s, static_cast<int>(pid)), 127 * 256);
  EXPECT_EQ(tavro::foundation::zuv_popen_argv({}, "r", &pid), nullptr);
  EXPECT_EQ(pid, -1);
  EXPECT_EQ(tavro::foundation::zuv_popen_argv({"true"}, "rw", &pid), nullptr);
}

TEST(Checksums, FilesAndTexts) {
  TempDir tmp;
  ASSERT_TRUE(WriteFile(tmp.file("a=b (1).dmg"), "abc"));
  EXPECT_EQ(GetMD5HashForFile(W(tmp.file("a=b (1).dmg"))), wxS("900150983cd24fb0d6963f7d28e17f72"));
  EXPECT_EQ(GetMD5HashForFile(W(tmp.file("missing"))), wxS(""));
  EXPECT_EQ(GetMD5HashForString(wxS("")), wxS("d41d8cd98f00b204e9800998ecf8427e"));
  EXPECT_EQ(GetMD5HashForString(wxString::FromUTF8("Caf\xc3\xa9")),
            wxS("4655bd14eebfaf444e5b33d6851dbbd0"));
}

TEST(PlistValues, Table) {
  TempDir tmp;
  const std::string plist = tmp.file("Info.plist");
  ASSERT_TRUE(
      WriteFile(plist,
                "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                "<key>CFBundleVersion</key><string>5.1.0.1234</string>"
                "<key>Long</key><string>12345678901234567890</string>"
                "<key>Wide</"
                "key><string>"
                "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9</string>"
                "<key>Lines</key><string>first  \nsecond</string>"
                "<key>Number</key><integer>42</integer>"
                "<key>Inner</key><dict><key>V</key><string>in</string></dict>"
                "</dict></plist>"));
  const std::string binary = tmp.file("binary.plist");
  ASSERT_EQ(std::system(("python3 -c \"import plistlib,sys; plistlib.dump({'CFBundleVersion': "
                         "'6.3.0.001'}, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)\" '" +
                         binary + "'")
                            .c_str()),
            0);
  struct Case {
    const char* key;
    std::string path;
    const char* value;
  };
  const Case cases[] = {
      {"CFBundleVersion", plist, "5.1.0.1234"},
      {"Long", plist, "123456789012345"},
      {"Wide", plist,
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},  // 14 bytes, whole characters
      {"Lines", plist, "first"},
      {"Number", plist, "42"},
      {"Inner", plist, "Dict {"},
      {"Inner:V", plist, "in"},
      {"Missing", plist, ""},
      {"CFBundleVersion", binary, "6.3.0.001"},
      {"CFBundleVersion", tmp.file("missing.plist"), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetAttributeValueFromPlist(c.key, W(c.path)), wxString::FromUTF8(c.value)) << c.key;
  ASSERT_TRUE(WriteFile(tmp.file("bad.plist"), "not a plist"));
  EXPECT_EQ(GetAttributeValueFromPlist("CFBundleVersion", W(tmp.file("bad.plist"))), wxS(""));
}

TEST(SystemDetails, FromTheSwVersStandIn) {
  TempDir root;
  ScopedEnv rootEnv("TAVRO_SYSTEM_ROOT", root.path().c_str());
  const std::string path = std::string(TAVRO_TOOLS_DIR) + ":" + std::getenv("PATH");
  ScopedEnv pathEnv("PATH", path.c_str());

  wxString name = wxS("n"), version = wxS("v"), build = wxS("b"), fourth = wxS("f");
  GetClientSystemDetails(name, version, build, fourth);
  EXPECT_EQ(name, wxS("n")) << "no version file: outputs untouched";
  EXPECT_EQ(version, wxS("v"));
  EXPECT_EQ(fourth, wxS(""));

  ASSERT_TRUE(WriteFile(root.mkdir("System/Library/CoreServices") + "/SystemVersion.plist",
                        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                        "<key>ProductName</key><string>Mac OS X</string>"
                        "<key>ProductVersion</key><string>10.13.6</string>"
                        "<key>ProductBuildVersion</key><string>17G65</string></dict></plist>"));
  GetClientSystemDetails(name, version, build, fourth);
  EXPECT_EQ(name, wxS("Mac OS X"));
  EXPECT_EQ(version, wxS("10.13.6"));
  EXPECT_EQ(build, wxS("17G65"));
}

class TableSettings : public tavro::proxy::Settings {
 public:
  std::optional<tavro::proxy::HostPort> https, http;
  std::optional<int> pac;
  std::optional<std::string> pacUrl;
  bool fetchOk = true;
  std::vector<tavro::proxy::PacProxy> answers;
  mutable std::string evaluatedFor;

  std::optional<tavro::proxy::HostPort> HttpsProxy() const override { return https; }
  std::optional<tavro::proxy::HostPort> HttpProxy() const override { return http; }
  std::optional<int> PacEnabled() const override { return pac; }
  std::optional<std::string> PacUrl() const override { return pacUrl; }
  bool FetchPacScript(const std::string&, std::string& script) const override {
    script = "function FindProxyForURL(u, h) { return 'PROXY p:1'; }";
    return fetchOk;
  }
  bool EvaluatePac(const std::string&, const std::string& address,
                   std::vector<tavro::proxy::PacProxy>& out) const override {
    evaluatedFor = address;
    out = answers;
    return true;
  }
};

TEST(Proxy, RulesThroughTheDouble) {
  struct Case {
    const char* what;
    const char* address;
    bool https, http;
    std::optional<int> pac;
    bool url, fetch;
    std::vector<tavro::proxy::PacProxy> answers;
    const char* proxy;
  };
  const Case cases[] = {
      {"https address, https proxy", "https://a/x", true, true, {}, false, true, {}, "hs:443"},
      {"https address, only http proxy", "https://a/x", false, true, {}, false, true, {}, "h:80"},
      {"http address never gets the https proxy",
       "http://a/x",
       true,
       false,
       {},
       false,
       true,
       {},
       ""},
      {"http address, http proxy", "http://a/x", true, true, {}, false, true, {}, "h:80"},
      {"PAC answer", "http://a/x", false, false, 1, true, true, {{"pac", 8080}}, "pac:8080"},
      {"PAC direct first", "http://a/x", false, false, 1, true, true, {{"", 0}, {"pac", 1}}, ""},
      {"PAC switched off", "http://a/x", false, false, 0, true, true, {{"pac", 1}}, ""},
      {"PAC without address", "http://a/x", false, false, 1, false, true, {{"pac", 1}}, ""},
      {"PAC script not fetched", "http://a/x", false, false, 1, true, false, {{"pac", 1}}, ""},
      {"PAC empty answer", "http://a/x", false, false, 1, true, true, {}, ""},
      {"nothing set", "https://a/x", false, false, {}, false, true, {}, ""},
  };
  for (const auto& c : cases) {
    auto s = std::make_shared<TableSettings>();
    if (c.https) s->https = tavro::proxy::HostPort{"hs", 443};
    if (c.http) s->http = tavro::proxy::HostPort{"h", 80};
    s->pac = c.pac;
    if (c.url) s->pacUrl = std::string("http://127.0.0.1/proxy.pac");
    s->fetchOk = c.fetch;
    s->answers = c.answers;
    tavro::proxy::ScopedSettings scope(s);
    wxString user = wxS("u"), password = wxS("p");
    EXPECT_EQ(GetProxyServerDetails(W(c.address), user, password), W(c.proxy)) << c.what;
    EXPECT_EQ(user, wxS("")) << c.what;
    EXPECT_EQ(password, wxS("")) << c.what;
    if (c.pac && *c.pac && c.url && c.fetch) {
      EXPECT_EQ(s->evaluatedFor, c.address) << c.what;
    }
  }
}

TEST(Proxy, EnvironmentCredentialsAreDropped) {
  ScopedEnv a("https_proxy", "http://user:secret@proxy.example:3128/"), b("HTTPS_PROXY", nullptr),
      c("http_proxy", nullptr), d("HTTP_PROXY", nullptr);
  wxString user, password;
  EXPECT_EQ(GetProxyServerDetails(wxS("https://x/"), user, password), wxS("proxy.example:3128"));
  EXPECT_EQ(GetProxyServerDetails(wxS("http://x/"), user, password), wxS(""));
}

class UserFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    wxAppConsole::GetInstance()->SetAppName(wxS("Tavro Driver Updater"));
    fs::create_directories(prefs_);
  }
  std::string dataDir() const {
    return home_ + "/Library/Application Support/Tavro Driver Updater";
  }
  TempDir tmp_;
  std::string home_ = tmp_.mkdir("home");
  std::string prefs_ = home_ + "/Library/Preferences";
  ScopedEnv homeEnv_{"HOME", home_.c_str()};
  ScopedEnv rootEnv_{"TAVRO_SYSTEM_ROOT", tmp_.mkdir("root").c_str()};
};

TEST_F(UserFolders, EnvironmentMarkersTable) {
  struct Case {
    std::vector<const char*> files;
    std::vector<const char*> folders;
    int code;
  };
  const Case cases[] = {
      {{}, {}, 0},
      {{"internal_qaklov"}, {}, 1},
      {{"external_qaklov", "oem_partner_qaklov"}, {}, 2},
      {{"oem_partner_qaklov"}, {}, 4},
      {{"oem_partner_qaklov"}, {"internal_qaklov"}, 4},
      {{}, {"external_qaklov"}, 0},
  };
  for (const auto& c : cases) {
    for (const char* m : {"internal_qaklov", "external_qaklov", "oem_partner_qaklov"})
      fs::remove_all(prefs_ + "/" + m);
    for (const char* f : c.files) ASSERT_TRUE(WriteFile(prefs_ + "/" + f, ""));
    for (const char* d : c.folders) fs::create_directories(prefs_ + "/" + d);
    EXPECT_EQ(GetCurrentEnvironment(), c.code) << c.files.size() << " files";
  }
}

TEST_F(UserFolders, ExpandedPathTable) {
  struct Case {
    const char* text;
    const char* base;  // nullptr: no preference
    bool manage;
    std::string expanded;
  };
  const std::string data = dataDir();
  const Case cases[] = {
      {"cp WZM_BASE_PATH/a WZM_BASE_PATH/b", "/base", false, "cp /base/a /base/b"},
      {"cp WZM_BASE_PATH/a", nullptr, false, "cp WZM_BASE_PATH/a"},
      {"WZM_MANAGE_PATH/x", "/base", false, "/base/resources/x"},
      {"WZM_MANAGE_PATH/x", "/base", true, data + "/resources/x"},
      {"WZM_DEPENDENCY_PATH/x WZM_BASE_PATH", "/b", false, "WZM_DEPENDENCY_PATH/x /b"},
      {"plain", "/base", false, "plain"},
  };
  for (const auto& c : cases) {
    fs::remove(prefs_ + "/com.zuv.TavroPrinterDriverUpdater");
    if (c.base) SetUpdatePreferences(wxS("PkgBaseLocation"), W(c.base));
    fs::remove_all(data + "/resources");
    if (c.manage) fs::create_directories(data + "/resources");
    EXPECT_EQ(GetExpandedPath(W(c.text)), W(c.expanded)) << c.text;
  }
}

TEST_F(UserFolders, ResolveConfigFileCommand) {
  SetUpdatePreferences(wxS("PkgBaseLocation"), wxS("/base"));
  {
    tavro::sysinfo::ScopedSystemVersion mac(
        tavro::sysinfo::SystemVersion{"Mac OS X", "10.13.6", "", 10, 13});
    EXPECT_EQ(ResolveConfigFileCommand(wxS("[PERMISSION] WZM_BASE_PATH/x")),
              wxS("icacls /base/x /grant *S-1-1-0:(OI)(CI)RX /T /C"));
    EXPECT_EQ(ResolveConfigFileCommand(wxS("run [PERMISSION]")), wxS("run [PERMISSION]"));
  }
  tavro::sysinfo::ScopedSystemVersion unknown(std::nullopt);
  EXPECT_EQ(ResolveConfigFileCommand(wxS("[PERMISSION] d")),
            wxS("cacls d /E /T /G \"Everyone\":R"));
}

TEST_F(UserFolders, PrerequisitesTable) {
  const std::string app = tmp_.mkdir("root/Applications/Tool.app/Contents");
  ASSERT_TRUE(WriteFile(app + "/Info.plist",
                        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                        "<key>CFBundleVersion</key><string>5.1</string></dict></plist>"));
  const std::string bundle = tmp_.file("root/Applications/Tool.app");
  const std::string plist = app + "/Info.plist";
  fs::create_directories(dataDir() + "/resources/OSX");
  ASSERT_TRUE(WriteFile(dataDir() + "/resources/OSX/macver.list", "OSX Dravonel=5.5.0\n"));
  struct Case {
    const char* type;
    std::string location;
    const char* key;
    const char* required;
    const char* flag;
    bool result;
  };
  const Case cases[] = {
      {"PATH", bundle, "", "5.0", "ge", true},
      {"PATH", bundle, "", "5.0", "", true},
      {"PATH", bundle, "", "5.1", "le", true},
      {"PATH", bundle, "", "5.0", "le", false},
      {"PATH", bundle, "", "5.1.0", "eq", true},
      {"PATH", bundle, "", "5.1", "gt", false},
      {"PATH", plist, "", "6.0", "ge", false},
      {"PATH", bundle, "", "", "ge", false},
      {"PATH", tmp_.file("root/Applications/None.app"), "", "1.0", "ge", false},
      {"REG", "HKLM\\x", "", "1.0", "ge", false},
      {"FILE", "VER_LIST_FILE", "KDQ", "5.5", "ge", true},
      {"FILE", "VER_LIST_FILE", "QLM", "1.0", "ge", false},
      {"FILE", "/Library/Preferences/x.plist", "Tool", "2.0", "eq", true},
      {"FILE", "/Library/Preferences/x.plist", "Other", "1.0", "ge", false},
  };
  AddProductInfoToPackageVersionPlist(wxS("Tool"), {{wxS("version"), wxS("2.0.0")},
                                                    {wxS("path"), W(bundle)},
                                                    {wxS("gone"), W(tmp_.file("gone"))}});
  for (const auto& c : cases)
    EXPECT_EQ(
        CheckPrerequisite(W(c.type), W(c.location), W(c.key), W(c.required), W(c.flag), wxS("")),
        c.result)
        << c.type << " " << c.location << " " << c.required << " " << c.flag;

  struct Support {
    const char* type;
    std::string location;
    const char *minimum, *maximum;
    bool ignoreMaximum;
    bool result;
    const char* installed;
  };
  const Support support[] = {
      {"PATH", tmp_.file("none.app"), "9.0", "9.5", false, true, ""},
      {"PATH", bundle, "5.0", "6.0", false, true, "5.1"},
      {"PATH", bundle, "5.2", "", false, false, "5.1"},
      {"PATH", bundle, "5.0", "5.1", false, false, "5.1"},
      {"PATH", bundle, "5.0", "5.1", true, true, "5.1"},
      {"PATH", bundle, "", "", false, true, "5.1"},
      {"REG", "x", "1", "2", false, true, ""},
  };
  struct PlistSupport {
    const char* pathKey;
    bool result;
    const char* installed;
  };
  const PlistSupport plistSupport[] = {
      {"", false, "2.0.0"}, {"path", false, "2.0.0"}, {"gone", true, ""}, {"none", true, ""}};
  for (const auto& s : plistSupport) {
    wxString installed;
    EXPECT_EQ(CheckIfProductIsSupported(wxS("FILE"), wxS("/x.plist"), wxS("Tool"), W(s.pathKey),
                                        wxS("1.0"), wxS("2.0"), false, installed),
              s.result)
        << s.pathKey;
    EXPECT_EQ(installed, W(s.installed)) << s.pathKey;
  }
  for (const auto& s : support) {
    wxString installed = wxS("stale");
    EXPECT_EQ(CheckIfProductIsSupported(W(s.type), W(s.location), wxS("k"), wxS(""), W(s.minimum),
                                        W(s.maximum), s.ignoreMaximum, installed),
              s.result)
        << s.location << " " << s.minimum << ".." << s.maximum;
    EXPECT_EQ(installed, W(s.installed));
  }
}

TEST(Restart, TheDoubleIsCalledTheMachineIsNot) {
  int calls = 0;
  tavro::foundation::ScopedRestartFunction recorder([&] { ++calls; });
  {
    TempDir root;
    ScopedEnv rootEnv("TAVRO_SYSTEM_ROOT", root.path().c_str());
    InvokeSystemRestart();
    EXPECT_EQ(calls, 0) << "a system root means a test: nothing restarts";
  }
  ScopedEnv noRoot("TAVRO_SYSTEM_ROOT", nullptr);
  InvokeSystemRestart();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(IsWZMDevMode(wxS("")));
}

}  // namespace

// tavrobidi in-process with the stand-in job-properties module and the sample servers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "bidi.h"
#include "bidi_test_support.h"
#include "platform/plist.h"
#include "platform/process.h"
#include "serverdata/testing/chunked_reader.h"
#include "serverdata/testing/server_xml.h"
#include "testsupport/fifo_watchdog.h"
#include "testsupport/file_util.h"
#include "testsupport/stderr_capture.h"

namespace {

using namespace tavro::bidi;
using tavro::bidi::testing::BidiFixture;
using tavro::bidi::testing::DecodeDataFile;
using tavro::bidi::testing::OfficePpd;
using tavro::testing::ReadFile;
using tavro::testing::WriteFile;

// The whole text f.Run returns when the query ends with status 0: the exit line for the query,
// then the closing text. A failed query changes only the first part, as in "tavrobidi exit with
// 5sudden exit.tavrobidi exit with 0"; a run that ends before the query returns only the closing
// text.
const char kDone[] = "tavrobidi exit with 0sudden exit.tavrobidi exit with 0";

// The capture lives only until Run returns, so it holds just this run's error output, and the
// run's text is passed back unchanged.
std::string RunQuiet(BidiFixture& f, const std::vector<std::string>& args) {
  tavro::testing::StderrCapture quiet;  // the data file's lines are echoed there
  return f.Run(args);
}

TEST(TavroBidi, EntriesInQueryOrderForBothSampleServers) {
  struct Case {
    const char* server;
    std::vector<std::string> entries;
  } cases[] = {
      {"127.0.0.11",
       {"BidiData", "ServerInfo", "TonerInfo", "TrayInfo", "ServerFeatureSupport", "PresetsList",
        "PresetsData", "CDIHelpStrings", "PpdDefaults", "QueuePropList", "ListLockedKeys",
        "ColorDefaultList", "ServerValFrmDictspdmapen", "ServerValFrmDictkpnorec",
        "ServerValFrmDict", "Veltrane", "DeviceLinkProfilesList"}},
      {"127.0.0.12",
       {"BidiData", "ServerInfo", "TonerInfo", "TrayInfo", "ServerFeatureSupport", "PpdDefaults",
        "QueuePropList", "ListLockedKeys", "ColorDefaultList", "ServerValFrmDictspdmapen",
        "ServerValFrmDict"}},
  };
  // Each server gets a fresh fixture, so one case's data file never shows up in the other.
  for (const Case& c : cases) {
    BidiFixture f;
    ASSERT_TRUE(WriteFile(f.file("Office.ppd"), OfficePpd()));
    EXPECT_EQ(RunQuiet(f, {c.server, "Office"}), kDone) << c.server;
    const std::string data = ReadFile(f.file("Office.dupdata"));
    // The names are compared as an ordered list, so a change to the order of the query fails here
    // even when every entry is present.
    EXPECT_EQ(tavro::chunked::DataFileEntryNames(data), c.entries) << c.server;
    std::map<std::string, std::wstring> entries;
    ASSERT_TRUE(DecodeDataFile(data, entries)) << c.server;
    EXPECT_NE(
        entries["BidiData"].find(L"server=\"" + std::wstring(c.server, c.server + 10) + L"\""),
        std::wstring::npos);
    // There is no closing quote, so this checks only that the value begins with the full path of
    // the fixture's PPD copy.
    EXPECT_NE(entries["BidiData"].find(L"ppdLocation0=\"" +
                                       std::filesystem::path(f.file("Office.ppd")).wstring()),
              std::wstring::npos);
    EXPECT_EQ(getenv("CADMORA_NO_SSL"), std::string("1")) << "10.15 is Darwin 19";
  }
}

TEST(TavroBidi, EntryTextsOfThePressServer) {
  BidiFixture f;
  ASSERT_TRUE(WriteFile(f.file("Office.ppd"), OfficePpd()));
  RunQuiet(f, {"127.0.0.11", "Office"});
  std::map<std::string, std::wstring> e;
  ASSERT_TRUE(DecodeDataFile(ReadFile(f.file("Office.dupdata")), e));
  // The list starts with a count of key and value pairs, then gives each pair on two lines; the 3
  // counts PageSize, ZUColorMode and the added USEMIXEDMEDIA.
  EXPECT_EQ(e["PpdDefaults"], L"3\nPageSize\nLetter\nZUColorMode\nCMYK\nUSEMIXEDMEDIA\nfalse\n")
      << "the PPD's dynamic keywords and USEMIXEDMEDIA";
  // The two flags must sit next to each other in this order; the rest of the entry is not checked.
  EXPECT_NE(e["ServerFeatureSupport"].find(L"GA_EMBEDDED_PLUS=yes\nGA_EMBEDDED=yes\n"),
            std::wstring::npos);
  EXPECT_EQ(e["ServerValFrmDictspdmapen"], L"true");
  EXPECT_EQ(e["ServerValFrmDictkpnorec"], L"false");
  // Same count-first layout: 1 pair, ZUColorMode with value CMYK.
  EXPECT_EQ(e["ListLockedKeys"], L"1\nZUColorMode\nCMYK\n");
  // "Tavro Press 7:0\n" is exactly 16 characters, so this compares the entry's first line
  // including its newline and ignores the rest.
  EXPECT_EQ(e["ServerInfo"].substr(0, 16), L"Tavro Press 7:0\n");
}

TEST(TavroBidi, SparseServerKeepsEmptyServerInfoRules) {
  BidiFixture f;
  // With only the header line, the PPD has no dynamic keyword, which is why PpdDefaults must be
  // absent.
  ASSERT_TRUE(WriteFile(f.file("Office.ppd"), "*PPD-Adobe: \"4.3\"\n"));  // no dynamic keyword
  EXPECT_EQ(RunQuiet(f, {"127.0.0.12", "Office"}), kDone);
  std::map<std::string, std::wstring> e;
  ASSERT_TRUE(DecodeDataFile(ReadFile(f.file("Office.dupdata")), e));
  // The sparse server's ServerInfo is compared whole: its name line and one more line, with
  // nothing added for the rules it lacks.
  EXPECT_EQ(e["ServerInfo"], L"Tavro Office 2:0\n1024:16\n");
  EXPECT_EQ(e.count("PpdDefaults"), 0u) << "no key list without dynamic keywords";
  // Three pairs: Copies with 1, an empty key with orphan, and Collate with the text EMPTYSTRING;
  // the empty line must be kept so the count still matches the pairs.
  EXPECT_EQ(e["QueuePropList"], L"3\nCopies\n1\n\norphan\nCollate\nEMPTYSTRING\n");
}

TEST(TavroBidi, FailingInitializationLeavesAnEmptyFileAndItsStatus) {
  tavro::testing::TempDir fixtures;
  // The sample server is copied into a folder of this test's own, so its faults.json changes no
  // other test.
  std::filesystem::copy(std::string(TAVRO_SAMPLE_PRINTSERVERS) + "/127.0.0.12",
                        fixtures.file("127.0.0.12"), std::filesystem::copy_options::recursive);
  // The fault makes SDMInitialize fail with 5, and that 5 is the status the exit line must report.
  ASSERT_TRUE(
      WriteFile(fixtures.file("127.0.0.12/faults.json"), R"({"SDMInitialize": {"fail": 5}})"));
  BidiFixture f(fixtures.path());
  ASSERT_TRUE(WriteFile(f.file("Office.ppd"), OfficePpd()));
  // Old data is written first, so a size of 0 afterwards shows the run emptied the file rather
  // than leaving it as it was.
  ASSERT_TRUE(WriteFile(f.file("Office.dupdata"), "old data\n"));
  EXPECT_EQ(RunQuiet(f, {"127.0.0.12", "Office"}),
            "tavrobidi exit with 5sudden exit.tavrobidi exit with 0");
  struct stat st;
  ASSERT_EQ(::stat(f.file("Office.dupdata").c_str(), &st), 0) << "the data file exists";
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(RunQuiet(f, {"127.0.0.99", "Office"}),
            "tavrobidi exit with -2sudden exit.tavrobidi exit with 0")
      << "an unknown server";
}

TEST(TavroBidi, BrokenDescriptionIsAFailedQuery) {
  tavro::testing::TempDir fixtures;
  std::filesystem::copy(std::string(TAVRO_SAMPLE_PRINTSERVERS) + "/127.0.0.11",
                        fixtures.file("127.0.0.11"), std::filesystem::copy_options::recursive);
  const std::string description = fixtures.file("127.0.0.11/serverdata.xml");
  // Each broken variant overwrites the same description file, and a new fixture is made for each
  // one, so no run sees an earlier variant.
  for (const auto& broken : tavro::serverdata::testing::BrokenDescriptions(ReadFile(description))) {
    ASSERT_TRUE(WriteFile(description, broken.text));
    BidiFixture f(fixtures.path());
    ASSERT_TRUE(WriteFile(f.file("Office.ppd"), OfficePpd()));
    // Every variant must give status 4096 and an empty data file, whatever part of the description
    // is broken.
    EXPECT_EQ(RunQuiet(f, {"127.0.0.11", "Office"}),
              "tavrobidi exit with 4096sudden exit.tavrobidi exit with 0")
        << broken.label;
    EXPECT_EQ(ReadFile(f.file("Office.dupdata")), "") << broken.label;
  }
}

// The cases show the order of the sources: the cached locale file, then the console user's
// AppleLocale, then LANGUAGE. Region codes are cut down or mapped: en_GB gives en, ca_ES gives es,
// fr_FR gives fr, while zh-Hans_CN gives zh_CN and zh_TW is kept whole.
TEST(TavroBidi, ServerLanguageSources) {
  struct Case {
    const char* label;
    const char* localeFile;                  // localeCode.txt, or null
    std::optional<std::string> consoleUser;  // the console user
    const char* appleLocale;                 // AppleLocale of that user, or null
    const char* language;                    // LANGUAGE
    const wchar_t* expected;
  } cases[] = {
      {"locale file wins", "ja", std::string("alice"), "de_DE", "fr_FR", L"locale=\"ja\""},
      {"console user's AppleLocale", nullptr, std::string("alice"), "zh-Hans_CN", "fr_FR",
       L"locale=\"zh_CN\""},
      {"en_GB gives en", nullptr, std::string("alice"), "en_GB", "fr_FR", L"locale=\"en\""},
      {"ca_ES gives es", nullptr, std::string("alice"), "ca_ES", "fr_FR", L"locale=\"es\""},
      {"no console user keeps the preferred language", nullptr, std::nullopt, nullptr, "fr_FR",
       L"locale=\"fr\""},
      {"preferences without AppleLocale", nullptr, std::string("alice"), nullptr, "zh_TW",
       L"locale=\"zh_TW\""},
      {"hostile user name", nullptr, std::string("a;touch X"), "de_DE", "pt_BR", L"locale=\"pt\""},
      // Text that is no language code is not used; the next source decides.
      {"hostile locale file", "de\" ControlScope=\"Evil", std::string("alice"), "fr_FR", "pt_BR",
       L"locale=\"fr\""},
      {"hostile AppleLocale", nullptr, std::string("alice"), "de\" ControlScope=\"Evil_DE", "pt_BR",
       L"locale=\"pt\""},
  };
  for (const Case& c : cases) {
    BidiFixture f;
    // LANGUAGE is set only for this case and restored when the loop body ends.
    tavro::testing::ScopedEnv language("LANGUAGE", c.language);
    // std::nullopt means no console user, so the run never looks for any preferences file.
    tavro::console_user::ScopedConsoleUser user(c.consoleUser);
    if (c.localeFile) {
      ASSERT_TRUE(WriteFile(f.cacheFolder() + "/localeCode.txt", c.localeFile));
    }
    if (c.consoleUser) {
      const std::string prefs = f.root() + "/Users/" + *c.consoleUser + "/Library/Preferences";
      std::filesystem::create_directories(prefs);
      tavro::plist::Value dict = tavro::plist::Value::MakeDict();
      // An empty AppleLanguages array is always present, so the cases differ only in whether
      // AppleLocale is set.
      dict.dict.emplace_back("AppleLanguages", tavro::plist::Value::MakeArray());
      if (c.appleLocale)
        dict.dict.emplace_back("AppleLocale", tavro::plist::Value::MakeString(c.appleLocale));
      ASSERT_TRUE(tavro::plist::WriteFileAtomic(prefs + "/.GlobalPreferences.plist", dict));
    }
    ASSERT_TRUE(WriteFile(f.file("Office.ppd"), OfficePpd()));
    std::vector<std::string> started;
    // Every process start goes through this hook, which records argv[0] and returns an empty
    // result without running anything. A user name such as "a;touch X" therefore cannot start a
    // shell unseen.
    tavro::process::ScopedRunHook hook(
        [&](const std::vector<std::string>& argv, const tavro::process::Options&) {
          started.push_back(argv.empty() ? "" : argv[0]);
          return tavro::process::Result{};
        });
    EXPECT_EQ(RunQuiet(f, {"127.0.0.12", "Office"}), kDone) << c.label;
    std::map<std::string, std::wstring> e;
    ASSERT_TRUE(DecodeDataFile(ReadFile(f.file("Office.dupdata")), e)) << c.label;
    EXPECT_NE(e["BidiData"].find(c.expected), std::wstring::npos) << c.label;
    std::map<std::string, std::string> configuration;
    std::string error;
    // The BidiData text is parsed as a document; if ControlScope is still "Driver", quote
    // characters from a hostile source did not add or replace an attribute.
    EXPECT_TRUE(
        tavro::serverdata::testing::ParseServerDataDocument(e["BidiData"], &configuration, &error))
        << c.label << ": " << error;
    EXPECT_EQ(configuration["ControlScope"], "Driver") << c.label;
    EXPECT_TRUE(started.empty()) << c.label << ": no process is started";
    // A file X under the root would mean the hostile user name had reached a shell.
    EXPECT_FALSE(std::filesystem::exists(f.root() + "/X")) << c.label;
    EXPECT_FALSE(std::filesystem::exists(f.cacheFolder() + "/locale.plist")) << c.label;
  }
}

TEST(TavroBidi, CommandLines) {
  BidiFixture f;
  ASSERT_TRUE(WriteFile(f.file("Office.ppd"), OfficePpd()));
  // Both Office.ppd and -v.ppd exist, so in the cases below a missing PPD cannot be why a run
  // stops early.
  ASSERT_TRUE(WriteFile(f.file("-v.ppd"), OfficePpd()));
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {"version", {"-v"}, "6.3.0.001\n"},
      {"no arguments", {}, ""},
      {"one argument", {"127.0.0.11"}, ""},
      {"empty queue", {"127.0.0.11", ""}, ""},
      {"argument of 256 bytes", {std::string(256, '1'), "Office"}, ""},
      {"queue of 256 bytes", {"127.0.0.11", std::string(256, 'q')}, ""},
      {"missing PPD copy", {"127.0.0.11", "Nothing"}, "sudden exit.tavrobidi exit with 0"},
      {"queue naming another folder",
       {"127.0.0.11", "../Office"},
       "sudden exit.tavrobidi exit with 0"},
      {"-v with a second argument is an address",
       {"-v", "Office"},
       "tavrobidi exit with -2sudden exit.tavrobidi exit with 0"},
  };
  // An empty expected output means Run returned no text at all, not even the closing text that a
  // run ending before its query still gives.
  for (const Case& c : cases) EXPECT_EQ(RunQuiet(f, c.args), c.output) << c.label;
}

TEST(TavroBidi, EmptyOrUnreadablePpdAndNoNetworkEndBeforeTheQuery) {
  BidiFixture f;
  // The earlier contents must survive both runs below, so neither run may open the data file for
  // writing.
  ASSERT_TRUE(WriteFile(f.file("Office.dupdata"), "earlier\n"));
  ASSERT_TRUE(WriteFile(f.file("Office.ppd"), ""));
  // An empty PPD copy ends the run with only the closing text, before any query.
  EXPECT_EQ(RunQuiet(f, {"127.0.0.11", "Office"}), "sudden exit.tavrobidi exit with 0");
  ASSERT_TRUE(WriteFile(f.file("Office.ppd"), OfficePpd()));
  {
    // Reachability is forced to offline only inside this block; the run then stops before the
    // query even though its PPD is valid.
    tavro::reachability::ScopedReachability offline(false);
    EXPECT_EQ(RunQuiet(f, {"127.0.0.11", "Office"}), "sudden exit.tavrobidi exit with 0");
  }
  EXPECT_EQ(ReadFile(f.file("Office.dupdata")), "earlier\n") << "the earlier data stays";
}

// The PPD copy is read only as a plain file: a FIFO never holds the program and a link is
// not followed; either ends the run before the query, as a missing copy does.
TEST(TavroBidi, PpdCopyThatIsNoPlainFileEndsBeforeTheQuery) {
  // The same checks run once with a FIFO and once with a symbolic link in place of the PPD copy.
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link");
    BidiFixture f;
    tavro::testing::TempDir elsewhere;
    ASSERT_TRUE(WriteFile(elsewhere.file("Office.ppd"), OfficePpd()));
    if (fifo) {
      // Opening a FIFO for reading blocks until a writer appears, so a run that opened it in the
      // usual way would hang here.
      ASSERT_EQ(::mkfifo(f.file("Office.ppd").c_str(), 0644), 0);
    } else {
      // The link points to a valid PPD elsewhere, so the run is refused only because the copy is a
      // link.
      ASSERT_EQ(::symlink(elsewhere.file("Office.ppd").c_str(), f.file("Office.ppd").c_str()), 0);
    }
    std::string output;
    EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(f.file("Office.ppd"), [&] {
      output = RunQuiet(f, {"127.0.0.11", "Office"});
    }));
    EXPECT_EQ(output, "sudden exit.tavrobidi exit with 0");
    // No data file may be created either, just as with a missing copy.
    EXPECT_FALSE(std::filesystem::exists(f.file("Office.dupdata")));
  }
}

TEST(TavroBidi, InstalledPrintersPlist) {
  BidiFixture f;
  const std::string plistPath = f.root() + "/Library/Caches/com.zuv.InstalledPrinters.plist";
  ASSERT_TRUE(WriteFile(f.file("Office.ppd"), OfficePpd()));
  ASSERT_TRUE(WriteFile(f.file("Office_2.ppd"), OfficePpd()));

  // Without the plist nothing is recorded.
  RunQuiet(f, {"127.0.0.11", "Office"});
  // Without the plist there is nothing to record into, and the run does not create one.
  EXPECT_FALSE(std::filesystem::exists(plistPath));

  // An empty dictionary is enough for the run to add its server's entry.
  ASSERT_TRUE(tavro::plist::WriteFileAtomic(plistPath, tavro::plist::Value::MakeDict()));
  RunQuiet(f, {"127.0.0.11", "Office"});
  tavro::plist::Value root;
  ASSERT_TRUE(tavro::plist::ReadFile(plistPath, root));
  ASSERT_NE(root.Find("127.0.0.11"), nullptr);
  // The entry for the server holds the path of the data file written by the queue that recorded
  // it.
  EXPECT_EQ(root.Find("127.0.0.11")->bytes, f.file("Office.dupdata"));
  // The second queue of the printer finds the entry and copies that file; its own query
  // then writes its file anew.
  RunQuiet(f, {"127.0.0.11", "Office_2"});
  std::map<std::string, std::wstring> e;
  ASSERT_TRUE(DecodeDataFile(ReadFile(f.file("Office_2.dupdata")), e));
  // The Office_2 file names its own PPD, so its query replaced the file copied from Office.
  EXPECT_NE(e["BidiData"].find(L"Office_2.ppd"), std::wstring::npos);
  ASSERT_TRUE(tavro::plist::ReadFile(plistPath, root));
  // The second queue does not take over the entry; it still points to the first queue's file.
  EXPECT_EQ(root.Find("127.0.0.11")->bytes, f.file("Office.dupdata"));
}

TEST(TavroBidi, PlistValuesOutsideTheFolderAreNotCopied) {
  BidiFixture f;
  tavro::testing::TempDir elsewhere;
  ASSERT_TRUE(WriteFile(elsewhere.file("secret.dupdata"), "secret\n"));
  ASSERT_TRUE(WriteFile(f.file("Real.dupdata"), "real\n"));
  ASSERT_EQ(::symlink(elsewhere.file("secret.dupdata").c_str(), f.file("Link.dupdata").c_str()), 0);
  ASSERT_TRUE(WriteFile(f.file("Office.ppd"), OfficePpd()));
  // The BiDi object is used directly, and getPPDPath is called before ifSameIPExists is tried with
  // each plist value.
  BiDi bidi(f.env(), "127.0.0.11", "Office");
  ASSERT_TRUE(bidi.getPPDPath());
  const std::string plistPath = f.root() + "/Library/Caches/com.zuv.InstalledPrinters.plist";
  struct Case {
    const char* label;
    std::string value;
    bool copied;
  } cases[] = {
      {"a data file in the folder", f.file("Real.dupdata"), true},
      {"a file elsewhere", elsewhere.file("secret.dupdata"), false},
      {"a way out of the folder",
       f.folder() + "/../../../../../" + elsewhere.file("secret.dupdata"), false},
      {"a link in the folder", f.file("Link.dupdata"), false},
      {"not a data file", f.file("Office.ppd"), false},
      {"a relative path", "Real.dupdata", false},
  };
  for (const Case& c : cases) {
    tavro::plist::Value dict = tavro::plist::Value::MakeDict();
    dict.dict.emplace_back("10.0.0.1", tavro::plist::Value::MakeString(c.value));
    ASSERT_TRUE(tavro::plist::WriteFileAtomic(plistPath, dict));
    const std::string destination = f.file("Copy.dupdata");
    ::unlink(destination.c_str());
    EXPECT_EQ(bidi.ifSameIPExists("10.0.0.1", destination), c.copied) << c.label;
    EXPECT_EQ(std::filesystem::exists(destination), c.copied) << c.label;
    if (c.copied) {
      EXPECT_EQ(ReadFile(destination), "real\n");
    }
  }
}

// Hands the program a backend that it may destroy, over a scripted one the test keeps.
class ForwardingBackend : public tavro::bonjour::Backend {
 public:
  // The program owns the backend it is handed and deletes it. The forwarder holds only a
  // reference, so the fake outlives the run and its calls can still be checked.
  explicit ForwardingBackend(tavro::bonjour::Backend& to) : to_(to) {}
  bool Browse(const std::string& type, const std::string& domain) override {
    return to_.Browse(type, domain);
  }
  void StopBrowse() override { to_.StopBrowse(); }
  bool Resolve(const tavro::bonjour::ServiceId& s, std::chrono::milliseconds d) override {
    return to_.Resolve(s, d);
  }
  tavro::bonjour::WaitResult NextEvent(std::chrono::milliseconds t, const tavro::bonjour::WakeUp* w,
                                       tavro::bonjour::Event* e) override {
    return to_.NextEvent(t, w, e);
  }

 private:
  // The referenced backend must stay alive until the program is done with the forwarder.
  tavro::bonjour::Backend& to_;
};

// Scripts the fake to find "Press Seven" at 127.0.0.11 and hands it to the run.
void UsePressSeven(tavro::bonjour::FakeBackend& fake, BidiFixture& f) {
  tavro::bonjour::Event found;
  found.kind = tavro::bonjour::EventKind::kFound;
  // The name must match the one scripted for Resolve below, and the type and domain must match
  // what the URIs browse for.
  found.service = {"Press Seven", "_ipp._tcp", "local", 1, 0};
  fake.ScriptBrowse({found});
  tavro::bonjour::Event resolved;
  resolved.kind = tavro::bonjour::EventKind::kResolved;
  resolved.addresses = {{true, "127.0.0.11"}};
  fake.ScriptResolve("Press Seven", {resolved});
  // The factory captures the fake by reference and builds a new forwarder each time it is called;
  // the fake must outlive the run.
  f.env().bonjourBackend = [&fake] {
    return std::unique_ptr<tavro::bonjour::Backend>(new ForwardingBackend(fake));
  };
}

// A Bonjour printer with the scripted event source.
struct BonjourCase {
  // Shown only in failure messages.
  const char* label;
  // Passed as the run's first argument in place of an address.
  const char* uri;
  // What the Office.bonjour cache holds before the run; std::nullopt means no file.
  std::optional<std::string> cacheBefore;
  std::string cacheAfter;  // "<none>": no file
  const char* server;      // whose data the file holds, or null for none
};

TEST(TavroBidi, BonjourPrinters) {
  BonjourCase cases[] = {
      {"resolved, no cache yet", "dnssd://Press%20Seven._ipp._tcp.local./?uuid=1", std::nullopt,
       "127.0.0.11", "127.0.0.11"},
      {"resolved, empty cache replaced", "dnssd://Press%20Seven._ipp._tcp.local.", std::string(""),
       "127.0.0.11", "127.0.0.11"},
      {"unknown name leaves the cache", "dnssd://Nobody._ipp._tcp.local.", std::string("10.0.0.7"),
       "10.0.0.7", nullptr},
      {"unknown name writes no cache", "mdns://Nobody._ipp._tcp.local.", std::nullopt, "<none>",
       nullptr},
  };
  for (const BonjourCase& c : cases) {
    BidiFixture f;
    ASSERT_TRUE(WriteFile(f.file("Office.ppd"), OfficePpd()));
    if (c.cacheBefore) {
      ASSERT_TRUE(WriteFile(f.file("Office.bonjour"), *c.cacheBefore));
    }
    tavro::bonjour::FakeBackend fake;
    UsePressSeven(fake, f);
    const std::string output = RunQuiet(f, {c.uri, "Office"});
    // rfind with a start of 0 tests for a prefix: the first call to the backend must be a browse
    // for _ipp._tcp in the local domain.
    EXPECT_EQ(fake.calls().front().rfind("browse _ipp._tcp in 'local.", 0), 0u)
        << c.label << ": " << fake.calls().front();
    const bool hasCache = std::filesystem::exists(f.file("Office.bonjour"));
    EXPECT_EQ(hasCache ? ReadFile(f.file("Office.bonjour")) : "<none>", c.cacheAfter) << c.label;
    std::map<std::string, std::wstring> e;
    // The data file must exist and decode in every case; when the name is not found it decodes to
    // no entries at all.
    ASSERT_TRUE(DecodeDataFile(ReadFile(f.file("Office.dupdata")), e)) << c.label;
    if (c.server != nullptr) {
      EXPECT_EQ(output, kDone) << c.label;
      EXPECT_NE(e["BidiData"].find(L"server=\"127.0.0.11\""), std::wstring::npos) << c.label;
    } else {
      EXPECT_EQ(output, "tavrobidi exit with -2sudden exit.tavrobidi exit with 0") << c.label;
      EXPECT_TRUE(e.empty()) << c.label;
    }
  }
}

// A resolution that finds the cached address writes no cache, yet the temporary a killed
// run left beside the cache goes; one a writer at work holds locked stays.
TEST(TavroBidi, BonjourRunRemovesAbandonedCacheTemporaries) {
  BidiFixture f;
  ASSERT_TRUE(WriteFile(f.file("Office.ppd"), OfficePpd()));
  ASSERT_TRUE(WriteFile(f.file("Office.bonjour"), "127.0.0.11"));
  // What a run killed in the middle of replacing the cache leaves: half its bytes, unlocked.
  const std::string abandoned = f.file(".Office.bonjour.Kx9pQ2");
  ASSERT_TRUE(WriteFile(abandoned, "127.0"));
  const std::string live = f.file(".Office.bonjour.Live01");
  // Holding an exclusive flock on this file marks it as the temporary of a writer still at work.
  const int liveFd = ::open(live.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(liveFd, 0);
  ASSERT_EQ(::flock(liveFd, LOCK_EX | LOCK_NB), 0);

  tavro::bonjour::FakeBackend fake;
  UsePressSeven(fake, f);
  EXPECT_EQ(RunQuiet(f, {"dnssd://Press%20Seven._ipp._tcp.local.", "Office"}), kDone);
  // The cache already holds the resolved address, so it is left unchanged.
  EXPECT_EQ(ReadFile(f.file("Office.bonjour")), "127.0.0.11");
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_TRUE(std::filesystem::exists(live));
  ::close(liveFd);
}

TEST(TavroBidi, SignalWhileWaitingForBonjourEndsWithStatusZeroText) {
  BidiFixture f;
  ASSERT_TRUE(WriteFile(f.file("Office.ppd"), OfficePpd()));
  // The fake has no script, so browsing never finds the printer and the run keeps waiting until
  // the signal arrives.
  f.env().bonjourBackend = [] {
    return std::unique_ptr<tavro::bonjour::Backend>(new tavro::bonjour::FakeBackend());
  };
  std::atomic<int> signalled{0};
  std::atomic<bool> running{false};
  tavro::bonjour::WakeUp wake;
  f.env().signalled = &signalled;
  f.env().wake = &wake;
  f.env().queryRunning = &running;
  // After 100 ms the thread stores the signal before waking the wait, so the woken run sees
  // SIGTERM when it checks.
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    signalled = SIGTERM;
    wake.Signal();
  });
  EXPECT_EQ(RunQuiet(f, {"dnssd://Press._ipp._tcp.local.", "Office"}),
            "sudden exit.tavrobidi exit with 0");
  sender.join();
  // Ending during the Bonjour wait comes before the query, so no data file is made.
  EXPECT_FALSE(std::filesystem::exists(f.file("Office.dupdata")));
}

}  // namespace

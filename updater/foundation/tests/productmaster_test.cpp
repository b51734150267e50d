// The product master and config.xml readers: filter tables on small fixtures, the
// updater package reader, the prerequisite check, and hostile documents.
#include "foundation/productmaster.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/wzmconstants.h"
#include "testsupport/fifo_watchdog.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wx_base_environment.h"

namespace {

using tavro::testing::ReadFile;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

// Registering at static initialization puts the wx base environment in place before any test runs;
// gtest takes ownership of the object, and the kept pointer only forces the call.
auto* const kWx = ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

// The fixture folder comes from the PRODUCTMASTER_FIXTURES macro, so the tests read their
// documents wherever the build places them.
const std::string kFixtures = PRODUCTMASTER_FIXTURES;

// Converts UTF-8 test text to wxString, so non-ASCII fixture names compare the same way the
// readers produce them.
wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

std::string Fixture(const std::string& name) { return kFixtures + "/" + name; }

// A system root whose system version file names the given macOS version (none when
// the version is empty), in force while the object lives.
class SystemRoot {
 public:
  // root_ is declared before env_, so the folder exists before TAVRO_SYSTEM_ROOT is set to its
  // path. In reverse order, the variable is restored before the folder goes away.
  explicit SystemRoot(const std::string& productVersion)
      : env_("TAVRO_SYSTEM_ROOT", root_.path().c_str()) {
    // An empty version writes no plist, which leaves the readers with a system root that has no
    // system version.
    if (productVersion.empty()) return;
    WriteFile(root_.mkdir("System/Library/CoreServices") + "/SystemVersion.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
              "<key>ProductName</key><string>Mac OS X</string>"
              "<key>ProductVersion</key><string>" +
                  productVersion +
                  "</string>"
                  "<key>ProductBuildVersion</key><string>17G65</string></dict></plist>");
  }
  const TempDir& dir() const { return root_; }

 private:
  // Must stay above env_: members are built in declaration order, and env_'s initializer reads
  // root_.path().
  TempDir root_;
  ScopedEnv env_;
};

// The PIDs keep the order of the nodes, so comparing them with an expected list checks both the
// set of entries and document order.
std::vector<std::string> Pids(const std::vector<ProductMasterNode>& nodes) {
  std::vector<std::string> pids;
  for (const auto& n : nodes) pids.push_back(n.PID.utf8_string());
  return pids;
}

// A linear search that returns the first node with the PID, or null when the entry was filtered
// out; the pointer is only valid while `nodes` lives.
const ProductMasterNode* Find(const std::vector<ProductMasterNode>& nodes, const char* pid) {
  for (const auto& n : nodes)
    if (n.PID == W(pid)) return &n;
  return nullptr;
}

// --- ParseProductMasterAndGetPIDs ---

// Every filter case of the fixture, on a system that reports 10.13, with the notify-all
// switch off and on. Fields are checked for the entries that are kept.
TEST(ProductMaster, FilterTableOn1013) {
  SystemRoot root("10.13.6");
  // Fields after keptOn take their defaults unless a row sets them. For example, {"plain", true,
  // true} expects no patch, visible, Notify 0, empty icon and parent, and InstallSpace 0.
  struct Row {
    const char* pid;
    bool keptOff, keptOn;  // notify-all switch off / on
    bool isPatch = false, visible = true;
    int notifyOn = 0;  // Notify with the switch on
    const char* icon = "";
    const char* parent = "";
    long long space = 0;
  };
  // Rows follow the fixture's document order, because the expected PID list is built by walking
  // these rows in order. The "last" row is kept only with the switch on, and is a hidden patch
  // with Notify 1 and InstallSpace -3.
  const Row rows[] = {
      {"plain", true, true},
      {"no-name", false, false},
      {"patch", true, true, true, true, 0, "", "KDQ"},
      {"wzm-equal", true, true},
      {"wzm-higher", false, false},
      {"wzm-lower", true, true},
      {"wzm-empty", true, true},
      {"client-among", true, true},
      {"server-only", false, false},
      {"client-capital", false, false},
      {"dropped-stays", false, false},
      {"hidden", true, true, false, false},
      {"hidden-odd-case", true, true},
      {"icon", true, true, false, true, 0, "/a/b.png"},
      {"icon-cdata", true, true, false, true, 0, "/c&d.png"},
      {"space", true, true, false, true, 0, "", "", 512},
      {"space-not-number", true, true},
      {"space-too-big", true, true},
      {"notify", false, true, false, true, 1},
      {"notify-other", true, true},
      {"os-macish", true, true},
      {"os-win", false, false},
      {"os-no-type", false, false},
      {"os-mac-and-win", false, false},
      {"os-older-limit", true, true},
      {"os-equal-limit", true, true},
      {"os-newer-limit", false, false},
      {"os-empty-limit", true, true},
      {"os-exception", true, true},
      {"other", false, false},
      {"last", false, true, true, false, 1, "", "", -3},
  };

  // Each pass parses the same fixture. Entries such as "notify" and "last" appear only in the
  // second pass, so the switch changes both which entries are kept and their Notify value.
  for (const bool notifyAll : {false, true}) {
    bool loaded = false;
    const auto nodes =
        ParseProductMasterAndGetPIDs(W(Fixture("ProductMaster.xml")), wxS("x"), notifyAll, &loaded);
    EXPECT_TRUE(loaded);
    std::vector<std::string> expected;
    for (const Row& r : rows)
      if (notifyAll ? r.keptOn : r.keptOff) expected.push_back(r.pid);
    // Rows whose keptOff/keptOn is false must be absent. That covers no name, a WZM value above
    // the running one, server-only, a wrong OS type and a newer OS limit.
    EXPECT_EQ(Pids(nodes), expected) << "document order, notifyAll " << notifyAll;

    for (const Row& r : rows) {
      const ProductMasterNode* n = Find(nodes, r.pid);
      // Entries filtered out in this pass have nothing to check; their absence is already proven
      // by the list comparison above.
      if (!n) continue;
      SCOPED_TRACE(r.pid);
      EXPECT_EQ(n->IsPatch, r.isPatch);
      EXPECT_EQ(n->IsUiVisible, r.visible);
      // With the switch off, every kept entry has Notify 0, even those whose row expects 1 when it
      // is on.
      EXPECT_EQ(n->Notify, notifyAll ? r.notifyOn : 0);
      EXPECT_EQ(n->IconPath, W(r.icon));
      EXPECT_EQ(n->ParentProduct, W(r.parent));
      EXPECT_EQ(n->InstallSpace, r.space);
      // Parsing the product master alone never fills in the installed version or the prerequisite
      // flag; both stay at their empty and false starting values for every entry.
      EXPECT_EQ(n->InstalledVersion, wxS(""));
      EXPECT_FALSE(n->HasInstallerPrerequisites);
    }
  }
}

// The `os_version` limit against the running macOS: the system version file decides,
// never the Linux kernel. Unknown: an entry with a limit is not offered.
TEST(ProductMaster, OsVersionLimitFollowsTheSystemVersionFile) {
  // Each row gives, for one system version, whether each of the four limit entries is offered. An
  // empty version means no version file exists, and then only the entry without a limit is
  // offered.
  struct Row {
    const char* system;  // "" = no system version file
    bool olderLimit, equalLimit, newerLimit, noLimit;
  };
  const Row rows[] = {
      {"10.13.6", true, true, false, true}, {"10.14", true, true, true, true},
      {"10.9", true, false, false, true},   {"11.2.3", true, true, true, true},
      {"", false, false, false, true},
  };
  // A fresh SystemRoot per row replaces the version file seen by the reader. It goes out of scope
  // before the next row, so rows cannot leak into each other.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.system);
    SystemRoot root(r.system);
    const auto nodes =
        ParseProductMasterAndGetPIDs(W(Fixture("ProductMaster.xml")), wxS(""), false, nullptr);
    EXPECT_EQ(Find(nodes, "os-older-limit") != nullptr, r.olderLimit);
    EXPECT_EQ(Find(nodes, "os-equal-limit") != nullptr, r.equalLimit);
    EXPECT_EQ(Find(nodes, "os-newer-limit") != nullptr, r.newerLimit);
    EXPECT_EQ(Find(nodes, "os-empty-limit") != nullptr, r.noLimit);
    // The entry whose OS type only resembles "mac" is offered on every row, including the one with
    // no version file.
    EXPECT_EQ(Find(nodes, "os-macish") != nullptr, true);
  }
}

// Unusable files are logged and answer an empty list with the flag false; a products
// root without entries sets the flag.
// Plants in `tmp` what the updater must not read as its own document: "zero.xml", a link to
// /dev/zero; "link.xml", a link to a good document; "giant.xml", a file past the bound.
void PlantLinksAndAGiant(TempDir& tmp) {
  // A link to /dev/zero reads forever, so following it would never end. The reader must refuse the
  // link itself.
  ASSERT_EQ(::symlink("/dev/zero", tmp.file("zero.xml").c_str()), 0);
  // Points at a fully valid fixture, so a refusal can only come from the file being a link.
  ASSERT_EQ(::symlink(Fixture("ProductMaster.xml").c_str(), tmp.file("link.xml").c_str()), 0);
  ASSERT_TRUE(WriteFile(tmp.file("giant.xml"), "<products/>"));
  // Extends the file to 17 << 20 = 17,825,792 bytes, zero-filled after "<products/>", which the
  // rows treat as past the size bound.
  ASSERT_EQ(::truncate(tmp.file("giant.xml").c_str(), 17 << 20), 0);
}

TEST(ProductMaster, UnusableDocumentsTable) {
  SystemRoot root("10.13");
  TempDir tmp;
  // A fifo would block an ordinary open until a writer appears, so the call is run under the
  // watchdog below.
  ASSERT_EQ(::mkfifo(tmp.file("fifo.xml").c_str(), 0600), 0);
  // A directory that carries an .xml name, which must be reported like a missing file.
  tmp.mkdir("folder.xml");
  PlantLinksAndAGiant(tmp);
  struct Row {
    const char* name;
    std::optional<std::string> content;  // nothing: no file written
    bool loaded;
    const char* log;
  };
  // Missing, special, linked and oversized files all log "not found". Bytes that do not load log
  // "Error during Load()". A root other than lowercase <products> logs "tag not found", so the
  // root name match is case sensitive. Only a well-formed <products> root, even one with no
  // entries, sets the flag.
  const Row rows[] = {
      {"missing.xml", std::nullopt, false, "Error parsing xml:: ProductMaster.xml not found!"},
      {"fifo.xml", std::nullopt, false, "Error parsing xml:: ProductMaster.xml not found!"},
      {"folder.xml", std::nullopt, false, "Error parsing xml:: ProductMaster.xml not found!"},
      // The updater's own file is never read through a link, nor beyond its bound.
      {"zero.xml", std::nullopt, false, "Error parsing xml:: ProductMaster.xml not found!"},
      {"link.xml", std::nullopt, false, "Error parsing xml:: ProductMaster.xml not found!"},
      {"giant.xml", std::nullopt, false, "Error parsing xml:: ProductMaster.xml not found!"},
      {"empty.xml", "", false, "Error parsing xml:: Error during Load()!"},
      {"broken.xml", "<products><product id=\"1\" name=\"x\">", false,
       "Error parsing xml:: Error during Load()!"},
      {"latin1.xml", "<products><product id=\"\xe9\" name=\"x\"/></products>", false,
       "Error parsing xml:: Error during Load()!"},
      {"nul.xml", std::string("<products><product id=\"1\" name=\"x\"/>\0</products>", 42), false,
       "Error parsing xml:: Error during Load()!"},
      {"wrongroot.xml", "<modules><product id=\"1\" name=\"x\"/></modules>", false,
       "Error parsing xml:: <products> tag not found!"},
      {"case.xml", "<Products><product id=\"1\" name=\"x\"/></Products>", false,
       "Error parsing xml:: <products> tag not found!"},
      {"noentries.xml", "<products><note/></products>", true, nullptr},
      {"empty-root.xml", "<products/>", true, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Rows without content rely on the files planted above, or on no file at all for missing.xml.
    if (r.content) {
      ASSERT_TRUE(WriteFile(tmp.file(r.name), *r.content));
    }
    // The flag starts at the opposite of the expected value, so the check below proves the call
    // wrote it instead of leaving it alone.
    bool loaded = !r.loaded;
    std::vector<ProductMasterNode> nodes;
    std::string out;
    // The parse runs inside the watchdog for the row's path, and the test expects the watchdog to
    // report that the call came back.
    EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(tmp.file(r.name), [&] {
      ::testing::internal::CaptureStdout();
      nodes = ParseProductMasterAndGetPIDs(W(tmp.file(r.name)), wxS(""), true, loaded);
      out = ::testing::internal::GetCapturedStdout();
    }));
    // No row yields any node, whether the flag ends up true or false.
    EXPECT_TRUE(nodes.empty());
    EXPECT_EQ(loaded, r.loaded);
    // The reader prints each error after a newline on stdout; rows with a null log must print
    // nothing at all.
    EXPECT_EQ(out, r.log ? std::string("\n") + r.log : std::string());
  }
}

// Outside input: entity tricks neither expand nor reach outside the document. The bomb
// must end quickly with nothing taken from it.
TEST(ProductMaster, HostileDocumentsTable) {
  SystemRoot root("10.13");
  TempDir tmp;
  // A file outside the document that the external entity below names; its text must never show up
  // in a parsed field.
  ASSERT_TRUE(WriteFile(tmp.file("secret.txt"), "top-secret-content"));
  // 100,000 '<' characters before "products>" do not form a valid document, so nothing may come
  // out, and the parse must still end.
  const std::string deep = std::string(100000, '<') + "products>";
  struct Row {
    const char* name;
    std::string content;
    std::vector<std::string> pids;  // what may come out
  };
  // 20,000 nested <n> elements inside one product; the product itself must still be read.
  std::string deepNesting = "<products><product id=\"deep\" name=\"x\">";
  for (int i = 0; i < 20000; ++i) deepNesting += "<n>";
  for (int i = 0; i < 20000; ++i) deepNesting += "</n>";
  deepNesting += "</product></products>";
  // Each row lists the only PIDs the document may yield. The bomb yields none. The external-entity
  // product is kept, but its icon must not hold the file's text. A 1 MiB id is kept whole, in
  // order, next to a short one.
  const Row rows[] = {
      {"bomb.xml", ReadFile(Fixture("billion_laughs.xml")), {}},
      {"external.xml",
       "<?xml version=\"1.0\"?><!DOCTYPE products [<!ENTITY x SYSTEM \"file://" +
           tmp.file("secret.txt") +
           "\">]><products><product id=\"ext\" name=\"x\"><icon_path>&x;</icon_path>"
           "</product></products>",
       {"ext"}},
      {"deep.xml", deepNesting, {"deep"}},
      {"lt.xml", deep, {}},
      {"long-id.xml",
       "<products><product id=\"" + std::string(1 << 20, 'p') + "\" name=\"x\"/>" +
           "<product id=\"short\" name=\"x\"/></products>",
       {std::string(1 << 20, 'p'), "short"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(WriteFile(tmp.file(r.name), r.content));
    // Stdout is captured and then discarded, because some rows make the reader log errors.
    const auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStdout();
    const auto nodes = ParseProductMasterAndGetPIDs(W(tmp.file(r.name)), wxS(""), true, nullptr);
    ::testing::internal::GetCapturedStdout();
    // A guard against expansion running away, far above any normal parse; not a speed
    // target.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // The PID list must match exactly, so an entity that expanded into extra products would fail
    // here too.
    EXPECT_EQ(Pids(nodes), r.pids);
    // Checks every kept node, not only the external-entity one, for the secret text.
    for (const auto& n : nodes) EXPECT_FALSE(n.IconPath.Contains(wxS("top-secret")));
  }
}

// --- ParseProductMasterAndGetWZMInfo ---

TEST(ProductMaster, UpdaterPackageTable) {
  TempDir tmp;
  // The <url> element is present but empty, while md5 and size are absent, so each field's rule
  // for missing and empty values can be seen.
  ASSERT_TRUE(WriteFile(tmp.file("partial.xml"),
                        "<products><product id=\"1\" name=\"Tavro Driver Updater\">"
                        "<os type=\"mac\"><version>2.0</version><url></url></os>"
                        "</product></products>"));
  // The OS type "macosx" is not taken as "mac", so this document must change nothing.
  ASSERT_TRUE(WriteFile(tmp.file("macish.xml"),
                        "<products><product id=\"1\" name=\"Tavro Driver Updater\">"
                        "<os type=\"macosx\"><version>2.0</version></os></product></products>"));
  ASSERT_TRUE(WriteFile(tmp.file("wrongroot.xml"),
                        "<modules><product id=\"1\" name=\"Tavro Driver Updater\">"
                        "<os type=\"mac\"><version>2.0</version></os></product></modules>"));
  ASSERT_TRUE(WriteFile(tmp.file("broken.xml"), "<products><product"));
  struct Row {
    std::string path;
    // "keep" means the field must still hold the "old" value that was passed in; any other text is
    // the exact value expected after the call.
    const char *version, *md5, *url, *size;  // after the call; "keep" = caller's value
  };
  // The partial row shows that an empty <url> overwrites the caller's URL with an empty string,
  // while missing md5 and size leave theirs alone. A wrong root, a broken or missing file and the
  // bomb all leave every field untouched.
  const Row rows[] = {
      {Fixture("UpdaterPackage.xml"), "1.3.0.001", "0123456789abcdef0123456789abcdef",
       "https://127.0.0.1/TavroDriverUpdater.dmg", "31457280"},
      {tmp.file("partial.xml"), "2.0", "keep", "", "keep"},
      {tmp.file("macish.xml"), "keep", "keep", "keep", "keep"},
      {tmp.file("wrongroot.xml"), "keep", "keep", "keep", "keep"},
      {tmp.file("broken.xml"), "keep", "keep", "keep", "keep"},
      {tmp.file("missing.xml"), "keep", "keep", "keep", "keep"},
      {Fixture("billion_laughs.xml"), "keep", "keep", "keep", "keep"},
  };
  auto expect = [](const char* want) { return W(std::string(want) == "keep" ? "old" : want); };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    // All four out-parameters start as "old", so a field the reader never assigns can be told
    // apart from one it sets to an empty string.
    wxString version = wxS("old"), md5 = wxS("old"), url = wxS("old"), size = wxS("old");
    ParseProductMasterAndGetWZMInfo(W(r.path), version, md5, url, size);
    EXPECT_EQ(version, expect(r.version));
    EXPECT_EQ(md5, expect(r.md5));
    EXPECT_EQ(url, expect(r.url));
    EXPECT_EQ(size, expect(r.size));
  }
}

// --- ParseConfigFileAndGetInstallationDetails ---

TEST(ConfigFile, ReadsTheWholeFirstModule) {
  // The values set beforehand show what the parse appends to and what it keeps instead of
  // replacing.
  ConfigurationAttributes a;
  a.preinstall_cmds.push_back(wxS("earlier"));
  a.installed_by = wxS("KEEP");
  // An empty module name selects the first module of the document.
  ASSERT_TRUE(ParseConfigFileAndGetInstallationDetails(W(Fixture("config.xml")), wxS(""), &a));
  EXPECT_EQ(a.extract_folder, wxS("TavroDriver"));
  EXPECT_EQ(a.description, wxS("The printer driver"));
  EXPECT_EQ(a.installed_by, wxS("KEEP")) << "an empty installed_by keeps the value";
  // Commands are appended after the earlier "earlier" entry. An empty command is kept as its own
  // entry, and WZM_BASE_PATH is left as literal text.
  EXPECT_EQ(a.preinstall_cmds, (std::vector<wxString>{wxS("earlier"), wxS("echo one"), wxS(""),
                                                      wxS("WZM_BASE_PATH/two")}));
  EXPECT_EQ(a.postinstall_cmds, std::vector<wxString>{wxS("post")});
  using Pair = std::pair<wxString, wxString>;
  EXPECT_EQ(a.executables,
            (std::vector<Pair>{{wxS("/opt/a"), wxS("-x")}, {wxS("/opt/last"), wxS("")}}));
  ASSERT_EQ(a.copies.size(), 2u) << "a copy without destination or source is left out";
  EXPECT_EQ(a.copies[0].first, Pair(wxS("s1"), wxS("d1")));
  EXPECT_TRUE(a.copies[0].second);
  EXPECT_EQ(a.copies[1].first, Pair(wxS("s2"), wxS("d2")));
  EXPECT_FALSE(a.copies[1].second) << "only \"true\" sets delete_source";
  EXPECT_EQ(a.target_path, wxS("/Library/Printers"));
  // show_progress and system_restart come from the module's own values, 0 and 2, and override
  // whatever the caller held.
  EXPECT_EQ(a.show_progress, 0);
  EXPECT_EQ(a.system_restart, 2);
  EXPECT_EQ(a.registry, (std::vector<Pair>{{wxS("k1"), wxS("v1")}}));
}

// Module selection and the fields that keep their earlier values.
TEST(ConfigFile, ModuleSelectionTable) {
  // extract is the folder expected afterwards, with "" meaning it stays "before". restart and
  // progress show whether the chosen module overrides the starting values 1 and 7.
  struct Row {
    const char* fixture;
    const char* module;
    bool found;
    const char* extract;  // "" = untouched ("before")
    const char* installedBy;
    int restart;   // starts at 1
    int progress;  // starts at 7
  };
  // The module name matches case-sensitively, so "second" is not found. A name that is not found
  // returns false and leaves extract_folder, restart and progress as they were. With an empty
  // name, the first module is chosen even when it has no name.
  const Row rows[] = {
      {"config.xml", "Driver", true, "TavroDriver", "WZM", 2, 0},
      {"config.xml", "Second", true, "Second", "QLM", 1, 1},
      {"config.xml", "second", false, "", "WZM", 1, 7},
      {"config.xml", "Missing", false, "", "WZM", 1, 7},
      {"unnamed_first.xml", "", true, "Unnamed", "WZM", 1, 7},
      {"unnamed_first.xml", "Named", true, "Named", "WZM", 1, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.fixture) + " / " + r.module);
    ConfigurationAttributes a;
    a.extract_folder = wxS("before");
    a.system_restart = 1;
    a.show_progress = 7;
    EXPECT_EQ(ParseConfigFileAndGetInstallationDetails(W(Fixture(r.fixture)), W(r.module), &a),
              r.found);
    // An empty row string stands for the untouched "before" value.
    EXPECT_EQ(a.extract_folder, W(*r.extract ? r.extract : "before"));
    EXPECT_EQ(a.installed_by, W(r.installedBy));
    EXPECT_EQ(a.system_restart, r.restart);
    EXPECT_EQ(a.show_progress, r.progress);
  }
}

// Unusable documents: false, nothing written, nothing logged (no hang on a pipe).
TEST(ConfigFile, UnusableDocumentsTable) {
  TempDir tmp;
  // A fifo that the reader must refuse without blocking on its open.
  ASSERT_EQ(::mkfifo(tmp.file("fifo.xml").c_str(), 0600), 0);
  PlantLinksAndAGiant(tmp);
  // The link planted by the helper points at the product master fixture. It is replaced with a
  // link to a valid config.xml, so only the link itself can cause the refusal.
  ASSERT_EQ(::unlink(tmp.file("link.xml").c_str()), 0);
  ASSERT_EQ(::symlink(Fixture("config.xml").c_str(), tmp.file("link.xml").c_str()), 0);
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"missing.xml", std::nullopt},
      {"fifo.xml", std::nullopt},
      {"zero.xml", std::nullopt},
      {"link.xml", std::nullopt},
      {"giant.xml", std::nullopt},
      {"broken.xml", "<modules><module>"},
      {"wrongroot.xml", "<products><module><extract_folder>x</extract_folder></module></products>"},
      {"nomodule.xml", "<modules><modul><extract_folder>x</extract_folder></modul></modules>"},
      {"bomb.xml", ReadFile(Fixture("billion_laughs.xml"))},
  };
  // Every row must return false, print nothing, and leave the attributes exactly as they started.
  for (const auto& [name, content] : rows) {
    SCOPED_TRACE(name);
    if (content) {
      ASSERT_TRUE(WriteFile(tmp.file(name), *content));
    }
    ConfigurationAttributes a;
    a.extract_folder = wxS("before");
    EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(tmp.file(name), [&] {
      ::testing::internal::CaptureStdout();
      // Unlike the product master reader, this one logs nothing on stdout for any of these rows.
      EXPECT_FALSE(ParseConfigFileAndGetInstallationDetails(W(tmp.file(name)), wxS(""), &a));
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }));
    EXPECT_EQ(a.extract_folder, wxS("before"));
    EXPECT_TRUE(a.preinstall_cmds.empty());
  }
  // A null destination yields false even for a readable, valid document.
  EXPECT_FALSE(
      ParseConfigFileAndGetInstallationDetails(W(Fixture("config.xml")), wxS(""), nullptr));
}

// --- CheckInstallerPrerequisites ---

Product MakeProduct(const char* shortName, const char* display, int buttonId, const char* installed,
                    const char* available, int workflow = 3) {
  // The workflow defaults to 3, which most prerequisite rows use for the product whose config is
  // checked.
  Product p;
  p.SetShortName(W(shortName));
  p.SetDisplayName(W(display));
  p.SetButtonId(buttonId);
  p.SetInstalledVersion(W(installed));
  p.SetAvailableVersion(W(available));
  p.SetInstallationWorkflow(workflow);
  return p;
}

std::string App(const char* type, const char* shortName, const char* required,
                const std::string& more = "") {
  // Spaces around the short name and the required version show that the check trims these fields
  // before comparing.
  return std::string("<app><version type=\"") + type + "\"><app_short_name> " + shortName +
         " </app_short_name><required_version> " + required + " </required_version>" + more +
         "</version></app>";
}

// A config.xml whose first module declares `prerequisites`; a second module with an
// unmet prerequisite shows that only the first module is read.
std::string Prerequisites(const std::string& prerequisites) {
  // The second module requires KDQ 99, which the list never meets. A row that holds therefore
  // shows that only the first module's prerequisites are read.
  return "<modules><module><client><prerequisites>" + prerequisites +
         "</prerequisites></client></module><module><client><prerequisites><installed_apps>" +
         App("WZM", "KDQ", "99") + "</installed_apps></prerequisites></client></module></modules>";
}

// Wraps the apps in <installed_apps> inside a first module's prerequisites.
std::string Apps(const std::string& apps) {
  return Prerequisites("<installed_apps>" + apps + "</installed_apps>");
}

TEST(Prerequisites, Table) {
  // The updater's list: a standalone application and two main products whose
  // sub-products share a short name (the later one counts).
  std::vector<Product> list;
  // KDQ has 5.0 installed and 5.2 available. A queued install raises it to 5.2, so a requirement
  // of 5.1 holds and 5.3 fails.
  list.push_back(MakeProduct("KDQ", "Tavro Dravonel", 6017, "5.0", "5.2"));
  // Workflow 2 with a manage-mode version of 3.0: a queued install of this product counts as 3.0,
  // above its available 1.5.
  Product managed = MakeProduct("MMV", "Managed", 6030, "1.0", "1.5", 2);
  managed.SetManageModeVersion(wxS("3.0"));
  list.push_back(managed);
  // Two main products, each with a QLM sub-product. The later one's 1.0 is what counts, so
  // requiring 2.0 fails even though the first has 9.0.
  for (const char* installed : {"9.0", "1.0"}) {
    Product main = MakeProduct("GXB", "Extended", 6000, "", "");
    main.SetIsStandalone(false);
    main.SubProducts.push_back(MakeProduct("QLM", "Tavro Quillom", 6018, installed, "9.5"));
    list.push_back(main);
  }
  using Queue = std::deque<std::map<wxString, int>>;
  // Every failure message starts with this text, followed by the display name, the required
  // version and "or higher to be installed on the system."
  const std::string needs = "Installation of Tavro Driver software requires ";
  struct Row {
    const char* name;
    std::optional<std::string> config;  // nothing: no config.xml
    Queue queue;
    bool holds;
    std::string message;  // after the call; it starts as "none"
    int workflow = 3;
  };
  // One queued request: install (OPERATION 1) of the product with button id 6017, which is KDQ.
  const Queue install6017 = {{{wxS("SUB_PKG_ID"), 6017}, {wxS("OPERATION"), 1}}};
  // A request for 6017 with another operation, or with no operation, makes the check fail even
  // when the installed 5.0 would meet 1.0. Requests for other ids are ignored, and the first
  // matching request decides. An <app> whose first element is not <version>, or a <version>
  // without a type, is skipped. Whitespace in a pretty-printed app does not hide its version.
  // Checking stops at the first failure, whose message is the one kept.
  const Row rows[] = {
      {"no config file", std::nullopt, {}, false, "Failed to load config file!"},
      {"broken", "<modules><module>", {}, false, "Failed to load config file!"},
      {"wrong root", "<products><module/></products>", {}, false, "Failed to load config file!"},
      {"no module", "<modules><modul/></modules>", {}, false, "Failed to load config file!"},
      {"no prerequisites", "<modules><module/></modules>", {}, true, "none"},
      {"unlisted product", Apps(App("WZM", "NOPE", "1.0")), {}, true, "none"},
      {"installed is enough", Apps(App("WZM", "KDQ", "5.0")), {}, true, "none"},
      {"installed too old",
       Apps(App("WZM", "KDQ", "5.1")),
       {},
       false,
       needs + "Tavro Dravonel 5.1 or higher to be installed on the system."},
      {"queued install is enough", Apps(App("WZM", "KDQ", "5.1")), install6017, true, "none"},
      {"queued install too old", Apps(App("WZM", "KDQ", "5.3")), install6017, false,
       needs + "Tavro Dravonel 5.3 or higher to be installed on the system."},
      {"queued other operation",
       Apps(App("WZM", "KDQ", "1.0")),
       {{{wxS("SUB_PKG_ID"), 6017}, {wxS("OPERATION"), 2}}},
       false,
       needs + "Tavro Dravonel 1.0 or higher to be installed on the system."},
      {"queued without operation",
       Apps(App("WZM", "KDQ", "1.0")),
       {{{wxS("SUB_PKG_ID"), 6017}}},
       false,
       needs + "Tavro Dravonel 1.0 or higher to be installed on the system."},
      {"other requests ignored",
       Apps(App("WZM", "KDQ", "5.0")),
       {{{wxS("OPERATION"), 2}}, {{wxS("SUB_PKG_ID"), 1}, {wxS("OPERATION"), 2}}},
       true,
       "none"},
      {"first matching request decides",
       Apps(App("WZM", "KDQ", "5.0")),
       {{{wxS("SUB_PKG_ID"), 6017}, {wxS("OPERATION"), 2}}, install6017[0]},
       false,
       needs + "Tavro Dravonel 5.0 or higher to be installed on the system."},
      {"managed workflow installs its manage-mode version",
       Apps(App("WZM", "MMV", "2.0")),
       {{{wxS("SUB_PKG_ID"), 6030}, {wxS("OPERATION"), 1}}},
       true,
       "none"},
      {"later sub-product wins",
       Apps(App("WZM", "QLM", "2.0")),
       {},
       false,
       needs + "Tavro Quillom 2.0 or higher to be installed on the system."},
      {"custom holds",
       Apps(App("CUSTOM", "WZM", "99", "<allow_64_bit>false</allow_64_bit>")),
       {},
       true,
       "none",
       1},
      {"platform kind not installed",
       Apps(App("PATH", "Thing", "1.0", "<version_path>/nowhere</version_path>")),
       {},
       false,
       needs + "Thing 1.0 or higher to be installed on the system."},
      {"first child not version",
       Apps("<app><note/>" + App("WZM", "KDQ", "9") + "</app>"),
       {},
       true,
       "none"},
      {"pretty-printed app",
       Apps("<app>\n  <version type=\"WZM\">\n    <app_short_name>KDQ</app_short_name>\n"
            "    <required_version>9</required_version>\n  </version>\n</app>"),
       {},
       false,
       needs + "Tavro Dravonel 9 or higher to be installed on the system."},
      {"version without type",
       Apps("<app><version><app_short_name>KDQ</app_short_name>"
            "<required_version>9</required_version></version></app>"),
       {},
       true,
       "none"},
      {"ports on a new install", Prerequisites("<ports> 80,443 </ports>"), {}, true, "none", 1},
      {"first failure ends",
       Apps(App("WZM", "KDQ", "9") + App("PATH", "Thing", "1.0")),
       {},
       false,
       needs + "Tavro Dravonel 9 or higher to be installed on the system."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir pkg;
    if (r.config) {
      ASSERT_TRUE(WriteFile(pkg.file("config.xml"), *r.config));
    }
    // Each row checks a fresh product. Its package folder holds the row's config.xml, and its
    // workflow comes from the row.
    Product product = MakeProduct("DRV", "Tavro Driver", 6050, "", "2.0", r.workflow);
    product.SetPkgSaveDir(W(pkg.path()));
    Queue queue = r.queue;
    // The message starts as "none". Rows that hold expect it unchanged, and failing rows expect it
    // replaced.
    wxString message = wxS("none");
    EXPECT_EQ(CheckInstallerPrerequisites(product, list, queue, message), r.holds);
    EXPECT_EQ(message, W(r.message));
    // The queue is compared entry by entry with the row's copy, so any change the check makes to
    // it fails here.
    EXPECT_EQ(queue.size(), r.queue.size()) << "the queue is only read";
    for (size_t i = 0; i < queue.size(); ++i) EXPECT_EQ(queue[i], r.queue[i]);
  }
}

}  // namespace

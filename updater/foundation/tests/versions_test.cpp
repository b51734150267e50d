// Version comparison, the workflow rule, package codes, version lists and the installed
// applications read through the real uninstaller stand-in.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/app.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/driverbackup.h"
#include "foundation/versions.h"
#include "platform/paths.h"
#include "catalogue_text.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wx_base_environment.h"

namespace {

using tavro::testing::ReadFile;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

using tavro::testing::W;

// Each row is checked in both orders, and the swapped order must give the negated result. For
// example, "5.10" against "5.9" compares the parts 10 and 9 as numbers and gives 1. A plain text
// comparison would give -1.
TEST(CompareVersions, TableAndAntisymmetry) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  };
  // The rows pin these rules. Leading zeros and blanks around a part do not count. A missing
  // trailing part equals 0, so "1." equals "1". An empty middle part, as in "1..2", does not equal
  // 0.
  const Case cases[] = {
      // The documented cases.
      {"6.3.0.001", "6.3.0.1", 0},
      {"5.10", "5.9", 1},
      {"", "1.0", -1},
      {"1.0", "", 1},
      {"", "", 0},
      {"A", "a", -1},
      {"5.0a", "5.0b", -1},
      {"5.10a", "5.9", 1},
      {"5.x", "5.0", -1},
      {" 6 . 2 ", "6.2", 0},
      // Unequal numbers of parts: the shorter text reads 0 for its missing parts.
      {"6.2", "6.2.1", -1},
      {"6.2", "6.2.0", 0},
      {"6.2", "6.2.0.0", 0},
      {"6.2.0.1", "6.2", 1},
      {"1.", "1.5", -1},
      {"1.", "1", 0},
      {"6.2", "6.2.x", 1},
      {"6.2", "6.2.0a", -1},
      {"6", "5.9.9", 1},
      // Numbers against texts, signs and the 64-bit range.
      {"-1", "x", -1},
      {"+5", "5", 0},
      {"99999999999999999999", "1", -1},
      {"9223372036854775807", "9223372036854775806", 1},
      {"1..2", "1.0.2", -1},
  };
  // The failure message names both texts, so a wrong row can be found among the two dozen rows.
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(W(c.a), W(c.b)), c.result) << c.a << " vs " << c.b;
    // The mirrored check catches a comparison that only works in one direction.
    EXPECT_EQ(CompareVersions(W(c.b), W(c.a)), -c.result) << c.b << " vs " << c.a;
  }
  // Antisymmetry over every pair of texts of the table, and each text equals itself.
  std::vector<wxString> texts;
  // The comma operator pushes both texts of a row. The table's 24 rows give 48 texts, duplicates
  // included.
  for (const auto& c : cases) texts.push_back(W(c.a)), texts.push_back(W(c.b));
  // This checks every ordered pair, 48 × 48 = 2304 in all. Texts from different rows are compared
  // too, which the table itself never does.
  for (const auto& x : texts) {
    EXPECT_EQ(CompareVersions(x, x), 0) << x;
    for (const auto& y : texts)
      EXPECT_EQ(CompareVersions(x, y), -CompareVersions(y, x)) << x << " vs " << y;
  }
}

// All four pointers must be non-null. The patch counts as available exactly when the available
// patch text is non-empty.
Product Standalone(const char* installed, const char* available, const char* installedPatch,
                   const char* availablePatch) {
  Product p;
  p.SetIsStandalone(true);
  p.SetInstalledVersion(W(installed));
  p.SetAvailableVersion(W(available));
  p.SetInstalledPatchVersion(W(installedPatch));
  p.SetAvailablePatchVersion(W(availablePatch));
  p.SetIsPatchAvailable(*availablePatch != '\0');
  return p;
}

// The "equal, newer patch" row has an empty installed patch and an available patch of "1", and
// gives 3. The "fewer parts" row relies on CompareVersions treating "5.0" and "5.0.0" as equal, so
// it expects the same result as "equal, same patch".
TEST(Workflows, StandaloneTable) {
  struct Case {
    const char* what;
    Product p;
    int workflow;
    bool patchCleared;
  };
  const Case cases[] = {
      {"nothing installed", Standalone("", "5.0", "", "2"), 1, true},
      {"equal, newer patch", Standalone("5.0", "5.0", "", "1"), 3, false},
      {"equal, same patch", Standalone("5.0", "5.0", "1", "1"), 2, false},
      {"older", Standalone("4.9", "5.0", "", ""), 3, false},
      {"newer than offered", Standalone("5.1", "5.0", "", ""), 2, false},
      {"fewer parts, same version", Standalone("5.0", "5.0.0", "", ""), 2, false},
  };
  // Each case is copied, because the table is const and the workflow rule writes into the product.
  for (auto c : cases) {
    AnalyseAndSetWorkflowsForProduct(&c.p);
    EXPECT_EQ(c.p.GetInstallationWorkflow(), c.workflow) << c.what;
    // Only rows marked as cleared check the patch state. The other rows make no claim about it.
    if (c.patchCleared) {
      EXPECT_TRUE(c.p.GetAvailablePatchVersion().empty()) << c.what;
      EXPECT_FALSE(c.p.IsPatchAvailable()) << c.what;
    }
  }
}

// Every application gets an available patch of "7". This lets the package tests see whether the
// workflow rule cleared it.
Product Package(const char* installed, const char* available,
                std::vector<std::pair<const char*, const char*>> apps) {
  Product p;
  p.SetShortName(wxS("GXB"));
  p.SetIsStandalone(false);
  p.SetInstalledVersion(W(installed));
  p.SetAvailableVersion(W(available));
  for (const auto& [inst, avail] : apps) {
    Product s;
    s.SetInstalledVersion(W(inst));
    s.SetAvailableVersion(W(avail));
    s.SetAvailablePatchVersion(wxS("7"));
    p.SubProducts.push_back(s);
  }
  return p;
}

// The package's workflow follows its applications, not only its own version. In the third row the
// package version is empty, yet the package expects 3 because one application has 5.0 installed.
// In both mixed rows the missing application expects 2.
TEST(Workflows, PackageTable) {
  struct Case {
    const char* what;
    Product p;
    int workflow;
    std::vector<int> apps;
  };
  const Case cases[] = {
      {"no application installed, older package",
       Package("1.0", "2.0", {{"", "5.0"}, {"", "3.0"}}),
       1,
       {1, 1}},
      {"update where one application is missing",
       Package("1.0", "2.0", {{"4.0", "5.0"}, {"", "3.0"}}),
       3,
       {3, 2}},
      {"package version empty, an application installed",
       Package("", "2.0", {{"5.0", "5.0"}, {"", "3.0"}}),
       3,
       {3, 2}},
      {"package current, applications current", Package("2.0", "2.0", {{"5.0", "5.0"}}), 2, {2}},
      {"nothing at all installed", Package("", "2.0", {{"", "5.0"}}), 1, {1}},
  };
  // The case is copied for the same reason as in the standalone table.
  for (auto c : cases) {
    AnalyseAndSetWorkflowsForProduct(&c.p);
    EXPECT_EQ(c.p.GetInstallationWorkflow(), c.workflow) << c.what;
    ASSERT_EQ(c.p.SubProducts.size(), c.apps.size());
    for (size_t i = 0; i < c.apps.size(); ++i) {
      EXPECT_EQ(c.p.SubProducts[i].GetInstallationWorkflow(), c.apps[i]) << c.what << " app " << i;
      // Only when the whole package expects 1 must every application's patch "7" be gone.
      if (c.workflow == 1) {
        EXPECT_TRUE(c.p.SubProducts[i].GetAvailablePatchVersion().empty());
      }
    }
  }
}

// Whether a row offers its product's package for download, as the workflow rule leaves the
// products: an update of a standalone product is its newer version; of a package, an update of
// one of its applications; and nothing without both halves of the package's name.
TEST(OffersDownload, Table) {
  // The download address and file name are set before the workflow rule runs. The product is then
  // analysed with both halves of its package name present.
  auto record = [](const char* installed, const char* available) {
    Product p;
    p.SetInstalledVersion(installed);
    p.SetAvailableVersion(available);
    p.SetPkgURL(wxS("https://127.0.0.1:9/p.dmg"));
    p.SetDownloadFileName(wxS("p.dmg"));
    AnalyseAndSetWorkflowsForProduct(&p);
    return p;
  };
  // The product is taken by value. The named halves are cleared after the workflow is already set,
  // so only OffersDownload sees them missing.
  auto without = [](Product p, bool url, bool name) {
    if (url) p.SetPkgURL(wxString());
    if (name) p.SetDownloadFileName(wxString());
    return p;
  };
  // The installed and available versions are equal. The product is analysed a second time after
  // the patch is added, so its workflow reflects that patch, and the table then expects no
  // download.
  Product patchOnly = record("6.3", "6.3");
  patchOnly.SetAvailablePatchVersion(wxS("1"));
  AnalyseAndSetWorkflowsForProduct(&patchOnly);
  // The applications' patch "7" is cleared here. That leaves only the version differences to
  // decide whether an application has an update.
  auto package = [&](const char* installed, const char* available,
                     std::vector<std::pair<const char*, const char*>> apps) {
    Product p = Package(installed, available, apps);
    for (Product& app : p.SubProducts) app.SetAvailablePatchVersion(wxString());
    p.SetPkgURL(wxS("https://127.0.0.1:9/p.dmg"));
    p.SetDownloadFileName(wxS("p.dmg"));
    AnalyseAndSetWorkflowsForProduct(&p);
    return p;
  };
  struct Case {
    const char* what;
    Product p;
    bool offers;
  };
  const Case cases[] = {
      {"new to the system", record("", "6.3"), true},
      {"a newer version", record("6.2", "6.3"), true},
      {"current", record("6.3", "6.3"), false},
      {"a newer version without a package address", without(record("6.2", "6.3"), true, false),
       false},
      {"a newer version without a package file name", without(record("6.2", "6.3"), false, true),
       false},
      {"new to the system without a package address", without(record("", "6.3"), true, false),
       false},
      // The row of a standalone product offers its newer version, not a patch of the same one.
      {"a patch of the installed version", patchOnly, false},
      {"a package with an application's update", package("1.0", "2.0", {{"4.0", "5.0"}}), true},
      {"a newer package whose applications are current", package("1.0", "2.0", {{"5.0", "5.0"}}),
       false},
      {"an application's update without a package file name",
       without(package("1.0", "2.0", {{"4.0", "5.0"}}), false, true), false},
  };
  // The workflow the rule chose is printed, so a wrong answer can be traced to the workflow that
  // caused it.
  for (const Case& c : cases)
    EXPECT_EQ(tavro::foundation::OffersDownload(c.p), c.offers)
        << c.what << " (workflow " << c.p.GetInstallationWorkflow() << ")";
}

// Each row passes three application version texts, any of which may be empty. When all three are
// empty the code is empty. The other rows pin the code expected for each combination.
TEST(PackageCode, Table) {
  struct Case {
    const char* k;
    const char* q;
    const char* j;
    const char* code;
  };
  const Case cases[] = {
      {"5.5.21", "", "", "59"}, {"5.10.0", "", "", "51"},   {"", "3.2.0", "", "49"},
      {"", "", "", ""},         {"4.9", "3.7.0", "", "49"}, {"5.7.0.12", "", "", "61"},
      {"", "3.5.1", "", "58"},  {"", "", "6.1.1", "58"},    {"", "", "6.1", "57"},
      {"", "", "5.7.2", "49"},  {"", "", "6.3.0", "61"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetPackageCodeBasedOnApplicationVersions(W(c.k), W(c.q), W(c.j)), W(c.code))
        << c.k << "|" << c.q << "|" << c.j;
}

// The table shows how lines map to keys. A line whose name begins with "Dravonel" fills KDQ,
// "Quillom" fills QLM, and "Tavro Morvish" fills QJP. The value is everything after the first
// colon, so further colons are kept. A leading blank before the name stops the match.
TEST(InstalledApplicationsReport, ParserTable) {
  const std::string longVersion(1991, '7');  // "Dravonel:" + 1991 digits = 2000 bytes
  struct Case {
    const char* what;
    std::string output;
    const char *kdq, *qlm, *qjp;  // nullptr: absent
  };
  const Case cases[] = {
      {"trailing blank cut", "Dravonel 6:6.5.0.12 \n", "6.5.0.12", nullptr, nullptr},
      {"leading blank in the name", " Dravonel:1\n", nullptr, nullptr, nullptr},
      {"leading blank of the version kept", "Quillom: 3.5\r\n", nullptr, " 3.5", nullptr},
      {"bare line feeds and lines without a colon", "\n\nTavro Morvish 6.2\nTavro Morvish:6.2.0\n",
       nullptr, nullptr, "6.2.0"},
      {"later line wins, other makers ignored",
       "Dravonel:1\nOther:9\nDravonel:2\nTavro Morvish X:a:b\n", "2", nullptr, "a:b"},
      {"no final line feed", "Quillom:3.7.0", nullptr, "3.7.0", nullptr},
      {"not UTF-8", "Dravonel:\xff\xfe\n", nullptr, nullptr, nullptr},
      {"a 2,000-byte line: the first 1023 bytes count", "Dravonel:" + longVersion + "\nQuillom:1\n",
       nullptr, "1", nullptr},
  };
  // The map is rebuilt for each case, so one case's keys never carry over into the next.
  for (const auto& c : cases) {
    const ZuvStringMap m = tavro::foundation::ParseInstalledApplicationsReport(c.output);
    // A null expectation requires the key to be absent. Otherwise the key must be present and hold
    // exactly the expected text.
    auto check = [&](const char* key, const char* want) {
      auto it = m.find(W(key));
      if (want == nullptr)
        EXPECT_TRUE(it == m.end()) << c.what << " " << key;
      else if (it == m.end())
        ADD_FAILURE() << c.what << ": no " << key;
      else
        EXPECT_EQ(it->second, W(want)) << c.what << " " << key;
    };
    // This is a starts-with test on the case's name. For the long line only the first 1023 bytes
    // are read, so KDQ keeps 1023 - 9 = 1014 digits. The row's null for KDQ is not used, and the
    // following Quillom line must still parse.
    if (std::string(c.what).rfind("a 2,000", 0) == 0) {
      ASSERT_EQ(m.count(wxS("KDQ")), 1u);
      EXPECT_EQ(m.at(wxS("KDQ")), W(longVersion.substr(0, 1023 - 9).c_str()));
    } else {
      check("KDQ", c.kdq);
    }
    check("QLM", c.qlm);
    check("QJP", c.qjp);
  }
}

// SetUp gives the application its name, which the user data folder path depends on. It also points
// resources at the build's folder, and TearDown clears that override again.
class CatalogueFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    wxAppConsole::GetInstance()->SetAppName(wxS("Tavro Driver Updater"));
    tavro::paths::OverrideResourcesDirectory(UPDATER_APP_RESOURCES);
  }
  void TearDown() override { tavro::paths::OverrideResourcesDirectory(""); }
  // This is the same folder the application derives from HOME and its name. The manage mode test
  // writes its lists under it.
  std::string dataDir() const {
    return home_ + "/Library/Application Support/Tavro Driver Updater";
  }

  // The members are initialised in declaration order. tmp_ must come before home_ and the
  // environment guards that use its paths. The guards are destroyed first, so the environment is
  // restored before the folder goes away.
  TempDir tmp_;
  std::string home_ = tmp_.mkdir("home");
  ScopedEnv homeEnv_{"HOME", home_.c_str()};
  ScopedEnv rootEnv_{"TAVRO_SYSTEM_ROOT", tmp_.mkdir("root").c_str()};
  // The uninstaller reads its installed applications from this JSON file. It writes each call's
  // arguments to the log file, which the tests read back.
  ScopedEnv fixtureEnv_{"TAVRO_UNINSTALLER_FIXTURE", tmp_.file("apps.json").c_str()};
  ScopedEnv logEnv_{"TAVRO_UNINSTALLER_LOG", tmp_.file("calls.log").c_str()};
};

// The applications always come in the order KDQ, QLM, QJP. The tests index SubProducts 0 to 2 by
// this order. Nothing is marked as installed.
Product GxbPackage() {
  Product p;
  p.SetShortName(wxS("GXB"));
  p.SetDisplayName(wxS("Tavro Extended Applications"));
  p.SetIsStandalone(false);
  p.SetAvailableVersion(wxS("2.0"));
  for (const char* name : {"KDQ", "QLM", "QJP"}) {
    Product s;
    s.SetShortName(W(name));
    s.SetAvailableVersion(wxS("9.0"));
    p.SubProducts.push_back(s);
  }
  return p;
}

TEST_F(CatalogueFolders, InstalledApplicationsThroughTheRealUninstaller) {
  // The line is 8 + 1992 = 2000 bytes. Cut to 1023 bytes it leaves 1015 threes, which is the value
  // checked below.
  const std::string longLine = "Quillom:" + std::string(1992, '3');
  // The empty entry and the entry without a colon must be skipped without affecting the three that
  // parse.
  ASSERT_TRUE(WriteFile(tmp_.file("apps.json"),
                        "{\"installedApps\": [\"Dravonel 6:5.5.21 \", \"\", \"no colon\", \"" +
                            longLine + "\", \"Tavro Morvish:6.2\"]}"));
  // A full name that a shell would take apart and run.
  const char kName[] = "x'y \"z\" $(touch p)";
  tavro::foundation::ScopedUserFullName name(W(kName));
  const std::string cwd = tmp_.mkdir("cwd");
  // The test moves into an empty folder. If a shell ran "$(touch p)", the file p would appear
  // there and be caught by the checks below.
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(cwd.c_str()), 0);

  Product p = GxbPackage();
  GetGXBApplicationVersions(&p);
  // The old working directory is restored right after the call, before any expectation can end the
  // test.
  ASSERT_EQ(::chdir(old), 0);

  EXPECT_EQ(p.SubProducts[0].GetInstalledVersion(), wxS("5.5.21"));
  EXPECT_EQ(p.SubProducts[1].GetInstalledVersion(), W(std::string(1023 - 8, '3').c_str()));
  EXPECT_EQ(p.SubProducts[2].GetInstalledVersion(), wxS("6.2"));
  EXPECT_EQ(p.GetInstalledPkgCode(), wxS("59"));
  EXPECT_EQ(p.GetInstalledVersion(), wxS(""))
      << "outside manage mode only the applications have one";

  // The log shows the name arriving after "-s" exactly as given, quotes and $( ) included.
  EXPECT_EQ(ReadFile(tmp_.file("calls.log")),
            "[\"-s\",\"x'y \\\"z\\\" $(touch p)\",\"-getInstalledApps\"]\n")
      << "the name reaches the tool as one argument";
  EXPECT_FALSE(std::filesystem::exists(cwd + "/p")) << "nothing ran the name";
  EXPECT_TRUE(std::filesystem::is_empty(cwd));

  // The list is copied, so changing a version here leaves p untouched.
  std::vector<Product> apps = p.SubProducts;
  EXPECT_TRUE(CheckValidityOfInstalledApplicationVersions(&apps));
  // With the other two versions unchanged, QJP at "6.2" is accepted and "6.3" is rejected.
  apps[2].SetInstalledVersion(wxS("6.3"));
  EXPECT_FALSE(CheckValidityOfInstalledApplicationVersions(&apps));
}

TEST_F(CatalogueFolders, InstalledVersionsFromThePackageVersionPlist) {
  ASSERT_TRUE(WriteFile(tmp_.file("apps.json"),
                        "{\"installedApps\": [\"Dravonel:5.5.1\", \"Quillom:3.5.0\"]}"));
  // These entries are keyed by the product's display name. The lookup below uses that name to find
  // them.
  AddProductInfoToPackageVersionPlist(wxS("Tavro Hot Folders"),
                                      {{wxS("version"), wxS("2.1")}, {wxS("sp_version"), wxS("")}});
  AddProductInfoToPackageVersionPlist(
      wxS("Tavro Extended Applications"),
      {{wxS("sp_version"), wxS("4")}, {wxS("sp_apps"), wxS("KDQ,QJP")}});

  Product standalone;
  standalone.SetDisplayName(wxS("Tavro Hot Folders"));
  // The old "stale" value is replaced by the plist's "2.1". Comparing 2.1 with 2.2 gives 3.
  standalone.SetInstalledVersion(wxS("stale"));
  standalone.SetAvailableVersion(wxS("2.2"));
  GetApplicationVersionsAndSetWorkflowForProduct(&standalone);
  EXPECT_EQ(standalone.GetInstalledVersion(), wxS("2.1"));
  EXPECT_EQ(standalone.GetInstallationWorkflow(), 3);

  // A display name that has no plist entry gives an empty installed version and workflow 1.
  Product unknown;
  unknown.SetDisplayName(wxS("Not Installed"));
  unknown.SetAvailableVersion(wxS("1.0"));
  GetApplicationVersionsAndSetWorkflowForProduct(&unknown);
  EXPECT_EQ(unknown.GetInstalledVersion(), wxS(""));
  EXPECT_EQ(unknown.GetInstallationWorkflow(), 1);

  // The patch "4" goes to the package. An application gets it only when it is both installed
  // according to the JSON file and named in sp_apps.
  Product gxb = GxbPackage();
  GetApplicationVersionsAndSetWorkflowForProduct(&gxb);
  EXPECT_EQ(gxb.GetInstalledPatchVersion(), wxS("4"));
  EXPECT_EQ(gxb.SubProducts[0].GetInstalledPatchVersion(), wxS("4")) << "KDQ installed and named";
  EXPECT_EQ(gxb.SubProducts[1].GetInstalledPatchVersion(), wxS("")) << "QLM not named";
  EXPECT_EQ(gxb.SubProducts[2].GetInstalledPatchVersion(), wxS("")) << "QJP not installed";
  EXPECT_EQ(gxb.GetInstallationWorkflow(), 3);
  EXPECT_EQ(gxb.GetInstalledPkgCode(), wxS("58"));
}

TEST_F(CatalogueFolders, UninstallerFaultsGiveEmptyVersions) {
  // The cases are a failing call, an empty output and a file that is not JSON. Each starts from
  // "stale" values, so the test shows they are overwritten with empty text rather than left in
  // place.
  const char* fixtures[] = {
      "{\"installedApps\": [\"Dravonel:5.5.21\"], \"faults\": {\"getInstalledApps\": {\"fail\": "
      "3}}}",
      "{\"installedApps\": [\"Dravonel:5.5.21\"], \"faults\": {\"getInstalledApps\": {\"empty\": "
      "true}}}",
      "not json",
  };
  for (const char* fixture : fixtures) {
    ASSERT_TRUE(WriteFile(tmp_.file("apps.json"), fixture));
    std::vector<Product> apps = GxbPackage().SubProducts;
    apps[0].SetInstalledVersion(wxS("stale"));
    wxString code = wxS("stale");
    GetInstalledGXBApplicationVersions(&apps, &code, nullptr);
    EXPECT_EQ(apps[0].GetInstalledVersion(), wxS("")) << fixture;
    EXPECT_EQ(code, wxS("")) << fixture;
  }
  // A tool that is not there at all.
  tavro::paths::OverrideResourcesDirectory(tmp_.mkdir("empty-resources"));
  EXPECT_TRUE(tavro::foundation::ReadInstalledApplicationsReport().empty());
}

TEST_F(CatalogueFolders, VersionListsTable) {
  const std::string list = tmp_.file("macver.list");
  // "no equals here" is skipped. The name "OSX Dravonel  " still matches its key despite the
  // trailing blanks. The value keeps its leading blank but loses the trailing tab, blank and "\r".
  ASSERT_TRUE(WriteFile(list,
                        "no equals here\n"
                        "package_version_old=1\n"
                        "package_version=2.5 \r\n"
                        "OSX Dravonel  = 5.5.1\t\n"
                        "sp_apps=KDQ,QJP\n"));
  struct Case {
    const char* key;
    const char* value;
  };
  // An empty key matches the first line that has an equals sign, so it also gives "1".
  const Case cases[] = {
      {"package_version", "1"},  // the first name that starts with the key wins
      {"OSX Dravonel", " 5.5.1"}, {"sp_apps", "KDQ,QJP"}, {"missing", ""}, {"", "1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetVersionFromInfoFile(W(list.c_str()), W(c.key)), W(c.value)) << c.key;
  // A missing file gives empty text rather than an error.
  EXPECT_EQ(GetVersionFromInfoFile(W(tmp_.file("none").c_str()), wxS("x")), wxS(""));
}

TEST_F(CatalogueFolders, ManageModeVersions) {
  Product p = GxbPackage();
  // Before the resources folder exists, the call returns false and the path lookup returns empty
  // text.
  EXPECT_FALSE(GetManageModeApplicationVersions(&p)) << "no resources folder";
  EXPECT_EQ(GetManageModeResourcesPathIfAvailable(wxString()), wxS(""));

  // This is the Updates folder under dataDir(). The patch list written next goes there.
  const std::string osx =
      tmp_.mkdir("home/Library/Application Support/Tavro Driver Updater/resources/OSX/Updates");
  // KDQ reads the "OSX Dravonel" line and QLM reads "OSX ZUV Quillom". QJP has no line, so its
  // manage mode version stays empty.
  ASSERT_TRUE(WriteFile(dataDir() + "/resources/OSX/macver.list",
                        "package_version=2.1\nOSX Dravonel=5.6.0\nOSX ZUV Quillom=3.6.0\n"
                        "Tavro Software Uninstaller=1.4\n"));
  // The patch "3" goes to the package, and to the applications only where sp_apps names them,
  // which here is only QLM.
  ASSERT_TRUE(WriteFile(osx + "/ver.list", "sp_version=3\nsp_apps=QLM\n"));
  ASSERT_TRUE(GetManageModeApplicationVersions(&p));
  EXPECT_EQ(p.GetManageModeversion(), wxS("2.1"));
  EXPECT_EQ(p.SubProducts[0].GetManageModeversion(), wxS("5.6.0"));
  EXPECT_EQ(p.SubProducts[1].GetManageModeversion(), wxS("3.6.0"));
  EXPECT_EQ(p.SubProducts[2].GetManageModeversion(), wxS(""));
  EXPECT_EQ(p.GetManageModePatchVersion(), wxS("3"));
  EXPECT_EQ(p.SubProducts[0].GetManageModePatchVersion(), wxS(""));
  EXPECT_EQ(p.SubProducts[1].GetManageModePatchVersion(), wxS("3"));

  const wxString root = GetManageModeResourcesPathIfAvailable(wxString());
  // As the table shows, JQV reads the "Tavro Software Uninstaller" line. An unknown key like WZM
  // gives empty text.
  EXPECT_EQ(GetApplicationVersionFromInstaller(root, wxS("JQV")), wxS("1.4"));
  EXPECT_EQ(GetApplicationVersionFromInstaller(root, wxS("WZM")), wxS(""));
  // Without the list, keys other than the three applications have no package to ask.
  std::filesystem::remove(dataDir() + "/resources/OSX/macver.list");
  EXPECT_EQ(GetApplicationVersionFromInstaller(root, wxS("package_version")), wxS(""));
  EXPECT_EQ(GetApplicationVersionFromInstaller(root, wxS("KDQ")), wxS("")) << "no package either";
}

TEST_F(CatalogueFolders, ApplicationTable) {
  std::vector<Product> products(1);
  // The three applications are appended after the single default product the vector already held,
  // giving four in all.
  InitializeZuvApplications(&products);
  ASSERT_EQ(products.size(), 4u) << "appended after what the list held; no delete utility";
  EXPECT_EQ(products[1].GetShortName(), wxS("KDQ"));
  EXPECT_EQ(products[3].GetShortName(), wxS("QJP"));
  // The icon path is the resources folder, then Images, then the short name with ".png".
  EXPECT_EQ(products[2].GetIconPath(), W(std::string(UPDATER_APP_RESOURCES) + "/Images/QLM.png"));
  // An unknown short name gives an empty installed version.
  EXPECT_EQ(GetInstalledVersionForProduct(wxS("jdf"), wxS("/x")), wxS(""));
}

}  // namespace

namespace {
::testing::Environment* const kWx =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);
}  // namespace

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/product.h"
#include "foundation/wzmconstants.h"

namespace {

// A main product with its own package fields and a patch with different ones.
struct PatchedProduct {
  Product main;
  PatchedProduct() {
    main.SetButtonId(6070);
    main.SetTitle(wxS("Driver"));
    main.SetShortName(wxS("KR5"));
    main.SetPkgURL(wxS("https://own/pkg.dmg"));
    main.SetPkgSize(wxS("100"));
    main.SetMd5Signature(wxS("own-md5"));
    main.SetConfigFileURL(wxS("https://own/config.xml"));
    main.SetDownloadFileName(wxS("own.dmg"));
    main.SetReleaseNotesURL(wxS("https://own/notes"));
    main.SetHasInstallerPrerequisites(false);
    main.SetSpaceRequiredForInstall(10);
    main.SetAvailableVersion(wxS("6.3"));

    Product patch;
    patch.SetTitle(wxS("Patch title"));
    patch.SetShortName(wxS("KR5SP"));
    patch.SetPkgURL(wxS("https://patch/sp.dmg"));
    patch.SetPkgSize(wxS("7"));
    patch.SetMd5Signature(wxS("patch-md5"));
    patch.SetConfigFileURL(wxS("https://patch/config.xml"));
    patch.SetDownloadFileName(wxS("sp.dmg"));
    patch.SetReleaseNotesURL(wxS("https://patch/notes"));
    patch.SetHasInstallerPrerequisites(true);
    patch.SetSpaceRequiredForInstall(3000000000L);
    main.PatchRecord = std::make_shared<Product>(patch);
    main.SetIsPatchAvailable(true);
    main.SetAvailablePatchVersion(wxS("2"));
  }
};

struct Getter {
  const char* name;
  std::function<wxString(const Product&)> get;
  const char* own;
  const char* patch;  // nullptr: the getter never reads the patch record
};

const Getter kGetters[] = {
    {"PkgURL", [](const Product& p) { return p.GetPkgURL(); }, "https://own/pkg.dmg",
     "https://patch/sp.dmg"},
    {"PkgSize", [](const Product& p) { return p.GetPkgSize(); }, "100", "7"},
    {"Md5Signature", [](const Product& p) { return p.GetMd5Signature(); }, "own-md5", "patch-md5"},
    {"ConfigFileURL", [](const Product& p) { return p.GetConfigFileURL(); },
     "https://own/config.xml", "https://patch/config.xml"},
    {"DownloadFileName", [](const Product& p) { return p.GetDownloadFileName(); }, "own.dmg",
     "sp.dmg"},
    {"ReleaseNotesURL", [](const Product& p) { return p.GetReleaseNotesURL(); },
     "https://own/notes", "https://patch/notes"},
    {"HasInstallerPrerequisites",
     [](const Product& p) { return wxString(p.HasInstallerPrerequisites() ? "yes" : "no"); }, "no",
     "yes"},
    {"SpaceRequiredForInstall",
     [](const Product& p) { return wxString::Format("%ld", p.GetSpaceRequiredForInstall()); }, "10",
     "3000000000"},
    {"Title", [](const Product& p) { return p.GetTitle(); }, "Driver", nullptr},
    {"ShortName", [](const Product& p) { return p.GetShortName(); }, "KR5", nullptr},
};

void ExpectGetters(const Product& p, bool patchExpected, const char* when) {
  for (const auto& g : kGetters) {
    const char* want = patchExpected && g.patch ? g.patch : g.own;
    EXPECT_EQ(g.get(p), wxString(want)) << g.name << " " << when;
  }
}

TEST(Product, DefaultConstructed) {
  Product p;
  EXPECT_TRUE(p.IsUiVisible());
  EXPECT_TRUE(p.IsStandalone());
  EXPECT_FALSE(p.HasInstallerPrerequisites());
  EXPECT_FALSE(p.IsPatchAvailable());
  EXPECT_FALSE(p.IsNotifyForCleanInstall());
  EXPECT_EQ(p.GetInstallationWorkflow(), 0);
  EXPECT_EQ(p.GetDownloadStatus(), 0);
  EXPECT_EQ(p.GetInstallStatus(), 0);
  EXPECT_EQ(p.GetButtonId(), 0);
  EXPECT_EQ(p.GetSpaceRequiredForInstall(), 0);
  const wxString texts[] = {p.GetTitle(),
                            p.GetPkgURL(),
                            p.GetPID(),
                            p.GetShortName(),
                            p.GetDisplayName(),
                            p.GetInstalledVersion(),
                            p.GetAvailableVersion(),
                            p.GetManageModeversion(),
                            p.GetPkgSaveDir(),
                            p.GetAvailablePkgCode(),
                            p.GetPluginPath()};
  for (const auto& t : texts) EXPECT_TRUE(t.empty());
  EXPECT_TRUE(p.SubProducts.empty());
  EXPECT_FALSE(p.PatchRecord);
  EXPECT_EQ(p.Configuration.installed_by, wxS("WZM"));
}

TEST(Product, PatchAwareGettersFollowTheFlag) {
  PatchedProduct f;
  ExpectGetters(f.main, true, "with the patch flag set");
  f.main.SetIsPatchAvailable(false);
  ExpectGetters(f.main, false, "after clearing the patch flag");
  EXPECT_TRUE(f.main.PatchRecord) << "clearing the flag leaves the record attached";
  f.main.SetIsPatchAvailable(true);
  ExpectGetters(f.main, true, "with the flag set again");
}

TEST(Product, SettersWriteTheOwnFieldWhilePatched) {
  PatchedProduct f;
  f.main.SetPkgURL(wxS("https://own/new.dmg"));
  EXPECT_EQ(f.main.GetPkgURL(), wxS("https://patch/sp.dmg"));
  f.main.SetIsPatchAvailable(false);
  EXPECT_EQ(f.main.GetPkgURL(), wxS("https://own/new.dmg"));
}

TEST(Product, FlagWithoutRecordAnswersOwnValues) {
  Product p;
  p.SetPkgURL(wxS("https://own/pkg.dmg"));
  p.SetIsPatchAvailable(true);
  EXPECT_EQ(p.GetPkgURL(), wxS("https://own/pkg.dmg"));
}

TEST(Product, CopiesShareThePatchRecordBeyondTheOriginal) {
  auto original = std::make_unique<PatchedProduct>();
  Product copy(original->main);
  Product assigned;
  assigned = original->main;
  EXPECT_EQ(copy.PatchRecord.get(), original->main.PatchRecord.get());
  EXPECT_EQ(assigned.PatchRecord.get(), original->main.PatchRecord.get());
  EXPECT_EQ(copy.GetButtonId(), 6070);
  original.reset();
  ExpectGetters(copy, true, "copy after the original is gone");
  ExpectGetters(assigned, true, "assigned copy after the original is gone");
}

TEST(Product, CopyIsDeepForSubProductsAndConfiguration) {
  Product main;
  Product sub;
  sub.SetShortName(wxS("QLM"));
  main.SubProducts.push_back(sub);
  main.Configuration.preinstall_cmds.push_back(wxS("echo"));
  Product copy = main;
  copy.SubProducts[0].SetShortName(wxS("changed"));
  copy.Configuration.preinstall_cmds.clear();
  EXPECT_EQ(main.SubProducts[0].GetShortName(), wxS("QLM"));
  EXPECT_EQ(main.Configuration.preinstall_cmds.size(), 1u);
}

TEST(Product, VersionDisplayStrings) {
  struct Case {
    const char* version;
    const char* patch;
    const char* display;
  };
  const Case cases[] = {
      {"6.3", "2", "6.3 SP2"},
      {"6.3", "", "6.3"},
      {"", "2", " SP2"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    Product p;
    p.SetInstalledVersion(c.version);
    p.SetInstalledPatchVersion(c.patch);
    p.SetAvailableVersion(c.version);
    p.SetAvailablePatchVersion(c.patch);
    p.SetManageModeVersion(c.version);
    p.SetManageModePatchVersion(c.patch);
    EXPECT_EQ(p.GetInstalledVersionDisplayString(), wxString(c.display))
        << c.version << "/" << c.patch;
    EXPECT_EQ(p.GetAvailableVersionDisplayString(), wxString(c.display))
        << c.version << "/" << c.patch;
    EXPECT_EQ(p.GetManageModeVersionDisplayString(), wxString(c.display))
        << c.version << "/" << c.patch;
  }
}

// What the self-update report reads: the text, under its lock, copied.
wxString DriverUpdateVersion() {
  std::lock_guard<std::mutex> lock(AnalyticsPostHelper::DRIVER_UPDATE_VERSION_LOCK);
  return wxString(AnalyticsPostHelper::DRIVER_UPDATE_VERSION.wc_str());
}

TEST(Product, AvailableDisplayStringIsRecordedEveryTime) {
  Product patched;
  patched.SetAvailableVersion(wxS("6.3"));
  patched.SetAvailablePatchVersion(wxS("2"));
  Product bare;
  bare.SetAvailableVersion(wxS("1.2.0.004"));
  patched.GetAvailableVersionDisplayString();
  EXPECT_EQ(DriverUpdateVersion(), wxS("6.3 SP2"));
  bare.GetAvailableVersionDisplayString();
  EXPECT_EQ(DriverUpdateVersion(), wxS("1.2.0.004"));
  patched.GetInstalledVersionDisplayString();
  EXPECT_EQ(DriverUpdateVersion(), wxS("1.2.0.004")) << "only the available string records";
}

// The GUI thread and the installer thread both build the string while the GUI
// thread reads it; run under the sanitizers this shows the store is guarded.
TEST(Product, AvailableDisplayStringFromTwoThreads) {
  Product a;
  a.SetAvailableVersion(wxS("6.3"));
  a.SetAvailablePatchVersion(wxS("2"));
  Product b;
  b.SetAvailableVersion(wxS("1.2.0.004"));
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) a.GetAvailableVersionDisplayString();
  });
  for (int i = 0; i < 2000; ++i) {
    b.GetAvailableVersionDisplayString();
    const wxString seen = DriverUpdateVersion();
    ASSERT_TRUE(seen == wxS("6.3 SP2") || seen == wxS("1.2.0.004")) << seen;
  }
  writer.join();
}

TEST(ConfigurationAttributes, DefaultConstructed) {
  ConfigurationAttributes c;
  EXPECT_EQ(c.installed_by, wxS("WZM"));
  EXPECT_EQ(c.system_restart, 0);
  EXPECT_EQ(c.show_progress, 0);
  EXPECT_TRUE(c.preinstall_cmds.empty());
  EXPECT_TRUE(c.postinstall_cmds.empty());
  EXPECT_TRUE(c.executables.empty());
  EXPECT_TRUE(c.copies.empty());
  EXPECT_TRUE(c.registry.empty());
}

TEST(UpdateCheckResult, DefaultConstructedAndCopied) {
  UpdateCheckResult r;
  EXPECT_FALSE(r.CheckTime.IsValid());
  EXPECT_TRUE(r.Products.empty());
  Product p;
  p.SetShortName(wxS("TRQX"));
  r.Products.push_back(p);
  r.CheckTime = wxDateTime(1, wxDateTime::Mar, 2016, 14, 5, 9);
  UpdateCheckResult copy = r;
  ASSERT_EQ(copy.Products.size(), 1u);
  EXPECT_EQ(copy.Products[0].GetShortName(), wxS("TRQX"));
  EXPECT_EQ(copy.CheckTime, r.CheckTime);
}

}  // namespace

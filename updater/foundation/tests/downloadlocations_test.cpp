// Download folders, space checks and removal of old downloads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/app.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "foundation/downloadlocations.h"
#include "foundation/preferences.h"
#include "platform/paths.h"
#include "catalogue_text.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

using tavro::testing::N;
using tavro::testing::W;

// Uses lstat, so a link reports its own mode rather than its target's. The result keeps only the
// permission and special bits, and is 0 when the path cannot be read, which matches none of the
// modes the tests expect.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Every entry below `dir`, as relative paths, to show that nothing else was made.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> out;
  // recursive_directory_iterator throws on a missing folder, so a folder that was never made
  // yields an empty list instead.
  if (!fs::exists(dir)) return out;
  // The iterator does not follow directory links by default, so a link appears as a single entry
  // and its target's contents never do.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.push_back(fs::relative(e.path(), dir).string());
  // Sorting makes the comparisons independent of the order the directory returns its entries in.
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets its own temporary tree, with HOME, TMPDIR and TAVRO_SYSTEM_ROOT pointing inside
// it. tmp_ is declared first because the members after it call mkdir on it. Members are destroyed
// in reverse order, so the variables are restored before the tree is deleted.
class DownloadFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The app name gives the "Tavro Driver Updater" folder name that dataDir() and the temporary
    // fallback path expect.
    wxAppConsole::GetInstance()->SetAppName(wxS("Tavro Driver Updater"));
    // With mask 077, mkdir clears the group and other bits, so a 0755 result shows the code sets
    // modes itself. The previous mask is kept for TearDown.
    oldMask_ = ::umask(077);  // the folders must come out 0755 all the same
  }
  void TearDown() override { ::umask(oldMask_); }
  std::string dataDir() const {
    return home_ + "/Library/Application Support/Tavro Driver Updater";
  }

  TempDir tmp_;
  std::string home_ = tmp_.mkdir("home");
  ScopedEnv homeEnv_{"HOME", home_.c_str()};
  ScopedEnv tmpEnv_{"TMPDIR", tmp_.mkdir("tmp").c_str()};
  ScopedEnv rootEnv_{"TAVRO_SYSTEM_ROOT", tmp_.mkdir("root").c_str()};
  mode_t oldMask_ = 0;
};

TEST_F(DownloadFolders, NoPreferenceThenADeletedBase) {
  const wxString folder = GetDownloadSaveLocationForPackage(wxS("KR5"), wxS("5.1.0"), true);
  EXPECT_EQ(N(folder), dataDir() + "/Downloads/KR5/5.1.0");
  EXPECT_TRUE(fs::is_directory(N(folder)));
  for (const char* level : {"/Downloads", "/Downloads/KR5", "/Downloads/KR5/5.1.0"})
    EXPECT_EQ(ModeOf(dataDir() + level), 0755u) << level;
  // The call stores the base it chose as the PkgBaseLocation preference.
  EXPECT_EQ(N(GetUpdatePreference(wxS("PkgBaseLocation"))), dataDir());

  // A preference that names a folder which is gone is replaced the same way.
  SetUpdatePreferences(wxS("PkgBaseLocation"), W(tmp_.file("gone")));
  // The preference names a folder that does not exist. The call falls back to the data folder,
  // rewrites the preference, and does not create the missing folder.
  EXPECT_EQ(N(GetDownloadSaveLocationForPackage(wxS("assets"), wxS("icons"), false)),
            dataDir() + "/Downloads/assets/icons");
  EXPECT_EQ(N(GetUpdatePreference(wxS("PkgBaseLocation"))), dataDir());
  EXPECT_FALSE(fs::exists(tmp_.file("gone")));

  // An existing base is used and not written again.
  const std::string other = tmp_.mkdir("other");
  SetUpdatePreferences(wxS("PkgBaseLocation"), W(other));
  EXPECT_EQ(N(GetDownloadSaveLocationForPackage(wxS("KR5"), wxS("5.2.0"), false)),
            other + "/Downloads/KR5/5.2.0");
}

// Asking for a version with true removes every other version folder under the name. Resources,
// hidden entries and plain files stay, and links are removed as links without touching their
// targets.
TEST_F(DownloadFolders, OtherVersionsGoButResourcesAndLinkTargetsStay) {
  const std::string kr5 = dataDir() + "/Downloads/KR5";
  fs::create_directories(kr5 + "/5.1.0/inner");
  fs::create_directories(kr5 + "/5.2.0");
  fs::create_directories(kr5 + "/Resources");
  fs::create_directories(kr5 + "/.hidden");
  const std::string precious = tmp_.mkdir("precious");
  ASSERT_TRUE(WriteFile(precious + "/keep.txt", "mine"));
  // This link sits inside a folder that will be removed, so removal must delete the link rather
  // than descend into precious.
  fs::create_directory_symlink(precious, kr5 + "/5.1.0/inner/link");
  fs::create_directory_symlink(precious, kr5 + "/5.0.9");  // a link that looks like a version
  ASSERT_TRUE(WriteFile(kr5 + "/5.1.0/package.dmg", "old"));
  ASSERT_TRUE(WriteFile(kr5 + "/notes.txt", "file, not a folder"));

  EXPECT_EQ(N(GetDownloadSaveLocationForPackage(wxS("KR5"), wxS("5.2.0"), true)), kr5 + "/5.2.0");
  // 5.1.0 and the 5.0.9 link are gone, while the requested 5.2.0 and the kept entries remain.
  EXPECT_EQ(Tree(kr5), (std::vector<std::string>{".hidden", "5.2.0", "Resources", "notes.txt"}));
  EXPECT_EQ(tavro::testing::ReadFile(precious + "/keep.txt"), "mine");
  EXPECT_TRUE(fs::is_directory(precious));
}

// Pruning after a listed check: per name, the listed versions, the folders work uses and
// "Resources" stay; a name nothing listed is left alone, whatever work of it there is.
TEST_F(DownloadFolders, PruneKeepsListedAndUsedFolders) {
  const std::string base = dataDir() + "/Downloads";
  struct Case {
    const char* name;
    std::vector<std::string> listed;  // below Downloads
    std::vector<std::string> inUse;
    std::vector<std::string> left;  // Tree(Downloads) afterwards
  } const cases[] = {
      {"a new version listed, nothing in use",
       {"KR5/6.3.2"},
       {},
       {"KR5", "KR5/6.3.2", "KR5/Resources", "TRQX", "TRQX/1.3", "TRQX/1.4"}},
      {"the old version downloads or installs",
       {"KR5/6.3.2"},
       {"KR5/6.3.1"},
       {"KR5", "KR5/6.3.1", "KR5/6.3.1/KR5_Patch.dmg", "KR5/6.3.2", "KR5/Resources", "TRQX",
        "TRQX/1.3", "TRQX/1.4"}},
      {"two rows list two versions of one name",
       {"KR5/6.3.2", "KR5/6.3.1/"},
       {},
       {"KR5", "KR5/6.3.1", "KR5/6.3.1/KR5_Patch.dmg", "KR5/6.3.2", "KR5/Resources", "TRQX",
        "TRQX/1.3", "TRQX/1.4"}},
      {"the self-update's folder in use beside a listed newer one",
       {"TRQX/1.4"},
       {"TRQX/1.3"},
       {"KR5", "KR5/6.3.0", "KR5/6.3.1", "KR5/6.3.1/KR5_Patch.dmg", "KR5/6.3.2", "KR5/Resources",
        "TRQX", "TRQX/1.3", "TRQX/1.4"}},
      {"nothing listed prunes nothing",
       {},
       {"KR5/6.3.1"},
       {"KR5", "KR5/6.3.0", "KR5/6.3.1", "KR5/6.3.1/KR5_Patch.dmg", "KR5/6.3.2", "KR5/Resources",
        "TRQX", "TRQX/1.3", "TRQX/1.4"}},
  };
  // Each case starts from the same tree: KR5 with 6.3.0, 6.3.1 holding a partial file, 6.3.2 and
  // Resources, plus TRQX with 1.3 and 1.4. For example, when only KR5/6.3.2 is listed and nothing
  // is in use, 6.3.0 and 6.3.1 go while TRQX, listed by no row, is left whole.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing first stops one case's pruning from changing the next case's starting tree.
    fs::remove_all(base);
    for (const char* folder : {"KR5/6.3.0", "KR5/6.3.1", "KR5/6.3.2", "KR5/Resources", "TRQX/1.3",
                               "TRQX/1.4"})
      fs::create_directories(base + "/" + folder);
    ASSERT_TRUE(WriteFile(base + "/KR5/6.3.1/KR5_Patch.dmg", "half"));
    std::vector<wxString> listed, inUse;
    // Both lists hold full paths under Downloads. The trailing slash in "KR5/6.3.1/" must still
    // match the 6.3.1 folder.
    for (const std::string& f : c.listed) listed.push_back(W(base + "/" + f));
    for (const std::string& f : c.inUse) inUse.push_back(W(base + "/" + f));
    tavro::foundation::PruneDownloadFolders(listed, inUse);
    EXPECT_EQ(Tree(base), c.left);
  }
}

// Every pair holds a parent reference, a separator, an empty or dot name, a control character, a
// newline or an absolute path, and each must give an empty result.
TEST_F(DownloadFolders, HostileNamesCreateNothing) {
  const char* names[][2] = {{"..", "1.0"},   {"a/b", "1.0"}, {"../../x", "1.0"}, {"", "1.0"},
                            {".", "1.0"},    {"KR5", ".."},  {"KR5", "../x"},    {"KR5", ""},
                            {"KR5", "1\n0"}, {"K\x01", "1"}, {"KR5", "/etc"}};
  for (const auto& n : names) {
    EXPECT_EQ(GetDownloadSaveLocationForPackage(W(n[0]), W(n[1]), true), wxS(""))
        << n[0] << " / " << n[1];
  }
  EXPECT_EQ(Tree(home_), std::vector<std::string>{}) << "no folder, no preference";
  // The temporary fallback is not touched either.
  EXPECT_EQ(Tree(tmp_.file("tmp")), std::vector<std::string>{});
}

TEST_F(DownloadFolders, TemporaryFallbackOnlyWhenItIsOurs) {
  // No user data folder can be made: the home is a file.
  ASSERT_TRUE(WriteFile(tmp_.file("homefile"), ""));
  // This HOME names a regular file, so no data folder can be made below it. It overrides the
  // fixture's HOME until the test ends.
  ScopedEnv home("HOME", tmp_.file("homefile").c_str());
  // The fallback lives at TMPDIR plus the app name.
  const std::string fallback = tmp_.file("tmp") + "/Tavro Driver Updater";

  // A planted link in the shared temporary folder is not followed.
  const std::string elsewhere = tmp_.mkdir("elsewhere");
  fs::create_directory_symlink(elsewhere, fallback);
  // The link already holds the fallback's name, so the call returns an empty path instead of
  // writing through it.
  EXPECT_EQ(GetDownloadSaveLocationForPackage(wxS("KR5"), wxS("1.0"), false), wxS(""));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // With the link gone, the name is free and the next call creates a real folder there.
  fs::remove(fallback);

  EXPECT_EQ(N(GetDownloadSaveLocationForPackage(wxS("KR5"), wxS("1.0"), false)),
            fallback + "/Downloads/KR5/1.0");
  // The fallback gets 0700, not the 0755 used under the user data folder.
  EXPECT_EQ(ModeOf(fallback), 0700u);
}

TEST_F(DownloadFolders, SpaceNeededTable) {
  // The disk of the test: free space as the seam says, in MB.
  long long freeMB = 0;
  // For its lifetime, the seam answers every free-space query with freeMB times 1048576 bytes.
  // Because freeMB is captured by reference, each case sets the reported space just by assigning
  // it.
  tavro::foundation::ScopedFreeSpace disk([&](const wxString&, wxLongLong& bytes) {
    bytes = wxLongLong(freeMB) * 1048576;
    return true;
  });
  const std::string save = dataDir() + "/Downloads/KR5/1.0";
  fs::create_directories(save);
  Product p;
  p.SetPkgSaveDir(W(save));
  p.SetDownloadFileName(wxS("pkg.dmg"));

  struct Case {
    const char* what;
    const char* size;
    long long partialBytes;  // -1: no file yet
    long long needMB;        // least free space that passes; 0: always passes
  };
  // The cases fit a need of package MB minus partial MB plus 10. For example, 2 MiB with nothing
  // yet needs 2 + 10 = 12, 1 MiB already there lowers it to 11, 1048575 bytes rounds down to 0 +
  // 10, and a 1 MiB package with 3 MiB already there needs 1 - 3 + 10 = 8.
  const Case cases[] = {
      {"2 MiB, nothing yet", "2097152", -1, 12},
      {"2 MiB, 1 MiB there", "2097152", 1048576, 11},
      {"just under 1 MiB", "1048575", -1, 10},
      {"partial larger than the package", "1048576", 3 * 1048576, 8},
      {"size not a number", "big", -1, 0},
      {"no size", "", -1, 0},
  };
  for (const auto& c : cases) {
    fs::remove(save + "/pkg.dmg");
    if (c.partialBytes >= 0) {
      ASSERT_TRUE(WriteFile(save + "/pkg.dmg", ""));
      fs::resize_file(save + "/pkg.dmg", c.partialBytes);
    }
    p.SetPkgSize(W(c.size));
    // Passing at needMB and failing at needMB - 1 pins the threshold exactly. Cases with need 0
    // skip the failing check.
    freeMB = c.needMB;
    EXPECT_TRUE(CheckIfSpaceAvailableForDownload(&p)) << c.what;
    freeMB = c.needMB - 1;
    if (c.needMB > 0) {
      EXPECT_FALSE(CheckIfSpaceAvailableForDownload(&p)) << c.what;
    }
  }

  // Installation: 2048 MB for the extended-applications package, on the applications folder.
  fs::create_directories(tavro::paths::ApplicationsDirectory());
  Product gxb;
  gxb.SetShortName(wxS("GXB"));
  // GXB needs 2048 MB although it declares 1, so its short name overrides the declared figure.
  gxb.SetSpaceRequiredForInstall(1);
  freeMB = 2047;
  EXPECT_FALSE(CheckIfSpaceAvailableForInstallation(&gxb, 1, nullptr));
  freeMB = 2048;
  EXPECT_TRUE(CheckIfSpaceAvailableForInstallation(&gxb, 3, nullptr));
  Product app;
  // Any other product is checked against the MB it declares, so 299 fails against 300.
  app.SetSpaceRequiredForInstall(300);
  freeMB = 299;
  EXPECT_FALSE(CheckIfSpaceAvailableForInstallation(&app, 1, nullptr));

  // Extraction: the size plus 100 MB, 1436 + 100 when the size is not a number.
  freeMB = 1535;
  EXPECT_FALSE(CheckIfSpaceAvailableForExtraction(W(save), wxS("x")));
  freeMB = 1536;
  EXPECT_TRUE(CheckIfSpaceAvailableForExtraction(W(save), wxS("x")));
  freeMB = 110;
  // 10485760 bytes is 10 MB, plus 100 gives 110, which passes.
  EXPECT_TRUE(CheckIfSpaceAvailableForExtraction(W(save), wxS("10485760")));

  // What cannot be measured counts as enough.
  freeMB = 0;
  // The seam reports 0 MB here, yet a path that does not exist still passes.
  EXPECT_TRUE(CheckIfFreeSpaceAvailable(W(tmp_.file("missing")), 100));
  // For the rest of the test, every query fails, and a failed query passes too.
  tavro::foundation::ScopedFreeSpace unreadable([](const wxString&, wxLongLong&) { return false; });
  EXPECT_TRUE(CheckIfFreeSpaceAvailable(W(save), 100));
}

TEST_F(DownloadFolders, FileSizesInWholeMB) {
  struct Case {
    long long bytes;
    int mb;
  };
  // Sizes divide by 1048576 and round down: 1048575 bytes gives 0, and 5 MiB plus 7 bytes gives 5.
  for (const Case& c : {Case{0, 0}, Case{1048575, 0}, Case{1048576, 1}, Case{5 * 1048576 + 7, 5}}) {
    ASSERT_TRUE(WriteFile(tmp_.file("f"), ""));
    fs::resize_file(tmp_.file("f"), c.bytes);
    EXPECT_EQ(GetFileSizeInMB(W(tmp_.file("f"))), c.mb) << c.bytes;
  }
  EXPECT_EQ(GetFileSizeInMB(W(tmp_.file("missing"))), 0);
}

TEST_F(DownloadFolders, RemovingFolders) {
  EXPECT_FALSE(ZuvRemoveDir(wxS("/usr")));
  EXPECT_FALSE(ZuvRemoveDir(wxS("/tmp")));
  // System folders and the root are refused with false, and /usr is still there afterwards.
  EXPECT_FALSE(ZuvRemoveDir(wxS("/")));
  EXPECT_TRUE(fs::exists("/usr"));
  // A folder that does not exist gives false.
  EXPECT_FALSE(ZuvRemoveDir(W(tmp_.file("missing"))));

  const std::string precious = tmp_.mkdir("precious");
  ASSERT_TRUE(WriteFile(precious + "/keep.txt", "mine"));
  const std::string victim = tmp_.mkdir("victim/deep/er");
  fs::create_directory_symlink(precious, victim + "/dirlink");
  fs::create_symlink(precious + "/keep.txt", victim + "/filelink");
  ASSERT_TRUE(WriteFile(victim + "/x", "x"));
  ::chmod(victim.c_str(), 0500);  // a read-only folder inside goes too, as with rm -f
  // Links inside the tree are removed as links, so precious keeps its file even though the tree is
  // deleted.
  EXPECT_TRUE(ZuvRemoveDir(W(tmp_.file("victim"))));
  ::chmod(victim.c_str(), 0700);
  EXPECT_EQ(tavro::testing::ReadFile(precious + "/keep.txt"), "mine");

  // A link given as the folder: the link goes, its target stays.
  fs::create_directory_symlink(precious, tmp_.file("linkdir"));
  EXPECT_TRUE(ZuvRemoveDir(W(tmp_.file("linkdir"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_.file("linkdir"))));
  EXPECT_TRUE(fs::exists(precious + "/keep.txt"));

  // The first updater's folder.
  fs::create_directories(dataDir() + "/WZM/old");
  EXPECT_TRUE(DeleteLegacyDownloadLocationAfterInstallation());
  EXPECT_FALSE(fs::exists(dataDir() + "/WZM"));
  // With the WZM folder already gone, a second call reports false.
  EXPECT_FALSE(DeleteLegacyDownloadLocationAfterInstallation());
}

TEST_F(DownloadFolders, DeletingAPackage) {
  ASSERT_TRUE(WriteFile(tmp_.file("pkg.dmg"), "x"));
  DeleteExistingPackageForProduct(W(tmp_.file("pkg.dmg")));
  EXPECT_FALSE(fs::exists(tmp_.file("pkg.dmg")));
  DeleteExistingPackageForProduct(W(tmp_.file("pkg.dmg")));  // missing: returns at once
  tmp_.mkdir("folder.dmg");
  // A directory whose name looks like a package is left in place.
  DeleteExistingPackageForProduct(W(tmp_.file("folder.dmg")));
  EXPECT_TRUE(fs::is_directory(tmp_.file("folder.dmg")));
}

TEST_F(DownloadFolders, ManageModePaths) {
  Product gxb;
  gxb.SetShortName(wxS("GXB"));
  bool flag = true;
  // GXB with no sub-products cannot be managed.
  EXPECT_FALSE(CheckIfProductCanBeManaged(gxb, flag));
  EXPECT_EQ(GetManageModeResourcesForStandalonePackages(), wxS(""));
  fs::create_directories(dataDir() + "/resources");
  // The check looks for dataDir()/resources, but the path returned is dataDir()/packages.
  EXPECT_EQ(N(GetManageModeResourcesForStandalonePackages()), dataDir() + "/packages");
  Product s;
  s.SetInstalledVersion(wxS("1.0"));
  s.SetManageModeVersion(wxS("1.0"));
  gxb.SubProducts.push_back(s);
  // A sub-product whose installed and manage-mode versions match lets GXB be managed, and flag is
  // left as it was.
  EXPECT_TRUE(CheckIfProductCanBeManaged(gxb, flag));
  EXPECT_TRUE(flag) << "untouched for the package";
  gxb.SubProducts[0].SetManageModeVersion(wxS("1.1"));
  EXPECT_FALSE(CheckIfProductCanBeManaged(gxb, flag));
  Product xjb;
  xjb.SetShortName(wxS("XJB"));
  // XJB with no sub-products can be managed, and the call sets flag to false.
  EXPECT_TRUE(CheckIfProductCanBeManaged(xjb, flag));
  EXPECT_FALSE(flag);

  const std::string extracted = tmp_.mkdir("extracted");
  EXPECT_EQ(GetMIPathInExtractedFolder(W(extracted), 1), wxS(""));
  // On this platform backslashes are not separators, so this makes one file whose name contains
  // them. The result must equal this exact string, double slash included.
  const std::string installer =
      extracted + "//disk1\\Windows_User_SW\\Tavro User Software Installer\\setup.exe";
  tmp_.mkdir("extracted/disk1");
  ASSERT_TRUE(WriteFile(installer, "MZ"));
  EXPECT_EQ(N(GetMIPathInExtractedFolder(W(extracted), 1)), installer);
}

}  // namespace

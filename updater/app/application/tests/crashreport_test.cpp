// The crash-report plug-in is loaded only from a safe place and is always uninstalled
// before it goes away.
#include "application/crashreportdynlib.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::ReadFile;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;

// A system root with the support folder and a log for the plug-in's calls.
class CrashPlugin : public ::testing::Test {
 protected:
  // Members are built in declaration order, so temp_ exists before rootEnv_ and logEnv_ ask it for
  // the root folder and for the log file that records the plug-in's calls.
  CrashPlugin()
      : rootEnv_("TAVRO_SYSTEM_ROOT", temp_.mkdir("root").c_str()),
        logEnv_("TAVRO_CRASHREPORT_LOG", temp_.file("calls.log").c_str()) {
    // Set to 0755 so that every test starts from a support folder that only its owner can write.
    folder_ = temp_.mkdir("root/Library/Application Support/ZUV");
    ::chmod(folder_.c_str(), 0755);
  }
  // Copies the given library over whatever sits at the plug-in path, sets it to 0755, and returns
  // that path.
  std::string Place(const char* plugin) {
    const std::string path = folder_ + "/crashreport.dll";
    fs::copy_file(plugin, path, fs::copy_options::overwrite_existing);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // The log may not exist until the plug-in writes to it, and a missing log counts as no calls.
  std::string Calls() const {
    return fs::exists(temp_.file("calls.log")) ? ReadFile(temp_.file("calls.log")) : "";
  }

  TempDir temp_;
  ScopedEnv rootEnv_;
  ScopedEnv logEnv_;
  std::string folder_;
};

TEST_F(CrashPlugin, PathIsInTheSupportFolderOfTheSystemRoot) {
  // folder_ lies under the root given in TAVRO_SYSTEM_ROOT, so the expected path follows that
  // variable.
  EXPECT_EQ(CrashReportDynLib::PluginPath(), folder_ + "/crashreport.dll");
}

TEST_F(CrashPlugin, LoadedInstalledAndUninstalledBeforeUnload) {
  Place(CRASHREPORT_PLUGIN);
  CrashReportDynLib plugin;
  ASSERT_TRUE(plugin.Load());
  EXPECT_TRUE(plugin.IsLoaded());
  EXPECT_NE(plugin.InstallCrashReporter, nullptr);
  EXPECT_NE(plugin.UninstallCrashReporter, nullptr);
  // Loading alone calls nothing in the plug-in.
  EXPECT_EQ(Calls(), "");
  plugin.Install();
  EXPECT_EQ(Calls(), "install\n");
  plugin.Uninstall();
  plugin.Uninstall();  // once only
  EXPECT_EQ(Calls(), "install\nuninstall\n");
  plugin.Unload();
  EXPECT_FALSE(plugin.IsLoaded());
  // Unloading clears the function pointers as well as the library.
  EXPECT_EQ(plugin.InstallCrashReporter, nullptr);
}

TEST_F(CrashPlugin, DestructionUninstallsAnInstalledPlugin) {
  Place(CRASHREPORT_PLUGIN);
  {
    CrashReportDynLib plugin;
    ASSERT_TRUE(plugin.Load());
    plugin.Install();
  }
  // Leaving the scope called uninstall for the installed plug-in.
  EXPECT_EQ(Calls(), "install\nuninstall\n");
  {
    CrashReportDynLib loadedOnly;
    ASSERT_TRUE(loadedOnly.Load());
  }
  // The log is shared by both blocks, so an unchanged log shows that the second block added no
  // call.
  EXPECT_EQ(Calls(), "install\nuninstall\n") << "never installed, never uninstalled";
}

// Every refusal leaves nothing loaded and calls nothing.
TEST_F(CrashPlugin, RefusedPlugins) {
  struct passwd* nobody = ::getpwnam("nobody");
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> arrange;
  } cases[] = {
      {"missing", [](const std::string& path) { fs::remove(path); }},
      {"without UninstallCrashReporter",
       [](const std::string& path) {
         fs::copy_file(CRASHREPORT_PLUGIN_INCOMPLETE, path, fs::copy_options::overwrite_existing);
         ::chmod(path.c_str(), 0755);
       }},
      {"group-writable file", [](const std::string& path) { ::chmod(path.c_str(), 0775); }},
      {"world-writable file", [](const std::string& path) { ::chmod(path.c_str(), 0757); }},
      {"group-writable folder", [this](const std::string&) { ::chmod(folder_.c_str(), 0775); }},
      {"world-writable folder", [this](const std::string&) { ::chmod(folder_.c_str(), 01777); }},
      {"a link to a good plug-in",
       [this](const std::string& path) {
         const std::string elsewhere = temp_.file("elsewhere.dll");
         fs::rename(path, elsewhere);
         fs::create_symlink(elsewhere, path);
       }},
      {"a folder reached through a link",
       [this](const std::string&) {
         const std::string real = temp_.file("realzuv");
         fs::rename(folder_, real);
         fs::create_symlink(real, folder_);
       }},
      {"a folder in its place",
       [](const std::string& path) {
         fs::remove(path);
         fs::create_directory(path);
       }},
      {"not a library", [](const std::string& path) { tavro::testing::WriteFile(path, "MZ"); }},
      {"owned by another user",
       [nobody](const std::string& path) {
         // The fallback also covers a missing nobody account, and 0777 is refused by the
         // world-writable rule.
         if (nobody == nullptr || ::lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
           ::chmod(path.c_str(), 0777);  // not root: refuse it another way
       }},
  };
  // Each case begins from the same good state, which undoes the last case's changes to the
  // folder's mode and the linked folder.
  for (const Case& c : cases) {
    ::chmod(folder_.c_str(), 0755);
    // After the folder-link case, folder_ is a link, so the link is removed and the real folder
    // moved back before anything is placed.
    if (fs::is_symlink(folder_)) {
      fs::remove(folder_);
      fs::rename(temp_.file("realzuv"), folder_);
    }
    // remove_all is used because the folder-in-its-place case leaves a directory at the plug-in
    // path, which copy_file cannot overwrite.
    fs::remove_all(folder_ + "/crashreport.dll");
    const std::string path = Place(CRASHREPORT_PLUGIN);
    // arrange runs on a freshly placed good plug-in, so each case breaks it in one way only.
    c.arrange(path);
    CrashReportDynLib plugin;
    EXPECT_FALSE(plugin.Load()) << c.what;
    EXPECT_FALSE(plugin.IsLoaded()) << c.what;
    EXPECT_EQ(plugin.InstallCrashReporter, nullptr) << c.what;
    EXPECT_EQ(plugin.UninstallCrashReporter, nullptr) << c.what;
    // Install on a refused plug-in must not write to the log.
    plugin.Install();
    EXPECT_EQ(Calls(), "") << c.what;
  }
}

}  // namespace
